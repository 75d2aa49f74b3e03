; Ports of the machine's devices: the PIT's channel 0 reprogrammed and read
; back through a latch, VGA registers written and read back, 64h and 61h.
%include "probe.inc"
org 0x100
  mov al, 0x34                 ; channel 0, low then high, mode 2
  out 0x43, al
  mov al, 0x00                 ; count 4000h
  out 0x40, al
  mov al, 0x40
  out 0x40, al
  mov al, 0x00                 ; latch channel 0
  out 0x43, al
  in al, 0x40
  mov ah, al
  in al, 0x40
  xchg al, ah
  mov [RESULT], ax             ; a count at most 4000h
  mov dx, 0x3D4                ; CRTC register 13h (the offset) = 28h
  mov al, 0x13
  out dx, al
  inc dx
  mov al, 0x28
  out dx, al
  dec dx
  mov al, 0x13
  out dx, al
  inc dx
  in al, dx
  mov [RESULT+2], al
  mov dx, 0x3C4                ; sequencer 4 = 06h, read back
  mov ax, 0x0604
  out dx, ax
  inc dx
  in al, dx
  mov [RESULT+3], al
  in al, 0x64
  mov [RESULT+4], al
  mov al, 3                    ; speaker gate and data, kept
  out 0x61, al
  in al, 0x61
  and al, 3
  mov [RESULT+5], al
  mov al, 0x36                 ; channel 0 back to 65536, mode 3
  out 0x43, al
  xor al, al
  out 0x40, al
  out 0x40, al
  exit 0
