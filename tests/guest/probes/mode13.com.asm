; Mode 13h drawn three ways: the DAC through ports 3C8h/3C9h and through
; INT 10h 1010h/1012h, pixels with stores into A000h and INT 10h 0Ch.
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  mov dx, 0x3C8          ; DAC 1..2 through the ports
  mov al, 1
  out dx, al
  inc dx
  mov si, ports_rgb
  mov cx, 6
.dac:
  lodsb
  out dx, al
  loop .dac
  mov ax, 0x1010         ; DAC 3 = 10,20,30
  mov bx, 3
  mov dh, 10
  mov ch, 20
  mov cl, 30
  int 10h
  mov ax, 0x1012         ; DAC 4..5 from ES:DX
  mov bx, 4
  mov cx, 2
  mov dx, block_rgb
  int 10h
  push 0xA000
  pop es
  xor di, di             ; pixel (x, y) = (x + y) & 0FFh, row by row
  xor dx, dx
.row:
  mov cx, 320
  mov al, dl
.col:
  stosb
  inc al
  loop .col
  inc dx
  cmp dx, 200
  jne .row
  mov ah, 0x0C           ; pixel (5, 7) = 200 through the BIOS
  mov al, 200
  mov cx, 5
  mov dx, 7
  int 10h
  mov ah, 0x0D           ; read back (6, 7): 13
  mov cx, 6
  int 10h
  mov [RESULT], al
  exit 0
ports_rgb db 63, 0, 0, 0, 63, 0
block_rgb db 1, 2, 3, 4, 5, 6
