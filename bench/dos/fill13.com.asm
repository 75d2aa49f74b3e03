; Mode 13h filled N times (the command tail's first digit, in units of 256
; frames): each frame 16 000 doublewords stored with REP STOSD at A000h,
; 64 000 bytes; then the exit.
org 0x100
cpu 386
  mov bl, [0x82]
  sub bl, '0'
  xor bh, bh
  shl bx, 8
  mov si, bx                   ; frames
  mov ax, 0x0013
  int 10h
  push 0xA000
  pop es
.frame:
  mov eax, esi
  imul eax, 0x01010101
  xor di, di
  mov cx, 16000
  rep stosd
  dec si
  jnz .frame
  mov ax, 0x4C00
  int 21h
