; Code, words and a string move across the boundary of two 16 KiB pieces of
; RAM (linear 1C000h, offset 2F00h of the program's segment at 1910h):
; instructions that straddle it, a word and a dword stored over it and read
; back byte by byte, and a rep movsb over it. RESULT: the straddling code's
; sum (word), the word's bytes read back (word), the dword's (2 words), the
; bytes moved that arrived (word).
%include "probe.inc"
org 0x100
edge equ 0x2F00
  jmp near across
back:
  mov word [edge - 1], 0xBEEF
  mov al, [edge - 1]
  mov ah, [edge]
  mov [RESULT + 2], ax
  mov dword [edge - 2], 0x12345678
  mov al, [edge - 2]
  mov ah, [edge - 1]
  mov [RESULT + 4], ax
  mov al, [edge]
  mov ah, [edge + 1]
  mov [RESULT + 6], ax
  mov si, pattern              ; 64 bytes onto edge - 32
  mov di, edge - 32
  mov cx, 64
  rep movsb
  mov si, edge - 32
  xor dx, dx
  mov cx, 64
.check:
  lodsb
  cmp al, [si - edge + 32 + pattern - 1]
  jne .bad
  inc dx
.bad:
  loop .check
  mov [RESULT + 8], dx
  exit 0
pattern:
%assign i 0
%rep 64
  db (i * 7 + 3) & 0xFF
%assign i i + 1
%endrep
  times edge - 5 - ($ - $$) - 0x100 nop
across:                        ; starts 5 bytes before the edge
  mov ax, 0x1111               ; 3 bytes
  add ax, 0x2222               ; 3 bytes: over the edge
  add ax, 0x0404
  mov [RESULT], ax
  jmp near back
