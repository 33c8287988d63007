// Reader of the simulator's panel configuration files (panel.cfg): which
// background each panel window shows and where its gauges sit. The grammar
// accepted is stated at the top of panel_config.cpp.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gb {

// One problem with a panel file, located at a line (0: the file as a whole).
struct PanelError {
    std::string file;
    int line = 0;
    std::string message;
    std::string text() const;  // "panel.cfg:12: what is wrong"
};

// One gaugeNN= line.
struct PanelGauge {
    int number = 0;        // NN of gaugeNN
    int line = 0;
    std::string module;    // before '!': the module file name without ".gau"
    std::string gauge;     // after '!': must be the module's header name
    int x = 0, y = 0;      // top-left of the gauge on the panel background
    std::optional<int> width, height;  // absent: the gauge's background size
};

// One [WindowNN] section.
struct PanelWindow {
    int number = 0;        // NN of WindowNN
    int line = 0;          // line of the section header
    std::string file;      // background bitmap, relative to the panel's folder
    int file_line = 0;     // 0 when there is no file= line
    std::optional<int> size_width, size_height;  // size_mm=, when given
    int size_line = 0;
    std::vector<PanelGauge> gauges;  // in gauge number order
};

struct PanelConfig {
    std::string path;      // as given; errors name it
    std::string folder;    // the panel's own folder, where modules are looked for first
    std::vector<PanelWindow> windows;  // Window00, Window01, ... in order

    // The window numbered `number`, or null.
    const PanelWindow* window(int number) const;
};

// Parses the text of a panel file. `path` names the file in errors and gives
// the panel's folder.
std::optional<PanelConfig> parse_panel_config(std::string_view text, const std::string& path, PanelError* error);

// Reads and parses a panel file.
std::optional<PanelConfig> read_panel_config(const std::string& path, PanelError* error);

}  // namespace gb
