#include "drivers.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "dib.h"
#include "host.h"
#include "needle.h"

namespace gb {
namespace {

// Every element of a gauge's tree, parents before their children, in the
// order the host keeps them (and reports them): its records as proven.
std::vector<const FrozenElement*> elements_of(const Gauge& g) {
    std::vector<const FrozenElement*> out;
    for (const FrozenElement& f : g.records().tree) {
        if (!out.empty() && f.depth == 0) break;
        out.push_back(&f);
    }
    return out;
}

// Candidate values tried on each variable a gauge reads: zero and plus or
// minus 1, 3, 10, 30, ... up to a million.
std::vector<double> candidates() {
    std::vector<double> v{0.0};
    for (double m = 1; m <= 1e6; m *= 10)
        for (double x : {m, 3 * m}) v.insert(v.end(), {x, -x});
    return v;
}

// The variables a placed gauge reads in one update: the ones its elements
// bind and the ones it looks up.
std::vector<uint32_t> tokens_read(Host& host, Gauge& g) {
    host.update(g);
    std::set<uint32_t> tokens = host.aircraft().read_tokens();
    for (const FrozenElement* f : elements_of(g)) {
        if (f->kind() == ElementKind::Needle) tokens.insert(f->record.needle.variable.token);
        if (f->kind() == ElementKind::Slider)
            tokens.insert({f->record.slider.x_axis.variable.token, f->record.slider.y_axis.variable.token});
    }
    std::vector<uint32_t> out;
    for (uint32_t t : tokens)
        if (t > 1) out.push_back(t);  // tokens 0 and 1 bind nothing
    return out;
}

}  // namespace

// For each needle, the variable and the two candidates that turn it farthest
// apart; for each slider axis bound to a variable without a callback, the
// whole-pixel offsets that keep it inside the gauge.
Drivers find_drivers(const std::vector<std::string>& modules, double rate_hz) {
    Drivers out;
    std::set<uint32_t> driven;
    // One host for them all, each gauge updated alone, every variable put back as it was.
    Aircraft aircraft;
    Host host(aircraft);
    host.update_rate_hz = rate_hz;
    for (const std::string& path : modules) {
        std::string e;
        Gauge* g = host.place(path, {}, &e);
        if (!g) continue;
        host.install(*g);
        const std::vector<uint32_t> tokens = tokens_read(host, *g);
        const std::vector<const FrozenElement*> elements = elements_of(*g);
        for (size_t i = 0; i < elements.size(); ++i) {
            const ElementHeader* el = &elements[i]->record.header;
            if (el->kind == ElementKind::Needle) {
                const NeedleElement* n = &elements[i]->record.needle;
                const NeedleTable table =
                    make_table(el->position, elements[i]->points.data(), int(elements[i]->points.size()));
                Driver best;
                double best_span = 0;
                for (uint32_t t : tokens) {
                    const double start = aircraft.get(t);
                    double lo_dir = 1e300, hi_dir = -1e300, lo = 0, hi = 0;
                    for (double v : candidates()) {
                        aircraft.set(t, v);
                        host.update(*g);
                        const auto report = g->report();
                        if (i >= report.size() || !report[i].reading) continue;
                        const double d = direction_for(table, *report[i].reading);
                        if (d < lo_dir) lo_dir = d, lo = v;
                        if (d > hi_dir) hi_dir = d, hi = v;
                    }
                    aircraft.set(t, start);
                    if (hi_dir - lo_dir > best_span + 1e-9) {
                        best_span = hi_dir - lo_dir;
                        best = {.token = t, .lo = lo, .hi = hi};
                        const double step = n->max_rate > 0 ? n->max_rate / rate_hz : 0.0;
                        best.period = step > 0 ? std::max(1L, long(std::ceil(best_span / step - 1e-9))) : 1;
                    }
                }
                if (best_span > 0 && !driven.count(best.token)) {
                    driven.insert(best.token);
                    out.list.push_back(best);
                } else if (best_span <= 0) {
                    out.notes.push_back(g->name() + " needle " + std::to_string(i) + ": no variable it reads turns it");
                }
            } else if (el->kind == ElementKind::Slider) {
                const SliderElement* s = &elements[i]->record.slider;
                const auto reports = g->report();
                for (const SliderAxis* axis : {&s->y_axis, &s->x_axis}) {
                    const bool y = axis == &s->y_axis;
                    if (axis->variable.token <= 1 || axis->callback || axis->scale == 0.0 ||
                        driven.count(axis->variable.token))
                        continue;
                    // Whole-pixel offsets that keep the slider's bitmap inside the gauge.
                    int size = 0;
                    if (auto bytes = g->module().bitmap(el->resource_id))
                        if (auto dib = parse_dib(*bytes, nullptr)) size = y ? dib->height : dib->width;
                    const int start = y ? el->position.y - el->offset.y : el->position.x - el->offset.x;
                    const int room = (y ? g->background_height() : g->background_width()) - size;
                    Driver d{.token = axis->variable.token,
                             .scale = axis->scale,
                             .k0 = -start,
                             .k1 = std::max(-start, room - start)};
                    // And within the variable's range: beyond it the aircraft
                    // holds the value, and the slider would stand still.
                    Setting in_host_units;
                    in_host_units.token = d.token;
                    if (const auto range = aircraft.limits(in_host_units)) {
                        const double a = range->first * d.scale, b = range->second * d.scale;
                        d.k0 = std::max(d.k0, int(std::ceil(std::clamp(std::min(a, b), -1e6, 1e6))));
                        d.k1 = std::max(d.k0, std::min(d.k1, int(std::floor(std::clamp(std::max(a, b), -1e6, 1e6)))));
                    }
                    driven.insert(d.token);
                    out.list.push_back(d);
                }
            }
        }
    }
    return out;
}

}  // namespace gb
