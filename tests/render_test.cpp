// The renderer's fast paths against plain drawing: every routine that turns
// needles against the plain one, and the kept pictures (gauges redrawn only
// where something changed, the panel composed only there) against pictures
// drawn whole, afresh, with the plain routine, over long runs of the real
// modules.
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "draw.h"
#include "harness.h"
#include "host.h"
#include "panel.h"
#include "panel_config.h"
#include "turn.h"

using namespace test;

namespace {

const std::vector<std::string> needle_modules = {"zemap2", "zeffl2", "zerpm1", "zelfuel", "zerfuel"};

// Sets the turned-image routine for a scope.
struct WithPath {
    gb::TurnPath before = gb::turn_path();
    explicit WithPath(gb::TurnPath p) { gb::set_turn_path(p); }
    ~WithPath() { gb::set_turn_path(before); }
};

gb::Image image_of(const gb::Module& m, const ElementHeader* e) {
    auto bytes = m.bitmap(e->resource_id);
    EXPECT_TRUE(bytes);
    auto dib = bytes ? gb::parse_dib(*bytes, nullptr) : std::nullopt;
    EXPECT_TRUE(dib);
    return dib ? gb::prepare(*dib, e->image_flags & ImageTransparent) : gb::Image{};
}

// Where the first difference is, for the failure message.
std::string first_difference(const gb::Canvas& a, const gb::Canvas& b) {
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!(a.at(x, y) == b.at(x, y))) {
                const gb::Rgba p = a.at(x, y), q = b.at(x, y);
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(p.r) + "," +
                       std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a) + " against " +
                       std::to_string(q.r) + "," + std::to_string(q.g) + "," + std::to_string(q.b) + "," +
                       std::to_string(q.a);
            }
    return "";
}

// Each routine that turns needles, forced in turn (a routine this CPU
// cannot run is a skipped test that says so): each needle of the modules
// turned through a full circle in small uneven steps (and onto the axes,
// where a cosine or sine is nearly 0), over its own background and over one
// whose pixels are opaque, clear and half clear in turn, whole and clipped,
// is placed and painted exactly as the plain routine places and paints it,
// and as the plain routine paints the whole image rectangle (past the
// image's last opaque column and row a sample draws nothing).
class TurnedNeedles : public testing::TestWithParam<gb::TurnPath> {};

}  // namespace

namespace gb {
void PrintTo(TurnPath path, std::ostream* out) { *out << path_name(path); }  // for the tests' names
}  // namespace gb

namespace {

TEST_P(TurnedNeedles, PaintWhatThePlainRoutinePaints) {
    const gb::TurnPath path = GetParam();
    const std::vector<gb::TurnPath> here = gb::available_turn_paths();
    if (std::find(here.begin(), here.end(), path) == here.end())
        GTEST_SKIP() << "the " << gb::path_name(path)
                     << " routine is not tested here: this CPU lacks the instructions it needs";
    std::vector<double> directions;
    for (double d = -180.0; d < 180.0; d += 0.73) directions.push_back(d);
    for (double d : {-180.0, -90.0, 0.0, 90.0, 180.0}) directions.insert(directions.end(), {d, d + 1e-9, d - 1e-7});
    const std::string name = gb::path_name(path);
    int compared = 0;
    for (const std::string& module : needle_modules) {
        SCOPED_TRACE(module);
        auto m = load(module);
        ASSERT_TRUE(m);
        const auto needle = elements_of<NeedleElement>(*m, ElementKind::Needle).at(0);
        const gb::Image img = image_of(*m, &needle->header), bg = image_of(*m, root_of(*m));
        const gb::TurnImage turned = gb::prepare_turn(img);
        // The same image taken as opaque up to its last column and row.
        gb::Image whole = img;
        whole.opaque_right = whole.width, whole.opaque_bottom = whole.height;
        const gb::TurnImage whole_turned = gb::prepare_turn(whole);
        int checked_whole = 0;
        gb::Canvas face(bg.width, bg.height), patchy(bg.width, bg.height);
        face.pixels = bg.pixels;
        for (size_t i = 0; i < patchy.pixels.size(); ++i) {
            const gb::Rgba p = bg.pixels[i];
            patchy.pixels[i] = i % 3 == 0   ? p
                               : i % 3 == 1 ? gb::Rgba{}
                                            : gb::Rgba{p.r, p.g, p.b, uint8_t(40 + i % 200)};
        }
        const gb::Region clip =
            gb::rectangle(needle->header.position.x - 30, 0, needle->header.position.x + 17, bg.height);
        for (const gb::Canvas* under : {&face, &patchy}) {
            // Each drawing starts from `under` again where the last one drew.
            gb::Canvas want = *under, got = *under;
            for (double direction : directions) {
                gb::Turn turn;
                {
                    WithPath plain(gb::TurnPath::plain);
                    turn = gb::place_turn(img, needle->header.offset, needle->header.position, direction, bg.width,
                                          bg.height);
                }
                // The footprint is the plain one's, span for span.
                {
                    WithPath forced(path);
                    const gb::Turn t = gb::place_turn(img, needle->header.offset, needle->header.position, direction,
                                                      bg.width, bg.height);
                    ASSERT_EQ(t.footprint.top, turn.footprint.top) << name << " at " << direction;
                    ASSERT_EQ(t.footprint.rows.size(), turn.footprint.rows.size()) << name << " at " << direction;
                    for (size_t i = 0; i < t.footprint.rows.size(); ++i)
                        ASSERT_TRUE(t.footprint.rows[i].x0 == turn.footprint.rows[i].x0 &&
                                    t.footprint.rows[i].x1 == turn.footprint.rows[i].x1)
                            << name << " at " << direction << ", row " << i;
                }
                // A seventh of the directions: the whole image rectangle, by
                // the plain routine, paints the same pixels.
                if (checked_whole++ % 7 == 0) {
                    gb::Canvas a = *under, b = *under;
                    {
                        WithPath forced(path);
                        gb::draw_turn(gb::surface_of(a), turned, turn);
                    }
                    WithPath plain(gb::TurnPath::plain);
                    gb::draw_turn(gb::surface_of(b), whole_turned,
                                  gb::place_turn(whole, needle->header.offset, needle->header.position, direction,
                                                 bg.width, bg.height));
                    ASSERT_EQ(a.pixels, b.pixels) << name << " at " << direction << ": " << first_difference(a, b);
                }
                for (const gb::Region* c : {static_cast<const gb::Region*>(nullptr), &clip}) {
                    gb::restore(gb::surface_of(want), under->pixels.data(), turn.footprint);
                    gb::restore(gb::surface_of(got), under->pixels.data(), turn.footprint);
                    {
                        WithPath plain(gb::TurnPath::plain);
                        gb::draw_turn(gb::surface_of(want), turned, turn, c);
                    }
                    WithPath forced(path);
                    gb::draw_turn(gb::surface_of(got), turned, turn, c);
                    // Only the footprint can differ: both were `under` elsewhere.
                    bool same = true;
                    for (int y = turn.footprint.top; y < turn.footprint.bottom() && same; ++y) {
                        const gb::Span sp = turn.footprint.row(y);
                        for (int x = sp.x0; x < sp.x1 && same; ++x) same = got.at(x, y) == want.at(x, y);
                    }
                    ASSERT_TRUE(same) << name << " at " << direction << " degrees" << (c ? ", clipped" : "") << ": "
                                      << first_difference(got, want);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 5 * 500 * 4);
}

INSTANTIATE_TEST_SUITE_P(, TurnedNeedles,
                         testing::Values(gb::TurnPath::plain, gb::TurnPath::scalar, gb::TurnPath::sse2,
                                         gb::TurnPath::avx2, gb::TurnPath::avx512),
                         [](const testing::TestParamInfo<gb::TurnPath>& p) { return gb::path_name(p.param); });

// The twin panel with one more engine dial placed smaller, over two others:
// a panel with overlapping, resampled placements.
struct Flight {
    gb::Aircraft aircraft;
    gb::Host host{aircraft};
    std::optional<gb::Panel> panel;
    gb::Gauge* extra = nullptr;

    Flight() {
        gb::PanelError e;
        auto config = gb::read_panel_config(PANELS_DIR "/twin/panel.cfg", &e);
        if (!config) ADD_FAILURE() << e.text();
        if (config) panel = gb::load_panel(host, *config, 0, {GAUGES_DIR}, &e);
        if (!panel) ADD_FAILURE() << e.text();
        std::string why;
        extra = host.place(gau_path("zerpm1"), gb::place_at(250, 150, 203, 180), &why);
        if (!extra)
            ADD_FAILURE() << why;
        else
            host.install(*extra);
    }
    void set(const std::string& name, double v) { aircraft.set(*gb::Aircraft::token_of(name), v); }

    // Every gauge's kept picture against its whole redraw with the plain
    // routine, and (when asked) the kept panel against one composed afresh.
    void expect_kept_equal_whole(bool panel_too, const std::string& when) {
        for (gb::Gauge* g : host.gauges()) {
            gb::Canvas whole;
            {
                WithPath plain(gb::TurnPath::plain);
                whole = host.draw_afresh(*g);
            }
            ASSERT_EQ(g->canvas().pixels, whole.pixels)
                << g->name() << " " << when << ": " << first_difference(g->canvas(), whole);
        }
        if (!panel_too) return;
        const gb::Canvas& kept = host.compose(panel->background);
        const gb::Canvas whole = host.compose_afresh(panel->background);
        ASSERT_EQ(kept.pixels, whole.pixels) << "panel " << when << ": " << first_difference(kept, whole);
    }
};

// A long run of random settings, clicks, a gauge moved and one killed and
// installed again: after every frame each kept picture equals its whole
// redraw, and the panel (composed every frame, then every few frames) equals
// one composed afresh. Once nothing changes, a frame puts back no pixel.
TEST(KeptPictures, EqualWholeRedrawsOverALongRandomRun) {
    Flight f;
    ASSERT_TRUE(f.panel && f.extra);
    struct Range {
        const char* name;
        double lo, hi;
    };
    const Range ranges[] = {
        {"rpm", -200, 3800},
        {"manifold", -2000, 44000},
        {"fuel_flow", -10, 220},
        {"fuel_left_quantity", -5, 70},
        {"fuel_right_quantity", -5, 70},
        {"fuel_center_quantity", 0, 25},
        {"trim", -17000, 17000},
        {"autotrim_input", -3000, 3000},
        {"mag_left_engine_l", -1, 2},
        {"mag_right_engine_r", -1, 2},
    };
    std::mt19937 random(20240917);
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    gb::Gauge* mags = f.panel->find("zemags");
    gb::Gauge* trim = f.panel->find("ovtrim");
    ASSERT_TRUE(mags && trim);
    for (int frame = 0; frame < 1200; ++frame) {
        const std::string when = "after frame " + std::to_string(frame);
        for (int n = int(uniform(0, 3)); n > 0; --n) {
            const Range& r = ranges[size_t(uniform(0, std::size(ranges)))];
            f.set(r.name, uniform(0, 1) < 0.1 ? (uniform(0, 1) < 0.5 ? r.lo : r.hi) : uniform(r.lo, r.hi));
        }
        if (uniform(0, 1) < 0.05) {
            gb::Gauge* g = uniform(0, 1) < 0.6 ? mags : trim;
            f.host.click(*g, int(uniform(0, g->background_width())), int(uniform(0, g->background_height())));
        }
        if (frame == 400) f.extra->x += 37;  // moved on the panel
        if (frame == 700) f.host.kill(*f.extra);
        if (frame == 705) f.host.install(*f.extra);
        f.host.tick();
        f.expect_kept_equal_whole(frame < 600 || frame % 7 == 0, when);
        if (testing::Test::HasFatalFailure()) return;
    }
    for (int i = 0; i < 40; ++i) f.host.tick();
    f.set("autotrim_input", 0);
    f.host.tick();
    const long long restored = f.host.counts().restored;
    for (int i = 0; i < 10; ++i) f.host.tick();
    EXPECT_EQ(f.host.counts().restored, restored) << "a settled frame put pixels back";
}

// Every needle swept up its dial and down again, past both ends, in steps
// small and large: after every frame the kept pictures equal whole redraws.
TEST(KeptPictures, EveryNeedleSweptAcrossItsRangeEqualsWholeRedraws) {
    Flight f;
    ASSERT_TRUE(f.panel && f.extra);
    struct Sweep {
        const char* name;
        double lo, hi;
    };
    for (const Sweep& s : {Sweep{"rpm", -100, 3700}, Sweep{"manifold", -1000, 43000}, Sweep{"fuel_flow", -5, 210},
                           Sweep{"fuel_left_quantity", -2, 68}, Sweep{"fuel_right_quantity", -2, 68}}) {
        SCOPED_TRACE(s.name);
        for (int steps : {240, 13}) {
            for (int i = 0; i <= 2 * steps; ++i) {
                const double f01 = i <= steps ? double(i) / steps : double(2 * steps - i) / steps;
                f.set(s.name, s.lo + (s.hi - s.lo) * f01);
                f.host.tick();
                f.expect_kept_equal_whole(i % 5 == 0, std::to_string(steps) + " steps, frame " + std::to_string(i));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
