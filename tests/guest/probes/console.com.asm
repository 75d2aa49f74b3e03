; The DOS console: a line typed into 0Ah (with a Backspace), one key read
; with echo by 01h, an extended key through 07h (0, then its scan code),
; 0Bh with nothing waiting, and INT 16h 10h. RESULT: the line buffer (at
; 0), the keys (at 20h).
%include "probe.inc"
org 0x100
  mov byte [RESULT], 10        ; room for 9 characters and the CR
  mov ah, 0x0A
  mov dx, RESULT
  int 21h
  mov ah, 0x01
  int 21h
  mov [RESULT+0x20], al
  mov ah, 0x07
  int 21h
  mov [RESULT+0x21], al
  mov ah, 0x07
  int 21h
  mov [RESULT+0x22], al
  mov ah, 0x0B
  int 21h
  mov [RESULT+0x23], al
  mov ah, 0x10
  int 16h
  mov [RESULT+0x24], ax
  exit 0
