; File control blocks on the same files as handles: 29h parses names into
; FCBs; a file made with 16h, two 10-byte records written with 15h, closed,
; opened again with 0Fh, read back in turn (14h) and at random (21h, 27h),
; sized (23h), renamed (17h), found (11h) and deleted (13h).
; RESULT: 00h-0Fh AL of each call in turn; 10h SI's advance and AL of the
; first parse; 12h the FCB of the first parse (drive and 11 characters);
; 20h the second's AL and its 11 characters; 30h the record read by 14h,
; 3Ah the one read by 21h; 44h the file size field after 0Fh (dword), 48h
; the random record 23h gave (word), 4Ah CX after 27h; 50h the name 11h
; found (in the DTA's FCB, 11 characters).
%include "probe.inc"
org 0x100
  mov di, RESULT
  mov [next], di
  mov si, text1                ; "  c:game.exe rest": skip blanks
  mov di, parsed
  mov ax, 0x2901
  int 21h
  mov [RESULT+0x11], al
  sub si, text1
  mov ax, si
  mov [RESULT+0x10], al
  mov si, parsed
  mov di, RESULT+0x12
  mov cx, 12
  rep movsb
  mov si, text2                ; "*.t?t"
  mov di, parsed
  mov ax, 0x2900
  int 21h
  mov [RESULT+0x20], al
  mov si, parsed+1
  mov di, RESULT+0x21
  mov cx, 11
  rep movsb

  mov ah, 0x1A                 ; the DTA: the records
  mov dx, records
  int 21h
  mov ah, 0x16                 ; create
  call fcb
  mov word [file+0x0E], 10     ; 10-byte records
  mov ah, 0x15                 ; write two
  call fcb
  mov ah, 0x1A
  mov dx, records+10
  int 21h
  mov ah, 0x15
  call fcb
  mov ah, 0x10                 ; close
  call fcb
  mov ah, 0x0F                 ; open: record size 128 again, the size known
  call fcb
  mov ax, [file+0x10]
  mov [RESULT+0x44], ax
  mov ax, [file+0x12]
  mov [RESULT+0x46], ax
  mov word [file+0x0E], 10
  mov byte [file+0x20], 0      ; 0Fh leaves the current record to the program
  mov ah, 0x1A
  mov dx, RESULT+0x30
  int 21h
  mov ah, 0x14                 ; read the first record in turn
  call fcb
  mov ah, 0x1A
  mov dx, RESULT+0x3A
  int 21h
  mov word [file+0x21], 1      ; the second at random
  mov word [file+0x23], 0
  mov ah, 0x21
  call fcb
  mov ah, 0x1A
  mov dx, buffer
  int 21h
  mov word [file+0x21], 0      ; both at once, from record 0: CX=2, the end reached
  mov cx, 5
  mov ah, 0x27
  call fcb
  mov [RESULT+0x4A], cx
  mov ah, 0x10
  call fcb
  mov word [file+0x0E], 10
  mov ah, 0x23                 ; size in 10-byte records
  call fcb
  mov ax, [file+0x21]
  mov [RESULT+0x48], ax
  mov ah, 0x17                 ; rename to FCBDONE.DAT
  mov dx, rename
  call any
  mov ah, 0x1A
  mov dx, found
  int 21h
  mov ah, 0x11                 ; find FCB*.DAT
  mov dx, pattern
  call any
  mov si, found+1
  mov di, RESULT+0x50
  mov cx, 11
  rep movsb
  mov ah, 0x13                 ; delete it
  mov dx, pattern
  call any
  mov ah, 0x0F                 ; gone: FFh
  mov dx, old
  call any
  exit 0
fcb:
  mov dx, file
any:                           ; AL of the call into the next RESULT byte
  int 21h
  mov di, [next]
  mov [di], al
  inc word [next]
  ret
next dw 0
text1 db '  c:game.exe rest', 0
text2 db '*.t?t', 0
file db 0, 'FCBTEST DAT'
  times 37 - 12 db 0
old db 0, 'FCBTEST DAT'
  times 37 - 12 db 0
rename db 0, 'FCBTEST DAT', 0, 0, 0, 0, 0, 'FCBDONE DAT'
  times 37 - 28 db 0
pattern db 0, 'FCB?????DAT'
  times 37 - 12 db 0
records db '0123456789abcdefghij'
parsed times 37 db 0
found times 64 db 0
buffer times 64 db 0
