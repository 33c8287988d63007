// Reader of the simulator's panel configuration files (panel.cfg): which
// background each panel window shows and where its gauges sit. The grammar
// accepted is stated at the top of panel_config.cpp.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gb {

// Bounds of what a panel file may ask for; beyond them a line is not read.
inline constexpr int panel_max_gauges = 256;        // in one window: gauge00 to gauge255
inline constexpr int panel_max_placements = 4096;   // in the whole file
inline constexpr int panel_max_window = 999;        // [Window999] is the last
inline constexpr int panel_max_coordinate = 32767;  // |X|, |Y|, W, H and size_mm
inline constexpr size_t panel_max_file_bytes = 4 << 20;
inline constexpr size_t panel_max_problems = 100;  // told one by one; the rest are counted

// How much a problem matters: a line that could not be read (what it would
// have placed is not placed), one that was read but is likely a mistake,
// and one that is fine but worth knowing.
enum class Severity { error, warning, note };
const char* severity_name(Severity severity);  // "error", "warning", "note"

// One problem with a panel file, located at a line (0: the file as a whole).
struct PanelError {
    std::string file;
    int line = 0;
    std::string message;
    Severity severity = Severity::error;
    int window = -1;           // the [WindowNN] whose section holds the line; -1 for none
    std::string text() const;  // "panel.cfg:12: what is wrong"
};

// One gaugeNN= line.
struct PanelGauge {
    int number = 0;  // NN of gaugeNN
    int line = 0;
    std::string module;                // before '!': the module file name without ".gau"
    std::string gauge;                 // after '!': must be the module's header name
    int x = 0, y = 0;                  // top-left of the gauge, in the window's design units
    std::optional<int> width, height;  // absent: the gauge's background size
    std::vector<std::string> extra;    // fields after H, kept as written; unused here
};

// One file= or file_NNNN= line: a background bitmap of the window.
struct PanelBackground {
    std::string key;     // "file" or "file_1024", in lower case
    int resolution = 0;  // NNNN of file_NNNN; 0 for file=
    std::string name;    // the bitmap, relative to the panel's folder
    int line = 0;
};

// One [WindowNN] section, or one [VcockpitNN] (a virtual cockpit's panel,
// read but not drawn).
struct PanelWindow {
    int number = 0;                              // NN of WindowNN
    int line = 0;                                // line of the section header
    bool virtual_cockpit = false;                // [VcockpitNN]
    std::vector<PanelBackground> files;          // file= first, then by resolution
    std::optional<int> size_width, size_height;  // size_mm=, when given
    int size_line = 0;
    std::vector<PanelGauge> gauges;  // in gauge number order, up to the first gap
    int slots = 0;                   // numbers up to the first gap, blank gaugeNN= too: gauge00 to gauge(slots - 1)

    // The background that `key` names ("file", "file_1024" or just "1024"),
    // or without a key the one of the largest resolution present (file=
    // when there is no file_NNNN=). Null when there is none such.
    const PanelBackground* background(std::string_view key = {}) const;
    std::string name() const;  // "[Window00]", "[Vcockpit01]"
};

struct PanelConfig {
    std::string path;                           // as given; errors name it
    std::string folder;                         // the panel's own folder, where modules are looked for first
    std::vector<PanelWindow> windows;           // in number order; numbers may have gaps
    std::vector<PanelWindow> virtual_cockpits;  // [VcockpitNN], in number order
    // Every problem of the file, in line order: lines not read, likely
    // mistakes, notes (panel_max_problems of them, then one counting the rest).
    std::vector<PanelError> problems;

    // The window numbered `number`, or null.
    const PanelWindow* window(int number) const;
    PanelWindow* window(int number);
    std::string window_names() const;  // "[Window00], [Window02]"
};

// The lines of a panel file's text as the reader splits them: after a UTF-8
// byte order mark, each ended by LF, CR LF or CR (the last one perhaps by
// nothing). `raw` is the line without its end; `begin` and `next_begin` are
// where it and the line after it begin in the text.
class PanelLines {
public:
    explicit PanelLines(std::string_view text);
    bool next();     // to the next line; false after the last
    int number = 0;  // from 1
    std::string_view raw;
    size_t begin = 0, next_begin = 0;

private:
    std::string_view text_;
};

// A line as the reader takes it: its comment cut off (";" or "//" anywhere)
// and the spaces around what is left dropped; a view into `raw`.
std::string_view panel_line_content(std::string_view raw);

// Parses the text of a panel file. `path` names the file in errors and gives
// the panel's folder. Nullopt, with the reason, for a file that is no panel
// file at all (a NUL byte, text before any section, no [WindowNN]); a line
// that cannot be read is a problem of the file, and the rest is read.
std::optional<PanelConfig> parse_panel_config(std::string_view text, const std::string& path, PanelError* error);

// Reads and parses a panel file; the text read in *text, when given.
std::optional<PanelConfig> read_panel_config(const std::string& path, PanelError* error, std::string* text = nullptr);

}  // namespace gb
