// Every routine that turns needles against the plain one, each forced in
// turn, over the real modules' needles.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "draw.h"
#include "harness.h"
#include "turn.h"
#include "turn_paths.h"

using namespace test;

namespace {

const std::vector<std::string> needle_modules = {"zemap2", "zeffl2", "zerpm1", "zelfuel", "zerfuel"};

gb::Image image_of(const gb::Module& m, const ElementHeader* e) {
    auto bytes = m.bitmap(e->resource_id);
    EXPECT_TRUE(bytes);
    auto dib = bytes ? gb::parse_dib(*bytes, nullptr) : std::nullopt;
    EXPECT_TRUE(dib);
    return dib ? gb::prepare(*dib, e->image_flags & ImageTransparent) : gb::Image{};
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

}  // namespace

namespace {

// The footprint four rows at a time (multiplying where footprint_row
// divides) against footprint_row, row for row: over turns whose sines and
// cosines are ratios of whole numbers, where a span's end falls on a whole
// pixel or a hair beside one, and over turns at random.
TEST(Footprints, FourRowsAtATimeAreTheDividedOnes) {
    const std::vector<gb::TurnPath> here = gb::available_turn_paths();
    if (std::find(here.begin(), here.end(), gb::TurnPath::avx2) == here.end())
        GTEST_SKIP() << "the four-row footprint is not tested here: this CPU lacks AVX2";
    std::vector<std::pair<double, double>> turns;
    for (const auto& [a, b, r] : {std::tuple{3, 4, 5}, {5, 12, 13}, {8, 15, 17}, {7, 24, 25}, {20, 21, 29}, {1, 1, 0}})
        for (int sign = 0; sign < 8; ++sign) {
            const double hyp = r ? r : std::sqrt(2.0);
            double c = (sign & 1 ? -a : a) / hyp, s = (sign & 2 ? -b : b) / hyp;
            if (sign & 4) std::swap(c, s);
            turns.emplace_back(c, s);
        }
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const double phi = std::uniform_real_distribution<double>(-3.2, 3.2)(random);
        turns.emplace_back(std::cos(phi), std::sin(phi));
    }
    int rows = 0;
    for (const auto& [c, sn] : turns)
        for (const int pivot : {0, 5, 6})
            for (const int at : {0, 64, 153, 301})
                for (const double w : {13.0, 46.0, 143.0}) {
                    const gb::turn_paths::FootprintRows job{pivot, pivot, at, at, c, sn, w, 11.0, at - 160, 320, 305};
                    std::vector<gb::Span> fast(size_t(job.count));
                    const int done = gb::turn_paths::avx2_footprint(job, fast.data());
                    for (int k = 0; k < done; ++k, ++rows) {
                        const gb::Span want = gb::turn_paths::footprint_row(job, k);
                        ASSERT_TRUE(fast[size_t(k)].x0 == want.x0 && fast[size_t(k)].x1 == want.x1)
                            << "cos " << c << ", sin " << sn << ", pivot " << pivot << ", at " << at << ", width " << w
                            << ", row " << k << ": " << fast[size_t(k)].x0 << ".." << fast[size_t(k)].x1 << " for "
                            << want.x0 << ".." << want.x1;
                    }
                }
    EXPECT_GT(rows, 100000);
}

}  // namespace
