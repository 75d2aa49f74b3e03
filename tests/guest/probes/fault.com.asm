; An invalid opcode, after a vector hooked: the fault ends the program.
%include "probe.inc"
org 0x100
  mov ax, 0x2509
  mov dx, handler
  int 21h
  nop
  ud2
handler:
  iret
