; DOS functions this machine lacks: AH=EEh twice, then an IOCTL subfunction
; it lacks. Each answers AX=1 (invalid function) with CF set, and the
; program goes on. RESULT: AX and CF (00h or FFh) of each, 4 bytes apiece.
%include "probe.inc"
org 0x100
  mov di, RESULT
  mov ax, 0xEE55
  call ask
  mov ax, 0xEE55
  call ask
  mov ax, 0x44EE
  mov bx, 1
  call ask
  exit 0
ask:
  clc
  int 21h
  stosw
  sbb al, al
  stosb
  inc di
  ret
