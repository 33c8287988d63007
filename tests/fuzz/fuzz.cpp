// fuzz: a seeded mutation corpus of broken inputs run through gaugebench.
//
//   fuzz --cases N [--seed S] [--jobs J] [--work DIR] [--only I]
//
// Case I is made from the seed and I alone, so any one case can be made and
// run again (--only I). The first cases are fixed: every module and panel as
// built (each must pass) and every misbehaving fixture module (each must be
// refused or found). Then, in turn: modules mutated in one place (headers,
// section table, export directory, resource directory, bitmaps, version
// resource, records, relocations) or truncated; panel files; scenarios;
// option values. Each case's files are written into its own folder under
// DIR and gaugebench is run on them, one command after another.
//
// A command crashes when it exits with anything but 0, 1 or 2 (a Windows
// exception code among them), hangs when it runs past the time limit, and
// writes a bad message when a line it prints is not printable ASCII, or
// carries a library's exception name or a Windows placeholder. A case is a
// silent success when a command that must fail on its input exits 0, or
// when render fails on a module that check passes (check finds what the
// run-time guard finds). Mutations of a word whose value the contract fixes
// must fail check; other mutations may be accepted.
//
// The fixed cases as built must pass: a refusal there is a sound input refused.
//
// Prints one line per case that went wrong and the summary
//   fuzz: N cases (seed S): C crashes, H hangs, S silent successes, M bad messages; F sound inputs refused (...)
// and exits 1 when any of those counts is not 0.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract.h"
#include "gauge_modules.h"
#include "module.h"
#include "process.h"
#include "safety.h"

namespace {

// ---- small helpers ----

struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
    template <typename T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }
};

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

uint16_t u16(const Bytes& b, size_t at) { return at + 2 <= b.size() ? uint16_t(b[at] | b[at + 1] << 8) : 0; }
uint32_t u32(const Bytes& b, size_t at) {
    return at + 4 <= b.size()
               ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
               : 0;
}

std::string hex(uint64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%llX", static_cast<unsigned long long>(v));
    return s;
}

// ---- where the parts of a module file lie ----

struct Field {
    uint32_t offset, size;
    bool strict;  // the contract fixes its value: any change must fail check
    std::string name;
};

struct ModuleMap {
    std::string name;
    Bytes bytes;
    std::vector<Field> fields;                           // words and bytes worth changing, by region
    std::map<std::string, std::vector<size_t>> regions;  // region name -> indices into fields
    uint32_t meaningful_end = 0;                         // the end of the last section's bytes
};

struct Pe {
    const Bytes& b;
    uint32_t pe = 0, opt = 0, sections = 0, count = 0;
    explicit Pe(const Bytes& bytes) : b(bytes) {
        pe = u32(b, 0x3C);
        opt = pe + 24;
        sections = opt + u16(b, pe + 20);
        count = u16(b, pe + 6);
    }
    uint32_t directory(int d) const { return u32(b, opt + 96 + d * 8); }
    uint32_t directory_size(int d) const { return u32(b, opt + 100 + d * 8); }
    // File offset of an RVA inside a section's bytes, or 0.
    uint32_t at(uint32_t rva) const {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t s = sections + i * 40, va = u32(b, s + 12), raw = u32(b, s + 16), ptr = u32(b, s + 20);
            if (rva >= va && rva - va < raw) return ptr + (rva - va);
        }
        return 0;
    }
};

void add(ModuleMap& m, const std::string& region, uint32_t offset, uint32_t size, bool strict,
         const std::string& name) {
    if (offset == 0 || offset + size > m.bytes.size()) return;
    m.regions[region].push_back(m.fields.size());
    m.fields.push_back({offset, size, strict, name});
}

// Every word of a record of `words` words at `record` (an address in the
// loaded module), strict unless `loose` says otherwise for its index.
void add_record(ModuleMap& m, const Pe& pe, const gb::Module& mod, const void* record, size_t words,
                const std::string& name, const std::function<bool(size_t)>& loose) {
    const uint32_t rva = uint32_t(uintptr_t(record) - mod.base());
    for (size_t w = 0; w < words; ++w)
        add(m, "records", pe.at(rva + uint32_t(w) * 4), 4, !loose(w), name + " word " + std::to_string(w));
}

// The resource directory: every entry's id (strict: a changed type, id or
// language is a different resource) and offset (loose), every data entry.
void add_resources(ModuleMap& m, const Pe& pe) {
    const uint32_t root_rva = pe.directory(2);
    const uint32_t root = pe.at(root_rva);
    if (!root) return;
    std::function<void(uint32_t, int)> table = [&](uint32_t offset, int level) {
        const uint32_t t = root + offset;
        add(m, "resource directory", t + 12, 2, false, "resource table count");
        const uint32_t n = uint32_t(u16(m.bytes, t + 12)) + u16(m.bytes, t + 14);
        for (uint32_t i = 0; i < n && i < 64; ++i) {
            const uint32_t e = t + 16 + i * 8;
            add(m, "resource directory", e, 4, true, "resource entry id, level " + std::to_string(level));
            add(m, "resource directory", e + 4, 4, false, "resource entry offset, level " + std::to_string(level));
            const uint32_t target = u32(m.bytes, e + 4);
            if (level < 3 && (target & 0x80000000u)) {
                table(target & 0x7FFFFFFF, level + 1);
            } else if (level == 3) {
                add(m, "resource directory", root + target, 4, false, "resource data address");
                add(m, "resource directory", root + target + 4, 4, false, "resource data size");
            }
        }
    };
    table(0, 1);
}

// Bitmaps and the version resource, through the module's own list of its resources.
void add_resource_data(ModuleMap& m, const Pe& pe, const gb::Module& mod) {
    for (const gb::Resource& r : mod.resources()) {
        // The resource's place in the file: its bytes are found there.
        auto it = std::search(m.bytes.begin(), m.bytes.end(), r.bytes.begin(), r.bytes.end());
        if (it == m.bytes.end() || r.bytes.size() < 64) continue;
        const uint32_t at = uint32_t(it - m.bytes.begin());
        if (r.type == gb::bitmap_resource_type) {
            const std::string b = "bitmap " + hex(r.id);
            add(m, "bitmaps", at, 4, true, b + " header size");
            add(m, "bitmaps", at + 4, 4, false, b + " width");
            add(m, "bitmaps", at + 8, 4, false, b + " height");
            add(m, "bitmaps", at + 12, 2, true, b + " planes");
            add(m, "bitmaps", at + 14, 2, true, b + " bits per pixel");
            add(m, "bitmaps", at + 16, 4, true, b + " compression");
            add(m, "bitmaps", at + 20, 4, false, b + " image size");
            add(m, "bitmaps", at + 32, 4, false, b + " colours used");
            for (int k = 0; k < 4; ++k) {
                const uint32_t entry = at + 40 + uint32_t(k * 61 % 256) * 4;
                add(m, "bitmaps", entry, 3, false, b + " palette colour");
                add(m, "bitmaps", entry + 3, 1, true, b + " palette reserved byte");
            }
            for (int k = 0; k < 4; ++k)
                add(m, "bitmaps", at + 40 + 1024 + uint32_t(k * 997 % (r.bytes.size() - 1064)), 1, false, b + " pixel");
        } else if (r.type == gb::version_resource_type) {
            add(m, "version", at, 2, false, "version root length");
            const uint8_t sig[4] = {0xBD, 0x04, 0xEF, 0xFE};
            auto f = std::search(r.bytes.begin(), r.bytes.end(), std::begin(sig), std::end(sig));
            if (f != r.bytes.end()) {
                const uint32_t fixed = at + uint32_t(f - r.bytes.begin());
                const char* names[] = {"signature",
                                       "struct version",
                                       "file version high",
                                       "file version low",
                                       "product version high",
                                       "product version low",
                                       "flags mask",
                                       "flags",
                                       "operating system",
                                       "file type",
                                       "file subtype",
                                       "date high",
                                       "date low"};
                for (uint32_t w = 0; w < 13; ++w)
                    add(m, "version", fixed + w * 4, 4, w != 1 && w < 11, std::string("version ") + names[w]);
            }
            // ProductName's value: the gauge's name in UTF-16, right after its key.
            const std::u16string key = u"ProductName";
            const auto* kb = reinterpret_cast<const uint8_t*>(key.data());
            auto p = std::search(r.bytes.begin(), r.bytes.end(), kb, kb + key.size() * 2);
            if (p != r.bytes.end()) {
                // After the key and its NUL, on the next 4-byte boundary of the resource.
                const uint32_t value = at + ((uint32_t(p - r.bytes.begin()) + uint32_t(key.size() * 2) + 2 + 3) & ~3u);
                add(m, "version", value, 2, true, "version ProductName character");
                add(m, "version", value + 2, 2, true, "version ProductName character");
            }
            for (int k = 0; k < 3; ++k)
                add(m, "version", at + 6 + uint32_t(k * 131 % (r.bytes.size() - 8)), 2, false, "version block byte");
        }
    }
    (void)pe;
}

std::optional<ModuleMap> map_module(const std::string& path, const std::string& name) {
    ModuleMap m;
    m.name = name;
    m.bytes = read_bytes(path);
    std::string error;
    auto mod = gb::Module::load(path, &error);
    if (!mod) {
        std::fprintf(stderr, "fuzz: %s\n", error.c_str());
        return std::nullopt;
    }
    const Pe pe(m.bytes);
    for (uint32_t i = 0; i < pe.count; ++i) {
        const uint32_t s = pe.sections + i * 40;
        m.meaningful_end = std::max(m.meaningful_end, u32(m.bytes, s + 20) + u32(m.bytes, s + 16));
    }

    // Headers: the words that make the file a 32-bit library are strict.
    add(m, "headers", 0, 2, true, "DOS magic");
    m.fields.push_back({0x3C, 4, true, "PE header offset"});
    m.regions["headers"].push_back(m.fields.size() - 1);
    add(m, "headers", pe.pe, 4, true, "PE signature");
    add(m, "headers", pe.pe + 4, 2, true, "machine");
    add(m, "headers", pe.pe + 6, 2, false, "section count");
    add(m, "headers", pe.pe + 20, 2, false, "optional header size");
    add(m, "headers", pe.pe + 22, 2, false, "characteristics");
    add(m, "headers", pe.opt, 2, true, "optional header magic");
    for (const auto& [at, what] : std::vector<std::pair<uint32_t, const char*>>{{16, "entry point"},
                                                                                {28, "image base"},
                                                                                {32, "section alignment"},
                                                                                {36, "file alignment"},
                                                                                {56, "image size"},
                                                                                {60, "headers size"},
                                                                                {70, "DLL characteristics"},
                                                                                {92, "directory count"}})
        add(m, "headers", pe.opt + at, 4, false, what);
    for (int d = 0; d < 16; ++d) {
        add(m, "headers", pe.opt + 96 + d * 8, 4, d == 0 || d == 2, "data directory " + std::to_string(d) + " address");
        add(m, "headers", pe.opt + 100 + d * 8, 4, false, "data directory " + std::to_string(d) + " size");
    }
    for (uint32_t i = 0; i < pe.count; ++i)
        for (uint32_t w = 2; w < 10; ++w)
            add(m, "section table", pe.sections + i * 40 + w * 4, 4, false,
                "section " + std::to_string(i) + " word " + std::to_string(w));

    // The export directory; the two names the host looks up are strict.
    const uint32_t ex = pe.at(pe.directory(0));
    for (uint32_t w = 0; w < 10; ++w)
        add(m, "exports", ex + w * 4, 4, w >= 5, "export directory word " + std::to_string(w));
    for (const char* name : {"Linkage", "ImportTable"}) {
        auto it = std::search(m.bytes.begin(), m.bytes.end(), name, name + std::strlen(name) + 1);
        if (it != m.bytes.end())
            add(m, "exports", uint32_t(it - m.bytes.begin()) + 1, 1, true, std::string("export name ") + name);
    }
    add_resources(m, pe);
    add_resource_data(m, pe, *mod);

    // The records, as the safety checks reach them.
    gb::ProvenGauge proven;
    if (!gb::prove_safe(*mod, &proven).empty()) {
        std::fprintf(stderr, "fuzz: %s: the module as built is not safe\n", name.c_str());
        return std::nullopt;
    }
    add_record(m, pe, *mod, mod->linkage(), 8, "Linkage", [](size_t w) { return w == 1 || w == 2; });
    add_record(m, pe, *mod, mod->import_table(), 4, "ImportTable", [](size_t) { return false; });
    add_record(m, pe, *mod, proven.header, 22, "header", [](size_t w) { return w >= 3 && w <= 9; });
    for (size_t i = 0; i < proven.tree.size(); ++i) {
        const ElementHeader* e = proven.tree[i].element;
        const std::string name = "element " + std::to_string(i) + " (" + proven.tree[i].path + ")";
        // Loose: where an element stands (but the root, at (0, 0)), a needle's
        // pivot in its bitmap, a bound token, callbacks, slider scales.
        const bool root = i == 0;
        const auto position = [root](size_t w) { return !root && (w == 2 || w == 3); };
        switch (e->kind) {
            case ElementKind::StaticImage:
                add_record(m, pe, *mod, e, 20, name, position);
                break;
            case ElementKind::Needle: {
                add_record(m, pe, *mod, e, 56, name,
                           [&](size_t w) { return position(w) || w == 6 || w == 7 || w == 15 || w == 22; });
                const auto* n = reinterpret_cast<const NeedleElement*>(e);
                for (int p = 0; p < n->point_count; ++p)
                    add_record(m, pe, *mod, &n->points[p], 6, name + " point " + std::to_string(p),
                               [](size_t w) { return w < 4; });
                break;
            }
            case ElementKind::Slider:
                add_record(m, pe, *mod, e, 42, name, [&](size_t w) {
                    return position(w) || w == 15 || w == 22 || w == 23 || w == 24 || w == 26 || w == 33 || w == 34 ||
                           w == 35;
                });
                break;
            case ElementKind::Icon:
                add_record(m, pe, *mod, e, 34, name, [&](size_t w) { return position(w) || w == 15 || w == 22; });
                break;
        }
    }
    std::vector<gb::Finding> findings;
    if (const MouseRect* list = gb::find_mouse_list(*mod, &findings))
        for (size_t i = 0; i < gb::max_mouse_records; ++i) {
            const MouseRect& r = list[i];
            const bool child = r.kind == MouseRectKind::Child, parent = r.kind == MouseRectKind::Parent;
            // Loose: a Child's box, event and handler, the Parent's tooltip.
            add_record(m, pe, *mod, &r, 11, "mouse " + std::to_string(i), [&](size_t w) {
                return (child && ((w >= 1 && w <= 4) || w == 8 || w == 9)) || (parent && w == 6);
            });
            if (r.kind == MouseRectKind::EndOfList) break;
        }

    // Base relocations: any word may change.
    const uint32_t relocations = pe.at(pe.directory(5));
    for (uint32_t k = 0; k < 12 && relocations; ++k)
        add(m, "relocations", relocations + (k * 6) % pe.directory_size(5), 2, false, "relocation word");
    return m;
}

// ---- cases ----

enum class Expect { Any, Fail, Pass };

struct Command {
    std::string args;  // as they follow the program's name
    Expect expect = Expect::Any;
};

struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // name in the case folder, content
    std::vector<Command> commands;
    bool check_against_render = false;  // commands[0] is check, commands[1] render of the same module
};

struct World {
    std::string gauges, fixtures, panels, exe;
    std::vector<ModuleMap> modules;
    std::vector<std::string> fixture_names;
    std::string panel_cfg, background;  // the twin panel's file and background bytes
};

constexpr const char* timeout_option = " --call-timeout 0.5";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A module case: check, then render of the same file. The cases are the
// seven modules broken, so check holds them to the seven's conventions too.
Case module_case(const std::string& name, const std::string& file_name, const std::string& bytes, bool strict) {
    Case c;
    c.name = name;
    c.files = {{file_name, bytes}};
    c.commands = {
        {"check --conventions" + std::string(timeout_option) + " @/" + file_name, strict ? Expect::Fail : Expect::Any},
        {"render" + std::string(timeout_option) + " @/" + file_name + " --click 20,20 -o @/out.png --report @/out.json",
         Expect::Any}};
    c.check_against_render = true;
    return c;
}

const std::vector<uint32_t> interesting_words = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                                 0x100,      0x1000,     0x7FFF,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                                 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x10000000, 0x10001000, 0x1001FFFF,
                                                 0x00DEAD00, 0x13,       610,        100,        0x0409,     0x0F};

Case mutate_module(const World& w, Rng& rng, size_t index) {
    const ModuleMap& m = w.modules[rng.below(w.modules.size())];
    std::string bytes(m.bytes.begin(), m.bytes.end());
    const std::string file = m.name + ".gau";  // the file keeps the gauge's name: only the mutation differs
    static const std::vector<std::string> regions = {"headers", "section table", "exports", "resource directory",
                                                     "bitmaps", "version",       "records", "records",
                                                     "records", "relocations",   "truncate"};
    const std::string region = rng.pick(regions);
    if (region == "truncate" || !m.regions.count(region) || m.regions.at(region).empty()) {
        const size_t length = rng.below(4) == 0 ? rng.below(1024) : rng.below(bytes.size());
        bytes.resize(length);
        return module_case(m.name + ": truncated to " + std::to_string(length) + " bytes", file, bytes,
                           length < m.meaningful_end);
    }
    const Field& f = m.fields[rng.pick(m.regions.at(region))];
    const std::string before = bytes.substr(f.offset, f.size);
    std::string what;
    for (int attempt = 0; attempt < 8 && bytes.substr(f.offset, f.size) == before; ++attempt) {
        switch (rng.below(4)) {
            case 0: {  // an interesting word, cut to the field
                const uint32_t v = f.size == 4 && rng.below(3) == 0
                                       ? u32(m.bytes, f.offset) + uint32_t(rng.below(9)) - 4
                                       : rng.pick(interesting_words);
                for (uint32_t k = 0; k < f.size; ++k) bytes[f.offset + k] = char(v >> (8 * k));
                what = "set to " + hex(v);
                break;
            }
            case 1: {  // one bit flipped
                const size_t bit = rng.below(f.size * 8);
                bytes[f.offset + bit / 8] = char(bytes[f.offset + bit / 8] ^ (1 << (bit % 8)));
                what = "bit " + std::to_string(bit) + " flipped";
                break;
            }
            case 2: {  // a random value
                for (uint32_t k = 0; k < f.size; ++k) bytes[f.offset + k] = char(rng.next());
                what = "set to random bytes";
                break;
            }
            default: {  // the word of another field
                const Field& g = m.fields[rng.below(m.fields.size())];
                for (uint32_t k = 0; k < f.size && g.offset + k < bytes.size(); ++k)
                    bytes[f.offset + k] = char(m.bytes[g.offset + k]);
                what = "copied from " + g.name;
            }
        }
    }
    const bool changed = bytes.substr(f.offset, f.size) != before;
    (void)index;
    return module_case(m.name + ": " + region + ": " + f.name + " at " + hex(f.offset) + " " + what, file, bytes,
                       f.strict && changed);
}

// A panel file with one change from the twin panel's.
Case mutate_panel(const World& w, Rng& rng) {
    std::vector<std::string> lines;
    std::istringstream in(w.panel_cfg);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<size_t> gauge_lines;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("gauge", 0) == 0) gauge_lines.push_back(i);
    bool strict = false;
    std::string what;
    const size_t g = gauge_lines[rng.below(gauge_lines.size())];
    static const std::vector<std::string> numbers = {
        "0",    "-1",  "2147483647", "2147483648", "-2147483649", "99999999999999999999", "1e9", "nan", "", "x",
        "0x10", "1.5", "+5",         "  ",         "65536"};
    switch (rng.below(10)) {
        case 0:
            lines.erase(lines.begin() + long(rng.below(lines.size())));
            what = "a line left out";
            break;
        case 1:
            lines.insert(lines.begin() + long(g), lines[g]);
            what = "a gauge line twice";
            break;
        case 2: {  // a number of a gauge line
            std::string& l = lines[g];
            std::vector<size_t> commas;
            for (size_t i = 0; i < l.size(); ++i)
                if (l[i] == ',') commas.push_back(i);
            const size_t c = commas[rng.below(commas.size())];
            size_t end = l.find_first_of(",/", c + 1);
            if (end == std::string::npos) end = l.size();
            const std::string n = rng.pick(numbers);
            l = l.substr(0, c + 1) + " " + n + l.substr(end);
            what = "a placement number " + (n.empty() ? "left empty" : "set to " + n);
            break;
        }
        case 3: {  // the gauge number
            const std::string digits =
                rng.pick(std::vector<std::string>{"000000000000000000001", "-1", "XX", "", "99999", "1e3", "0x1"});
            lines[g] = "gauge" + digits + lines[g].substr(lines[g].find('='));
            what = "gauge number " + digits;
            break;
        }
        case 4: {  // the module named
            const std::string name = rng.pick(
                std::vector<std::string>{"zemissing", "", std::string(300, 'z'), "ze\x80map", "..", "zemap2.gau"});
            lines[g] = lines[g].substr(0, lines[g].find('=') + 1) + name + lines[g].substr(lines[g].find('!'));
            strict = name == "zemissing" || name == std::string(300, 'z') || name == "ze\x80map" || name == ".." ||
                     name == "zemap2.gau";
            what = "module named '" + name.substr(0, 20) + "'";
            break;
        }
        case 5: {  // the background
            for (std::string& l : lines)
                if (l.rfind("file=", 0) == 0) {
                    const std::string f =
                        rng.pick(std::vector<std::string>{"nothere.bmp", "panel.cfg", "", "../../../x.bmp"});
                    l = "file=" + f;
                    strict = true;
                    what = "background '" + f + "'";
                }
            break;
        }
        case 6: {  // junk bytes
            std::string& l = lines[rng.below(lines.size())];
            const size_t at = rng.below(l.size() + 1);
            const char junk = char(rng.below(256));
            l.insert(at, std::string(1, junk));
            what = "a junk byte";
            strict = junk == '\0';  // which the simulator would stop at, losing what follows
            break;
        }
        case 7: {  // many placements
            const size_t n = rng.pick(std::vector<size_t>{1000, 5000});
            for (size_t i = 0; i < n; ++i)
                lines.push_back("gauge" + std::to_string(100 + i) + "=zemags!zemags, " + std::to_string(i % 1000) +
                                ", 10");
            what = std::to_string(n) + " more placements";
            break;
        }
        case 8: {  // size_mm
            for (std::string& l : lines)
                if (l.rfind("size_mm=", 0) == 0) l = "size_mm=" + rng.pick(numbers) + "," + rng.pick(numbers);
            what = "size_mm changed";
            break;
        }
        default: {  // cut short
            std::string text;
            for (const std::string& l : lines) text += l + "\n";
            lines = {text.substr(0, rng.below(text.size()))};
            what = "cut short";
        }
    }
    std::string text;
    for (const std::string& l : lines) text += l + (rng.below(8) == 0 ? "\r\n" : "\n");
    Case c;
    c.name = "panel: " + what;
    c.files = {{"panel.cfg", text}, {"background.bmp", w.background}};
    c.commands = {{"panel" + std::string(timeout_option) + " @/panel.cfg --gauges " + quoted(w.gauges) +
                       " -o @/out.png --report @/out.json",
                   strict ? Expect::Fail : Expect::Any}};
    return c;
}

const char* const base_scenario = R"({"panel": "panel.cfg", "update_rate": 18, "frame_every": 6,
 "steps": [{"note": "start", "set": {"rpm": 1200}, "updates": 6},
           {"ramp": {"rpm": [1200, 2400], "fuel_flow": [0, 60]}, "updates": 12, "frame": true},
           {"click": {"gauge": "zemags", "x": 20, "y": 58}, "advance": 0.5}]})";

// A scenario with one change from a small valid one.
Case mutate_scenario(const World& w, Rng& rng) {
    std::string text = base_scenario;
    bool strict = false;
    std::string what;
    std::vector<size_t> number_starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((std::isdigit(uint8_t(text[i])) || text[i] == '-') &&
            (i == 0 || (!std::isalnum(uint8_t(text[i - 1])) && text[i - 1] != '.')))
            number_starts.push_back(i);
    switch (rng.below(8)) {
        case 0: {  // a number replaced
            const size_t at = number_starts[rng.below(number_starts.size())];
            const size_t end = text.find_first_not_of("0123456789.-e", at);
            static const std::vector<std::pair<std::string, bool>> values = {
                {"0", false},      {"-1", false},       {"1e999", true},       {"-1e999", true},
                {"1e20", false},   {"10000001", false}, {"2147483648", false}, {"4294967296", false},
                {"2.5", false},    {"\"7\"", true},     {"null", true},        {"[]", true},
                {"1e-320", false}, {"NaN", true},       {"Infinity", true},    {"00", true}};
            const auto& [v, bad] = values[rng.below(values.size())];
            what = "the number at " + std::to_string(at) + " set to " + v;
            text = text.substr(0, at) + v + text.substr(end);
            strict = bad;
            break;
        }
        case 1: {  // cut short
            const size_t at = rng.below(text.size());
            text.resize(at);
            what = "cut short at " + std::to_string(at);
            strict = true;
            break;
        }
        case 2: {  // a key renamed
            static const std::vector<std::string> keys = {"\"panel\"", "\"steps\"", "\"updates\"", "\"ramp\"",
                                                          "\"set\"",   "\"gauge\"", "\"rpm\""};
            const std::string& k = rng.pick(keys);
            const size_t at = text.find(k);
            text.replace(at, k.size(), rng.below(2) ? "\"x\\u0001" + k.substr(1) : "\"" + k.substr(2));
            what = "key " + k + " renamed";
            strict = true;
            break;
        }
        case 3: {  // a junk byte
            const size_t at = rng.below(text.size() + 1);
            text.insert(at, std::string(1, char(0x80 + rng.below(128))));
            what = "a byte above 0x7F at " + std::to_string(at);
            strict = true;
            break;
        }
        case 4: {  // many steps
            const size_t n = rng.pick(std::vector<size_t>{3000, 20000});
            const bool updates = rng.below(2);
            const std::string step = updates ? R"({"updates": 9000000})" : R"({"frame": true})";
            std::string steps;
            for (size_t i = 0; i < n; ++i) steps += (i ? "," : "") + step;
            text = R"({"panel": "panel.cfg", "steps": [)" + steps + "]}";
            what = std::to_string(n) + " steps of " + step;
            strict = updates || n >= 10000;  // past the scenario's limits on updates and frames
            break;
        }
        case 6: {  // a key given twice, which the JSON library would take the last of
            const std::string k = rng.pick(std::vector<std::string>{R"("update_rate": 18)", R"("rpm": 1200)"});
            const size_t at = text.find(k);
            text.insert(at + k.size(), ", " + k);
            what = "key " + k + " given twice";
            strict = true;
            break;
        }
        case 5: {  // a note that would move the cursor, recolour, ring or turn the terminal's text
            const std::string note = rng.pick(std::vector<std::string>{R"(a\nb\rc)", R"(\u001b[2J\u001b]0;title\u0007)",
                                                                       R"(\u202eevil)", R"(\u0000\u0085\u2028)"});
            text.replace(text.find("\"start\""), 7, "\"" + note + "\"");
            what = "a note of " + note;
            break;
        }
        default: {  // the click's gauge
            const size_t at = text.find("zemags");
            text.replace(at, 6, rng.pick(std::vector<std::string>{"zenothing", "", "ZEMAGS", "ze\\u0080mags"}));
            what = "the click's gauge renamed";
        }
    }
    Case c;
    c.name = "scenario: " + what;
    c.files = {{"s.json", text}, {"panel.cfg", w.panel_cfg}, {"background.bmp", w.background}};
    c.commands = {{"run -q" + std::string(timeout_option) + " @/s.json --gauges " + quoted(w.gauges) + " -o @/out",
                   strict ? Expect::Fail : Expect::Any}};
    return c;
}

// Option values of render: every one but the click off the gauge is wrong
// and must fail.
Case mutate_options(const World& w, Rng& rng) {
    static const std::vector<std::string> options = {"--updates 0",
                                                     "--updates -1",
                                                     "--updates 99999999999",
                                                     "--updates x",
                                                     "--scale 0",
                                                     "--scale 33",
                                                     "--scale 1e9",
                                                     "--click 1e99,2",
                                                     "--click ,",
                                                     "--click 2147483648,1",
                                                     "--click -5,-5",
                                                     "--set rpm=nan",
                                                     "--set rpm=1e999",
                                                     "--set rpm=inf",
                                                     "--set =1",
                                                     "--set rpm",
                                                     "--rate 0",
                                                     "--rate nan",
                                                     "--rate -inf",
                                                     "--rate 1e-300",
                                                     "--backdrop zzzzzz",
                                                     "--call-timeout 0",
                                                     "--call-timeout -1",
                                                     "--call-timeout nan",
                                                     "--call-timeout inf",
                                                     "--report @",
                                                     "--report @/out.png",
                                                     "--report @/./OUT.PNG",
                                                     "-o @/",
                                                     "--gauges @/nothere"};
    const std::string o = rng.pick(options);
    Case c;
    c.name = "options: render " + o;
    c.commands = {{"render zerpm1 --gauges " + quoted(w.gauges) + " -o @/out.png " + o,
                   o == "--click -5,-5" ? Expect::Any : Expect::Fail}};
    return c;
}

std::vector<Case> fixed_cases(const World& w) {
    std::vector<Case> cases;
    for (const ModuleMap& m : w.modules) {
        Case c;
        c.name = m.name + ": as built";
        c.commands = {{"check --conventions " + quoted(w.gauges + "/" + m.name + ".gau"), Expect::Pass},
                      {"render " + quoted(w.gauges + "/" + m.name + ".gau") + " -o @/out.png", Expect::Pass}};
        cases.push_back(c);
    }
    Case panel;
    panel.name = "the twin panel as built";
    panel.commands = {
        {"panel " + quoted(w.panels + "/twin/panel.cfg") + " --gauges " + quoted(w.gauges) + " -o @/out.png",
         Expect::Pass}};
    cases.push_back(panel);
    for (const std::string& f : w.fixture_names) {
        Case c;
        c.name = "fixture " + f;
        std::string cfg = w.panel_cfg;
        const std::string rpm = "gauge01=zerpm1!zerpm1";
        cfg.replace(cfg.find(rpm), rpm.size(), "gauge01=" + f + "!" + f);
        c.files = {{f + ".gau", read_text(w.fixtures + "/" + f + ".gau")},
                   {"panel.cfg", cfg},
                   {"background.bmp", w.background}};
        c.commands = {
            {"check" + std::string(timeout_option) + " @/" + f + ".gau", Expect::Fail},
            {"render" + std::string(timeout_option) + " @/" + f + ".gau --click 20,20 -o @/out.png", Expect::Fail},
            {"panel" + std::string(timeout_option) + " @/panel.cfg --gauges " + quoted(w.gauges) +
                 " --click 356,68 -o @/panel.png",
             Expect::Fail}};
        cases.push_back(c);
    }
    return cases;
}

// ---- running ----

struct Outcome {
    uint32_t status = 0;
    bool hung = false;
    std::string out, err;
};

std::string temp_name(const std::string& folder, const char* what) { return folder + "/" + what + ".txt"; }

Outcome run(const std::string& exe, const std::string& args, const std::string& folder, DWORD limit_ms) {
    Outcome o;
    const std::string out_path = temp_name(folder, "stdout"), err_path = temp_name(folder, "stderr");
    HANDLE out = test::inheritable_file(out_path), err = test::inheritable_file(err_path);
    PROCESS_INFORMATION pi{};
    if (!test::start_program(exe, args, nullptr, out, err, CREATE_NO_WINDOW, &pi))
        o.status = 999;
    else
        o.hung = !test::end_program(pi, limit_ms, &o.status);
    CloseHandle(out);
    CloseHandle(err);
    o.out = read_text(out_path);
    o.err = read_text(err_path);
    return o;
}

// What is wrong with a command's output as messages; empty when nothing.
std::string message_fault(const Outcome& o) {
    for (const std::string* text : {&o.out, &o.err}) {
        for (const char ch : *text) {
            const auto c = static_cast<unsigned char>(ch);
            if (c != '\n' && (c < 0x20 || c >= 0x7F)) return "a byte " + hex(c) + " that is not printable ASCII";
        }
        for (const char* banned : {"%1", "std::", "json.exception", "what()", "bad_alloc", "terminate called"})
            if (text->find(banned) != std::string::npos) return std::string("'") + banned + "' in the output";
    }
    std::istringstream err(o.err);
    for (std::string l; std::getline(err, l);)
        if (l.rfind("gaugebench", 0) != 0 && l.rfind("  ", 0) != 0)
            return "an error line that does not name gaugebench: " + l.substr(0, 80);
    return {};
}

struct Tally {
    std::atomic<int> crashes{0}, hangs{0}, silent{0}, messages{0}, sound_refused{0}, refused{0}, accepted{0};
};

// A word of a command that starts with '@' names a path in the case's
// folder ("@/out.png"; "@" the folder itself).
std::string substitute(const std::string& args, const std::string& folder) {
    std::string out;
    for (size_t at = 0; at < args.size();) {
        const size_t end = std::min(args.find(' ', at), args.size());
        const std::string word = args.substr(at, end - at);
        out += word.rfind('@', 0) == 0 ? quoted(folder + word.substr(1)) : word;
        if (end < args.size()) out += ' ';
        at = end + 1;
    }
    return out;
}

void make_folder(const std::string& path) {
    std::string partial;
    for (size_t i = 0; i <= path.size(); ++i) {
        if ((i == path.size() || path[i] == '/' || path[i] == '\\') && !partial.empty())
            CreateDirectoryA(partial.c_str(), nullptr);
        if (i < path.size()) partial += path[i];
    }
}

// Runs one case; returns the lines that say what went wrong (empty when nothing).
std::vector<std::string> run_case(const World& w, const Case& c, size_t index, const std::string& work, Tally& t) {
    const std::string folder = work + "/" + std::to_string(index);
    make_folder(folder);
    for (const auto& [name, content] : c.files) write_file(folder + "/" + name, content);
    std::vector<std::string> problems;
    std::vector<Outcome> outcomes;
    bool any_failed = false;
    for (const Command& cmd : c.commands) {
        const std::string args = substitute(cmd.args, folder);
        const Outcome o = run(w.exe, args, folder, 30000);
        outcomes.push_back(o);
        const std::string what = "case " + std::to_string(index) + " (" + c.name + "): gaugebench " + args;
        if (o.hung) {
            ++t.hangs;
            problems.push_back(what + ": hung (still running after 30 s)");
        } else if (o.status > 2) {
            ++t.crashes;
            problems.push_back(what + ": crashed (exit " + hex(o.status) + ")" +
                               (o.err.empty() ? "" : ": " + o.err.substr(0, 200)));
        } else if (cmd.expect == Expect::Fail && o.status == 0) {
            ++t.silent;
            problems.push_back(what + ": exit 0 on an input it must refuse");
        } else if (cmd.expect == Expect::Pass && o.status != 0) {
            ++t.sound_refused;
            problems.push_back(what + ": exit " + std::to_string(o.status) +
                               " on a sound input: " + o.err.substr(0, 200));
        }
        if (const std::string m = message_fault(o); !m.empty() && !o.hung) {
            ++t.messages;
            problems.push_back(what + ": " + m);
        }
        any_failed = any_failed || o.status != 0;
    }
    if (c.check_against_render && outcomes.size() >= 2 && outcomes[0].status == 0 && outcomes[1].status == 1 &&
        outcomes[1].err.find("gaugebench render: ") != std::string::npos) {
        ++t.silent;
        problems.push_back(
            "case " + std::to_string(index) + " (" + c.name +
            "): check passes a module that render refuses or that faults: " + outcomes[1].err.substr(0, 200));
    }
    if (problems.empty()) {
        if (any_failed)
            ++t.refused;
        else
            ++t.accepted;
    }
    return problems;
}

std::string option(int argc, char** argv, const char* name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const long cases = std::stol(option(argc, argv, "--cases", "300"));
    const uint64_t seed = std::stoull(option(argc, argv, "--seed", "1"));
    const int jobs = std::max(1, std::stoi(option(argc, argv, "--jobs", "8")));
    const std::string work = option(argc, argv, "--work", std::string(SOURCE_DIR) + "/build/fuzz");
    const long only = std::stol(option(argc, argv, "--only", "-1"));

    World w;
    w.gauges = GAUGES_DIR;
    w.fixtures = FIXTURES_DIR;
    w.panels = PANELS_DIR;
    w.exe = GAUGEBENCH_EXE;
    w.panel_cfg = read_text(w.panels + "/twin/panel.cfg");
    w.background = read_text(w.panels + "/twin/background.bmp");
    w.fixture_names = {"null_read",          "endless_loop",
                       "endless_recursion",  "update_in_update",
                       "kill_in_update",     "unoffered_slot",
                       "float_trap",         "argument_left",
                       "ebx_changed",        "privileged_handler",
                       "wild_child",         "endless_children",
                       "unknown_kind",       "cycle",
                       "point_count",        "data_callback",
                       "missing_bitmap",     "topdown_bitmap",
                       "icon_without_state", "unknown_mouse_kind"};
    for (const std::string_view name : gauge_modules) {
        auto m = map_module(w.gauges + "/" + std::string(name) + ".gau", std::string(name));
        if (!m) return 2;
        w.modules.push_back(std::move(*m));
    }

    // The corpus: the fixed cases, then the mutations, each from the seed and its number.
    const std::vector<Case> fixed = fixed_cases(w);
    const auto make = [&](size_t i) -> Case {
        if (i < fixed.size()) return fixed[i];
        Rng rng{seed * 0x100000001B3ull ^ (uint64_t(i) * 0x9E3779B97F4A7C15ull)};
        rng.next();
        const size_t kind = rng.below(20);
        if (kind < 13) return mutate_module(w, rng, i);
        if (kind < 16) return mutate_panel(w, rng);
        if (kind < 19) return mutate_scenario(w, rng);
        return mutate_options(w, rng);
    };

    make_folder(work);
    Tally tally;
    std::mutex print;
    std::atomic<long> next{only >= 0 ? only : 0};
    const long last = only >= 0 ? only + 1 : std::max<long>(cases, long(fixed.size()));
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (long i; (i = next++) < last;) {
                const Case c = make(size_t(i));
                const auto problems = run_case(w, c, size_t(i), work, tally);
                std::lock_guard lock(print);
                for (const std::string& p : problems) std::printf("%s\n", p.c_str());
                std::fflush(stdout);
            }
        });
    for (std::thread& t : workers) t.join();
    const long ran = last - (only >= 0 ? only : 0);
    std::printf(
        "fuzz: %ld cases (seed %llu): %d crashes, %d hangs, %d silent successes, %d bad messages; %d sound inputs "
        "refused "
        "(%d cases refused or found, %d accepted)\n",
        ran, static_cast<unsigned long long>(seed), tally.crashes.load(), tally.hangs.load(), tally.silent.load(),
        tally.messages.load(), tally.sound_refused.load(), tally.refused.load(), tally.accepted.load());
    return tally.crashes || tally.hangs || tally.silent || tally.messages || tally.sound_refused ? 1 : 0;
}
