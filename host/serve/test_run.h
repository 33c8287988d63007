// A test run for the page: `gaugebench test` on one scenario, in a process
// of its own, so that the panel goes on while it runs and a test that hangs
// or faults harms nothing here. Its pictures (the golden, the actual and the
// diff of each picture compared) are read once it ends, to be shown, and
// the files it wrote into its folder, each named in its result, removed.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tester.h"

namespace gb {

class TestRun {
public:
    TestRun() = default;
    TestRun(const TestRun&) = delete;
    TestRun& operator=(const TestRun&) = delete;
    ~TestRun();  // a test still running is stopped

    // Starts the test of `scenario`, writing into `out` (a folder of the
    // host's own) alone; false with the reason when it cannot start.
    bool start(const std::string& scenario, const std::string& out, const std::vector<std::string>& gauge_folders,
               std::string* error);
    bool running() const { return running_; }
    // Once the test has ended (or been stopped at the time limit): how it
    // went, its pictures read; nullopt while it runs.
    std::optional<TestResult> finished();

    struct Pictures {
        std::vector<uint8_t> expected, actual, diff;  // PNG files; empty where there is none
    };
    const std::vector<Pictures>& pictures() const { return pictures_; }  // of the last result, as its pictures

    static constexpr std::chrono::seconds limit{120};

private:
    void stop();

    void* process_ = nullptr;  // the test's process and its first thread, while it runs
    void* thread_ = nullptr;
    bool running_ = false;
    std::string scenario_, out_, result_, said_;
    std::chrono::steady_clock::time_point started_;
    std::vector<Pictures> pictures_;
};

}  // namespace gb
