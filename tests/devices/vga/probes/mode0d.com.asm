; Mode 0Dh, 320x200 in 16 colours: the shared bands (planar.inc) over rows
; 0-175, then teletype text in rows 23 and 24.
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x000D
  planar_bands 40, 40, 176
  say 23, 1, 0x0F, msg
  say 24, 20, 0x0C, msg2
  jmp finish
msg db 'MODE 0D 320x200', 0
msg2 db 'red', 0
