; A 16-bit DPMI client starts a real-mode program: INT 21h 4B00h from
; protected mode (CHILD.COM, which writes what it sees into this program's
; RESULT through its parent's PSP), then 4Dh for its code, and goes on in
; protected mode. RESULT: 00h EXEC's CF, 02h 4Dh's AX, 04h CS after the
; child (a selector of the LDT), 06h this program's real-mode segment; from
; 20h what CHILD.COM wrote. Status 0, 1 when a call failed, 2 without a host.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
  mov [rm_seg], cs
  mov [block + 4], cs          ; the command tail, and the FCBs, in this segment
  mov [block + 8], cs
  mov [block + 12], cs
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
  mov ax, 0x4C00
  int 21h
fail_rm:
  exit 2

child: db 'CHILD.COM', 0
tail: db 4, ' a b', 13
fcb: times 16 db 0
block:
  dw 0                         ; the parent's environment
  dw tail, 0
  dw fcb, 0
  dw fcb, 0
rm_seg: dw 0
entry: dd 0
data_sel: dw 0
