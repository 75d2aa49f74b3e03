; Mode 12h filled N times (N from the command tail in decimal, 200 if none),
; each time plane by plane in write mode 0: for each of the four planes the
; map mask selects it alone and 38 400 bytes (the whole 640x480 screen) are
; stored with REP STOSW. 153 600 bytes a frame; then mode 03h and the exit.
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

tail_number:                   ; AX = the decimal number in the command tail, else 200
  mov si, 0x81
  xor ax, ax
  xor bx, bx                   ; digits seen
.skip:
  mov cl, [si]
  cmp cl, ' '
  jne .digit
  inc si
  jmp .skip
.digit:
  mov cl, [si]
  sub cl, '0'
  cmp cl, 9
  ja .end
  mov dx, 10
  mul dx
  xor ch, ch
  add ax, cx
  inc si
  inc bx
  jmp .digit
.end:
  or bx, bx
  jnz .ret
  mov ax, 200
.ret:
  ret

frames dw 0
