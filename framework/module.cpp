// The module contract, the same in every gauge module: the entry routine,
// the two exported records, the gauge header and its seven lifecycle
// routines. Each routine forwards to the host's element and mouse services
// on the gauge's root element and mouse list, in a fixed order.
#include "gauge.h"

#ifndef GAUGE_NAME
#error "GAUGE_NAME names the gauge (the module file name without .gau)"
#endif

// A module with work of its own when it is loaded or unloaded names its
// routines (void __stdcall, no arguments) in GAUGE_ATTACH, GAUGE_INIT and
// GAUGE_DEINIT; the seven gauges have none. The host's services are not
// open to them: a gauge calls services from its lifecycle routines only.
#ifdef GAUGE_ATTACH
extern "C" void __stdcall GAUGE_ATTACH();
#endif
#ifdef GAUGE_INIT
extern "C" void __stdcall GAUGE_INIT();
#endif
#ifdef GAUGE_DEINIT
extern "C" void __stdcall GAUGE_DEINIT();
#endif
// A test's module may put an install, generate or query of its own in
// place of the gauge's.
#ifdef GAUGE_INSTALL
extern "C" void __stdcall GAUGE_INSTALL(uint32_t resource_handle);
#endif
#ifdef GAUGE_GENERATE
extern "C" void __stdcall GAUGE_GENERATE(uint32_t value);
#endif
#ifdef GAUGE_QUERY
extern "C" uint32_t __stdcall GAUGE_QUERY();
#endif

extern "C" int __stdcall DllMain(void*, uint32_t reason, void*) {
#ifdef GAUGE_ATTACH
    if (reason == 1) GAUGE_ATTACH();  // process attach
#endif
    (void)reason;
    return 1;
}

namespace {

void __stdcall module_init() {
#ifdef GAUGE_INIT
    GAUGE_INIT();
#endif
}
void __stdcall module_deinit() {
#ifdef GAUGE_DEINIT
    GAUGE_DEINIT();
#endif
}

ElementHeader* root() { return &gauge_root.header; }

uint32_t __stdcall gauge_query() {
#ifdef GAUGE_QUERY
    return GAUGE_QUERY();
#endif
    return call<services::ElementListQuery>(root());
}

void __stdcall gauge_install(uint32_t resource_handle) {
#ifdef GAUGE_INSTALL
    return GAUGE_INSTALL(resource_handle);
#endif
    call<services::ElementListInstall>(root(), resource_handle);
    // The mouse list learns the gauge's size from the second word of the
    // background's image record, which the host has just stored.
    auto* image_record = static_cast<uint32_t*>(gauge_root.image_record);
    call<services::MouseListInstall>(gauge_mouse, &gauge_header, static_cast<void*>(image_record + 1));
    call<services::MouseListRegister>(gauge_mouse, &gauge_header);
}

void __stdcall gauge_initialize() { call<services::ElementListInitialize>(root()); }
void __stdcall gauge_update() { call<services::ElementListUpdate>(root()); }
void __stdcall gauge_generate(uint32_t value) {
#ifdef GAUGE_GENERATE
    return GAUGE_GENERATE(value);
#endif
    call<services::ElementListGenerate>(root(), value);
}
void __stdcall gauge_draw() { call<services::ElementListDraw>(root()); }

void __stdcall gauge_kill() {
    call<services::MouseListUnregister>(gauge_mouse, &gauge_header);
    call<services::ElementListKill>(root());
}

ElementHeader* root_elements[] = {&gauge_root.header, nullptr};

}  // namespace

constinit GaugeHeader gauge_header = {
    .header_version = header_version_value,
    .name = GAUGE_NAME,
    .root_elements = root_elements,
    .query = gauge_query,
    .install = gauge_install,
    .initialize = gauge_initialize,
    .update = gauge_update,
    .generate = gauge_generate,
    .draw = gauge_draw,
    .kill = gauge_kill,
    .reserved = 0,
    .host_setting = host_setting_value,
    .reserved_tail = {},
};

extern "C" {

__declspec(dllexport) constinit struct Linkage Linkage = {
    .module_tag = module_tag_value,
    .module_init = module_init,
    .module_deinit = module_deinit,
    .reserved = {},
    .gauges = {&gauge_header, nullptr},
};

// Writable: the host stores its service table in the first entry.
__declspec(dllexport) constinit ImportTableEntry ImportTable[2] = {
    {.table_id = panel_services_table_id, .table = nullptr},
    {.table_id = 0, .table = nullptr},
};
}
