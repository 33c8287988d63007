#include "turn.h"

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

#include "blend.h"
#include "turn_paths.h"

namespace gb {
TurnImage prepare_turn(const Image& img) {
    TurnImage t;
    t.image = &img;
    t.stride = img.width + 2;
    const int rows = img.height + 3;
    t.framed.assign(size_t(t.stride) * size_t(rows), Rgba{});
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            t.framed[size_t(y + 1) * t.stride + size_t(x + 1)] = img.pixels[size_t(y) * img.width + x];
    t.block.assign(t.framed.size(), TurnImage::clear);
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < t.stride; ++x) {
            const size_t k = size_t(y) * t.stride + size_t(x);
            const Rgba p[4] = {t.framed[k], t.framed[k + 1], t.framed[k + t.stride], t.framed[k + t.stride + 1]};
            const bool same = p[0] == p[1] && p[0] == p[2] && p[0] == p[3];
            uint32_t colour;
            std::memcpy(&colour, &p[0], sizeof colour);
            t.block[k] = same && p[0].a == 0 ? TurnImage::clear : same && p[0].a == 255 ? colour : TurnImage::mixed;
        }
    t.spare = (img.height + 1) * t.stride;
    // By row: the first and last blocks that are not clear, and the longest
    // run of solid blocks of the image's most common solid colour.
    std::map<uint32_t, long> solid_colours;
    for (uint32_t b : t.block)
        if (TurnImage::solid(b)) ++solid_colours[b];
    long most = 0;
    for (const auto& [colour, count] : solid_colours)
        if (count > most) t.colour = colour, most = count;
    const size_t block_rows = size_t(img.height + 1);
    for (auto* v : {&t.lead, &t.solid0, &t.solid1, &t.tail}) v->assign(std::max<size_t>(16, block_rows), 0);
    for (size_t j = 0; j < block_rows; ++j) {
        const uint32_t* row = &t.block[j * t.stride];
        int first = t.stride, last = 0, run = 0;
        for (int x = 0; x < t.stride; ++x) {
            if (row[x] != TurnImage::clear) first = std::min(first, x), last = x + 1;
            run = row[x] == t.colour && TurnImage::solid(row[x]) ? run + 1 : 0;
            if (run > t.solid1[j] - t.solid0[j]) t.solid0[j] = x + 1 - run, t.solid1[j] = x + 1;
        }
        t.lead[j] = std::min(first, last), t.tail[j] = last;
    }
    return t;
}

void place_turn(Turn& t, const Image& img, PixelPoint pivot, PixelPoint at, double direction, int sw, int sh) {
    t.pivot = pivot;
    t.at = at;
    t.footprint.rows.clear();
    // The image up to its last opaque column and row: past them a sample's
    // four taps are all clear (or, within a rounding of the edge, the one
    // tap inside has a weight that rounds to 0), so it draws nothing.
    if (img.opaque_right <= 0 || img.opaque_bottom <= 0) return;
    // Turn of the image from its own frame (pointing right) onto the surface,
    // clockwise on screen (y down).
    const double phi = (direction - 90.0) * std::numbers::pi / 180.0;
    const double c = std::cos(phi), sn = std::sin(phi);
    t.cos = c, t.sin = sn;
    const double w = img.opaque_right, h = img.opaque_bottom;

    // Rows touched: the turned corners of the image grown by one pixel.
    double y_min = 1e300, y_max = -1e300;
    for (double u : {-1.0 - pivot.x, w - pivot.x})
        for (double v : {-1.0 - pivot.y, h - pivot.y}) {
            const double dy = u * sn + v * c;
            y_min = std::min(y_min, dy);
            y_max = std::max(y_max, dy);
        }
    const int row0 = std::max(0, floor_int(at.y + y_min)), row1 = std::min(sh - 1, ceil_int(at.y + y_max));
    if (row0 > row1) return;
    t.footprint.top = row0;
    t.footprint.rows.resize(size_t(row1 - row0 + 1));
    turn_paths::FootprintRows job{pivot.x, pivot.y, at.x, at.y, c, sn, w, h, row0, row1 - row0 + 1, sw};
    Span* rows = t.footprint.rows.data();
    int done = 0;
    const TurnPath path = turn_path();
    if (!job.flat() && (path == TurnPath::avx2 || path == TurnPath::avx512))
        done = turn_paths::avx2_footprint(job, rows);
    turn_paths::footprint(job, done, rows);
}

namespace turn_paths {

bool FootprintRows::flat() const { return std::abs(c) < 1e-12 || std::abs(sn) < 1e-12; }

// In each row, where su = A + c * dx lies strictly within (-1, w) and
// sv = B - sn * dx within (-1, h), for real dx. Both bounds of one
// coordinate are divided at once (a packed division gives each lane what a
// scalar one gives); a factor of nearly 0 bounds nothing, or everything.
Span footprint_row(const FootprintRows& job, int i) {
    typedef double v2d __attribute__((vector_size(16)));
    const double dy = job.row0 + i - job.at_y;
    const double A = job.pivot_x + dy * job.sn, B = job.pivot_y + dy * job.c;
    double t0 = -1e300, t1 = 1e300;
    if (std::abs(job.c) < 1e-12) {
        if (!(A > -1.0 && A < job.w)) return {};
    } else {
        const v2d q = (v2d{-1.0, job.w} - A) / job.c;
        t0 = std::max(t0, std::min(q[0], q[1])), t1 = std::min(t1, std::max(q[0], q[1]));
    }
    if (std::abs(job.sn) < 1e-12) {
        if (!(B > -1.0 && B < job.h)) return {};
    } else {
        const v2d q = (v2d{-1.0, job.h} - B) / -job.sn;
        t0 = std::max(t0, std::min(q[0], q[1])), t1 = std::min(t1, std::max(q[0], q[1]));
    }
    if (t0 > t1) return {};
    const int X0 = std::max(0, ceil_int(job.at_x + t0)), X1 = std::min(job.surface_width - 1, floor_int(job.at_x + t1));
    return X0 <= X1 ? Span{X0, X1 + 1} : Span{};
}

void footprint(const FootprintRows& job, int first, Span* spans) {
    for (int i = first; i < job.count; ++i) spans[i] = footprint_row(job, i);
}

}  // namespace turn_paths

Turn place_turn(const Image& img, PixelPoint pivot, PixelPoint at, double direction, int sw, int sh) {
    Turn t;
    place_turn(t, img, pivot, at, direction, sw, sh);
    return t;
}

namespace turn_paths {

// The reference: every pixel sampled with four taps, each checked against
// the image's bounds and skipped when outside or of no weight.
void plain_pixel(Rgba& d, double su, double sv, const Image& img) {
    const int i0 = int(std::floor(su)), j0 = int(std::floor(sv));
    const float fx = float(su - i0), fy = float(sv - j0);
    float red = 0, g = 0, b = 0, a = 0;
    const auto tap = [&](int i, int j, float weight) {
        if (i < 0 || j < 0 || i >= img.width || j >= img.height || weight <= 0.0f) return;
        const Rgba& p = img.pixels[size_t(j) * img.width + i];
        red += p.r * weight, g += p.g * weight, b += p.b * weight, a += p.a * weight;
    };
    tap(i0, j0, (1 - fx) * (1 - fy));
    tap(i0 + 1, j0, fx * (1 - fy));
    tap(i0, j0 + 1, (1 - fx) * fy);
    tap(i0 + 1, j0 + 1, fx * fy);
    over(d, red, g, b, a);
}

void plain_row(const TurnRow& r, const Image& img) {
    for (int X = r.x0; X < r.x1; ++X) {
        const double dx = X - r.at_x;
        plain_pixel(r.pixels[X], r.A + r.c * dx, r.B - r.sn * dx, img);
    }
}

// One pixel from the framed image, with its block's taps at k, k + 1,
// k + stride and k + stride + 1. A clear block gives a = 0 (nothing drawn);
// a solid block gives its colour: each channel's sum is the colour times
// weights that add up to 1 within a few float roundings, far less than the
// half that to_byte would need to round it elsewhere, and a >= 254.5 takes
// the opaque branch of over. A mixed block takes the plain arithmetic: taps
// of weight 0 or outside the image (the clear frame) add +0, which leaves
// every non-negative sum as it was, so the sums are the plain routine's.
inline void framed_pixel(Rgba& d, const TurnImage& t, size_t k, double su, double sv, int i0, int j0) {
    const uint32_t block = t.block[k];
    if (block == TurnImage::clear) return;
    if (TurnImage::solid(block)) {
        d = {uint8_t(block), uint8_t(block >> 8), uint8_t(block >> 16), uint8_t(block >> 24)};
        return;
    }
    const float fx = float(su - i0), fy = float(sv - j0);
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
    const Rgba p00 = t.framed[k], p10 = t.framed[k + 1], p01 = t.framed[k + t.stride], p11 = t.framed[k + t.stride + 1];
    over(d, p00.r * w00 + p10.r * w10 + p01.r * w01 + p11.r * w11,
         p00.g * w00 + p10.g * w10 + p01.g * w01 + p11.g * w11, p00.b * w00 + p10.b * w10 + p01.b * w01 + p11.b * w11,
         p00.a * w00 + p10.a * w10 + p01.a * w01 + p11.a * w11);
}

// The plain routine's values, taken from the framed image through the
// blocks, with the exact integer floor. The framed image needs every tap
// inside the frame: the floors of su and sv within [-1, w - 1] and
// [-1, h - 1]. Both are monotonic along a row, so its two ends decide; a
// row that leaves the frame takes the plain routine.
void scalar_rows(Rgba*, const TurnRow* rows, int count, const TurnImage& image) {
    const Image& img = *image.image;
    for (const TurnRow* r = rows; r < rows + count; ++r) {
        const auto inside = [&](int X) {
            const double dx = X - r->at_x;
            const int i0 = floor_int(r->A + r->c * dx), j0 = floor_int(r->B - r->sn * dx);
            return i0 >= -1 && i0 <= img.width - 1 && j0 >= -1 && j0 <= img.height - 1;
        };
        if (!inside(r->x0) || !inside(r->x1 - 1)) {
            plain_row(*r, img);
            continue;
        }
        for (int X = r->x0; X < r->x1; ++X) {
            const double dx = X - r->at_x;
            const double su = r->A + r->c * dx, sv = r->B - r->sn * dx;
            const int i0 = floor_int(su), j0 = floor_int(sv);
            framed_pixel(r->pixels[X], image, size_t(j0 + 1) * image.stride + size_t(i0 + 1), su, sv, i0, j0);
        }
    }
}

}  // namespace turn_paths

long draw_turn(const Surface& s, const TurnImage& image, const Turn& turn, const Region* clip) {
    using namespace turn_paths;
    if (!image.image) return 0;
    long sampled = 0;
    const Image& img = *image.image;
    const TurnPath path = turn_path();
    const auto rows_routine = path == TurnPath::sse2     ? sse2_rows
                              : path == TurnPath::avx2   ? avx2_rows
                              : path == TurnPath::avx512 ? avx512_rows
                                                         : scalar_rows;
    constexpr int batch = 64;
    TurnRow rows[batch];
    int count = 0;
    const Region& f = turn.footprint;
    for (int Y = f.top; Y < f.bottom(); ++Y) {
        Span span = f.rows[size_t(Y - f.top)];
        if (clip) {
            const Span c = clip->row(Y);
            span = {std::max(span.x0, c.x0), std::min(span.x1, c.x1)};
        }
        if (span.empty() || Y >= s.height || span.x1 > s.width) continue;
        sampled += span.x1 - span.x0;
        const double dy = Y - turn.at.y;
        const TurnRow r{s.span(span.x0, Y, span.x1 - span.x0) - span.x0,
                        span.x0,
                        span.x1,
                        double(turn.at.x),
                        turn.pivot.x + dy * turn.sin,
                        turn.pivot.y + dy * turn.cos,
                        turn.cos,
                        turn.sin};
        if (path == TurnPath::plain) {
            plain_row(r, img);
            continue;
        }
        rows[count++] = r;
        if (count == batch) rows_routine(s.pixels, rows, count, image), count = 0;
    }
    if (count) rows_routine(s.pixels, rows, count, image);
    return sampled;
}

// ---- choosing the routine ----

namespace {

std::vector<TurnPath> detect() {
    std::vector<TurnPath> out{TurnPath::plain, TurnPath::scalar, TurnPath::sse2};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) out.push_back(TurnPath::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq"))
        out.push_back(TurnPath::avx512);
    return out;
}

const std::vector<TurnPath>& available() {
    static const std::vector<TurnPath> paths = detect();
    return paths;
}

TurnPath& chosen() {
    static TurnPath path = available().back();
    return path;
}

}  // namespace

const char* path_name(TurnPath p) {
    switch (p) {
        case TurnPath::plain:
            return "plain";
        case TurnPath::scalar:
            return "scalar";
        case TurnPath::sse2:
            return "sse2";
        case TurnPath::avx2:
            return "avx2";
        case TurnPath::avx512:
            return "avx512";
    }
    return "?";
}

std::vector<TurnPath> available_turn_paths() { return available(); }
TurnPath turn_path() { return chosen(); }
void set_turn_path(TurnPath p) { chosen() = p; }

void draw_rotated(const Surface& s, const Image& img, PixelPoint pivot, PixelPoint at, double direction) {
    draw_turn(s, prepare_turn(img), place_turn(img, pivot, at, direction, s.width, s.height));
}

}  // namespace gb
