// What the host and a module process say to each other, in one block of
// shared memory: a header (whose turn it is, what the module process is
// doing), the host's request (a list of calls, the aircraft's variables, a
// path) and the module process's reply, a log of records in the order
// things happened (what each call did: values for the elements, draws, key
// events, mouse lists, lines of text).
//
// Everything in the block that the module process writes is untrusted:
// module code runs there and may write anywhere. The host copies the reply
// out of the block before it reads it, and holds every size, count, index
// and text to the bounds below; pixels never cross (the host draws).
//
// Layout: 32-bit words, little-endian; both sides are one program build, so
// the layout only has to agree with itself. Gaps only where a part begins
// on a page (or a cache line) of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/mouse.h"

namespace gb::wire {

inline constexpr uint32_t magic = 0x50424247;  // "GBBP"
inline constexpr uint32_t version = 1;

// Bounds of one request and its reply.
inline constexpr uint32_t max_calls = 2048;        // calls in one request
inline constexpr uint32_t max_variables = 4096;    // aircraft variables one request carries
inline constexpr uint32_t max_text_bytes = 65536;  // the paths a load names, UTF-8
inline constexpr uint32_t log_bytes = 1u << 20;    // the reply's records
inline constexpr uint32_t max_line_bytes = 480;    // one line of text, cut there
inline constexpr uint32_t max_values = 128;        // values one update gives (two a slider)
inline constexpr uint32_t max_mouse_records = 64;  // records of one mouse list

// What one call of a gauge's or a module's routines may ask of the host.
inline constexpr uint32_t max_events_per_call = 1024;    // key events carried out; the rest are refused
inline constexpr uint32_t max_services_per_call = 8192;  // service calls; one more stops the call
inline constexpr uint32_t max_reads_per_call = 256;      // tokens first read, reported
inline constexpr uint32_t max_lines_per_call = 16;       // lines of text, besides a check's findings
inline constexpr uint32_t max_lookups_per_update = 256;  // variables the elements' callbacks looked up, told

enum class Op : uint32_t {
    load = 1,    // module: map, prove and start the file the request's text names (a = its CRC-32, b = its image size)
    install,     // gauge: header install, then initialize and query
    update,      // gauge: header update
    generate,    // gauge: header generate, with the value 0
    draw,        // gauge: header draw
    kill,        // gauge: header kill
    click,       // gauge: the handler of Child area a, clicked at (b, c) in background pixels
    stop,        // module: its deinit and entry (detach) routines
    check,       // the file the text names: every routine through a probing host, as check does (findings as lines)
    mouse_list,  // the file the text names: install and kill through a probing host, for install's mouse list
    quit,        // the module process ends
};

// One call of a request. A gauge is named by a number the host gives it,
// from 0 up without gaps in the order the gauges are first named; its
// first call names its module too.
struct Call {
    Op op;
    uint32_t module;  // from 0, in the order the modules were loaded
    uint32_t gauge;
    uint32_t a, b, c;  // as the op says
};

struct Variable {
    uint32_t token;
    uint32_t reserved;
    double value;
};

struct Request {
    uint32_t serial;          // the header's request serial this request goes with
    uint32_t call_count;      // <= max_calls
    uint32_t variable_count;  // <= max_variables; no_variables: as the last request left them
    uint32_t text_bytes;      // <= max_text_bytes
    uint32_t time_calls;      // each call's time in module code is in its CallEnd
    uint32_t reserved;
    double seconds_per_update;
    double call_timeout;  // seconds
    Call calls[max_calls];
    Variable variables[max_variables];
    // For a load, check or mouse_list: the file, the file it is known by
    // (empty when the same), then the folders its libraries may lie in,
    // each ended by a NUL.
    char text[max_text_bytes];
};
inline constexpr uint32_t no_variables = 0xFFFFFFFF;

// What the module process is doing, kept up to date as it works: the host
// reads it to say where a process that ended or stopped answering was.
struct Progress {
    volatile uint32_t calls_done;  // calls of the request carried out
    volatile uint32_t committed;   // bytes of the log written by then
    volatile uint32_t call;        // the call at work
    volatile uint32_t routines;    // +1 on each entry into module code and each return from it
    volatile uint32_t depth;       // module routines running, one inside another
    volatile uint32_t label;       // the innermost (Label), and its number
    volatile int32_t index;
};

// The module routines a process can be inside, for the host's words.
enum class Label : uint32_t {
    none,
    dllmain_attach,
    dllmain_detach,
    module_init,
    module_deinit,
    install,
    initialize,
    update,
    draw,
    kill,
    query,
    generate,
    value_callback,
    x_callback,
    y_callback,
    mouse_handler,
    count
};
// "value callback of element", as the guard's lines say it.
inline const char* label_text(Label label) {
    static const char* const texts[] = {"",
                                        "DllMain (process attach)",
                                        "DllMain (process detach)",
                                        "module init",
                                        "module deinit",
                                        "install",
                                        "initialize",
                                        "update",
                                        "draw",
                                        "kill",
                                        "query",
                                        "generate",
                                        "value callback of element",
                                        "x-axis callback of element",
                                        "y-axis callback of element",
                                        "mouse handler of area"};
    static_assert(sizeof texts / sizeof texts[0] == size_t(Label::count));
    return uint32_t(label) < uint32_t(Label::count) ? texts[uint32_t(label)] : "";
}

// What the module process's last-chance exception filter saw before it
// ended the process (its exit code is the exception code).
struct Crash {
    volatile uint32_t code;
    volatile uint32_t address;
    volatile uint32_t module;  // the module whose code it was in, or no_module
    volatile uint32_t other_thread;
};
inline constexpr uint32_t no_module = 0xFFFFFFFF;

inline constexpr size_t page_bytes = 4096;

// The first page holds what the host writes, which the module process keeps
// read-only; the rest is the module process's, and so module code's.
struct Header {
    uint32_t magic, version, bytes;
    // The serial of the last request the host wrote, and whether it sleeps
    // on the reply event.
    volatile uint32_t request;
    volatile uint32_t host_sleeps;
    // The module process's side: the serial of the last request it
    // answered, and whether it sleeps on the request event.
    alignas(page_bytes) volatile uint32_t reply;
    volatile uint32_t side_sleeps;
    // Written once the request's calls are done, over whatever module code
    // wrote there meanwhile.
    uint32_t reply_bytes;  // of the log
    uint32_t calls_done;   // of the request: the rest the host sends again
    uint32_t lost;         // 0, or lost_mark: its heaps were found damaged after the request before, and
                           // nothing was carried out
    alignas(64) Progress progress;
    alignas(64) Crash crash;
};
static_assert(offsetof(Header, reply) == page_bytes);
inline constexpr uint32_t lost_mark = 0x4C4F5354;  // "LOST"

// The reply: records one after another, each starting with its head.
enum class Record : uint32_t {
    call_end = 1,  // a call is done
    loaded,        // a load is done
    installed,     // ElementListInstall was served
    values,        // ElementListUpdate was served: the values it took, in tree order
    looked_up,     // after its values: a variable an element's callbacks looked up in that update
    drawn,         // ElementListDraw was served
    killed,        // ElementListKill was served
    mouse,         // the gauge's mouse list as it now stands
    event,         // a key event carried out
    read,          // a variable read for the first time
    line,          // a line of text
};

struct Head {
    Record type;
    uint32_t bytes;  // of the whole record, a multiple of 4
};

struct CallEnd {
    Head head;
    uint32_t call;
    uint32_t ok;
    uint32_t word;  // the routine's result (a handler's)
    float seconds;  // in the module's routines, when the request asked
};
struct Loaded {
    Head head;
    uint32_t module;
    uint32_t ok;
};
struct Installed {
    Head head;
    uint32_t gauge;
    uint32_t handle_ok;  // the resource handle was the module's
};
struct Values {
    Head head;
    uint32_t gauge;
    uint32_t count;  // <= max_values
    // double values[count] follow
};
struct LookedUp {
    Head head;
    uint32_t gauge;
    uint32_t element;  // in tree order
    uint32_t token;
};
struct GaugeRecord {  // drawn, killed
    Head head;
    uint32_t gauge;
};
struct Mouse {
    Head head;
    uint32_t gauge;
    uint32_t registered;
    int32_t image_element;  // the element whose image record install handed over, or -1
    uint32_t count;         // <= max_mouse_records
    uint32_t list_rva;      // where the list lies in the module's image, for mouse_list
    uint32_t base;          // where the module's image lies in the module process
    // MouseRect records[count] follow
};
struct Event {
    Head head;
    uint32_t gauge;
    uint32_t event;
    int32_t value;
};
struct Read {
    Head head;
    uint32_t token;
};

enum class LineKind : uint32_t {
    refusal = 1,  // the host refused something the gauge asked (owner: gauge)
    fault,        // the module faulted: the guard's words (owner: module)
    finding,      // the module did against the contract without faulting (owner: module)
    check,        // a finding of check: its place, a tab, its words (owner: module)
};
struct Line {
    Head head;
    uint32_t owner;
    LineKind kind;
    uint32_t length;  // <= max_line_bytes
    // char text[length] follows, padded to a word
};

// The room one call of a gauge's routines may take in the log.
inline constexpr uint32_t call_room =
    max_events_per_call * sizeof(Event) + max_lines_per_call * (sizeof(Line) + max_line_bytes) +
    8 * (sizeof(Values) + max_values * 8) + max_lookups_per_update * sizeof(LookedUp) + 8 * sizeof(GaugeRecord) +
    4 * (sizeof(Mouse) + max_mouse_records * sizeof(MouseRect)) + max_reads_per_call * sizeof(Read) + sizeof(CallEnd) +
    sizeof(Loaded);
static_assert(call_room * 16 < log_bytes);

// Each part on pages of its own: the module process keeps the request's
// pages (and the header's first) read-only, so module code that writes
// there faults at once.
struct Block {
    Header header;
    alignas(page_bytes) Request request;
    alignas(page_bytes) uint8_t log[log_bytes];
};

}  // namespace gb::wire
