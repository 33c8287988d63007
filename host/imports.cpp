/*
 * Resolves the imports of a mapped image by hand and runs the start and stop routines of the
 * libraries found beside it. Imports::bind turns each imported function into an address and writes
 * it into the image; a library outside the system folder becomes a PrivateLibrary, whose own
 * imports go through bind again. Two process-wide statics link these nested calls: a map by base
 * shares one image between importers, and a chain of bases stops circles. After bind, start works
 * from the deepest library up and stop works back down, with holders counting the importers.
 * Neither static is locked, so binds must not overlap.
 */
#include "imports.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <map>
#include <utility>

#include "files.h"
#include "guard.h"
#include "mapping.h"
#include "text.h"

namespace gb {

// A library found beside a module: module code, mapped unrun, bound like
// the module, started through the guard, shared by the modules that import
// it. After its first fault nothing of it runs again.
struct PrivateLibrary {
    std::string file_name;
    Mapping mapping;
    GuardedCode code;
    Imports imports;
    int holders = 0;  // modules (or libraries) that hold it started
    std::string fault;

    ~PrivateLibrary() { FreeLibrary(static_cast<HMODULE>(mapping.handle)); }
    bool start(std::string* error);
    void stop();

private:
    bool run(const CallLabel& label, uint32_t rva, uint32_t reason, uint32_t* result = nullptr);
};

namespace {

// Private libraries mapped in the process, by base: a file imported by
// several modules is one image, bound and started once.
std::map<uintptr_t, std::weak_ptr<PrivateLibrary>>& mapped_libraries() {
    // Weak pointers leave ownership with the Imports objects. An expired entry locks to null just
    // as a new one does, so bind then registers the library afresh over it.
    static std::map<uintptr_t, std::weak_ptr<PrivateLibrary>> libraries;
    return libraries;
}

// The bases of the images whose imports are being bound, outermost first:
// a library that imports one of them closes a circle.
std::vector<uintptr_t>& binding_chain() {
    static std::vector<uintptr_t> chain;
    return chain;
}
// The outermost image takes one place, so seven libraries can nest below it; the bind of an eighth
// finds the chain at 8 and fails.
constexpr size_t max_chain = 8;

// The ways out of the process that a module's code may reach for, bound to
// the host instead. Inside a guarded call one fails the call; outside one
// (a thread of the module's own) the host says which and ends.
constexpr const char* exit_functions[] = {"abort", "exit", "_exit", "_Exit", "quick_exit", "ExitProcess"};
constexpr size_t exit_function_count = std::size(exit_functions);

// Takes none of the arguments its callers pass and need not match their calling convention,
// because control never goes back to them: if guard_abandon has not already left the function, the
// last statement ends the process.
template <size_t I>
void __stdcall exit_stand_in() {
    // Index 0 gets the extra words about the C runtime, so abort has to stay first in
    // exit_functions.
    static const std::string why =
        std::string("called ") + exit_functions[I] + ", which ends the program" +
        (I == 0 ? " (as the C runtime does on an uncaught C++ exception or a failed assertion)" : "");
    if (in_guarded_call()) {
        guard_fail_service(why);
        guard_abandon();
    }
    std::fprintf(stderr, "gaugebench: fault: module code outside a call of the host's %s\n", why.c_str());
    std::fflush(stderr);
    ExitProcess(70);
}

template <size_t... I>
constexpr std::array<void*, sizeof...(I)> exit_stand_ins(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&exit_stand_in<I>)...};
}

void* exit_stand_in_for(const std::string& function) {
    static const auto stand_ins = exit_stand_ins(std::make_index_sequence<exit_function_count>());
    for (size_t i = 0; i < exit_function_count; ++i)
        if (function == exit_functions[i]) return stand_ins[i];
    return nullptr;
}

// A system library: the loader found it in the system folder. (Asked for a
// library by name, the loader hands back any library of that name already
// loaded, wherever it lies, the system folder or not.)
HMODULE system_library(const std::string& name) {
    HMODULE h = LoadLibraryExW(widen(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!h) return nullptr;
    wchar_t system[MAX_PATH], file[MAX_PATH];
    // The file must lie directly in the system folder. For C:\Windows\system32 n is 19, so the
    // last backslash of the file's path must be at index 19 and the first 19 characters must
    // match, whatever their case. A subfolder moves that backslash further on and fails. A length
    // of 0, or of MAX_PATH and more, means a failed call or a path that did not fit, and counts as
    // no match.
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    const DWORD f = GetModuleFileNameW(h, file, MAX_PATH);
    const wchar_t* slash = f && f < MAX_PATH ? wcsrchr(file, L'\\') : nullptr;
    if (n && n < MAX_PATH && slash && size_t(slash - file) == n &&
        CompareStringOrdinal(file, int(n), system, int(n), TRUE) == CSTR_EQUAL)
        return h;
    FreeLibrary(h);
    return nullptr;
}

std::string function_text(const ImportedFunction& f) {
    return f.name.empty() ? "ordinal " + std::to_string(f.ordinal) : f.name;
}

// Stores the functions' addresses in the import address table, which may
// lie in read-only data until bound.
bool write_slots(uintptr_t base, const ImportedLibrary& library, const std::vector<uintptr_t>& addresses) {
    // addresses holds one entry per function in the same order, so index i pairs the two. A slot
    // is 4 bytes wide, which ties this to 32-bit images.
    for (size_t i = 0; i < addresses.size(); ++i) {
        void* slot = reinterpret_cast<void*>(base + library.functions[i].slot);
        DWORD old = 0;
        if (!VirtualProtect(slot, 4, PAGE_READWRITE, &old)) return false;
        *static_cast<uint32_t*>(slot) = uint32_t(addresses[i]);
        VirtualProtect(slot, 4, old, &old);
    }
    return true;
}

}  // namespace

bool PrivateLibrary::run(const CallLabel& label, uint32_t rva, uint32_t reason, uint32_t* result) {
    const CallResult r = guarded_call(code, label, reinterpret_cast<const void*>(mapping.base + rva),
                                      {uint32_t(mapping.base), reason, 0});
    if (!r.ok) fault = file_name + ": " + guard_fault();
    if (result) *result = r.word;
    return r.ok;
}

bool PrivateLibrary::start(std::string* error) {
    const auto failed = [&] {
        if (error) *error = fault;
        return false;
    };
    if (!fault.empty()) return failed();
    if (holders > 0) return ++holders, true;
    // The libraries this one imports start first, since its callbacks and DllMain may call into
    // them. Their failure is kept as this library's own fault, so a second attempt is refused at
    // once with the same text.
    if (!imports.start(error)) {
        fault = error ? *error : file_name + ": a library it imports failed to start";
        return false;
    }
    const ModuleFile& f = mapping.file;
    for (size_t i = 0; i < f.tls_callbacks.size(); ++i)
        if (!run({"thread-local storage callback", int(i)}, f.tls_callbacks[i], DLL_PROCESS_ATTACH)) return failed();
    uint32_t attached = 1;
    if (f.entry_point && !run({"DllMain (process attach)"}, f.entry_point, DLL_PROCESS_ATTACH, &attached))
        return failed();
    if (attached == 0) {
        fault = file_name + ": DllMain returned 0 for the process attach: the library refuses to be loaded";
        return failed();
    }
    holders = 1;
    return true;
}

void PrivateLibrary::stop() {
    // With two holders the first call leaves 1 and returns; the second reaches 0 and runs the
    // detach. A library that is not started has 0 and is left alone.
    if (holders == 0 || --holders > 0) return;
    const ModuleFile& f = mapping.file;
    bool ok = true;
    // A fault before or during the detach ends the calls into this library, but imports.stop()
    // below still runs, so the libraries it holds get their counts back.
    for (size_t i = 0; ok && i < f.tls_callbacks.size(); ++i)
        ok = fault.empty() && run({"thread-local storage callback", int(i)}, f.tls_callbacks[i], DLL_PROCESS_DETACH);
    if (ok && fault.empty() && f.entry_point) run({"DllMain (process detach)"}, f.entry_point, DLL_PROCESS_DETACH);
    imports.stop();
}

Imports::Imports(Imports&&) noexcept = default;
Imports& Imports::operator=(Imports&&) noexcept = default;

Imports::~Imports() {
    // Detach code needs its image and its system libraries still mapped, so stop comes before the
    // releases. An Imports dropped halfway through bind was never started, and only its handles
    // go.
    stop();
    private_.clear();
    for (void* h : system_) FreeLibrary(static_cast<HMODULE>(h));
}

std::optional<Imports> Imports::bind(const ModuleFile& file, uintptr_t base, const std::vector<std::string>& folders,
                                     std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    std::vector<uintptr_t>& chain = binding_chain();
    if (chain.size() == max_chain)
        return fail("its libraries import one another more than " + std::to_string(max_chain) + " deep");
    chain.push_back(base);
    struct Pop {
        std::vector<uintptr_t>& chain;
        ~Pop() { chain.pop_back(); }
    } pop{chain};

    Imports out;
    for (const ImportedLibrary& library : file.imports) {
        out.names_.push_back(library.name);
        const std::string& dll = library.name;
        const std::string first = library.functions.empty() ? "nothing" : function_text(library.functions[0]);
        std::vector<uintptr_t> addresses;

        if (HMODULE h = system_library(dll)) {
            out.system_.push_back(h);
            for (const ImportedFunction& f : library.functions) {
                const FARPROC p =
                    f.name.empty() ? GetProcAddress(h, MAKEINTRESOURCEA(f.ordinal)) : GetProcAddress(h, f.name.c_str());
                if (!p)
                    return fail("imports " + function_text(f) + " from " + dll + ", which " + dll + " does not export");
                void* stand_in = f.name.empty() ? nullptr : exit_stand_in_for(f.name);
                addresses.push_back(stand_in ? uintptr_t(stand_in) : uintptr_t(p));
            }
        } else {
            std::string path;
            for (const std::string& folder : folders)
                if (path.empty() && file_exists(join_path(folder, dll))) path = join_path(folder, dll);
            if (path.empty())
                return fail("imports " + first + " from " + dll + ", which is not a system library and is not in " +
                            join(folders, " or "));
            std::string why;
            auto mapping = map_proven(path, FileKind::Library, &why);
            if (!mapping) return fail("imports " + first + " from " + path + ", which is " + why);
            std::shared_ptr<PrivateLibrary> lib = mapped_libraries()[mapping->base].lock();
            if (lib) {
                FreeLibrary(static_cast<HMODULE>(mapping->handle));  // mapped once already: that one is used
            } else {
                // A library is registered only after its own imports are bound, so one still in
                // progress is missing from the map and is caught here. If A imports B and B
                // imports A, the chain is A, B when A's base turns up again.
                if (std::find(chain.begin(), chain.end(), mapping->base) != chain.end()) {
                    FreeLibrary(static_cast<HMODULE>(mapping->handle));
                    return fail("imports " + dll + ", which imports the module or a library on the way to it in turn");
                }
                lib = std::make_shared<PrivateLibrary>();
                lib->file_name = printable(dll);
                lib->mapping = std::move(*mapping);
                lib->code = {lib->mapping.base, lib->mapping.file.image_size, lib->file_name.c_str()};
                // The library's own folder is searched first, then the others: for folders X, Y
                // and a library found in Y the order is Y, X.
                std::vector<std::string> own = {folder_of(path)};
                for (const std::string& folder : folders)
                    if (folder != own[0]) own.push_back(folder);
                auto imports = bind(lib->mapping.file, lib->mapping.base, own, &why);
                if (!imports) return fail(dll + ", which it imports: " + why);
                lib->imports = std::move(*imports);
                mapped_libraries()[lib->mapping.base] = lib;
            }
            // A library named twice in the import directory is held twice here; start and stop
            // then count it up and down twice, so the balance holds.
            out.private_.push_back(lib);
            const ModuleFile& exports = lib->mapping.file;
            for (const ImportedFunction& f : library.functions) {
                const Export* e = f.name.empty() ? exports.find_export(f.ordinal) : exports.find_export(f.name);
                if (!e || !e->plain)
                    return fail("imports " + function_text(f) + " from " + dll + ", which " + dll + " does not export");
                if (e->forwarded)
                    return fail("imports " + function_text(f) + " from " + dll +
                                ", which forwards it to another "
                                "library; a library beside a module must hold what it exports");
                addresses.push_back(lib->mapping.base + e->rva);
            }
        }
        if (!write_slots(base, library, addresses))
            return fail("the import address table of " + dll + " could not be written");
    }
    return out;
}

bool Imports::start(std::string* error) {
    if (started_) return true;
    // If library 2 fails, the inner loop stops 1 and then 0, so those already started are given
    // back in reverse order and started_ stays false.
    for (size_t i = 0; i < private_.size(); ++i)
        if (!private_[i]->start(error)) {
            while (i-- > 0) private_[i]->stop();
            return false;
        }
    started_ = true;
    return true;
}

void Imports::stop() {
    if (!started_) return;
    started_ = false;
    for (auto it = private_.rbegin(); it != private_.rend(); ++it) (*it)->stop();
}

}  // namespace gb
