// gaugebench test PATH...: scenario files, or folders of them, played as
// tests, each in a process of its own, several at once: a line for each as
// it ends, a summary, and the reports a CI system or a person reads.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expectation.h"
#include "command.h"
#include "files.h"
#include "panel.h"
#include "test_report.h"
#include "tester.h"
#include "text.h"

namespace gb {
namespace {

constexpr std::string_view command = "test";

// Serves both sides of the command: the parent that starts the tests, and the child that gets
// one_result and plays one. A jobs of 0 means that --jobs was not given. call_timeout is the
// option itself, not its value, so that run_child can tell whether it was given and pass its text
// on.
struct TestArgs {
    std::vector<std::string> paths, gauges;
    std::string out, junit, html, one_result;
    bool update = false, tap = false, json = false, quiet = false;
    unsigned jobs = 0;
    double timeout = 600;
    CLI::Option* call_timeout = nullptr;
};

// One test run by a child, as the child says it went; the child's own
// words when it ended without saying.
TestResult run_child(const TestArgs& a, const std::string& scenario, const std::string& scratch, size_t n) {
    // The index keeps children that run at once apart: test 3 uses 3.json for its result and 3.txt
    // for what it prints.
    const std::string result = join_path(scratch, std::to_string(n) + ".json"),
                      said = join_path(scratch, std::to_string(n) + ".txt");
    // Just what changes how a test plays is passed on. The report, stream, job and --timeout
    // options stay with the parent, which collects the results and does the waiting.
    std::vector<std::string> words = {"test", "--one-result", result};
    if (a.update) words.push_back("--update");
    if (!a.out.empty()) words.insert(words.end(), {"--out", a.out});
    for (const std::string& g : a.gauges) words.insert(words.end(), {"--gauges", g});
    // Left out when not given, so the child falls back on its own default.
    if (a.call_timeout->count() > 0) words.insert(words.end(), {"--call-timeout", a.call_timeout->as<std::string>()});
    // The "--" ends the options, so a scenario whose name begins with a dash is still taken as a
    // path.
    words.insert(words.end(), {"--", scenario});
    TestResult r;
    r.scenario = scenario;
    HANDLE out = inheritable_file(said);
    PROCESS_INFORMATION pi{};
    uint32_t status = 0;
    const auto start = std::chrono::steady_clock::now();
    if (out == INVALID_HANDLE_VALUE || !start_program(own_program(), command_line(words), nullptr, out, out, 0, &pi)) {
        r.failures.push_back(scenario + ": cannot start a process for the test (" + system_error_text(GetLastError()) +
                             ")");
    } else if (!end_program(pi, DWORD(a.timeout * 1000), &status)) {
        // The limit is handed over in milliseconds: 600 s becomes 600000, and the largest
        // --timeout, 86400 s, becomes 86400000, which still fits a DWORD.
        r.failures.push_back(scenario + ": did not end within " + number_text(a.timeout) + " s (--timeout); stopped");
    }
    // Closed before the file is read and removed below, as an open handle can keep Windows from
    // deleting it.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    // A failure noted above means there is no finished child to ask. Otherwise this replaces the
    // whole of r, which is why the seconds are set after it; they include starting the process.
    if (r.failures.empty()) r = child_result(scenario, result, said, status);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Both files must go, or the scratch folder is not empty and test_command cannot remove it.
    remove_file(result);
    remove_file(said);
    return r;
}

// What a person reads as a test ends: PASS or FAIL, the file, and under a
// failure its lines.
std::string outcome_lines(const TestResult& r) {
    char time[32];
    std::snprintf(time, sizeof time, " (%.2f s)", r.seconds);
    std::string s = (r.passed ? "PASS  " : "FAIL  ") + terminal_text(r.scenario) + time + "\n";
    for (const std::string& u : r.updates) s += "      " + terminal_text(u) + "\n";
    for (const std::string& f : r.failures) s += "      " + terminal_text(f) + "\n";
    return s;
}

// The child's side of run_child. It exits with success even when the test failed, because the
// verdict is in the result file; a failing status here means that the result could not be written.
// It must not return, or test_command would go on to start children of its own.
void one_test(const TestArgs& a) {
    if (a.paths.size() != 1) usage_error(command, "--one-result takes one scenario");
    TestOptions o;
    o.gauge_folders = gauge_folders(a.gauges);
    o.update = a.update;
    o.out = a.out;
    std::string e;
    if (!write_file_atomic(a.one_result, run_test(a.paths[0], o).to_json().dump() + "\n", &e)) fail(command, e);
    exit_with(exit_success);
}

void test_command(const TestArgs& a) {
    if (!a.one_result.empty()) one_test(a);
    if (a.tap && a.json) usage_error(command, "--tap and --json both print on stdout; give one");
    std::vector<std::string> files;
    for (const std::string& p : a.paths) {
        if (folder_exists(p)) {
            // Counted per folder, so an empty one is an error even when other paths bring tests;
            // otherwise a mistyped folder could pass unnoticed.
            const size_t before = files.size();
            tests_in(p, files);
            if (files.size() == before) fail(command, p + ": holds no test files (*.test.json)");
        } else if (file_exists(p)) {
            // A file named outright is taken whatever its ending; the *.test.json pattern applies
            // to folders.
            files.push_back(p);
        } else {
            usage_error(command, p + ": no such file or folder");
        }
    }
    // With --out every test writes into one folder, by its scenario's name.
    if (!a.out.empty())
        for (size_t i = 0; i < files.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (scenario_stem(files[i]) == scenario_stem(files[j]) && files[i] != files[j])
                    usage_error(command, files[j] + " and " + files[i] +
                                             " would write the same files into --out; run them apart");
    // Inputs and outputs are gathered and checked before the scratch folder is made, so a clash
    // ends the command before a test has run.
    FileRoles roles;
    for (const std::string& f : files) roles.read("a scenario", f);
    if (!a.junit.empty()) roles.write("--junit", a.junit);
    const std::string html_page = a.html.empty() ? "" : join_path(a.html, "index.html");
    if (!html_page.empty()) roles.write("--html", html_page);
    check_outputs(command, roles);

    std::string e;
    wchar_t temp[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so
    // just a count between the two is a usable length. Otherwise the scratch folder goes into the
    // current one.
    const DWORD got = GetTempPathW(DWORD(std::size(temp)), temp);
    const std::string scratch = join_path(got > 0 && got < std::size(temp) ? narrow(std::wstring(temp, got)) : ".",
                                          "gaugebench-test-" + random_id());
    if (!make_folders(scratch, &e)) fail(command, e);
    // hardware_concurrency may return 0, which the clamp lifts to 1. With 8 processors and 3 files
    // this gives 3 workers, with -j 2 it gives 2. The inner max keeps the upper bound from falling
    // below the lower, which clamp requires.
    const unsigned jobs = std::clamp<unsigned>(a.jobs ? a.jobs : std::thread::hardware_concurrency(), 1,
                                               unsigned(std::max<size_t>(files.size(), 1)));
    const auto start = std::chrono::steady_clock::now();
    // Sized before the workers start, so each writes its own element without a lock and nothing is
    // moved under them. The reports thus follow the order of files, not the order of ending.
    std::vector<TestResult> results(files.size());
    std::atomic<size_t> next{0};
    // Guards ended and stdout, so the lines of two tests do not mix.
    std::mutex say;
    size_t ended = 0;
    if (a.tap) std::printf("TAP version 13\n1..%zu\n", files.size());
    std::fflush(stdout);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            // The atomic increment hands each index to one worker. With 3 files and 2 workers, 0,
            // 1 and 2 are taken once, and the workers stop on drawing 3 and 4.
            for (size_t i; (i = next++) < files.size();) {
                // Runs outside the lock; inside it, the tests would run one at a time.
                results[i] = run_child(a, files[i], scratch, i);
                std::lock_guard lock(say);
                ++ended;
                // TAP numbers follow the order of ending: if the third file ends first, it is test
                // 1. Every test is printed even with --quiet, since the plan line has promised
                // that many.
                if (a.tap)
                    std::fputs(tap_lines(results[i], ended).c_str(), stdout);
                else if (!a.json && (!a.quiet || !results[i].passed))
                    std::fputs(outcome_lines(results[i]).c_str(), stdout);
                std::fflush(stdout);
            }
        });
    // After the joins no worker is left, so results can be read without the lock.
    for (std::thread& t : workers) t.join();
    // Removes just an empty folder, and a failure to do so does not affect the outcome.
    RemoveDirectoryW(widen(scratch).c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    size_t failed = 0, goldens = 0;
    // The comma makes both sums the loop's body; a failed test adds 1 to the first.
    for (const TestResult& r : results) failed += !r.passed, goldens += r.updates.size();
    if (a.json) std::printf("%s\n", results_json(results, seconds).dump(2).c_str());
    // Written after the JSON is printed, so a report that cannot be written still leaves the
    // results on stdout.
    if (!a.junit.empty() && !write_file_atomic(a.junit, junit_xml(results, seconds), &e)) fail(command, e);
    if (!html_page.empty() &&
        (!make_folders(a.html, &e) || !write_file_atomic(html_page, html_report(results, seconds), &e)))
        fail(command, e);
    std::string summary = counted(long(files.size()), "test") + ": " + std::to_string(files.size() - failed) +
                          " passed, " + std::to_string(failed) + " failed, in ";
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s (%u at once)", seconds, jobs);
    summary += time;
    if (goldens > 0) summary += "; " + counted(long(goldens), "golden") + " written";
    // The TAP and JSON streams stay as they are: the summary goes to stderr there.
    std::fprintf(a.tap || a.json ? stderr : stdout, "%s\n", summary.c_str());
    if (!a.junit.empty() && !a.tap && !a.json) std::printf("JUnit report %s\n", a.junit.c_str());
    if (!html_page.empty() && !a.tap && !a.json) std::printf("HTML report %s\n", html_page.c_str());
    std::fflush(stdout);
    exit_with(failed ? exit_failure : exit_success);
}

}  // namespace

void add_test_command(CLI::App& app) {
    auto a = std::make_shared<TestArgs>();
    CLI::App* c = app.add_subcommand("test", "Play scenarios as tests: their expectations, golden pictures and faults");
    c->add_option("paths", a->paths, "Scenario files, or folders searched for *.test.json")->required();
    c->add_flag("--update", a->update, "Write missing golden pictures and replace those that differ, saying which");
    c->add_option("--out", a->out,
                  "DIR: write the actual and diff pictures and the fault replays here (made when missing) instead "
                  "of beside the goldens and scenarios");
    c->add_option("--junit", a->junit, "FILE: write a JUnit XML report, one test case per scenario");
    c->add_flag("--tap", a->tap, "Print TAP (version 13) on stdout instead of the lines");
    c->add_flag("--json", a->json, "Print one JSON document of every result at the end instead of the lines");
    c->add_option("--html", a->html,
                  "DIR: write DIR/index.html, every failed picture's golden, actual and diff side by side");
    // The range refuses 0, which keeps that value free to mean one per processor.
    c->add_option("-j,--jobs", a->jobs, "Tests run at once (default: one per processor)")->check(CLI::Range(1, 256));
    // default_str sets just the text that the help shows; the value itself is the 600 in TestArgs,
    // so change both together.
    c->add_option("--timeout", a->timeout, "Seconds one test may take before it is stopped and fails")
        ->default_str("600")
        ->check(within(1, 86400));
    c->add_flag("-q,--quiet", a->quiet, "Print only the failures and the summary");
    add_gauges_option(c, a->gauges, gauges_folder_help);
    add_call_timeout_option(c);
    // Must follow add_call_timeout_option, because get_option throws for an option that has not
    // been added.
    a->call_timeout = c->get_option("--call-timeout");
    c->add_option("--one-result", a->one_result, "FILE: run the one test in this process, its result there")
        ->group("");  // how the command runs each test; not for a person
    set_help_footer(c,
                    "Prints a line for each test as it ends (PASS or FAIL, and under a failure what failed), then "
                    "a summary. A picture that differs from its golden leaves NAME.actual.png and NAME.diff.png "
                    "beside the golden (NAME.png), and a test that faults leaves SCENARIO.fault.json, which replays "
                    "it to the fault. The file format is at the top of host/expectation.h.",
                    {"gaugebench test tests/gauges", "gaugebench test my/tests --junit junit.xml --html report",
                     "gaugebench test my/rpm.test.json --update"},
                    "Exit status: 0 every test passed, 1 a test failed, 2 the command line is wrong.");
    c->callback([a] { test_command(*a); });
}

}  // namespace gb
