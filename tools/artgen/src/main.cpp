// artgen: draws every bitmap of the seven gauge modules, the twin panel's
// background and a contact sheet.
//
//   artgen --art DIR --panels DIR [--sheet FILE.png] [--zoom DIR] [--font FILE.ttf]
//
// Writes DIR/<module>/<name>.bmp for every module, panels DIR/twin/
// background.bmp and layout.txt, the contact sheet if asked for, and with
// --zoom every picture enlarged as its own PNG, for looking at closely.
// The same inputs give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "art.h"
#include "bmp.h"
#include "engine.h"
#include "fuel.h"
#include "gauges/engine/dial.h"
#include "gauges/fuel/scale.h"
#include "gauges/magnetos/switches.h"
#include "gauges/trim/indicator.h"
#include "magnetos.h"
#include "palette.h"
#include "panel.h"
#include "sheet.h"

namespace fs = std::filesystem;
using namespace artgen;

namespace {

// The art and panels paths start empty and must be given. An empty sheet or zoom path means that
// output was not asked for, and font keeps its default unless replaced.
struct Options {
    fs::path art, panels, sheet, zoom;
    std::string font = default_font_path;
};

// Reads the command line strictly as pairs of option and value, in any order. An option given
// twice keeps its last value, and an unknown one ends the parse with false, leaving whatever was
// already stored in o.
bool parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Tested before the step to the value, so an option standing last without one is refused
        // instead of being read past the end of the arguments.
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--art")
            o->art = v;
        else if (a == "--panels")
            o->panels = v;
        else if (a == "--sheet")
            o->sheet = v;
        else if (a == "--zoom")
            o->zoom = v;
        else if (a == "--font")
            o->font = v;
        else
            return false;
    }
    return !o->art.empty() && !o->panels.empty();
}

// One bitmap file: where it goes and which picture of which palette group it is.
struct Output {
    fs::path file;
    // Not owned: it points at one of the Quantised locals in main, which must outlive the table of
    // outputs.
    const Quantised* group;
    // Position of the picture in the list its group was made from; reordering the images in a
    // group call means changing these numbers too.
    size_t index;
};

// Copies the braced lists into vectors to hand to quantise. The order of the images matters, since
// each Output finds its picture by that position.
Quantised group(std::initializer_list<const Image*> images, std::initializer_list<Rgb> exact,
                std::initializer_list<Ramp> ramps = {}, Layout layout = {}) {
    const std::vector<const Image*> list(images);
    const std::vector<Rgb> keep(exact);
    const std::vector<Ramp> steps(ramps);
    return quantise(list, keep, steps, layout);
}

// Piecewise linear reading of a five-point scale. The loop stops at the first segment whose upper
// value reaches v: halfway between values[1] and values[2] it stops at i = 2 with t = 0.5, giving
// the mean of degrees[1] and degrees[2]. A v beyond either end extends the end segment's line.
// Values must rise without equal neighbours, or the division has a zero divisor.
double direction_at(const double (&values)[5], const double (&degrees)[5], double v) {
    int i = 1;
    while (i < 4 && values[i] < v) ++i;
    const double t = (v - values[i - 1]) / (values[i] - values[i - 1]);
    return degrees[i - 1] + t * (degrees[i] - degrees[i - 1]);
}

// Degrees clockwise from straight up. Rows grow downward, so the y difference is taken as pivot
// minus point, and atan2 gets x first to put zero at the top: a point level with the pivot gives
// 90 on its right and -90 on its left.
template <class P>
double degrees_from(P pivot, P p) {
    return std::atan2(double(p.x - pivot.x), double(pivot.y - p.y)) * 180 / 3.14159265358979323846;
}

// Derives the angles from the scale's own table points, so a needle in the preview turns toward
// the same points the table holds.
double dial_direction(const dial::Scale& s, double v) {
    double deg[5];
    for (int i = 0; i < 5; ++i) deg[i] = degrees_from(dial::pivot, s.points[i]);
    return direction_at(s.values, deg, v);
}

// As dial_direction, but the values are also copied, because direction_at binds only to arrays of
// exactly five doubles.
double fuel_direction(double v) {
    double deg[5], values[5];
    for (int i = 0; i < 5; ++i)
        deg[i] = degrees_from(fuelscale::pivot, fuelscale::points[i]), values[i] = fuelscale::values[i];
    return direction_at(values, deg, v);
}

// The panel with every gauge drawn over it at a sample reading.
Image compose_preview(const Image& panel, const std::map<std::string, Image>& art) {
    // Paints back to front, the panel first and then each gauge at its placement. Pictures are
    // looked up by their "module/name" key, and at() throws on a missing one, which main reports
    // as an error.
    Canvas canvas(panel.width, panel.height);
    cairo_t* cr = canvas.cr();
    paint_keyed(cr, panel, 0, 0);
    // Puts the needle's own pivot pixel on the dial's pivot, offset by the module's place on the
    // panel, and turns it to the angle for the reading.
    auto needle_dial = [&](const char* module, const dial::Scale& scale, double value) {
        const Placement& p = placement_of(module);
        paint_keyed(cr, art.at(std::string(module) + "/background"), p.x, p.y);
        paint_keyed(cr, art.at(std::string(module) + "/needle"), p.x + dial::pivot.x, p.y + dial::pivot.y,
                    dial::needle_pivot.x, dial::needle_pivot.y, dial_direction(scale, value));
    };
    needle_dial("zemap2", dial::manifold, 24.5);
    needle_dial("zerpm1", dial::rpm, 2450);
    needle_dial("zeffl2", dial::fuel_flow, 118);
    for (auto [module, value] : {std::pair{"zelfuel", 72.0}, std::pair{"zerfuel", 31.0}}) {
        const Placement& p = placement_of(module);
        const std::string m = module;
        paint_keyed(cr, art.at(m + "/background"), p.x, p.y);
        paint_keyed(cr, art.at(m + "/needle"), p.x + fuelscale::pivot.x, p.y + fuelscale::pivot.y,
                    fuelscale::needle_pivot.x, fuelscale::needle_pivot.y, fuel_direction(value));
        // Painted after the needle, so the overlay's plate covers any part of the needle that
        // reaches it.
        paint_keyed(cr, art.at(m + "/overlay"), p.x, p.y);
    }
    const Placement& mags = placement_of("zemags");
    paint_keyed(cr, art.at("zemags/background"), mags.x, mags.y);
    // Only the third switch, the L of the second pair, is off. Its picture is blank, so the
    // lever-down switch already drawn in the face stays in view there.
    const bool on[switches::count] = {true, true, false, true};
    for (int i = 0; i < switches::count; ++i)
        paint_keyed(cr, art.at(on[i] ? "zemags/switch_on" : "zemags/switch_off"), mags.x + switches::icon_x[i],
                    mags.y + switches::icon_y);
    // The trim gauge's lamp and marker stand where its records place them, the marker at a trim position of 2500.
    const Placement& trim = placement_of("ovtrim");
    paint_keyed(cr, art.at("ovtrim/background"), trim.x, trim.y);
    paint_keyed(cr, art.at("ovtrim/lamp_on"), trim.x + indicator::lamp.x, trim.y + indicator::lamp.y);
    // Subtracted because rows grow downward: a positive trim raises the marker, by marker_travel
    // pixels at travel_units and in proportion below that, rounded to whole pixels.
    paint_keyed(
        cr, art.at("ovtrim/marker"), trim.x + indicator::marker.x,
        trim.y + indicator::marker.y - std::lround(2500.0 * indicator::marker_travel / indicator::travel_units));
    return canvas.opaque(black);
}

// Small pictures are enlarged most: one 160 pixels wide comes out 960 wide, one of 161 comes out
// 483, and anything over 400 keeps its size.
void write_zoomed(const fs::path& file, const Image& image) {
    const int z = image.width <= 160 ? 6 : image.width <= 400 ? 3 : 1;
    Canvas canvas(image.width * z, image.height * z);
    cairo_scale(canvas.cr(), z, z);
    const Picture picture(image, false);
    cairo_set_source_surface(canvas.cr(), picture.surface(), 0, 0);
    // The filter belongs to the current source pattern, so it has to be set after the source.
    // Nearest keeps each pixel a hard-edged block where cairo would otherwise blend neighbours.
    cairo_pattern_set_filter(cairo_get_source(canvas.cr()), CAIRO_FILTER_NEAREST);
    cairo_paint(canvas.cr());
    fs::create_directories(file.parent_path());
    cairo_surface_write_to_png(canvas.surface(), file.c_str());
}

}  // namespace

// Draws and quantises everything before the first file is written, so an exception while drawing
// leaves the output folders untouched. Returns 2 for a bad command line, 1 for an exception and 0
// otherwise.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: artgen --art DIR --panels DIR [--sheet FILE.png] [--zoom DIR] [--font FILE.ttf]\n");
        return 2;
    }
    try {
        const Font font(o.font);
        const EngineArt engine = draw_engine_art(font);
        const FuelArt fuel = draw_fuel_art(font);
        const MagnetoArt mags = draw_magneto_art(font);
        const TrimArt trim = draw_trim_art();
        const Image panel = draw_panel(font);

        // Palette groups: pictures quantised together share one palette, so
        // a colour they share gets the same entry in each.
        const Quantised faces = group(
            {&engine.manifold, &engine.fuel_flow, &engine.rpm},
            {engine::tick_white, white, engine::numeral_white, engine::red_mark, engine::face_slate, engine::rim_line},
            {{engine::face_slate, engine::tick_white, 31},
             {engine::face_slate, white, 31},
             {engine::face_slate, engine::red_mark, 23}});
        // A single needle picture serves all three engine dials, and is written once into each of
        // their folders.
        const Quantised engine_needle = group({&engine.needle}, {engine::needle_white});
        const Quantised fuel_face = group({&fuel.face}, {white, fuel::empty_red, fuel::empty_edge, fuel::plate_black});
        // The fuel needle's black sits at entry 17, under a light grey of the needle at entry 0.
        const Quantised fuel_needle = group({&fuel.needle}, {white}, {}, {.black_index = 17});
        const Quantised overlays = group({&fuel.overlay_left, &fuel.overlay_right},
                                         {white, fuel::overlay_plate, fuel::overlay_light, fuel::overlay_shadow});
        // The on image is pasted over the face, so the two share a palette: pixels that match in
        // the drawings then still match after quantising.
        const Quantised switches =
            group({&mags.face, &mags.off, &mags.on},
                  {white, magnetos::ground[0], magnetos::ground[1], magnetos::ground[2], magnetos::ground[3]});
        const Quantised trims =
            group({&trim.background, &trim.lamp_off, &trim.lamp_on, &trim.marker}, {white, {0, 255, 0}});
        const Quantised panel_q = group({&panel}, {});

        // Pairs the key used by the preview with the file, whose path is relative to the art
        // folder. Rows of one module must stay together, because the contact sheet starts a new
        // section whenever the module name changes.
        const std::vector<std::pair<std::string, Output>> outputs = {
            {"zemap2/background", {"zemap2/background.bmp", &faces, 0}},
            {"zemap2/needle", {"zemap2/needle.bmp", &engine_needle, 0}},
            {"zeffl2/background", {"zeffl2/background.bmp", &faces, 1}},
            {"zeffl2/needle", {"zeffl2/needle.bmp", &engine_needle, 0}},
            {"zerpm1/background", {"zerpm1/background.bmp", &faces, 2}},
            {"zerpm1/needle", {"zerpm1/needle.bmp", &engine_needle, 0}},
            {"zelfuel/background", {"zelfuel/background.bmp", &fuel_face, 0}},
            {"zelfuel/needle", {"zelfuel/needle.bmp", &fuel_needle, 0}},
            {"zelfuel/overlay", {"zelfuel/overlay.bmp", &overlays, 0}},
            {"zerfuel/background", {"zerfuel/background.bmp", &fuel_face, 0}},
            {"zerfuel/needle", {"zerfuel/needle.bmp", &fuel_needle, 0}},
            {"zerfuel/overlay", {"zerfuel/overlay.bmp", &overlays, 1}},
            {"zemags/background", {"zemags/background.bmp", &switches, 0}},
            {"zemags/switch_off", {"zemags/switch_off.bmp", &switches, 1}},
            {"zemags/switch_on", {"zemags/switch_on.bmp", &switches, 2}},
            {"ovtrim/background", {"ovtrim/background.bmp", &trims, 0}},
            {"ovtrim/lamp_off", {"ovtrim/lamp_off.bmp", &trims, 1}},
            {"ovtrim/lamp_on", {"ovtrim/lamp_on.bmp", &trims, 2}},
            {"ovtrim/marker", {"ovtrim/marker.bmp", &trims, 3}},
        };
        std::map<std::string, Image> shown;  // what each file holds, back in RGB
        for (const auto& [name, out] : outputs) {
            write_file(o.art / out.file, encode_bmp(out.group->palette, out.group->images[out.index]));
            // Taken back from the palette rather than from the drawing, so the sheet, the zooms
            // and the preview show the colours as the files hold them.
            shown[name] = out.group->rgb(out.index);
        }
        write_file(o.panels / "twin/background.bmp", encode_bmp(panel_q.palette, panel_q.images[0]));
        const std::string layout = layout_text();
        write_file(o.panels / "twin/layout.txt", std::vector<uint8_t>(layout.begin(), layout.end()));
        const Image panel_shown = panel_q.rgb(0);

        if (!o.sheet.empty() || !o.zoom.empty()) {
            const Image preview = compose_preview(panel_shown, shown);
            std::vector<SheetSection> sections;
            for (const auto& [name, out] : outputs) {
                const std::string module = name.substr(0, name.find('/'));
                // The emptiness test comes first because back() on an empty vector is undefined.
                if (sections.empty() || sections.back().title != module) sections.push_back({module, {}});
                const Image& im = shown[name];
                sections.back().images.push_back(
                    {out.file.filename().string() + "  " + std::to_string(im.width) + " x " + std::to_string(im.height),
                     im});
            }
            sections.push_back(
                {"twin panel",
                 {{"background.bmp  " + std::to_string(panel_shown.width) + " x " + std::to_string(panel_shown.height),
                   panel_shown}}});
            if (!o.sheet.empty()) write_sheet(o.sheet, font, sections, {"gauges at sample readings", preview});
            if (!o.zoom.empty()) {
                for (const auto& [name, im] : shown) {
                    // A copy, since map keys are const. The slash becomes an underscore to keep
                    // all the zooms in one folder: "zemap2/needle" is written as
                    // zemap2_needle.png.
                    std::string file = name;
                    std::replace(file.begin(), file.end(), '/', '_');
                    write_zoomed(o.zoom / (file + ".png"), im);
                }
                write_zoomed(o.zoom / "twin_panel.png", panel_shown);
                write_zoomed(o.zoom / "twin_preview.png", preview);
            }
        }
    } catch (const std::exception& e) {
        // Files written before the exception stay on disk.
        std::fprintf(stderr, "artgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
