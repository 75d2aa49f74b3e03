; An intro's zoomer: a 256x256 texture in the segment above the program's,
; drawn onto every pixel of A000h each frame at a scale that swings in and
; out (8.8 fixed point steps). No waiting (frames.inc: until Esc,
; or N x 16 frames).
%include "frames.inc"
org 0x100
  frames_from_tail
  mov ax, 0x13
  int 10h
  mov ax, cs
  add ax, 0x1000
  mov fs, ax                   ; the texture's segment
  xor di, di                   ; texture: (x xor y), a checker of gradients
  xor cx, cx
.tex:
  mov al, cl
  xor al, ch
  mov [fs:di], al
  inc di
  inc cx
  jnz .tex
  mov ax, 0xA000
  mov es, ax
  mov bp, 0x0100               ; the step, 8.8
  mov word [dir], 4
.frame:
  xor di, di
  xor dx, dx                   ; v
  mov word [row], 200
.line:
  xor cx, cx                   ; u
  mov si, 320
.pix:
  mov bl, ch                   ; texture[v.hi * 256 + u.hi]
  mov bh, dh
  mov al, [fs:bx]
  stosb
  add cx, bp
  dec si
  jnz .pix
  add dx, bp
  dec word [row]
  jnz .line
  add bp, [dir]                ; zoom in and out between 0.25 and 2
  cmp bp, 0x0200
  jb .low
  neg word [dir]
.low:
  cmp bp, 0x0040
  ja .keys
  neg word [dir]
.keys:
  next_frame .frame
  mov ax, 3
  int 10h
  mov ax, 0x4C00
  int 21h
row dw 0
  frames_data
dir dw 0
