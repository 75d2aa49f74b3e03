; A screen to capture: mode 13h, pixel (x, y) = (x + 2y) & 0FFh, DAC
; component k = 7k mod 64 through the ports. It hooks INT 9 and chains, as
; games do, and ends when its handler sees Esc released. In the command
; tail, 'n': the handler does not chain (it ends the interrupt itself);
; 'a': pixel (0, 0) counts the timer ticks, to show whether it runs; 'm':
; the mouse pointer shown over the screen, in its middle.
; The file READY says the screen is drawn and the hook in place.
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  mov dx, 0x3C8
  xor al, al
  out dx, al
  inc dx
  mov cx, 768
  xor al, al
.dac:
  out dx, al
  add al, 7
  and al, 63
  loop .dac
  push 0xA000
  pop es
  xor di, di
  xor dx, dx                   ; dx: 2y
.row:
  mov cx, 320
  mov al, dl
.col:
  stosb
  inc al
  loop .col
  add dx, 2
  cmp dx, 400
  jne .row
  mov ax, 0x3509
  int 21h
  mov [old], bx
  mov [old+2], es
  mov ax, 0x2509
  mov dx, handler
  int 21h
  mov al, 'm'
  call option
  or al, al
  jz .ready
  xor ax, ax
  int 33h
  mov ax, 1
  int 33h
.ready:
  mov ah, 0x3C                 ; READY: drawn and hooked
  xor cx, cx
  mov dx, ready
  int 21h
  mov bx, ax
  mov ah, 0x3E
  int 21h
  mov al, 'n'
  call option
  mov [own], al
  mov al, 'a'
  call option
  mov [animate], al
  push 0xA000
  pop es
.wait:
  hlt
  cmp byte [animate], 0
  je .still
  inc byte [es:0]
.still:
  cmp byte [done], 0
  je .wait
  push ds
  lds dx, [old]
  mov ax, 0x2509
  int 21h
  pop ds
  exit 0
handler:
  push ax
  in al, 0x60
  cmp al, 0x81                 ; Esc released
  jne .chain
  mov byte [cs:done], 1
.chain:
  cmp byte [cs:own], 0
  jne .own
  pop ax
  pushf
  call far [cs:old]
  iret
.own:
  mov al, 0x20
  out 0x20, al
  pop ax
  iret
option:                        ; AL = 1 when the command tail holds AL
  mov si, 0x81
.next:
  cmp byte [si], 0x0D
  je .no
  cmp [si], al
  je .yes
  inc si
  jmp .next
.yes:
  mov al, 1
  ret
.no:
  xor al, al
  ret
ready db 'READY', 0
old dd 0
done db 0
own db 0
animate db 0
