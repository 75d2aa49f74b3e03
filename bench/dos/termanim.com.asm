; A full-screen animation as intros draw it, for the terminal front end's cost:
; mode 13h written each frame from (x + y + frame), one frame a retrace.
; Ends on a key.
org 0x100
  mov ax, 0x0013
  int 10h
  mov dx, 0x3C8            ; palette: a smooth ramp of red, green and blue
  xor al, al
  out dx, al
  inc dx
  xor cx, cx
.pal:
  mov al, cl
  shr al, 2                ; red rises over the 256 entries
  out dx, al
  mov al, cl
  not al
  shr al, 2                ; green falls
  out dx, al
  mov al, cl
  and al, 0x7F
  shr al, 1                ; blue rises twice
  out dx, al
  inc cx
  cmp cx, 256
  jb .pal
  push 0xA000
  pop es
  xor bp, bp               ; the frame
.frame:
  xor di, di
  xor dx, dx               ; y
.row:
  mov cx, 320
  mov ax, dx
  add ax, bp
.col:
  stosb
  inc al
  loop .col
  inc dx
  cmp dx, 200
  jb .row
  inc bp
  mov dx, 0x3DA            ; wait for the next vertical retrace
.inretrace:
  in al, dx
  test al, 8
  jnz .inretrace
.noretrace:
  in al, dx
  test al, 8
  jz .noretrace
  mov ah, 1
  int 16h
  jz .frame
  xor ah, ah
  int 16h
  mov ax, 0x0003
  int 10h
  mov ax, 0x4C00
  int 21h
