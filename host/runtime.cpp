#include "runtime.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "safety.h"
#include "draw.h"
#include "fault_box.h"
#include "needle.h"
#include "text.h"
#include "blend.h"
#include "turn.h"

namespace gb {
namespace {

// The host's record for a static image, whose address goes into the
// element's image_record. Its second and third words are the image's width
// and height: MouseListInstall is handed the second word's address and reads
// the gauge's size there.
struct ImageRecord {
    static constexpr uint32_t magic_value = 0x474D4948;  // "HIMG"
    uint32_t magic = magic_value;
    int32_t width = 0, height = 0;
    uint32_t element = 0;  // index in the gauge's element list
};

// Image records are handed to modules, so they live in pages of their own,
// apart from the host's heap: a module that writes past its record reaches
// other image records at worst, never what the heap keeps of itself.
class ImageRecordPages {
public:
    static ImageRecord* take() {
        std::lock_guard lock(mutex());
        std::vector<ImageRecord*>& free = slots();
        if (free.empty()) {
            constexpr size_t page = 64 * 1024;
            void* p = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!p) throw std::bad_alloc();
            for (size_t i = page / sizeof(ImageRecord); i-- > 0;) free.push_back(static_cast<ImageRecord*>(p) + i);
        }
        ImageRecord* r = free.back();
        free.pop_back();
        return new (r) ImageRecord;
    }
    static void give(ImageRecord* r) {
        std::lock_guard lock(mutex());
        slots().push_back(r);
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<ImageRecord*>& slots() {
        static std::vector<ImageRecord*> free;
        return free;
    }
};

struct GiveImageRecord {
    void operator()(ImageRecord* r) const { ImageRecordPages::give(r); }
};

// What an element draws, as far as its pixels depend on it: the same
// values draw the same pixels.
struct Drawn {
    ElementKind kind{};
    const Image* image = nullptr;  // none: nothing drawn
    int left = 0, top = 0;         // images: where the top-left pixel goes
    double direction = 0;          // needle: degrees clockwise from up
    PixelPoint pivot{}, at{};      // needle
    bool operator==(const Drawn& o) const {
        return kind == o.kind && image == o.image && left == o.left && top == o.top && direction == o.direction &&
               pivot.x == o.pivot.x && pivot.y == o.pivot.y && at.x == o.at.x && at.y == o.at.y;
    }
};

// What an element draws and where: the pixels it covers.
struct Drawing {
    Drawn drawn;
    Turn place;  // where it lies: the pixels it covers, and for a needle its turn
    const Region& footprint() const { return place.footprint; }
};

// The host's own record of one element of an installed gauge.
struct HostElement {
    ElementHeader* e = nullptr;
    const Image* image = nullptr;                           // static image, needle, slider
    const TurnImage* turn_image = nullptr;                  // needle: its image framed for turning
    std::vector<std::pair<uint32_t, const Image*>> states;  // icon: bitmap id and image of each state
    std::unique_ptr<ImageRecord, GiveImageRecord> record;   // static image
    NeedleTable table;
    double direction = 0.0;     // needle: unwrapped degrees, as drawn
    double reading = 0.0;       // needle reading, icon value, slider y value
    double dx = 0.0, dy = 0.0;  // slider offsets in background pixels
    int state = 0;              // icon
    bool updated = false;
    Drawing last;                                                      // what the element drew at the last draw
    double last_direction = std::numeric_limits<double>::quiet_NaN();  // needle: `direction` then, unwrapped
};

// A module file loaded once for all its placements, with its bitmaps
// prepared on first use.
struct LoadedModule {
    std::string key;
    std::unique_ptr<Module> module;
    std::vector<uint32_t> bitmap_ids;  // ascending
    std::map<std::pair<uint32_t, bool>, std::unique_ptr<Image>> images;
    std::map<const Image*, std::unique_ptr<TurnImage>> turn_images;
    // Variables this module's code looked up that lie in a module's writable data (lookup_variable).
    std::vector<const ModuleVariable*> proven_variables;

    const TurnImage* turn_image(const Image* image) {
        auto& slot = turn_images[image];
        if (!slot) slot = std::make_unique<TurnImage>(prepare_turn(*image));
        return slot.get();
    }

    const Image* image(uint32_t id, bool transparent_black, std::string* error) {
        auto& slot = images[{id, transparent_black}];
        if (slot) return slot.get();
        auto bytes = module->bitmap(id);
        if (!bytes) {
            if (error) *error = "bitmap " + hex(id) + " is missing";
            return nullptr;
        }
        std::string why;
        auto dib = parse_dib(*bytes, &why);
        if (!dib) {
            if (error) *error = "bitmap " + hex(id) + ": " + why;
            return nullptr;
        }
        slot = std::make_unique<Image>(prepare(*dib, transparent_black));
        return slot.get();
    }
};

std::string full_path(const std::string& path) {
    char buffer[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : path;
}

// Tokens 0 and 1 bind nothing: the module's own value stays.
bool binds(uint32_t token) { return token > 1; }

// Fractional offsets land on whole pixels, halves rounding down the screen.
int whole_pixels(double v) { return floor_int(std::clamp(v, -1e6, 1e6) + 0.5); }

// An icon value names its state; fractions are cut toward zero, everything
// outside the states (NaN included) goes to the nearest end.
int icon_state(double v, int count) {
    if (count <= 1 || !(v >= 1.0)) return 0;
    if (v >= double(count - 1)) return count - 1;
    return int(v);
}

}  // namespace

struct Gauge::State {
    LoadedModule* loaded = nullptr;
    GaugeHeader* header = nullptr;
    ElementHeader* root = nullptr;
    std::string name;
    int background_width = 0, background_height = 0;
    bool installed = false;
    std::vector<HostElement> elements;
    Canvas canvas;

    // The kept picture. `canvas` holds the elements as last drawn; `base`
    // what lies under the first element that can change: the leading static
    // images, drawn once. A draw restores from it and redraws only where
    // an element's drawing changed.
    bool kept = false;           // canvas and records agree
    size_t base_count = 0;       // leading static images, in the base
    const Rgba* base = nullptr;  // canvas-sized pixels, or null for clear
    Canvas base_canvas;          // the base, when it is more than the background image
    Region changed;              // canvas pixels changed since the panel last took them
    Region repair;               // room for the pixels a draw repairs
    // How compose last placed this gauge on the panel.
    struct Shown {
        bool installed = false;
        int x = 0, y = 0, width = 0, height = 0, canvas_width = 0, canvas_height = 0;
        bool operator==(const Shown&) const = default;
    } shown;

    MouseRect* mouse_list = nullptr;  // as handed to MouseListInstall
    std::vector<MouseRect> mouse;     // its records up to EndOfList, read once proven safe
    bool mouse_registered = false;
    int mouse_width = 0, mouse_height = 0;

    std::vector<std::string> faults;
    std::set<std::string> fault_set;
    void fault(const std::string& what) {
        if (fault_set.insert(what).second) faults.push_back(loaded->module->file_name() + ": " + what);
    }

    // The list service at work on the tree, while one is: a module that
    // calls another on the same tree meanwhile is refused.
    const char* busy = nullptr;
};

Gauge::Gauge() : s_(std::make_unique<State>()) {}
Gauge::~Gauge() = default;
const std::string& Gauge::name() const { return s_->name; }
Module& Gauge::module() const { return *s_->loaded->module; }
GaugeHeader* Gauge::header() const { return s_->header; }
const Canvas& Gauge::canvas() const { return s_->canvas; }
int Gauge::background_width() const { return s_->background_width; }
int Gauge::background_height() const { return s_->background_height; }
bool Gauge::installed() const { return s_->installed; }
const std::vector<std::string>& Gauge::faults() const { return s_->faults; }
bool Gauge::faulted() const { return s_->loaded->module->faulted(); }
const std::string& Gauge::fault() const { return s_->loaded->module->fault(); }

Gauge::Memory Gauge::memory() const {
    const State& st = *s_;
    const auto pixels = [](const Canvas& c) { return c.pixels.capacity() * sizeof(Rgba); };
    const auto region = [](const Region& r) { return r.rows.capacity() * sizeof(Span); };
    Memory m;
    m.placement = sizeof(Gauge) + sizeof(State) + pixels(st.canvas) + pixels(st.base_canvas) + region(st.changed) +
                  region(st.repair) + st.elements.capacity() * sizeof(HostElement) +
                  st.mouse.capacity() * sizeof(MouseRect);
    for (const HostElement& he : st.elements)
        m.placement += region(he.last.footprint()) + he.states.capacity() * sizeof(he.states[0]) +
                       (he.record ? sizeof(ImageRecord) : 0) + he.table.values.capacity() * 2 * sizeof(double);
    for (const auto& [key, image] : st.loaded->images)
        m.module += sizeof(Image) + image->pixels.capacity() * sizeof(Rgba) +
                    image->runs.capacity() * sizeof(Image::Run) + image->row_bounds.capacity() * sizeof(Span);
    for (const auto& [image, turn] : st.loaded->turn_images)
        m.module +=
            sizeof(TurnImage) + turn->framed.capacity() * sizeof(Rgba) + turn->block.capacity() * sizeof(uint32_t);
    return m;
}

std::vector<ElementReport> Gauge::report() const {
    std::vector<ElementReport> out;
    for (const HostElement& he : s_->elements) {
        ElementReport r;
        const ElementHeader* e = he.e;
        r.kind = element_kind_label(e->kind);
        r.bitmap = e->resource_id;
        r.left = e->position.x - e->offset.x, r.top = e->position.y - e->offset.y;
        if (he.image)
            r.width = he.image->width, r.height = he.image->height;
        else if (!he.states.empty())
            r.width = he.states[0].second->width, r.height = he.states[0].second->height;
        if (e->kind == ElementKind::Needle) {
            const auto* n = reinterpret_cast<const NeedleElement*>(e);
            r.pivot = e->position;
            for (int i = 0; i < n->point_count && size_t(i) < he.table.values.size(); ++i)
                r.table_points.push_back(n->points[i].point);
        }
        switch (e->kind) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle:
                if (he.updated) r.reading = he.reading;
                r.direction = normalize_degrees(he.direction);
                break;
            case ElementKind::Slider:
                if (he.updated) r.reading = he.reading;
                r.slider_top_left = {e->position.x - e->offset.x + he.dx, e->position.y - e->offset.y + he.dy};
                break;
            case ElementKind::Icon:
                if (he.updated) r.reading = he.reading;
                r.icon_state = he.state;
                if (size_t(he.state) < he.states.size()) r.bitmap = he.states[size_t(he.state)].first;
                break;
        }
        out.push_back(std::move(r));
    }
    return out;
}

PointInfo Gauge::info(int gx, int gy) const {
    PointInfo p;
    const State& st = *s_;
    if (!st.mouse_registered || gx < 0 || gy < 0 || gx >= st.mouse_width || gy >= st.mouse_height) return p;
    int child = 0;
    for (const MouseRect& r : st.mouse) {
        if (r.kind == MouseRectKind::Parent && p.help_id == 0) p.help_id = r.help_id;
        if (r.kind != MouseRectKind::Child) continue;
        const MouseBox& b = r.box;
        if (p.area < 0 && gx >= b.x && gy >= b.y && int64_t(gx) < int64_t(b.x) + b.width &&
            int64_t(gy) < int64_t(b.y) + b.height) {
            p.area = child;
            p.cursor = r.cursor;
        }
        ++child;
    }
    return p;
}

std::vector<AreaReport> Gauge::areas() const {
    std::vector<AreaReport> out;
    if (!s_->mouse_registered) return out;
    int child = 0;
    for (const MouseRect& r : s_->mouse) {
        if (r.kind != MouseRectKind::Parent && r.kind != MouseRectKind::Child) continue;
        AreaReport a;
        a.area = r.kind == MouseRectKind::Child ? child++ : -1;
        a.box = r.box;
        a.help_id = r.help_id;
        a.cursor = r.cursor;
        a.clickable = r.kind == MouseRectKind::Child && (r.mouse_flags & MouseLeftSingle) != 0;
        a.event = r.event_id;
        a.handler = r.handler != nullptr;
        out.push_back(a);
    }
    return out;
}

namespace {

// What the element draws now, from its host record and the positions in
// its module record (a module may move an element between draws). Inline:
// a draw asks it of every element, and mostly only to compare it with the
// last.
[[gnu::always_inline]] inline Drawn drawn_now(const HostElement& he) {
    const ElementHeader* e = he.e;
    Drawn d{.kind = e->kind, .left = e->position.x - e->offset.x, .top = e->position.y - e->offset.y};
    switch (e->kind) {
        case ElementKind::StaticImage:
            d.image = he.image;
            break;
        case ElementKind::Needle:
            // The same unwrapped direction as at the last draw folds to the same direction.
            d = {.kind = e->kind,
                 .image = he.image,
                 .direction =
                     he.direction == he.last_direction ? he.last.drawn.direction : normalize_degrees(he.direction),
                 .pivot = e->offset,
                 .at = e->position};
            break;
        case ElementKind::Slider:
            d.image = he.image;
            d.left += whole_pixels(he.dx), d.top += whole_pixels(he.dy);
            break;
        case ElementKind::Icon:
            if (size_t(he.state) < he.states.size()) d.image = he.states[size_t(he.state)].second;
            break;
    }
    return d;
}

// What the element draws now, and where that lies on a w x h canvas (in
// `d`, whose room is reused).
void take_drawing(Drawing& d, const HostElement& he, int w, int h) {
    d.drawn = drawn_now(he);
    const Drawn& n = d.drawn;
    if (!n.image)
        d.place.footprint.clear();
    else if (n.kind == ElementKind::Needle)
        place_turn(d.place, *n.image, n.pivot, n.at, n.direction, w, h);
    else
        image_footprint(d.place.footprint, *n.image, n.left, n.top, w, h);
}

void paint(const Surface& s, const HostElement& he, const Drawing& d, const Region* clip, DrawCounts& counts) {
    if (!d.drawn.image) return;
    if (d.drawn.kind == ElementKind::Needle) {
        if (he.turn_image) counts.needle_pixels += draw_turn(s, *he.turn_image, d.place, clip);
    } else {
        draw_image(s, *d.drawn.image, d.drawn.left, d.drawn.top, clip);
    }
}

// The start of a whole picture: a background that fills the canvas is
// copied whole, clear pixels and all, and counts as drawn (1 is returned);
// otherwise the canvas is cleared (0).
size_t start_whole(Canvas& canvas, const Drawn* background) {
    const Drawn* bg = background;
    if (bg && bg->kind == ElementKind::StaticImage && bg->image && bg->image->width == canvas.width &&
        bg->image->height == canvas.height && bg->left == 0 && bg->top == 0) {
        std::copy(bg->image->pixels.begin(), bg->image->pixels.end(), canvas.pixels.begin());
        return 1;
    }
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), Rgba{});
    return 0;
}

}  // namespace

struct Host::Impl {
    Host& host;
    Aircraft& aircraft;
    std::vector<std::unique_ptr<LoadedModule>> modules;
    std::vector<std::unique_ptr<Gauge>> gauges;
    std::vector<RefusedPlacement> refused;
    Gauge* current = nullptr;  // the gauge whose routine is running
    // The panel picture compose keeps, and the background it was made on.
    Canvas panel;
    const Canvas* panel_background = nullptr;
    DrawCounts counts;
    std::vector<std::string> finished;  // what the modules' ends did wrong (finish)

    // Makes `g` the current gauge while one of its routines runs.
    struct Serving {
        Impl& impl;
        Gauge* previous;
        Serving(Impl& i, Gauge* g) : impl(i), previous(i.current) { i.current = g; }
        ~Serving() { impl.current = previous; }
    };

    // The gauge an element service serves: the current one, if `root` is
    // its root and no other list service is at work on its tree.
    Gauge* serving(ElementHeader* root, const char* service) {
        if (!current) return nullptr;
        if (current->s_->root != root) {
            current->s_->fault(std::string(service) + " was handed an element that is not the gauge's root");
            return nullptr;
        }
        return idle(service);
    }

    // The current gauge, unless a list service is at work on its tree.
    Gauge* idle(const char* service) {
        if (!current) return nullptr;
        Gauge::State& st = *current->s_;
        if (st.busy) {
            st.fault(std::string(service) + " was called while " + st.busy + " was at work on the tree; refused");
            return nullptr;
        }
        return current;
    }

    // Marks the tree as being worked on by `service` for the lifetime of the mark.
    struct Busy {
        Gauge::State& st;
        Busy(Gauge* g, const char* service) : st(*g->s_) { st.busy = service; }
        ~Busy() { st.busy = nullptr; }
    };

    LoadedModule* module_with_handle(uint32_t handle) {
        for (auto& m : modules)
            if (m->module->handle() == handle) return m.get();
        return nullptr;
    }
    LoadedModule* module_holding(const void* p, size_t bytes) {
        for (auto& m : modules)
            if (m->module->contains(p, bytes)) return m.get();
        return nullptr;
    }

    void refresh(ModuleVariable& v) {
        if (binds(v.token)) v.value = aircraft.get(v.token);
    }
    // The value an element shows: its variable refreshed, then its callback
    // through the guard. Nullopt when the callback failed (the module is
    // then faulted).
    std::optional<double> value_of(Gauge::State& st, ModuleVariable& v, ValueCallback callback, const char* label,
                                   int element) {
        refresh(v);
        if (!callback) return v.value;
        const CallResult r = st.loaded->module->call({label, element}, reinterpret_cast<const void*>(callback),
                                                     {uint32_t(uintptr_t(&v))}, Returns::Float);
        if (!r.ok) return std::nullopt;
        return r.value;
    }

    // A call of one of the gauge's header routines through the guard.
    bool call(Gauge& g, const char* label, const void* routine, std::initializer_list<uint32_t> args = {}) {
        Serving serving(*this, &g);
        return g.s_->loaded->module->call({label}, routine, args).ok;
    }

    // Lets go of what the host holds for a gauge whose module faulted: its
    // elements, image records, mouse list and canvas. Nothing of the module
    // runs again.
    void release(Gauge& g);

    void add_element(Gauge::State& st, LoadedModule* lm, ElementHeader* e, int depth);
    static void draw_whole(Gauge::State& st, DrawCounts& counts);
    static void draw_kept(Gauge::State& st, DrawCounts& counts);
};

void Host::Impl::release(Gauge& g) {
    Gauge::State& st = *g.s_;
    Module& m = *st.loaded->module;
    for (HostElement& he : st.elements)
        if (he.e->kind == ElementKind::StaticImage && in_writable_data(m, he.e, sizeof(StaticImageElement))) {
            auto* si = reinterpret_cast<StaticImageElement*>(he.e);
            if (si->image_record == he.record.get()) si->image_record = nullptr;
        }
    st.elements.clear();
    st.mouse.clear();
    st.mouse_list = nullptr;
    st.mouse_registered = false;
    st.installed = false;
    st.canvas = Canvas();
    st.kept = false;
}

// The whole picture drawn afresh, and the base made from it.
void Host::Impl::draw_whole(Gauge::State& st, DrawCounts& counts) {
    ++counts.whole_draws;
    Canvas& canvas = st.canvas;
    const Surface s = surface_of(canvas);
    for (HostElement& he : st.elements)
        take_drawing(he.last, he, canvas.width, canvas.height), he.last_direction = he.direction;
    const size_t first = start_whole(canvas, st.elements.empty() ? nullptr : &st.elements[0].last.drawn);
    counts.restored += long(canvas.pixels.size());
    // The base: those first elements that are static images, as drawn.
    st.base_count = 0;
    while (st.base_count < st.elements.size() && st.elements[st.base_count].last.drawn.kind == ElementKind::StaticImage)
        ++st.base_count;
    for (size_t i = first; i < st.base_count; ++i) paint(s, st.elements[i], st.elements[i].last, nullptr, counts);
    if (st.base_count == first) {
        st.base_canvas = Canvas();
        st.base = first ? st.elements[0].last.drawn.image->pixels.data() : nullptr;
    } else {
        st.base_canvas = canvas;
        st.base = st.base_canvas.pixels.data();
    }
    for (size_t i = st.base_count; i < st.elements.size(); ++i)
        paint(s, st.elements[i], st.elements[i].last, nullptr, counts);
    st.kept = true;
    st.changed = rectangle(0, 0, canvas.width, canvas.height);
}

// A draw of the kept picture. Where no element's drawing changed, the
// picture stays as it is. Each element whose drawing changed is repaired on
// its own: over its old footprint and its new, the base is put back and
// every element that meets them is drawn again over it, in tree order,
// clipped to them. Each such pixel then goes through the same steps, on the
// same values, as in a whole draw, so it comes out the same (and a pixel
// repaired twice comes out the same twice).
//
// When no later element meets the new footprint, the element is drawn last
// wherever it now is: only the old footprint is repaired (the base put back
// and the other elements that meet it drawn again, clipped to it), and the
// element is then drawn whole over what is there. In the old footprint a
// pixel still gets the steps of a whole draw (the element comes last there
// too); in the rest of the new one the picture already holds everything the
// element goes over, and nothing goes over it.
void Host::Impl::draw_kept(Gauge::State& st, DrawCounts& counts) {
    ++counts.gauge_draws;
    Canvas& canvas = st.canvas;
    bool whole = !st.kept;
    for (size_t i = 0; i < st.base_count && !whole; ++i)
        whole = !(drawn_now(st.elements[i]) == st.elements[i].last.drawn);
    if (whole) return draw_whole(st, counts);
    const Surface s = surface_of(canvas);
    for (size_t i = st.base_count; i < st.elements.size(); ++i) {
        HostElement& he = st.elements[i];
        if (drawn_now(he) == he.last.drawn) continue;
        Region& repair = st.repair;
        repair = he.last.footprint();
        take_drawing(he.last, he, canvas.width, canvas.height), he.last_direction = he.direction;
        const Region& fresh = he.last.footprint();
        bool last = true;
        for (size_t k = i + 1; k < st.elements.size() && last; ++k)
            last = !st.elements[k].last.footprint().meets(fresh);
        if (!last) repair.cover(fresh);
        restore(s, st.base, repair);
        counts.restored += repair.pixels();
        for (size_t k = st.base_count; k < st.elements.size(); ++k)
            if ((k != i || !last) && st.elements[k].last.footprint().meets(repair))
                paint(s, st.elements[k], st.elements[k].last, &repair, counts);
        st.changed.cover(repair);
        if (last) {
            paint(s, he, he.last, nullptr, counts);
            st.changed.cover(fresh);
        }
    }
}

void Host::Impl::add_element(Gauge::State& st, LoadedModule* lm, ElementHeader* e, int depth) {
    if (!e || depth > int(max_elements) || st.elements.size() >= max_elements) return;
    const size_t index = st.elements.size();
    st.elements.emplace_back();
    HostElement& he = st.elements.back();
    he.e = e;
    const bool clear_black = (e->image_flags & ImageTransparent) != 0;
    const auto image = [&](uint32_t id) -> const Image* {
        if (!lm) return nullptr;
        std::string why;
        const Image* img = lm->image(id, clear_black, &why);
        if (!img) st.fault(why);
        return img;
    };
    switch (e->kind) {
        case ElementKind::StaticImage: {
            he.image = image(e->resource_id);
            he.record.reset(ImageRecordPages::take());
            if (he.image) he.record->width = he.image->width, he.record->height = he.image->height;
            he.record->element = uint32_t(index);
            reinterpret_cast<StaticImageElement*>(e)->image_record = he.record.get();
            break;
        }
        case ElementKind::Needle: {
            auto* n = reinterpret_cast<NeedleElement*>(e);
            he.image = image(e->resource_id);
            if (he.image) he.turn_image = lm->turn_image(he.image);
            he.table = make_table(e->position, n->points, n->point_count);
            he.direction = he.table.directions.empty() ? 0.0 : he.table.directions[0];
            break;
        }
        case ElementKind::Slider:
            he.image = image(e->resource_id);
            break;
        case ElementKind::Icon: {
            // State 0 is the element's bitmap, state n the n-th bitmap id above it.
            const int count = reinterpret_cast<IconElement*>(e)->state_count;
            if (lm) {
                auto id = std::lower_bound(lm->bitmap_ids.begin(), lm->bitmap_ids.end(), e->resource_id);
                for (int n = 0; n < std::max(count, 1) && id != lm->bitmap_ids.end(); ++n, ++id)
                    if (const Image* img = image(*id)) he.states.emplace_back(*id, img);
            }
            if (he.states.size() < size_t(std::max(count, 1)))
                st.fault("icon " + hex(e->resource_id) + " lacks images for its states");
            break;
        }
    }
    for (ElementHeader** c = e->children; c && *c; ++c) add_element(st, lm, *c, depth + 1);
}

Host::Host(Aircraft& aircraft)
    : impl_(std::make_unique<Impl>(Impl{*this, aircraft, {}, {}, {}, nullptr, {}, nullptr, {}})) {
    set_service_handler(this);
}

Host::~Host() {
    for (auto& g : impl_->gauges) kill(*g);
    impl_->gauges.clear();
    impl_->modules.clear();  // module deinit, then unload
    if (service_handler() == this) set_service_handler(nullptr);
}

Aircraft& Host::aircraft() const { return impl_->aircraft; }
const DrawCounts& Host::counts() const { return impl_->counts; }

std::vector<Gauge*> Host::gauges() const {
    std::vector<Gauge*> out;
    for (auto& g : impl_->gauges) out.push_back(g.get());
    return out;
}

Gauge* Host::place(const std::string& module_path, int x, int y, int width, int height, std::string* error,
                   RefusedPlacement* refused, const std::string& panel_folder) {
    // The size a refused placement takes: as given, else the background's, when the file holds one.
    std::pair<int, int> size{width > 0 ? width : 100, height > 0 ? height : 100};
    const auto fail = [&](const std::string& why) -> Gauge* {
        if (error) *error = why;
        std::string name = module_path.substr(module_path.find_last_of("/\\") + 1);
        if (name.size() > 4 && same_name(name.substr(name.size() - 4), ".gau")) name.resize(name.size() - 4);
        if (refused) *refused = {printable(name), why, x, y, size.first, size.second};
        return nullptr;
    };
    const std::string key = full_path(module_path);
    LoadedModule* lm = nullptr;
    for (auto& m : impl_->modules)
        if (m->key == key) lm = m.get();
    if (!lm) {
        std::string why;
        std::vector<std::string> folders;
        if (!panel_folder.empty()) folders.push_back(panel_folder);
        folders.insert(folders.end(), library_folders.begin(), library_folders.end());
        auto module = Module::load(module_path, &why, folders);
        if (!module) return fail(why);
        if (width <= 0 || height <= 0)
            if (auto bytes = module->bitmap(BackgroundBitmap))
                if (auto dib = parse_dib(*bytes, nullptr))
                    size = {width > 0 ? width : dib->width, height > 0 ? height : dib->height};
        // Nothing of the module runs before its records are proven sound.
        const auto findings = check_safety(*module);
        if (!findings.empty()) {
            std::string line = module_path + ": refused: " + findings[0].where + ": " + findings[0].message;
            if (findings.size() > 1) line += " (and " + std::to_string(findings.size() - 1) + " more)";
            return fail(line);
        }
        if (!module->start(&why)) return fail(module_path + ": refused: " + why);
        auto entry = std::make_unique<LoadedModule>();
        entry->key = key;
        entry->bitmap_ids = module->bitmap_ids();
        std::sort(entry->bitmap_ids.begin(), entry->bitmap_ids.end());
        entry->bitmap_ids.erase(std::unique(entry->bitmap_ids.begin(), entry->bitmap_ids.end()),
                                entry->bitmap_ids.end());
        entry->module = std::move(module);
        lm = entry.get();
        impl_->modules.push_back(std::move(entry));
    }
    if (lm->module->faulted()) return fail(lm->module->fault());

    auto g = std::make_unique<Gauge>();
    Gauge::State& st = *g->s_;
    st.loaded = lm;
    st.header = lm->module->gauge();
    st.root = st.header->root_elements[0];
    st.name = printable(st.header->name);
    for (const std::string& finding : lm->module->findings()) st.fault(finding);
    std::string why;
    const Image* background = lm->image(st.root->resource_id, (st.root->image_flags & ImageTransparent) != 0, &why);
    if (!background) return fail(module_path + ": " + why);
    st.background_width = background->width;
    st.background_height = background->height;
    g->x = x, g->y = y;
    g->width = width > 0 ? width : st.background_width;
    g->height = height > 0 ? height : st.background_height;
    impl_->gauges.push_back(std::move(g));
    return impl_->gauges.back().get();
}

void Host::install(Gauge& g) {
    Gauge::State& st = *g.s_;
    if (st.installed || g.faulted()) return;
    st.installed = true;
    if (!impl_->call(g, "install", reinterpret_cast<const void*>(st.header->install), {st.loaded->module->handle()})) {
        impl_->release(g);
        return;
    }
    if (st.elements.empty()) st.fault("install did not hand its elements to ElementListInstall");
    if (!impl_->call(g, "initialize", reinterpret_cast<const void*>(st.header->initialize))) impl_->release(g);
}

void Host::kill(Gauge& g) {
    if (!g.s_->installed) return;
    if (g.faulted() || !impl_->call(g, "kill", reinterpret_cast<const void*>(g.s_->header->kill))) impl_->release(g);
    g.s_->installed = false;
}

void Host::update(Gauge& g) {
    if (!g.s_->installed) return;
    if (g.faulted() || !impl_->call(g, "update", reinterpret_cast<const void*>(g.s_->header->update)))
        impl_->release(g);
}

void Host::draw(Gauge& g) {
    if (!g.s_->installed) return;
    if (g.faulted() || !impl_->call(g, "draw", reinterpret_cast<const void*>(g.s_->header->draw))) impl_->release(g);
}

void Host::tick() {
    impl_->aircraft.time += 1.0 / update_rate_hz;
    for (auto& g : impl_->gauges) {
        update(*g);
        draw(*g);
    }
}

ClickResult Host::click(Gauge& g, int gx, int gy) {
    ClickResult result;
    result.at = g.info(gx, gy);
    if (result.at.area < 0) return result;
    Gauge::State& st = *g.s_;
    const MouseRect* area = nullptr;
    int child = 0;
    for (const MouseRect& r : st.mouse)
        if (r.kind == MouseRectKind::Child && child++ == result.at.area) area = &r;
    if (!area || !(area->mouse_flags & MouseLeftSingle)) return result;
    if (area->event_id != 0) {
        impl_->aircraft.send_event(area->event_id, 0, st.name + " area " + std::to_string(result.at.area));
        result.event_sent = area->event_id;
    } else if (area->handler && !g.faulted()) {
        Impl::Serving serving(*impl_, &g);
        const CallResult r =
            st.loaded->module->call({"mouse handler of area", result.at.area},
                                    reinterpret_cast<const void*>(area->handler), {uint32_t(gx), uint32_t(gy)});
        if (r.ok)
            result.handler_result = int32_t(r.word);
        else
            impl_->release(g);
    }
    return result;
}

Canvas Host::draw_afresh(const Gauge& g) const {
    const Gauge::State& st = *g.s_;
    Canvas canvas(st.canvas.width, st.canvas.height);
    if (!st.kept) return st.canvas;  // not drawn since its elements were installed
    std::vector<Drawing> now(st.elements.size());
    for (size_t i = 0; i < now.size(); ++i) take_drawing(now[i], st.elements[i], canvas.width, canvas.height);
    const Surface s = surface_of(canvas);
    DrawCounts counts;
    for (size_t i = start_whole(canvas, now.empty() ? nullptr : &now[0].drawn); i < now.size(); ++i)
        paint(s, st.elements[i], now[i], nullptr, counts);
    return canvas;
}

Canvas Host::compose_afresh(const Canvas& background) const {
    Canvas out = background;
    const Surface s = surface_of(out);
    for (auto& g : impl_->gauges) {
        if (g->faulted())
            draw_fault_box(out, g->x, g->y, g->width, g->height, g->name());
        else if (g->installed())
            draw_canvas(s, g->canvas(), g->x, g->y, g->width, g->height);
    }
    for (const RefusedPlacement& r : impl_->refused) draw_fault_box(out, r.x, r.y, r.width, r.height, r.name);
    return out;
}

const Canvas& Host::compose(const Canvas& background) {
    Impl& m = *impl_;
    Canvas& panel = m.panel;
    // A faulted gauge and a refused placement show as crossed boxes painted
    // over what lies beneath: a panel with one is composed whole each time.
    bool boxes = !m.refused.empty();
    for (auto& g : m.gauges) boxes = boxes || g->faulted();
    if (boxes) {
        panel = compose_afresh(background);
        m.panel_background = nullptr;  // the next picture starts afresh too
        return panel;
    }
    const auto shown_now = [](const Gauge& g) {
        return Gauge::State::Shown{g.installed(), g.x, g.y, g.width, g.height, g.canvas().width, g.canvas().height};
    };
    if (m.panel_background != &background || panel.width != background.width || panel.height != background.height) {
        panel = background;
        m.panel_background = &background;
        const Surface s = surface_of(panel);
        for (auto& g : m.gauges) {
            if (g->installed()) draw_canvas(s, g->canvas(), g->x, g->y, g->width, g->height);
            g->s_->shown = shown_now(*g);
            g->s_->changed.clear();
        }
        return panel;
    }
    // Only where a gauge's picture changed, or a gauge came, went or moved,
    // each repaired on its own: the background put back there and every
    // gauge over it drawn again, in order, clipped to it (the same steps for
    // each of those pixels as a whole composition takes).
    const Surface s = surface_of(panel);
    const auto repair = [&](const Region& r) {
        if (r.rows.empty()) return;
        restore(s, background.pixels.data(), r);
        m.counts.panel_pixels += r.pixels();
        for (auto& g : m.gauges)
            if (g->installed() && r.meets(g->x, g->y, g->x + g->width, g->y + g->height))
                draw_canvas(s, g->canvas(), g->x, g->y, g->width, g->height, &r);
    };
    for (auto& g : m.gauges) {
        Gauge::State& st = *g->s_;
        const Gauge::State::Shown now = shown_now(*g);
        if (!(now == st.shown)) {
            const Gauge::State::Shown before = st.shown;
            st.shown = now;
            for (const Gauge::State::Shown& p : {before, now})
                if (p.installed)
                    repair(rectangle(std::max(0, p.x), std::max(0, p.y), std::min(panel.width, p.x + p.width),
                                     std::min(panel.height, p.y + p.height)));
        } else if (now.installed && !st.changed.rows.empty()) {
            repair(canvas_footprint(st.canvas, st.changed, g->x, g->y, g->width, g->height, panel.width, panel.height));
        }
        st.changed.clear();
    }
    return panel;
}

Canvas Host::picture(const Gauge& g) const {
    if (!g.faulted()) return g.canvas();
    Canvas out(g.background_width(), g.background_height());
    draw_fault_box(out, 0, 0, out.width, out.height, g.name());
    return out;
}

void Host::refuse(RefusedPlacement placement) { impl_->refused.push_back(std::move(placement)); }
const std::vector<RefusedPlacement>& Host::refused() const { return impl_->refused; }

std::vector<std::string> Host::problems() const {
    std::vector<std::string> lines;
    const auto add = [&](std::string line) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    };
    for (const RefusedPlacement& r : impl_->refused) add(r.reason);
    for (const auto& g : impl_->gauges) {
        if (g->faulted())
            add(g->fault());
        else if (const auto& f = g->faults(); !f.empty())
            add(f.front() + (f.size() > 1 ? " (and " + std::to_string(f.size() - 1) + " more)" : ""));
    }
    for (const std::string& line : impl_->finished) add(line);
    return lines;
}

std::vector<std::string> Host::finish() {
    std::vector<std::string> said;
    for (auto& g : impl_->gauges) {
        const bool faulted = g->faulted();
        const size_t refused = g->faults().size();
        kill(*g);
        if (!faulted && g->faulted()) said.push_back(g->fault());
        for (size_t i = refused; i < g->faults().size(); ++i) said.push_back(g->faults()[i]);
    }
    const size_t before = impl_->finished.size();
    for (auto& lm : impl_->modules) {
        Module& m = *lm->module;
        const bool faulted = m.faulted();
        const size_t found = m.findings().size();
        m.stop();
        if (!faulted && m.faulted()) impl_->finished.push_back(m.fault());
        for (size_t i = found; i < m.findings().size(); ++i)
            impl_->finished.push_back(m.file_name() + ": " + m.findings()[i]);
    }
    said.insert(said.end(), impl_->finished.begin() + long(before), impl_->finished.end());
    return said;
}

// ---- the element services ----

uint32_t Host::element_list_query(ElementHeader*) { return 0; }

void Host::element_list_install(ElementHeader* root, uint32_t resource_handle) {
    Gauge* g = impl_->serving(root, "ElementListInstall");
    if (!g) return;
    Impl::Busy busy(g, "ElementListInstall");
    Gauge::State& st = *g->s_;
    LoadedModule* lm = impl_->module_with_handle(resource_handle);
    if (!lm)
        st.fault("ElementListInstall was handed resource handle " + hex(resource_handle) +
                 ", which is no loaded module");
    st.elements.clear();
    impl_->add_element(st, lm, root, 0);
    st.canvas = Canvas(st.background_width, st.background_height);
    st.kept = false;
    st.changed = rectangle(0, 0, st.canvas.width, st.canvas.height);
}

void Host::element_list_initialize(ElementHeader* root) { impl_->serving(root, "ElementListInitialize"); }

void Host::element_list_update(ElementHeader* root) {
    Gauge* g = impl_->serving(root, "ElementListUpdate");
    if (!g) return;
    Gauge::State& st = *g->s_;
    Impl::Busy busy(g, "ElementListUpdate");
    const double seconds = 1.0 / update_rate_hz;
    // A callback that fails faults the module: the update stops there.
    for (size_t i = 0; i < st.elements.size(); ++i) {
        HostElement& he = st.elements[i];
        const int element = int(i);
        switch (he.e->kind) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle: {
                auto* n = reinterpret_cast<NeedleElement*>(he.e);
                const auto reading =
                    impl_->value_of(st, n->variable, n->callback, "value callback of element", element);
                if (!reading) return;
                he.reading = *reading;
                he.direction = turn_toward(he.direction, direction_for(he.table, he.reading), n->max_rate * seconds);
                break;
            }
            case ElementKind::Slider: {
                // Each axis in turn, so a callback on x that changes the host's
                // variables is seen by y in the same update.
                auto* sl = reinterpret_cast<SliderElement*>(he.e);
                const auto offset = [&](SliderAxis& axis, const char* label, double& value) -> std::optional<double> {
                    const auto v = impl_->value_of(st, axis.variable, axis.callback, label, element);
                    if (!v) return std::nullopt;
                    value = *v;
                    const double o = axis.scale == 0.0 ? 0.0 : value * axis.scale;
                    return std::isfinite(o) ? o : 0.0;
                };
                double x_value = 0.0;
                const auto dx = offset(sl->x_axis, "x-axis callback of element", x_value);
                if (!dx) return;
                he.dx = *dx;
                const auto dy = offset(sl->y_axis, "y-axis callback of element", he.reading);
                if (!dy) return;
                he.dy = *dy;
                break;
            }
            case ElementKind::Icon: {
                auto* icon = reinterpret_cast<IconElement*>(he.e);
                const auto value =
                    impl_->value_of(st, icon->variable, icon->callback, "value callback of element", element);
                if (!value) return;
                he.reading = *value;
                he.state = icon_state(he.reading, int(he.states.size()));
                break;
            }
        }
        he.updated = true;
    }
}

void Host::element_list_generate(ElementHeader* root, uint32_t) { impl_->serving(root, "ElementListGenerate"); }

void Host::element_list_draw(ElementHeader* root) {
    Gauge* g = impl_->serving(root, "ElementListDraw");
    if (!g) return;
    Impl::Busy busy(g, "ElementListDraw");
    Impl::draw_kept(*g->s_, impl_->counts);
}

void Host::element_list_kill(ElementHeader* root) {
    Gauge* g = impl_->serving(root, "ElementListKill");
    if (!g) return;
    Impl::Busy busy(g, "ElementListKill");
    for (HostElement& he : g->s_->elements)
        if (he.e->kind == ElementKind::StaticImage) {
            auto* si = reinterpret_cast<StaticImageElement*>(he.e);
            if (si->image_record == he.record.get()) si->image_record = nullptr;
        }
    g->s_->elements.clear();
    g->s_->kept = false;
}

// ---- the mouse services ----

void Host::mouse_list_install(MouseRect* list, GaugeHeader* gauge, void* image_word) {
    Gauge* g = impl_->idle("MouseListInstall");
    if (!g) return;
    Gauge::State& st = *g->s_;
    st.mouse_list = nullptr;
    st.mouse.clear();
    st.mouse_registered = false;
    if (gauge != st.header) st.fault("MouseListInstall was handed a gauge header that is not the gauge's");
    const auto findings = check_mouse_list(*st.loaded->module, list);
    if (!findings.empty()) {
        st.fault("mouse list refused: " + findings[0].where + ": " + findings[0].message);
        return;
    }
    for (const MouseRect* r = list;; ++r) {
        st.mouse.push_back(*r);
        if (r->kind == MouseRectKind::EndOfList) break;
    }
    st.mouse_list = list;
    // The gauge's size, from the image record whose second word we were handed.
    st.mouse_width = st.background_width, st.mouse_height = st.background_height;
    bool found = false;
    for (const HostElement& he : st.elements)
        if (he.record && static_cast<void*>(&he.record->width) == image_word) {
            st.mouse_width = he.record->width, st.mouse_height = he.record->height;
            found = true;
        }
    if (!found) st.fault("MouseListInstall was handed no image record of the gauge; the background's size is used");
}

void Host::mouse_list_register(MouseRect* list, GaugeHeader*) {
    Gauge* g = impl_->idle("MouseListRegister");
    if (!g) return;
    if (list && list == g->s_->mouse_list)
        g->s_->mouse_registered = true;
    else
        g->s_->fault("MouseListRegister was handed a mouse list that was not installed");
}

void Host::mouse_list_unregister(MouseRect* list, GaugeHeader*) {
    Gauge* g = impl_->idle("MouseListUnregister");
    if (!g) return;
    Gauge::State& st = *g->s_;
    if (list && list == st.mouse_list) {
        st.mouse_registered = false;
        st.mouse_list = nullptr;
        st.mouse.clear();
    } else {
        st.fault("MouseListUnregister was handed a mouse list that was not installed");
    }
}

// ---- the aircraft ----

uint32_t Host::trigger_key_event(EventId event, int32_t value) {
    const std::string source = impl_->current ? impl_->current->name() + " TriggerKeyEvent" : "TriggerKeyEvent";
    impl_->aircraft.send_event(event, value, source);
    return 0;
}

void Host::lookup_variable(ModuleVariable* v) {
    // Only a variable in a module's own writable data is filled in. A
    // module's data stays where it is while the module is loaded (and the
    // modules are unloaded only with the host), so an address proven once
    // is remembered, by the module whose code asked: gauges look up the
    // same few variables on every update.
    LoadedModule* asking = impl_->current ? impl_->current->s_->loaded : nullptr;
    if (asking && std::find(asking->proven_variables.begin(), asking->proven_variables.end(), v) !=
                      asking->proven_variables.end()) {
        impl_->refresh(*v);
        return;
    }
    LoadedModule* lm = impl_->module_holding(v, sizeof *v);
    if (!lm || !in_writable_data(*lm->module, v, sizeof *v)) {
        if (impl_->current) impl_->current->s_->fault("LookupVariable was handed a variable outside the module's data");
        return;
    }
    if (asking) asking->proven_variables.push_back(v);
    impl_->refresh(*v);
}

}  // namespace gb
