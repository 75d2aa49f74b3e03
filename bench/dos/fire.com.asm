; An intro's fire: a 320x200 buffer in the program's own segment (above its
; code, below its stack), each frame every byte averaged from the bytes
; below it, then the whole buffer copied to A000h. No waiting: it runs at
; whatever pace the CPU allows (frames.inc: until Esc, or N x 16 frames).
%include "frames.inc"
org 0x100
  frames_from_tail
buf equ 0x0400                 ; 64 000 bytes up to FC00h
  mov ax, 0x13
  int 10h
  mov dx, 0x3C8                ; palette: black, red, yellow, white
  xor al, al
  out dx, al
  inc dx
  xor cx, cx
.pal:
  mov al, cl                   ; red climbs over 0..63
  shr al, 1
  out dx, al
  mov al, cl                   ; green from 64 on
  sub al, 64
  jnc .g
  xor al, al
.g:
  shr al, 1
  out dx, al
  xor al, al
  out dx, al
  inc cl
  jnz .pal
  mov di, buf                  ; the buffer starts black
  mov cx, 32000
  xor ax, ax
  rep stosw
  mov bp, 0x1234               ; random seed
.frame:
  fire_frame buf
  push es                      ; the frame onto the screen
  mov ax, 0xA000
  mov es, ax
  mov si, buf
  xor di, di
  mov cx, 32000
  rep movsw
  pop es
  next_frame .frame
  mov ax, 3
  int 10h
  mov ax, 0x4C00
  int 21h
  frames_data
