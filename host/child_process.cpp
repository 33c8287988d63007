/*
 * Starts a child process on given standard handles, waits for it with a time limit, and builds the
 * quoted text that carries its arguments. A successful start_program fills the PROCESS_INFORMATION
 * that end_program later consumes, so the two pair up one to one. start_program quotes only the
 * program name and passes `args` on as it stands; command_line is what makes arbitrary words fit
 * for it.
 */
#include "child_process.h"

#include "files.h"

namespace gb {

HANDLE inheritable_file(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
}

bool start_program(const std::string& exe, const std::string& args, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
                   PROCESS_INFORMATION* pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line it is given, so it gets a local, mutable
    // buffer.
    std::wstring line = widen("\"" + exe + "\" " + args);  // UTF-8, as every path here
    return CreateProcessW(widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, pi);
}

bool end_program(PROCESS_INFORMATION& pi, DWORD limit_ms, uint32_t* status) {
    const bool ended = WaitForSingleObject(pi.hProcess, limit_ms) == WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(pi.hProcess, 998);
        // TerminateProcess only requests the end; without this wait the exit code read below could
        // still be STILL_ACTIVE.
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    *status = code;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return ended;
}

std::string command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line += ' ';
        line += '"';
        // Length of the backslash run not yet written. Its size on output depends on what follows:
        // a\"b has a run of 1 before a quote, so 3 backslashes and the quote come out, while a\b
        // keeps its single one.
        size_t backslashes = 0;
        for (const char c : w) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');  // before the closing quote
        line += '"';
    }
    return line;
}

std::string own_program() {
    wchar_t path[MAX_PATH * 4];
    // A path too long for the buffer is cut and returns the buffer's full size, so only a smaller,
    // nonzero n is a whole path.
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    return n > 0 && n < std::size(path) ? narrow(std::wstring(path, n)) : std::string("gaugebench.exe");
}

}  // namespace gb
