// The proof of a module file, in the order the loader and the host rely on
// it: the headers, the section table (every section inside the image and,
// where it has bytes, inside the file), the image the loader would map
// (built here from the file, so later reads need no file offsets), the data
// directories, the base relocations the loader applies, the imports, the
// thread-local storage callbacks, the exports and (for a gauge module) the
// two the host looks up, the resource directory (three
// levels: type, name, language; every table, name and data entry inside the
// resource section), and the contents of each bitmap and of the version
// resource.
//
// Messages name the place: a section by its name, a directory by its
// purpose, a resource by its path "type/id/language" ("2/0x1000/0x0409",
// types in decimal, ids and languages in hex).
#include "module_file.h"

#include <algorithm>
#include <cstring>

#include "text.h"

namespace gb {
namespace {

// Limits on the counts a file states, far above what any gauge holds.
constexpr uint32_t max_sections = 96;
constexpr uint32_t max_exports = 4096;
constexpr uint32_t max_imported_dlls = 256;
constexpr uint32_t max_import_thunks = 4096;
constexpr uint32_t max_tls_callbacks = 64;
constexpr uint32_t max_resources = 4096;
constexpr uint32_t max_resource_bytes = 8u << 20;
constexpr uint32_t max_name_bytes = 256;  // an export or import name, NUL included
// With both sides at this bound and 32 bits a pixel, the rows come to 4 GiB, one more than 32 bits
// can count, so prove_bitmap works in 64.
constexpr uint32_t max_bitmap_side = 32768;

constexpr uint32_t scn_code = 0x20, scn_execute = 0x20000000, scn_read = 0x40000000, scn_write = 0x80000000;

// Thrown by refuse at any depth of the proof and caught in prove_module_file, which turns it into
// the error text. The checks therefore need no return value, and a half-filled ModuleFile is
// dropped when one of them fails.
struct Refused {
    std::string why;
};
[[noreturn]] void refuse(std::string why) { throw Refused{std::move(why)}; }

// Little-endian reads at any alignment, with no bounds check. The caller must first have shown,
// through fits, has or section, that the bytes are there.
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Subtracts instead of adding, so a huge offset or length cannot wrap into range. With a size of
// 100, 4 bytes fit at 96 but not at 97, and 0 bytes still fit at 100.
bool fits(size_t size, uint64_t at, uint64_t bytes) { return at <= size && bytes <= size - at; }
// Taking away the lowest set bit leaves nothing only when there was one bit: 0x1000 & 0xFFF is 0,
// but 0x1800 & 0x17FF is 0x1000. Zero is turned down, which keeps the divisions by an alignment
// from dividing by zero.
bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }
// Takes 64 bits so that a value near the top of 32 does not wrap. At an alignment of 0x1000,
// 0x1234 becomes 0x2000 and 0x2000 stays as it is.
uint64_t align_up(uint64_t v, uint32_t a) { return (v + a - 1) / a * a; }

const char* const directory_names[16] = {"export directory",
                                         "import directory",
                                         "resource directory",
                                         "exception directory",
                                         "security directory",
                                         "base relocation directory",
                                         "debug directory",
                                         "architecture directory",
                                         "global pointer directory",
                                         "thread-local storage directory",
                                         "load configuration directory",
                                         "bound import directory",
                                         "import address table",
                                         "delay import directory",
                                         "runtime header",
                                         "reserved directory"};

// A name of printable ASCII, the system's to look up as it stands.
bool plain_ascii(const std::string& s) {
    // Bytes from 0x80 up fail however char is signed: as negative values they lie below the space,
    // as positive ones above the tilde.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

std::string bytes_at(uint32_t bytes, uint32_t rva) { return hex(bytes) + " bytes at " + hex(rva); }

// The image as the loader maps it, built from the file: headers, then each
// section's bytes, the rest zero.
class Image {
public:
    Image(const ModuleFile& f, std::vector<uint8_t> bytes) : file_(f), bytes_(std::move(bytes)) {}
    std::span<const uint8_t> all() const { return bytes_; }
    uint32_t size() const { return uint32_t(bytes_.size()); }
    // Accepts any place in the image, the headers and the gaps between sections included. section
    // is the stricter question, whether the range lies in a single section.
    bool has(uint64_t rva, uint64_t bytes) const { return fits(bytes_.size(), rva, bytes); }
    uint16_t u16(uint32_t rva) const { return gb::u16(bytes_, rva); }
    uint32_t u32(uint32_t rva) const { return gb::u32(bytes_, rva); }
    const Section* section(uint32_t rva, uint32_t bytes) const { return file_.section_of(rva, bytes); }

    // A NUL-ended name inside the image, printable, or a refusal naming `what`.
    std::string name(uint32_t rva, const std::string& what) const { return printable(raw_name(rva, what)); }
    // The same as the file holds it.
    std::string raw_name(uint32_t rva, const std::string& what) const {
        std::string s;
        // The NUL may stand at index 255 at the latest, so a name has at most 255 characters. The
        // position is summed in 64 bits, so an rva near the top of 32 bits is refused and does not
        // wrap round to the image's start.
        for (uint32_t i = 0;; ++i) {
            if (!has(uint64_t(rva) + i, 1)) refuse(what + " at " + hex(rva) + " runs outside the image");
            if (i == max_name_bytes)
                refuse(what + " at " + hex(rva) + " has no NUL within " + std::to_string(max_name_bytes) + " bytes");
            const char c = char(bytes_[rva + i]);
            if (c == 0) return s;
            s += c;
        }
    }
    // A name the host hands to the system as it stands: printable ASCII.
    std::string plain_name(uint32_t rva, const std::string& what) const {
        std::string s = raw_name(rva, what);
        if (!plain_ascii(s)) refuse(what + " \"" + printable(s) + "\" is not a name of printable ASCII");
        return s;
    }

private:
    // Borrowed, so the ModuleFile must outlive the Image. prove keeps adding imports, exports and
    // resources to it during the checks, but its sections must stay as they are from the time the
    // Image is built.
    const ModuleFile& file_;
    std::vector<uint8_t> bytes_;
};

// Walks the blocks as the loader does: an 8-byte head with the page's rva and the block's size,
// then 2-byte entries, and the next block right behind. The caller has already shown that the
// whole directory lies inside the image, so the reads up to `end` need no check of their own.
void prove_relocations(const Image& img, uint32_t rva, uint32_t size) {
    const uint64_t end = uint64_t(rva) + size;
    // Fewer than 8 bytes left at the end cannot hold a block's head and are passed over.
    for (uint64_t at = rva; at + 8 <= end;) {
        const uint32_t page = img.u32(uint32_t(at)), block = img.u32(uint32_t(at + 4));
        // The lower bound also makes the walk end, since a block of size 0 would leave `at` where
        // it is.
        if (block < 8 || block % 2 || block > end - at)
            refuse("base relocation block at " + hex(at) + " has a size of " + hex(block) +
                   ", outside 8 to the directory's end");
        for (uint64_t e = at + 8; e + 2 <= at + block; e += 2) {
            const uint16_t entry = img.u16(uint32_t(e));
            // The top 4 bits are the type and the low 12 the offset in the page: entry 0x3045 in
            // page 0x2000 is type 3 at 0x2045.
            const uint32_t type = entry >> 12, target = page + (entry & 0xFFF);
            if (type == 0) continue;  // padding
            if (type != 3)
                refuse("base relocation of type " + std::to_string(type) + " at " + hex(e) +
                       "; a 32-bit library uses type 3 only");
            // Type 3 patches a 32-bit word, so all four bytes have to lie in one section.
            if (!img.section(target, 4))
                refuse("base relocation at " + hex(e) + " patches " + hex(target) + ", outside every section");
        }
        at += block;
    }
}

// Each imported library's name and functions. The lookup list names the
// functions (the address table does where there is none); the address
// table, where the host binds them, lies inside one section.
void prove_imports(const Image& img, uint32_t rva, ModuleFile& f) {
    for (uint32_t i = 0;; ++i) {
        // Each library has a 20-byte descriptor, with the lookup list's rva at 0, the name's at 12
        // and the address table's at 16.
        const uint64_t d = uint64_t(rva) + uint64_t(i) * 20;
        if (!img.has(d, 20)) refuse("import directory runs outside the image before its end entry");
        const uint32_t lookup = img.u32(uint32_t(d)), name = img.u32(uint32_t(d + 12)),
                       first = img.u32(uint32_t(d + 16));
        // Tested before the count, so a directory with exactly max_imported_dlls libraries still
        // passes. The function list below is ended the same way.
        if (lookup == 0 && name == 0 && first == 0) return;
        if (i == max_imported_dlls)
            refuse("import directory names more than " + std::to_string(max_imported_dlls) + " libraries");
        ImportedLibrary library;
        library.name = img.plain_name(name, "imported library name " + std::to_string(i));
        const std::string& dll = library.name;
        // Libraries are looked for folder by folder, and a separator or a drive colon in the name
        // would lead out of the folder being searched.
        if (dll.find_first_of("/\\:") != std::string::npos)
            refuse("imported library \"" + dll + "\" is named by a path, not a file name");
        const uint32_t names = lookup ? lookup : first;
        for (uint32_t t = 0;; ++t) {
            // Both tables advance together: one says what is imported, the other where its address
            // goes. With names at 0x3000 and the address table at 0x4000, entry 2 is read at
            // 0x3008 and has its slot at 0x4008.
            const uint64_t at = uint64_t(names) + uint64_t(t) * 4, slot = uint64_t(first) + uint64_t(t) * 4;
            if (!img.has(at, 4) || !img.has(slot, 4))
                refuse("import list of " + dll + " runs outside the image before its end");
            const uint32_t thunk = img.u32(uint32_t(at));
            if (thunk == 0) break;
            if (t == max_import_thunks)
                refuse("import list of " + dll + " has more than " + std::to_string(max_import_thunks) + " entries");
            ImportedFunction fn;
            fn.slot = uint32_t(slot);
            // With the top bit set the low 16 bits are an ordinal, so 0x80000011 is ordinal 17.
            // Otherwise the thunk is the rva of a 2-byte hint with the name behind it, hence the +
            // 2.
            if (thunk & 0x80000000u)
                fn.ordinal = uint16_t(thunk);
            else
                fn.name = img.plain_name(thunk + 2, "name of import " + std::to_string(t) + " from " + dll);
            library.functions.push_back(std::move(fn));
        }
        // The + 1 counts the null entry that ends the table, so even a library with no functions
        // needs 4 bytes there.
        if (!img.section(first, uint32_t(library.functions.size() + 1) * 4))
            refuse("import address table of " + dll + " at " + hex(first) + " does not lie inside one section");
        f.imports.push_back(std::move(library));
    }
}

// The thread-local storage callbacks: a null-ended list of addresses, each
// in a code section. The directory holds addresses at the file's image base.
void prove_tls_callbacks(const Image& img, uint32_t rva, uint32_t image_base, ModuleFile& f) {
    // The 32-bit directory is 24 bytes long and holds the address of the callback list at offset
    // 12. An address of 0 means there are no callbacks.
    if (!img.has(rva, 24)) refuse("thread-local storage directory runs outside the image");
    const uint32_t list = img.u32(rva + 12);
    if (list == 0) return;
    for (uint32_t i = 0;; ++i) {
        // Taking off the image base turns the address into an rva: 0x10005000 at a base of
        // 0x10000000 is 0x5000. For a list below the base the difference wraps, so the next line
        // tests for that before it uses the result.
        const uint64_t at = uint64_t(list) - image_base + uint64_t(i) * 4;
        if (list < image_base || !img.has(at, 4))
            refuse("thread-local storage callback list at " + hex(list) + " runs outside the image");
        const uint32_t callback = img.u32(uint32_t(at));
        if (callback == 0) return;
        if (i == max_tls_callbacks)
            refuse("thread-local storage callback list has no end within " + std::to_string(max_tls_callbacks) +
                   " entries");
        // A callback below the image base has no rva; it gets a null section and is refused with
        // the same message as one outside the code.
        const Section* s = callback >= image_base ? img.section(callback - image_base, 1) : nullptr;
        if (!s || !s->code())
            refuse("thread-local storage callback " + std::to_string(i) + " at " + hex(callback) +
                   " lies in no code section");
        // Kept as an rva, so that Module can add the base at which the module was really mapped.
        f.tls_callbacks.push_back(callback - image_base);
    }
}

// Fills ordinal_exports from the address table first, then exports, by copying for each name the
// entry its index points to. Several names may thus share one entry, and an entry without a name
// is found by ordinal only.
void prove_exports(const Image& img, uint32_t rva, uint32_t size, ModuleFile& f) {
    if (!img.section(rva, 40)) refuse("export directory at " + hex(rva) + " does not lie inside one section");
    f.export_name = img.name(img.u32(rva + 12), "library name of the export directory");
    const uint32_t functions = img.u32(rva + 20), names = img.u32(rva + 24);
    const uint32_t function_rvas = img.u32(rva + 28), name_rvas = img.u32(rva + 32), ordinals = img.u32(rva + 36);
    if (functions > max_exports || names > max_exports)
        refuse("export directory lists " + std::to_string(std::max(functions, names)) + " exports, more than " +
               std::to_string(max_exports));
    // Once the whole table is accepted in 64 bits, the 32-bit sums in the loop cannot wrap.
    if (!img.has(function_rvas, uint64_t(functions) * 4)) refuse("export address table runs outside the image");
    f.export_slots = functions;
    f.ordinal_base = img.u32(rva + 16);
    for (uint32_t i = 0; i < functions; ++i) {
        Export e;
        e.rva = img.u32(function_rvas + i * 4);
        // An address inside the export directory is no code but a text naming another library's
        // function. With the directory at 0x5000 and 0x200 bytes long, 0x5010 is a forwarder and
        // 0x5200 is not.
        e.forwarded = e.rva >= rva && e.rva - rva < size;
        const std::string which = "export ordinal " + std::to_string(uint64_t(f.ordinal_base) + i);
        // The forwarder's text is read only to prove that it ends inside the image, and is not
        // kept. An rva of 0 marks an unused ordinal, which still goes into the list so that the
        // entries after it keep their index.
        if (e.forwarded)
            img.name(e.rva, "forwarder of " + which);
        else if (e.rva && !img.has(e.rva, 1))
            refuse(which + " at " + hex(e.rva) + " lies outside the image");
        f.ordinal_exports.push_back(e);
    }
    if (!img.has(name_rvas, uint64_t(names) * 4) || !img.has(ordinals, uint64_t(names) * 2))
        refuse("export name table runs outside the image");
    for (uint32_t i = 0; i < names; ++i) {
        const std::string raw = img.raw_name(img.u32(name_rvas + i * 4), "export name " + std::to_string(i));
        // The table holds indexes into the address table, not ordinals; the ordinal is the index
        // plus ordinal_base.
        const uint32_t index = img.u16(ordinals + i * 2);
        if (index >= functions)
            refuse("export " + printable(raw) + " has entry " + std::to_string(index) +
                   ", but the address table holds " + std::to_string(functions));
        Export e = f.ordinal_exports[index];
        e.name = printable(raw);
        e.plain = plain_ascii(raw);
        f.exports.push_back(std::move(e));
    }
}

// A bitmap's header, palette and rows inside its resource. Whether the host
// can draw it (8 bits, bottom-up, a full palette) is for the safety checks.
void prove_bitmap(const Resource& r) {
    const std::span<const uint8_t> b = r.bytes;
    // 0xFFFFFFFF is what label gives a resource known by a name, and such a bitmap is reported by
    // its whole path.
    const std::string where = "bitmap " + (r.id != 0xFFFFFFFF ? hex(r.id) : r.name);
    if (b.size() < 12) refuse(where + " is " + std::to_string(b.size()) + " bytes, shorter than a bitmap header");
    const uint32_t header = u32(b, 0);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, compression = 0, colours = 0, image_bytes = 0;
    // The 12-byte header has 16-bit sides and states neither a compression nor a palette count, so
    // both stay 0. Its palette entries take 3 bytes, not 4.
    if (header == 12) {
        width = u16(b, 4), height = u16(b, 6), bits = u16(b, 10);
    } else if (header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
        if (b.size() < header) refuse(where + " is shorter than its " + std::to_string(header) + "-byte header");
        width = int32_t(u32(b, 4)), height = int32_t(u32(b, 8)), bits = u16(b, 14);
        compression = u32(b, 16), image_bytes = u32(b, 20), colours = u32(b, 32);
        if (u16(b, 12) != 1) refuse(where + " has " + std::to_string(u16(b, 12)) + " planes, not 1");
    } else {
        refuse(where + " has a header of " + std::to_string(header) + " bytes, which no bitmap has");
    }
    // A negative height means that the rows run top-down. It is negated in 64 bits because
    // -2147483648 has no positive counterpart in 32.
    const int64_t rows = height < 0 ? -height : height;
    if (width <= 0 || width > max_bitmap_side || rows == 0 || rows > max_bitmap_side)
        refuse(where + " is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, outside 1 to " +
               std::to_string(max_bitmap_side) + " each way");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        refuse(where + " has " + std::to_string(bits) + " bits per pixel, which no bitmap has");
    if (compression > 3) refuse(where + " has compression " + std::to_string(compression) + ", which no bitmap has");
    const uint64_t max_colours = bits <= 8 ? 1u << bits : 256;
    if (colours > max_colours)
        refuse(where + " states " + std::to_string(colours) + " palette entries, more than " +
               std::to_string(max_colours));
    // A stated count of 0 means the full palette up to 8 bits per pixel and none above: 256
    // entries at 8 bits, 0 at 24.
    const uint64_t entries = colours ? colours : bits <= 8 ? max_colours : 0;
    // With compression 3, a 40-byte header is followed by three 4-byte colour masks; the longer
    // headers hold the masks within themselves.
    const uint64_t masks = compression == 3 && header == 40 ? 12 : 0;
    // For a 40-byte header with 8 bits per pixel and a full palette this is 40 + 0 + 256 * 4 =
    // 1064.
    const uint64_t palette_end = header + masks + entries * (header == 12 ? 3 : 4);
    if (palette_end > b.size()) refuse(where + ": its palette runs past the end of the resource");
    // Each row is padded to a multiple of 4 bytes: 10 pixels at 24 bits are 240 bits, which take
    // 32 bytes and not 30.
    const uint64_t row_bytes = (uint64_t(width) * bits + 31) / 32 * 4;
    // The length of run-length data (compression 1 and 2) does not follow from the sides, so the
    // size the header states is used for it.
    const uint64_t pixel_bytes = compression == 1 || compression == 2 ? image_bytes : row_bytes * uint64_t(rows);
    if (pixel_bytes > b.size() - palette_end)
        refuse(where + ": its pixel rows need " + std::to_string(pixel_bytes) + " bytes, the resource holds " +
               std::to_string(b.size() - palette_end) + " after the palette");
}

// VS_VERSIONINFO: nested blocks {length, value length, type, key, value,
// children}, each inside its parent; four levels at most.
void prove_version_block(std::span<const uint8_t> b, size_t at, size_t end, int depth, const std::string& where) {
    // prove_version starts at depth 1, so blocks at depth 5 are refused, which bounds the
    // recursion. An empty range passes at any depth, because a block without children ends in one.
    if (at < end && depth > 4) refuse(where + ": blocks nest deeper than a version resource does");
    size_t count = 0;
    while (at < end) {
        if (++count > 1024) refuse(where + ": more than 1024 blocks in one list");
        if (end - at < 6) refuse(where + ": block at " + hex(at) + " is cut short by its parent's end");
        const size_t length = u16(b, at), value_length = u16(b, at + 2), type = u16(b, at + 4);
        if (length < 6 || length > end - at)
            refuse(where + ": block at " + hex(at) + " has a length of " + std::to_string(length) +
                   ", outside 6 to its parent's end");
        // The key is UTF-16, read two bytes at a time up to its NUL. The loop also stops where a
        // pair would cross the block's end, and the check behind it tells the two endings apart.
        size_t p = at + 6;
        while (p + 1 < at + length && u16(b, p) != 0) p += 2;
        if (p + 1 >= at + length) refuse(where + ": key of the block at " + hex(at) + " has no NUL inside the block");
        // Steps over the NUL and rounds up to a multiple of 4, counted from the start of the
        // resource: a NUL at 0x24 puts the value at 0x28.
        p = (p + 2 + 3) & ~size_t(3);
        // Type 1 is text and states its length in 16-bit characters, other types in bytes: a
        // length of 5 is 10 bytes for text and 5 otherwise.
        const size_t value_bytes = type == 1 ? value_length * 2 : value_length;
        if (p + value_bytes > at + length && value_bytes > 0)
            refuse(where + ": value of the block at " + hex(at) + " runs past the block's end");
        // Rounding can pass the block's end when nothing follows the value; cutting it back there
        // leaves an empty list of children.
        const size_t children = std::min(at + length, (p + value_bytes + 3) & ~size_t(3));
        prove_version_block(b, children, at + length, depth + 1, where);
        // The length is at least 6, so every step moves forward. Rounding may carry `at` past
        // `end`, which ends the loop.
        at = (at + length + 3) & ~size_t(3);
    }
}

void prove_version(const Resource& r) {
    prove_version_block(r.bytes, 0, r.bytes.size(), 1, "version resource " + r.name);
}

// The three levels of the resource directory.
class ResourceWalk {
public:
    ResourceWalk(const Image& img, uint32_t rva, uint32_t size, ModuleFile& f)
        : img_(img), begin_(rva), size_(size), file_(f) {}

    // The root table lies at offset 0 with no path and no labels; each level down adds one part to
    // both.
    void walk() { table(0, 1, {}, {}); }

private:
    // Offsets are from the start of the resource directory, and stay inside it.
    bool inside(uint64_t offset, uint64_t bytes) const {
        // u16 and u32 below add the offset in 32 bits without a check, so an offset has to pass
        // here before it is read.
        return fits(size_, offset, bytes) && img_.has(uint64_t(begin_) + offset, bytes);
    }
    uint16_t u16(uint32_t offset) const { return img_.u16(begin_ + offset); }
    uint32_t u32(uint32_t offset) const { return img_.u32(begin_ + offset); }

    // An entry's name or id: an id as it is, a name as the text.
    std::pair<uint32_t, std::string> label(uint32_t word, int level, const std::string& path) {
        if (!(word & 0x80000000u)) {
            return {word, level == 1 ? std::to_string(word) : hex(word, level == 3 ? 4 : 0)};
        }
        // With the top bit set, the other 31 bits are the offset of a counted string: a 16-bit
        // count, then that many UTF-16 characters, with no NUL.
        const uint32_t offset = word & 0x7FFFFFFF;
        const std::string what = "a resource name at " + hex(offset) + (path.empty() ? "" : " under entry " + path);
        if (!inside(offset, 2)) refuse(what + " points outside the resource directory");
        const uint32_t chars = u16(offset);
        if (chars > max_name_bytes || !inside(uint64_t(offset) + 2, uint64_t(chars) * 2))
            refuse(what + " runs outside the resource directory");
        std::string s;
        for (uint32_t i = 0; i < chars; ++i) {
            const uint16_t c = u16(offset + 2 + i * 2);
            // Characters from 0x80 up become question marks, so two different names can come out
            // alike.
            s += c < 0x80 ? char(c) : '?';
        }
        // No plain id can equal 0xFFFFFFFF, since ids have the top bit clear, so a named type is
        // never taken for a bitmap or version resource by its number.
        return {0xFFFFFFFF, "\"" + printable(s) + "\""};
    }

    // The table at `offset` of level 1 (types), 2 (names) or 3 (languages);
    // `path` names the entry that led to it ("2/0x1000"), empty for the root.
    void table(uint32_t offset, int level, const std::string& path,
               const std::vector<std::pair<uint32_t, std::string>>& above) {
        const std::string here = path.empty() ? "the resource directory" : "resource directory entry " + path;
        if (!inside(offset, 16)) refuse(here + " points outside the resource directory");
        // The 16-byte head counts the named entries at offset 12 and the numbered ones at 14. Both
        // kinds follow in one run of 8-byte entries.
        const uint32_t count = uint32_t(u16(offset + 12)) + u16(offset + 14);
        if (!inside(uint64_t(offset) + 16, uint64_t(count) * 8))
            refuse("the table of " + here + " runs outside the resource directory");
        for (uint32_t i = 0; i < count; ++i) {
            // Counted over the whole walk and not per table, so tables that are shared or point
            // back to one another cannot multiply the work.
            if (++entries_ > max_resources)
                refuse("the resource directory holds more than " + std::to_string(max_resources) + " entries");
            const uint32_t at = offset + 16 + i * 8;
            auto [id, text] = label(u32(at), level, path);
            const std::string entry = path.empty() ? text : path + "/" + text;
            const uint32_t target = u32(at + 4);
            // A copy for each entry, so neighbours do not see each other's labels. data relies on
            // the order: type, id, language.
            std::vector<std::pair<uint32_t, std::string>> labels = above;
            labels.emplace_back(id, text);
            // The top bit says that the entry leads to another table, and the low 31 bits are then
            // its offset.
            const bool directory = target & 0x80000000u;
            if (level < 3) {
                if (!directory)
                    refuse("resource directory entry " + entry + " holds data where a directory of " +
                           (level == 1 ? "names" : "languages") + " belongs");
                table(target & 0x7FFFFFFF, level + 1, entry, labels);
            } else {
                if (directory) refuse("resource directory entry " + entry + " holds a directory where data belongs");
                data(target, entry, labels);
            }
        }
    }

    void data(uint32_t offset, const std::string& entry, const std::vector<std::pair<uint32_t, std::string>>& labels) {
        if (!inside(offset, 16)) refuse("resource directory entry " + entry + " points outside the resource directory");
        // Unlike the offsets in the tables, the first word here is an rva in the image, so the
        // data may lie outside the directory as long as it stays within one section.
        const uint32_t rva = u32(offset), size = u32(offset + 4);
        if (size > max_resource_bytes)
            refuse("resource " + entry + " states " + std::to_string(size) + " bytes, more than a resource may hold (" +
                   std::to_string(max_resource_bytes) + ")");
        if (!img_.section(rva, size))
            refuse("resource " + entry + " (" + bytes_at(size, rva) + ") points outside its section");
        Resource r;
        r.type = labels[0].first, r.id = labels[1].first, r.language = labels[2].first;
        r.name = entry;
        // Copied out, because the Image and its buffer are gone once prove returns.
        r.bytes.assign(img_.all().begin() + rva, img_.all().begin() + rva + size);
        file_.resources.push_back(std::move(r));
    }

    const Image& img_;
    uint32_t begin_, size_;
    ModuleFile& file_;
    uint32_t entries_ = 0;
};

// Each step leans on those before it: the headers give the section table, the sections give the
// image, and the directories are read through that image. A check moved up could read bytes not
// yet shown to be there.
ModuleFile prove(std::span<const uint8_t> b, FileKind kind) {
    if (b.size() > max_module_file_bytes)
        refuse("file is " + std::to_string(b.size()) + " bytes, more than a gauge module may be (" +
               std::to_string(max_module_file_bytes) + ")");
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z')
        refuse("not a Windows library: the file does not start with a DOS header");
    const uint32_t pe = u32(b, 0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte file header behind it; the optional
    // header starts right after them.
    if (!fits(b.size(), pe, 24))
        refuse("not a Windows library: its PE header offset " + hex(pe) + " lies outside the file");
    if (std::memcmp(&b[pe], "PE\0\0", 4) != 0) refuse("not a Windows library: no PE signature at " + hex(pe));
    const uint16_t machine = u16(b, pe + 4), section_count = u16(b, pe + 6), optional_size = u16(b, pe + 20),
                   characteristics = u16(b, pe + 22);
    if (machine != 0x14C) refuse("machine " + hex(machine, 4) + " is not i386: a gauge module is a 32-bit library");
    if (!(characteristics & 0x0002)) refuse("the file is not marked as an executable image");
    if (!(characteristics & 0x2000)) refuse("the file is a program, not a library (no DLL flag)");
    if (section_count == 0 || section_count > max_sections)
        refuse(std::to_string(section_count) + " sections, outside 1 to " + std::to_string(max_sections));
    const uint32_t opt = pe + 24;
    // The PE32 optional header has 96 bytes before its data directories. Whether it also holds the
    // directories it counts is checked once that count has been read.
    if (optional_size < 96 || !fits(b.size(), opt, optional_size)) refuse("the optional header runs outside the file");
    if (u16(b, opt) != 0x10B)
        refuse("optional header magic " + hex(u16(b, opt), 4) + " is not PE32 (a 32-bit library)");

    ModuleFile f;
    f.entry_point = u32(b, opt + 16);
    const uint32_t section_alignment = u32(b, opt + 32), file_alignment = u32(b, opt + 36);
    f.image_size = u32(b, opt + 56);
    // A larger directory count is cut to 16, the length of dir_rva, dir_size and directory_names.
    const uint32_t headers_size = u32(b, opt + 60), directory_count = std::min(u32(b, opt + 92), 16u);
    if (!power_of_two(section_alignment) || !power_of_two(file_alignment))
        refuse("section alignment " + hex(section_alignment) + " or file alignment " + hex(file_alignment) +
               " is not a power of two");
    // Also bounds the buffer allocated below for the image.
    if (f.image_size == 0 || f.image_size > max_module_image_bytes)
        refuse("SizeOfImage " + hex(f.image_size) + " is outside 1 to " + hex(max_module_image_bytes) + " bytes");
    if (optional_size < 96 + directory_count * 8)
        refuse("the optional header is too short for its " + std::to_string(directory_count) + " data directories");
    const uint64_t table = uint64_t(opt) + optional_size, table_end = table + uint64_t(section_count) * 40;
    if (table_end > b.size()) refuse("the section table runs past the end of the file");
    // This many bytes are copied from the file to the image below, so the size has to fit both.
    if (headers_size > b.size() || headers_size > f.image_size || headers_size < table_end)
        refuse("SizeOfHeaders " + hex(headers_size) + " does not cover the headers inside the file and the image");

    // The lowest rva the next section may have. It starts behind the headers and moves to the
    // rounded end of each section, so sections must come in rising order and cannot overlap.
    // Headers of 0x400 bytes at an alignment of 0x1000 put it at 0x1000.
    uint64_t next = align_up(headers_size, section_alignment);
    std::vector<std::pair<uint32_t, uint32_t>> raw;  // file offset and bytes to map, per section
    for (uint32_t i = 0; i < section_count; ++i) {
        const size_t s = size_t(table + uint64_t(i) * 40);
        std::string name(reinterpret_cast<const char*>(&b[s]), 8);
        // Cuts the name at its first NUL. A name that fills all 8 bytes has none, and the string's
        // own terminator ends the count.
        name.resize(std::strlen(name.c_str()));
        Section sec;
        sec.name = name.empty() ? "#" + std::to_string(i + 1) : printable(name);
        const uint32_t virtual_size = u32(b, s + 8), raw_size = u32(b, s + 16), raw_offset = u32(b, s + 20);
        sec.rva = u32(b, s + 12);
        // maps_as_proven in mapping.cpp applies the same rule to the mapped headers, so the two
        // have to change together.
        sec.size = virtual_size ? virtual_size : raw_size;
        sec.characteristics = u32(b, s + 36);
        const std::string which = "section " + sec.name;
        // The host reads the records and strings where they lie.
        if (!(sec.characteristics & scn_read)) refuse(which + " is not readable");
        if (sec.rva % section_alignment)
            refuse(which + " at " + hex(sec.rva) + " is not aligned to " + hex(section_alignment));
        if (sec.rva < next) refuse(which + " at " + hex(sec.rva) + " overlaps the headers or the section before it");
        const uint64_t extent = align_up(sec.size, section_alignment);
        if (uint64_t(sec.rva) + extent > f.image_size)
            refuse(which + " (" + bytes_at(sec.size, sec.rva) + ") reaches past SizeOfImage " + hex(f.image_size));
        if (raw_size && !fits(b.size(), raw_offset, raw_size))
            refuse(which + " runs past the end of the file (" + bytes_at(raw_size, raw_offset) + ", the file holds " +
                   hex(b.size()) + ")");
        next = uint64_t(sec.rva) + extent;
        // Raw bytes beyond the rounded size are left out, so the copy below cannot run into the
        // next section: 0x1200 raw bytes in an extent of 0x1000 give 0x1000.
        raw.emplace_back(raw_offset, uint32_t(std::min<uint64_t>(raw_size, extent)));
        f.sections.push_back(std::move(sec));
    }

    std::vector<uint8_t> bytes(f.image_size);
    std::copy(b.begin(), b.begin() + headers_size, bytes.begin());
    for (size_t i = 0; i < f.sections.size(); ++i)
        std::copy(b.begin() + raw[i].first, b.begin() + raw[i].first + raw[i].second,
                  bytes.begin() + f.sections[i].rva);
    const Image img(f, std::move(bytes));

    // Directories beyond the stated count stay zero, which the code below takes as absent.
    uint32_t dir_rva[16] = {}, dir_size[16] = {};
    for (uint32_t d = 0; d < directory_count; ++d) {
        dir_rva[d] = u32(b, opt + 96 + d * 8), dir_size[d] = u32(b, opt + 100 + d * 8);
        if (!dir_rva[d] && !dir_size[d]) continue;
        if (d == 4) {  // the security directory is the one given by file offset
            if (!fits(b.size(), dir_rva[d], dir_size[d]))
                refuse("the security directory runs past the end of the file");
            continue;
        }
        if (d == 14) refuse("the module is a .NET assembly, not a native library");
        // The headers belong to no section, so a directory that lies in them is accepted by this
        // test of its own.
        const bool in_headers = fits(headers_size, dir_rva[d], dir_size[d]);
        if (!in_headers && !f.section_of(dir_rva[d], dir_size[d]))
            refuse(std::string(directory_names[d]) + " (" + bytes_at(dir_size[d], dir_rva[d]) +
                   ") does not lie inside one section");
    }
    // 0 means that the library has no entry routine, and Module::start and Module::stop then skip
    // the call.
    if (f.entry_point) {
        const Section* s = f.section_of(f.entry_point, 1);
        if (!s || !s->code()) refuse("the entry point " + hex(f.entry_point) + " lies in no code section");
    }
    // The relocation walk goes by the directory's size. The import and callback walks end at their
    // null entries and so are given none.
    if (dir_size[5]) prove_relocations(img, dir_rva[5], dir_size[5]);
    if (dir_rva[1]) prove_imports(img, dir_rva[1], f);
    if (dir_rva[9]) prove_tls_callbacks(img, dir_rva[9], u32(b, opt + 28), f);
    if (dir_rva[10] && dir_size[10] >= 64) {  // the loader writes the security cookie the load configuration names
        // The cookie's address stands at offset 60, which is why 64 bytes are asked for above. An
        // address of 0 means there is no cookie, and the section looked up for it is then ignored.
        const uint32_t image_base = u32(b, opt + 28), cookie = img.u32(dir_rva[10] + 60);
        const Section* s = f.section_of(cookie - image_base, 4);
        if (cookie && (!s || !(s->characteristics & scn_write)))
            refuse("the load configuration's security cookie lies in no writable section");
    }
    if (dir_rva[0]) prove_exports(img, dir_rva[0], dir_size[0], f);
    if (dir_rva[2]) ResourceWalk(img, dir_rva[2], dir_size[2], f).walk();
    for (const Resource& r : f.resources) {
        if (r.type == bitmap_resource_type) prove_bitmap(r);
        if (r.type == version_resource_type) prove_version(r);
    }

    // A library that a gauge imports has no such records, so its proof ends here.
    if (kind == FileKind::Library) return f;
    // The two records the host reads, and writes into one of.
    const std::pair<const char*, uint32_t> records[] = {{"Linkage", 32}, {"ImportTable", 8}};
    for (const auto& [name, size] : records) {
        const Export* e = f.find_export(name);
        if (!e) refuse(std::string("not a gauge module: it exports no ") + name);
        if (e->forwarded) refuse(std::string(name) + " is forwarded to another library");
        const Section* s = f.section_of(e->rva, size);
        if (!s) refuse(std::string(name) + " (" + bytes_at(size, e->rva) + ") does not lie inside one section");
        // writable also turns down an executable section, so ImportTable has to lie in data, where
        // Module::start stores the service table's address.
        if (std::string(name) == "ImportTable" && !s->writable())
            refuse("section " + s->name + " is not writable, but ImportTable lies in it");
    }
    return f;
}

}  // namespace

// Either flag is enough, the one for code or the one for execution.
bool Section::code() const { return characteristics & (scn_execute | scn_code); }
// A section that is both writable and executable does not count as writable here, unlike in the
// cookie check in prove, which asks for the write bit alone.
bool Section::writable() const { return (characteristics & scn_write) && !(characteristics & scn_execute); }

// The whole range has to lie in one section. In a section at 0x1000 of 0x200 bytes, 4 bytes fit at
// 0x11FC but not at 0x11FD. The pointer leads into `sections` and holds only while that list is
// unchanged.
const Section* ModuleFile::section_of(uint32_t rva, uint32_t bytes) const {
    for (const Section& s : sections)
        if (rva >= s.rva && bytes <= s.size && rva - s.rva <= s.size - bytes) return &s;
    return nullptr;
}

// Compares with the printable form of each name, and the first match wins.
const Export* ModuleFile::find_export(const std::string& name) const {
    for (const Export& e : exports)
        if (e.name == name) return &e;
    return nullptr;
}

// With an ordinal base of 1 and three slots, ordinals 1 to 3 lead to indexes 0 to 2. An unused
// slot gives null, like an ordinal out of range. The entry returned carries no name, even where
// the file has one for it.
const Export* ModuleFile::find_export(uint16_t ordinal) const {
    if (ordinal < ordinal_base || ordinal - ordinal_base >= ordinal_exports.size()) return nullptr;
    const Export& e = ordinal_exports[ordinal - ordinal_base];
    return e.rva ? &e : nullptr;
}

// Writes the error only on a refusal and leaves it alone on success. Other exceptions, such as a
// failed allocation, pass through to the caller.
std::optional<ModuleFile> prove_module_file(std::span<const uint8_t> bytes, std::string* error, FileKind kind) {
    try {
        return prove(bytes, kind);
    } catch (const Refused& r) {
        if (error) *error = r.why;
        return std::nullopt;
    }
}

}  // namespace gb
