; Small services, their answers stored in turn: INT 11h, 12h, 33h reset,
; 1Ah 00h (against 0040:006Ch), 21h 30h, 21h 35h of a vector set by 25h.
%include "probe.inc"
org 0x100
  int 11h
  mov [RESULT], ax
  int 12h
  mov [RESULT+2], ax
  xor ax, ax
  int 33h
  mov [RESULT+4], ax
  hlt                          ; a tick or two
  hlt
  xor ah, ah
  int 1Ah
  mov [RESULT+6], dx
  push 0x40
  pop es
  mov ax, [es:0x6C]
  mov [RESULT+8], ax
  mov ah, 0x30
  int 21h
  mov [RESULT+10], ax
  mov ax, 0x2560
  mov dx, 0x1234
  int 21h
  mov ax, 0x3560
  int 21h
  mov [RESULT+12], bx
  mov [RESULT+14], es
  exit 0
