// The committed bitmaps of the seven modules and the twin panel: their
// format, sizes and transparency, and the marks the needle tables rely on,
// measured from the pixels against the geometry the gauges are built from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gauge_modules.h"
#include "gauges/engine/dial.h"
#include "gauges/fuel/scale.h"
#include "host/dib.h"
#include "host/files.h"

namespace {

constexpr double pi = std::numbers::pi;

std::string art_path(const std::string& module, const std::string& name) {
    return std::string(ART_DIR) + "/" + module + "/" + name + ".bmp";
}

// Loads a bitmap file, or fails the test saying why.
gb::Dib load(const std::string& path) {
    const auto bytes = gb::read_file(path);
    if (!bytes) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::string why;
    auto dib = gb::parse_bmp_file(*bytes, &why);
    if (!dib) {
        ADD_FAILURE() << path << ": " << why;
        return {};
    }
    return *dib;
}

gb::Dib load(const std::string& module, const std::string& name) { return load(art_path(module, name)); }

double colour_distance(gb::Rgb a, gb::Rgb b) {
    return std::hypot(double(a.r) - b.r, double(a.g) - b.g, double(a.b) - b.b);
}

// Direction of (dx, dy) in degrees clockwise from straight up (y grows downward).
double bearing(double dx, double dy) { return std::atan2(dx, -dy) * 180 / pi; }

template <class P>
double bearing_of(P from, P to) {
    return bearing(to.x - from.x, to.y - from.y);
}

// Difference of two directions, in -180..180.
double turn(double a, double b) { return std::remainder(a - b, 360.0); }

uint32_t key(gb::Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }

// The ground under a mark: the median of each channel over a window in which
// the mark covers well under half the pixels.
gb::Rgb ground_of(const std::vector<gb::Rgb>& window) {
    auto median = [&](auto channel) {
        std::vector<uint8_t> v;
        for (const gb::Rgb& c : window) v.push_back(channel(c));
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median([](gb::Rgb c) { return c.r; }), median([](gb::Rgb c) { return c.g; }),
            median([](gb::Rgb c) { return c.b; })};
}

// ---------------------------------------------------------------- format

struct Expected {
    const char* module;
    const char* name;
    int width, height;
};

constexpr Expected every_bitmap[] = {
    {"zemap2", "background", 305, 304}, {"zemap2", "needle", 143, 13},      {"zeffl2", "background", 305, 304},
    {"zeffl2", "needle", 143, 13},      {"zerpm1", "background", 305, 304}, {"zerpm1", "needle", 143, 13},
    {"zelfuel", "background", 106, 86}, {"zelfuel", "needle", 46, 11},      {"zelfuel", "overlay", 106, 86},
    {"zerfuel", "background", 106, 86}, {"zerfuel", "needle", 46, 11},      {"zerfuel", "overlay", 106, 86},
    {"zemags", "background", 143, 88},  {"zemags", "switch_off", 31, 52},   {"zemags", "switch_on", 31, 52},
    {"ovtrim", "background", 59, 149},  {"ovtrim", "lamp_off", 41, 12},     {"ovtrim", "lamp_on", 41, 12},
    {"ovtrim", "marker", 13, 12},
};

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Checks the header words of a .bmp file byte by byte: the resource
// compiler copies everything after the file header into the module as is.
void expect_module_format(const std::string& path, int width, int height) {
    SCOPED_TRACE(path);
    const auto bytes = gb::read_file(path);
    ASSERT_TRUE(bytes) << "cannot read it";
    const std::vector<uint8_t>& b = *bytes;
    ASSERT_GE(b.size(), 14u + 40 + 1024);
    const size_t stride = (size_t(width) + 3) & ~size_t(3);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(b, 2), b.size());
    EXPECT_EQ(u32(b, 10), 14u + 40 + 1024) << "pixels must follow a full 256-entry palette";
    EXPECT_EQ(u32(b, 14), 40u) << "information header size";
    EXPECT_EQ(int32_t(u32(b, 18)), width);
    EXPECT_EQ(int32_t(u32(b, 22)), height) << "positive height: rows bottom-up";
    EXPECT_EQ(u16(b, 26), 1) << "planes";
    EXPECT_EQ(u16(b, 28), 8) << "bits per pixel";
    EXPECT_EQ(u32(b, 30), 0u) << "compression";
    EXPECT_TRUE(u32(b, 46) == 0 || u32(b, 46) == 256) << "colours used";
    EXPECT_EQ(b.size(), 14 + 40 + 1024 + stride * size_t(height)) << "rows padded to 4 bytes, nothing after them";
    for (int i = 0; i < 256; ++i) EXPECT_EQ(b[14 + 40 + 4 * i + 3], 0) << "fourth byte of palette entry " << i;
    for (int y = 0; y < height; ++y)
        for (size_t pad = size_t(width); pad < stride; ++pad) EXPECT_EQ(b[1078 + y * stride + pad], 0) << "row padding";

    std::string why;
    const auto dib = gb::parse_bmp_file(b, &why);
    ASSERT_TRUE(dib) << why;
    EXPECT_EQ(dib->width, width);
    EXPECT_EQ(dib->height, height);
}

TEST(ArtFormat, EveryBitmapHasItsSizeAndTheModuleFormat) {
    for (const Expected& e : every_bitmap) expect_module_format(art_path(e.module, e.name), e.width, e.height);
}

TEST(ArtFormat, SharedPicturesAreTheSameFileInEachModule) {
    const auto needle = gb::read_file(art_path("zemap2", "needle"));
    ASSERT_TRUE(needle);
    EXPECT_EQ(gb::read_file(art_path("zeffl2", "needle")), needle);
    EXPECT_EQ(gb::read_file(art_path("zerpm1", "needle")), needle);
    for (const char* name : {"background", "needle"})
        EXPECT_EQ(gb::read_file(art_path("zelfuel", name)), gb::read_file(art_path("zerfuel", name))) << name;
    EXPECT_NE(gb::read_file(art_path("zelfuel", "overlay")), gb::read_file(art_path("zerfuel", "overlay")))
        << "each side's overlay names its own side";
}

// ---------------------------------------------------------------- transparency

int count_black(const gb::Dib& d) {
    int n = 0;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x) n += d.at(x, y).black();
    return n;
}

TEST(ArtTransparency, ClearImagesAreAllBlackAndOpaqueOnesHoldNoBlack) {
    struct Case {
        const char* module;
        const char* name;
        bool all_black;
    };
    const Case cases[] = {
        {"ovtrim", "background", true},   {"ovtrim", "lamp_off", true},     {"zemags", "switch_off", true},
        {"zelfuel", "background", false}, {"zerfuel", "background", false}, {"zemags", "background", false},
        {"zemags", "switch_on", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + "/" + c.name);
        const gb::Dib d = load(c.module, c.name);
        ASSERT_GT(d.width, 0);
        EXPECT_EQ(count_black(d), c.all_black ? d.width * d.height : 0);
    }
}

// ---------------------------------------------------------------- engine dials

struct Dial {
    const char* module;
    const dial::Scale& scale;
    gb::Rgb tick;   // the colour of the long ticks
    int red_entry;  // the table entry whose long tick is red instead, or -1
};

const gb::Rgb red_mark{235, 23, 38};
const Dial dials[] = {
    {"zemap2", dial::manifold, {240, 240, 240}, 3},  // 30
    {"zeffl2", dial::fuel_flow, {240, 240, 240}, -1},
    {"zerpm1", dial::rpm, {255, 255, 255}, 4},  // 3500
};

double from_pivot(int x, int y) { return std::hypot(double(x - dial::pivot.x), double(y - dial::pivot.y)); }

// The screws stand clear of the bezel in two corners (inclusive boxes).
struct Box {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};
constexpr Box screw_boxes[] = {{259, 5, 301, 47}, {5, 255, 47, 297}};

TEST(EngineFace, ClearOutsideTheBezelAndScrewsAndOpaqueWithin) {
    for (const Dial& d : dials) {
        SCOPED_TRACE(d.module);
        const gb::Dib face = load(d.module, "background");
        ASSERT_EQ(face.width, dial::face_width);
        int opaque_inside = 0, black_inside = 0, opaque_outside = 0;
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x) {
                const double r = from_pivot(x, y);
                const bool black = face.at(x, y).black();
                if (r <= 149) (black ? black_inside : opaque_inside)++;
                const bool in_screw = std::any_of(std::begin(screw_boxes), std::end(screw_boxes),
                                                  [&](const Box& b) { return b.holds(x, y); });
                if (r >= 154 && !in_screw && !black) ++opaque_outside;
            }
        EXPECT_EQ(black_inside, 0) << "the dial and bezel must not show through";
        EXPECT_GT(opaque_inside, 0);
        EXPECT_EQ(opaque_outside, 0) << "corners outside the bezel must be pure black";
        for (const Box& b : screw_boxes) {
            EXPECT_FALSE(face.at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2 + 12).black()) << "screw head";
            EXPECT_TRUE(face.at(b.x0 - 2, b.y0 - 2).black()) << "corner beside the screw";
        }
    }
}

TEST(EngineFace, RingIsTheSameOnAllThreeFaces) {
    const gb::Dib first = load(dials[0].module, "background");
    ASSERT_GT(first.width, 0);
    for (const Dial& d : dials) {
        SCOPED_TRACE(d.module);
        const gb::Dib face = load(d.module, "background");
        ASSERT_EQ(face.width, first.width);
        int differing = 0;
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x)
                if (from_pivot(x, y) > 135 && !(face.at(x, y) == first.at(x, y))) ++differing;
        EXPECT_EQ(differing, 0);
    }
}

// A tick measured from its pixels, in a frame along the expected direction:
// within an annulus and a narrow angular window around it, each pixel weighs
// by how far its colour lies from the face's ground there, tapered to nothing
// toward both ends of the annulus so the ragged ends of the pixel window do
// not count. A weighted straight-line fit of the pixels' offsets across the
// expected line against their distance along it gives where the tick lies
// (its bearing from the pivot) and how it leans against that line.
struct Tick {
    double bearing;  // of the tick's weighted centre, seen from the pivot
    double lean;     // of the tick's axis against the expected line, degrees
    double weight;
    gb::Rgb commonest_mark_colour;
};

Tick measure_tick(const gb::Dib& face, double expected, double r0, double r1, double half_window) {
    const double a = expected * pi / 180;
    const double ux = std::sin(a), uy = -std::cos(a);  // along the expected line
    struct Sample {
        double along, across;
        gb::Rgb colour;
    };
    std::vector<Sample> inside;
    std::vector<gb::Rgb> around;  // twice as wide, for the ground
    for (int y = 0; y < face.height; ++y)
        for (int x = 0; x < face.width; ++x) {
            const double r = from_pivot(x, y);
            if (r < r0 || r > r1) continue;
            const double off = std::abs(turn(bearing(x - dial::pivot.x, y - dial::pivot.y), expected));
            if (off > 2 * half_window) continue;
            around.push_back(face.at(x, y));
            const double dx = x - dial::pivot.x, dy = y - dial::pivot.y;
            if (off <= half_window) inside.push_back({dx * ux + dy * uy, dx * -uy + dy * ux, face.at(x, y)});
        }
    if (inside.empty()) return {};
    const gb::Rgb ground = ground_of(around);

    double sw = 0, sa = 0, sc = 0, saa = 0, sac = 0;
    std::map<uint32_t, int> marks;
    for (const Sample& s : inside) {
        const double distance = colour_distance(s.colour, ground);
        if (distance > 0) ++marks[key(s.colour)];
        const double taper = std::sin(pi * std::clamp((s.along - r0) / (r1 - r0), 0.0, 1.0));
        const double w = distance * taper * taper;
        sw += w, sa += w * s.along, sc += w * s.across, saa += w * s.along * s.along, sac += w * s.along * s.across;
    }
    Tick t{};
    t.weight = sw;
    if (sw == 0) return t;
    const double slope = (sw * sac - sa * sc) / (sw * saa - sa * sa);
    t.bearing = expected + std::atan2(sc / sw, sa / sw) * 180 / pi;
    t.lean = std::atan(slope) * 180 / pi;
    const uint32_t mark_key =
        std::max_element(marks.begin(), marks.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
    t.commonest_mark_colour = {uint8_t(mark_key >> 16), uint8_t(mark_key >> 8), uint8_t(mark_key)};
    return t;
}

TEST(EngineFace, EachLongTickLiesAlongItsTablePointsDirection) {
    for (const Dial& d : dials) {
        const gb::Dib face = load(d.module, "background");
        ASSERT_EQ(face.width, dial::face_width);
        for (int i = 0; i < dial::table_size; ++i) {
            SCOPED_TRACE(std::string(d.module) + " entry " + std::to_string(i + 1) + " value " +
                         std::to_string(d.scale.values[i]));
            const dial::Point p = d.scale.points[i];
            const double expected = bearing_of(dial::pivot, p);
            const double reach = std::hypot(double(p.x - dial::pivot.x), double(p.y - dial::pivot.y));
            // The point is at the tick's outer end: look along the tick's length inside it.
            const Tick t = measure_tick(face, expected, reach - 17, reach - 3, 2.5);
            ASSERT_GT(t.weight, 1000) << "no tick near the table point's direction";
            EXPECT_NEAR(turn(t.bearing, expected), 0, 0.5);
            EXPECT_NEAR(t.lean, 0, 0.5);
            EXPECT_EQ(t.commonest_mark_colour, i == d.red_entry ? red_mark : d.tick);
        }
    }
}

TEST(EngineNeedle, PointsRightAlongItsMiddleRowWithItsTipAtTheTipColumn) {
    const gb::Dib n = load("zemap2", "needle");
    ASSERT_EQ(n.width, dial::needle_width);
    ASSERT_EQ(n.height, dial::needle_height);
    const int mid = dial::needle_pivot.y, tip = dial::needle_tip_column;
    EXPECT_EQ(mid * 2 + 1, n.height) << "the middle row is the axis";
    for (int x = 0; x <= tip; ++x) EXPECT_FALSE(n.at(x, mid).black()) << "axis gap at column " << x;
    for (int y = 0; y < n.height; ++y)
        for (int x = tip + 1; x < n.width; ++x)
            EXPECT_TRUE(n.at(x, y).black()) << "beyond the tip at " << x << "," << y;
    for (int y = 0; y < n.height; ++y)
        if (y != mid) {
            EXPECT_TRUE(n.at(tip, y).black()) << "the tip is one pixel, on the middle row";
        }
    // Symmetric about the axis, or the needle would point beside its marks.
    for (int y = 0; y < mid; ++y)
        for (int x = 0; x < n.width; ++x)
            EXPECT_EQ(n.at(x, y).black(), n.at(x, n.height - 1 - y).black()) << x << "," << y;
    // The full height at the pivot, narrowing toward the tip and never widening again.
    int previous = n.height + 1;
    for (int x = dial::needle_pivot.x; x <= tip; ++x) {
        int height = 0;
        for (int y = 0; y < n.height; ++y) height += !n.at(x, y).black();
        EXPECT_LE(height, previous) << "column " << x;
        previous = height;
    }
    int pivot_column = 0;
    for (int y = 0; y < n.height; ++y) pivot_column += !n.at(dial::needle_pivot.x, y).black();
    EXPECT_EQ(pivot_column, n.height);
}

// The bezel ring, from the outer edge of the dark line at the dial's rim out
// to the first clear pixel, along rays that miss the screws.
TEST(EngineFace, BezelRingIsAbout16PixelsWide) {
    for (const Dial& d : dials) {
        SCOPED_TRACE(d.module);
        const gb::Dib face = load(d.module, "background");
        ASSERT_EQ(face.width, dial::face_width);
        auto rim_line = [](gb::Rgb c) { return c.b - c.r > 12 && c.r + c.g + c.b < 120; };  // (16, 16, 41)
        std::vector<double> widths;
        for (double deg = 0; deg < 360; deg += 2.5) {
            if ((deg > 20 && deg < 70) || (deg > 200 && deg < 250)) continue;  // the screws' corners
            const double a = deg * pi / 180;
            double ring_start = -1;
            bool in_rim = false;
            for (double r = 125; r < 158; r += 0.25) {
                const int x = int(std::floor(dial::pivot.x + 0.5 + r * std::sin(a)));
                const int y = int(std::floor(dial::pivot.y + 0.5 - r * std::cos(a)));
                if (!face.inside(x, y) || face.at(x, y).black()) {
                    if (ring_start > 0) widths.push_back(r - ring_start);
                    break;
                }
                if (rim_line(face.at(x, y)))
                    in_rim = true;
                else if (in_rim && ring_start < 0)
                    ring_start = r;
            }
        }
        ASSERT_GT(widths.size(), 80u);
        std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
        const double median = widths[widths.size() / 2];
        EXPECT_GE(median, 15.0);
        EXPECT_LE(median, 17.0);
    }
}

// The screw heads are grey metal of about (123, 131, 139): the median of a
// head's pixels, leaving out the dark cross recess.
TEST(EngineFace, ScrewHeadsAreTheirGrey) {
    for (const Dial& d : dials) {
        const gb::Dib face = load(d.module, "background");
        ASSERT_EQ(face.width, dial::face_width);
        for (const Box& b : screw_boxes) {
            SCOPED_TRACE(std::string(d.module) + " screw at " + std::to_string(b.x0) + "," + std::to_string(b.y0));
            const double cx = (b.x0 + b.x1 + 1) / 2.0, cy = (b.y0 + b.y1 + 1) / 2.0;
            std::vector<gb::Rgb> head;
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x) {
                    const gb::Rgb c = face.at(x, y);
                    if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < 18 && c.r + c.g + c.b > 3 * 70) head.push_back(c);
                }
            ASSERT_GT(head.size(), 500u);
            const gb::Rgb grey = ground_of(head);
            EXPECT_NEAR(grey.r, 123, 6);
            EXPECT_NEAR(grey.g, 131, 6);
            EXPECT_NEAR(grey.b, 139, 6);
        }
    }
}

// ---------------------------------------------------------------- fuel gauges

double fuel_bearing(fuelscale::Point p) { return bearing_of(fuelscale::pivot, p); }

TEST(FuelFace, EachMarkRunsFromItsTablePointTowardThePivot) {
    const gb::Dib face = load("zelfuel", "background");
    ASSERT_EQ(face.width, fuelscale::face_width);
    const int bar_rows[] = {29, 30, 31, 32};  // the scale bar crosses the marks there
    for (int i = 0; i < fuelscale::table_size; ++i) {
        const fuelscale::Point p = fuelscale::points[i];
        SCOPED_TRACE("entry " + std::to_string(i + 1) + " value " + std::to_string(fuelscale::values[i]));
        const double px = p.x + 0.5, py = p.y + 0.5, cx = fuelscale::pivot.x + 0.5, cy = fuelscale::pivot.y + 0.5;
        auto expected_x = [&](double y) { return px + (cx - px) * (y - py) / (cy - py); };
        // The mark's centre on one row: pixels within 4 of where it should be,
        // weighed by their distance from the ground of a wider stretch of the
        // row; grain a few levels deep does not count.
        auto row_centre = [&](int y, double* weight) {
            const double at = expected_x(y + 0.5);
            const int x0 = int(std::floor(at - 4)), x1 = int(std::ceil(at + 4));
            std::vector<gb::Rgb> stretch;
            for (int x = x0 - 6; x <= x1 + 6; ++x) stretch.push_back(face.at(x, y));
            const gb::Rgb ground = ground_of(stretch);
            double w = 0, m = 0;
            for (int x = x0; x <= x1; ++x) {
                const double wi = std::max(0.0, colour_distance(face.at(x, y), ground) - 12);
                w += wi, m += wi * (x + 0.5);
            }
            *weight = w;
            return w > 0 ? m / w : 0;
        };
        // Fit x = a + b*y through the mark's centres, from the point's row down.
        double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
        for (int y = p.y; y <= p.y + 11; ++y) {
            if (std::find(std::begin(bar_rows), std::end(bar_rows), y) != std::end(bar_rows)) continue;
            double w;
            const double c = row_centre(y, &w);
            ASSERT_GT(w, 100) << "no mark on row " << y;
            const double yc = y + 0.5;
            n += 1, sy += yc, sx += c, syy += yc * yc, sxy += yc * c;
        }
        const double b = (n * sxy - sy * sx) / (n * syy - sy * sy);
        const double a = (sx - b * sy) / n;
        EXPECT_NEAR(turn(bearing(-b, -1), fuel_bearing(p)), 0, 0.5) << "the mark's direction, read upward";
        EXPECT_NEAR(a + b * py, px, 0.25) << "the mark's top is on the point";
    }
}

TEST(FuelFace, EmptyMarkIsRed) {
    const gb::Dib face = load("zelfuel", "background");
    ASSERT_GT(face.width, 0);
    const fuelscale::Point p = fuelscale::points[0];
    int red = 0;
    for (int y = p.y; y <= p.y + 11; ++y)
        for (int x = p.x - 2; x <= p.x + 14; ++x) red += face.at(x, y) == gb::Rgb{236, 17, 6};
    EXPECT_GT(red, 8);
}

TEST(FuelOverlay, ClearButForItsPlate) {
    for (const char* module : {"zelfuel", "zerfuel"}) {
        SCOPED_TRACE(module);
        const gb::Dib o = load(module, "overlay");
        ASSERT_EQ(o.width, fuelscale::face_width);
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                const bool plate = x >= fuelscale::plate_left && x <= fuelscale::plate_right &&
                                   y >= fuelscale::plate_top && y <= fuelscale::plate_bottom;
                ASSERT_EQ(o.at(x, y).black(), !plate) << x << "," << y;
            }
    }
}

// The needle turned to any reading of its table, the corners of its pixels
// mapped onto the gauge: wherever it reaches below the plate's top edge, an
// opaque pixel of the overlay must lie over it, so only the part above that
// edge shows. Run on both overlays.
TEST(FuelOverlay, PlateHidesTheNeedlesPivotEndAtEveryReading) {
    const gb::Dib needle = load("zelfuel", "needle");
    ASSERT_EQ(needle.width, fuelscale::needle_width);
    const double first = fuel_bearing(fuelscale::points[0]);
    const double last = fuel_bearing(fuelscale::points[fuelscale::table_size - 1]);
    const double px = fuelscale::pivot.x + 0.5, py = fuelscale::pivot.y + 0.5;
    for (const char* module : {"zelfuel", "zerfuel"}) {
        SCOPED_TRACE(module);
        const gb::Dib overlay = load(module, "overlay");
        ASSERT_EQ(overlay.width, fuelscale::face_width);
        int uncovered = 0, hidden = 0;
        for (double deg = first; deg <= last + 1e-9; deg += 0.25) {
            const double a = (deg - 90) * pi / 180;  // the bitmap points right: 90 degrees
            for (int y = 0; y < needle.height; ++y)
                for (int x = 0; x < needle.width; ++x) {
                    if (needle.at(x, y).black()) continue;
                    for (int corner = 0; corner < 4; ++corner) {
                        const double u = x + (corner & 1) - (fuelscale::needle_pivot.x + 0.5);
                        const double v = y + (corner >> 1) - (fuelscale::needle_pivot.y + 0.5);
                        const double gx = px + u * std::cos(a) - v * std::sin(a);
                        const double gy = py + u * std::sin(a) + v * std::cos(a);
                        if (gy <= fuelscale::plate_top) continue;  // above the plate: meant to show
                        const int ox = int(std::floor(gx)), oy = int(std::floor(gy));
                        const bool covered = overlay.inside(ox, oy) && !overlay.at(ox, oy).black();
                        (covered ? hidden : uncovered)++;
                    }
                }
        }
        EXPECT_GT(hidden, 0);
        EXPECT_EQ(uncovered, 0);
    }
}

TEST(FuelOverlay, PlateCoversTheFacesOwnLabel) {
    const gb::Dib face = load("zelfuel", "background");
    ASSERT_GT(face.width, 0);
    int uncovered = 0, label = 0;
    for (int y = fuelscale::plate_top; y < face.height; ++y)
        for (int x = 0; x < face.width; ++x) {
            const gb::Rgb c = face.at(x, y);
            if (c.r + c.g + c.b < 3 * 150) continue;  // lettering, not the plate or the bevel
            ++label;
            uncovered += x < fuelscale::plate_left || x > fuelscale::plate_right || y > fuelscale::plate_bottom;
        }
    EXPECT_GT(label, 20);
    EXPECT_EQ(uncovered, 0);
}

TEST(FuelNeedle, RoundTailAboutThePivotAndTipOnTheMiddleRow) {
    const gb::Dib n = load("zelfuel", "needle");
    ASSERT_EQ(n.width, fuelscale::needle_width);
    ASSERT_EQ(n.height, fuelscale::needle_height);
    const int mid = fuelscale::needle_pivot.y, tip = fuelscale::needle_tip_column;
    EXPECT_FALSE(n.at(tip, mid).black());
    EXPECT_FALSE(n.at(fuelscale::needle_pivot.x, mid).black());
    int leftmost = n.width, widest = 0;
    for (int x = 0; x < n.width; ++x) {
        int height = 0;
        for (int y = 0; y < n.height; ++y)
            if (!n.at(x, y).black()) ++height, leftmost = std::min(leftmost, x);
        widest = std::max(widest, height);
        if (x > tip) {
            EXPECT_EQ(height, 0) << "beyond the tip at column " << x;
        }
    }
    EXPECT_EQ(leftmost, fuelscale::needle_pivot.x - 4) << "the tail reaches 4 pixels behind the pivot";
    EXPECT_LE(widest, 9);
    for (int y = 0; y < mid; ++y)
        for (int x = 0; x < n.width; ++x)
            EXPECT_EQ(n.at(x, y).black(), n.at(x, n.height - 1 - y).black()) << x << "," << y;
}

// Transparency goes by colour, not by palette entry: the fuel needle keeps
// its black at entry 17, and entry 0 holds a light grey of the needle itself,
// so a host that takes entry 0 for clear leaves holes in the needle.
TEST(FuelNeedle, BlackAtEntry17AndEntry0ALightGreyTheNeedleShows) {
    for (const char* module : {"zelfuel", "zerfuel"}) {
        SCOPED_TRACE(module);
        const gb::Dib n = load(module, "needle");
        ASSERT_EQ(n.width, fuelscale::needle_width);
        EXPECT_EQ(n.palette[17], (gb::Rgb{0, 0, 0}));
        const gb::Rgb grey = n.palette[0];
        EXPECT_TRUE(grey.r >= 200 && grey.r < 255 && std::abs(grey.r - grey.g) <= 4 && std::abs(grey.r - grey.b) <= 4)
            << "entry 0 is " << int(grey.r) << "," << int(grey.g) << "," << int(grey.b);
        int entry_0 = 0, clear = 0;
        for (uint8_t i : n.pixels) entry_0 += i == 0, clear += i == 17;
        EXPECT_GT(entry_0, 0) << "no pixel of the needle shows entry 0";
        EXPECT_EQ(clear, count_black(n)) << "every clear pixel is entry 17";
    }
}

// The taper is shaded along its outline, not in bands of whole rows: along
// each row the needle darkens steadily from the pivot to the row's end, and
// ends in the grey of its edge, so no row stops bright against the clear.
TEST(FuelNeedle, EachRowFadesToTheEdgeGreyBeforeItEnds) {
    const gb::Dib n = load("zelfuel", "needle");
    ASSERT_EQ(n.width, fuelscale::needle_width);
    auto level = [&](int x, int y) {
        const gb::Rgb c = n.at(x, y);
        return (c.r + c.g + c.b) / 3.0;
    };
    for (int y = 0; y < n.height; ++y) {
        SCOPED_TRACE("row " + std::to_string(y));
        int end = -1;
        for (int x = 0; x < n.width; ++x)
            if (!n.at(x, y).black()) end = x;
        if (end < fuelscale::needle_pivot.x) continue;  // the rows of the tail alone
        for (int x = fuelscale::needle_pivot.x + 1; x <= end; ++x) {
            EXPECT_FALSE(n.at(x, y).black()) << "gap at column " << x;
            EXPECT_LE(level(x, y), level(x - 1, y) + 0.5) << "brighter again at column " << x;
        }
        EXPECT_LE(level(end, y), y == fuelscale::needle_pivot.y ? 200 : 170) << "the row ends bright at column " << end;
    }
}

// ---------------------------------------------------------------- magnetos

constexpr int switch_x[4] = {5, 37, 76, 108}, switch_y = 32, switch_w = 31, switch_h = 52;

TEST(Magnetos, PalettesKeepBlackFirstAndWhiteLast) {
    for (const char* name : {"background", "switch_off", "switch_on"}) {
        SCOPED_TRACE(name);
        const gb::Dib d = load("zemags", name);
        ASSERT_GT(d.width, 0);
        EXPECT_EQ(d.palette[0], (gb::Rgb{0, 0, 0}));
        EXPECT_EQ(d.palette[255], (gb::Rgb{255, 255, 255}));
    }
}

TEST(Magnetos, FourColumnsAreOnePictureAndTheOnImageDiffersOnlyByItsLever) {
    const gb::Dib face = load("zemags", "background");
    const gb::Dib on = load("zemags", "switch_on");
    ASSERT_EQ(face.width, 143);
    ASSERT_EQ(on.width, switch_w);
    ASSERT_EQ(on.height, switch_h);
    for (int i = 1; i < 4; ++i)
        for (int y = 0; y < switch_h; ++y)
            for (int x = 0; x < switch_w; ++x)
                ASSERT_EQ(face.at(switch_x[i] + x, switch_y + y), face.at(switch_x[0] + x, switch_y + y))
                    << "column " << i << " at " << x << "," << y;

    // Where the two pictures differ is the lever's travel: a narrow band down
    // the middle, reaching the ON label (rows 34..40 of the face) in the on
    // image and the OFF label (rows 74..81) in the face.
    bool at_on_label = false, at_off_label = false;
    for (int y = 0; y < switch_h; ++y)
        for (int x = 0; x < switch_w; ++x) {
            if (on.at(x, y) == face.at(switch_x[0] + x, switch_y + y)) continue;
            EXPECT_LE(std::abs(x - switch_w / 2), 6) << "differs away from the lever at " << x << "," << y;
            at_on_label |= y + switch_y >= 34 && y + switch_y <= 40;
            at_off_label |= y + switch_y >= 74 && y + switch_y <= 81;
        }
    EXPECT_TRUE(at_on_label) << "the lever thrown up reaches into the ON label";
    EXPECT_TRUE(at_off_label) << "the lever thrown down reaches into the OFF label";
}

// The switch bezels keep to their greys: above each lever's root, where the
// lever thrown down does not reach, the brightest pixel of the bezel is
// about (115, 120, 123) and none is brighter.
TEST(Magnetos, BezelsKeepToTheirGreys) {
    const gb::Dib face = load("zemags", "background");
    ASSERT_EQ(face.width, 143);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("switch " + std::to_string(i));
        gb::Rgb brightest{};
        for (int y = 47; y <= 56; ++y)
            for (int x = switch_x[i] + 4; x <= switch_x[i] + switch_w - 5; ++x) {
                const gb::Rgb c = face.at(x, y);
                if (c.r + c.g + c.b > brightest.r + brightest.g + brightest.b) brightest = c;
            }
        EXPECT_NEAR(brightest.r, 115, 6);
        EXPECT_NEAR(brightest.g, 120, 6);
        EXPECT_NEAR(brightest.b, 123, 6);
    }
}

// ---------------------------------------------------------------- trim

TEST(Trim, BitmapsArePixelExact) {
    const gb::Rgb black{0, 0, 0}, white{255, 255, 255}, green{0, 255, 0};
    const gb::Dib lamp = load("ovtrim", "lamp_on");
    ASSERT_EQ(lamp.width, 41);
    ASSERT_EQ(lamp.height, 12);
    for (int y = 0; y < lamp.height; ++y)
        for (int x = 0; x < lamp.width; ++x) {
            const bool bar = x >= 3 && x <= 37 && y >= 3 && y <= 8;
            EXPECT_EQ(lamp.at(x, y), bar ? green : black) << x << "," << y;
        }
    const int first_white[12] = {11, 9, 7, 5, 3, 1, 1, 3, 5, 7, 9, 11};
    const gb::Dib marker = load("ovtrim", "marker");
    ASSERT_EQ(marker.width, 13);
    ASSERT_EQ(marker.height, 12);
    for (int y = 0; y < marker.height; ++y)
        for (int x = 0; x < marker.width; ++x)
            EXPECT_EQ(marker.at(x, y), x >= first_white[y] ? white : black) << x << "," << y;
}

// ---------------------------------------------------------------- lettering

// Words on the faces and the boxes they are set in: ink from the left edge
// of the first letter to the right edge of the last, and from the top of the
// capitals (and figures) to the baseline row.
struct Word {
    const char* module;
    const char* image;
    const char* text;
    int x0, y0, x1, y1;
};

constexpr Word words[] = {
    {"zemap2", "background", "20", 135, 45, 173, 71},         {"zemap2", "background", "10", 69, 83, 105, 109},
    {"zemap2", "background", "30", 201, 85, 239, 111},        {"zemap2", "background", "0", 50, 158, 67, 184},
    {"zemap2", "background", "40", 220, 158, 258, 184},       {"zemap2", "background", "Manifold", 82, 202, 228, 228},
    {"zemap2", "background", "Pressure", 78, 231, 233, 257},  {"zeffl2", "background", "100", 128, 45, 181, 71},
    {"zeffl2", "background", "50", 69, 83, 107, 109},         {"zeffl2", "background", "150", 186, 85, 239, 111},
    {"zeffl2", "background", "0", 50, 158, 67, 184},          {"zeffl2", "background", "200", 201, 158, 259, 184},
    {"zeffl2", "background", "Fuel Flow", 72, 211, 240, 237}, {"zeffl2", "background", "PPH", 117, 247, 187, 273},
    {"zerpm1", "background", "0", 92, 171, 109, 197},         {"zerpm1", "background", "10", 86, 100, 122, 126},
    {"zerpm1", "background", "20", 160, 70, 198, 96},         {"zerpm1", "background", "30", 196, 138, 234, 164},
    {"zerpm1", "background", "RPM", 116, 211, 192, 237},      {"zerpm1", "background", "x100", 114, 245, 194, 271},
    {"zelfuel", "background", "FUEL", 38, 13, 67, 22},        {"zelfuel", "background", "0", 14, 15, 20, 23},
    {"zelfuel", "background", "F", 85, 15, 89, 23},           {"zelfuel", "background", "QTY", 44, 42, 59, 48},
    {"zelfuel", "background", "LEFT", 43, 61, 63, 68},        {"zelfuel", "overlay", "LEFT", 37, 61, 57, 68},
    {"zerfuel", "overlay", "RIGHT", 31, 61, 62, 68},          {"zemags", "background", "MAGNETOS", 45, 7, 98, 13},
};

// A letter as found in the pixels: a blob of light ink, 4-connected.
struct Glyph {
    int x0, y0, x1, y1;  // inclusive bounds of its ink
    double width;        // across its columns, each as much as its most covered pixel
};

// The letters of a word: the blobs wholly inside a window a few pixels
// round its box, so a tick or a mark that only reaches into the window does
// not count. A pixel's coverage is how far its brightness lies from the
// ground's (the median round the window) toward white; ink is over half.
std::vector<Glyph> glyphs_of(const gb::Dib& d, const Word& w) {
    const int wx0 = w.x0 - 5, wx1 = w.x1 + 5, wy0 = w.y0 - 2, wy1 = w.y1 + 2;
    auto brightness = [&](int x, int y) {
        const gb::Rgb c = d.at(x, y);
        return (c.r + c.g + c.b) / 3.0;
    };
    std::vector<double> border;
    for (int x = wx0; x <= wx1; ++x) border.push_back(brightness(x, wy0)), border.push_back(brightness(x, wy1));
    std::nth_element(border.begin(), border.begin() + border.size() / 2, border.end());
    const double ground = border[border.size() / 2];
    auto coverage = [&](int x, int y) { return std::clamp((brightness(x, y) - ground) / (255 - ground), 0.0, 1.0); };

    std::vector<Glyph> found;
    std::set<std::pair<int, int>> seen;
    for (int y = wy0; y <= wy1; ++y)
        for (int x = wx0; x <= wx1; ++x) {
            if (coverage(x, y) <= 0.5 || seen.count({x, y})) continue;
            Glyph g{x, y, x, y, 0};
            bool whole = true;
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen.insert({x, y});
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                g.x0 = std::min(g.x0, px), g.x1 = std::max(g.x1, px), g.y0 = std::min(g.y0, py),
                g.y1 = std::max(g.y1, py);
                whole = whole && px > wx0 && px < wx1 && py > wy0 && py < wy1;
                for (auto [nx, ny] : {std::pair{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}})
                    if (nx >= wx0 && nx <= wx1 && ny >= wy0 && ny <= wy1 && !seen.count({nx, ny}) &&
                        coverage(nx, ny) > 0.5)
                        seen.insert({nx, ny}), todo.push_back({nx, ny});
            }
            if (!whole) continue;
            for (int cx = g.x0 - 1; cx <= g.x1 + 1; ++cx) {
                double most = 0;
                for (int cy = g.y0; cy <= g.y1; ++cy) most = std::max(most, coverage(cx, cy));
                g.width += most;
            }
            found.push_back(g);
        }
    std::sort(found.begin(), found.end(), [](const Glyph& a, const Glyph& b) { return a.x0 < b.x0; });
    return found;
}

// Each word stands in its box to within a pixel or two: its letters are
// set centred, at the one condensation of their class on the face.
TEST(Lettering, EveryWordStandsInItsBox) {
    for (const Word& w : words) {
        SCOPED_TRACE(std::string(w.module) + "/" + w.image + " \"" + w.text + "\"");
        const gb::Dib d = load(w.module, w.image);
        ASSERT_GT(d.width, 0);
        const std::vector<Glyph> glyphs = glyphs_of(d, w);
        ASSERT_FALSE(glyphs.empty());
        int x0 = d.width, x1 = -1, y0 = d.height, y1 = -1;
        for (const Glyph& g : glyphs)
            x0 = std::min(x0, g.x0), x1 = std::max(x1, g.x1), y0 = std::min(y0, g.y0), y1 = std::max(y1, g.y1);
        EXPECT_NEAR(x0, w.x0, 2);
        EXPECT_NEAR(x1, w.x1, 2);
        EXPECT_NEAR(y0, w.y0, 1) << "the capitals' top";
        EXPECT_NEAR(y1, w.y1, 1) << "the baseline";
    }
}

// Even type: a figure is as wide wherever it stands on its face, to a pixel,
// whatever the width of the box around its number. (In this face a "1" is
// about 15 pixels wide beside 18 for a "0": the same glyphs cannot also
// give a 12-pixel "1".)
TEST(Lettering, EachFigureHasOneWidthOnItsFace) {
    for (const char* module : {"zemap2", "zeffl2", "zerpm1"}) {
        SCOPED_TRACE(module);
        const gb::Dib face = load(module, "background");
        ASSERT_GT(face.width, 0);
        std::map<char, std::vector<double>> widths;
        for (const Word& w : words) {
            const std::string text = w.text;
            if (w.module != std::string(module) || text.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::vector<Glyph> glyphs = glyphs_of(face, w);
            ASSERT_EQ(glyphs.size(), text.size()) << "\"" << text << "\": one blob a figure";
            for (size_t i = 0; i < text.size(); ++i) widths[text[i]].push_back(glyphs[i].width);
        }
        for (const auto& [figure, list] : widths) {
            const auto [narrowest, widest] = std::minmax_element(list.begin(), list.end());
            EXPECT_LE(*widest - *narrowest, 1.0)
                << "'" << figure << "' from " << *narrowest << " to " << *widest << " pixels";
        }
        EXPECT_GE(widths['0'].size(), 2u);
    }
}

// ---------------------------------------------------------------- twin panel

TEST(TwinPanel, LayoutPlacesEachGaugeOnceInsideThePanelWithoutOverlap) {
    const gb::Dib panel = load(std::string(PANELS_DIR) + "/twin/background.bmp");
    ASSERT_GT(panel.width, 0);
    std::ifstream in(std::string(PANELS_DIR) + "/twin/layout.txt");
    ASSERT_TRUE(in) << "cannot read layout.txt";
    struct Placed {
        std::string name;
        int x, y, w, h;
    };
    std::vector<Placed> placed;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Placed p;
        ASSERT_TRUE(fields >> p.name >> p.x >> p.y >> p.w >> p.h) << line;
        placed.push_back(p);
    }
    std::set<std::string> names;
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.name);
        names.insert(p.name);
        const gb::Dib gauge = load(p.name, "background");
        EXPECT_EQ(p.w, gauge.width);
        EXPECT_EQ(p.h, gauge.height);
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
        EXPECT_LE(p.x + p.w, panel.width);
        EXPECT_LE(p.y + p.h, panel.height);
    }
    EXPECT_EQ(names, std::set<std::string>(gauge_modules.begin(), gauge_modules.end()));
    EXPECT_EQ(placed.size(), names.size());
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const Placed &a = placed[i], &b = placed[j];
            const bool apart = a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y;
            EXPECT_TRUE(apart) << a.name << " overlaps " << b.name;
        }
}

}  // namespace
