// A module process as the host sees it: gaugebench-modules.exe started with
// the module end of a channel, and watched. The host keeps the process in
// a job that ends it when the host ends, however the host ends.
//
// The watchdog: a request whose module process shows no progress (no module
// routine entered or left, no call done) for longer than the call timeout
// and a grace, or takes longer than the call timeout for each call it holds
// and a grace, is stopped by ending the process. The module process's own
// guard stops most hung routines first, and says where they were.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "isolation/channel.h"

namespace gb {

// Where the program of the module processes is: beside the running program
// unless set (the tests run from another folder).
void set_module_process_program(const std::string& path);
std::string module_process_program();

// How a process ended, in words: "exit code 0", "exception 0xC0000005:
// access violation".
std::string process_ending(uint32_t exit_code);

class ModuleProcess {
public:
    // Null with the reason when the program cannot be started.
    static std::unique_ptr<ModuleProcess> start(std::string* error);
    // Asks the process to end, and ends it if it does not at once.
    ~ModuleProcess();

    wire::Block& block() { return channel_->block(); }

    enum class State {
        answered,  // the request is answered
        working,   // not yet, within the patience given
        ended,     // the process ended (exit_code() says how)
        stopped,   // the watchdog ended it
    };
    // Sends the request in the block and waits for its answer, at most
    // `patience` seconds (0: until the watchdog decides).
    State exchange(double patience = 0);
    // Sends the request without waiting; wait() then waits for its answer.
    void send();
    // Waits on for a request still being worked on.
    State wait(double patience = 0);
    // The answer to the request at work has come, without waiting.
    bool answered() const { return channel_->answered(); }
    State state() const { return state_; }
    DWORD exit_code() const;
    // Ends the process now (a hung one, or one no longer needed).
    void stop();

private:
    ModuleProcess() = default;
    std::unique_ptr<Channel> channel_;
    HANDLE process_ = nullptr, job_ = nullptr;
    State state_ = State::answered;
    // The watchdog's view of the request at work.
    ULONGLONG sent_ = 0, moved_ = 0;
    uint32_t seen_routines_ = 0, seen_calls_ = 0, calls_ = 0;
};

}  // namespace gb
