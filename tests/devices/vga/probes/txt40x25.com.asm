; 40x25 text, mode 01h: the text picture (text.inc) at 40 columns, the
; teletype line in row 23, AH=09h in row 24.
%include "vga.inc"
%include "text.inc"
main:
  bios_mode 0x0001
  push 0xB800
  pop es
  mov word [cols], 40
  mov si, msg
  text_picture
  jmp finish
msg db '40x25 text (01h)', 0
