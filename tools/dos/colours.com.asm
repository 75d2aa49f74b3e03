; COLOURS.COM, the demo's DOS program: mode 13h, diagonal bands of every
; palette entry, set moving by turning the palette at each vertical retrace.
; It reads the keyboard as many games do, on port 60h: the make code of Esc
; (01h) returns to text mode and DOS. Keys the BIOS queues meanwhile are
; taken and dropped, so its buffer never fills.
org 0x100
  mov ax, 0x0013
  int 0x10
  push 0xA000
  pop es
  xor di, di
  xor dx, dx             ; row
.row:
  xor cx, cx             ; column
.col:
  mov ax, cx             ; entry (x + y) / 2: bands two pixels wide
  add ax, dx
  shr ax, 1
  stosb
  inc cx
  cmp cx, 320
  jne .col
  inc dx
  cmp dx, 200
  jne .row
  xor bl, bl             ; the palette's turn

.frame:
  mov dx, 0x3DA          ; the start of the next vertical retrace
.shown:
  in al, dx
  test al, 8
  jnz .shown
.drawn:
  in al, dx
  test al, 8
  jz .drawn

  mov dx, 0x3C8          ; entries 0-255 from 0: a rainbow turned by bl
  xor al, al
  out dx, al
  inc dx
  xor cx, cx
.entry:
  mov al, cl
  add al, bl
  call wave              ; red
  out dx, al
  mov al, cl
  add al, bl
  add al, 85
  call wave              ; green, a third on
  out dx, al
  mov al, cl
  add al, bl
  add al, 170
  call wave              ; blue, two thirds on
  out dx, al
  inc cl
  jnz .entry
  inc bl

.drop:
  mov ah, 0x01           ; keys the BIOS queued: taken, dropped
  int 0x16
  jz .look
  xor ah, ah
  int 0x16
  jmp .drop
.look:
  in al, 0x60
  cmp al, 0x01           ; Esc pressed
  jne .frame

  mov ax, 0x0003
  int 0x10
  mov ax, 0x4C00
  int 0x21

; A triangle wave: 0-255 up to 63 and back down (AL in and out).
wave:
  test al, 0x80
  jz .up
  not al
.up:
  shr al, 1
  ret
