; A 32-bit compute loop in protected mode, as an extender's program runs:
; the program switches by itself (its own GDT, interrupts off), runs N x 10
; million rounds of five register instructions (N: the digit of its command
; tail, 1 by default), switches back and ends with the low byte of the sum.
%include "probe.inc"
org 0x100
bits 16
  mov cx, 1
  mov si, 0x81
.tail:
  lodsb
  cmp al, 13
  je .counted
  cmp al, '1'
  jb .tail
  cmp al, '9'
  ja .tail
  sub al, '0'
  movzx cx, al
.counted:
  movzx ecx, cx
  imul ecx, ecx, 10000000
  mov [rounds], ecx
  mov ax, cs
  mov [back + 2], ax
  movzx eax, ax
  shl eax, 4
  mov [gdt + 8 + 2], ax       ; code32 and code16 based at this program
  mov [gdt + 16 + 2], ax
  shr eax, 16
  mov [gdt + 8 + 4], al
  mov [gdt + 16 + 4], al
  movzx eax, word [back + 2]
  shl eax, 4
  add [gdt_desc + 2], eax
  cli
  o32 lgdt [gdt_desc]
  mov eax, cr0
  or al, 1
  mov cr0, eax
  jmp dword 0x08:pm
bits 32
pm:
  mov ecx, [cs:rounds]
  xor eax, eax
  mov ebx, 0x12345678
  mov edx, 3
.loop:
  add eax, ebx
  xor ebx, eax
  rol edx, 3
  add ebx, edx
  dec ecx
  jnz .loop
  mov [cs:sum], eax           ; no store in the loop: the CPU's own speed
  jmp 0x10:rm16
bits 16
rm16:
  mov eax, cr0
  and al, 0xFE
  mov cr0, eax
  jmp far [cs:back]
rm:
  sti
  mov al, [cs:sum]
  mov ah, 0x4C
  int 21h
back: dw rm, 0
rounds: dd 0
sum: dd 0
align 8
gdt:
  dq 0
  dq 0x00409A000000FFFF       ; 08 code32 over this program
  dq 0x00009A000000FFFF       ; 10 code16 over this program
gdt_end:
gdt_desc: dw gdt_end - gdt - 1
          dd gdt
