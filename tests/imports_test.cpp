// A module's imports, bound by the host: system libraries from the system
// folder alone, a library beside the module run through the guard, and a
// library or function that is not there refused in one line naming both.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "files.h"
#include "harness.h"
#include "host.h"
#include "program.h"

using namespace test;

namespace {

const std::string examples = std::string(SOURCE_DIR) + "/build/examples";
std::string fixture(const std::string& name) { return std::string(FIXTURES_DIR) + "/" + name + ".gau"; }

}  // namespace

// The worked example built as a gauge developer's toolchain builds a library
// by default: it imports the system's C runtime, its start-up runs in its
// entry routine (thread-local storage callbacks first), and it draws pixel
// for pixel as the build without the runtime does.
TEST(Imports, TheTachoWithTheCRuntimeDrawsAsTheOneWithout) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* bare = host.place(examples + "/bare/tacho.gau", {}, &error);
    ASSERT_TRUE(bare) << error;
    gb::Gauge* runtime = host.place(examples + "/tacho.gau", {}, &error);
    ASSERT_TRUE(runtime) << error;
    EXPECT_TRUE(bare->module().imported_dlls().empty());
    EXPECT_EQ(runtime->module().imported_dlls(), (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
    EXPECT_FALSE(runtime->module().file().tls_callbacks.empty());
    host.install(*bare);
    host.install(*runtime);
    for (double rpm : {0.0, 1234.5, 2700.0, 3500.0, 9000.0, -50.0, std::nan("")}) {
        SCOPED_TRACE(rpm);
        aircraft.set(390, rpm);
        for (int i = 0; i < 40; ++i) host.tick();
        ASSERT_FALSE(runtime->faulted()) << runtime->module().fault();
        EXPECT_EQ(runtime->report()[1].reading, bare->report()[1].reading);
        EXPECT_EQ(runtime->canvas().pixels, bare->canvas().pixels);
    }
    host.finish();
    EXPECT_TRUE(host.problems().empty()) << host.problems()[0];
}

// What a module imports and is not there: one line naming the library and
// the function, from the loader and from check alike.
TEST(Imports, ALibraryOrFunctionNotThereIsRefusedInOneLine) {
    struct Case {
        std::string path, line;
    };
    const Case cases[] = {
        {fixture("missing_function"),
         "refused: imports NoSuchFunction from KERNEL32.dll, which KERNEL32.dll does "
         "not export"},
        {fixture("missing_library"),
         "refused: imports Anything from nosuch.dll, which is not a system library and "
         "is not in " +
             std::string(FIXTURES_DIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(gb::Module::load(c.path, &error));
        EXPECT_EQ(error, c.path + ": " + c.line);
        const Ran r = run_gaugebench("check " + c.path);
        EXPECT_EQ(r.status, 1u);
        EXPECT_EQ(r.out, c.path + ": file: " + c.line + "\n");
    }
}

// A library beside the module is module code: proven, bound, and started
// through the guard before the module's own entry routine, its fault named
// against it.
TEST(Imports, ALibraryBesideTheModuleStartsThroughTheGuard) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* g = host.place(std::string(FIXTURES_DIR) + "/helper/uses_helper.gau", {}, &error);
    ASSERT_TRUE(g) << error;
    EXPECT_EQ(g->module().imported_dlls(), std::vector<std::string>{"helper.dll"});
    host.install(*g);
    host.tick();
    EXPECT_EQ(g->report()[1].reading, 25.0) << "the helper's entry routine set the reading";

    const std::string faulting = std::string(FIXTURES_DIR) + "/faulting_helper/uses_faulting_helper.gau";
    EXPECT_FALSE(host.place(faulting, {}, &error));
    EXPECT_EQ(error.rfind(faulting + ": refused: uses_faulting_helper.gau: helper.dll: DllMain (process attach): "
                                     "access violation reading 0x00000000 at helper.dll+0x",
                          0),
              0u)
        << error;
}

// A file beside the module named as a system library is never taken for it:
// a module's msvcrt.dll is the system's, whatever lies beside the module.
TEST(Imports, ASystemLibraryIsNeverTakenFromBesideTheModule) {
    const std::string dir = scratch_folder("imports_test/hijack");
    ASSERT_TRUE(CopyFileA((examples + "/tacho.gau").c_str(), (dir + "/tacho.gau").c_str(), FALSE));
    ASSERT_TRUE(
        CopyFileA((std::string(FIXTURES_DIR) + "/helper/helper.dll").c_str(), (dir + "/msvcrt.dll").c_str(), FALSE));
    std::string error;
    auto m = gb::Module::load(dir + "/tacho.gau", &error);
    ASSERT_TRUE(m) << error;
    ASSERT_TRUE(gb::check_safety(*m).empty());
    EXPECT_TRUE(m->start(&error)) << error;
    EXPECT_EQ(GetModuleHandleA((dir + "/msvcrt.dll").c_str()), nullptr);
}
