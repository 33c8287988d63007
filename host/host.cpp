/*
 * Places gauge modules on a panel, takes them through install, update, drawing, clicks and kill,
 * and reports how each fared. A module is loaded, proven and frozen in place(), and from then on
 * its routines are reached through requests over its connection, whose effects show up in the
 * gauge's state. Gauges placed from the same file share one LoadedModule with its images,
 * connection and fault, so a fault in one shows in all of them. The order is place, install, ticks
 * with compose between them, then finish, which the destructor runs if nobody has.
 */
#include "host.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

#include "fault_box.h"
#include "files.h"
#include "host_state.h"
#include "safety.h"
#include "text.h"

namespace gb {
namespace {

// The size of a module's background bitmap, or 100 x 100 when it holds
// none that can be read: the size a refused placement of it takes.
std::pair<int, int> background_size(const Module& m) {
    if (auto bytes = m.bitmap(BackgroundBitmap))
        if (auto dib = parse_dib(*bytes, nullptr)) return {dib->width, dib->height};
    return {100, 100};
}

}  // namespace

// The cache is keyed by the image's address, so the image has to stay where it is: those from
// image() do, since each sits in its own allocation. The module owns the result. The image must
// not be null, as the first request for it reads its pixels.
const TurnImage* LoadedModule::turn_image(const Image* image) {
    auto& slot = turn_images[image];
    if (!slot) slot = std::make_unique<TurnImage>(prepare_turn(*image));
    return slot.get();
}

const Image* LoadedModule::image(uint32_t id, bool transparent_black, std::string* error) {
    // Transparency is part of the key because prepare() works it into the image: a bitmap asked
    // for both ways is held as two separate images.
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

Gauge::Gauge() : s_(std::make_unique<State>()) {}
Gauge::~Gauge() = default;
const std::string& Gauge::name() const { return s_->name; }
Module& Gauge::module() const { return *s_->loaded->module; }
const FrozenGauge& Gauge::records() const { return s_->loaded->frozen; }
const Canvas& Gauge::canvas() const { return s_->picture.canvas(); }
int Gauge::background_width() const { return s_->background_width; }
int Gauge::background_height() const { return s_->background_height; }
bool Gauge::installed() const { return s_->installed; }
const std::vector<std::string>& Gauge::faults() const { return s_->faults; }
// The fault is read from the shared module, so this can turn true through another gauge's call. It
// needs the module that Host::place sets right after constructing the gauge.
bool Gauge::faulted() const { return !s_->loaded->fault.empty(); }
const std::string& Gauge::fault() const { return s_->loaded->fault; }
// A faulted module does not count as busy, even if its connection is still marked so: callers show
// the fault instead of waiting for an answer.
bool Gauge::busy() const { return s_->loaded->connection && s_->loaded->connection->busy && !faulted(); }
double Gauge::tick_seconds() const { return s_->tick_seconds; }

// Splits the cost in two: `placement` is this gauge's own, `module` is the images shared by all
// gauges of the file. Adding up `module` over two gauges of one file would count it twice. Vectors
// count by capacity, and the maps' own nodes are left out.
Gauge::Memory Gauge::memory() const {
    const State& st = *s_;
    Memory m;
    m.placement = sizeof(Gauge) + sizeof(State) + st.picture.memory() + st.elements.capacity() * sizeof(HostElement) +
                  st.mouse.capacity() * sizeof(MouseRect);
    for (const HostElement& he : st.elements)
        m.placement += he.states.capacity() * sizeof(he.states[0]) + he.table.values.capacity() * 2 * sizeof(double);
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
        // An element's position is where its offset point lands, not its corner. Position 50 with
        // offset 8 puts the left edge at 42.
        r.left = e->position.x - e->offset.x, r.top = e->position.y - e->offset.y;
        if (he.image)
            r.width = he.image->width, r.height = he.image->height;
        else if (!he.states.empty())
            r.width = he.states[0].second->width, r.height = he.states[0].second->height;
        if (e->kind == ElementKind::Needle) {
            r.pivot = e->position;
            for (const NonlinearityPoint& p : he.f->points) r.table_points.push_back(p.point);
        }
        r.looked_up = he.looked_up;
        switch (e->kind) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle: {
                const auto* n = reinterpret_cast<const NeedleElement*>(e);
                // A reading is copied only once the element has been updated; before that the
                // report keeps its default, so no stale or made-up value is shown.
                if (he.updated) r.reading = he.reading;
                r.direction = normalize_degrees(he.direction);
                r.token = n->variable.token, r.from_callback = n->callback != nullptr;
                break;
            }
            case ElementKind::Slider: {
                const auto* sl = reinterpret_cast<const SliderElement*>(e);
                if (he.updated) r.reading = he.reading, r.x_reading = he.x_reading;
                // Given twice: where the slider belongs, and where it is drawn. Only the
                // displacement goes through whole_pixels, so the resting corner is the same in
                // both.
                r.slider_top_left = {e->position.x - e->offset.x + he.dx, e->position.y - e->offset.y + he.dy};
                r.slider_drawn = {e->position.x - e->offset.x + whole_pixels(he.dx),
                                  e->position.y - e->offset.y + whole_pixels(he.dy)};
                r.moves_x = sl->x_axis.scale != 0.0, r.moves_y = sl->y_axis.scale != 0.0;
                // A report has room for one variable, so one axis stands for the slider: x when
                // only x has a scale, otherwise y. Scales of 2 and 0 give x; 2 and 3, or 0 and 0,
                // give y.
                const SliderAxis& along = r.moves_x && !r.moves_y ? sl->x_axis : sl->y_axis;
                r.token = along.variable.token, r.from_callback = along.callback != nullptr;
                break;
            }
            case ElementKind::Icon: {
                const auto* icon = reinterpret_cast<const IconElement*>(e);
                if (he.updated) r.reading = he.reading;
                r.icon_state = he.state;
                // The cast turns a negative state into a huge index, so it fails the range check
                // like one past the end, and the element's own resource id stays in the report.
                if (size_t(he.state) < he.states.size()) r.bitmap = he.states[size_t(he.state)].first;
                r.token = icon->variable.token, r.from_callback = icon->callback != nullptr;
                break;
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Finds what lies under a point of the gauge. Where child areas overlap, the first in the list
// wins. The loop goes on after a hit, because a parent further down may still supply the help id,
// which is taken from the first parent that has a nonzero one, whether or not the point is in an
// area.
PointInfo Gauge::info(int gx, int gy) const {
    PointInfo p;
    const State& st = *s_;
    if (!st.mouse_registered || gx < 0 || gy < 0 || gx >= st.mouse_width || gy >= st.mouse_height) return p;
    int child = 0;
    for (const MouseRect& r : st.mouse) {
        if (r.kind == MouseRectKind::Parent && p.help_id == 0) p.help_id = r.help_id;
        if (r.kind != MouseRectKind::Child) continue;
        const MouseBox& b = r.box;
        // The far edges are exclusive: x 10 with width 5 covers 10 to 14. The sums are made in 64
        // bits because a box near the top of the int range, such as x 2147483600 with width 100,
        // would overflow in 32.
        if (p.area < 0 && gx >= b.x && gy >= b.y && int64_t(gx) < int64_t(b.x) + b.width &&
            int64_t(gy) < int64_t(b.y) + b.height) {
            p.area = child;
            p.cursor = r.cursor;
        }
        // Counted for every child, hit or not. areas() and click() number the areas the same way,
        // and the number is what a click request sends, so the three must stay in step.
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
        // Parents are listed with area -1 and do not use up a number: parent, child, child gives
        // -1, 0, 1.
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

Host::Host(Aircraft& aircraft, Isolation isolation) : impl_(std::make_unique<Impl>(*this, aircraft, isolation)) {}

Host::~Host() {
    // finish() sends kill and stop requests, so it has to run while the gauges and connections
    // still exist.
    if (!impl_->stopped) finish();
    impl_->gauges.clear();
    impl_->connections.clear();  // the module processes end
}

Aircraft& Host::aircraft() const { return impl_->aircraft; }
const DrawCounts& Host::counts() const { return impl_->counts; }

std::vector<Gauge*> Host::gauges() const {
    std::vector<Gauge*> out;
    for (auto& g : impl_->gauges) out.push_back(g.get());
    return out;
}

// A width or height of zero or less means the background's own. place_at(10, 20, 0, 50) on a 200 x
// 100 background gives x 10, y 20, 200 wide and 50 high. The numbers are captured by copy, so the
// rule may outlive this call.
PlaceRule place_at(int x, int y, int width, int height) {
    return [=](int background_width, int background_height) {
        return Rect{x, y, width > 0 ? width : background_width, height > 0 ? height : background_height};
    };
}

// Returns a gauge the host owns, or null with `error` and `refused` filled in where given. The
// first placement of a file does the loading, proving and connecting; later ones find its entry by
// full path and only make another gauge. The gauge is not installed yet.
Gauge* Host::place(const ModuleSource& module_file, const PlaceRule& where, std::string* error,
                   RefusedPlacement* refused, const std::string& panel_folder, const std::string& gauge) {
    const std::string& module_path = module_file.known_as();
    const auto rect_for = [&](int background_width, int background_height) {
        return where ? where(background_width, background_height) : Rect{0, 0, background_width, background_height};
    };
    // A refused placement's background: the file's, when it holds one.
    std::pair<int, int> background{100, 100};
    // Captures `background` by reference, so a refusal takes the size known at that moment: 100 x
    // 100 before the file is loaded, the module's own after.
    const auto fail = [&](const std::string& why) -> Gauge* {
        if (error) *error = why;
        std::string name = file_name(module_path);
        // Turns "zerpm1.gau" into "zerpm1" for the label. The length check keeps a file named just
        // ".gau" from ending up with an empty name.
        if (name.size() > 4 && same_name(name.substr(name.size() - 4), ".gau")) name.resize(name.size() - 4);
        if (refused) {
            const Rect r = rect_for(background.first, background.second);
            *refused = {printable(name), why, r.x, r.y, r.width, r.height};
        }
        return nullptr;
    };
    const std::string key = full_path(module_file.path);
    LoadedModule* lm = nullptr;
    for (auto& m : impl_->modules)
        if (m->key == key) lm = m.get();
    if (!lm) {
        std::string why;
        std::vector<std::string> folders;
        // The panel's folder goes in front of the general library folders.
        if (!panel_folder.empty()) folders.push_back(panel_folder);
        folders.insert(folders.end(), library_folders.begin(), library_folders.end());
        // Proven and mapped here, where nothing of it runs; its code runs in
        // its module process, which proves and maps the same file again.
        auto module = Module::load(module_file.path, &why, folders, module_file.original);
        if (!module) return fail(why);
        background = background_size(*module);
        // Nothing of the module runs before its records are proven sound.
        ProvenGauge proven;
        const auto findings = prove_safe(*module, &proven);
        if (!findings.empty()) {
            std::string line = module_path + ": refused: " + findings[0].where + ": " + findings[0].message;
            if (findings.size() > 1) line += " (and " + std::to_string(findings.size() - 1) + " more)";
            return fail(line);
        }
        auto entry = std::make_unique<LoadedModule>();
        entry->key = key;
        entry->loaded_from = module_file.path;
        entry->library_folders = folders;
        entry->frozen = freeze(proven);
        // The tree is a flat list in which a depth of 0 starts a new root. This counts the first
        // root and what hangs below it: depths 0, 1, 2, 1, 0 give 4.
        entry->elements = 1;
        while (entry->elements < entry->frozen.tree.size() && entry->frozen.tree[entry->elements].depth > 0)
            ++entry->elements;
        entry->bitmap_ids = module->bitmap_ids();
        // std::unique drops only neighbouring duplicates, so the ids must be sorted first.
        std::sort(entry->bitmap_ids.begin(), entry->bitmap_ids.end());
        entry->bitmap_ids.erase(std::unique(entry->bitmap_ids.begin(), entry->bitmap_ids.end()),
                                entry->bitmap_ids.end());
        entry->module = std::move(module);
        Connection* c = impl_->connection_for(*entry, &why);
        if (!c) return fail(module_path + ": " + why);
        lm = entry.get();
        // The entry joins the list before the module process is asked to load it, and stays there
        // if that fails. The next placement of the same file then finds the recorded fault and is
        // refused without another attempt. `lm` stays valid, since moving the unique_ptr does not
        // move the entry.
        impl_->modules.push_back(std::move(entry));
        const Answer loaded = impl_->ask(*c, {Impl::load_ask(*lm)})[0];
        // A failed answer need not have recorded a fault. One is set here so that the check below
        // refuses the placement and the module counts as faulted from now on.
        if (!loaded.ok && lm->fault.empty()) impl_->fault_module(*lm, lm->file_name() + ": could not be loaded");
        if (!lm->fault.empty()) return fail(module_path + ": refused: " + lm->fault);
    }
    // A module found in the list skipped the block above, so its size is still the 100 x 100
    // default until here.
    background = background_size(*lm->module);
    if (!lm->fault.empty()) return fail(lm->fault);
    // An empty `gauge` accepts whatever the module holds.
    if (const std::string held = printable(lm->frozen.name); !gauge.empty() && !same_name(held, gauge)) {
        fail("module '" + lm->module->file_name() + "' holds gauge '" + held + "', not '" + gauge + "'");
        // Set after fail(), which assigns the whole of *refused and would wipe the flag if it came
        // first.
        if (refused) refused->wrong_gauge = true;
        return nullptr;
    }

    auto g = std::make_unique<Gauge>();
    Gauge::State& st = *g->s_;
    st.loaded = lm;
    st.name = printable(lm->frozen.name);
    // What was found about the module as a whole is repeated on each of its gauges, so that
    // faults() of any of them shows it.
    for (const std::string& finding : lm->findings) st.fault(finding);
    std::string why;
    const ElementHeader& root = lm->frozen.tree[0].record.header;
    // The root element's image gives the background size. Without it the placement is refused,
    // though the module stays loaded for others.
    const Image* root_image = lm->image(root.resource_id, (root.image_flags & ImageTransparent) != 0, &why);
    if (!root_image) return fail(module_path + ": " + why);
    st.background_width = root_image->width;
    st.background_height = root_image->height;
    const Rect r = rect_for(st.background_width, st.background_height);
    g->x = r.x, g->y = r.y, g->width = r.width, g->height = r.height;
    impl_->gauges.push_back(std::move(g));
    return impl_->gauges.back().get();
}

void Host::install(Gauge& g) {
    Gauge::State& st = *g.s_;
    if (st.installed || g.faulted()) return;
    // Set before the request and left set if it fails, so that a later kill() still goes through.
    // A gauge of a faulted module is never marked installed.
    st.installed = true;
    if (!impl_->call(g, wire::Op::install) && !g.faulted()) impl_->release(g);
}

void Host::kill(Gauge& g) {
    if (!g.s_->installed) return;
    // release() also runs when the module has faulted, unlike in install(). Either way the gauge
    // ends up not installed, which makes a second kill() do nothing.
    if (!impl_->call(g, wire::Op::kill)) impl_->release(g);
    g.s_->installed = false;
}

void Host::update(Gauge& g) {
    if (g.s_->installed) impl_->call(g, wire::Op::update);
}

void Host::generate(Gauge& g) {
    if (g.s_->installed) impl_->call(g, wire::Op::generate);
}

void Host::draw(Gauge& g) {
    if (g.s_->installed) impl_->call(g, wire::Op::draw);
}

void Host::tick() {
    Impl& m = *impl_;
    // Simulated time moves by a fixed step for each tick, whatever the wall clock says.
    m.aircraft.time += 1.0 / update_rate_hz;
    m.counts.timed = time_drawing;
    // Gives late answers a moment to arrive first, so that a process that has just finished is no
    // longer busy and takes part in this tick.
    for (size_t i = 0; i < m.connections.size(); ++i) m.settle(*m.connections[i], 0.001);
    // Each gauge updated, generated and drawn, in their order: those that share a
    // module process in one request; with a process for each module, all
    // the processes at once, their answers carried out in the gauges' order.
    // A process still at work on an earlier request is left out.
    auto& work = m.tick_work;
    // The request lists are emptied but kept, so their memory serves the next tick. Entries from
    // `groups` onward are leftovers of earlier ticks and are not sent.
    for (auto& [c, asks] : work) asks.clear();
    const bool at_once = m.isolation == Isolation::process_per_module;
    size_t groups = 0;
    for (auto& g : m.gauges) {
        Gauge::State& st = *g->s_;
        Connection* c = st.loaded->connection;
        if (!st.installed || !st.loaded->fault.empty() || !c || c->busy) continue;
        // At once, each process has one request: its gauges in their order.
        size_t group = groups;
        // Gauges on connections A, B, A make two groups here, A with the first and third gauge,
        // and B.
        if (at_once)
            for (size_t k = 0; k < groups; ++k)
                if (work[k].first == c) group = k;
        // Requests go out one after another here, so a gauge joins only the latest group: A, B, A
        // makes three groups. Merging the two A's would carry out the third gauge ahead of the
        // second.
        if (!at_once && groups > 0 && work[groups - 1].first == c) group = groups - 1;
        if (group == groups) {
            if (work.size() == groups) work.emplace_back();
            work[groups++].first = c;
        }
        std::vector<Ask>& asks = work[group].second;
        // The order matters: each gauge reads its variables before its picture is generated and
        // drawn, and is done before the next gauge in the group begins.
        asks.push_back({.op = wire::Op::update, .module = st.loaded, .gauge = g.get()});
        asks.push_back({.op = wire::Op::generate, .module = st.loaded, .gauge = g.get()});
        asks.push_back({.op = wire::Op::draw, .module = st.loaded, .gauge = g.get()});
    }
    if (at_once && groups > 1) {
        m.ask_at_once({work.begin(), work.begin() + long(groups)}, patience);
        return;
    }
    for (size_t i = 0; i < groups; ++i) m.ask(*work[i].first, work[i].second, patience, m.tick_answers);
}

// Starts the shared module process ahead of the first placement. With a process for each module
// there is nothing to start yet, and a shared process that is already linked is kept.
bool Host::prepare(std::string* error) {
    if (impl_->isolation == Isolation::process_per_module || (impl_->shared && impl_->shared->link)) return true;
    return impl_->start_shared(error);
}

// Waits for busy processes and returns true when none is left busy. `seconds` must not be
// negative, as it is converted to an unsigned count of milliseconds.
bool Host::settle(double seconds) {
    Impl& m = *impl_;
    const ULONGLONG until = GetTickCount64() + ULONGLONG(seconds * 1000);
    bool idle = true;
    for (size_t i = 0; i < m.connections.size(); ++i) {
        Connection& c = *m.connections[i];
        if (!c.busy) continue;
        const ULONGLONG now = GetTickCount64();
        // The deadline is common to all connections, each getting what the earlier ones left.
        // After settle(0.5), if the first uses up the half second, the second still gets 0.001 s,
        // so an answer already waiting is not missed.
        m.settle(c, std::max(0.001, double(until > now ? until - now : 0) / 1000));
        idle = idle && !c.busy;
    }
    return idle;
}

// An area's own event takes precedence: it is sent by the host itself, even for a faulted gauge,
// and the handler is then not called. The handler runs only in a module that is neither faulted
// nor busy.
ClickResult Host::click(Gauge& g, int gx, int gy) {
    ClickResult result;
    const std::vector<SentEvent>& events = impl_->aircraft.events;
    const size_t sent_before = events.size();
    result.at = g.info(gx, gy);
    if (result.at.area < 0) return result;
    Gauge::State& st = *g.s_;
    const MouseRect* area = nullptr;
    int child = 0;
    // The && makes `child` advance on child areas only, which repeats the numbering of info().
    for (const MouseRect& r : st.mouse)
        if (r.kind == MouseRectKind::Child && child++ == result.at.area) area = &r;
    if (!area || !(area->mouse_flags & MouseLeftSingle)) return result;
    if (area->event_id != 0) {
        impl_->aircraft.send_event(area->event_id, 0, st.name + " area " + std::to_string(result.at.area));
        result.event_sent = area->event_id;
    } else if (area->handler && !g.faulted()) {
        if (g.busy()) {
            result.busy = true;
            return result;
        }
        uint32_t word = 0;
        if (impl_->call(g, wire::Op::click, uint32_t(result.at.area), uint32_t(gx), uint32_t(gy), &word))
            result.handler_result = int32_t(word);
    }
    // Everything appended since the start of the click is copied, so events sent by the handler
    // are reported along with the area's own.
    result.events.assign(events.begin() + long(sent_before), events.end());
    return result;
}

Canvas Host::draw_afresh(const Gauge& g) const { return g.s_->picture.afresh(g.s_->elements); }

// The panel's layers: every gauge (a faulted one crossed out), then every
// refused placement, crossed out, or a placeholder where it is not there.
std::vector<PanelLayer> Host::layers() const {
    // The layers hold pointers and views into the gauges and refusals instead of copies, so they
    // must be used before either list changes.
    std::vector<PanelLayer> out;
    for (auto& g : impl_->gauges) {
        Gauge::State& st = *g->s_;
        PanelLayer l{.changed = &st.picture.changed, .x = g->x, .y = g->y, .width = g->width, .height = g->height};
        // A gauge that is neither faulted nor installed still gets a layer, but one without a
        // picture.
        if (g->faulted())
            l.crossed = true, l.name = st.name;
        else if (st.installed)
            l.picture = &st.picture.canvas();
        l.busy = g->busy();
        out.push_back(l);
    }
    for (const RefusedPlacement& r : impl_->refused) {
        if (!r.placeholder()) {
            out.push_back({.x = r.x, .y = r.y, .width = r.width, .height = r.height, .crossed = true, .name = r.name});
            continue;
        }
        out.push_back({.x = r.x,
                       .y = r.y,
                       .width = r.width,
                       .height = r.height,
                       .name = r.label.empty() ? std::string_view(r.name) : std::string_view(r.label),
                       .placeholder = true,
                       .note = r.missing ? "not found" : "no such gauge in it"});
    }
    return out;
}

Canvas Host::compose_afresh(const Canvas& background) const { return PanelPicture::afresh(background, layers()); }

const Canvas& Host::compose(const Canvas& background) {
    // Works on the panel picture kept between calls and adds to the drawing counts;
    // compose_afresh() touches neither and so can serve as a comparison.
    return impl_->panel.compose(background, layers(), impl_->counts);
}

Canvas Host::picture(const Gauge& g) const {
    if (!g.faulted()) {
        // A gauge that drew nothing (an install that handed over no elements) is clear.
        Canvas out = g.canvas().width > 0 ? g.canvas() : Canvas(g.background_width(), g.background_height());
        if (g.busy()) draw_busy_box(out, 0, 0, out.width, out.height);
        return out;
    }
    Canvas out(g.background_width(), g.background_height());
    draw_fault_box(out, 0, 0, out.width, out.height, g.name());
    return out;
}

void Host::refuse(RefusedPlacement placement) { impl_->refused.push_back(std::move(placement)); }
const std::vector<RefusedPlacement>& Host::refused() const { return impl_->refused; }

std::vector<std::string> Host::problems(bool missing) const {
    std::vector<std::string> lines;
    // Each line appears once, at its first place. Three gauges of one faulted module share the
    // same fault text and give a single line.
    const auto add = [&](std::string line) {
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
    };
    for (const RefusedPlacement& r : impl_->refused)
        if (missing || !r.missing) add(r.reason);
    for (const auto& g : impl_->gauges) {
        if (g->faulted())
            add(g->fault());
        else if (const auto& f = g->faults(); !f.empty())
            add(f.front() + (f.size() > 1 ? " (and " + std::to_string(f.size() - 1) + " more)" : ""));
    }
    for (const std::string& line : impl_->incidents) add(line);
    for (const std::string& line : impl_->finished) add(line);
    return lines;
}

std::vector<std::string> Host::warnings() const { return impl_->warnings; }

// Ends all gauges, then all modules, and returns only what went wrong on the way. Every kill comes
// before the first stop, because gauges of one module need it running until the last of them is
// gone.
std::vector<std::string> Host::finish() {
    Impl& m = *impl_;
    std::vector<std::string> said;
    for (size_t i = 0; i < m.connections.size(); ++i) m.settle(*m.connections[i], 0);
    for (auto& g : m.gauges) {
        // Taken before the kill so that only faults it causes are returned, not those already
        // known.
        const bool faulted = g->faulted();
        const size_t refused = g->faults().size();
        kill(*g);
        // cppcheck-suppress incorrectLogicOperator ; kill() is what may fault it
        if (!faulted && g->faulted()) said.push_back(g->fault());
        for (size_t i = refused; i < g->faults().size(); ++i) said.push_back(g->faults()[i]);
    }
    // `finished` is kept for problems(), so this marks where the new lines begin. A second call
    // finds `stopped` set, stops nothing again and adds no lines from here.
    const size_t before = m.finished.size();
    if (!m.stopped)
        for (auto& lm : m.modules) {
            // A faulted or unconnected module is not asked to stop.
            if (!lm->fault.empty() || !lm->connection) continue;
            // Emptied before each request, so the lines copied below belong to this module alone.
            m.said.clear();
            m.ask(*lm->connection, {{.op = wire::Op::stop, .module = lm.get()}});
            if (!lm->fault.empty()) m.finished.push_back(lm->fault);
            m.finished.insert(m.finished.end(), m.said.begin(), m.said.end());
        }
    m.stopped = true;
    said.insert(said.end(), m.finished.begin() + long(before), m.finished.end());
    return said;
}

}  // namespace gb
