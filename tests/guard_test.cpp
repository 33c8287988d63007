// The call guard on routines that break the calling convention or fault in
// each way it must catch. The routines live in this program, which the
// guard is told is the module, so the faults are named against it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "guard.h"
#include "services.h"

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
// Calls slot 27 (ElementListUpdate) of the service table it is handed with
// a null root, its own MXCSR with every trap unmasked.
void __stdcall update_unmasked(void* const* services);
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
    .globl _update_unmasked@4
_update_unmasked@4:
    movl 4(%esp), %eax
    subl $4, %esp
    movl $0, (%esp)
    ldmxcsr (%esp)
    pushl $0
    call *108(%eax)
    addl $4, %esp
    ret $4
)");

namespace {

// A host whose ElementListUpdate takes its time, and notes the MXCSR its
// own code runs with.
struct SlowUpdate : gb::ServiceHandler {
    DWORD ms = 0;
    uint32_t mxcsr = 0;
    uint32_t element_list_query(ElementHeader*) override { return 0; }
    void element_list_install(ElementHeader*, uint32_t) override {}
    void element_list_initialize(ElementHeader*) override {}
    void element_list_update(ElementHeader*) override {
        asm volatile("stmxcsr %0" : "=m"(mxcsr));
        Sleep(ms);
    }
    void element_list_generate(ElementHeader*, uint32_t) override {}
    void element_list_draw(ElementHeader*) override {}
    void element_list_kill(ElementHeader*) override {}
    void mouse_list_install(MouseRect*, GaugeHeader*, void*) override {}
    void mouse_list_register(MouseRect*, GaugeHeader*) override {}
    void mouse_list_unregister(MouseRect*, GaugeHeader*) override {}
    uint32_t trigger_key_event(EventId, int32_t) override { return 0; }
    void lookup_variable(ModuleVariable*) override {}
};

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

// The watchdog times the routine's own code, not the host's serving of the
// services it calls; and the host's code runs with its own floating-point
// environment whatever the routine set.
TEST(Guard, TheHostsTimeInAServiceIsNotTheRoutinesAndItsTrapsStayMasked) {
    const gb::GuardedCode code = this_program();
    ASSERT_TRUE(gb::set_call_timeout(0.1));
    SlowUpdate host;
    gb::set_service_handler(&host);
    const uint32_t services = uint32_t(uintptr_t(gb::panel_services()));
    host.ms = 400;  // four times the limit, in the host's own code
    const auto r = gb::guarded_call(code, {"update"}, reinterpret_cast<const void*>(update_unmasked), {services});
    EXPECT_TRUE(r.ok) << gb::guard_fault();
    EXPECT_EQ(host.mxcsr & ~0x3Fu, 0x1F80u) << "the host's code ran with the routine's unmasked traps";
    const auto loop = gb::guarded_call(code, {"loop"}, reinterpret_cast<const void*>(loop_forever), {});
    EXPECT_FALSE(loop.ok);
    EXPECT_NE(gb::guard_fault().find("did not return within 0.1 s"), std::string::npos) << gb::guard_fault();
    gb::set_service_handler(nullptr);
    // Limits that are no number of seconds are refused, and the limit stays.
    for (double bad : {std::nan(""), HUGE_VAL, -1.0, 0.0, 0.001, 1e9}) EXPECT_FALSE(gb::set_call_timeout(bad)) << bad;
    EXPECT_EQ(gb::call_timeout(), 0.1);
}
