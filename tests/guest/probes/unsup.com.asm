; A DOS function this machine lacks, called twice: CF set each time.
%include "probe.inc"
org 0x100
  mov ah, 0xEE
  int 21h
  sbb al, al
  mov [RESULT], al
  mov ah, 0xEE
  int 21h
  sbb al, al
  mov [RESULT+1], al
  exit 0
