#include "VekEISDevelopRemoveIsolated.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kIsolatedChunk = 256;  // pixels per pass over the planar work rows

// The rows -1, 0 and 1 of one chunk as planes of B, G and R, columns -1..n of the chunk at
// indexes 0..n+1 (the rest zero: computed, never written back).
struct IsolatedPlanes {
  alignas(16) uint16_t v[3][3][kIsolatedChunk + 8];  // [row + 1][channel][column + 1]
};

// Eight samples at once (the compiler's generic vectors: SSE2 on x86-64, plain code elsewhere).
using IsolatedVector = uint16_t __attribute__((vector_size(16)));
constexpr int32_t kIsolatedLanes = 8;
inline IsolatedVector IsolatedLoad(const uint16_t* p) {
  IsolatedVector v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void IsolatedStore(uint16_t* p, IsolatedVector v) { std::memcpy(p, &v, sizeof v); }
inline IsolatedVector IsolatedMin(IsolatedVector a, IsolatedVector b) { return a < b ? a : b; }
inline IsolatedVector IsolatedMax(IsolatedVector a, IsolatedVector b) { return a > b ? a : b; }

}  // namespace

template <class Pixel, int32_t Format>
void VekEISDevelopRemoveIsolatedT<Pixel, Format>::RemoveIsolatedLineGeneral(Pixel* dst, const Pixel* const* rows,
                                                                           int32_t count) {
  static constexpr uint16_t Pixel::* kChannels[3] = {&Pixel::B, &Pixel::G, &Pixel::R};
  for (int32_t i = 0; i < count; ++i) {
    Pixel out = rows[0][i];
    int32_t lo[3] = {65535, 65535, 65535}, hi[3] = {0, 0, 0};
    bool below[3] = {false, false, false}, above[3] = {false, false, false};
    int32_t open = 6;  // marks not set yet
    for (int32_t dy = -1; dy <= 1 && open > 0; ++dy)
      for (int32_t dx = -1; dx <= 1 && open > 0; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const Pixel& n = rows[dy][i + dx];
        for (int32_t c = 0; c < 3; ++c) {
          const int32_t v = n.*kChannels[c], centre = out.*kChannels[c];
          lo[c] = std::min(lo[c], v);
          hi[c] = std::max(hi[c], v);
          if (!below[c] && v <= centre) below[c] = true, --open;
          if (!above[c] && v >= centre) above[c] = true, --open;
        }
      }
    for (int32_t c = 0; c < 3; ++c) {
      if (!below[c]) out.*kChannels[c] = static_cast<uint16_t>(lo[c]);
      if (!above[c]) out.*kChannels[c] = static_cast<uint16_t>(hi[c]);
    }
    dst[i] = out;
  }
}

// A channel above all eight neighbours ends at their maximum, below all eight at their
// minimum: the centre clamped to [minimum, maximum] of the eight. The chunk's channels are
// made planar so that the minima and maxima run over whole vectors of samples.
template <class Pixel, int32_t Format>
void VekEISDevelopRemoveIsolatedT<Pixel, Format>::RemoveIsolatedLine(Pixel* dst, const Pixel* const* rows,
                                                                    int32_t count) {
  IsolatedPlanes planes;
  alignas(16) uint16_t colLo[kIsolatedChunk + 8], colHi[kIsolatedChunk + 8];
  alignas(16) uint16_t out[3][kIsolatedChunk];
  for (int32_t x0 = 0; x0 < count; x0 += kIsolatedChunk) {
    const int32_t n = std::min(kIsolatedChunk, count - x0);
    for (int32_t r = 0; r < 3; ++r) {
      const Pixel* row = rows[r - 1] + x0 - 1;
      uint16_t* b = planes.v[r][0];
      uint16_t* g = planes.v[r][1];
      uint16_t* red = planes.v[r][2];
#if defined(__SSE2__)
      vekedc::SplitChannels(row, n + 2, b, g, red);
#else
      for (int32_t j = 0; j < n + 2; ++j) {
        b[j] = row[j].B;
        g[j] = row[j].G;
        red[j] = row[j].R;
      }
#endif
      for (int32_t j = n + 2; j < kIsolatedChunk + 8; ++j) b[j] = g[j] = red[j] = 0;
    }
    for (int32_t c = 0; c < 3; ++c) {
      const uint16_t* up = planes.v[0][c];
      const uint16_t* mid = planes.v[1][c];
      const uint16_t* down = planes.v[2][c];
      for (int32_t j = 0; j < kIsolatedChunk + 8; j += kIsolatedLanes) {
        const IsolatedVector u = IsolatedLoad(up + j), m = IsolatedLoad(mid + j), w = IsolatedLoad(down + j);
        IsolatedStore(colLo + j, IsolatedMin(IsolatedMin(u, m), w));
        IsolatedStore(colHi + j, IsolatedMax(IsolatedMax(u, m), w));
      }
      uint16_t* o = out[c];
      for (int32_t i = 0; i < kIsolatedChunk; i += kIsolatedLanes) {
        const IsolatedVector u = IsolatedLoad(up + i + 1), w = IsolatedLoad(down + i + 1);
        const IsolatedVector lo =
            IsolatedMin(IsolatedMin(IsolatedLoad(colLo + i), IsolatedLoad(colLo + i + 2)), IsolatedMin(u, w));
        const IsolatedVector hi =
            IsolatedMax(IsolatedMax(IsolatedLoad(colHi + i), IsolatedLoad(colHi + i + 2)), IsolatedMax(u, w));
        IsolatedStore(o + i, IsolatedMin(IsolatedMax(IsolatedLoad(mid + i + 1), lo), hi));
      }
    }
    const Pixel* centre = rows[0] + x0;
    Pixel* d = dst + x0;
#if defined(__SSE2__)
    // Eight pixels at a time by the DC passes' transpose, with their own flag bytes; bytes
    // from 16 on are not stored by it: the whole pixels first.
    if constexpr (sizeof(Pixel) > 16) std::memcpy(d, centre, static_cast<size_t>(n) * sizeof(Pixel));
    for (int32_t i = 0; i < n; i += 8) {
      const int32_t m = std::min(8, n - i);
      __m128i f[4];
      vekedc::LoadFlagsUpTo8(centre + i, m, f);
      vekedc::StorePixels8(d + i, m, vekedc::Load8(out[0] + i), vekedc::Load8(out[1] + i), vekedc::Load8(out[2] + i), f,
                           vekedc::TailWords8(centre + i, m));
    }
#else
    for (int32_t i = 0; i < n; ++i) {
      Pixel p = centre[i];
      p.B = out[0][i];
      p.G = out[1][i];
      p.R = out[2][i];
      d[i] = p;
    }
#endif
  }
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                   int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                                                                  VekZBV2TypeDefine::_COLORADDRESS /*colourAddress*/,
                                                                  _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                                  int32_t /*threadCount*/) {
#ifndef NDEBUG
  // Labels are CP932 bytes: "... 処理時間" (processing time).
  static VekYPerformanceProfiler s_profile(
      Format == 4010 ? "VekEISDevelopRemoveIsolated::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4"
                     : "VekEISDevelopRemoveIsolatedSR::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  const vekedc::LineProfile profile(s_profile, count);
#endif
  RemoveIsolatedLine(dst, rows, count);
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                    VekZRect* rect) const {
  return vekedc::FoldStageKey(*this, key, rectKey, rect, {GetObjectType()}, 1, 1);
}

template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xSRPIXEL, 4011>;
