// Host-called routines that compute in floating point run with the default
// environment (every exception masked, round to nearest, no flush to zero),
// whatever the host has set, and hand the host its MXCSR and x87 state back
// as they were. The entry point is a small thunk (fpguard.cpp) around a
// cdecl body.
#pragma once
#include "elements.h"

// Defines `extern "C" double __stdcall name(ModuleVariable*)` running `body`.
#define GUARDED_VALUE_CALLBACK(name, body)             \
    extern "C" double body(ModuleVariable*);           \
    extern "C" double __stdcall name(ModuleVariable*); \
    asm(".text\n.globl _" #name "@4\n_" #name          \
        "@4:\n"                                        \
        "\tmovl $_" #body ", %eax\n\tjmp _fp_guarded_value\n")

// Defines `extern "C" int32_t __stdcall name(uint32_t, uint32_t)` running `body`.
#define GUARDED_MOUSE_HANDLER(name, body)                  \
    extern "C" int32_t body(uint32_t, uint32_t);           \
    extern "C" int32_t __stdcall name(uint32_t, uint32_t); \
    asm(".text\n.globl _" #name "@8\n_" #name              \
        "@8:\n"                                            \
        "\tmovl $_" #body ", %eax\n\tjmp _fp_guarded_handler\n")
