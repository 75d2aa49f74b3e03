; A program that switches to protected mode by itself with interrupts on,
; twice, as DOS extenders do: its own GDT, IDT and TSS, the PIC's master
; moved to vector 20h while in protected mode, IRQ 0 and 1 taken there and
; ended with EOIs, INT 31h through its IDT from ring 0 and ring 3, a general
; protection fault caught and stepped over, IRQs while at ring 3 taken by a
; ring-0 gate on the TSS's stack, a wait that only reads memory in 32-bit
; code, and back to real mode, where its own INT 8 hook counts the ticks.
; Results (words at RESULT): +0 real-mode ticks, +2 protected-mode IRQ 0s,
; +4 IRQ 1s, +6 INT 31h calls, +8 faults caught, +10 IRQ 0s taken at ring 3,
; +12 rounds done, +14 the mask read back in protected mode, +16 the last
; scan code, +18 the fault's error code, +20 the real-mode ticks of the last wait in real mode.
%include "probe.inc"
org 0x100
bits 16
start:
  mov ax, cs
  mov [rm_ptr + 2], ax
  movzx eax, ax
  shl eax, 4
  mov [seg_base], eax
  ; every descriptor but the flat one is based at this program's segment
  mov si, gdt + 8
  mov cx, 6
.base:
  mov [si + 2], ax
  ror eax, 16
  mov [si + 4], al
  mov [si + 7], ah
  ror eax, 16
  add si, 8
  loop .base
  mov eax, [seg_base]
  add eax, tss
  mov [gdt + 0x38 + 2], ax
  shr eax, 16
  mov [gdt + 0x38 + 4], al
  mov [gdt + 0x38 + 7], ah
  mov eax, [seg_base]
  add [gdt_desc + 2], eax
  add [idt_desc + 2], eax
  ; the real-mode timer hook, chaining
  mov ax, 0x3508
  int 21h
  mov [old8], bx
  mov [old8 + 2], es
  mov ax, 0x2508
  mov dx, rm_tick
  int 21h
  sti
  mov bx, [RESULT]
  add bx, 3
.rm_wait:
  hlt
  cmp [RESULT], bx
  jb .rm_wait

round:
  push dword 2                ; EFLAGS with NT and IOPL clear, as an IRETD at ring 0 wants them
  popfd
  o32 lgdt [gdt_desc]
  o32 lidt [idt_desc]
  mov al, 0x11                ; ICW1: edge, cascade, ICW4
  out 0x20, al
  mov al, 0x20                ; ICW2: IRQ 0-7 at 20h-27h
  out 0x21, al
  mov al, 0x04                ; ICW3: the slave on line 2
  out 0x21, al
  mov al, 0x01                ; ICW4: 8086 mode
  out 0x21, al
  mov al, 0xFC                ; only the timer and the keyboard
  out 0x21, al
  mov byte [gdt + 0x38 + 5], 0x89 ; the TSS available again for LTR
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp dword 0x08:pm_main

back16:                       ; 16-bit protected mode, then real mode
  mov ax, 0x20
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov fs, ax
  mov gs, ax
  mov eax, cr0
  and al, 0xFE
  mov cr0, eax
  jmp far [cs:rm_ptr]
rm_again:
  mov ax, cs
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov sp, 0xFFF0
  o32 lidt [rm_idt]
  mov al, 0x11                ; the PIC back at vector 08h
  out 0x20, al
  mov al, 0x08
  out 0x21, al
  mov al, 0x04
  out 0x21, al
  mov al, 0x01
  out 0x21, al
  xor al, al
  out 0x21, al
  inc word [RESULT + 12]
  mov bx, [RESULT]
  mov [tick_mark], bx
  add bx, 3
  sti
.rm_wait2:
  hlt
  cmp [RESULT], bx
  jb .rm_wait2
  mov ax, [RESULT]
  sub ax, [tick_mark]
  mov [RESULT + 20], ax
  cmp word [RESULT + 12], 2
  jb round
  cli
  push ds
  lds dx, [old8]
  mov ax, 0x2508
  int 21h
  pop ds
  exit 0

rm_tick:
  inc word [cs:RESULT]
  jmp far [cs:old8]

bits 32
pm_main:
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov ss, ax
  mov esp, 0xF000
  mov ax, 0x38
  ltr ax
  in al, 0x21
  mov [RESULT + 14], al
  sti
  ; IRQ 0 at vector 20h, waiting in HLT
  mov bx, [RESULT + 2]
  add bx, 4
.w1:
  hlt
  cmp [RESULT + 2], bx
  jb .w1
  ; the keys of the first round: four scan codes
  cmp word [RESULT + 12], 0
  jne .no_keys
.w2:
  hlt
  cmp word [RESULT + 4], 4
  jb .w2
.no_keys:
  ; INT 31h from ring 0
  mov eax, 0x1234
  int 0x31
  cmp eax, 0x5678
  jne fail
  ; a fault: a selector beyond the GDT
  mov ax, 0x1234
  mov ds, ax
  mov ax, ds
  cmp ax, 0x10
  jne fail
  ; a wait in 32-bit code that only reads memory
  mov bx, [RESULT + 2]
  add bx, 3
.w3:
  cmp [RESULT + 2], bx
  jb .w3
  ; ring 3: IRQs and INT 31h from there, back through INT 30h
  push dword 0x33
  push dword 0xD000
  pushfd
  push dword 0x2B
  push dword ring3
  iretd
ring3:
  mov ax, 0x33
  mov ds, ax
  mov es, ax
  mov bx, [RESULT + 10]
  add bx, 3
.w4:
  cmp [RESULT + 10], bx
  jb .w4
  mov eax, 0x1234
  int 0x31
  cmp eax, 0x5678
  jne fail3
  int 0x30
fail3:
  jmp fail3

ring0_again:                  ; INT 30h's handler: on the TSS's ring-0 stack
  mov ax, 0x10
  mov ds, ax
  mov es, ax
  mov esp, 0xF000
  cli
  jmp 0x18:back16

fail:
  cli
  hlt

irq0:
  push eax
  inc word [ss:RESULT + 2]
  test byte [esp + 8], 3      ; the interrupted CS: ring 3?
  jz .ring0
  inc word [ss:RESULT + 10]
.ring0:
  mov al, 0x20
  out 0x20, al
  pop eax
  iretd

irq1:
  push eax
  in al, 0x60
  mov [ss:RESULT + 16], al
  inc word [ss:RESULT + 4]
  mov al, 0x20
  out 0x20, al
  pop eax
  iretd

int31:
  inc word [ss:RESULT + 6]
  cmp eax, 0x1234
  jne .out
  mov eax, 0x5678
.out:
  iretd

gp:                           ; the faulting instruction is MOV DS, AX: two bytes
  push eax
  mov eax, [esp + 4]
  mov [ss:RESULT + 18], ax
  pop eax
  add dword [esp + 4], 2
  add esp, 4                  ; the error code
  inc word [ss:RESULT + 8]
  iretd

%macro gate 2 ; handler, access
  dw %1
  dw 0x08
  db 0
  db %2
  dw 0
%endmacro
align 8
idt:
%assign v 0
%rep 0x32
 %if v == 0x0D
  gate gp, 0x8E
 %elif v == 0x20
  gate irq0, 0x8E
 %elif v == 0x21
  gate irq1, 0x8E
 %elif v == 0x30
  gate ring0_again, 0xEE
 %elif v == 0x31
  gate int31, 0xEE
 %else
  dq 0
 %endif
 %assign v v+1
%endrep
idt_end:

align 8
gdt:
  dq 0                        ; 00
  dq 0x00409A000000FFFF       ; 08 code32
  dq 0x004092000000FFFF       ; 10 data32
  dq 0x00009A000000FFFF       ; 18 code16
  dq 0x000092000000FFFF       ; 20 data16
  dq 0x0040FA000000FFFF       ; 28 code32, ring 3
  dq 0x0040F2000000FFFF       ; 30 data32, ring 3
  dq 0x0000890000000067       ; 38 TSS
  dq 0x00CF92000000FFFF       ; 40 flat data
gdt_end:
gdt_desc: dw gdt_end - gdt - 1
          dd gdt
idt_desc: dw idt_end - idt - 1
          dd idt
rm_idt:   dw 0x3FF
          dd 0
rm_ptr:   dw rm_again, 0
seg_base: dd 0
old8:     dd 0
tick_mark: dw 0
align 4
tss:
  dd 0                        ; back link
  dd 0xE000                   ; ESP0
  dd 0x10                     ; SS0
  times 22 dd 0
  dw 0, 104                   ; the I/O map beyond the limit
