/*
 * Starts a child program on given standard handles, waits for it up to a limit and closes its
 * process handles, leaving the stream handles to the caller.
 */
#include "process.h"

#include "files.h"

namespace test {

HANDLE inheritable_file(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(gb::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

bool start_program(const std::string& exe, const std::string& args, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
                   PROCESS_INFORMATION* pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line, so it needs a mutable buffer.
    std::wstring line = gb::widen("\"" + exe + "\" " + args);  // UTF-8, as every path here
    return CreateProcessW(gb::widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                          pi);
}

bool end_program(PROCESS_INFORMATION& pi, DWORD limit_ms, uint32_t* status) {
    const bool ended = WaitForSingleObject(pi.hProcess, limit_ms) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(pi.hProcess, 998);
        // TerminateProcess returns before the process is gone; without this wait the status could
        // still read STILL_ACTIVE, not 998.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    *status = code;
    // Both handles are closed even after a timeout, so call this once per started child.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ended;
}

}  // namespace test
