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
  fire_frame 0
  next_frame .frame
  mov ax, 3
  int 10h
  mov ax, 0x4C00
  int 21h
  frames_data
