// A panel folder of a test's own: an 8-bit background, and panel files
// written into it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "program.h"

namespace test {

// An 8-bit .bmp of a dark grey ramp, as a panel background.
inline void write_background(const std::string& path, int w, int h) {
    const int stride = (w + 3) & ~3;
    std::vector<uint8_t> b(14 + 40 + 1024 + size_t(stride) * h);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 8;
    put32(46, 256);
    for (int i = 0; i < 256; ++i) b[54 + i * 4] = b[55 + i * 4] = b[56 + i * 4] = uint8_t(20 + i / 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b[54 + 1024 + size_t(y) * stride + x] = uint8_t((x + y) & 0xFF);
    write_file(path, b);
}

// A folder (emptied: see scratch_folder) with background.bmp, 480 x 320.
struct PanelFolder {
    std::string dir;
    explicit PanelFolder(const std::string& folder) : dir(folder) {
        write_background(dir + "/background.bmp", 480, 320);
    }
    std::string write(const std::string& gauge_lines, const std::string& window_extra = "") {
        write_file(dir + "/panel.cfg", "[Window00]\nfile=background.bmp\n" + window_extra + gauge_lines);
        return dir + "/panel.cfg";
    }
};

}  // namespace test
