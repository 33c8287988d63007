// Panel configuration reader.
//
// Grammar accepted (keys and section names in any case):
//
//   file      := [ BOM ] { line }         BOM: the UTF-8 byte order mark
//   line      := [ section | entry ] [ comment ]    ended by LF, CR LF or CR
//   comment   := ( ";" | "//" ) anything  anywhere on a line
//   section   := "[" name "]"
//   entry     := key "=" [ value ]        spaces around key and value are dropped
//
// Inside [WindowNN] and [VcockpitNN] (NN: decimal digits of any width, 0 to 999):
//   file=NAME.bmp          the window's background, relative to the panel's folder:
//                          8, 24 or 32 bits, rows either way up (bmp.h)
//   file_NNNN=NAME.bmp     the background for a screen NNNN pixels wide (file_1024=).
//                          Of file= and these, the largest resolution present is
//                          drawn, unless a command is told which (panel --file-key)
//   size_mm=W,H            the window's design size, in which gauge positions and
//                          sizes are given. The background is stretched over it, so
//                          where it differs from the background's own size the
//                          window is drawn at the background's size with every
//                          gauge scaled by the same factor (bilinear)
//   gaugeNN=MODULE!GAUGE, X, Y[, W[, H[, ...]]]
//                          NN: decimal digits of any width, gauge7 being gauge07,
//                          0 to 255. MODULE is the module file name without ".gau"
//                          (letters, digits, '_', '-', '.'); GAUGE the gauge name
//                          inside it (its header's name: printable ASCII but ',',
//                          spaces inside it kept); X, Y the top-left corner and
//                          W, H the size, in design units. Fields after H are kept
//                          and noted as not used
//   the simulator's other keys (position, visible, ident, window_size, zorder,
//                          ...; window_keys below) are read and not used; any
//                          other key is noted and ignored
//
// [VcockpitNN] sections are read as windows are, and noted as not drawn.
// [Window Titles], [Views], [Default View] and [Color] are read for syntax
// only; any other section is noted and read for syntax only. Lines before
// the first section must be blank or comments.
//
// Defaults, where a field is missing:
//   - a gauge without W and H has the size of its own background bitmap; with
//     W only, H keeps the background's aspect ratio (rounded);
//   - without size_mm the design size is that of the file= bitmap, the one the
//     simulator falls back on, or without file= that of the bitmap drawn;
//   - which window a command draws is its choice (gaugebench: Window00, or
//     --window NN).
//
// As the simulator does, whatever can be read is read: a line that cannot
// be read is an error of the file (PanelConfig::problems, "FILE:LINE: what
// is wrong"), places nothing and stops nothing else; a section whose header
// is wrong, or that comes again, has its lines read for syntax only.
// Forgiven, with a warning: a key given twice in one section, where the
// last line counts (gauge7 and gauge07 are the same key); a blank file=,
// file_NNNN= or size_mm=, which counts as not given; a blank gaugeNN=, which
// places nothing but keeps its number (so does a gauge line that cannot be
// read); a key that starts with "gauge" but is not gaugeNN, which is
// ignored.
//
// Numbering: the simulator reads gauge00, gauge01, ... until the first number
// missing, so the gauges after a gap are not placed, here as there, with a
// warning. Windows are found by their numbers, so gaps between windows are
// fine.
//
// Limits (panel_config.h): 256 gauges in a window, 4096 in the file, window
// numbers up to 999, coordinates and sizes within 32767, files of 4 MiB;
// panel_max_problems told, the rest counted.
//
// A file that is no panel file is refused whole, in one line: a NUL byte
// (the simulator stops reading there), an entry before any section, no
// [WindowNN] at all. A message may show a field of a line it understood,
// escaped, but never a line it did not: the file given may be no panel file
// at all, and its text is not ours to print. Reading takes time in
// proportion to the file's size.
#include "panel_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <utility>

#include "files.h"
#include "text.h"

namespace gb {
namespace {

// The keys of a window that the simulator reads and that gaugebench does not
// use: read, and not noted.
const std::vector<std::string> window_keys = {
    "position",         "visible",        "ident",    "window_size",      "window_pos",  "window_size_ratio",
    "zorder",           "type",           "nomenu",   "background_color", "no_luminous", "child_3d",
    "render_3d_window", "always_visible", "sizeable", "pixel_size",       "texture",     "hidden",
    "alpha_blend",      "nodefault",
};
// Sections of panel files that hold no window: read for syntax only.
const std::vector<std::string> other_sections = {"window titles", "views", "default view", "color"};

bool space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text from the file as a message shows it: printable ASCII, every other
// byte as \xNN, long texts cut.
std::string shown(std::string_view s) {
    std::string out;
    for (unsigned char c : s.substr(0, 60)) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
    }
    if (s.size() > 60) out += "...";
    return out;
}

// The number of a decimal digit string of any width, or nullopt when it is
// above `max` (however many digits it has).
std::optional<int> number_of(std::string_view d, int max) {
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    if (d.size() > 9) return std::nullopt;
    int n = 0;
    std::from_chars(d.data(), d.data() + d.size(), n);
    if (n > max) return std::nullopt;
    return n;
}

std::optional<int64_t> integer(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        parts.push_back(trim(s.substr(start, comma == s.npos ? s.npos : comma - start)));
        if (comma == s.npos) return parts;
        start = comma + 1;
    }
}

bool plain_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// A gauge's name as a header holds it: printable ASCII, spaces inside it too.
bool gauge_name(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string two_digits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

std::string section_name(bool virtual_cockpit, int n) {
    return (virtual_cockpit ? "[Vcockpit" : "[Window") + two_digits(n) + "]";
}

struct Parser {
    const std::string& path;
    PanelError* error;
    PanelConfig* cfg;

    // A window being read: its fields so far, and each key's last line.
    struct Window {
        PanelWindow w;
        std::map<std::string, PanelBackground> files;  // by key
        struct Slot {
            int line = 0;
            std::optional<PanelGauge> gauge;  // empty: a blank gaugeNN=, or one that could not be read
        };
        std::map<int, Slot> gauges;  // by number
    };
    std::map<int, Window> windows, cockpits;
    Window* window = nullptr;  // the current [WindowNN] or [VcockpitNN], or null
    bool in_section = false;
    std::map<std::string, int> sections_seen;                      // lower-case name -> line
    std::map<std::string, std::pair<std::string, int>> keys_seen;  // of this section: normal key -> (as written, line)
    int placements = 0;
    size_t untold = 0;  // problems beyond panel_max_problems

    bool fail(int line, std::string message) {
        if (error) *error = {path, line, std::move(message)};
        return false;
    }
    void problem(Severity severity, int line, std::string message) {
        if (cfg->problems.size() >= panel_max_problems) {
            ++untold;
            return;
        }
        const int in = window && !window->w.virtual_cockpit ? window->w.number : -1;
        cfg->problems.push_back({path, line, std::move(message), severity, in});
    }
    void error_at(int line, std::string message) { problem(Severity::error, line, std::move(message)); }
    void warn(int line, std::string message) { problem(Severity::warning, line, std::move(message)); }
    void note(int line, std::string message) { problem(Severity::note, line, std::move(message)); }

    // gaugeNN=MODULE!GAUGE, X, Y[, W[, H[, ...]]]: false, with the line's
    // error told, when it cannot be read.
    bool gauge_line(int line, int number, std::string_view value, PanelGauge* g) {
        const std::string name = "gauge" + two_digits(number);
        g->number = number;
        g->line = line;
        const auto parts = split_commas(value);
        const auto bad = [&](const std::string& why) {
            error_at(line, name + ": " + why + "; it places nothing");
            return false;
        };
        if (parts.size() < 3)
            return bad("expected MODULE!GAUGE, X, Y[, W, H], found " + std::to_string(parts.size()) + " field" +
                       (parts.size() == 1 ? "" : "s"));
        const std::string_view both = parts[0];
        const size_t bang = both.find('!');
        if (bang == both.npos) return bad("'" + shown(both) + "' is not MODULE!GAUGE");
        g->module = std::string(trim(both.substr(0, bang)));
        g->gauge = std::string(trim(both.substr(bang + 1)));
        if (!plain_name(g->module))
            return bad("module name '" + shown(g->module) +
                       "' must be a plain file name (letters, digits, '_', '-', '.')");
        if (!gauge_name(g->gauge)) return bad("gauge name '" + shown(g->gauge) + "' must be printable ASCII");
        static const char* const field_names[] = {"", "X", "Y", "W", "H"};
        int64_t numbers[5] = {};
        for (size_t i = 1; i < std::min<size_t>(parts.size(), 5); ++i) {
            auto v = integer(parts[i]);
            if (!v) return bad(std::string(field_names[i]) + " '" + shown(parts[i]) + "' is not an integer");
            if (i >= 3 && *v <= 0)
                return bad(std::string(field_names[i]) + " must be positive, not " + std::to_string(*v));
            if (*v > panel_max_coordinate || *v < -panel_max_coordinate)
                return bad(std::string(field_names[i]) + " " + std::to_string(*v) + " is beyond " +
                           std::to_string(panel_max_coordinate));
            numbers[i] = *v;
        }
        g->x = int(numbers[1]);
        g->y = int(numbers[2]);
        if (parts.size() >= 4) g->width = int(numbers[3]);
        if (parts.size() >= 5) g->height = int(numbers[4]);
        for (size_t i = 5; i < parts.size(); ++i) g->extra.emplace_back(parts[i]);
        if (!g->extra.empty())
            note(line, name + ": " +
                           (g->extra.size() == 1 ? "field 6 ('" + shown(g->extra[0]) + "') is"
                                                 : "fields 6 to " + std::to_string(parts.size()) + " are") +
                           " kept but not used here: the gauge is placed by X, Y, W and H");
        return true;
    }

    // A key seen again in this section: the last line counts, with a warning.
    void repeated(int line, const std::string& normal, const std::string& written) {
        auto [seen, fresh] = keys_seen.try_emplace(normal, written, line);
        if (!fresh) {
            const auto& [first_written, first_line] = seen->second;
            warn(line, written + (first_written == written ? "" : " (the same as " + first_written + ")") +
                           " was given before on line " + std::to_string(first_line) + "; this line counts");
            seen->second = {written, line};
        }
    }

    // A section header. One that cannot be read, or that comes again, has
    // its lines read for syntax only.
    void section(int line_no, std::string_view line) {
        in_section = true;
        window = nullptr;
        keys_seen.clear();
        if (line.back() != ']' || line.size() < 3)
            return error_at(line_no, "malformed section header (expected [NAME]); its lines are not read");
        const std::string_view name = trim(line.substr(1, line.size() - 2));
        const std::string key = lower(name);
        if (auto seen = sections_seen.find(key); seen != sections_seen.end())
            return error_at(line_no, "section [" + shown(name) + "] appears twice (first on line " +
                                         std::to_string(seen->second) + "); its lines here are not read");
        sections_seen[key] = line_no;
        const bool cockpit = key.size() > 8 && key.starts_with("vcockpit") && digits(key.substr(8));
        if (!cockpit && !(key.size() > 6 && key.starts_with("window") && digits(key.substr(6)))) {
            if (std::find(other_sections.begin(), other_sections.end(), key) == other_sections.end())
                note(line_no, "[" + shown(name) +
                                  "] is no section of a panel file that gaugebench knows; its lines "
                                  "are read for syntax only");
            return;
        }
        auto n = number_of(key.substr(cockpit ? 8 : 6), panel_max_window);
        if (!n)
            return error_at(line_no, "[" + shown(name) + "]: " + (cockpit ? "virtual cockpits" : "windows") +
                                         " are numbered from 00 to " + std::to_string(panel_max_window) +
                                         "; its lines are not read");
        auto& all = cockpit ? cockpits : windows;
        if (auto seen = all.find(*n); seen != all.end())
            return error_at(line_no, shown(line) + " is " + section_name(cockpit, *n) + " again (first on line " +
                                         std::to_string(seen->second.w.line) + "); its lines here are not read");
        window = &all[*n];
        window->w.number = *n;
        window->w.line = line_no;
        window->w.virtual_cockpit = cockpit;
        if (cockpit)
            note(line_no, section_name(true, *n) +
                              " is a virtual cockpit's panel, which is not drawn here; its gauges are read");
    }

    // A line that is neither a section nor KEY=VALUE: false when the file is
    // no panel file (before any section).
    bool entry(int line_no, std::string_view line) {
        const size_t eq = line.find('=');
        if (!in_section)
            return fail(line_no, eq == line.npos ? "expected KEY=VALUE or [SECTION]; is this a panel file?"
                                                 : "KEY=VALUE before any [SECTION]; is this a panel file?");
        if (eq == line.npos) {
            error_at(line_no, "expected KEY=VALUE or [SECTION]; the line is not read");
            return true;
        }
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key.empty()) {
            error_at(line_no, "an entry without a key (expected KEY=VALUE); the line is not read");
            return true;
        }
        repeated(line_no, key.starts_with("gauge") && digits(key.substr(5)) ? "gauge" + gauge_digits(key) : key, key);
        if (window) window_entry(line_no, key, value);
        return true;
    }

    // gaugeNN's number as the key names it, for gauge7 and gauge07 to be one key.
    static std::string gauge_digits(const std::string& key) {
        auto n = number_of(std::string_view(key).substr(5), 1 << 30);
        return n ? two_digits(*n) : key.substr(5);
    }

    void window_entry(int line_no, const std::string& key, std::string_view value) {
        PanelWindow& w = window->w;
        if (key.starts_with("gauge")) {
            const std::string_view d = std::string_view(key).substr(5);
            if (!digits(d))
                return warn(line_no, "'" + shown(key) + "' is not gaugeNN (NN: digits), so it places nothing");
            auto n = number_of(d, panel_max_gauges - 1);
            if (!n)
                return error_at(line_no, shown(key) + ": a window holds at most " + std::to_string(panel_max_gauges) +
                                             " gauges, gauge00 to gauge" + std::to_string(panel_max_gauges - 1));
            auto [slot, fresh] = window->gauges.try_emplace(*n);
            if (fresh && ++placements > panel_max_placements) {
                window->gauges.erase(slot);
                return error_at(line_no, "more than " + std::to_string(panel_max_placements) +
                                             " gauges in the file; this one is not read");
            }
            slot->second = {line_no, std::nullopt};
            if (value.empty()) return warn(line_no, key + " is blank, so it places nothing");
            PanelGauge g;
            if (gauge_line(line_no, *n, value, &g)) slot->second.gauge = std::move(g);
        } else if (key == "file" || (key.starts_with("file_") && digits(std::string_view(key).substr(5)))) {
            window->files.erase(key);
            if (value.empty()) return warn(line_no, key + "= is blank, so it names no background");
            const int resolution =
                key == "file" ? 0 : number_of(std::string_view(key).substr(5), 1 << 30).value_or(1 << 30);
            window->files[key] = {key, resolution, std::string(value), line_no};
        } else if (key == "size_mm") {
            w.size_width.reset();
            w.size_height.reset();
            w.size_line = 0;
            if (value.empty()) return warn(line_no, "size_mm= is blank, so the window's size is its background's");
            const auto parts = split_commas(value);
            auto width = parts.size() == 2 ? integer(parts[0]) : std::nullopt;
            auto height = parts.size() == 2 ? integer(parts[1]) : std::nullopt;
            if (!width || !height || *width <= 0 || *height <= 0 || *width > panel_max_coordinate ||
                *height > panel_max_coordinate)
                return error_at(line_no, "size_mm: expected W,H (two integers from 1 to " +
                                             std::to_string(panel_max_coordinate) + "), found '" + shown(value) +
                                             "'; the window's size is its background's");
            w.size_width = int(*width);
            w.size_height = int(*height);
            w.size_line = line_no;
        } else if (std::find(window_keys.begin(), window_keys.end(), key) == window_keys.end()) {
            std::vector<std::string> known = window_keys;
            known.insert(known.end(), {"file", "file_1024", "size_mm", "gauge00"});
            const auto nearby = nearest(key, known, 1);
            note(line_no, "'" + shown(key) + "' is no key of a window" +
                              (nearby.empty() ? "" : " (did you mean " + nearby[0] + "?)") + "; it is ignored");
        }
    }

    // Gauges up to the first gap in their numbers, files in order of resolution.
    void finish(Window& win) {
        PanelWindow& w = win.w;
        int expected = 0;
        for (auto it = win.gauges.begin(); it != win.gauges.end(); ++it) {
            auto& [gn, slot] = *it;
            if (gn != expected) {
                const size_t dropped = size_t(std::distance(it, win.gauges.end()));
                window = &win;
                warn(slot.line,
                     "gauge" + two_digits(gn) + " follows " +
                         (expected == 0 ? std::string("no gauge00") : "gauge" + two_digits(expected - 1)) +
                         ": the simulator stops at the gap, so " +
                         (dropped == 1 ? "it is"
                                       : "it and the " + counted(long(dropped - 1), "gauge") + " after it are") +
                         " not placed");
                break;
            }
            w.slots = ++expected;
            if (slot.gauge) w.gauges.push_back(std::move(*slot.gauge));
        }
        for (auto& [key, file] : win.files) w.files.push_back(std::move(file));
        std::sort(w.files.begin(), w.files.end(),
                  [](const PanelBackground& a, const PanelBackground& b) { return a.resolution < b.resolution; });
    }

    bool finish() {
        for (auto& [n, win] : windows) finish(win), cfg->windows.push_back(std::move(win.w));
        for (auto& [n, win] : cockpits) finish(win), cfg->virtual_cockpits.push_back(std::move(win.w));
        if (cfg->windows.empty()) return fail(0, "no [WindowNN] section: the file places no panel window");
        std::stable_sort(cfg->problems.begin(), cfg->problems.end(),
                         [](const PanelError& a, const PanelError& b) { return a.line < b.line; });
        if (untold > 0)
            cfg->problems.push_back({path, 0, counted(long(untold), "more problem") + " not told", Severity::note});
        return true;
    }

    bool run(std::string_view text) {
        for (PanelLines lines(text); lines.next();) {
            const int line_no = lines.number;
            const std::string_view raw = lines.raw;
            // The simulator's reader stops at a NUL byte: whatever follows would be lost there.
            if (const size_t nul = raw.find('\0'); nul != raw.npos)
                return fail(line_no, "a NUL byte in column " + std::to_string(nul + 1) +
                                         ": a panel file is text, and the simulator would stop reading here");
            const std::string_view line = panel_line_content(raw);
            if (line.empty()) continue;
            if (line.front() == '[')
                section(line_no, line);
            else if (!entry(line_no, line))
                return false;
        }
        return finish();
    }
};

}  // namespace

const char* severity_name(Severity s) {
    switch (s) {
        case Severity::error:
            return "error";
        case Severity::warning:
            return "warning";
        case Severity::note:
            return "note";
    }
    return "error";
}

std::string PanelError::text() const {
    return file + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) + " " + message;
}

const PanelBackground* PanelWindow::background(std::string_view key) const {
    if (files.empty()) return nullptr;
    if (key.empty()) return &files.back();
    const std::string wanted = digits(key) ? "file_" + std::string(key) : lower(key);
    for (const PanelBackground& f : files)
        if (f.key == wanted) return &f;
    return nullptr;
}

std::string PanelWindow::name() const { return section_name(virtual_cockpit, number); }

PanelLines::PanelLines(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) next_begin = 3;  // UTF-8 byte order mark
}

bool PanelLines::next() {
    if (next_begin >= text_.size()) return false;
    begin = next_begin;
    const size_t eol = text_.find_first_of("\r\n", begin);
    raw = text_.substr(begin, eol == text_.npos ? text_.npos : eol - begin);
    next_begin = eol == text_.npos ? text_.size() : eol + (text_.substr(eol, 2) == "\r\n" ? 2 : 1);
    ++number;
    return true;
}

std::string_view panel_line_content(std::string_view raw) {
    const size_t cut = std::min(raw.find(';'), raw.find("//"));
    return trim(raw.substr(0, cut));
}

PanelWindow* PanelConfig::window(int number) { return const_cast<PanelWindow*>(std::as_const(*this).window(number)); }

const PanelWindow* PanelConfig::window(int number) const {
    for (const PanelWindow& w : windows)
        if (w.number == number) return &w;
    return nullptr;
}

std::string PanelConfig::window_names() const {
    std::vector<std::string> names;
    for (const PanelWindow& w : windows) names.push_back(w.name());
    return join(names);
}

std::optional<PanelConfig> parse_panel_config(std::string_view text, const std::string& path, PanelError* error) {
    PanelConfig cfg;
    cfg.path = path;
    cfg.folder = folder_of(path);
    Parser parser{path, error, &cfg};
    if (!parser.run(text)) return std::nullopt;
    return cfg;
}

std::optional<PanelConfig> read_panel_config(const std::string& path, PanelError* error, std::string* text_read) {
    bool too_large = false;
    auto text = read_file_at_most(path, panel_max_file_bytes, &too_large);
    if (!text) {
        if (error)
            *error = {path, 0,
                      too_large ? "the panel file is larger than " + std::to_string(panel_max_file_bytes >> 20) +
                                      " MiB, which no panel file needs"
                                : "cannot read the panel file (" + unreadable_reason(path) + ")"};
        return std::nullopt;
    }
    const std::string_view chars(reinterpret_cast<const char*>(text->data()), text->size());
    if (text_read) *text_read = chars;
    return parse_panel_config(chars, path, error);
}

}  // namespace gb
