; A tight loop of register instructions: CX:DX iterations of four
; instructions each (the count in the command tail's first digit, in units
; of 2^24 iterations), then the exit.
org 0x100
  mov bl, [0x82]
  sub bl, '0'
  xor bh, bh
  mov di, bx                   ; units of 65536 x 256 iterations
.outer:
  mov si, 256
.middle:
  xor cx, cx
.inner:
  add ax, cx
  xor dx, ax
  dec cx
  jnz .inner
  dec si
  jnz .middle
  dec di
  jnz .outer
  mov ax, 0x4C00
  int 21h
