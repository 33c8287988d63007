#include "fpprobe.h"

asm(R"(
    .text
    .globl _probe_value
_probe_value:                   # (cb, variable, probe)
    pushl   %ebx
    pushl   %esi
    subl    $8, %esp
    movl    20(%esp), %esi      # cb
    movl    28(%esp), %ebx      # probe
    stmxcsr (%esp)
    fnstcw  4(%esp)
    fnclex
    ldmxcsr 0(%ebx)
    fldcw   4(%ebx)
    pushl   24(%esp)            # variable
    call    *%esi               # stdcall: pops its argument
    stmxcsr 8(%ebx)
    fnstcw  12(%ebx)
    fnstsw  14(%ebx)
    fstpl   16(%ebx)
    fnclex
    ldmxcsr (%esp)
    fldcw   4(%esp)
    addl    $8, %esp
    popl    %esi
    popl    %ebx
    ret

    .globl _probe_handler
_probe_handler:                 # (handler, probe)
    pushl   %ebx
    pushl   %esi
    subl    $8, %esp
    movl    20(%esp), %esi      # handler
    movl    24(%esp), %ebx      # probe
    stmxcsr (%esp)
    fnstcw  4(%esp)
    fnclex
    ldmxcsr 0(%ebx)
    fldcw   4(%ebx)
    pushl   $7
    pushl   $3
    call    *%esi               # stdcall: pops its two arguments
    movl    %eax, 24(%ebx)
    stmxcsr 8(%ebx)
    fnstcw  12(%ebx)
    fnstsw  14(%ebx)
    fnclex
    ldmxcsr (%esp)
    fldcw   4(%esp)
    addl    $8, %esp
    popl    %esi
    popl    %ebx
    ret
)");
