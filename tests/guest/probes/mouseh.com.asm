; The event handler: installed for every event (0Ch) in mode 13h, it keeps
; the registers of its first four calls (AX, BX, CX, DX, SI, DI and IF) in
; a table while the program waits for a key, then spoils every register it
; may; the program's own come back. Then 14h takes the handler out and
; hands back the old one. RESULT: the calls' count (0), BP, SI, DI after
; the wait (2), 14h's mask, offset and segment (8) and the handler's own
; offset (14), the calls, 14 bytes each (16).
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  xor ax, ax
  int 33h
  mov ax, 0x0C
  mov cx, 0x7F
  push cs
  pop es
  mov dx, handler
  int 33h
  mov word [RESULT+14], handler
  mov bp, 0x1234
  mov si, 0x5678
  mov di, 0x9ABC
  xor ah, ah
  int 16h
  mov [RESULT+2], bp
  mov [RESULT+4], si
  mov [RESULT+6], di
  mov ax, 0x14
  xor cx, cx
  xor dx, dx
  mov es, dx
  int 33h
  mov [RESULT+8], cx
  mov [RESULT+10], dx
  mov [RESULT+12], es
  exit 0

handler:
  cmp byte [cs:RESULT], 4
  jae .spoil
  push ax
  mov al, 14
  mul byte [cs:RESULT]
  mov bp, ax
  pop ax
  mov [cs:bp+RESULT+16], ax
  mov [cs:bp+RESULT+18], bx
  mov [cs:bp+RESULT+20], cx
  mov [cs:bp+RESULT+22], dx
  mov [cs:bp+RESULT+24], si
  mov [cs:bp+RESULT+26], di
  pushf
  pop ax
  and ax, 0x0200
  mov [cs:bp+RESULT+28], ax
  inc byte [cs:RESULT]
.spoil:
  mov ax, 0xDEAD
  mov bx, ax
  mov cx, ax
  mov dx, ax
  mov si, ax
  mov di, ax
  mov bp, ax
  mov ds, ax
  mov es, ax
  retf
