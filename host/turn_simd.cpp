// The vector routines for turned images: turn_lanes.inc compiled for SSE2
// (4 pixels at a time), AVX2 (8) and AVX-512 (16), each with its own
// gathers. turn.cpp runs one only when the CPU has its instructions.
#include <immintrin.h>

#include <cstdint>

#include "blend.h"
#include "turn_paths.h"

// The lane helpers take and return vectors wider than the instruction set
// of the default target; they are always inlined, so no call passes one.
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12's own AVX-512 headers start some results from an undefined value
// they then overwrite whole, which its flow analysis takes for a read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace gb::turn_paths {

namespace sse2 {
constexpr int N = 4;
typedef double vd __attribute__((vector_size(16)));
typedef int64_t vl __attribute__((vector_size(16)));
typedef float vf __attribute__((vector_size(16)));
typedef int32_t vi __attribute__((vector_size(16)));
typedef uint32_t vu __attribute__((vector_size(16)));
// Cut toward zero and back, one less where that went up: exact in the int range.
[[gnu::always_inline]] static inline vd floor_lanes(vd v) {
    const vd t = vd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(__m128d(v))));
    return t - vd(vl(t > v) & vl(vd{1.0, 1.0}));
}
[[gnu::always_inline]] static inline vi int_lanes(vd lo, vd hi) {
    return vi(_mm_unpacklo_epi64(_mm_cvttpd_epi32(__m128d(lo)), _mm_cvttpd_epi32(__m128d(hi))));
}
[[gnu::always_inline]] static inline vf float_lanes(vd lo, vd hi) {
    return vf(_mm_movelh_ps(_mm_cvtpd_ps(__m128d(lo)), _mm_cvtpd_ps(__m128d(hi))));
}
[[gnu::always_inline]] static inline vu gather32(const uint32_t* base, vi k) {
    return vu{base[k[0]], base[k[1]], base[k[2]], base[k[3]]};
}
[[gnu::always_inline]] static inline void gather_pair(const uint32_t* base, vi k, vu& a, vu& b) {
    a = gather32(base, k), b = gather32(base + 1, k);
}
[[gnu::always_inline]] static inline void scatter32(uint32_t* base, vi k, vu v) {
    for (int l = 0; l < N; ++l) base[k[l]] = v[l];
}
[[gnu::always_inline]] static inline unsigned bits(vi m) { return unsigned(_mm_movemask_ps(__m128(m))); }
constexpr bool fast_left_pack = false;
[[gnu::always_inline]] static inline vi left_pack(vi v, unsigned) { return v; }  // not used
constexpr bool table_rows = false;
[[gnu::always_inline]] static inline vi row_lookup(vi j, vi) { return j; }  // not used
constexpr bool masked_store = false;
[[gnu::always_inline]] static inline void store_where(uint32_t*, unsigned, vu) {}  // not used
#include "turn_lanes.inc"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
constexpr int N = 8;
typedef double vd __attribute__((vector_size(32)));
typedef float vf __attribute__((vector_size(32)));
typedef int32_t vi __attribute__((vector_size(32)));
typedef uint32_t vu __attribute__((vector_size(32)));
[[gnu::always_inline]] static inline vd floor_lanes(vd v) { return vd(_mm256_floor_pd(__m256d(v))); }
[[gnu::always_inline]] static inline vi int_lanes(vd lo, vd hi) {
    return vi(_mm256_set_m128i(_mm256_cvttpd_epi32(__m256d(hi)), _mm256_cvttpd_epi32(__m256d(lo))));
}
[[gnu::always_inline]] static inline vf float_lanes(vd lo, vd hi) {
    return vf(_mm256_set_m128(_mm256_cvtpd_ps(__m256d(hi)), _mm256_cvtpd_ps(__m256d(lo))));
}
[[gnu::always_inline]] static inline vu gather32(const uint32_t* base, vi k) {
    return vu(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base), __m256i(k), 4));
}
// Two neighbours as one 64-bit element each: half the elements gathered.
[[gnu::always_inline]] static inline void gather_pair(const uint32_t* base, vi k, vu& a, vu& b) {
    const __m256i lo =
        _mm256_i32gather_epi64(reinterpret_cast<const long long*>(base), _mm256_castsi256_si128(__m256i(k)), 4);
    const __m256i hi =
        _mm256_i32gather_epi64(reinterpret_cast<const long long*>(base), _mm256_extracti128_si256(__m256i(k), 1), 4);
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6), odd = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    a = vu(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, even), _mm256_permutevar8x32_epi32(hi, even), 0xF0));
    b = vu(_mm256_blend_epi32(_mm256_permutevar8x32_epi32(lo, odd), _mm256_permutevar8x32_epi32(hi, odd), 0xF0));
}
[[gnu::always_inline]] static inline void scatter32(uint32_t* base, vi k, vu v) {
    for (int l = 0; l < N; ++l) base[k[l]] = v[l];
}
[[gnu::always_inline]] static inline unsigned bits(vi m) { return unsigned(_mm256_movemask_ps(__m256(m))); }
// For each set of lanes, the permutation that brings them first.
struct LeftPacks {
    int32_t lanes[256][8];
    constexpr LeftPacks() : lanes{} {
        for (int b = 0; b < 256; ++b)
            for (int l = 0, j = 0; l < 8; ++l)
                if (b >> l & 1) lanes[b][j++] = l;
    }
};
constexpr LeftPacks left_packs;
[[gnu::always_inline]] static inline vi left_pack(vi v, unsigned bits) {
    return vi(_mm256_permutevar8x32_epi32(
        __m256i(v), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left_packs.lanes[bits]))));
}
constexpr bool fast_left_pack = true;
constexpr bool table_rows = false;  // the gather is as quick as eight rows in two lookups
[[gnu::always_inline]] static inline vi row_lookup(vi j, vi) { return j; }  // not used
constexpr bool masked_store = false;  // a masked store is slow on some CPUs that have AVX2
[[gnu::always_inline]] static inline void store_where(uint32_t*, unsigned, vu) {}  // not used
#include "turn_lanes.inc"
}  // namespace avx2

// A footprint's rows four at a time, with the divisions of footprint_row
// made multiplications by the factors' reciprocals. Each quotient then
// differs from the division's by a few units in its last place, and so does
// each end of a span before it is taken to whole pixels (min and max move a
// value no farther than their arguments moved): well under 1e-9 for ends
// within 2^20 of the origin. A lane whose ends both lie farther than that
// from a whole number, and from each other, gets the whole numbers the
// divisions give; any other lane (an end on or near a whole number, a span
// nearly empty, an end far off) takes footprint_row itself.
int avx2_footprint(const FootprintRows& job, Span* spans) {
    const __m256d c = _mm256_set1_pd(job.c), sn = _mm256_set1_pd(job.sn);
    const __m256d per_c = _mm256_set1_pd(1.0 / job.c), per_neg_sn = _mm256_set1_pd(1.0 / -job.sn);
    const __m256d px = _mm256_set1_pd(job.pivot_x), py = _mm256_set1_pd(job.pivot_y), ax = _mm256_set1_pd(job.at_x);
    const __m256d lo = _mm256_set1_pd(-1.0), w = _mm256_set1_pd(job.w), h = _mm256_set1_pd(job.h);
    const __m256d near = _mm256_set1_pd(1e-6), far = _mm256_set1_pd(1048576.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const auto off_whole = [&](__m256d v) {  // farther than `near` from a whole number, and within `far`
        const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(v, _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT)));
        return _mm256_and_pd(_mm256_cmp_pd(d, near, _CMP_GT_OQ),
                             _mm256_cmp_pd(_mm256_andnot_pd(sign, v), far, _CMP_LT_OQ));
    };
    const int n = job.count / 4 * 4;
    for (int i = 0; i < n; i += 4) {
        const int y = job.row0 + i - job.at_y;
        const __m256d dy = _mm256_cvtepi32_pd(_mm_setr_epi32(y, y + 1, y + 2, y + 3));
        const __m256d A = _mm256_add_pd(px, _mm256_mul_pd(dy, sn)), B = _mm256_add_pd(py, _mm256_mul_pd(dy, c));
        const __m256d ua = _mm256_mul_pd(_mm256_sub_pd(lo, A), per_c), ub = _mm256_mul_pd(_mm256_sub_pd(w, A), per_c);
        const __m256d va = _mm256_mul_pd(_mm256_sub_pd(lo, B), per_neg_sn),
                      vb = _mm256_mul_pd(_mm256_sub_pd(h, B), per_neg_sn);
        const __m256d t0 = _mm256_max_pd(_mm256_min_pd(ua, ub), _mm256_min_pd(va, vb));
        const __m256d t1 = _mm256_min_pd(_mm256_max_pd(ua, ub), _mm256_max_pd(va, vb));
        const __m256d e0 = _mm256_add_pd(ax, t0), e1 = _mm256_add_pd(ax, t1);
        const __m256d sure = _mm256_and_pd(_mm256_and_pd(off_whole(e0), off_whole(e1)),
                                           _mm256_cmp_pd(_mm256_sub_pd(t1, t0), near, _CMP_GT_OQ));
        const int exact = _mm256_movemask_pd(sure);
        alignas(16) int32_t x0[4], x1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(x0), _mm256_cvttpd_epi32(_mm256_ceil_pd(e0)));
        _mm_store_si128(reinterpret_cast<__m128i*>(x1), _mm256_cvttpd_epi32(_mm256_floor_pd(e1)));
        for (int l = 0; l < 4; ++l) {
            if (!(exact >> l & 1)) {
                spans[i + l] = footprint_row(job, i + l);
                continue;
            }
            const int X0 = x0[l] > 0 ? x0[l] : 0, X1 = x1[l] < job.surface_width - 1 ? x1[l] : job.surface_width - 1;
            spans[i + l] = X0 <= X1 ? Span{X0, X1 + 1} : Span{};
        }
    }
    return n;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq")
namespace avx512 {
constexpr int N = 16;
typedef double vd __attribute__((vector_size(64)));
typedef float vf __attribute__((vector_size(64)));
typedef int32_t vi __attribute__((vector_size(64)));
typedef uint32_t vu __attribute__((vector_size(64)));
[[gnu::always_inline]] static inline vd floor_lanes(vd v) {
    return vd(_mm512_roundscale_pd(__m512d(v), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
[[gnu::always_inline]] static inline vi int_lanes(vd lo, vd hi) {
    return vi(_mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(__m512d(lo))),
                                 _mm512_cvttpd_epi32(__m512d(hi)), 1));
}
[[gnu::always_inline]] static inline vf float_lanes(vd lo, vd hi) {
    return vf(
        _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(__m512d(lo))), _mm512_cvtpd_ps(__m512d(hi)), 1));
}
[[gnu::always_inline]] static inline vu gather32(const uint32_t* base, vi k) {
    return vu(_mm512_i32gather_epi32(__m512i(k), base, 4));
}
// Two neighbours as one 64-bit element each: half the elements gathered.
[[gnu::always_inline]] static inline void gather_pair(const uint32_t* base, vi k, vu& a, vu& b) {
    const __m512i lo = _mm512_i32gather_epi64(_mm512_castsi512_si256(__m512i(k)), base, 4);
    const __m512i hi = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(__m512i(k), 1), base, 4);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    a = vu(_mm512_permutex2var_epi32(lo, even, hi));
    b = vu(_mm512_permutex2var_epi32(lo, _mm512_add_epi32(even, _mm512_set1_epi32(1)), hi));
}
[[gnu::always_inline]] static inline void scatter32(uint32_t* base, vi k, vu v) {
    _mm512_i32scatter_epi32(base, __m512i(k), __m512i(v), 4);
}
[[gnu::always_inline]] static inline unsigned bits(vi m) { return unsigned(_mm512_movepi32_mask(__m512i(m))); }
[[gnu::always_inline]] static inline vi left_pack(vi v, unsigned bits) {
    return vi(_mm512_maskz_compress_epi32(__mmask16(bits), __m512i(v)));
}
constexpr bool fast_left_pack = true;
// Looking up a lane's block by its row takes five permutations and compares
// where a gather of sixteen words takes some twenty cycles before anything
// else can start.
constexpr bool table_rows = true;
[[gnu::always_inline]] static inline vi row_lookup(vi j, vi table) {
    return vi(_mm512_permutexvar_epi32(__m512i(j), __m512i(table)));
}
// Only the solid lanes written: the pixels beside them are not read.
constexpr bool masked_store = true;
[[gnu::always_inline]] static inline void store_where(uint32_t* p, unsigned bits, vu v) {
    _mm512_mask_storeu_epi32(p, __mmask16(bits), __m512i(v));
}
#include "turn_lanes.inc"
}  // namespace avx512
#pragma GCC pop_options

void sse2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image) {
    sse2::rows(base, rows, count, image);
}
void avx2_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image) {
    avx2::rows(base, rows, count, image);
}
void avx512_rows(Rgba* base, const TurnRow* rows, int count, const TurnImage& image) {
    avx512::rows(base, rows, count, image);
}

}  // namespace gb::turn_paths
