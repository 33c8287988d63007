// The one guard around every call the host makes into module code.
//
// A guarded call runs a stdcall routine of a module on the calling thread
// and comes back whatever the routine does:
// - an exception inside it that the module's code leaves unhandled (a
//   hardware fault: access violation, illegal or privileged instruction,
//   integer division by zero, a floating-point trap, a breakpoint; or one
//   raised, such as a C++ exception of an MSVC build) reaches the call's
//   own exception handler record, which the thunk makes the thread's
//   innermost before the routine runs, and the thread goes back to the
//   point of the call. The module's frames are left as they are: no
//   handler of the module runs to unwind them;
// - the module's own handlers come first: a record the module registers
//   (structured exception handling, as MSVC builds do) sees the exception
//   before the call's, and a C++ exception of this toolchain's builds is
//   unwound by the module's own runtime without the system; what that
//   runtime leaves uncaught ends in abort, which the host binds to the
//   guard (imports.h);
// - a vectored exception handler takes at once what the module's handlers
//   cannot be given: a stack overflow (they would run on an exhausted
//   stack), and any exception while the module has written over the
//   thread's chain of handler records, which the system could not walk;
// - a return with the stack pointer, ebx, esi, edi or ebp not as they were,
//   the direction flag set, the x87 register stack unbalanced or a handler
//   record of the routine's still registered is caught by the small thunk
//   that makes the call;
// - a routine that does not return within the call timeout is stopped by a
//   watchdog thread, which suspends the thread and sends it back to the
//   point of the call once it runs in the module's code (or the next time
//   the module calls a host service); the time the host spends serving the
//   routine's service calls is the host's, not counted;
// and the host's stack, registers, chain of handler records and
// floating-point environment (MXCSR, x87 control word, an empty x87 stack)
// are restored.
//
// Calls nest (a gauge's update calls ElementListUpdate, which calls the
// gauge's value callbacks): a fault in an inner call unwinds every module
// routine of the chain. The inner call fails first, so the host code
// between the calls sees a failure and returns normally; the service
// trampoline (services.cpp) then leaves the module's frames through
// guard_abandon, and the outer call fails in turn. Host code is never
// jumped over.
//
// Faults of the host's own code are not the guard's: they stay crashes
// (one inside a service passes the module's handler records on its way).
// Which code an exception belongs to is judged by where the thread was
// (its instruction pointer), not by the address the system reports, which
// for an x87 exception can be the host's last x87 instruction.
//
// Only Windows interfaces that Wine provides as well: frame-based and
// vectored exception handling, SuspendThread, GetThreadContext and
// SetThreadContext.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

namespace gb {

// The module whose code a call runs, to say where a fault happened
// ("zerpm1.gau+0x1234"). `file_name` must outlive the calls.
struct GuardedCode {
    uintptr_t base = 0;
    uint32_t size = 0;
    const char* file_name = "";
};

// What a call is, for the fault line: "update", or "value callback of
// element" with the index 1. A static text and a number, so that a call
// builds no text unless it faults.
struct CallLabel {
    const char* text;
    int index = -1;    // appended when not negative
    uint32_t tag = 0;  // the caller's own number for the routine, for a call observer; 0: none
};

enum class Returns { Word, Float };

struct CallResult {
    bool ok = false;
    uint32_t word = 0;  // eax
    double value = 0;   // the float a Returns::Float routine left in st(0)
};

// Calls the stdcall `routine` with `args`. When the call does not come back
// cleanly, ok is false and guard_fault() says why.
CallResult guarded_call(const GuardedCode& code, CallLabel label, const void* routine,
                        std::initializer_list<uint32_t> args, Returns returns = Returns::Word);

// The last failure of a guarded call, one line naming the chain of
// routines, the fault and where: "update: value callback of element 1:
// access violation reading 0x00000000 at zerpm1.gau+0x1234".
const std::string& guard_fault();

// Whether a guarded call is running on this thread (the host services ask
// before they trust a caller).
bool in_guarded_call();

// True while a fault unwinds the module routines of a chain of calls: a
// host service that sees it returns at once, and its trampoline then calls
// guard_abandon.
bool guard_abandoning();

// What guard_abandoning() says now, in a frame where it said false before
// (the stack is as deep as then, so still not nearly exhausted): whether a
// fault came since, in an inner call, a failed service or by the watchdog.
// Inline, for the service trampolines' second look.
extern "C" volatile bool gb_guard_abandoning;
inline bool guard_abandoning_since() { return gb_guard_abandoning; }

// Leaves the module's frames for the point of the innermost guarded call,
// which then fails. Only from a service trampoline, the host frame right
// above module code, while guard_abandoning().
[[noreturn]] void guard_abandon();

// A service trampoline caught a failure of the host's own (say, out of
// memory) while serving a module: the chain fails with `what`.
void guard_fail_service(const std::string& what);

// Told of each guarded call as it begins (with its label) and as it ends
// (with null); null for no one. The module process keeps the host informed
// this way of the routine it is in.
using CallObserver = void (*)(const CallLabel* label);
void observe_calls(CallObserver observer);

// Starts the guard's exception handler and watchdog thread, which the first
// guarded call starts otherwise.
void start_guard();

// The watchdog's limit for one call, in seconds (default 2). False, and the
// limit as it was, for a value outside min_call_timeout to
// max_call_timeout (NaN included).
bool set_call_timeout(double seconds);
double call_timeout();
inline constexpr double min_call_timeout = 0.01, max_call_timeout = 3600;

// The floating-point environment the host's code runs with: the outermost
// guarded call's, or the default (every exception masked) outside one.
struct FloatingPoint {
    uint32_t mxcsr;
    uint16_t x87_control;
};
FloatingPoint host_floating_point();

// How deep the thread is in host services that module code called (the
// service trampolines count it): past a guarded call's own depth, the
// host's code runs, and the watchdog does not count that time.
extern "C" volatile uint32_t gb_guard_serving;

// "access violation", "floating-point trap (division by zero)": the words for
// an exception code, or null for one the guard does not name.
const char* exception_name(uint32_t code);

}  // namespace gb
