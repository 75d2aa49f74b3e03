; The FPU, as intros use it: square root, pi, sine, and a 32-bit register.
%include "probe.inc"
org 0x100
  fninit
  fild word [two_hundred]
  fsqrt
  fimul word [ten]
  fistp word [RESULT]          ; 141
  fldpi
  fimul word [thousand]
  fistp word [RESULT+2]        ; 3142
  fild word [thirty]           ; sin(30 degrees) * 1000
  fldpi
  fmulp st1, st0
  fidiv word [one_eighty]
  fsin
  fimul word [thousand]
  fistp word [RESULT+4]        ; 500
  mov eax, 0x12345678
  ror eax, 8
  mov [RESULT+6], eax          ; 78123456h
  exit 0
two_hundred dw 200
ten dw 10
thousand dw 1000
thirty dw 30
one_eighty dw 180
