#include "VekEISDevelopDemosaicBV10.h"

#include <algorithm>
#include <cstdlib>

void sort4(const int32_t* in, int32_t* out) {
  const int32_t hi01 = std::max(in[0], in[1]), lo01 = std::min(in[0], in[1]);
  const int32_t hi23 = std::max(in[2], in[3]), lo23 = std::min(in[2], in[3]);
  out[0] = std::max(hi01, hi23);
  out[3] = std::min(lo01, lo23);
  // The larger of the two pair losers is the second largest, unless both largest sit in one
  // pair: then the smaller winner is; either way the pair below is complete.
  const int32_t midHi = std::min(hi01, hi23), midLo = std::max(lo01, lo23);
  out[1] = std::max(midHi, midLo);
  out[2] = std::min(midHi, midLo);
}

namespace {

// The values that rank 7th to 10th of 16 (in no defined order) into out.
inline void MiddleFour(const int32_t* v, int32_t* out) {
  int32_t q[16];
  // Each quarter split.
  for (int32_t k = 0; k < 16; k += 4) sort4(v + k, q + k);
  // Tops and bottoms of the pairs of quarters.
  int32_t e[16];
  const int32_t g0[4] = {q[0], q[1], q[4], q[5]}, g1[4] = {q[2], q[3], q[6], q[7]};
  const int32_t g2[4] = {q[8], q[9], q[12], q[13]}, g3[4] = {q[10], q[11], q[14], q[15]};
  sort4(g0, e);
  sort4(g1, e + 4);
  sort4(g2, e + 8);
  sort4(g3, e + 12);
  int32_t row[16];
  const int32_t h0[4] = {e[0], e[1], e[8], e[9]}, h1[4] = {e[2], e[3], e[12], e[13]};
  const int32_t h2[4] = {e[4], e[5], e[10], e[11]}, h3[4] = {e[6], e[7], e[14], e[15]};
  sort4(h0, row);
  sort4(h1, row + 4);
  sort4(h2, row + 8);
  sort4(h3, row + 12);
  int32_t t[4];
  for (int32_t p : {2, 6, 10}) {
    sort4(row + p, t);
    std::copy(t, t + 4, row + p);
  }
  for (int32_t p : {4, 8}) {
    sort4(row + p, t);
    std::copy(t, t + 4, row + p);
  }
  std::copy(row + 6, row + 10, out);
}

inline int32_t Trimmed9(int32_t sum, int32_t lo, int32_t hi) { return (sum - lo - hi) / 7; }

inline uint16_t Clamp16(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); }

}  // namespace

int16_t VekEISDevelopDemosaicBV10::SetParam(int32_t threshold, uint8_t ratioMode) {
  m_Threshold = threshold;
  m_bRatio = ratioMode;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) {
  *columnMargin = 2;
  *lineMargin = 2;
  if (width < 0 || m_Window.Alloc(width + 25) == nullptr) return -1;
  return 0;
}

int16_t VekEISDevelopDemosaicBV10::EndDemosaic() {
  m_Window.DeleteFunc();
  return 0;
}

int32_t VekEISDevelopDemosaicBV10::CalcColor(const uint16_t* window, const int8_t* minuend, const int8_t* subtrahend,
                                             int32_t base, int32_t a, int32_t b, uint8_t* flat) const {
  *flat = 0;
  int32_t d[16];
  int32_t sumH = 0, sumV = 0;
  for (int32_t k = 0; k < 8; ++k) {
    d[k] = static_cast<int32_t>(window[minuend[k]]) - window[subtrahend[k]];
    sumH += d[k];
  }
  for (int32_t k = 8; k < 16; ++k) {
    d[k] = static_cast<int32_t>(window[minuend[k]]) - window[subtrahend[k]];
    sumV += d[k];
  }
  const int32_t mean = (a * sumV + (256 - a) * sumH) / 2048;
  if (b == 255) return base + mean;
  int32_t lo = d[0], hi = d[0];
  for (int32_t k = 1; k < 16; ++k) {
    lo = std::min(lo, d[k]);
    hi = std::max(hi, d[k]);
  }
  if (hi - lo < m_Threshold) {
    *flat = 1;
    return base + mean;
  }
  if (m_bRatio != 0) {
    // The scaled differences stay within 32 bits; their products need 64.
    const int64_t s = std::max(base, 400);
    for (int32_t k = 0; k < 16; ++k)
      d[k] = static_cast<int32_t>(s * d[k] / std::max<int32_t>(window[subtrahend[k]], 400));
  }
  int32_t tagged[16];
  for (int32_t k = 0; k < 16; ++k) tagged[k] = 2 * d[k] + (k >= 8 ? 1 : 0);
  int32_t mid[4];
  MiddleFour(tagged, mid);
  int64_t num = 0, den = 0;
  for (int32_t v : mid) {
    const int32_t w = (v & 1) != 0 ? a : 256 - a;
    num += int64_t{w} * (v >> 1);
    den += w;
  }
  const int64_t med = num / den;
  if (b == 0) return static_cast<int32_t>(base + med);
  return static_cast<int32_t>(base + (med * (255 - b) + int64_t{mean} * b) / 255);
}

int16_t VekEISDevelopDemosaicBV10::DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                                                int32_t /*threadIndex*/, int32_t /*threadCount*/) {
  uint16_t* window = m_Window.GetPtr();
  if (window == nullptr || count <= 0) return 0;

  // Pass 1: the smoothed factors and the strength.
  for (int32_t x = 0; x < count; ++x) {
    int32_t vSum = 0, vLo = 255, vHi = 0, sSum = 0, sLo = 255, sHi = 0;
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const _VEKEBV10PPIXEL& p = rows[dy][x + dx];
        vSum += p.V;
        vLo = std::min<int32_t>(vLo, p.V);
        vHi = std::max<int32_t>(vHi, p.V);
        sSum += p.S;
        sLo = std::min<int32_t>(sLo, p.S);
        sHi = std::max<int32_t>(sHi, p.S);
      }
    }
    int32_t v = Trimmed9(vSum, vLo, vHi), s = Trimmed9(sSum, sLo, sHi);
    if (std::abs(v - 128) < std::abs(s - 128)) {
      v = 128;
    } else {
      s = 128;
    }
    _VEKEBV1xPIXEL& out = dst[x];
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);
    out.C = VekEBV1xStrength([&](int32_t dy, int32_t dx) { return rows[dy][x + dx].C; });
  }

  // Pass 2: the colours, over the sliding raw window (entry (i, j) of pixel x at x + 5 i + j).
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) window[5 * i + j] = rows[i - 2][j - 2].value;
  const int32_t a = static_cast<int32_t>(colourAddress);
  for (int32_t x = 0; x < count; ++x) {
    if (x > 0) {
      for (int32_t i = 0; i < 5; ++i) window[x + 5 * i + 4] = rows[i - 2][x + 2].value;
    }
    const uint16_t* w = window + x;
    _VEKEBV1xPIXEL& out = dst[x];
    const int32_t raw = w[12];
    uint8_t flat = 0;
    if (a >= 0 && a <= 3) {
      const int32_t site = a ^ (x & 1);
      const VekEBV1xSitePlan plan = VekEBV1xPlanOf(site);
      const VekEBV1xDiffList& first = kVekEBV1xDiffLists[plan.first];
      const VekEBV1xDiffList& second = kVekEBV1xDiffLists[plan.second];
      const int32_t e1 = CalcColor(w, first.minuend, first.subtrahend, raw, out.V, out.C, &flat);
      const int32_t e2 = CalcColor(w, second.minuend, second.subtrahend, plan.secondOnFirst ? e1 : raw, out.V, out.C,
                                   &flat);
      uint16_t bgr[3];
      bgr[site == 0 ? 2 : site == 3 ? 0 : 1] = static_cast<uint16_t>(raw);
      bgr[plan.firstChannel] = Clamp16(e1);
      bgr[plan.secondChannel] = Clamp16(e2);
      out.B = bgr[0];
      out.G = bgr[1];
      out.R = bgr[2];
    } else {
      // Nothing to estimate: the raw value in all three, so that no channel is left unwritten.
      out.B = out.G = out.R = static_cast<uint16_t>(raw);
    }
    out.N = flat;
    out.H = out.V2 = out.U = out.D = 0;
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = _VEKZPIXEL32{dst[x].V, dst[x].C, dst[x].S, 255};
  }
  return 0;
}
