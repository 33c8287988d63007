// The page's files, built into the program (generated from web/ by the
// build), so the server serves exactly these and nothing from disk.
#pragma once
#include <cstddef>
#include <string_view>

namespace gb {

struct WebAsset {
    const char* path;  // "/index.html"
    const char* content_type;
    const unsigned char* data;
    size_t size;
};

// The asset at a request path, or null.
const WebAsset* find_web_asset(std::string_view path);

}  // namespace gb
