; Extended memory as a real-mode program finds it: the A20 gate (does
; FFFF:0010 wrap to 0000:0000?), INT 15h's sizes and block move, the XMS
; driver on INT 2Fh with a block allocated, moved to and back, locked and
; freed, the HMA, and port 92h. Results are words at RESULT (see the table
; below) and, for another DOS to compare, the file RESULT.BIN.
%include "probe.inc"
org 0x100
%define R(n) (RESULT + (n))
  call wraps
  mov [R(0)], ax              ; +0 the gate at start: 1 open, 0 wrapping
  mov ah, 0x88
  int 15h
  mov [R(2)], ax              ; +2 INT 15h 88h: KB above 1 MB
  mov ax, 0xE801
  xor bx, bx
  xor cx, cx
  xor dx, dx
  int 15h
  mov [R(4)], ax              ; +4..+10 E801h: AX BX CX DX, +12 its CF
  mov [R(6)], bx
  mov [R(8)], cx
  mov [R(10)], dx
  sbb ax, ax
  mov [R(12)], ax
  mov ax, 0x4300
  int 2Fh
  mov [R(14)], al             ; +14 80h: an XMS driver
  cmp al, 0x80
  jne near done
  mov ax, 0x4310
  int 2Fh
  mov [xms], bx
  mov [xms + 2], es
  push ds
  pop es
  mov ah, 0x00
  call far [xms]
  mov [R(16)], ax             ; +16 version, +18 revision, +20 HMA there
  mov [R(18)], bx
  mov [R(20)], dx
  mov ah, 0x08
  call far [xms]
  mov [R(22)], ax             ; +22 largest free KB, +24 all free KB
  mov [R(24)], dx
  mov ah, 0x09
  mov dx, 64
  call far [xms]
  mov [R(26)], ax             ; +26 allocated (1), +28 the handle
  mov [R(28)], dx
  mov [handle], dx
  ; 16 bytes from here to offset 1234h of the block, and back elsewhere
  mov word [mv_src_h], 0
  mov [mv_src_o + 2], ds
  mov word [mv_src_o], pattern
  mov ax, [handle]
  mov [mv_dst_h], ax
  mov dword [mv_dst_o], 0x1234
  mov si, move
  mov ah, 0x0B
  call far [xms]
  mov [R(56)], ax             ; +56 the first move done (1)
  mov ax, [handle]
  mov [mv_src_h], ax
  mov dword [mv_src_o], 0x1234
  mov word [mv_dst_h], 0
  mov [mv_dst_o + 2], ds
  mov word [mv_dst_o], back
  mov si, move
  mov ah, 0x0B
  call far [xms]
  mov si, pattern
  mov di, back
  mov cx, 16
  repe cmpsb
  sete al
  xor ah, ah
  mov [R(30)], ax             ; +30 the block read back as written
  mov ah, 0x0C
  mov dx, [handle]
  call far [xms]
  mov [R(32)], ax             ; +32 locked (1), +34 +36 its address
  mov [R(34)], bx
  mov [R(36)], dx
  mov ah, 0x05
  call far [xms]
  mov ah, 0x07
  call far [xms]
  mov [R(38)], ax             ; +38 the gate by XMS after a local enable
  call wraps
  mov [R(40)], ax             ; +40 and by memory
  mov ah, 0x06
  call far [xms]
  mov ah, 0x0D
  mov dx, [handle]
  call far [xms]
  mov ah, 0x0A
  mov dx, [handle]
  call far [xms]
  mov [R(44)], ax             ; +44 freed (1)
  mov ah, 0x01
  mov dx, 0xFFFF
  call far [xms]
  mov [R(46)], ax             ; +46 the HMA given (1), +48 else the error
  mov [R(48)], bl
  cmp ax, 1
  jne .no_hma
  mov ah, 0x02
  call far [xms]
.no_hma:
done:
  ; INT 15h 87h: 32 bytes to 200000h and back
  mov ax, ds
  movzx eax, ax
  shl eax, 4
  add eax, pattern
  mov [gdt87 + 0x12], ax
  shr eax, 16
  mov [gdt87 + 0x14], al
  mov word [gdt87 + 0x1A], 0x0000
  mov byte [gdt87 + 0x1C], 0x20
  push ds
  pop es
  mov si, gdt87
  mov cx, 16
  mov ah, 0x87
  int 15h
  mov [R(58)], ah             ; +58 87h's AH (0: done)
  mov ax, ds
  movzx eax, ax
  shl eax, 4
  add eax, back2
  mov [gdt87 + 0x1A], ax
  shr eax, 16
  mov [gdt87 + 0x1C], al
  mov word [gdt87 + 0x12], 0x0000
  mov byte [gdt87 + 0x14], 0x20
  mov si, gdt87
  mov cx, 16
  mov ah, 0x87
  int 15h
  mov si, pattern
  mov di, back2
  mov cx, 32
  repe cmpsb
  sete al
  xor ah, ah
  mov [R(42)], ax             ; +42 the 32 bytes read back
  ; port 92h: bit 1 is the gate
  in al, 0x92
  mov [R(50)], al             ; +50 port 92h at first
  or al, 2
  and al, 0xFE
  out 0x92, al
  call wraps
  mov [R(52)], ax             ; +52 open after bit 1 set
  in al, 0x92
  and al, 0xFC
  out 0x92, al
  call wraps
  mov [R(54)], ax             ; +54 wrapping again after bit 1 cleared
  mov ax, 0x2401
  int 15h
  call wraps
  mov [R(60)], al             ; +60 open after INT 15h 2401h
  mov ax, 0x2402
  int 15h
  mov [R(61)], al             ; +61 2402h's answer
  mov ax, 0x2400
  int 15h
  call wraps
  mov [R(62)], al             ; +62 wrapping after 2400h
  mov al, 0xD1                ; the keyboard controller's output port, A20 bit set
  out 0x64, al
  mov al, 0xDF
  out 0x60, al
  call wraps
  mov [R(63)], al             ; +63 open through the keyboard controller
  mov al, 0xDD                ; and closed again
  out 0x64, al
  ; the results to RESULT.BIN
  mov ah, 0x3C
  xor cx, cx
  mov dx, name
  int 21h
  jc .end
  mov bx, ax
  mov ah, 0x40
  mov cx, 64
  mov dx, RESULT
  int 21h
  mov ah, 0x3E
  int 21h
.end:
  exit 0

; AX=1 when FFFF:0010 is not 0000:0000 (the gate is open), else 0.
wraps:
  push ds
  push es
  xor ax, ax
  mov ds, ax
  dec ax
  mov es, ax
  mov al, [0x0000]
  push ax
  mov byte [0x0000], 0x5A
  mov byte [es:0x0010], 0xA5
  cmp byte [0x0000], 0xA5
  pop ax
  mov [0x0000], al
  mov ax, 0
  je .wrapped
  inc ax
.wrapped:
  pop es
  pop ds
  ret

pattern: db "extended memory!0123456789abcdef"
back: times 16 db 0
back2: times 32 db 0
xms: dd 0
handle: dw 0
move:
  dd 16
mv_src_h: dw 0
mv_src_o: dd 0
mv_dst_h: dw 0
mv_dst_o: dd 0
name: db "RESULT.BIN", 0
align 8
gdt87:
  times 16 db 0
  dw 0xFFFF, 0                ; source: limit, base 0-15
  db 0, 0x93, 0, 0            ; base 16-23, access, base 24-31
  dw 0xFFFF, 0                ; destination
  db 0, 0x93, 0, 0
  times 16 db 0
