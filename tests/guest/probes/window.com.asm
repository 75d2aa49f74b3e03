; The video window under a program that mostly stores there, then (with
; "l" in its command tail) one that mostly loads: A000h filled with
; (offset & FFh) 40 times, then summed back 40 times with the first byte
; counting the passes. RESULT: passes whose sum was wrong (word),
; the last sum (word).
%include "probe.inc"
org 0x100
  mov ax, 0x13
  int 10h
  mov ax, 0xA000
  mov es, ax
  mov bp, 40
.fill:
  xor di, di
  xor cx, cx
.store:
  mov al, cl
  stosb
  inc cx
  cmp cx, 64000
  jne .store
  dec bp
  jnz .fill
  cmp byte [0x82], 'l'
  jne .done
  push ds
  mov ax, 0xA000
  mov ds, ax
  mov bp, 40
.pass:
  xor si, si
  xor dx, dx                   ; the sum's low word: 250 x 32640 = 7C8300h,
  xor ah, ah                   ; plus byte 0, the passes done so far
  mov cx, 64000
.load:
  lodsb
  add dx, ax
  loop .load
  mov al, [0]
  add ax, 0x8300
  cmp dx, ax
  je .right
  inc word [cs:RESULT]
.right:
  mov [cs:RESULT + 2], dx
  inc byte [0]                 ; a store among the loads
  dec bp
  jnz .pass
  pop ds
.done:
  exit 0
