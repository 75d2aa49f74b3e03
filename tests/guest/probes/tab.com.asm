; TAB on the console: "ab", TAB, "c" through each way of writing, one row
; each (09h, 02h, 06h, 40h to handles 1 and 2, the BIOS teletype), then a
; TAB at columns 7 and 8 and at the row's end, and after backspaces.
; RESULT: the cursor (column, row) after each, a word apiece.
%include "probe.inc"
org 0x100
  mov ax, 0x0003
  int 10h
  mov dx, 0x0100               ; 09h
  call move
  mov ah, 0x09
  mov dx, text
  int 21h
  call cursor
  mov dx, 0x0200               ; 02h, a character at a time
  call move
  mov si, text
.by02:
  lodsb
  cmp al, '$'
  je .done02
  mov dl, al
  mov ah, 0x02
  int 21h
  jmp .by02
.done02:
  call cursor
  mov dx, 0x0300               ; 06h
  call move
  mov si, text
.by06:
  lodsb
  cmp al, '$'
  je .done06
  mov dl, al
  mov ah, 0x06
  int 21h
  jmp .by06
.done06:
  call cursor
  mov dx, 0x0400               ; 40h to standard output
  call move
  mov bx, 1
  call write
  call cursor
  mov dx, 0x0500               ; 40h to standard error
  call move
  mov bx, 2
  call write
  call cursor
  mov dx, 0x0600               ; INT 10h 0Eh: the glyph
  call move
  mov si, text
.by0e:
  lodsb
  cmp al, '$'
  je .done0e
  mov ah, 0x0E
  mov bx, 0x0007
  int 10h
  jmp .by0e
.done0e:
  call cursor
  mov dx, 0x0707               ; at column 7, then 8: one column, then eight
  call move
  call tab
  call cursor
  call tab
  call cursor
  mov dx, 0x084D               ; at column 77: on to the next row
  call move
  call tab
  call cursor
  mov dx, 0x0900               ; "abcdefghij", 3 backspaces, TAB, "x"
  call move
  mov ah, 0x09
  mov dx, back
  int 21h
  call cursor
  exit 0
move:                          ; cursor to DH row, DL column
  mov ah, 0x02
  xor bx, bx
  int 10h
  ret
cursor:                        ; DX of the cursor into the next RESULT word
  mov ah, 0x03
  xor bx, bx
  int 10h
  mov di, [next]
  mov [di], dx
  add word [next], 2
  ret
tab:
  mov ah, 0x02
  mov dl, 9
  int 21h
  ret
write:                         ; the 4 characters of text to handle BX
  mov ah, 0x40
  mov cx, 4
  mov dx, text
  int 21h
  ret
next dw RESULT
text db 'ab', 9, 'c$'
back db 'abcdefghij', 8, 8, 8, 9, 'x$'
