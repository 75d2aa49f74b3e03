; The first segment beyond the program's memory, PSP:0002h, as intros use
; it: LES from PSP:0000h gives that segment, and 16 bytes into it is the
; video window at A000h. RESULT: the word, the program's MCB (kind, owner,
; size).
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  xor bx, bx
  les di, [bx]                 ; ES = the word at PSP:0002h
  mov byte [es:di-0x20CD+0x10], 42 ; DI is CD20h, the INT 20h at PSP:0000h
  mov ax, [2]
  mov [RESULT], ax
  mov ax, cs
  dec ax
  mov es, ax
  mov al, [es:0]
  mov [RESULT+2], al
  mov ax, [es:1]
  mov [RESULT+4], ax
  mov ax, [es:3]
  mov [RESULT+6], ax
  exit 0
