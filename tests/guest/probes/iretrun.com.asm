; Every vector pointed at an IRET, then INT 16h, and the program runs on:
; its IRET takes it into 64 KB that are no program, zeros: ADD [BX+SI],AL
; over and over, each a store (of the same byte) into the program's own
; code. At the end of the field a far jump leads back into it one
; instruction further each time, so every pass is code never seen before:
; the translated code never stops growing, as with any code that keeps
; changing. It runs until the machine ends.
%include "probe.inc"
org 0x100
HANDLER equ 0x5000             ; the IRET, away from the field and the stack
FIELD equ 0x3000
TAIL equ 0xFFF0                ; where the field's jump back stands
  push HANDLER
  pop es
  mov byte [es:0], 0xCF
  push FIELD                   ; the field, then its tail
  pop es
  xor di, di
  mov cx, TAIL
  xor al, al
  rep stosb
  mov si, tail
  mov cx, tail_end - tail
  rep movsb
  cli
  xor ax, ax
  mov es, ax
  xor di, di
  mov cx, 256
.vector:
  xor ax, ax
  stosw
  mov ax, HANDLER
  stosw
  loop .vector
  sti
  push 0x0002                  ; where the IRET below goes: the field, interrupts off
  push FIELD
  push 0
  mov ah, 0
  int 16h                      ; straight back from the IRET
  iret                         ; and on

; At FIELD:TAIL: one instruction further next time, and back into the field.
tail:
  cs add word [TAIL + entry - tail], 2
  cs jmp far [TAIL + entry - tail]
entry:
  dw 2, FIELD
tail_end:
