/*
 * Helpers that format, escape, compare and wrap text for messages and reports. They keep no state
 * and return new strings or values, apart from append_printable, which adds to the caller's
 * string. There are three levels of escaping: printable for text inside quotes, terminal_text for
 * plain ASCII output, and visible_text, which keeps readable UTF-8. Case is folded for ASCII
 * letters only, and same_name, edit_distance and nearest all rely on that same folding.
 */
#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace gb {
namespace {

// Works without the locale, and leaves bytes of multi-byte UTF-8 characters as they are.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

// Pads with zeros to at least `digits` and never cuts a longer value: 255 with 4 digits gives
// "0x00FF". The buffer has room for all 16 digits of a 64-bit value.
std::string hex(uint64_t value, int digits) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return s;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii(c);
    return out;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty()) s += separator;
        s += w;
    }
    return s;
}

// Any number but 1 takes the plural, zero included: "0 updates", "1 update".
std::string counted(long long n, std::string_view word) {
    std::string s = std::to_string(n) + " ";
    s += word;
    if (n != 1) s += 's';
    return s;
}

void append_printable(std::string& out, uint32_t c, bool utf16) {
    if (c == '\\' || c == '"') {
        out += '\\';
        out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
        out += char(c);
    } else {
        char e[12];
        if (utf16 && c >= 0x80)
            std::snprintf(e, sizeof e, "\\u%04X", unsigned(c));
        else
            std::snprintf(e, sizeof e, "\\x%02X", unsigned(c));
        out += e;
    }
}

std::string printable(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // print as eight hex digits.
    for (const char ch : bytes) append_printable(out, static_cast<unsigned char>(ch));
    return out;
}

// Unlike printable, leaves quotes and backslashes alone, so a Windows path stays readable. An
// escape byte comes out as the text \x1B and cannot steer the terminal.
std::string terminal_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            char e[8];
            std::snprintf(e, sizeof e, "\\x%02X", c);
            out += e;
        }
    }
    return out;
}

namespace {

// The code of the UTF-8 sequence at s[i] and its length, or a length of 0
// when the bytes there are not one (cut short, overlong, a surrogate, beyond
// U+10FFFF).
std::pair<uint32_t, size_t> utf8_at(std::string_view s, size_t i) {
    // Reads without a bounds check: i must lie inside s, and the length test below must pass
    // before b(1) or later is used.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    const size_t n = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return {0, 0};
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // E2 82 AC the code grows from 2 to 0x82 to 0x20AC.
    uint32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return {0, 0};
        c = c << 6 | (b(k) & 0x3F);
    }
    // The smallest code that needs each length, indexed by length. C0 80 decodes to 0, below 0x80,
    // and is refused as overlong.
    static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, n};
}

// Characters that show nothing or change how their surroundings show: control codes, zero-width
// characters, direction marks, line and paragraph separators and the byte order mark. Newline and
// tab count as hidden too.
bool hidden(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

}  // namespace

std::string visible_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto [c, n] = utf8_at(utf8, i);
        char e[12];
        if (n == 0) {
            std::snprintf(e, sizeof e, "\\x%02X", unsigned(static_cast<unsigned char>(utf8[i])));
            out += e;
            // Only one byte is skipped after a bad one, so a valid character right behind it is
            // still found.
            ++i;
            continue;
        }
        if (hidden(c)) {
            std::snprintf(e, sizeof e, "\\u%04X", unsigned(c));
            out += e;
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Finds the shortest form, from 6 digits up, that reads back as the same double; 17 digits are
// enough for any. 16777217 fails at 6 and 7 digits and stops at 8 as "16777217". NaN is handled
// first because it never equals itself.
std::string number_text(double v) {
    if (std::isnan(v)) return "nan";  // whatever its sign bit
    char s[32];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(s, sizeof s, "%.*g", digits, v);
        if (std::strtod(s, nullptr) == v) break;
    }
    return s;
}

std::string indexed(std::string base, size_t i) {
    base += '[';
    base += std::to_string(i);
    base += ']';
    return base;
}

std::string wrap(std::string_view text, size_t width, size_t indent) {
    std::vector<std::string> rows;
    // The <= lets an empty text, or one ending in a line break, still give a last empty row. begin
    // always moves past the break, which ends the loop.
    for (size_t begin = 0; begin <= text.size();) {
        const size_t stop = std::min(text.find('\n', begin), text.size());
        const std::string_view line = text.substr(begin, stop - begin);
        begin = stop + 1;
        // A line keeps its own leading spaces, on its continuations too.
        const size_t lead = std::min(line.find_first_not_of(' '), line.size());
        std::string row;
        for (size_t i = lead; i < line.size();) {
            const size_t end = std::min(line.find(' ', i), line.size());
            const std::string_view word = line.substr(i, end - i);
            i = end + 1;
            if (word.empty()) continue;
            // The row's size includes its leading spaces. A word longer than the width is never
            // split: it gets a row to itself, which then runs over.
            if (!row.empty() && row.size() + 1 + word.size() > width) {
                rows.push_back(row);
                row.clear();
            }
            // Only the very first row goes without `indent`; later rows get it whether they
            // continue a line or start a new one.
            if (row.empty())
                row.assign(rows.empty() ? lead : lead + indent, ' ');
            else
                row += ' ';
            row += word;
        }
        rows.push_back(row);
    }
    return join(rows, "\n");
}

size_t edit_distance(std::string_view a_text, std::string_view b_text) {
    const std::string a = lower(a_text), b = lower(b_text);
    // d[i][j] is the distance between the first i letters of a and the first j of b. Row and
    // column 0 are pure deletions and insertions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbouring letters swapped count as one edit, so "rmp" is 1 from "rpm" and not
            // 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::vector<std::string> nearest(std::string_view text, const std::vector<std::string>& names, size_t count) {
    const std::string want = lower(text);
    std::vector<std::pair<size_t, std::string>> ranked;
    for (const std::string& name : names) {
        const size_t d = edit_distance(want, name);
        const std::string n = lower(name);
        // A name is close within 2 edits, or a third of the wanted length if that is more: 3 for 9
        // letters.
        if (d <= std::max<size_t>(2, want.size() / 3))
            ranked.emplace_back(d, name);
        else if (want.size() >= 3 && (n.find(want) != n.npos || want.find(n) != want.npos))
            ranked.emplace_back(100 + d, name);
    }
    // Stable, so names at equal distance keep the order in which they were given.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto& [d, name] : ranked)
        if (out.size() < count && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    return out;
}

}  // namespace gb
