#include "module.h"

#include <windows.h>

#include <cstring>

#include "services.h"

namespace gb {
namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string windows_error(DWORD code) {
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

const IMAGE_NT_HEADERS32* nt_headers(uintptr_t base) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
}

uint32_t resource_number(LPCWSTR name) { return IS_INTRESOURCE(name) ? uint32_t(uintptr_t(name)) : 0xFFFFFFFF; }

}  // namespace

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = path + ": " + why;
        return std::unique_ptr<Module>();
    };
    if (GetFileAttributesW(widen(path).c_str()) == INVALID_FILE_ATTRIBUTES) return fail("no such file");

    std::unique_ptr<Module> m(new Module);
    m->path_ = path;
    const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = LoadLibraryExW(widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(old_mode);
    if (!h) return fail("cannot be loaded as a 32-bit Windows library: " + windows_error(GetLastError()));
    m->library_ = h;
    m->base_ = uintptr_t(h);
    m->size_ = nt_headers(m->base_)->OptionalHeader.SizeOfImage;

    m->linkage_ = reinterpret_cast<struct Linkage*>(GetProcAddress(h, "Linkage"));
    m->imports_ = reinterpret_cast<ImportTableEntry*>(GetProcAddress(h, "ImportTable"));
    if (!m->linkage_) return fail("not a gauge module: it exports no Linkage");
    if (!m->imports_) return fail("not a gauge module: it exports no ImportTable");
    if (!m->contains(m->linkage_, sizeof(struct Linkage))) return fail("Linkage lies outside the module");

    // The service table goes into the 0x0F entry before any routine runs.
    ImportTableEntry* services_entry = nullptr;
    for (ImportTableEntry* e = m->imports_; m->contains(e, sizeof *e); ++e) {
        if (e->table_id == 0) break;
        if (e->table_id == panel_services_table_id) services_entry = e;
    }
    if (!services_entry) return fail("ImportTable has no entry 0x0F for the panel services");
    services_entry->table = panel_services();

    if (!m->contains(m->linkage_->gauges[0], sizeof(GaugeHeader))) return fail("Linkage names no gauge header inside the module");
    if (m->contains(reinterpret_cast<void*>(m->linkage_->module_init))) m->linkage_->module_init();
    return m;
}

Module::~Module() {
    if (!library_) return;
    if (linkage_ && contains(reinterpret_cast<void*>(linkage_->module_deinit))) linkage_->module_deinit();
    FreeLibrary(static_cast<HMODULE>(library_));
}

bool Module::contains(const void* p, size_t bytes) const {
    const uintptr_t a = uintptr_t(p);
    return a >= base_ && bytes <= size_ && a - base_ <= size_ - bytes;
}

std::vector<std::string> Module::exports() const {
    std::vector<std::string> names;
    const auto& dir = nt_headers(base_)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return names;
    auto* ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base_ + dir.VirtualAddress);
    auto* rvas = reinterpret_cast<const DWORD*>(base_ + ex->AddressOfNames);
    for (DWORD i = 0; i < ex->NumberOfNames; ++i) names.emplace_back(reinterpret_cast<const char*>(base_ + rvas[i]));
    return names;
}

std::vector<std::string> Module::imported_dlls() const {
    std::vector<std::string> names;
    const auto& dir = nt_headers(base_)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0 || dir.Size == 0) return names;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base_ + dir.VirtualAddress); d->Name; ++d)
        names.emplace_back(reinterpret_cast<const char*>(base_ + d->Name));
    return names;
}

namespace {

BOOL CALLBACK on_language(HMODULE h, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR out) {
    Resource r{resource_number(type), resource_number(name), lang, {}};
    if (HRSRC found = FindResourceExW(h, type, name, lang))
        if (HGLOBAL g = LoadResource(h, found))
            if (auto* data = static_cast<const uint8_t*>(LockResource(g))) r.bytes.assign(data, data + SizeofResource(h, found));
    reinterpret_cast<std::vector<Resource>*>(out)->push_back(std::move(r));
    return TRUE;
}

BOOL CALLBACK on_name(HMODULE h, LPCWSTR type, LPWSTR name, LONG_PTR out) {
    EnumResourceLanguagesW(h, type, name, on_language, out);
    return TRUE;
}

BOOL CALLBACK on_type(HMODULE h, LPWSTR type, LONG_PTR out) {
    EnumResourceNamesW(h, type, on_name, out);
    return TRUE;
}

}  // namespace

std::vector<Resource> Module::resources() const {
    std::vector<Resource> out;
    EnumResourceTypesW(static_cast<HMODULE>(library_), on_type, LONG_PTR(&out));
    return out;
}

std::optional<std::vector<uint8_t>> Module::bitmap(uint32_t id) const {
    HMODULE h = static_cast<HMODULE>(library_);
    HRSRC found = FindResourceW(h, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(bitmap_resource_type));
    if (!found) return std::nullopt;
    HGLOBAL g = LoadResource(h, found);
    auto* data = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
    if (!data) return std::nullopt;
    return std::vector<uint8_t>(data, data + SizeofResource(h, found));
}

std::vector<uint32_t> Module::bitmap_ids() const {
    std::vector<uint32_t> ids;
    for (const Resource& r : resources())
        if (r.type == bitmap_resource_type) ids.push_back(r.id);
    return ids;
}

}  // namespace gb
