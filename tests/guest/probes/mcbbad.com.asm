; A program that breaks its memory control blocks, then asks DOS for memory:
; each broken chain must be answered with error 7 (memory control blocks
; destroyed) by 48h, 4Ah and 49h, never a crash or a service that never
; returns. Words at RESULT: AX of each call (FFFFh when CF was clear), five
; chains of three calls; then, the chain mended, 4Ah and 48h work again (48h's
; CF as 0 or FFFFh, and the block it gave).
; The exit code is 7 when every answer was error 7, else 80h plus the
; number of answers that were not.
%include "probe.inc"
org 0x100
ENV_MCB equ 0x016F             ; the environment's block, then the program's
PSP_MCB equ 0x0190

  cld
  mov si, ENV_MCB              ; keep both blocks as they are
  mov di, saved_env
  call copy_mcb_out
  mov si, PSP_MCB
  mov di, saved_psp
  call copy_mcb_out
  mov di, RESULT
  xor bp, bp                   ; answers that were not error 7

  ; 1: a block whose next block is itself (the size wraps round 1 MB)
  call mend
  mov ax, ENV_MCB
  mov bx, 3
  mov dx, 0xFFFF
  call poke
  call ask
  ; 2: the next block in the hole above the top of memory
  call mend
  mov ax, ENV_MCB
  mov bx, 3
  mov dx, 0xB000 - ENV_MCB - 1
  call poke
  call ask
  ; 3: the signature overwritten
  call mend
  mov ax, ENV_MCB
  mov bx, 0
  mov dx, 'X'
  call poke
  call ask
  ; 4: two blocks that lead to each other
  call mend
  mov ax, PSP_MCB
  mov bx, 0
  mov dx, 'M'
  call poke
  mov ax, PSP_MCB
  mov bx, 3
  mov dx, ENV_MCB - PSP_MCB - 1   ; 0190h + 1 + FFDEh wraps to 016Fh
  call poke
  call ask
  ; 5: the next block in the middle of the program, where no MCB is
  call mend
  mov ax, ENV_MCB
  mov bx, 3
  mov dx, 0x100
  call poke
  call ask

  ; mended: the program's block shrunk, then a block of one paragraph
  call mend
  mov ah, 0x4A
  mov bx, 0x1000
  int 21h
  call record
  mov ah, 0x48
  mov bx, 1
  int 21h
  sbb cx, cx                   ; 0: CF clear, then the block's segment
  mov [di], cx
  mov [di+2], ax
  mov ax, bp                   ; exit 7 when every answer was error 7
  test al, al
  jz .all_seven
  or al, 0x80
  jmp .out
.all_seven:
  mov al, 7
.out:
  mov ah, 0x4C
  int 21h

; 48h, 4Ah and 49h on the broken chain; each answer recorded and checked.
ask:
  mov ah, 0x48
  mov bx, 1
  int 21h
  call record_error
  mov ah, 0x4A
  mov bx, 0x100
  int 21h
  call record_error
  mov ah, 0x49
  int 21h
  call record_error
  ret

record_error:
  call record
  cmp ax, 7
  je .ok
  inc bp
.ok:
  ret

record:                        ; AX, or FFFFh when CF is clear, at DS:DI
  jc .keep
  mov ax, 0xFFFF
.keep:
  mov [di], ax
  add di, 2
  ret

; The word DX (a byte when BX is 0: the signature) into the MCB at segment AX.
poke:
  push es
  mov es, ax
  test bx, bx
  jnz .word
  mov [es:0], dl
  pop es
  ret
.word:
  mov [es:bx], dx
  pop es
  ret

; Both blocks back as they were at the start.
mend:
  push es
  push di
  mov ax, ENV_MCB
  mov es, ax
  xor di, di
  mov si, saved_env
  mov cx, 16
  rep movsb
  mov ax, PSP_MCB
  mov es, ax
  xor di, di
  mov si, saved_psp
  mov cx, 16
  rep movsb
  pop di
  pop es
  ret

copy_mcb_out:                  ; 16 bytes at segment SI to DS:DI
  push ds
  mov ds, si
  xor si, si
  mov cx, 16
  rep movsb
  pop ds
  ret

saved_env: times 16 db 0
saved_psp: times 16 db 0
