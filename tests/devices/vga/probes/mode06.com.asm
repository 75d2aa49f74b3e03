; Mode 06h, 640x200 in 2 colours: the CGA picture (cga.inc) at 1 bit a
; pixel; teletype text in rows 22 and 24.
%include "vga.inc"
%include "cga.inc"
main:
  bios_mode 0x0006
  cga_picture 1
  say 22, 1, 1, msg
  say 24, 60, 1, msg2
  jmp finish
msg db 'MODE 06 640x200', 0
msg2 db 'colour 1', 0
