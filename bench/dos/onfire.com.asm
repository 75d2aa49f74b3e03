; A tiny intro's fire on the screen itself, as programs with no room for a
; buffer do: each pixel of A000h averaged from the pixels below it, read
; back from A000h. No waiting (frames.inc: until Esc, or N x 16 frames).
%include "frames.inc"
org 0x100
  frames_from_tail
  mov ax, 0x13
  int 10h
  mov ax, 0xA000
  mov es, ax
  mov ds, ax                   ; every access goes to the screen
  mov bp, 0x1234
.frame:
  mov di, 199 * 320            ; the bottom row: random embers
  mov cx, 320
.seed:
  imul bp, bp, 25173
  add bp, 13849
  mov ax, bp
  mov al, ah
  stosb
  loop .seed
  xor si, si
  mov cx, 199 * 320 - 1
.burn:
  xor ax, ax
  mov al, [si + 320]
  xor bx, bx
  mov bl, [si + 319]
  add ax, bx
  mov bl, [si + 321]
  add ax, bx
  mov bl, [si + 640 - 1]
  add ax, bx
  shr ax, 2
  jz .cold
  dec ax
.cold:
  mov [si], al
  inc si
  dec cx
  jnz .burn
  next_frame .frame
  mov ax, 3
  int 10h
  mov ax, 0x4C00
  int 21h
  frames_data
