// A bad module is caught, named and contained: a broken file is refused
// before the loader sees it, a misbehaving routine is stopped by the guard
// and its gauge crossed out, and the commands say so and fail while the rest
// of the panel is drawn.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.h"
#include "harness.h"
#include "host.h"
#include "module.h"
#include "program.h"
#include "serve/session.h"

using namespace test;

namespace {

// A folder of this test's own under the build tree, emptied of files.
std::string scratch(const std::string& name) { return test::scratch_folder("contain_test/" + name); }

std::vector<uint8_t> bytes_of(const std::string& path) { return gb::read_file(path).value_or(std::vector<uint8_t>{}); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::string fixture(const std::string& name) { return std::string(FIXTURES_DIR) + "/" + name + ".gau"; }

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) {
    uint16_t v;
    std::memcpy(&v, &b[at], 2);
    return v;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// Where the parts of a module file lie, read from the file itself.
struct Layout {
    const std::vector<uint8_t>& b;
    size_t pe, opt, sections;
    explicit Layout(const std::vector<uint8_t>& bytes) : b(bytes) {
        pe = u32(b, 0x3C);
        opt = pe + 24;
        sections = opt + u16(b, pe + 20);
    }
    size_t section(const char* name) const {
        for (size_t i = 0; i < u16(b, pe + 6); ++i)
            if (std::strncmp(reinterpret_cast<const char*>(&b[sections + i * 40]), name, 8) == 0)
                return sections + i * 40;
        ADD_FAILURE() << "no section " << name;
        return sections;
    }
    size_t directory(int d) const { return opt + 96 + size_t(d) * 8; }
    // The file offset of an RVA.
    size_t at(uint32_t rva) const {
        for (size_t i = 0; i < u16(b, pe + 6); ++i) {
            const size_t s = sections + i * 40;
            if (rva >= u32(b, s + 12) && rva < u32(b, s + 12) + u32(b, s + 16))
                return rva - u32(b, s + 12) + u32(b, s + 20);
        }
        ADD_FAILURE() << "rva " << rva << " is in no section";
        return 0;
    }
    // The resource directory entry for `id` in the table at `table` (offsets from the directory's start).
    size_t entry(size_t table, uint32_t id) const {
        const size_t root = at(u32(b, directory(2)));
        const size_t count = u16(b, root + table + 12) + u16(b, root + table + 14);
        for (size_t i = 0; i < count; ++i)
            if (u32(b, root + table + 16 + i * 8) == id) return root + table + 16 + i * 8;
        ADD_FAILURE() << "no resource entry " << id;
        return root;
    }
    size_t subtable(size_t entry_at) const { return u32(b, entry_at + 4) & 0x7FFFFFFF; }
    // The data entry (RVA, size) of the first language of resource type/id.
    size_t data_entry(uint32_t type, uint32_t id) const {
        const size_t root = at(u32(b, directory(2)));
        const size_t names = subtable(entry(0, type)), languages = subtable(entry(names, id));
        return root + u32(b, root + languages + 16 + 4);
    }
};

// A module file broken in one way: its name, the edit, a phrase of the refusal.
struct BrokenFile {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const Layout&)> edit;
    std::string phrase;
};

// Each case's copy of `good`, in `dir`, is refused with one line that holds
// its phrase, and never handed to the loader.
void expect_refused_before_loading(const std::vector<uint8_t>& good, const std::vector<BrokenFile>& cases,
                                   const std::string& dir) {
    for (const BrokenFile& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = good;
        c.edit(b, Layout(good));
        const std::string path = dir + "/" + c.name + ".gau";
        write_bytes(path, b);
        std::string error;
        EXPECT_FALSE(gb::Module::load(path, &error));
        EXPECT_NE(error.find(": refused before loading: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.phrase), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 0) << error;
        EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr) << "the loader saw the file";
    }
}

}  // namespace

// Each region of a file broken in one way: refused with a line that names
// what is wrong, and never handed to the loader.
TEST(ModuleFile, EachBrokenRegionIsRefusedBeforeTheLoader) {
    const std::vector<uint8_t> good = bytes_of(gau_path("zerpm1"));
    ASSERT_GT(good.size(), 4096u);
    const std::vector<BrokenFile> cases = {
        {"not_mz", [](auto& b, auto&) { b[0] = 'X'; }, "does not start with a DOS header"},
        {"pe_offset", [](auto& b, auto&) { put32(b, 0x3C, 0x7FFFFFF0); },
         "PE header offset 0x7FFFFFF0 lies outside the file"},
        {"machine", [](auto& b, auto& l) { put16(b, l.pe + 4, 0x8664); }, "machine 0x8664 is not i386"},
        {"no_dll_flag", [](auto& b, auto& l) { put16(b, l.pe + 22, u16(b, l.pe + 22) & ~0x2000); }, "no DLL flag"},
        {"image_size", [](auto& b, auto& l) { put32(b, l.opt + 56, 0x7FFFFFFF); }, "SizeOfImage 0x7FFFFFFF is outside"},
        {"truncated", [](auto& b, auto& l) { b.resize(u32(b, l.section(".rsrc") + 20) + 0x100); },
         "section .rsrc runs past the end of the file"},
        {"entry_in_data", [](auto& b, auto& l) { put32(b, l.opt + 16, u32(b, l.section(".data") + 12)); },
         "lies in no code section"},
        {"export_directory", [](auto& b, auto& l) { put32(b, l.directory(0), 0x7FFF0000); },
         "export directory (0x5B bytes at 0x7FFF0000) does not lie inside one section"},
        {"export_count", [](auto& b, auto& l) { put32(b, l.at(u32(b, l.directory(0))) + 24, 0x10000); },
         "export directory lists 65536 exports"},
        {"no_linkage",
         [](auto& b, auto&) {
             auto it = std::search(b.begin(), b.end(), std::begin("Linkage"), std::end("Linkage"));
             (*it) = 'l';
         },
         "it exports no Linkage"},
        {"unreadable",
         [](auto& b, auto& l) { put32(b, l.section(".rdata") + 36, u32(b, l.section(".rdata") + 36) & ~0x40000000u); },
         "section .rdata is not readable"},
        {"read_only_imports",
         [](auto& b, auto& l) { put32(b, l.section(".data") + 36, u32(b, l.section(".data") + 36) & ~0x80000000u); },
         "section .data is not writable, but ImportTable lies in it"},
        {"relocation_type",
         [](auto& b, auto& l) {
             const size_t r = l.at(u32(b, l.directory(5))) + 8;
             put16(b, r, uint16_t(0x5000 | (u16(b, r) & 0xFFF)));
         },
         "base relocation of type 5"},
        {"resource_table", [](auto& b, auto& l) { put32(b, l.entry(0, 2) + 4, 0x80000000u | 0x7FFFFFF0); },
         "resource directory entry 2 points outside the resource directory"},
        {"resource_size", [](auto& b, auto& l) { put32(b, l.data_entry(2, 0x1000) + 4, 0x7FFFFFFF); },
         "resource 2/0x1000/0x0409 states 2147483647 bytes"},
        {"resource_data", [](auto& b, auto& l) { put32(b, l.data_entry(2, 0x1000), 0x00FFFF00); },
         "resource 2/0x1000/0x0409 (0x"},
        {"bitmap_height", [](auto& b, auto& l) { put32(b, l.at(u32(b, l.data_entry(2, 0x2000))) + 8, 0x7FFFFFFF); },
         "bitmap 0x2000 is 143 x 2147483647 pixels"},
        {"bitmap_rows", [](auto& b, auto& l) { put16(b, l.at(u32(b, l.data_entry(2, 0x1000))) + 14, 24); },
         "bitmap 0x1000: its pixel rows need"},
        {"version_block", [](auto& b, auto& l) { put16(b, l.at(u32(b, l.data_entry(16, 1))), 0xFFFF); },
         "version resource 16/0x1/0x0409: block at 0x0 has a length of 65535"},
    };
    const std::string dir = scratch("files");
    std::string control_error;
    ASSERT_TRUE(gb::Module::load(gau_path("zerpm1"), &control_error)) << control_error;
    expect_refused_before_loading(good, cases, dir);

    // A file far larger than a module is refused from its size, before it is read.
    const std::string huge = dir + "/huge.gau";
    HANDLE h = CreateFileA(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER size{};
    size.QuadPart = 64ll << 20;
    SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    std::string error;
    EXPECT_FALSE(gb::Module::load(huge, &error));
    EXPECT_NE(error.find("file is 67108864 bytes, more than a gauge module may be"), std::string::npos) << error;
}

// What a module built with the C runtime adds to its file, broken: an
// imported library named by a path, a function name of other bytes than
// printable ASCII, a thread-local storage callback outside the code.
TEST(ModuleFile, ImportsAndThreadLocalStorageAreProvenToo) {
    const std::vector<uint8_t> good = bytes_of(std::string(SOURCE_DIR) + "/build/examples/tacho.gau");
    ASSERT_GT(good.size(), 4096u);
    const auto find = [&](const std::vector<uint8_t>& b, const std::string& text) {
        return size_t(std::search(b.begin(), b.end(), text.begin(), text.end()) - b.begin());
    };
    const std::vector<BrokenFile> cases = {
        {"library_path", [&](auto& b, auto&) { std::memcpy(&b[find(b, "KERNEL32.dll")], "..\\", 3); },
         "imported library \"..\\NEL32.dll\" is named by a path, not a file name"},
        {"function_name", [&](auto& b, auto&) { b[find(b, "GetLastError")] = 0x01; },
         " from KERNEL32.dll \"\\x01etLastError\" is not a name of printable ASCII"},
        {"callback_in_data",
         [](auto& b, auto& l) {
             const uint32_t base = u32(b, l.opt + 28), list = u32(b, l.at(u32(b, l.directory(9))) + 12);
             put32(b, l.at(list - base), base + u32(b, l.section(".data") + 12));
         },
         "thread-local storage callback 0 at 0x"},
    };
    std::string control_error;
    ASSERT_TRUE(gb::Module::load(std::string(SOURCE_DIR) + "/build/examples/tacho.gau", &control_error))
        << control_error;
    expect_refused_before_loading(good, cases, scratch("runtime_files"));
}

namespace {

struct Misbehaviour {
    const char* fixture;
    std::string line;  // the gauge's problem line, as the commands print it (from its start)
    bool faulted;      // else the host refused a call and went on serving the gauge
    bool click = false;
    const char* found = nullptr;        // check's whole line after the module's path, where it names no address
    const char* check_where = nullptr;  // else what check's line says after the path, from its start
    int more = 0;                       // problem lines besides the gauge's: what befell its shared process
    bool stuck = false;                 // its routine does not return: serve draws it busy meanwhile
};

void PrintTo(const Misbehaviour& m, std::ostream* os) { *os << m.fixture; }

const Misbehaviour misbehaviours[] = {
    {"null_read",
     "null_read.gau: update: value callback of element 1: access violation reading 0x00000000 at null_read.gau+0x",
     true},
    {"endless_loop",
     "endless_loop.gau: update: value callback of element 1: did not return within 0.3 s; stopped at "
     "endless_loop.gau+0x",
     true, false, nullptr, nullptr, 0, true},
    {"endless_recursion", "endless_recursion.gau: update: value callback of element 1: stack overflow", true},
    {"unoffered_slot",
     "unoffered_slot.gau: update: value callback of element 1: called service slot 30, which the host does not offer",
     true},
    {"float_trap", "float_trap.gau: update: value callback of element 1: floating-point trap", true},
    {"argument_left",
     "argument_left.gau: update: value callback of element 1: returned with 1 argument word still on the stack", true},
    {"ebx_changed", "ebx_changed.gau: update: value callback of element 1: returned with ebx changed", true},
    {"privileged_handler",
     "privileged_handler.gau: mouse handler of area 0: privileged instruction at privileged_handler.gau+0x", true,
     true},
    // The routines the panel system calls besides update and draw.
    {"generate_faults", "generate_faults.gau: generate: access violation reading 0x00000000 at generate_faults.gau+0x",
     true, false, nullptr, "header.generate"},
    {"query_faults", "query_faults.gau: query: access violation reading 0x00000000 at query_faults.gau+0x", true, false,
     nullptr, "header.query"},
    // Exceptions the module's own handlers leave: taken by the guard, as
    // a fault is. An unsound handler chain cannot be walked: taken at once.
    {"seh_declined",
     "seh_declined.gau: update: value callback of element 1: access violation reading 0x00000000 at "
     "seh_declined.gau+0x",
     true},
    {"msvc_uncaught",
     "msvc_uncaught.gau: update: value callback of element 1: C++ exception that it did not catch (as MSVC builds "
     "throw them) at ",
     true},
    {"seh_left_registered",
     "seh_left_registered.gau: update: value callback of element 1: returned with an exception handler record of its "
     "own still registered",
     true},
    {"chain_overwritten",
     "chain_overwritten.gau: update: value callback of element 1: access violation reading 0x00000000 at "
     "chain_overwritten.gau+0x",
     true},
    {"update_in_update",
     "update_in_update.gau: ElementListUpdate was called while ElementListUpdate was at work on the tree; refused",
     false},
    {"kill_in_update",
     "kill_in_update.gau: ElementListKill was called while ElementListUpdate was at work on the tree; refused", false},
    // What module code does to its process: the process ends, stops answering
    // or is found damaged, and the module faults in the words of the routine
    // it was in; the host's own process is never touched.
    {"exit_in_callback",
     "exit_in_callback.gau: update: the module's process ended (exit code 0) inside the value callback of element 1",
     true},
    {"exit_in_handler", "exit_in_handler.gau: mouse handler of area 0: the module's process ended (exit code 0)", true,
     true, nullptr, "mouse handler of area 0: the module's process ended (exit code 0)"},
    {"sleep_forever",
     "sleep_forever.gau: update: value callback of element 1: did not return within 0.3 s; its process was stopped",
     true, false, nullptr, nullptr, 0, true},
    {"heap_corrupt",
     "heap_corrupt.gau: update, generate, draw: the module process's heap was found damaged after the module's code "
     "ran",
     true, false, nullptr, "root/needle.callback: damaged the process's heap", 1},
    {"thread_fault",
     "thread_fault.gau: update: the module's process ended (exception 0xC0000005: access violation, in a thread of "
     "the module's own) inside the value callback of element 1",
     true},
    {"stack_smash", "stack_smash.gau: update: the module's process ended (", true},
    {"host_data_write", "host_data_write.gau: update: the module's process ended (exception 0xC0000005", true},
    // Module code that writes over what the host reads from its process: the
    // reply does not parse (or the request changed under the call).
    {"block_scribble",
     "block_scribble.gau: update, generate, draw: its module process answered with a malformed reply after the "
     "module's code ran",
     true, false, "module: wrote over the memory this process shares with the host", nullptr, 1},
    // What a module asks past the host's bounds.
    {"event_burst", "event_burst.gau: sent more than 1024 key events in one call; the rest were not carried out", false,
     false, "root/needle.callback: sends 2000 key events in one call; the host carries out 1024 at most"},
    {"event_flood",
     "event_flood.gau: update: value callback of element 1: called more than 8192 services in one call; stopped", true},
    {"service_flood",
     "service_flood.gau: update: value callback of element 1: called more than 8192 services in one call; stopped",
     true},
    {"thread_lingers",
     "thread_lingers.gau: started a thread of its own; the host calls a module on its thread, one call at a time",
     false, false,
     "module: a routine started a thread of its own; the host calls a module on its thread, one call at a time"},
    // Floating-point traps of module code, wherever the system reports them,
    // and one left pending for the host's code.
    {"x87_trap", "x87_trap.gau: update: value callback of element 1: floating-point trap (division by zero)", true},
    {"x87_pending_service",
     "x87_pending_service.gau: update: value callback of element 1: floating-point trap (x87, division by zero) left "
     "pending as it called LookupVariable",
     true},
    // Records and the service table changed after the host proved them.
    {"slot_redirect",
     "slot_redirect.gau: update, generate, draw: changed the host's service table (slot 27) after it was handed over",
     true, false, nullptr, "services: a routine changed the host's service table (slot 27)"},
    {"change_points",
     "change_points.gau: update, generate, draw: changed root/needle.points[2].point after the host proved it", true,
     false, nullptr, "root/needle.points[2].point: changed by the module's routines after the host proved it"},
    {"change_point_count",
     "change_point_count.gau: update, generate, draw: changed root/needle.point_count after the host proved it", true,
     false, nullptr, "root/needle.point_count: changed by the module's routines after the host proved it"},
    {"change_children", "change_children.gau: update, generate, draw: changed root.children after the host proved it",
     true, false, nullptr, "root.children: changed by the module's routines after the host proved it"},
    {"change_kind", "change_kind.gau: update, generate, draw: changed root/needle.kind after the host proved it", true,
     false, nullptr, "root/needle.kind: changed by the module's routines after the host proved it"},
    {"change_name", "change_name.gau: update, generate, draw: changed header.name after the host proved it", true,
     false, nullptr, "header.name: changed by the module's routines after the host proved it"},
    {"change_roots", "change_roots.gau: update, generate, draw: changed header.root_elements after the host proved it",
     true, false, nullptr, "header.root_elements: changed by the module's routines after the host proved it"},
    {"change_callback",
     "change_callback.gau: update, generate, draw: changed root/needle.callback after the host proved it", true},
    // Garbage handed to the services: refused, the gauge drawn as nothing.
    {"install_garbage", "install_garbage.gau: ElementListInstall was handed an element that is not the gauge's root",
     false, false, nullptr, "header.install: ElementListInstall argument 1 is 0xDEADBEEF, not the root"},
    {"deinit_fault", "deinit_fault.gau: module deinit: access violation reading 0x00000000 at deinit_fault.gau+0x",
     false, false, nullptr, "Linkage.module_deinit: access violation reading 0x00000000 at deinit_fault.gau+0x"},
    // A service called as the module is loaded, before it has a gauge: not carried out.
    {"service_in_attach",
     "service_in_attach.gau: DllMain (process attach) called MouseListRegister, which was not carried out; it calls no "
     "service",
     false, false,
     "entry point: DllMain (process attach) called MouseListRegister, which was not carried out; it calls no service"},
    {"service_in_init",
     "service_in_init.gau: module init called ElementListInstall, which was not carried out; it calls no service",
     false, false,
     "Linkage.module_init: module init called ElementListInstall, which was not carried out; it calls no service"},
    // ... and as it is unloaded, said once the modules' ends have run.
    {"service_in_deinit",
     "service_in_deinit.gau: module deinit called ElementListKill, which was not carried out; it calls no service",
     false, false,
     "Linkage.module_deinit: module deinit called ElementListKill, which was not carried out; it calls no service"},
};

class Contain : public ::testing::TestWithParam<Misbehaviour> {};
INSTANTIATE_TEST_SUITE_P(Fixtures, Contain, ::testing::ValuesIn(misbehaviours),
                         [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace

// On one host with a sound gauge beside it: the misbehaving gauge is caught
// and named; a faulted one is never called again and is drawn crossed out;
// the sound one goes on as if nothing had happened.
TEST_P(Contain, CaughtNamedAndTheOtherGaugeGoesOn) {
    const Misbehaviour& m = GetParam();
    gb::set_call_timeout(0.3);
    gb::Aircraft aircraft;
    aircraft.set(187, 23.0);  // the dial's variable, which its callback shows as it is
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* bad = host.place(fixture(m.fixture), {}, &error);
    ASSERT_TRUE(bad) << error;
    gb::Gauge* good = host.place(fixture("sound"), gb::place_at(320, 0), &error);
    ASSERT_TRUE(good) << error;
    host.install(*bad);
    host.install(*good);
    for (int i = 0; i < 3; ++i) host.tick();
    if (m.click) host.click(*bad, 20, 20);
    host.tick();

    EXPECT_EQ(bad->faulted(), m.faulted);
    EXPECT_EQ(bad->installed(), !m.faulted);
    ASSERT_TRUE(good->installed());
    EXPECT_FALSE(good->faulted());
    EXPECT_TRUE(good->faults().empty());
    EXPECT_NEAR(*good->report()[1].reading, 23.0, 1e-9);

    const gb::Canvas panel = host.compose(gb::Canvas(640, 320, {40, 40, 40, 255}));
    const gb::Rgba corner = panel.at(1, 1);
    if (m.faulted)
        EXPECT_EQ(corner, (gb::Rgba{200, 24, 24, 255})) << "a faulted gauge is drawn as a crossed box";
    else
        EXPECT_NE(corner, (gb::Rgba{200, 24, 24, 255}));
    // The sound gauge's picture is its own, untouched.
    for (int y = 0; y < good->height; y += 7)
        for (int x = 0; x < good->width; x += 7)
            if (good->canvas().at(x, y).a == 255) {
                ASSERT_EQ(panel.at(320 + x, y), good->canvas().at(x, y)) << x << ", " << y;
            }

    // Once the gauges are killed and the modules' deinit routines have run,
    // the one problem, whenever it arose.
    host.finish();
    const auto problems = host.problems();
    ASSERT_EQ(problems.size(), size_t(1 + m.more)) << (problems.empty() ? "" : problems[0]);
    EXPECT_EQ(problems[0].rfind(m.line, 0), 0u) << problems[0];
}

// check finds what the guard finds, with no host of its own running.
TEST_P(Contain, CheckFindsItToo) {
    const Misbehaviour& m = GetParam();
    const Ran r = run_gaugebench("check --call-timeout 0.3 \"" + fixture(m.fixture) + "\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    if (m.found) {
        EXPECT_EQ(r.out, fixture(m.fixture) + ": " + m.found + "\n");
        return;
    }
    const std::string where = m.check_where ? std::string(": ") + m.check_where
                              : m.click     ? ": mouse[1].handler: "
                                            : ": root/needle.callback: ";
    EXPECT_NE(r.out.find(fixture(m.fixture) + where), std::string::npos) << r.output();
}

namespace {

// The misbehaving module at (0, 0) and the sound dial beside it at (320, 0),
// on a panel of their own, in a folder named for the test (`use`) and the fixture.
std::string panel_beside_sound(const char* use, const Misbehaviour& m) {
    const std::string dir = scratch(std::string(use) + "_" + m.fixture);
    EXPECT_TRUE(CopyFileA(PANELS_DIR "/twin/background.bmp", (dir + "/background.bmp").c_str(), FALSE));
    for (const std::string& name : {std::string(m.fixture), std::string("sound")})
        EXPECT_TRUE(CopyFileA(fixture(name).c_str(), (dir + "/" + name + ".gau").c_str(), FALSE)) << name;
    std::ofstream(dir + "/panel.cfg") << "[Window00]\nfile=background.bmp\ngauge00=" << m.fixture << "!" << m.fixture
                                      << ", 0, 0\ngauge01=sound!sound, 320, 0\n";
    return dir;
}

// The sound dial's pixels on a picture of that panel.
std::vector<gb::Rgba> sound_pixels(const gb::Canvas& c) {
    std::vector<gb::Rgba> out;
    for (int y = 0; y < std::min(c.height, 304); ++y)
        for (int x = 320; x < std::min(c.width, 625); ++x) out.push_back(c.at(x, y));
    return out;
}

}  // namespace

// panel names it among the rest of the panel and fails; the sound dial
// beside it reads its variable as on a panel of its own.
TEST_P(Contain, PanelBesideASoundGaugeNamesItAndFails) {
    const Misbehaviour& m = GetParam();
    const std::string dir = panel_beside_sound("beside", m);
    const Ran r =
        run_gaugebench(std::string("panel --call-timeout 0.3 --set 187=23 ") + (m.click ? "--click 20,20 " : "") +
                       "\"" + dir + "/panel.cfg\" -o \"" + dir + "/panel.png\" --report \"" + dir + "/report.json\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_NE(r.err.find("gaugebench: " + m.line), std::string::npos) << r.err;
    const auto report = nlohmann::json::parse(gb::read_text_file(dir + "/report.json").value_or(""), nullptr, false);
    ASSERT_TRUE(report.is_object()) << r.output();
    const auto& sound = report["gauges"][1];
    EXPECT_EQ(sound["name"], "sound");
    EXPECT_FALSE(sound.contains("fault")) << sound.dump();
    EXPECT_EQ(sound["elements"][1].value("reading", -1.0), 23.0) << sound.dump();
}

// serve goes on around it: no update keeps the page waiting (a stuck
// module's gauges are drawn busy, then left their module process while the
// rest goes on in another), the sound dial keeps turning, and the page is
// told what went wrong, in the same words.
//
// The time limit is long here, 3 s, and an update may take half of it: an
// update that waited for a stuck module would take the whole limit, while
// one that starts a module process again (which takes up to 0.9 s under
// Wine on a busy machine) must not fail the test. So with the busy frame:
// a busy machine may keep any module's answer past half a tick, drawn busy
// for a moment; only a stuck module's gauges are drawn busy for long.
TEST_P(Contain, ServeGoesOnAroundIt) {
    const Misbehaviour& m = GetParam();
    constexpr double limit = 3;
    gb::set_call_timeout(limit);
    std::string line = m.line;
    if (const size_t at = line.find("within 0.3 s"); at != std::string::npos) line.replace(at, 12, "within 3 s");
    const std::string dir = panel_beside_sound("serve", m);
    std::string error;
    gb::Session s({dir + "/panel.cfg", {GAUGES_DIR}, 0, 18.0, "", {*gb::Aircraft::parse_setting("187=23", &error)}});
    ASSERT_TRUE(s.open(&error)) << error;
    if (m.click) s.click("", 20, 20, nullptr);
    const std::vector<gb::Rgba> resting = sound_pixels(s.picture());
    const auto said = [&](const nlohmann::json& problems) {
        for (const auto& p : problems)
            if (p.value("text", "").rfind(line, 0) == 0) return true;
        return false;
    };
    double longest = 0, longest_busy = 0;
    bool told = false, busy = false;
    ULONGLONG busy_since = 0;  // 0: not drawn busy now
    const ULONGLONG start = GetTickCount64();
    const ULONGLONG enough = m.stuck ? 10000 : 3000;  // a stuck module is told after the limit
    for (int i = 0; i < 1000 && !(told && i >= 12 && !busy_since) && GetTickCount64() - start < enough; ++i) {
        const ULONGLONG t0 = GetTickCount64();
        s.tick();
        const ULONGLONG t1 = GetTickCount64();
        longest = std::max(longest, double(t1 - t0) / 1000);
        const bool drawn_busy = s.picture().at(1, 1) == gb::Rgba{240, 170, 30, 255};  // the amber frame
        busy = busy || drawn_busy;
        busy_since = !drawn_busy ? 0 : busy_since ? busy_since : t1;
        if (busy_since) longest_busy = std::max(longest_busy, double(t1 - busy_since) / 1000);
        told = told || said(s.state(true)["problems"]);
        Sleep(10);
    }
    EXPECT_LT(longest, limit / 2) << "an update kept the page waiting";
    if (m.stuck)
        EXPECT_TRUE(busy) << "never drawn busy";
    else
        EXPECT_LT(longest_busy, limit / 2) << "drawn busy as if stuck";
    EXPECT_NE(sound_pixels(s.picture()), resting) << "the sound dial's needle did not turn";
    std::vector<std::string> at_end = s.finish();
    for (const std::string& said_at_end : at_end) told = told || said_at_end.rfind(line, 0) == 0;
    EXPECT_TRUE(told) << s.state(true)["problems"].dump() << (at_end.empty() ? "" : at_end[0]);
}

// render names it in one line on stderr and fails, the picture written.
TEST_P(Contain, RenderNamesItInOneLineAndFails) {
    const Misbehaviour& m = GetParam();
    const std::string out = scratch(std::string("render_") + m.fixture) + "/x.png";
    const Ran r = run_gaugebench(std::string("render --call-timeout 0.3 ") + (m.click ? "--click 20,20 " : "") + "\"" +
                                 fixture(m.fixture) + "\" -o \"" + out + "\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    const std::string line = "gaugebench render: " + m.line;
    if (m.found)
        EXPECT_EQ(r.err, line + "\n");
    else
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(gb::file_exists(out));
}

// Exceptions a module raises and handles itself reach its own handlers, not
// the guard: a C++ exception as this toolchain throws it, an access
// violation under a handler record of the module's, a C++ exception as MSVC
// builds throw them. Each reads the dial's variable as the sound dial does.
TEST(ContainExceptions, WhatTheModuleHandlesReachesItsOwnHandlers) {
    gb::Aircraft aircraft;
    aircraft.set(187, 23.0);
    gb::Host host(aircraft);
    for (const char* name : {"cxx_caught", "seh_caught", "msvc_caught"}) {
        SCOPED_TRACE(name);
        std::string error;
        gb::Gauge* g = host.place(fixture(name), {}, &error);
        ASSERT_TRUE(g) << error;
        host.install(*g);
        for (int i = 0; i < 3; ++i) host.tick();
        EXPECT_FALSE(g->faulted()) << g->module().fault();
        EXPECT_NEAR(*g->report()[1].reading, 23.0, 1e-9);
    }
    host.finish();
    EXPECT_TRUE(host.problems().empty()) << host.problems()[0];
}

// A C++ exception the module does not catch ends, in its own C runtime, in
// abort, which the host binds to the guard: the call fails, not the host.
TEST(ContainExceptions, AnUncaughtCxxExceptionFailsTheCallNotTheHost) {
    const Ran r = run_gaugebench("render \"" + fixture("cxx_uncaught") + "\" -o \"" + scratch("uncaught") + "/x.png\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_NE(r.err.find("gaugebench render: cxx_uncaught.gau: update: value callback of element 1: called abort, "
                         "which ends the program (as the C runtime does on an uncaught C++ exception or a failed "
                         "assertion)\n"),
              std::string::npos)
        << r.err;
}

namespace {

size_t lines(const std::string& s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// A value callback that returns no number is no fault but likely a mistake:
// render draws on and warns; check finds it.
TEST(ContainCommands, AReadingThatIsNoNumberIsAWarning) {
    const Ran r = run_gaugebench("render \"" + fixture("nan_reading") + "\" -o \"" + scratch("nan") + "/x.png\"");
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_EQ(r.err,
              "gaugebench render: warning: nan_reading.gau: update: value callback of element 1 returned NaN, which "
              "is no reading\n");
    const Ran check = run_gaugebench("check \"" + fixture("nan_reading") + "\"");
    EXPECT_EQ(check.status, 1u) << check.output();
    EXPECT_NE(check.out.find(": root/needle.callback: returns NaN for an input of"), std::string::npos) << check.out;
}

// A routine that unmasks every floating-point trap and calls a service: the
// host's code serves it with the host's own environment, and the gauge reads.
TEST(ContainCommands, TrapsARoutineUnmasksDoNotReachTheHostsServices) {
    const Ran r = run_gaugebench("render --set 187=23 \"" + fixture("sse_unmasked_service") + "\" -o \"" +
                                 scratch("unmasked") + "/x.png\"");
    EXPECT_EQ(r.status, 0u) << r.output();
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("sse_unmasked_service: manifold pressure 23.0 inHg, needle at"), std::string::npos) << r.out;
}

// render draws the faulted gauge as a crossed box, says so on stdout, names
// the fault in one line on stderr and fails.
TEST(ContainCommands, RenderOfAFaultingGaugeWritesTheCrossedBoxAndFails) {
    const std::string dir = scratch("render");
    const Ran r = run_gaugebench("render \"" + fixture("null_read") + "\" -o \"" + dir + "/x.png\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("gaugebench render: null_read.gau: update: value callback of element 1: access violation "
                          "reading 0x00000000",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.out.find("drawn crossed out"), std::string::npos) << r.out;
    const gb::Canvas p = read_png(dir + "/x.png").value_or(gb::Canvas());
    ASSERT_EQ(p.width, 305);
    EXPECT_EQ(p.at(0, 0), (gb::Rgba{200, 24, 24, 255}));
    EXPECT_EQ(p.at(40, 40), (gb::Rgba{200, 24, 24, 255}));  // on a diagonal
}

// One faulting gauge among six good ones: the six are drawn as on a sound
// panel, the seventh crossed out; one line on stderr, exit 1, and the run of
// a scenario on that panel does the same and still writes everything.
TEST(ContainCommands, PanelWithOneFaultingGaugeDrawsTheRestAndFails) {
    const std::string dir = scratch("panel");
    std::string config = gb::read_text_file(PANELS_DIR "/twin/panel.cfg").value_or("");
    const std::string rpm = "gauge01=zerpm1!zerpm1";
    ASSERT_NE(config.find(rpm), std::string::npos);
    config.replace(config.find(rpm), rpm.size(), "gauge01=null_read!null_read");
    std::ofstream(dir + "/panel.cfg", std::ios::binary) << config;
    ASSERT_TRUE(CopyFileA(PANELS_DIR "/twin/background.bmp", (dir + "/background.bmp").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(fixture("null_read").c_str(), (dir + "/null_read.gau").c_str(), FALSE));

    const Ran sound = run_gaugebench("panel \"" PANELS_DIR "/twin/panel.cfg\" -o \"" + dir + "/sound.png\"");
    ASSERT_EQ(sound.status, 0u) << sound.output();
    const Ran r = run_gaugebench("panel \"" + dir + "/panel.cfg\" -o \"" + dir + "/panel.png\" --report \"" + dir +
                                 "/report.json\"");
    EXPECT_EQ(r.status, 1u) << r.output();
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("gaugebench: null_read.gau: update: value callback of element 1: access violation", 0), 0u)
        << r.err;
    EXPECT_NE(r.out.find("7 gauges on 1224 x 400, after 36 updates"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  null_read at (336, 48): faulted, drawn crossed out\n"), std::string::npos) << r.out;

    const gb::Canvas a = read_png(dir + "/sound.png").value_or(gb::Canvas()),
                     b = read_png(dir + "/panel.png").value_or(gb::Canvas());
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // The faulted gauge's box (at 336, 48, 305 x 304) is crossed out; everything else is as on the sound panel.
    EXPECT_EQ(b.at(336, 48), (gb::Rgba{200, 24, 24, 255}));
    size_t differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!(x >= 336 && x < 336 + 305 && y >= 48 && y < 48 + 304) && !(a.at(x, y) == b.at(x, y))) ++differing;
    EXPECT_EQ(differing, 0u);
    const auto report = nlohmann::json::parse(gb::read_text_file(dir + "/report.json").value_or("{}"));
    ASSERT_EQ(report["gauges"].size(), 7u);
    EXPECT_EQ(report["gauges"][1]["fault"].get<std::string>().rfind("null_read.gau: update: ", 0), 0u);

    std::ofstream(dir + "/flight.json")
        << R"({"panel": "panel.cfg", "steps": [{"set": {"rpm": 2400}, "updates": 10, "frame": true}]})";
    const Ran run = run_gaugebench("run -q \"" + dir + "/flight.json\" -o \"" + dir + "/run\"");
    EXPECT_EQ(run.status, 1u) << run.output();
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("gaugebench: null_read.gau: update: ", 0), 0u) << run.err;
    for (const char* out : {"/run/panel.png", "/run/animation.png", "/run/report.json", "/run/events.jsonl"})
        EXPECT_TRUE(gb::file_exists(dir + out)) << out;
}

// The generate and query routines run as the panel system runs them, so a
// fault in either is caught by panel as by render and check: the gauge
// crossed out, one line, exit 1.
TEST(ContainCommands, PanelCatchesAFaultInGenerateOrQuery) {
    const std::string dir = scratch("generate_query");
    for (const char* name : {"generate_faults", "query_faults"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(CopyFileA(fixture(name).c_str(), (dir + "/" + name + ".gau").c_str(), FALSE));
        std::ofstream(dir + "/panel.cfg", std::ios::binary)
            << "[Window00]\nfile=background.bmp\ngauge00=zerpm1!zerpm1, 0, 0\ngauge01=" << name << "!" << name
            << ", 320, 0\n";
        CopyFileA(PANELS_DIR "/twin/background.bmp", (dir + "/background.bmp").c_str(), FALSE);
        const Ran r = run_gaugebench("panel \"" + dir + "/panel.cfg\" -o \"" + dir + "/panel.png\"");
        EXPECT_EQ(r.status, 1u) << r.output();
        EXPECT_EQ(lines(r.err), 1u) << r.err;
        const std::string routine = std::string(name).substr(0, std::string(name).find('_'));
        EXPECT_EQ(r.err.rfind("gaugebench: " + std::string(name) + ".gau: " + routine + ": access violation", 0), 0u)
            << r.err;
        EXPECT_NE(r.out.find("  " + std::string(name) + " at (320, 0): faulted, drawn crossed out\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(read_png(dir + "/panel.png").value_or(gb::Canvas()).at(320, 0), (gb::Rgba{200, 24, 24, 255}));
    }
}

// What a module does wrong as it is let go (here a service called from its
// deinit routine) fails the command and is said in its report as on stderr:
// a short scenario run, a panel and a gauge alone, each with its report.
TEST(ContainCommands, WhatGoesWrongAsAModuleIsReleasedIsInTheReportAsOnStderr) {
    const std::string dir = scratch("released");
    ASSERT_TRUE(CopyFileA(PANELS_DIR "/twin/background.bmp", (dir + "/background.bmp").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(fixture("service_in_deinit").c_str(), (dir + "/service_in_deinit.gau").c_str(), FALSE));
    std::ofstream(dir + "/panel.cfg")
        << "[Window00]\nfile=background.bmp\n"
           "gauge00=service_in_deinit!service_in_deinit, 16, 48\ngauge01=zerpm1!zerpm1, 336, 48\n";
    std::ofstream(dir + "/flight.json") << R"({"panel": "panel.cfg", "steps": [{"set": {"rpm": 2400}, "updates": 5}]})";
    const std::string line =
        "service_in_deinit.gau: module deinit called ElementListKill, which was not carried out; it calls no service";
    const struct {
        std::string args, command, report;
    } cases[] = {
        {"run -q \"" + dir + "/flight.json\" -o \"" + dir + "/run\"", "gaugebench: ", dir + "/run/report.json"},
        {"panel \"" + dir + "/panel.cfg\" -o \"" + dir + "/panel.png\" --report \"" + dir + "/panel.json\"",
         "gaugebench: ", dir + "/panel.json"},
        {"render \"" + fixture("service_in_deinit") + "\" -o \"" + dir + "/render.png\" --report \"" + dir +
             "/render.json\"",
         "gaugebench render: ", dir + "/render.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = run_gaugebench(c.args);
        EXPECT_EQ(r.status, 1u) << r.output();
        EXPECT_EQ(r.err, c.command + line + "\n");
        const auto report = nlohmann::json::parse(gb::read_text_file(c.report).value_or(""), nullptr, false);
        ASSERT_TRUE(report.is_object()) << c.report;
        EXPECT_EQ(report.value("release_faults", nlohmann::json()), nlohmann::json::array({line})) << report.dump();
        // The gauge as the last update left it, before it was killed: its needle read.
        ASSERT_FALSE(report["gauges"].empty());
        const auto& elements = report["gauges"][0]["elements"];
        EXPECT_EQ(report["gauges"][0]["name"], "service_in_deinit");
        EXPECT_TRUE(std::any_of(elements.begin(), elements.end(), [](const auto& e) { return e.contains("reading"); }))
            << elements.dump();
    }
}

// Bytes from a module reach the terminal escaped, and a report stays valid
// JSON: the gauge's name with a byte 0x80 in it.
TEST(ContainCommands, BytesFromAModuleAreShownEscaped) {
    std::vector<uint8_t> b = bytes_of(gau_path("zerpm1"));
    const std::string name("zerpm1\0", 7);
    auto it = std::search(b.begin(), b.end(), name.begin(), name.end());
    ASSERT_NE(it, b.end());
    it[5] = 0x80;
    const std::string dir = scratch("escaped");
    write_bytes(dir + "/odd.gau", b);
    const Ran check = run_gaugebench("check \"" + dir + "/odd.gau\"");
    EXPECT_EQ(check.status, 1u) << check.output();
    EXPECT_NE(check.out.find("name \"zerpm\\x80\" is not the file's name \"odd\""), std::string::npos) << check.out;
    const Ran render =
        run_gaugebench("render \"" + dir + "/odd.gau\" -o \"" + dir + "/odd.png\" --report \"" + dir + "/odd.json\"");
    EXPECT_EQ(render.status, 0u) << render.output();
    EXPECT_NE(render.out.find("zerpm\\x80"), std::string::npos) << render.out;
    const auto report = nlohmann::json::parse(gb::read_text_file(dir + "/odd.json").value_or(""), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["gauges"][0]["name"], "zerpm\\x80");
    for (const std::string& text : {check.output(), render.output()})
        for (const char c : text)
            ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(uint8_t(c)) << " in " << text;
}

// The loader does not map a file again that the process has loaded: a file
// replaced since (the old one moved aside) is refused, not taken for the
// proven one.
TEST(ModuleFile, AFileReplacedSinceItWasLoadedIsRefused) {
    const std::string dir = scratch("replaced");
    const std::string path = dir + "/replaced.gau";
    DeleteFileA((dir + "/before.gau").c_str());
    ASSERT_TRUE(CopyFileA(gau_path("zerpm1").c_str(), path.c_str(), FALSE));
    std::string error;
    auto first = gb::Module::load(path, &error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(MoveFileA(path.c_str(), (dir + "/before.gau").c_str()));
    ASSERT_TRUE(CopyFileA(gau_path("zemags").c_str(), path.c_str(), FALSE));
    EXPECT_FALSE(gb::Module::load(path, &error));
    EXPECT_NE(error.find("the process holds an earlier version of the file"), std::string::npos) << error;
}
