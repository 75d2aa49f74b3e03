; A Mandelbrot set on the FPU, 16 iterations for every pixel of mode 13h
; (no early escape, so the instruction count is known): the command tail's
; first digit gives the frames. Instructions run, counted by hand:
;   11 + frames x (6 + 200 x (8 + 320 x (3 + 16 x 14 + 10)))
;   = 11 + frames x 15 169 606
%include "probe.inc"
org 0x100
  fninit
  mov ax, 0x13
  int 10h
  push 0xA000
  pop es
  mov al, [0x82]
  sub al, '0'
  cbw
  mov [frames], ax             ; 9 instructions so far
.frame:
  xor di, di
  mov bp, 200
  fld dword [ymin]
  fstp dword [ci]              ; 4 a frame
.row:
  fld dword [xmin]
  fstp dword [cr]
  mov si, 320                  ; 3 a row
.pix:
  fldz                         ; zi
  fldz                         ; zr
  mov cx, 16                   ; 3 a pixel
.it:                           ; st0 = zr, st1 = zi: 14 an iteration
  fld st0
  fmul st0, st0                ; zr^2 zr zi
  fld st2
  fmul st0, st0                ; zi^2 zr^2 zr zi
  fsubp st1, st0               ; zr^2-zi^2 zr zi
  fadd dword [cr]
  fxch st1                     ; zr new-zr zi
  fmulp st2, st0               ; new-zr zr*zi
  fxch st1
  fadd st0, st0
  fadd dword [ci]              ; new-zi new-zr
  fxch st1
  dec cx
  jnz .it
  fmul st0, st0                ; 10 a pixel after its iterations
  fistp word [shade]
  fstp st0
  mov al, [shade]
  stosb
  fld dword [cr]
  fadd dword [step_x]
  fstp dword [cr]
  dec si
  jnz .pix
  fld dword [ci]               ; 5 a row after its pixels
  fadd dword [step_y]
  fstp dword [ci]
  dec bp
  jnz .row
  dec word [frames]            ; 2 a frame after its rows
  jnz .frame
  exit 0                       ; 2
xmin dd -2.0
ymin dd -1.0
step_x dd 0.009375
step_y dd 0.01
cr dd 0
ci dd 0
shade dw 0
frames dw 0
