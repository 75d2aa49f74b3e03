; A guest that switches between real and protected mode by itself, with
; interrupts on: loaded at linear 0 into an engine that starts in 32-bit
; protected mode (flat segments of base 0), it goes to real mode, counts
; timer IRQs there through the vector table, enters protected mode with 32-bit
; code above 1 MB, counts IRQs (vector 20h) and makes a software INT 31h
; through its IDT, goes back to real mode, and does it all twice.
; Counters: [9000h] real-mode IRQ handler, [9004h] protected-mode IRQ handler,
; [9008h] INT 31h handler, [900Ch] the phase reached (6: done, then HLT).
bits 16
org 0
times 8 dd 0
  dw rm_irq, 0               ; vector 8: the real-mode timer handler
times 0x600 - ($ - $$) db 0
rm_irq:                      ; 0000:0600
  inc word [cs:0x9000]
  iret
times 0x1000 - ($ - $$) db 0
rm_main:                     ; 0000:1000, real mode
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x8C00
  mov dword [0x900C], 1
  sti
.w1:
  cmp word [0x9000], 3
  jb .w1
round:
  cli
  mov dword [0x900C], 2
  lgdt [gdt_desc]
  lidt [idt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp dword 0x08:pm_main     ; 32-bit code above 1 MB
back16:                      ; 16-bit protected mode, then real mode
  mov ax, 0x30
  mov ds, ax
  mov ss, ax
  mov eax, cr0
  and al, 0xFE
  mov cr0, eax
  jmp 0:rm_again
rm_again:
  xor ax, ax
  mov ds, ax
  mov ss, ax
  mov sp, 0x8C00
  lidt [rm_idt]
  mov dword [0x900C], 4
  mov bx, [0x9000]
  add bx, 3
  sti
.w2:
  cmp [0x9000], bx
  jb .w2
  mov dword [0x900C], 5
  cmp dword [0x9004], 6       ; second round in protected mode done?
  jae .done
  jmp round
.done:
  mov dword [0x900C], 6
  cli
  hlt

times 0x7000 - ($ - $$) db 0
bits 32
boot:                        ; the engine starts here in 32-bit protected mode
  lgdt [gdt_desc]
  jmp dword 0x28:boot16      ; a 16-bit code segment first, as on a 386
bits 16
boot16:
  mov eax, cr0
  and al, 0xFE
  mov cr0, eax
  jmp 0:rm_main

; Tables and data in pages of their own: the library keeps a record of
; stores to pages it translated code from, so the data stays apart.
times 0x8000 - ($ - $$) db 0
gdt:
  dq 0                                    ; 00
  dq 0x00CF9A000000FFFF                   ; 08 code32 ring 0, flat
  dq 0x00CF92000000FFFF                   ; 10 data32 ring 0, flat
  dq 0x00CFFA000000FFFF                   ; 18 code32 ring 3
  dq 0x00CFF2000000FFFF                   ; 20 data32 ring 3
  dq 0x00009A000000FFFF                   ; 28 code16 ring 0, base 0, 64K
  dq 0x000092000000FFFF                   ; 30 data16 ring 0, base 0, 64K
gdt_end:
gdt_desc: dw gdt_end - gdt - 1
          dd gdt
idt_desc: dw 256 * 8 - 1
          dd 0x100000                      ; IDT at 1 MB
rm_idt:   dw 0x3FF
          dd 0
times 0x9000 - ($ - $$) db 0
counters: dd 0, 0, 0, 0

times 0x100000 - ($ - $$) db 0
%macro gate 2 ; handler, type
  dw ((%1) - $$) & 0xFFFF
  dw 0x08
  db 0
  db %2
  dw ((%1) - $$) >> 16
%endmacro
idt:
%assign v 0
%rep 256
 %if v == 0x20
  gate pm_irq, 0x8E
 %elif v == 0x31
  gate pm_int31, 0x8E
 %else
  dq 0
 %endif
 %assign v v+1
%endrep
times 0x110000 - ($ - $$) db 0
bits 32
pm_main:
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, 0x90000
  mov dword [0x900C], 3
  mov ebx, [0x9004]
  add ebx, 3
  sti
.w:
  cmp [0x9004], ebx
  jb .w
  mov eax, 0x1234
  int 0x31                   ; a software interrupt through the IDT
  cmp eax, 0x5678
  jne .bad
  cli
  jmp 0x28:back16
.bad:
  hlt
pm_irq:
  inc dword [0x9004]
  iretd
pm_int31:
  inc dword [0x9008]
  mov eax, 0x5678
  iretd
