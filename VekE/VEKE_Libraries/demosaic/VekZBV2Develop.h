// VekZBV2Develop: the line developer of the BV2 method. For every pixel of a raw Bayer line it
// asks the raw judge for the judge pattern of the neighbourhood, looks the pattern up in the
// knowledge table of the pixel's site class (R/B or G) and lets the raw developer estimate the
// two missing colours with the develop pattern pair found there.
//
// Knowledge file (little-endian, no signature): for class 0 then class 1 a signed 32-bit entry
// count, which must equal the judge's pattern count for the class (256 and 1024 with the
// built-in judge), then the entries, two unsigned 16-bit develop patterns each (DC_H, DC_V).
// 5128 bytes with the built-in judge. An entry outside the raw developer's catalogue for its
// class (0..14 R/B, 0..2 G) is refused, so a file never dispatches outside the develop tables.
//
// A develop run is Begin, DevelopLine calls, End. DevelopLine may be called from several
// threads at once (stages sharing one developer): the line buffers are guarded by a lock held
// for the call. Reading, building or changing the knowledge must not overlap a run.
#pragma once

#include <cstdint>
#include <mutex>

#include "VekZBV2Patterns.h"
#include "VekZBuffer.h"

class VekZBV2Scan;

// What the knowledge builder learned about one judge pattern (kept in debug mode 0x1000).
struct VekZBV2DevelopDebugInfo {
  float estimate = 0.0f;      // best estimate of the judge pattern
  int32_t samples = 0;        // sample count
  int32_t allNG = 0;          // samples without any positive score
  uint8_t fromSubPattern = 0;  // 1: the choice came from a sub-pattern
  uint8_t noData = 0;          // 1: no samples, the default pattern was used
};

class VekZBV2Develop : public VekZBV2Types {
 public:
  // Debug mode values: confidence in the fourth channel; keep the learning's debug records.
  static constexpr _DEBUGMODE kDebugConfidence = 0x1011;
  static constexpr _DEBUGMODE kDebugKeepInfo = 0x1000;

  // One entry of the develop histogram of the reports.
  struct _HIST_DEVELOP_PATTERN {
    int32_t pattern = 0;
    int32_t samples = 0;
    double share = 0.0;
    double averageEstimate = 0.0;
    double maxEstimate = 0.0;
    double minEstimate = 256.0;
  };

  VekZBV2Develop() = default;
  VekZBV2Develop(const VekZBV2Develop&) = delete;
  VekZBV2Develop& operator=(const VekZBV2Develop&) = delete;

  // Use p, or the built-in object for null (not owned). 0.
  int16_t SetRawDevelop(const VekZBV2RawDevelop* p);
  int16_t SetRawJudge(VekZBV2RawJudge* p);
  // The judge's status.
  int16_t SetJudgeAllowance(int32_t allowance) { return m_pRawJudge->SetJudgeAllowance(allowance); }
  int16_t SetDebugMode(_DEBUGMODE mode) {
    m_DebugMode = mode;
    return 0;
  }
  _DEBUGMODE GetDebugMode() const { return m_DebugMode; }

  // 0 when both knowledge tables have as many entries as the judge has patterns; -1 at the
  // first mismatch (also without knowledge).
  int16_t Begin() const;
  // Frees the line buffers. 0.
  int16_t End();
  // Develops count pixels (columns i * step) of the raw window into out; ca is the address of
  // the first. Fourth channel 4095, or the confidence in debug mode 0x1011. 0; -1 when a line
  // buffer cannot be obtained (out untouched). Begin must have succeeded.
  int16_t DevelopLine(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca, int32_t count,
                      int32_t step);

  // The knowledge file. Write: -1 when a table is empty or a write fails. Read: replaces both
  // tables (and drops the debug records) only when the whole file was good; -1 for a wrong
  // count, an early end, an entry outside the catalogue or no memory, the tables then stay.
  int16_t Write(VekZStorage* storage) const;
  int16_t Read(VekZStorage* storage);

  // Builds both tables from a learning scan: for every judge pattern the develop pattern of the
  // best estimate, the default pattern where there were no samples. -1 for a null or unbegun
  // scan or no memory; classes already built stay.
  int16_t SetKnoledge(const VekZBV2Scan* scan);

  // Report helpers (the debug reports).
  int16_t CalcHistgramDevelopPattern(VekZBuffer<_HIST_DEVELOP_PATTERN>* out, _COLORADDRESS2 c,
                                     _DEVELOPCOLOR d) const;
  int16_t DevelopPixelForDebug(VekZStorage* storage, _VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* window,
                               _COLORADDRESS ca) const;

  const VekZBuffer<_TWIN_INT16U>& GetKnoledge(_COLORADDRESS2 c) const { return m_Knoledge[c]; }
  const VekZBuffer<VekZBV2DevelopDebugInfo>& GetDebugInfo(_COLORADDRESS2 c, _DEVELOPCOLOR d) const {
    return m_DebugInfo[c][d];
  }
  const VekZBV2RawDevelop* GetRawDevelop() const { return m_pRawDevelop; }
  VekZBV2RawJudge* GetRawJudge() const { return m_pRawJudge; }

 private:
  // The fourth channel of a pixel in debug mode 0x1011.
  uint16_t Confidence(_COLORADDRESS2 c, int32_t judge) const;
  // Reads one table of the file into fresh (checked count and entries).
  int16_t ReadTable(VekZStorage* storage, _COLORADDRESS2 c, VekZBuffer<_TWIN_INT16U>* fresh) const;

  VekZBV2RawDevelop m_RawDevelopBuiltIn;
  VekZBV2RawJudge m_RawJudgeBuiltIn;
  const VekZBV2RawDevelop* m_pRawDevelop = &m_RawDevelopBuiltIn;
  VekZBV2RawJudge* m_pRawJudge = &m_RawJudgeBuiltIn;
  VekZBuffer<_TWIN_INT16U> m_Knoledge[2];
  VekZBuffer<VekZBV2DevelopDebugInfo> m_DebugInfo[2][2];
  // Guarded by m_LineLock: the judge numbers and pattern pairs of the line in progress.
  std::mutex m_LineLock;
  VekZBuffer<int32_t> m_JudgeLine;
  VekZBuffer<_TWIN_INT16U> m_PatternLine;
  _DEBUGMODE m_DebugMode = 0;
};
