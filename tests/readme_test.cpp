// The README held to what it describes: the table of what the panel behind
// the trim gauge must show gives pixel figures that are measured here from
// ovtrim.gau as the host draws it, and the map of host/ names every header.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "files.h"
#include "harness.h"
#include "host.h"

namespace {

// The body rows "| label | text |" of the table in the README section
// `heading`: label -> the numbers in text.
std::map<std::string, std::vector<int>> table_numbers(const std::string& heading) {
    std::map<std::string, std::vector<int>> rows;
    std::istringstream readme(test::read_text(SOURCE_DIR "/README.md"));
    bool inside = false, body = false;  // in the section; past the table's head
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("#")) inside = line == heading, body = false;
        if (inside && line.starts_with("|---")) body = true;
        if (!inside || !body || !line.starts_with("| ")) continue;
        const size_t bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        const std::string label = line.substr(2, bar - 2), text = line.substr(bar + 3);
        std::vector<int> numbers;
        const std::regex number("[0-9]+");
        for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i)
            numbers.push_back(std::stoi(i->str()));
        rows[label] = numbers;
    }
    return rows;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
};

// ovtrim as drawn with the trim at `trim`: the lit lamp's box, the marker's
// box, its tip column and the rows of the tip.
struct TrimPicture {
    Box lamp, marker;
    int tip_column = -1;
    std::vector<int> tip_rows;
};

TrimPicture draw_trim(double trim) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    std::string error;
    gb::Gauge* g = host.place(test::gau_path("ovtrim"), {}, &error);
    EXPECT_TRUE(g) << error;
    TrimPicture p;
    if (!g) return p;
    host.install(*g);
    aircraft.set(*gb::Aircraft::token_of("trim"), trim);
    for (int i = 0; i < 3; ++i) host.tick();
    const gb::Canvas& c = g->canvas();
    const gb::Rgba green{0, 255, 0, 255}, white{255, 255, 255, 255};
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            if (c.at(x, y) == green) p.lamp.add(x, y);
            if (c.at(x, y) == white) p.marker.add(x, y);
        }
    p.tip_column = p.marker.x0;
    for (int y = 0; y < c.height; ++y)
        if (p.tip_column >= 0 && c.at(p.tip_column, y) == white) p.tip_rows.push_back(y);
    return p;
}

TEST(Readme, TrimGaugeFiguresAreTheModules) {
    const auto rows = table_numbers("### What the panel behind the trim gauge must show");
    ASSERT_FALSE(rows.empty()) << "no table under the trim gauge's heading in README.md";
    const TrimPicture up = draw_trim(16383), neutral = draw_trim(0), down = draw_trim(-16383);

    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    gb::Gauge* g = host.place(test::gau_path("ovtrim"));
    ASSERT_TRUE(g);
    host.install(*g);
    std::map<int, Box> areas;
    for (int y = 0; y < g->background_height(); ++y)
        for (int x = 0; x < g->background_width(); ++x)
            if (const int a = g->info(x, y).area; a >= 0) areas[a].add(x, y);
    ASSERT_EQ(areas.size(), 2u);

    const int units_per_pixel = int(std::lround(2 * 16383.0 / (down.tip_rows[0] - up.tip_rows[0])));
    const std::map<std::string, std::vector<int>> measured = {
        {"the whole gauge", {g->background_width(), g->background_height()}},
        {"lamp, lit (engaged)", {neutral.lamp.x0, neutral.lamp.x1, neutral.lamp.y0, neutral.lamp.y1}},
        {"marker",
         {neutral.marker.x1 - neutral.marker.x0 + 1, neutral.marker.y1 - neutral.marker.y0 + 1, neutral.marker.x0,
          neutral.marker.x1, neutral.tip_column}},
        {"marker's tip at full nose up (trim +16383)", up.tip_rows},
        {"marker's tip at neutral (trim 0)", neutral.tip_rows},
        {"marker's tip at full nose down (trim -16383)", down.tip_rows},
        {"marker's travel", {neutral.marker.y0 - up.marker.y0, down.marker.y0 - neutral.marker.y0, 1, units_per_pixel}},
        {"slot the marker moves in", {up.marker.x0, up.marker.x1, up.marker.y0, down.marker.y1}},
        {"click area: engage and disengage", {areas[0].x0, areas[0].x1, areas[0].y0, areas[0].y1}},
        {"click area: trim to neutral", {areas[1].x0, areas[1].x1, areas[1].y0, areas[1].y1}},
    };
    for (const auto& [label, numbers] : measured) {
        ASSERT_TRUE(rows.count(label)) << "README.md's trim table has no row '" << label << "'";
        EXPECT_EQ(rows.at(label), numbers) << label;
    }
    EXPECT_EQ(rows.size(), measured.size());
}

// The README's map of each folder of the host, as text to find names in:
// for host/ the table under "In `host/`", for the folders below it their
// row of the layout table.
std::string map_of(const std::string& folder) {
    std::istringstream readme(test::read_text(SOURCE_DIR "/README.md"));
    std::string names;
    bool table = false;  // in the table of host/
    for (std::string line; std::getline(readme, line);) {
        if (folder == "host/") {
            if (line.starts_with("In `host/`")) table = true;
            if (table && line.starts_with("#")) break;
            if (table && line.starts_with("| `")) names += line + "\n";
        } else if (line.starts_with("| `" + folder + "` |")) {
            names += line;
        }
    }
    return names;
}

TEST(Readme, MapNamesEveryHeaderOfTheHost) {
    for (const std::string folder : {"host/", "host/serve/", "host/commands/", "host/isolation/"}) {
        const std::string map = map_of(folder);
        ASSERT_FALSE(map.empty()) << "README.md has no map of " << folder;
        int headers = 0;
        for (const std::string& file : gb::folder_entries(SOURCE_DIR "/" + folder)) {
            const bool header = file.ends_with(".h");
            if (!header && !file.ends_with(".inc")) continue;
            ++headers;
            const std::string stem = header ? file.substr(0, file.size() - 2) : file;
            EXPECT_TRUE(map.find("`" + stem + "`") != std::string::npos ||
                        map.find("`" + file + "`") != std::string::npos)
                << folder << file << " is missing from README.md's map of " << folder;
        }
        EXPECT_GT(headers, 0) << "no headers found in " << folder;
    }
}

}  // namespace
