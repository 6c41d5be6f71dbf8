// VekZColorUCS: 48-bit blue-green-red pixels of one RGB space to CIE 1976 lightness and u'v'
// chromaticity relative to the white point (_VEKZPIXEL48UCS) and back, with integer
// arithmetic and two luminance tables. VekZColorUCSServer hands out shared, configured
// converters from a keyed cache.
//
// A converter is configured once by Set and then only read: any number of threads may
// convert through it at once. The server builds new converters outside its cache's lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZBuffer.h"
#include "VekZByteChannelTables.h"
#include "VekZCacheMan.h"
#include "VekZMatrix3.h"
#include "VekZMatrix3INT32S.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

// L* x 256, then (u' - u'n) and (v' - v'n) in units of 1/65536, saturated to 16 bits.
struct _VEKZPIXEL48UCS {
  uint16_t L;
  int16_t u;
  int16_t v;
};
static_assert(sizeof(_VEKZPIXEL48UCS) == 6);

class VekZColorUCS : public VekZObjContents {
 public:
  VekZColorUCS();
  // Deep copy; a table that cannot be allocated is left empty (see HasTables).
  VekZColorUCS(const VekZColorUCS& other) = default;
  VekZColorUCS& operator=(const VekZColorUCS&) = delete;
  ~VekZColorUCS() override = default;

  // Primaries red, green, blue (x, y) and the white luminance (at least 1; below: -1 and
  // nothing built). 0, -1 when a table cannot be allocated, -10101 for primaries without an
  // invertible matrix. Tables are rebuilt only for a new luminance, matrices only for new
  // primaries.
  int16_t Set(const _VEKZVECTOR2 prims[3], int32_t whiteY);
  // The metric matrix: columns are the primaries in linear sRGB.
  int16_t Set(const _VEKZMATRIX3& metrics, int32_t whiteY);

  int16_t Convert(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const;
  int16_t ConvertHS(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const;
  int16_t ConvertHS_ASM(const _VEKZPIXEL48* src, _VEKZPIXEL48UCS* dst, int32_t count) const {
    return ConvertHS(src, dst, count);
  }
  int16_t Rconvert(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const;
  int16_t RconvertHS(const _VEKZPIXEL48UCS* src, _VEKZPIXEL48* dst, int32_t count) const;
  // RconvertHS's pixels mapped through the byte tables into 32-bit pixels (4 bytes each at dst,
  // no alignment asked), as the 48-bit line converted and then mapped would give them.
  int16_t RconvertHSToBytes(const _VEKZPIXEL48UCS* src, void* dst, int32_t count,
                            const VekZByteChannelTables& tables) const;
  // True where RconvertHSToBytes maps from the lanes (below); elsewhere its blocks take longer
  // than the line converted and then mapped.
  bool MapsToBytesInLanes() const;

  // On (the default), ConvertHS and RconvertHS take four pixels at a time in AVX2 double lanes
  // where the processor has them (RconvertHS where the reverse matrix keeps its sums exact
  // there); off, one pixel at a time in 64-bit integers, as before. Both give the same pixels.
  static std::atomic<bool> s_bFourInLanes;
  // On (the default), RconvertHS's lanes take the steps on 16-bit values in 32-bit integer
  // lanes and the rows in fused multiply-adds (where the processor has FMA); off, every step in
  // double lanes, as before. Both give the same pixels.
  static std::atomic<bool> s_bStepsInWords;
  // On (the default), those integer steps' three output rows are worked out as three steps
  // whose channels stay in registers up to the pixels' store; off, by a loop over the rows
  // through an array, as before. Both give the same pixels.
  static std::atomic<bool> s_bRowsInRegisters;
  // On (the default), with the integer steps: the lanes take fewer steps (ConvertHS's rows
  // fused, its lightness index by a product, both directions' channels held by saturating
  // packs of their words; ConvertHS for whites in 0 .. 32768); off, the forms above, as
  // before. Both give the same pixels.
  static std::atomic<bool> s_bPackedWords;
  // On (the default), with the packed words: ConvertHS's lanes store each pixel's lightness
  // word from the table straight to the line, after the chromaticity words; off, the four
  // lightness words gathered into a vector and written with the chromaticities, as before. Both
  // give the same pixels.
  static std::atomic<bool> s_bLightnessStores;
  // On (the default), with the packed words: both directions take eight pixels at a time as two
  // groups of four whose steps alternate, so that the two groups' dependent chains overlap
  // (ConvertHS with the lightness stores, RconvertHS for reverse matrices whose rows add up to
  // less than 128 in magnitude); off, four at a time, as before. Both give the same pixels.
  static std::atomic<bool> s_bEightInFlight;
  // On (the default), with eight in flight, where the processor has AVX-512 (F, BW, VL, DQ),
  // whose 32 vector registers hold more groups' values: ConvertHS takes sixteen pixels at a time
  // as four groups of four whose steps alternate, RconvertHS 24 as six; off, eight at a time as
  // above. Both give the same pixels.
  static std::atomic<bool> s_bMoreGroupsInFlight;
  // With the groups above, ConvertHS's: on, each eight pixels' words come into their 32-bit
  // lanes by two loads and one two-source word permutation a word (AVX-512 BW and VL), and each
  // four pixels' chroma words go to the line by one word permutation and one masked store; off,
  // in by four loads, two inserts, six byte shuffles and three ors and out by two byte shuffles
  // and two stores, as the eight take them. The same words, so the same pixels. (RconvertHS
  // keeps the shuffles: no faster there.)
  static std::atomic<bool> s_bWordPermutes;
  // RconvertHSToBytes: on (the default), where RconvertHS takes its six groups, the groups'
  // channels are held to the tables' last index and mapped from the lanes, never stored as
  // 48-bit pixels; off (and for the pixels past the last 24, and for every other form), each
  // block of the line converted by RconvertHS into a small buffer and mapped from there. Both
  // give the same pixels. Off, MapsToBytesInLanes is false.
  static std::atomic<bool> s_bBytesFromLanes;

  int16_t MakeUpLUT();
  int16_t MakeUpRLUT();
  int16_t MakeUpIntegerMatrix();

  // True when every table the last indices promise is present (a copy may lack one).
  bool HasTables() const;

  _VEKZMATRIX3 m_RGB2XYZ{};
  _VEKZVECTOR3 m_WhitexyY{};
  _VEKZMATRIX3 m_XYZ2RGB{};
  _VEKZVECTOR3 m_WhiteXYZ{};
  _VEKZVECTOR3 m_WhiteuvY{};
  int32_t m_WhiteU = 0;
  int32_t m_WhiteV = 0;
  int32_t m_LUTLast = -1;
  VekZBuffer<uint16_t> m_LUT;
  int32_t m_RLUTLast = -1;
  VekZBuffer<uint16_t> m_RLUT;
  VekZMatrix3INT32S m_RGB2XYZInt;
  VekZMatrix3INT32S m_RGB2UVWInt;
  VekZMatrix3INT32S m_XYZ2RGBInt;
};

class VekZColorUCSServer {
 public:
  VekZColorUCSServer() = delete;
  // A configured converter for the metric matrix and white luminance into out: 0, or the
  // failing status (out unchanged, nothing cached).
  static int16_t GetUCSConv(VekZObjContainer<VekZColorUCS>* out, const _VEKZMATRIX3& metrics, int32_t whiteY);

  static VekZCacheMan<VekZColorUCS> m_CacheMan;
};
