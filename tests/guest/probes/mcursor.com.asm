; The driver's cursor, each phase ended by a key while the test looks at
; the screen: in text mode over a cell of its own, then a cell the program
; writes under it, its own text masks, an exclusion area; in mode 13h over
; a filled screen, a pixel written under it, a shape of its own (09h), and
; hidden at the end.
%include "probe.inc"
%include "mouse.inc"
org 0x100
  mov ax, 0x0003
  int 10h
  push 0xB800
  pop es
  mov word [es:(12*80+40)*2], 0x1E41 ; 'A' where the reset puts the pointer
  mouse 0
  mouse 1
  key                          ; shown in the middle, then moved to 0,0
  mov word [es:0], 0x1F42      ; 'B' written under the cursor
  mouse 2
  mov ax, 0x0A                 ; the software cursor with masks of its own
  xor bx, bx
  xor cx, cx
  mov dx, 0x0F18
  int 33h
  mouse 1
  key
  mov ax, 0x10                 ; an exclusion area round the pointer hides it
  xor cx, cx
  xor dx, dx
  mov si, 16
  mov di, 16
  int 33h
  key
  mov ax, 0x0013
  int 10h
  push 0xA000
  pop es
  xor di, di
  mov cx, 32000
  mov ax, 0x2020
  rep stosw
  mouse 0
  mouse 1
  key                          ; the arrow in the middle, then at 10,10
  mov byte [es:11*320+11], 0x33
  mov ax, 9                    ; a solid box, hot spot in its middle
  mov bx, 8
  mov cx, 8
  push cs
  pop es
  mov dx, box
  int 33h
  push 0xA000
  pop es
  key
  mouse 2
  key
  exit 0
box:
  times 16 dw 0x0000           ; screen mask
  times 16 dw 0xFFFF           ; cursor mask
