; Palette tricks in mode 12h. Sixteen bars, value v in x 40v-40v+39 of rows
; 0-399 through the map mask; teletype text in rows 26 (colour 0Bh) and 28
; (colour 03h). Then
;   INT 10h 1002h: palette register i = 3Fh - 4i (overscan 0);
;   INT 10h 1000h: palette register 9 = 20h;
;   INT 10h 1012h: DAC 40h + k = (k, 63 - k, 9 (k mod 8)) for k = 0-63;
;   attribute 14h (colour select) = 04h: DAC index bits 7-6 = 01b;
;   attribute 12h (colour plane enable) = 0Bh: plane 2 ignored.
; Value v shows DAC 40h + palette register (v AND 0Bh): bars 4-7 repeat
; 0-3 and bars 12-15 repeat 8-11, bars 9 and 13 show DAC 60h. (DOSBox 0.74
; ignores the colour plane enable and shows DAC 40h + register v: all
; sixteen bars differ. The bars 0-3 and 8-11 and the text are the same
; either way.)
%include "vga.inc"
main:
  bios_mode 0x0012
  push 0xA000
  pop es
  xor bx, bx
.bar:
  mov dx, SEQ
  mov al, 2
  mov ah, bl
  out dx, ax
  mov ax, 5
  mul bx
  mov di, ax
  mov bp, 400
.row:
  mov cx, 5
  mov al, 0xFF
  rep stosb
  add di, 80 - 5
  dec bp
  jnz .row
  inc bx
  cmp bx, 16
  jne .bar
  seq 2, 0x0F
  say 26, 2, 0x0B, msg
  say 28, 40, 0x03, msg2

  push ds                      ; the palette registers
  pop es
  mov di, table
  mov al, 0x3F
  mov cx, 16
.pal:
  stosb
  sub al, 4
  loop .pal
  xor al, al
  stosb
  mov ax, 0x1002
  mov dx, table
  int 10h
  mov ax, 0x1000
  mov bx, 0x2009
  int 10h

  mov di, dac                  ; DAC 40h-7Fh
  xor bl, bl
.dac:
  mov al, bl
  stosb
  mov al, 63
  sub al, bl
  stosb
  mov al, bl
  and al, 7
  mov ah, 9
  mul ah
  stosb
  inc bl
  cmp bl, 64
  jne .dac
  mov ax, 0x1012
  mov bx, 0x40
  mov cx, 64
  mov dx, dac
  int 10h

  attr 0x14, 0x04
  attr 0x12, 0x0B
  jmp finish
msg db 'MODE 12 PALETTE', 0
msg2 db 'colour 3', 0
table times 17 db 0
dac times 192 db 0
