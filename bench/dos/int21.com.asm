; 2^20 calls of INT 21h AH=30h (get version): the cost of one service call.
; With 'h' in the command tail, through a hook of its own that chains.
org 0x100
  cmp byte [0x82], 'h'
  jne .go
  mov ax, 0x3521
  int 21h
  mov [old], bx
  mov [old+2], es
  mov ax, 0x2521
  mov dx, hook
  int 21h
.go:
  mov di, 16
.outer:
  xor si, si
.inner:
  mov ah, 0x30
  int 21h
  dec si
  jnz .inner
  dec di
  jnz .outer
  mov ax, 0x4C00
  int 21h
hook:
  jmp far [cs:old]
old dd 0
