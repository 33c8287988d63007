/*
 * Carries a gauge module through its life: load maps and binds it, start runs its start-up
 * routines, stop runs the closing ones, and the destructor unmaps it. The module's own routines go
 * through run_quiet into the guarded call, where a failure fills fault_, and a filled fault_ bars
 * further calls. While they run, the service handler is taken away, and a service they call is
 * noted in findings_. Exports and bitmaps are answered from the proven file_, not from the mapped
 * image.
 */
#include "module.h"

#include <windows.h>

#include <cstring>

#include "files.h"
#include "mapping.h"
#include "services.h"
#include "text.h"

namespace gb {

std::unique_ptr<Module> Module::load(const std::string& path, std::string* error,
                                     const std::vector<std::string>& library_folders, const std::string& original) {
    const std::string& known_as = original.empty() ? path : original;
    const auto fail = [&](const std::string& why) {
        if (error) *error = known_as + ": " + why;
        return std::unique_ptr<Module>();
    };
    std::string why;
    auto mapping = map_proven(path, FileKind::Gauge, &why);
    if (!mapping) return fail(why);
    std::unique_ptr<Module> m(new Module);
    m->path_ = known_as;
    m->file_name_ = visible_text(gb::file_name(known_as));
    m->file_ = std::move(mapping->file);
    m->crc_ = mapping->crc;
    // Set before the binding can fail, so that an early return lets the destructor unmap the
    // library.
    m->library_ = mapping->handle;
    m->base_ = mapping->base;
    std::vector<std::string> folders = {folder_of(known_as)};
    folders.insert(folders.end(), library_folders.begin(), library_folders.end());
    auto imports = Imports::bind(m->file_, m->base_, folders, &why);
    if (!imports) return fail("refused: " + why);
    m->imports_ = std::move(*imports);
    m->code_ = {m->base_, m->file_.image_size, m->file_name_.c_str()};
    // find_export gives no null here, because a file proven as FileKind::Gauge exports both names.
    m->linkage_ = reinterpret_cast<struct Linkage*>(m->base_ + m->file_.find_export("Linkage")->rva);
    m->imports_table_ = reinterpret_cast<ImportTableEntry*>(m->base_ + m->file_.find_export("ImportTable")->rva);
    return m;
}

Module::~Module() {
    if (!library_) return;
    stop();
    FreeLibrary(static_cast<HMODULE>(library_));
}

// Compares the service call count before and after the routine. A change becomes a finding, not a
// failure, and the finding names one slot however many calls there were. The result is written
// only when the call succeeded.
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
        for (ImportTableEntry* e = imports_table_; contains(e, sizeof *e) && e->table_id != 0; ++e)
            if (e->table_id == panel_services_table_id) e->table = panel_services();
        // Kept so that it can be put back below whether or not the steps between succeed.
        ServiceHandler* handler = service_handler();
        set_service_handler(nullptr);
        std::string why;
        bool ok = imports_.start(&why);
        if (!ok) fault_ = file_name_ + ": " + why;
        for (size_t i = 0; ok && i < file_.tls_callbacks.size(); ++i)
            ok = run_quiet({"thread-local storage callback", int(i)},
                           reinterpret_cast<const void*>(base_ + file_.tls_callbacks[i]), {handle(), 1, 0}, nullptr);
        // Stays 1 where there is no entry point, so a module without one counts as attached.
        uint32_t attached = 1;
        ok = ok && (!file_.entry_point ||
                    run_quiet({"DllMain (process attach)"}, reinterpret_cast<const void*>(base_ + file_.entry_point),
                              {handle(), 1, 0}, &attached));
        if (ok && attached == 0) {
            fault_ = file_name_ + ": DllMain returned 0 for the process attach: the module refuses to be loaded";
            ok = false;
        }
        if (ok && linkage_->module_init)
            ok = run_quiet({"module init"}, reinterpret_cast<const void*>(linkage_->module_init), {}, nullptr);
        set_service_handler(handler);
        // After a failure fault_ is filled, so a later start runs nothing and returns the same
        // reason.
        started_ = ok;
    }
    if (!started_ && error) *error = fault_;
    return started_;
}

void Module::stop() {
    if (!started_) return;
    // Cleared first, so that the destructor's stop after an explicit one does nothing.
    started_ = false;
    if (!faulted()) {
        ServiceHandler* handler = service_handler();
        set_service_handler(nullptr);
        bool ok = !linkage_->module_deinit ||
                  run_quiet({"module deinit"}, reinterpret_cast<const void*>(linkage_->module_deinit), {}, nullptr);
        // The second argument is the reason: 0 for a process detach here, 1 for an attach in
        // start. A fault in one step skips those after it.
        for (size_t i = 0; ok && i < file_.tls_callbacks.size(); ++i)
            ok = run_quiet({"thread-local storage callback", int(i)},
                           reinterpret_cast<const void*>(base_ + file_.tls_callbacks[i]), {handle(), 0, 0}, nullptr);
        if (ok && file_.entry_point)
            run_quiet({"DllMain (process detach)"}, reinterpret_cast<const void*>(base_ + file_.entry_point),
                      {handle(), 0, 0}, nullptr);
        set_service_handler(handler);
    }
    // Reached by a faulted module too: only the module's own routines are skipped.
    imports_.stop();
}

void Module::note_fault() {
    // The first reason stands; a later one does not replace it.
    if (fault_.empty()) fault_ = file_name_ + ": " + guard_fault();
}

bool Module::contains(const void* p, size_t bytes) const {
    const uintptr_t a = uintptr_t(p);
    const uint32_t size = file_.image_size;
    // Subtracts instead of adding, so nothing wraps. In an image of 0x1000 bytes, a range of 0x10
    // bytes may start at offset 0xFF0 at the latest.
    return a >= base_ && bytes <= size && a - base_ <= size - bytes;
}

std::vector<std::string> Module::exports() const {
    std::vector<std::string> names;
    for (const Export& e : file_.exports) names.push_back(e.name);
    return names;
}

std::optional<std::vector<uint8_t>> Module::bitmap(uint32_t id) const {
    const Resource* found = nullptr;
    // The first match is taken, and a later one replaces it only when its language is 0x0409, US
    // English. A bitmap without that language still yields its first entry.
    for (const Resource& r : file_.resources)
        if (r.type == bitmap_resource_type && r.id == id && (!found || r.language == 0x0409)) found = &r;
    if (!found) return std::nullopt;
    return found->bytes;
}

std::vector<uint32_t> Module::bitmap_ids() const {
    std::vector<uint32_t> ids;
    // An id held in several languages is listed once for each, and a bitmap known by a name is
    // listed as 0xFFFFFFFF.
    for (const Resource& r : file_.resources)
        if (r.type == bitmap_resource_type) ids.push_back(r.id);
    return ids;
}

}  // namespace gb
