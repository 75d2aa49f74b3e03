; Ends with the return code its command tail gives in decimal ("CODE 7":
; 7), after writing "code 7" and a line end through DOS.
%include "probe.inc"
org 0x100
  mov si, 0x81
  xor bx, bx
.skip:
  lodsb
  cmp al, ' '
  je .skip
.digit:
  sub al, '0'
  cmp al, 9
  ja .done
  xor ah, ah
  xchg ax, bx                  ; BX = BX * 10 + the digit
  mov cx, 10
  mul cx
  add bx, ax
  lodsb
  jmp .digit
.done:
  mov [code], bl
  mov ah, 0x09
  mov dx, text
  int 21h
  mov ah, 0x40                 ; the tail's digits as typed
  mov bx, 1
  mov cx, si                   ; up to the character that ended the number
  sub cx, 0x82
  mov dx, 0x81
  int 21h
  mov ah, 0x09
  mov dx, crlf
  int 21h
  mov al, [code]
  mov ah, 0x4C
  int 21h
code db 0
text db 'code$'
crlf db 13, 10, '$'
