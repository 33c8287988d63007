// Runs the real gaugebench program and collects what it prints.
#pragma once
#include <cstdint>
#include <string>

namespace test {

struct Ran {
    uint32_t status = 0;
    std::string out, err;
    std::string output() const { return out + err; }
};

// A new empty file in the temporary folder, its name starting with `prefix`.
std::string temp_file(const char* prefix);

// `args` as they would follow the program's name on a command line.
Ran run_gaugebench(const std::string& args);

}  // namespace test
