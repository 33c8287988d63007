// The shared block between the host and one module process, and whose turn
// it is. The host writes a request and bumps its serial; the module process
// answers and bumps its own. Each side first waits by watching the other's
// serial (a few microseconds spinning, then yielding the processor for a
// while), and only then sleeps on an event, which the other side sets when
// it sees the sleeper's flag: an event costs a hundred microseconds or more
// under Wine, a watched serial well under one.
//
// Only Windows interfaces: a page-file mapping, two auto-reset events,
// WaitForMultipleObjects and SwitchToThread.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "isolation/wire.h"

namespace gb {

class Channel {
public:
    // The host's end: a fresh block and its two events, none of the handles
    // inheritable. Null with the reason when the system refuses one.
    static std::unique_ptr<Channel> create(std::string* error);
    // The module process's end, from the handles it was given; null with the
    // reason when they are not a block of this program's layout.
    static std::unique_ptr<Channel> open(HANDLE block, HANDLE request_event, HANDLE reply_event, std::string* error);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    wire::Block& block() { return *block_; }
    HANDLE block_handle() const { return mapping_; }
    HANDLE request_event() const { return request_event_; }
    HANDLE reply_event() const { return reply_event_; }

    // The host's side. send() publishes the request in the block under the
    // next serial; answered() says whether the module process has answered
    // it; wait_answer() waits at most `ms` milliseconds (after spinning and
    // yielding for the first part of it), returning early when `process`
    // ends.
    uint32_t send();
    bool answered() const { return block_->header.reply == serial_; }
    bool wait_answer(HANDLE process, DWORD ms);

    // The module process's side: waits for the next request (false when the
    // host's process, `host`, has ended), and answers it.
    bool wait_request(HANDLE host);
    void answer();

private:
    Channel() = default;
    HANDLE mapping_ = nullptr, request_event_ = nullptr, reply_event_ = nullptr;
    wire::Block* block_ = nullptr;
    uint32_t serial_ = 0;  // the host's last request, or the last one the module process took
};

}  // namespace gb
