/*
 * Holds tone curves in two forms: VekZcmsValueGamma is a table of 16-bit samples in native order,
 * VekZcmsElementCurve the big-endian tag bytes with a count at byte 8 and samples from byte 12.
 * GetGammaTbl turns the second into the first, and the count selects how: none is a straight line,
 * one is an exponent, more are the samples themselves. Tables are evaluated by interpolation,
 * inverted by search, and chained by Join.
 */
#include "VekZcmsCurve.h"

#include <cmath>
#include <cstring>
#include <new>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZcmsDump.h"
#include "VekZcmsValue.h"

VekZcmsValueGamma::VekZcmsValueGamma() : m_count(0), m_pTable(nullptr) {}

// The members must be set first, because the assignment starts by deleting m_pTable.
VekZcmsValueGamma::VekZcmsValueGamma(const VekZcmsValueGamma& other) : m_count(0), m_pTable(nullptr) {
  *this = other;
}

VekZcmsValueGamma::~VekZcmsValueGamma() { PurgeGammaTbl(); }

VekZcmsValueGamma& VekZcmsValueGamma::operator=(const VekZcmsValueGamma& other) {
  // Without this test the purge would free the samples about to be copied. A failed allocation is
  // not reported; it leaves the table empty with m_count 0.
  if (this == &other) return *this;
  PurgeGammaTbl();
  if (other.m_count && AllocGammaTbl(other.m_count))
    memcpy(m_pTable, other.m_pTable, sizeof(uint16_t) * m_count);
  return *this;
}

// The old table is gone even when this fails. m_count is set only once the memory exists, so a
// nonzero count implies a table. New samples are 0.
bool VekZcmsValueGamma::AllocGammaTbl(uint32_t count) {
  PurgeGammaTbl();
  if (count == 0) return false;
  m_pTable = new (std::nothrow) uint16_t[count]();
  if (!m_pTable) return false;
  m_count = count;
  return true;
}

bool VekZcmsValueGamma::SetValue(uint32_t index, uint16_t value) {
  if (index >= m_count) return false;
  m_pTable[index] = value;
  return true;
}

void VekZcmsValueGamma::ClearGammaTbl() {
  if (m_count) memset(m_pTable, 0, sizeof(uint16_t) * m_count);
}

void VekZcmsValueGamma::PurgeGammaTbl() {
  delete[] m_pTable;
  m_pTable = nullptr;
  m_count = 0;
}

bool VekZcmsValueGamma::BuildSimpleGamma() {
  if (!AllocGammaTbl(2)) return false;
  m_pTable[0] = 0;
  m_pTable[1] = 65535;
  return true;
}

bool VekZcmsValueGamma::BuildGamma(uint32_t count, double gamma) {
  if (!AllocGammaTbl(count)) return false;
  if (gamma == 0.0) return true;
  if (count == 1) return true;  // 0/0: the single sample stays 0
  // Example: count 3 and gamma 2 give 0, floor(0.25 * 65535) = 16383 and 65535. A negative gamma
  // makes sample 0 infinite, which is stored as 0.
  for (uint32_t i = 0; i < count; ++i) {
    double v = std::floor(std::pow(static_cast<double>(i) / (count - 1), gamma) * 65535.0);
    // Toward zero, low 16 bits kept; values outside the 32-bit range (or not a number) give 0.
    int64_t iv = (v >= -2147483648.0 && v <= 2147483647.0) ? static_cast<int64_t>(v) : 0;
    m_pTable[i] = static_cast<uint16_t>(iv);
  }
  return true;
}

uint16_t VekZcmsValueGamma::LinearInterpLUT16(uint16_t x) const {
  if (m_count == 0) return 0;
  if (x == 65535 || m_count == 1) return m_pTable[m_count - 1];
  // Position of x among the samples: in the table 0, 16383, 65535, x = 16384 gives t = 0.50001, so
  // i = 0 and the result rounds to 8192.
  double t = x / 65535.0 * (m_count - 1);
  uint32_t i = static_cast<uint32_t>(std::floor(t));
  // Keeps the read of m_pTable[i + 1] inside the table.
  if (i + 1 >= m_count) return m_pTable[m_count - 1];
  double v = std::floor(m_pTable[i] + (t - i) * (static_cast<double>(m_pTable[i + 1]) - m_pTable[i]) + 0.5);
  return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// Binary search for an input whose interpolated value is y; it relies on samples that never fall.
// On a flat stretch the first hit is returned, not the lowest input. Without an exact hit the
// result is the last position probed.
uint16_t VekZcmsValueGamma::ReverseLinearInterpLUT16(uint16_t y) const {
  if (m_count == 0) return 0;
  int32_t lo = 0, hi = 65535, m = 0;
  for (;;) {
    m = (lo + hi) / 2;
    uint16_t v = LinearInterpLUT16(static_cast<uint16_t>(m));
    if (v == y) return static_cast<uint16_t>(m);
    if (y > v)
      lo = m + 1;
    else
      hi = m - 1;
    if (hi <= lo) return static_cast<uint16_t>(m);
  }
}

bool VekZcmsValueGamma::Join(const VekZcmsValueGamma& first, const VekZcmsValueGamma& second) {
  PurgeGammaTbl();
  if (first.m_count == 0 || second.m_count == 0) return false;
  // The inputs may be this object's own table.
  VekZcmsValueGamma a(first), b(second);
  // A copy whose allocation failed has count 0, so the counts are tested again.
  if (a.m_count == 0 || b.m_count == 0 || !AllocGammaTbl(256)) return false;
  // Maps each input through the first curve, then back through the second. The factor 257 spreads
  // 0..255 over the full range: 128 gives 32896 and 255 gives 65535.
  for (uint32_t k = 0; k < 256; ++k)
    m_pTable[k] = b.ReverseLinearInterpLUT16(a.LinearInterpLUT16(static_cast<uint16_t>(257 * k)));
  return true;
}

VekZcmsElementCurve::VekZcmsElementCurve(unsigned char* data, uint32_t size) : m_num(0) {
  if (!data) {
    makeOwn(12, VekZcmsSig('c', 'u', 'r', 'v'));
    return;
  }
  if (size <= 11) return;
  uint32_t n = VekZEndianBig::GetDWORD(data + 8);
  // The size must match exactly: 3 samples need 18 bytes. In 32 bits a count of 0x80000000 would
  // wrap to 12 and pass.
  if (uint64_t{size} != 12 + 2 * uint64_t{n}) return;
  take(data, size);
  m_num = n;
}

// Copies no earlier samples across, so set them again afterwards. Failure shows only in m_num
// keeping its old value.
void VekZcmsElementCurve::SetNum(uint32_t count) {
  uint64_t size = 12 + 2 * uint64_t{count};
  if (size > 0x7FFFFFFFu) return;
  if (!makeOwn(static_cast<uint32_t>(size), VekZcmsSig('c', 'u', 'r', 'v'))) return;
  VekZEndianBig::Set(m_pData + 8, count);
  m_num = count;
}

void VekZcmsElementCurve::Set(uint32_t index, uint16_t value) {
  if (index >= m_num) return;
  if (unsigned char* p = at(12 + 2 * uint64_t{index}, 2)) VekZEndianBig::Set(p, value);
}

uint16_t VekZcmsElementCurve::Get(uint32_t index) const { return index < m_num ? word(12 + 2 * uint64_t{index}) : 0; }

// Reads the first sample as 8.8 fixed point: 0x0233 is 2 + 51/256, about 2.199. It is an exponent
// only when m_num is 1.
double VekZcmsElementCurve::GetGammaValue() const {
  if (m_num == 0) return 0.0;
  uint16_t stored;
  memcpy(&stored, m_pData + 12, 2);
  return VekZcmsValueU8Fixed8::ToFLT64(stored);
}

bool VekZcmsElementCurve::operator==(const VekZcmsElementCurve& other) const {
  if (m_num != other.m_num) return false;
  return m_num == 0 || memcmp(m_pData + 12, other.m_pData + 12, 2 * uint64_t{m_num}) == 0;
}

// The caller owns the result and must delete it. count matters only for a single-exponent curve,
// where 0 makes BuildGamma fail and the result null.
VekZcmsValueGamma* VekZcmsElementCurve::GetGammaTbl(uint32_t count) const {
  auto* g = new (std::nothrow) VekZcmsValueGamma;
  if (!g) return nullptr;
  bool ok;
  if (m_num == 0) {
    ok = g->BuildSimpleGamma();
  } else if (m_num == 1) {
    ok = g->BuildGamma(count, GetGammaValue());
  } else {
    ok = g->AllocGammaTbl(m_num);
    for (uint32_t i = 0; ok && i < m_num; ++i) g->m_pTable[i] = Get(i);
  }
  if (!ok) {
    delete g;
    return nullptr;
  }
  return g;
}

bool VekZcmsElementCurve::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body, "total:%d", static_cast<int>(m_num));
    for (uint32_t i = 0; i < m_num; ++i) {
      if (i % 5 == 0) VekZcmsAppendf(body, "\r\n[%5d]:", static_cast<int>(i));
      VekZcmsAppendf(body, " %5d", Get(i));
    }
  }
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}
