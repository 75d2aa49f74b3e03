; FCB search and delete in one pass, as an old DEL of its own does: find
; first ????????.TXT, then for each name found, delete it (13h, its name
; copied from the DTA) and find next. RESULT: the names found (0).
%include "probe.inc"
org 0x100
  mov ah, 0x1A                ; the DTA
  mov dx, dta
  int 21h
  mov ah, 0x11
  mov dx, pattern
  int 21h
.next:
  test al, al
  jnz .done
  inc word [RESULT]
  mov si, dta + 1             ; the name found, into the delete's FCB
  mov di, victim + 1
  mov cx, 11
  rep movsb
  mov ah, 0x13
  mov dx, victim
  int 21h
  mov ah, 0x12
  mov dx, pattern
  int 21h
  jmp .next
.done:
  exit 0

pattern: db 0, '????????TXT'
  times 25 db 0
victim: db 0, '           '
  times 25 db 0
dta: times 64 db 0
