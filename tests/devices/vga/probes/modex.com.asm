; Mode X, 320x240 in 256 colours unchained, two pages: mode 13h, then chain-4
; off (sequencer memory mode 06h), the CRTC unlocked and given the 240-line
; timings (misc output E3h), all planes cleared. Page 0 (offset 0) is red
; with a yellow frame and must not show; page 1 (offset 4B00h) has
;   a white frame round all 320x240 (row 239 and column 319 included);
;   rows 8-39, x < 160   stripes through the map mask: plane p in colour
;                        32 + 4p (modex.inc);
;   rows 48-111          grey steps, one pixel at a time (modex.inc);
;   rows 120-151, x 160-223  rows 8-39, x 0-63 copied through the latches
;                        (write mode 1);
;   rows 160-231         a triangle from the left edge in DAC 47, which INT
;                        10h 1010h sets to (20, 63, 40);
; then the CRTC start address is set to 4B00h, showing page 1.
%include "vga.inc"
%include "modex.inc"
main:
  bios_mode 0x0013
  mov ax, 0x1010
  mov bx, 47
  mov dh, 20
  mov ch, 63
  mov cl, 40
  int 10h
  unchain
  misc_clock 0xE3
  crtc_unlock
  crtc 0x06, 0x0D
  crtc 0x07, 0x3E
  crtc 0x09, 0x41
  crtc 0x10, 0xEA
  crtc 0x11, 0xAC
  crtc 0x12, 0xDF
  crtc 0x15, 0xE7
  crtc 0x16, 0x06
  clear_planes

  seq 2, 0x0F                  ; page 0: red
  xor di, di
  mov cx, 19200
  mov al, 4
  rep stosb
  mov al, 14
  call mx_border

  mov word [page], 19200       ; page 1
  mov al, 15
  call mx_border
  call mx_stripes
  call mx_diagonals
  seq 2, 0x0F                  ; latch copy
  gc 5, 0x41
  push ds
  push 0xA000
  pop ds
  mov si, 19200 + 8 * 80
  mov di, 19200 + 120 * 80 + 40
  mov bx, 32
.copy:
  mov cx, 16
  rep movsb
  add si, 80 - 16
  add di, 80 - 16
  dec bx
  jnz .copy
  pop ds
  gc 5, 0x40
  mov al, 47
  call mx_triangle

  crtc 0x0C, 19200 >> 8        ; show page 1
  crtc 0x0D, 19200 & 0xFF
  jmp finish
