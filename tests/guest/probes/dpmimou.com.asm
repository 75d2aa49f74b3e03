; A 16-bit DPMI client takes the mouse driver's events through a real-mode
; callback, as DOS extenders' programs do: the driver's event handler (0Ch,
; every event) is the callback's real-mode address, set through 0300h; the
; program then waits for a key in protected mode (INT 16h, reflected) while
; the driver calls the callback for each event, and the client's procedure
; keeps AX, BX, CX and DX of the call structure. RESULT: the calls' count
; (0), then 8 bytes a call, at most four (2). Status 0, 1 when a DPMI call
; failed, 2 without a host.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
  dpmi_enter 0
  mov ax, 0x0013              ; mode 13h and the driver's reset, reflected
  int 10h
  xor ax, ax
  int 33h
  ; the callback: DS:SI its procedure, ES:DI its call structure
  push ds
  push cs
  pop ds
  mov si, callback
  mov es, [cs:data_sel]
  mov di, cb_regs
  mov ax, 0x0303
  int 31h
  pop ds
  jc fail
  ; INT 33h 0Ch through 0300h, ES:DX the callback's real-mode address
  mov [rm_es], cx
  mov [rm_edx], dx
  mov word [rm_eax], 0x0C
  mov word [rm_ecx], 0x7F
  push ds
  pop es
  mov di, rm_regs
  mov ax, 0x0300
  mov bx, 0x33
  xor cx, cx
  int 31h
  jc fail
  sti
  xor ah, ah                  ; the events come while this waits
  int 16h
  mov ax, 0x0C                ; no more calls
  xor cx, cx
  int 33h
  mov ax, 0x4C00
  int 21h
fail:
  mov ax, 0x4C01
  int 21h
fail_rm:
  exit 2

callback:                     ; DS:SI the real-mode stack, ES:DI the structure
  lodsw                       ; its return: the far call's
  mov [es:di + 0x2A], ax
  lodsw
  mov [es:di + 0x2C], ax
  add word [es:di + 0x2E], 4
  mov ds, [cs:data_sel]
  mov bx, [RESULT]
  cmp bx, 4
  jae .full
  shl bx, 3
  mov ax, [es:di + 0x1C]      ; AX: the events
  mov [RESULT + 2 + bx], ax
  mov ax, [es:di + 0x10]      ; BX: the buttons
  mov [RESULT + 4 + bx], ax
  mov ax, [es:di + 0x18]      ; CX, DX: the position
  mov [RESULT + 6 + bx], ax
  mov ax, [es:di + 0x14]
  mov [RESULT + 8 + bx], ax
  inc word [RESULT]
.full:
  iret

entry: dd 0
data_sel: dw 0
rm_regs_data
cb_regs: times 0x32 db 0
