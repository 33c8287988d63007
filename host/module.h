// A gauge module loaded through the Windows loader: its two exported
// records, its image bounds, and its resources.
#pragma once
#define GAUGE_HOST
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/contract.h"

namespace gb {

struct Resource {
    uint32_t type, id, language;
    std::vector<uint8_t> bytes;
};

// Resource types a module holds.
inline constexpr uint32_t bitmap_resource_type = 2, version_resource_type = 16;

class Module {
public:
    // Loads the library, finds Linkage and ImportTable by name, stores the
    // host's service table in the 0x0F entry, then calls the module init
    // routine. On failure returns null and says why.
    static std::unique_ptr<Module> load(const std::string& path, std::string* error);
    ~Module();  // module deinit, then unload
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    uint32_t handle() const { return uint32_t(base_); }  // the resource handle handed to install
    uintptr_t base() const { return base_; }
    uint32_t image_size() const { return size_; }
    bool contains(const void* p, size_t bytes = 1) const;

    struct Linkage* linkage() const { return linkage_; }
    ImportTableEntry* import_table() const { return imports_; }
    GaugeHeader* gauge() const { return linkage_->gauges[0]; }

    std::vector<std::string> exports() const;          // names in the export directory
    std::vector<std::string> imported_dlls() const;    // names in the import directory
    std::vector<Resource> resources() const;           // every resource, every type
    std::optional<std::vector<uint8_t>> bitmap(uint32_t id) const;
    std::vector<uint32_t> bitmap_ids() const;

private:
    Module() = default;
    std::string path_;
    void* library_ = nullptr;
    uintptr_t base_ = 0;
    uint32_t size_ = 0;
    struct Linkage* linkage_ = nullptr;
    ImportTableEntry* imports_ = nullptr;
};

}  // namespace gb
