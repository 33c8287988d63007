// The 8-bit .bmp files the modules embed: 14-byte file header, 40-byte
// information header, 256 palette entries (blue, green, red, 0), then the
// rows bottom-up, each padded to a multiple of 4 bytes, uncompressed.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "palette.h"

namespace artgen {

std::vector<uint8_t> encode_bmp(const Palette& palette, const Indexed& image);

// Writes `bytes` to `path`, creating its folders.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace artgen
