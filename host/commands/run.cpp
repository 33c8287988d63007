// gaugebench run SCENARIO.json -o DIR: plays a scenario on its panel into
// frames, an animation, an event log, a report and the readings at each
// frame (plotted with --plot), with progress and a summary.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "command.h"
#include "files.h"
#include "panel.h"
#include "player.h"
#include "text.h"

namespace gb {
namespace {

constexpr std::string_view command = "";  // errors say "gaugebench: ..."

// The parser writes into these fields through the references bound in add_run_command, so a
// default here is what run_command sees when an option is not given.
struct RunArgs {
    std::string scenario, out;
    std::vector<std::string> gauges;
    bool quiet = false, force = false, plot = false;
    std::string missing = "fail";
};

// Relies on fail not returning: sc and summary are dereferenced right after their checks.
void run_command(const RunArgs& a) {
    std::string e;
    auto sc = read_scenario(a.scenario, &e);
    if (!sc) fail(command, e);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    // Started after the scenario is read, so the "played in" time covers the option setup and
    // play_scenario but not the reading of the JSON.
    QueryPerformanceCounter(&t0);
    PlayOptions options;
    options.out = a.out;
    options.force = a.force;
    options.gauge_folders = gauge_folders(a.gauges);
    options.warn = [](const std::string& line) { print_warning(line); };
    options.note = [](const std::string& line) { print_note(command, line); };
    // Just the exact text "ok" lets gauges be missing; the default "fail" and other text leave it
    // off.
    options.missing_ok = a.missing == "ok";
    options.plot = a.plot;
    if (!a.quiet)
        options.progress = [](const std::string& line) {
            std::printf("%s\n", terminal_text(line).c_str());  // a note is the scenario's text
            // Stdout is buffered when it goes to a pipe or file; without the flush, progress would
            // arrive there in lumps or at the end.
            std::fflush(stdout);
        };
    auto summary = play_scenario(*sc, options, &e);
    if (!summary) fail(command, e);
    QueryPerformanceCounter(&t1);
    // Ticks over ticks per second. Both are made double first, since whole-number division would
    // drop the fraction: 25000000 ticks at 10000000 per second give 2.5, not 2.
    const double wall = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);

    std::printf("summary: %s, %.2f s of host time at %g per second, played in %.1f s\n",
                counted(summary->updates, "update").c_str(), summary->time, sc->update_rate, wall);
    // The first frame's name is spelled out here while the other names come from the summary, so
    // it has to change together with the naming of the frames.
    std::printf("  %s: %s ...; animation %s; last frame %s\n", counted(summary->frames, "frame").c_str(),
                join_path(a.out, "frames/0001.png").c_str(), summary->animation.c_str(), summary->last_frame.c_str());
    std::printf("  %s sent (%s), %s; report %s\n", counted(long(summary->events), "event").c_str(),
                summary->events_log.c_str(), counted(long(summary->clicks), "click").c_str(), summary->report.c_str());
    for (const auto& [event, count] : summary->event_counts) std::printf("    %-8s x %d\n", hex(event).c_str(), count);
    // The conditional yields a temporary std::string, which lives until the printf call is over,
    // so its c_str stays valid for the call. Without a plot it is empty and the line ends after
    // the table's name.
    std::printf("  readings of %s at each frame: %s%s\n", counted(long(summary->columns), "element").c_str(),
                summary->readings_table.c_str(), summary->plot.empty() ? "" : ("; plot " + summary->plot).c_str());
    std::printf("  at the end:\n");
    for (const std::string& line : summary->readings) std::printf("    %s\n", line.c_str());
    if (!summary->problems.empty())
        std::printf(
            "  %s, on stderr; refused and faulted gauges are drawn crossed out, missing ones as "
            "placeholders\n",
            counted(long(summary->problems.size()), "problem").c_str());
    std::fflush(stdout);
    // Comes after the flush so that the problems follow the summary when both streams go to one
    // terminal. A run with problems can therefore have its files and summary in place and still
    // exit with failure.
    if (print_problems(command, summary->problems)) exit_with(exit_failure);
}

}  // namespace

void add_run_command(CLI::App& app) {
    // Shared because parsing happens after this function has returned: the options hold references
    // to the fields, and the callback's copy of the pointer keeps them alive until then.
    auto a = std::make_shared<RunArgs>();
    CLI::App* c =
        app.add_subcommand("run", "Play a scenario into frames, an animation, an event log, a report and its readings");
    c->add_option("scenario", a->scenario, "Scenario file (JSON)")->required();
    c->add_option("-o,--output", a->out, "Output folder (DIR); made when missing")->required();
    add_gauges_option(c, a->gauges, gauges_folder_help);
    c->add_flag("-q,--quiet", a->quiet, "Print only the summary");
    c->add_flag("--plot", a->plot,
                "Also draw the readings over host time, a panel of lines per gauge, into DIR/readings.png");
    add_call_timeout_option(c);
    add_missing_option(c, a->missing);
    c->add_flag("--force", a->force,
                "Write into a folder that holds files no run wrote there (files of the same names are replaced, "
                "nothing else is removed)");
    set_help_footer(
        c,
        "Writes DIR/frames/0001.png ..., DIR/animation.png, DIR/panel.png (the last frame), "
        "DIR/events.jsonl, DIR/report.json and DIR/readings.csv (each element's reading at each frame), "
        "making DIR when missing, and DIR/.gaugebench-run.json, the list of the files it wrote: only "
        "those does a later run replace, and it never removes anything else. No output may be one of "
        "the files the run reads. Prints progress and a summary.",
        {"gaugebench run panels/twin/demo.json -o out --plot", "gaugebench run my/scenario.json -o out --quiet"});
    c->callback([a] { run_command(*a); });
}

}  // namespace gb
