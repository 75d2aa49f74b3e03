; For the mouse latency: its event handler counts its calls at 0F00h; the
; program waits in HLT until Esc.
org 0x100
  xor ax, ax
  int 33h
  mov ax, 0x0C
  mov cx, 0x7F
  push cs
  pop es
  mov dx, handler
  int 33h
.wait:
  hlt
  mov ah, 1
  int 16h
  jz .wait
  xor ah, ah
  int 16h
  cmp al, 27
  jne .wait
  mov ax, 0x0C
  xor cx, cx
  int 33h
  mov ax, 0x4C00
  int 21h
handler:
  inc byte [cs:0x0F00]
  retf
