// A module's version resource (VS_VERSIONINFO), read from its bytes.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gb {

struct VersionInfo {
    uint32_t signature = 0, struct_version = 0;
    uint16_t file_version[4] = {}, product_version[4] = {};
    uint32_t flags_mask = 0, flags = 0, os = 0, file_type = 0, file_subtype = 0;
    std::map<std::string, std::map<std::string, std::string>> strings;  // block -> key -> value
    std::vector<uint32_t> translations;                                 // language | code page << 16
};

// Parses a version resource; nullopt (with the reason) when it is malformed.
std::optional<VersionInfo> parse_version(const std::vector<uint8_t>& bytes, std::string* error);

// "1.0.0.0"
std::string version_text(const uint16_t (&version)[4]);

}  // namespace gb
