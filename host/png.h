// PNG output, still and animated, from one encoder, and reading a PNG's
// chunks back.
//
// An animation is written one frame at a time: the first frame is the
// file's default image (IDAT), every later frame is the rectangle in which it
// differs from the frame before (fcTL + fdAT, drawn over it). A viewer
// without animation support shows the first frame. Each frame shows for the
// host time until the next one; the last for a hold time given at the end.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"

namespace gb {

// A whole canvas as one still PNG file's bytes (RGBA); null when it is empty
// or the encoder runs out of memory.
std::optional<std::vector<uint8_t>> encode_png(const Canvas& canvas);

// Writes a still PNG whole (see files.h), or to standard output when the
// path is "-"; false with the reason when it cannot be written.
bool write_png(const Canvas& canvas, const std::string& path, std::string* error);
// "-": the picture goes to standard output (and what a command says of it
// to standard error).
inline bool standard_output(const std::string& path) { return path == "-"; }

class ApngWriter {
public:
    // Up to `encoders` frames are compressed at once, on threads of their
    // own; the file is written in frame order all the same.
    explicit ApngWriter(unsigned encoders = 1) : encoders_(encoders < 1 ? 1 : encoders) {}
    ~ApngWriter();  // an unfinished file is removed
    ApngWriter(const ApngWriter&) = delete;
    ApngWriter& operator=(const ApngWriter&) = delete;

    // Starts `path` (written to a temporary file beside it until finish).
    bool open(const std::string& path, int width, int height, std::string* error);
    // Adds a frame taken at host time `time` (seconds); frames come in time order.
    bool add_frame(const Canvas& frame, double time, std::string* error);
    // Writes the last frame, shown for `hold` seconds, and puts the file in place.
    bool finish(double hold, std::string* error);

    int frames() const { return frames_; }
    // Whether the last frame added was the same as the one before it.
    bool repeated() const { return repeated_; }

private:
    struct Encoded {
        std::optional<std::vector<uint8_t>> zdata;  // zlib stream of the filtered rows
        std::string error;
    };
    struct Pending {
        int x = 0, y = 0, width = 0, height = 0;
        std::future<Encoded> encoded;
        double time = 0;
        bool first = false;
    };
    // Writes the oldest frame, shown for `delay` seconds.
    bool write_oldest(double delay, std::string* error);
    bool put(const char type[4], const std::vector<uint8_t>& data, std::string* error);

    unsigned encoders_ = 1;
    std::string path_, temp_;
    std::FILE* file_ = nullptr;
    int width_ = 0, height_ = 0;
    int frames_ = 0;
    uint32_t sequence_ = 0;
    Canvas previous_;
    bool repeated_ = false;
    std::deque<Pending> pending_;  // frames taken, not yet written, oldest first
};

// A still PNG's pixels, as this host writes them and as other programs
// that keep 8 bits a channel do: colour types grey, RGB, palette, grey with
// alpha and RGBA, 8 bits deep, not interlaced (a palette's entries opaque
// unless its tRNS chunk says otherwise). Everything is proven before it is used:
// the signature, every chunk's bounds and CRC, IHDR's fields, the size held
// to the host's limit (canvas.h) before any pixel is made, the zlib stream
// of exactly the rows' bytes, and each row's filter. Anything else is
// refused in one line: "a 16-bit PNG (only 8 bits a channel are read)".
std::optional<Canvas> decode_png(const std::vector<uint8_t>& bytes, std::string* error);
// The same from a file of at most 256 MiB; the error starts with the reason, not the path.
std::optional<Canvas> read_png(const std::string& path, std::string* error);

// A PNG file's chunks, for reading back what was written.
struct PngChunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};
// Null when `bytes` is not a PNG (bad signature, truncated chunk).
std::optional<std::vector<PngChunk>> read_png_chunks(const std::vector<uint8_t>& bytes, std::string* error);

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// Big-endian words, as PNG stores them.
inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace gb
