; Finds *.TXT in its folder (4Eh/4Fh into a DTA of its own), then renames
; IN.TXT to NEW.TXT. RESULT: the number found, then each name (13 bytes).
%include "probe.inc"
org 0x100
  mov ah, 0x1A
  mov dx, dta
  int 21h
  mov di, RESULT+1
  mov ah, 0x4E
  xor cx, cx
  mov dx, pattern
  int 21h
.found:
  jc .done
  inc byte [RESULT]
  mov si, dta+30
  mov cx, 13
  rep movsb
  cmp byte [RESULT], 4
  je .done
  mov ah, 0x4F
  int 21h
  jmp .found
.done:
  mov ah, 0x56
  mov dx, old_name
  push ds
  pop es
  mov di, new_name
  int 21h
  jc .fail
  exit 0
.fail:
  exit 9
pattern db '*.TXT', 0
old_name db 'IN.TXT', 0
new_name db 'NEW.TXT', 0
dta times 43 db 0
