// The hue-preserving line functions of the tone stage (VekEISDevelopNonlinear) with its
// colour limit on. For every pixel of a line, blue, green and red go through their tables, are
// optionally compressed through the dynamic-range table by the pixel's brightness, and are then
// kept under one common limit M so that the hue ratio (middle - smallest) / (largest -
// smallest) stays and the channel sum equals a sum in which each excess over M counts only as
// far as the L factor says:
//   FUNC_HUESAVEEX   clips the placed channels to M;
//   FUNC_HUESAVEEX2  turns pixels that are too bright as a whole into grey (slope: the highest
//                    factor, in 16ths).
// Only the first three 16-bit fields (blue, green, red) of a pixel are read and written;
// every byte behind them passes unchanged. Instances: _VEKZPIXEL48, _VEKEBV1xPIXEL and
// _VEKEBV1xSRPIXEL with each tag.
//
// Arguments: the line and its width (nothing happens for 0 or less); the L factor (share of
// an excess that counts towards the sum, 256ths), the H factor (share of an excess a channel
// keeps before the hue is taken, 256ths; 256 keeps it whole) and the highest factor; the
// blue, green and red tables with their last indices (a value beyond is looked up at the last
// index); the dynamic-range table (null: none) and its knee (brightness at or below which it
// is not applied); values the dynamic-range table compresses are held to 65535; the table's
// factors (MakeHueRangeFactors of the same table; null: each worked out from the table where a
// pixel needs it), which the fused AVX2 form of 48-bit lines looks up instead of dividing (the
// same bytes; the other forms and pixels work the factors out either way).
//
// The caller guarantees: each table has last index + 1 entries; a dynamic-range table and its
// factors have at least L + 1 entries, L being the smallest of the three tables' last entries;
// the knee is 0 or more with a dynamic-range table. Nothing is reported. Integer arithmetic,
// divisions truncating towards zero; the placement and grey products are formed in 64 bits, so
// 16-bit values cannot overflow them. Threads: only the given pixels change; each instance
// times its calls in a profiler section of its own.
//
// On processors with AVX2 (or AVX-512, for 48-bit pixels) the line goes through a vector form,
// eight (sixteen) pixels at a time, that gives the plain form's values bit for bit;
// FilteringLineAs runs one chosen form, SetFusedHueLines chooses between the AVX2 forms and
// SetAvx2HueLinesFirst between them and the AVX-512 form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VekEDevelopPixel.h"
#include "VekZTypes.h"

struct FUNC_HUESAVEEX {};
struct FUNC_HUESAVEEX2 {};

template <class Tag, class Pixel>
void FilteringLine(Pixel* line, int32_t width, int32_t lFactor, int32_t hFactor, int32_t highestFactor,
                   const uint16_t* tableB, int32_t lastB, const uint16_t* tableG, int32_t lastG,
                   const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee, Tag tag,
                   const uint32_t* factorsD = nullptr);

// The forms of the line functions: FilteringLine takes an AVX2 form where the processor and the
// factors allow (SetAvx2HueLinesFirst false: the widest form; the AVX-512 form only for
// _VEKZPIXEL48; the vector forms for L and H factors within 0..256 and, with FUNC_HUESAVEEX2, a
// highest factor within 0..2^20). Of the two AVX2
// forms, kAvx2Fused limits each group of eight and writes it straight back into the pixels,
// with single-precision divisions mended to the exact quotients; kAvx2 writes the limited
// run back from its arrays pixel by pixel, dividing in doubles. Both give the same bytes.
enum class HueLineForm { kPlain, kAvx2, kAvx512, kAvx2Fused };

// With true (the default) FilteringLine takes kAvx2Fused where it takes an AVX2 form; false
// takes kAvx2 (the former form; the same bytes). Thread-safe.
void SetFusedHueLines(bool fused);

// With true (the default) FilteringLine takes the AVX2 form (SetFusedHueLines) for 48-bit lines
// where the processor has AVX-512 too (kAvx512 only where AVX2 is not available); false takes
// kAvx512 wherever it is available (the former choice; the same bytes). Thread-safe.
void SetAvx2HueLinesFirst(bool first);

// With true (the default) the fused AVX2 form limits the whole groups of 48-bit lines two at a
// time, each step of the arithmetic taken for both groups before the next; false one group
// after the other (the former form; the same bytes). Thread-safe.
void SetPairedHueGroups(bool paired);

// With true (the default) the fused AVX2 form works the grey values of FUNC_HUESAVEEX2 out in
// 32-bit integers (the excess over M held where the value is held to 65535 either way); false
// in doubles (the former form; the same bytes). Thread-safe.
void SetWholeGreyValues(bool whole);

// With true (the default) the fused AVX2 form places every channel by the same steps, m less
// the ceiling of its share of the excess, without finding the largest channel; false through
// the largest channel's masks (the former form; the same bytes). Thread-safe.
void SetEvenPlacement(bool even);

// With true (the default) the fused AVX2 form moves whole groups of eight 48-bit pixels in
// and out of its vectors by shuffles within each 128-bit half; false by shuffles across three
// vectors (the former form; the same bytes). Thread-safe.
void SetInLanePixelMoves(bool inLane);

// With true (the default) the fused AVX2 form scales 48-bit lines by their dynamic-range
// factors in one 32-bit product a value where every factor the line can meet (0 to the
// smallest table's last entry, no more of them than the line has pixels) is at most 4096;
// false, and elsewhere, in two products held to 65535 (the former form; the same bytes).
// Thread-safe.
void SetShortRangeScales(bool shortScales);

// With true (the default) the fused AVX2 form, where it limits 48-bit groups in pairs moved
// within halves and scales them in one product, looks each pair's dynamic-range factors up
// while the pair before it is limited; false within the pair's own step (the former form; the
// same bytes). Thread-safe.
void SetFactorsAhead(bool ahead);

// With true (the default) the fused AVX2 form, where it limits 48-bit groups in pairs placed
// evenly and moved within halves and the L and H factors are under 256, limits each pair in
// 16-bit lanes, sixteen pixels a vector, with only its sums, quotients and grey values in
// 32-bit lanes; false all in 32-bit lanes (the former form; the same bytes). Thread-safe.
void SetNarrowHueLanes(bool narrow);

// FilteringLine through the given form (not profiled); false, nothing changed, where that
// form is not available.
template <class Tag, class Pixel>
bool FilteringLineAs(HueLineForm form, Pixel* line, int32_t width, int32_t lFactor, int32_t hFactor,
                     int32_t highestFactor, const uint16_t* tableB, int32_t lastB, const uint16_t* tableG,
                     int32_t lastG, const uint16_t* tableR, int32_t lastR, const uint16_t* tableD, int32_t knee,
                     Tag tag, const uint32_t* factorsD = nullptr);

// The dynamic-range factors of FilteringLine for a dynamic-range table of last + 1 entries:
// factors[y] = trunc(tableD[y] x 4096 / y) for y from 1 to last, and 4096 at 0 (a brightness of
// 0 never passes the knee). The caller guarantees last + 1 entries in both (nothing happens for
// a last index below 0).
void MakeHueRangeFactors(const uint16_t* tableD, int32_t last, uint32_t* factors);

// The first three 16-bit fields (blue, green, red) of count pixels of `bytes` bytes each through
// their tables, in place, pixel by pixel; a value beyond a table's last index is looked up there.
inline void MapPixelsPlain(unsigned char* pixel, int32_t count, int32_t bytes, const uint16_t* tableB, int32_t lastB,
                           const uint16_t* tableG, int32_t lastG, const uint16_t* tableR, int32_t lastR) {
  for (int32_t i = 0; i < count; ++i, pixel += bytes) {
    uint16_t c[3];
    std::memcpy(c, pixel, sizeof c);
    c[0] = tableB[std::min<int32_t>(c[0], lastB)];
    c[1] = tableG[std::min<int32_t>(c[1], lastG)];
    c[2] = tableR[std::min<int32_t>(c[2], lastR)];
    std::memcpy(pixel, c, sizeof c);
  }
}

// MapPixelsPlain with each field read into a register and written back from it by itself
// (MapPixelsPlain copies the three fields into an array and back, which the compiler keeps on
// the stack: each pixel's lookups then wait on loads forwarded from its stores). The same
// entries, the same bytes.
inline void MapPixelsFields(unsigned char* pixel, int32_t count, int32_t bytes, const uint16_t* tableB, int32_t lastB,
                            const uint16_t* tableG, int32_t lastG, const uint16_t* tableR, int32_t lastR) {
  for (int32_t i = 0; i < count; ++i, pixel += bytes) {
    uint16_t b, g, r;
    std::memcpy(&b, pixel, 2);
    std::memcpy(&g, pixel + 2, 2);
    std::memcpy(&r, pixel + 4, 2);
    b = tableB[std::min<int32_t>(b, lastB)];
    g = tableG[std::min<int32_t>(g, lastG)];
    r = tableR[std::min<int32_t>(r, lastR)];
    std::memcpy(pixel, &b, 2);
    std::memcpy(pixel + 2, &g, 2);
    std::memcpy(pixel + 4, &r, 2);
  }
}

// Blue, green and red of count 48-bit pixels through their tables, in place; a value beyond
// a table's last index is looked up there (nothing happens for a count of 0 or less). The
// caller guarantees that each table has last index + 1 entries (1 to 65536). With AVX2 and the
// eight-pixel maps on, eight pixels a step: their 24 values are held to the last indices in
// vectors, then looked up one by one and stored straight into their fields; otherwise pixel by
// pixel. Both give the same bytes. Threads: only the given pixels change.
void MapPixels48(unsigned char* line, int32_t count, const uint16_t* tableB, int32_t lastB, const uint16_t* tableG,
                 int32_t lastG, const uint16_t* tableR, int32_t lastR);

// With true (the default) MapPixels48 maps eight pixels a step where the processor has AVX2;
// false pixel by pixel (the former form; the same bytes). Thread-safe.
void SetEightPixelMaps(bool eight);

extern template void FilteringLine<FUNC_HUESAVEEX, _VEKZPIXEL48>(_VEKZPIXEL48*, int32_t, int32_t, int32_t, int32_t,
                                                                 const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                 const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                 FUNC_HUESAVEEX, const uint32_t*);
extern template void FilteringLine<FUNC_HUESAVEEX, _VEKEBV1xPIXEL>(_VEKEBV1xPIXEL*, int32_t, int32_t, int32_t, int32_t,
                                                                   const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                   const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                   FUNC_HUESAVEEX, const uint32_t*);
extern template void FilteringLine<FUNC_HUESAVEEX, _VEKEBV1xSRPIXEL>(_VEKEBV1xSRPIXEL*, int32_t, int32_t, int32_t,
                                                                     int32_t, const uint16_t*, int32_t, const uint16_t*,
                                                                     int32_t, const uint16_t*, int32_t, const uint16_t*,
                                                                     int32_t, FUNC_HUESAVEEX, const uint32_t*);
extern template void FilteringLine<FUNC_HUESAVEEX2, _VEKZPIXEL48>(_VEKZPIXEL48*, int32_t, int32_t, int32_t, int32_t,
                                                                  const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                  const uint16_t*, int32_t, const uint16_t*, int32_t,
                                                                  FUNC_HUESAVEEX2, const uint32_t*);
extern template void FilteringLine<FUNC_HUESAVEEX2, _VEKEBV1xPIXEL>(_VEKEBV1xPIXEL*, int32_t, int32_t, int32_t,
                                                                    int32_t, const uint16_t*, int32_t, const uint16_t*,
                                                                    int32_t, const uint16_t*, int32_t, const uint16_t*,
                                                                    int32_t, FUNC_HUESAVEEX2, const uint32_t*);
extern template void FilteringLine<FUNC_HUESAVEEX2, _VEKEBV1xSRPIXEL>(_VEKEBV1xSRPIXEL*, int32_t, int32_t, int32_t,
                                                                      int32_t, const uint16_t*, int32_t, const uint16_t*,
                                                                      int32_t, const uint16_t*, int32_t,
                                                                      const uint16_t*, int32_t, FUNC_HUESAVEEX2,
                                                                      const uint32_t*);

#define VEKE_HUE_LINE_AS_EXTERN(TAG, PIXEL)                                                                      \
  extern template bool FilteringLineAs<TAG, PIXEL>(HueLineForm, PIXEL*, int32_t, int32_t, int32_t, int32_t,       \
                                                   const uint16_t*, int32_t, const uint16_t*, int32_t,            \
                                                   const uint16_t*, int32_t, const uint16_t*, int32_t, TAG,       \
                                                   const uint32_t*);
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX, _VEKZPIXEL48)
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX, _VEKEBV1xSRPIXEL)
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX2, _VEKZPIXEL48)
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX2, _VEKEBV1xPIXEL)
VEKE_HUE_LINE_AS_EXTERN(FUNC_HUESAVEEX2, _VEKEBV1xSRPIXEL)
#undef VEKE_HUE_LINE_AS_EXTERN
