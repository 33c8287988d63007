// The module contract of every built module: exports, records, resources,
// the lifecycle routines' service calls, and the structural rules of the
// element tree and the mouse list.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "dib.h"
#include "files.h"
#include "harness.h"
#include "version_resource.h"

using namespace test;

namespace {

// Loads the module named by the test parameter afresh for each test. A failed load is a fatal
// failure in SetUp, and googletest then skips the test body, so the bodies can use m without
// checking it.
class EveryModule : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m = load(GetParam());
        ASSERT_TRUE(m);
    }
    // Owns the loaded module for the length of one test. Pointers to its records, routines or
    // strings must not be kept beyond that.
    std::unique_ptr<gb::Module> m;
};

// The generator makes the module name the end of the test name. googletest accepts only letters,
// digits and underscores there, and each name once, so a module with another character in its name
// would need a mapping here.
INSTANTIATE_TEST_SUITE_P(Modules, EveryModule, ::testing::ValuesIn(all_modules),
                         [](const auto& info) { return info.param; });

// Works on arrays and containers alike. An empty range counts as all zero.
template <typename T>
bool all_zero(const T& words) {
    return std::all_of(std::begin(words), std::end(words), [](auto w) { return w == 0; });
}

bool host_words_zero(const ElementHeader& h) {
    return all_zero(h.reserved_a) && h.reserved_b == 0 && h.reserved_c == 0 && all_zero(h.reserved_d);
}
bool host_words_zero(const ModuleVariable& v) {
    return v.reserved_a == 0 && v.reserved_b == 0 && all_zero(v.reserved_value);
}

// Finds the PE header in the mapped image: e_lfanew in the DOS header is its offset from the base.
// The 32-bit layout fits because the modules are i386, which the first test checks through this
// same helper.
const IMAGE_NT_HEADERS32* nt(const gb::Module& m) {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m.base());
    return reinterpret_cast<const IMAGE_NT_HEADERS32*>(m.base() + dos->e_lfanew);
}

}  // namespace

TEST_P(EveryModule, ExportsTwoDataRecordsAndImportsNothing) {
    auto names = m->exports();
    // The expected names are in alphabetical order, so sorting makes the check independent of the
    // order in which exports() lists them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ImportTable", "Linkage"}));
    EXPECT_TRUE(m->imported_dlls().empty());
    // Both exports are data, not code.
    for (const char* name : {"Linkage", "ImportTable"}) {
        // GetProcAddress resolves data exports as well as functions, and a module handle is the
        // load address, so base() can stand in for it.
        auto* p = reinterpret_cast<const uint8_t*>(GetProcAddress(HMODULE(m->base()), name));
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_TRUE(VirtualQuery(p, &info, sizeof info));
        EXPECT_EQ(info.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE), 0u) << name;
        // A writable data page of an image is mapped copy-on-write and becomes read-write once
        // something has been written to it, so either protection is right here. The host needs
        // write access because it stores the service table in ImportTable.
        EXPECT_NE(info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY), 0u) << name << " must be writable";
    }
    const auto& opt = nt(*m)->OptionalHeader;
    EXPECT_EQ(nt(*m)->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(opt.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(opt.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
    // The dynamic-base flag is of use only with relocation data. Without it the image could not be
    // moved when its preferred address is taken, as happens when two copies are loaded.
    EXPECT_GT(opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0u);
    // The export directory carries the full file name.
    auto* ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
        m->base() + opt.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    // Name is an offset from the base. For the parameter zemap2 the string must be zemap2.gau; it
    // is stored in the image, so renaming the file does not change it.
    EXPECT_STREQ(reinterpret_cast<const char*>(m->base() + ex->Name), (GetParam() + ".gau").c_str());
}

TEST_P(EveryModule, LinkageImportTableAndHeader) {
    const struct Linkage& l = *m->linkage();
    EXPECT_EQ(l.module_tag, 0x13u);
    EXPECT_TRUE(all_zero(l.reserved));
    EXPECT_TRUE(m->contains(reinterpret_cast<void*>(l.module_init)));
    EXPECT_TRUE(m->contains(reinterpret_cast<void*>(l.module_deinit)));
    // Fatal, because the header is read through this pointer further down. The list holds one
    // gauge and then a null that ends it.
    ASSERT_TRUE(m->contains(l.gauges[0], sizeof(GaugeHeader)));
    EXPECT_EQ(l.gauges[1], nullptr);

    const ImportTableEntry* it = m->import_table();
    EXPECT_EQ(it[0].table_id, 0x0Fu);
    EXPECT_EQ(it[0].table, gb::panel_services());  // stored by the loader
    // An entry of zeros ends the table, so the service table is the single import.
    EXPECT_EQ(it[1].table_id, 0u);
    EXPECT_EQ(it[1].table, nullptr);

    const GaugeHeader& h = *l.gauges[0];
    EXPECT_EQ(h.header_version, 610u);
    EXPECT_STREQ(h.name, GetParam().c_str());
    // Room for two pointers: the one root element and the null after it. Both are read next, hence
    // the fatal check.
    ASSERT_TRUE(m->contains(h.root_elements, 2 * sizeof(void*)));
    EXPECT_TRUE(m->contains(h.root_elements[0], sizeof(StaticImageElement)));
    EXPECT_EQ(h.root_elements[1], nullptr);
    // The routines have different signatures, so each is cast to a plain pointer to let one loop
    // check that it lies inside this module.
    for (void* routine : {(void*)h.query, (void*)h.install, (void*)h.initialize, (void*)h.update, (void*)h.generate,
                          (void*)h.draw, (void*)h.kill})
        EXPECT_TRUE(m->contains(routine));
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(h.host_setting, 100u);
    EXPECT_TRUE(all_zero(h.reserved_tail));
}

TEST_P(EveryModule, EntryRoutineReturnsOneForEveryReason) {
    using Entry = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);
    // The entry point is stored as an offset from the base. It is called directly here, so passing
    // DLL_PROCESS_DETACH unloads nothing and the module stays mapped for the next reason.
    auto entry = reinterpret_cast<Entry>(m->base() + nt(*m)->OptionalHeader.AddressOfEntryPoint);
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH})
        EXPECT_EQ(entry(HINSTANCE(m->base()), reason, nullptr), 1) << reason;
}

// Each lifecycle routine calls exactly its services, in order, with its arguments unchanged.
TEST_P(EveryModule, LifecycleForwardsToTheServices) {
    using S = services::Slot;
    RecordingHost host;
    GaugeHeader* h = m->gauge();
    // Recorded arguments are 32-bit words, so expected pointers are narrowed to the same form.
    // That loses nothing in the 32-bit process these i386 modules have to be loaded into.
    const uint32_t root = uint32_t(uintptr_t(root_of(*m)));
    const uint32_t header = uint32_t(uintptr_t(h));
    const uint32_t second_word = uint32_t(uintptr_t(&host.image_record[1]));
    // Installing first yields the mouse list, whose address the expected calls below need. The
    // recorded calls are cleared before each routine so that only its own are compared.
    auto* mouse = host.install(h, 0x1234);
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(mouse->kind, MouseRectKind::Parent);
    const uint32_t list = uint32_t(uintptr_t(mouse));

    // Zero, one and the values around the sign bit up to all bits set: a routine that truncated,
    // sign-tested or replaced its argument would show a different word in the record.
    for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        host.calls.clear();
        h->install(v);
        // Comparing whole vectors fixes the number of calls, their order and each argument. The
        // value goes to the element list alone; the mouse list gets the header and the address of
        // the second word of the host's image record, and is registered only after it is
        // installed.
        EXPECT_EQ(host.calls, (std::vector<gb::ServiceCall>{{S::ElementListInstall, {root, v}},
                                                            {S::MouseListInstall, {list, header, second_word}},
                                                            {S::MouseListRegister, {list, header}}}));
        host.calls.clear();
        h->generate(v);
        EXPECT_EQ(host.calls, (std::vector<gb::ServiceCall>{{S::ElementListGenerate, {root, v}}}));
        host.calls.clear();
        // The host answers the query with this value, so the routine must hand the service's
        // result back as its own.
        host.query_result = v;
        EXPECT_EQ(h->query(), v);
        EXPECT_EQ(host.calls, (std::vector<gb::ServiceCall>{{S::ElementListQuery, {root}}}));
    }
    // These three share one shape, no argument and no result, and each passes just the root to its
    // service.
    const std::pair<void(__stdcall*)(), S> single[] = {
        {h->initialize, S::ElementListInitialize}, {h->update, S::ElementListUpdate}, {h->draw, S::ElementListDraw}};
    for (auto [routine, slot] : single) {
        host.calls.clear();
        routine();
        EXPECT_EQ(host.calls, (std::vector<gb::ServiceCall>{{slot, {root}}})) << gb::slot_name(slot);
    }
    host.calls.clear();
    h->kill();
    // The mouse list must be unregistered before the elements are killed.
    EXPECT_EQ(host.calls,
              (std::vector<gb::ServiceCall>{{S::MouseListUnregister, {list, header}}, {S::ElementListKill, {root}}}));
}

// The module keeps no copy of the service table: a table stored later is the one called.
namespace {
// Shared by the runs for all modules in this process, so the test sets it back to zero when it is
// done.
int other_table_updates = 0;
// Must keep the service's stdcall signature: the callee removes its argument from the stack, so a
// different parameter list would leave the module's stack pointer wrong.
void __stdcall other_update(ElementHeader*) { ++other_table_updates; }
}  // namespace

TEST_P(EveryModule, ReadsTheServiceTableAfreshOnEveryCall) {
    RecordingHost host;
    void* other[gb::service_slot_count];
    // The whole table is copied so that every other slot stays valid, and then one slot is
    // replaced.
    std::copy_n(gb::panel_services(), gb::service_slot_count, other);
    other[services::ElementListUpdate] = reinterpret_cast<void*>(&other_update);
    m->gauge()->update();
    m->import_table()[0].table = other;
    m->gauge()->update();
    // The other table is a local array, so the module must not be left pointing to it when the
    // test ends.
    m->import_table()[0].table = gb::panel_services();
    m->gauge()->update();
    EXPECT_EQ(other_table_updates, 1);
    // Of the three updates, the first and third reach the recording host and the second reaches
    // other_update, hence 2 and 1. A module that cached the pointer would give 3 and 0.
    EXPECT_EQ(host.calls.size(), 2u);
    other_table_updates = 0;
}

// Lists end, every element belongs to the header, host words are zero, and
// each kind carries what the host needs from it.
TEST_P(EveryModule, ElementTreeRules) {
    const auto tree = tree_of(*m);
    std::set<ElementHeader*> seen;
    for (ElementHeader* e : tree) {
        ASSERT_TRUE(m->contains(e, sizeof(ElementHeader)));
        // insert reports false for an element already in the set, which catches one reached by two
        // paths through the tree.
        EXPECT_TRUE(seen.insert(e).second) << "element listed twice";
        EXPECT_EQ(e->gauge, m->gauge());
        EXPECT_TRUE(host_words_zero(*e));
        EXPECT_TRUE(e->image_flags & ImageTransparent);
        // Only the three lowest flag bits may be used: a needle sets all of them (7), a static
        // image just the lowest (1).
        EXPECT_EQ(e->image_flags & ~7u, 0u);
        if (e->children) {
            EXPECT_FALSE(children_of(e).empty()) << "an empty children list instead of null";
        }
        switch (e->kind) {
            case ElementKind::StaticImage: {
                // The kind decides which larger record the header belongs to. These casts rely on
                // the header being the first member of each record, so a wrong kind would make the
                // checks read unrelated memory.
                auto* s = reinterpret_cast<StaticImageElement*>(e);
                // Nothing has been installed in this test, so the field must still be null.
                EXPECT_EQ(s->image_record, nullptr);
                EXPECT_TRUE(all_zero(s->image_reserved));
                EXPECT_EQ(e->image_flags, 1u);
                EXPECT_EQ(e->position.x, 0);
                EXPECT_EQ(e->position.y, 0);
                EXPECT_EQ(e->offset.x, 0);
                EXPECT_EQ(e->offset.y, 0);
                break;
            }
            case ElementKind::Needle: {
                auto* n = reinterpret_cast<NeedleElement*>(e);
                EXPECT_TRUE(host_words_zero(n->variable));
                EXPECT_EQ(n->variable.value, 0.0);
                EXPECT_TRUE(m->contains(reinterpret_cast<void*>(n->callback)));
                EXPECT_TRUE(all_zero(n->needle_reserved) && all_zero(n->needle_reserved_tail));
                EXPECT_EQ(n->point_count, 5);
                EXPECT_EQ(n->max_rate, 360);
                EXPECT_EQ(e->image_flags, 7u);
                EXPECT_EQ(e->resource_id, 0x2000u);
                break;
            }
            case ElementKind::Slider: {
                auto* s = reinterpret_cast<SliderElement*>(e);
                EXPECT_TRUE(host_words_zero(s->x_axis.variable) && host_words_zero(s->y_axis.variable));
                EXPECT_EQ(s->axis_reserved, 0u);
                EXPECT_TRUE(all_zero(s->slider_reserved));
                EXPECT_EQ(e->offset.x, 0);
                EXPECT_EQ(e->offset.y, 0);
                // Sliders and icons must be leaves. The switch sets no such rule for static images
                // and needles.
                EXPECT_EQ(e->children, nullptr);
                break;
            }
            case ElementKind::Icon: {
                auto* i = reinterpret_cast<IconElement*>(e);
                EXPECT_TRUE(host_words_zero(i->variable));
                EXPECT_EQ(i->variable.value, 0.0);
                EXPECT_TRUE(all_zero(i->icon_reserved) && all_zero(i->icon_reserved_tail));
                EXPECT_EQ(i->state_count, 2);
                EXPECT_EQ(e->resource_id, 0x2000u);
                EXPECT_EQ(e->offset.x, 0);
                EXPECT_EQ(e->offset.y, 0);
                EXPECT_EQ(e->children, nullptr);
                break;
            }
            default:
                ADD_FAILURE() << "unknown element kind " << uint32_t(e->kind);
        }
    }
    EXPECT_EQ(root_of(*m)->resource_id, 0x1000u);
    EXPECT_EQ(root_of(*m)->kind, ElementKind::StaticImage);
}

// Needle tables rise strictly and run clockwise, neighbours under 75 degrees
// apart, and each needle's callback never leaves its table.
TEST_P(EveryModule, NeedleTablesAndClamps) {
    RecordingHost host;
    for (auto* n : elements_of<NeedleElement>(*m, ElementKind::Needle)) {
        // The whole table must lie in the module before any entry is read.
        ASSERT_TRUE(m->contains(n->points, sizeof(NonlinearityPoint) * n->point_count));
        const NonlinearityPoint* p = n->points;
        for (int i = 0; i < n->point_count; ++i) EXPECT_EQ(p[i].degrees, 0.0);
        for (int i = 1; i < n->point_count; ++i) {
            EXPECT_LT(p[i - 1].value, p[i].value);
            // Direction is measured from the needle's pivot to each table point. Going from 350 to
            // 20 degrees gives -330, and adding 360 makes it 30. A step backwards by 10 becomes
            // 350 and fails the limit of 75, so the limit also enforces the clockwise order. Five
            // points make four steps, so a dial spans less than 300 degrees.
            double step =
                gb::direction_to(n->header.position, p[i].point) - gb::direction_to(n->header.position, p[i - 1].point);
            if (step < 0) step += 360;
            EXPECT_GT(step, 0.0) << "entry " << i;
            EXPECT_LT(step, 75.0) << "entry " << i;
        }
        const double first = p[0].value, last = p[n->point_count - 1].value;
        // Engine needles read their own variable; fuel needles read six looked-up ones.
        for (double v : {inf, 1e300}) {
            // The value is given both to the looked-up variables and as the needle's own, so the
            // same check serves both sorts of callback. Anything above the table must come back as
            // its last value exactly.
            host.variables = {{305, v}, {303, v}, {304, v}};
            EXPECT_EQ(call_value(n->callback, &n->variable, v), last);
        }
        for (double v : {-inf, -1e300, qnan}) {
            host.variables = {{305, v}, {303, v}, {304, v}};
            // NaN must give the first value too, although it compares false with everything and so
            // slips through a plain pair of limit tests. The bits are compared because == would
            // take -0.0 for 0.0.
            EXPECT_EQ(bits(call_value(n->callback, &n->variable, v)), bits(first));
        }
    }
}

// The list: Parent, clickable areas inside the background and apart from each
// other with exactly one action each, EndParent, EndOfList.
TEST_P(EveryModule, MouseListRules) {
    RecordingHost host;
    const MouseRect* r = host.install(m->gauge());
    ASSERT_NE(r, nullptr);
    std::string error;
    auto bg = gb::parse_dib(*m->bitmap(0x1000), &error);
    ASSERT_TRUE(bg) << error;

    EXPECT_EQ(r[0].kind, MouseRectKind::Parent);
    EXPECT_EQ((std::vector<int32_t>{r[0].box.x, r[0].box.y, r[0].box.width, r[0].box.height}),
              (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(r[0].cursor, -1);
    EXPECT_NE(r[0].help_id, 0u);
    // The fields are joined with OR, so the result is zero only if each of them is zero.
    EXPECT_EQ(r[0].mouse_flags | r[0].event_id | uint32_t(uintptr_t(r[0].handler)) | r[0].rect_reserved, 0u);

    int i = 1;
    std::vector<MouseBox> boxes;
    // The limit of 16 stops the walk if the list has no end mark. Afterwards i is the index of the
    // first entry that is not a clickable area: with four areas it is 5.
    for (; r[i].kind == MouseRectKind::Child && i < 16; ++i) {
        const MouseRect& c = r[i];
        EXPECT_EQ(c.cursor, 5);
        EXPECT_EQ(c.help_id, 0u);
        EXPECT_EQ(c.mouse_flags, 0x20000000u);
        EXPECT_EQ(c.rect_reserved, 0u);
        // Comparing two truth values for inequality is an exclusive or: it fails when both are set
        // and when neither is.
        EXPECT_NE(c.event_id != 0, c.handler != nullptr) << "area " << i << " needs exactly one of event and handler";
        if (c.handler) {
            EXPECT_TRUE(m->contains(reinterpret_cast<void*>(c.handler)));
        }
        // An area may touch the right and bottom edges. On a background 100 wide, x 90 with width
        // 10 passes and width 11 fails.
        EXPECT_TRUE(c.box.x >= 0 && c.box.y >= 0 && c.box.width > 0 && c.box.height > 0 &&
                    c.box.x + c.box.width <= bg->width && c.box.y + c.box.height <= bg->height)
            << "area " << i << " outside the background";
        // Two boxes overlap when their ranges cross on both axes. The comparisons are strict, so
        // neighbours may share an edge: x 0 with width 10 and x 10 do not overlap.
        for (const MouseBox& o : boxes)
            EXPECT_FALSE(c.box.x < o.x + o.width && o.x < c.box.x + c.box.width && c.box.y < o.y + o.height &&
                         o.y < c.box.y + c.box.height)
                << "area " << i << " overlaps another";
        boxes.push_back(c.box);
    }
    // i still stands on the entry after the last area, so these two must follow it directly and in
    // this order.
    for (MouseRectKind end : {MouseRectKind::EndParent, MouseRectKind::EndOfList}) {
        const MouseRect& e = r[i++];
        EXPECT_EQ(e.kind, end);
        EXPECT_EQ(e.cursor, -1);
        EXPECT_EQ(e.box.x | e.box.y | e.box.width | e.box.height |
                      int32_t(e.help_id | e.mouse_flags | e.event_id | e.rect_reserved),
                  0);
        EXPECT_EQ(e.handler, nullptr);
    }
}

// The numbers the host and the panel see from outside: tooltips, bound
// variables and events.
TEST(Identity, TokensTooltipsAndEvents) {
    struct Row {
        std::string module;
        uint32_t help_id;
        std::vector<uint32_t> tokens;  // bound variables, tree order
        std::vector<uint32_t> events;  // area events, list order
    };
    const Row rows[] = {
        {"zemap2", 0xA86E, {187}, {}},
        {"zeffl2", 0xAB28, {460}, {}},
        {"zerpm1", 0xA812, {390}, {}},
        {"zelfuel", 0xA813, {1}, {}},
        {"zerfuel", 0xA813, {1}, {}},
        {"zemags", 0xA804, {133, 134, 168, 169}, {0x10189, 0x10188, 0x1018F, 0x1018E}},
        {"ovtrim", 0xAB54, {0, 1, 318}, {0, 0}},
    };
    for (const Row& row : rows) {
        auto m = load(row.module);
        ASSERT_TRUE(m);
        RecordingHost host;
        const MouseRect* r = host.install(m->gauge());
        EXPECT_EQ(r[0].help_id, row.help_id) << row.module;
        std::vector<uint32_t> tokens, events;
        for (ElementHeader* e : tree_of(*m)) {
            if (e->kind == ElementKind::Needle) tokens.push_back(reinterpret_cast<NeedleElement*>(e)->variable.token);
            if (e->kind == ElementKind::Icon) tokens.push_back(reinterpret_cast<IconElement*>(e)->variable.token);
            if (e->kind == ElementKind::Slider) {
                // A slider gives two entries, x axis before y axis, and a token of 0 is kept, so
                // the expected lists must hold both. Static images add nothing.
                tokens.push_back(reinterpret_cast<SliderElement*>(e)->x_axis.variable.token);
                tokens.push_back(reinterpret_cast<SliderElement*>(e)->y_axis.variable.token);
            }
        }
        // An area that acts through a handler has event 0 and is still listed, as with the two
        // zeros of ovtrim.
        for (int i = 1; r[i].kind == MouseRectKind::Child; ++i) events.push_back(r[i].event_id);
        EXPECT_EQ(tokens, row.tokens) << row.module;
        EXPECT_EQ(events, row.events) << row.module;
    }
}

// Resources: the bitmaps the tree names, byte for byte the art files, and
// one version resource; nothing else, all in language 0x0409.
TEST_P(EveryModule, ResourcesAreTheArtAndTheVersion) {
    // A set, because several elements may use the same bitmap.
    std::set<uint32_t> named;
    for (ElementHeader* e : tree_of(*m)) {
        named.insert(e->resource_id);
        if (e->kind == ElementKind::Icon) named.insert(0x2003);  // state 1: the next bitmap id above 0x2000
    }
    // The art folder's resource script says which file is which id.
    std::ifstream rc(std::string(ART_DIR) + "/" + GetParam() + "/resources.rc");
    std::map<uint32_t, std::string> files;
    // The first group is the id in hexadecimal and the second the file name. The backslash before
    // the last quote has to stay: without it the group's closing bracket and that quote would end
    // the raw string early.
    const std::regex line(R"(^\s*0x([0-9A-Fa-f]+)\s+BITMAP\s+"([^"]+)\")");
    // Lines that don't match are skipped. If the script can't be opened the map stays empty, and
    // the first bitmap then fails for want of an art file.
    for (std::string s; std::getline(rc, s);)
        if (std::smatch mt; std::regex_search(s, mt, line)) files[std::stoul(mt[1], nullptr, 16)] = mt[2];

    int versions = 0;
    std::set<uint32_t> bitmaps;
    for (const gb::Resource& r : m->resources()) {
        EXPECT_EQ(r.language, 0x0409u) << "resource " << r.type << "/" << r.id;
        // Type 16 is RT_VERSION and type 2, below, is RT_BITMAP.
        if (r.type == 16) {
            ++versions;
            EXPECT_EQ(r.id, 1u);
            std::string error;
            auto v = gb::parse_version(r.bytes, &error);
            ASSERT_TRUE(v) << error;
            EXPECT_EQ(v->signature, 0xFEEF04BDu);
            for (int i = 0; i < 4; ++i) {
                // Both versions must read 1.0.0.0.
                EXPECT_EQ(v->file_version[i], i == 0 ? 1 : 0);
                EXPECT_EQ(v->product_version[i], i == 0 ? 1 : 0);
            }
            EXPECT_EQ(v->flags_mask, 0x3Fu);
            EXPECT_EQ(v->flags, 0u);
            EXPECT_EQ(v->os, 0x10004u);
            EXPECT_EQ(v->file_type, 1u);
            EXPECT_EQ(v->file_subtype, 0u);
            ASSERT_EQ(v->strings.size(), 1u);
            ASSERT_TRUE(v->strings.count("040904b0"));
            const auto& table = v->strings.at("040904b0");
            EXPECT_EQ(table.size(), 2u);
            // The company name must be present and not empty, but its text is left open. The
            // product name must equal the module name, and a missing one is compared as an empty
            // string and fails.
            EXPECT_FALSE(table.count("CompanyName") ? table.at("CompanyName").empty() : true);
            EXPECT_EQ(table.count("ProductName") ? table.at("ProductName") : "", GetParam());
            // Language in the low word, code page in the high word. 1200 is 0x04B0, so the value
            // is 0x04B00409, the same pair that the string table's key 040904b0 spells out.
            EXPECT_EQ(v->translations, (std::vector<uint32_t>{0x0409 | 1200u << 16}));
        } else if (r.type == 2) {
            bitmaps.insert(r.id);
            std::string error;
            EXPECT_TRUE(gb::parse_dib(r.bytes, &error)) << "bitmap " << r.id << ": " << error;
            ASSERT_TRUE(files.count(r.id)) << "bitmap " << r.id << " has no art file";
            auto art = gb::read_file(std::string(ART_DIR) + "/" + GetParam() + "/" + files[r.id]);
            ASSERT_TRUE(art && art->size() > 14);
            // A .bmp file starts with a 14-byte file header that a bitmap resource does not carry,
            // so the comparison starts after it. Giving both end iterators makes a difference in
            // length fail as well.
            EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), art->begin() + 14, art->end()))
                << "bitmap " << r.id << " is not its art file";
        } else {
            ADD_FAILURE() << "unexpected resource type " << r.type;
        }
    }
    EXPECT_EQ(versions, 1);
    // Equal sets work both ways: no bitmap the tree names is missing, and none is carried that it
    // does not name.
    EXPECT_EQ(bitmaps, named);
}

// The same module loaded twice, from two file names, lands at two bases and
// both copies work on their own records.
TEST(Loading, TwoCopiesAtTwoBases) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("gauge-copies-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir);
    // Windows returns the module already loaded when the same path is loaded again, so two
    // separate copies need two files.
    fs::copy_file(gau_path("zerpm1"), dir / "first.gau", fs::copy_options::overwrite_existing);
    fs::copy_file(gau_path("zerpm1"), dir / "second.gau", fs::copy_options::overwrite_existing);
    {
        std::string error;
        auto a = load_file((dir / "first.gau").string());
        ASSERT_TRUE(a);
        auto b = load_file((dir / "second.gau").string());
        ASSERT_TRUE(b);
        EXPECT_NE(a->base(), b->base());
        RecordingHost host;
        for (auto* m : {a.get(), b.get()}) {
            EXPECT_TRUE(m->contains(m->gauge()) && m->contains(root_of(*m)));
            auto* needle = elements_of<NeedleElement>(*m, ElementKind::Needle).at(0);
            EXPECT_TRUE(m->contains(needle->points));
            // 2450 lies inside the table, so the callback must return it unchanged.
            EXPECT_EQ(call_value(needle->callback, &needle->variable, 2450.0), 2450.0);
            host.calls.clear();
            m->gauge()->update();
            ASSERT_EQ(host.calls.size(), 1u);
            // Each copy must pass its own root. An address that had not been relocated would point
            // into the other copy or outside both.
            EXPECT_EQ(host.calls[0].args[0], uint32_t(uintptr_t(root_of(*m))));
        }
    }
    // Runs after the block has released both modules, because Windows refuses to delete a file
    // that is still mapped as an image.
    fs::remove_all(dir);
}

// A slot outside the twelve is a fault: reported by number, and the program stops.
TEST(ServiceTableDeathTest, UnknownSlotIsReportedAsAFault) {
    // This style starts the test program anew for each death test, so the child does not depend on
    // the state or threads of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int slot : {0, 30, 35, 63}) {
        // Called without arguments whatever the slot, which works because the routine ends the
        // process and never returns to clean up the stack.
        auto routine = reinterpret_cast<void(__stdcall*)()>(gb::panel_services()[slot]);
        // Both the exit code and the text on stderr must match. The text holds the slot's own
        // number, so the unused slots can't all share one anonymous routine.
        EXPECT_EXIT(routine(), ::testing::ExitedWithCode(70),
                    "service slot " + std::to_string(slot) + ", which the host does not offer");
    }
}
