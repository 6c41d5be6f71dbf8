/*
 * Reads the lookup tables of a tag in place by turning channel, grid and index numbers into one
 * running entry position. The constructors of the two element classes take the bytes and then run
 * calcCounts, whose products tell where the CLUT and the output tables begin. The table accessors
 * build a position from those counts and hand it to entryAt, which checks it against the bytes
 * held. DumpDetail prints through the same accessors.
 */
#include "VekZcmsLut.h"

#include <cstring>
#include <string>

#include "VekZEndian.h"
#include "VekZString.h"
#include "VekZcmsDump.h"
#include "VekZcmsValue.h"

VekZcmsElementLut::VekZcmsElementLut(uint32_t tableStart, uint32_t entryWidth)
    : m_inputElemCount(0), m_clutElemCount(0), m_clutElemCount64(0), m_tableStart(tableStart),
      m_entryWidth(entryWidth) {}

// Must run after take, since the channel and grid numbers come from the held bytes. Three inputs,
// three outputs and a grid of 33 give a CLUT count of 3 x 33 x 33 x 33 = 107811.
void VekZcmsElementLut::calcCounts() {
  m_inputElemCount = _InputEntry() * _InputChannel();
  // G^I grows past any tag quickly; stop multiplying once it passes 2^40.
  uint64_t clut = _OutputChannel();
  uint32_t g = ClutNum();
  for (uint32_t i = 0; i < _InputChannel() && clut; ++i) {
    clut *= g;
    // A product of at most 2^40 times a one-byte grid number stays below 2^48, so the
    // multiplication cannot wrap before this test.
    if (clut > (uint64_t{1} << 40)) {
      clut = uint64_t{1} << 40;
      break;
    }
  }
  m_clutElemCount64 = clut;
  m_clutElemCount = clut > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clut);
}

// The first coordinate varies slowest and the output channel fastest. For a lut8 with G = 33, O =
// 3 and 768 input entries, (1, 0, 2, 1) gives 768 + ((33 + 0) x 33 + 2) x 3 + 1 = 4042.
uint64_t VekZcmsElementLut::_ClutPoint(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
  uint64_t g = ClutNum();
  return m_inputElemCount + ((a * g + b) * g + c) * _OutputChannel() + d;
}

uint64_t VekZcmsElementLut::entriesHeld() const {
  if (!m_pData || m_size <= m_tableStart) return 0;
  // The division drops a trailing half entry: 57 bytes of a lut16 hold (57 - 52) / 2 = 2 entries.
  return (m_size - m_tableStart) / m_entryWidth;
}

uint32_t VekZcmsElementLut::entryAt(uint64_t position) const {
  if (position >= entriesHeld()) return 0;
  const unsigned char* p = m_pData + m_tableStart + position * m_entryWidth;
  return m_entryWidth == 1 ? *p : VekZEndianBig::GetWORD(p);
}

double VekZcmsElementLut::matrixAt(uint32_t row, uint32_t column) const {
  if (row > 2 || column > 2) return 0.0;
  // Rows are stored one after another, so row 1, column 2 lies at 12 + 4 x 5 = 32.
  const unsigned char* p = at(12 + 4 * (3 * row + column), 4);
  if (!p) return 0.0;
  uint32_t stored;
  memcpy(&stored, p, 4);
  return VekZcmsValueS15Fixed16::ToFLT64(stored);
}

VekZMatrix3 VekZcmsElementLut::e_matrix() const {
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = e(r, c);
  return m;
}

bool VekZcmsElementLut::DumpTo(VekZString& str) const {
  std::string body;
  {
    VekZcmsStCLocale c;
    VekZcmsAppendf(body,
                   "channels:i=%d o=%d\r\nentries :i=%d o=%d c=%d\r\n--- matrix ---\r\n%f %f %f\r\n%f %f %f\r\n%f "
                   "%f %f\r\n",
                   static_cast<int>(InputChannel()), static_cast<int>(OutputChannel()),
                   static_cast<int>(InputEntry()), static_cast<int>(OutputEntry()), static_cast<int>(ClutNum()),
                   e(0, 0), e(0, 1), e(0, 2), e(1, 0), e(1, 1), e(1, 2), e(2, 0), e(2, 1), e(2, 2));
  }
  str = body.c_str();
  VekZcmsElement::DumpTo(str);
  return true;
}

bool VekZcmsElementLut::DumpDetail(VekZString& str) const {
  std::string out;
  VekZcmsStCLocale locale;
  const uint64_t held = entriesHeld();
  const uint32_t ni = InputEntry(), no = OutputEntry(), ic = InputChannel(), oc = OutputChannel();
  const uint32_t g = ClutNum();
  out += "--- Input Table ---";
  // A text line shows one index across the channels, while the tag stores each channel's table
  // whole. The bound on held covers the first channel; entries of later channels beyond the bytes
  // print as 0.
  for (uint32_t n = 0; n < ni && n < held; ++n) {
    VekZcmsAppendf(out, "\r\n%5d :", static_cast<int>(n));
    for (uint32_t ch = 0; ch < ic; ++ch) VekZcmsAppendf(out, " %5d", static_cast<int>(InputTableOf(ch, n)));
  }
  out += "\r\n--- CLUT:Color LookUp Table ---";
  bool inside = true;
  for (uint32_t i = 0; g && inside && i < g; ++i) {
    for (uint32_t j = 0; inside && j < g; ++j) {
      VekZcmsAppendf(out, "\r\n[%5d,%5d]", static_cast<int>(i), static_cast<int>(j));
      for (uint32_t k = 0; k < g; ++k) {
        // The first grid point outside the bytes ends the walk; inside carries that out of the two
        // outer loops.
        if (_ClutPoint(i, j, k, 0) >= held) {
          inside = false;
          break;
        }
        VekZcmsAppendf(out, "\r\n%5d :", static_cast<int>(k));
        for (uint32_t l = 0; l < oc; ++l) {
          uint32_t v = CLUTof(i, j, k, l);
          VekZcmsAppendf(out, " %5d[%04X]", static_cast<int>(v), static_cast<unsigned>(v));
        }
      }
    }
  }
  out += "\r\n--- Output Table ---";
  // A CLUT count cut off at 2^40 puts this start beyond what a 32-bit size can hold, so no output
  // row is printed then.
  const uint64_t outStart = uint64_t{m_inputElemCount} + m_clutElemCount64;
  for (uint32_t n = 0; n < no && outStart + n < held; ++n) {
    VekZcmsAppendf(out, "\r\n%5d :", static_cast<int>(n));
    for (uint32_t ch = 0; ch < oc; ++ch) VekZcmsAppendf(out, " %5d", static_cast<int>(OutputTableOf(ch, n)));
  }
  str = out.c_str();
  return true;
}

VekZcmsElementLut8::VekZcmsElementLut8(unsigned char* data, uint32_t size) : VekZcmsElementLut(48, 1) {
  // calcCounts calls virtual methods, so it runs here and not in the base constructor, where they
  // are still pure.
  if (data && size > 50) {
    take(data, size);
    calcCounts();
  }
}

uint32_t VekZcmsElementLut8::InputTableOf(uint32_t channel, uint32_t index) const {
  if (!m_pData || channel >= _InputChannel() || index >= _InputEntry()) return 0;
  return entryAt(uint64_t{channel} * 256 + index);
}

uint32_t VekZcmsElementLut8::CLUTof(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
  if (!m_pData) return 0;
  // The byte moves into the high half of 16 bits: 0xFF becomes 0xFF00, not 0xFFFF.
  return entryAt(_ClutPoint(a, b, c, d)) << 8;
}

uint32_t VekZcmsElementLut8::OutputTableOf(uint32_t channel, uint32_t index) const {
  if (!m_pData || channel >= _OutputChannel() || index >= _OutputEntry()) return 0;
  return entryAt(uint64_t{m_inputElemCount} + m_clutElemCount64 + uint64_t{channel} * 256 + index);
}

// The tables start four bytes later than in a lut8, because the two entry counts at bytes 48 and
// 50 come first.
VekZcmsElementLut16::VekZcmsElementLut16(unsigned char* data, uint32_t size) : VekZcmsElementLut(52, 2) {
  if (data && size > 53) {
    take(data, size);
    calcCounts();
  }
}

uint32_t VekZcmsElementLut16::InputTableOf(uint32_t channel, uint32_t index) const {
  if (!m_pData || channel >= _InputChannel() || index >= _InputEntry()) return 0;
  // The entry count is the stride: with 1024 entries, index 5 of channel 2 is position 2053.
  return entryAt(uint64_t{channel} * _InputEntry() + index);
}

uint32_t VekZcmsElementLut16::CLUTof(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
  if (!m_pData) return 0;
  return entryAt(_ClutPoint(a, b, c, d));
}

uint32_t VekZcmsElementLut16::OutputTableOf(uint32_t channel, uint32_t index) const {
  if (!m_pData || channel >= _OutputChannel() || index >= _OutputEntry()) return 0;
  return entryAt(uint64_t{m_inputElemCount} + m_clutElemCount64 + uint64_t{channel} * _OutputEntry() + index);
}
