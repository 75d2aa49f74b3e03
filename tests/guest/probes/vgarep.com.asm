; REP STOS and MOVS at the VGA's device window, done by the machine at
; once, against the same strings element by element (a LOOP, no REP): in
; mode 12h, each pair writes two areas of the planes that must come out
; alike. Areas (plane offsets), each 1000 bytes:
;   0000h/1000h  REP STOSW, map mask 05h, AX 5AA5h
;   2000h/3000h  REP STOSD (66h), set/reset 0Ch on planes 2-3, bit mask 3Ch
;   4000h/5000h  REP MOVSB from the program's memory, write mode 2
;   6000h/7000h  REP MOVSB from 0000h, write mode 1 (a latch copy)
;   8000h/9000h  STD, REP STOSB backwards from 83E7h/93E7h (left to the CPU)
;   A000h/B000h  REP MOVSB with a CS: source prefix, write mode 0
; and into the program's memory, read map 2, REP MOVSB from 2000h against a
; LOOP: RESULT+0 is 0 when the two copies are alike. RESULT+1: CX after the
; REP STOSW (0).
%include "probe.inc"
org 0x100
cpu 386
  mov ax, 0x0012
  int 10h
  mov si, source               ; 1000 bytes of a pattern
  xor cx, cx
.fill:
  mov al, cl
  xor al, 0x5C
  mov [si], al
  inc si
  inc cx
  cmp cx, 1000
  jne .fill
  push 0xA000
  pop es
  cld
  ; stosw, map mask 05h
  mov dx, 0x3C4
  mov ax, 0x0502
  out dx, ax
  mov ax, 0x5AA5
  xor di, di
  mov cx, 500
  rep stosw
  mov [RESULT + 1], cl
  mov di, 0x1000
  mov cx, 500
.w: stosw
  loop .w
  mov dx, 0x3C4
  mov ax, 0x0F02
  out dx, ax
  ; stosd, set/reset
  mov dx, 0x3CE
  mov ax, 0x0C00
  out dx, ax
  mov ax, 0x0C01
  out dx, ax
  mov ax, 0x3C08
  out dx, ax
  mov eax, 0x12345678
  mov di, 0x2000
  mov cx, 250
  rep stosd
  mov di, 0x3000
  mov cx, 250
.d: stosd
  loop .d
  mov ax, 0x0001
  out dx, ax
  mov ax, 0xFF08
  out dx, ax
  ; movsb from memory, write mode 2
  mov ax, 0x0205
  out dx, ax
  mov si, source
  mov di, 0x4000
  mov cx, 1000
  rep movsb
  mov si, source
  mov di, 0x5000
  mov cx, 1000
.m: movsb
  loop .m
  ; latch copy, write mode 1
  mov ax, 0x0105
  out dx, ax
  push ds
  push es
  pop ds
  xor si, si
  mov di, 0x6000
  mov cx, 1000
  rep movsb
  xor si, si
  mov di, 0x7000
  mov cx, 1000
.l: movsb
  loop .l
  pop ds
  mov ax, 0x0005
  out dx, ax
  ; backwards
  std
  mov al, 0x3C
  mov di, 0x83E7
  mov cx, 1000
  rep stosb
  mov di, 0x93E7
  mov cx, 1000
.b: stosb
  loop .b
  cld
  ; a CS: source
  mov si, source
  mov di, 0xA000
  mov cx, 1000
  cs rep movsb
  mov si, source
  mov di, 0xB000
  mov cx, 1000
.c: cs movsb
  loop .c
  ; out of the window into memory, read map 2
  mov ax, 0x0204
  out dx, ax
  push ds
  pop es
  push ds
  push 0xA000
  pop ds
  mov si, 0x2000
  mov di, copy1
  mov cx, 1000
  rep movsb
  mov si, 0x2000
  mov di, copy2
  mov cx, 1000
.r: movsb
  loop .r
  pop ds
  mov si, copy1
  mov di, copy2
  mov cx, 1000
  repe cmpsb
  mov [RESULT], cl
  exit 0
source times 1000 db 0
copy1 times 1000 db 0
copy2 times 1000 db 0
