; Mode 0Fh, 640x350 monochrome: the shared bands (planar.inc) in all sixteen
; colour values over rows 0-321, shown through the mode's attribute palette
; (black, normal or bright); teletype text in rows 23 and 24 (8x14 font) in
; colours 05h and 01h. The colour plane enable (attribute 12h) is set to 0Fh
; first, so that all four bits of a value reach the palette (the mode's own
; 05h would drop bits 1 and 3; DOSBox 0.74 ignores that register).
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x000F
  attr 0x12, 0x0F
  planar_bands 80, 80, 322
  say 23, 1, 0x05, msg
  say 24, 60, 0x01, msg2
  jmp finish
msg db 'MODE 0F 640x350', 0
msg2 db 'plane 0', 0
