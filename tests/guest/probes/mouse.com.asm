; The mouse driver's answers on INT 33h, stored in turn: reset, the centre
; and the version; in text mode the position and motion counters after the
; script's move, limits given the wrong way round, a button held, press and
; release data; sensitivity; in mode 13h the position after a move; a
; function the driver lacks. Each phase waits for a key the script types
; after its moves.
%include "probe.inc"
%include "mouse.inc"
org 0x100
  mov ax, 0x0003
  int 10h
  mouse 0
  mov [RESULT], ax
  mov [RESULT+2], bx
  mouse 3
  mov [RESULT+4], cx
  mov [RESULT+6], dx
  mouse 0x24
  mov [RESULT+8], bx
  mov [RESULT+10], cx
  key                          ; mouse 100 50
  mouse 3
  mov [RESULT+12], cx
  mov [RESULT+14], dx
  mouse 0x0B
  mov [RESULT+16], cx
  mov [RESULT+18], dx
  mouse 0x0B                   ; cleared by the read
  mov [RESULT+20], cx
  mov ax, 7
  mov cx, 200
  mov dx, 100
  int 33h
  mov ax, 8
  mov cx, 80
  mov dx, 48
  int 33h
  mov ax, 4                    ; outside the limits
  mov cx, 500
  mov dx, 150
  int 33h
  mouse 3
  mov [RESULT+22], cx
  mov [RESULT+24], dx
  key                          ; press left
  mouse 3
  mov [RESULT+26], bx
  key                          ; mouse 0 0, release left, click right
  mov ax, 5
  xor bx, bx
  int 33h
  mov [RESULT+28], ax
  mov [RESULT+30], bx
  mov [RESULT+32], cx
  mov [RESULT+34], dx
  mov ax, 5
  xor bx, bx
  int 33h
  mov [RESULT+36], bx
  mov ax, 6
  mov bx, 1
  int 33h
  mov [RESULT+38], bx
  mov [RESULT+40], cx
  mov [RESULT+42], dx
  mov ax, 0x1A
  mov bx, 30
  mov cx, 170
  mov dx, 20
  int 33h
  mouse 0x1B
  mov [RESULT+44], bx
  mov [RESULT+46], cx
  mov [RESULT+48], dx
  mov ax, 0x0013
  int 10h
  mouse 0
  key                          ; mouse 100 50
  mouse 3
  mov [RESULT+50], cx
  mov [RESULT+52], dx
  mouse 0x55
  mov [RESULT+54], ax
  exit 0
