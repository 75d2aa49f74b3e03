; A 32-bit DPMI client, as DOS extenders' programs are: enters the host as
; a 32-bit client, makes a 32-bit code segment and a flat data segment and
; runs in 32-bit code: a 1 MB block written at its linear address, the text
; screen through the flat segment, INT 21h 09h through 0300h, a real-mode
; handler of its own (INT 61h, hooked before it left real mode) reached by
; 0300h and by INT 61h from protected mode (real switches of the mode), a
; fault to a 32-bit exception handler, IRQ 0 through a 32-bit INT 8 handler
; that chains to the host's with PUSHFD and a far call, a callback, and
; INT 21h 4Ch from 32-bit code. Results: words at RESULT, status 7.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
%define R(n) (RESULT + (n))
bits 16
  mov ax, 0x2561              ; the real-mode handler of INT 61h
  mov dx, rm_int61
  int 21h
  dpmi_enter_32
  to_flat32 main32

bits 32
main32:
  mov [R(0)], cs              ; +0 the 32-bit code segment
  mov fs, [flat]
  ; a 1 MB block, written at its linear address
  mov ax, 0x0501
  mov bx, 0x0010
  xor cx, cx
  int 31h
  jc near fail
  shl ebx, 16
  mov bx, cx
  mov [R(2)], ebx             ; +2 its address
  mov dword [fs:ebx + 0xFFFFC], 0xCAFEBABE
  mov eax, [fs:ebx + 0xFFFFC]
  mov [R(6)], eax             ; +6 read back
  ; the text screen through the flat segment
  mov word [fs:0xB8000 + 160 * 6], 0x1E33
  mov word [fs:0xB8000 + 160 * 6 + 2], 0x1E32
  ; INT 21h 09h on DOS memory, through 0300h with ES:EDI
  mov ax, 0x0100
  mov bx, 0x10
  int 31h
  jc near fail
  mov [rm_ds], ax
  movzx eax, ax
  shl eax, 4
  mov dword [fs:eax], "32 o"
  mov dword [fs:eax + 4], "k$  "
  mov dword [rm_eax], 0x0900
  mov dword [rm_edx], 0
  push ds
  pop es
  mov edi, rm_regs
  mov ax, 0x0300
  mov bx, 0x21
  xor ecx, ecx
  int 31h
  sbb eax, eax
  mov [R(10)], ax             ; +10 0300h's CF
  ; the program's own real-mode handler, by 0300h and by INT 61h
  mov dword [rm_eax], 100
  mov edi, rm_regs
  mov ax, 0x0300
  mov bx, 0x61
  xor ecx, ecx
  int 31h
  sbb eax, eax
  mov [R(12)], ax             ; +12 0300h's CF
  mov eax, [rm_eax]
  mov [R(14)], ax             ; +14 101: the handler added one
  mov eax, 200
  int 0x61
  mov [R(16)], ax             ; +16 201, reflected
  ; a fault to a 32-bit exception handler
  mov ax, 0x0203
  mov bl, 0x0D
  mov cx, cs
  mov edx, gp_handler
  int 31h
  mov ax, 0x1234
  mov es, ax
  mov ax, [gp_count]
  mov [R(18)], ax             ; +18 1 fault
  ; IRQ 0 through a 32-bit INT 8 handler that chains
  mov ax, 0x0204
  mov bl, 0x08
  int 31h
  mov [old8], edx
  mov [old8 + 4], cx
  mov ax, 0x0205
  mov bl, 0x08
  mov cx, cs
  mov edx, int8
  int 31h
  sti
.wait:
  hlt
  cmp word [count8], 4
  jb .wait
  mov ax, 0x0205
  mov bl, 0x08
  mov cx, [old8 + 4]
  mov edx, [old8]
  int 31h
  mov ax, [count8]
  mov [R(20)], ax             ; +20 4 IRQ 0s
  ; a callback, called from real mode by 0301h
  push ds
  push cs
  pop ds
  mov esi, callback
  push es
  mov ax, [cs:data_sel]
  mov es, ax
  mov edi, cb_regs
  mov ax, 0x0303
  int 31h
  pop es
  pop ds
  jc near fail
  mov [rm_cs], cx
  mov [rm_ip], dx
  mov dword [rm_sp], 0        ; SS:SP 0: the host's stack
  push ds
  pop es
  mov edi, rm_regs
  mov ax, 0x0301
  xor ebx, ebx
  xor ecx, ecx
  int 31h
  mov ax, [cb_count]
  mov [R(22)], ax             ; +22 1 callback
  mov ax, [rm_count]
  mov [R(24)], ax             ; +24 2 real-mode INT 61h
  mov ax, 0x4C07
  int 21h
fail:
  mov ax, 0x4C01
  int 21h

gp_handler:                   ; the 32-bit frame: EIP CS of the host, error, EIP CS EFLAGS ESP SS
  push ds
  mov ds, [cs:data_sel]
  add dword [esp + 4 + 0x0C], 2 ; past MOV ES, AX
  inc word [gp_count]
  pop ds
  retf

int8:
  push ds
  mov ds, [cs:data_sel]
  inc word [count8]
  pop ds
  pushfd
  call far [cs:old8]
  iretd

callback:                     ; DS:ESI the real-mode stack, ES:EDI the structure
  lodsw
  mov [es:edi + 0x2A], ax
  lodsw
  mov [es:edi + 0x2C], ax
  add word [es:edi + 0x2E], 4
  mov ds, [cs:data_sel]
  inc word [cb_count]
  iretd

bits 16
fail16:
  mov ax, 0x4C01
  int 21h
fail_rm:
  exit 2

rm_int61:                     ; real mode: AX plus one, and counted
  inc ax
  inc word [cs:rm_count]
  iret

  dpmi32_data
old8: dd 0
  dw 0
gp_count: dw 0
count8: dw 0
cb_count: dw 0
rm_count: dw 0
  rm_regs_data
cb_regs: times 0x32 db 0
