// Where the gauges of the window served stand, as the page places them:
// moved, sized, added and taken out, with undo and redo, and the panel
// file's text that saves them (panel_edit.h). Free of the host and the
// network: the session puts the gauges where these say.
//
// Gauges are named by their number, as their keys are (5 for gauge05). A
// gauge taken out renumbers those above it, as saving it will; a gauge added
// takes the next number. Positions and sizes are in the window's design
// units, within the panel file's limits.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "panel_config.h"

namespace gb {

class Placements {
public:
    // The window as the file's text has it (`config` read from `text`);
    // the history starts afresh.
    void read(std::string text, const PanelConfig& config, int window);
    const std::string& text() const {
        return text_;
    }  // as read: what the file on disk must still hold to be saved over
    // The window's gauges as placed now, in number order; a new one has
    // line 0 and, until it has been loaded, perhaps no gauge name.
    const std::vector<PanelGauge>& gauges() const { return now_.gauges; }
    const PanelGauge* find(int number) const;
    bool edited() const;  // placed otherwise than the file has them

    // ---- changes; each returns the reason when refused ----
    // The gauge's line made X, Y[, W[, H]]: without W the gauge has its
    // background's size, without H the height in proportion to W. A change
    // of the same `gesture` (above 0) as the one before joins it: a drag is
    // one step to undo.
    std::optional<std::string> move(int number, int x, int y, std::optional<int> width, std::optional<int> height,
                                    long gesture = 0);
    std::optional<std::string> add(const std::string& module, const std::string& gauge, int x, int y);
    std::optional<std::string> remove(int number);
    bool undo();
    bool redo();
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }
    // The gauge name of a new gauge, once its module has been loaded (no step to undo).
    void name_gauge(int number, const std::string& gauge);

    // What has changed since the file was read, one line a gauge:
    // "gauge05 at 1001, 7", "gauge07 added (zeffl2)", "gauge02 (zeffl2) taken out".
    std::vector<std::string> changes() const;

    // ---- saving ----
    // The file's text with the gauges placed as they are now.
    std::string saved_text() const;
    // The file now holds saved_text(), read back as `config`: the gauges
    // placed are those of the file, and undo and redo go on from there.
    void saved(std::string text, const PanelConfig& config);
    // "gauge05" for 5.
    static std::string key(int number);

private:
    // The gauges at one moment: each with its line in text_ (0: not in it)
    // and an id that follows it through changes, undo and saves.
    struct State {
        std::vector<PanelGauge> gauges;
        std::vector<int> ids;
        int slots = 0;  // gauge numbers taken, blank keys too
    };
    void change(long gesture, int number);  // the state as it stands goes to undo, unless the gesture goes on
    int index_of(int number) const;

    std::string text_;
    std::optional<PanelWindow> window_;  // as read; none when the file has no such window
    int window_number_ = 0;
    State now_, read_;
    std::vector<State> undo_, redo_;
    int next_id_ = 1;
    long gesture_ = 0;  // of the last change; 0 for none
    int gesture_number_ = -1;
};

}  // namespace gb
