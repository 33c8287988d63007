// Placing the gauges of a live panel: moved and sized where they run, as the
// panel file would place them, undone and redone, saved into the panel file
// with only their lines changed, and never over a file changed on disk
// without being asked.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "files.h"
#include "panel_config.h"
#include "program.h"
#include "serve/messages.h"
#include "serve/session.h"

namespace {

using nlohmann::json;

// The twin panel's file and background in a folder of the test's own; the
// modules come from the gauges folder.
std::string twin_copy(const std::string& name) {
    // Each test passes a name of its own, so what it saves changes neither the shared twin panel
    // nor another test's copy.
    const std::string dir = test::scratch_folder("serve_placement_test/" + name);
    for (const char* f : {"panel.cfg", "background.bmp"})
        EXPECT_TRUE(CopyFileA((std::string(PANELS_DIR) + "/twin/" + f).c_str(), (dir + "/" + f).c_str(), FALSE));
    return dir;
}

// A file that cannot be read comes back as empty text, so the comparison that uses it fails with a
// difference instead of ending the test program.
std::string read(const std::string& path) { return gb::read_text_file(path).value_or(""); }

// ASSERT_TRUE needs a function returning void. When it fails it leaves only this helper: the
// failure is recorded, but the calling test goes on.
void write(const std::string& path, const std::string& text) {
    std::string e;
    ASSERT_TRUE(gb::write_file_atomic(path, text, &e)) << e;
}

// Changes the first match only. Text that does not hold the wanted piece is recorded as a failure
// and returned unchanged, so a changed twin panel file shows up here and not just as a puzzling
// difference later.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A session opened on a panel file or a single module, with the modules looked for in the gauges
// folder and 18 updates a second. A constructor cannot use ASSERT, so a failed open is recorded
// and the test carries on.
struct Live {
    gb::Session s;
    explicit Live(const std::string& panel) : s({panel, {GAUGES_DIR}, 0, 18.0}) {
        std::string e;
        EXPECT_TRUE(s.open(&e)) << e;
    }
    // Updates are asked for by count and not by the clock, which is what lets one run of 10 and 10
    // ticks be compared with another of 20.
    void ticks(int n) {
        for (int i = 0; i < n; ++i) s.tick();
    }
    // Looks a gauge up by its number as it stands now; numbers shift when a gauge is taken out. A
    // number not placed gives null, which then matches none of the expected values.
    json gauge(int number) {
        // Held in a local for the whole loop: looping directly over an element of a returned
        // temporary would read an object already destroyed.
        const json placement = s.placement_json();
        for (const json& g : placement["gauges"])
            if (g["number"] == number) return g;
        return nullptr;
    }
    // A page's message, answered.
    json send(const std::string& text) { return gb::handle_message(s, text).answers.at(0); }
};

// Pictures are the same only when size and every pixel agree; there is no tolerance.
bool same(const gb::Canvas& a, const gb::Canvas& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The first session moves a gauge, draws and saves; a second one opens the saved file. Equal
// pictures show that moving a running gauge and loading it in its new place come to the same
// thing.
TEST(ServePlacement, AGaugeMovedWhileItRunsIsWhereThePanelFileSavedPlacesIt) {
    const std::string dir = twin_copy("moved"), cfg = dir + "/panel.cfg";
    const std::string before = read(cfg);
    // Outside the block, because the picture must outlive the session that drew it; that session
    // is gone before the file is opened again.
    gb::Canvas live;
    {
        Live p(cfg);
        p.ticks(10);
        // The call returns an error text or nothing, so ASSERT_FALSE means it was accepted. The
        // arguments are gauge number, x, y, width and height; the height is left out here.
        ASSERT_FALSE(p.s.place(5, 990, 220, 150, std::nullopt));
        p.ticks(10);  // the gauges run on through the move
        live = p.s.picture();
        json saved;
        ASSERT_FALSE(p.s.save(false, &saved)) << saved.dump();
        // The save reports what it changed, one text for each gauge, with the width listed because
        // it was given.
        EXPECT_EQ(saved["changes"], json::array({"gauge05 at 990, 220, 150"}));
        EXPECT_FALSE(p.s.placement_json()["edited"].get<bool>());
    }
    // Only the numbers on the gauge05 line differ: the spacing before them and the comment after
    // them stay, and the new width goes in after y.
    EXPECT_EQ(read(cfg), replaced(before, "gauge05=zemags!zemags,   983, 214     //",
                                  "gauge05=zemags!zemags,   990, 220, 150     //"));
    Live again(cfg);
    // Twenty ticks match the 10 before and 10 after the move. With another count the gauges could
    // stand at a different point of their run and the pictures differ for that reason alone.
    again.ticks(20);
    EXPECT_TRUE(same(again.s.picture(), live)) << "the panel file saved places the gauges as they were moved";
}

TEST(ServePlacement, UndoRedoAndOneStepForAGesture) {
    const std::string dir = twin_copy("undo"), cfg = dir + "/panel.cfg";
    Live p(cfg);
    p.ticks(2);
    const gb::Canvas at_start = p.s.picture();
    // A drag: many moves of one gesture, one step to undo; then a nudge.
    for (int x = 984; x <= 1000; ++x) ASSERT_FALSE(p.s.place(5, x, 214, std::nullopt, std::nullopt, 7));
    // No gesture number is given, so this move is a step of its own, although it follows straight
    // on from the drag. The 17 moves from 984 to 1000 shared the number 7 and count as one.
    ASSERT_FALSE(p.s.place(5, 1001, 214, std::nullopt, std::nullopt));
    EXPECT_EQ(p.gauge(5)["x"], 1001);
    ASSERT_FALSE(p.s.undo());
    EXPECT_EQ(p.gauge(5)["x"], 1000) << "the nudge undone";
    ASSERT_FALSE(p.s.undo());
    EXPECT_EQ(p.gauge(5)["x"], 983) << "the whole drag undone";
    // Edited is judged by the placement, not by whether anything was ever done: back at 983 there
    // is nothing to save, though a redo is still possible.
    EXPECT_FALSE(p.s.placement_json()["edited"].get<bool>());
    EXPECT_EQ(p.s.undo(), "nothing to undo");
    EXPECT_TRUE(same(p.s.picture(), at_start)) << "the picture is as it was";
    // Redo brings back the drag as a whole, to its last position 1000, and not to 984, its first
    // move.
    ASSERT_FALSE(p.s.redo());
    EXPECT_EQ(p.gauge(5)["x"], 1000);
    // The nudge to 1001 is still waiting to be redone at this point; this new change to another
    // gauge is what discards it.
    ASSERT_FALSE(p.s.place(0, 20, 50, std::nullopt, std::nullopt));
    EXPECT_EQ(p.s.redo(), "nothing to redo") << "a change after an undo ends the redo";
}

TEST(ServePlacement, AGaugeAddedAndOneTakenOutAreSavedAsTheirLines) {
    const std::string dir = twin_copy("add"), cfg = dir + "/panel.cfg";
    const std::string before = read(cfg);
    Live p(cfg);
    p.ticks(2);
    // Set before the gauge is added, so that the check further down can tell a kept value from a
    // starting one.
    ASSERT_FALSE(p.s.set_value("rpm", 2000));
    const auto found = p.s.modules_found();
    EXPECT_NE(std::find_if(found.begin(), found.end(), [](const auto& m) { return m.first == "zeffl2"; }), found.end());
    // A module that cannot be found is refused before anything is placed; the next gauge added
    // still gets number 7.
    EXPECT_EQ(p.s.add_gauge("nosuch", 0, 0), "no module 'nosuch' is beside the panel file or in the gauge folders");
    ASSERT_FALSE(p.s.add_gauge("zeffl2", 700, 60));
    EXPECT_EQ(p.gauge(7)["gauge"], "zeffl2") << "the gauge's name comes from its module";
    EXPECT_EQ(p.s.values()["rpm"], 2000) << "the values are kept when the panel loads again";
    // Gauges 4 to 7 become 3 to 6, which is why the new gauge is looked for under 6 on the next
    // line.
    ASSERT_FALSE(p.s.remove_gauge(3));
    EXPECT_EQ(p.gauge(6)["gauge"], "zeffl2") << "the gauges above the one taken out are numbered down";
    json saved;
    ASSERT_FALSE(p.s.save(false, &saved)) << saved.dump();
    // The expected file is built from the old one: the gauge03 line goes, 04 becomes 03, 05
    // becomes 04, 06 becomes 05, and the added gauge follows as 06. The renumbered lines keep
    // their spacing and comments.
    std::string expected = replaced(before, "gauge03=zelfuel!zelfuel, 983,  48     // left fuel quantity\n", "");
    expected = replaced(expected, "gauge04=", "gauge03=");
    expected = replaced(expected, "gauge05=", "gauge04=");
    expected = replaced(expected, "gauge06=ovtrim!ovtrim,  1146, 184     // trim indicator and automatic trim\n",
                        "gauge05=ovtrim!ovtrim,  1146, 184     // trim indicator and automatic trim\n"
                        "gauge06=zeffl2!zeffl2, 700, 60\n");
    EXPECT_EQ(read(cfg), expected);
    // Undone past the save: the gauge taken out comes back in its place, as a new line.
    ASSERT_FALSE(p.s.undo());
    ASSERT_FALSE(p.s.save(false, &saved)) << saved.dump();
    // The save before this one removed the line from the file, so its column spacing and comment
    // are gone; the line that returns has only module, x and y. The lines after it take their old
    // numbers again, and the added gauge is back at 07.
    expected = replaced(before, "gauge03=zelfuel!zelfuel, 983,  48     // left fuel quantity\n",
                        "gauge03=zelfuel!zelfuel, 983, 48\n");
    EXPECT_EQ(read(cfg),
              replaced(expected, "gauge06=ovtrim!ovtrim,  1146, 184     // trim indicator and automatic trim\n",
                       "gauge06=ovtrim!ovtrim,  1146, 184     // trim indicator and automatic trim\n"
                       "gauge07=zeffl2!zeffl2, 700, 60\n"));
}

TEST(ServePlacement, AFileChangedOnDiskIsNotWrittenOverWithoutBeingAsked) {
    const std::string dir = twin_copy("conflict"), cfg = dir + "/panel.cfg";
    const std::string before = read(cfg);
    Live p(cfg);
    // Moved before the file changes on disk, so that there is a placement not yet saved for the
    // reload to keep.
    ASSERT_FALSE(p.s.place(6, 1140, 184, std::nullopt, std::nullopt));
    const std::string theirs = before + "; a note of someone else's\n";
    write(cfg, theirs);
    // The reload that follows keeps the placement and says the file changed.
    json m;
    // Polls until the first answer, at most 40 times with 50 ms between, so about two seconds pass
    // before the test gives up. The change is not expected to be seen on the first poll.
    for (int i = 0; i < 40 && m.is_null(); ++i) {
        if (auto r = p.s.poll_files()) m = *r;
        Sleep(50);
    }
    ASSERT_FALSE(m.is_null()) << "the change was noticed";
    EXPECT_EQ(p.gauge(6)["x"], 1140) << "the placement not saved is kept";
    EXPECT_TRUE(p.s.placement_json()["disk_changed"].get<bool>());
    EXPECT_NE(p.s.state(true)["problems"].dump().find("has changed on disk"), std::string::npos);
    json saved;
    // The first argument says whether to write over a changed file. Without it the save returns
    // the reason and marks the answer as a conflict, which lets a caller tell this refusal from
    // others.
    EXPECT_EQ(p.s.save(false, &saved),
              "panel.cfg has changed on disk since it was read; saving would write over that change");
    EXPECT_TRUE(saved["conflict"].get<bool>());
    EXPECT_EQ(read(cfg), theirs) << "nothing written";
    // The same refusal as the page receives it: a save message without "force" does not write over
    // the change either.
    EXPECT_EQ(gb::handle_message(p.s, R"({"type": "save"})").answers[0]["conflict"], true);
    // Asked: written over, with the placement.
    ASSERT_FALSE(p.s.save(true, &saved));
    // The expected text is built from the file as first read, not from the changed one: a forced
    // save drops the note added on disk.
    EXPECT_EQ(read(cfg), replaced(before, "gauge06=ovtrim!ovtrim,  1146,", "gauge06=ovtrim!ovtrim,  1140,"));
    EXPECT_FALSE(p.s.placement_json()["disk_changed"].get<bool>());
    // Revert takes the file's as it is on disk.
    ASSERT_FALSE(p.s.place(6, 1000, 184, std::nullopt, std::nullopt));
    ASSERT_FALSE(p.s.revert());
    // Back to 1140, the x just saved, and not 1146, the x the session first read: revert goes by
    // the file as it is now.
    EXPECT_EQ(p.gauge(6)["x"], 1140);
    EXPECT_FALSE(p.s.placement_json()["edited"].get<bool>());
}

TEST(ServePlacement, PlaceMessagesAreCheckedFieldByField) {
    const std::string dir = twin_copy("messages"), cfg = dir + "/panel.cfg";
    Live p(cfg);
    p.ticks(1);  // the variables the gauges read are known from their first update
    struct Case {
        const char* message;
        const char* answer;  // the error, or "" for none
    };
    // The cases run in order on one session, and those accepted build on each other. Height 50
    // alone is refused while gauge05 has no width. Then 200 by 100 is taken, and width 150 sent
    // alone clears that height again. "gauge5" is accepted as the key gauge05. The click at (500,
    // 3) is measured against the module's own 143 x 88 pixels, although the gauge is by then
    // placed 150 wide.
    const Case cases[] = {
        {R"({"type": "place", "gauge": "zemags", "x": 1})",
         R"("gauge" must be a gauge's key, such as "gauge03", not 'zemags')"},
        {R"({"type": "place", "gauge": "gauge09", "x": 1})", "no gauge09 is placed"},
        {R"({"type": "place", "gauge": "gauge05", "x": 40000})", R"("x" is out of range (-32767 to 32767))"},
        {R"({"type": "place", "gauge": "gauge05", "w": 0})", R"("w" is out of range (1 to 32767))"},
        {R"({"type": "place", "gauge": "gauge05", "x": 1.5})", R"("x" must be a whole number)"},
        {R"({"type": "place", "gauge": "gauge05", "h": 50})", "gauge05: H needs W (a gauge line gives W before H)"},
        {R"({"type": "place", "gauge": "gauge05", "w": 200, "h": 100})", ""},
        {R"({"type": "place", "gauge": "gauge05", "w": 150})", ""},  // H in proportion
        {R"({"type": "place", "gauge": "gauge5", "x": 900, "y": 230})", ""},
        {R"({"type": "set", "set": {"rpm": 1000, "nosuch": 1}})", "no variable 'nosuch' is read by the gauges shown"},
        {R"({"type": "set", "set": {"rpm": 1000, "fuel_flow": 900}})", "fuel_flow takes 0 to 200"},
        {R"({"type": "click", "gauge": "gauge05", "x": 500, "y": 3})",
         "(500, 3) lies outside zemags's 143 x 88 pixels"},
        {R"({"type": "click", "gauge": "gauge05", "x": 20, "y": 58})", ""},
        {R"({"type": "add", "module": "../zerpm1", "x": 1})",
         "no module '../zerpm1' is beside the panel file or in the gauge folders"},
        {R"({"type": "remove", "gauge": "gauge99"})", "no gauge99 is placed"},
        {R"({"type": "save", "force": "yes"})", R"("force" must be true or false)"},
    };
    for (const Case& c : cases) {
        const json a = p.send(c.message);
        // An answer that carries no message gives an empty text here, so accepted and refused
        // messages can be handled alike.
        const std::string error = a.value("message", "");
        // The expected text is searched for anywhere in the message, since an answer may put the
        // kind of message in front, as in "place: ".
        if (*c.answer)
            EXPECT_NE(error.find(c.answer), std::string::npos) << c.message << " answered " << a.dump();
        else
            EXPECT_NE(a["type"], "error") << c.message << " answered " << a.dump();
    }
    // The whole object is compared, so this also shows that the refused messages left nothing
    // behind: x and y come from the "gauge5" message, the width from the last accepted size, and
    // the height is null.
    EXPECT_EQ(p.gauge(5), json::parse(R"({"key": "gauge05", "number": 5, "module": "zemags", "gauge": "zemags",
                                           "x": 900, "y": 230, "w": 150, "h": null})"));
    EXPECT_EQ(p.s.values()["rpm"], 0) << "a set refused in part sets nothing";
}

// Opening a module directly works, but everything that would change or save a placement is refused
// with a reason.
TEST(ServePlacement, AModuleShownAloneHasNoPanelFileToPlaceItIn) {
    Live alone(GAUGES_DIR "/zerpm1.gau");
    const std::string why = "a module shown alone has no panel file to place its gauge in";
    EXPECT_EQ(alone.s.place(0, 1, 1, std::nullopt, std::nullopt), why);
    EXPECT_EQ(alone.s.undo(), why);
    // Through a message the same reason comes back with the message type in front of it.
    EXPECT_EQ(alone.send(R"({"type": "place", "gauge": "gauge00", "x": 1})")["message"], "place: " + why);
    json saved;
    EXPECT_EQ(alone.s.save(false, &saved), "a module shown alone has no panel file to save");
    // With no panel file the placement is null, not an empty list of gauges.
    EXPECT_TRUE(alone.s.placement_json().is_null());
}

}  // namespace
