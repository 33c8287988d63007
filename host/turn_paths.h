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

void plain_pixel(Rgba& d, double su, double sv, const Image& image);
void plain_row(const TurnRow& r, const Image& image);

// These paint rows in any order; `base` is the surface's first pixel,
// below which no row starts.
void scalar_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void sse2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void avx2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);
void avx512_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image);

}  // namespace gb::turn_paths
