; Mode 0Eh, 640x200 in 16 colours: the shared bands (planar.inc) over rows
; 0-175, then teletype text in rows 23 and 24.
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x000E
  planar_bands 80, 80, 176
  say 23, 1, 0x0F, msg
  say 24, 60, 0x0C, msg2
  jmp finish
msg db 'MODE 0E 640x200', 0
msg2 db 'red', 0
