// VekEDistortionPointRun: the 16.16 source positions of the pixels of one destination line
// that one thread computes, mapped a run at a time by the conversion's line rule (the same
// positions as its point rule, at a fraction of the cost). A thread that walks down the line
// maps the run below the pixel asked for, one walking up the run above it; the runs sit in the
// object's own buffer, so threads with objects of their own never share one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "VekZDistortionCnv.h"

class VekEDistortionPointRun {
 public:
  static constexpr int32_t kRun = 128;
  VekEDistortionPointRun(const VekZDistortionCnv* cnv, int32_t left, int32_t y, int32_t count, bool downwards)
      : m_cnv(cnv), m_left(left), m_y(y), m_count(count), m_downwards(downwards) {}
  _VEKZPOINT At(int32_t i) {
    if (i < m_from || i >= m_from + m_n) {
      const int32_t from = m_downwards ? std::max(0, i - kRun + 1) : i;
      const int32_t n = m_downwards ? i - from + 1 : std::clamp(m_count - i, 1, kRun);
      m_cnv->CnvDst2SrcINT(m_points, static_cast<int32_t>(int64_t{m_left} + from), m_y, n, 0);
      m_from = from;
      m_n = n;
    }
    return m_points[i - m_from];
  }
  // Points begin .. end - 1 in one piece (0 <= begin < end <= count, end - begin <= kRun),
  // mapped as At maps them: walking down the line, the run that ends at end - 1; walking up,
  // the run from begin.
  const _VEKZPOINT* Range(int32_t begin, int32_t end) {
    if (begin < m_from || end > m_from + m_n) {
      const int32_t from = m_downwards ? std::max(0, end - kRun) : begin;
      const int32_t n = m_downwards ? end - from : std::clamp(m_count - begin, 1, kRun);
      m_cnv->CnvDst2SrcINT(m_points, static_cast<int32_t>(int64_t{m_left} + from), m_y, n, 0);
      m_from = from;
      m_n = n;
    }
    return m_points + (begin - m_from);
  }
  // Points i .. i + n - 1 in one piece (1 <= n <= kRun, i + n <= count), for a thread walking
  // up the line: the run is mapped again from i when it does not hold them all.
  const _VEKZPOINT* Span(int32_t i, int32_t n) {
    if (i < m_from || int64_t{i} + n > int64_t{m_from} + m_n) {
      const int32_t k = std::clamp(m_count - i, 1, kRun);
      m_cnv->CnvDst2SrcINT(m_points, static_cast<int32_t>(int64_t{m_left} + i), m_y, k, 0);
      m_from = i;
      m_n = k;
    }
    return m_points + (i - m_from);
  }

 private:
  const VekZDistortionCnv* m_cnv;
  int32_t m_left, m_y, m_count;
  bool m_downwards;
  int32_t m_from = 0, m_n = 0;
  _VEKZPOINT m_points[kRun];
};

// VekEDistortionEveryOtherRun: the 16.16 source positions of every other pixel of one
// destination line, from pixel first on (entry k: pixel first + 2 k of count entries), mapped a
// run at a time upward by the conversion's every-other rule; where the conversion refuses that
// rule, every pixel of the run is mapped and every other one kept (the same points).
class VekEDistortionEveryOtherRun {
 public:
  static constexpr int32_t kRun = 128;
  VekEDistortionEveryOtherRun(const VekZDistortionCnv* cnv, int64_t first, int32_t y, int32_t count)
      : m_cnv(cnv), m_first(first), m_y(y), m_count(count) {}
  // Entries k .. k + n - 1 in one piece (1 <= n <= kRun, k + n <= count): the run is mapped
  // again from k when it does not hold them all.
  const _VEKZPOINT* Span(int32_t k, int32_t n) {
    if (k < m_from || int64_t{k} + n > int64_t{m_from} + m_n) {
      const int32_t m = std::clamp(m_count - k, 1, kRun);
      const int32_t x = static_cast<int32_t>(m_first + 2 * int64_t{k});
      if (!m_cnv->CnvDst2SrcINTEveryOther(m_points, x, m_y, m)) {
        m_cnv->CnvDst2SrcINT(m_all, x, m_y, 2 * m - 1, 0);
        for (int32_t j = 0; j < m; ++j) m_points[j] = m_all[2 * j];
      }
      m_from = k;
      m_n = m;
    }
    return m_points + (k - m_from);
  }

 private:
  const VekZDistortionCnv* m_cnv;
  int64_t m_first;
  int32_t m_y, m_count;
  int32_t m_from = 0, m_n = 0;
  _VEKZPOINT m_points[kRun];
  _VEKZPOINT m_all[2 * kRun - 1];
};
