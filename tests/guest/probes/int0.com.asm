; INT 0 by the program itself with DOS's handler in place: the program ends
; there, as on a division's fault; the exit after it is never reached.
%include "probe.inc"
org 0x100
  int 0
  exit 7
