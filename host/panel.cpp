#include "panel.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dib.h"
#include "files.h"
#include "text.h"

namespace gb {

Gauge* Panel::find(const std::string& gauge_name) const {
    for (Gauge* g : gauges)
        if (same_name(g->name(), gauge_name)) return g;
    return nullptr;
}

std::optional<Panel> load_panel(Host& host, const PanelConfig& config, int window_number,
                                const std::string& gauges_folder, PanelError* error) {
    auto fail = [&](int line, std::string message) -> std::optional<Panel> {
        if (error) *error = {config.path, line, std::move(message)};
        return std::nullopt;
    };
    const PanelWindow* window = config.window(window_number);
    char name[16];
    std::snprintf(name, sizeof name, "[Window%02d]", window_number);
    if (!window) return fail(0, std::string("no ") + name + " section");
    if (window->file.empty()) return fail(window->line, std::string(name) + " has no file= naming its background bitmap");

    Panel panel;
    panel.config = config;
    panel.window = window_number;
    const std::string background = join_path(config.folder, window->file);
    auto bytes = read_file(background);
    if (!bytes) return fail(window->file_line, "background '" + window->file + "' not found (" + background + ")");
    std::string why;
    auto dib = parse_bmp_file(*bytes, &why);
    if (!dib) return fail(window->file_line, "background '" + window->file + "': " + why);
    if (window->size_width && (*window->size_width != dib->width || *window->size_height != dib->height))
        return fail(window->size_line, "size_mm=" + std::to_string(*window->size_width) + "," +
                                           std::to_string(*window->size_height) + " differs from the background's " +
                                           std::to_string(dib->width) + " x " + std::to_string(dib->height) +
                                           " (panels are drawn unscaled)");
    panel.background = Canvas(dib->width, dib->height);
    for (int y = 0; y < dib->height; ++y)
        for (int x = 0; x < dib->width; ++x) {
            const Rgb c = dib->at(x, y);
            panel.background.at(x, y) = {c.r, c.g, c.b, 255};
        }

    for (const PanelGauge& pg : window->gauges) {
        std::vector<std::string> tried;
        auto path = find_module(pg.module, config.folder, gauges_folder, &tried);
        if (!path) {
            return fail(pg.line, "module '" + pg.module + ".gau' not found (looked for " + join(tried) + ")");
        }
        std::string place_error;
        Gauge* g = host.place(*path, pg.x, pg.y, pg.width.value_or(0), pg.height.value_or(0), &place_error);
        if (!g) return fail(pg.line, *path + ": " + place_error);
        if (!same_name(g->name(), pg.gauge))
            return fail(pg.line, "module '" + pg.module + ".gau' holds gauge '" + g->name() + "', not '" + pg.gauge + "'");
        if (pg.width && !pg.height)
            g->height = std::max(1, int(std::lround(double(*pg.width) * g->background_height() / g->background_width())));
        host.install(*g);
        panel.gauges.push_back(g);
    }
    return panel;
}

std::optional<std::string> find_module(const std::string& module, const std::string& panel_folder,
                                       const std::string& gauges_folder, std::vector<std::string>* tried) {
    const std::string file = module + ".gau";
    for (const std::string& folder : {panel_folder, gauges_folder}) {
        if (folder.empty()) continue;
        const std::string candidate = join_path(folder, file);
        if (tried) tried->push_back(candidate);
        if (file_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string locate_module(const std::string& given, const std::string& gauges_folder) {
    if (file_exists(given) || given.find_first_of("/\\") != std::string::npos) return given;
    const bool has_extension = given.size() > 4 && given.compare(given.size() - 4, 4, ".gau") == 0;
    const auto found = find_module(has_extension ? given.substr(0, given.size() - 4) : given, "", gauges_folder);
    return found ? *found : given;
}

std::string default_gauges_folder() {
    if (const char* env = std::getenv("GAUGEBENCH_GAUGES"); env && *env) return env;
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        const std::string beside = join_path(folder_of(folder_of(exe)), "Gauges");
        if (folder_exists(beside)) return beside;
    }
    return "build/Gauges";
}


}  // namespace gb
