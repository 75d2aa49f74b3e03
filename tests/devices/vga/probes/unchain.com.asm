; A mode 13h picture, then chain-4 turned off without clearing, as a
; program that goes to mode X from mode 13h does. Chained, before:
;   "UNCHAINED" by the BIOS teletype in row 1 (colour 14);
;   rows 20-59, x < 256  colour x;
;   rows 80-119, x 100-163  a box in colour 40 (red);
; after (sequencer memory mode 06h, CRTC 14h = 00h, 17h = E3h), through the
; map mask: row 150, x 0-159 in colour 15 (all planes, 40 bytes), row 152,
; x 0-159 in colour 10 written to plane 1 only (every fourth pixel from
; x = 1). What the chained picture looks like now depends on where chain-4
; put its bytes in the planes.
%include "vga.inc"
%include "modex.inc"
main:
  bios_mode 0x0013
  say 1, 2, 14, msg
  push 0xA000
  pop es
  mov di, 20 * 320
  mov dx, 40
.row:
  xor al, al
  mov cx, 256
.col:
  stosb
  inc al
  loop .col
  add di, 64
  dec dx
  jnz .row
  mov di, 80 * 320 + 100
  mov dx, 40
.box:
  mov cx, 64
  mov al, 40
  rep stosb
  add di, 320 - 64
  dec dx
  jnz .box

  unchain
  seq 2, 0x0F
  mov di, 150 * 80
  mov cx, 40
  mov al, 15
  rep stosb
  seq 2, 0x02
  mov di, 152 * 80
  mov cx, 40
  mov al, 10
  rep stosb
  seq 2, 0x0F
  jmp finish
msg db 'UNCHAINED', 0
