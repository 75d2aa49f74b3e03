; INT 9 hooked through INT 21h 25h, chaining to the vector it found: keys
; still reach the BIOS. Ends on 'q' with the number of IRQ 1 seen.
%include "probe.inc"
org 0x100
  mov ax, 0x3509
  int 21h
  mov [old], bx
  mov [old+2], es
  mov ax, 0x2509
  mov dx, handler
  int 21h
.key:
  xor ah, ah
  int 16h
  cmp al, 'q'
  jne .key
  push ds
  lds dx, [old]
  mov ax, 0x2509
  int 21h
  pop ds
  mov al, [count]
  mov ah, 0x4C
  int 21h
handler:
  push ax
  in al, 0x60
  inc byte [cs:count]
  pop ax
  pushf
  call far [cs:old]
  iret
old dd 0
count db 0
