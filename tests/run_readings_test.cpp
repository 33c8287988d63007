// A run's readings at each frame, from a small table made up here: as
// readings.csv, every field where it belongs whatever a gauge is named; and
// their plot, each reading on the pixel its time and value put it, lines
// joined between frames and broken where a reading is missing, a lone
// reading a dot, round numbers at the ends of each panel, and the legend's
// colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "plot.h"
#include "run_readings.h"

namespace {

using Table = gb::RunReadings;

// Two gauges: alpha, a line rising from 10 to 100 and a line at 50 broken by
// a NaN and a missing reading; beta, one reading of 7 at the end.
Table table() {
    Table t;
    t.columns = {{0, 0, "alpha", "alpha/needle1", "rpm", "RPM"},
                 {0, 1, "alpha", "alpha/needle2", "", ""},
                 {1, 0, "beta", "beta/icon1", "", ""}};
    for (int i = 0; i < 10; ++i) {
        Table::Row r{0.5 * (i + 1), i + 1, {10.0 * (i + 1), 50.0, std::nullopt}};
        if (i == 4) r.values[1] = std::numeric_limits<double>::quiet_NaN();
        if (i == 5) r.values[1] = std::nullopt;
        if (i == 9) r.values[2] = 7.0;
        t.rows.push_back(r);
    }
    return t;
}

// The pixel a reading lies on, as plot.h says, or `dy` rows below it.
gb::Rgba at(const gb::ReadingsPlot& p, size_t area, double t, double v, int dy = 0) {
    const gb::ReadingsPlot::Area& a = p.areas.at(area);
    const int x = a.left + int(std::lround((t - a.t0) / (a.t1 - a.t0) * (a.width - 1)));
    const int y = a.top + int(std::lround((a.v1 - v) / (a.v1 - a.v0) * (a.height - 1)));
    return p.picture.at(x, y + dy);
}

// A gauge's name is the module's to give: a comma, a quote or a line break
// stays in its field, and a name a spreadsheet would run as a formula is
// not one.
TEST(ReadingsCsv, EveryFieldInItsPlace) {
    Table t = table();
    t.columns[2].path = "=HYPERLINK(\"x\",1)/icon1";
    t.columns[1].path = "a,b\nc/needle2";
    t.rows.resize(2);
    EXPECT_EQ(t.csv(),
              "time (s),update,alpha/needle1 rpm (RPM),\"a,b\\x0Ac/needle2\",\"'=HYPERLINK(\"\"x\"\",1)/icon1\"\n"
              "0.5,1,10,50,\n"
              "1,2,20,50,\n");
    t.rows[1].values = {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 0.1};
    EXPECT_EQ(t.csv().substr(t.csv().rfind("1,2,")), "1,2,-inf,nan,0.1\n");
}

TEST(Plot, ReadingsWhereTheirTimeAndValuePutThem) {
    const gb::ReadingsPlot p = gb::plot_readings(table());
    ASSERT_EQ(p.areas.size(), 2u);
    EXPECT_EQ(std::pair(p.areas[0].first_column, p.areas[0].columns), std::pair(size_t(0), size_t(2)));
    EXPECT_EQ(std::pair(p.areas[1].first_column, p.areas[1].columns), std::pair(size_t(2), size_t(1)));
    // Round numbers just beyond the readings; one either side of a value alone.
    EXPECT_EQ(std::pair(p.areas[0].v0, p.areas[0].v1), std::pair(0.0, 100.0));
    EXPECT_EQ(std::pair(p.areas[1].v0, p.areas[1].v1), std::pair(6.0, 8.0));
    for (const gb::ReadingsPlot::Area& a : p.areas) EXPECT_EQ(std::pair(a.t0, a.t1), std::pair(0.0, 5.0));
    // Both areas, one above the other, and their legends inside the picture.
    EXPECT_LT(p.areas[0].top + p.areas[0].height, p.areas[1].top);
    EXPECT_GT(p.picture.height, p.areas[1].top + p.areas[1].height);
    EXPECT_GT(p.picture.width, p.areas[0].left + p.areas[0].width + 40);

    const gb::Rgba first = gb::line_colour(0), second = gb::line_colour(1);
    ASSERT_NE(first, second);
    for (int i = 0; i < 10; ++i) {
        const double t = 0.5 * (i + 1);
        EXPECT_EQ(at(p, 0, t, 10.0 * (i + 1)), first) << t;
        if (i != 4 && i != 5) {
            EXPECT_EQ(at(p, 0, t, 50), second) << t;
        }
        if (i < 9) {
            EXPECT_EQ(at(p, 0, t + 0.25, 10.0 * (i + 1) + 5), first) << t;  // joined to the next
        }
    }
    for (double t : {2.25, 2.75, 3.25}) EXPECT_NE(at(p, 0, t, 50), second) << t;  // broken at the NaN and the gap
    EXPECT_NE(at(p, 0, 1.0, 50, -2), second);  // two pixels wide: its row and the one above, no more
    EXPECT_EQ(at(p, 0, 1.0, 50, -1), second);
    EXPECT_NE(at(p, 0, 1.0, 50, 1), second);
    EXPECT_EQ(at(p, 1, 5.0, 7), first);

    // The legend: a swatch of each line's colour right of its area, in its rows.
    const auto swatch = [&](size_t area, gb::Rgba colour) {
        const gb::ReadingsPlot::Area& a = p.areas[area];
        for (int y = a.top; y < a.top + a.height; ++y)
            for (int x = a.left + a.width + 2; x < p.picture.width; ++x)
                if (p.picture.at(x, y) == colour) return true;
        return false;
    };
    EXPECT_TRUE(swatch(0, first) && swatch(0, second) && swatch(1, first));
    EXPECT_FALSE(swatch(1, second));
}

// Readings at the ends of a double's range, or a value that never moves
// off one of them, still make a span to draw in; a plot larger than a
// picture may be is refused, said why.
TEST(Plot, ExtremeReadingsAndTooManyOfThem) {
    Table t;
    t.columns = {{0, 0, "alpha", "alpha/needle1", "", ""}, {1, 0, "beta", "beta/needle1", "", ""}};
    for (int i = 0; i < 4; ++i)
        t.rows.push_back({0.5 * (i + 1), i + 1, {1e300, i % 2 ? std::numeric_limits<double>::max() : -1e308}});
    const gb::ReadingsPlot p = gb::plot_readings(t);
    ASSERT_TRUE(p.error.empty()) << p.error;
    for (const gb::ReadingsPlot::Area& a : p.areas) EXPECT_LT(a.v0, a.v1);
    EXPECT_LT(p.areas[0].v0, 1e300);
    EXPECT_GT(p.areas[0].v1, 1e300);
    EXPECT_EQ(at(p, 0, 1.0, 1e300), gb::line_colour(0));

    Table many;
    for (size_t g = 0; g < 256; ++g)
        for (size_t e = 0; e < 64; ++e) many.columns.push_back({g, e, "g", "g/needle", "", ""});
    const gb::ReadingsPlot big = gb::plot_readings(many);
    EXPECT_NE(big.error.find("the picture would be"), std::string::npos) << big.error;
    EXPECT_EQ(big.picture.width, 0);
}

TEST(Plot, NothingToPlotSaysSo) {
    Table empty;
    empty.rows.push_back({0.5, 9, {}});
    const gb::ReadingsPlot p = gb::plot_readings(empty);
    EXPECT_TRUE(p.areas.empty());
    EXPECT_GT(p.picture.width, 100);
    int inked = 0;
    for (const gb::Rgba& px : p.picture.pixels) inked += px.r < 128;
    EXPECT_GT(inked, 100);  // the sentence
}

}  // namespace
