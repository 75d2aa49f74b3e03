; An intro's plasma with self-modifying code: each frame patches the
; immediate operands of its inner loop (the phases of its waves) and draws
; every pixel of A000h from a sine table in its own segment. No waiting
; (frames.inc: until Esc, or N x 16 frames).
%include "frames.inc"
org 0x100
  frames_from_tail
  mov ax, 0x13
  int 10h
  mov di, sine                 ; a 256-entry wave: a parabola each half
  xor cx, cx
.sin:
  mov al, cl
  and al, 0x7F
  mov bl, al
  mul bl                       ; (x)(128-x)/64 for x in 0..127
  mov bx, ax
  mov al, cl
  and al, 0x7F
  mov ah, 128
  sub ah, al
  mov al, ah
  xor ah, ah
  mov dl, cl
  and dl, 0x7F
  mul dl
  shr ax, 6
  test cl, 0x80
  jz .pos
  neg al
.pos:
  add al, 128
  stosb
  inc cl
  jnz .sin
  mov ax, 0xA000
  mov es, ax
  xor bp, bp                   ; time
.frame:
  mov ax, bp                   ; the phases this frame, into the code
  mov [cs:.p1 + 2], al
  shl al, 1
  mov [cs:.p2 + 2], al
  mov al, ah
  add al, bl
  mov [cs:.p3 + 1], al
  xor di, di
  xor dx, dx                   ; y
.line:
  xor cx, cx                   ; x
.pix:
  mov bx, cx
.p1:
  add bl, 0                    ; + phase 1
  xor bh, bh
  mov al, [sine + bx]
  mov bl, dl
.p2:
  add bl, 0                    ; + phase 2
  add al, [sine + bx]
  mov bl, cl
  add bl, dl
.p3:
  add al, 0                    ; + phase 3
  add al, [sine + bx]
  stosb
  inc cx
  cmp cx, 320
  jne .pix
  inc dx
  cmp dx, 200
  jne .line
  add bp, 0x0103
  next_frame .frame
  mov ax, 3
  int 10h
  mov ax, 0x4C00
  int 21h
frames_data
sine:
