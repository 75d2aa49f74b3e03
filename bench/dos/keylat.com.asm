; For the key latency: its INT 9 handler counts scan codes at 0F00h (and
; ends the interrupt itself); the program waits in HLT until Esc.
org 0x100
  xor ax, ax
  mov es, ax
  cli
  mov word [es:9*4], handler
  mov [es:9*4+2], cs
  sti
.wait:
  hlt
  cmp byte [esc], 0
  je .wait
  mov ax, 0x4C00
  int 21h
handler:
  push ax
  in al, 0x60
  inc byte [cs:0x0F00]
  cmp al, 0x01
  jne .eoi
  mov byte [cs:esc], 1
.eoi:
  mov al, 0x20
  out 0x20, al
  pop ax
  iret
esc db 0
