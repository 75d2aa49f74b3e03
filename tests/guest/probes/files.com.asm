; Files in the program's folder; paths that climb out are refused.
; RESULT: the error of each refused open, then 5 bytes read from IN.TXT.
%include "probe.inc"
org 0x100
  mov ah, 0x3C                 ; create OUT.TXT, write, close
  xor cx, cx
  mov dx, out_name
  int 21h
  jc fail
  mov bx, ax
  mov ah, 0x40
  mov cx, out_len
  mov dx, out_text
  int 21h
  jc fail
  mov ah, 0x3E
  int 21h
  mov si, outside              ; each of these must fail
  mov di, RESULT
.next:
  cmp byte [si], 0
  je .read
  mov ax, 0x3D00
  mov dx, si
  int 21h
  jnc fail
  stosw
.skip:
  lodsb
  or al, al
  jnz .skip
  jmp .next
.read:
  mov ax, 0x3D00               ; in.txt on the host, IN.TXT here
  mov dx, in_name
  int 21h
  jc fail
  mov bx, ax
  mov ah, 0x3F
  mov cx, 5
  mov dx, RESULT+16
  int 21h
  jc fail
  mov ah, 0x3E
  int 21h
  exit 0
fail:
  exit 9
out_name db 'OUT.TXT', 0
out_text db 'hello dos'
out_len equ $ - out_text
in_name db 'IN.TXT', 0
outside db '..\OUT.TXT', 0, 'C:\..\X', 0, 'SUB\..\..\X', 0, 'D:\X', 0, '/ETC/PASSWD', 0, 'LINK\ETC\PASSWD', 0, 0
