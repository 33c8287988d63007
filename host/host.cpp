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

const TurnImage* LoadedModule::turn_image(const Image* image) {
    auto& slot = turn_images[image];
    if (!slot) slot = std::make_unique<TurnImage>(prepare_turn(*image));
    return slot.get();
}

const Image* LoadedModule::image(uint32_t id, bool transparent_black, std::string* error) {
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
GaugeHeader* Gauge::header() const { return s_->header; }
const Canvas& Gauge::canvas() const { return s_->picture.canvas(); }
int Gauge::background_width() const { return s_->background_width; }
int Gauge::background_height() const { return s_->background_height; }
bool Gauge::installed() const { return s_->installed; }
const std::vector<std::string>& Gauge::faults() const { return s_->faults; }
bool Gauge::faulted() const { return s_->loaded->module->faulted(); }
const std::string& Gauge::fault() const { return s_->loaded->module->fault(); }
double Gauge::tick_seconds() const { return s_->tick_seconds; }

Gauge::Memory Gauge::memory() const {
    const State& st = *s_;
    Memory m;
    m.placement = sizeof(Gauge) + sizeof(State) + st.picture.memory() + st.elements.capacity() * sizeof(HostElement) +
                  st.mouse.capacity() * sizeof(MouseRect);
    for (const HostElement& he : st.elements)
        m.placement += he.states.capacity() * sizeof(he.states[0]) + (he.record ? sizeof(ImageRecord) : 0) +
                       he.table.values.capacity() * 2 * sizeof(double);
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
        r.looked_up = he.looked_up;
        switch (e->kind) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle: {
                const auto* n = reinterpret_cast<const NeedleElement*>(e);
                if (he.updated) r.reading = he.reading;
                r.direction = normalize_degrees(he.direction);
                r.token = n->variable.token, r.from_callback = n->callback != nullptr;
                break;
            }
            case ElementKind::Slider: {
                const auto* sl = reinterpret_cast<const SliderElement*>(e);
                if (he.updated) r.reading = he.reading, r.x_reading = he.x_reading;
                r.slider_top_left = {e->position.x - e->offset.x + he.dx, e->position.y - e->offset.y + he.dy};
                r.slider_drawn = {e->position.x - e->offset.x + whole_pixels(he.dx),
                                  e->position.y - e->offset.y + whole_pixels(he.dy)};
                r.moves_x = sl->x_axis.scale != 0.0, r.moves_y = sl->y_axis.scale != 0.0;
                const SliderAxis& along = r.moves_x && !r.moves_y ? sl->x_axis : sl->y_axis;
                r.token = along.variable.token, r.from_callback = along.callback != nullptr;
                break;
            }
            case ElementKind::Icon: {
                const auto* icon = reinterpret_cast<const IconElement*>(e);
                if (he.updated) r.reading = he.reading;
                r.icon_state = he.state;
                if (size_t(he.state) < he.states.size()) r.bitmap = he.states[size_t(he.state)].first;
                r.token = icon->variable.token, r.from_callback = icon->callback != nullptr;
                break;
            }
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
    st.picture.release();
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
            he.record.reset(take_image_record());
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

Host::Host(Aircraft& aircraft) : impl_(std::make_unique<Impl>(Impl{*this, aircraft, {}, {}, {}, nullptr, {}, {}, {}})) {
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

PlaceRule place_at(int x, int y, int width, int height) {
    return [=](int background_width, int background_height) {
        return Rect{x, y, width > 0 ? width : background_width, height > 0 ? height : background_height};
    };
}

Gauge* Host::place(const ModuleSource& module_file, const PlaceRule& where, std::string* error,
                   RefusedPlacement* refused, const std::string& panel_folder, const std::string& gauge) {
    const std::string& module_path = module_file.known_as();
    const auto rect_for = [&](int background_width, int background_height) {
        return where ? where(background_width, background_height) : Rect{0, 0, background_width, background_height};
    };
    // A refused placement's background: the file's, when it holds one.
    std::pair<int, int> background{100, 100};
    const auto fail = [&](const std::string& why) -> Gauge* {
        if (error) *error = why;
        std::string name = file_name(module_path);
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
        if (!panel_folder.empty()) folders.push_back(panel_folder);
        folders.insert(folders.end(), library_folders.begin(), library_folders.end());
        auto module = Module::load(module_file.path, &why, folders, module_file.original);
        if (!module) return fail(why);
        background = background_size(*module);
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
    background = background_size(*lm->module);
    if (lm->module->faulted()) return fail(lm->module->fault());
    if (const std::string held = printable(lm->module->gauge()->name); !gauge.empty() && !same_name(held, gauge)) {
        fail("module '" + lm->module->file_name() + "' holds gauge '" + held + "', not '" + gauge + "'");
        if (refused) refused->wrong_gauge = true;
        return nullptr;
    }

    auto g = std::make_unique<Gauge>();
    Gauge::State& st = *g->s_;
    st.loaded = lm;
    st.header = lm->module->gauge();
    st.root = st.header->root_elements[0];
    st.name = printable(st.header->name);
    for (const std::string& finding : lm->module->findings()) st.fault(finding);
    std::string why;
    const Image* root_image = lm->image(st.root->resource_id, (st.root->image_flags & ImageTransparent) != 0, &why);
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
    st.installed = true;
    if (!impl_->call(g, "install", reinterpret_cast<const void*>(st.header->install), {st.loaded->module->handle()})) {
        impl_->release(g);
        return;
    }
    if (st.elements.empty()) st.fault("install did not hand its elements to ElementListInstall");
    // As the panel system does, the gauge is asked about itself once it is up.
    if (!impl_->call(g, "initialize", reinterpret_cast<const void*>(st.header->initialize)) ||
        !impl_->call(g, "query", reinterpret_cast<const void*>(st.header->query)))
        impl_->release(g);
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

void Host::generate(Gauge& g) {
    if (!g.s_->installed) return;
    if (g.faulted() || !impl_->call(g, "generate", reinterpret_cast<const void*>(g.s_->header->generate), {0}))
        impl_->release(g);
}

void Host::draw(Gauge& g) {
    if (!g.s_->installed) return;
    if (g.faulted() || !impl_->call(g, "draw", reinterpret_cast<const void*>(g.s_->header->draw))) impl_->release(g);
}

void Host::tick() {
    impl_->aircraft.time += 1.0 / update_rate_hz;
    if (!time_gauges) {
        for (auto& g : impl_->gauges) {
            update(*g);
            generate(*g);
            draw(*g);
        }
        return;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    for (auto& g : impl_->gauges) {
        QueryPerformanceCounter(&start);
        update(*g);
        generate(*g);
        draw(*g);
        QueryPerformanceCounter(&end);
        g->s_->tick_seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    }
}

ClickResult Host::click(Gauge& g, int gx, int gy) {
    ClickResult result;
    const std::vector<SentEvent>& events = impl_->aircraft.events;
    const size_t sent_before = events.size();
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
    result.events.assign(events.begin() + long(sent_before), events.end());
    return result;
}

Canvas Host::draw_afresh(const Gauge& g) const { return g.s_->picture.afresh(g.s_->elements); }

// The panel's layers: every gauge (a faulted one crossed out), then every
// refused placement, crossed out, or a placeholder where it is not there.
std::vector<PanelLayer> Host::layers() const {
    std::vector<PanelLayer> out;
    for (auto& g : impl_->gauges) {
        Gauge::State& st = *g->s_;
        PanelLayer l{.changed = &st.picture.changed, .x = g->x, .y = g->y, .width = g->width, .height = g->height};
        if (g->faulted())
            l.crossed = true, l.name = st.name;
        else if (st.installed)
            l.picture = &st.picture.canvas();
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
    return impl_->panel.compose(background, layers(), impl_->counts);
}

Canvas Host::picture(const Gauge& g) const {
    if (!g.faulted()) return g.canvas();
    Canvas out(g.background_width(), g.background_height());
    draw_fault_box(out, 0, 0, out.width, out.height, g.name());
    return out;
}

void Host::refuse(RefusedPlacement placement) { impl_->refused.push_back(std::move(placement)); }
const std::vector<RefusedPlacement>& Host::refused() const { return impl_->refused; }

std::vector<std::string> Host::problems(bool missing) const {
    std::vector<std::string> lines;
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
    for (const std::string& line : impl_->finished) add(line);
    return lines;
}

std::vector<std::string> Host::finish() {
    std::vector<std::string> said;
    for (auto& g : impl_->gauges) {
        const bool faulted = g->faulted();
        const size_t refused = g->faults().size();
        kill(*g);
        // cppcheck-suppress incorrectLogicOperator ; kill() is what may fault it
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

}  // namespace gb
