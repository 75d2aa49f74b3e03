; Mode 12h, 640x480 in 16 colours, each write mode in a band of its own:
;   rows   0-191  the shared bands (planar.inc): write mode 0 with the map
;                 mask, set/reset and the bit mask, then BIOS pixels;
;   rows 192-239  write mode 1: rows 0-47 (the sixteen bars) copied through
;                 the latches 64 pixels to the right;
;   rows 240-287  write mode 2: colour (byte / 4) & 15 in every byte, bit
;                 mask FFh >> (row & 7), so each byte shows a triangle;
;   rows 288-335  write mode 3: CPU data F0h rotated right 2 (yellow, 0Eh),
;                 then rotated right 5 (light cyan, 0Bh), set/reset as colour;
;   rows 336-383  read mode 1 (colour compare) results as white bars, 16
;                 rows each: colour 0Eh in row 10 (the bars), colour 0Ch in
;                 row 60 (the set/reset band), colour 6 with plane 3 not
;                 cared for in row 10 (bars 6 and 14);
;   rows 392-423  three boxes in the colours INT 10h AH=0Dh reads at
;                 (100, 10), (450, 10) and (28, 116);
;   text rows 28 and 29.
%include "vga.inc"
%include "planar.inc"
main:
  bios_mode 0x0012
  planar_bands 80, 80, 192

  gc 5, 0x01                   ; write mode 1: latch copy
  push ds
  push 0xA000
  pop ds
  xor si, si
  mov di, 192 * 80 + 8
  mov bx, 48
.copy:
  mov cx, 64
  rep movsb
  add si, 80 - 64
  add di, 80 - 64
  dec bx
  jnz .copy
  pop ds

  gc 5, 0x02                   ; write mode 2
  mov di, 240 * 80
  xor bx, bx                   ; row in band
.wm2row:
  mov cl, bl
  and cl, 7
  mov ah, 0xFF
  shr ah, cl
  mov al, 8
  mov dx, GC
  out dx, ax
  xor cx, cx                   ; byte in row
.wm2col:
  mov al, cl
  shr al, 2
  and al, 15
  mov ah, [es:di]
  stosb
  inc cx
  cmp cx, 80
  jne .wm2col
  inc bx
  cmp bx, 48
  jne .wm2row

  gc 8, 0xFF                   ; write mode 3
  gc 5, 0x03
  gc 3, 0x02
  gc 0, 0x0E
  mov di, 288 * 80
  mov cx, 24 * 80
  mov al, 0xF0
.wm3a:
  mov ah, [es:di]
  stosb
  loop .wm3a
  gc 3, 0x05
  gc 0, 0x0B
  mov cx, 24 * 80
  mov al, 0xF0
.wm3b:
  mov ah, [es:di]
  stosb
  loop .wm3b
  gc 3, 0x00

  mov si, 10 * 80              ; read mode 1
  mov di, 336 * 80
  mov ax, 0x0E02               ; compare 0Eh, all planes
  mov bx, 0x0F07
  call compare_bar
  mov si, 60 * 80
  mov di, 352 * 80
  mov ax, 0x0C02
  mov bx, 0x0F07
  call compare_bar
  mov si, 10 * 80
  mov di, 368 * 80
  mov ax, 0x0602               ; compare 6, plane 3 not cared for
  mov bx, 0x0707
  call compare_bar

  call gc_defaults             ; what the BIOS reads back
  mov ah, 0x0D
  xor bh, bh
  mov cx, 100
  mov dx, 10
  int 10h
  mov [read1], al
  mov ah, 0x0D
  mov cx, 450
  int 10h
  mov [read2], al
  mov ah, 0x0D
  mov cx, 28
  mov dx, 116
  int 10h
  mov [read3], al
  mov al, [read1]
  mov [r_c], al
  mov word [r_x], 16
  mov word [r_y], 392
  mov word [r_w], 64
  mov word [r_h], 32
  call bios_rect
  mov al, [read2]
  mov [r_c], al
  mov word [r_x], 96
  call bios_rect
  mov al, [read3]
  mov [r_c], al
  mov word [r_x], 176
  call bios_rect

  say 28, 1, 0x0F, msg
  say 29, 60, 0x0C, msg2
  jmp finish

; One bar: read mode 1 over the 80 bytes at SI with the colour compare
; register write AX and colour don't care write BX, then 16 rows of white at
; DI through a bit mask of each result.
compare_bar:
  mov dx, GC
  out dx, ax
  mov ax, bx
  out dx, ax
  gc 5, 0x08
  mov bx, results
  mov cx, 80
.read:
  mov al, [es:si]
  mov [bx], al
  inc si
  inc bx
  loop .read
  gc 5, 0x00
  gc 1, 0x0F
  gc 0, 0x0F
  mov bp, 16
.row:
  mov bx, results
  mov cx, 80
.col:
  mov ah, [bx]
  mov al, 8
  mov dx, GC
  out dx, ax
  mov al, [es:di]
  stosb
  inc bx
  loop .col
  dec bp
  jnz .row
  gc 1, 0x00
  gc 8, 0xFF
  ret

msg db 'MODE 12 640x480', 0
msg2 db 'red', 0
read1 db 0
read2 db 0
read3 db 0
results times 80 db 0
