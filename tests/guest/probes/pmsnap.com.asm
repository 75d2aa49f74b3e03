; SNAP.COM's screen drawn by a 32-bit DPMI client from protected mode: mode
; 13h through INT 10h, the DAC through the ports, pixel (x, y) = (x + 2y) &
; 0FFh through a flat segment at A0000h; then the file READY (INT 21h 3Ch
; through 0300h), and in protected mode until Esc: pixel (0, 0) shows the
; BIOS tick, keys come from INT 16h. Ends with 0.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
bits 16
  dpmi_enter_32
  to_flat32 main32

bits 32
main32:
  mov es, [flat]
  mov ax, 0x0013
  int 10h
  mov dx, 0x3C8
  xor al, al
  out dx, al
  inc dx
  mov ecx, 768
  xor al, al
.dac:
  out dx, al
  add al, 7
  and al, 63
  loop .dac
  mov edi, 0xA0000
  xor edx, edx                ; 2y
.row:
  mov ecx, 320
  mov al, dl
.col:
  stosb
  inc al
  loop .col
  add edx, 2
  cmp edx, 400
  jne .row
  ; READY, created through 0300h on DOS memory holding the name
  mov ax, 0x0100
  mov bx, 1
  int 31h
  jc fail
  mov [rm_ds], ax
  movzx eax, ax
  shl eax, 4
  mov dword [es:eax], "READ"
  mov word [es:eax + 4], "Y"
  mov dword [rm_eax], 0x3C00
  mov dword [rm_ecx], 0
  mov dword [rm_edx], 0
  push es
  push ds
  pop es
  mov edi, rm_regs
  mov ax, 0x0300
  mov bx, 0x21
  xor ecx, ecx
  int 31h
  pop es
  jc fail
  mov ebx, [rm_eax]           ; the handle, closed
  mov ah, 0x3E
  int 21h
  mov ax, 0x0002              ; the BIOS's data
  mov bx, 0x40
  int 31h
  mov fs, ax
.run:
  mov al, [fs:0x6C]
  mov [es:0xA0000], al        ; the tick, at (0, 0)
  mov ah, 0x01
  int 16h
  jz .run
  xor ah, ah
  int 16h
  cmp al, 27
  jne .run
  mov ax, 0x4C00
  int 21h
fail:
  mov ax, 0x4C01
  int 21h

bits 16
fail16:
  mov ax, 0x4C01
  int 21h
fail_rm:
  exit 2

  dpmi32_data
  rm_regs_data
