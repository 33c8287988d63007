/*
 * Runs one request in a fresh module process and turns what comes back into an Examination. The
 * reply is a log of records in the shared block, which is copied out and walked once: check lines
 * become findings, a mouse record becomes the list. Nothing in the block is taken on trust, as
 * module code can write there, so lengths, counts and labels are checked before use. When the
 * process ended or was stopped, the records it had committed still count, and one more finding
 * names the routine it was in.
 */
#include "isolation/examine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "guard.h"
#include "isolation/module_process.h"
#include "text.h"

namespace gb {
namespace {

using wire::Label;

// Where a finding about the routine the process was in belongs, as check's
// paths name it.
std::string place_of(const wire::Progress& p, const ProvenGauge& proven) {
    // Label and index come from the shared block, so either may hold anything. An unknown label
    // reads as none and gives "module"; an index outside the tree gives plain "callback" instead
    // of an element's path.
    const Label label = p.label < uint32_t(Label::count) ? Label(p.label) : Label::none;
    const bool element = p.index >= 0 && size_t(p.index) < proven.tree.size();
    switch (label) {
        case Label::dllmain_attach:
        case Label::dllmain_detach:
            return "entry point";
        case Label::module_init:
            return "Linkage.module_init";
        case Label::module_deinit:
            return "Linkage.module_deinit";
        case Label::value_callback:
            return element ? proven.tree[size_t(p.index)].path + ".callback" : "callback";
        case Label::x_callback:
            return element ? proven.tree[size_t(p.index)].path + ".x_axis.callback" : "callback";
        case Label::y_callback:
            return element ? proven.tree[size_t(p.index)].path + ".y_axis.callback" : "callback";
        case Label::mouse_handler:
            return "mouse handler of area " + std::to_string(p.index);
        case Label::none:
        case Label::count:
            return "module";
        default:
            return std::string("header.") + wire::label_text(label);
    }
}

std::string seconds(double s) {
    char t[32];
    std::snprintf(t, sizeof t, "%g s", s);
    return t;
}

// Both kinds of record are handled whichever op was sent. A process that cannot be started is
// itself a finding, under "module".
Examination examine(wire::Op op, const Module& module, const ProvenGauge& proven) {
    Examination out;
    std::string why;
    auto process = ModuleProcess::start(&why);
    if (!process) {
        out.findings.push_back({"module", why});
        return out;
    }
    wire::Block& block = process->block();
    wire::Request& rq = block.request;
    // Two zero bytes follow the path and count in text_bytes: a path of 10 bytes sends 12.
    const std::string text = module.path() + '\0' + '\0';
    std::memcpy(rq.text, text.data(), text.size());
    rq.text_bytes = uint32_t(text.size());
    rq.call_count = 1;
    rq.calls[0] = {.op = op};
    rq.variable_count = wire::no_variables;
    rq.seconds_per_update = 1.0 / 18;
    rq.call_timeout = call_timeout();
    // Without a patience this returns only once the request is answered or the process is gone, so
    // a state other than answered or stopped below means ended.
    const ModuleProcess::State state = process->exchange();
    const wire::Header& h = block.header;
    const bool answered = state == ModuleProcess::State::answered;
    // Copied before it is read: the records the calls finished, or, from a
    // process lost on the way, what it had written by then.
    const uint32_t said = answered ? h.reply_bytes : h.progress.committed;
    // The count is the other process's word, hence the cap at the log's size.
    const std::vector<uint8_t> log(block.log, block.log + std::min(said, wire::log_bytes));
    bool well_formed = true;
    for (size_t at = 0; at < log.size();) {
        wire::Head head;
        if (log.size() - at < sizeof head) {
            well_formed = false;
            break;
        }
        std::memcpy(&head, &log[at], sizeof head);
        // A length of 0 would keep the walk on the same record for ever, and one past the end
        // would read outside the copy. With 16 bytes left, a head that claims 20 ends the walk;
        // records before it are kept.
        if (head.bytes < sizeof head || head.bytes % 4 || head.bytes > log.size() - at) {
            well_formed = false;
            break;
        }
        const uint8_t* r = &log[at];
        // Moved on before the contents are looked at, so that each continue below skips just this
        // record.
        at += head.bytes;
        if (head.type == wire::Record::line && head.bytes >= sizeof(wire::Line)) {
            wire::Line l;
            std::memcpy(&l, r, sizeof l);
            // The length is held to its limit first, so the sum after it stays small.
            if (l.kind != wire::LineKind::check || l.length > wire::max_line_bytes || head.bytes < sizeof l + l.length)
                continue;
            const std::string_view text(reinterpret_cast<const char*>(r + sizeof l), l.length);
            const size_t tab = text.find('\t');  // between the finding's place and its words
            // "entry point\tfailed" gives the place "entry point" and the words "failed"; a line
            // without a tab goes under "module" whole.
            if (tab == std::string_view::npos)
                out.findings.push_back({"module", printable(text)});
            else
                out.findings.push_back({printable(text.substr(0, tab)), printable(text.substr(tab + 1))});
        } else if (head.type == wire::Record::mouse && head.bytes >= sizeof(wire::Mouse)) {
            wire::Mouse m;
            std::memcpy(&m, r, sizeof m);
            // A count of 0 would leave list.back() below without an element to read.
            if (m.count == 0 || m.count > wire::max_mouse_records ||
                head.bytes < sizeof m + m.count * sizeof(MouseRect))
                continue;
            std::vector<MouseRect> list(m.count);
            std::memcpy(list.data(), r + sizeof m, m.count * sizeof(MouseRect));
            // Held to what a list must be before anything reads it: known
            // kinds, EndOfList last; handlers as addresses in this process.
            bool sound = list.back().kind == MouseRectKind::EndOfList;
            for (MouseRect& rec : list) {
                sound = sound && uint32_t(rec.kind) <= uint32_t(MouseRectKind::EndParent);
                // Moves the handler from the image's base over there to its base here: 0x10001a30
                // with bases 0x10000000 there and 0x00500000 here becomes 0x00501a30. A null
                // handler stays null.
                if (rec.handler)
                    rec.handler = reinterpret_cast<MouseHandler>(uintptr_t(rec.handler) - m.base + module.base());
            }
            // An unsound list is dropped without a finding, and mouse stays empty.
            if (sound) out.mouse = std::move(list), out.mouse_rva = m.list_rva;
        }
    }
    // One call was sent, so an answer that counts none done is malformed too. For a lost process a
    // count of 0 is ordinary.
    if (!well_formed || (answered && h.calls_done == 0))
        out.findings.push_back({"module",
                                "its module process answered with a malformed reply (module code wrote over "
                                "what the host reads)"});
    if (answered) return out;
    // Where it was: in a routine, or just past the last one that ran.
    const wire::Progress& p = h.progress;
    // Depth 0 with a label set means that the labelled routine had already returned when the
    // process ended.
    const std::string where = place_of(p, proven), after = p.depth == 0 && p.label ? " after it returned" : "";
    if (state == ModuleProcess::State::stopped)
        out.findings.push_back(
            {where, "did not return within " + seconds(call_timeout()) + "; its module process was stopped"});
    else
        out.findings.push_back(
            {where, "the module's process ended (" + process_ending(process->exit_code()) + ")" + after});
    return out;
}

}  // namespace

Examination probe_apart(const Module& module, const ProvenGauge& proven) {
    return examine(wire::Op::check, module, proven);
}

Examination mouse_list_apart(const Module& module, const ProvenGauge& proven) {
    return examine(wire::Op::mouse_list, module, proven);
}

}  // namespace gb
