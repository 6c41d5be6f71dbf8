// VekZPGEqualizer: cell configuration, the configuration text and the conversions.
#include "VekZPGEqualizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <strings.h>

#include "VekZColor.h"
#include "VekZColorText.h"
#include "VekZFile.h"
#include "VekZMath.h"
#include "VekZSpeed.h"
#include "VekZStorage.h"
#include "tOSXFileSpec.h"

// Turns exponents and pivot levels into grids of 8-bit lookup tables and passes pixels through
// them in HSV. The configuration text is parsed line by line into the three Set calls, which share
// Configure; it updates the cells and clears the grid's identity flag once a cell does something.
// The conversions only read that state: they take a pixel to HSV, let Equalise blend four
// neighbouring cells per quantity, and go back to BGR. The flags let them skip grids without
// effect, so configuration must be finished before any thread converts.
const uint8_t VekZPGEqualizer::s_IdentityLut[256] = {
#define VEKZ_EQ_ROW(n)                                                                            \
  n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7, n + 8, n + 9, n + 10, n + 11, n + 12, n + 13, \
      n + 14, n + 15
    VEKZ_EQ_ROW(0),   VEKZ_EQ_ROW(16),  VEKZ_EQ_ROW(32),  VEKZ_EQ_ROW(48),  VEKZ_EQ_ROW(64),  VEKZ_EQ_ROW(80),
    VEKZ_EQ_ROW(96),  VEKZ_EQ_ROW(112), VEKZ_EQ_ROW(128), VEKZ_EQ_ROW(144), VEKZ_EQ_ROW(160), VEKZ_EQ_ROW(176),
    VEKZ_EQ_ROW(192), VEKZ_EQ_ROW(208), VEKZ_EQ_ROW(224), VEKZ_EQ_ROW(240)
#undef VEKZ_EQ_ROW
};

VekZPGEqualizer::VekZPGEqualizer() { VekZColor::Init(); }

namespace {

// The accumulation rule of an exponent: on the same side of 1 the stronger stays.
double CombineExponent(double stored, double fresh) {
  // An exponent of 1 never weakens a stored one: stored 0.8 with fresh 1.0 stays 0.8.
  if (fresh <= 1.0 && stored <= 1.0) return std::min(fresh, stored);
  if (fresh >= 1.0 && stored >= 1.0) return std::max(fresh, stored);
  // On opposite sides of 1 the fresh one replaces the stored: 0.8 followed by 1.5 gives 1.5, so
  // the order of the calls matters.
  return fresh;
}

bool NearOne(double g) { return std::fabs(g - 1.0) <= VekZMath::m_allowance; }

// A negative base raised to a fractional power gives NaN, which would then stay in the cell; zero
// is accepted.
bool UsableExponent(double a) { return std::isfinite(a) && a >= 0; }

}  // namespace

int16_t VekZPGEqualizer::Configure(Cell (*rows)[16], int32_t rowCount, bool* identity, int32_t first, int32_t last,
                                   double a0, double a15, double b0, double b15, int32_t l0, int32_t l15,
                                   uint16_t strength) {
  if (strength == 0) return 0;
  if (!UsableExponent(a0) || !UsableExponent(a15) || !UsableExponent(b0) || !UsableExponent(b15)) return 0;
  const double p = strength / 255.0;
  // Rows are clamped to the grid; when first lies above last the loop writes nothing.
  for (int32_t r = std::max(first, 0); r <= std::min(last, rowCount - 1); ++r) {
    for (int32_t i = 0; i < 16; ++i) {
      Cell& c = rows[r][i];
      // Linear along the row, then raised to p: a0 = 1 and a15 = 4 give (10 + 20) / 15 = 2 at cell
      // 5, which strength 51 (p = 0.2) softens to about 1.149.
      const double e1 = std::pow((a0 * (15 - i) + a15 * i) / 15, p);
      const double e2 = std::pow((b0 * (15 - i) + b15 * i) / 15, p);
      // The level is interpolated but not scaled by strength: 127 to 67 gives (1270 + 335) / 15 =
      // 107 at cell 5. The 64-bit products keep large levels from overflowing.
      const auto level = static_cast<uint8_t>((int64_t{l0} * (15 - i) + int64_t{l15} * i) / 15);
      const double g1 = CombineExponent(c.m_Gamma1, e1);
      const double g2 = CombineExponent(c.m_Gamma2, e2);
      const uint8_t n = std::min(level, c.m_Level);
      // The table is rebuilt only when the accumulated values move, so repeating a configuration
      // costs no table work.
      if (g1 != c.m_Gamma1 || g2 != c.m_Gamma2 || n != c.m_Level) {
        c.m_Gamma1 = g1;
        c.m_Gamma2 = g2;
        c.m_Level = n;
        // The cell keeps the exact exponents for later accumulation even when they are close
        // enough to 1 to be treated as the identity.
        if (NearOne(g1) && NearOne(g2)) {
          c.m_Tbl.SetGammaConvert(1.0, 1.0, n);
          c.m_bIdentity = true;
        } else {
          c.m_Tbl.SetGammaConvert(g1, g2, n);
          c.m_bIdentity = c.m_Tbl.GetTable() == nullptr;
        }
        // Must follow each SetGammaConvert, since the table may have changed; falling back to the
        // identity entries spares Blend a null test.
        c.m_pLut = c.m_Tbl.GetTable() ? c.m_Tbl.GetTable() : s_IdentityLut;
      }
      // The flag is only ever cleared here. A cell that returns to the identity leaves it false,
      // which costs time but not correctness, as identity entries blend to the input value.
      if (!c.m_bIdentity) *identity = false;
    }
  }
  return 0;
}

int16_t VekZPGEqualizer::SetHconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15,
                                           int32_t l0, int32_t l15, uint16_t strength) {
  // The row count must match the array's first dimension, because Configure sees only a pointer
  // and clamps against this number.
  return Configure(m_HTbl, 16, &m_bHIdentity, first, last, a0, a15, b0, b15, l0, l15, strength);
}
int16_t VekZPGEqualizer::SetSconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15,
                                           int32_t l0, int32_t l15, uint16_t strength) {
  return Configure(m_STbl, 32, &m_bSIdentity, first, last, a0, a15, b0, b15, l0, l15, strength);
}
int16_t VekZPGEqualizer::SetVconfiguration(int32_t first, int32_t last, double a0, double a15, double b0, double b15,
                                           int32_t l0, int32_t l15, uint16_t strength) {
  return Configure(m_VTbl, 32, &m_bVIdentity, first, last, a0, a15, b0, b15, l0, l15, strength);
}

namespace {

// Reads a storage line by line as fgets does into a 512-byte buffer: at most 511 characters
// a read, the line feed kept; the rest of a longer line comes as the next line.
class EqualizerLineReader {
 public:
  explicit EqualizerLineReader(VekZStorage* storage) : m_Storage(storage) {}
  // A last line without a line feed is still delivered; false means that not one character was
  // left.
  bool Next(char line[512]) {
    int32_t n = 0;
    while (n < 511) {
      if (m_At == m_Have && !Fill()) break;
      const char c = m_Buffer[m_At++];
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0;
  }

 private:
  bool Fill() {
    // A read shortened by the end of the data answers its end status with the bytes it got.
    int32_t count = sizeof m_Buffer;
    m_Storage->Read(m_Buffer, &count);
    // The position and fill change only after a usable read, so a call after the end finds the
    // buffer still empty and tries again.
    if (count <= 0 || count > static_cast<int32_t>(sizeof m_Buffer)) return false;
    m_At = 0;
    m_Have = count;
    return true;
  }
  // Not owned: the caller keeps the storage alive and open while lines are read.
  VekZStorage* m_Storage;
  char m_Buffer[4096];
  int32_t m_At = 0;
  int32_t m_Have = 0;
};

// "%d %d %lf %lf %lf %lf %d %d" in the C locale; false unless all eight numbers are there.
bool ParseTableLine(const char* p, int32_t rows[2], double e[4], int32_t levels[2]) {
  // The && chain fixes the order of the scans and stops at the first failure, leaving later
  // outputs unset. Text after the eighth number is ignored.
  return VekZColorText::ScanInt(p, &rows[0]) && VekZColorText::ScanInt(p, &rows[1]) &&
         VekZColorText::ScanDouble(p, &e[0]) && VekZColorText::ScanDouble(p, &e[1]) &&
         VekZColorText::ScanDouble(p, &e[2]) && VekZColorText::ScanDouble(p, &e[3]) &&
         VekZColorText::ScanInt(p, &levels[0]) && VekZColorText::ScanInt(p, &levels[1]);
}

}  // namespace

int16_t VekZPGEqualizer::ReadConfiguration(VekZStorage* storage, uint16_t strength) {
  if (strength == 0) return 0;
  if (!storage) return -10004;
  EqualizerLineReader reader(storage);
  char line[512];
  int section = 0;  // 0 none, 1 hue, 2 saturation, 3 value
  int16_t result = 0;
  while (reader.Next(line)) {
    if (line[0] == ';' || line[0] == '\n') continue;
    // Section names are recognised only outside a section, and unknown lines there are skipped
    // without an error. A section ends only at [END]; another section name before it is handled as
    // a table line.
    if (section == 0) {
      if (strncasecmp(line, "[HTBL]", 6) == 0) section = 1;
      if (strncasecmp(line, "[STBL]", 6) == 0) section = 2;
      if (strncasecmp(line, "[VTBL]", 6) == 0) section = 3;
      continue;
    }
    if (strncasecmp(line, "[END]", 5) == 0) {
      section = 0;
      continue;
    }
    // Left uninitialised: the test below calls ParseTableLine first, and its || chain reads the
    // numbers only after all eight were scanned.
    int32_t rows[2], levels[2];
    double e[4];
    const int32_t rowCount = section == 1 ? 16 : 32;
    // Rows outside the kind's cells and exponents that cannot be raised to a power make
    // a bad line, as a line short of numbers does: nothing of it is written.
    if (!ParseTableLine(line, rows, e, levels) || rows[0] < 0 || rows[0] >= rowCount || rows[1] < 0 ||
        rows[1] >= rowCount || !UsableExponent(e[0]) || !UsableExponent(e[1]) || !UsableExponent(e[2]) ||
        !UsableExponent(e[3])) {
      // The error is remembered while reading goes on, so later good lines still take effect and
      // do not reset the status.
      result = -10005;
      continue;
    }
    if (section == 1) SetHconfiguration(rows[0], rows[1], e[0], e[1], e[2], e[3], levels[0], levels[1], strength);
    if (section == 2) SetSconfiguration(rows[0], rows[1], e[0], e[1], e[2], e[3], levels[0], levels[1], strength);
    if (section == 3) SetVconfiguration(rows[0], rows[1], e[0], e[1], e[2], e[3], levels[0], levels[1], strength);
  }
  return result;
}

int16_t VekZPGEqualizer::ReadConfiguration(const char* path, uint16_t strength) {
  // Tested before the path, so a null path with strength 0 answers 0.
  if (strength == 0) return 0;
  if (!path) return -10004;
  const tOSXFileSpec spec(path);
  std::unique_ptr<VekZStorageFile> file(VekZStorageTools::CreateStorageFile(&spec));
  if (!file || file->Open(VekZFile::OPEN_PERM_READ) != 0) return -10004;
  const int16_t status = ReadConfiguration(file.get(), strength);
  file->Close();
  return status;
}

namespace {

// The blended result of one kind for the value x: rows chosen by rowValue (hue: 32 bands
// of 8 that wrap; else 16 bands of 16), cells by cellValue (16 bands of 16).
template <bool kHueRows>
inline __attribute__((always_inline)) int Blend(const VekZPGEqualizer::Cell (*rows)[16], int rowValue,
                                                int cellValue, int x) {
  int r0, r1, w0;
  if (kHueRows) {
    r0 = rowValue >> 3;
    // The hue is circular, so row 31 blends into row 0: for 250, r0 = 31, r1 = 0 and w0 = 2 * 32 =
    // 64.
    r1 = (r0 + 1) & 31;
    w0 = (rowValue & 7) * 32;
  } else {
    r0 = rowValue >> 4;
    // The top band has no neighbour and blends with itself, which keeps the index at 15 and makes
    // the weight irrelevant.
    r1 = rowValue < 240 ? r0 + 1 : r0;
    w0 = (rowValue & 15) * 16;
  }
  const int c0 = cellValue >> 4;
  const int c1 = cellValue < 240 ? c0 + 1 : c0;
  const int w1 = (cellValue & 15) * 16;
  const int c00 = rows[r0][c0].m_pLut[x], c10 = rows[r1][c0].m_pLut[x];
  const int c01 = rows[r0][c1].m_pLut[x], c11 = rows[r1][c1].m_pLut[x];
  // Each weight pair sums to 255, so the total weight is 255 * 255 = 65025. Four equal entries
  // therefore return exactly their value, and the largest sum, 255 * 65025 = 16581375, fits
  // easily.
  const unsigned sum = static_cast<unsigned>((c00 * (255 - w0) + c10 * w0) * (255 - w1) +
                                             (c01 * (255 - w0) + c11 * w0) * w1);
  return static_cast<int>(sum / 65025u);
}

}  // namespace

// All three results come from the original h, s and v, never from one already equalised, so their
// order does not matter.
void VekZPGEqualizer::Equalise(int h, int s, int v, bool hue, bool sat, bool val, int* h2, int* s2, int* v2) const {
  *h2 = hue ? Blend<false>(m_HTbl, s, v, h) : h;
  *s2 = sat ? Blend<true>(m_STbl, h, v, s) : s;
  *v2 = val ? Blend<true>(m_VTbl, h, s, v) : v;
}

void VekZPGEqualizer::ConvertSV(_VEKZPIXEL32* p, int32_t count, const _VEKZPIXEL32* mask) const {
  if (count <= 0) return;
  if (!mask) {
    auto* bytes = reinterpret_cast<unsigned char*>(p);
    // Without a mask the run is turned into HSV in place: until HSV2BGR below, the first three
    // bytes of each pixel hold h, s and v, and every pixel makes the round trip.
    VekZColor::BGR2HSV(bytes, count, 4);
    for (int32_t i = 0; i < count; ++i) {
      unsigned char* q = bytes + 4 * i;
      int h2, s2, v2;
      Equalise(q[0], q[1], q[2], false, true, true, &h2, &s2, &v2);
      q[1] = static_cast<unsigned char>(s2);
      q[2] = static_cast<unsigned char>(v2);
    }
    VekZColor::HSV2BGR(bytes, count, 4);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    int h, s, v, h2, s2, v2;
    VekZSpeed::BGR2HSV8(p[i].b, p[i].g, p[i].r, &h, &s, &v);
    Equalise(h, s, v, false, true, true, &h2, &s2, &v2);
    // Unchanged pixels keep their original bytes, since 8-bit HSV and back need not reproduce
    // them.
    if ((s2 != s || v2 != v) && mask[i].b != 0) {
      unsigned char bgr[3];
      VekZSpeed::HSV2BGR8(h, s2, v2, bgr);
      p[i].b = bgr[0];
      p[i].g = bgr[1];
      p[i].r = bgr[2];
    }
  }
}

int16_t VekZPGEqualizer::Convert(_VEKZPIXEL32* p, int32_t count, const _VEKZPIXEL32* mask) const {
  if (m_bHIdentity) {
    // The bulk route serves only the case where both saturation and value are active; with just
    // one of them the general loop below runs.
    if (!m_bSIdentity && !m_bVIdentity) {
      ConvertSV(p, count, mask);
      return 0;
    }
    if (m_bSIdentity && m_bVIdentity) return 0;
  }
  // Neighbouring pixels are often equal: the last colour's result is kept (-1: none yet).
  int32_t lastIn = -1;
  bool lastChanged = false;
  unsigned char bgr[3] = {};
  for (int32_t i = 0; i < count; ++i) {
    const int32_t in = p[i].b | (p[i].g << 8) | (p[i].r << 16);
    // The key leaves out alpha and the mask: a masked-out pixel still refreshes the kept result,
    // which the next equal pixel can use. A 24-bit key is never -1, so the first pixel is always
    // computed.
    if (in != lastIn) {
      int h, s, v, h2, s2, v2;
      VekZSpeed::BGR2HSV8(p[i].b, p[i].g, p[i].r, &h, &s, &v);
      Equalise(h, s, v, !m_bHIdentity, !m_bSIdentity, !m_bVIdentity, &h2, &s2, &v2);
      lastIn = in;
      lastChanged = h2 != h || s2 != s || v2 != v;
      // bgr is valid only while lastChanged is true; otherwise it may hold an earlier colour's
      // result.
      if (lastChanged) VekZSpeed::HSV2BGR8(h2, s2, v2, bgr);
    }
    if (lastChanged && (!mask || mask[i].b != 0)) {
      p[i].b = bgr[0];
      p[i].g = bgr[1];
      p[i].r = bgr[2];
    }
  }
  return 0;
}

// Unlike the array form, this takes the HSV round trip even when nothing is configured, so an
// unchanged colour may come back slightly rounded.
_VEKZPIXEL24 VekZPGEqualizer::Convert(const _VEKZPIXEL24& p) const {
  int h, s, v, h2, s2, v2;
  VekZSpeed::BGR2HSV8(p.b, p.g, p.r, &h, &s, &v);
  Equalise(h, s, v, !m_bHIdentity, !m_bSIdentity, !m_bVIdentity, &h2, &s2, &v2);
  unsigned char bgr[3];
  VekZSpeed::HSV2BGR8(h2, s2, v2, bgr);
  return {bgr[0], bgr[1], bgr[2]};
}
