; Started by EXEC.COM: it writes what it sees into its parent's RESULT area
; (PSP:16h names the parent) from 20h: its PSP, PSP:0002h, its environment,
; its parent, 14 bytes of its command tail (from 28h) and 16 of its name as
; its environment gives it (from 38h). Its return code is 2Ah.
%include "probe.inc"
org 0x100
  mov es, [0x16]
  mov ax, cs
  mov [es:RESULT+0x20], ax
  mov ax, [2]
  mov [es:RESULT+0x22], ax
  mov ax, [0x2C]
  mov [es:RESULT+0x24], ax
  mov ax, [0x16]
  mov [es:RESULT+0x26], ax
  mov si, 0x80
  mov di, RESULT+0x28
  mov cx, 14
  rep movsb
  mov ds, [0x2C]               ; past the strings' closing 0 and the word 1
  xor si, si
.scan:
  lodsb
  or al, al
  jnz .scan
  cmp byte [si], 0
  jne .scan
  add si, 3
  mov di, RESULT+0x38
  mov cx, 16
  rep movsb
  mov ax, 0x4C2A
  int 21h
