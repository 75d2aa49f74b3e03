; Mode 13h, 320x200 in 256 colours:
;   a BIOS frame in colour 9 round the screen (INT 10h AH=0Ch);
;   rows 16-47    x < 256: colour x, the default palette but for 64-191;
;   rows 48-79    x < 256: DAC 64 + x/4, loaded by INT 10h 1012h with the 64
;                 greys (v, v, v);
;   rows 80-111   x < 256: DAC 128 + x/4, loaded through 3C8h/3C9h with
;                 (v, 0, 63 - v);
;   rows 120-199  a triangle from the left edge, x < 2(y - 120), colour
;                 32 + ((x + y) / 8 mod 16);
;   BIOS pixels past the row: x = 320-351 at y = 120 lands in row 121, x 0-31
;                 (colour 15); x = 256-303 at y = 204 is offset 65536-65583,
;                 which wraps to row 0, x 0-47 (colour 40);
;   DAC 200 = (63, 32, 1) through INT 10h 1010h, the colour of the second
;   teletype line (BL = 200) in row 24; the first in colour 14 in row 23.
%include "vga.inc"
main:
  bios_mode 0x0013
  mov di, ramp                 ; greys into DAC 64-127 through the BIOS
  xor al, al
.grey:
  stosb
  stosb
  stosb
  inc al
  cmp al, 64
  jne .grey
  mov ax, 0x1012
  mov bx, 64
  mov cx, 64
  mov dx, ramp
  int 10h
  mov dx, 0x3C8                ; (v, 0, 63 - v) into DAC 128-191 by the ports
  mov al, 128
  out dx, al
  inc dx
  xor bl, bl
.red:
  mov al, bl
  out dx, al
  xor al, al
  out dx, al
  mov al, 63
  sub al, bl
  out dx, al
  inc bl
  cmp bl, 64
  jne .red
  mov ax, 0x1010
  mov bx, 200
  mov dh, 63
  mov ch, 32
  mov cl, 1
  int 10h

  frame 0, 0, 320, 200, 9

  push 0xA000
  pop es
  mov di, 16 * 320             ; the three bands
  xor dx, dx
.band:
  xor cx, cx
.col:
  mov al, cl
  cmp dx, 32
  jb .put
  shr al, 2
  add al, 64
  cmp dx, 64
  jb .put
  add al, 64
.put:
  stosb
  inc cx
  cmp cx, 256
  jne .col
  add di, 320 - 256
  inc dx
  cmp dx, 96
  jne .band

  mov dx, 120                  ; the triangle
.tri:
  mov di, dx
  imul di, di, 320
  mov cx, dx
  sub cx, 120
  shl cx, 1
  jz .trinext
  xor bx, bx
.tricol:
  mov ax, bx
  add ax, dx
  shr ax, 3
  and al, 15
  add al, 32
  stosb
  inc bx
  cmp bx, cx
  jne .tricol
.trinext:
  inc dx
  cmp dx, 200
  jne .tri

  mov cx, 320                  ; BIOS pixels past the end of a row
.wrap1:
  mov ax, 0x0C0F
  xor bh, bh
  mov dx, 120
  int 10h
  inc cx
  cmp cx, 352
  jne .wrap1
  mov cx, 256
.wrap2:
  mov ax, 0x0C28
  xor bh, bh
  mov dx, 204
  int 10h
  inc cx
  cmp cx, 304
  jne .wrap2

  say 23, 2, 14, msg
  say 24, 20, 200, msg2
  jmp finish
msg db 'MODE 13 320x200', 0
msg2 db 'DAC 200', 0
ramp times 192 db 0
