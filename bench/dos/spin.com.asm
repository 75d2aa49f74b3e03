; Busy for ever, in the way the command tail names: j a bare `jmp $`,
; r registers only, l loads, s stores into data, m stores into its own code
; page (`l: mov [l+20],al; jmp l`), p code that patches its own next
; instruction each time round (so it is translated again each time).
org 0x100
  mov bl, [0x82]
  cmp bl, 'j'
  je by_jump
  cmp bl, 'r'
  je by_registers
  cmp bl, 'l'
  je by_loads
  cmp bl, 's'
  je by_stores
  cmp bl, 'm'
  je by_own_page
  cmp bl, 'p'
  je by_patching
  mov ax, 0x4C02
  int 21h
by_jump:
  jmp $
by_registers:
  inc cx
  add dx, cx
  jmp by_registers
by_loads:
  mov al, [data]
  inc cx
  jmp by_loads
by_stores:
  mov [data], al
  inc al
  jmp by_stores
by_own_page:
  mov [by_own_page + 20], al
  jmp by_own_page
by_patching:
  inc byte [.imm + 1]
.imm:
  mov al, 0
  jmp by_patching
align 16
  times 4096 db 0              ; the data a page away from the code
data:
  db 0
