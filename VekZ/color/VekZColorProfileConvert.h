// Pixel conversions of VekZColorProfile through its conversion cache: integer table lookups
// and fixed-point matrices only. Each builds the cache first when it is not valid (once per
// call, even for an empty run; the after conversions only the after part they read) and
// answers -1, leaving the pixels alone, when it cannot be built (an over-sampling rate other
// than 1 or 16, or short memory); otherwise 0.
//
// Pixels are converted in place; their channels are b, g, r (a fourth is never touched).
// The third argument only selects the instance. Thread-safe on one profile while no setter
// runs. Matrix sums are formed in 64 bits and truncate toward zero.
//
// Preconditions of the "WithoutLimit" forms: inputs at most the table maximum (the front
// form always; the after form when no matrix is used), as the front-end server guarantees.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "VekZColorLimit.h"
#include "VekZColorPixel.h"
#include "VekZColorProfile.h"

namespace VekZColorProfileDetail {

// Reads a channel widened to 32 bits, so callers can negate it, multiply it or compare it with a
// table index without wrapping. Any c other than 0 or 1 reads r.
template <class T>
inline int32_t Ch(const T& p, int c) {
  return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}
// The cast to the pixel's own channel type keeps just the low bits of a value that does not fit,
// so range limits have to be applied before the call.
template <class T, class V>
inline void SetCh(T& p, int c, V v) {
  using C = decltype(p.b);
  if (c == 0) {
    p.b = static_cast<C>(v);
  } else if (c == 1) {
    p.g = static_cast<C>(v);
  } else {
    p.r = static_cast<C>(v);
  }
}
// Row r of a fixed-point matrix times the vector, in 64 bits.
inline int64_t RowSum(const int32_t* k, int r, const int32_t* v) {
  // Two terms can already pass the 32-bit range: a coefficient of 20 is stored as 20480, and 20480
  // * 65535 is 1342156800, twice which is more than 2147483647.
  return int64_t{k[3 * r]} * v[0] + int64_t{k[3 * r + 1]} * v[1] + int64_t{k[3 * r + 2]} * v[2];
}
// Saturates where a plain cast would wrap: a large positive sum that turned negative would be
// limited at the wrong end of the range.
inline int32_t Sat32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, -2147483647 - 1, 2147483647));
}

}  // namespace VekZColorProfileDetail

// Takes each channel through the front table, then optionally the three together through the front
// matrix, then each through its own non-linear table. Inputs above the last entry read the last
// entry.
template <class Pixel, class Channel>
int16_t VekZColorProfile::ConvertFrontInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix,
                                               uint8_t useNonLinear) const {
  using namespace VekZColorProfileDetail;
  if (!IsCacheValid()) MakeUpConvertCacheInternal();
  // The build returns nothing, so testing the flag again is how a failed build is noticed.
  if (!IsCacheValid()) return -1;
  const uint16_t* T = m_FrontTable.GetPtr();
  // The last index of the front table. The non-linear tables are built with the same number of
  // entries, so it is the last index there too.
  const int32_t t = m_FrontTable.GetCount() - 1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[3];
    // Just the upper end is limited, so this form needs channels that are not negative.
    for (int c = 0; c < 3; ++c) v[c] = T[std::min(Ch(p[i], c), t)];
    int32_t w[3] = {v[0], v[1], v[2]};
    if (useMatrix) {
      // The matrix is scaled by 1024. A row of 2048, -512, -512 on 100, 100, 100 sums to 102400
      // and gives 100 again. The clamp makes the result a valid index for the non-linear table.
      // The results go to w because each row still needs all three values of v.
      for (int r = 0; r < 3; ++r) w[r] = static_cast<int32_t>(std::clamp<int64_t>(RowSum(m_FrontIntMatrix, r, v) / 1024, 0, t));
    }
    for (int c = 0; c < 3; ++c) SetCh(p[i], c, useNonLinear ? m_NonLinearTable[c][w[c]] : w[c]);
  }
  return 0;
}

// Differs from ConvertFrontInternal in the first lookup alone, where the index is not limited: an
// input above the last entry would read past the table. The clamp after the matrix stays, since a
// matrix can lift values that were in range above t or take them below 0.
template <class Pixel, class Channel>
int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix,
                                                           uint8_t useNonLinear) const {
  using namespace VekZColorProfileDetail;
  if (!IsCacheValid()) MakeUpConvertCacheInternal();
  if (!IsCacheValid()) return -1;
  const uint16_t* T = m_FrontTable.GetPtr();
  const int32_t t = m_FrontTable.GetCount() - 1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = T[Ch(p[i], c)];
    int32_t w[3] = {v[0], v[1], v[2]};
    if (useMatrix) {
      for (int r = 0; r < 3; ++r) w[r] = static_cast<int32_t>(std::clamp<int64_t>(RowSum(m_FrontIntMatrix, r, v) / 1024, 0, t));
    }
    for (int c = 0; c < 3; ++c) SetCh(p[i], c, useNonLinear ? m_NonLinearTable[c][w[c]] : w[c]);
  }
  return 0;
}

// Extends the front table to negative inputs as an odd function, so values below zero still take
// part in the matrix sum before the result is limited to 0..t.
template <class Pixel, class Channel>
int16_t VekZColorProfile::ConvertFrontSignedInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix,
                                                     uint8_t useNonLinear) const {
  using namespace VekZColorProfileDetail;
  if (!IsCacheValid()) MakeUpConvertCacheInternal();
  if (!IsCacheValid()) return -1;
  const uint16_t* T = m_FrontTable.GetPtr();
  const int32_t t = m_FrontTable.GetCount() - 1;
  for (int32_t i = 0; i < count; ++i) {
    int32_t v[3];
    for (int c = 0; c < 3; ++c) {
      const int32_t x = Ch(p[i], c);
      // An input of -300 becomes -T[300]. Negating is done in 32 bits, so -32768 becomes 32768 and
      // is then limited to t like any other index.
      v[c] = x >= 0 ? int32_t{T[std::min(x, t)]} : -int32_t{T[std::min(-x, t)]};
    }
    int32_t w[3];
    for (int r = 0; r < 3; ++r) {
      // Without a matrix the value still passes through the clamp below, so a negative channel
      // ends as 0.
      const int64_t s = useMatrix ? RowSum(m_FrontIntMatrix, r, v) / 1024 : v[r];
      w[r] = static_cast<int32_t>(std::clamp<int64_t>(s, 0, t));
    }
    for (int c = 0; c < 3; ++c) {
      // The entry is an unsigned 16-bit value stored in a signed channel: 40000 is stored as
      // -25536, and a reader has to cast it back to uint16_t to get 40000.
      const uint16_t out = useNonLinear ? m_NonLinearTable[c][w[c]] : static_cast<uint16_t>(w[c]);
      SetCh(p[i], c, static_cast<int16_t>(out));
    }
  }
  return 0;
}

// Applies the after matrix, brings the colour into range with the hue-saving limiter or a plain
// clamp, and looks it up. At rate 1 the plain tables are read; otherwise the 16-fold tables are
// read with a 4 by 4 dither pattern. y and x are the position of the first pixel, so an image
// converted in pieces keeps one continuous pattern.
template <class Pixel, class Channel>
int16_t VekZColorProfile::ConvertAfterInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, int32_t y,
                                               int32_t x) const {
  using namespace VekZColorProfileDetail;
  if (!IsAfterCacheValid()) MakeUpAfterCacheInternal();
  if (!IsAfterCacheValid()) return -1;
  const int32_t t = m_AfterTable[0].GetCount() - 1;
  // The limiter's maximum is held to the last table index, even when the setting is larger.
  const int32_t L = std::min(m_ColorLimitMax, t);
  // A negative luminance factor switches the limiter off, and a plain clamp takes its place.
  const bool limit = m_ColorLimitLuminanceFact >= 0;
  const int32_t P = m_ColorLimitLuminanceFact, H = m_ColorLimitHueFact;
  // The row part of the dither index: y = 6 gives 2 << 2 = 8, and a pixel at x + i = 5 adds 1, so
  // it uses offset 9 of 16.
  const int32_t row = (y & 3) << 2;
  const uint16_t* A[3] = {m_AfterTable[0].GetPtr(), m_AfterTable[1].GetPtr(), m_AfterTable[2].GetPtr()};
  const uint16_t* G[3] = {m_AfterTable16[0].GetPtr(), m_AfterTable16[1].GetPtr(), m_AfterTable16[2].GetPtr()};
  if (m_OverSamplingRate == 1) {
    // The table entries pixel i reads: the steps of the loop below, whose own copy keeps the
    // loop as fast as it was.
    auto indices = [&](int32_t i, int32_t* q) {
      int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
      if (useMatrix) {
        // These steps must give the same indices as the conversion loop. If they differed, the
        // loop could read an entry that has not been made yet.
        for (int r = 0; r < 3; ++r) q[r] = Sat32(RowSum(m_AfterIntMatrix, r, v) / 1024);
      } else {
        q[0] = v[0], q[1] = v[1], q[2] = v[2];
      }
      if (limit) {
        VekZColorLimit::LimitForHueSaveEx(&q[0], &q[1], &q[2], L, P, H);
      } else {
        for (int c = 0; c < 3; ++c) q[c] = std::clamp(q[c], 0, t);
      }
    };
    // Has to run before any pixel is written: the conversion is in place, and the indices come
    // from the original values. The acquire load pairs with the release store made once the tables
    // are filled.
    if (!m_AfterTablesWhole.load(std::memory_order_acquire)) MakeAfterEntriesOfRun(count, indices);
    if (!useMatrix && !limit && s_bAfterLookupRun.load(std::memory_order_relaxed)) {
      // Each channel clamped into its table and looked up, the indices kept in registers.
      const uint16_t *A0 = A[0], *A1 = A[1], *A2 = A[2];
      for (int32_t i = 0; i < count; ++i) {
        const int32_t b = std::clamp(Ch(p[i], 0), 0, t), g = std::clamp(Ch(p[i], 1), 0, t),
                      r = std::clamp(Ch(p[i], 2), 0, t);
        const uint16_t ob = A0[b], og = A1[g], orr = A2[r];
        SetCh(p[i], 0, ob);
        SetCh(p[i], 1, og);
        SetCh(p[i], 2, orr);
      }
      return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
      int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
      int32_t q[3];
      if (useMatrix) {
        // Saturated to 32 bits but not yet clamped to the table, so the limiter receives the
        // values that lie below 0 or above t.
        for (int r = 0; r < 3; ++r) q[r] = Sat32(RowSum(m_AfterIntMatrix, r, v) / 1024);
      } else {
        q[0] = v[0], q[1] = v[1], q[2] = v[2];
      }
      if (limit) {
        VekZColorLimit::LimitForHueSaveEx(&q[0], &q[1], &q[2], L, P, H);
      } else {
        for (int c = 0; c < 3; ++c) q[c] = std::clamp(q[c], 0, t);
      }
      for (int c = 0; c < 3; ++c) SetCh(p[i], c, A[c][q[c]]);
    }
    return 0;
  }
  // The table has (t + 2) * 16 entries, so its last index is 16 * t + 31, which leaves room above
  // the largest input for a dither offset.
  const int32_t tf = m_AfterTable16[0].GetCount() - 1;
  // Null when the tables were built without dithered reduction; the entry of the 16-fold table is
  // then the output itself.
  const uint16_t* Q = m_DitherReduceTable.GetPtr();
  // step * mul is 16. The limiter works in units of 1/step, and mul brings its result to
  // sixteenths. With t = 4095 both are 4, and the limiter's range ends at no more than 4095 * 4 =
  // 16380.
  const int32_t step = m_OverSamplingStep, mul = m_OverSamplingMul;
  if (!limit) {
    // The common case in its own loops, the two switches fixed outside them.
    auto run = [&](auto matrix, auto reduce) {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t k = row | ((x + i) & 3);
        const int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
        for (int c = 0; c < 3; ++c) {
          // Dividing by 64 instead of 1024 keeps four fraction bits: a sum of 103000 gives 1609,
          // which is 100 and 9/16, where 1024 would leave 100.
          const int64_t s = decltype(matrix)::value ? RowSum(m_AfterIntMatrix, c, v) / (1024 / 16) : int64_t{v[c]} * 16;
          // The dither offset is added before the clamp, so an index that it pushes past either
          // end is brought back into the table.
          const uint16_t f = G[c][std::clamp<int64_t>(s + m_DitherTbl44[c][k], 0, tf)];
          // The offset shifts the entry before the reduction rounds down. With a ratio of 0.25,
          // entry 1001 stands for 250.25: an offset of 2 reads Q[1003] = 250, an offset of 3 reads
          // Q[1004] = 251. The reduction table is sized for the highest entry plus the largest
          // offset.
          SetCh(p[i], c, decltype(reduce)::value ? Q[f + m_DitherOffset[c][k]] : f);
        }
      }
    };
    using On = std::true_type;
    using Off = std::false_type;
    if (useMatrix) {
      Q ? run(On(), On()) : run(On(), Off());
    } else {
      Q ? run(Off(), On()) : run(Off(), Off());
    }
    return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = row | ((x + i) & 3);
    int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
    int32_t j[3];
    {
      int32_t q[3];
      for (int c = 0; c < 3; ++c) {
        // Both arms give units of 1/step, and the limit L is scaled to match in the call below.
        // With step 4 the matrix sum is divided by 256.
        q[c] = useMatrix ? Sat32(RowSum(m_AfterIntMatrix, c, v) / (1024 / step)) : v[c] * step;
      }
      VekZColorLimit::LimitForHueSaveEx(&q[0], &q[1], &q[2], L * step, P, H);
      // No clamp follows, so the lookup depends on the limiter leaving q within 0..L * step.
      for (int c = 0; c < 3; ++c) j[c] = mul * q[c] + m_DitherTbl44[c][k];
    }
    for (int c = 0; c < 3; ++c) {
      const uint16_t f = G[c][j[c]];
      SetCh(p[i], c, Q ? Q[f + m_DitherOffset[c][k]] : f);
    }
  }
  return 0;
}

// Leaves out the limiter whatever the colour limit settings are. Matrix results are clamped to the
// table; without a matrix the channels index it directly, which is where the precondition on the
// inputs applies.
template <class Pixel, class Channel>
int16_t VekZColorProfile::ConvertAfterWithoutLimitInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix,
                                                           int32_t y, int32_t x) const {
  using namespace VekZColorProfileDetail;
  if (!IsAfterCacheValid()) MakeUpAfterCacheInternal();
  if (!IsAfterCacheValid()) return -1;
  const int32_t t = m_AfterTable[0].GetCount() - 1;
  const int32_t row = (y & 3) << 2;
  if (m_OverSamplingRate == 1) {
    // The table entries pixel i reads: the steps of the loop below (see ConvertAfterInternal).
    auto indices = [&](int32_t i, int32_t* q) {
      int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
      q[0] = v[0], q[1] = v[1], q[2] = v[2];
      if (useMatrix) {
        for (int r = 0; r < 3; ++r) q[r] = static_cast<int32_t>(std::clamp<int64_t>(RowSum(m_AfterIntMatrix, r, v) / 1024, 0, t));
      }
    };
    if (!m_AfterTablesWhole.load(std::memory_order_acquire)) MakeAfterEntriesOfRun(count, indices);
    for (int32_t i = 0; i < count; ++i) {
      int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
      int32_t q[3] = {v[0], v[1], v[2]};
      if (useMatrix) {
        for (int r = 0; r < 3; ++r) q[r] = static_cast<int32_t>(std::clamp<int64_t>(RowSum(m_AfterIntMatrix, r, v) / 1024, 0, t));
      }
      for (int c = 0; c < 3; ++c) SetCh(p[i], c, m_AfterTable[c][q[c]]);
    }
    return 0;
  }
  const int32_t tf = m_AfterTable16[0].GetCount() - 1;
  const uint16_t* Q = m_DitherReduceTable.GetPtr();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t k = row | ((x + i) & 3);
    int32_t v[3] = {Ch(p[i], 0), Ch(p[i], 1), Ch(p[i], 2)};
    for (int c = 0; c < 3; ++c) {
      int32_t j;
      if (useMatrix) {
        // The dither offset is inside the clamp, as a matrix result can already lie at either end
        // of the table.
        j = static_cast<int32_t>(std::clamp<int64_t>(RowSum(m_AfterIntMatrix, c, v) / (1024 / 16) + m_DitherTbl44[c][k], 0, tf));
      } else {
        // Not clamped: an input of t gives 16 * t plus the offset, which has to stay within the 31
        // spare entries.
        j = v[c] * 16 + m_DitherTbl44[c][k];
      }
      const uint16_t f = m_AfterTable16[c][j];
      SetCh(p[i], c, Q ? Q[f + m_DitherOffset[c][k]] : f);
    }
  }
  return 0;
}

// Collects the table indices of a run of pixels and has the missing entries made. An index made
// for one channel is filled in all three tables, so the channels share one flat list, where
// repeats are skipped.
template <class Indices>
void VekZColorProfile::MakeAfterEntriesOfRun(int32_t count, Indices indices) const {
  // MakeAfterEntries takes the lock once per call, so a batch costs one lock for up to 256 pixels:
  // 600 pixels go as 256, 256 and 88. The indices are worked out before the lock is taken.
  constexpr int32_t kRun = 256;
  int32_t q[3 * kRun];
  for (int32_t start = 0; start < count; start += kRun) {
    const int32_t n = std::min(kRun, count - start);
    for (int32_t i = 0; i < n; ++i) indices(start + i, &q[3 * i]);
    MakeAfterEntries(q, 3 * n);
  }
}

// The instances that VekZColorProfileConvert.cpp compiles, made there alone: a file that includes
// this header calls them rather than compiling a copy of its own.
extern template int16_t VekZColorProfile::ConvertFrontInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t, uint16_t,
                                                                                       uint8_t, uint8_t) const;
// The signature has to match the definition in the source file exactly, the unused channel
// argument included.
extern template int16_t VekZColorProfile::ConvertFrontInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t, uint16_t,
                                                                                      uint8_t, uint8_t) const;
extern template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*,
                                                                                                   int32_t, uint16_t,
                                                                                                   uint8_t,
                                                                                                   uint8_t) const;
extern template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<_VEKZPIXEL64, uint16_t>(_VEKZPIXEL64*,
                                                                                                   int32_t, uint16_t,
                                                                                                   uint8_t,
                                                                                                   uint8_t) const;
extern template int16_t VekZColorProfile::ConvertFrontWithoutLimitInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t,
                                                                                                  uint16_t, uint8_t,
                                                                                                  uint8_t) const;
extern template int16_t VekZColorProfile::ConvertFrontSignedInternal<_VEKZPIXEL48S, int16_t>(_VEKZPIXEL48S*, int32_t,
                                                                                             int16_t, uint8_t,
                                                                                             uint8_t) const;
extern template int16_t VekZColorProfile::ConvertAfterInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*, int32_t, uint16_t,
                                                                                       uint8_t, int32_t, int32_t) const;
extern template int16_t VekZColorProfile::ConvertAfterInternal<_VEKZPIXEL64, uint16_t>(_VEKZPIXEL64*, int32_t, uint16_t,
                                                                                       uint8_t, int32_t, int32_t) const;
extern template int16_t VekZColorProfile::ConvertAfterInternal<VekZPixel48, uint16_t>(VekZPixel48*, int32_t, uint16_t,
                                                                                      uint8_t, int32_t, int32_t) const;
extern template int16_t VekZColorProfile::ConvertAfterWithoutLimitInternal<_VEKZPIXEL48, uint16_t>(_VEKZPIXEL48*,
                                                                                                   int32_t, uint16_t,
                                                                                                   uint8_t, int32_t,
                                                                                                   int32_t) const;
