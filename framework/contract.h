// The records every module exports to the host, and the gauge header.
// Layout is an interface: 32-bit little-endian words, 32-bit addresses, no gaps.
#pragma once
#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 4)

struct GaugeHeader;
struct ElementHeader;

using ModuleRoutine = void(__stdcall*)();

struct Linkage {
    uint32_t module_tag;  // 0x13
    ModuleRoutine module_init;
    ModuleRoutine module_deinit;
    uint32_t reserved[3];
    GaugeHeader* gauges[2];  // the module's one header, then null
};

struct ImportTableEntry {
    uint32_t table_id;  // 0x0F: the host's panel service table; 0 ends the table
    void* table;        // filled by the host before it calls any routine
};

using QueryRoutine = uint32_t(__stdcall*)();
using InstallRoutine = void(__stdcall*)(uint32_t resource_handle);
using LifecycleRoutine = void(__stdcall*)();
using GenerateRoutine = void(__stdcall*)(uint32_t value);

struct GaugeHeader {
    uint32_t header_version;  // 610
    const char* name;
    ElementHeader** root_elements;  // the background, then null
    QueryRoutine query;
    InstallRoutine install;
    LifecycleRoutine initialize;
    LifecycleRoutine update;
    GenerateRoutine generate;
    LifecycleRoutine draw;
    LifecycleRoutine kill;
    uint32_t reserved;
    uint32_t host_setting;  // 100
    uint32_t reserved_tail[10];
};

#pragma pack(pop)

inline constexpr uint32_t module_tag_value = 0x13;
inline constexpr uint32_t header_version_value = 610;
inline constexpr uint32_t host_setting_value = 100;
inline constexpr uint32_t panel_services_table_id = 0x0F;

static_assert(sizeof(void*) == 4, "gauge records are 32-bit");
static_assert(sizeof(Linkage) == 8 * 4);
static_assert(offsetof(Linkage, module_init) == 4);
static_assert(offsetof(Linkage, module_deinit) == 8);
static_assert(offsetof(Linkage, reserved) == 12);
static_assert(offsetof(Linkage, gauges) == 24);
static_assert(sizeof(ImportTableEntry) == 8);
static_assert(offsetof(ImportTableEntry, table) == 4);
static_assert(sizeof(GaugeHeader) == 22 * 4);
static_assert(offsetof(GaugeHeader, name) == 1 * 4);
static_assert(offsetof(GaugeHeader, root_elements) == 2 * 4);
static_assert(offsetof(GaugeHeader, query) == 3 * 4);
static_assert(offsetof(GaugeHeader, install) == 4 * 4);
static_assert(offsetof(GaugeHeader, initialize) == 5 * 4);
static_assert(offsetof(GaugeHeader, update) == 6 * 4);
static_assert(offsetof(GaugeHeader, generate) == 7 * 4);
static_assert(offsetof(GaugeHeader, draw) == 8 * 4);
static_assert(offsetof(GaugeHeader, kill) == 9 * 4);
static_assert(offsetof(GaugeHeader, reserved) == 10 * 4);
static_assert(offsetof(GaugeHeader, host_setting) == 11 * 4);
static_assert(offsetof(GaugeHeader, reserved_tail) == 12 * 4);
