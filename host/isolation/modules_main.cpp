// gaugebench-modules: the process in which gaugebench runs module code.
// gaugebench starts it with the handles of one channel (module_process.cpp)
// and it serves requests until asked to end or until gaugebench's process
// ends. It prints nothing: everything it has to say goes in its replies.
//
//   gaugebench-modules --block H --request H --reply H --host H
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "guard.h"
#include "isolation/channel.h"
#include "isolation/module_side.h"

namespace {

gb::wire::Crash* crash = nullptr;
DWORD main_thread = 0;

// An exception no one handled (a module's thread that faults, say) ends the
// process at once with its code, noted for the host, rather than wait for a
// debugger to start.
LONG WINAPI last_chance(EXCEPTION_POINTERS* p) {
    const DWORD code = p->ExceptionRecord->ExceptionCode;
    if (crash) {
        crash->code = code;
        crash->address = uint32_t(uintptr_t(p->ExceptionRecord->ExceptionAddress));
        crash->module = gb::module_at(crash->address);
        crash->other_thread = GetCurrentThreadId() != main_thread;
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Threads begun in the process: the host calls modules from this thread
// only, and a module that starts threads of its own is told so.
void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) gb::note_thread_started();
}

HANDLE handle_argument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return reinterpret_cast<HANDLE>(std::strtoul(argv[i + 1], nullptr, 16));
    return nullptr;
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK gb_thread_callback = on_thread;

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    main_thread = GetCurrentThreadId();
    HANDLE host = handle_argument(argc, argv, "--host");
    auto channel = gb::Channel::open(handle_argument(argc, argv, "--block"), handle_argument(argc, argv, "--request"),
                                     handle_argument(argc, argv, "--reply"), nullptr);
    if (!channel || !host) return 2;
    crash = &channel->block().header.crash;
    SetUnhandledExceptionFilter(last_chance);
    gb::start_guard();
    gb::ModuleSide side(channel->block(), true);
    while (channel->wait_request(host)) {
        const bool more = side.serve();
        channel->answer();
        if (!more) break;
        side.look_over();
    }
    // Nothing of the modules runs on the way out: no detach, no exit routine.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
