// The routines that paint rows of a turned image (see turn.h); each paints
// exactly what plain_row paints.
#pragma once
#include "draw.h"
#include "turn.h"

namespace gb::turn_paths {

// One row of a turn: pixels x0 <= X < x1 of the row starting at `pixels`,
// whose sample points are su = A + c * (X - at_x), sv = B - sn * (X - at_x)
// in the image.
struct TurnRow {
    Rgba* pixels;
    int x0, x1;
    double at_x, A, B, c, sn;
};

// The rows of a footprint (see place_turn): rows row0 .. row0 + count - 1
// of a turn with the image's pixel `pivot` on the surface's pixel `at`.
struct FootprintRows {
    int pivot_x, pivot_y, at_x, at_y;
    double c, sn, w, h;
    int row0, count, surface_width;
    bool flat() const;  // c or sn nearly 0, which only `footprint` takes
};
// The span of row i, and the spans of rows first .. count - 1.
Span footprint_row(const FootprintRows& job, int i);
void footprint(const FootprintRows& job, int first, Span* spans);
// The same spans four rows at a time, for as many rows as fill fours; the
// number done.
int avx2_footprint(const FootprintRows& job, Span* spans);

void plain_pixel(Rgba& d, double su, double sv, const Image& img);
void plain_row(const TurnRow& r, const Image& img);

// These paint rows in any order; `base` is the surface's first pixel,
// below which no row starts.
void scalar_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void sse2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void avx2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void avx512_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);

}  // namespace gb::turn_paths
