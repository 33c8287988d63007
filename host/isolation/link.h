// Where a host's module code runs: in a module process of its own, or (to
// measure what the process boundary costs, and for tests that look at the
// modules' records as the host works) on the host's own thread. Both run the
// same module side on the same block; only the channel differs.
#pragma once
#include <memory>
#include <string>

#include "isolation/module_process.h"

namespace gb {

class ModuleSide;

class ModuleLink {
public:
    using State = ModuleProcess::State;
    // A module process; null with the reason when it cannot be started.
    static std::unique_ptr<ModuleLink> process(std::string* error);
    // The module side in this process.
    static std::unique_ptr<ModuleLink> here();
    ~ModuleLink();

    bool in_process() const { return !process_; }
    wire::Block& block() { return *block_; }
    // As ModuleProcess says; here, every request is answered at once.
    State exchange(double patience = 0);
    // The request sent without waiting (here: carried out at once).
    void send();
    State wait(double patience = 0);
    State state() const;
    uint32_t exit_code() const;
    void stop();

private:
    ModuleLink() = default;
    std::unique_ptr<ModuleProcess> process_;
    std::unique_ptr<wire::Block> own_block_;
    std::unique_ptr<ModuleSide> side_;
    wire::Block* block_ = nullptr;
};

}  // namespace gb
