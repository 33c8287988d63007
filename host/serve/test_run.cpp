/*
 * Launches this same program as a child that tests one scenario, then gathers what the child left
 * behind. start() records the paths and process handles that finished() and stop() rely on. The
 * caller polls finished(), which returns at once while the child runs and gives the result a
 * single time; after that running_ is false and it returns nullopt until the next start. The
 * pictures stay in memory until a later result replaces them.
 */
#include "serve/test_run.h"

#include <windows.h>

#include "child_process.h"
#include "file_roles.h"
#include "files.h"
#include "text.h"

namespace gb {
namespace {

constexpr size_t picture_limit = 64u << 20;  // a picture read to be shown

// A picture that is absent, unreadable or over the limit comes back empty, so a missing image
// never fails the result.
std::vector<uint8_t> picture(const std::string& path) {
    if (path.empty()) return {};
    bool too_large = false;
    return read_file_at_most(path, picture_limit, &too_large).value_or(std::vector<uint8_t>());
}

// Whether `path` lies in `folder` itself, as the test's own outputs do.
bool inside(const std::string& path, const std::string& folder) {
    return !path.empty() && same_file(file_identity(folder_of(path)), file_identity(folder));
}

}  // namespace

TestRun::~TestRun() { stop(); }

// Termination is asynchronous, so this waits up to 5 s for the process to be gone before its
// handles are closed. Clearing running_ keeps a second call from closing them again.
void TestRun::stop() {
    if (!running_) return;
    TerminateProcess(process_, 998);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
    CloseHandle(thread_);
    running_ = false;
}

bool TestRun::start(const std::string& scenario, const std::string& out, const std::vector<std::string>& gauge_folders,
                    std::string* error) {
    stop();
    scenario_ = scenario;
    out_ = out;
    result_ = join_path(out, "result.json");
    said_ = join_path(out, "said.txt");
    std::vector<std::string> words = {"test", "--one-result", result_, "--out", out};
    for (const std::string& g : gauge_folders) words.insert(words.end(), {"--gauges", g});
    words.insert(words.end(), {"--", scenario});
    HANDLE said = inheritable_file(said_);
    PROCESS_INFORMATION pi{};
    const bool started =
        said != INVALID_HANDLE_VALUE && start_program(own_program(), command_line(words), nullptr, said, said, 0, &pi);
    // The child holds its own inherited handle, so the host's can go whether or not the start
    // succeeded.
    if (said != INVALID_HANDLE_VALUE) CloseHandle(said);
    if (!started) {
        if (error)
            *error = scenario + ": cannot start a process for the test (" + system_error_text(GetLastError()) + ")";
        return false;
    }
    process_ = pi.hProcess;
    thread_ = pi.hThread;
    running_ = true;
    started_ = std::chrono::steady_clock::now();
    return true;
}

std::optional<TestResult> TestRun::finished() {
    if (!running_) return std::nullopt;
    TestResult r;
    r.scenario = scenario_;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        // A zero wait only asks whether the process has ended, so the host's thread is never held
        // here.
        if (std::chrono::steady_clock::now() - started_ < limit) return std::nullopt;
        stop();
        r.failures.push_back(scenario_ + ": did not end within " + std::to_string(limit.count()) + " s; stopped");
    } else {
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        CloseHandle(process_);
        CloseHandle(thread_);
        running_ = false;
        // Replaces r whole, which is why the elapsed time is filled in only afterwards.
        r = child_result(scenario_, result_, said_, status);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    pictures_.clear();
    // Must precede the removals below. One entry is pushed for each picture, even if all three
    // images are empty, so indexes match r.pictures.
    for (const TestPicture& p : r.pictures)
        pictures_.push_back({picture(p.golden), picture(p.actual), picture(p.diff)});
    // What the test wrote here goes, now that it has been read: only the
    // files its result names, in this folder; its failures show them
    // rather than name them.
    const auto gone = [&](const std::string& f, const std::string& instead) {
        if (!inside(f, out_)) return;
        remove_file(f);
        for (std::string& line : r.failures)
            for (size_t at = line.find(f); at != line.npos; at = line.find(f, at + instead.size()))
                line.replace(at, f.size(), instead);
    };
    // The golden is not passed to gone(), so it stays on disk.
    for (const TestPicture& p : r.pictures) {
        gone(p.actual, "shown");
        gone(p.diff, "shown");
    }
    if (inside(r.replay, out_)) {
        remove_file(r.replay);
        // Lines naming the replay are dropped, not reworded, since that file no longer exists.
        std::erase_if(r.failures, [&](const std::string& line) { return line.find(r.replay) != line.npos; });
    }
    remove_file(result_);
    remove_file(said_);
    return r;
}

}  // namespace gb
