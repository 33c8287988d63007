// The host driving the built modules: needles, sliders and icons as drawn,
// clicks, the lifecycle's service calls, the aircraft's starting state as the
// gauges read it, composing a panel, and gaugebench render as a user runs it.
#include <windows.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "draw.h"
#include "harness.h"
#include "host.h"
#include "needle.h"
#include "program.h"
#include "turn.h"

using namespace test;

namespace {

// One gauge placed at (0, 0) and installed on a fresh aircraft; its module
// code in a module process, or on this thread for a test that watches the
// services it calls.
struct Bench {
    gb::Aircraft aircraft;
    gb::Host host;
    gb::Gauge* gauge = nullptr;

    explicit Bench(const std::string& name, double rate = 18.0, gb::Isolation isolation = gb::Isolation::one_process)
        : host(aircraft, isolation) {
        host.update_rate_hz = rate;
        std::string error;
        gauge = host.place(gau_path(name), {}, &error);
        if (!gauge)
            ADD_FAILURE() << error;
        else
            host.install(*gauge);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) host.tick();
    }
    void set(const std::string& name, double v) {
        auto token = gb::Aircraft::token_of(name);
        ASSERT_TRUE(token) << name;
        aircraft.set(*token, v);
    }
    gb::ElementReport element(size_t index) const { return gauge->report().at(index); }
    const gb::Canvas& canvas() const { return gauge->canvas(); }
    template <typename T>
    std::vector<T*> records(ElementKind kind) const {
        return elements_of<T>(gauge->module(), kind);
    }
};

gb::Dib bitmap(const gb::Module& m, uint32_t id) {
    std::string error;
    auto bytes = m.bitmap(id);
    EXPECT_TRUE(bytes) << "bitmap " << id;
    auto dib = bytes ? gb::parse_dib(*bytes, &error) : std::nullopt;
    EXPECT_TRUE(dib) << error;
    return dib ? *dib : gb::Dib{};
}

// The gauge's static images alone (background and overlays), drawn from the
// module's own bitmaps: what the canvas shows where no moving element is.
gb::Canvas static_layers(const gb::Module& m) {
    gb::Canvas c;
    for (ElementHeader* e : tree_of(m)) {
        if (e->kind != ElementKind::StaticImage) continue;
        const gb::Image img = gb::prepare(bitmap(m, e->resource_id), e->image_flags & ImageTransparent);
        if (c.width == 0) c = gb::Canvas(img.width, img.height);
        gb::draw_image(gb::surface_of(c), img, e->position.x, e->position.y);
    }
    return c;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    void add(int x, int y) { x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y); }
    bool empty() const { return x1 < x0; }
    bool holds(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

Box opaque_box(const gb::Dib& d) {
    Box b;
    for (int y = 0; y < d.height; ++y)
        for (int x = 0; x < d.width; ++x)
            if (!d.at(x, y).black()) b.add(x, y);
    return b;
}

// The needle's reading for each needle module, set through the aircraft.
void set_reading(Bench& b, const std::string& module, double reading) {
    if (module == "zelfuel" || module == "zerfuel") {
        // One tank of 100 on the side, nothing shared: the percentage is the quantity.
        const std::string side = module == "zelfuel" ? "left" : "right";
        for (const char* tank : {"main", "aux", "tip"})
            b.set("fuel_" + side + "_" + tank + "_capacity", std::string(tank) == "main" ? 100.0 : 0.0);
        b.set("fuel_center_capacity", 0.0);
        b.set("fuel_center_quantity", 0.0);
        b.set("fuel_" + side + "_quantity", reading);
        return;
    }
    // The engine dials read their needle's own variable; the manifold dial's
    // host unit is 1/1040 of a dial unit.
    const auto* needle = b.records<NeedleElement>(ElementKind::Needle).at(0);
    b.aircraft.set(needle->variable.token, module == "zemap2" ? reading * 1040.0 : reading);
}

// ---- needles ----

class Needle : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Modules, Needle, ::testing::Values("zemap2", "zeffl2", "zerpm1", "zelfuel", "zerfuel"),
                         [](const auto& info) { return info.param; });

// At each table value the report gives the point's direction and the drawn
// needle's tip lies on the line from the pivot through the point.
TEST_P(Needle, EachTableValuePointsAtItsPoint) {
    Bench b(GetParam());
    ASSERT_TRUE(b.gauge);
    const auto* n = b.records<NeedleElement>(ElementKind::Needle).at(0);
    const gb::Canvas plain = static_layers(b.gauge->module());
    const gb::Dib needle_art = bitmap(b.gauge->module(), n->header.resource_id);
    const double length = opaque_box(needle_art).x1 - n->header.offset.x;  // pivot to tip
    const PixelPoint pivot = n->header.position;
    const size_t index = 1;  // the needle: the background's only child

    for (int i = 0; i < n->point_count; ++i) {
        SCOPED_TRACE("table entry " + std::to_string(i));
        const NonlinearityPoint& p = n->points[i];
        set_reading(b, GetParam(), p.value);
        b.ticks(20);
        const gb::ElementReport r = b.element(index);
        ASSERT_EQ(r.kind, "needle");
        EXPECT_NEAR(*r.reading, p.value, 1e-9);
        EXPECT_NEAR(*r.direction, gb::direction_to(pivot, p.point), 0.01);

        // The tip: the changed pixel farthest from the pivot.
        const double ux = p.point.x - pivot.x, uy = p.point.y - pivot.y, ul = std::hypot(ux, uy);
        double best = -1, across = 0;
        for (int y = 0; y < plain.height; ++y)
            for (int x = 0; x < plain.width; ++x) {
                if (b.canvas().at(x, y) == plain.at(x, y)) continue;
                const double dx = x - pivot.x, dy = y - pivot.y, d = std::hypot(dx, dy);
                if (d > best) best = d, across = (dx * uy - dy * ux) / ul;
            }
        EXPECT_GT(best, 0.6 * length);
        EXPECT_LT(best, length + 1.5);
        EXPECT_LT(std::abs(across), 1.5) << "tip off the line by " << across << " px";
    }
}

// Twenty degrees per update at 18 Hz (max_rate per second), half that at 36 Hz,
// from the first point toward the target and back, landing exactly.
TEST(NeedleMotion, TurnsAtMostItsRatePerUpdate) {
    for (double rate : {18.0, 36.0}) {
        SCOPED_TRACE(rate);
        Bench b("zerpm1", rate);
        ASSERT_TRUE(b.gauge);
        const auto* n = b.records<NeedleElement>(ElementKind::Needle).at(0);
        const gb::NeedleTable table = gb::make_table(n->header.position, n->points, n->point_count);
        const double step = n->max_rate / rate;
        const double first = table.directions.front(), last = table.directions.back();

        for (auto [reading, from, to] : {std::tuple{n->points[n->point_count - 1].value, first, last},
                                         std::tuple{n->points[0].value, last, first}}) {
            set_reading(b, "zerpm1", reading);
            double shown = from;
            int updates = 0;
            while (std::abs(shown - to) > 1e-9 && updates < 100) {
                b.ticks(1), ++updates;
                const double now = *b.element(1).direction;
                const double moved = gb::normalize_degrees(now - gb::normalize_degrees(shown));
                EXPECT_LE(std::abs(moved), step + 1e-9);
                if (std::abs(to - shown) > step) {
                    EXPECT_NEAR(std::abs(moved), step, 1e-9);
                }
                shown += moved;
            }
            EXPECT_EQ(updates, int(std::ceil(std::abs(to - from) / step - 1e-9)));
            EXPECT_NEAR(*b.element(1).direction, gb::normalize_degrees(to), 1e-9);
        }
    }
}

// The overlay's plate covers the needle's round end: over the plate the
// picture is the same at every reading, while the needle shows above it.
TEST(FuelOverlay, HidesTheNeedlesPivotEndAtEveryReading) {
    for (const char* module : {"zelfuel", "zerfuel"}) {
        SCOPED_TRACE(module);
        Bench b(module);
        ASSERT_TRUE(b.gauge);
        const auto overlay = b.records<StaticImageElement>(ElementKind::StaticImage).at(1);
        const gb::Dib plate = bitmap(b.gauge->module(), overlay->header.resource_id);
        set_reading(b, module, 0);
        b.ticks(10);
        const gb::Canvas at_zero = b.canvas();
        int differing_elsewhere = 0;
        for (int reading = 1; reading <= 99; ++reading) {
            set_reading(b, module, reading);
            b.ticks(3);
            for (int y = 0; y < plate.height; ++y)
                for (int x = 0; x < plate.width; ++x) {
                    const bool on_plate = !plate.at(x, y).black();
                    const bool same = b.canvas().at(x, y) == at_zero.at(x, y);
                    if (on_plate)
                        ASSERT_TRUE(same) << "reading " << reading << " shows at " << x << "," << y;
                    else if (reading == 99 && !same)
                        ++differing_elsewhere;
                }
        }
        EXPECT_GT(differing_elsewhere, 40);  // the needle did move, above the plate
    }
}

// ---- icons and sliders ----

// Each switch's icon follows its variable: all off is the face pixel for
// pixel; one on changes that switch's column only, to the on image.
TEST(Magnetos, AllOffIsTheFaceAndOneOnChangesOnlyItsColumn) {
    Bench b("zemags");
    ASSERT_TRUE(b.gauge);
    b.ticks(1);
    const gb::Canvas face = static_layers(b.gauge->module());
    EXPECT_EQ(b.canvas().pixels, face.pixels);

    const auto icons = b.records<IconElement>(ElementKind::Icon);
    ASSERT_EQ(icons.size(), 4u);
    for (size_t n = 0; n < icons.size(); ++n) {
        const IconElement* lit = icons[n];
        SCOPED_TRACE(lit->variable.token);
        for (const IconElement* i : icons) b.aircraft.set(i->variable.token, i == lit ? 1.0 : 0.0);
        b.ticks(1);
        const gb::Dib on = bitmap(b.gauge->module(), b.element(n + 1).bitmap);  // the state-1 image the host chose
        const int left = lit->header.position.x, top = lit->header.position.y;
        int changed = 0;
        for (int y = 0; y < face.height; ++y)
            for (int x = 0; x < face.width; ++x) {
                const bool inside = x >= left && y >= top && x < left + on.width && y < top + on.height;
                const gb::Rgba got = b.canvas().at(x, y);
                if (!inside) {
                    ASSERT_EQ(got, face.at(x, y)) << x << "," << y;
                } else {
                    const gb::Rgb want = on.at(x - left, y - top);
                    ASSERT_EQ(got, (gb::Rgba{want.r, want.g, want.b, 255})) << x << "," << y;
                    changed += !(got == face.at(x, y));
                }
            }
        EXPECT_GT(changed, 50);
    }
}

// Values other than the states clamp to the nearest one; fractions cut toward 0.
TEST(Icons, ValuesOutsideTheStatesClamp) {
    Bench b("zemags");
    ASSERT_TRUE(b.gauge);
    const uint32_t token = b.records<IconElement>(ElementKind::Icon).at(0)->variable.token;
    const std::pair<double, int> cases[] = {{0.0, 0},  {1.0, 1},  {0.99, 0}, {1.5, 1}, {5.0, 1},
                                            {-3.0, 0}, {qnan, 0}, {inf, 1},  {-inf, 0}};
    for (auto [value, state] : cases) {
        b.aircraft.set(token, value);
        b.ticks(1);
        EXPECT_EQ(b.element(1).icon_state, state) << value;
        EXPECT_EQ(b.element(1).bitmap, state ? 0x2003u : 0x2000u) << value;
    }
}

// The marker stands at its position plus trim x scale, in whole pixels as drawn
// and exactly in the report, and never leaves its column.
TEST(TrimMarker, FollowsTheTrimPosition) {
    for (double trim : {0.0, 16383.0, -16383.0, 812.6}) {
        SCOPED_TRACE(trim);
        Bench b("ovtrim");
        ASSERT_TRUE(b.gauge);
        const auto* marker = b.records<SliderElement>(ElementKind::Slider).at(0);
        const Box art = opaque_box(bitmap(b.gauge->module(), marker->header.resource_id));
        b.set("trim", trim);
        b.ticks(2);
        const double top = marker->header.position.y + trim * marker->y_axis.scale;
        const auto r = b.element(2);
        ASSERT_EQ(r.kind, "slider");
        EXPECT_DOUBLE_EQ(r.slider_top_left->first, marker->header.position.x);
        EXPECT_DOUBLE_EQ(r.slider_top_left->second, top);

        Box white;  // the marker is the only white on the gauge
        for (int y = 0; y < b.canvas().height; ++y)
            for (int x = 0; x < b.canvas().width; ++x)
                if (b.canvas().at(x, y) == gb::Rgba{255, 255, 255, 255}) white.add(x, y);
        ASSERT_FALSE(white.empty());
        EXPECT_EQ(white.y0 - art.y0, int(std::lround(top)));
        EXPECT_EQ(white.x0 - art.x0, marker->header.position.x);
    }
}

// ---- mouse ----

std::vector<MouseRect> installed_mouse_list(const std::string& module, Bench*& out) {
    std::vector<gb::ServiceCall> log;
    gb::set_call_log(&log);
    out = new Bench(module, 18.0, gb::Isolation::in_host);
    gb::set_call_log(nullptr);
    for (const auto& c : log)
        if (c.slot == services::MouseListInstall) {
            std::vector<MouseRect> list;
            for (auto* r = reinterpret_cast<const MouseRect*>(uintptr_t(c.args[0]));; ++r) {
                list.push_back(*r);
                if (r->kind == MouseRectKind::EndOfList) break;
            }
            return list;
        }
    ADD_FAILURE() << "no MouseListInstall";
    return {};
}

// Each switch area sends its own event through the host, which toggles the
// switch under it; the points outside every area send nothing but still
// carry the panel's tooltip.
TEST(MagnetoClicks, EachAreaSendsItsEventAndOtherPointsNone) {
    Bench* raw = nullptr;
    const std::vector<MouseRect> list = installed_mouse_list("zemags", raw);
    std::unique_ptr<Bench> b(raw);
    ASSERT_TRUE(b->gauge);
    const uint32_t help = list.at(0).help_id;
    const auto icons = b->records<IconElement>(ElementKind::Icon);
    const int icon_width = bitmap(b->gauge->module(), icons.at(0)->header.resource_id).width;
    b->ticks(1);

    int area = 0;
    for (const MouseRect& r : list) {
        if (r.kind != MouseRectKind::Child) continue;
        SCOPED_TRACE("area " + std::to_string(area));
        const IconElement* under = icons.at(size_t(area));
        ASSERT_TRUE(r.box.x >= under->header.position.x &&
                    r.box.x + r.box.width <= under->header.position.x + icon_width);
        const size_t before = b->aircraft.events.size();
        const gb::ClickResult c = b->host.click(*b->gauge, r.box.x + r.box.width / 2, r.box.y + r.box.height / 2);
        EXPECT_EQ(c.at.help_id, help);
        EXPECT_EQ(c.at.cursor, r.cursor);
        EXPECT_EQ(c.at.area, area);
        EXPECT_EQ(c.event_sent, r.event_id);
        EXPECT_FALSE(c.handler_result);
        ASSERT_EQ(b->aircraft.events.size(), before + 1);
        EXPECT_EQ(b->aircraft.events.back().event, r.event_id);
        EXPECT_EQ(b->aircraft.events.back().source, "zemags area " + std::to_string(area));
        ASSERT_EQ(c.events.size(), 1u) << "the click tells the event it sent";
        EXPECT_EQ(c.events[0].event, r.event_id);
        EXPECT_EQ(c.events[0].source, b->aircraft.events.back().source);
        b->ticks(1);
        EXPECT_EQ(b->element(size_t(area) + 1).icon_state, 1);  // that switch, now on
        for (int corner : {0, 1}) {                             // the area's own corners act too
            b->host.click(*b->gauge, r.box.x + corner * (r.box.width - 1), r.box.y + corner * (r.box.height - 1));
            b->ticks(1);
        }
        EXPECT_EQ(b->element(size_t(area) + 1).icon_state, 1);  // toggled twice more
        ++area;
    }
    EXPECT_EQ(area, 4);

    // Title, a letter, between the areas of a pair, across the divider, below
    // the areas, and the two outer columns each side of the first switch.
    const std::pair<int, int> outside[] = {{71, 10}, {20, 23}, {36, 60}, {71, 60}, {20, 85},
                                           {5, 60},  {6, 60},  {34, 60}, {35, 60}};
    const size_t before = b->aircraft.events.size();
    for (auto [x, y] : outside) {
        const gb::ClickResult c = b->host.click(*b->gauge, x, y);
        EXPECT_EQ(c.at.area, -1) << x << "," << y;
        EXPECT_EQ(c.at.help_id, help) << x << "," << y;
        EXPECT_EQ(c.at.cursor, -1);
        EXPECT_FALSE(c.event_sent);
        EXPECT_TRUE(c.events.empty());
    }
    EXPECT_EQ(b->aircraft.events.size(), before);
    // Outside the gauge there is no tooltip either.
    EXPECT_EQ(b->gauge->info(-1, 10).help_id, 0u);
    EXPECT_EQ(b->gauge->info(b->gauge->background_width(), 10).help_id, 0u);
}

// ---- lifecycle ----

std::vector<uint32_t> slots(const std::vector<gb::ServiceCall>& log) {
    std::vector<uint32_t> s;
    for (const auto& c : log) s.push_back(c.slot);
    return s;
}

// Install, then initialize and query; each update runs update, generate and
// draw; kill unregisters the mouse before the elements go. The mouse list is given the gauge's size through the image
// record, and after kill the gauge takes no clicks and the root holds no host record.
TEST(Lifecycle, InstallAndKillInOrder) {
    using namespace services;
    for (const std::string& module : all_modules) {
        SCOPED_TRACE(module);
        gb::Aircraft aircraft;
        gb::Host host(aircraft, gb::Isolation::in_host);  // its service calls watched here
        std::string error;
        gb::Gauge* g = host.place(gau_path(module), {}, &error);
        ASSERT_TRUE(g) << error;
        std::vector<gb::ServiceCall> log;
        gb::set_call_log(&log);
        host.install(*g);
        gb::set_call_log(nullptr);
        EXPECT_EQ(slots(log), (std::vector<uint32_t>{ElementListInstall, MouseListInstall, MouseListRegister,
                                                     ElementListInitialize, ElementListQuery}));
        EXPECT_TRUE(g->faults().empty()) << g->faults().front();
        const auto* size = reinterpret_cast<const int32_t*>(uintptr_t(log.at(1).args.at(2)));
        EXPECT_EQ(size[0], g->background_width());
        EXPECT_EQ(size[1], g->background_height());
        EXPECT_EQ(g->info(1, 1).help_id, reinterpret_cast<MouseRect*>(uintptr_t(log.at(1).args.at(0)))->help_id);

        // Each update, as the panel system runs it (the variables a gauge looks up aside).
        log.clear();
        gb::set_call_log(&log);
        host.tick();
        gb::set_call_log(nullptr);
        std::vector<uint32_t> tick = slots(log);
        std::erase(tick, LookupVariable);
        EXPECT_EQ(tick, (std::vector<uint32_t>{ElementListUpdate, ElementListGenerate, ElementListDraw}));
        log.clear();
        gb::set_call_log(&log);
        host.kill(*g);
        host.tick();  // a killed gauge is not updated or drawn
        gb::set_call_log(nullptr);
        EXPECT_EQ(slots(log), (std::vector<uint32_t>{MouseListUnregister, ElementListKill}));
        EXPECT_EQ(root_of(g->module())->kind, ElementKind::StaticImage);
        EXPECT_EQ(reinterpret_cast<StaticImageElement*>(root_of(g->module()))->image_record, nullptr);
        EXPECT_EQ(g->info(1, 1).help_id, 0u);

        host.install(*g);  // and again, on the same records
        host.tick();
        EXPECT_TRUE(g->installed());
        EXPECT_TRUE(g->faults().empty());
    }
}

// Two placements of one module share its load but not their state.
TEST(Placement, OneLoadPerFileOneStatePerPlacement) {
    gb::Aircraft aircraft;
    gb::Host host(aircraft);
    gb::Gauge* a = host.place(gau_path("zerpm1"));
    gb::Gauge* b = host.place(gau_path("zerpm1"), gb::place_at(400, 0, 150, 152));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(&a->module(), &b->module());
    EXPECT_EQ(b->width, 150);
    EXPECT_EQ(a->width, a->background_width());
    host.install(*a);
    aircraft.set(390, 3500);
    for (int i = 0; i < 20; ++i) host.tick();
    host.install(*b);  // b starts from rest, a is already at the top of the scale
    host.tick();
    EXPECT_NE(*a->report()[1].direction, *b->report()[1].direction);
    EXPECT_EQ(a->report()[1].reading, b->report()[1].reading);

    std::string error;
    EXPECT_EQ(host.place(std::string(SOURCE_DIR) + "/no/such.gau", {}, &error), nullptr);
    EXPECT_NE(error.find("no/such.gau"), std::string::npos) << error;
    EXPECT_EQ(host.place(std::string(SOURCE_DIR) + "/README.md", {}, &error), nullptr);
    EXPECT_NE(error.find("README.md"), std::string::npos) << error;
}

// ---- drawing ----

// Pure black is clear at any palette index, near-black is drawn.
TEST(Drawing, BlackIsClearAtAnyIndexNearBlackIsDrawn) {
    gb::Dib d;
    d.width = 5, d.height = 1;
    d.palette[0] = {200, 200, 200};  // index 0 is a visible colour here
    d.palette[17] = d.palette[5] = {0, 0, 0};
    d.palette[6] = {10, 10, 8};
    d.palette[9] = {0, 0, 1};
    d.pixels = {17, 6, 0, 5, 9};
    const gb::Rgba red{255, 0, 0, 255};
    gb::Canvas c(5, 1, red);
    gb::draw_image(gb::surface_of(c), gb::prepare(d, true), 0, 0);
    EXPECT_EQ(c.pixels, (std::vector<gb::Rgba>{red, {10, 10, 8, 255}, {200, 200, 200, 255}, red, {0, 0, 1, 255}}));
    gb::draw_image(gb::surface_of(c), gb::prepare(d, false), 0, 0);  // without the flag black is paint
    EXPECT_EQ(c.pixels[0], (gb::Rgba{0, 0, 0, 255}));
}

// The same on a real bitmap: the fuel needle keeps its black at entry 17
// under a light grey of the needle at entry 0. Drawn over red, each of its
// black pixels leaves the red, and every other pixel, entry 0 among them,
// shows its own colour.
TEST(Drawing, FuelNeedleClearsItsBlackAtEntry17AndShowsEntry0) {
    const auto m = load("zelfuel");
    ASSERT_TRUE(m);
    const gb::Dib n = bitmap(*m, NeedleBitmap);
    ASSERT_GT(n.width, 0);
    ASSERT_TRUE(n.palette[17].black());
    ASSERT_FALSE(n.palette[0].black());
    const gb::Rgba red{255, 0, 0, 255};
    gb::Canvas c(n.width, n.height, red);
    gb::draw_image(gb::surface_of(c), gb::prepare(n, true), 0, 0);
    int entry_0 = 0, clear = 0;
    for (int y = 0; y < n.height; ++y)
        for (int x = 0; x < n.width; ++x) {
            const gb::Rgb p = n.at(x, y);
            const gb::Rgba want = p.black() ? red : gb::Rgba{p.r, p.g, p.b, 255};
            ASSERT_EQ(c.at(x, y), want) << "pixel " << x << "," << y << " of entry " << int(n.index(x, y));
            entry_0 += n.index(x, y) == 0, clear += n.index(x, y) == 17;
        }
    EXPECT_GT(entry_0, 0);
    EXPECT_GT(clear, 0);
}

// A white bar turned to any direction over white stays white to the last
// edge pixel (no dark fringe from the clear black around it), and nothing
// is drawn outside the window it is given, however far it hangs over.
TEST(Drawing, TurnedImageHasNoFringeAndStaysInItsWindow) {
    gb::Dib d;
    d.width = 21, d.height = 7;
    d.palette[1] = {255, 255, 255};
    d.pixels.assign(size_t(d.width * d.height), 0);
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 18; ++x) d.pixels[size_t(y * d.width + x)] = 1;
    const gb::Image bar = gb::prepare(d, true);

    const gb::Rgba guard{255, 0, 255, 255}, white{255, 255, 255, 255};
    for (double direction : {0.0, 33.3, 90.0, 137.0, -101.1, 180.0}) {
        for (PixelPoint at : {PixelPoint{10, 10}, PixelPoint{0, 0}, PixelPoint{19, 3}, PixelPoint{-8, 12}}) {
            gb::Canvas c(40, 40, guard);
            for (int y = 10; y < 30; ++y)
                for (int x = 10; x < 30; ++x) c.at(x, y) = white;
            gb::Surface window{&c.at(10, 10), 20, 20, c.width, c.pixels.size() - size_t(10 * c.width + 10)};
            gb::draw_rotated(window, bar, {3, 3}, at, direction);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
                    ASSERT_EQ(c.at(x, y), inside ? white : guard) << direction << " at " << x << "," << y;
                }
        }
    }
    // Over black the bar shows, its middle row fully white along its length.
    gb::Canvas c(40, 40, {0, 0, 0, 255});
    gb::draw_rotated(gb::surface_of(c), bar, {3, 3}, {10, 20}, 90.0);
    for (int x = 10; x <= 25; ++x) EXPECT_EQ(c.at(x, 20), white) << x;
    EXPECT_EQ(c.at(26, 20), (gb::Rgba{0, 0, 0, 255}));
}

// Pixel access outside a picture stops the program with one line, in the
// build the tests run (Release): the checks are no debug-only assertions.
TEST(Drawing, PixelAccessOutsideAPictureStops) {
    gb::Canvas c(4, 3);
    gb::Dib d;
    d.width = 4, d.height = 3;
    d.pixels.assign(12, 0);
    const gb::Image image = gb::prepare(d, false);
    const gb::Surface window{&c.at(1, 1), 2, 2, c.width, c.pixels.size() - size_t(c.width + 1)};
    // A picture whose size says more than its buffer holds.
    gb::Canvas short_of_its_size(4, 3);
    short_of_its_size.pixels.resize(11);
    // In bounds, up to the last pixel and an empty span at the end of a row.
    EXPECT_EQ(c.span(0, 2, 4), &c.at(0, 2));
    EXPECT_EQ(&window.at(1, 1), &c.at(2, 2));
    EXPECT_EQ(image.span(4, 2, 0), image.span(0, 2, 4) + 4);
    EXPECT_EQ(d.index(3, 2), 0);

    const std::pair<std::function<void()>, const char*> outside[] = {
        {[&] { c.at(4, 0); }, R"(pixel \(4, 0\) lies outside the 4 x 3 canvas)"},
        {[&] { c.at(0, -1); }, R"(pixel \(0, -1\) lies outside the 4 x 3 canvas)"},
        {[&] { c.span(2, 1, 3); }, R"(3 pixels from \(2, 1\) do not lie inside the 4 x 3 canvas)"},
        {[&] { window.at(2, 0); }, R"(pixel \(2, 0\) lies outside the 2 x 2 surface)"},
        {[&] { window.span(0, 2, 1); }, R"(pixel \(0, 2\) lies outside the 2 x 2 surface)"},
        {[&] { image.span(-1, 0, 2); }, R"(2 pixels from \(-1, 0\) do not lie inside the 4 x 3 image)"},
        {[&] { d.at(0, 3); }, R"(pixel \(0, 3\) lies outside the 4 x 3 bitmap)"},
        {[&] { short_of_its_size.at(3, 2); }, R"(pixel \(3, 2\) lies outside the 4 x 3 canvas)"},
        {[&] { gb::surface_of(short_of_its_size).span(0, 2, 4); },
         R"(4 pixels from \(0, 2\) do not lie inside the 4 x 3 surface)"},
        {[&] { gb::Canvas(131072, 32768); },
         R"(a 131072 x 32768 picture was to be made: the picture would be 131072 x 32768 pixels; the limit is)"},
    };
    for (const auto& [access, message] : outside) EXPECT_DEATH(access(), std::string("internal error: ") + message);
}

// ---- the aircraft ----

// A fresh aircraft has its engines stopped and its tanks full.
TEST(Aircraft, StartsWithEnginesStoppedAndTanksFull) {
    for (const char* fuel : {"zelfuel", "zerfuel"}) {
        Bench b(fuel);
        b.ticks(1);
        EXPECT_EQ(b.element(1).reading, 99.0) << fuel;
        EXPECT_TRUE(b.aircraft.unknown_tokens().empty());
    }
    Bench rpm("zerpm1");
    rpm.ticks(1);
    EXPECT_EQ(rpm.element(1).reading, 0.0);
    Bench mags("zemags");
    mags.ticks(1);
    for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(mags.element(i).icon_state, 0);
}

// ---- gaugebench render, as a user runs it ----

// A fresh, empty folder of this test's own under the build tree.
std::string scratch(const std::string& name) { return scratch_folder("host_test/" + name); }

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA f;
    HANDLE h = FindFirstFileA((folder + "/*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(f.cFileName);
    while (FindNextFileA(h, &f));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

// What render draws is what the host draws in the same state; its report
// names the click's tooltip, cursor and event.
TEST(Render, PictureAndReportOfAClickedGauge) {
    const std::string dir = scratch("render");
    const test::Ran r =
        run_gaugebench("render " + gau_path("zemags") + " --set mag_right_engine_r=1 --click 52,60 --updates 3 -o " +
                       dir + "/mags.png --report " + dir + "/mags.json --scale 2");
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"mags.json", "mags.png"}));

    Bench b("zemags");
    b.set("mag_right_engine_r", 1);
    b.ticks(1);
    b.host.click(*b.gauge, 52, 60);
    b.ticks(2);
    const gb::Canvas want = gb::enlarge(b.canvas(), 2);
    const auto got = read_png(dir + "/mags.png");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->height, want.height);
    EXPECT_EQ(got->pixels, want.pixels);

    const auto report = nlohmann::json::parse(read_text(dir + "/mags.json"));
    EXPECT_EQ(report["updates"], 3);
    ASSERT_EQ(report["clicks"].size(), 1u);
    EXPECT_EQ(report["clicks"][0]["event"], "0x10188");
    EXPECT_EQ(report["clicks"][0]["tooltip"]["help_id"], "0xA804");
    EXPECT_EQ(report["clicks"][0]["cursor"]["id"], 5);
    ASSERT_EQ(report["events"].size(), 1u);
    EXPECT_EQ(report["events"][0]["source"], "zemags area 1");
    const auto& elements = report["gauges"][0]["elements"];
    ASSERT_EQ(elements.size(), 5u);
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(elements[size_t(i)]["state"], i == 2 || i == 4 ? 1 : 0) << i;
}

// Every mistake is one line on stderr naming the culprit, a failing status,
// and no file left behind.
TEST(Render, ErrorsAreOneLineAndLeaveNothing) {
    const std::string dir = scratch("errors");
    const std::string gau = gau_path("zerpm1"), out = " -o " + dir + "/x.png --report " + dir + "/x.json";
    const std::pair<std::string, std::string> cases[] = {
        {"render " + dir + "/missing.gau" + out, "missing.gau"},
        {"render zenothing --gauges " GAUGES_DIR + out, "zenothing: no such file"},
        {"render " + std::string(SOURCE_DIR) + "/README.md" + out, "README.md"},
        // Broken modules (built beside this program): refused before anything of them runs.
        {"render fixtures/endless_children.gau" + out, "endless_children.gau: refused: "},
        {"render fixtures/unknown_kind.gau" + out, "unknown_kind.gau: refused: "},
        {"render " + gau + " --set bogus=1" + out, "--set bogus=1"},
        {"render " + gau + " --set rpm=fast" + out, "--set rpm=fast"},
        {"render " + gau + " --set rpm" + out, "--set rpm"},
        {"render " + gau + " --click 10" + out, "--click 10"},
        {"render " + gau + " --updates 0" + out, "--updates"},
        {"render " + gau + " --backdrop 12345" + out, "--backdrop"},
        {"render " + gau + " -o " + std::string(SOURCE_DIR) + "/README.md/x.png", "README.md: is a file, not a folder"},
        {"render " + gau, "--output"},
        {"paint " + gau, "paint"},
    };
    for (const auto& [args, named] : cases) {
        SCOPED_TRACE(args);
        const test::Ran r = run_gaugebench(args);
        EXPECT_NE(r.status, 0u);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_TRUE(files_in(dir).empty());
    }
    const test::Ran help = run_gaugebench("render --help");
    EXPECT_EQ(help.status, 0u);
    EXPECT_NE(help.out.find("--click"), std::string::npos);
}

// The report names every token a gauge looked up that the aircraft does not know.
TEST(Render, ReportNamesUnknownTokens) {
    const std::string dir = scratch("unknown_token");
    const test::Ran r = run_gaugebench("render fixtures/unknown_token.gau --updates 2 -o " + dir + "/x.png --report " +
                                       dir + "/x.json");
    ASSERT_EQ(r.status, 0u) << r.err;
    const auto report = nlohmann::json::parse(read_text(dir + "/x.json"));
    ASSERT_EQ(report["unknown_tokens"].size(), 1u) << report.dump();
    EXPECT_EQ(report["unknown_tokens"][0]["token"], 4242);
    const test::Ran known =
        run_gaugebench("render " + gau_path("zemap2") + " -o " + dir + "/y.png --report " + dir + "/y.json");
    ASSERT_EQ(known.status, 0u) << known.err;
    EXPECT_TRUE(nlohmann::json::parse(read_text(dir + "/y.json"))["unknown_tokens"].empty());
}

// A module named without a folder comes from the gauges folder.
TEST(Render, ModuleByNameFromTheGaugesFolder) {
    const std::string dir = scratch("by_name");
    for (const char* name : {"zerpm1", "zerpm1.gau"}) {
        const test::Ran r = run_gaugebench(std::string("render ") + name +
                                           " --gauges \"" GAUGES_DIR "\" --set rpm=2450 -o " + dir + "/rpm.png");
        EXPECT_EQ(r.status, 0u) << r.err;
        EXPECT_NE(r.out.find("zerpm1: engine speed 2450 RPM, needle at"), std::string::npos) << r.out;
    }
    const test::Ran check = run_gaugebench("check zemags ovtrim --gauges \"" GAUGES_DIR "\"");
    EXPECT_EQ(check.status, 0u) << check.output();
    EXPECT_NE(check.out.find("OK  " GAUGES_DIR "/zemags.gau"), std::string::npos) << check.out;
}

}  // namespace
