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
    HRSRC found = FindResourceW(h, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
    if (!found) return std::nullopt;
    HGLOBAL g = LoadResource(h, found);
    auto* data = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
    if (!data) return std::nullopt;
    return std::vector<uint8_t>(data, data + SizeofResource(h, found));
}

std::vector<uint32_t> Module::bitmap_ids() const {
    std::vector<uint32_t> ids;
    for (const Resource& r : resources())
        if (r.type == 2) ids.push_back(r.id);
    return ids;
}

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
        if (len < 6 || at + len > limit) return std::nullopt;
        k.end = at + len;
        k.value_len = u16(at + 2);
        k.type = u16(at + 4);
        size_t p = at + 6;
        for (; p + 1 < k.end && u16(p) != 0; p += 2) k.key += char(u16(p));
        p = align4(p + 2);
        k.value_begin = p;
        const size_t value_bytes = k.type == 1 ? k.value_len * 2 : k.value_len;
        k.children_begin = std::min(k.end, align4(p + value_bytes));
        if (p + value_bytes > k.end) return std::nullopt;
        return k;
    };
    auto fail = [&](const char* why) { if (error) *error = why; return std::optional<VersionInfo>(); };

    auto root = read_block(0, b.size());
    if (!root || root->key != "VS_VERSION_INFO" || root->value_len != 52) return fail("version resource has no VS_VERSION_INFO with fixed file info");
    VersionInfo v;
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    const size_t f = root->value_begin;
    v.signature = u32(f);
    v.struct_version = u32(f + 4);
    v.file_version[0] = u16(f + 10); v.file_version[1] = u16(f + 8); v.file_version[2] = u16(f + 14); v.file_version[3] = u16(f + 12);
    v.product_version[0] = u16(f + 18); v.product_version[1] = u16(f + 16); v.product_version[2] = u16(f + 22); v.product_version[3] = u16(f + 20);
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
                auto& table = v.strings[sub->key];
                for (size_t s = sub->children_begin; s < sub->end;) {
                    auto str = read_block(s, sub->end);
                    if (!str) return fail("version resource string is malformed");
                    std::string value;
                    for (size_t p = str->value_begin; p + 1 < str->value_begin + str->value_len * 2 && u16(p) != 0; p += 2) value += char(u16(p));
                    table[str->key] = value;
                    s = align4(str->end);
                }
            } else if (child->key == "VarFileInfo" && sub->key == "Translation") {
                for (size_t p = sub->value_begin; p + 3 < sub->value_begin + sub->value_len; p += 4) v.translations.push_back(u32(p));
            }
            in = align4(sub->end);
        }
        at = align4(child->end);
    }
    return v;
}

}  // namespace gb
