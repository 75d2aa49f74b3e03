; Mode 11h, 640x480 in two colours: the shared bands (planar.inc) in all
; sixteen colour values over rows 0-447, which the mode's attribute palette
; shows as white for every value but 0; teletype text in rows 28 and 29.
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x0011
  planar_bands 80, 80, 448
  say 28, 1, 0x0F, msg
  say 29, 60, 0x01, msg2
  jmp finish
msg db 'MODE 11 640x480', 0
msg2 db 'colour 1', 0
