// The part of the host that runs beside module code: in a module process
// (or, to measure what the process boundary costs, in the host's own). It
// loads the modules, calls their routines through the guard, serves the
// services they call and writes what happened into the reply's log: the
// values the elements took, the draws asked for, the key events carried out,
// the mouse lists handed over, what it refused and how a module faulted.
// It keeps no pictures: the host draws from the values.
//
// It works from the records as proven (frozen.h) and holds the module's
// own to them: a module that changes its records, its mouse list or the
// service table after the host proved them faults, named. Each call may
// ask only so much (wire.h): key events past the bound are refused, and a
// routine that calls services past the bound is stopped.
//
// Its aircraft is a copy: each request brings the host's variables, and the
// key events carried out here are in the log for the host to carry out on
// its own, so that a callback sees in the same update what an earlier one
// sent (the trim gauge's marker reads the trim its own callback just set).
#pragma once
#include <memory>

#include "isolation/wire.h"

namespace gb {

class ModuleSide {
public:
    // `own_process`: module code runs in a process of its own, whose heaps
    // the side checks after each answer (in the host's process they are
    // the host's, and not checked).
    ModuleSide(wire::Block& block, bool own_process);
    ~ModuleSide();
    ModuleSide(const ModuleSide&) = delete;
    ModuleSide& operator=(const ModuleSide&) = delete;

    // Carries out the request in the block and writes the reply's log; false
    // when the request asked the process to end. A process whose heaps were
    // found damaged carries out nothing more: the reply says so (`lost`).
    bool serve();
    // Once the answer has gone: the process's heaps checked, off the host's
    // way, for the next reply to tell.
    void look_over();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A thread began in the process: the module process's thread callback says
// so, and the module whose code the thread runs (else the one whose call
// was at work) is told that modules start none. A thread says so only once
// it runs, which may be after the call that started it.
void note_thread_started();

// Which loaded module's image holds `address` (its number), or
// wire::no_module: for the module process's last-chance filter.
uint32_t module_at(uintptr_t address);

}  // namespace gb
