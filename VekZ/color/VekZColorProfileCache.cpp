// The conversion cache of the colour profile: lookup tables, fixed-point matrices, dither
// offsets and the key of the settings they were built for.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekZColorProfile.h"
#include "VekZMath.h"
#include "VekZTableCache.h"

namespace {

// floor(v + 0.5) limited to 0..65535 (not a number gives 0); inside the range the
// truncation of a positive value is its floor.
uint16_t ToEntry(double v) {
  const double f = v + 0.5;
  if (!(f >= 1)) return 0;
  if (f >= 65535) return 65535;
  return static_cast<uint16_t>(static_cast<int32_t>(f));
}

// Inputs per run of the table fills.
constexpr int32_t kCacheRun = 1024;

// out[k] = ToEntry(scale * v[k]) for k < n, the largest entry folded into highest.
void ToEntries(const double* v, double scale, int32_t n, uint16_t* out, uint16_t& highest) {
  int32_t k = 0;
#if defined(__SSE2__)
  // Four at a time: below 1 (not a number included) gives 0, from 65535 up 65535, otherwise
  // the truncation; the entries are packed (twice over) as signed 16-bit values 32768 below
  // them.
  const __m128d s = _mm_set1_pd(scale), half = _mm_set1_pd(0.5), one = _mm_set1_pd(1), top = _mm_set1_pd(65535);
  const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  __m128i most = _mm_set1_epi16(static_cast<int16_t>(highest ^ 0x8000));
  for (; k + 4 <= n; k += 4) {
    __m128d a = _mm_add_pd(_mm_mul_pd(s, _mm_loadu_pd(v + k)), half);
    __m128d b = _mm_add_pd(_mm_mul_pd(s, _mm_loadu_pd(v + k + 2)), half);
    a = _mm_min_pd(_mm_and_pd(_mm_cmpge_pd(a, one), a), top);
    b = _mm_min_pd(_mm_and_pd(_mm_cmpge_pd(b, one), b), top);
    const __m128i i = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
    const __m128i d = _mm_sub_epi32(i, bias32);
    const __m128i e = _mm_packs_epi32(d, d);
    most = _mm_max_epi16(most, e);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_xor_si128(e, bias16));
  }
  most = _mm_max_epi16(most, _mm_srli_si128(most, 4));
  most = _mm_max_epi16(most, _mm_srli_si128(most, 2));
  highest = static_cast<uint16_t>(_mm_cvtsi128_si32(most) ^ 0x8000);
#endif
  for (; k < n; ++k) {
    const uint16_t e = ToEntry(scale * v[k]);
    out[k] = e;
    highest = std::max(highest, e);
  }
}

// A hint that a new table (all of it written at once) is about to be filled: its pages are
// mapped in one call, in large pages where the system offers them, instead of one fault per
// page during the fill. The contents are not touched; tables under a page are left alone.
void PrefaultCacheTable(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t b = a + bytes;
  a = (a + kPage - 1) & ~(kPage - 1);
  b &= ~(kPage - 1);
  if (b <= a) return;
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#endif
  madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

// The tables of one build, kept for the next profile of the same settings: a camera's develop
// settings, and so its profile, are the same for every picture. The after part is always
// there; the front part (front, nonLinear, afterNonLinear0) only when hasFront.
struct KeptProfileTables {
  bool hasFront = false;
  std::vector<uint16_t> front, nonLinear[3], afterNonLinear0[3], after[3];
  // Over-sampled profiles only; with after16Same the three tables are equal and only the first
  // is kept.
  std::vector<uint16_t> after16[3], ditherReduce;
  bool after16Same = false;
  bool dither = false;
  int32_t ditherOffset[3][16] = {};
  int32_t step = 1, mul = 1;
};
using SharedProfileTables = std::shared_ptr<const KeptProfileTables>;

VekZTableCache<SharedProfileTables>& ProfileTables() {
  static VekZTableCache<SharedProfileTables> tables(4);
  return tables;
}

std::atomic<bool> s_AfterConversionsBuildTheWholeCache{false};

void KeyCurve(VekZTableCacheKey* key, const VekZCnvPolyLine& curve) {
  static_assert(sizeof(_VEKZVECTOR2) == 2 * sizeof(double), "a point is its x and y");
  const int32_t n = curve.GetCount() > 0 ? curve.GetCount() : 0;
  key->Add(int64_t{n});
  if (n > 0) key->Add(&curve.GetPoints()->x, 2 * static_cast<size_t>(n));
}

// The words KeyCurve and KeyNonlinear add.
size_t CurveWords(const VekZCnvPolyLine& curve) {
  return 1 + 2 * static_cast<size_t>(curve.GetCount() > 0 ? curve.GetCount() : 0);
}

size_t NonlinearWords(const VekZColorNonlinear& n) {
  return CurveWords(n.m_LineB) + CurveWords(n.m_LineG) + CurveWords(n.m_LineR) + 5;
}

void KeyNonlinear(VekZTableCacheKey* key, const VekZColorNonlinear& n) {
  KeyCurve(key, n.m_LineB);
  KeyCurve(key, n.m_LineG);
  KeyCurve(key, n.m_LineR);
  key->Add(n.m_Level);
  key->Add(n.m_PointxMax);
  key->Add(n.m_FactorR);
  key->Add(n.m_FactorB);
  key->Add(n.m_Factor);
}

std::vector<uint16_t> KeepTable(const VekZBuffer<uint16_t>& table) {
  const uint16_t* p = table.GetPtr();
  return p != nullptr ? std::vector<uint16_t>(p, p + table.GetCount()) : std::vector<uint16_t>();
}

// The kept table into a table of the profile; false without memory.
bool TakeTable(VekZBuffer<uint16_t>& table, const std::vector<uint16_t>& kept) {
  const int32_t n = static_cast<int32_t>(kept.size());
  if (table.GetPtr() == nullptr || table.GetCount() != n) {
    if (n == 0) {
      table.DeleteFunc();
      return true;
    }
    if (table.NewFunc(n, 1) == nullptr) return false;
  }
  std::memcpy(table.GetPtr(), kept.data(), kept.size() * sizeof(uint16_t));
  return true;
}

}  // namespace

void MakeUpIntegerMatrix(int32_t out[9], const VekZMatrix3& m) {
  for (int i = 0; i < 3; ++i) {
    const double a = m(i, 0), b = m(i, 1), c = m(i, 2);
    const int32_t e0 = VekZMath::RoundToLong(1024 * a);
    const int32_t e2 = VekZMath::RoundToLong(1024 * c);
    out[3 * i] = e0;
    out[3 * i + 2] = e2;
    out[3 * i + 1] = VekZMath::RoundToLong(1024 * (a + b + c) - e0 - e2);
  }
}

void VekZColorProfile::ReleaseFrontTables() const {
  m_FrontTable.DeleteFunc();
  for (int c = 0; c < 3; ++c) {
    m_NonLinearTable[c].DeleteFunc();
    m_AfterNonLinear0Table[c].DeleteFunc();
  }
}

void VekZColorProfile::ReleaseBaseTables() const {
  ReleaseFrontTables();
  for (int c = 0; c < 3; ++c) m_AfterTable[c].DeleteFunc();
  m_AfterEntryMade.DeleteFunc();
}

void VekZColorProfile::DisposeCache() const {
  VekZStBlock<VekZSemaphore> guard(m_Semaphore);
  ReleaseBaseTables();
  m_CacheValid.store(0, std::memory_order_release);
  m_AfterCacheValid.store(0, std::memory_order_release);
  m_CacheManKeyFolded = 0;
}

void VekZColorProfile::MakeUpConvertCacheInternal() const {
  VekZStBlock<VekZSemaphore> guard(m_Semaphore);
  // Another thread may have built it while this one waited.
  if (m_CacheValid.load(std::memory_order_acquire)) return;
  BuildCacheLocked(true);
}

void VekZColorProfile::MakeUpAfterCacheInternal() const {
  if (s_AfterConversionsBuildTheWholeCache.load(std::memory_order_relaxed)) {
    MakeUpConvertCacheInternal();
    return;
  }
  VekZStBlock<VekZSemaphore> guard(m_Semaphore);
  if (m_AfterCacheValid.load(std::memory_order_acquire)) return;
  BuildCacheLocked(false);
}

void VekZColorProfile::SetAfterConversionsBuildTheWholeCache(bool whole) {
  s_AfterConversionsBuildTheWholeCache.store(whole, std::memory_order_relaxed);
}

namespace {

// The entries of the base tables: the table maximum, at most 65535, plus one.
int32_t BaseTableTop(double pointxMax) {
  const double top = std::ceil(pointxMax - VekZMath::m_allowance);
  return top > 0 ? (top < 65535 ? static_cast<int32_t>(top) : 65535) : 0;
}

}  // namespace

bool VekZColorProfile::BuildFrontTablesLocked() const {
  const int32_t N = BaseTableTop(m_PointxMax);
  bool ok = m_FrontTable.NewFunc(N + 1, 1) != nullptr;
  for (int c = 0; c < 3; ++c) {
    ok = ok && m_NonLinearTable[c].NewFunc(N + 1, 1);
    ok = ok && m_AfterNonLinear0Table[c].NewFunc(N + 1, 1);
  }
  if (!ok) {
    ReleaseFrontTables();
    return false;
  }
  const size_t baseBytes = sizeof(uint16_t) * static_cast<size_t>(N + 1);
  PrefaultCacheTable(m_FrontTable.GetPtr(), baseBytes);
  for (int c = 0; c < 3; ++c) {
    PrefaultCacheTable(m_NonLinearTable[c].GetPtr(), baseBytes);
    PrefaultCacheTable(m_AfterNonLinear0Table[c].GetPtr(), baseBytes);
  }
  const bool runs = s_bCacheBuildRuns.load(std::memory_order_relaxed);
  if (runs) {
    // The front table a run at a time.
    double xs[kCacheRun], ys[kCacheRun];
    uint16_t unused = 0;
    for (int32_t start = 0; start <= N; start += kCacheRun) {
      const int32_t n = std::min(kCacheRun, N + 1 - start);
      for (int32_t k = 0; k < n; ++k) xs[k] = double(start + k);
      ConvertFrontGammaToneRun(xs, n, ys);
      ToEntries(ys, 1, n, m_FrontTable.GetPtr() + start, unused);
    }
  }
  for (int32_t i = 0; i <= N; ++i) {
    const double x = double(i);
    const _VEKZVECTOR3 g = {x, x, x};
    if (!runs) m_FrontTable[i] = ToEntry(ConvertFrontGammaTone1(x));
    const _VEKZVECTOR3 nl = m_NonLinear.Convert(g);
    const _VEKZVECTOR3 n0 = m_AfterNonLinear0.Convert(g);
    for (int c = 0; c < 3; ++c) {
      m_NonLinearTable[c][i] = ToEntry(VekZVector3Component(nl, c));
      m_AfterNonLinear0Table[c][i] = ToEntry(VekZVector3Component(n0, c));
    }
  }
  return true;
}

bool VekZColorProfile::BuildAfterTablesLocked(bool whole) const {
  const int32_t N = BaseTableTop(m_PointxMax);
  bool ok = true;
  for (int c = 0; c < 3; ++c) ok = ok && m_AfterTable[c].NewFunc(N + 1, 1);
  if (ok && m_OverSamplingRate == 1 && !whole) ok = m_AfterEntryMade.NewFunc(N + 1, 1) != nullptr;
  if (!ok) {
    for (int c = 0; c < 3; ++c) m_AfterTable[c].DeleteFunc();
    return false;
  }
  if (m_OverSamplingRate == 1 && !whole) {
    std::memset(m_AfterEntryMade.GetPtr(), 0, static_cast<size_t>(N) + 1);
    m_AfterEntriesMade = 0;
    m_AfterTablesWhole.store(0, std::memory_order_release);
    m_OverSamplingStep = 1;
    m_OverSamplingMul = 1;
    return true;
  }
  m_AfterEntryMade.DeleteFunc();
  const size_t baseBytes = sizeof(uint16_t) * static_cast<size_t>(N + 1);
  for (int c = 0; c < 3; ++c) PrefaultCacheTable(m_AfterTable[c].GetPtr(), baseBytes);
  // The tables are filled a run of inputs at a time: the after chain of grey inputs takes
  // its power for the whole run (ConvertAfterGreyRun), with exactly the values one colour at
  // a time would give.
  double xs[kCacheRun];
  _VEKZVECTOR3 as[kCacheRun];
  // An after chain that keeps grey inputs grey gives the three channels the same entries:
  // one channel's are worked out and copied.
  const bool grey = s_bCacheBuildRuns.load(std::memory_order_relaxed) && AfterChainKeepsGrey();
  double ys[kCacheRun];
  uint16_t unused = 0;
  for (int32_t start = 0; start <= N; start += kCacheRun) {
    const int32_t n = std::min(kCacheRun, N + 1 - start);
    for (int32_t k = 0; k < n; ++k) xs[k] = double(start + k);
    if (grey) {
      ConvertAfterGreyValues(xs, n, ys);
      uint16_t* table = m_AfterTable[0].GetPtr() + start;
      ToEntries(ys, 1, n, table, unused);
      for (int c = 1; c < 3; ++c) std::memcpy(m_AfterTable[c].GetPtr() + start, table, sizeof(uint16_t) * n);
      continue;
    }
    ConvertAfterGreyRun(xs, n, as);
    for (int c = 0; c < 3; ++c) {
      uint16_t* table = m_AfterTable[c].GetPtr() + start;
      for (int32_t k = 0; k < n; ++k) table[k] = ToEntry(VekZVector3Component(as[k], c));
    }
  }
  if (m_OverSamplingRate == 1) {
    m_OverSamplingStep = 1;
    m_OverSamplingMul = 1;
  } else if (m_OverSamplingRate == 16) {
    const int32_t S = (N + 2) * 16;
    // Tables of the same size are reused: a rebuild after a setting change then writes into
    // memory that is already mapped.
    for (int c = 0; c < 3; ++c) {
      if (m_AfterTable16[c].GetCount() != S) {
        if (!m_AfterTable16[c].NewFunc(S, 1)) return false;
        PrefaultCacheTable(m_AfterTable16[c].GetPtr(), sizeof(uint16_t) * static_cast<size_t>(S));
      }
    }
    double scale = 1, r = 0;
    bool dither = false;
    if (m_PixelMaxValue >= 1) {
      r = m_PixelMaxValue / m_PointxMax;
      if (r < 1 && m_FinalDitherEnable) {
        dither = true;
      } else {
        scale = r;
      }
    }
    uint16_t highest = 0;
    for (int32_t start = 0; start < S; start += kCacheRun) {
      const int32_t n = std::min(kCacheRun, S - start);
      if (grey) {
        for (int32_t k = 0; k < n; ++k) xs[k] = static_cast<double>(start + k) * N;
        DivideRun(xs, S - 1, xs, n);
        ConvertAfterGreyValues(xs, n, ys);
        uint16_t* table = m_AfterTable16[0].GetPtr() + start;
        ToEntries(ys, scale, n, table, highest);
        for (int c = 1; c < 3; ++c) std::memcpy(m_AfterTable16[c].GetPtr() + start, table, sizeof(uint16_t) * n);
        continue;
      }
      for (int32_t k = 0; k < n; ++k) xs[k] = static_cast<double>(start + k) * N / (S - 1);
      ConvertAfterGreyRun(xs, n, as);
      for (int c = 0; c < 3; ++c) {
        uint16_t* table = m_AfterTable16[c].GetPtr() + start;
        for (int32_t k = 0; k < n; ++k) {
          const uint16_t e = ToEntry(scale * VekZVector3Component(as[k], c));
          table[k] = e;
          highest = std::max(highest, e);
        }
      }
    }
    if (dither) {
      int32_t dmax = 0;
      for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 16; ++k) {
          m_DitherOffset[c][k] = VekZMath::RoundToLong(m_DitherTbl44[c][k] / (16 * r));
          dmax = std::max(dmax, m_DitherOffset[c][k]);
        }
      }
      // Sized by the largest entry of any over-sampled table (not only the last ones), so
      // that a curve that falls towards its end still reads inside the table.
      const int64_t R = int64_t{highest} + dmax + 1;
      if (R > 2147483647) return false;
      if (m_DitherReduceTable.GetCount() != R && !m_DitherReduceTable.NewFunc(static_cast<int32_t>(R), 1)) return false;
      for (int64_t k = 0; k < R; ++k) {
        const double f = std::floor(k * r + 1e-10);
        m_DitherReduceTable[static_cast<int32_t>(k)] = f > 65535 ? 65535 : (f > 0 ? static_cast<uint16_t>(f) : 0);
      }
    } else {
      m_DitherReduceTable.DeleteFunc();
    }
    m_OverSamplingStep = N < 1024 ? 16 : (N < 2048 ? 8 : (N < 4096 ? 4 : (N < 8192 ? 2 : 1)));
    m_OverSamplingMul = 16 / m_OverSamplingStep;
  } else {
    return false;
  }
  m_AfterTablesWhole.store(1, std::memory_order_release);
  return true;
}

void VekZColorProfile::FillAfterEntriesLocked(const int32_t* index, int32_t count) const {
  double xs[kCacheRun];
  _VEKZVECTOR3 as[kCacheRun];
  for (int32_t start = 0; start < count; start += kCacheRun) {
    const int32_t n = std::min(kCacheRun, count - start);
    for (int32_t k = 0; k < n; ++k) xs[k] = double(index[start + k]);
    ConvertAfterGreyRun(xs, n, as);
    for (int c = 0; c < 3; ++c) {
      uint16_t* table = m_AfterTable[c].GetPtr();
      for (int32_t k = 0; k < n; ++k) table[index[start + k]] = ToEntry(VekZVector3Component(as[k], c));
    }
  }
}

void VekZColorProfile::CompleteAfterTablesLocked() const {
  if (m_AfterTablesWhole.load(std::memory_order_acquire)) return;
  const int32_t entries = m_AfterEntryMade.GetCount();
  uint8_t* made = m_AfterEntryMade.GetPtr();
  int32_t rest[kCacheRun];
  int32_t n = 0;
  for (int32_t i = 0; i < entries; ++i) {
    if (made[i]) continue;
    rest[n++] = i;
    if (n == kCacheRun) {
      FillAfterEntriesLocked(rest, n);
      n = 0;
    }
  }
  FillAfterEntriesLocked(rest, n);
  m_AfterEntryMade.DeleteFunc();
  m_AfterTablesWhole.store(1, std::memory_order_release);
}

void VekZColorProfile::MakeAfterEntries(const int32_t* index, int32_t count) const {
  VekZStBlock<VekZSemaphore> guard(m_Semaphore);
  if (m_AfterTablesWhole.load(std::memory_order_acquire) || !m_AfterCacheValid.load(std::memory_order_acquire)) return;
  const int32_t entries = m_AfterEntryMade.GetCount();
  uint8_t* made = m_AfterEntryMade.GetPtr();
  int32_t wanted[kCacheRun];
  int32_t n = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = index[k];
    if (i < 0 || i >= entries || made[i]) continue;
    made[i] = 1;
    ++m_AfterEntriesMade;
    wanted[n++] = i;
    if (n == kCacheRun) {
      FillAfterEntriesLocked(wanted, n);
      n = 0;
    }
  }
  FillAfterEntriesLocked(wanted, n);
  if (m_AfterEntriesMade > entries / 4) {
    CompleteAfterTablesLocked();
    // Whole now: kept for profiles of equal settings, as a whole build's are.
    KeepTablesLocked(TablesKeyLocked(), false);
  }
}

VekZTableCacheKey VekZColorProfile::TablesKeyLocked() const {
  // Everything the tables of BuildTablesLocked read, value for value.
  VekZTableCacheKey key;
  // Allocated once: a camera's tone curves make the key tens of kilobytes.
  const bool reverse = m_ToneReverseValid.load(std::memory_order_acquire);
  key.Reserve(9 + CurveWords(m_Tone) + (reverse ? CurveWords(m_ToneReverse) : 0) + NonlinearWords(m_NonLinear) +
              NonlinearWords(m_AfterNonLinear0) + NonlinearWords(m_AfterTone) + NonlinearWords(m_AfterNonLinear1));
  key.Add(m_PointxMax);
  key.Add(m_Gamma);
  key.Add(int64_t{m_GammaSlopeLimit});
  KeyCurve(&key, m_Tone);
  // The inverse tone curve as the build will read it: a stale one is made from m_Tone (keyed
  // above) on first use; a current one (made, or copied with the settings) is keyed as it is.
  if (reverse) {
    key.Add(int64_t{1});
    KeyCurve(&key, m_ToneReverse);
  } else {
    key.Add(int64_t{0});
  }
  KeyNonlinear(&key, m_NonLinear);
  KeyNonlinear(&key, m_AfterNonLinear0);
  key.Add(int64_t{m_AfterToneEnable});
  KeyNonlinear(&key, m_AfterTone);
  key.Add(m_AfterExponent);
  KeyNonlinear(&key, m_AfterNonLinear1);
  key.Add(int64_t{m_OverSamplingRate});
  key.Add(int64_t{m_PixelMaxValue});
  key.Add(int64_t{m_FinalDitherEnable});
  return key;
}

void VekZColorProfile::KeepTablesLocked(const VekZTableCacheKey& key, bool withFront) const {
  // Kept with what this profile now holds: its after part, and its front part with withFront.
  try {
    auto made = std::make_shared<KeptProfileTables>();
    made->hasFront = withFront;
    if (withFront) {
      made->front = KeepTable(m_FrontTable);
      for (int c = 0; c < 3; ++c) {
        made->nonLinear[c] = KeepTable(m_NonLinearTable[c]);
        made->afterNonLinear0[c] = KeepTable(m_AfterNonLinear0Table[c]);
      }
    }
    for (int c = 0; c < 3; ++c) made->after[c] = KeepTable(m_AfterTable[c]);
    if (m_OverSamplingRate == 16) {
      const size_t bytes = sizeof(uint16_t) * static_cast<size_t>(m_AfterTable16[0].GetCount());
      auto sameAsFirst = [&](int c) {
        return m_AfterTable16[c].GetCount() == m_AfterTable16[0].GetCount() &&
               (bytes == 0 || std::memcmp(m_AfterTable16[c].GetPtr(), m_AfterTable16[0].GetPtr(), bytes) == 0);
      };
      made->after16Same = s_bCacheBuildRuns.load(std::memory_order_relaxed) && sameAsFirst(1) && sameAsFirst(2);
      for (int c = 0; c < (made->after16Same ? 1 : 3); ++c) made->after16[c] = KeepTable(m_AfterTable16[c]);
      made->dither = m_DitherReduceTable.GetPtr() != nullptr;
      if (made->dither) {
        made->ditherReduce = KeepTable(m_DitherReduceTable);
        std::memcpy(made->ditherOffset, m_DitherOffset, sizeof m_DitherOffset);
      }
    }
    made->step = m_OverSamplingStep;
    made->mul = m_OverSamplingMul;
    ProfileTables().Put(key, SharedProfileTables(std::move(made)));
  } catch (const std::bad_alloc&) {
    // Not kept: the profile's own tables stand.
  }
}

void VekZColorProfile::BuildCacheLocked(bool whole) const {
  // Tables built for equal settings before (by this or any other profile) are taken; others
  // are built and kept (once whole). Either way the tables are the profile's own copies. A
  // valid after part is left alone (only its missing entries are made): after conversions
  // may be reading it on other threads.
  const bool after = !m_AfterCacheValid.load(std::memory_order_acquire);
  const VekZTableCacheKey key = TablesKeyLocked();
  SharedProfileTables kept;
  if (!ProfileTables().Find(key, &kept)) kept.reset();
  bool built = false;
  if (after) {
    if (kept) {
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && TakeTable(m_AfterTable[c], kept->after[c]);
      if (!ok) {
        for (int c = 0; c < 3; ++c) m_AfterTable[c].DeleteFunc();
        return;
      }
      if (m_OverSamplingRate == 16) {
        for (int c = 0; c < 3; ++c)
          if (!TakeTable(m_AfterTable16[c], kept->after16[kept->after16Same ? 0 : c])) return;
        if (kept->dither) {
          std::memcpy(m_DitherOffset, kept->ditherOffset, sizeof m_DitherOffset);
          if (!TakeTable(m_DitherReduceTable, kept->ditherReduce)) return;
        } else {
          m_DitherReduceTable.DeleteFunc();
        }
      }
      m_OverSamplingStep = kept->step;
      m_OverSamplingMul = kept->mul;
      m_AfterEntryMade.DeleteFunc();
      m_AfterTablesWhole.store(1, std::memory_order_release);
    } else {
      if (!BuildAfterTablesLocked(whole)) return;
      built = m_AfterTablesWhole.load(std::memory_order_relaxed) != 0;
    }
    MakeUpIntegerMatrix(m_AfterIntMatrix, m_AfterMatrix);
    m_AfterCacheValid.store(1, std::memory_order_release);
  } else if (whole && !m_AfterTablesWhole.load(std::memory_order_acquire)) {
    CompleteAfterTablesLocked();
    built = true;
  }
  if (whole) {
    if (kept && kept->hasFront) {
      bool ok = TakeTable(m_FrontTable, kept->front);
      for (int c = 0; c < 3; ++c) {
        ok = ok && TakeTable(m_NonLinearTable[c], kept->nonLinear[c]);
        ok = ok && TakeTable(m_AfterNonLinear0Table[c], kept->afterNonLinear0[c]);
      }
      if (!ok) {
        ReleaseFrontTables();
        return;
      }
    } else {
      if (!BuildFrontTablesLocked()) return;
      built = true;
    }
    MakeUpIntegerMatrix(m_FrontIntMatrix, m_FrontMatrix);
    MakeUpIntegerMatrix(m_LinearIntMatrix, m_ConvertMatrix);
  }
  if (built) KeepTablesLocked(key, whole);
  if (whole) m_CacheValid.store(1, std::memory_order_release);
}

void VekZColorProfile::ClearSharedTables() { ProfileTables().Clear(); }

void VekZColorProfile::FoldCacheManKey(VekZCacheManKey* key) const {
  auto foldMatrix = [key](const _VEKZMATRIX3& m) {
    for (const _VEKZVECTOR3& c : m.v) {
      key->SetFLT64(c.x);
      key->SetFLT64(c.y);
      key->SetFLT64(c.z);
    }
  };
  foldMatrix(m_LinearMatrix);
  for (double b : m_LinearBalance) key->SetFLT64(b);
  if (m_NonLinearEnable) key->SetNonLinear(m_NonLinear);
  if (m_AfterNonLinear0Enable) key->SetNonLinear(m_AfterNonLinear0);
  if (m_AfterToneEnable) key->SetNonLinear(m_AfterTone);
  if (m_AfterGammaEnable) key->SetFLT64(m_AfterGamma);
  if (m_AfterNonLinear1Enable) key->SetNonLinear(m_AfterNonLinear1);
  key->SetFLT64(m_PointxMax);
  key->SetFLT64(m_Gamma);
  key->SetINT32(m_ColorLimitLuminanceFact);
  key->SetINT32(m_ColorLimitMax);
  // The hue factor changes the limited after conversion as much as the other two.
  key->SetINT32(m_ColorLimitHueFact);
  for (int32_t i = 0; i < m_Tone.GetCount(); ++i) {
    key->SetFLT64(m_Tone.GetPoint(i).x);
    key->SetFLT64(m_Tone.GetPoint(i).y);
  }
  if (m_FrontMatrixEnable) foldMatrix(m_FrontMatrix);
  if (m_AfterMatrixEnable) foldMatrix(m_AfterMatrix);
}

VekZCacheManKey VekZColorProfile::GetCacheManKey(uint8_t output) const {
  if (!IsCacheValid()) MakeUpConvertCacheInternal();
  VekZCacheManKey key;
  {
    VekZStBlock<VekZSemaphore> guard(m_Semaphore);
    if (!m_CacheManKeyFolded) {
      m_CacheManKey = VekZCacheManKey();
      FoldCacheManKey(&m_CacheManKey);
      m_CacheManKeyFolded = 1;
    }
    key = m_CacheManKey;
  }
  if (output) {
    key.SetINT32(m_GammaSlopeLimit ? 1 : 0);
    key.SetINT32(m_OverSamplingRate);
    key.SetINT32(m_PixelMaxValue);
    key.SetINT32(m_FinalDitherEnable ? 1 : 0);
  }
  return key;
}
