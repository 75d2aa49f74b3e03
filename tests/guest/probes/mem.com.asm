; Memory over the MCB chain: the program's block shrunk (4Ah), blocks
; allocated (48h), a request too large refused with the largest free size,
; a block freed (49h) and allocated again in the same place.
%include "probe.inc"
org 0x100
  mov ah, 0x4A                 ; keep 1000h paragraphs (ES = the PSP)
  mov bx, 0x1000
  int 21h
  sbb al, al
  mov [RESULT], al
  mov ah, 0x48                 ; two blocks of 100h
  mov bx, 0x100
  int 21h
  mov [RESULT+2], ax
  mov ah, 0x48
  mov bx, 0x100
  int 21h
  mov [RESULT+4], ax
  mov ah, 0x48                 ; too much: error 8, BX the largest free
  mov bx, 0xFFFF
  int 21h
  mov [RESULT+6], ax
  mov [RESULT+8], bx
  mov es, [RESULT+2]           ; free the first, allocate it again
  mov ah, 0x49
  int 21h
  mov ah, 0x48
  mov bx, 0x80
  int 21h
  mov [RESULT+10], ax
  exit 0
