// Starting a program as a child with its standard handles where the caller
// wants them, and waiting for it with a limit: how `gaugebench test` runs
// each test in a process of its own, and how the tests run gaugebench.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gb {

// `path` created (or emptied) for writing, as a handle a child inherits.
HANDLE inheritable_file(const std::string& path);

// `exe` started with `args` after its quoted name and the three standard
// handles given (inheritable, or null); false when it cannot be started.
bool start_program(const std::string& exe, const std::string& args, HANDLE in, HANDLE out, HANDLE err, DWORD flags,
                   PROCESS_INFORMATION* pi);

// Waits up to `limit_ms` for the child to end; one that does not is stopped
// with status 998 and false is returned. Its exit status goes in *status
// and its handles are closed.
bool end_program(PROCESS_INFORMATION& pi, DWORD limit_ms, uint32_t* status);

// The words as one command line that the C runtime splits back into
// exactly them: each quoted, its quotes and the backslashes before them
// escaped, so that no word can end early or add another.
std::string command_line(const std::vector<std::string>& words);

// The path of the running program's own file.
std::string own_program();

}  // namespace gb
