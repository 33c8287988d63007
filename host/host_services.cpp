// The services the modules call: the element list services, the mouse list
// services, and the aircraft's (key events, variables). Each serves the
// current gauge (host_state.h), and refuses what is not the gauge's.
#include <algorithm>
#include <cmath>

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

}  // namespace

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
    st.picture.start(st.background_width, st.background_height);
}

void Host::element_list_initialize(ElementHeader* root) { impl_->serving(root, "ElementListInitialize"); }

void Host::element_list_update(ElementHeader* root) {
    Gauge* g = impl_->serving(root, "ElementListUpdate");
    if (!g) return;
    Gauge::State& st = *g->s_;
    Impl::Busy busy(g, "ElementListUpdate");
    const double seconds = 1.0 / update_rate_hz;
    // A callback that fails faults the module: the update stops there.
    struct Updating {
        Gauge::State& st;
        ~Updating() { st.updating = nullptr; }
    } updating{st};
    for (size_t i = 0; i < st.elements.size(); ++i) {
        HostElement& he = st.elements[i];
        const int element = int(i);
        he.looked_up.clear();
        st.updating = &he;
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
                const auto dx = offset(sl->x_axis, "x-axis callback of element", he.x_reading);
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
    g->s_->picture.draw(g->s_->elements, impl_->counts);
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
    g->s_->picture.forget();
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
    // Noted for the element whose callback looks it up, once it is proven below.
    const auto note = [&] {
        if (HostElement* he = impl_->current ? impl_->current->s_->updating : nullptr)
            if (std::find(he->looked_up.begin(), he->looked_up.end(), v->token) == he->looked_up.end())
                he->looked_up.push_back(v->token);
    };
    // Only a variable in a module's own writable data is filled in. A
    // module's data stays where it is while the module is loaded (and the
    // modules are unloaded only with the host), so an address proven once
    // is remembered, by the module whose code asked: gauges look up the
    // same few variables on every update.
    LoadedModule* asking = impl_->current ? impl_->current->s_->loaded : nullptr;
    if (asking && std::find(asking->proven_variables.begin(), asking->proven_variables.end(), v) !=
                      asking->proven_variables.end()) {
        note();
        impl_->refresh(*v);
        return;
    }
    LoadedModule* lm = impl_->module_holding(v, sizeof *v);
    if (!lm || !in_writable_data(*lm->module, v, sizeof *v)) {
        if (impl_->current) impl_->current->s_->fault("LookupVariable was handed a variable outside the module's data");
        return;
    }
    if (asking) asking->proven_variables.push_back(v);
    note();
    impl_->refresh(*v);
}

}  // namespace gb
