// Runs the real gaugebench program and collects what it prints.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"

namespace test {

struct Ran {
    uint32_t status = 0;
    std::string out, err;
    std::string output() const { return out + err; }
};

// A new empty file in the temporary folder, its name starting with `prefix`.
std::string temp_file(const char* prefix);

// A fresh, empty folder under the build tree: build/tmp/<path>. What was in
// it is removed, but never through a link: a link there (one the system
// marks as such, or an entry that resolves to a place outside the folder, as
// Wine's links to files do) is neither followed nor removed, and the test
// fails naming it.
std::string scratch_folder(const std::string& path);

// Writes a whole file, the test failing when it cannot.
void write_file(const std::string& path, std::string_view content);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_bytes(const std::string& path);

// A PNG file's pixels as another decoder than the host's reads them (RGBA);
// none when it is not a PNG it can read.
std::optional<gb::Canvas> decode_png(const std::vector<uint8_t>& bytes);
std::optional<gb::Canvas> read_png(const std::string& path);

// `args` as they would follow the program's name on a command line.
Ran run_gaugebench(const std::string& args);

}  // namespace test
