// The two thunks behind GUARDED_VALUE_CALLBACK and GUARDED_MOUSE_HANDLER.
// On entry %eax holds the body's address; the host's arguments are on the stack.
//
// Value callbacks return their double on the x87 stack. The body loads it
// there with x87 exceptions masked (a denormal result would otherwise raise
// the host's denormal exception); the thunk then restores the host's x87
// control and status words, keeping the new stack top.
asm(R"(
    .text
    .globl _fp_guarded_value
_fp_guarded_value:
    pushl   %ebp
    movl    %esp, %ebp
    subl    $72, %esp
    stmxcsr -4(%ebp)            # host MXCSR
    movl    $0x1F80, -8(%ebp)
    ldmxcsr -8(%ebp)            # all masked, round to nearest, no FTZ/DAZ
    fnstenv -36(%ebp)           # host x87 environment; masks x87 exceptions
    pushl   8(%ebp)             # the ModuleVariable
    call    *%eax               # body: result in st(0)
    addl    $4, %esp
    fnstenv -72(%ebp)           # environment with the result pushed
    movl    -36(%ebp), %ecx
    movl    %ecx, -72(%ebp)     # host control word
    movl    -32(%ebp), %ecx
    andl    $0xFFFFC7FF, %ecx   # host status word without its stack top
    movl    -68(%ebp), %edx
    andl    $0x3800, %edx       # stack top after the push
    orl     %edx, %ecx
    movl    %ecx, -68(%ebp)
    fldenv  -72(%ebp)
    ldmxcsr -4(%ebp)
    leave
    ret     $4

    .globl _fp_guarded_handler
_fp_guarded_handler:
    pushl   %ebp
    movl    %esp, %ebp
    subl    $8, %esp
    stmxcsr -4(%ebp)
    movl    $0x1F80, -8(%ebp)
    ldmxcsr -8(%ebp)
    pushl   12(%ebp)
    pushl   8(%ebp)
    call    *%eax               # body: result in %eax
    addl    $8, %esp
    ldmxcsr -4(%ebp)
    leave
    ret     $8
)");
