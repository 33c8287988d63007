// gaugebench panel PANEL.cfg -o OUT.png: one window of a panel file, its
// gauges placed and updated, drawn to a PNG, with a JSON report on request.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "panel.h"
#include "png.h"
#include "report.h"

namespace gb {
namespace {

// Errors of panel, run and bench say "gaugebench: ..." without the command.
constexpr std::string_view command = "";

struct PanelArgs {
    std::string panel, out, gauges = default_gauges_folder(), report, file_key;
    std::vector<std::string> sets;
    long updates = 36;
    int window = 0;
};

void panel_command(const PanelArgs& a) {
    std::vector<Setting> sets;
    for (const std::string& s : a.sets) sets.push_back(setting_option(command, s));
    PanelError perr;
    auto config = read_panel_config(a.panel, &perr);
    if (!config) fail(command, perr.text());
    for (const PanelError& w : config->warnings) print_warning(w.text());

    Aircraft aircraft;
    for (const Setting& s : sets) aircraft.set(s);
    Host host(aircraft);
    auto panel = load_panel(host, *config, a.window, a.gauges, &perr, a.file_key);
    if (!panel) fail(command, perr.text());
    for (long i = 0; i < a.updates; ++i) host.tick();
    warn_about_settings(command, sets, aircraft);
    const Canvas picture = host.compose(panel->background);

    std::string e;
    if (!write_png(picture, a.out, &e)) fail(command, e);
    if (!a.report.empty()) {
        nlohmann::json report = host_report(host, a.updates, {});
        report["panel"] = a.panel;
        report["window"] = a.window;
        if (!write_file_atomic(a.report, report.dump(2) + "\n", &e)) fail(command, e);
    }
    std::printf("%s: %zu gauges on %d x %d, %ld updates -> %s\n", a.panel.c_str(), panel->gauges.size(),
                picture.width, picture.height, a.updates, a.out.c_str());
}

}  // namespace

void add_panel_command(CLI::App& app) {
    auto a = std::make_shared<PanelArgs>();
    CLI::App* c = app.add_subcommand("panel", "Render a whole panel from a panel configuration file");
    c->add_option("panel", a->panel, "Panel configuration file (panel.cfg)")->required();
    c->add_option("-o,--output", a->out, "PNG file to write")->required();
    c->add_option("--gauges", a->gauges, "Folder searched for modules after the panel's own folder")
        ->capture_default_str();
    c->add_option("--set", a->sets, "Set a variable before the updates: NAME=VALUE (a name or a token number)");
    c->add_option("--updates", a->updates, "Host updates before drawing")->capture_default_str()->check(CLI::Range(1L, 100000L));
    c->add_option("--window", a->window, "Which [WindowNN] to render")->capture_default_str()->check(CLI::Range(0, 99));
    c->add_option("--file-key", a->file_key,
                  "Which background of the window to draw: file, file_1024 or just 1024 (default: the largest present)");
    c->add_option("--report", a->report, "Write a JSON report of every gauge and element");
    c->callback([a] { panel_command(*a); });
}

}  // namespace gb
