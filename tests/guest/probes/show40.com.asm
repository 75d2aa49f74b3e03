; Mode 01h on show until a key: a row of 40 coloured cells, a line by the
; teletype and the cursor at row 5, column 20. For the window's e2e test.
%include "probe.inc"
org 0x100
  mov ax, 0x0001
  int 10h
  push 0xB800
  pop es
  xor di, di
  mov ax, 0x1F57               ; 'W', white on blue, across row 0
  mov cx, 40
  rep stosw
  mov word [es:39*2], 0x4EDB   ; a yellow block on red in the last column
  mov ah, 2                    ; cursor to row 2, col 0
  xor bx, bx
  mov dx, 0x0200
  int 10h
  mov ah, 9
  mov dx, msg
  int 21h
  mov ah, 2                    ; cursor to row 5, col 20
  mov dx, 0x0514
  int 10h
  xor ah, ah                   ; wait for a key
  int 16h
  exit 0
msg db 'Forty columns$'
