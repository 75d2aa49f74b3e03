; 80x43 text: 350 scan lines chosen by INT 10h AH=12h BL=30h AL=01h, mode
; 03h, then the 8x8 font through 1112h; the text picture (text.inc) with
; the teletype line in row 41, AH=09h in row 42.
%include "vga.inc"
%include "text.inc"
main:
  mov ax, 0x1201
  mov bl, 0x30
  int 10h
  bios_mode 0x0003
  mov ax, 0x1112
  xor bl, bl
  int 10h
  push 0xB800
  pop es
  mov byte [rows], 43
  mov si, msg
  text_picture
  jmp finish
msg db '80x43 text, 350 lines (1201h), 8x8 font (1112h)', 0
