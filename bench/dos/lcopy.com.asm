; Mode X (320x240 unchained, mode 13h with chain-4 off and the 240-line
; CRTC timings): page 0 drawn once, then copied to page 1 N times (N from
; the command tail in decimal, 200 if none) through the latches: write mode
; 1, all four planes, REP MOVSB over the page's 19 200 bytes (76 800
; pixels, four a byte). Then mode 03h and the exit.
%include "frames.inc"
org 0x100
  call tail_number
  mov [copies], ax
  mov ax, 0x0013
  int 10h
  mov dx, 0x3C4
  mov ax, 0x0604               ; chain-4 off
  out dx, ax
  mov dx, 0x3D4
  mov ax, 0x0014               ; no doubleword mode
  out dx, ax
  mov ax, 0xE317               ; byte mode
  out dx, ax
  mov dx, 0x3C4
  mov ax, 0x0100               ; synchronous reset for the clock
  out dx, ax
  mov dx, 0x3C2
  mov al, 0xE3
  out dx, al
  mov dx, 0x3C4
  mov ax, 0x0300
  out dx, ax
  mov dx, 0x3D4
  mov al, 0x11                 ; unlock CRTC 0-7
  out dx, al
  inc dx
  in al, dx
  and al, 0x7F
  out dx, al
  dec dx
  mov si, timings
  mov cx, 8
.crtc:
  lodsw
  out dx, ax
  loop .crtc

  push 0xA000
  pop es
  xor bx, bx                   ; page 0: plane p holds (offset + p) & 255
.plane:
  mov cl, bl
  mov ah, 1
  shl ah, cl
  mov al, 2
  mov dx, 0x3C4
  out dx, ax
  xor di, di
  mov cx, 19200
.pixel:
  mov ax, di
  add al, bl
  stosb
  loop .pixel
  inc bx
  cmp bx, 4
  jne .plane

  mov dx, 0x3C4
  mov ax, 0x0F02               ; all planes
  out dx, ax
  mov dx, 0x3CE
  mov ax, 0x4105               ; write mode 1 (256-colour shift kept)
  out dx, ax
  push ds
  push es
  pop ds
  mov bp, [cs:copies]
.copy:
  or bp, bp
  jz .done
  xor si, si
  mov di, 19200
  mov cx, 19200
  rep movsb
  dec bp
  jmp .copy
.done:
  pop ds
  mov dx, 0x3CE
  mov ax, 0x4005
  out dx, ax
  mov ax, 0x0003
  int 10h
  mov ax, 0x4C00
  int 21h

  tail_number_routine

timings dw 0x0D06, 0x3E07, 0x4109, 0xEA10, 0xAC11, 0xDF12, 0xE715, 0x0616
copies dw 0
