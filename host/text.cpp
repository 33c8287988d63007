#include "text.h"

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

}  // namespace gb
