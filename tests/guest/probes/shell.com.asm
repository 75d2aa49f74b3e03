; A launcher: runs its own command tail as "COMSPEC /C tail", with COMSPEC
; from its environment, as programs that shell out do, and ends with the
; command's return code (4Dh); 0FFh when the EXEC fails.
%include "probe.inc"
org 0x100
  mov sp, stack_top
  mov ah, 0x4A                 ; keep 4 KB
  mov bx, 0x100
  int 21h
  push ds                      ; find COMSPEC= in the environment
  mov ds, [0x2C]
  xor si, si
.var:
  cmp byte [si], 0
  je .none
  mov di, name
  mov cx, name_len
  push si
  repe cmpsb                   ; DS:SI against ES:DI
  pop bx
  je .found
  mov si, bx
.next:
  lodsb
  or al, al
  jnz .next
  jmp .var
.found:                        ; SI is past "COMSPEC="
  mov di, path
.copy:
  lodsb
  stosb
  or al, al
  jnz .copy
.none:
  pop ds
  mov si, 0x80                 ; the tail: "/C" and ours
  mov di, tail + 1
  mov ax, ' /'
  stosw
  mov al, 'C'
  stosb
  lodsb
  mov cl, al
  xor ch, ch
  mov bl, cl
  rep movsb
  mov al, 13
  stosb
  add bl, 3
  mov [tail], bl
  mov [block+4], cs
  mov [block+8], cs
  mov [block+12], cs
  mov ax, 0x4B00
  mov dx, path
  mov bx, block
  int 21h
  push cs
  pop ds
  push cs
  pop es
  mov al, 0xFF
  jc .end
  mov ah, 0x4D
  int 21h
.end:
  mov ah, 0x4C
  int 21h
name db 'COMSPEC='
name_len equ $ - name
block dw 0, tail, 0, fcb, 0, fcb, 0
fcb db 0, '           ', 0, 0, 0, 0
path times 80 db 0
tail times 130 db 0
  times 256 db 0
stack_top:
