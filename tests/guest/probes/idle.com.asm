; Waits about a second (18 ticks of 0040:006Ch) in the way the command tail
; names: t the tick loop, k INT 16h 01h polls, r port 3DAh polls, h HLT,
; f a loop on a flag that its INT 8 handler sets. A second character '!'
; waits for ever (for the benchmarks); j is then a bare `jmp $`.
%include "probe.inc"
org 0x100
  mov ax, 0x3508
  int 21h
  mov [old], bx
  mov [old+2], es
  push 0x40
  pop es
  mov ax, 0x2508
  mov dx, tick
  int 21h
  mov ax, [es:0x6C]
  mov [start], ax
  mov bl, [0x82]               ; the method
  mov bh, [0x83]
  cmp bl, 'j'
  jne next
  jmp $
next:
  cmp bl, 't'
  je by_tick
  cmp bl, 'k'
  je by_key
  cmp bl, 'r'
  je by_retrace
  cmp bl, 'h'
  je by_halt
  cmp bl, 'f'
  je by_flag
  exit 2
by_tick:
  mov cx, [es:0x6C]
.same:
  mov ax, [es:0x6C]
  cmp ax, cx
  je .same
  call elapsed
  jmp by_tick
by_key:
  mov ah, 1
  int 16h
  jnz done
  call elapsed
  jmp by_key
by_retrace:
  mov dx, 0x3DA
  in al, dx
  call elapsed
  jmp by_retrace
by_halt:
  hlt
  call elapsed
  jmp by_halt
by_flag:
  mov byte [flag], 0
.wait:
  cmp byte [flag], 0
  je .wait
  call elapsed
  jmp by_flag
elapsed:                       ; ends the program after 18 ticks, unless '!'
  cmp bh, '!'
  je .on
  mov ax, [es:0x6C]
  sub ax, [start]
  cmp ax, 18
  jae done
.on:
  ret
done:
  exit 0
tick:                          ; sets the flag, then the BIOS counts the tick
  mov byte [cs:flag], 1
  jmp far [cs:old]
old dd 0
start dw 0
flag db 0
