#include "module.h"

#include <windows.h>

#include <cstring>

#include "services.h"
#include "text.h"

namespace gb {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::wstring full_path(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return full;
}

// Why a file could not be opened or mapped, in our words.
std::string windows_reason(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such file";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_SHARING_VIOLATION:
            return "another program has it open for writing";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "out of memory";
        case ERROR_BAD_EXE_FORMAT:
            return "not a valid 32-bit library";
        case ERROR_MOD_NOT_FOUND:
            return "a library it needs is missing";
        case ERROR_DLL_INIT_FAILED:
            return "its entry routine failed";
    }
    return "Windows error " + std::to_string(code);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole file, read through a handle that lets no one write it, which
// stays open until the loader has mapped it: the loader maps the bytes
// that were proven.
struct LockedFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::vector<uint8_t> bytes;
    ~LockedFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    std::string open(const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return "is a folder, not a module file";
        handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                       ? "no such file"
                       : "cannot be read: " + windows_reason(code);
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle, &size)) return "cannot be read: " + windows_reason(GetLastError());
        if (size.QuadPart > max_module_file_bytes)
            return "file is " + std::to_string(size.QuadPart) + " bytes, more than a gauge module may be (" +
                   std::to_string(max_module_file_bytes) + ")";
        bytes.resize(size_t(size.QuadPart));
        DWORD got = 0;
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
        const uint32_t size = s->Misc.VirtualSize ? s->Misc.VirtualSize : s->SizeOfRawData;
        if (s->VirtualAddress != p.rva || size != p.size || s->Characteristics != p.characteristics) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return std::unique_ptr<Module>();
    };
    const std::wstring full = full_path(widen(path));
    LockedFile file;
    if (std::string why = file.open(full); !why.empty()) return fail(why);
    std::string why;
    auto proven = prove_module_file(file.bytes, &why);
    if (!proven) return fail("refused before loading: " + why);

    std::unique_ptr<Module> m(new Module);
    m->path_ = path;
    m->file_name_ = printable(base_name(path));
    m->file_ = std::move(*proven);
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExW(full.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    const DWORD code = GetLastError();
    SetErrorMode(old_mode);
    if (!h) return fail("the Windows loader refused it: " + windows_reason(code));
    m->library_ = h;
    if (!maps_as_proven(uintptr_t(h), m->file_)) {
        FreeLibrary(h);
        m->library_ = nullptr;
        return fail("refused: the process holds an earlier version of the file, mapped before it changed");
    }
    m->base_ = uintptr_t(h);
    m->code_ = {m->base_, m->file_.image_size, m->file_name_.c_str()};
    m->linkage_ = reinterpret_cast<struct Linkage*>(m->base_ + m->file_.find_export("Linkage")->rva);
    m->imports_ = reinterpret_cast<ImportTableEntry*>(m->base_ + m->file_.find_export("ImportTable")->rva);
    return m;
}

Module::~Module() {
    if (!library_) return;
    stop();
    FreeLibrary(static_cast<HMODULE>(library_));
}

bool Module::run_quiet(CallLabel label, const void* routine, std::initializer_list<uint32_t> args, uint32_t* result) {
    const uint32_t calls = service_call_count();
    const CallResult r = call(label, routine, args);
    if (!r.ok) return false;
    if (service_call_count() != calls)
        findings_.push_back(std::string(label.text) + " called " + slot_name(last_service_slot()) +
                            ", which was not carried out; it calls no service");
    if (result) *result = r.word;
    return true;
}

bool Module::start(std::string* error) {
    if (started_) return true;
    if (!faulted()) {
        // The safety checks proved the table's entries in writable data, ended within their bound.
        for (ImportTableEntry* e = imports_; contains(e, sizeof *e) && e->table_id != 0; ++e)
            if (e->table_id == panel_services_table_id) e->table = panel_services();
        ServiceHandler* handler = service_handler();
        set_service_handler(nullptr);
        uint32_t attached = 1;
        bool ok = !file_.entry_point ||
                  run_quiet({"DllMain (process attach)"}, reinterpret_cast<const void*>(base_ + file_.entry_point),
                            {handle(), 1, 0}, &attached);
        if (ok && attached == 0) {
            fault_ = file_name_ + ": DllMain returned 0 for the process attach: the module refuses to be loaded";
            ok = false;
        }
        if (ok && linkage_->module_init)
            ok = run_quiet({"module init"}, reinterpret_cast<const void*>(linkage_->module_init), {}, nullptr);
        set_service_handler(handler);
        started_ = ok;
    }
    if (!started_ && error) *error = fault_;
    return started_;
}

void Module::stop() {
    if (!started_) return;
    started_ = false;
    if (faulted()) return;
    ServiceHandler* handler = service_handler();
    set_service_handler(nullptr);
    if (linkage_->module_deinit &&
        run_quiet({"module deinit"}, reinterpret_cast<const void*>(linkage_->module_deinit), {}, nullptr) &&
        file_.entry_point)
        run_quiet({"DllMain (process detach)"}, reinterpret_cast<const void*>(base_ + file_.entry_point),
                  {handle(), 0, 0}, nullptr);
    set_service_handler(handler);
}

void Module::note_fault() {
    if (fault_.empty()) fault_ = file_name_ + ": " + guard_fault();
}

bool Module::contains(const void* p, size_t bytes) const {
    const uintptr_t a = uintptr_t(p);
    const uint32_t size = file_.image_size;
    return a >= base_ && bytes <= size && a - base_ <= size - bytes;
}

std::vector<std::string> Module::exports() const {
    std::vector<std::string> names;
    for (const Export& e : file_.exports) names.push_back(e.name);
    return names;
}

std::optional<std::vector<uint8_t>> Module::bitmap(uint32_t id) const {
    const Resource* found = nullptr;
    for (const Resource& r : file_.resources)
        if (r.type == bitmap_resource_type && r.id == id && (!found || r.language == 0x0409)) found = &r;
    if (!found) return std::nullopt;
    return found->bytes;
}

std::vector<uint32_t> Module::bitmap_ids() const {
    std::vector<uint32_t> ids;
    for (const Resource& r : file_.resources)
        if (r.type == bitmap_resource_type) ids.push_back(r.id);
    return ids;
}

}  // namespace gb
