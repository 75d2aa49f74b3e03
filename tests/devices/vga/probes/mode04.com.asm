; Mode 04h, 320x200 in 4 colours: the CGA picture (cga.inc) in
; palette 0 (green, red, brown) on a blue background (INT 10h AH=0Bh BH=0 BL=01h),
; the palette chosen by INT 10h AH=0Bh BH=1 BL=0; teletype text in rows 22
; and 24.
%include "vga.inc"
%include "cga.inc"
main:
  bios_mode 0x0004
  mov ah, 0x0B
  mov bx, 0x0100 | 0
  int 10h
  mov ah, 0x0B
  mov bx, 0x01
  int 10h
  cga_picture 2
  say 22, 1, 3, msg
  say 24, 25, 1, msg2
  jmp finish
msg db 'MODE 04 PALETTE 0', 0
msg2 db 'colour 1', 0
