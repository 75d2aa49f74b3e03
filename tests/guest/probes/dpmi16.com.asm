; A 16-bit DPMI client: finds the host (INT 2Fh 1687h), gives it its data,
; enters protected mode through its entry, then uses INT 31h: descriptors
; (one over the text screen), a memory block above 1 MB, DOS memory and a
; simulated INT 21h 09h on it, INT 21h straight from protected mode, its own
; vector and exception handler (a fault stepped over), a real-mode callback
; reached from real mode, IRQ 0 through its INT 8 handler that chains, the
; virtual interrupt flag; and ends with INT 21h 4Ch from protected mode.
; Results: words at RESULT (the table in the code), status 42 at the end.
%include "probe.inc"
%include "dpmi.inc"
org 0x100
%define R(n) (RESULT + (n))
  mov ax, 0x1687
  int 2Fh
  mov [R(0)], ax              ; +0 0: a host
  mov [R(2)], bx              ; +2 its flags
  mov [R(4)], dx              ; +4 its version
  mov [R(6)], si              ; +6 the paragraphs it wants
  test ax, ax
  jnz near fail_rm
  mov [entry], di
  mov [entry + 2], es
  mov ah, 0x4A                ; this program keeps 64 KB
  mov bx, 0x1000
  push cs
  pop es
  int 21h
  mov ah, 0x48
  mov bx, [R(6)]
  int 21h
  jc near fail_rm
  mov es, ax
  xor ax, ax                  ; a 16-bit client
  call far [entry]
  jc near fail_rm
  ; protected mode
  mov [data_sel], ds
  mov [R(8)], cs              ; +8 +10 +12 +14 CS DS SS ES: selectors
  mov [R(10)], ds
  mov [R(12)], ss
  mov [R(14)], es
  mov ax, 0x0400
  int 31h
  mov [R(16)], ax             ; +16 the version, +18 its flags
  mov [R(18)], bx
  ; two descriptors: the text screen, and a block above 1 MB
  xor ax, ax
  mov cx, 2
  int 31h
  jc near fail
  mov [sel], ax
  mov bx, ax
  mov ax, 0x0007
  mov cx, 0x000B
  mov dx, 0x8000
  int 31h
  mov ax, 0x0008
  xor cx, cx
  mov dx, 0xFFFF
  int 31h
  mov ax, 0x0006
  int 31h
  mov [R(20)], cx             ; +20 +22 the base read back
  mov [R(22)], dx
  mov es, bx
  mov word [es:160 * 5], 0x1E50  ; 'P' on row 5
  mov word [es:160 * 5 + 2], 0x1E4D ; 'M'
  mov ax, 0x0501
  mov bx, 1
  xor cx, cx                  ; 64 KB
  int 31h
  jc near fail
  mov [R(24)], bx             ; +24 +26 the block's linear address
  mov [R(26)], cx
  mov [handle], di
  mov [handle + 2], si
  mov dx, cx
  mov cx, bx
  mov bx, [sel]
  add bx, 8
  mov ax, 0x0007
  int 31h
  mov ax, 0x0008
  xor cx, cx
  mov dx, 0xFFFF
  int 31h
  mov es, bx
  mov word [es:0xFFF0], 0x1234
  mov ax, [es:0xFFF0]
  mov [R(28)], ax             ; +28 1234h read back from the block
  ; DOS memory, and INT 21h 09h on it through 0300h
  mov ax, 0x0100
  mov bx, 0x10
  int 31h
  jc near fail
  mov [dos_seg], ax
  mov es, dx
  mov si, message
  xor di, di
  mov cx, message_end - message
  rep movsb
  mov ax, [dos_seg]
  mov [rm_ds], ax
  mov dword [rm_eax], 0x0900
  mov dword [rm_edx], 0
  push ds
  pop es
  mov di, rm_regs
  mov ax, 0x0300
  mov bx, 0x21
  xor cx, cx
  int 31h
  sbb ax, ax
  mov [R(30)], ax             ; +30 0300h's CF
  mov al, [rm_eax]
  mov [R(32)], al             ; +32 AL after 09h: '$'
  ; INT 21h straight from protected mode: a character
  mov ah, 0x02
  mov dl, '!'
  int 21h
  ; a vector of its own, INT 60h
  mov ax, 0x0205
  mov bl, 0x60
  mov cx, cs
  mov dx, int60
  int 31h
  int 0x60
  int 0x60
  mov ax, [count60]
  mov [R(34)], ax             ; +34 2 calls
  ; an exception handler for #GP, and a fault
  mov ax, 0x0203
  mov bl, 0x0D
  mov cx, cs
  mov dx, gp_handler
  int 31h
  mov ax, 0x1234
  mov es, ax                  ; no such descriptor: #GP, stepped over
  mov ax, [gp_count]
  mov [R(36)], ax             ; +36 1 fault
  mov ax, [gp_code]
  mov [R(38)], ax             ; +38 its error code
  ; a real-mode callback, called from real mode by 0301h
  push ds
  push cs
  pop ds
  mov si, callback
  push cs
  pop es
  mov di, cb_regs
  mov ax, 0x0303
  int 31h
  pop ds
  jc near fail
  mov [rm_cs], cx
  mov [rm_ip], dx
  mov word [rm_ss], 0
  mov word [rm_sp], 0
  push ds
  pop es
  mov di, rm_regs
  mov ax, 0x0301
  xor bx, bx
  xor cx, cx
  int 31h
  sbb ax, ax
  mov [R(40)], ax             ; +40 0301h's CF
  mov ax, [cb_count]
  mov [R(42)], ax             ; +42 1 callback
  ; IRQ 0 through the client's INT 8 handler, which chains
  mov ax, 0x0204
  mov bl, 0x08
  int 31h
  mov [old8], dx
  mov [old8 + 2], cx
  mov ax, 0x0002              ; the BIOS's data
  mov bx, 0x40
  int 31h
  mov es, ax
  mov bx, [es:0x6C]
  mov [tick0], bx
  mov ax, 0x0205
  mov bl, 0x08
  mov cx, cs
  mov dx, int8
  int 31h
  sti
.wait:
  hlt
  cmp word [count8], 5
  jb .wait
  mov ax, 0x0205
  mov bl, 0x08
  mov cx, [old8 + 2]
  mov dx, [old8]
  int 31h
  mov ax, [count8]
  mov [R(44)], ax             ; +44 5 IRQ 0s
  mov ax, [es:0x6C]
  sub ax, [tick0]
  mov [R(46)], ax             ; +46 the BIOS's ticks meanwhile
  ; the virtual interrupt flag
  mov ax, 0x0900
  int 31h
  mov [R(48)], al             ; +48 1: it was on
  mov ax, 0x0902
  int 31h
  mov [R(49)], al             ; +49 0: now off
  mov ax, 0x0901
  int 31h
  pushf
  pop ax
  mov [R(50)], ax             ; +50 FLAGS: IF again
  mov ax, 0x0502
  mov si, [handle + 2]
  mov di, [handle]
  int 31h
  sbb ax, ax
  mov [R(52)], ax             ; +52 0502h's CF
  mov ax, 0x4C2A
  int 21h
fail:
  mov ax, 0x4C01
  int 21h
fail_rm:
  exit 2

; The handlers reach the program's data through its DS selector (code
; segments are not written in protected mode).
int60:
  push ds
  mov ds, [cs:data_sel]
  inc word [count60]
  pop ds
  iret

gp_handler:                   ; the 16-bit frame: IP CS of the host, error, IP CS FLAGS SP SS
  push bp
  mov bp, sp
  push ds
  mov ds, [cs:data_sel]
  mov ax, [bp + 6]
  mov [gp_code], ax
  add word [bp + 8], 2        ; past MOV ES, AX
  inc word [gp_count]
  pop ds
  pop bp
  retf

callback:                     ; DS:SI the real-mode stack, ES:DI the structure: a RETF simulated
  lodsw
  mov [es:di + 0x2A], ax
  lodsw
  mov [es:di + 0x2C], ax
  add word [es:di + 0x2E], 4
  mov ds, [cs:data_sel]
  inc word [cb_count]
  iret

int8:
  push ds
  mov ds, [cs:data_sel]
  inc word [count8]
  pop ds
  jmp far [cs:old8]

entry: dd 0
data_sel: dw 0
sel: dw 0
handle: dd 0
dos_seg: dw 0
old8: dd 0
tick0: dw 0
count60: dw 0
gp_count: dw 0
gp_code: dw 0
cb_count: dw 0
count8: dw 0
message: db "dpmi ok$"
message_end:
  rm_regs_data
cb_regs: times 0x32 db 0
