// A gauge module file proven sound from its bytes before the Windows loader
// sees it: the headers of a 32-bit Windows library, its section table and
// data directories, base relocations, imports, exports, every resource
// (directory, data, each bitmap's header and rows, the version resource's
// blocks), the thread-local storage callbacks. Every offset, size and count the file states is checked against
// the bytes it lies in before it is followed, and every size that comes from
// the file is limited before anything is allocated for it. What the loader
// and the host later read of the file is what this proved.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gb {

// Resource types a module holds.
inline constexpr uint32_t bitmap_resource_type = 2, version_resource_type = 16;

// Limits on what a module file may state.
inline constexpr uint32_t max_module_file_bytes = 16u << 20;   // the file
inline constexpr uint32_t max_module_image_bytes = 16u << 20;  // SizeOfImage

struct Resource {
    uint32_t type = 0, id = 0, language = 0;  // 0xFFFFFFFF for a type or id given by name
    std::string name;                         // "type/id/language" as the file states it, e.g. "2/0x1000/0x0409"
    std::vector<uint8_t> bytes;
};

struct Section {
    std::string name;            // printable, e.g. ".data"
    uint32_t rva = 0, size = 0;  // where it lies in the image (its virtual size, or its raw size when that is 0)
    uint32_t characteristics = 0;
    bool code() const;      // executable or holding code
    bool writable() const;  // writable and not executable
};

struct Export {
    std::string name;  // printable
    uint32_t rva = 0;
    bool forwarded = false;  // names another library's export instead of a place in this one
    bool plain = true;       // the name is printable ASCII as the file holds it
};

// One function a library imports, by name or by ordinal, and the entry of
// its import address table where the function's address belongs.
struct ImportedFunction {
    std::string name;      // as the file states it (printable ASCII); empty when imported by ordinal
    uint16_t ordinal = 0;  // when imported by ordinal
    uint32_t slot = 0;     // RVA of its import address table entry
};

struct ImportedLibrary {
    std::string name;  // a plain file name of printable ASCII, as the file states it ("KERNEL32.dll")
    std::vector<ImportedFunction> functions;
};

struct ModuleFile {
    uint32_t image_size = 0, entry_point = 0;  // entry point 0: none
    std::vector<Section> sections;
    std::string export_name;  // the library name the export directory carries, printable
    std::vector<Export> exports;
    uint32_t export_slots = 0;            // entries of the export address table, named or not
    uint32_t ordinal_base = 0;            // the ordinal of the address table's first entry
    std::vector<Export> ordinal_exports;  // the address table, by ordinal less ordinal_base (rva 0: none)
    std::vector<ImportedLibrary> imports;
    std::vector<uint32_t> tls_callbacks;  // RVAs of the thread-local storage callbacks, in order
    std::vector<Resource> resources;      // in directory order

    // The section holding [rva, rva + bytes) whole, or null.
    const Section* section_of(uint32_t rva, uint32_t bytes) const;
    const Export* find_export(const std::string& name) const;
    const Export* find_export(uint16_t ordinal) const;  // null when the ordinal names no entry
};

// What the file must be: a gauge module, which exports the two records the
// host reads, or a library that a module imports.
enum class FileKind { Gauge, Library };

// Proves the bytes of a module file: what it holds, or nullopt and one line
// saying what is wrong ("resource directory entry 2/0x1000 points outside the
// image", "section .rdata is not writable, but ImportTable lies in it").
std::optional<ModuleFile> prove_module_file(std::span<const uint8_t> bytes, std::string* error,
                                            FileKind kind = FileKind::Gauge);

}  // namespace gb
