; The smaller services: country information, allocation strategy, the
; extended error, handle count, extended open, new and temporary files,
; setting the date and time, IOCTL status and drives, INT 15h and INT 2Fh.
; RESULT (see the test for each offset): words and bytes in turn, the
; country buffer at 40h, the temporary name at 60h, the INT 15h C0h table
; at 70h.
%include "probe.inc"
org 0x100
  mov ax, 0x3800               ; 00h: AX, BX; the buffer at 40h
  mov dx, RESULT+0x40
  int 21h
  mov [RESULT+0], ax
  mov [RESULT+2], bx
  mov ah, 0x4A                 ; keep 4 KB, then last fit: a block at the top
  mov bx, 0x100
  int 21h
  mov ax, 0x5801
  mov bx, 2
  int 21h
  mov ax, 0x5800               ; 06h: the strategy read back
  int 21h
  mov [RESULT+6], ax
  mov ah, 0x48                 ; 08h: the block's segment
  mov bx, 0x10
  int 21h
  mov [RESULT+8], ax
  mov es, ax
  mov ah, 0x49
  int 21h
  push cs
  pop es
  mov ax, 0x5801
  xor bx, bx
  int 21h
  mov ax, 0x3D00               ; 0Ah: 59h after a file that is not there: AX, BX, CX
  mov dx, nofile
  int 21h
  mov ah, 0x59
  xor bx, bx
  int 21h
  push cs
  pop ds
  push cs
  pop es
  mov [RESULT+0x0A], ax
  mov [RESULT+0x0C], bx
  mov [RESULT+0x0E], cx
  mov ax, 0x5D0A               ; 10h: 5D0Ah's error back from 59h: AX, BX
  mov si, error
  int 21h
  mov ah, 0x59
  xor bx, bx
  int 21h
  push cs
  pop ds
  push cs
  pop es
  mov [RESULT+0x10], ax
  mov [RESULT+0x12], bx
  mov ah, 0x67                 ; 14h: 67h's CF
  mov bx, 40
  int 21h
  sbb al, al
  mov [RESULT+0x14], al
  mov dx, 0x10                 ; 16h, 18h, 1Ah: 6Ch's CX: created, opened, replaced
  call extopen
  mov [RESULT+0x16], cx
  mov dx, 0x01
  call extopen
  mov [RESULT+0x18], cx
  mov dx, 0x02
  call extopen
  mov [RESULT+0x1A], cx
  mov ax, 0x6C00               ; 1Ch: 6Ch when it is there and must not be: AX
  mov bx, 2
  xor cx, cx
  xor dx, dx
  mov si, extname
  int 21h
  mov [RESULT+0x1C], ax
  mov ah, 0x5B                 ; 1Eh: 5Bh over it: AX
  xor cx, cx
  mov dx, extname
  int 21h
  mov [RESULT+0x1E], ax
  mov ah, 0x41
  mov dx, extname
  int 21h
  mov ah, 0x5A                 ; 20h: 5Ah's CF; its name at 60h
  xor cx, cx
  mov dx, RESULT+0x60
  int 21h
  sbb dl, dl
  mov [RESULT+0x20], dl
  mov bx, ax
  mov ah, 0x3E
  int 21h
  mov ah, 0x41
  mov dx, RESULT+0x60
  int 21h
  mov ah, 0x2B                 ; 22h, 23h: setting the date, the time
  mov cx, 1990
  mov dx, 0x0101
  int 21h
  mov [RESULT+0x22], al
  mov ah, 0x2D
  xor cx, cx
  xor dx, dx
  int 21h
  mov [RESULT+0x23], al
  mov ax, 0x4406               ; 24h: output handle's input status (AL)
  mov bx, 1
  int 21h
  mov [RESULT+0x24], al
  mov ax, 0x4407               ; 25h: output status (AL)
  mov bx, 1
  int 21h
  mov [RESULT+0x25], al
  mov ax, 0x4408               ; 26h: C: removable? (AX)
  mov bx, 3
  int 21h
  mov [RESULT+0x26], ax
  mov ax, 0x4409               ; 28h: C: remote? (DX)
  mov bx, 3
  int 21h
  mov [RESULT+0x28], dx
  mov ax, 0x440E               ; 2Ah: the default drive's other letters (AL)
  xor bx, bx
  int 21h
  mov [RESULT+0x2A], al
  mov ax, 0x4408               ; 2Ch: A: (AX)
  mov bx, 1
  int 21h
  mov [RESULT+0x2C], ax
  mov ah, 0x88                 ; 2Eh: INT 15h 88h: AX, 30h its CF
  int 15h
  mov [RESULT+0x2E], ax
  sbb al, al
  mov [RESULT+0x30], al
  mov ah, 0xC0                 ; 31h: C0h's AH; its table at 70h
  int 15h
  mov [RESULT+0x31], ah
  push ds
  push es
  pop ds
  mov si, bx
  push cs
  pop es
  mov di, RESULT+0x70
  mov cx, 10
  rep movsb
  pop ds
  mov ax, 0x4300               ; 32h: XMS? (AL)
  int 2Fh
  mov [RESULT+0x32], al
  mov ax, 0x1687               ; 34h: DPMI? (AX)
  int 2Fh
  mov [RESULT+0x34], ax
  exit 0
extopen:                       ; 6Ch on EXT.TXT with action DX, then closed
  mov ax, 0x6C00
  mov bx, 2
  xor cx, cx
  mov si, extname
  int 21h
  push cx
  mov bx, ax
  mov ah, 0x3E
  int 21h
  pop cx
  ret
nofile db 'NOFILE.XYZ', 0
extname db 'EXT.TXT', 0
error dw 0x1234, 0x0506, 0x0700, 0, 0, 0, 0, 0, 0, 0, 0
