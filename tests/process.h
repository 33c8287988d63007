// Starting a program as a child with its standard handles where the caller
// wants them, and waiting for it with a limit: the one way the tests and
// the fuzz corpus run gaugebench.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

namespace test {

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

}  // namespace test
