/*
 * Turns canvases into PNG bytes, reads PNG files back into canvases, and writes animated PNGs a
 * frame at a time. Still and animated output share the same steps: zlib_rows() filters and
 * deflates the pixels, and append_chunk() wraps the result with its length and CRC. Reading splits
 * the bytes into chunks, joins and inflates the pixel data, undoes the row filters and widens each
 * pixel to RGBA. An ApngWriter is opened, given at least one frame and then finished. Its frames
 * are compressed on other threads but written in order by the caller's, into a temporary file that
 * takes the final path only when finish() succeeds.
 */
#include "png.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "files.h"
#include "text.h"

namespace gb {
namespace {

constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// IHDR takes 8 bytes of length and type, 13 of data and 4 of CRC, so acTL begins at byte 33.
// finish() seeks here, so open() must write acTL straight after IHDR.
constexpr long actl_offset = 8 + (8 + 13 + 4);  // after the signature and IHDR

// PNG stores its integers most significant byte first: 0x01020304 is appended as 01 02 03 04.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 24));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}

// The data is 8 bytes whatever the count, which lets finish() overwrite the chunk that open()
// wrote with a count of 0.
std::vector<uint8_t> actl(uint32_t frames) {
    std::vector<uint8_t> d;
    put32(d, frames);
    put32(d, 0);  // play forever
    return d;
}

// A rectangle of `c` as rows of RGBA bytes.
std::vector<uint8_t> rect_rgba(const Canvas& c, int x0, int y0, int w, int h) {
    // Widening w first makes the whole product a size_t, so a large rectangle does not overflow
    // int.
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) std::memcpy(&rgba[size_t(y) * w * 4], c.span(x0, y0 + y, w), size_t(w) * 4);
    return rgba;
}

// The zlib stream of w x h RGBA rows (`rgba`, one row after another): the
// IDAT data of the PNG made of them. Every row is filtered with Sub (each
// byte less the one a pixel before it) and deflated at zlib's fastest level:
// on our panels that is about four times faster than trying all five
// filters on every row with a slower compressor, and the files come out
// smaller (a twin-panel frame 356 KB against 430 KB).
std::optional<std::vector<uint8_t>> zlib_rows(const uint8_t* rgba, int w, int h, std::string* error) {
    // Each row grows by one byte in front, which names its filter: 3 pixels are 12 bytes and take
    // 13.
    const size_t row = size_t(w) * 4, filtered_row = row + 1;
    std::vector<uint8_t> filtered(filtered_row * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rgba + row * y;
        uint8_t* f = &filtered[filtered_row * y];
        f[0] = 1;  // Sub
        // The first pixel has nothing to its left, so Sub leaves its bytes as they are.
        std::memcpy(f + 1, s, std::min<size_t>(4, row));
        // The differences are between source bytes, not filtered ones, and wrap modulo 256: 10
        // after 250 is stored as 16, and unfilter() gets 10 back from 250 + 16 = 266.
        for (size_t x = 4; x < row; ++x) f[1 + x] = uint8_t(s[x] - s[x - 4]);
    }
    // compressBound() gives the worst case, so the output always has room. `length` goes into
    // compress2() as the capacity and comes back as the bytes used, hence the resize below.
    uLongf length = compressBound(uLong(filtered.size()));
    std::vector<uint8_t> z(length);
    if (compress2(z.data(), &length, filtered.data(), uLong(filtered.size()), Z_BEST_SPEED) != Z_OK) {
        if (error) *error = "PNG encoder ran out of memory";
        return std::nullopt;
    }
    z.resize(length);
    return z;
}

// A chunk as PNG lays it out: length, type, data, CRC of type and data.
void append_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    // The length counts the data alone, while the CRC also covers the four bytes of the type.
    // `typed` is an index and not a pointer because the inserts may move the vector's storage.
    put32(out, uint32_t(data.size()));
    const size_t typed = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(&out[typed], data.size() + 4));
}

std::vector<uint8_t> ihdr(int width, int height) {
    std::vector<uint8_t> d;
    put32(d, uint32_t(width));
    put32(d, uint32_t(height));
    d.insert(d.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    return d;
}

// Frame delay as a fraction that fits the 16-bit fields.
std::pair<uint16_t, uint16_t> delay_fraction(double seconds) {
    // A time that runs backwards counts as no delay. Up to 65.535 s the delay is kept in
    // milliseconds, beyond that in whole seconds, at most 65535: 0.04 s gives 40/1000, and 70.4 s
    // gives 70/1.
    seconds = std::max(0.0, seconds);
    const double ms = std::round(seconds * 1000);
    if (ms <= 65535) return {uint16_t(ms), 1000};
    return {uint16_t(std::min(65535.0, std::round(seconds))), 1};
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_png(const Canvas& c) {
    if (c.width <= 0 || c.height <= 0) return std::nullopt;
    // Reading the pixels as bytes relies on Rgba being four bytes in the order red, green, blue,
    // alpha, and on the rows lying one after another without gaps.
    auto z = zlib_rows(reinterpret_cast<const uint8_t*>(c.pixels.data()), c.width, c.height, nullptr);
    if (!z) return std::nullopt;
    std::vector<uint8_t> png(png_signature, png_signature + 8);
    append_chunk(png, "IHDR", ihdr(c.width, c.height));
    append_chunk(png, "IDAT", *z);
    append_chunk(png, "IEND", {});
    return png;
}

bool write_png(const Canvas& canvas, const std::string& path, std::string* error) {
    auto png = encode_png(canvas);
    if (!png) {
        if (error) *error = path + ": PNG encoder failed";
        return false;
    }
    if (!standard_output(path)) return write_file_atomic(path, std::string(png->begin(), png->end()), error);
    // The flush belongs to the check: fwrite() may only fill stdout's buffer, and a failed write
    // then shows up at the flush.
    if (std::fwrite(png->data(), 1, png->size(), stdout) != png->size() || std::fflush(stdout) != 0) {
        if (error) *error = "-: cannot write the picture to standard output";
        return false;
    }
    return true;
}

// `crc` is the CRC of the bytes before these, so a long run can be reckoned in pieces; 0 starts a
// new one.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    // zlib's, which reads several bytes a step; chunks are far below 4 GiB.
    return uint32_t(::crc32_z(crc, data, size));
}

// Splits a file into chunks without judging them: a wrong CRC is only noted in crc_ok, and a
// missing IEND is no error here. decode_png() refuses both. Bytes after IEND are ignored.
std::optional<std::vector<PngChunk>> read_png_chunks(const std::vector<uint8_t>& b, std::string* error) {
    if (b.size() < 8 || std::memcmp(b.data(), png_signature, 8) != 0) {
        if (error) *error = "not a PNG file (bad signature)";
        return std::nullopt;
    }
    std::vector<PngChunk> chunks;
    size_t at = 8;
    while (at < b.size()) {
        // 12 bytes is the smallest chunk: length, type and CRC around no data.
        if (b.size() - at < 12) {
            if (error) *error = "PNG chunk header truncated at byte " + std::to_string(at);
            return std::nullopt;
        }
        const uint32_t length = be32(&b[at]);
        // The check above keeps this subtraction from going below zero, whereas length + 12 could
        // wrap in 32 bits. With 20 bytes left, a length of 8 passes and 9 does not. The reads
        // below rely on it to stay inside the file.
        if (length > b.size() - at - 12) {
            if (error) *error = "PNG chunk at byte " + std::to_string(at) + " runs past the end of the file";
            return std::nullopt;
        }
        PngChunk ch;
        ch.type.assign(reinterpret_cast<const char*>(&b[at + 4]), 4);
        ch.data.assign(b.begin() + long(at) + 8, b.begin() + long(at) + 8 + length);
        ch.crc_ok = crc32(&b[at + 4], length + 4) == be32(&b[at + 8 + length]);
        chunks.push_back(std::move(ch));
        at += 12 + length;
        if (chunks.back().type == "IEND") break;
    }
    return chunks;
}

namespace {

// One PNG row unfiltered in place: `row` of `bytes`, `prior` the row above
// (unfiltered, or null for the first), `step` bytes a pixel.
bool unfilter(uint8_t filter, uint8_t* row, const uint8_t* prior, size_t bytes, size_t step) {
    // Neighbours outside the picture count as 0. left() and up_left() look one whole pixel back,
    // and left() must find a byte already restored, so the loop has to run from the start of the
    // row.
    const auto up = [&](size_t i) -> int { return prior ? prior[i] : 0; };
    const auto left = [&](size_t i) -> int { return i >= step ? row[i - step] : 0; };
    const auto up_left = [&](size_t i) -> int { return prior && i >= step ? prior[i - step] : 0; };
    for (size_t i = 0; i < bytes; ++i) {
        int add = 0;
        switch (filter) {
            // Unfiltered bytes are final already, so the first pass ends the work.
            case 0:
                return true;
            case 1:
                add = left(i);
                break;
            case 2:
                add = up(i);
                break;
            case 3:
                // The sum is taken as an int and must not be cut to 8 bits before halving: 200 and
                // 101 give 150.
                add = (left(i) + up(i)) / 2;
                break;
            case 4: {
                // Paeth takes the neighbour nearest to a + b - c. With a = 10, b = 20, c = 12 that
                // is 18, at distances 8, 2 and 6, so b is added. Ties go to a, then b; any other
                // order would restore different bytes than the encoder filtered.
                const int a = left(i), b = up(i), c = up_left(i), p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                return false;
        }
        row[i] = uint8_t(row[i] + add);
    }
    return true;
}

}  // namespace

// Reads PNGs of 8 bits a channel without interlacing, in grey, grey with alpha, RGB, RGBA or
// palette colours, always into an RGBA canvas. All else is refused with a reason in `error`, which
// may be null.
std::optional<Canvas> decode_png(const std::vector<uint8_t>& bytes, std::string* error) {
    const auto fail = [&](const std::string& why) -> std::optional<Canvas> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::string e;
    const auto chunks = read_png_chunks(bytes, &e);
    if (!chunks) return fail(e);
    // The exact size of 13 is what allows h[0] to h[12] to be read below.
    if (chunks->empty() || chunks->front().type != "IHDR" || chunks->front().data.size() != 13)
        return fail("not a PNG file (no IHDR chunk first)");
    std::vector<uint8_t> z, palette, alpha;
    bool ended = false;
    for (const PngChunk& c : *chunks) {
        // One damaged chunk refuses the whole file, even if its type is not used here.
        if (!c.crc_ok) return fail("PNG chunk " + printable(c.type) + " fails its CRC");
        // The pixel data may be split over several IDAT chunks at any byte. They form one zlib
        // stream and have to be joined in file order before inflating.
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
        if (c.type == "PLTE") palette = c.data;
        if (c.type == "tRNS") alpha = c.data;
        ended = ended || c.type == "IEND";
    }
    if (!ended) return fail("PNG file ends before its IEND chunk");
    const uint8_t* h = chunks->front().data.data();
    const uint32_t width = be32(h), height = be32(h + 4);
    const uint8_t depth = h[8], type = h[9];
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return fail("PNG of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
    // The size comes from the file, so it is checked before the buffers for rows and canvas are
    // allocated from it.
    if (const std::string big = picture_size_error(width, height); !big.empty()) return fail(big);
    if (depth != 8) return fail("a " + std::to_string(depth) + "-bit PNG (only 8 bits a channel are read)");
    if (h[10] != 0 || h[11] != 0) return fail("PNG of an unknown compression or filter method");
    if (h[12] != 0) return fail("an interlaced PNG (only PNG files without interlacing are read)");
    // Indexed by colour type: grey, RGB, palette index, grey with alpha and RGBA are types 0, 2,
    // 3, 4 and 6. A 0 marks the numbers that are no colour type.
    static constexpr int channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = type < 7 ? channels_of[type] : 0;
    if (channels == 0) return fail("PNG of unknown colour type " + std::to_string(type));
    // A palette has 1 to 256 entries of three bytes each, so at most 768 bytes.
    if (type == 3 && (palette.empty() || palette.size() % 3 != 0 || palette.size() > 768))
        return fail("a palette PNG without a sound PLTE chunk");

    // The rows, each a filter byte and its pixels: exactly so many bytes.
    const size_t row = size_t(width) * size_t(channels);
    // A 2 x 2 RGB picture has rows of 6 bytes and needs (6 + 1) * 2 = 14.
    std::vector<uint8_t> raw((row + 1) * height);
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return fail("out of memory for the PNG's pixels");
    s.next_in = z.data();
    s.avail_in = uInt(z.size());
    s.next_out = raw.data();
    s.avail_out = uInt(raw.size());
    // One call must finish the stream, as the output is sized exactly. Too little data leaves
    // avail_out above 0; too much fills the buffer before the stream ends. Only a stream that ends
    // with the buffer just full is accepted.
    const int status = inflate(&s, Z_FINISH);
    const bool whole = status == Z_STREAM_END && s.avail_out == 0;
    inflateEnd(&s);
    if (!whole)
        return fail(status == Z_BUF_ERROR && s.avail_out == 0 ? "PNG holds more pixel data than its size"
                                                              : "PNG pixel data is broken or ends early");

    Canvas c{int(width), int(height)};
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* r = &raw[(row + 1) * y];
        // Rows go top to bottom because each may need the one above already restored. The pointer
        // to that row skips its filter byte. At 8 bits a channel, the bytes of a pixel equal its
        // channels.
        if (!unfilter(r[0], r + 1, y ? &raw[(row + 1) * (y - 1) + 1] : nullptr, row, size_t(channels)))
            return fail("PNG row " + std::to_string(y) + " has unknown filter " + std::to_string(r[0]));
        Rgba* out = c.span(0, int(y), int(width));
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = r + 1 + size_t(x) * size_t(channels);
            switch (type) {
                case 0:
                    out[x] = {p[0], p[0], p[0], 255};
                    break;
                case 2:
                    out[x] = {p[0], p[1], p[2], 255};
                    break;
                case 3:
                    // Tests the last of the entry's three bytes: with a palette of 6 bytes, pixel
                    // value 2 would reach byte 8 and is refused.
                    if (size_t(p[0]) * 3 + 2 >= palette.size())
                        return fail("PNG pixel names palette entry " + std::to_string(p[0]) + " of " +
                                    std::to_string(palette.size() / 3));
                    // tRNS may be shorter than the palette; entries past its end are opaque.
                    out[x] = {palette[p[0] * 3u], palette[p[0] * 3u + 1], palette[p[0] * 3u + 2],
                              p[0] < alpha.size() ? alpha[p[0]] : uint8_t(255)};
                    break;
                case 4:
                    out[x] = {p[0], p[0], p[0], p[1]};
                    break;
                // Only type 6 gets here, since the channel check has refused the unknown ones.
                default:
                    out[x] = {p[0], p[1], p[2], p[3]};
            }
        }
    }
    return c;
}

std::optional<Canvas> read_png(const std::string& path, std::string* error) {
    bool too_large = false;
    // too_large tells a file over the limit from one that cannot be read, so that each gets its
    // own message.
    const auto bytes = read_file_at_most(path, size_t(256) << 20, &too_large);
    if (!bytes) {
        if (error) *error = too_large ? "larger than 256 MiB" : unreadable_reason(path);
        return std::nullopt;
    }
    return decode_png(*bytes, error);
}

// file_ is still set only when finish() did not get as far as closing it, so an abandoned
// animation leaves no temporary file behind. The file is closed first because Windows does not
// normally delete one that is open through stdio.
ApngWriter::~ApngWriter() {
    if (file_) {
        std::fclose(file_);
        DeleteFileW(widen(temp_).c_str());
    }
}

// Builds the whole chunk in memory first, as its CRC has to be known to write it in one go. file_
// must be open.
bool ApngWriter::put(const char type[4], const std::vector<uint8_t>& data, std::string* error) {
    std::vector<uint8_t> chunk;
    chunk.reserve(data.size() + 12);
    append_chunk(chunk, type, data);
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) {
        if (error) *error = temp_ + ": write failed";
        return false;
    }
    return true;
}

// Starts the temporary file with the signature, IHDR and an acTL whose count of 0 stands until
// finish(). If a chunk fails to write, file_ stays set and the destructor removes the file.
bool ApngWriter::open(const std::string& path, int width, int height, std::string* error) {
    if (width <= 0 || height <= 0) {
        if (error) *error = path + ": animation size " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    path_ = path;
    file_ = create_temp(path, &temp_, error);
    if (!file_) return false;
    width_ = width;
    height_ = height;
    std::fwrite(png_signature, 1, 8, file_);
    return put("IHDR", ihdr(width, height), error) && put("acTL", actl(0), error);
}

bool ApngWriter::add_frame(const Canvas& frame, double time, std::string* error) {
    if (!file_) {
        if (error) *error = "animation is not open";
        return false;
    }
    // The comparison below reads both canvases at the same positions, so every frame must have the
    // size given to open().
    if (frame.width != width_ || frame.height != height_) {
        if (error)
            *error = path_ + ": frame is " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                     ", the animation " + std::to_string(width_) + " x " + std::to_string(height_);
        return false;
    }
    Pending p;
    p.time = time;
    p.first = frames_ == 0;
    if (p.first) {
        p.width = width_;
        p.height = height_;
    } else {
        // The rectangle of pixels that changed since the previous frame.
        int x0 = width_, y0 = height_, x1 = -1, y1 = -1;
        // y only grows, so the last changed row is simply the latest one seen. Changes at (3, 5)
        // and (7, 6) give columns 3 to 7 and rows 5 to 6, a rectangle of 5 x 2.
        for (int y = 0; y < height_; ++y) {
            const Rgba* a = frame.span(0, y, width_);
            const Rgba* b = previous_.span(0, y, width_);
            if (std::memcmp(a, b, size_t(width_) * sizeof(Rgba)) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y;
            for (int x = 0; x < width_; ++x)
                if (!(a[x] == b[x])) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                }
        }
        // x1 is still -1 only if no pixel differs. A frame cannot have an empty rectangle, yet
        // this one must be written to keep its place in time.
        repeated_ = x1 < 0;
        if (repeated_) x0 = y0 = x1 = y1 = 0;  // unchanged: one pixel, redrawn as it is
        p.x = x0;
        p.y = y0;
        p.width = x1 - x0 + 1;
        p.height = y1 - y0 + 1;
    }
    // The task owns a copy of the rectangle, so the caller may change or free `frame` while it is
    // being compressed.
    p.encoded = std::async(std::launch::async,
                           [rgba = rect_rgba(frame, p.x, p.y, p.width, p.height), w = p.width, h = p.height] {
                               Encoded e;
                               e.zdata = zlib_rows(rgba.data(), w, h, &e.error);
                               return e;
                           });
    // The queue keeps frame order, and write_oldest() takes from its front, so it does not matter
    // which encoder ends first. It also bounds the memory: with encoders_ at 4, the fifth frame
    // makes this call wait for the first. encoders_ must be at least 1, or pending_[1] below would
    // not exist.
    pending_.push_back(std::move(p));
    previous_ = frame;
    ++frames_;
    // Each frame shows until the next one's time, so the oldest can be
    // written once a later one is known.
    while (pending_.size() > encoders_)
        if (!write_oldest(pending_[1].time - pending_[0].time, error)) return false;
    return true;
}

// Waits for the oldest frame's encoder, then writes its chunks. get() empties the future, so a
// frame can pass through here only once.
bool ApngWriter::write_oldest(double delay, std::string* error) {
    Pending& p = pending_.front();
    Encoded e = p.encoded.get();
    if (!e.zdata) {
        if (error) *error = path_ + ": " + e.error;
        return false;
    }
    const std::vector<uint8_t>& zdata = *e.zdata;
    const auto [num, den] = delay_fraction(delay);
    std::vector<uint8_t> fctl;
    // fcTL and fdAT draw on one running sequence, which must rise in file order. The first frame
    // uses 0 for its fcTL and none for its IDAT, the second 1 and 2, the third 3 and 4.
    put32(fctl, sequence_++);
    put32(fctl, uint32_t(p.width));
    put32(fctl, uint32_t(p.height));
    put32(fctl, uint32_t(p.x));
    put32(fctl, uint32_t(p.y));
    put16(fctl, num);
    put16(fctl, den);
    fctl.push_back(0);  // dispose: none, the next frame draws over this one
    fctl.push_back(0);  // blend: source, the rectangle replaces what is there
    if (!put("fcTL", fctl, error)) return false;
    if (p.first) {
        if (!put("IDAT", zdata, error)) return false;
    } else {
        // An fdAT is what an IDAT would hold, with a sequence number of four bytes in front.
        std::vector<uint8_t> fdat;
        fdat.reserve(zdata.size() + 4);
        put32(fdat, sequence_++);
        fdat.insert(fdat.end(), zdata.begin(), zdata.end());
        if (!put("fdAT", fdat, error)) return false;
    }
    pending_.pop_front();
    return true;
}

// `hold` is how many seconds the last frame shows, as no later frame gives it an end.
bool ApngWriter::finish(double hold, std::string* error) {
    if (!file_ || frames_ == 0) {
        if (error) *error = path_ + ": animation has no frames";
        return false;
    }
    while (!pending_.empty())
        if (!write_oldest(pending_.size() > 1 ? pending_[1].time - pending_[0].time : hold, error)) return false;
    if (!put("IEND", {}, error)) return false;
    // The frame count is known only now: rewrite acTL in place.
    std::vector<uint8_t> chunk;
    // Length, type, 8 bytes of data and CRC make 20 bytes, just what open() wrote, so nothing
    // after them is touched. The CRC starts past the length and covers 4 + 8 = 12 bytes.
    put32(chunk, 8);
    chunk.insert(chunk.end(), {'a', 'c', 'T', 'L'});
    const auto data = actl(uint32_t(frames_));
    chunk.insert(chunk.end(), data.begin(), data.end());
    put32(chunk, crc32(chunk.data() + 4, 12));
    bool ok = std::fseek(file_, actl_offset, SEEK_SET) == 0 &&
              std::fwrite(chunk.data(), 1, chunk.size(), file_) == chunk.size();
    // fclose() stands first so that the file is closed even when the rewrite failed. Its result
    // counts too, as it writes out what is still buffered.
    ok = std::fclose(file_) == 0 && ok;
    // Keeps the destructor from closing the file again.
    file_ = nullptr;
    if (!ok) {
        DeleteFileW(widen(temp_).c_str());
        if (error) *error = temp_ + ": write failed";
        return false;
    }
    return commit_temp(temp_, path_, error);
}

}  // namespace gb
