// The kept pictures (each gauge redrawn only where something changed, the
// panel composed only there) against pictures drawn whole, afresh, with the
// plain turning routine, over long runs of the real modules.
#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "host.h"
#include "panel.h"
#include "panel_config.h"

using namespace test;

namespace {

// The twin panel with one more engine dial placed smaller, over two others:
// a panel with overlapping, resampled placements; and three more of that
// dial beside the panel, which show what the others show but when one of
// them has been killed and installed again (its needle then comes back
// from its rest).
struct Flight {
    gb::Aircraft aircraft;
    gb::Host host{aircraft};
    std::optional<gb::Panel> panel;
    gb::Gauge* extra = nullptr;
    std::vector<gb::Gauge*> alike;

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
        for (int i = 0; i < 3; ++i) {
            gb::Gauge* g = host.place(gau_path("zerpm1"), gb::place_at(1300 + 310 * i, 0), &why);
            if (!g) {
                ADD_FAILURE() << why;
                continue;
            }
            host.install(*g);
            alike.push_back(g);
        }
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
// installed again, and placements of one module killed and installed again
// at random: after every frame each kept picture equals its whole redraw,
// and the panel (composed every frame, then every few frames) equals one
// composed afresh. Once nothing changes, a frame puts back no pixel, and
// the placements of one module that show the same share one picture.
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
        if (uniform(0, 1) < 0.04) {
            gb::Gauge* g = f.alike[size_t(uniform(0, double(f.alike.size())))];
            if (g->installed())
                f.host.kill(*g);
            else
                f.host.install(*g);
        }
        if (frame == 400) f.extra->x += 37;  // moved on the panel
        if (frame == 700) f.host.kill(*f.extra);
        if (frame == 705) f.host.install(*f.extra);
        f.host.tick();
        f.expect_kept_equal_whole(frame < 600 || frame % 7 == 0, when);
        if (testing::Test::HasFatalFailure()) return;
    }
    for (gb::Gauge* g : f.alike)
        if (!g->installed()) f.host.install(*g);
    for (int i = 0; i < 40; ++i) f.host.tick();
    f.expect_kept_equal_whole(true, "settled");
    const gb::Gauge* rpm = f.panel->find("zerpm1");
    ASSERT_TRUE(rpm);
    for (const gb::Gauge* g : f.alike) EXPECT_EQ(&g->canvas(), &rpm->canvas()) << "a picture drawn twice";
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
