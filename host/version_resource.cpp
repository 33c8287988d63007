/*
 * Turns the raw bytes of a module's version resource into a VersionInfo, or into a reason why it
 * cannot. One block reader checks a block's length against its parent's end and finds its key,
 * value and children; the parser applies it level by level, from the root at offset 0 down to the
 * single strings. Padding to 4 bytes is counted from the start of the vector, so the resource must
 * begin there. A malformed block at any level rejects the whole resource, with no partial result.
 */
#include "version_resource.h"

#include <algorithm>
#include <cstdio>

#include "text.h"

namespace gb {
namespace {

// One UTF-16 unit of a key or string, as printable ASCII.
void append_unit(std::string& out, uint16_t c) { append_printable(out, c, true); }

}  // namespace

// VS_VERSIONINFO: nested blocks of {length, value length, type, key, value, children}.
std::optional<VersionInfo> parse_version(const std::vector<uint8_t>& b, std::string* error) {
    struct Block {
        size_t begin, end, value_begin, value_len, children_begin;
        std::string key;
        uint16_t type;
    };
    auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    auto align4 = [](size_t x) { return (x + 3) & ~size_t(3); };
    auto read_block = [&](size_t at, size_t limit) -> std::optional<Block> {
        if (at + 6 > limit) return std::nullopt;
        Block k{};
        k.begin = at;
        const size_t len = u16(at);
        // The length counts the 6-byte header too, so a smaller one is refused; this also makes
        // each sibling loop move forward and end.
        if (len < 6 || at + len > limit) return std::nullopt;
        k.end = at + len;
        k.value_len = u16(at + 2);
        k.type = u16(at + 4);
        size_t p = at + 6;
        for (; p + 1 < k.end && u16(p) != 0; p += 2) append_unit(k.key, u16(p));
        // Skips the NUL, then the padding: the 15-unit root key runs from 6 to 36, so its value
        // starts at align4(38) = 40.
        p = align4(p + 2);
        k.value_begin = p;
        // Text values (type 1) give their length in UTF-16 units, others in bytes.
        const size_t value_bytes = k.type == 1 ? k.value_len * 2 : k.value_len;
        k.children_begin = std::min(k.end, align4(p + value_bytes));
        if (p + value_bytes > k.end) return std::nullopt;
        return k;
    };
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return std::optional<VersionInfo>();
    };

    auto root = read_block(0, b.size());
    if (!root || root->key != "VS_VERSION_INFO" || root->value_len != 52)
        return fail("version resource has no VS_VERSION_INFO with fixed file info");
    VersionInfo v;
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    // read_block has found at least 52 bytes inside the block here, so the reads up to f + 43 stay
    // in bounds.
    const size_t f = root->value_begin;
    v.signature = u32(f);
    v.struct_version = u32(f + 4);
    v.file_version[0] = u16(f + 10);
    v.file_version[1] = u16(f + 8);
    v.file_version[2] = u16(f + 14);
    v.file_version[3] = u16(f + 12);
    v.product_version[0] = u16(f + 18);
    v.product_version[1] = u16(f + 16);
    v.product_version[2] = u16(f + 22);
    v.product_version[3] = u16(f + 20);
    v.flags_mask = u32(f + 24);
    v.flags = u32(f + 28);
    v.os = u32(f + 32);
    v.file_type = u32(f + 36);
    v.file_subtype = u32(f + 40);

    for (size_t at = root->children_begin; at < root->end;) {
        auto child = read_block(at, root->end);
        if (!child) return fail("version resource block is malformed");
        for (size_t in = child->children_begin; in < child->end;) {
            auto sub = read_block(in, child->end);
            if (!sub) return fail("version resource block is malformed");
            if (child->key == "StringFileInfo") {
                // A repeated block key adds to the same table, and a repeated string key keeps its
                // last value.
                auto& table = v.strings[sub->key];
                for (size_t s = sub->children_begin; s < sub->end;) {
                    auto str = read_block(s, sub->end);
                    if (!str) return fail("version resource string is malformed");
                    std::string value;
                    // Characters up to the first NUL, never past the string's own block.
                    const size_t value_end = std::min(str->end, str->value_begin + str->value_len * 2);
                    for (size_t p = str->value_begin; p + 1 < value_end && u16(p) != 0; p += 2)
                        append_unit(value, u16(p));
                    table[str->key] = value;
                    s = align4(str->end);
                }
            } else if (child->key == "VarFileInfo" && sub->key == "Translation") {
                // Whole 4-byte entries only; the units 0x0409, 0x04B0 become 0x04B00409.
                for (size_t p = sub->value_begin; p + 3 < sub->value_begin + sub->value_len; p += 4)
                    v.translations.push_back(u32(p));
            }
            in = align4(sub->end);
        }
        at = align4(child->end);
    }
    return v;
}

std::string version_text(const uint16_t (&version)[4]) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

}  // namespace gb
