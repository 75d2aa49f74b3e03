; 360x240 in 256 colours unchained: mode 13h, chain-4 off, the 28 MHz clock
; (misc output E7h), the CRTC unlocked and given 360-pixel, 240-line timings
; with 90 bytes a row (offset 2Dh), all planes cleared; then
;   a white frame round all 360x240;
;   rows 8-39, x < 180   the plane stripes (modex.inc);
;   rows 48-111          the grey steps;
;   rows 120-159, x 320-359  a light red (12) box past the 320th column;
;   rows 160-231         a triangle in colour 47 (default palette).
%include "vga.inc"
%include "modex.inc"
main:
  bios_mode 0x0013
  unchain
  misc_clock 0xE7
  crtc_unlock
  crtc 0x00, 0x6B
  crtc 0x01, 0x59
  crtc 0x02, 0x5A
  crtc 0x03, 0x8E
  crtc 0x04, 0x5E
  crtc 0x05, 0x8A
  crtc 0x06, 0x0D
  crtc 0x07, 0x3E
  crtc 0x09, 0x41
  crtc 0x10, 0xEA
  crtc 0x11, 0xAC
  crtc 0x12, 0xDF
  crtc 0x13, 0x2D
  crtc 0x15, 0xE7
  crtc 0x16, 0x06
  clear_planes
  mov word [pitch], 90
  mov word [width], 360
  mov al, 15
  call mx_border
  call mx_stripes
  call mx_diagonals
  mov dx, 120
.box:
  mov cx, 320
.bcol:
  mov al, 12
  call mx_pixel
  inc cx
  cmp cx, 360
  jne .bcol
  inc dx
  cmp dx, 160
  jne .box
  mov al, 47
  call mx_triangle
  jmp finish
