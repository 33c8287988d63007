/*
 * Turns a path into a mapped module file: the path is made absolute, the file is opened and read
 * whole, its bytes are proven, and only then does the Windows loader map it. The mapped headers
 * are then compared with the proof. The open file handle ties the steps together, since it lives
 * until map_proven returns and so spans both the proof and the mapping. A mapping that does not
 * match is released before the reason is returned.
 */
#include "mapping.h"

#include <windows.h>
#include <zlib.h>

#include <vector>

#include "files.h"

namespace gb {
namespace {

// 32768 characters hold the longest path Windows takes. On success the returned length leaves out
// the NUL, so a length that reaches the buffer size means the path did not fit; then, as on
// failure, the path goes on as it was given.
std::wstring full_path(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return full;
}

// The whole file, read through a handle that lets no one write it, which
// stays open until the loader has mapped it.
struct LockedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::vector<uint8_t> bytes;
    ~LockedFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    std::string open(const std::wstring& path) {
        // A wildcard left standing names no file: no file name holds one.
        if (path.find_first_of(L"*?") != std::wstring::npos) return "no file matches it";
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return "is a folder, not a module file";
        handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                       ? "no such file"
                       : "cannot be read: " + system_error_text(code);
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle, &size)) return "cannot be read: " + system_error_text(GetLastError());
        // Checked before the buffer is sized, so an oversized file is refused without allocating
        // for it.
        if (size.QuadPart > max_module_file_bytes)
            return "file is " + std::to_string(size.QuadPart) + " bytes, more than a gauge module may be (" +
                   std::to_string(max_module_file_bytes) + ")";
        bytes.resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and passes on as no bytes, which the proof then refuses. A
        // short read is a failure even where ReadFile reports success.
        if (!bytes.empty() &&
            (!ReadFile(handle, bytes.data(), DWORD(bytes.size()), &got, nullptr) || got != bytes.size()))
            return "cannot be read whole";
        return {};
    }
};

// Whether the image the loader mapped has the layout proven from the file:
// the same size and sections. A file loaded once already is not mapped
// again, so a file that changed since would not match.
bool maps_as_proven(uintptr_t base, const ModuleFile& file) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->OptionalHeader.SizeOfImage != file.image_size || nt->FileHeader.NumberOfSections != file.sections.size())
        return false;
    const IMAGE_SECTION_HEADER* s = IMAGE_FIRST_SECTION(nt);
    for (size_t i = 0; i < file.sections.size(); ++i, ++s) {
        const Section& p = file.sections[i];
        // The same fallback prove uses for the size of a section; without it a section with no
        // virtual size would never match.
        const uint32_t size = s->Misc.VirtualSize ? s->Misc.VirtualSize : s->SizeOfRawData;
        if (s->VirtualAddress != p.rva || size != p.size || s->Characteristics != p.characteristics) return false;
    }
    return true;
}

}  // namespace

std::optional<Mapping> map_proven(const std::string& path, FileKind kind, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    const std::wstring full = full_path(widen(path));
    LockedFile file;
    if (std::string why = file.open(full); !why.empty()) return fail(why);
    std::string why;
    auto proven = prove_module_file(file.bytes, &why, kind);
    if (!proven) return fail("refused before loading: " + why);

    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExW(full.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // Read at once, before SetErrorMode or a later call can replace the loader's code.
    const DWORD code = GetLastError();
    SetErrorMode(old_mode);
    if (!h) return fail("the Windows loader refused it: " + system_error_text(code));
    if (!maps_as_proven(uintptr_t(h), *proven)) {
        // Gives back only the reference taken here; an earlier holder keeps its mapping.
        FreeLibrary(h);
        return fail("refused: the process holds an earlier version of the file, mapped before it changed");
    }
    return Mapping{std::move(*proven), h, uintptr_t(h),
                   uint32_t(::crc32(0, file.bytes.data(), uInt(file.bytes.size())))};
}

}  // namespace gb
