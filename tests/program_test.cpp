// The test programs' own start (program.cpp).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

namespace {

int threads_of_this_process() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    THREADENTRY32 t{.dwSize = sizeof t};
    for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t))
        n += t.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
}

}  // namespace

// A test's first trace (or result) starts no thread: GoogleTest's watcher
// of the main thread runs before any test does. Started by the trace, it
// could still be starting as a quick test ends, and Wine cannot end a
// process then: it dies of SIGSEGV after the test passed.
TEST(TestProgram, AFirstTraceStartsNoThread) {
    const int before = threads_of_this_process();
    ASSERT_GE(before, 2) << "the main thread and GoogleTest's watcher";
    { SCOPED_TRACE("the test's first trace"); }
    EXPECT_EQ(threads_of_this_process(), before);
}
