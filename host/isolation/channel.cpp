#include "isolation/channel.h"

#include <immintrin.h>

#include <new>

namespace gb {
namespace {

// How long a side watches the other's serial before it sleeps: spinning
// first (an answer to a request mostly comes within microseconds), then
// yielding, so that a host drawing between requests finds the module
// process awake, and one at rest costs nothing.
constexpr int spins = 2000;
constexpr ULONGLONG yield_ms = 3;

template <typename Ready>
bool watch(Ready ready, ULONGLONG for_ms) {
    for (int i = 0; i < spins; ++i) {
        if (ready()) return true;
        _mm_pause();
    }
    // The clock is read at every yield: on a busy machine a yield gives the
    // processor away for a time slice, and 64 of them between readings made
    // a watch of 1 ms last most of a second.
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (ready()) return true;
        if (GetTickCount64() - start >= for_ms) return false;
        SwitchToThread();
    }
}

}  // namespace

std::unique_ptr<Channel> Channel::create(std::string* error) {
    std::unique_ptr<Channel> c(new Channel);
    const auto fail = [&](const char* what) {
        if (error)
            *error = std::string("cannot make ") + what + " (Windows error " + std::to_string(GetLastError()) + ")";
        return std::unique_ptr<Channel>();
    };
    c->mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(wire::Block), nullptr);
    if (!c->mapping_) return fail("the shared memory");
    c->block_ = static_cast<wire::Block*>(MapViewOfFile(c->mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(wire::Block)));
    if (!c->block_) return fail("a view of the shared memory");
    c->request_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    c->reply_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!c->request_event_ || !c->reply_event_) return fail("the events");
    wire::Header& h = c->block_->header;
    h.magic = wire::magic;
    h.version = wire::version;
    h.bytes = sizeof(wire::Block);
    return c;
}

std::unique_ptr<Channel> Channel::open(HANDLE block, HANDLE request_event, HANDLE reply_event, std::string* error) {
    std::unique_ptr<Channel> c(new Channel);
    c->mapping_ = block;
    c->request_event_ = request_event;
    c->reply_event_ = reply_event;
    c->block_ = static_cast<wire::Block*>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(wire::Block)));
    const wire::Header* h = c->block_ ? &c->block_->header : nullptr;
    if (!h || h->magic != wire::magic || h->version != wire::version || h->bytes != sizeof(wire::Block)) {
        if (error) *error = "the shared memory is not this program's";
        return nullptr;
    }
    c->serial_ = h->reply;
    return c;
}

Channel::~Channel() {
    if (block_) UnmapViewOfFile(block_);
    for (HANDLE h : {mapping_, request_event_, reply_event_})
        if (h) CloseHandle(h);
}

uint32_t Channel::send() {
    wire::Header& h = block_->header;
    block_->request.serial = ++serial_;
    MemoryBarrier();
    h.request = serial_;
    MemoryBarrier();
    if (h.side_sleeps) SetEvent(request_event_);
    return serial_;
}

bool Channel::wait_answer(HANDLE process, DWORD ms) {
    wire::Header& h = block_->header;
    const ULONGLONG start = GetTickCount64();
    if (watch([&] { return answered(); }, std::min<ULONGLONG>(ms, yield_ms))) return true;
    for (;;) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= ms) return answered();
        h.host_sleeps = 1;
        MemoryBarrier();
        if (answered()) break;
        // Woken by the event, or every 50 ms to look again: the module
        // process may have cleared the flag the event depends on.
        const HANDLE both[] = {reply_event_, process};
        const DWORD w = WaitForMultipleObjects(2, both, FALSE, DWORD(std::min<ULONGLONG>(ms - spent, 50)));
        if (w == WAIT_OBJECT_0 + 1) break;
    }
    h.host_sleeps = 0;
    return answered();
}

bool Channel::wait_request(HANDLE host) {
    wire::Header& h = block_->header;
    const auto ready = [&] { return h.request != serial_; };
    while (!watch(ready, yield_ms)) {
        h.side_sleeps = 1;
        MemoryBarrier();
        if (!ready()) {
            const HANDLE both[] = {request_event_, host};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) return false;
        }
        h.side_sleeps = 0;
    }
    serial_ = h.request;
    MemoryBarrier();
    return true;
}

void Channel::answer() {
    wire::Header& h = block_->header;
    MemoryBarrier();
    h.reply = serial_;
    MemoryBarrier();
    if (h.host_sleeps) SetEvent(reply_event_);
}

}  // namespace gb
