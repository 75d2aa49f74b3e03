; EXEC of programs the loader or the memory refuses, and EXEC over a chain
; the program broke. It shrinks itself to 4 KB, then runs: BIG.COM (a .COM
; too big for its segment), WIDE.EXE (an MZ program whose header asks for
; more memory than is free), CHILD.COM with the MCB after its own block
; spoiled, and CHILD.COM again once it is mended (its kind put back). RESULT: words of each
; EXEC's outcome (0, or AX with CF set) from 00h, then at 08h 4Dh after the
; last; 0Ah: 4Ah's outcome on the spoiled chain.
%include "probe.inc"
org 0x100
  mov sp, RESULT               ; a stack below the results, inside the 4 KB
  mov ah, 0x4A
  mov bx, 0x100
  int 21h
  mov [block+4], cs
  mov [block+8], cs
  mov [block+12], cs
  mov di, RESULT
  mov dx, big
  call run
  mov dx, wide
  call run
  mov ax, cs                   ; the free block's MCB, after ours
  add ax, 0x100
  mov es, ax
  mov al, [es:0]
  mov [kind], al
  mov byte [es:0], 'X'
  mov dx, child
  call run
  push di
  mov di, RESULT+0x0A
  push cs
  pop es
  mov ah, 0x4A
  mov bx, 0x80
  int 21h
  outcome
  pop di
  mov ax, cs
  add ax, 0x100
  mov es, ax
  mov al, [kind]
  mov [es:0], al
  mov dx, child
  call run
  mov ah, 0x4D
  int 21h
  mov [RESULT+8], ax
  exit 0
run:                           ; EXEC DS:DX with the block: its outcome at [DI]
  push di
  mov ax, 0x4B00
  mov bx, block
  push cs
  pop es
  int 21h
  pop di
  push cs
  pop ds
  push cs
  pop es
  outcome
  ret
block dw 0                     ; the environment: a copy of ours
      dw tail, 0, fcb, 0, fcb, 0
tail db 0, 13
fcb db 0, '           ', 0, 0, 0, 0
big db 'BIG.COM', 0
wide db 'WIDE.EXE', 0
child db 'CHILD.COM', 0
kind db 0                      ; the spoiled MCB's own kind, to mend it
