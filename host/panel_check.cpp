/*
 * Turns a parsed panel configuration into one list of problems, together with mask pictures and
 * the paths of the files read. Each window's backgrounds settle a design size against which its
 * gauges are measured, virtual cockpits have just their gauge lines resolved, and the contract and
 * art of the modules come last. module_of keeps what it meets in modules_, which that last pass
 * walks, so the pass has to follow all the gauge lines. Results gather in out_, which run seeds
 * with the reader's own problems, sorts by line and hands over.
 */
#include "panel_check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "art_check.h"
#include "dib.h"
#include "files.h"
#include "module.h"
#include "panel.h"
#include "safety.h"
#include "text.h"

namespace gb {
namespace {

// A module as the lines find it: loaded and proven once, whichever lines
// name it.
struct CheckedModule {
    std::string path;  // the file found; empty when none
    std::string why;   // why it is not found, or cannot be loaded
    std::unique_ptr<Module> module;
    bool safe = false;                               // its records proven: name, size and tree below are read
    std::string name;                                // its gauge's
    // Both stay 0 when the bitmap cannot be fetched or parsed, which gauges takes as size unknown.
    int width = 0, height = 0;                       // its background's
    std::vector<std::pair<uint32_t, bool>> bitmaps;  // each bitmap its tree draws, and whether black is clear there
    int first_line = 0;                              // the first line that places it
    // Stays -1 when that line belongs to a virtual cockpit.
    int first_window = -1;
};

// What a gauge line's rectangle is in design units, when its size is known.
struct Placed {
    // Points into the window's own gauge list, so a Placed must not outlive the configuration.
    const PanelGauge* line;
    double x, y, w, h;
};

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Up to six significant digits without trailing zeros: 12.0 gives "12", 1.33 gives "1.33".
std::string number(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

// Every bitmap the proven tree draws, with its element's transparency.
std::vector<std::pair<uint32_t, bool>> tree_bitmaps(const Module& m, const ProvenGauge& proven) {
    std::vector<std::pair<uint32_t, bool>> out;
    const auto add = [&](uint32_t id, bool clear) {
        // Exact repeats are dropped and the order of first use is kept. A bitmap drawn both with
        // and without transparency keeps two entries, because check_art is told which of the two
        // applies.
        if (std::find(out.begin(), out.end(), std::pair(id, clear)) == out.end()) out.emplace_back(id, clear);
    };
    for (const TreeElement& t : proven.tree) {
        const ElementHeader& e = *t.element;
        const bool clear = (e.image_flags & ImageTransparent) != 0;
        // An icon draws one bitmap per state, so its resource id is expanded by its state count;
        // the cast holds only because the kind was tested first.
        if (e.kind == ElementKind::Icon)
            for (uint32_t id :
                 icon_state_bitmaps(m, e.resource_id, reinterpret_cast<const IconElement*>(t.element)->state_count))
                add(id, clear);
        else
            add(e.resource_id, clear);
    }
    return out;
}

class Checker {
public:
    // Configuration and options are held by reference and must outlive the Checker.
    Checker(const PanelConfig& config, const PanelCheckOptions& options)
        : cfg_(config), o_(options), resolve_(simulator_modules(config.folder, options.gauge_folders)) {}

    // Moves the result out at the end, so a Checker serves for one run.
    PanelCheck run() {
        out_.problems = cfg_.problems;
        for (const PanelWindow& w : cfg_.windows) window(w);
        // Without a design size nothing is measured. Cockpits come after the windows, so a module
        // placed in both is reported at a window's line.
        for (const PanelWindow& w : cfg_.virtual_cockpits) gauges(w, std::nullopt);
        for (auto& [path, m] : modules_) module_checks(*m);
        std::stable_sort(out_.problems.begin(), out_.problems.end(),
                         [](const PanelError& a, const PanelError& b) { return a.line < b.line; });
        return std::move(out_);
    }

private:
    const PanelConfig& cfg_;
    const PanelCheckOptions& o_;
    ModuleResolver resolve_;
    PanelCheck out_;
    std::map<std::string, std::unique_ptr<CheckedModule>> modules_;  // by the file found, or by name when none

    void add(Severity s, int line, int window, std::string message) {
        out_.problems.push_back({cfg_.path, line, std::move(message), s, window});
    }

    void window(const PanelWindow& w) {
        // The design size, and the background whose size it is without size_mm.
        std::optional<std::pair<int, int>> design;
        // The reader sets width and height together, so testing the width is enough before reading
        // both.
        if (w.size_width) design = std::pair(*w.size_width, *w.size_height);
        for (const PanelBackground& f : w.files) {
            const std::string path = join_path(cfg_.folder, f.name);
            std::string why;
            auto picture = read_background(path, f.name, &why);
            // Listed even when the picture could not be read: an existing file must not be
            // overwritten by an output either.
            if (file_exists(path)) out_.read.push_back(path);
            if (!picture) {
                add(Severity::error, f.line, w.number, why);
                continue;
            }
            if (!w.size_width && (f.key == "file" || !design)) design = std::pair(picture->width, picture->height);
            if (w.size_width) proportions(w, f, *picture);
            const ArtCheck art = check_art(*picture, true);
            for (const ArtLine& l : art_lines(art, "background '" + f.name + "'", true))
                add(l.warning ? Severity::warning : Severity::note, f.line, w.number, l.text);
            // The window's name comes in brackets; dropping its first and last character turns
            // "[Window00]" into "Window00" for the file name.
            if (o_.masks)
                out_.masks.push_back(
                    {w.name().substr(1, w.name().size() - 2) + "-" + f.key + ".png", art_mask(*picture, true)});
        }
        gauges(w, design);
    }

    // size_mm stretched over a background of other proportions draws every
    // gauge wider (or taller) than the design.
    void proportions(const PanelWindow& w, const PanelBackground& f, const Canvas& picture) {
        // For a 1280 x 720 background under size_mm=640,480, across is 2 and down is 1.5, so
        // stretch is 1.333 and the message says 1.33. The reader admits only positive sizes, so
        // neither division is by zero.
        const double across = double(picture.width) / *w.size_width, down = double(picture.height) / *w.size_height;
        const double stretch = across / down;
        // One percent is let pass, so a size rounded to whole units raises no warning: 1024 x 768
        // over 1000,748 gives about 0.997.
        if (std::fabs(stretch - 1) <= 0.01) return;
        add(Severity::warning, w.size_line, w.number,
            "size_mm=" + std::to_string(*w.size_width) + "," + std::to_string(*w.size_height) + " is not in the " +
                "proportions of " + f.key + "='" + f.name + "', " + std::to_string(picture.width) + " x " +
                std::to_string(picture.height) + ": stretched over it, every gauge is drawn " +
                number(std::round(stretch * 100) / 100) + " times as wide for its height as designed");
    }

    CheckedModule& module_of(const PanelGauge& pg, int window) {
        std::string why;
        const auto source = resolve_(pg.module, &why);
        // A module that is not found has no path, so its lower-case name is the key, the leading
        // newline setting it apart from paths. Lines that spell the missing name in different case
        // share one entry.
        const std::string key = source ? source->path : "\n" + lower(pg.module);
        auto& slot = modules_[key];
        // The map creates an empty pointer for a new key, so a filled slot means an earlier line
        // met this module. Failures are kept too and are not tried again.
        if (slot) return *slot;
        slot = std::make_unique<CheckedModule>();
        CheckedModule& m = *slot;
        m.first_line = pg.line;
        m.first_window = window;
        if (!source) {
            m.why = "module '" + printable(pg.module) + ".gau' " + why;
            return m;
        }
        // Set before loading, since gauges tells a missing module from one that would not load by
        // whether the path is empty.
        m.path = source->path;
        out_.read.push_back(m.path);
        m.module = Module::load(m.path, &m.why, {cfg_.folder});
        if (!m.module) return m;
        ProvenGauge proven;
        // safe stays false here, so no later step reads the name, size or bitmaps.
        if (!prove_safe(*m.module, &proven).empty()) return m;  // the contract's findings say why
        m.safe = true;
        m.name = printable(proven.header->name);
        // The first element of the tree is the gauge's background, and its bitmap gives the
        // gauge's own size.
        if (auto bytes = m.module->bitmap(proven.tree.front().element->resource_id))
            if (auto dib = parse_dib(*bytes, nullptr)) m.width = dib->width, m.height = dib->height;
        m.bitmaps = tree_bitmaps(*m.module, proven);
        return m;
    }

    // Each gauge line's module and gauge; in a window, where it lies.
    void gauges(const PanelWindow& w, const std::optional<std::pair<int, int>>& design) {
        const int in = w.virtual_cockpit ? -1 : w.number;
        std::vector<Placed> placed;
        for (const PanelGauge& pg : w.gauges) {
            CheckedModule& m = module_of(pg, in);
            const std::string what = "gauge" + two_digits(pg.number);
            // A module not found is told by its own text, which already names it; a load failure
            // gets the gauge number in front. An unproven module's name is unknown, so no mismatch
            // is claimed for it.
            if (m.path.empty() || !m.module) {
                add(Severity::error, pg.line, in, m.path.empty() ? m.why : what + ": " + m.why);
            } else if (m.safe && !same_name(m.name, pg.gauge)) {
                add(Severity::error, pg.line, in,
                    "module '" + m.module->file_name() + "' holds gauge '" + m.name + "', not '" + printable(pg.gauge) +
                        "'");
            }
            // Its size: the line's, else its background's, in design units.
            if (!design) continue;
            const bool known = m.width > 0;
            // With neither a W nor a background size there is no rectangle, so the gauge is left
            // out of the edge and overlap checks.
            if (!pg.width && !known) continue;
            const double gw = pg.width.value_or(m.width);
            // W=50 on a 200 x 100 background gives 50 * 100 / 200 = 25. The floor of 1 matters for
            // thin results: W=1 on 300 x 100 would round to 0. With W but no known background, the
            // gauge is taken as square.
            const double gh = pg.height           ? *pg.height
                              : pg.width && known ? std::max(1.0, std::round(gw * m.height / m.width))
                              : pg.width          ? gw
                                                  : m.height;
            placed.push_back({&pg, double(pg.x), double(pg.y), gw, gh});
        }
        if (!design) return;
        const auto [dw, dh] = *design;
        const auto box = [](const Placed& p) {
            return "at (" + number(p.x) + ", " + number(p.y) + "), " + number(p.w) + " x " + number(p.h);
        };
        for (size_t i = 0; i < placed.size(); ++i) {
            const Placed& p = placed[i];
            const std::string what = "gauge" + two_digits(p.line->number) + " (" + printable(p.line->module) + "!" +
                                     printable(p.line->gauge) + ")";
            // In a 640 x 480 window, a gauge 100 wide at x=600 ends at 700 and reaches past the
            // edge, at x=640 it lies outside, and at x=540 it ends exactly on the edge and is
            // accepted.
            const bool outside = p.x >= dw || p.y >= dh || p.x + p.w <= 0 || p.y + p.h <= 0;
            if (outside || p.x < 0 || p.y < 0 || p.x + p.w > dw || p.y + p.h > dh)
                add(Severity::warning, p.line->line, in,
                    what + " " + box(p) + (outside ? ", lies outside" : ", reaches past the edge of") +
                        " the window (" + std::to_string(dw) + " x " + std::to_string(dh) + ")");
            // Comparing only with earlier gauges tells each pair once, at the line of the
            // higher-numbered gauge.
            for (size_t j = 0; j < i; ++j) {
                const Placed& q = placed[j];
                // Gauges from x=0 to 120 and from x=100 to 160 share 120 - 100 = 20. Edges that
                // merely touch give 0 and rectangles apart a negative value, so both extents must
                // be positive.
                const double ow = std::min(p.x + p.w, q.x + q.w) - std::max(p.x, q.x),
                             oh = std::min(p.y + p.h, q.y + q.h) - std::max(p.y, q.y);
                if (ow > 0 && oh > 0)
                    add(Severity::warning, p.line->line, in,
                        what + " " + box(p) + " overlaps gauge" + two_digits(q.line->number) + " (" +
                            printable(q.line->module) + "!" + printable(q.line->gauge) + ", line " +
                            std::to_string(q.line->line) + ") by " + number(ow) + " x " + number(oh));
            }
        }
    }

    // The contract, and the art of its bitmaps, at the first line that places it.
    void module_checks(CheckedModule& m) {
        // Nothing to examine; gauges has already given the reason at every line naming it.
        if (!m.module) return;
        const std::string file = m.module->file_name();
        // Runs for unproven modules as well, as its findings are what explains why proving them
        // failed.
        for (const Finding& f : check_contract(*m.module, o_.rules))
            add(Severity::error, m.first_line, m.first_window, file + ": " + f.where + ": " + f.message);
        if (!m.safe) return;
        for (const auto& [id, clear] : m.bitmaps) {
            auto bytes = m.module->bitmap(id);
            auto dib = bytes ? parse_dib(*bytes, nullptr) : std::nullopt;
            if (!dib) continue;  // the contract says why
            const Canvas picture = picture_of(*dib);
            for (const ArtLine& l : art_lines(check_art(picture, clear), file + ": bitmap " + hex(id), false))
                add(l.warning ? Severity::warning : Severity::note, m.first_line, m.first_window, l.text);
            if (o_.masks) {
                // Cuts the four characters of ".gau", so "zemap2.gau" gives "zemap2"; the minimum
                // keeps the subtraction from wrapping on a shorter name.
                const std::string stem = file.substr(0, file.size() - std::min<size_t>(file.size(), 4));
                out_.masks.push_back({stem + "-" + hex(id) + ".png", art_mask(picture, clear)});
            }
        }
    }
};

}  // namespace

// The Checker lives only for this call, so the references it holds to both arguments stay valid.
PanelCheck check_panel(const PanelConfig& config, const PanelCheckOptions& options) {
    return Checker(config, options).run();
}

}  // namespace gb
