; The PIT at 1000 Hz, INT 8 hooked and chained, the program waiting in HLT
; until Esc (scan code 01h at port 60h); then the PIT and INT 8 put back.
; RESULT: the ticks its handler counted (word).
%include "probe.inc"
org 0x100
  mov ax, 0x3508
  int 21h
  mov [old], bx
  mov [old + 2], es
  mov ax, 0x2508
  mov dx, handler
  int 21h
  cli
  mov al, 0x36                 ; channel 0: 1193 counts, 1000 Hz
  out 0x43, al
  mov ax, 1193
  out 0x40, al
  mov al, ah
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
  sti
  push ds
  lds dx, [old]
  mov ax, 0x2508
  int 21h
  pop ds
  exit 0
handler:
  inc word [cs:RESULT]
  jmp far [cs:old]
old dd 0
