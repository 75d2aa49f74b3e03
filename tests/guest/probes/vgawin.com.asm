; The video window follows the VGA's registers at the very next access: in
; one straight run of instructions (no jump between), mode 13h is unchained
; and plane 1 alone enabled, a byte stored, read back (plane 0, read map 0),
; then chain-4 set again and a byte stored and read at A000h:0005h. In
; planar mode a latch copy (write mode 1) of the four planes' bytes at
; offset 40h (the chained bytes 100h-103h: 11h, 22h, 33h, 44h) to 100h.
;   RESULT+0  the byte read back unchained (plane 0's: 00h)
;   RESULT+1  the byte read back chained (66h)
;   RESULT+2  the byte read back planar from offset 100h after the copy (plane 0: 11h)
%include "probe.inc"
org 0x100
  mov ax, 0x0013
  int 10h
  push 0xA000
  pop es
  mov word [es:0x100], 0x2211
  mov word [es:0x102], 0x4433
  mov dx, 0x3C4
  mov ax, 0x0604         ; memory mode: chain-4 off
  out dx, ax
  mov ax, 0x0202         ; map mask: plane 1
  out dx, ax
  mov byte [es:0], 0x55
  mov ax, 0x0F02
  out dx, ax
  mov al, [es:0]
  mov [RESULT], al
  mov ax, 0x0E04         ; chain-4 again: the window is the planes as mode 13h keeps them
  out dx, ax
  mov byte [es:5], 0x66
  mov al, [es:5]
  mov [RESULT + 1], al
  mov ax, 0x0604         ; planar again, all planes: a latch copy of offset 40h to 100h
  out dx, ax
  mov dx, 0x3CE
  mov ax, 0x4105         ; graphics mode: write mode 1 (and 256 colours)
  out dx, ax
  mov byte al, [es:0x40]
  mov [es:0x100], al
  mov ax, 0x4005         ; write mode 0
  out dx, ax
  mov al, [es:0x100]
  mov [RESULT + 2], al
  exit 0
