// How the host talks to the module side: the requests (as few as the
// bounds allow, one a tick for the gauges that share a module process), the
// answers (copied out of the shared block before they are read), and what
// becomes of a module process that ends, stops answering or answers
// nonsense: the module at work faults, in the words of the routine it was
// in, and the process is started again with the others.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "guard.h"
#include "host.h"
#include "host_state.h"
#include "text.h"

namespace gb {
namespace {

// How a module process ended, in words, with where the exception was.
std::string ending_words(uint32_t code, const wire::Crash& crash) {
    std::string s = process_ending(code);
    if (code >= 0xC0000000u && crash.code == code && crash.other_thread) s += ", in a thread of the module's own";
    return s;
}

// The top-level routine a call runs, as the guard's lines name it.
const char* op_words(wire::Op op) {
    switch (op) {
        case wire::Op::load:
            return "load";
        case wire::Op::install:
            return "install";
        case wire::Op::update:
            return "update";
        case wire::Op::generate:
            return "generate";
        case wire::Op::draw:
            return "draw";
        case wire::Op::kill:
            return "kill";
        case wire::Op::click:
            return "mouse handler of area";
        case wire::Op::stop:
            return "module deinit";
        default:
            return "call";
    }
}

std::string label_words(uint32_t label, int32_t index) {
    const char* text = wire::label_text(wire::Label(label));
    return index >= 0 && index < 1 << 20 ? std::string(text) + " " + std::to_string(index) : std::string(text);
}

// ---- where module code runs ----

double seconds_now() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

wire::Progress copy_progress(const wire::Progress& p) {
    wire::Progress q;
    q.calls_done = p.calls_done;
    q.committed = p.committed;
    q.call = p.call;
    q.routines = p.routines;
    q.depth = p.depth;
    q.label = p.label;
    q.index = p.index;
    return q;
}

std::string seconds_words(double s) {
    char t[32];
    std::snprintf(t, sizeof t, "%g s", s);
    return t;
}

// The module whose call was at work as its process was lost faults, in
// the words of the routine it was in.

// A load's file in the request's text: the file loaded, the file it is known
// by, the folders its libraries may lie in; false when they do not fit.
bool file_text(wire::Request& rq, const LoadedModule& lm) {
    std::string text = lm.loaded_from + '\0' + lm.module->path() + '\0';
    for (const std::string& f : lm.library_folders) text += f + '\0';
    if (text.size() > wire::max_text_bytes) return false;
    std::memcpy(rq.text, text.data(), text.size());
    rq.text_bytes = uint32_t(text.size());
    return true;
}

}  // namespace

Connection* Host::Impl::connection_for(LoadedModule& lm, std::string* error) {
    if (isolation != Isolation::process_per_module && !lm.alone) {
        if (!(shared && shared->link) && !start_shared(error)) return nullptr;
        lm.connection = shared;
        return shared;
    }
    auto c = std::make_unique<Connection>();
    c->link = isolation == Isolation::in_host ? ModuleLink::here() : ModuleLink::process(error);
    if (!c->link) return nullptr;
    lm.connection = c.get();
    connections.push_back(std::move(c));
    return lm.connection;
}

bool Host::Impl::start_shared(std::string* error) {
    auto link = isolation == Isolation::in_host ? ModuleLink::here() : ModuleLink::process(error);
    if (!link) return false;
    auto c = std::make_unique<Connection>();
    c->link = std::move(link);
    shared = c.get();
    connections.push_back(std::move(c));
    return true;
}

// The call as the far side numbers it now.
wire::Call Host::Impl::wire_call(Connection& c, const Ask& a) {
    wire::Call call{.op = a.op, .module = a.module->id, .gauge = ~0u, .a = a.a, .b = a.b, .c = a.c};
    if (a.gauge) {
        uint32_t& id = a.gauge->s_->id;
        if (id == ~0u) {
            id = uint32_t(c.gauges.size());
            c.gauges.push_back(a.gauge);
        }
        call.gauge = id;
    }
    return call;
}

// Writes the next request of `asks` (from `next` on, which it moves past
// the calls it takes) into the connection's block: the calls, the aircraft's
// variables when they changed since the far side last had them, a load's
// file names. Which asks it took, in order, in c.in_request; false when
// nothing is left.
bool Host::Impl::next_request(Connection& c, const std::vector<Ask>& asks, size_t& next) {
    wire::Request& rq = c.link->block().request;
    std::vector<size_t>& in_request = c.in_request;
    in_request.clear();
    for (; next < asks.size() && in_request.size() < wire::max_calls; ++next) {
        const Ask& a = asks[next];
        if (!a.module->fault.empty() || a.module->connection != &c) continue;
        if (a.op == wire::Op::load) {
            if (!in_request.empty()) break;  // a load goes alone, with its file's names
            if (!file_text(rq, *a.module)) continue;
            a.module->id = uint32_t(c.modules.size());
            c.modules.push_back(a.module);
        }
        rq.calls[in_request.size()] = wire_call(c, a);
        in_request.push_back(next);
        if (a.op == wire::Op::load) {
            ++next;
            break;
        }
    }
    if (in_request.empty()) return false;
    rq.call_count = uint32_t(in_request.size());
    rq.time_calls = host.time_gauges;
    rq.seconds_per_update = 1.0 / host.update_rate_hz;
    rq.call_timeout = call_timeout();
    rq.variable_count = wire::no_variables;
    if (c.revision != aircraft.revision()) {
        uint32_t n = 0;
        aircraft.each_known([&](uint32_t token, double value) {
            if (n < wire::max_variables) rq.variables[n++] = {token, 0, value};
        });
        rq.variable_count = n;
        c.revision = aircraft.revision();
    }
    c.before.swap(c.sent);
    c.sent.clear();
    for (size_t i : in_request) c.sent.push_back(asks[i]);
    c.sent_at = seconds_now();
    return true;
}

// The answer to the request at work carried out, and entered in `answers`
// (by the asks' places); the place of the first ask to send again (past
// the end when none is to go: all done, or the far side busy).
size_t Host::Impl::answered(Connection& c, ModuleLink::State state, std::vector<Answer>& answers, size_t next) {
    // The connection's room, held here while the answer is carried out: a
    // restart sends requests of its own on the connection.
    std::vector<size_t> in_request;
    std::vector<Answer> got;
    in_request.swap(c.in_request);
    got.swap(c.got);
    got.assign(in_request.size(), Answer{});
    const size_t done = finish_request(c, state, got);
    for (size_t k = 0; k < in_request.size(); ++k) answers[in_request[k]] = got[k];
    // The calls not carried out go again (after a restart, with the modules
    // that are left), unless the far side is busy.
    const size_t again = c.busy ? ~size_t(0) : done < in_request.size() ? in_request[done] : next;
    in_request.swap(c.in_request);
    got.swap(c.got);
    return again;
}

std::vector<Answer> Host::Impl::ask(Connection& c, const std::vector<Ask>& asks, double patience) {
    std::vector<Answer> answers;
    ask(c, asks, patience, answers);
    return answers;
}

void Host::Impl::ask(Connection& c, const std::vector<Ask>& asks, double patience, std::vector<Answer>& answers) {
    answers.assign(asks.size(), Answer{});
    settle(c, 0);
    size_t next = 0;
    while (next < asks.size() && c.link && !c.busy && next_request(c, asks, next))
        next = answered(c, c.link->exchange(patience), answers, next);
}

std::vector<std::vector<Answer>> Host::Impl::ask_at_once(
    const std::vector<std::pair<Connection*, std::vector<Ask>>>& work, double patience) {
    std::vector<std::vector<Answer>> answers;
    std::vector<std::vector<size_t>> sent(work.size());
    std::vector<size_t> next(work.size(), 0);
    for (size_t i = 0; i < work.size(); ++i) {
        Connection& c = *work[i].first;
        answers.emplace_back(work[i].second.size());
        if (!c.link || c.busy) continue;
        if (next_request(c, work[i].second, next[i])) sent[i] = c.in_request, c.link->send();
    }
    // One deadline for them all: they work at the same time.
    const double deadline = seconds_now() + patience;
    for (size_t i = 0; i < work.size(); ++i) {
        Connection& c = *work[i].first;
        if (sent[i].empty() || !c.link) continue;
        const double left = patience > 0 ? std::max(1e-6, deadline - seconds_now()) : 0;
        c.in_request = sent[i];
        const size_t again = answered(c, c.link->wait(left), answers[i], next[i]);
        // What did not fit in the first request goes in turn.
        if (again < work[i].second.size()) {
            const std::vector<Ask> rest(work[i].second.begin() + long(again), work[i].second.end());
            const std::vector<Answer> more = ask(c, rest, patience);
            std::copy(more.begin(), more.end(), answers[i].begin() + long(again));
        }
    }
    return answers;
}

// A request the host did not wait for to the end: its answer carried
// out once it has come (waiting up to `patience` seconds, 0 for as long
// as the watchdog allows).
void Host::Impl::settle(Connection& c, double patience) {
    if (!c.busy || !c.link) return;
    const ModuleLink::State state = c.link->wait(patience);
    if (state == ModuleLink::State::working) {
        // Stuck in one module's routine long past a tick's patience: the
        // other modules of a shared process go on in another.
        if (host.patience > 0 && isolation == Isolation::one_process &&
            seconds_now() - c.sent_at > host.patience * split_patiences && c.modules.size() > 1)
            split(c);
        return;
    }
    c.busy = false;
    // What the late answer says is carried out now; nothing goes again.
    c.got.assign(c.sent.size(), Answer{});
    finish_request(c, state, c.got);
}

// Carries out what the far side wrote for the request at work: all of it
// when it answered, what it had done when it was lost (and the call at
// work then faults its module). The number of calls done, from the first.
size_t Host::Impl::finish_request(Connection& c, ModuleLink::State state, std::vector<Answer>& got) {
    wire::Block& block = c.link->block();
    const std::vector<Ask>& sent = c.sent;
    if (state == ModuleLink::State::working) {
        // Not waited for to the end: its gauges have taken at least this long.
        c.busy = true;
        if (host.time_gauges)
            for (const Ask& a : sent)
                if (a.gauge && a.op == wire::Op::update) a.gauge->s_->tick_seconds = seconds_now() - c.sent_at;
        return 0;
    }
    const bool answered = state == ModuleLink::State::answered;
    const wire::Header& h = block.header;
    // The far side's words are copied before they are read: nothing of
    // them changes while the host reads.
    const uint32_t said_bytes = answered ? h.reply_bytes : h.progress.committed;
    const uint32_t said_done = answered ? h.calls_done : h.progress.calls_done;
    const uint32_t said_lost = answered ? h.lost : 0;
    const uint32_t bytes = std::min(said_bytes, wire::log_bytes);
    const uint32_t done = std::min(said_done, uint32_t(sent.size()));
    // An answer whose words are out of bounds is the doing of module code
    // that wrote where it should not; one that says the heaps were damaged
    // by the request before carried out nothing of this one, which goes
    // again in a new process.
    const bool words_sound = said_bytes <= wire::log_bytes && said_done <= sent.size() &&
                             (said_lost == 0 || (said_lost == wire::lost_mark && said_done == 0));
    if (answered && words_sound && said_lost) {
        damaged(c, std::vector<Ask>(c.before), c.before.size(), "the module process's heap was found damaged");
        return 0;
    }
    reply.assign(block.log, block.log + bytes);
    const bool well_formed = apply(c, reply, got);
    if (!answered) return lost(c, std::vector<Ask>(sent), state, done);
    // An answer that is not one (records that do not parse, no call done)
    // is the doing of module code that wrote where it should not: every
    // call of the request counts as done, none goes again.
    if (!well_formed || !words_sound || (done == 0 && !sent.empty())) {
        damaged(c, std::vector<Ask>(sent), sent.size(), "its module process answered with a malformed reply");
        return sent.size();
    }
    return done;
}

// The far side lost while it worked on the request `sent` (or answering
// nonsense): the module at work faults, and the process is started again
// with the others. The number of calls done and lost, from the first.
size_t Host::Impl::lost(Connection& c, const std::vector<Ask>& sent, ModuleLink::State state, uint32_t done) {
    const wire::Header& h = c.link->block().header;
    const wire::Progress progress = copy_progress(h.progress);
    const uint32_t at = progress.call >= done && progress.call < sent.size() ? progress.call : done;
    const std::string how = state == ModuleLink::State::stopped
                                ? "did not return within " + seconds_words(call_timeout()) + "; its process was stopped"
                                : "the module's process ended (" + ending_words(c.link->exit_code(), h.crash) + ")";
    // An exception in a thread of a module's own ends the process between
    // calls, or during another module's: it is that module's.
    const uint32_t code = c.link->exit_code();
    const uint32_t crashed = h.crash.module;
    // A module that has moved to another process since is not blamed for
    // what its old instance did here.
    const auto here = [&](const LoadedModule* lm) { return lm && lm->connection == &c; };
    if (state == ModuleLink::State::ended && h.crash.code == code && crashed < c.modules.size() &&
        here(c.modules[crashed]) && (at >= sent.size() || c.modules[crashed] != sent[at].module))
        lose(*c.modules[crashed], nullptr, progress, how);
    else if (at < sent.size() && here(sent[at].module))
        lose(*sent[at].module, &sent[at], progress, how);
    c.link->stop();
    restart(c);
    return at < sent.size() ? at + 1 : done;
}

void Host::Impl::split(Connection& c) {
    const wire::Progress p = copy_progress(c.link->block().header.progress);
    if (p.depth == 0 || p.call >= c.sent.size()) return;  // not in a module's routine: the watchdog decides
    LoadedModule* stuck = c.sent[p.call].module;
    if (!stuck || !stuck->fault.empty()) return;
    // Once split, the stuck process keeps the others' places, emptied: with
    // no other module left in it there is nothing to move, and a process
    // started for nothing on every tick until the watchdog decides.
    if (std::none_of(c.modules.begin(), c.modules.end(),
                     [&](const LoadedModule* lm) { return lm && lm != stuck && lm->fault.empty(); }))
        return;
    // The tick that splits waits for it: a module process started, the
    // others loaded and their gauges installed there, some 0.2 s under Wine
    // on a busy machine. It happens once for a stuck module; the page keeps
    // its last picture meanwhile.
    std::string why;
    auto fresh = std::make_unique<Connection>();
    fresh->link = ModuleLink::process(&why);
    if (!fresh->link) return;
    Connection* to = fresh.get();
    connections.push_back(std::move(fresh));
    if (shared == &c) shared = to;
    stuck->alone = true;
    warn(stuck->file_name() + ": " + label_words(p.label, p.index) + " took more than " +
         seconds_words(host.patience * split_patiences) +
         "; the gauges of its module process waited for it, so the other modules were started again in a module "
         "process of their own");
    // The others leave the stuck process, which goes on with the stuck
    // module alone: what it still says of them is not heard.
    std::vector<LoadedModule*> moved;
    for (LoadedModule*& lm : c.modules)
        if (lm && lm != stuck) {
            if (lm->fault.empty()) moved.push_back(lm);
            lm->id = ~0u;
            lm->connection = to;
            lm = nullptr;
        }
    std::vector<Gauge*> gauges_moved;
    for (Gauge*& g : c.gauges)
        if (g && g->s_->loaded != stuck) {
            g->s_->id = ~0u;
            gauges_moved.push_back(g);
            g = nullptr;
        }
    for (LoadedModule* lm : moved) ask(*to, {load_ask(*lm)});
    for (Gauge* g : gauges_moved) {
        Gauge::State& st = *g->s_;
        if (!st.installed || !st.loaded->fault.empty()) continue;
        st.restoring = true;
        ask(*to, {{.op = wire::Op::install, .module = st.loaded, .gauge = g}});
        st.restoring = false;
    }
}

// The module process was found damaged after a request (its heaps, or its
// answer): module code wrote where it should not. When one module ran in
// the request it faults; when several did, each of them runs in a module
// process of its own from then on, so that it is found the next time. The
// process is started again.
void Host::Impl::damaged(Connection& c, const std::vector<Ask>& sent, size_t done, const std::string& what) {
    std::vector<std::pair<LoadedModule*, std::vector<std::string>>> ran;
    for (size_t i = 0; i < done && i < sent.size(); ++i) {
        const Ask& a = sent[i];
        if (!a.module->fault.empty() || a.module->connection != &c) continue;
        auto it = std::find_if(ran.begin(), ran.end(), [&](const auto& r) { return r.first == a.module; });
        if (it == ran.end()) it = ran.insert(ran.end(), {a.module, {}});
        std::string words = op_words(a.op);
        if (a.op == wire::Op::click) words.append(" ").append(std::to_string(a.a));
        if (std::find(it->second.begin(), it->second.end(), words) == it->second.end()) it->second.push_back(words);
    }
    if (ran.size() == 1) {
        LoadedModule& lm = *ran[0].first;
        fault_module(lm, lm.file_name() + ": " + join(ran[0].second) + ": " + what + " after the module's code ran");
    } else if (!ran.empty()) {
        std::vector<std::string> names;
        for (auto& [lm, routines] : ran) {
            lm->alone = true;
            names.push_back(lm->file_name());
        }
        const std::string line = join(names) + ": " + what +
                                 " after their routines ran; each runs in a module process of its own from now on";
        if (std::find(incidents.begin(), incidents.end(), line) == incidents.end()) incidents.push_back(line);
    }
    c.link->stop();
    restart(c);
}

void Host::Impl::lose(LoadedModule& lm, const Ask* at_work, const wire::Progress& p, const std::string& how) {
    if (!lm.fault.empty()) return;
    if (!at_work) {
        fault_module(lm, lm.file_name() + ": " + how + " between its calls");
        return;
    }
    const bool in_module = p.depth > 0 && p.depth < 64 && p.label > 0 && p.label < uint32_t(wire::Label::count);
    std::string top = op_words(at_work->op);
    if (at_work->op == wire::Op::click) top.append(" ").append(std::to_string(at_work->a));
    std::string inner;
    if (in_module) {
        const std::string innermost = label_words(p.label, p.index);
        if (p.depth == 1)
            top = innermost;
        else
            inner = innermost;
    }
    std::string line = lm.file_name() + ": " + top + ": ";
    if (how.rfind("did not return", 0) == 0 && !in_module)
        line += "its process did not answer within " + seconds_words(call_timeout()) +
                " after the routine returned; it was stopped";
    else if (how.rfind("did not return", 0) == 0)
        line += (inner.empty() ? "" : inner + ": ") + how;
    else
        line += how + (inner.empty() ? "" : " inside the " + inner);
    fault_module(lm, line);
}

// A module process that is gone: with a process of its own the module is
// lost with it; a shared one is started again with every module but the
// faulted ones, and their gauges are installed again as they stood. The
// call that lost the process waits for it (a tick: some 0.2 to 0.4 s under
// Wine on a busy machine, the page keeping its last picture meanwhile): the
// gauges have to be installed again before they are next updated.
void Host::Impl::restart(Connection& c) {
    const std::vector<LoadedModule*> was = c.modules;
    const std::vector<Gauge*> placed = c.gauges;
    c.modules.clear();
    c.gauges.clear();
    c.busy = false;
    c.revision = ~0ull;
    c.link.reset();
    for (Gauge* g : placed)
        if (g) g->s_->id = ~0u;
    std::vector<LoadedModule*> left;
    for (LoadedModule* lm : was) {
        if (!lm) continue;  // moved to another process
        lm->id = ~0u;
        if (!lm->fault.empty()) continue;
        if (isolation == Isolation::process_per_module) {
            fault_module(*lm, lm->file_name() + ": its module process was lost");
            continue;
        }
        left.push_back(lm);
    }
    std::string why;
    for (LoadedModule* lm : left) {
        // A module to be kept apart gets a process of its own; the rest share this one again.
        Connection* to = &c;
        if (lm->alone && (left.size() > 1 || lm != left[0])) {
            auto own = std::make_unique<Connection>();
            own->link = ModuleLink::process(&why);
            to = own->link ? own.get() : nullptr;
            if (to) connections.push_back(std::move(own));
        } else if (!c.link) {
            c.link = isolation == Isolation::in_host ? ModuleLink::here() : ModuleLink::process(&why);
            if (!c.link) to = nullptr;
        }
        if (!to) {
            fault_module(*lm, lm->file_name() + ": its module process could not be started again: " + why);
            continue;
        }
        lm->connection = to;
        ask(*to, {load_ask(*lm)});
    }
    for (Gauge* g : placed) {
        if (!g) continue;
        Gauge::State& st = *g->s_;
        if (!st.installed || !st.loaded->fault.empty() || !st.loaded->connection) continue;
        st.restoring = true;
        ask(*st.loaded->connection, {{.op = wire::Op::install, .module = st.loaded, .gauge = g}});
        st.restoring = false;
    }
}

// A load of the file the host proved, which the far side holds to it.
Ask Host::Impl::load_ask(LoadedModule& lm) {
    return {.op = wire::Op::load, .module = &lm, .a = lm.module->file_crc(), .b = lm.module->image_size()};
}

void Host::Impl::fault_module(LoadedModule& lm, const std::string& line) {
    if (!lm.fault.empty()) return;
    lm.fault = line;
    for (auto& g : gauges)
        if (g->s_->loaded == &lm) release(*g);
}

bool Host::Impl::call(Gauge& g, wire::Op op, uint32_t a, uint32_t b, uint32_t c, uint32_t* word) {
    LoadedModule& lm = *g.s_->loaded;
    if (!lm.fault.empty() || !lm.connection) return false;
    const Answer answer = ask(*lm.connection, {{.op = op, .module = &lm, .gauge = &g, .a = a, .b = b, .c = c}})[0];
    if (word) *word = answer.word;
    return answer.done && answer.ok;
}

}  // namespace gb
