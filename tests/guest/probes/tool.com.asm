; A text tool: a small table written through DOS, columns made with TABs.
%include "probe.inc"
org 0x100
  mov ah, 0x09
  mov dx, head
  int 21h
  mov ah, 0x40
  mov bx, 1
  mov cx, rows_len
  mov dx, rows
  int 21h
  exit 0
head db 'name', 9, 'size', 13, 10, '$'
rows db 'GAME.EXE', 9, '1234', 13, 10, 'GO.BAT', 9, '56', 13, 10
rows_len equ $ - rows
