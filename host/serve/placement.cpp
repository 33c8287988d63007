/*
 * Keeps whole snapshots of the gauges: a change that passes its checks copies the present state to
 * the undo list, then alters it. Undo and redo trade the present state with the last one on their
 * list, and a fresh change empties redo. Numbers shift when a gauge is taken out, so an id beside
 * each gauge matches it between the state read, the present one and the history.
 */
#include "serve/placement.h"

#include <algorithm>
#include <map>

#include "panel_edit.h"

namespace gb {
namespace {

constexpr size_t history_kept = 200;  // steps to undo

std::string range_text() {
    return std::to_string(-panel_max_coordinate) + " to " + std::to_string(panel_max_coordinate);
}

}  // namespace

// Pads to two digits, so 12 gives gauge12 and 5 gives gauge05; add() cuts off the first five
// letters to number a window the same way.
std::string Placements::key(int number) {
    std::string n = std::to_string(number);
    return "gauge" + (n.size() < 2 ? "0" + n : n);
}

// A window the config lacks leaves no gauges and makes add() refuse. Ids run on from earlier
// reads, and read_ shares those of now_, which is how changes() pairs the two.
void Placements::read(std::string text, const PanelConfig& config, int window) {
    text_ = std::move(text);
    window_number_ = window;
    window_.reset();
    if (const PanelWindow* w = config.window(window)) window_ = *w;
    now_ = State();
    if (window_) {
        now_.gauges = window_->gauges;
        now_.slots = window_->slots;
        for (size_t i = 0; i < now_.gauges.size(); ++i) now_.ids.push_back(next_id_++);
    }
    read_ = now_;
    undo_.clear();
    redo_.clear();
    gesture_ = 0;
}

const PanelGauge* Placements::find(int number) const {
    const int i = index_of(number);
    return i < 0 ? nullptr : &now_.gauges[size_t(i)];
}

int Placements::index_of(int number) const {
    for (size_t i = 0; i < now_.gauges.size(); ++i)
        if (now_.gauges[i].number == number) return int(i);
    return -1;
}

bool Placements::edited() const {
    if (now_.gauges.size() != read_.gauges.size()) return true;
    for (size_t i = 0; i < now_.gauges.size(); ++i)
        if (now_.gauges[i].line != read_.gauges[i].line || !same_placement(now_.gauges[i], read_.gauges[i]))
            return true;
    return false;
}

// Must run after the last check and before the state is touched, since it copies now_ as it
// stands. When gesture 7 moves gauge 3 three times, only the first move copies, so one undo
// returns to before the drag. Another gauge or gesture, or gesture 0, starts a new step.
void Placements::change(long gesture, int number) {
    const bool goes_on = gesture > 0 && gesture == gesture_ && number == gesture_number_ && !undo_.empty();
    gesture_ = gesture;
    gesture_number_ = number;
    redo_.clear();
    if (goes_on) return;
    undo_.push_back(now_);
    if (undo_.size() > history_kept) undo_.erase(undo_.begin());
}

std::optional<std::string> Placements::move(int number, int x, int y, std::optional<int> width,
                                            std::optional<int> height, long gesture) {
    const int i = index_of(number);
    if (i < 0) return "no " + key(number) + " is placed";
    for (int v : {x, y})
        if (v < -panel_max_coordinate || v > panel_max_coordinate)
            return key(number) + ": X and Y must be within " + range_text() + " (design units)";
    for (std::optional<int> v : {width, height})
        if (v && (*v < 1 || *v > panel_max_coordinate))
            return key(number) + ": W and H must be from 1 to " + std::to_string(panel_max_coordinate) +
                   " (design units)";
    if (height && !width) return key(number) + ": H needs W (a gauge line gives W before H)";
    PanelGauge& g = now_.gauges[size_t(i)];
    if (!g.extra.empty() && (!width || !height))
        return key(number) + ": its line has fields after H, so W and H stay given";
    // Nothing differs, so no step is added and redo is kept.
    if (g.x == x && g.y == y && g.width == width && g.height == height) return std::nullopt;
    change(gesture, number);
    g.x = x, g.y = y, g.width = width, g.height = height;
    return std::nullopt;
}

std::optional<std::string> Placements::add(const std::string& module, const std::string& gauge, int x, int y) {
    if (!window_) return "the panel file has no [Window" + key(window_number_).substr(5) + "] to place a gauge on";
    if (now_.slots >= panel_max_gauges) return "a window holds at most " + std::to_string(panel_max_gauges) + " gauges";
    for (int v : {x, y})
        if (v < -panel_max_coordinate || v > panel_max_coordinate)
            return "X and Y must be within " + range_text() + " (design units)";
    change(0, -1);
    PanelGauge g;
    // Blank keys take numbers too: with 8 slots and 6 gauges the new one is number 8, and slots
    // becomes 9.
    g.number = now_.slots++;
    g.module = module;
    g.gauge = gauge;
    g.x = x, g.y = y;
    now_.gauges.push_back(g);
    now_.ids.push_back(next_id_++);
    return std::nullopt;
}

std::optional<std::string> Placements::remove(int number) {
    const int i = index_of(number);
    if (i < 0) return "no " + key(number) + " is placed";
    change(0, -1);
    now_.gauges.erase(now_.gauges.begin() + i);
    now_.ids.erase(now_.ids.begin() + i);
    // With number 2 taken out of 0 to 4, gauge 3 becomes 2 and 4 becomes 3.
    for (PanelGauge& g : now_.gauges)
        if (g.number > number) --g.number;
    --now_.slots;
    return std::nullopt;
}

bool Placements::undo() {
    if (undo_.empty()) return false;
    redo_.push_back(std::move(now_));
    now_ = std::move(undo_.back());
    undo_.pop_back();
    // Ends the gesture, so a further move carrying its number gets a step of its own.
    gesture_ = 0;
    return true;
}

bool Placements::redo() {
    if (redo_.empty()) return false;
    undo_.push_back(std::move(now_));
    now_ = std::move(redo_.back());
    redo_.pop_back();
    gesture_ = 0;
    return true;
}

void Placements::name_gauge(int number, const std::string& gauge) {
    const int i = index_of(number);
    if (i < 0 || !now_.gauges[size_t(i)].gauge.empty()) return;
    // The id finds the gauge in older and undone states, where its index may differ; otherwise an
    // undo or redo could bring back the blank name.
    const int id = now_.ids[size_t(i)];
    for (State* s : {&now_}) s->gauges[size_t(i)].gauge = gauge;
    // The same gauge in the history is the same module, with the same name.
    for (auto* list : {&undo_, &redo_})
        for (State& s : *list)
            for (size_t k = 0; k < s.ids.size(); ++k)
                if (s.ids[k] == id) s.gauges[k].gauge = gauge;
}

// Matched by id: if gauge02 is taken out, an untouched gauge03 is listed as now gauge02, while one
// also moved gets only its new place under its new number.
std::vector<std::string> Placements::changes() const {
    std::vector<std::string> out;
    const auto where = [](const PanelGauge& g) {
        std::string s = std::to_string(g.x) + ", " + std::to_string(g.y);
        if (g.width) s += ", " + std::to_string(*g.width);
        if (g.height) s += ", " + std::to_string(*g.height);
        return s;
    };
    for (size_t i = 0; i < read_.ids.size(); ++i)
        if (std::find(now_.ids.begin(), now_.ids.end(), read_.ids[i]) == now_.ids.end())
            out.push_back(key(read_.gauges[i].number) + " (" + read_.gauges[i].module + ") taken out");
    for (size_t i = 0; i < now_.ids.size(); ++i) {
        const PanelGauge& g = now_.gauges[i];
        const auto was = std::find(read_.ids.begin(), read_.ids.end(), now_.ids[i]);
        if (was == read_.ids.end())
            out.push_back(key(g.number) + " added (" + g.module + ") at " + where(g));
        else if (const PanelGauge& r = read_.gauges[size_t(was - read_.ids.begin())]; !same_placement(r, g))
            out.push_back(key(g.number) + " at " + where(g));
        else if (r.number != g.number)
            out.push_back(key(r.number) + " is now " + key(g.number));
    }
    return out;
}

std::string Placements::saved_text() const {
    if (!window_) return text_;
    return rewrite_gauge_lines(text_, *window_, now_.gauges);
}

void Placements::saved(std::string text, const PanelConfig& config) {
    // The file's gauges are now's, in order: each id stands on its new line.
    std::map<int, int> line_of;
    const PanelWindow* w = config.window(window_number_);
    if (w)
        for (size_t i = 0; i < std::min(w->gauges.size(), now_.ids.size()); ++i)
            line_of[now_.ids[i]] = w->gauges[i].line;
    const auto relined = [&](State& s) {
        for (size_t k = 0; k < s.ids.size(); ++k) {
            const auto it = line_of.find(s.ids[k]);
            s.gauges[k].line = it == line_of.end() ? 0 : it->second;
        }
    };
    for (auto* list : {&undo_, &redo_})
        for (State& s : *list) relined(s);
    relined(now_);
    text_ = std::move(text);
    window_.reset();
    if (w) window_ = *w;
    read_ = now_;
    gesture_ = 0;
}

}  // namespace gb
