/*
 * Starts the module program, exchanges requests with it over a Channel and watches that it keeps
 * moving. start() hands the new process four handles and puts it in a job before its first
 * instruction runs. send() notes the time and the progress counters; wait() compares them with the
 * block's until the answer comes, the process ends or a time limit stops it. The caller fills the
 * block's request before send(), and the destructor asks an idle process to quit before it resorts
 * to force.
 */
#include "isolation/module_process.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "guard.h"
#include "text.h"

namespace gb {
namespace {

std::wstring program_override;

// UTF-16 never needs more units than UTF-8 has bytes, so the size suffices; the extra unit keeps
// the buffer from being empty. Empty or failing input gives an empty string.
std::wstring widen(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), w.data(), int(w.size()));
    w.resize(size_t(std::max(n, 0)));
    return w;
}

// Three bytes per unit is the most UTF-8 takes: a surrogate pair needs 4 bytes for its 2 units.
std::string narrow(const std::wstring& w) {
    std::string s(w.size() * 3 + 1, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), int(s.size()), nullptr, nullptr);
    s.resize(size_t(std::max(n, 0)));
    return s;
}

// Unless overridden, the program is looked for beside the host's own: C:\gb\host.exe leads to
// C:\gb\gaugebench-modules.exe.
std::wstring program_path() {
    if (!program_override.empty()) return program_override;
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
    self.resize(n);
    const size_t slash = self.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) + L"gaugebench-modules.exe";
}

// A copy of `h` that the next process started inherits.
HANDLE inheritable(HANDLE h) {
    // Stays null when the duplication fails, which start() looks for.
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// Windows handles carry no more than 32 significant bits, so the cast to unsigned long loses
// nothing.
std::wstring hex_word(HANDLE h) {
    wchar_t t[16];
    swprintf(t, 16, L"%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    return t;
}

double seconds_now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

// The grace the watchdog gives beyond the call timeout, for the module
// process's own guard to stop the routine first and say where it was.
DWORD grace_ms() { return DWORD(call_timeout() * 500 + 250); }

}  // namespace

void set_module_process_program(const std::string& path) { program_override = widen(path); }

// Codes from 0xC0000000 up are read as the exception that ended the process: 1 gives "exit code
// 1", while 0xC0000005 is reported as an exception, with its name if one is known.
std::string process_ending(uint32_t code) {
    if (code < 0xC0000000u) return "exit code " + std::to_string(code);
    const char* name = exception_name(code);
    return "exception " + hex(code, 8) + (name ? std::string(": ") + name : "");
}
std::string module_process_program() { return narrow(program_path()); }

// On failure the half-built object is destroyed on return and releases what it had by then. A
// missing job is not a failure: the process then runs without one.
std::unique_ptr<ModuleProcess> ModuleProcess::start(std::string* error) {
    std::unique_ptr<ModuleProcess> p(new ModuleProcess);
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<ModuleProcess>();
    };
    std::string why;
    p->channel_ = Channel::create(&why);
    if (!p->channel_) return fail("cannot start a module process: " + why);

    // The job ends every module process with the host, even a host that is killed.
    p->job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (p->job_) SetInformationJobObject(p->job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // The process inherits exactly its four handles: the block, the two
    // events and a handle to wait on the host with.
    HANDLE host = nullptr;
    // GetCurrentProcess gives a pseudo-handle that would mean the child itself over there, so a
    // real one is made, good only for waiting.
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &host, SYNCHRONIZE, TRUE, 0);
    HANDLE handed[] = {inheritable(p->channel_->block_handle()), inheritable(p->channel_->request_event()),
                       inheritable(p->channel_->reply_event()), host};
    // The inheritable copies are closed on both outcomes, so that a process started later does not
    // inherit them too.
    const auto close_handed = [&] {
        for (HANDLE h : handed)
            if (h) CloseHandle(h);
    };
    if (std::find(std::begin(handed), std::end(handed), nullptr) != std::end(handed)) {
        close_handed();
        return fail("cannot start a module process: cannot hand it its handles");
    }
    SIZE_T size = 0;
    // This call is expected to fail; it only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<uint8_t> list_bytes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
    // Without the list, the child would inherit every inheritable handle of the host. The list
    // refers to `handed` instead of copying it, so the array must outlast CreateProcessW.
    const bool listed =
        InitializeProcThreadAttributeList(list, 1, 0, &size) &&
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, sizeof handed, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // none: what a module prints goes nowhere
    si.lpAttributeList = listed ? list : nullptr;
    const std::wstring program = program_path();
    std::wstring command = L"\"" + program + L"\" --block " + hex_word(handed[0]) + L" --request " +
                           hex_word(handed[1]) + L" --reply " + hex_word(handed[2]) + L" --host " + hex_word(handed[3]);
    PROCESS_INFORMATION pi{};
    // Created suspended so that it joins the job before it runs. The command is passed through
    // data() because CreateProcessW may write to that buffer.
    const BOOL made = listed && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                               EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_SUSPENDED,
                                               nullptr, nullptr, &si.StartupInfo, &pi);
    // Read before the cleanup calls below can change it.
    const DWORD code = GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    close_handed();
    if (!made)
        return fail("cannot start the module process " + narrow(program) + " (Windows error " + std::to_string(code) +
                    ")");
    if (p->job_) AssignProcessToJobObject(p->job_, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    p->process_ = pi.hProcess;
    return p;
}

// Only an answered process is free to take a request, so only then is quit sent. In either case it
// gets 200 ms to end before it is terminated.
ModuleProcess::~ModuleProcess() {
    if (process_ && state_ != State::ended && state_ != State::stopped) {
        if (state_ == State::answered) {
            wire::Request& r = block().request;
            r.call_count = 1;
            r.variable_count = wire::no_variables;
            r.calls[0] = {.op = wire::Op::quit};
            channel_->send();
        }
        if (WaitForSingleObject(process_, 200) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
    }
    if (process_) CloseHandle(process_);
    if (job_) CloseHandle(job_);  // ends whatever of the process is left
}

ModuleProcess::State ModuleProcess::exchange(double patience) {
    send();
    return wait(patience);
}

void ModuleProcess::send() {
    // Counted as at least one call, for the limit on the whole request in wait().
    calls_ = std::max<uint32_t>(1, block().request.call_count);
    channel_->send();
    sent_ = moved_ = GetTickCount64();
    seen_routines_ = block().header.progress.routines;
    seen_calls_ = block().header.progress.calls_done;
    state_ = State::working;
}

// Returns State::working when the patience runs out first. The limits run on from send(), so
// waiting in several short turns does not extend them.
ModuleProcess::State ModuleProcess::wait(double patience) {
    if (state_ != State::working) return state_;
    const double until = patience > 0 ? seconds_now() + patience : 1e300;
    // With a call timeout of 2 s: 2000 ms plus a grace of 1250 ms makes 3250 ms.
    const DWORD limit = DWORD(call_timeout() * 1000) + grace_ms();
    for (;;) {
        const double left_ms = (until - seconds_now()) * 1000;
        // Waits in steps of at most 250 ms, so that progress is looked at in between: a patience
        // of 0.4 s gives about 250 and then 150. Rounding up keeps the last fraction of a
        // millisecond from becoming a busy loop.
        const DWORD step = DWORD(std::clamp(std::ceil(left_ms), 0.0, std::min(250.0, double(limit))));
        // Asked before whether the process has ended, so an answer given just before the end still
        // counts.
        if (channel_->wait_answer(process_, step)) return state_ = State::answered;
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return state_ = State::ended;
        const wire::Progress& p = block().header.progress;
        const ULONGLONG at = GetTickCount64();
        if (p.routines != seen_routines_ || p.calls_done != seen_calls_) {
            seen_routines_ = p.routines, seen_calls_ = p.calls_done;
            moved_ = at;
        }
        // The first limit catches a routine that makes no progress, the second a request that
        // moves on but never finishes. With a limit of 3250 ms and 3 calls, the whole request may
        // take 13000 ms.
        if (at - moved_ > limit || at - sent_ > ULONGLONG(limit) * (calls_ + 1)) {
            stop();
            return state_ = State::stopped;
        }
        if (seconds_now() >= until) return state_;
    }
}

void ModuleProcess::stop() {
    TerminateProcess(process_, 1);
    // TerminateProcess returns before the process is gone; the wait lets exit_code() give the
    // final code.
    WaitForSingleObject(process_, 5000);
    if (state_ != State::ended) state_ = State::stopped;
}

// While the process still runs, Windows reports STILL_ACTIVE (259) here.
DWORD ModuleProcess::exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
}

}  // namespace gb
