// A gauge module: its file proven from its bytes (module_file.h), then
// mapped by the Windows loader without anything of it running and its
// imports bound by the host (imports.h); its two exported records, its
// image bounds and its resources; and the one way into its code, through
// the guard (guard.h).
//
// A module's code first runs in start(), which the host calls only once the
// safety checks (safety.h) have proven its records, and every call into it
// goes through call(). After the first call that faults, the module is
// faulted: nothing of it runs again, not even its deinit routine.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/contract.h"
#include "guard.h"
#include "imports.h"
#include "module_file.h"

namespace gb {

class Module {
public:
    // Proves the file, has the loader map it with nothing of it run, then
    // binds its imports (imports.h), looking for libraries that are not the
    // system's beside the module and then in `library_folders`. Null with
    // the reason ("PATH: ...") when the file is refused, does not map, or a
    // library or function it imports is not found. A module loaded from a
    // private copy of a file is known by that file (`original`): its path,
    // its file name in every message and fault, the folder its libraries lie
    // beside.
    static std::unique_ptr<Module> load(const std::string& path, std::string* error,
                                        const std::vector<std::string>& library_folders = {},
                                        const std::string& original = {});
    ~Module();  // stop(), then unmapped
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Runs the module: stores the host's service table in ImportTable's 0x0F
    // entry, then starts the libraries beside it that it imports (imports.h)
    // and calls its thread-local storage callbacks and entry routine
    // (process attach) and the module init routine, all through the guard
    // and with no service handler, so that a service they call does nothing
    // (and is a finding). The C runtime's start-up runs here, inside the
    // entry routine. Only for a module whose records the safety checks
    // proved. False with the reason when a routine faults or an entry
    // routine refuses the attach; nothing if started already.
    bool start(std::string* error);
    // The module deinit routine, then the thread-local storage callbacks and
    // the entry routine (process detach), then the libraries' detach,
    // through the guard; nothing unless started, or once faulted.
    void stop();
    bool started() const { return started_; }

    // A guarded call into the module's code: refused (ok false) once the
    // module is faulted; a failing call faults it.
    CallResult call(const CallLabel& label, const void* routine, std::initializer_list<uint32_t> args,
                    Returns returns = Returns::Word) {
        if (faulted()) return {};
        const CallResult r = guarded_call(code_, label, routine, args, returns);
        if (!r.ok) note_fault();
        return r;
    }
    bool faulted() const { return !fault_.empty(); }
    // "zerpm1.gau: update: value callback of element 1: access violation ..."
    const std::string& fault() const { return fault_; }
    // What the module did against the contract without faulting (a service
    // called from its init routine), one line each, without the file name.
    const std::vector<std::string>& findings() const { return findings_; }

    const std::string& path() const { return path_; }            // the file it is known by
    const std::string& file_name() const { return file_name_; }  // "zerpm1.gau"
    const ModuleFile& file() const { return file_; }
    uint32_t file_crc() const { return crc_; }           // CRC-32 of the file's bytes as proven
    uint32_t handle() const { return uint32_t(base_); }  // the resource handle handed to install
    uintptr_t base() const { return base_; }
    uint32_t image_size() const { return file_.image_size; }
    bool contains(const void* p, size_t bytes = 1) const;

    struct Linkage* linkage() const {
        return linkage_;
    }
    ImportTableEntry* import_table() const { return imports_table_; }
    GaugeHeader* gauge() const { return linkage_->gauges[0]; }

    std::vector<std::string> exports() const;  // names in the export directory
    const std::vector<std::string>& imported_dlls() const { return imports_.libraries(); }
    const std::vector<Resource>& resources() const { return file_.resources; }
    std::optional<std::vector<uint8_t>> bitmap(uint32_t id) const;
    std::vector<uint32_t> bitmap_ids() const;

private:
    Module() = default;
    void note_fault();  // after a failed call: the guard's line becomes the module's fault
    // One of the routines start and stop call; false when it faulted.
    bool run_quiet(CallLabel label, const void* routine, std::initializer_list<uint32_t> args, uint32_t* result);

    std::string path_, file_name_;
    ModuleFile file_;
    uint32_t crc_ = 0;
    Imports imports_;  // let go after the module itself
    void* library_ = nullptr;
    uintptr_t base_ = 0;
    GuardedCode code_;
    struct Linkage* linkage_ = nullptr;
    ImportTableEntry* imports_table_ = nullptr;
    bool started_ = false;
    std::string fault_;
    std::vector<std::string> findings_;
};

}  // namespace gb
