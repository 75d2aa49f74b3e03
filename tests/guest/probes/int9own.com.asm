; INT 9 hooked by writing the vector table, not chaining: the handler takes
; port 60h and ends the interrupt itself; no key reaches the BIOS. Ends
; after six scan codes, with the make codes at RESULT.
%include "probe.inc"
org 0x100
  xor ax, ax
  mov es, ax
  cli
  mov ax, [es:9*4]
  mov [old], ax
  mov ax, [es:9*4+2]
  mov [old+2], ax
  mov word [es:9*4], handler
  mov [es:9*4+2], cs
  sti
.wait:
  hlt
  cmp byte [count], 6
  jb .wait
  cli
  mov ax, [old]
  mov [es:9*4], ax
  mov ax, [old+2]
  mov [es:9*4+2], ax
  sti
  mov ah, 1                    ; the BIOS buffer: ZF set when empty
  int 16h
  mov al, 0
  jz .empty
  mov al, 1
.empty:
  mov ah, 0x4C
  int 21h
handler:
  push ax
  push bx
  in al, 0x60
  xor bx, bx
  mov bl, [cs:count]
  mov [cs:RESULT+bx], al
  inc byte [cs:count]
  mov al, 0x20
  out 0x20, al
  pop bx
  pop ax
  iret
old dd 0
count db 0
