/*
 * Develops raw lines through a lookup: the judge turns each site into a pattern number, the
 * knowledge table for the site's colour class turns that into a pair of develop patterns, and the
 * raw developer applies them. Begin checks that the tables fit the judge before lines are
 * developed, and End frees the line buffers. Those buffers are shared members, so m_LineLock is
 * held for a whole line. Write and Read store the two tables in a fixed little-endian layout.
 */
#include "VekZBV2Develop.h"

#include <cmath>
#include <vector>

namespace vekzbv2develop {
namespace {

// Shifts make the stored byte order independent of the host: 0x01020304 is written as 04 03 02 01.
void PutLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The confidence one debug record gives (0..4095).
int32_t RecordConfidence(const VekZBV2DevelopDebugInfo& r) {
  if (r.samples <= 0 || r.noData) return 0;
  const double e = static_cast<double>(r.estimate);
  // An estimate of 0 gives 2047 for a record of its own but only 128 for one taken from a
  // sub-pattern. At 128 the results are 3070 and 1087 after truncation.
  const double d = r.fromSubPattern ? e * 1919.0 / 256.0 + 128.0 : e * 2047.0 / 256.0 + 2047.0;
  const double t = std::trunc(d);
  // The range is limited while the value is still a double, because converting one that does not
  // fit an int32_t is undefined.
  if (t < 0.0) return 0;
  if (t >= 4096.0) return 4095;
  return static_cast<int32_t>(t);
}

}  // namespace
}  // namespace vekzbv2develop

using namespace vekzbv2develop;

// The object is not owned and must outlive its use here; null returns to the built-in one.
int16_t VekZBV2Develop::SetRawDevelop(const VekZBV2RawDevelop* p) {
  m_pRawDevelop = p ? p : &m_RawDevelopBuiltIn;
  return 0;
}

int16_t VekZBV2Develop::SetRawJudge(VekZBV2RawJudge* p) {
  m_pRawJudge = p ? p : &m_RawJudgeBuiltIn;
  return 0;
}

// DevelopLine indexes the tables with the judge's numbers without a range check, so each table
// must have exactly as many entries as the judge has patterns. Call this again after changing the
// judge or the knowledge.
int16_t VekZBV2Develop::Begin() const {
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G})
    if (m_Knoledge[c].GetCount() != m_pRawJudge->GetJudgePatternNum(c) || !m_Knoledge[c].GetPtr()) return -1;
  return 0;
}

int16_t VekZBV2Develop::End() {
  // Waits for a running line, whose buffers would otherwise be freed while in use.
  std::lock_guard<std::mutex> hold(m_LineLock);
  m_JudgeLine.DeleteFunc();
  m_PatternLine.DeleteFunc();
  return 0;
}

// The weaker of the two directions decides: 3070 and 1087 give 1087. A direction without a record
// for this pattern counts as 0.
uint16_t VekZBV2Develop::Confidence(_COLORADDRESS2 c, int32_t judge) const {
  int32_t value = 4095;
  for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
    const VekZBuffer<VekZBV2DevelopDebugInfo>& info = m_DebugInfo[c][d];
    const int32_t v = (judge >= 0 && judge < info.GetCount()) ? RecordConfidence(info[judge]) : 0;
    if (v < value) value = v;
  }
  return static_cast<uint16_t>(value);
}

int16_t VekZBV2Develop::DevelopLine(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                                    int32_t count, int32_t step) {
  if (count <= 0) return 0;  // nothing to develop
  std::lock_guard<std::mutex> hold(m_LineLock);
  // The buffers only grow, so a shorter line reuses the longer allocation.
  if (m_JudgeLine.GetCount() < count) m_JudgeLine.Alloc(count);
  if (m_PatternLine.GetCount() < count) m_PatternLine.Alloc(count);
  if (!m_JudgeLine.GetPtr() || !m_PatternLine.GetPtr()) return -1;
  int32_t* judge = m_JudgeLine.GetPtr();
  _TWIN_INT16U* pattern = m_PatternLine.GetPtr();
  m_pRawJudge->JudgeLine(judge, rows, ca, count, step);
  const _TWIN_INT16U* table[2] = {m_Knoledge[CA2_RB].GetPtr(), m_Knoledge[CA2_G].GetPtr()};
  // The table is chosen per pixel, as the colour class depends on the address at source column i *
  // step, not at output index i.
  for (int32_t i = 0; i < count; ++i)
    pattern[i] = table[VekZBV2SiteClass(VekZBV2LineAddress(ca, i * step))][judge[i]];
  m_pRawDevelop->DevelopLine(out, rows, ca, pattern, count, step);
  // Alpha is set after the raw developer has run, so these values are the final ones. Read empties
  // the debug records, so after loading a file even confidence mode takes the constant branch.
  if (m_DebugMode == kDebugConfidence && m_DebugInfo[CA2_RB][DC_H].GetCount() > 0) {
    for (int32_t i = 0; i < count; ++i)
      out[i].a = Confidence(VekZBV2SiteClass(VekZBV2LineAddress(ca, i * step)), judge[i]);
  } else {
    for (int32_t i = 0; i < count; ++i) out[i].a = 4095;
  }
  return 0;
}

int16_t VekZBV2Develop::Write(VekZStorage* storage) const {
  if (!storage) return -1;
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    const VekZBuffer<_TWIN_INT16U>& table = m_Knoledge[c];
    const int32_t n = table.GetCount();
    if (n <= 0 || !table.GetPtr()) return -1;
    // One table is a 4-byte count followed by 4 bytes per pattern, so 3 patterns take 16 bytes. An
    // entry {0x0102, 0x0304} is stored as 02 01 04 03. Read expects the tables in this same order,
    // CA2_RB first.
    std::vector<unsigned char> bytes(4 + 4 * static_cast<size_t>(n));
    PutLE32(bytes.data(), static_cast<uint32_t>(n));
    for (int32_t j = 0; j < n; ++j) {
      unsigned char* p = bytes.data() + 4 + 4 * static_cast<size_t>(j);
      p[0] = static_cast<unsigned char>(table[j].v[0]);
      p[1] = static_cast<unsigned char>(table[j].v[0] >> 8);
      p[2] = static_cast<unsigned char>(table[j].v[1]);
      p[3] = static_cast<unsigned char>(table[j].v[1] >> 8);
    }
    const int16_t status = VekZStorageTools::WriteStorage(storage, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZBV2Develop::ReadTable(VekZStorage* storage, _COLORADDRESS2 c, VekZBuffer<_TWIN_INT16U>* fresh) const {
  unsigned char head[4];
  if (VekZStorageTools::ReadStorage(storage, head, 4) != 0) return -1;
  const int32_t n = static_cast<int32_t>(GetLE32(head));
  // A stored count of 0x80000000 or more turns negative and is refused. Requiring the judge's own
  // count also bounds the allocations below.
  if (n <= 0 || n != m_pRawJudge->GetJudgePatternNum(c)) return -1;
  std::vector<unsigned char> bytes;
  try {
    bytes.resize(4 * static_cast<size_t>(n));
  } catch (...) {
    return -1;
  }
  if (VekZStorageTools::ReadStorage(storage, bytes.data(), 4 * n) != 0) return -1;
  if (!fresh->Alloc(n)) return -1;
  const _TWIN_INT16U limit = m_pRawDevelop->GetDevelopPatternNum(c);
  for (int32_t j = 0; j < n; ++j) {
    const unsigned char* p = bytes.data() + 4 * static_cast<size_t>(j);
    const uint16_t h = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const uint16_t v = static_cast<uint16_t>(p[2] | (p[3] << 8));
    // Checked once here because DevelopLine passes the pairs on unchecked. With a limit of 100,
    // the values 0 to 99 are accepted.
    if (h >= limit.v[DC_H] || v >= limit.v[DC_V]) return -1;  // outside the develop tables
    (*fresh)[j] = _TWIN_INT16U{{h, v}};
  }
  return 0;
}

int16_t VekZBV2Develop::Read(VekZStorage* storage) {
  if (!storage) return -1;
  VekZBuffer<_TWIN_INT16U> fresh[2];
  // Both tables are parsed into temporaries first, so an error in the second cannot leave new and
  // old knowledge mixed.
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G})
    if (ReadTable(storage, c, &fresh[c]) != 0) return -1;
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    m_Knoledge[c].Adopt(fresh[c]);
    // The debug records describe the replaced knowledge and are not in the file, so they are
    // dropped with it.
    m_DebugInfo[c][DC_H].DeleteFunc();
    m_DebugInfo[c][DC_V].DeleteFunc();
  }
  return 0;
}
