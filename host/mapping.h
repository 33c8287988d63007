// A library file proven from its bytes (module_file.h), then mapped by the
// Windows loader with nothing of it run: no entry routine, no thread-local
// storage callback, no import bound. The file stays open against writers
// from the proof until the loader has mapped it, so the loader maps the
// bytes that were proven.
#pragma once
#include <optional>
#include <string>

#include "module_file.h"

namespace gb {

struct Mapping {
    ModuleFile file;
    void* handle = nullptr;  // the loader's handle, for FreeLibrary
    uintptr_t base = 0;
    uint32_t crc = 0;  // CRC-32 of the file's bytes, as proven
};

// The mapped file, or nullopt and why (without the path): "no such file",
// "refused before loading: ...", "the Windows loader refused it: ...".
std::optional<Mapping> map_proven(const std::string& path, FileKind kind, std::string* error);

}  // namespace gb
