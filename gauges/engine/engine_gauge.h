// The round engine dial, one design for the three engine modules. An
// instance file writes its reading callback and an `engine::Instance`
// record named `instance`, then includes engine_records.h, which declares
// the records every dial shares.
#pragma once
#include "../../framework/fpguard.h"
#include "../../framework/gauge.h"
#include "dial.h"

namespace engine {

// What sets one dial apart from the other two.
struct Instance {
    const dial::Scale& scale;  // where the table points are and what they read
    VariableToken token;       // the needle's host variable
    ValueCallback callback;    // the reading, clamped to the scale
    HelpId help;               // the tooltip of the whole dial
};

inline double reading(double x, const dial::Scale& scale) {
    return clamp_to_table(x, scale.values[0], scale.values[dial::table_size - 1]);
}

}  // namespace engine
