// The libraries a module imports, found and bound by the host once the
// module's file is proven and mapped, before anything of it runs.
//
// Each library the import directory names is looked for, in this order:
// 1. among the system's libraries, in the system folder alone, never along
//    the search path, so that no file of the same name elsewhere (the
//    current folder, the program's, the module's) stands in for one. The
//    Windows loader loads it, and runs its entry routine, as for any
//    program;
// 2. beside the module, then in each further folder given (the panel's).
//    Such a library is module code: its file is proven as a module's is,
//    mapped with nothing of it run, its own imports bound by these same
//    rules, and its thread-local storage callbacks and entry routine run
//    through the guard when the module starts (start()). Modules that
//    import one file share it; it is let go with the last of them.
// Every function is found in the library's exports by name or ordinal and
// its address stored in the module's import address table. A library or a
// function that is not there refuses the module in one line naming both.
//
// The C runtime's and the system's ways out of the process (abort, exit,
// _exit, ExitProcess, ...) are bound to the host instead: called inside a
// guarded call they fail it, naming the function, so a module's uncaught
// C++ exception or failed assertion ends the call, not the host.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module_file.h"

namespace gb {

struct PrivateLibrary;

class Imports {
public:
    Imports() = default;
    Imports(Imports&&) noexcept;
    Imports& operator=(Imports&&) noexcept;
    ~Imports();  // the libraries let go: system ones freed, private ones once no module holds them

    // Binds `file`'s imports into its image at `base`, looking for private
    // libraries in `folders` in order. Nullopt and one line when a library
    // or a function is not found or a private library is refused: "imports
    // NoSuchFunction from KERNEL32.dll, which KERNEL32.dll does not export".
    static std::optional<Imports> bind(const ModuleFile& file, uintptr_t base, const std::vector<std::string>& folders,
                                       std::string* error);

    // The private libraries' thread-local storage callbacks and entry
    // routines (process attach), each library's own after those it imports,
    // through the guard; false with the fault ("helper.dll: DllMain (process
    // attach): ...") when one faults or refuses. A library another module
    // started already is not started again.
    bool start(std::string* error);
    // Their process detach, in the reverse order, for libraries no other
    // module still holds started; nothing unless started.
    void stop();

    // The libraries bound, as the import directory names them.
    const std::vector<std::string>& libraries() const { return names_; }

private:
    std::vector<std::string> names_;
    std::vector<void*> system_;                             // handles to free
    std::vector<std::shared_ptr<PrivateLibrary>> private_;  // in the order they start
    bool started_ = false;
};

}  // namespace gb
