#include "canvas.h"

#include <windows.h>

#include <cstdio>
#include <vector>

// The encoder is private to this file (another part of the host has its own copy).
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace gb {
namespace {

void append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    out->insert(out->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
}

}  // namespace

// The picture goes to a file beside the target and is renamed over it, so
// nothing half-written is ever left under the target's name.
bool write_png(const Canvas& canvas, const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    static_assert(sizeof(Rgba) == 4);
    if (canvas.width <= 0 || canvas.height <= 0) return fail("nothing to write: the picture is empty");
    std::vector<unsigned char> png;
    if (!stbi_write_png_to_func(append, &png, canvas.width, canvas.height, 4, canvas.pixels.data(), canvas.width * 4))
        return fail("the PNG encoder failed");

    const std::string temp = path + ".part" + std::to_string(GetCurrentProcessId());
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return fail("cannot be written");
    const bool wrote = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (std::fclose(f) != 0 || !wrote) {
        std::remove(temp.c_str());
        return fail("cannot be written (disk full?)");
    }
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        std::remove(temp.c_str());
        return fail("cannot be written");
    }
    return true;
}

}  // namespace gb
