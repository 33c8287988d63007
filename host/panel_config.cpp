// Panel configuration reader.
//
// Grammar accepted (one item a line; keys and section names in any case):
//
//   file      := { line }
//   line      := blank | comment | section | entry
//   comment   := [spaces] ( "//" | ";" ) anything
//   section   := "[" name "]"
//   entry     := key [spaces] "=" [spaces] value [ "//" anything ]
//
// Inside [WindowNN] (NN: decimal digits, 00 first):
//   file=NAME.bmp          the window's background, relative to the panel's folder
//   size_mm=W,H            the window's design size; must equal the background's
//                          size, since the host draws panels unscaled
//   gaugeNN=MODULE!GAUGE, X, Y[, W[, H]]
//                          MODULE is the module file name without ".gau"; GAUGE
//                          the gauge name inside it (its header's name); X, Y the
//                          top-left corner on the background; W, H the size drawn
//   any other key          (position, visible, ident, ...) is read and ignored
//
// Every other section ([Window Titles], [Views], [Default View], ...) is read
// for syntax only. Lines before the first section must be blank or comments.
//
// Defaults, where a field is missing:
//   - a gauge without W and H is drawn at the size of its own background
//     bitmap; with W only, H keeps the background's aspect ratio (rounded);
//   - without size_mm the window's size is that of its background bitmap;
//   - which window a command renders is its choice (gaugebench: Window00,
//     or --window NN).
//
// Numbering follows the simulator, which reads Window00, Window01, ... and
// gauge00, gauge01, ... until the first number missing: a section or gauge
// after a gap would be silently dropped there, so it is an error here, as is
// the same number twice. Numbers may have any count of digits (gauge7 is
// gauge07).
//
// Errors are one line each, "FILE:LINE: what is wrong".
#include "panel_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

#include "files.h"
#include "text.h"

namespace gb {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// "window" + digits -> the number; nullopt for anything else.
std::optional<int> numbered(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || lower(name.substr(0, prefix.size())) != prefix) return std::nullopt;
    std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 4 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

std::optional<int> integer(std::string_view s) {
    s = trim(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int v = 0;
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

std::string two_digits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

struct Parser {
    const std::string& path;
    PanelError* error;

    bool fail(int line, std::string message) {
        if (error) *error = {path, line, std::move(message)};
        return false;
    }

    // gaugeNN=MODULE!GAUGE, X, Y[, W[, H]]
    bool gauge_line(int line, int number, std::string_view value, PanelGauge* g) {
        g->number = number;
        g->line = line;
        const auto parts = split_commas(value);
        if (parts.size() < 3 || parts.size() > 5)
            return fail(line, "gauge" + two_digits(number) + ": expected MODULE!GAUGE, X, Y[, W, H], found " +
                                  std::to_string(parts.size()) + " field" + (parts.size() == 1 ? "" : "s"));
        const std::string_view name = parts[0];
        const size_t bang = name.find('!');
        if (bang == name.npos)
            return fail(line, "gauge" + two_digits(number) + ": '" + std::string(name) + "' is not MODULE!GAUGE");
        g->module = std::string(trim(name.substr(0, bang)));
        g->gauge = std::string(trim(name.substr(bang + 1)));
        if (!plain_name(g->module))
            return fail(line, "gauge" + two_digits(number) + ": module name '" + g->module +
                                  "' must be a plain file name (letters, digits, '_', '-', '.')");
        if (!plain_name(g->gauge))
            return fail(line, "gauge" + two_digits(number) + ": gauge name '" + g->gauge +
                                  "' must be letters, digits, '_', '-' or '.'");
        static const char* const field_names[] = {"", "X", "Y", "W", "H"};
        int numbers[5] = {};
        for (size_t i = 1; i < parts.size(); ++i) {
            auto v = integer(parts[i]);
            if (!v)
                return fail(line, "gauge" + two_digits(number) + ": " + field_names[i] + " '" + std::string(parts[i]) +
                                      "' is not an integer");
            if (i >= 3 && *v <= 0)
                return fail(line, "gauge" + two_digits(number) + ": " + field_names[i] + " must be positive, not " +
                                      std::to_string(*v));
            numbers[i] = *v;
        }
        g->x = numbers[1];
        g->y = numbers[2];
        if (parts.size() >= 4) g->width = numbers[3];
        if (parts.size() >= 5) g->height = numbers[4];
        return true;
    }

    bool run(std::string_view text, PanelConfig* cfg) {
        std::map<int, PanelWindow> windows;
        std::map<int, std::map<int, PanelGauge>> gauges;  // window -> number -> gauge
        PanelWindow* window = nullptr;                       // current [WindowNN], or null
        bool in_section = false;
        std::map<std::string, int> sections_seen;           // lower-case name -> line

        int line_no = 0;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t eol = text.find('\n', pos);
            std::string_view raw = text.substr(pos, eol == text.npos ? text.npos : eol - pos);
            pos = eol == text.npos ? text.size() + 1 : eol + 1;
            ++line_no;
            if (line_no == 1 && raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // UTF-8 mark
            std::string_view line = trim(raw);
            if (line.empty() || line.starts_with("//") || line.starts_with(";")) continue;
            if (size_t c = line.find("//"); c != line.npos) line = trim(line.substr(0, c));

            if (line.front() == '[') {
                if (line.back() != ']' || line.size() < 3)
                    return fail(line_no, "malformed section header '" + std::string(line) + "' (expected [NAME])");
                const std::string_view name = trim(line.substr(1, line.size() - 2));
                const std::string key = lower(name);
                if (auto seen = sections_seen.find(key); seen != sections_seen.end())
                    return fail(line_no, "section [" + std::string(name) + "] appears twice (first on line " +
                                             std::to_string(seen->second) + ")");
                sections_seen[key] = line_no;
                in_section = true;
                window = nullptr;
                if (auto n = numbered(name, "window")) {
                    if (auto seen = windows.find(*n); seen != windows.end())
                        return fail(line_no, std::string(line) + " is [Window" + two_digits(*n) + "] again (first on line " +
                                                 std::to_string(seen->second.line) + ")");
                    window = &windows[*n];
                    window->number = *n;
                    window->line = line_no;
                }
                continue;
            }

            const size_t eq = line.find('=');
            if (eq == line.npos)
                return fail(line_no, "expected KEY=VALUE or [SECTION], found '" + std::string(line) + "'");
            const std::string key = lower(trim(line.substr(0, eq)));
            const std::string_view value = trim(line.substr(eq + 1));
            if (key.empty()) return fail(line_no, "entry without a key: '" + std::string(line) + "'");
            if (!in_section) return fail(line_no, "'" + key + "' before any [SECTION]");
            if (!window) continue;

            if (auto n = numbered(key, "gauge")) {
                auto& list = gauges[window->number];
                if (auto dup = list.find(*n); dup != list.end())
                    return fail(line_no, "gauge" + two_digits(*n) + " appears twice in [Window" +
                                             two_digits(window->number) + "] (first on line " +
                                             std::to_string(dup->second.line) + ")");
                PanelGauge g;
                if (!gauge_line(line_no, *n, value, &g)) return false;
                list[*n] = std::move(g);
            } else if (key == "file") {
                if (window->file_line)
                    return fail(line_no, "file= appears twice in [Window" + two_digits(window->number) +
                                             "] (first on line " + std::to_string(window->file_line) + ")");
                if (value.empty()) return fail(line_no, "file= names no background bitmap");
                window->file = std::string(value);
                window->file_line = line_no;
            } else if (key == "size_mm") {
                const auto parts = split_commas(value);
                auto w = parts.size() == 2 ? integer(parts[0]) : std::nullopt;
                auto h = parts.size() == 2 ? integer(parts[1]) : std::nullopt;
                if (!w || !h || *w <= 0 || *h <= 0)
                    return fail(line_no, "size_mm: expected W,H (two positive integers), found '" + std::string(value) + "'");
                window->size_width = *w;
                window->size_height = *h;
                window->size_line = line_no;
            }
        }

        // Window00 up, gauge00 up, without gaps.
        int expected = 0;
        for (auto& [n, w] : windows) {
            if (n != expected)
                return fail(w.line, "[Window" + two_digits(n) + "] follows " +
                                        (expected == 0 ? std::string("no [Window00]")
                                                       : "[Window" + two_digits(expected - 1) + "]") +
                                        ": windows are numbered from 00 without gaps");
            ++expected;
            int g_expected = 0;
            for (auto& [gn, g] : gauges[n]) {
                if (gn != g_expected)
                    return fail(g.line, "gauge" + two_digits(gn) + " follows " +
                                            (g_expected == 0 ? std::string("no gauge00")
                                                             : "gauge" + two_digits(g_expected - 1)) +
                                            ": gauges are numbered from 00 without gaps");
                ++g_expected;
                w.gauges.push_back(std::move(g));
            }
            cfg->windows.push_back(std::move(w));
        }
        if (cfg->windows.empty()) return fail(0, "no [Window00] section");
        return true;
    }
};

}  // namespace

std::string PanelError::text() const {
    return file + ":" + (line > 0 ? std::to_string(line) + ":" : std::string()) + " " + message;
}

const PanelWindow* PanelConfig::window(int number) const {
    for (const PanelWindow& w : windows)
        if (w.number == number) return &w;
    return nullptr;
}

std::optional<PanelConfig> parse_panel_config(std::string_view text, const std::string& path, PanelError* error) {
    PanelConfig cfg;
    cfg.path = path;
    cfg.folder = folder_of(path);
    Parser parser{path, error};
    if (!parser.run(text, &cfg)) return std::nullopt;
    return cfg;
}

std::optional<PanelConfig> read_panel_config(const std::string& path, PanelError* error) {
    auto text = read_text_file(path);
    if (!text) {
        if (error) *error = {path, 0, "cannot read the panel file"};
        return std::nullopt;
    }
    std::string& s = *text;
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return parse_panel_config(s, path, error);
}

}  // namespace gb
