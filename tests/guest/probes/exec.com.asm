; A program that starts programs: it shrinks itself to 4 KB (4Ah), then
; runs CHILD.COM with a command tail, a program that is not there, and
; RELOC.EXE, reading each return code with 4Dh. RESULT: 00h the shrink's
; CF, 02h the largest free block before, 04h/06h EXEC's AX and CF, 08h and
; 0Ah 4Dh twice, 0Ch the largest free block after, 0Eh/10h the missing
; program's AX and CF, 12h/14h RELOC.EXE's CF and 4Dh; from 20h what
; CHILD.COM saw (it writes there through its PSP's parent field).
%include "probe.inc"
org 0x100
  mov sp, RESULT               ; a stack below the results, inside the 4 KB
  mov ah, 0x4A
  mov bx, 0x100
  int 21h
  sbb al, al
  mov [RESULT], al
  call largest
  mov [RESULT+2], bx
  mov [block+4], cs
  mov [block+8], cs
  mov [block+12], cs
  mov dx, child
  call run
  mov [RESULT+4], ax
  sbb al, al
  mov [RESULT+6], al
  mov ah, 0x4D
  int 21h
  mov [RESULT+8], ax
  mov ah, 0x4D                 ; read once: 0 now
  int 21h
  mov [RESULT+10], ax
  call largest                 ; the child's memory is free again
  mov [RESULT+12], bx
  mov dx, missing
  call run
  mov [RESULT+14], ax
  sbb al, al
  mov [RESULT+16], al
  mov dx, exe
  call run
  sbb al, al
  mov [RESULT+18], al
  mov ah, 0x4D
  int 21h
  mov [RESULT+20], ax
  exit 0
run:                           ; EXEC DS:DX with the block; DS, ES as before after
  mov ax, 0x4B00
  mov bx, block
  int 21h
  push cs
  pop ds
  push cs
  pop es
  ret
largest:
  mov ah, 0x48
  mov bx, 0xFFFF
  int 21h
  ret
block dw 0                     ; the environment: a copy of ours
      dw tail, 0, fcb, 0, fcb, 0
tail db 12, ' hello world', 13
fcb db 0, '           ', 0, 0, 0, 0
child db 'CHILD.COM', 0
missing db 'NOPE.COM', 0
exe db 'RELOC.EXE', 0
