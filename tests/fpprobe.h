// Calls a gauge routine under a floating-point environment chosen by the
// test, and captures the environment the routine hands back, before any
// other instruction of the test can touch it.
#pragma once
#include <cstdint>

#include "framework/elements.h"
#include "framework/mouse.h"

namespace test {

#pragma pack(push, 4)
struct FpProbe {
    uint32_t mxcsr_in;  // set before the call
    uint16_t cw_in;     // x87 control word set before the call
    uint16_t pad;
    uint32_t mxcsr_out;  // as the routine left them
    uint16_t cw_out;
    uint16_t sw_out;
    double result;  // value callbacks only
    int32_t handler_result;
};
#pragma pack(pop)
static_assert(__builtin_offsetof(FpProbe, result) == 16);
static_assert(__builtin_offsetof(FpProbe, handler_result) == 24);

extern "C" void probe_value(ValueCallback cb, ModuleVariable* v, FpProbe* p);
extern "C" void probe_handler(MouseHandler h, FpProbe* p);

// Every exception unmasked in MXCSR, with flush-to-zero, denormals-are-zero
// and rounding toward zero; x87 with invalid, denormal, divide and overflow
// unmasked (underflow and precision stay masked so that the test itself can
// store a tiny result).
inline constexpr uint32_t hostile_mxcsr = 0x8000 | 0x6000 | 0x0040;
inline constexpr uint16_t hostile_x87 = 0x0370;  // bit 6 always reads as set

}  // namespace test
