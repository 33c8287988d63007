#include "tester.h"

#include <algorithm>
#include <chrono>

#include "expectation.h"
#include "file_roles.h"
#include "files.h"
#include "player.h"
#include "png.h"
#include "scenario.h"
#include "text.h"

namespace gb {
namespace {

using nlohmann::json;

// The file's name without its folder and without `suffix` (any case).
std::string base_name(const std::string& path, std::string_view suffix) {
    std::string name = path.substr(path.find_last_of("/\\") + 1);
    if (name.size() > suffix.size() && same_name(std::string_view(name).substr(name.size() - suffix.size()), suffix))
        name.resize(name.size() - suffix.size());
    return name;
}

// A picture checked at a step, held until the whole scenario has run.
struct Checked {
    std::string step;
    PictureCheck check;
};

// Where the first problem that no step expected showed: in which step, and
// after how much of it: -1 before the step began (only the first: as the
// panel loaded), 0 once its settings and click were made, N after its Nth
// update.
struct FaultAt {
    int step = -1;  // none yet
    long done = -1;
};

// The step of a scenario's text cut after `done` of its updates (done as
// FaultAt counts it; `updates` the step's own), its ramps cut where they
// stood then; its expectations left out.
json cut_step(json step, long done, long updates) {
    step.erase("expect");
    if (done < 0) return json::object();
    if (done >= updates) return step;
    step.erase("advance");
    step.erase("updates");
    if (done == 0) {
        step.erase("ramp");
    } else {
        step["updates"] = done;
        if (step.contains("ramp"))
            for (json& ends : step["ramp"]) {
                const double from = ends[0].get<double>(), to = ends[1].get<double>();
                ends[1] = from + (to - from) * (double(done) / double(updates));  // as the step stood then
            }
    }
    return step;
}

// The scenario as a replay to its fault: the same text but the steps cut
// where the fault showed and their expectations left out (a step left with
// nothing to do goes too), the panel taken from the folder the replay is
// written to, and a gauge alone from where the test found its module.
std::string replay_text(const std::string& text, const Scenario& sc, const Runner& runner, FaultAt fault, bool moved) {
    json root = json::parse(text);
    json kept = json::array();
    for (size_t i = 0; i <= size_t(fault.step) && i < root["steps"].size(); ++i) {
        json step =
            cut_step(root["steps"][i], size_t(fault.step) == i ? fault.done : sc.steps[i].updates, sc.steps[i].updates);
        if (step.size() > (step.contains("note") ? 1u : 0u)) kept.push_back(step);
    }
    if (kept.empty()) kept.push_back({{"frame", true}});  // the panel loaded, no update run
    const long done = std::min(fault.done, sc.steps[size_t(fault.step)].updates);
    kept.back()["note"] = "the test's fault shows " +
                          (done < 0    ? std::string("as the panel loads")
                           : done == 0 ? std::string("before this step's updates")
                                       : "after " + counted(done, "update") + " of this step") +
                          " (" + sc.path + " steps[" + std::to_string(fault.step) + "])";
    root["steps"] = kept;
    if (runner.alone())
        root["gauge"] = full_path(runner.panel().gauges[0]->module().path());  // wherever the test found it
    else if (moved)
        root["panel"] = full_path(sc.panel);
    return root.dump(2) + "\n";
}

}  // namespace

std::string scenario_stem(const std::string& path) {
    const std::string test = base_name(path, ".test.json");
    return test != base_name(path, "") ? test : base_name(path, ".json");
}

TestResult run_test(const std::string& scenario, const TestOptions& o) {
    const std::string& path = scenario;
    const auto start = std::chrono::steady_clock::now();
    TestResult r;
    r.scenario = path;
    const auto done = [&] {
        r.passed = r.failures.empty();
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return r;
    };
    std::string e;
    const auto text = read_text_file(path);
    if (!text) {
        r.failures.push_back(path + ": cannot read the scenario file (" + unreadable_reason(path) + ")");
        return done();
    }
    auto sc = parse_scenario(*text, path, &e);
    Aircraft aircraft;
    Host host(aircraft);
    std::vector<std::string> file_errors;  // of the panel file's window: each fails the test
    FileRoles roles;                       // what the test reads, which its outputs must not be
    auto loaded = sc ? load_scenario(host, *sc, o.gauge_folders, {}, &file_errors, &roles, &e) : std::nullopt;
    if (!loaded) {
        r.failures.push_back(e);
        return done();
    }
    for (const std::string& line : file_errors) r.failures.push_back(line);
    Runner& runner = *loaded;

    std::vector<std::string> allowed, told;  // fault texts expected so far; problem lines already failed
    std::vector<Checked> pictures;
    std::vector<ClickRecord> clicks;
    size_t events_from = 0;
    FaultAt fault;
    // The first problem line that no text of `expected` is part of and that
    // has not failed already.
    const auto unexpected = [&](const std::vector<std::string>& expected) {
        for (const std::string& line : runner.problems()) {
            bool known = std::find(told.begin(), told.end(), line) != told.end();
            for (const std::string& a : expected) known = known || line.find(a) != std::string::npos;
            if (!known) return true;
        }
        return false;
    };
    // Every problem line no expected text is part of fails the test, once.
    const auto unexpected_problems = [&](const std::string& at) {
        for (const std::string& line : runner.problems()) {
            bool expected = false;
            for (const std::string& a : allowed) expected = expected || line.find(a) != std::string::npos;
            if (expected || std::find(told.begin(), told.end(), line) != told.end()) continue;
            told.push_back(line);
            r.failures.push_back(at + ": " + line);
        }
    };
    for (const ScenarioStep& s : sc->steps) {
        const std::string at = "steps[" + std::to_string(s.index) + "]";
        // Where in the step a problem its expectations do not allow first shows, for the replay.
        std::vector<std::string> expected = allowed;
        if (s.expect) expected.insert(expected.end(), s.expect->faults.begin(), s.expect->faults.end());
        const long start = runner.updates();
        const auto watch = [&](long done) {
            if (fault.step < 0 && unexpected(expected)) fault = {s.index, done};
            return true;
        };
        watch(-1);
        begin_step(
            runner, s, [](const std::string&) {}, &clicks);
        watch(0);
        step_updates(runner, s, [&](long n) { return watch(n - start); });
        if (s.expect) {
            ++r.expectations;
            const ExpectContext c{runner, events_from};
            CheckResult checked = check_expectation(*s.expect, c);
            if (s.expect->events) events_from = aircraft.events.size();
            for (const std::string& f : checked.failures) r.failures.push_back(at + ".expect." + f);
            for (PictureCheck& p : checked.pictures) pictures.push_back({at, std::move(p)});
            const std::vector<std::string> lines = runner.problems();
            for (const std::string& f : s.expect->faults) {
                bool shown = false;
                for (const std::string& line : lines) shown = shown || line.find(f) != std::string::npos;
                if (!shown)
                    r.failures.push_back(
                        at + ".expect.faults: no problem holds \"" + printable(f) + "\"" +
                        (lines.empty() ? " (the host has none)" : " (the host says: " + lines[0] + ")"));
                allowed.push_back(f);
            }
        }
        unexpected_problems(at);
    }
    runner.finish();
    if (fault.step < 0 && unexpected(allowed)) fault = {int(sc->steps.size()) - 1, sc->steps.back().updates};
    unexpected_problems("at the end");

    // What the test writes, held against what it reads before anything is written.
    const std::string stem = scenario_stem(path);
    const auto output = [&](const std::string& beside, const std::string& name) {
        return o.out.empty() ? join_path(folder_of(beside), name) : join_path(o.out, stem + "." + name);
    };
    for (Checked& c : pictures) {
        PictureCheck& p = c.check;
        TestPicture t{c.step, p.expected->file};
        const std::string name = base_name(t.golden, ".png");
        if (p.passed()) {
            t.outcome = "same";
        } else if (o.update) {
            t.outcome = p.golden ? "replaced" : file_exists(t.golden) ? "replaced" : "written";
            t.detail = p.golden ? p.comparison.describe(p.actual, *p.golden) : p.golden_error;
            roles.write("the golden of " + c.step, t.golden);
        } else {
            t.outcome = p.golden ? "differs" : "missing";
            t.detail = p.golden ? p.comparison.describe(p.actual, *p.golden) : p.golden_error;
            t.actual = output(t.golden, name + ".actual.png");
            roles.write("the actual picture", t.actual);
            if (p.golden) {
                t.diff = output(t.golden, name + ".diff.png");
                roles.write("the diff picture", t.diff);
            }
        }
        if (t.outcome != "written" && t.outcome != "replaced") roles.read("the golden of " + c.step, t.golden);
        r.pictures.push_back(t);
    }
    std::string replay;
    if (fault.step >= 0) {
        replay = output(path, stem + ".fault.json");
        roles.write("the fault's replay", replay);
    }
    if (const std::string clash = roles.clash(); !clash.empty()) {
        r.failures.push_back(clash);
        return done();
    }
    if (!o.out.empty() && !make_folders(o.out, &e)) {
        r.failures.push_back(e);
        return done();
    }

    for (size_t i = 0; i < pictures.size(); ++i) {
        const PictureCheck& p = pictures[i].check;
        TestPicture& t = r.pictures[i];
        const std::string given = printable(p.expected->given);
        if (t.outcome == "same" || t.outcome == "written" || t.outcome == "replaced") {
            // What an earlier failure of this picture left beside it is out of date now.
            if (o.out.empty())
                for (const char* left : {".actual.png", ".diff.png"})
                    if (const std::string old = output(t.golden, base_name(t.golden, ".png") + left); file_exists(old))
                        remove_file(old);
        }
        if (t.outcome == "same") continue;
        if (!make_folders(folder_of(t.actual.empty() ? t.golden : t.actual), &e)) {
            r.failures.push_back(t.step + ".expect.picture: " + e);
            continue;
        }
        if (t.outcome == "written" || t.outcome == "replaced") {
            if (!write_png(p.actual, t.golden, &e)) {
                r.failures.push_back(t.step + ".expect.picture: " + e);
                continue;
            }
            r.updates.push_back(t.outcome == "written" ? "wrote " + t.golden + " (new)"
                                                       : "replaced " + t.golden + " (" + t.detail + ")");
            continue;
        }
        const bool wrote =
            write_png(p.actual, t.actual, &e) &&
            (t.diff.empty() || write_png(diff_picture(*p.golden, p.actual, p.expected->tolerance), t.diff, &e));
        std::string line = t.step + ".expect.picture " + given + ": ";
        if (t.outcome == "missing")
            line += (file_exists(t.golden) ? "cannot be read (" + t.detail + ")" : "no such golden") +
                    "; --update writes it; actual " + t.actual;
        else
            line += t.detail +
                    (p.expected->tolerance.pixels > 0
                         ? " (at most " + std::to_string(p.expected->tolerance.pixels) + " may)"
                         : "") +
                    "; actual " + t.actual + ", diff " + t.diff;
        r.failures.push_back(wrote ? line : line + " (not written: " + e + ")");
    }
    if (!replay.empty()) {
        const std::string body = replay_text(*text, *sc, runner, fault, !o.out.empty());
        if (write_file_atomic(replay, body, &e)) {
            r.replay = replay;
            r.failures.push_back("replay the fault: gaugebench run " + replay + " -o DIR");
        } else {
            r.failures.push_back("the fault's replay: " + e);
        }
    }
    return done();
}

json TestResult::to_json() const {
    json p = json::array();
    for (const TestPicture& t : pictures)
        p.push_back({{"step", t.step},
                     {"golden", t.golden},
                     {"actual", t.actual},
                     {"diff", t.diff},
                     {"outcome", t.outcome},
                     {"detail", t.detail}});
    return {{"scenario", scenario}, {"passed", passed}, {"failures", failures},         {"updates", updates},
            {"pictures", p},        {"replay", replay}, {"expectations", expectations}, {"seconds", seconds}};
}

std::optional<TestResult> TestResult::from_json(const json& j) {
    try {
        TestResult r;
        r.scenario = j.at("scenario").get<std::string>();
        r.passed = j.at("passed").get<bool>();
        r.failures = j.at("failures").get<std::vector<std::string>>();
        r.updates = j.at("updates").get<std::vector<std::string>>();
        for (const json& p : j.at("pictures"))
            r.pictures.push_back(
                {p.at("step"), p.at("golden"), p.at("actual"), p.at("diff"), p.at("outcome"), p.at("detail")});
        r.replay = j.at("replay").get<std::string>();
        r.expectations = j.at("expectations").get<int>();
        r.seconds = j.at("seconds").get<double>();
        return r;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

namespace {

bool is_test_file(const std::string& name) {
    return name.size() > 10 && same_name(std::string_view(name).substr(name.size() - 10), ".test.json");
}

}  // namespace

TestResult child_result(const std::string& scenario, const std::string& result, const std::string& said,
                        uint32_t status) {
    constexpr size_t result_limit = 4u << 20;
    bool too_large = false;
    const auto text = read_file_at_most(result, result_limit, &too_large);
    const auto j = text ? json::parse(text->begin(), text->end(), nullptr, false) : json();
    if (auto told = TestResult::from_json(j)) return *told;
    TestResult r;
    r.scenario = scenario;
    std::string last = read_text_file(said).value_or("");
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.find_last_of('\n') + 1);
    r.failures.push_back(scenario + ": the test's process ended with status " + hex(status) +
                         " before it said how the test went" + (last.empty() ? "" : ": " + last));
    return r;
}

void tests_in(const std::string& folder, std::vector<std::string>& out) {
    std::vector<std::string> entries = folder_entries(folder);
    std::sort(entries.begin(), entries.end());
    for (const std::string& e : entries) {
        const std::string path = join_path(folder, e.back() == '/' ? e.substr(0, e.size() - 1) : e);
        if (e.back() == '/') {
            if (!is_link(path)) tests_in(path, out);
        } else if (is_test_file(e)) {
            out.push_back(path);
        }
    }
}

}  // namespace gb
