; Hostile: names that are no host files. DOS's devices (any extension, any
; folder), wildcards in a name made, long names cut to 8.3, and paths too
; long for DOS, which must be refused rather than cut.
; RESULT: a word per step (an outcome: 0 or the DOS error; or a count or a
; device word where said), in order.
%include "probe.inc"
org 0x100
  mov di, RESULT
  mov ah, 0x39                 ; 0: make SUB
  mov dx, sub_dir
  int 21h
  outcome
  mov ah, 0x3C                 ; 2: create NUL; 4: bytes written to it
  xor cx, cx
  mov dx, nul
  int 21h
  mov [nul_h], ax
  outcome
  mov ah, 0x40
  mov bx, [nul_h]
  mov cx, 3
  mov dx, text
  int 21h
  stosw
  mov ax, 0x4400               ; 6: its device word
  mov bx, [nul_h]
  int 21h
  mov ax, dx
  stosw
  mov ax, 0x3D02               ; 8: open C:\SUB\NUL.TXT; 10: bytes read from it
  mov dx, sub_nul
  int 21h
  mov bx, ax
  outcome
  mov ah, 0x3F
  mov cx, 16
  mov dx, buffer
  int 21h
  stosw
  mov ax, 0x3D02               ; 12: open CON.TXT; 14: bytes written (on the screen)
  mov dx, con
  int 21h
  mov [con_h], ax
  outcome
  mov ah, 0x40
  mov bx, [con_h]
  mov cx, con_len
  mov dx, con_text
  int 21h
  stosw
  mov ax, 0x4400               ; 16: its device word
  mov bx, [con_h]
  int 21h
  mov ax, dx
  stosw
  mov ah, 0x3F                 ; 18: bytes read from it, as from handle 0
  mov bx, [con_h]
  mov cx, 16
  mov dx, buffer
  int 21h
  stosw
  mov si, devices              ; 20...: each other device opened, written, read
.device:
  cmp byte [si], 0
  je .devices_done
  mov ax, 0x3D02
  mov dx, si
  int 21h
  mov bx, ax
  jc .not_opened
  outcome
  mov ah, 0x40                 ; bytes written
  mov cx, 3
  mov dx, text
  int 21h
  stosw
  mov ah, 0x3F                 ; bytes read
  mov cx, 16
  mov dx, buffer
  int 21h
  stosw
  mov ah, 0x3E
  int 21h
  jmp .skip
.not_opened:                   ; the error, and FFFFh for what was not done
  stosw
  mov ax, 0xFFFF
  stosw
  stosw
.skip:
  lodsb
  or al, al
  jnz .skip
  jmp .device
.devices_done:                 ; 20 + 6 * 7 = 62
  mov si, refused              ; 62...: each refused name, created
.refuse:
  cmp byte [si], 0
  je .refused_done
  mov ah, [si]                 ; the service, then the name
  inc si
  xor cx, cx
  mov dx, si
  int 21h
  jc .was_refused
  mov bx, ax                   ; a handle made after all: close it
  mov ah, 0x3E
  int 21h
  xor ax, ax
.was_refused:
  stosw
.skip2:
  lodsb
  or al, al
  jnz .skip2
  jmp .refuse
.refused_done:                 ; 62 + 2 * 6 = 74
  mov ah, 0x3C                 ; 74: create LONGFILENAME.TEXT
  xor cx, cx
  mov dx, long_name
  int 21h
  mov bx, ax
  outcome
  mov ah, 0x40
  mov cx, 4
  mov dx, long_text
  int 21h
  mov ah, 0x3E
  int 21h
  mov ax, 0x3D00               ; 76: open LONGFILE.TEX
  mov dx, short_name
  int 21h
  mov bx, ax
  outcome
  mov ah, 0x3E
  int 21h
  mov ah, 0x41                 ; 78: delete a 133-character path (cut at 128: VICTIM.TXT)
  mov dx, too_long
  int 21h
  outcome
  mov ax, 0x3D00               ; 80: open a 128-character path to VICTIM.TXT
  mov dx, path128
  int 21h
  outcome
  mov ax, 0x3D00               ; 82: open a 127-character path to VICTIM.TXT
  mov dx, path127
  int 21h
  mov bx, ax
  outcome
  mov ah, 0x3E
  int 21h
  save_result
  exit 0

nul_h dw 0
con_h dw 0
text db 'abc'
con_text db 'CONSOLE!'
con_len equ $ - con_text
long_text db 'long'
sub_dir db 'SUB', 0
nul db 'nul', 0
sub_nul db 'C:\SUB\NUL.TXT', 0
con db 'CON.TXT', 0
devices db 'CLOCK$', 0, 'AUX.DAT', 0, 'PRN', 0, 'COM4', 0, 'LPT3', 0, 'SUB\LPT1.X', 0, 'COM1', 0, 0
refused db 0x3C, 'A*.TXT', 0, 0x3C, 'A?.TXT', 0, 0x39, 'D*R', 0, 0x39, 'NUL', 0
        db 0x3C, 'C:\NOSUCH\NUL', 0, 0x3C, 'C:\NOSUCH\X.TXT', 0, 0
long_name db 'LONGFILENAME.TEXT', 0
short_name db 'LONGFILE.TEX', 0
; ".\" 59 times is 118 characters, then VICTIM.TXT: the first 128 characters.
too_long times 59 db '.\'
  db 'VICTIM.TXT\MORE', 0
path128 times 59 db '.\'
  db 'VICTIM.TXT', 0
path127 db 'C:\'
  times 57 db '.\'
  db 'VICTIM.TXT', 0
buffer times 16 db 0
