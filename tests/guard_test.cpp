// The call guard on routines that break the calling convention or fault in
// each way it must catch. The routines live in this program, which the
// guard is told is the module, so the faults are named against it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "guard.h"

extern "C" {
uint32_t __stdcall add_two(uint32_t, uint32_t);
double __stdcall half_of(uint32_t);
void __stdcall read_null();
void __stdcall leave_argument(uint32_t);
void __stdcall change_ebx();
void __stdcall change_esi();
void __stdcall change_edi();
void __stdcall change_ebp();
void __stdcall set_direction();
void __stdcall leave_x87_values();
void __stdcall halt();
void __stdcall divide_by_zero();
void __stdcall unmask_and_divide();
void __stdcall loop_forever();
void __stdcall recurse_forever();
}

asm(R"(
    .text
    .globl _add_two@8
_add_two@8:
    movl 4(%esp), %eax
    addl 8(%esp), %eax
    ret $8
    .globl _half_of@4
_half_of@4:
    fildl 4(%esp)
    fld1
    fadd %st(0), %st(0)
    fdivrp
    ret $4
    .globl _read_null@0
_read_null@0:
    movl 0, %eax
    ret
    .globl _leave_argument@4
_leave_argument@4:
    ret
    .globl _change_ebx@0
_change_ebx@0:
    movl $1, %ebx
    ret
    .globl _change_esi@0
_change_esi@0:
    movl $1, %esi
    ret
    .globl _change_edi@0
_change_edi@0:
    movl $1, %edi
    ret
    .globl _change_ebp@0
_change_ebp@0:
    movl $1, %ebp
    ret
    .globl _set_direction@0
_set_direction@0:
    std
    ret
    .globl _leave_x87_values@0
_leave_x87_values@0:
    fld1
    fld1
    ret
    .globl _halt@0
_halt@0:
    hlt
    ret
    .globl _divide_by_zero@0
_divide_by_zero@0:
    xorl %ecx, %ecx
    movl $1, %eax
    cltd
    idivl %ecx
    ret
    .globl _unmask_and_divide@0
_unmask_and_divide@0:
    subl $4, %esp
    movl $0x1D80, (%esp)
    ldmxcsr (%esp)
    addl $4, %esp
    xorps %xmm0, %xmm0
    movl $1, %eax
    cvtsi2sd %eax, %xmm1
    divsd %xmm0, %xmm1
    ret
    .globl _loop_forever@0
_loop_forever@0:
    jmp _loop_forever@0
    .globl _recurse_forever@0
_recurse_forever@0:
    subl $512, %esp
    call _recurse_forever@0
    addl $512, %esp
    ret
)");

namespace {

gb::GuardedCode this_program() {
    const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return {base, nt->OptionalHeader.SizeOfImage, "guard_test.exe"};
}

uint32_t mxcsr() {
    uint32_t m;
    asm volatile("stmxcsr %0" : "=m"(m));
    return m & ~0x3Fu;  // without the sticky exception flags
}

uint16_t x87_control() {
    uint16_t c;
    asm volatile("fnstcw %0" : "=m"(c));
    return c;
}

}  // namespace

TEST(Guard, CleanCallsReturnTheirResults) {
    const gb::GuardedCode code = this_program();
    const auto sum = gb::guarded_call(code, {"add"}, reinterpret_cast<const void*>(add_two), {40, 2});
    ASSERT_TRUE(sum.ok) << gb::guard_fault();
    EXPECT_EQ(sum.word, 42u);
    const auto half = gb::guarded_call(code, {"half"}, reinterpret_cast<const void*>(half_of), {7}, gb::Returns::Float);
    ASSERT_TRUE(half.ok) << gb::guard_fault();
    EXPECT_EQ(half.value, 3.5);
}

TEST(Guard, EachFaultIsNamedAndTheHostGoesOn) {
    const gb::GuardedCode code = this_program();
    gb::set_call_timeout(0.3);
    const auto offset = [&](const void* routine) {
        char s[32];
        std::snprintf(s, sizeof s, "guard_test.exe+0x%X", unsigned(uintptr_t(routine) - code.base));
        return std::string(s);
    };
    struct Case {
        const char* name;
        const void* routine;
        std::initializer_list<uint32_t> args;
        std::string fault;
    };
    const Case cases[] = {
        {"null",
         reinterpret_cast<const void*>(read_null),
         {},
         "access violation reading 0x00000000 at " + offset(reinterpret_cast<const void*>(read_null))},
        {"cdecl",
         reinterpret_cast<const void*>(leave_argument),
         {7},
         "returned with 1 argument word still on the stack"},
        {"ebx", reinterpret_cast<const void*>(change_ebx), {}, "returned with ebx changed"},
        {"esi", reinterpret_cast<const void*>(change_esi), {}, "returned with esi changed"},
        {"edi", reinterpret_cast<const void*>(change_edi), {}, "returned with edi changed"},
        {"ebp", reinterpret_cast<const void*>(change_ebp), {}, "returned with ebp changed"},
        {"df", reinterpret_cast<const void*>(set_direction), {}, "returned with the direction flag set"},
        {"x87", reinterpret_cast<const void*>(leave_x87_values), {}, "x87 register stack unbalanced (2 values left)"},
        {"hlt",
         reinterpret_cast<const void*>(halt),
         {},
         "privileged instruction at " + offset(reinterpret_cast<const void*>(halt))},
        {"idiv", reinterpret_cast<const void*>(divide_by_zero), {}, "integer division by zero"},
        {"sse", reinterpret_cast<const void*>(unmask_and_divide), {}, "floating-point trap"},
        {"loop",
         reinterpret_cast<const void*>(loop_forever),
         {},
         "did not return within 0.3 s; stopped at " + offset(reinterpret_cast<const void*>(loop_forever))},
        // Twice: the first overflow must leave the stack able to catch the next.
        {"deep", reinterpret_cast<const void*>(recurse_forever), {}, "stack overflow"},
        {"deeper", reinterpret_cast<const void*>(recurse_forever), {}, "stack overflow"},
    };
    const uint32_t host_mxcsr = mxcsr();
    const uint16_t host_control = x87_control();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = gb::guarded_call(code, {c.name}, c.routine, c.args);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(gb::guard_fault().rfind(std::string(c.name) + ": ", 0), 0u) << gb::guard_fault();
        EXPECT_NE(gb::guard_fault().find(c.fault), std::string::npos) << gb::guard_fault();
        EXPECT_EQ(mxcsr(), host_mxcsr);
        EXPECT_EQ(x87_control(), host_control);
        // The host's stack, registers and x87 stack are whole: a clean call works as before.
        const auto after =
            gb::guarded_call(code, {"half"}, reinterpret_cast<const void*>(half_of), {9}, gb::Returns::Float);
        ASSERT_TRUE(after.ok) << gb::guard_fault();
        EXPECT_EQ(after.value, 4.5);
    }
}
