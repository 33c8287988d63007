#include "panel_edit.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "text.h"

namespace gb {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// One change to a line: `length` bytes at `at` replaced by `with`.
struct Splice {
    size_t at, length;
    std::string with;
};

std::string spliced(std::string_view raw, std::vector<Splice> splices) {
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at < b.at; });
    std::string out;
    size_t from = 0;
    for (const Splice& s : splices) {
        out.append(raw.substr(from, s.at - from));
        out += s.with;
        from = s.at + s.length;
    }
    out.append(raw.substr(from));
    return out;
}

// A gaugeNN key of an entry line: the number and where its digits lie in the raw line.
struct GaugeKey {
    int number = 0;
    size_t digits_at = 0, digits_length = 0;
    size_t value_at = 0, value_end = 0;  // the value, between '=' and the comment, spaces trimmed
};

std::optional<GaugeKey> gauge_key(std::string_view raw) {
    const std::string_view content = panel_line_content(raw);
    const size_t offset = size_t(content.data() - raw.data());
    const size_t eq = content.find('=');
    if (eq == content.npos || content.size() < 6 || lower(content.substr(0, 5)) != "gauge") return std::nullopt;
    size_t end = 5;
    while (end < eq && content[end] >= '0' && content[end] <= '9') ++end;
    size_t after = end;
    while (after < eq && blank(content[after])) ++after;
    if (end == 5 || after != eq) return std::nullopt;
    GaugeKey k;
    for (size_t i = 5; i < end; ++i) k.number = std::min(k.number * 10 + (content[i] - '0'), 1 << 20);
    k.digits_at = offset + 5;
    k.digits_length = end - 5;
    size_t v = eq + 1;
    while (v < content.size() && blank(content[v])) ++v;
    k.value_at = offset + v;
    k.value_end = offset + content.size();
    return k;
}

std::string digits_of(int n, size_t width) {
    std::string s = std::to_string(n);
    return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

std::vector<int> numbers_of(const PanelGauge& g) {
    std::vector<int> n = {g.x, g.y};
    if (g.width) n.push_back(*g.width);
    if (g.height) n.push_back(*g.height);
    return n;
}

// The splices that make a gauge line's X, Y[, W[, H]] the numbers `wanted`.
void change_numbers(std::string_view raw, const GaugeKey& key, const std::vector<int>& wanted,
                    std::vector<Splice>& out) {
    struct Field {
        size_t lead, at, end;  // the field's first byte, its number's first byte and the byte after the number
    };
    std::vector<Field> fields;
    for (size_t start = key.value_at;;) {
        const size_t comma = std::min(raw.find(',', start), key.value_end);
        size_t at = start, end = comma;
        while (at < end && blank(raw[at])) ++at;
        while (end > at && blank(raw[end - 1])) --end;
        fields.push_back({start, at, end});
        if (comma >= key.value_end) break;
        start = comma + 1;
    }
    const size_t given = std::min<size_t>(fields.size() - 1, 4);  // X, Y, W, H: the fields after them are kept
    for (size_t i = 0; i < std::min(given, wanted.size()); ++i) {
        const Field& f = fields[i + 1];
        const std::string number = std::to_string(wanted[i]);
        const std::string_view old = raw.substr(f.at, f.end - f.at);
        if (number == old) continue;
        // A field led by more than one space stands in a column: it keeps
        // its right edge where it was, down to one leading space.
        const size_t lead = f.at - f.lead;
        size_t start = f.at;
        std::string with = number;
        if (lead > 1 && number.size() > old.size())
            start -= std::min(number.size() - old.size(), lead - 1);
        else if (lead > 1)
            with = std::string(old.size() - number.size(), ' ') + number;
        out.push_back({start, f.end - start, with});
    }
    if (wanted.size() > given) {
        std::string more;
        for (size_t i = given; i < wanted.size(); ++i) more += ", " + std::to_string(wanted[i]);
        out.push_back({fields[given].end, 0, more});
    } else if (wanted.size() < given) {
        // From the comma before the first field dropped to the last number's end.
        const size_t from = fields[wanted.size() + 1].lead - 1;
        out.push_back({from, fields[given].end - from, ""});
    }
}

std::string line_end_of(std::string_view text) {
    const size_t eol = text.find_first_of("\r\n");
    if (eol == text.npos) return "\r\n";
    return text.substr(eol, 2) == "\r\n" ? "\r\n" : std::string(1, text[eol]);
}

std::string new_line(const PanelGauge& g, int number) {
    std::string s = "gauge" + digits_of(number, 2) + "=" + g.module + "!" + g.gauge;
    for (int n : numbers_of(g)) s += ", " + std::to_string(n);
    return s;
}

}  // namespace

bool same_placement(const PanelGauge& a, const PanelGauge& b) {
    return a.module == b.module && a.gauge == b.gauge && numbers_of(a) == numbers_of(b);
}

std::string rewrite_gauge_lines(std::string_view text, const PanelWindow& window,
                                const std::vector<PanelGauge>& placed) {
    // Each number of the window as read, as it is to be: a kept gauge's
    // from its placement, a blank one's the next number no gauge takes (in
    // order), a gauge left out's -1.
    std::map<int, const PanelGauge*> kept;  // by the line it was read from
    std::set<int> taken;
    std::vector<const PanelGauge*> fresh;  // new gauges, by number
    for (const PanelGauge& p : placed) {
        taken.insert(p.number);
        if (p.line > 0)
            kept[p.line] = &p;
        else
            fresh.push_back(&p);
    }
    std::sort(fresh.begin(), fresh.end(), [](auto* a, auto* b) { return a->number < b->number; });
    std::map<int, int> renumbered;
    std::map<int, const PanelGauge*> changed;  // by line
    for (const PanelGauge& g : window.gauges) {
        const auto it = kept.find(g.line);
        renumbered[g.number] = it == kept.end() ? -1 : it->second->number;
        if (it != kept.end() && !same_placement(g, *it->second)) changed[g.line] = it->second;
    }
    for (int n = 0, free = 0; n < window.slots; ++n) {
        if (renumbered.count(n)) continue;
        while (taken.count(free)) ++free;
        renumbered[n] = free++;
    }

    std::string out;
    out.reserve(text.size() + 64 * fresh.size());
    out.append(text.substr(0, text.starts_with("\xEF\xBB\xBF") ? 3 : 0));
    const std::string eol = line_end_of(text);
    size_t next_fresh = 0;
    const auto add_fresh_below = [&](int number) {
        for (; next_fresh < fresh.size() && fresh[next_fresh]->number < number; ++next_fresh)
            out += new_line(*fresh[next_fresh], fresh[next_fresh]->number) + eol;
    };
    bool inside = false;
    size_t insert_at = std::string::npos;  // after the window's last gauge line (or its last line at all)
    bool insert_after_gauge = false, insert_needs_end = false;
    for (PanelLines lines(text); lines.next();) {
        const std::string_view raw = lines.raw;
        const std::string_view end = text.substr(lines.begin + raw.size(), lines.next_begin - lines.begin - raw.size());
        const std::string_view content = panel_line_content(raw);
        if (!content.empty() && content.front() == '[') inside = lines.number == window.line;
        const auto key = inside ? gauge_key(raw) : std::nullopt;
        const int number = key && renumbered.count(key->number) ? renumbered[key->number] : key ? key->number : 0;
        if (key && number < 0) continue;
        std::vector<Splice> splices;
        if (key) {
            add_fresh_below(number);
            if (number != key->number)
                splices.push_back({key->digits_at, key->digits_length, digits_of(number, key->digits_length)});
            if (auto c = changed.find(lines.number); c != changed.end())
                change_numbers(raw, *key, numbers_of(*c->second), splices);
        }
        out += splices.empty() ? std::string(raw) : spliced(raw, std::move(splices));
        out += end;
        if (inside && (key || (!content.empty() && !insert_after_gauge))) {
            insert_at = out.size();
            insert_after_gauge = key.has_value();
            insert_needs_end = end.empty();
        }
    }
    std::string added;
    for (; next_fresh < fresh.size(); ++next_fresh)
        added += new_line(*fresh[next_fresh], fresh[next_fresh]->number) + eol;
    if (!added.empty()) {
        if (insert_at == std::string::npos) insert_at = out.size();
        if (insert_needs_end) added = eol + added.substr(0, added.size() - eol.size());
        out.insert(insert_at, added);
    }
    return out;
}

}  // namespace gb
