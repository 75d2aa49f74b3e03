; Monochrome text, mode 07h at B000h: the text picture (text.inc) in the
; monochrome attributes (07h normal, 0Fh bright, 01h underlined, 70h
; reverse, 00h and others as the attribute controller maps them), the
; teletype line in row 23, AH=09h in row 24.
%include "vga.inc"
%include "text.inc"
main:
  bios_mode 0x0007
  push 0xB000
  pop es
  mov si, msg
  text_picture
  jmp finish
msg db 'mode 07h, monochrome', 0
