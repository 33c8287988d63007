// A panel's picture composed from layers: tiny pictures first, every pixel
// checked, and each kept picture against one composed afresh; then the real
// modules composed by the host at their place and size.
#include <windows.h>

#include "harness.h"
#include "host.h"
#include "panel_picture.h"

using namespace test;

namespace {

constexpr gb::Rgba ground{90, 60, 30, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};

// A w x h picture of one colour, and its whole area as changed.
struct Layer {
    gb::Canvas picture;
    gb::Region changed;
    Layer(int w, int h, gb::Rgba c) : picture(w, h, c), changed(gb::rectangle(0, 0, w, h)) {}
};

// A kept panel picture and the layers it is composed of, checked against a
// composition afresh after every step.
struct Panel {
    gb::Canvas background{8, 6, ground};
    gb::PanelPicture picture;
    gb::DrawCounts counts;
    Layer a{3, 2, red}, b{2, 2, blue};
    std::vector<gb::PanelLayer> layers = {
        {.picture = &a.picture, .changed = &a.changed, .x = 1, .y = 1, .width = 3, .height = 2},
        {.picture = &b.picture, .changed = &b.changed, .x = 3, .y = 2, .width = 2, .height = 2}};

    // Composes; the pixels composed again (panel_pixels) this time.
    long long compose(const std::string& when) {
        const long long before = counts.panel_pixels;
        const gb::Canvas& kept = picture.compose(background, layers, counts);
        const gb::Canvas whole = gb::PanelPicture::afresh(background, layers);
        EXPECT_EQ(kept.pixels, whole.pixels) << when << ": " << first_difference(kept, whole);
        return counts.panel_pixels - before;
    }
};

// Later layers over earlier ones, clipped to the panel; then only what
// changed is composed again, and a moved, shrunk, hidden or crossed layer
// comes out as a composition afresh would have it.
TEST(PanelPicture, ComposesOnlyWhatChangedAndEqualsAComposingAfresh) {
    Panel p;
    EXPECT_EQ(p.compose("first"), 0) << "a first picture is composed whole, not repaired";
    const gb::Canvas first = gb::PanelPicture::afresh(p.background, p.layers);
    EXPECT_EQ(first.at(0, 0), ground);
    EXPECT_EQ(first.at(1, 1), red);
    EXPECT_EQ(first.at(3, 2), blue);  // b over a
    EXPECT_EQ(first.at(4, 3), blue);
    EXPECT_EQ(first.at(5, 3), ground);
    EXPECT_TRUE(p.a.changed.empty() && p.b.changed.empty()) << "the changes are taken";

    EXPECT_EQ(p.compose("nothing changed"), 0);

    p.a.picture.at(0, 0) = blue;  // one pixel of a changes
    p.a.changed = gb::rectangle(0, 0, 1, 1);
    EXPECT_EQ(p.compose("one pixel changed"), 1);

    p.layers[1].x = 5;  // b moves right: its old place and its new are repaired, 2 x 2 each
    EXPECT_EQ(p.compose("b moved"), 8);
    p.layers[1].x = 7;  // half off the panel: only what lies on it is repaired
    EXPECT_EQ(p.compose("b half off"), 4 + 2);
    p.layers[1].width = 1;  // and shrinks to half: resampled into its rectangle
    p.compose("b shrunk");
    p.layers[0].picture = nullptr;  // a is no longer shown: the background comes back
    p.compose("a hidden");
    p.layers[0].crossed = true, p.layers[0].name = "a";
    p.compose("a crossed out");
    p.layers[0].crossed = false;
    p.layers[0].picture = &p.a.picture;
    p.compose("a shown again");
    const gb::Canvas other(8, 6, {1, 2, 3, 255});
    const gb::Canvas& fresh = p.picture.compose(other, p.layers, p.counts);
    EXPECT_EQ(fresh.pixels, gb::PanelPicture::afresh(other, p.layers).pixels) << "another background starts anew";
}

// A panel shows through a gauge's clear pixels; a placed size scales the
// gauge into exactly its rectangle.
TEST(PanelPicture, GaugesOverThePanelAtTheirPlaceAndSize) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    gb::Gauge* trim = host.place(gau_path("ovtrim"), gb::place_at(10, 5));
    gb::Gauge* mags = host.place(gau_path("zemags"), gb::place_at(100, 20, 286, 44));  // twice as wide, half as high
    ASSERT_TRUE(trim && mags);
    host.install(*trim);
    host.install(*mags);
    host.tick();
    const gb::Canvas panel(420, 180, {90, 60, 30, 255});
    const gb::Canvas out = host.compose(panel);
    int trim_shown = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const bool in_mags = x >= 100 && x < 386 && y >= 20 && y < 64;
            const bool in_trim = x >= 10 && x < 10 + trim->width && y >= 5 && y < 5 + trim->height;
            if (in_mags) {
                ASSERT_NE(out.at(x, y), panel.at(x, y)) << x << "," << y;  // the face has no clear pixel
            } else if (in_trim) {
                const gb::Rgba g = trim->canvas().at(x - 10, y - 5);
                ASSERT_EQ(out.at(x, y), g.a ? g : panel.at(x, y)) << x << "," << y;
                trim_shown += g.a != 0;
            } else {
                ASSERT_EQ(out.at(x, y), panel.at(x, y)) << x << "," << y;
            }
        }
    EXPECT_GT(trim_shown, 100);  // lamp and marker
}

}  // namespace
