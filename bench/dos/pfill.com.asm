; Mode 12h filled N times (N from the command tail in decimal, 200 if none),
; each time plane by plane in write mode 0: for each of the four planes the
; map mask selects it alone and 38 400 bytes (the whole 640x480 screen) are
; stored with REP STOSW. 153 600 bytes a frame; then mode 03h and the exit.
%include "frames.inc"
org 0x100
  call tail_number
  mov [frames], ax
  mov ax, 0x0012
  int 10h
  push 0xA000
  pop es
  xor bp, bp                   ; frame
.frame:
  cmp bp, [frames]
  je .done
  xor bx, bx                   ; plane
.plane:
  mov cl, bl
  mov ah, 1
  shl ah, cl
  mov al, 2
  mov dx, 0x3C4
  out dx, ax
  mov ax, bp                   ; a value that changes with the frame and plane
  add al, bl
  mov ah, al
  not ah
  xor di, di
  mov cx, 19200
  rep stosw
  inc bx
  cmp bx, 4
  jne .plane
  inc bp
  jmp .frame
.done:
  mov ax, 0x0003
  int 10h
  mov ax, 0x4C00
  int 21h

  tail_number_routine

frames dw 0
