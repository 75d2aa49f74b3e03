; 320x200 in 256 colours unchained (mode 13h, chain-4 off, CRTC byte mode),
; with a split screen. The top picture is at offset 8000h, where the CRTC
; start address points:
;   a white frame round 320x200, the plane stripes (rows 8-39, x < 160), the
;   grey steps (rows 48-111) and a triangle in colour 47 (rows 160-191);
; the bottom picture at offset 0:
;   a light red (12) frame round 320x200 and yellow (14) rows 8-15.
; DAC 47 is (63, 20, 50) through INT 10h 1010h.
; The line compare is 299 (bits 0-7 in CRTC 18h, bit 8 in the overflow 07h
; bit 4, bit 9 in the maximum scan line 09h bit 6, cleared): scan lines
; 0-299 (rows 0-149, each scanned twice) show the top picture, rows 150-199
; the bottom picture's rows 0-49.
%include "vga.inc"
%include "modex.inc"
main:
  bios_mode 0x0013
  mov ax, 0x1010
  mov bx, 47
  mov dh, 63
  mov ch, 20
  mov cl, 50
  int 10h
  unchain
  clear_planes
  mov word [height], 200

  mov al, 12                   ; bottom picture at offset 0
  call mx_border
  mov dx, 8
.yellow:
  xor cx, cx
.ycol:
  mov al, 14
  call mx_pixel
  inc cx
  cmp cx, 320
  jne .ycol
  inc dx
  cmp dx, 16
  jne .yellow

  mov word [page], 0x8000      ; top picture
  mov al, 15
  call mx_border
  call mx_stripes
  call mx_diagonals
  mov al, 47
  call mx_triangle

  crtc 0x0C, 0x80              ; start address 8000h
  crtc 0x0D, 0x00
  crtc 0x18, 299 & 0xFF        ; line compare 299
  mov dx, CRTC
  mov al, 0x07
  out dx, al
  inc dx
  in al, dx
  or al, 0x10                  ; bit 8
  out dx, al
  dec dx
  mov al, 0x09
  out dx, al
  inc dx
  in al, dx
  and al, 0xBF                 ; bit 9
  out dx, al
  jmp finish
