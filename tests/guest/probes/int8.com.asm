; INT 8 hooked and chained: counts 18 ticks in HLT, then ends with how far
; the BIOS tick at 0040:006Ch moved meanwhile.
%include "probe.inc"
org 0x100
  mov ax, 0x3508
  int 21h
  mov [old], bx
  mov [old+2], es
  mov ax, 0x2508
  mov dx, handler
  int 21h
  push 0x40
  pop es
  mov ax, [es:0x6C]
  mov [start], ax
.wait:
  hlt
  cmp word [count], 18
  jb .wait
  mov ax, [es:0x6C]
  sub ax, [start]
  mov [RESULT], ax
  push ds
  lds dx, [old]
  mov ax, 0x2508
  int 21h
  pop ds
  mov al, [RESULT]
  mov ah, 0x4C
  int 21h
handler:
  inc word [cs:count]
  jmp far [cs:old]
old dd 0
count dw 0
start dw 0
