; A screen that changes whole at every retrace: mode 13h filled with the
; next colour each frame, so a viewer has all of it to take each time.
; Ends when Esc is down (port 60h reads its make code).
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  push 0xA000
  pop es
  xor bl, bl
.frame:
  mov dx, 0x3DA                ; the start of the next retrace
.out_of_retrace:
  in al, dx
  test al, 8
  jnz .out_of_retrace
.in_retrace:
  in al, dx
  test al, 8
  jz .in_retrace
  inc bl
  mov al, bl
  mov ah, bl
  xor di, di
  mov cx, 32000
  rep stosw
  in al, 0x60                  ; Esc down ends it
  cmp al, 1
  jne .frame
  exit 0
