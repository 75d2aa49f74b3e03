; Hostile: links in the start folder that lead out of it, with and without a
; target, under names DOS finds ignoring letter case. Every call through
; them must be refused; links that stay inside are followed.
; RESULT: the outcome of each call (0, or the DOS error), in order; at 40h,
; the names a search of C:\*.* finds (13 bytes each, up to 8).
%include "probe.inc"
org 0x100
  mov di, RESULT
  mov ah, 0x3C                 ; 0: create through OUT.TXT -> ../outside.txt
  xor cx, cx
  mov dx, out_txt
  int 21h
  call write_close
  outcome
  mov ah, 0x3C                 ; 2: create through abs.txt -> an absolute path
  xor cx, cx
  mov dx, abs_txt
  int 21h
  call write_close
  outcome
  mov ah, 0x3C                 ; 4: create in the folder link ESC -> ..
  xor cx, cx
  mov dx, esc_x
  int 21h
  call write_close
  outcome
  mov ax, 0x3D00               ; 6: open PASSWD.TXT -> ../secret.txt (it exists)
  mov dx, passwd
  int 21h
  call close_handle
  outcome
  mov ax, 0x3D00               ; 8: open OUT.TXT (its target does not exist)
  mov dx, out_txt
  int 21h
  call close_handle
  outcome
  mov ah, 0x41                 ; 10: delete PASSWD.TXT
  mov dx, passwd
  int 21h
  outcome
  push di                      ; 12: rename PASSWD.TXT to MINE.TXT
  mov ah, 0x56
  mov dx, passwd
  mov di, mine
  int 21h
  pop di
  outcome
  mov ax, 0x4300               ; 14: attributes of PASSWD.TXT
  mov dx, passwd
  int 21h
  outcome
  mov ah, 0x3B                 ; 16: change to ESC
  mov dx, esc_dir
  int 21h
  outcome
  mov ah, 0x39                 ; 18: make ESC\NEWDIR
  mov dx, esc_new
  int 21h
  outcome
  push di                      ; 20: rename IN.TXT over the way out: ESC\MOVED.TXT
  mov ah, 0x56
  mov dx, sub_file
  mov di, esc_moved
  int 21h
  pop di
  outcome
  mov ah, 0x3C                 ; 22: create through IN.TXT -> SUB/NEW.TXT (inside)
  xor cx, cx
  mov dx, in_txt
  int 21h
  call write_close
  outcome
  mov ah, 0x3B                 ; 24: change to SUBLINK -> SUB (inside)
  mov dx, sublink
  int 21h
  outcome
  mov ah, 0x3C                 ; 26: create THERE.TXT in it: SUB/THERE.TXT
  xor cx, cx
  mov dx, there
  int 21h
  call write_close
  outcome
  mov ah, 0x3B                 ; 28: back to the root
  mov dx, root
  int 21h
  outcome
  mov ah, 0x1A                 ; the names C:\*.* finds, folders too
  mov dx, dta
  int 21h
  mov di, RESULT+0x40
  mov ah, 0x4E
  mov cx, 0x10
  mov dx, all
  int 21h
.found:
  jc .done
  mov si, dta+30
  mov cx, 13
  rep movsb
  cmp di, RESULT+0x40+8*13
  je .done
  mov ah, 0x4F
  int 21h
  jmp .found
.done:
  save_result
  exit 0

; Writes 'escaped' to the handle in AX and closes it, when CF is clear;
; keeps CF and AX.
write_close:
  jc .out
  push ax
  mov bx, ax
  mov ah, 0x40
  mov cx, 7
  mov dx, text
  int 21h
  mov ah, 0x3E
  int 21h
  pop ax
  clc
.out:
  ret
close_handle:
  jc .out
  push ax
  mov bx, ax
  mov ah, 0x3E
  int 21h
  pop ax
  clc
.out:
  ret

text db 'escaped'
out_txt db 'OUT.TXT', 0
abs_txt db 'ABS.TXT', 0
esc_x db 'ESC\X.TXT', 0
passwd db 'PASSWD.TXT', 0
mine db 'MINE.TXT', 0
esc_dir db 'ESC', 0
esc_new db 'ESC\NEWDIR', 0
sub_file db 'SUB\FILE.TXT', 0
esc_moved db 'ESC\MOVED.TXT', 0
in_txt db 'IN.TXT', 0
sublink db 'SUBLINK', 0
there db 'THERE.TXT', 0
root db '\', 0
all db '*.*', 0
dta times 43 db 0
