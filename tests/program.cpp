#include "program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "files.h"

namespace test {
namespace {

std::string temp_file(const char* prefix) {
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, prefix, 0, name);
    return name;
}

}  // namespace

Ran run_gaugebench(const std::string& args) {
    const std::string exe = GAUGEBENCH_EXE;
    const std::string out_path = temp_file("gbo"), err_path = temp_file("gbe");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::string line = "\"" + exe + "\" " + args;
    Ran r;
    if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << exe;
        r.status = 999;
    } else {
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "gaugebench " << args << " did not end within a minute";
            TerminateProcess(pi.hProcess, 998);
        }
        DWORD status = 0;
        GetExitCodeProcess(pi.hProcess, &status);
        r.status = status;
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(out);
    CloseHandle(err);
    r.out = gb::read_text_file(out_path).value_or("");
    r.err = gb::read_text_file(err_path).value_or("");
    DeleteFileA(out_path.c_str());
    DeleteFileA(err_path.c_str());
    return r;
}

}  // namespace test
