#include "program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "files.h"
#include "isolation/module_process.h"
#include "process.h"

namespace test {
namespace {

// The tests run from their own folder: their hosts start the module
// processes from the program's.
const bool module_processes_found = (gb::set_module_process_program(MODULES_EXE), true);

}  // namespace

std::string temp_file(const char* prefix) {
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, prefix, 0, name);
    return name;
}

namespace {

// Where the system takes `path` to, links followed; empty when it cannot say.
std::string resolved(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    char out[4 * MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleA(h, out, sizeof out, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    return n > 0 && n < sizeof out ? std::string(out, n) : "";
}

// Removes what `dir` holds; the links found there, left as they are, in *links.
void empty_folder(const std::string& dir, std::vector<std::string>* links) {
    const std::string within = resolved(dir);
    WIN32_FIND_DATAA f;
    HANDLE h = FindFirstFileA((dir + "/*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = f.cFileName, path = dir + "/" + name;
        if (name == "." || name == "..") continue;
        // Windows marks its links and Wine its links to folders; Wine's links to
        // files look like files, and deleting one deletes what it points to.
        if (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT || within.empty() ||
            resolved(path) != within + "\\" + name) {
            links->push_back(path);
        } else if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            empty_folder(path, links);
            RemoveDirectoryA(path.c_str());
        } else {
            DeleteFileA(path.c_str());
        }
    } while (FindNextFileA(h, &f));
    FindClose(h);
}

}  // namespace

std::string scratch_folder(const std::string& path) {
    const std::string dir = std::string(SOURCE_DIR) + "/build/tmp/" + path;
    std::string error;
    EXPECT_TRUE(gb::make_folders(dir, &error)) << error;
    std::vector<std::string> links;
    empty_folder(dir, &links);
    for (const std::string& link : links) ADD_FAILURE() << link << ": a link in a scratch folder, left as it is";
    return dir;
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    EXPECT_TRUE(out.flush()) << "cannot write " << path;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    return gb::read_file(path).value_or(std::vector<uint8_t>{});
}

std::optional<gb::Canvas> decode_png(const std::vector<uint8_t>& bytes) {
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    if (!px) return std::nullopt;
    gb::Canvas c(w, h);
    std::memcpy(c.pixels.data(), px, size_t(w) * h * 4);
    stbi_image_free(px);
    return c;
}

std::optional<gb::Canvas> read_png(const std::string& path) {
    const auto bytes = gb::read_file(path);
    return bytes ? decode_png(*bytes) : std::nullopt;
}

Ran run_gaugebench(const std::string& args) {
    const std::string out_path = temp_file("gbo"), err_path = temp_file("gbe");
    HANDLE out = inheritable_file(out_path), err = inheritable_file(err_path);
    PROCESS_INFORMATION pi{};
    Ran r;
    if (!start_program(GAUGEBENCH_EXE, args, GetStdHandle(STD_INPUT_HANDLE), out, err, 0, &pi)) {
        ADD_FAILURE() << "cannot start " << GAUGEBENCH_EXE;
        r.status = 999;
    } else if (!end_program(pi, 60000, &r.status)) {
        ADD_FAILURE() << "gaugebench " << args << " did not end within a minute";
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

namespace {

// How many threads of this program have started: the loader calls the TLS
// callbacks on each new thread once the system has set it up, before the
// thread's own code runs.
volatile LONG threads_started = 0;

void NTAPI on_tls_event(void*, DWORD reason, void*) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&threads_started);
}

}  // namespace

// In the program's list of TLS callbacks (between the C runtime's .CRT$XLA
// and .CRT$XLZ markers).
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK gbtest_tls_callback = on_tls_event;

// GoogleTest keeps what each thread records (traces, results) with the help
// of a watcher thread of its own, which it starts the first time a thread
// records something: for the main thread of a quick test with a
// SCOPED_TRACE, just before the program ends. Wine cannot end a process
// while one of its threads is still being set up (the process dies of
// SIGSEGV after every test passed), so the main thread makes its first
// record here and the tests begin once the watcher has started.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const LONG before = threads_started;
    { const testing::ScopedTrace first(__FILE__, __LINE__, "starting GoogleTest's watcher thread"); }
    const ULONGLONG since = GetTickCount64();
    while (threads_started == before && GetTickCount64() - since < 10000) Sleep(1);
    if (threads_started == before) std::fprintf(stderr, "GoogleTest's watcher thread did not start within 10 s\n");
    return RUN_ALL_TESTS();
}
