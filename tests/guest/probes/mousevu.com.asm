; For the front ends' end-to-end tests: the mouse in text mode with its
; cursor shown and a handler counting its calls and the left presses. Row 0
; shows "x=XXXXX y=XXXXX b=XXXXX n=XXXXX l=XXXXX" (position, buttons held,
; calls, left presses) as it changes; Esc writes that line to MOUSE.TXT and
; ends.
%include "probe.inc"
org 0x100
  mov ax, 0x0003
  int 10h
  xor ax, ax
  int 33h
  mov ax, 1
  int 33h
  mov ax, 0x0C
  mov cx, 0x7F
  push cs
  pop es
  mov dx, handler
  int 33h
.loop:
  call show
  mov ah, 1
  int 16h
  jz .loop
  xor ah, ah
  int 16h
  cmp al, 27
  jne .loop
  mov ah, 0x3C
  xor cx, cx
  mov dx, name
  int 21h
  jc .out
  mov bx, ax
  mov ah, 0x40
  mov cx, line_end - line
  mov dx, line
  int 21h
  mov ah, 0x3E
  int 21h
.out:
  mov ax, 0x0C
  xor cx, cx
  int 33h
  exit 0

; The driver's answers into the line, and the line onto row 0.
show:
  mov ax, 3
  int 33h
  push bx
  push dx
  mov di, line+2
  mov ax, cx
  call number
  mov di, line+10
  pop ax
  call number
  mov di, line+18
  pop ax
  call number
  mov di, line+26
  mov ax, [calls]
  call number
  mov di, line+34
  mov ax, [lefts]
  call number
  push 0xB800
  pop es
  mov si, line
  xor di, di
  mov cx, line_end - line - 2
  mov ah, 0x07
.cell:
  lodsb
  stosw
  loop .cell
  ret

; AX as five decimal digits at DI.
number:
  add di, 4
  mov cx, 5
  mov bx, 10
.digit:
  xor dx, dx
  div bx
  add dl, '0'
  mov [di], dl
  dec di
  loop .digit
  ret

handler:
  inc word [cs:calls]
  test ax, 2
  jz .done
  inc word [cs:lefts]
.done:
  retf

line db "x=00000 y=00000 b=00000 n=00000 l=00000", 13, 10
line_end:
name db "MOUSE.TXT", 0
calls dw 0
lefts dw 0
