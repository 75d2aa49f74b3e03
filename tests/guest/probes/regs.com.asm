; The registers DOS leaves at the start, stored as they came.
%include "probe.inc"
org 0x100
  mov [RESULT+0], ax
  mov [RESULT+2], bx
  mov [RESULT+4], cx
  mov [RESULT+6], dx
  mov [RESULT+8], si
  mov [RESULT+10], di
  mov [RESULT+12], bp
  mov [RESULT+14], sp
  mov [RESULT+16], cs
  mov [RESULT+18], ds
  mov [RESULT+20], es
  mov [RESULT+22], ss
  pushf
  pop word [RESULT+24]
  mov ax, [0x2C]               ; the environment segment from the PSP
  mov [RESULT+26], ax
  mov ah, 0x62
  int 21h
  mov [RESULT+28], bx
  ret                          ; to PSP:0, INT 20h
