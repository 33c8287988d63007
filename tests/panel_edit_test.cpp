// Writing a panel file's gauge lines back: only the lines of the gauges
// placed anew change, and every other byte stays as the file had it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "panel_config.h"
#include "panel_edit.h"

namespace {

using Edit = std::function<void(std::vector<gb::PanelGauge>&)>;

// The window's gauges as read, changed by `edit`, written back into `text`.
std::string rewritten(const std::string& text, int window, const Edit& edit) {
    gb::PanelError e;
    const auto config = gb::parse_panel_config(text, "panel.cfg", &e);
    EXPECT_TRUE(config) << e.text();
    // ASSERT_ macros need a function returning void, so the failed expectation is recorded first
    // and the early return keeps the empty result from being dereferenced.
    if (!config) return {};
    // A copy, so that the window as read stays unedited for the rewrite below. The window number
    // must exist in the text, as its pointer is used unchecked.
    std::vector<gb::PanelGauge> placed = config->window(window)->gauges;
    edit(placed);
    // The original text, the window as read and the wanted list go in together; the result is a
    // new text.
    const std::string out = gb::rewrite_gauge_lines(text, *config->window(window), placed);
    // What was written reads back as the placements asked for.
    const auto again = gb::parse_panel_config(out, "panel.cfg", &e);
    EXPECT_TRUE(again) << e.text() << "\n" << out;
    if (!again) return out;
    const auto& read = again->window(window)->gauges;
    // A different count is recorded without stopping, so the loop below runs only to the shorter
    // list. It pairs gauges by index, so an edit must leave its list in the order the reader
    // gives.
    EXPECT_EQ(read.size(), placed.size()) << out;
    for (size_t i = 0; i < std::min(read.size(), placed.size()); ++i)
        EXPECT_TRUE(gb::same_placement(read[i], placed[i])) << "gauge " << i << " in\n" << out;
    return out;
}

// A new gauge line (line 0) of that number.
gb::PanelGauge added(int number, const std::string& name, int x, int y, std::optional<int> w = {}, int h = 0) {
    gb::PanelGauge g;
    g.number = number;
    // One name serves as both module and gauge, so "zeffl2" is written as zeffl2!zeffl2.
    g.module = g.gauge = name;
    g.x = x, g.y = y, g.width = w;
    // An h of 0 leaves the height unset, and then no H field is written: w 59 alone ends the line
    // in "5, 6, 59".
    if (h) g.height = h;
    return g;
}

// Gauge `i` taken out, those numbered above it numbered one lower.
void take_out(std::vector<gb::PanelGauge>& g, size_t i) {
    // The number is taken before the erase, which makes g[i] another gauge or none. The index i
    // and the number can differ: where gauge01 is blank, index 1 holds gauge02.
    const int n = g[i].number;
    g.erase(g.begin() + long(i));
    for (gb::PanelGauge& p : g)
        if (p.number > n) --p.number;
}

// Each expected text is the whole input with only the named pieces replaced, so a changed space,
// line end or comment anywhere else fails the comparison.
TEST(PanelEdit, OnlyTheLinesPlacedAnewChange) {
    const std::string twin = gb::read_text_file(std::string(PANELS_DIR) + "/twin/panel.cfg").value();
    // The cases below build on this exact spacing and the LF line end, so a changed sample stops
    // the test here.
    ASSERT_NE(twin.find("gauge05=zemags!zemags,   983, 214     // magneto switches\n"), std::string::npos);
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        // Only the first match is replaced, so the piece sought must be long enough to be found
        // first in the right window; both windows of the sample below have a gauge00 and a
        // gauge01.
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Calling replace at npos would throw, so the text comes back unchanged once the miss is
        // recorded.
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    // The lines differ on purpose in key case, digits in the key, spacing and comments, and the
    // last has no line end; the cases check that each form survives.
    const std::string crlf =
        "\xEF\xBB\xBF; a panel as an editor leaves it\r\n"
        "[Window00]\r\n"
        "file=background.bmp   ; the picture\r\n"
        "\r\n"
        "gauge00=zerpm1!zerpm1,10,20//no spaces\r\n"
        "Gauge01 = zemags!zemags, 30, 40, 143, 88\r\n"
        "gauge2=ovtrim!ovtrim, 50, 60\r\n"
        "\r\n"
        "[Window01]\r\n"
        "file=other.bmp\r\n"
        "gauge00=zerpm1!zerpm1, 1, 2\r\n"
        "gauge01=zemags!zemags, 3, 4";
    struct Case {
        const char* name;
        std::string text;
        int window;
        Edit edit;
        std::string expected;
    };
    // X in the first case fills six characters before and after: three spaces and 983, then two
    // spaces and 1001. In the second, -16000 needs six by itself, so one space stays and the line
    // grows by one character. Y has a single space before it and keeps just that.
    const Case cases[] = {
        {"a move keeps the columns aligned", twin, 0, [](auto& g) { g[5].x = 1001, g[5].y = 7; },
         replaced(twin, "gauge05=zemags!zemags,   983, 214     //", "gauge05=zemags!zemags,  1001, 7     //")},
        {"a wider number takes the column's spaces", twin, 0, [](auto& g) { g[0].x = -16000; },
         replaced(twin, "gauge00=zemap2!zemap2,    16,", "gauge00=zemap2!zemap2, -16000,")},
        {"a size is added after the numbers, before the comment", twin, 0, [](auto& g) { g[6].width = 118; },
         replaced(twin, "gauge06=ovtrim!ovtrim,  1146, 184     //", "gauge06=ovtrim!ovtrim,  1146, 184, 118     //")},
        {"a line without spaces, a byte order mark and CR LF", crlf, 0,
         [](auto& g) { g[0].x = 11, g[0].width = 300, g[0].height = 200; },
         replaced(crlf, "gauge00=zerpm1!zerpm1,10,20//", "gauge00=zerpm1!zerpm1,11,20, 300, 200//")},
        {"dropping the height leaves it in proportion", crlf, 0, [](auto& g) { g[1].height.reset(); },
         replaced(crlf, "Gauge01 = zemags!zemags, 30, 40, 143, 88\r\n", "Gauge01 = zemags!zemags, 30, 40, 143\r\n")},
        {"a gauge taken out renumbers those above it, keeping their keys' width", crlf, 0,
         [](auto& g) { take_out(g, 1); },
         replaced(replaced(crlf, "Gauge01 = zemags!zemags, 30, 40, 143, 88\r\n", ""), "gauge2=", "gauge1=")},
        {"a gauge added goes after the window's last gauge line", crlf, 0,
         [](auto& g) { g.push_back(added(3, "zeffl2", 70, 80)); },
         replaced(crlf, "gauge2=ovtrim!ovtrim, 50, 60\r\n",
                  "gauge2=ovtrim!ovtrim, 50, 60\r\ngauge03=zeffl2!zeffl2, 70, 80\r\n")},
        {"after the last line of a file that ends without a line end", crlf, 1,
         [](auto& g) { g.push_back(added(2, "ovtrim", 5, 6, 59)); }, crlf + "\r\ngauge02=ovtrim!ovtrim, 5, 6, 59"},
        {"a gauge put back between others goes before the one above it", crlf, 0,
         [](auto& g) {
             // The old gauge2 drops to number 1 here and is set back to 2 next, which frees number
             // 1 for the new entry.
             take_out(g, 1);
             g[1].number = 2;
             // Inserted at index 1, the list stays in number order. The entry has no line of its
             // own in the file, so its key comes out as "gauge01=" and not in the old line's form
             // "Gauge01 = ".
             g.insert(g.begin() + 1, added(1, "zemags", 30, 40, 143, 88));
         },
         replaced(crlf, "Gauge01 = zemags!zemags, 30, 40, 143, 88\r\n", "gauge01=zemags!zemags, 30, 40, 143, 88\r\n")},
        {"fields after H are kept", "[Window00]\nfile=b.bmp\ngauge00=zerpm1!zerpm1, 1, 2, 100, 80, 7 ; z\n", 0,
         [](auto& g) { g[0].width = 90; }, "[Window00]\nfile=b.bmp\ngauge00=zerpm1!zerpm1, 1, 2, 90, 80, 7 ; z\n"},
        {"other windows keep their numbers", crlf, 1, [](auto& g) { take_out(g, 0); },
         replaced(replaced(crlf, "gauge00=zerpm1!zerpm1, 1, 2\r\n", ""), "gauge01=zemags!zemags, 3, 4",
                  "gauge00=zemags!zemags, 3, 4")},
    };
    for (const Case& c : cases) EXPECT_EQ(rewritten(c.text, c.window, c.edit), c.expected) << c.name;
}

TEST(PanelEdit, BlankAndRepeatedKeysKeepTheirMeaning) {
    // gauge01 is blank (its number kept); gauge02 is given twice, the last counting.
    const std::string text =
        "[Window00]\n"
        "file=b.bmp\n"
        "gauge00=zerpm1!zerpm1, 0, 0\n"
        "gauge01=\n"
        "gauge02=zemags!zemags, 1, 1\n"
        "gauge03=ovtrim!ovtrim, 2, 2\n"
        "gauge02=zemags!zemags, 5, 5\n"
        "size_mm=100,100\n";
    gb::PanelError e;
    // The blank and the repeated key are only warnings to the reader, so the text must still give
    // a config.
    ASSERT_TRUE(gb::parse_panel_config(text, "panel.cfg", &e)) << e.text();
    // Taking gauge00 out moves the blank slot and both lines of gauge02 down with the rest.
    EXPECT_EQ(rewritten(text, 0, [](auto& g) { take_out(g, 0); }),
              "[Window00]\n"
              "file=b.bmp\n"
              "gauge00=\n"
              "gauge01=zemags!zemags, 1, 1\n"
              "gauge02=ovtrim!ovtrim, 2, 2\n"
              "gauge01=zemags!zemags, 5, 5\n"
              "size_mm=100,100\n");
    // Taking gauge02 out takes both of its lines; a gauge added comes after the last gauge line.
    EXPECT_EQ(rewritten(text, 0,
                        [](auto& g) {
                            // Index 1 is gauge02, because the blank gauge01 has no entry in the
                            // list. Removing it turns gauge03 into gauge02.
                            take_out(g, 1);
                            // Number 3 has just become free, so the new gauge follows gauge02
                            // without a gap.
                            g.push_back(added(3, "zeffl2", 9, 9));
                        }),
              "[Window00]\n"
              "file=b.bmp\n"
              "gauge00=zerpm1!zerpm1, 0, 0\n"
              "gauge01=\n"
              "gauge02=ovtrim!ovtrim, 2, 2\n"
              "gauge03=zeffl2!zeffl2, 9, 9\n"
              "size_mm=100,100\n");
    // A window without gauges takes a new one after its last line.
    EXPECT_EQ(rewritten("[Window00]\nfile=b.bmp\n\n[Other]\nx=1\n", 0,
                        [](auto& g) { g.push_back(added(0, "zerpm1", 3, 4)); }),
              "[Window00]\nfile=b.bmp\ngauge00=zerpm1!zerpm1, 3, 4\n\n[Other]\nx=1\n");
}

}  // namespace
