; Mode 01h, 40x25: the row stride of B800h is 40 cells (80 bytes), the
; teletype wraps at column 39, and INT 10h 0Fh and the BIOS data say 40.
%include "probe.inc"
org 0x100
  mov ax, 0x0001
  int 10h
  mov ah, 0x0F
  int 10h
  mov [RESULT], ax             ; AH columns, AL mode
  push 0xB800
  pop es
  mov word [es:1*80], 0x1E42      ; 'B' at row 1 col 0
  mov word [es:1*80+39*2], 0x1E45 ; 'E' at row 1 col 39
  mov ah, 2                    ; cursor to row 3, col 38
  xor bx, bx
  mov dx, 0x0326
  int 10h
  mov si, tty
.t:
  lodsb
  or al, al
  jz .td
  mov ah, 0x0E
  int 10h
  jmp .t
.td:
  mov ah, 9                    ; the DOS string goes on from row 4, col 1
  mov dx, msg
  int 21h
  mov ah, 3
  int 10h
  mov [RESULT+2], dx
  sti                          ; the BIOS data area follows the machine
  hlt                          ; by the next interrupt
  push 0x0040
  pop ds
  mov ax, [0x4A]               ; the BIOS's columns
  push cs
  pop ds
  mov [RESULT+4], ax
  mov ax, [es:4*80]            ; the cell the teletype wrapped to
  mov [RESULT+6], ax
  exit 0
tty db 'abc', 0
msg db 'dos$'
