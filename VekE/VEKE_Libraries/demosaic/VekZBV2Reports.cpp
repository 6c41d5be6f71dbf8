// The BV2 developer's text reports for the authors of learned knowledge: the scan report,
// the develop histogram and the develop point report. Texts are CP932 with CR LF line ends.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <memory>
#include <vector>

#include "VekZBV2.h"
#include "VekZFile.h"
#include "VekZTccb.h"

namespace vekzbv2reports {
namespace {

// CP932 texts of the reports.
constexpr const char* kPixelsOfRB = "RB \x89\xe6\x91" "f\x82\xcc ";      // "RB 画素の "
// The literal is split before the f because f is a hex digit: unsplit, it would be read as part of
// the preceding \x91 escape.
constexpr const char* kPixelsOfG = "G  \x89\xe6\x91" "f\x82\xcc ";       // "G  画素の "
constexpr const char* kWhenFinding = "\x82\xf0\x8b\x81\x82\xdf\x82\xe9\x8f\xea\x8d\x87";  // "を求める場合"
constexpr const char* kFrom = " \x82\xa9\x82\xe7 ";                      // " から "
constexpr const char* kPatternsToDevelop =                               // " を現像するためのパターン"
    " \x82\xf0\x8c\xbb\x91\x9c\x82\xb7\x82\xe9\x82\xbd\x82\xdf\x82\xcc\x83p\x83^\x81[\x83\x93";

// The order of the names follows the address values 0 to 3. Any other address, including the -1
// for no colour filter, gives "UNKNOWN".
const char* AddressName(int32_t ca) {
  static const char* const kNames[] = {"R", "GinR", "GinB", "B"};
  return ca >= 0 && ca < 4 ? kNames[ca] : "UNKNOWN";
}

const char* ClassName(int32_t c) { return c == 0 ? "RB" : c == 1 ? "G" : "UNKNOWN"; }

// printf into the storage: 0 or the write's status.
int16_t Put(VekZStorage* storage, const char* format, ...) {
  // A text longer than 511 bytes is cut to fit and still written. Only a formatting error,
  // reported as a negative count, returns -1 here.
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return -1;
  return VekZStorageTools::WriteString(storage, buffer);
}

// Scales 0..4095 to 0..255, rounding down: 2048 gives 127. Values above the 12-bit range are
// clamped, so 5000, which scales to 311, becomes 255.
uint8_t To8BitForReport(int32_t v) {
  const int32_t e = v * 255 / 4095;
  return static_cast<uint8_t>(e < 0 ? 0 : e > 255 ? 255 : e);
}

// A file for a report: created (replaced) or, with append, opened for reading and writing at
// its end. 0 with *out set, or the failing status.
int16_t OpenReport(const void* fileRef, bool append, std::unique_ptr<VekZStorageFile>* out) {
  // A null reference takes the same path as a file object that could not be created: -1.
  VekZStorageFile* file = fileRef ? VekZStorageTools::CreateStorageFile(static_cast<const tOSXFileSpec*>(fileRef)) : nullptr;
  if (!file) return -1;
  std::unique_ptr<VekZStorageFile> held(file);
  int16_t status;
  if (append) {
    status = file->Create(VekZFile::OPEN_PERM_READWRITE);
    // When Create fails, the file may already exist, so Open is tried and its status replaces the
    // one from Create. The marker then goes to the end so that earlier reports in the file are
    // kept.
    if (status != 0) {
      status = file->Open(VekZFile::OPEN_PERM_READWRITE);
      if (status == 0) status = file->SetMarker(0, STORAGE_FROM_END);
    }
  } else {
    status = file->CreateOpen(VekZFile::OPEN_PERM_WRITE);
  }
  // Until this point held owns the file object, so a failing return deletes it and leaves *out
  // unchanged.
  if (status != 0) return status;
  *out = std::move(held);
  return 0;
}

}  // namespace
}  // namespace vekzbv2reports

using namespace vekzbv2reports;

// ---- line developer helpers ----

int16_t VekZBV2Develop::CalcHistgramDevelopPattern(VekZBuffer<_HIST_DEVELOP_PATTERN>* out, _COLORADDRESS2 c,
                                                   _DEVELOPCOLOR d) const {
  const VekZBuffer<_TWIN_INT16U>& table = m_Knoledge[c];
  const int32_t j = table.GetCount();
  const int32_t m = m_pRawDevelop->GetDevelopPatternNum(c).v[d];
  // The null test comes before Alloc, which also sets the size of the histogram: one entry per
  // develop pattern of the catalogue. An empty knowledge table gives -1.
  if (!out || j <= 0 || m <= 0 || !out->Alloc(m)) return -1;
  for (int32_t e = 0; e < m; ++e) {
    (*out)[e] = _HIST_DEVELOP_PATTERN{};
    (*out)[e].pattern = e;
  }
  const VekZBuffer<VekZBV2DevelopDebugInfo>& info = m_DebugInfo[c][d];
  // With debug records the histogram covers just the judge patterns that had samples of their own.
  // Without them it counts every knowledge entry.
  if (info.GetCount() > 0) {
    int32_t used = 0;
    for (int32_t k = 0; k < j && k < info.GetCount(); ++k) {
      const VekZBV2DevelopDebugInfo& r = info[k];
      // Entries taken from a sub-pattern or from the default say nothing about how often learning
      // chose a pattern, so they count neither in the shares nor in the divisor.
      if (r.noData || r.fromSubPattern) continue;
      ++used;
      const int32_t e = table[k].v[d];
      if (e >= m) continue;
      _HIST_DEVELOP_PATTERN& h = (*out)[e];
      // In this loop share is still a plain count, and averageEstimate a plain sum.
      h.share += 1.0;
      h.samples += r.samples;
      h.averageEstimate += r.estimate;
      if (r.estimate > h.maxEstimate) h.maxEstimate = r.estimate;
      if (r.estimate < h.minEstimate) h.minEstimate = r.estimate;
    }
    for (int32_t e = 0; e < m; ++e) {
      _HIST_DEVELOP_PATTERN& h = (*out)[e];
      // The average must be formed before share turns from a count into a fraction. Two of 8 used
      // entries with estimates 10 and 14 give an average of 24 / 2 = 12 and a share of 2 / 8 =
      // 0.25. Each judge pattern weighs the same, whatever its sample count.
      if (h.share > 0.0) h.averageEstimate /= h.share;
      if (used > 0) h.share /= used;
    }
  } else {
    // Without records just the shares are filled in; samples and estimates keep their initial
    // values. 64 of 256 entries give a share of 0.25.
    for (int32_t k = 0; k < j; ++k)
      if (table[k].v[d] < m) (*out)[table[k].v[d]].share += 1.0;
    for (int32_t e = 0; e < m; ++e) (*out)[e].share /= j;
  }
  return 0;
}

int16_t VekZBV2Develop::DevelopPixelForDebug(VekZStorage* storage, _VEKZPIXEL64* out,
                                             const _VEKZBV2_RAWPIXEL* const* window, _COLORADDRESS ca) const {
  // Begin confirms that both tables match the judge's pattern counts. A null storage is allowed:
  // the pixel is then developed without a report.
  if (Begin() != 0 || !out) return -1;
  int32_t judge = 0;
  m_pRawJudge->JudgePixel(&judge, window, ca, 0);
  const _COLORADDRESS2 c = VekZBV2SiteClass(ca);
  // The judge can be replaced through SetRawJudge, so its number is checked before it is used as
  // an index.
  if (judge < 0 || judge >= m_Knoledge[c].GetCount()) return -1;
  const _TWIN_INT16U pair = m_Knoledge[c][judge];
  m_pRawDevelop->DevelopPixel(out, window, ca, pair, 0);
  // DevelopPixel leaves the fourth channel unwritten, so it is set to the value a normal line run
  // gives.
  out->a = 4095;
  if (!storage) return 0;
  // The first failing write suppresses the rest and its status is returned. The developed pixel is
  // already in out by then.
  int16_t status = Put(storage, "COLORADDRESS = %s\r\n", AddressName(ca));
  if (status == 0) status = Put(storage, "JudgePatternNo = %d\r\n", judge);
  if (status == 0) status = Put(storage, "DevelopPatternNo = %d, %d\r\n", pair.v[0], pair.v[1]);
  if (status == 0)
    status = Put(storage, "\tDevelopPattern[DC_H] : %s\r\n", m_pRawDevelop->GetDevelopPatternString(c, DC_H, pair.v[0]));
  if (status == 0)
    status = Put(storage, "\tDevelopPattern[DC_V] : %s\r\n", m_pRawDevelop->GetDevelopPatternString(c, DC_V, pair.v[1]));
  return status;
}

// ---- the developer's reports ----

int16_t VekZBV2::DumpScanResult(VekZStorage* storage) const {
  if (!storage) return -1;
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
      int32_t m = 0, n = 0;
      // Here m is the number of develop patterns and n the number of judge patterns, with one
      // store for each of the n.
      const VekZBV2StoreDevelopPattern* stores = m_Scan.GetResult(&m, &n, c, d);
      if (!stores) return -1;
      std::vector<int32_t> prior;
      // A failed allocation is turned into the -1 status, so the exception does not leave the
      // method.
      try {
        prior.resize(static_cast<size_t>(m > 0 ? m : 0));
      } catch (...) {
        return -1;
      }
      // Collects the catalogue's prior score for each develop pattern, which the choice of the
      // best pattern below takes into account. The built-in catalogue gives 0 for each, favouring
      // none.
      for (int32_t i = 0; i < m; ++i) prior[static_cast<size_t>(i)] = m_Scan.GetRawDevelop()->GetEstimatePoint(c, d, i);
      // DC_V stands for blue or red at either site class, while DC_H is green at an R/B site and
      // red or blue at a G site.
      const char* colour = d == DC_V ? "DC_V(BR) " : c == CA2_RB ? "DC_H(G)  " : "DC_H(RB) ";
      int16_t status = Put(storage, "%s%s%s\r\n", c == CA2_RB ? kPixelsOfRB : kPixelsOfG, colour, kWhenFinding);
      if (status == 0) status = Put(storage, "\tJudgePatternNum = %d\r\n", n);
      if (status == 0)
        status = Put(storage, "\t\tPATTERN\t  COUNT\t  ALLNG\t  AVG. \t MaxEst\t MaxEst\t AVG( NG %%)\r\n");
      if (status == 0) status = Put(storage, "\t\t    NO.\t       \t  COUNT\t  POINT\t  D-PAT\t  POINT\t\r\n");
      int64_t sumSamples = 0, sumAllNG = 0;
      double sumEstimate = 0.0;
      int32_t rows = 0;
      for (int32_t k = 0; status == 0 && k < n; ++k) {
        int32_t samples = 0, allNG = 0;
        double average = 0.0, estimate = 0.0;
        uint16_t best = 0;
        // The store's pattern count has to equal m because the prior table is passed as a bare
        // pointer with m entries. A judge pattern failing one of these tests gets no line and is
        // left out of the totals and the coverage.
        if (stores[k].GetResult(&samples, &allNG, &average) != 0 ||
            stores[k].GetPatternCount() != m ||
            stores[k].GetMaxEstimatePatternNo(&best, prior.data(), &estimate, 512, 25) != 0)
          continue;
        status = Put(storage, "\t\t%7d\t%7d\t%7d\t%7.2f\t%7d\t%7.2f\t%s\r\n", k, samples, allNG, average, best, estimate,
                     m_Scan.GetRawDevelop()->GetDevelopPatternString(c, d, best));
        sumSamples += samples;
        sumAllNG += allNG;
        // The total line shows the mean of the estimates over the printed rows, not weighted by
        // samples.
        sumEstimate += estimate;
        ++rows;
      }
      if (status == 0) status = Put(storage, "\t\t-----------------------------------------------\r\n");
      // Without rows the average is 0.
      if (status == 0)
        status = Put(storage, "\t\t\t%7lld\t%7lld\t%7.2f\r\n", static_cast<long long>(sumSamples),
                     static_cast<long long>(sumAllNG), rows > 0 ? sumEstimate / rows : 0.0);
      // Coverage is the part of the judge patterns that got a line: 64 of 256 prints 25.000%. The
      // test on n avoids a division by zero.
      if (status == 0)
        status = Put(storage, "\t\tCOVER = %d/%d = %7.3f%%\r\n", rows, n, n > 0 ? rows * 100.0 / n : 0.0);
      if (status == 0) status = Put(storage, "\r\n");
      if (status != 0) return status;
    }
  }
  return 0;
}

int16_t VekZBV2::DumpScanResult(const void* fileRef) const {
  std::unique_ptr<VekZStorageFile> file;
  int16_t status = OpenReport(fileRef, false, &file);
  if (status != 0) return status;
  status = DumpScanResult(file.get());
  // The file is closed even after a failed write, and the write's status takes precedence over
  // that of closing.
  const int16_t closed = file->Close();
  return status != 0 ? status : closed;
}

int16_t VekZBV2::DumpDevelopHistogram(VekZStorage* storage) const {
  if (!storage) return -1;
  const VekZBV2RawDevelop* catalogue = m_Develop.GetRawDevelop();
  for (const _COLORADDRESS2 c : {CA2_RB, CA2_G}) {
    for (const _DEVELOPCOLOR d : {DC_H, DC_V}) {
      // The class is passed on as an address, so class 0 is asked as an R site and class 1 as G in
      // a red row. The headings therefore name GinR and B for RB, then R and B for G.
      int16_t status = Put(storage, "%s%s%s%s\r\n", ClassName(c), kFrom,
                           AddressName(catalogue->GetDevelopedColorAddress(static_cast<_COLORADDRESS>(c), d)),
                           kPatternsToDevelop);
      if (status != 0) return status;
      VekZBuffer<VekZBV2Develop::_HIST_DEVELOP_PATTERN> histogram;
      // A histogram that cannot be made is noted in the report and the remaining ones still
      // follow. Only a failing write ends the report.
      if (m_Develop.CalcHistgramDevelopPattern(&histogram, c, d) != 0) {
        if ((status = Put(storage, "ERROR\r\n")) != 0) return status;
        continue;
      }
      const int32_t m = histogram.GetCount();
      // A selection sort that does one pass per printed line: each pass swaps the largest
      // remaining share into place p. At most 100 lines are printed.
      for (int32_t p = 0; p < m && p < 100; ++p) {
        for (int32_t q = p + 1; q < m; ++q)
          if (histogram[q].share > histogram[p].share) std::swap(histogram[p], histogram[q]);
        const VekZBV2Develop::_HIST_DEVELOP_PATTERN& h = histogram[p];
        // The share at p is the largest one left, so once it is 0 the rest are 0 as well and
        // sorting can stop.
        if (!(h.share > 0.0)) break;
        // When there are no debug records, the sample count, average and maximum print as 0 and
        // the minimum as its initial 256.
        status = Put(storage, "%5d\t%7.4f%%\t%7d\t%7.3f\t%7.3f\t%7.3f\t%s\r\n", h.pattern, h.share * 100.0, h.samples,
                     h.averageEstimate, h.maxEstimate, h.minEstimate, catalogue->GetDevelopPatternString(c, d, h.pattern));
        if (status != 0) return status;
      }
    }
  }
  return 0;
}

int16_t VekZBV2::DumpDevelopHistogram(const void* fileRef) const {
  std::unique_ptr<VekZStorageFile> file;
  int16_t status = OpenReport(fileRef, false, &file);
  if (status != 0) return status;
  status = DumpDevelopHistogram(file.get());
  const int16_t closed = file->Close();
  return status != 0 ? status : closed;
}

namespace vekzbv2reports {
namespace {

// The 7 x 7 neighbourhood of point in 12-bit units, and the true pixel reduced to 8 bits (red,
// green, blue). 0, or -1 for a pixel that cannot be read.
int16_t ReadNeighbourhood(VekZTccb* image, const _VEKZPOINT& point, _VEKZPIXEL64 around[7][7], uint8_t truth[3]) {
  for (int32_t dy = -3; dy <= 3; ++dy) {
    for (int32_t dx = -3; dx <= 3; ++dx) {
      unsigned char bytes[8] = {};
      // One unreadable pixel fails the whole neighbourhood, because the 7 x 7 window is needed in
      // full.
      if (image->GetPixel(point.x + dx, point.y + dy, bytes) != 0) return -1;
      _VEKZPIXEL64& p = around[3 + dy][3 + dx];
      // Callers let through just 4 and 8 bytes per pixel, so the other branch can assume four
      // 16-bit channels.
      if (image->m_BytesPerPixel == 4) {
        // 8-bit channels are stretched to 12 bits, rounding down: 255 gives 4095 and 128 gives
        // 2055.
        p = _VEKZPIXEL64{static_cast<uint16_t>(bytes[0] * 4095 / 255), static_cast<uint16_t>(bytes[1] * 4095 / 255),
                         static_cast<uint16_t>(bytes[2] * 4095 / 255), 0};
        // The bytes are stored blue first, while truth is kept red first for printing.
        if (dx == 0 && dy == 0) truth[0] = bytes[2], truth[1] = bytes[1], truth[2] = bytes[0];
      } else {
        _VEKZPIXEL64 wide;
        // Copying the bytes avoids reading an unaligned byte array through a pixel pointer.
        std::memcpy(&wide, bytes, 8);
        // The unsigned product stays within 32 bits: 65535 * 4095 is 268365825. A channel value of
        // 32768 becomes 2047.
        p = _VEKZPIXEL64{static_cast<uint16_t>(wide.b * 4095u / 65535u), static_cast<uint16_t>(wide.g * 4095u / 65535u),
                         static_cast<uint16_t>(wide.r * 4095u / 65535u), 0};
        // 16-bit channels are shown by their high byte.
        if (dx == 0 && dy == 0)
          truth[0] = static_cast<uint8_t>(wide.r >> 8), truth[1] = static_cast<uint8_t>(wide.g >> 8),
          truth[2] = static_cast<uint8_t>(wide.b >> 8);
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace vekzbv2reports

int16_t VekZBV2::DevelopTccbPointForDebug(VekZTccb* image, const _VEKZPOINT& point, const void* fileRef) {
  // The knowledge is looked up below: without valid knowledge nothing is reported.
  if (!m_bKnoledgeValid || m_Develop.Begin() != 0) return -1;
  if (!image || (image->m_BytesPerPixel != 4 && image->m_BytesPerPixel != 8)) return -1;
  _VEKZPIXEL64 around[7][7];
  uint8_t truth[3] = {0, 0, 0};
  // The pixels are read before the report is opened, so an unreadable point neither creates nor
  // extends a file.
  if (ReadNeighbourhood(image, point, around, truth) != 0) return -1;
  std::unique_ptr<VekZStorageFile> file;
  int16_t status = OpenReport(fileRef, true, &file);
  if (status != 0) return status;
  // The same point is developed four times, as if it lay on each of the four Bayer sites in turn,
  // so one report shows the result for every phase.
  for (int32_t ca = 0; ca < 4 && status == 0; ++ca) {
    _VEKZBV2_RAWPIXEL window[7][7];
    const _VEKZBV2_RAWPIXEL* rows[7];
    for (int32_t dy = -3; dy <= 3; ++dy) {
      for (int32_t dx = -3; dx <= 3; ++dx) {
        const _VEKZPIXEL64& p = around[3 + dy][3 + dx];
        // Derives the colour address of each window sample from the parity of its offsets; & 1
        // gives 1 for -1 and -3 too. With ca 1 the right neighbour is 1 ^ 1 = 0, red, the lower
        // one 1 ^ 2 = 3, blue, and a diagonal one 1 ^ 3 = 2, green.
        const int32_t phase = ca ^ (2 * (dy & 1) + (dx & 1));
        window[3 + dy][3 + dx] = phase == 0 ? p.r : phase == 3 ? p.b : p.g;
      }
      // Each row pointer starts three samples before the pixel, as the raw window requires, so
      // column 0 is the centre.
      rows[3 + dy] = window[3 + dy];
    }
    _VEKZPIXEL64 developed{};
    status = m_Develop.DevelopPixelForDebug(file.get(), &developed, rows, static_cast<_COLORADDRESS>(ca));
    if (status == 0) status = Put(file.get(), "VekZBV2::DevelopTccbPointForDebug() Results\r\n");
    // The channel taken straight from the raw sample can print one lower than the true value,
    // since both conversions round down: 200 becomes 3211 in 12 bits and comes back as 199.
    if (status == 0)
      status = Put(file.get(), "\tLOCATION=(X=%d,Y=%d)\r\n\t(R=%d,G=%d,B=%d)==>\r\n\t(R=%d,G=%d,B=%d)\r\n", point.x,
                   point.y, truth[0], truth[1], truth[2], To8BitForReport(developed.r), To8BitForReport(developed.g),
                   To8BitForReport(developed.b));
  }
  const int16_t closed = file->Close();
  return status != 0 ? status : closed;
}

int16_t VekZBV2::ScanTccbPointForDebug(VekZTccb* image, _COLORADDRESS ca, const _VEKZPOINT& point, const void* fileRef) {
  if (!image || (image->m_BytesPerPixel != 4 && image->m_BytesPerPixel != 8)) return -1;
  _VEKZPIXEL64 around[7][7];
  uint8_t truth[3] = {0, 0, 0};
  if (ReadNeighbourhood(image, point, around, truth) != 0) return -1;
  // Unlike the develop report, the scan gets full-colour rows, not a mosaic, since learning
  // compares estimates with the true colours. It works through m_Scan, so no valid knowledge is
  // asked for.
  const _VEKZPIXEL64* rows[7];
  for (int k = 0; k < 7; ++k) rows[k] = around[k];
  std::unique_ptr<VekZStorageFile> file;
  int16_t status = OpenReport(fileRef, true, &file);
  if (status != 0) return status;
  _VEKZPIXEL64 developed{};
  // The scan's status is kept apart from that of the writes, so the location and colours are still
  // reported after a failed scan. Initialising developed to zero gives those lines defined values.
  status = m_Scan.ScanPixelForDebug(file.get(), rows, ca, 0, &developed);
  int16_t written = Put(file.get(), "VekZBV2::ScanTccbPointForDebug() Results\r\n");
  if (written == 0)
    written = Put(file.get(), "\tLOCATION=(X=%d,Y=%d)\r\n\t(R=%d,G=%d,B=%d)==>\r\n\t(R=%d,G=%d,B=%d)\r\n", point.x, point.y,
                  truth[0], truth[1], truth[2], To8BitForReport(developed.r), To8BitForReport(developed.g),
                  To8BitForReport(developed.b));
  const int16_t closed = file->Close();
  // The earliest failure wins: the scan, then the writes, then closing.
  return status != 0 ? status : written != 0 ? written : closed;
}
