; Counts in registers until the BIOS tick has moved 9 times: a loop that
; does work, so it runs at the instruction budget.
%include "probe.inc"
org 0x100
  push 0x40
  pop es
  mov bx, [es:0x6C]
.work:
  inc cx
  add dx, cx
  xor si, dx
  mov ax, [es:0x6C]
  sub ax, bx
  cmp ax, 9
  jb .work
  exit 0
