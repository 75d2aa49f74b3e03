; A 16-bit DPMI client starts programs from protected mode (INT 21h 4B00h):
; CHILD.COM, a real-mode program, which writes what it sees into this
; program's RESULT through its parent's PSP; then itself with the tail " C",
; and as that child it enters the host as a client of its own, allocates a
; descriptor, writes through it and asks real-mode DOS through 0300h to end
; it with code 5.
; The parent reads 4Dh after each, and its own descriptor, made before the
; second EXEC, still reaches its memory afterwards. RESULT: 00h the first
; EXEC's CF, 02h 4Dh's AX, 04h CS after the child (a selector of the LDT),
; 06h this program's real-mode segment, 08h the second EXEC's CF, 0Ah 4Dh's
; AX, 0Ch the word read through the descriptor, 0Eh the child's own word
; written through its descriptor; from 20h what CHILD.COM wrote. Status 0,
; 1 when a call failed, 2 without a host.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
  mov [rm_seg], cs
  mov [block + 4], cs          ; the command tail, and the FCBs, in this segment
  mov [block + 8], cs
  mov [block + 12], cs
  cmp byte [0x80], 0
  jne near as_child
  dpmi_enter 0
  push ds
  pop es
  mov dx, child
  mov bx, block
  mov ax, 0x4B00
  int 21h
  sbb al, al
  mov [RESULT], al
  mov ah, 0x4D
  int 21h
  mov [RESULT + 2], ax
  mov [RESULT + 4], cs
  mov ax, [rm_seg]
  mov [RESULT + 6], ax
  ; a descriptor of its own over this program, then itself as a child
  call own_descriptor
  mov es, [mine]
  mov word [es:marker], 0x1234
  push ds
  pop es
  mov word [block + 2], again_tail
  mov dx, itself
  mov bx, block
  mov ax, 0x4B00
  int 21h
  sbb al, al
  mov [RESULT + 8], al
  mov ah, 0x4D
  int 21h
  mov [RESULT + 10], ax
  mov es, [mine]               ; the parent's LDT as it was
  mov ax, [es:marker]
  mov [RESULT + 12], ax
  mov ax, 0x4C00
  int 21h
fail:
  mov ax, 0x4C01
  int 21h

own_descriptor:                ; [mine]: a data descriptor over this program's segment
  xor ax, ax
  mov cx, 1
  int 31h
  jc fail
  mov [mine], ax
  mov bx, ax
  mov dx, [rm_seg]
  mov cx, dx
  shl dx, 4
  shr cx, 12
  mov ax, 0x0007
  int 31h
  mov ax, 0x0008
  xor cx, cx
  mov dx, 0xFFFF
  int 31h
  ret

as_child:                      ; a client of its own: writes into its parent's RESULT, ends with 5
  dpmi_enter 0
  call own_descriptor
  mov es, [mine]
  mov bx, [es:0x16]            ; the parent's PSP, through a descriptor of its segment
  mov ax, 0x0002
  int 31h
  jc fail
  mov es, ax
  mov word [es:RESULT + 14], 0x5555
  push ds                      ; its end asked of real-mode DOS through 0300h
  pop es
  mov dword [rm_eax], 0x4C05
  mov di, rm_regs
  mov ax, 0x0300
  mov bx, 0x21
  xor cx, cx
  int 31h
  jmp fail                     ; never here
fail_rm:
  exit 2

child: db 'CHILD.COM', 0
itself: db 'DPMIEXEC.COM', 0
tail: db 4, ' a b', 13
again_tail: db 2, ' C', 13
fcb: times 16 db 0
block:
  dw 0                         ; the parent's environment
  dw tail, 0
  dw fcb, 0
  dw fcb, 0
rm_seg: dw 0
mine: dw 0
marker: dw 0
entry: dd 0
data_sel: dw 0
rm_regs_data
