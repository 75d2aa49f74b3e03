; Three divide errors caught by the program's own INT 0 handler, which steps
; over the two-byte DIV: ends with the number it caught.
%include "probe.inc"
org 0x100
  mov ax, 0x2500
  mov dx, handler
  int 21h
  mov cx, 3
.again:
  mov ax, 1
  xor bl, bl
  div bl
  loop .again
  mov al, [count]
  mov ah, 0x4C
  int 21h
handler:
  push bp
  mov bp, sp
  add word [bp + 2], 2
  pop bp
  inc byte [cs:count]
  iret
count db 0
