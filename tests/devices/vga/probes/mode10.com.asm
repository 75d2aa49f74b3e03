; Mode 10h, 640x350 in 16 colours: the shared bands (planar.inc) over rows
; 0-321, teletype text in rows 23 and 24 (8x14 font), a light red strip in
; the left half of memory rows 350-363 (below the screen), then the CRTC
; start address moved down 14 rows: the top 14 rows leave the screen and
; the strip shows at the bottom.
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x0010
  planar_bands 80, 80, 322
  say 23, 1, 0x0F, msg
  say 24, 60, 0x0C, msg2
  seq 2, 0x0C                  ; the strip below the screen, colour 0Ch
  mov di, 350 * 80
  mov bx, 14
.strip:
  mov cx, 40
  mov al, 0xFF
  rep stosb
  add di, 40
  dec bx
  jnz .strip
  seq 2, 0x0F
  crtc 0x0C, (14 * 80) >> 8    ; start address 1120
  crtc 0x0D, (14 * 80) & 0xFF
  jmp finish
msg db 'MODE 10 640x350', 0
msg2 db 'red', 0
