/*
 * Builds a panel window from its configuration: it reads the background bitmap, derives the scale
 * from design units to that bitmap's pixels, then resolves, places and installs the gauges in line
 * order. A window whose size cannot be settled ends the load, while a gauge that cannot be loaded
 * is handed to the host as refused and the loop goes on. The finished panel keeps gauges and lines
 * in parallel, which the later lookups and moves by index depend on. The remaining functions
 * search folders for module files.
 */
#include "panel.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "bmp.h"
#include "files.h"
#include "text.h"

namespace gb {

Gauge* Panel::find(const std::string& gauge_name) const {
    for (Gauge* g : gauges)
        if (same_name(g->name(), gauge_name)) return g;
    return nullptr;
}

// Walks from the last gauge to the first, so where two overlap the later one takes the hit. The
// result is in the gauge's background pixels: a gauge at x 100, drawn 50 wide from a background
// 200 wide, maps x 110 to 40.
std::optional<PanelHit> Panel::hit(int x, int y) const {
    for (size_t i = gauges.size(); i-- > 0;) {
        Gauge* g = gauges[i];
        // Left and top edges count as inside, right and bottom as outside. A gauge of zero width
        // or height therefore never passes, which also keeps the divisions below from dividing by
        // zero.
        if (x < g->x || y < g->y || int64_t(x) >= int64_t(g->x) + g->width || int64_t(y) >= int64_t(g->y) + g->height)
            continue;
        return PanelHit{g, i, int(int64_t(x - g->x) * g->background_width() / g->width),
                        int(int64_t(y - g->y) * g->background_height() / g->height)};
    }
    return std::nullopt;
}

// The index counts loaded gauges, not configuration lines; lines translates between them, and at()
// throws when the index is out of range.
const PanelGauge& Panel::placement(size_t index) const { return config.window(window)->gauges[lines.at(index)]; }

// Takes only position and size from the given line. The panel's own configuration is updated first
// and the rectangle computed from it, so placement() and the gauge's drawn position agree.
void Panel::place(size_t index, const PanelGauge& line) {
    PanelGauge& p = config.window(window)->gauges[lines.at(index)];
    p.x = line.x, p.y = line.y, p.width = line.width, p.height = line.height;
    Gauge& g = *gauges.at(index);
    const Rect r = placed_rect(p, scale_x, scale_y, g.background_width(), g.background_height());
    g.x = r.x, g.y = r.y, g.width = r.width, g.height = r.height;
}

// Converts a line in design units to whole background pixels. A missing width is the gauge
// background's own; a missing height follows a given width in proportion, so width 50 on a 100 by
// 200 background gives height 100.
Rect placed_rect(const PanelGauge& line, double scale_x, double scale_y, int background_width, int background_height) {
    const double w = line.width.value_or(background_width);
    const double h = line.height  ? *line.height
                     : line.width ? std::max(1.0, std::round(w * background_height / background_width))
                                  : background_height;
    const auto edge = [](double v, double scale) { return int(std::lround(v * scale)); };
    const int x = edge(line.x, scale_x), y = edge(line.y, scale_y);
    // Both edges are rounded and then subtracted, so neighbours that touch in design units still
    // touch in pixels: at scale 1.5, spans 1 to 2 and 2 to 3 become 2 to 3 and 3 to 5. The minimum
    // of 1 keeps a tiny gauge from vanishing.
    return Rect{x, y, std::max(1, edge(line.x + w, scale_x) - x), std::max(1, edge(line.y + h, scale_y) - y)};
}

// The panel stores the gauge's address, so the gauge must outlive it.
Panel panel_of(Gauge& gauge) {
    Panel p;
    p.gauges = {&gauge};
    p.lines = {0};
    return p;
}

namespace {

// The names of the modules in the panel's folder and the gauge folders,
// without ".gau", each once.
std::vector<std::string> modules_in(const std::string& panel_folder, const std::vector<std::string>& gauge_folders) {
    std::vector<std::string> folders = {panel_folder}, names;
    folders.insert(folders.end(), gauge_folders.begin(), gauge_folders.end());
    for (const std::string& folder : folders)
        for (const std::string& entry : folder.empty() ? std::vector<std::string>{} : folder_entries(folder))
            if (entry.size() > 4 && same_name(std::string_view(entry).substr(entry.size() - 4), ".gau") &&
                std::find(names.begin(), names.end(), entry.substr(0, entry.size() - 4)) == names.end())
                names.push_back(entry.substr(0, entry.size() - 4));
    return names;
}

// "[Window00] has no file_1600= (it has file=, file_1024=)"
std::string missing_key(const PanelWindow& w, const std::string& key) {
    std::vector<std::string> keys;
    for (const PanelBackground& f : w.files) keys.push_back(f.key + "=");
    // A key made only of digits is shown in its full form, so 1600 becomes file_1600; other keys
    // are shown as given.
    const std::string wanted = !key.empty() && key.find_first_not_of("0123456789") == key.npos ? "file_" + key : key;
    return w.name() + " has no " + wanted + "= (it has " + join(keys) + ")";
}

}  // namespace

std::optional<std::vector<uint8_t>> background_bytes(const std::string& path, std::string* why) {
    // Room for four bytes per pixel at the largest picture allowed, plus 64 KiB for what surrounds
    // the pixels. The cap is passed to the read itself, so a huge file is turned away there.
    constexpr size_t limit = size_t(bmp_max_pixels) * 4 + 65536;
    bool too_large = false;
    auto bytes = read_file_at_most(path, limit, &too_large);
    if (!bytes && why)
        *why = too_large ? std::string("is larger than any background read (") + std::to_string(limit >> 20) + " MiB)"
                         : "not found (" + path + ")";
    return bytes;
}

std::optional<Canvas> read_background(const std::string& path, const std::string& name, std::string* why) {
    std::string reason;
    auto bytes = background_bytes(path, &reason);
    auto picture = bytes ? read_bmp(*bytes, &reason) : std::nullopt;
    // A read failure continues the sentence ("background 'x' not found"), while a decoding failure
    // follows a colon. The local reason lets both steps report even when the caller passes no why.
    if (!picture && why) *why = "background '" + name + "'" + (bytes ? ": " : " ") + reason;
    return picture;
}

ModuleResolver simulator_modules(const std::string& panel_folder, const std::vector<std::string>& gauge_folders) {
    // The folders are captured by copy, so the resolver stays usable after the caller's arguments
    // are gone. The disk is searched anew on each call.
    return [=](const std::string& module, std::string* why) -> std::optional<ModuleSource> {
        std::vector<std::string> tried;
        auto path = find_module(module, panel_folder, gauge_folders, &tried);
        if (!path) {
            const auto nearby = nearest(module, modules_in(panel_folder, gauge_folders));
            if (why)
                *why = "not found (looked for " + join(tried) +
                       (nearby.empty() ? "" : "; did you mean " + join(nearby, " or ") + "?") + ")";
            return std::nullopt;
        }
        return ModuleSource(*path);
    };
}

std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window,
                                const std::vector<std::string>& gauge_folders, PanelError* error,
                                const std::string& file_key) {
    return load_panel(host, config, window, simulator_modules(config.folder, gauge_folders), error, file_key);
}

std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window_number, const ModuleResolver& modules,
                                PanelError* error, const std::string& file_key) {
    // Fills the error when the caller wants one and returns the empty result, so each check below
    // can fail in one statement.
    auto fail = [&](int line, std::string message) -> std::optional<Panel> {
        if (error) *error = {config.path, line, std::move(message)};
        return std::nullopt;
    };
    const PanelWindow* window = config.window(window_number);
    char name[24];
    std::snprintf(name, sizeof name, "[Window%02d]", window_number);
    if (!window) return fail(0, std::string("no ") + name + " section (the panel has " + config.window_names() + ")");
    if (window->files.empty())
        return fail(window->line, std::string(name) + " has no file= naming its background bitmap");
    const PanelBackground* file = window->background(file_key);
    if (!file) return fail(window->line, missing_key(*window, file_key));

    Panel panel;
    panel.config = config;
    panel.window = window_number;
    panel.background_file = join_path(config.folder, file->name);
    std::string why;
    auto picture = read_background(panel.background_file, file->name, &why);
    // Listed even when decoding failed, as long as the file is there.
    if (file_exists(panel.background_file)) panel.files.push_back({"the background bitmap", panel.background_file});
    if (!picture) {
        // Without its picture the window is drawn blank at its design size, when it has one.
        if (!window->size_width) return fail(file->line, why);
        panel.problems.push_back({config.path, file->line, why + "; the window is drawn blank"});
        picture = Canvas(*window->size_width, *window->size_height, {48, 48, 48, 255});
    }
    panel.background = std::move(*picture);

    // The design size: size_mm, else the file= bitmap's, else the one drawn.
    int design_w = panel.background.width, design_h = panel.background.height;
    if (window->size_width) {
        design_w = *window->size_width;
        // A separate file= bitmap is read only for its dimensions. It is not drawn, but failing to
        // size it ends the load, because gauge positions would have no scale.
        design_h = *window->size_height;
    } else if (const PanelBackground* base = window->background("file"); base && base != file) {
        const std::string path = join_path(config.folder, base->name);
        auto base_bytes = background_bytes(path, &why);
        auto size = base_bytes ? bmp_size(*base_bytes, &why) : std::nullopt;
        if (!size) return fail(base->line, "background '" + base->name + "' (whose size is the window's) " + why);
        panel.files.push_back({"the background bitmap", path});
        std::tie(design_w, design_h) = *size;
    }
    // A bitmap 1600 wide drawn for a design width of 1024 gives 1.5625, so a gauge at x 100 lands
    // at pixel 156. The scale must be set before the gauge loop, whose place rules read it.
    panel.scale_x = double(panel.background.width) / design_w;
    panel.scale_y = double(panel.background.height) / design_h;

    // Each gauge's place in background pixels, from its line in design units
    // and its background's size.
    const auto where = [&](const PanelGauge& pg) -> PlaceRule {
        // The rule refers to the local panel and to the configuration line, so it is valid only
        // while this call runs.
        return [&panel, &pg](int background_w, int background_h) {
            return placed_rect(pg, panel.scale_x, panel.scale_y, background_w, background_h);
        };
    };
    // A gauge whose module is refused takes its place as a crossed box, one
    // that is not there (its module, or the gauge in it) as a placeholder
    // (Host::refused); the panel goes on with the rest.
    for (size_t i = 0; i < window->gauges.size(); ++i) {
        const PanelGauge& pg = window->gauges[i];
        const std::string at = config.path + ":" + std::to_string(pg.line) + ": ";
        const std::string label = printable(pg.module) + "!" + printable(pg.gauge);
        std::string why;
        const auto source = modules(pg.module, &why);
        if (!source) {
            // With no module there is no gauge background to measure, so 100 by 100 stands in for
            // whatever size the line leaves out.
            const Rect r = where(pg)(100, 100);
            host.refuse({.name = printable(pg.module),
                         .reason = at + "module '" + printable(pg.module) + ".gau' " + why,
                         .x = r.x,
                         .y = r.y,
                         .width = r.width,
                         .height = r.height,
                         .missing = true,
                         .label = label});
            continue;
        }
        // Recorded before the gauge is placed, so a module that is found but then refused is
        // listed too.
        panel.files.push_back({"the module " + printable(pg.module) + ".gau", source->known_as()});
        RefusedPlacement refused;
        Gauge* g = host.place(*source, where(pg), &why, &refused, config.folder, pg.gauge);
        if (!g) {
            refused.reason = at + why;
            refused.label = label;
            host.refuse(std::move(refused));
            continue;
        }
        host.install(*g);
        // These two grow together. If the second of three lines is refused, lines holds 0 and 2,
        // and gauge 1 still finds its own line.
        panel.gauges.push_back(g);
        panel.lines.push_back(i);
    }
    return panel;
}

// Returns the first existing file, with the panel's folder ahead of the gauge folders. Every path
// checked is added to tried, including the one that matched.
std::optional<std::string> find_module(const std::string& module, const std::string& panel_folder,
                                       const std::vector<std::string>& gauge_folders, std::vector<std::string>* tried) {
    const std::string file = module + ".gau";
    std::vector<std::string> folders = {panel_folder};
    folders.insert(folders.end(), gauge_folders.begin(), gauge_folders.end());
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const std::string candidate = join_path(folder, file);
        if (tried) tried->push_back(candidate);
        if (file_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string locate_module(const std::string& given, const std::vector<std::string>& gauge_folders) {
    // An existing file, or anything containing a slash, is taken as a path and returned unchanged;
    // only bare names are searched for.
    if (file_exists(given) || given.find_first_of("/\\") != std::string::npos) return given;
    const bool has_extension = given.size() > 4 && given.compare(given.size() - 4, 4, ".gau") == 0;
    // The extension is cut because find_module adds it again. The empty panel folder is skipped
    // there, leaving just the gauge folders.
    const auto found = find_module(has_extension ? given.substr(0, given.size() - 4) : given, "", gauge_folders);
    return found ? *found : given;
}

std::string default_gauges_folder() {
    // A non-empty environment setting wins outright, without a check that the folder exists.
    if (const wchar_t* env = _wgetenv(L"GAUGEBENCH_GAUGES"); env && *env) return narrow(env);
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // A return of 0 means failure and MAX_PATH means the path was cut short, so neither is used.
    if (n > 0 && n < MAX_PATH) {
        // Two steps up from the executable: for C:\app\bin\x.exe this is C:\app\Gauges.
        const std::string beside = join_path(folder_of(folder_of(narrow(std::wstring(exe, n)))), "Gauges");
        if (folder_exists(beside)) return beside;
    }
    // This fallback is relative, so it depends on the current directory.
    return "build/Gauges";
}

std::vector<std::string> gauge_folders(const std::vector<std::string>& given) {
    std::vector<std::string> folders = given;
    // The default goes last, so a module in a folder the caller gave is found before one of the
    // same name here.
    folders.push_back(default_gauges_folder());
    return folders;
}

}  // namespace gb
