; The video BIOS's functions, their answers kept at RESULT (offsets below)
; for the test to check; the text screen and the machine's registers tell
; the rest. In mode 03h unless said.
;   0  AX, 2 BX of AX=1A00h             4 BX, 6 CX of AH=12h BL=10h
;   8  ES, 10 BP, 12 CX, 14 DX of AX=1130h BH=06h (the 8x16 font)
;   16 CX, 18 DX of AX=1130h BH=00h after AX=1112h (80x50)
;   20 AL of AX=1B00h, 21 its rows, 22 its font height (word)
;   24 BH of AX=1007h BL=01h after 1000h BX=2001h, 25 BH of 1008h after 1001h BH=05h
;   26-28 DH, CH, CL of AX=1015h BX=5 after 1010h (1, 2, 3)
;   29 BL of AX=1019h after 1018h BL=0Fh, 30 BX of AX=101Ah after 1013h (16 pages, page 5)
;   32 1009h's 17 bytes differ from 1002h's (0: alike), 33 1017h's 6 bytes from 1012h's
;   34-36 DAC 6 after 101Bh over entries 6-7 (red 60, green 30, blue 0 before)
;   38 AX after AX=4F00h (no VESA: unchanged)
;   40 the mode after AX=006Ah (no such mode: unchanged, 03h)
;   41 CRTC 0Ah, 42 0Bh after AH=01h CX=0607h; 43 0Ah, 44 0Bh after CX=0007h
;   45 CX of AH=03h then (word)
;   47 AL of AH=12h BL=30h AL=01h; 48 the rows after it and mode 03h (from 0040h:0084h + 1)
;   49 BH of AH=0Fh after AH=05h AL=01h; 50-51 CRTC 0Ch, 0Dh then
;   52 AX of AH=08h at (3, 2) after AH=13h wrote "Hi"
%include "probe.inc"
org 0x100
cpu 386
  mov ax, 0x0003
  int 10h
  mov ax, 0x1A00
  int 10h
  mov [RESULT + 0], ax
  mov [RESULT + 2], bx
  mov ax, 0x12FF
  mov bx, 0xFF10
  mov cx, 0xFFFF
  int 10h
  mov [RESULT + 4], bx
  mov [RESULT + 6], cx
  push es
  mov ax, 0x1130
  mov bh, 6
  int 10h
  mov [RESULT + 8], es
  mov [RESULT + 10], bp
  mov [RESULT + 12], cx
  mov [RESULT + 14], dx
  pop es
  ; palette registers, overscan
  mov ax, 0x1000
  mov bx, 0x2001
  int 10h
  mov ax, 0x1007
  mov bl, 1
  int 10h
  mov [RESULT + 24], bh
  mov ax, 0x1001
  mov bh, 5
  int 10h
  mov ax, 0x1008
  int 10h
  mov [RESULT + 25], bh
  ; all sixteen and the overscan, read back
  push ds
  pop es
  mov ax, 0x1002
  mov dx, regs_in
  int 10h
  mov ax, 0x1009
  mov dx, regs_out
  int 10h
  mov si, regs_in
  mov di, regs_out
  mov cx, 17
  repe cmpsb
  mov [RESULT + 32], cl
  ; the DAC: one entry, a block, the mask, its pages, grey
  mov ax, 0x1010
  mov bx, 5
  mov dh, 1
  mov ch, 2
  mov cl, 3
  int 10h
  mov ax, 0x1015
  mov bx, 5
  int 10h
  mov [RESULT + 26], dh
  mov [RESULT + 27], ch
  mov [RESULT + 28], cl
  mov ax, 0x1012
  mov bx, 6
  mov cx, 2
  mov dx, dac_in
  int 10h
  mov ax, 0x1017
  mov bx, 6
  mov cx, 2
  mov dx, dac_out
  int 10h
  mov si, dac_in
  mov di, dac_out
  mov cx, 6
  repe cmpsb
  mov [RESULT + 33], cl
  mov ax, 0x101B
  mov bx, 6
  mov cx, 2
  int 10h
  mov ax, 0x1015
  mov bx, 6
  int 10h
  mov [RESULT + 34], dh
  mov [RESULT + 35], ch
  mov [RESULT + 36], cl
  mov ax, 0x1018
  mov bl, 0x0F
  int 10h
  mov ax, 0x1019
  int 10h
  mov [RESULT + 29], bl
  mov ax, 0x1018
  mov bl, 0xFF
  int 10h
  mov ax, 0x1013
  mov bx, 0x0100
  int 10h
  mov ax, 0x1013
  mov bx, 0x0501
  int 10h
  mov ax, 0x101A
  int 10h
  mov [RESULT + 30], bx
  ; no VESA, no mode 6Ah
  mov ax, 0x4F00
  mov di, state
  int 10h
  mov [RESULT + 38], ax
  mov ax, 0x006A
  int 10h
  mov ah, 0x0F
  int 10h
  mov [RESULT + 40], al
  ; the cursor's shape
  mov ah, 1
  mov cx, 0x0607
  int 10h
  mov bx, 41
  call cursor_regs
  mov ah, 1
  mov cx, 0x0007
  int 10h
  mov bx, 43
  call cursor_regs
  mov ah, 3
  xor bh, bh
  int 10h
  mov [RESULT + 45], cx
  ; write string, at (3, 2) with attribute 1Eh, the cursor after it
  mov ax, 0x1301
  mov bx, 0x001E
  mov cx, 2
  mov dx, 0x0203
  mov bp, hi
  int 10h
  mov ah, 2
  xor bh, bh
  mov dx, 0x0203
  int 10h
  mov ah, 8
  int 10h
  mov [RESULT + 52], ax
  ; and with attributes of its own at (0, 4), the cursor left where it was
  mov ax, 0x1302
  mov cx, 3
  mov dx, 0x0400
  mov bp, abc
  int 10h
  ; page 1
  mov ax, 0x0501
  int 10h
  mov ah, 0x0F
  int 10h
  mov [RESULT + 49], bh
  mov dx, 0x3D4
  mov al, 0x0C
  out dx, al
  inc dx
  in al, dx
  mov [RESULT + 50], al
  dec dx
  mov al, 0x0D
  out dx, al
  inc dx
  in al, dx
  mov [RESULT + 51], al
  mov ax, 0x0E50               ; 'P' on page 1
  int 10h
  mov ax, 0x0500
  int 10h
  ; 80x50: the 8x8 font
  mov ax, 0x1112
  xor bl, bl
  int 10h
  push es
  mov ax, 0x1130
  xor bh, bh
  int 10h
  mov [RESULT + 16], cx
  mov [RESULT + 18], dx
  pop es
  mov ax, 0x1B00
  xor bx, bx
  mov di, state
  int 10h
  mov [RESULT + 20], al
  mov al, [state + 0x22]
  mov [RESULT + 21], al
  mov ax, [state + 0x23]
  mov [RESULT + 22], ax
  ; 350 lines for the next mode set
  mov ax, 0x1201
  mov bl, 0x30
  int 10h
  mov [RESULT + 47], al
  mov ax, 0x0083               ; keeps the screen
  int 10h
  push ds
  push 0x40
  pop ds
  mov al, [0x84]
  pop ds
  inc al
  mov [RESULT + 48], al
  mov ax, 0x1202               ; 400 lines again
  mov bl, 0x30
  int 10h
  exit 0

cursor_regs:                   ; CRTC 0Ah and 0Bh into RESULT + BX, + BX + 1
  mov dx, 0x3D4
  mov al, 0x0A
  out dx, al
  inc dx
  in al, dx
  mov [RESULT + bx], al
  dec dx
  mov al, 0x0B
  out dx, al
  inc dx
  in al, dx
  mov [RESULT + bx + 1], al
  ret

regs_in db 0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x2F, 0x09
regs_out times 17 db 0xEE
dac_in db 60, 30, 0, 10, 20, 30
dac_out times 6 db 0xEE
hi db 'Hi'
abc db 'a', 0x4F, 'b', 0x2F, 'c', 0x1F
state times 64 db 0
