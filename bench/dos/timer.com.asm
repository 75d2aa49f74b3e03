; A program that sets the PIT's channel 0 to a rate and waits in HLT: its
; own INT 8 handler counts the ticks and ends the interrupt. The rate is
; the command tail's first character: 1 (18.2 Hz, the BIOS's), 2 (70 Hz),
; 3 (250 Hz), 4 (1000 Hz). Esc (scan code 01h at port 60h) ends it, the
; PIT and INT 8 put back.
org 0x100
  mov bl, [0x82]
  sub bl, '1'
  cmp bl, 3
  jbe .rate
  xor bl, bl
.rate:
  xor bh, bh
  shl bx, 1
  mov bx, [counts + bx]
  xor ax, ax
  mov es, ax
  cli
  mov ax, [es:8 * 4]
  mov [old], ax
  mov ax, [es:8 * 4 + 2]
  mov [old + 2], ax
  mov word [es:8 * 4], tick
  mov [es:8 * 4 + 2], cs
  mov al, 0x36                 ; channel 0, low then high byte, mode 3
  out 0x43, al
  mov al, bl
  out 0x40, al
  mov al, bh
  out 0x40, al
  sti
.wait:
  hlt
  in al, 0x60
  cmp al, 1
  jne .wait
  cli
  mov al, 0x36
  out 0x43, al
  xor al, al
  out 0x40, al
  out 0x40, al
  mov ax, [old]
  mov [es:8 * 4], ax
  mov ax, [old + 2]
  mov [es:8 * 4 + 2], ax
  sti
  mov ax, 0x4C00
  int 21h
tick:
  inc word [cs:ticks]
  push ax
  mov al, 0x20
  out 0x20, al
  pop ax
  iret
counts dw 0, 17045, 4773, 1193   ; 1 193 182 Hz divided by 18.2, 70, 250, 1000
old dd 0
ticks dw 0
