; Hostile: the program removes its own drive C: while the folder is empty
; (the probe runs from elsewhere). DOS refuses removing the current folder
; (10h) and the root (5).
; RESULT: the outcome of each call (0, or the DOS error), in order.
%include "probe.inc"
org 0x100
  mov di, RESULT
  mov ah, 0x3A                 ; 0: C:\, the current folder
  mov dx, root_c
  int 21h
  outcome
  mov ah, 0x3A                 ; 2: . (the same)
  mov dx, dot
  int 21h
  outcome
  mov ah, 0x39                 ; 4: make SUB
  mov dx, sub_dir
  int 21h
  outcome
  mov ah, 0x3B                 ; 6: change to it
  mov dx, sub_dir
  int 21h
  outcome
  mov ah, 0x3A                 ; 8: C:\, now the root only
  mov dx, root_c
  int 21h
  outcome
  mov ah, 0x3A                 ; 10: .. (the root)
  mov dx, dotdot
  int 21h
  outcome
  mov ah, 0x3A                 ; 12: \ (the root)
  mov dx, root
  int 21h
  outcome
  mov ah, 0x3A                 ; 14: C:\SUB, the current folder
  mov dx, sub_c
  int 21h
  outcome
  mov ah, 0x3B                 ; 16: back to the root
  mov dx, root
  int 21h
  outcome
  mov ah, 0x3A                 ; 18: SUB, now no one's current folder
  mov dx, sub_dir
  int 21h
  outcome
  mov ah, 0x3A                 ; 20: C:\ again
  mov dx, root_c
  int 21h
  outcome
  save_result
  exit 0
root_c db 'C:\', 0
root db '\', 0
dot db '.', 0
dotdot db '..', 0
sub_dir db 'SUB', 0
sub_c db 'C:\SUB', 0
