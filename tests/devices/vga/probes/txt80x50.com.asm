; 80x50 text: mode 03h, then the 8x8 font through INT 10h 1112h; the text
; picture (text.inc) with the teletype line in row 48, AH=09h in row 49.
%include "vga.inc"
%include "text.inc"
main:
  bios_mode 0x0003
  mov ax, 0x1112
  xor bl, bl
  int 10h
  push 0xB800
  pop es
  mov byte [rows], 50
  mov si, msg
  text_picture
  jmp finish
msg db '80x50 text, 8x8 font (1112h)', 0
