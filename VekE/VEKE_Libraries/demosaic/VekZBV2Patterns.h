// The fixed half of the BV2 pattern developer: the raw judge, which classifies the 5 x 5
// neighbourhood of a raw Bayer sample into a judge pattern number (a bit set of likeness
// tests), and the raw developer, which estimates the two missing colours of a sample with one
// of a fixed catalogue of neighbour averages (develop patterns). The learned knowledge
// (VekZBV2Develop) maps judge patterns to develop patterns.
//
// Raw window: seven row pointers for the rows -3 .. +3 around the pixel's row (element 3 is
// its own row), each pointing three samples before column 0, so column x + dx of row dy is
// rows[3 + dy][x + 3 + dx]. The built-in objects read rows -2 .. +2 and columns x - 2 .. x + 2.
//
// Colour addresses: 0 R, 1 G in a red row, 2 G in a blue row, 3 B. The judge uses its R/B
// table and the developer treats the pixel as an R site for every address other than 1, 2, 3
// (further cell layouts, -1 for no colour filter).
//
// Both objects are stateless apart from the judge's allowance and safe to share between
// threads once set up.
#pragma once

#include <cstdint>

#include "VekEImageTypeDefine.h"
#include "VekZObjContents.h"
#include "VekZStorage.h"
#include "VekZTypes.h"

// One raw sample (12-bit data in practice; nothing here checks the range).
using _VEKZBV2_RAWPIXEL = uint16_t;

// The types of the BV2 family beside the colour address of the image servers.
struct VekZBV2Types : VekZBV2TypeDefine {
  // The site class of a pixel: 0 an R or B site, 1 a G site.
  enum _COLORADDRESS2 : int32_t { CA2_RB = 0, CA2_G = 1 };
  // Which missing colour of a pixel is estimated: green (R/B site) or the row's colour (G
  // site), and the opposite colour (R/B site) or the column's colour (G site).
  enum _DEVELOPCOLOR : int32_t { DC_H = 0, DC_V = 1 };
  // A pair of unsigned 16-bit values, element 0 for DC_H, element 1 for DC_V.
  struct _TWIN_INT16U {
    uint16_t v[2];
  };
  // The developer's debug switch (0: normal operation).
  using _DEBUGMODE = uint32_t;
};

// The common base of the BV2 family's objects: the shared types and the storage helpers.
class VekZBV2BasicFunctions : public VekZBV2Types, public VekZStorageTools {};

// The colour address of element i of a line whose first pixel has address ca, at column
// x = i * step: 0..3, 4..7 and 8..11 toggle their low bit with the column's parity; every other
// address (no colour filter) gives -1.
inline int32_t VekZBV2LineAddress(int32_t ca, int32_t x) {
  if (ca < 0 || ca >= VekZBV2TypeDefine::CA_NONE) return -1;
  const int32_t family = ca & ~3;
  return ((ca - family) ^ (x & 1)) + family;
}

// The site class of a colour address: 0 for R and B (0, 3), 1 for every other address.
inline VekZBV2Types::_COLORADDRESS2 VekZBV2SiteClass(int32_t ca) {
  return (ca == 0 || ca == 3) ? VekZBV2Types::CA2_RB : VekZBV2Types::CA2_G;
}

class VekZBV2RawJudge : public VekZBV2BasicFunctions, public VekZObjContents {
 public:
  VekZBV2RawJudge() = default;
  ~VekZBV2RawJudge() override = default;

  // Stores the allowance A (two samples are alike when -A <= a - b <= A): 0; -1 for A < 0,
  // the previous allowance then stays.
  virtual int16_t SetJudgeAllowance(int32_t allowance);
  // 256 judge patterns for addresses 0 and 3, 1024 for every other address.
  virtual int32_t GetJudgePatternNum(_COLORADDRESS ca) const;
  // The pattern to consult instead of a judge pattern without learned data, index 0, 1, ...
  // in turn; this judge has none: -1.
  virtual int32_t GetSubPattern(int32_t judgePattern, int32_t index) const;
  // The judge pattern number of column x (G table for addresses 1 and 2, else R/B table).
  virtual void JudgePixel(int32_t* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca, int32_t x) const;
  // out[0 .. count-1]: the pixels at columns i * step, each with its own colour address
  // (VekZBV2LineAddress). A count of 1 or less judges column 0 with ca unchanged.
  virtual void JudgeLine(int32_t* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca, int32_t count,
                         int32_t step) const;
  // The class form: class 0 gives 256, class 1 gives 1024.
  virtual int32_t GetJudgePatternNum(_COLORADDRESS2 c) const;
  virtual int32_t GetJudgeAllowance() const { return m_JudgeAllowance; }

  // The built-in tests, for callers that know they hold the built-in judge.
  static int32_t JudgeRB(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, int32_t allowance);
  static int32_t JudgeG(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, int32_t allowance);

  int32_t m_JudgeAllowance = 81;
};

class VekZBV2RawDevelop : public VekZBV2BasicFunctions, public VekZObjContents {
 public:
  // One estimate of a missing colour from the window at column x; the RB1 family also gets the
  // green just estimated for the pixel (none of the built-in ones uses it).
  using DevelopFunc = uint16_t (*)(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x);
  using DevelopFuncWithG = uint16_t (*)(const _VEKZBV2_RAWPIXEL* const* rows, int32_t x, uint16_t green);

  VekZBV2RawDevelop() = default;
  ~VekZBV2RawDevelop() override = default;

  // The address whose colour develop colour dc gives at a pixel of address ca: 1 -> (0, 3),
  // 2 -> (3, 0), 3 -> (2, 0), any other -> (1, 3).
  virtual _COLORADDRESS GetDevelopedColorAddress(_COLORADDRESS ca, _DEVELOPCOLOR dc) const;
  // (0, 0) for every address and class.
  virtual _TWIN_INT16U GetDefaultDevelopPattern(_COLORADDRESS ca) const;
  virtual _TWIN_INT16U GetDefaultDevelopPattern(_COLORADDRESS2 c) const;
  // (3, 3) for addresses 1 and 2, else (15, 15); the class form passes the class on as an address.
  virtual _TWIN_INT16U GetDevelopPatternNum(_COLORADDRESS ca) const;
  virtual _TWIN_INT16U GetDevelopPatternNum(_COLORADDRESS2 c) const;
  // Blue, green and red of out for the pixel at column x with the pattern pair (the fourth
  // channel is not written). Pattern numbers must be within GetDevelopPatternNum: the
  // knowledge loader and builder guarantee it.
  virtual void DevelopPixel(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                            _TWIN_INT16U pattern, int32_t x) const;
  // out[i] for the column i * step with its own address and patterns[i]; a count below 2
  // develops column 0 with ca unchanged and patterns[0].
  virtual void DevelopLine(_VEKZPIXEL64* out, const _VEKZBV2_RAWPIXEL* const* rows, _COLORADDRESS ca,
                           const _TWIN_INT16U* patterns, int32_t count, int32_t step) const;
  // A description of a develop pattern for the reports: "UNKNOWN" for this catalogue.
  virtual const char* GetDevelopPatternString(_COLORADDRESS2 c, _DEVELOPCOLOR dc, int32_t pattern) const;
  // The prior score of a develop pattern for the learning: 0 for this catalogue.
  virtual int32_t GetEstimatePoint(_COLORADDRESS ca, _DEVELOPCOLOR dc, int32_t pattern) const;
  virtual int32_t GetEstimatePoint(_COLORADDRESS2 c, _DEVELOPCOLOR dc, int32_t pattern) const;

  // The four tables of develop functions, indexed by develop pattern number.
  static const DevelopFunc m_DevelopFuncRB0[15];
  static const DevelopFuncWithG m_DevelopFuncRB1[15];
  static const DevelopFunc m_DevelopFuncGG0[3];
  static const DevelopFunc m_DevelopFuncGG1[3];
};
