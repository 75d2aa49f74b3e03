; An MZ .EXE made by hand: one relocation (the segment of its data), its
; own stack, CS:IP not at the start of the image.
%include "probe.inc"
org 0
hdr:
  db 'MZ'
  dw (file_end - hdr) % 512
  dw ((file_end - hdr) + 511) / 512
  dw 1                         ; relocations
  dw 2                         ; header paragraphs
  dw 0x20, 0xFFFF              ; minimum and maximum extra paragraphs
  dw (stk - code) >> 4, 0x80   ; SS (relative), SP
  dw 0                         ; checksum
  dw main - code, 0            ; IP, CS (relative)
  dw 0x1C, 0                   ; relocation table, overlay
  dw fixup + 1 - code, 0       ; the relocation: the word after MOV AX
  times 32 - ($ - hdr) db 0
code:
  db 0x90, 0x90                ; IP starts past these
main:
fixup:
  mov ax, (data - code) >> 4
  mov ds, ax
  mov dx, msg - data
  mov ah, 9
  int 21h
  mov [es:RESULT], ds
  mov [es:RESULT+2], ss
  mov [es:RESULT+4], sp
  mov [es:RESULT+6], cs
  mov ax, [value - data]
  mov [es:RESULT+8], ax
  exit 3
align 16, db 0
data:
msg db 'exe$'
value dw 0x1234
align 16, db 0
stk: times 0x80 db 0
file_end:
