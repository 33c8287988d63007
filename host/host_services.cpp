// What the module side reports of the services the modules called, carried
// out on the host's own records, in the order it happened: the elements
// installed from their records as proven, the values an update gave them
// (turning needles, moving sliders, choosing icons' states), the draws, the
// mouse lists, the key events on the aircraft, and what the module side
// refused or found. Each record is held to the bounds of wire.h first.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host.h"
#include "host_state.h"
#include "safety.h"
#include "text.h"

namespace gb {
namespace {

// An icon value names its state; fractions are cut toward zero, everything
// outside the states (NaN included) goes to the nearest end.
int icon_state(double v, int count) {
    if (count <= 1 || !(v >= 1.0)) return 0;
    if (v >= double(count - 1)) return count - 1;
    return int(v);
}

std::string number_words(double v) {
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "infinity" : "minus infinity";
}

}  // namespace

// Carries out the records of a reply's log in their order. False at the
// first record that is not well formed: the rest is not read.
bool Host::Impl::apply(Connection& c, const std::vector<uint8_t>& log, std::vector<Answer>& got) {
    size_t at = 0;
    const auto gauge = [&](uint32_t id) -> Gauge* {
        if (id >= c.gauges.size()) return nullptr;
        Gauge* g = c.gauges[id];  // null for a gauge moved to another module process
        return g && g->s_->loaded->fault.empty() ? g : nullptr;
    };
    const auto module = [&](uint32_t id) -> LoadedModule* { return id < c.modules.size() ? c.modules[id] : nullptr; };
    while (at < log.size()) {
        if (log.size() - at < sizeof(wire::Head)) return false;
        wire::Head head;
        std::memcpy(&head, &log[at], sizeof head);
        if (head.bytes < sizeof head || head.bytes % 4 || head.bytes > log.size() - at) return false;
        const uint8_t* r = &log[at];
        const auto read = [&](auto& out) {
            if (head.bytes < sizeof out) return false;
            std::memcpy(&out, r, sizeof out);
            return true;
        };
        at += head.bytes;
        switch (head.type) {
            case wire::Record::call_end: {
                wire::CallEnd e;
                if (!read(e) || e.call >= got.size()) return false;
                got[e.call] = {true, e.ok != 0, e.word, std::isfinite(e.seconds) ? double(e.seconds) : 0.0};
                // The time a tick's update, generate and draw took, as the gauge's.
                const Ask& a = c.sent[e.call];
                if (host.time_gauges && a.gauge &&
                    (a.op == wire::Op::update || a.op == wire::Op::generate || a.op == wire::Op::draw)) {
                    double& t = a.gauge->s_->tick_seconds;
                    t = (a.op == wire::Op::update ? 0 : t) + got[e.call].seconds;
                }
                break;
            }
            case wire::Record::loaded: {
                wire::Loaded l;
                if (!read(l)) return false;
                LoadedModule* lm = module(l.module);
                if (lm && !l.ok && lm->fault.empty()) fault_module(*lm, lm->file_name() + ": could not be loaded");
                break;
            }
            case wire::Record::installed: {
                wire::Installed i;
                if (!read(i)) return false;
                if (Gauge* g = gauge(i.gauge)) installed(*g, i.handle_ok != 0);
                break;
            }
            case wire::Record::values: {
                wire::Values v;
                if (!read(v) || v.count > wire::max_values || head.bytes < sizeof v + v.count * sizeof(double))
                    return false;
                double values[wire::max_values];
                std::memcpy(values, r + sizeof v, v.count * sizeof(double));
                if (Gauge* g = gauge(v.gauge)) take_values(*g, values, v.count);
                break;
            }
            case wire::Record::looked_up: {
                wire::LookedUp l;
                if (!read(l)) return false;
                Gauge* g = gauge(l.gauge);
                if (!g || l.element >= g->s_->elements.size()) break;
                std::vector<uint32_t>& tokens = g->s_->elements[l.element].looked_up;
                if (tokens.size() < wire::max_lookups_per_update &&
                    std::find(tokens.begin(), tokens.end(), l.token) == tokens.end())
                    tokens.push_back(l.token);
                break;
            }
            case wire::Record::drawn:
            case wire::Record::killed: {
                wire::GaugeRecord d;
                if (!read(d)) return false;
                Gauge* g = gauge(d.gauge);
                if (!g) break;
                if (head.type == wire::Record::drawn) {
                    g->s_->picture.draw(g->s_->elements, counts);
                } else {
                    g->s_->elements.clear();
                    g->s_->picture.forget();
                }
                break;
            }
            case wire::Record::mouse: {
                wire::Mouse m;
                if (!read(m) || m.count > wire::max_mouse_records ||
                    head.bytes < sizeof m + m.count * sizeof(MouseRect))
                    return false;
                std::vector<MouseRect> list(m.count);
                std::memcpy(list.data(), r + sizeof m, m.count * sizeof(MouseRect));
                if (Gauge* g = gauge(m.gauge)) take_mouse(*g, std::move(list), m.registered != 0, m.image_element);
                break;
            }
            case wire::Record::event: {
                wire::Event e;
                if (!read(e)) return false;
                if (Gauge* g = gauge(e.gauge)) aircraft.send_event(e.event, e.value, g->name() + " TriggerKeyEvent");
                break;
            }
            case wire::Record::read: {
                wire::Read t;
                if (!read(t)) return false;
                aircraft.get(t.token);
                break;
            }
            case wire::Record::line: {
                wire::Line l;
                if (!read(l) || l.length > wire::max_line_bytes || head.bytes < sizeof l + l.length) return false;
                const std::string text =
                    printable(std::string_view(reinterpret_cast<const char*>(r + sizeof l), l.length));
                if (l.kind == wire::LineKind::refusal) {
                    if (Gauge* g = gauge(l.owner)) g->s_->fault(text);
                } else if (LoadedModule* lm = module(l.owner)) {
                    if (l.kind == wire::LineKind::fault) fault_module(*lm, lm->file_name() + ": " + text);
                    if (l.kind == wire::LineKind::finding) {
                        lm->findings.push_back(text);
                        said.push_back(lm->file_name() + ": " + text);
                    }
                }
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// ElementListInstall served: the gauge's elements from its records as
// proven, at rest (or as they stood, for a gauge installed again in a
// new module process).
void Host::Impl::installed(Gauge& g, bool handle_ok) {
    Gauge::State& st = *g.s_;
    if (st.restoring && !st.elements.empty()) return;
    LoadedModule& lm = *st.loaded;
    st.elements.clear();
    for (size_t i = 0; i < lm.elements; ++i) add_element(st, lm, lm.frozen.tree[i], handle_ok);
    st.picture.start(st.background_width, st.background_height, lm.pictures);
}

void Host::Impl::add_element(Gauge::State& st, LoadedModule& lm, const FrozenElement& f, bool images) {
    HostElement& he = st.elements.emplace_back();
    he.f = &f;
    he.e = &f.record.header;
    const ElementHeader* e = he.e;
    const bool clear_black = (e->image_flags & ImageTransparent) != 0;
    const auto image = [&](uint32_t id) -> const Image* {
        if (!images) return nullptr;
        std::string why;
        const Image* img = lm.image(id, clear_black, &why);
        if (!img) st.fault(why);
        return img;
    };
    switch (e->kind) {
        case ElementKind::StaticImage:
            he.image = image(e->resource_id);
            break;
        case ElementKind::Needle:
            he.image = image(e->resource_id);
            if (he.image) he.turn_image = lm.turn_image(he.image);
            he.table = make_table(e->position, f.points.data(), int(f.points.size()));
            he.direction = he.table.directions.empty() ? 0.0 : he.table.directions[0];
            break;
        case ElementKind::Slider:
            he.image = image(e->resource_id);
            break;
        case ElementKind::Icon: {
            // State 0 is the element's bitmap, state n the n-th bitmap id above it.
            const int count = f.record.icon.state_count;
            if (images) {
                auto id = std::lower_bound(lm.bitmap_ids.begin(), lm.bitmap_ids.end(), e->resource_id);
                for (int n = 0; n < std::max(count, 1) && id != lm.bitmap_ids.end(); ++n, ++id)
                    if (const Image* img = image(*id)) he.states.emplace_back(*id, img);
            }
            if (he.states.size() < size_t(std::max(count, 1)))
                st.fault("icon " + hex(e->resource_id) + " lacks images for its states");
            break;
        }
    }
}

// ElementListUpdate served: the values the elements took, in tree order
// (two for a slider); fewer when a callback failed, which ends the update.
void Host::Impl::take_values(Gauge& g, const double* values, uint32_t count) {
    Gauge::State& st = *g.s_;
    const double seconds = 1.0 / host.update_rate_hz;
    uint32_t k = 0;
    const auto take = [&](double& out, ValueCallback callback, const char* label, size_t element) {
        if (k >= count) return false;
        out = values[k++];
        if (callback && !std::isfinite(out))
            warn(st.loaded->file_name() + ": update: " + label + " " + std::to_string(element) + " returned " +
                 number_words(out) + ", which is no reading");
        return true;
    };
    for (HostElement& he : st.elements) he.looked_up.clear();  // this update's follow its values
    for (size_t i = 0; i < st.elements.size(); ++i) {
        HostElement& he = st.elements[i];
        const auto& record = he.f->record;
        switch (he.e->kind) {
            case ElementKind::StaticImage:
                break;
            case ElementKind::Needle:
                if (!take(he.reading, record.needle.callback, "value callback of element", i)) return;
                he.direction =
                    turn_toward(he.direction, direction_for(he.table, he.reading), record.needle.max_rate * seconds);
                break;
            case ElementKind::Slider: {
                // Each axis in turn, as the far side took their values.
                const auto offset = [](const SliderAxis& axis, double value) {
                    const double o = axis.scale == 0.0 ? 0.0 : value * axis.scale;
                    return std::isfinite(o) ? o : 0.0;
                };
                if (!take(he.x_reading, record.slider.x_axis.callback, "x-axis callback of element", i)) return;
                he.dx = offset(record.slider.x_axis, he.x_reading);
                if (!take(he.reading, record.slider.y_axis.callback, "y-axis callback of element", i)) return;
                he.dy = offset(record.slider.y_axis, he.reading);
                break;
            }
            case ElementKind::Icon:
                if (!take(he.reading, record.icon.callback, "value callback of element", i)) return;
                he.state = icon_state(he.reading, int(he.states.size()));
                break;
        }
        he.updated = true;
    }
}

// The gauge's mouse list as the far side holds it, taken when every
// record is of a known kind and it ends with its EndOfList record.
void Host::Impl::take_mouse(Gauge& g, std::vector<MouseRect> list, bool registered, int image_element) {
    Gauge::State& st = *g.s_;
    const bool sound = !list.empty() && list.back().kind == MouseRectKind::EndOfList &&
                       std::all_of(list.begin(), list.end(), [](const MouseRect& r) {
                           return uint32_t(r.kind) <= uint32_t(MouseRectKind::EndParent);
                       });
    st.mouse = sound ? std::move(list) : std::vector<MouseRect>{};
    st.mouse_registered = sound && registered;
    st.mouse_width = st.background_width, st.mouse_height = st.background_height;
    if (image_element >= 0 && size_t(image_element) < st.elements.size())
        if (const Image* img = st.elements[size_t(image_element)].image)
            st.mouse_width = img->width, st.mouse_height = img->height;
}

// Lets go of what the host holds for a gauge whose module faulted: its
// elements, mouse list and canvas. Nothing of the module runs again.
void Host::Impl::release(Gauge& g) {
    Gauge::State& st = *g.s_;
    st.elements.clear();
    st.mouse.clear();
    st.mouse_registered = false;
    st.installed = false;
    st.picture.release();
}

}  // namespace gb
