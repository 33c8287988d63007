#include "guard.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "text.h"

namespace {

// One guarded call, on the host's stack. The thunk below reads and writes
// the first part by offset: keep the two in step.
#pragma pack(push, 4)
struct GuardFrame {
    // The host's state before the call, as the thunk found it.
    uint32_t esp;            // what the stack pointer must be after the routine removed its arguments
    uint32_t ebx, esi, edi;  // unused: the thunk keeps them on its own stack
    uint32_t ebp;
    uint32_t mxcsr;
    uint16_t x87_control;
    uint16_t x87_status;  // the host's, from the outermost call (the host's code keeps the x87 stack balanced)
    // The state the routine returned with.
    uint32_t eax;
    uint32_t after_esp, after_ebx, after_esi, after_edi, after_ebp;  // the routine was called with the four registers 0
    uint32_t after_eflags;
    uint16_t after_x87_status;
    uint8_t returns_float;
    uint8_t inherits_control;  // an inner call: mxcsr and x87_control are the outer call's, not read again
    double value;
    // The call's exception handler record, the innermost the thread has
    // while the routine begins; after_seh is the innermost it returned with.
    uint32_t seh_next, seh_handler;
    uint32_t after_seh;
    // The host's own.
    GuardFrame* outer;
    gb::CallLabel label;
    const gb::GuardedCode* code;
    uint32_t serving;  // gb_guard_serving as the call began
    uintptr_t canary;  // the frame's address, scrambled: checked after the call
};
#pragma pack(pop)
static_assert(offsetof(GuardFrame, esp) == 0 && offsetof(GuardFrame, ebx) == 4 && offsetof(GuardFrame, esi) == 8 &&
              offsetof(GuardFrame, edi) == 12 && offsetof(GuardFrame, ebp) == 16 && offsetof(GuardFrame, mxcsr) == 20 &&
              offsetof(GuardFrame, x87_control) == 24 && offsetof(GuardFrame, x87_status) == 26 &&
              offsetof(GuardFrame, eax) == 28 && offsetof(GuardFrame, after_esp) == 32 &&
              offsetof(GuardFrame, after_ebx) == 36 && offsetof(GuardFrame, after_esi) == 40 &&
              offsetof(GuardFrame, after_edi) == 44 && offsetof(GuardFrame, after_ebp) == 48 &&
              offsetof(GuardFrame, after_eflags) == 52 && offsetof(GuardFrame, after_x87_status) == 56 &&
              offsetof(GuardFrame, returns_float) == 58 && offsetof(GuardFrame, inherits_control) == 59 &&
              offsetof(GuardFrame, value) == 60 && offsetof(GuardFrame, seh_next) == 68 &&
              offsetof(GuardFrame, seh_handler) == 72 && offsetof(GuardFrame, after_seh) == 76);

}  // namespace

extern "C" {
// The innermost guarded call of the thread that runs module code, or null.
GuardFrame* volatile gb_guard_top = nullptr;
// Counts outermost calls, so the watchdog can tell one long call from many short ones.
volatile uint32_t gb_guard_sequence = 0;
// The routine being called, read by the thunk once every register is cleared.
const void* gb_guard_target = nullptr;
// See guard_abandoning().
volatile bool gb_guard_abandoning = false;
volatile uint32_t gb_guard_serving = 0;

// Returns 0 after a clean return of the routine, 1 when the thread came
// back through gb_guard_recover, 2 after a return against the calling
// convention.
uint32_t gb_guard_call(GuardFrame* frame, const void* routine, const uint32_t* args, uint32_t count);
void gb_guard_recover();
void gb_guard_end();
// The exception handler of every guarded call's record (below).
EXCEPTION_DISPOSITION __cdecl gb_guard_seh(EXCEPTION_RECORD* record, void* registration, CONTEXT* context, void*);
}

// The call: the host's registers and floating-point control into the
// frame, the arguments pushed last to first, the frame's exception handler
// record made the thread's innermost, the routine called with every
// register and the stack below cleared. After it
// nothing the routine left in a register is trusted: the frame is found
// again through gb_guard_top, what the routine returned with is noted, and
// the host's stack, registers, exception handler chain and floating-point
// control are restored from the frame. gb_guard_recover is the way back
// after a fault, from any stack pointer and any registers.
asm(R"(
    .text
    .globl  _gb_guard_call
_gb_guard_call:
    pushl   %ebp
    movl    %esp, %ebp
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    movl    8(%ebp), %ecx
    movl    %ebp, 16(%ecx)
    cmpb    $0, 59(%ecx)
    jne     7f
    stmxcsr 20(%ecx)
    fnstcw  24(%ecx)
7:
    # A gap of 8 KB between the host's frames and the routine's, each page
    # touched on the way down as the stack grows: a routine that writes
    # above its own frame writes into the gap.
    subl    $4096, %esp
    orl     $0, (%esp)
    subl    $4096, %esp
    orl     $0, (%esp)
    movl    %esp, 0(%ecx)
    movl    16(%ebp), %edx
    movl    20(%ebp), %eax
1:  testl   %eax, %eax
    jz      2f
    decl    %eax
    pushl   (%edx,%eax,4)
    jmp     1b
2:  movl    12(%ebp), %eax
    movl    %eax, _gb_guard_target
    movl    %fs:0, %edx
    movl    %edx, 68(%ecx)
    movl    $_gb_guard_seh, 72(%ecx)
    leal    68(%ecx), %edx
    movl    %edx, %fs:0
    # A routine that goes astray should find no address of the host's: the
    # stack just below the call is cleared, and so is every register.
    pxor    %xmm0, %xmm0
    movups  %xmm0, -16(%esp)
    movups  %xmm0, -32(%esp)
    movups  %xmm0, -48(%esp)
    movups  %xmm0, -64(%esp)
    movups  %xmm0, -80(%esp)
    movups  %xmm0, -96(%esp)
    movups  %xmm0, -112(%esp)
    movups  %xmm0, -128(%esp)
    xorl    %eax, %eax
    xorl    %ecx, %ecx
    xorl    %edx, %edx
    xorl    %ebx, %ebx
    xorl    %esi, %esi
    xorl    %edi, %edi
    xorl    %ebp, %ebp
    call    *_gb_guard_target
    # The verdict goes in edx: 0 clean, 2 the routine broke the convention
    # (what it returned with is then in the frame).
    movl    _gb_guard_top, %ecx
    movl    %eax, 28(%ecx)
    movl    %ebx, %edx
    orl     %esi, %edx
    orl     %edi, %edx
    orl     %ebp, %edx
    jnz     8f
    cmpl    0(%ecx), %esp
    je      9f
8:  movl    %esp, 32(%ecx)
    movl    %ebx, 36(%ecx)
    movl    %esi, 40(%ecx)
    movl    %edi, 44(%ecx)
    movl    %ebp, 48(%ecx)
    movl    $2, %edx
    jmp     10f
9:  movl    %esp, 32(%ecx)
    xorl    %edx, %edx
10: movl    0(%ecx), %esp
    addl    $8192, %esp
    movl    16(%ecx), %ebp
    pushfl
    popl    %eax
    movl    %eax, 52(%ecx)
    testl   $0x400, %eax
    jz      11f
    cld
    movl    $2, %edx
11: cmpb    $0, 58(%ecx)
    je      3f
    fstpl   60(%ecx)
3:  fnstsw  %ax
    movw    %ax, 56(%ecx)
    testb   $0x80, %al          # an x87 exception pending: clear it
    jz      5f
    fnclex
5:  andw    $0x3800, %ax
    movw    26(%ecx), %bx
    andw    $0x3800, %bx
    cmpw    %bx, %ax
    je      12f
    movl    $2, %edx
12: movl    %fs:0, %eax         # the routine's own handler records are gone
    movl    %eax, 76(%ecx)
    leal    68(%ecx), %ebx
    cmpl    %ebx, %eax
    je      13f
    movl    $2, %edx
13: movl    68(%ecx), %eax
    movl    %eax, %fs:0
    fldcw   24(%ecx)
    ldmxcsr 20(%ecx)
    movl    %edx, %eax
4:  popl    %edi
    popl    %esi
    popl    %ebx
    popl    %ebp
    ret

    .globl  _gb_guard_recover
_gb_guard_recover:
    movl    _gb_guard_top, %ecx
    movl    0(%ecx), %esp
    addl    $8192, %esp
    movl    16(%ecx), %ebp
    movl    68(%ecx), %eax
    movl    %eax, %fs:0
    cld
    fninit
    fldcw   24(%ecx)
    ldmxcsr 20(%ecx)
    movl    $1, %eax
    jmp     4b
    .globl  _gb_guard_end
_gb_guard_end:
)");

namespace gb {
namespace {

// How a call came back when it did not return cleanly, as the exception
// handler or the watchdog saw it. Plain words only: the watchdog writes it
// while the host thread is suspended, and may not allocate.
struct Pending {
    volatile bool set = false;
    DWORD code = 0;                    // exception code, or one of the codes below
    uintptr_t address = 0;             // where the routine was
    ULONG_PTR access = 0, target = 0;  // access violation: 0 read, 1 write, 8 execute; and the address
};

constexpr DWORD timeout_code = 0xE0000001;    // the watchdog stopped the routine
constexpr DWORD stack_low_code = 0xE0000002;  // a service found the stack nearly exhausted
constexpr DWORD service_code = 0xE0000003;    // a service failed; the text is in service_failure

Pending pending;
std::string service_failure;
volatile bool& abandoning = gb_guard_abandoning;
DWORD guard_thread = 0;
GuardedCode active_code;  // the module of the outermost call
volatile LONG timeout_ms = 2000;
uintptr_t host_begin = 0, host_end = 0;  // gaugebench's own image
std::string last_fault;
CallObserver observer = nullptr;

// Words of the thread's TEB: 0x08 StackLimit (the lowest committed stack
// page), 0x24 the thread id (GetCurrentThreadId without the call), 0xE0C
// DeallocationStack (the lowest address the stack may grow to).
template <unsigned Offset>
uintptr_t teb_word() {
    uintptr_t w;
    asm volatile("movl %%fs:%c1, %0" : "=r"(w) : "i"(Offset));
    return w;
}

DWORD current_thread() { return DWORD(teb_word<0x24>()); }

bool inside(uintptr_t a, uintptr_t begin, uintptr_t end) { return a >= begin && a < end; }

bool in_thunk(uintptr_t a) { return inside(a, uintptr_t(&gb_guard_call), uintptr_t(&gb_guard_end)); }

bool in_module(uintptr_t a, const GuardedCode& c) { return c.size && a >= c.base && a - c.base < c.size; }

// Whose code the thread was running when an exception came: the module's
// (its image, the guard's thunk, or no image at all: a jump into data or
// nowhere), the host's own, or another image's (a system library or a
// library of the module's).
enum class Owner { Module, Host, Other };

Owner owner_of(uintptr_t at) {
    if (in_thunk(at) || in_module(at, active_code)) return Owner::Module;
    if (inside(at, host_begin, host_end)) return Owner::Host;
    MEMORY_BASIC_INFORMATION m{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &m, sizeof m) == 0) return Owner::Module;
    return m.State != MEM_COMMIT || m.Type != MEM_IMAGE ? Owner::Module : Owner::Other;
}

constexpr DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool in_image_code(uintptr_t at) {
    MEMORY_BASIC_INFORMATION m{};
    return VirtualQuery(reinterpret_cast<const void*>(at), &m, sizeof m) != 0 && m.State == MEM_COMMIT &&
           m.Type == MEM_IMAGE && (m.Protect & executable);
}

constexpr uintptr_t canary_mask = 0x5EC0DE5Au;
constexpr int max_handler_records = 64;

// Whether the system can walk the thread's exception handler records from
// the innermost down to the guarded call's own: each on the stack above
// `sp` and below the next, 4-byte aligned, its handler in an image's code;
// the call's own record and frame as the thunk left them. A module that
// wrote over them has left nothing the system could walk.
bool handler_chain_sound(uintptr_t sp) {
    const GuardFrame* top = gb_guard_top;
    const uintptr_t own = uintptr_t(&top->seh_next);
    if (top->canary != (uintptr_t(top) ^ canary_mask) || top->seh_handler != uintptr_t(&gb_guard_seh)) return false;
    uintptr_t record = teb_word<0x00>(), above = sp;
    for (int i = 0; i < max_handler_records; ++i) {
        if (record == own) return true;
        if (record % 4 || record < above || record >= own) return false;
        const auto* words = reinterpret_cast<const uint32_t*>(record);
        if (!in_image_code(words[1])) return false;
        above = record + 8;
        record = words[0];
    }
    return false;
}

void note_exception(const EXCEPTION_RECORD& r) {
    pending.code = r.ExceptionCode;
    pending.address = uintptr_t(r.ExceptionAddress);
    pending.access = r.NumberParameters >= 2 ? r.ExceptionInformation[0] : 0;
    pending.target = r.NumberParameters >= 2 ? r.ExceptionInformation[1] : 0;
    pending.set = true;
}

// The first sight of every exception of the thread during a guarded call.
// The module's own handlers come first, and the call's record takes what
// they leave (gb_guard_seh), except what the system cannot or should not
// hand them: a stack overflow (they would run on an exhausted stack) and
// an exception while the module has written over its handler records.
// Those the guard takes here.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* p) {
    if (!gb_guard_top || current_thread() != guard_thread) return EXCEPTION_CONTINUE_SEARCH;
    const CONTEXT& c = *p->ContextRecord;
    if (owner_of(c.Eip) == Owner::Host) return EXCEPTION_CONTINUE_SEARCH;
    if (p->ExceptionRecord->ExceptionCode != DWORD(EXCEPTION_STACK_OVERFLOW) && handler_chain_sound(c.Esp))
        return EXCEPTION_CONTINUE_SEARCH;
    note_exception(*p->ExceptionRecord);
    p->ContextRecord->Eip = DWORD(uintptr_t(&gb_guard_recover));
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Stops a call that has run past the timeout: once the thread is in the
// module's code, it is sent back to the point of the call; while it runs
// host code (a service), abandoning makes the next service or guarded call
// leave. Nothing here allocates: the host thread may be suspended holding
// a lock.
void stop_call(uint32_t sequence, bool last_resort) {
    HANDLE t = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, guard_thread);
    if (!t) return;
    if (SuspendThread(t) != DWORD(-1)) {
        CONTEXT c{};
        c.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(t, &c) && gb_guard_top && gb_guard_sequence == sequence) {
            if (!pending.set) {
                pending.code = timeout_code;
                pending.address = c.Eip;
                pending.set = true;
            }
            abandoning = true;
            if (in_module(c.Eip, active_code) || last_resort) {
                c.Eip = DWORD(uintptr_t(&gb_guard_recover));
                SetThreadContext(t, &c);
            }
        }
        ResumeThread(t);
    }
    CloseHandle(t);
}

// Whether the thread runs the host's code in a service that module code
// called, rather than the module code of the innermost guarded call.
bool serving_now() {
    const GuardFrame* top = gb_guard_top;
    return top && gb_guard_serving > top->serving;
}

DWORD WINAPI watchdog(void* started) {
    SetEvent(static_cast<HANDLE>(started));
    uint32_t seen = 0;
    ULONGLONG since = GetTickCount64(), last = since;
    for (;;) {
        const LONG limit = timeout_ms;
        Sleep(DWORD(std::clamp<LONG>(limit / 8, 5, 250)));
        const uint32_t sequence = gb_guard_sequence;
        const ULONGLONG now = GetTickCount64();
        if (!gb_guard_top || sequence != seen) {
            seen = sequence;
            since = last = now;
            continue;
        }
        // A while spent in the host's services is the host's time, not the routine's.
        if (serving_now()) since += now - last;
        last = now;
        // Past the limit: stop the routine; past three times it, stop it wherever it is.
        if (now - since >= ULONGLONG(limit)) stop_call(sequence, now - since >= 3 * ULONGLONG(limit));
    }
}

// The x87 stack top the host's code keeps while its stack is empty (its
// status word), read once: the thunk compares the top after each call with it.
uint16_t host_x87_status = 0;

// A call after which only the x87 stack top differs from what the host
// keeps, with the stack empty and no stack fault: the top had moved before
// (the host's own x87 code), not the routine's doing. The top is taken as
// the host's from then on.
bool x87_top_moved_harmlessly(const GuardFrame& f) {
    if (f.after_esp != f.esp || (f.after_ebx | f.after_esi | f.after_edi | f.after_ebp | (f.after_eflags & 0x400)) != 0)
        return false;
    if (((f.after_x87_status ^ f.x87_status) & 0x3800) == 0) return false;
    uint16_t environment[14];
    asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(environment) : "m"(f.x87_control));
    const bool empty = environment[4] == 0xFFFF, stack_fault = f.after_x87_status & 0x40;
    if (!empty || stack_fault) return false;
    host_x87_status = f.after_x87_status & 0x3800;
    return true;
}

void start_once() {
    static bool started = false;
    if (started) return;
    started = true;
    asm volatile("fnstsw %0" : "=m"(host_x87_status));
    host_x87_status &= 0x3800;
    const auto exe = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(exe);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(exe + dos->e_lfanew);
    host_begin = exe;
    host_end = exe + nt->OptionalHeader.SizeOfImage;
    AddVectoredExceptionHandler(1, on_exception);
    // The watchdog is running before the first call: a thread still being
    // made when a short-lived program ends is one thing less to go wrong.
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (HANDLE t = CreateThread(nullptr, 64 * 1024, watchdog, running, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)) {
        WaitForSingleObject(running, INFINITE);
        CloseHandle(t);
    }
    CloseHandle(running);
}

// Less than this much stack left below a call means a routine recurses
// without end; the host stops it before the stack runs out in its own code.
constexpr uintptr_t stack_reserve = 96 * 1024;

bool stack_low() {
    const uintptr_t bottom = teb_word<0xE0C>(), sp = uintptr_t(__builtin_frame_address(0));
    return bottom && sp - bottom < stack_reserve;
}

// After a stack overflow the page that caught it is no guard page any more:
// the lowest committed page of the stack becomes one again, so the next
// overflow is caught too.
void rearm_stack_guard() {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    MEMORY_BASIC_INFORMATION m{};
    const uintptr_t limit = teb_word<0x08>();
    if (VirtualQuery(reinterpret_cast<void*>(limit), &m, sizeof m) == 0 || m.State != MEM_COMMIT) return;
    if (m.Protect & PAGE_GUARD) return;
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(limit), si.dwPageSize, PAGE_READWRITE | PAGE_GUARD, &old);
}

// "zerpm1.gau+0x1234"; "msvcrt.dll+0x5678" in a library the module called;
// or the bare address.
std::string where(uintptr_t a, const GuardedCode& c) {
    if (in_module(a, c)) return std::string(c.file_name) + "+" + hex(a - c.base);
    HMODULE image = nullptr;
    wchar_t path[MAX_PATH];
    const DWORD from_address = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (GetModuleHandleExW(from_address, reinterpret_cast<const wchar_t*>(a), &image) &&
        image != GetModuleHandleW(nullptr)) {
        const DWORD n = GetModuleFileNameW(image, path, MAX_PATH);
        const wchar_t* name = n && n < MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
        if (name) {
            std::string text;
            for (const wchar_t* w = name + 1; *w; ++w) append_printable(text, uint32_t(*w), true);
            return text + "+" + hex(a - uintptr_t(image));
        }
    }
    return hex(a, 8) + ", outside the module";
}

}  // namespace

const char* exception_name(uint32_t code) {
    switch (code) {
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "integer overflow";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_BREAKPOINT:
            return "breakpoint";
        case EXCEPTION_SINGLE_STEP:
            return "single-step trap";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "misaligned data access";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "array bounds exceeded";
        case EXCEPTION_IN_PAGE_ERROR:
            return "page could not be read in";
        case EXCEPTION_GUARD_PAGE:
            return "guard page touched";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "floating-point trap (division by zero)";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "floating-point trap (invalid operation)";
        case EXCEPTION_FLT_OVERFLOW:
            return "floating-point trap (overflow)";
        case EXCEPTION_FLT_UNDERFLOW:
            return "floating-point trap (underflow)";
        case EXCEPTION_FLT_INEXACT_RESULT:
            return "floating-point trap (inexact result)";
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            return "floating-point trap (denormal operand)";
        case EXCEPTION_FLT_STACK_CHECK:
            return "floating-point trap (x87 stack overflow or underflow)";
        case 0xC00002B4:
        case 0xC00002B5:
            return "floating-point trap (SSE)";
        case 0xE06D7363:
            return "C++ exception that it did not catch (as MSVC builds throw them)";
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
    }
    return nullptr;
}

namespace {

std::string seconds_text(double s) {
    char t[32];
    std::snprintf(t, sizeof t, "%g s", s);
    return t;
}

// What the exception handler or the watchdog saw, in words.
std::string describe_pending(const GuardedCode& c) {
    switch (pending.code) {
        case timeout_code:
            return "did not return within " + seconds_text(call_timeout()) + "; stopped at " +
                   where(pending.address, c);
        case stack_low_code:
            return "stack overflow: the routines recurse without end";
        case service_code:
            return service_failure;
        case EXCEPTION_ACCESS_VIOLATION: {
            const char* access = pending.access == 1 ? "writing" : pending.access == 8 ? "executing" : "reading";
            return std::string("access violation ") + access + " " + hex(pending.target, 8) + " at " +
                   where(pending.address, c);
        }
    }
    const char* name = exception_name(pending.code);
    return (name ? std::string(name) : "exception " + hex(pending.code, 8)) + " at " + where(pending.address, c);
}

// What a routine that returned did against the calling convention; empty if nothing.
std::string describe_return(const GuardFrame& f) {
    if (f.after_esp != f.esp) {
        const int32_t off = int32_t(f.esp - f.after_esp);
        if (off > 0 && off % 4 == 0)
            return "returned with " + std::to_string(off / 4) + " argument word" + (off == 4 ? "" : "s") +
                   " still on the stack (a stdcall routine removes its own arguments)";
        return "returned with the stack pointer moved by " + std::to_string(-off) + " bytes";
    }
    const std::pair<const char*, uint32_t> kept[] = {
        {"ebx", f.after_ebx}, {"esi", f.after_esi}, {"edi", f.after_edi}, {"ebp", f.after_ebp}};
    for (const auto& [name, changed] : kept)
        if (changed) return std::string("returned with ") + name + " changed (a routine keeps ebx, esi, edi and ebp)";
    if (f.after_eflags & 0x400) return "returned with the direction flag set";
    if (f.after_seh != uintptr_t(&f.seh_next))
        return "returned with an exception handler record of its own still registered";
    const int before = (f.x87_status >> 11) & 7, after = (f.after_x87_status >> 11) & 7;
    if (before != after) {
        const int left = (before - after + 8) % 8;
        return "returned with the x87 register stack unbalanced (" + std::to_string(left) + " value" +
               (left == 1 ? "" : "s") + " left" + (f.returns_float ? " beside its result" : "") + ")";
    }
    return {};
}

std::string label_text(const CallLabel& l) {
    return l.index >= 0 ? std::string(l.text) + " " + std::to_string(l.index) : std::string(l.text);
}

std::string chain_text(const GuardFrame& innermost) {
    std::vector<const GuardFrame*> chain;
    for (const GuardFrame* f = &innermost; f; f = f->outer) chain.push_back(f);
    std::string s;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) s += label_text((*it)->label) + ": ";
    return s;
}

// A routine wrote over the host's own frames, past the gap the thunk leaves:
// nothing the host holds on its stack can be trusted, so it says so and
// stops, rather than go on with it.
[[noreturn, gnu::cold]] void host_stack_overwritten() {
    char line[256];
    const int n = std::snprintf(line, sizeof line,
                                "gaugebench: %s: a routine wrote over the host's stack; the host cannot go on\n",
                                active_code.file_name);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(std::clamp(n, 0, int(sizeof line) - 1)), &written, nullptr);
    ExitProcess(1);
}

// The text of a call that did not come back cleanly; the chain unwinds.
[[gnu::noinline, gnu::cold]] void note_failure(GuardFrame& frame, bool recovered) {
    if (!recovered) {
        last_fault = chain_text(frame) + describe_return(frame);
        asm volatile("fninit\n\tfldcw %0" : : "m"(frame.x87_control));  // whatever it left on the x87 stack goes
    } else if (pending.set) {
        // This call is the one that faulted or was stopped.
        if (pending.code == EXCEPTION_STACK_OVERFLOW) rearm_stack_guard();
        last_fault = chain_text(frame) + describe_pending(*frame.code);
    }
    // Otherwise an inner call failed and this one was left through guard_abandon.
    pending.set = false;
    abandoning = frame.outer != nullptr;
}

}  // namespace

// The handler of each guarded call's own record, below every record the
// module's code registers: what reaches it, the module's handlers left
// unhandled. It takes it and leaves the module's frames, and the system's
// frames of the dispatch, for the point of the call (no handler of the
// module runs to unwind them), which then fails. A fault of the host's own
// code (a service's) is not the guard's: the search goes on past it.
extern "C" EXCEPTION_DISPOSITION __cdecl gb_guard_seh(EXCEPTION_RECORD* record, void* registration, CONTEXT* context,
                                                      void*) {
    const GuardFrame* top = gb_guard_top;
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) || !top ||
        registration != &top->seh_next || owner_of(context->Eip) == Owner::Host)
        return ExceptionContinueSearch;
    note_exception(*record);
    gb_guard_recover();
    __builtin_unreachable();
}

CallResult guarded_call(const GuardedCode& code, CallLabel label, const void* routine,
                        std::initializer_list<uint32_t> args, Returns returns) {
    CallResult result;
    if (abandoning) return result;  // the chain is unwinding: the fault has been noted
    GuardFrame frame;
    frame.returns_float = returns == Returns::Float;
    frame.value = 0;
    frame.label = label;
    frame.code = &code;
    frame.serving = gb_guard_serving;
    frame.outer = gb_guard_top;
    if (frame.outer) {
        // The host's floating-point control cannot have changed since the outer call began.
        frame.x87_status = frame.outer->x87_status;
        frame.mxcsr = frame.outer->mxcsr;
        frame.x87_control = frame.outer->x87_control;
        frame.inherits_control = 1;
    } else {
        frame.inherits_control = 0;
        start_once();
        guard_thread = current_thread();
        active_code = code;
        gb_guard_sequence = gb_guard_sequence + 1;
        frame.x87_status = host_x87_status;
    }
    if (stack_low()) {
        pending.code = stack_low_code;
        pending.set = true;
        note_failure(frame, true);
        return result;
    }
    frame.after_ebx = frame.after_esi = frame.after_edi = frame.after_ebp = 0;  // the thunk writes them only when not 0
    frame.canary = uintptr_t(&frame) ^ canary_mask;
    if (observer) observer(&label);
    gb_guard_top = &frame;
    // 0 clean, 1 come back through gb_guard_recover, 2 returned against the convention.
    const uint32_t verdict = gb_guard_call(&frame, routine, args.begin(), uint32_t(args.size()));
    if (frame.canary != (uintptr_t(&frame) ^ canary_mask)) host_stack_overwritten();
    if (observer) observer(nullptr);
    gb_guard_top = frame.outer;
    gb_guard_serving = frame.serving;  // services the routine left through guard_abandon
    const bool recovered = verdict == 1;
    bool clean = verdict == 0;
    if (verdict == 2 && x87_top_moved_harmlessly(frame)) clean = true;
    if (clean) {
        if (!frame.outer && abandoning) {  // a stop that came too late: the routine did return
            abandoning = false;
            pending.set = false;
        }
        result.ok = true;
        result.word = frame.eax;
        result.value = frame.value;
        return result;
    }
    note_failure(frame, recovered);
    return result;
}

const std::string& guard_fault() { return last_fault; }
bool in_guarded_call() { return gb_guard_top != nullptr && current_thread() == guard_thread; }
bool guard_abandoning() {
    if (!abandoning && gb_guard_top && stack_low()) {
        pending.code = stack_low_code;
        pending.set = true;
        abandoning = true;
    }
    return abandoning;
}

void guard_abandon() {
    gb_guard_recover();
    __builtin_unreachable();
}

void guard_fail_service(const std::string& what) {
    service_failure = what;
    pending.code = service_code;
    pending.set = true;
    abandoning = true;
}

void observe_calls(CallObserver o) { observer = o; }
void start_guard() { start_once(); }

bool set_call_timeout(double seconds) {
    if (!(seconds >= min_call_timeout && seconds <= max_call_timeout)) return false;
    timeout_ms = LONG(std::lround(seconds * 1000.0));
    return true;
}
double call_timeout() { return timeout_ms / 1000.0; }

FloatingPoint host_floating_point() {
    const GuardFrame* f = gb_guard_top;  // an inner call holds the outermost call's
    if (!f || current_thread() != guard_thread) return {0x1F80, 0x027F};
    return {f->mxcsr, f->x87_control};
}

}  // namespace gb
