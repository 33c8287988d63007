/*
 * Passes each call on to a module process or, when process_ is null, to a ModuleSide that serves
 * the request on the calling thread. Callers fill block() the same way in both cases.
 */
#include "isolation/link.h"

#include "isolation/module_side.h"

namespace gb {

std::unique_ptr<ModuleLink> ModuleLink::process(std::string* error) {
    auto p = ModuleProcess::start(error);
    if (!p) return nullptr;
    std::unique_ptr<ModuleLink> link(new ModuleLink);
    // Borrowed from the process object, which stays where it is when its pointer moves into the
    // link.
    link->block_ = &p->block();
    link->process_ = std::move(p);
    return link;
}

std::unique_ptr<ModuleLink> ModuleLink::here() {
    std::unique_ptr<ModuleLink> link(new ModuleLink);
    link->own_block_ = std::make_unique<wire::Block>();
    link->block_ = link->own_block_.get();
    link->side_ = std::make_unique<ModuleSide>(*link->block_, false);
    return link;
}

// Defined here because link.h only declares ModuleSide, and unique_ptr needs the whole type to
// delete it.
ModuleLink::~ModuleLink() = default;

ModuleLink::State ModuleLink::exchange(double patience) {
    if (process_) return process_->exchange(patience);
    side_->serve();
    return State::answered;
}

void ModuleLink::send() {
    if (process_)
        process_->send();
    else
        side_->serve();
}

ModuleLink::State ModuleLink::wait(double patience) { return process_ ? process_->wait(patience) : State::answered; }
ModuleLink::State ModuleLink::state() const { return process_ ? process_->state() : State::answered; }
uint32_t ModuleLink::exit_code() const { return process_ ? process_->exit_code() : 0; }
void ModuleLink::stop() {
    if (process_) process_->stop();
}

}  // namespace gb
