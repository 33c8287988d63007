#include "text.h"

#include <algorithm>
#include <cstdio>

namespace gb {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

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

std::string indexed(std::string base, size_t i) {
    base += '[';
    base += std::to_string(i);
    base += ']';
    return base;
}

std::string wrap(std::string_view text, size_t width, size_t indent) {
    std::string out;
    size_t column = 0;
    bool line_start = true;
    for (size_t i = 0; i <= text.size();) {
        const size_t end = std::min(text.find_first_of(" \n", i), text.size());
        const std::string_view word = text.substr(i, end - i);
        if (!word.empty()) {
            if (!line_start && column + 1 + word.size() > width) {
                out += '\n';
                out.append(indent, ' ');
                column = indent;
                line_start = true;
            }
            if (!line_start) out += ' ', ++column;
            out += word;
            column += word.size();
            line_start = false;
        }
        if (end < text.size() && text[end] == '\n') {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_start = true;
        }
        i = end + 1;
    }
    // No spaces at the ends of lines (a blank line stays empty).
    std::string trimmed;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == ' ' && out.find_first_not_of(' ', i) < out.size() && out[out.find_first_not_of(' ', i)] == '\n') continue;
        if (out[i] == ' ' && out.find_first_not_of(' ', i) == std::string::npos) break;
        trimmed += out[i];
    }
    return trimmed;
}

}  // namespace gb
