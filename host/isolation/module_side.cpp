#include "isolation/module_side.h"

#include <windows.h>
// (after windows.h)
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "aircraft.h"
#include "contract.h"
#include "contract_probe.h"
#include "dib.h"
#include "frozen.h"
#include "guard.h"
#include "module.h"
#include "safety.h"
#include "services.h"
#include "text.h"

namespace gb {
namespace {

using wire::Label;
using wire::LineKind;
using wire::Op;
using wire::Record;

// The host's record for a static image, whose address goes into the
// element's image_record. Its second and third words are the image's width
// and height: MouseListInstall is handed the second word's address.
struct ImageRecord {
    static constexpr uint32_t magic_value = 0x474D4948;  // "HIMG"
    uint32_t magic = magic_value;
    int32_t width = 0, height = 0;
    uint32_t element = 0;  // index in the gauge's element list
};

// Image records are handed to modules, so they live in pages of their own,
// apart from the heap: a module that writes past its record reaches other
// image records at worst, never what the heap keeps of itself.
class ImageRecordPages {
public:
    ImageRecord* take() {
        if (free_.empty()) {
            constexpr size_t page = 64 * 1024;
            void* p = VirtualAlloc(nullptr, page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
            if (!p) throw std::bad_alloc();
            for (size_t i = page / sizeof(ImageRecord); i-- > 0;) free_.push_back(static_cast<ImageRecord*>(p) + i);
        }
        ImageRecord* r = free_.back();
        free_.pop_back();
        return new (r) ImageRecord;
    }
    void give(ImageRecord* r) { free_.push_back(r); }

private:
    std::vector<ImageRecord*> free_;
};

// The reply's records, appended; a record that would not fit is not written.
class Log {
public:
    explicit Log(uint8_t* bytes) : bytes_(bytes) {}
    void clear() { used_ = 0; }
    uint32_t used() const { return used_; }
    uint32_t room() const { return wire::log_bytes - used_; }
    template <typename R>
    R* add(Record type, uint32_t extra = 0) {
        const uint32_t bytes = (uint32_t(sizeof(R)) + extra + 3) & ~3u;
        if (extra > wire::log_bytes || bytes > room()) return nullptr;
        auto* r = reinterpret_cast<R*>(bytes_ + used_);
        std::memset(static_cast<void*>(r), 0, bytes);
        r->head = {type, bytes};
        used_ += bytes;
        return r;
    }

private:
    uint8_t* bytes_;
    uint32_t used_ = 0;
};

// Where the routines of the process are, for the host: kept in the block's
// progress as the guard calls them.
wire::Progress* progress = nullptr;
constexpr size_t tracked_depth = 16;
std::array<std::pair<uint32_t, int32_t>, tracked_depth> label_stack;

// A routine's Label from the guard's words for it: for the calls of check's
// probing host, which names them only in words.
uint32_t label_id(const char* text) {
    for (uint32_t i = 1; i < uint32_t(Label::count); ++i)
        if (std::strcmp(text, wire::label_text(Label(i))) == 0) return i;
    return 0;
}

void observe(const CallLabel* label) {
    wire::Progress& p = *progress;
    p.routines = p.routines + 1;
    if (label) {
        const uint32_t d = p.depth;
        const uint32_t id = label->tag ? label->tag : label_id(label->text);
        if (d < tracked_depth) label_stack[d] = {id, label->index};
        p.label = id;
        p.index = label->index;
        p.depth = d + 1;
    } else if (p.depth > 0) {
        const uint32_t d = p.depth - 1;
        p.depth = d;
        if (d > 0 && d <= tracked_depth) {
            p.label = label_stack[d - 1].first;
            p.index = label_stack[d - 1].second;
        }
    }
}

// The threads begun in the process besides its own: each says so as it
// first runs (note_thread_started), with the module whose code it runs,
// else no_module; one found otherwise is added the same way.
constexpr LONG tracked_threads = 64;
struct Begun {
    volatile DWORD id;  // 0 until the entry is whole
    volatile uint32_t module;
};
Begun begun[tracked_threads];
volatile LONG begun_count = 0;
DWORD own_thread = GetCurrentThreadId();

constexpr uint32_t ours = 0xFFFFFFFE;     // a thread of the program's own
uint32_t module_at_start(HANDLE thread);  // below
void add_thread(DWORD id, uint32_t module) {
    const LONG i = InterlockedIncrement(&begun_count) - 1;
    if (i >= tracked_threads) return;
    begun[i].module = module;
    MemoryBarrier();
    begun[i].id = id;
}
bool known_thread(DWORD id) {
    const LONG n = std::min(LONG(begun_count), tracked_threads);
    for (LONG i = 0; i < n; ++i)
        if (begun[i].id == id) return true;
    return false;
}

// The loaded modules' images, for the last-chance filter to say whose code
// an exception was in.
constexpr size_t tracked_modules = 64;
struct Image {
    uintptr_t base;
    uint32_t size;
};
Image images[tracked_modules];
volatile LONG image_count = 0;

// A call of a gauge's routines.
bool gauge_op(Op op) {
    return op == Op::install || op == Op::update || op == Op::generate || op == Op::draw || op == Op::kill ||
           op == Op::click;
}

// The threads of this process as the system lists them (a thread a module
// started is there from its start, before it first runs), each not yet
// known added to those begun. Slow (a millisecond or so): for the end of a
// module's life and for check.
void find_threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snapshot, &t); more; more = Thread32Next(snapshot, &t)) {
        if (t.th32OwnerProcessID != GetCurrentProcessId() || t.th32ThreadID == own_thread ||
            known_thread(t.th32ThreadID))
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, t.th32ThreadID);
        add_thread(t.th32ThreadID, thread ? module_at_start(thread) : wire::no_module);
        if (thread) CloseHandle(thread);
    }
    CloseHandle(snapshot);
}

// The routine a call runs, as the guard's lines name it.
const char* op_words(Op op) {
    switch (op) {
        case Op::install:
            return "install";
        case Op::update:
            return "update";
        case Op::generate:
            return "generate";
        case Op::draw:
            return "draw";
        case Op::kill:
            return "kill";
        case Op::click:
            return "mouse handler of area";
        case Op::load:
            return "module init";
        default:
            return "call";
    }
}

// Tokens 0 and 1 bind nothing: the module's own value stays.
bool binds(uint32_t token) { return token > 1; }

std::string without_prefix(std::string text, const std::string& prefix) {
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return text;
}

}  // namespace

struct ModuleSide::Impl : ServiceHandler {
    wire::Block& block;
    Log log;
    Aircraft aircraft;  // the host's, as the requests bring it
    double seconds_per_update = 1.0 / 18;
    ImageRecordPages records;
    std::vector<uint8_t> seen_direct = std::vector<uint8_t>(65536);
    std::set<uint32_t> seen_others;
    void** const table = panel_services();
    std::array<void*, service_slot_count> services{};  // the table as handed out

    struct Loaded {
        std::unique_ptr<Module> module;
        FrozenGauge frozen;
        size_t elements = 0;  // the first root and everything below it: what a gauge has
        std::vector<const ModuleVariable*> proven_variables;
        const ImportTableEntry* services_entry = nullptr;  // where the host stored its table, as proven
        std::string fault;  // found after a call returned (say, the service table changed)
        bool said = false;  // its fault is in a log
        bool faulted() const { return !module || !fault.empty() || module->faulted(); }
    };
    struct Element {
        const FrozenElement* f = nullptr;
        ElementHeader* live = nullptr;
        ImageRecord* record = nullptr;
    };
    struct Placement {
        uint32_t module = 0;
        std::vector<Element> elements;
        bool has_elements = false;
        const MouseRect* mouse_list = nullptr;
        std::vector<MouseRect> mouse;  // as installed, up to EndOfList
        bool registered = false;
        int image_element = -1;
        const char* busy = nullptr;  // the list service at work on its tree
    };
    std::vector<Loaded> modules;
    std::vector<Placement> placements;

    // The gauge whose routine runs, and what its call has asked so far.
    uint32_t current = ~0u;
    // The element whose callbacks ElementListUpdate is calling, or -1, and
    // the variables each element's callbacks looked up in that update.
    int updating = -1;
    std::vector<std::pair<uint32_t, uint32_t>> looked_up;  // element, token
    LONG threads_told = 0;                                 // of those begun
    bool threads_listed = false;                           // by the system, in this request
    struct Bounds {
        uint32_t events = 0, list_services = 0, lines = 0, reads = 0;
        bool events_said = false, lists_said = false;
    } bounds;

    LARGE_INTEGER frequency{};
    double module_seconds = 0;  // of the call at work, in the header's routines

    bool own_process;      // else the side runs in the host's process, whose heaps are the host's
    bool damaged = false;  // look_over found the heaps damaged

    Impl(wire::Block& b, bool own) : block(b), log(b.log), own_process(own) {
        std::copy(table, table + service_slot_count, services.begin());
        // What the host writes stays the host's: module code that writes there faults.
        DWORD old = 0;
        if (own_process) {
            VirtualProtect(&b.header, wire::page_bytes, PAGE_READONLY, &old);
            VirtualProtect(&b.request, sizeof b.request, PAGE_READONLY, &old);
        }
        QueryPerformanceFrequency(&frequency);
    }
    ~Impl() override {
        if (service_handler() == this) set_service_handler(nullptr);
        if (progress == &block.header.progress) {
            observe_calls(nullptr);
            progress = nullptr;
        }
    }

    // ---- the log ----

    void commit() { block.header.progress.committed = log.used(); }

    void line(LineKind kind, uint32_t owner, const std::string& text) {
        if (kind != LineKind::check && bounds.lines++ >= wire::max_lines_per_call) return;
        const uint32_t n = uint32_t(std::min<size_t>(text.size(), wire::max_line_bytes));
        if (auto* r = log.add<wire::Line>(Record::line, n)) {
            r->owner = owner, r->kind = kind, r->length = n;
            std::memcpy(reinterpret_cast<char*>(r + 1), text.data(), n);
        }
    }
    void refuse(uint32_t gauge, const std::string& text) { line(LineKind::refusal, gauge, text); }

    template <typename R>
    void gauge_record(Record type, uint32_t gauge) {
        if (auto* r = log.add<R>(type)) r->gauge = gauge;
    }

    void mouse_record(uint32_t gauge, const Placement& g, const Module* m = nullptr) {
        const uint32_t n = uint32_t(g.mouse.size());
        if (auto* r = log.add<wire::Mouse>(Record::mouse, n * sizeof(MouseRect))) {
            r->gauge = gauge, r->registered = g.registered, r->image_element = g.image_element, r->count = n;
            if (m) r->base = uint32_t(m->base()), r->list_rva = uint32_t(uintptr_t(g.mouse_list) - m->base());
            std::memcpy(reinterpret_cast<MouseRect*>(r + 1), g.mouse.data(), n * sizeof(MouseRect));
        }
    }

    // The module's fault in the log, once, and every gauge of it let go.
    void note_fault(uint32_t index) {
        Loaded& lm = modules[index];
        if (lm.said || !lm.faulted()) return;
        lm.said = true;
        std::string text = lm.module ? lm.module->fault() : std::string();
        if (text.empty()) text = lm.fault;
        if (lm.module) text = without_prefix(text, lm.module->file_name() + ": ");
        line(LineKind::fault, index, text);
        for (Placement& g : placements)
            if (g.module == index) release(g);
    }

    // ---- the aircraft ----

    double read(uint32_t token) {
        const bool first = token < seen_direct.size() ? !std::exchange(seen_direct[token], uint8_t(1))
                                                      : seen_others.insert(token).second;
        if (first && bounds.reads++ < wire::max_reads_per_call)
            if (auto* r = log.add<wire::Read>(Record::read)) r->token = token;
        return aircraft.get(token);
    }
    void refresh(ModuleVariable& live, uint32_t token) {
        if (binds(token)) live.value = read(token);
    }

    // ---- calls into the modules ----

    CallResult call(uint32_t module, Label label, int index, const void* routine, std::initializer_list<uint32_t> args,
                    Returns returns = Returns::Word) {
        LARGE_INTEGER t0{}, t1{};
        const bool timed = block.request.time_calls && label <= Label::generate;  // the header's routines
        if (timed) QueryPerformanceCounter(&t0);
        const CallResult r =
            modules[module].module->call({wire::label_text(label), index, uint32_t(label)}, routine, args, returns);
        if (timed) {
            QueryPerformanceCounter(&t1);
            module_seconds += double(t1.QuadPart - t0.QuadPart) / double(frequency.QuadPart);
        }
        if (!r.ok) note_fault(module);
        return r;
    }

    // After the module's routines of a run of calls returned (`calls`, the
    // request's from the run's first to its last): its records as proven,
    // and the service table and its ImportTable entry as the host left them;
    // otherwise the module faults, in the words of the routines of the run
    // (and the table is put back).
    void hold_to_proof(uint32_t index, const wire::Call* first, const wire::Call* last) {
        Loaded& lm = modules[index];
        if (lm.faulted()) return;
        const auto routine = [&] {
            std::vector<std::string> words;
            for (const wire::Call* c = first; c <= last; ++c) {
                std::string w = op_words(c->op);
                if (c->op == Op::click) w.append(" ").append(std::to_string(c->a));
                if (std::find(words.begin(), words.end(), w) == words.end()) words.push_back(std::move(w));
            }
            return join(words);
        };
        if (const std::string changed = lm.frozen.changed(); !changed.empty())
            lm.fault = routine() + ": changed " + changed + " after the host proved it";
        if (lm.fault.empty() && !same_bytes(table, services.data(), sizeof services)) {
            for (int slot = 0; slot < service_slot_count; ++slot)
                if (table[slot] != services[size_t(slot)]) {
                    lm.fault = routine() + ": changed the host's service table (slot " + std::to_string(slot) +
                               ") after it was handed over";
                    break;
                }
            DWORD old = 0;
            VirtualProtect(table, sizeof services, PAGE_READWRITE, &old);
            std::copy(services.begin(), services.end(), table);
            VirtualProtect(table, sizeof services, PAGE_READONLY, &old);
        }
        if (lm.fault.empty() && lm.services_entry->table != table)
            lm.fault = routine() + ": changed ImportTable's panel services entry after the host stored its table there";
        if (!lm.fault.empty()) note_fault(index);
    }

    // ---- the services ----

    // The gauge a service serves: the current one, if `root` is its root and
    // no other list service is at work on its tree.
    Placement* serving(ElementHeader* root, const char* service) {
        Placement* g = idle(service);
        if (g && modules[g->module].frozen.tree[0].live != root) {
            refuse(current, std::string(service) + " was handed an element that is not the gauge's root");
            return nullptr;
        }
        return g;
    }
    // The current gauge, when the service comes from its routine on the
    // host's thread and no list service is at work on its tree.
    Placement* idle(const char* service) {
        if (current >= placements.size() || !in_guarded_call()) return nullptr;
        Placement& g = placements[current];
        if (g.busy) {
            refuse(current, std::string(service) + " was called while " + g.busy + " was at work on the tree; refused");
            return nullptr;
        }
        return &g;
    }
    // A list service goes ahead within the call's bound.
    bool may_serve(Placement&, const char* service) {
        if (++bounds.list_services > 8) {
            if (!std::exchange(bounds.lists_said, true))
                refuse(current, std::string(service) + ": more than 8 element list services in one call; refused");
            return false;
        }
        return true;
    }
    struct Busy {
        Placement& g;
        Busy(Placement& p, const char* service) : g(p) { g.busy = service; }
        ~Busy() { g.busy = nullptr; }
    };

    uint32_t element_list_query(ElementHeader* root) override {
        serving(root, "ElementListQuery");
        return 0;
    }

    void element_list_install(ElementHeader* root, uint32_t resource_handle) override {
        Placement* g = serving(root, "ElementListInstall");
        if (!g || !may_serve(*g, "ElementListInstall")) return;
        Busy busy(*g, "ElementListInstall");
        Loaded& lm = modules[g->module];
        const bool handle_ok = resource_handle == lm.module->handle();
        if (!handle_ok)
            refuse(current, "ElementListInstall was handed resource handle " + hex(resource_handle) +
                                ", which is not its module's");
        clear_records(*g);
        g->elements.clear();
        for (size_t i = 0; i < lm.elements; ++i) {
            const FrozenElement& f = lm.frozen.tree[i];
            Element& e = g->elements.emplace_back();
            e.f = &f;
            e.live = const_cast<ElementHeader*>(f.live);
            if (f.kind() != ElementKind::StaticImage) continue;
            e.record = records.take();
            e.record->element = uint32_t(i);
            if (auto bytes = lm.module->bitmap(f.record.header.resource_id))
                if (auto dib = parse_dib(*bytes, nullptr)) e.record->width = dib->width, e.record->height = dib->height;
            reinterpret_cast<StaticImageElement*>(e.live)->image_record = e.record;
        }
        g->has_elements = true;
        if (auto* r = log.add<wire::Installed>(Record::installed)) r->gauge = current, r->handle_ok = handle_ok;
    }

    void element_list_initialize(ElementHeader* root) override { serving(root, "ElementListInitialize"); }

    void element_list_update(ElementHeader* root) override {
        Placement* g = serving(root, "ElementListUpdate");
        if (!g || !may_serve(*g, "ElementListUpdate")) return;
        Busy busy(*g, "ElementListUpdate");
        const uint32_t gauge = current, module = g->module;
        double values[wire::max_values];
        uint32_t n = 0;
        // Each value in turn, so that a callback that sends a key event is
        // seen by the values after it; a callback that fails ends the update.
        const auto value = [&](ModuleVariable& v, ValueCallback callback, Label label, int element) {
            refresh(v, v.token);
            if (!callback) {
                values[n++] = v.value;
                return true;
            }
            const CallResult r = call(module, label, element, reinterpret_cast<const void*>(callback),
                                      {uint32_t(uintptr_t(&v))}, Returns::Float);
            if (r.ok) values[n++] = r.value;
            return r.ok;
        };
        struct Updating {
            int& element;
            int was;
            ~Updating() { element = was; }
        } updating_scope{updating, updating};
        looked_up.clear();
        bool ok = true;
        for (size_t i = 0; ok && i < g->elements.size() && n + 2 <= wire::max_values; ++i) {
            const Element& e = g->elements[i];
            const auto& copy = e.f->record;
            updating = int(i);
            switch (e.f->kind()) {
                case ElementKind::StaticImage:
                    break;
                case ElementKind::Needle:
                    ok = value(reinterpret_cast<NeedleElement*>(e.live)->variable, copy.needle.callback,
                               Label::value_callback, int(i));
                    break;
                case ElementKind::Slider: {
                    auto* live = reinterpret_cast<SliderElement*>(e.live);
                    ok = value(live->x_axis.variable, copy.slider.x_axis.callback, Label::x_callback, int(i)) &&
                         value(live->y_axis.variable, copy.slider.y_axis.callback, Label::y_callback, int(i));
                    break;
                }
                case ElementKind::Icon:
                    ok = value(reinterpret_cast<IconElement*>(e.live)->variable, copy.icon.callback,
                               Label::value_callback, int(i));
                    break;
            }
        }
        if (auto* r = log.add<wire::Values>(Record::values, n * sizeof(double))) {
            r->gauge = gauge, r->count = n;
            std::memcpy(reinterpret_cast<double*>(r + 1), values, n * sizeof(double));
        }
        for (const auto& [element, token] : looked_up)
            if (auto* r = log.add<wire::LookedUp>(Record::looked_up))
                r->gauge = gauge, r->element = element, r->token = token;
        looked_up.clear();
    }

    void element_list_generate(ElementHeader* root, uint32_t) override { serving(root, "ElementListGenerate"); }

    void element_list_draw(ElementHeader* root) override {
        Placement* g = serving(root, "ElementListDraw");
        if (!g || !may_serve(*g, "ElementListDraw")) return;
        gauge_record<wire::GaugeRecord>(Record::drawn, current);
    }

    void element_list_kill(ElementHeader* root) override {
        Placement* g = serving(root, "ElementListKill");
        if (!g || !may_serve(*g, "ElementListKill")) return;
        Busy busy(*g, "ElementListKill");
        clear_records(*g);
        g->elements.clear();
        g->has_elements = false;
        gauge_record<wire::GaugeRecord>(Record::killed, current);
    }

    void mouse_list_install(MouseRect* list, GaugeHeader* gauge, void* image_word) override {
        Placement* g = idle("MouseListInstall");
        if (!g) return;
        Loaded& lm = modules[g->module];
        g->mouse_list = nullptr;
        g->mouse.clear();
        g->registered = false;
        g->image_element = -1;
        if (gauge != lm.frozen.live)
            refuse(current, "MouseListInstall was handed a gauge header that is not the gauge's");
        const auto findings = check_mouse_list(*lm.module, list);
        if (!findings.empty()) {
            refuse(current, "mouse list refused: " + findings[0].where + ": " + findings[0].message);
        } else {
            for (const MouseRect* r = list;; ++r) {
                g->mouse.push_back(*r);
                if (r->kind == MouseRectKind::EndOfList) break;
            }
            g->mouse_list = list;
            for (size_t i = 0; i < g->elements.size(); ++i)
                if (g->elements[i].record && static_cast<void*>(&g->elements[i].record->width) == image_word)
                    g->image_element = int(i);
            if (g->image_element < 0)
                refuse(current,
                       "MouseListInstall was handed no image record of the gauge; the background's size is used");
        }
        mouse_record(current, *g);
    }

    void mouse_list_register(MouseRect* list, GaugeHeader*) override {
        Placement* g = idle("MouseListRegister");
        if (!g) return;
        if (list && list == g->mouse_list) {
            g->registered = true;
            mouse_record(current, *g);
        } else {
            refuse(current, "MouseListRegister was handed a mouse list that was not installed");
        }
    }

    void mouse_list_unregister(MouseRect* list, GaugeHeader*) override {
        Placement* g = idle("MouseListUnregister");
        if (!g) return;
        if (list && list == g->mouse_list) {
            g->registered = false;
            g->mouse_list = nullptr;
            g->mouse.clear();
            mouse_record(current, *g);
        } else {
            refuse(current, "MouseListUnregister was handed a mouse list that was not installed");
        }
    }

    uint32_t trigger_key_event(EventId event, int32_t value) override {
        if (current >= placements.size() || !in_guarded_call()) return 0;
        if (++bounds.events > wire::max_events_per_call) {
            if (!std::exchange(bounds.events_said, true))
                refuse(current, "sent more than " + std::to_string(wire::max_events_per_call) +
                                    " key events in one call; the rest were not carried out");
            return 0;
        }
        aircraft.send_event(event, value, {});
        aircraft.events.clear();
        if (auto* r = log.add<wire::Event>(Record::event)) r->gauge = current, r->event = event, r->value = value;
        return 0;
    }

    void lookup_variable(ModuleVariable* v) override {
        if (current >= placements.size() || !in_guarded_call()) return;
        // Only a variable in the asking module's own writable data is filled
        // in. A module's data stays where it is while the module is loaded,
        // so an address proven once is remembered: gauges look up the same
        // few variables on every update.
        Loaded& lm = modules[placements[current].module];
        auto& proven = lm.proven_variables;
        if (std::find(proven.begin(), proven.end(), v) == proven.end()) {
            if (!in_writable_data(*lm.module, v, sizeof *v)) {
                refuse(current, "LookupVariable was handed a variable outside the module's data");
                return;
            }
            proven.push_back(v);
        }
        const std::pair<uint32_t, uint32_t> seen{uint32_t(updating), v->token};
        if (updating >= 0 && looked_up.size() < wire::max_lookups_per_update &&
            std::find(looked_up.begin(), looked_up.end(), seen) == looked_up.end())
            looked_up.push_back(seen);
        refresh(*v, v->token);
    }

    // ---- threads ----

    // Each thread begun since the last told, to the module whose code it
    // runs (its first gauge, or the module itself), else to the one at work.
    void tell_threads(uint32_t at_work, uint32_t gauge) {
        static const std::string words =
            "started a thread of its own; the host calls a module on its thread, one call at a time";
        for (; threads_told < std::min(LONG(begun_count), tracked_threads); ++threads_told) {
            if (begun[threads_told].id == 0) break;  // not whole yet: told next time
            uint32_t owner = begun[threads_told].module;
            if (owner == ours) continue;
            if (owner >= modules.size()) owner = at_work;
            if (owner >= modules.size()) continue;
            uint32_t to = owner == at_work ? gauge : ~0u;
            for (uint32_t k = 0; to == ~0u && k < placements.size(); ++k)
                if (placements[k].module == owner) to = k;
            if (to < placements.size())
                refuse(to, words);
            else
                line(LineKind::finding, owner, words);
        }
    }

    // ---- the requests ----

    std::vector<wire::Call> asked;  // the request's calls, as the host wrote them

    // The module process's words in the header as this side left them, for
    // module code that writes over them to be found after its run of calls.
    struct SideWords {
        uint32_t reply, side_sleeps, reply_bytes, calls_done, lost;
        bool operator==(const SideWords&) const = default;
    };
    SideWords side_words() const {
        const wire::Header& h = block.header;
        return {h.reply, h.side_sleeps, h.reply_bytes, h.calls_done, h.lost};
    }
    SideWords left_words{};

    void wrote_over_block(const wire::Call& c) {
        const std::string what = "wrote over the memory this process shares with the host";
        if (c.op == Op::check || c.op == Op::mouse_list) {
            line(LineKind::check, 0, "module\t" + what);
        } else if (c.module < modules.size() && !modules[c.module].faulted()) {
            modules[c.module].fault = std::string(op_words(c.op)) + ": " + what;
            note_fault(c.module);
        }
    }

    void clear_records(Placement& g) {
        for (Element& e : g.elements)
            if (e.record) {
                auto* si = reinterpret_cast<StaticImageElement*>(e.live);
                if (si->image_record == e.record) si->image_record = nullptr;
                records.give(e.record);
                e.record = nullptr;
            }
    }

    // What the host holds for a gauge whose module faulted, let go.
    void release(Placement& g) {
        clear_records(g);
        g.elements.clear();
        g.has_elements = false;
        g.mouse.clear();
        g.mouse_list = nullptr;
        g.registered = false;
    }

    // The gauge a call names, made on its first call.
    Placement* placement(const wire::Call& c) {
        if (c.gauge < placements.size()) return placements[c.gauge].module == c.module ? &placements[c.gauge] : nullptr;
        if (c.gauge != placements.size() || c.module >= modules.size() || placements.size() >= 1u << 20) return nullptr;
        placements.emplace_back().module = c.module;
        return &placements.back();
    }

    struct Serving {
        Impl& side;
        uint32_t previous;
        Serving(Impl& s, uint32_t gauge) : side(s), previous(s.current) { s.current = gauge; }
        ~Serving() { side.current = previous; }
    };

    bool gauge_call(const wire::Call& c, uint32_t* word) {
        Placement* g = placement(c);
        if (!g || modules[g->module].faulted()) return false;
        const uint32_t index = g->module;
        const GaugeHeader& h = modules[index].frozen.header;
        const auto routine = [](auto r) { return reinterpret_cast<const void*>(r); };
        Serving serving(*this, c.gauge);
        bool ok = false;
        switch (c.op) {
            case Op::install:
                ok = call(index, Label::install, -1, routine(h.install), {modules[index].module->handle()}).ok;
                if (ok && !g->has_elements) refuse(c.gauge, "install did not hand its elements to ElementListInstall");
                ok = ok && call(index, Label::initialize, -1, routine(h.initialize), {}).ok;
                // As the panel system does, the gauge is asked about itself once it is up.
                ok = ok && call(index, Label::query, -1, routine(h.query), {}).ok;
                break;
            case Op::update:
                ok = call(index, Label::update, -1, routine(h.update), {}).ok;
                break;
            case Op::generate:
                ok = call(index, Label::generate, -1, routine(h.generate), {0}).ok;
                break;
            case Op::draw:
                ok = call(index, Label::draw, -1, routine(h.draw), {}).ok;
                break;
            case Op::kill:
                ok = call(index, Label::kill, -1, routine(h.kill), {}).ok;
                break;
            case Op::click:
                ok = click(*g, index, int(c.a), c.b, c.c, word);
                break;
            default:
                break;
        }
        tell_threads(index, c.gauge);
        return ok && !modules[index].faulted();
    }

    bool click(Placement& g, uint32_t index, int area, uint32_t x, uint32_t y, uint32_t* word) {
        const MouseRect* r = nullptr;
        int child = 0;
        size_t at = 0;
        for (size_t i = 0; i < g.mouse.size(); ++i)
            if (g.mouse[i].kind == MouseRectKind::Child && child++ == area) r = &g.mouse[i], at = i;
        if (!r || !r->handler || !(r->mouse_flags & MouseLeftSingle)) return false;
        // The list as installed, or the module faults: what the host proved is what it calls.
        if (std::memcmp(g.mouse_list, g.mouse.data(), g.mouse.size() * sizeof(MouseRect)) != 0) {
            for (size_t i = 0; i < g.mouse.size(); ++i)
                if (std::memcmp(g.mouse_list + i, &g.mouse[i], sizeof(MouseRect)) != 0) at = i;
            modules[index].fault = "mouse handler of area " + std::to_string(area) + ": changed " +
                                   indexed("mouse", at) + " after the host proved it";
            note_fault(index);
            return false;
        }
        const CallResult res =
            call(index, Label::mouse_handler, area, reinterpret_cast<const void*>(r->handler), {x, y});
        if (res.ok) *word = res.word;
        return res.ok;
    }

    // The file a load, check or mouse_list names: its path, the file it is
    // known by, the folders its libraries may lie in.
    struct Named {
        std::string path, original;
        std::vector<std::string> folders;
    };
    Named request_file() const {
        const wire::Request& rq = block.request;
        const size_t n = std::min(rq.text_bytes, wire::max_text_bytes);
        std::vector<std::string> parts;
        for (size_t at = 0; at < n;) {
            const size_t end = std::find(rq.text + at, rq.text + n, '\0') - rq.text;
            parts.emplace_back(rq.text + at, end - at);
            at = end + 1;
        }
        Named f;
        if (!parts.empty()) f.path = parts[0];
        if (parts.size() > 1) f.original = parts[1];
        if (parts.size() > 2) f.folders.assign(parts.begin() + 2, parts.end());
        return f;
    }
    std::unique_ptr<Module> load_named(const Named& f, std::string* why) {
        auto m = Module::load(f.path, why, f.folders, f.original);
        if (!m && why) *why = without_prefix(*why, (f.original.empty() ? f.path : f.original) + ": ");
        return m;
    }

    bool load(const wire::Call& c) {
        if (c.module != modules.size()) return false;
        Loaded& lm = modules.emplace_back();
        const auto fail = [&](const std::string& why) {
            lm.fault = why;
            note_fault(c.module);
            return false;
        };
        std::string why;
        auto m = load_named(request_file(), &why);
        if (!m) return fail(why);
        if (m->file_crc() != c.a || m->image_size() != c.b)
            return fail("the file changed while it was being loaded; it is not the one the host proved");
        ProvenGauge proven;
        const auto findings = prove_safe(*m, &proven);
        if (!findings.empty()) return fail("refused: " + findings[0].where + ": " + findings[0].message);
        lm.frozen = freeze(proven);
        lm.elements = 1;
        while (lm.elements < lm.frozen.tree.size() && lm.frozen.tree[lm.elements].depth > 0) ++lm.elements;
        lm.module = std::move(m);
        // The safety checks proved the table ends within its bound, with a 0x0F entry.
        for (const ImportTableEntry* e = lm.module->import_table(); e->table_id != 0; ++e)
            if (e->table_id == panel_services_table_id && !lm.services_entry) lm.services_entry = e;
        if (c.module < tracked_modules) {
            images[c.module] = {lm.module->base(), lm.module->image_size()};
            image_count = LONG(std::max<uint32_t>(uint32_t(image_count), c.module + 1));
        }
        const bool started = lm.module->start(nullptr);
        for (const std::string& f : lm.module->findings()) line(LineKind::finding, c.module, f);
        if (!started) {
            note_fault(c.module);
            return false;
        }
        const wire::Call loaded{.op = Op::load};
        hold_to_proof(c.module, &loaded, &loaded);
        return !lm.faulted();
    }

    void stop(uint32_t index) {
        if (index >= modules.size() || modules[index].faulted()) return;
        Module& m = *modules[index].module;
        // Threads that have not run yet say nothing of themselves: the
        // system's list tells them, once a request.
        if (own_process && !std::exchange(threads_listed, true)) find_threads();
        tell_threads(index, ~0u);
        const size_t found = m.findings().size();
        m.stop();
        for (size_t i = found; i < m.findings().size(); ++i) line(LineKind::finding, index, m.findings()[i]);
        note_fault(index);
    }

    // A module file checked whole, or its mouse list found, on a load of its own.
    bool examine(const wire::Call& c) {
        std::string why;
        auto m = load_named(request_file(), &why);
        if (!m) {
            line(LineKind::check, 0, "module\t" + why);
            return false;
        }
        const auto say = [&](const Finding& f) {
            line(LineKind::check, 0, f.where + "\t" + f.message);
            commit();
        };
        set_service_handler(nullptr);
        std::vector<Finding> findings;
        const MouseRect* list = nullptr;
        // The reply's log is written only once the routines are done: module
        // code that writes there meanwhile faults.
        DWORD old = 0;
        if (own_process) VirtualProtect(block.log, sizeof block.log, PAGE_READONLY, &old);
        if (c.op == Op::check) {
            ProvenGauge proven;
            if (prove_safe(*m, &proven).empty()) list = probe_contract(*m, proven, findings);
        } else {
            list = find_mouse_list(*m, &findings);
        }
        if (own_process) VirtualProtect(block.log, sizeof block.log, PAGE_READWRITE, &old);
        for (const Finding& f : findings) say(f);
        if (own_process) find_threads();
        bool started = false;
        for (; threads_told < std::min(LONG(begun_count), tracked_threads); ++threads_told)
            started = started || begun[threads_told].module != ours;
        if (started)
            say({"module",
                 "a routine started a thread of its own; the host calls a module on its thread, one call at a time"});
        if (list) {
            Placement probe;
            probe.mouse_list = list;
            for (const MouseRect* r = list;; ++r) {
                probe.mouse.push_back(*r);
                if (r->kind == MouseRectKind::EndOfList) break;
            }
            mouse_record(0, probe, m.get());
        }
        set_service_handler(this);
        return true;
    }

    std::pair<bool, uint32_t> execute(const wire::Call& c) {
        bounds = {};
        module_seconds = 0;
        set_service_budget(wire::max_services_per_call);
        uint32_t word = 0;
        bool ok = false;
        switch (c.op) {
            case Op::load:
                ok = load(c);
                if (auto* r = log.add<wire::Loaded>(Record::loaded)) r->module = c.module, r->ok = ok;
                break;
            case Op::stop:
                stop(c.module);
                ok = true;
                break;
            case Op::check:
            case Op::mouse_list:
                ok = examine(c);
                break;
            case Op::install:
            case Op::update:
            case Op::generate:
            case Op::draw:
            case Op::kill:
            case Op::click:
                ok = gauge_call(c, &word);
                break;
            case Op::quit:
                break;
        }
        set_service_budget(0);
        return {ok, word};
    }

    bool serve() {
        wire::Request& rq = block.request;
        wire::Header& h = block.header;
        // This side serves the services and is told of the guard's calls
        // (another may have, in a host's process with several).
        progress = &h.progress;
        observe_calls(observe);
        set_service_handler(this);
        log.clear();
        h.progress.calls_done = 0;
        h.progress.committed = 0;
        if (damaged) {
            h.reply_bytes = 0;
            h.calls_done = 0;
            h.lost = wire::lost_mark;
            return true;
        }
        set_call_timeout(rq.call_timeout);
        if (rq.seconds_per_update > 0 && rq.seconds_per_update < 3600) seconds_per_update = rq.seconds_per_update;
        if (rq.variable_count != wire::no_variables)
            for (uint32_t i = 0; i < std::min(rq.variable_count, wire::max_variables); ++i)
                aircraft.take(rq.variables[i].token, rq.variables[i].value);
        const uint32_t count = std::min(rq.call_count, wire::max_calls);
        // The calls as the host wrote them, whatever module code does to the block.
        asked.assign(rq.calls, rq.calls + count);
        left_words = side_words();
        threads_listed = false;
        tell_threads(wire::no_module, ~0u);
        uint32_t done = 0, run = 0;  // the first call of the module's run
        bool quit = false;
        for (; done < count && !quit; ++done) {
            if (log.room() < wire::call_room) break;
            const wire::Call c = asked[done];
            h.progress.call = done;
            quit = c.op == Op::quit;
            const auto [ok, word] = execute(c);
            // What the module's routines did to what the host proved is
            // looked at once its run of calls ends: the records are only
            // compared, never used, so a change found then is found in time.
            if (done + 1 == count || asked[done + 1].module != c.module || !gauge_op(c.op) ||
                !gauge_op(asked[done + 1].op)) {
                if (gauge_op(c.op) && c.module < modules.size()) hold_to_proof(c.module, &asked[run], &asked[done]);
                if (side_words() != left_words) wrote_over_block(c);
                run = done + 1;
            }
            if (auto* r = log.add<wire::CallEnd>(Record::call_end))
                r->call = done, r->ok = ok, r->word = word, r->seconds = float(module_seconds);
            h.progress.calls_done = done + 1;
            commit();
        }
        h.reply_bytes = log.used();
        h.calls_done = done;
        h.lost = 0;
        return !quit;
    }
};

namespace {

// Where a thread starts, as the system keeps it for each thread
// (ThreadQuerySetWin32StartAddress, which ntdll tells): the module whose
// image holds it; ours for the program's own (the guard's watchdog).
uint32_t module_at_start(HANDLE thread) {
    using Query = LONG(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    uintptr_t start = 0;
    if (!query || query(thread, 9, &start, sizeof start, nullptr) < 0) return wire::no_module;
    const auto* program = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        program + reinterpret_cast<const IMAGE_DOS_HEADER*>(program)->e_lfanew);
    if (start - uintptr_t(program) < nt->OptionalHeader.SizeOfImage) return ours;
    return module_at(start);
}

}  // namespace

void note_thread_started() { add_thread(GetCurrentThreadId(), module_at_start(GetCurrentThread())); }

uint32_t module_at(uintptr_t address) {
    for (LONG i = 0; i < image_count; ++i)
        if (address - images[i].base < images[i].size) return uint32_t(i);
    return wire::no_module;
}

ModuleSide::ModuleSide(wire::Block& block, bool own_process) : impl_(std::make_unique<Impl>(block, own_process)) {}
// A damaged heap fails later, anywhere: the host is told before anything
// more runs, and starts another process.
void ModuleSide::look_over() {
    if (impl_->own_process && !impl_->damaged) impl_->damaged = !process_heaps_whole();
}
ModuleSide::~ModuleSide() = default;
bool ModuleSide::serve() { return impl_->serve(); }

}  // namespace gb
