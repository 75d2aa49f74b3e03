; CPUID leaves 0, 1 and 80000000h: EAX, EBX, ECX, EDX of each as dwords at
; RESULT (16 bytes a leaf), as a DOS program's CPU detection reads them.
%include "probe.inc"
org 0x100
  mov di, RESULT
  xor eax, eax
  call leaf
  mov eax, 1
  call leaf
  mov eax, 0x80000000
  call leaf
  exit 0
leaf:
  cpuid
  mov [di], eax
  mov [di + 4], ebx
  mov [di + 8], ecx
  mov [di + 12], edx
  add di, 16
  ret
