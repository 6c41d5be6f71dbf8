/*
 * Learns which develop pattern suits each judge pattern, by turning full-colour reference pixels
 * into simulated Bayer windows and measuring how well each candidate restores the known colours. A
 * scan sizes its accumulators from the judge in force, so the judge and the develop catalogue have
 * to be set before Begin or Read. ScanLine and ScanPixel then feed LearnPixel, which brackets the
 * scores of one pixel between an accumulator's Begin and End. The accumulators can be saved and
 * reloaded through Write and Read. SetKnoledge finally reduces them to one H and one V develop
 * pattern per judge pattern, falling back on related judge patterns or the catalogue default where
 * samples are lacking.
 */
#include "VekZBV2Scan.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "VekZBV2Develop.h"

namespace vekzbv2scan {
namespace {

// Shifting the bytes out one by one keeps the file little-endian whatever the byte order of the
// host: 0x00000102 is written as 02 01 00 00.
int16_t WriteLE32(VekZStorage* storage, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  return VekZStorageTools::WriteStorage(storage, b, 4);
}

int16_t ReadLE32(VekZStorage* storage, uint32_t* v) {
  unsigned char b[4];
  const int16_t status = VekZStorageTools::ReadStorage(storage, b, 4);
  // On a failed read *v keeps its old value, so callers must test the status before using it.
  if (status != 0) return status;
  *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
       (static_cast<uint32_t>(b[3]) << 24);
  return 0;
}

// The channel of a pixel that holds the colour of a colour address (0 red, 3 blue, else green).
uint16_t& ChannelOf(_VEKZPIXEL64* p, int32_t address) {
  return address == 0 ? p->r : address == 3 ? p->b : p->g;
}
uint16_t ChannelOf(const _VEKZPIXEL64* p, int32_t address) {
  return address == 0 ? p->r : address == 3 ? p->b : p->g;
}

int32_t AbsDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

const char* BV2ReportAddressName(int32_t ca) {
  static const char* const kNames[] = {"R", "GinR", "GinB", "B"};
  return ca >= 0 && ca < 4 ? kNames[ca] : "UNKNOWN";
}

}  // namespace
}  // namespace vekzbv2scan

using namespace vekzbv2scan;

// ---- one judge pattern's accumulator ----

int16_t VekZBV2StoreDevelopPattern::Begin(uint16_t m) {
  // The sums are allocated on the first sample, so a judge pattern that no pixel hits keeps a
  // pattern count of 0. Sums loaded by Read are continued, not cleared, provided the pattern count
  // matches.
  if (!m_Sums.GetPtr()) {
    if (m == 0 || !m_Sums.Alloc(m)) return -1;
    for (int32_t i = 0; i < m; ++i) m_Sums[i] = _SUM_ELEMENT{};
    // Read can leave a sample count behind without any sums, so the count restarts together with
    // the new sums.
    m_Samples = 0;
  } else if (m_Sums.GetCount() != m) {
    return -1;
  }
  // The flag describes the current sample only: AddPoint clears it on the first positive score and
  // End reads it. Without this reset, one good sample would hide every later all-NG sample.
  m_bAllNG = 1;
  return 0;
}

void VekZBV2StoreDevelopPattern::AddPoint(uint16_t pattern, int32_t score) {
  // A pattern out of range is dropped silently and the sample stays open.
  if (pattern >= m_Sums.GetCount()) return;
  if (score <= 0) {
    ++m_Sums[pattern].ng;
  } else {
    m_Sums[pattern].point += static_cast<float>(score);
    m_bAllNG = 0;
  }
}

void VekZBV2StoreDevelopPattern::End() {
  ++m_Samples;
  if (m_bAllNG) ++m_AllNG;
}

int16_t VekZBV2StoreDevelopPattern::GetPoint(uint16_t pattern, double* average, double* ngRate) const {
  if (m_Samples <= 0 || pattern >= m_Sums.GetCount()) return -1;
  // The divisor is the number of all samples, NG ones included: scores of 256, 0 and 128 give an
  // average of 384 / 3 = 128 and an NG rate of 1 / 3.
  if (average) *average = static_cast<double>(m_Sums[pattern].point) / m_Samples;
  if (ngRate) *ngRate = static_cast<double>(m_Sums[pattern].ng) / m_Samples;
  return 0;
}

int16_t VekZBV2StoreDevelopPattern::GetResult(int32_t* samples, int32_t* allNG, double* average) const {
  if (samples) *samples = m_Samples;
  if (allNG) *allNG = m_AllNG;
  if (average) {
    // The two counts are already stored at this point, so they are valid even when the average
    // fails with -1.
    if (m_Samples <= 0) return -1;
    double sum = 0.0;
    for (int32_t i = 0; i < m_Sums.GetCount(); ++i) sum += static_cast<double>(m_Sums[i].point);
    *average = m_Sums.GetCount() > 0 ? sum / (static_cast<double>(m_Sums.GetCount()) * m_Samples) : 0.0;
  }
  return 0;
}

int16_t VekZBV2StoreDevelopPattern::GetMaxEstimatePatternNo(uint16_t* best, const int32_t* prior, double* bestEstimate,
                                                           int32_t ngPenalty, int32_t allNGPenalty) const {
  if (m_Samples <= 0) return -1;
  // Estimates can be negative through the NG penalty, so the search starts far below them instead
  // of at 0.
  double highest = -1e10;
  int32_t bestIndex = 0;
  for (int32_t i = 0; i < m_Sums.GetCount(); ++i) {
    // With 10 samples, a point sum of 2000, 2 NG and a penalty of 512 this gives (2000 - 1024) /
    // 10 = 97.6; a prior of 100 then moves it to 0.95 * 97.6 + 5 = 97.72. The prior array must
    // hold an entry for each allocated sum.
    double e = (static_cast<double>(m_Sums[i].point) - static_cast<double>(ngPenalty) * m_Sums[i].ng) / m_Samples;
    if (prior) e = 0.95 * e + 0.05 * prior[i];
    if (e > highest) {
      highest = e;
      bestIndex = i;
    }
  }
  if (best) *best = static_cast<uint16_t>(bestIndex);
  // The all-NG term is the same for every pattern, so it cannot change the winner and is applied
  // after the search. A penalty of 25 with 2 all-NG samples out of 100 lowers the reported
  // estimate by 50.
  if (bestEstimate)
    *bestEstimate = highest + (static_cast<double>(allNGPenalty) * m_AllNG * -100.0) / m_Samples;
  return 0;
}

int16_t VekZBV2StoreDevelopPattern::Read(VekZStorage* storage) {
  uint32_t u = 0;
  if (ReadLE32(storage, &u) != 0) return -1;
  const int32_t samples = static_cast<int32_t>(u);
  // The old contents go before the new record is parsed, so after a failure this accumulator holds
  // neither its former data nor a complete record.
  m_Sums.DeleteFunc();
  m_AllNG = 0;
  m_Samples = samples;
  // A judge pattern without samples takes only these four bytes in the file, which is why nothing
  // more is read here.
  if (samples <= 0) return 0;
  if (ReadLE32(storage, &u) != 0) return -1;
  const int32_t m = static_cast<int32_t>(u);
  if (m < 1) return 0;
  // Price the record before allocating: m sums and the all-NG count must be in the storage.
  const int64_t left = static_cast<int64_t>(storage->GetLength()) - storage->GetMarker();
  // Pattern numbers are 16 bits wide, hence the upper limit. The size is computed in 64 bits so a
  // huge count cannot wrap: m = 3 needs 3 * 8 + 4 = 28 more bytes.
  if (m > 0xffff || 8 * static_cast<int64_t>(m) + 4 > left) return -1;
  std::vector<unsigned char> bytes(8 * static_cast<size_t>(m));
  if (VekZStorageTools::ReadStorage(storage, bytes.data(), 8 * m) != 0) return -1;
  if (!m_Sums.Alloc(m)) return -1;
  for (int32_t i = 0; i < m; ++i) {
    const unsigned char* p = bytes.data() + 8 * static_cast<size_t>(i);
    const uint32_t f = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    const uint32_t n = static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) |
                       (static_cast<uint32_t>(p[6]) << 16) | (static_cast<uint32_t>(p[7]) << 24);
    // The float travels as its bit pattern; memcpy moves the bits without a numeric conversion,
    // and Write does the reverse.
    std::memcpy(&m_Sums[i].point, &f, 4);
    m_Sums[i].ng = static_cast<int32_t>(n);
  }
  if (ReadLE32(storage, &u) != 0) return -1;
  m_AllNG = static_cast<int32_t>(u);
  return 0;
}

int16_t VekZBV2StoreDevelopPattern::Write(VekZStorage* storage) const {
  int16_t status = WriteLE32(storage, static_cast<uint32_t>(m_Samples));
  // The early exits here and after the pattern count must match those in Read, or each following
  // record would be read from the wrong position.
  if (status != 0 || m_Samples <= 0) return status;
  const int32_t m = m_Sums.GetCount();
  if ((status = WriteLE32(storage, static_cast<uint32_t>(m))) != 0 || m < 1) return status;
  std::vector<unsigned char> bytes(8 * static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) {
    uint32_t f;
    std::memcpy(&f, &m_Sums[i].point, 4);
    const uint32_t n = static_cast<uint32_t>(m_Sums[i].ng);
    unsigned char* p = bytes.data() + 8 * static_cast<size_t>(i);
    for (int k = 0; k < 4; ++k) {
      p[k] = static_cast<unsigned char>(f >> (8 * k));
      p[4 + k] = static_cast<unsigned char>(n >> (8 * k));
    }
  }
  if ((status = VekZStorageTools::WriteStorage(storage, bytes.data(), 8 * m)) != 0) return status;
  return WriteLE32(storage, static_cast<uint32_t>(m_AllNG));
}

// ---- the scan ----

int16_t VekZBV2Scan::SetRawDevelop(const VekZBV2RawDevelop* p) {
  // Null selects the built-in catalogue. Only the pointer is kept, so the caller's object must
  // outlive its use by the scan.
  m_pRawDevelop = p ? p : &m_RawDevelopBuiltIn;
  return 0;
}

int16_t VekZBV2Scan::SetRawJudge(VekZBV2RawJudge* p) {
  // The accumulators are sized from the judge's pattern count, so changing the judge calls for a
  // new Begin.
  m_pRawJudge = p ? p : &m_RawJudgeBuiltIn;
  return 0;
}

int16_t VekZBV2Scan::SetEstimateAllowance(int32_t low, int32_t high) {
  m_EstimateLow = low;
  m_EstimateHigh = high;
  return 0;
}

int16_t VekZBV2Scan::DisposeResult() {
  for (auto& byClass : m_Store)
    for (auto& store : byClass) store.DeleteFunc();
  return 0;
}

int16_t VekZBV2Scan::Begin() {
  DisposeResult();
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    const int32_t n = m_pRawJudge->GetJudgePatternNum(c);
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
      // When one allocation fails, the arrays already made are released too, so a partial set is
      // never left for scanning or Write.
      if (!m_Store[c][d].Alloc(n)) {
        DisposeResult();
        return -1;
      }
    }
  }
  return 0;
}

const VekZBV2StoreDevelopPattern* VekZBV2Scan::GetResult(int32_t* developPatterns, int32_t* judgePatterns,
                                                         _COLORADDRESS2 c, _DEVELOPCOLOR d) const {
  // The develop count comes from the catalogue, not from the accumulators, which may hold no sums
  // yet. The returned array stays owned by the scan.
  if (developPatterns) *developPatterns = m_pRawDevelop->GetDevelopPatternNum(c).v[d];
  if (judgePatterns) *judgePatterns = m_Store[c][d].GetCount();
  return m_Store[c][d].GetPtr();
}

int32_t VekZBV2Scan::Score(int32_t d) const {
  if (d <= m_EstimateLow) return 256;
  // With the default allowances 34 and 819, a difference of 200 scores 619 * 256 / 785 = 201. The
  // division truncates, so 816 to 818 already score 0 and count as NG. The divisor cannot be 0,
  // because this branch needs low < d < high.
  if (d < m_EstimateHigh) return ((m_EstimateHigh - d) * 256) / (m_EstimateHigh - m_EstimateLow);
  return 0;
}

void VekZBV2Scan::CalcPoint(const _VEKZPIXEL64* truth, const _VEKZPIXEL64* developed, _COLORADDRESS ca,
                            int32_t* scoreH, int32_t* scoreV) const {
  // Each develop colour is scored on its own channel alone, so the other channels of the developed
  // pixel may hold anything. A null score pointer skips that colour, which lets LearnPixel score H
  // and V in separate passes.
  const int32_t h = m_pRawDevelop->GetDevelopedColorAddress(ca, DC_H);
  const int32_t v = m_pRawDevelop->GetDevelopedColorAddress(ca, DC_V);
  if (scoreH) *scoreH = Score(AbsDiff(ChannelOf(truth, h), ChannelOf(developed, h)));
  if (scoreV) *scoreV = Score(AbsDiff(ChannelOf(truth, v), ChannelOf(developed, v)));
}

void VekZBV2Scan::SimulateWindow(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x,
                                 _VEKZBV2_RAWPIXEL window[7][7]) {
  for (int32_t dy = -3; dy <= 3; ++dy) {
    for (int32_t dx = -3; dx <= 3; ++dx) {
      // The rows start three pixels left of column 0, so column x reads indices x to x + 6 and a
      // line of count columns needs count + 6 pixels.
      const _VEKZPIXEL64& p = rows[3 + dy][x + 3 + dx];
      // Bit 0 of the address flips with each odd column step and bit 1 with each odd row step.
      // From a red centre (0), the right neighbour is 1 (green), the one below is 2 (green) and
      // the diagonal is 3 (blue). The masks also work for negative offsets, as -3 & 1 is 1.
      const int32_t phase = ca ^ (2 * (dy & 1) + (dx & 1));
      window[3 + dy][3 + dx] = phase == 0 ? p.r : phase == 3 ? p.b : p.g;
    }
  }
}

int16_t VekZBV2Scan::LearnPixel(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x, _VEKZPIXEL64* out,
                                bool accumulate, VekZStorage* report) const {
  int16_t written = 0;
  // Does nothing without a report. The first failing write is remembered and suppresses the later
  // lines, while the learning itself carries on.
  auto put = [&](const char* format, auto... values) {
    if (!report || written != 0) return;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    written = VekZStorageTools::WriteString(report, buffer);
  };
  _VEKZBV2_RAWPIXEL window[7][7];
  SimulateWindow(rows, ca, x, window);
  const _VEKZBV2_RAWPIXEL* raw[7];
  for (int k = 0; k < 7; ++k) raw[k] = window[k];
  const _VEKZPIXEL64& truth = rows[3][x + 3];
  int32_t judge = 0;
  m_pRawJudge->JudgePixel(&judge, raw, ca, 0);
  const _COLORADDRESS2 c = VekZBV2SiteClass(ca);
  const _TWIN_INT16U n = m_pRawDevelop->GetDevelopPatternNum(c);
  VekZBV2StoreDevelopPattern* storeH = nullptr;
  VekZBV2StoreDevelopPattern* storeV = nullptr;
  if (accumulate) {
    // The judge's result indexes the accumulators directly, so it is checked against both arrays
    // before use. Leaving here changes no counts and does not touch out.
    if (judge < 0 || judge >= m_Store[c][DC_H].GetCount() || judge >= m_Store[c][DC_V].GetCount()) return -1;
    storeH = &m_Store[c][DC_H][judge];
    storeV = &m_Store[c][DC_V][judge];
    if (storeH->Begin(n.v[DC_H]) != 0 || storeV->Begin(n.v[DC_V]) != 0) return -1;
  }
  // The site's own colour is not developed: out receives the centre sample of the window for it.
  const int32_t own = (ca == 1 || ca == 2 || ca == 3) ? ca : 0;
  const int32_t addrH = m_pRawDevelop->GetDevelopedColorAddress(ca, DC_H);
  const int32_t addrV = m_pRawDevelop->GetDevelopedColorAddress(ca, DC_V);
  const _TWIN_INT16U numbers = m_pRawDevelop->GetDevelopPatternNum(ca);
  put("COLORADDRESS = %s\r\n", BV2ReportAddressName(ca));
  put("JudgePatternNo = %d\r\n", judge);
  put("DevelopPatternNum = %d, %d\r\n", numbers.v[0], numbers.v[1]);
  put("Develop = %s -> %s\r\n", BV2ReportAddressName(ca), BV2ReportAddressName(addrH));
  put("%s", "\t  D-PAT\t  POINT\tD-VALUE\tdevelop desc.\r\n");
  _VEKZPIXEL64 developed{0, 0, 0, 0};
  int32_t bestH = 0, bestScoreH = -1;
  for (uint16_t h = 0; h < n.v[DC_H]; ++h) {
    // The V pattern is fixed at 0 in this pass, since only the H colour is scored.
    m_pRawDevelop->DevelopPixel(&developed, raw, ca, _TWIN_INT16U{{h, 0}}, 0);
    int32_t score = 0;
    CalcPoint(&truth, &developed, ca, &score, nullptr);
    if (storeH) storeH->AddPoint(h, score);
    put("\t%7d\t%7d\t%7d\t%s\r\n", h, score, ChannelOf(&developed, addrH), m_pRawDevelop->GetDevelopPatternString(c, DC_H, h));
    // Starting from -1 lets the first pattern win even with a score of 0, so out gets a value when
    // all patterns are NG. The strict comparison keeps the lowest number among equal scores.
    if (score > bestScoreH) {
      bestScoreH = score;
      bestH = h;
      if (out) {
        ChannelOf(out, addrH) = ChannelOf(&developed, addrH);
        ChannelOf(out, own) = window[3][3];
      }
    }
  }
  if (storeH) storeH->End();
  put("\tMax D-PAT=%d\tPOINT=%d\r\n", bestH, bestScoreH);
  put("Develop = %s -> %s\r\n", BV2ReportAddressName(ca), BV2ReportAddressName(addrV));
  put("%s", "\t  D-PAT\t  POINT\tD-VALUE\tdevelop desc.\r\n");
  // Maps the score range 0 to 256 onto 0 to 4095; a score of 201 becomes 3215. This is provisional
  // until the V score is known.
  if (out) out->a = static_cast<uint16_t>(bestScoreH * 4095 / 256);
  int32_t bestScoreV = -1, bestV = 0;
  for (uint16_t v = 0; v < n.v[DC_V]; ++v) {
    // The V patterns are tried on top of the H pattern that has just won, so the H pass must be
    // complete before this loop.
    m_pRawDevelop->DevelopPixel(&developed, raw, ca, _TWIN_INT16U{{static_cast<uint16_t>(bestH), v}}, 0);
    int32_t score = 0;
    CalcPoint(&truth, &developed, ca, nullptr, &score);
    if (storeV) storeV->AddPoint(v, score);
    put("\t%7d\t%7d\t%7d\t%s\r\n", v, score, ChannelOf(&developed, addrV), m_pRawDevelop->GetDevelopPatternString(c, DC_V, v));
    if (score > bestScoreV) {
      bestScoreV = score;
      bestV = v;
      if (out) ChannelOf(out, addrV) = ChannelOf(&developed, addrV);
    }
  }
  if (storeV) storeV->End();
  if (out) {
    const int32_t a = bestScoreV * 4095 / 256;
    // The fourth channel keeps the weaker of the two results: an H score of 256 and a V score of
    // 128 give 2047.
    if (a < out->a) out->a = static_cast<uint16_t>(a);
  }
  put("\tMax D-PAT=%d\tPOINT=%d\r\n", bestV, bestScoreV);
  put("REAL Pixel Value (R,G,B) = (%4d, %4d, %4d)\r\n", truth.r, truth.g, truth.b);
  if (out) put("Developed Pixel Value    = (%4d, %4d, %4d)\r\n", out->r, out->g, out->b);
  return written;
}

int16_t VekZBV2Scan::ScanPixelForDebug(VekZStorage* storage, const _VEKZPIXEL64* const* rows, _COLORADDRESS ca,
                                       int32_t x, _VEKZPIXEL64* out) const {
  // Without accumulation no store is looked up, so this also works before Begin.
  return LearnPixel(rows, ca, x, out, false, storage);
}

int16_t VekZBV2Scan::ScanPixel(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t x, _VEKZPIXEL64* out) {
  return LearnPixel(rows, ca, x, out, true);
}

int16_t VekZBV2Scan::ScanLine(const _VEKZPIXEL64* const* rows, _COLORADDRESS ca, int32_t count, _VEKZPIXEL64* out) {
  if (count < 1) return -1;
  for (int32_t i = 0; i < count; ++i) {
    // The colour address alternates along the line, so it is derived anew for each column. A
    // failure stops the line, but the columns before it stay learned.
    const int16_t status =
        ScanPixel(rows, static_cast<_COLORADDRESS>(VekZBV2LineAddress(ca, i)), i, out ? out + i : nullptr);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZBV2Scan::Write(VekZStorage* storage) const {
  if (!storage) return -1;
  // All four arrays are checked before the first byte goes out, so a missing one does not leave a
  // half-written file.
  for (const auto& byClass : m_Store)
    for (const auto& store : byClass)
      if (store.GetCount() <= 0 || !store.GetPtr()) return -1;
  for (const auto& byClass : m_Store) {
    for (const auto& store : byClass) {
      int16_t status = WriteLE32(storage, static_cast<uint32_t>(store.GetCount()));
      for (int32_t k = 0; status == 0 && k < store.GetCount(); ++k) status = store[k].Write(storage);
      if (status != 0) return status;
    }
  }
  return 0;
}

int16_t VekZBV2Scan::Read(VekZStorage* storage) {
  if (!storage) return -1;
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
      uint32_t u = 0;
      if (ReadLE32(storage, &u) != 0) return -1;
      const int32_t n = static_cast<int32_t>(u);
      // The records carry no judge identity, only their position, so the count must equal that of
      // the judge in force. The judge and the catalogue must therefore be set before reading.
      if (n <= 0 || n != m_pRawJudge->GetJudgePatternNum(c)) return -1;
      if (!m_Store[c][d].Alloc(n)) return -1;
      // Every record with samples must count the catalogue's develop patterns, so the knowledge
      // built from it never names a pattern outside the develop tables.
      const int32_t m = m_pRawDevelop->GetDevelopPatternNum(c).v[d];
      for (int32_t k = 0; k < n; ++k) {
        VekZBV2StoreDevelopPattern& store = m_Store[c][d][k];
        if (store.Read(storage) != 0) return -1;
        // A record without samples passes whatever its pattern count, as SetKnoledge finds a
        // substitute for it.
        if (store.GetSampleCount() > 0 && store.GetPatternCount() != m) return -1;
      }
    }
  }
  return 0;
}

// ---- the knowledge builder ----

int16_t VekZBV2Develop::SetKnoledge(const VekZBV2Scan* scan) {
  if (!scan) return -1;
  // Built into fresh tables and swapped in whole, so a failing build leaves the knowledge in
  // force as it was.
  VekZBuffer<_TWIN_INT16U> fresh[2];
  VekZBuffer<VekZBV2DevelopDebugInfo> debug[2][2];
  const bool keepDebug = (m_DebugMode & kDebugKeepInfo) != 0;
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    const int32_t j = m_pRawJudge->GetJudgePatternNum(c);
    const _TWIN_INT16U fallback = m_pRawDevelop->GetDefaultDevelopPattern(c);
    if (!fresh[c].Alloc(j)) return -1;
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
      int32_t m = 0, n = 0;
      const VekZBV2StoreDevelopPattern* stores = scan->GetResult(&m, &n, c, d);
      // The accumulators are indexed by judge pattern, so a scan made with a different number of
      // them cannot be used here.
      if (!stores || n != j) return -1;
      std::vector<int32_t> prior(static_cast<size_t>(m > 0 ? m : 0));
      for (int32_t i = 0; i < m; ++i) prior[static_cast<size_t>(i)] = m_pRawDevelop->GetEstimatePoint(c, d, i);
      if (keepDebug && !debug[c][d].Alloc(n)) return -1;
      for (int32_t k = 0; k < n; ++k) {
        uint16_t best = 0;
        double estimate = 0.0;
        VekZBV2DevelopDebugInfo record;
        const VekZBV2StoreDevelopPattern* from = &stores[k];
        // The pattern count is tested first because prior has exactly m entries, and the estimate
        // would read past them if the sums were longer. At 512, one NG sample costs twice what a
        // perfect score of 256 earns.
        bool found = from->GetPatternCount() == m && from->GetMaxEstimatePatternNo(&best, prior.data(), &estimate, 512, 25) == 0;
        // Without usable samples of its own, the pattern borrows from the judge's substitutes in
        // the order given. The first with data wins, and a number out of range ends the list.
        for (int32_t index = 0; !found; ++index) {
          const int32_t sub = m_pRawJudge->GetSubPattern(k, index);
          if (sub < 0 || sub >= n) break;
          from = &stores[sub];
          found = from->GetPatternCount() == m &&
                  from->GetMaxEstimatePatternNo(&best, prior.data(), &estimate, 512, 25) == 0;
          record.fromSubPattern = found ? 1 : 0;
        }
        if (found) {
          // Each pass over d fills one half of the entry, so H and V may come from different judge
          // patterns.
          fresh[c][k].v[d] = best;
          record.estimate = static_cast<float>(estimate);
          record.samples = from->GetSampleCount();
          record.allNG = from->GetAllNGCount();
        } else {
          fresh[c][k].v[d] = fallback.v[d];
          record = VekZBV2DevelopDebugInfo{};
          record.noData = 1;
        }
        if (keepDebug) debug[c][d][k] = record;
      }
    }
  }
  // Everything that can return -1 lies before this point, so both classes change together.
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    m_Knoledge[c].Adopt(fresh[c]);
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) m_DebugInfo[c][d].Adopt(debug[c][d]);
  }
  return 0;
}
