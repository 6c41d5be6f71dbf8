/*
 * Smooths raw mosaic lines with a sigma filter while they are pulled through a filter stage.
 * OpenSequentialRead fixes the rectangle and asks for a five-line window; each GetLine then
 * advances the base, borrows the rows around the current line, works out which colour the line
 * starts on, and hands the rows to FilterLine. That picks same-colour neighbours by column parity
 * and computes samples with FilterEight or FilterSample, which have to agree bit for bit. The
 * level and m_CurrentLine are the shared state: the first switches the stage on, the second sets
 * the colour phase.
 */
#include "VekEISDevelopNR.h"

#include <cstring>

#include "VekEDemosaicLanes.h"
#include "VekZCacheManKey.h"

namespace {
constexpr int32_t kNRFormatBayer = 17;
constexpr int32_t kNRFormatDual = 47;

#if VEKE_LANES_EIGHT
using vekelanes::DivTruncSmall;
using vekelanes::Load8;
using vekelanes::Splat;
using vekelanes::V8;

// FilterSample for eight neighbouring samples of a plain mosaic line at once (columns x..x + 7,
// x even, so that lane k's site kind is k's parity): the same integer results. Every sum is at
// most nine samples (below 2^20), so the quotients by 9 and by the count taken plus one are exact
// in single precision, and a blend c2 x (512 - level) + level x mean9 stays below 2^25 for a
// level of 1..511. Returns the first column left to the one-sample form.
__attribute__((target("avx2"))) int32_t FilterEight(uint16_t* dst, const uint16_t* const* rows, int32_t count,
                                                    int32_t rbParity, int32_t level) {
  typedef uint16_t U8 __attribute__((vector_size(16)));
  const uint16_t *up2 = rows[-2], *up1 = rows[-1], *line = rows[0], *down1 = rows[1], *down2 = rows[2];
  const V8 evenLanes = {-1, 0, -1, 0, -1, 0, -1, 0};
  const V8 rb = rbParity == 0 ? evenLanes : ~evenLanes;
  const V8 within = Splat<V8>(level), nine = Splat<V8>(9), one = Splat<V8>(1);
  const bool meanOnly = level > 511;
  const V8 keep = Splat<V8>(meanOnly ? 0 : 512 - level);
  int32_t x = 0;
  // The widest loads reach from x - 2 to x + 9, so at the last step they touch up to two samples
  // past the line's end, which is the margin the rows must offer.
  for (; x + 8 <= count; x += 8) {
    const V8 c = Load8(line + x);
    // R/B sites: the samples two away on rows -2, 0 and 2; G sites: the four diagonal ones and
    // those two away along the line and the column. Both share the line's and the column's.
    const V8 n[8] = {rb ? Load8(up2 + x - 2) : Load8(up1 + x - 1),   rb ? Load8(up2 + x + 2) : Load8(up1 + x + 1),
                     rb ? Load8(down2 + x - 2) : Load8(down1 + x - 1), rb ? Load8(down2 + x + 2) : Load8(down1 + x + 1),
                     Load8(line + x - 2),                             Load8(line + x + 2),
                     Load8(up2 + x),                                  Load8(down2 + x)};
    V8 sum = c, taken = V8{}, takenSum = V8{};
    for (const V8& v : n) {
      sum += v;
      const V8 d = c - v;
      const V8 in = (d > -within) & (d < within);
      // A comparison gives -1 in lanes that hold, so subtracting the mask counts up by one and the
      // AND below adds only the accepted neighbours.
      taken -= in;
      takenSum += v & in;
    }
    const V8 mean9 = DivTruncSmall(sum, nine);
    V8 out = mean9;
    if (!meanOnly) {
      // With nothing taken this is c / 1, so the scalar form's separate case for zero neighbours
      // is not needed here.
      const V8 c2 = DivTruncSmall(c + takenSum, taken + one);
      // The blend is not negative, so the shift by 9 equals the scalar division by 512.
      out = (c2 * keep + within * mean9) >> 9;
    }
    const U8 samples = __builtin_convertvector(out, U8);
    std::memcpy(dst + x, &samples, sizeof(samples));
  }
  return x;
}
#endif
}  // namespace

int16_t VekEISDevelopNR::Set(int32_t level) {
  m_Level = level;
  return 0;
}

// SetSrc looks at the format alone; this also demands the matching pixel size, because FilterLine
// derives its stride from the format and would step wrongly through pixels of another size.
bool VekEISDevelopNR::IsKnownFormat() const {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return false;
  const int32_t format = static_cast<int32_t>(src->GetPixelFormat());
  return (format == kNRFormatBayer && src->GetPixelBytes() == 2) ||
         (format == kNRFormatDual && src->GetPixelBytes() == 6);
}

int16_t VekEISDevelopNR::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilterBuffer::SetSrc(nullptr);
  const int32_t format = static_cast<int32_t>(src->GetPixelFormat());
  // Refusing before the base is called is what keeps the earlier source attached.
  if (format != kNRFormatBayer && format != kNRFormatDual) return -1;
  return VekEImageServerFilterBuffer::SetSrc(src);
}

// Example with c = 100, four neighbours of 104, four of 200 and level 10: mean9 = 1316 / 9 = 146,
// c2 = (100 + 416) / 5 = 103, result = (103 x 502 + 10 x 146) / 512 = 103. The outliers enter only
// through mean9, whose weight grows with the level.
uint16_t VekEISDevelopNR::FilterSample(int32_t c, const int32_t n[8], int32_t level) {
  int32_t sum = c;
  for (int32_t k = 0; k < 8; ++k) sum += n[k];
  const int32_t mean9 = sum / 9;
  if (level > 511) return static_cast<uint16_t>(mean9);
  int32_t taken = 0, takenSum = 0;
  for (int32_t k = 0; k < 8; ++k) {
    const int32_t d = c - n[k];
    if (d > -level && d < level) {
      ++taken;
      takenSum += n[k];
    }
  }
  const int32_t c2 = taken > 0 ? (c + takenSum) / (taken + 1) : c;
  return static_cast<uint16_t>((c2 * (512 - level) + level * mean9) / 512);
}

void VekEISDevelopNR::FilterLine(uint16_t* dst, const uint16_t* const* rows, int32_t count, int32_t stride,
                                 int32_t address, int32_t level) {
  const uint16_t* up2 = rows[-2];
  const uint16_t* up1 = rows[-1];
  const uint16_t* line = rows[0];
  const uint16_t* down1 = rows[1];
  const uint16_t* down2 = rows[2];
  if (address < 0 || address > 3) {
    std::memcpy(dst, line, static_cast<size_t>(count) * static_cast<size_t>(stride) * sizeof(uint16_t));
    return;
  }
  // Parity of the R/B positions along the line.
  const int32_t rbParity = (address == 0 || address == 3) ? 0 : 1;
  const int32_t s1 = stride, s2 = 2 * stride;
  int32_t from = 0;
#if VEKE_LANES_EIGHT
  if (s_bEightSamples && stride == 1 && vekelanes::HasEight()) from = FilterEight(dst, rows, count, rbParity, level);
#endif
  // FilterEight stops at a multiple of eight, so the parity test on i carries on without a shift.
  for (int32_t i = from; i < count; ++i) {
    const int32_t o = i * stride;
    int32_t n[8];
    if ((i & 1) == rbParity) {
      n[0] = up2[o - s2];
      n[1] = up2[o];
      n[2] = up2[o + s2];
      n[3] = line[o - s2];
      n[4] = line[o + s2];
      n[5] = down2[o - s2];
      n[6] = down2[o];
      n[7] = down2[o + s2];
    } else {
      n[0] = up1[o - s1];
      n[1] = up1[o + s1];
      n[2] = down1[o - s1];
      n[3] = down1[o + s1];
      n[4] = line[o - s2];
      n[5] = line[o + s2];
      n[6] = up2[o];
      n[7] = down2[o];
    }
    // Neighbours come from the source rows, not from dst; filtering in place would feed already
    // smoothed samples into later ones.
    dst[o] = FilterSample(line[o], n, level);
    for (int32_t v = 1; v < stride; ++v) dst[o + v] = line[o + v];
  }
}

int16_t VekEISDevelopNR::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (!IsKnownFormat()) return -1;
  m_Rect = CalcDefaultRect(rect, 0);
  if (m_Level > 0) {
    const int16_t st = SetBufferSize(2, 2);
    if (st != 0) {
      m_CurrentLine = m_Rect.top;
      return st;
    }
  }
  const int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&m_Rect, progress);
  // Set to the rectangle's top rather than 0, since GetLine takes the row parity from the absolute
  // line number.
  m_CurrentLine = m_Rect.top;
  return st;
}

int16_t VekEISDevelopNR::GetLine(void* dst) {
  if (m_Level <= 0 || dst == nullptr) {
    const int16_t st = VekEImageServerFilterBuffer::GetLine(dst);
    // Skipped lines (null dst) count too; otherwise the next filtered line would get the wrong
    // colour phase.
    if (st == 0) m_CurrentLine += 1;
    return st;
  }
  // Advances the base by one line without output; the samples are then read through the window
  // instead.
  int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
  if (st != 0) return st;
  st = StartReference();
  if (st != 0) return st;
  unsigned char** rows = ReferenceLine(0);
  const VekEImageServer* src = GetSrc();
  const int32_t format = src != nullptr ? static_cast<int32_t>(src->GetPixelFormat()) : -1;
  if (rows == nullptr || rows[-2] == nullptr || rows[-1] == nullptr || rows[0] == nullptr || rows[1] == nullptr ||
      rows[2] == nullptr || (format != kNRFormatBayer && format != kNRFormatDual)) {
    // Once StartReference has succeeded, both ways out go through EndReference.
    EndReference();
    return -1;
  }
  const int32_t p = static_cast<int32_t>(GetColorAddress());
  const int32_t phase = ((m_CurrentLine & 1) << 1) | (m_Rect.left & 1);
  int32_t address = -1;
  if (p >= 0 && p <= 3) address = p ^ phase;
  else if (p >= 4 && p <= 11) address = ((p & 3) ^ phase) + (p & ~3);
  const uint16_t* lines[5];
  // Passing lines + 2 below makes the indices -2..2 valid in FilterLine.
  for (int32_t k = -2; k <= 2; ++k) lines[k + 2] = reinterpret_cast<const uint16_t*>(rows[k]);
  FilterLine(static_cast<uint16_t*>(dst), lines + 2, m_Rect.right - m_Rect.left, format == kNRFormatDual ? 3 : 1,
             address, m_Level);
  st = EndReference();
  if (st != 0) return st;
  m_CurrentLine += 1;
  return 0;
}

int16_t VekEISDevelopNR::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_CurrentLine = 0;
  return st;
}

int16_t VekEISDevelopNR::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  // An inactive stage leaves the source's key as it is, since its output is the same as the
  // source's.
  if (st != 0 || key == nullptr || m_Level <= 0) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_Level);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return 0;
}
