// A panel's picture: the gauges' pictures composited over the panel's
// background, each at its rectangle and size, in order (later ones over
// earlier ones), and kept between frames so that only what changed is
// composed again.
#pragma once
#include <string_view>
#include <vector>

#include "canvas.h"
#include "draw.h"
#include "gauge_picture.h"

namespace gb {

// One layer of the picture: a gauge's own picture at its rectangle (in a
// "busy" frame while its module is at work on a call), a crossed box with
// its name (a faulted gauge, a refused placement), or a placeholder with its
// label and note (a gauge that is not there).
struct PanelLayer {
    const Canvas* picture = nullptr;  // none: nothing shown (a gauge not installed)
    Region* changed = nullptr;        // the picture's pixels changed since the panel last took them; cleared here
    int x = 0, y = 0, width = 0, height = 0;
    bool crossed = false;
    std::string_view name;  // written in the crossed box, or the placeholder's label
    bool placeholder = false;
    std::string_view note;  // the placeholder's second line
    bool busy = false;
    bool boxed() const { return crossed || placeholder || busy; }
};

class PanelPicture {
public:
    // The layers over the background. Called again with the same background
    // (which must not change in between) and the same layers in the same
    // order (more may follow them), only the pixels of a layer's changed
    // region, and of a layer that came, went, moved or changed size, are
    // composed again; another background starts a new picture. A crossed
    // box, a placeholder or a busy frame is painted over what lies beneath: a picture with
    // one is composed whole each time.
    const Canvas& compose(const Canvas& background, const std::vector<PanelLayer>& layers, DrawCounts& counts);

    // What the kept picture must equal: the layers composed whole.
    static Canvas afresh(const Canvas& background, const std::vector<PanelLayer>& layers);

private:
    // How a layer was last shown.
    struct Shown {
        bool shown = false;
        int x = 0, y = 0, width = 0, height = 0, canvas_width = 0, canvas_height = 0;
        bool operator==(const Shown&) const = default;
    };
    static Shown shown_now(const PanelLayer& layer);

    Canvas panel_;
    const Canvas* background_ = nullptr;  // the picture's, while it is kept
    std::vector<Shown> shown_;            // per layer
};

}  // namespace gb
