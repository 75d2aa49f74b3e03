; Text mode: stores into B800h, the teletype, characters with attributes,
; a scrolled window and a DOS string.
%include "probe.inc"
org 0x100
  mov ax, 0x0003
  int 10h
  push 0xB800
  pop es
  mov word [es:0], 0x1E41      ; 'A', yellow on blue, at row 0 col 0
  mov word [es:2], 0x1E42
  mov ah, 2                    ; cursor to row 2, col 0
  xor bx, bx
  mov dx, 0x0200
  int 10h
  mov si, tty
.t:
  lodsb
  or al, al
  jz .td
  mov ah, 0x0E
  int 10h
  jmp .t
.td:
  mov ax, 0x0958               ; 5 x 'X' in attribute 4Fh at the cursor, which stays
  mov bx, 0x004F
  mov cx, 5
  int 10h
  mov ah, 9                    ; row 3: the DOS string
  mov dx, msg
  int 21h
  mov word [es:10*160], 0x0731 ; row 10 '1', row 11 '2', scrolled up one in cols 0-9
  mov word [es:11*160], 0x0732
  mov ax, 0x0601
  mov bh, 0x07
  mov cx, 0x0A00
  mov dx, 0x0B09
  int 10h
  mov ah, 3                    ; the cursor of page 0
  xor bh, bh
  int 10h
  mov [RESULT], dx
  exit 0
tty db 'tele', 13, 10, 0
msg db 'dos$'
