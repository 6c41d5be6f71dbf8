/*
 * Builds a one-dimensional kernel from integers or doubles, compares two kernels and prints them.
 * SetWithNormalize turns doubles into integers with VekZNormalizeTaps and passes them to Set, the
 * one place that stores taps, centre and divisor together.
 */
#include "VekZFilterObject1D.h"

#include <algorithm>

#include "VekZAlloc.h"
#include "VekZFilterObject2D.h"
#include "VekZGeom.h"
#include "VekZMath.h"
#include "VekZStringEx2.h"
#include "VekZTextFormat.h"

int16_t VekZFilterObject1D::Set(const int32_t* taps, int32_t count, int32_t center) {
  // This test comes first, so a count of 0 empties the kernel only with a negative center; a
  // refused centre leaves the old kernel untouched.
  if (center >= count) return kVekZFailed;
  if (count < 1) {
    m_taps.clear();
    nDiv = nCenter = 0;
    return VEKZ_OK;
  }
  std::vector<int32_t> t;
  if (!VekZTryAssign(t, static_cast<size_t>(count))) {
    m_taps.clear();
    nDiv = nCenter = 0;
    return kVekZFailed;
  }
  int64_t sum = 0;
  if (taps) {
    for (int32_t i = 0; i < count; ++i) sum += t[i] = taps[i];
  }
  m_taps.swap(t);
  nCenter = center < 0 ? count / 2 : center;
  nDiv = VekZMath::ClampToLong(sum);
  return VEKZ_OK;
}

int16_t VekZFilterObject1D::SetWithNormalize(const double* values, int32_t count, int32_t center) {
  if (!values || count <= 0) return Set(nullptr, count, center);
  // Resolved here because VekZNormalizeTaps refuses a negative index.
  if (center < 0) center = count / 2;
  std::vector<int32_t> q;
  if (!VekZNormalizeTaps(values, count, center, &q)) return kVekZFailed;
  return Set(q.data(), count, center);
}

double VekZFilterObject1D::Compare(const VekZFilterObject1D& other) const {
  const auto value = [](const VekZFilterObject1D& k, int64_t i) {
    if (i < 0 || i >= k.GetSize() || k.nDiv == 0) return 0.0;
    return static_cast<double>(k.m_taps[static_cast<size_t>(i)]) / k.nDiv;
  };
  // The range covers both kernels once their centres coincide. Sizes 3 and 5 with centres 1 and 2
  // give j from -1 to 3, which reads the other kernel's taps 0 to 4; taps outside a kernel count
  // as 0.
  const int64_t from = std::min<int64_t>(0, int64_t{nCenter} - other.nCenter);
  const int64_t to = std::max<int64_t>(GetSize() - 1, int64_t{nCenter} + other.GetSize() - 1 - other.nCenter);
  double s = 0.0;
  for (int64_t j = from; j <= to; ++j) {
    const double d = value(*this, j) - value(other, j - nCenter + other.nCenter);
    s += d * d;
  }
  return s;
}

VekZStringEx2 VekZFilterObject1D::FormatString() const {
  if (m_taps.empty()) return VekZStringEx2();
  std::string s;
  for (int32_t i = 0; i < GetSize(); ++i) s += VekZPrintf(" %3d |", i);
  s += "\n";
  for (int32_t t : m_taps) s += VekZPrintf("%5d|", t);
  s += VekZPrintf("\nnDiv=%d nCenter=%d\n", nDiv, nCenter);
  return VekZStringEx2(s.c_str());
}

