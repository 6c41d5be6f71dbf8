// VekEISDevelopDCPreprocess (object type 4500): the horizontal pass of the DC correction of
// the main demosaics' BV1x pixels (format 4010 in and out); VekEISDevelopDCSRPreprocess is the
// same stage on the dual-sample record (format 4011; V3 and F pass through), with the same
// object type.
//
// Along each row a channel whose values at columns i-1 and i+1 lie entirely above or below
// those at i and i+2 by more than the threshold (15) is flattened at column i: the channel
// sampled at the two horizontal neighbours takes their mean, the channel not sampled in the
// row takes (x(i-1) + 2 x(i) + x(i+1)) / 4. With the all-channel flag (SetParam), or where C
// is 64 or more, all three channels take the weighted value when the sum of their separations
// passes the threshold. Only pixels with N, H, V2, U and D all 0 and V below 128 are
// processed; H becomes 1 where the pass smoothed. Margins 2 columns and 0 lines. One thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekEDevelopDCLine.h"
#include "VekEISDevelopDemosaicBaseT.h"

template <class Pixel, int32_t Format>
class VekEISDevelopDCPreprocessT : public VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format> {
 public:
  int32_t GetObjectType() const override { return 4500; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins 2 and 0. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // DevelopNRLineH over rows[0]. 0.
  int16_t DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
  // The all-channel flag (any non-zero value sets it). 0.
  virtual int16_t SetParam(unsigned char allChannels);

  // Columns 0..count-1 of src (columns -1, count and count + 1 readable) into dst, a different
  // buffer. 0; nothing is written when count is 0 or less.
  static int16_t DevelopNRLineH(int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                const Pixel* src, int32_t count, unsigned char allChannels);
  // The same pixel by pixel; and eight pixels at a time with SSE2 (false, nothing written,
  // where it does not apply: no SSE2, a threshold outside 0..65534). All give the same bytes.
  static int16_t DevelopNRLineHGeneral(int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                       const Pixel* src, int32_t count, unsigned char allChannels);
  static bool DevelopNRLineHFast(int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                 const Pixel* src, int32_t count, unsigned char allChannels);

  // DevelopNRLineHFast and DevelopNRLineH with the lanes asked for: 8 the SSE2 form, 16 the
  // AVX2 form (false from the first on a processor without it), 0 the widest the processor
  // has. The same bytes.
  static bool DevelopNRLineHFastLanes(int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                      const Pixel* src, int32_t count, unsigned char allChannels, int32_t lanes);
  static int16_t DevelopNRLineHLanes(int32_t threshold, VekZBV2TypeDefine::_COLORADDRESS colourAddress, Pixel* dst,
                                     const Pixel* src, int32_t count, unsigned char allChannels, int32_t lanes);
  // Whether no pixel of p[0..count) is open to the rule (each has N, H, V2, U or D set or V
  // from 128): the pass then leaves the pixels as they are, whatever their neighbours.
  static bool LineClosed(const Pixel* p, int32_t count);
  // DevelopNRLineH with the all-channel flag over a line given as planes from column -1 (the
  // complements of B, G and R, then the four flag words of LoadFlags8, columns -1..count+1 of
  // the first three and 0..count-1 of the others, all readable 32 values beyond; the words of
  // the pixels from byte 14 on from rest, count pixels): sixteen pixels at a time with AVX2.
  // The same bytes as DevelopNRLineH over the pixels the planes hold; false, nothing written,
  // without AVX2, for a threshold outside 0..65534 or count 0 or less.
  // unchangedGroups (null: none): non-zero at g where the planes hold pixels 16 g..16 g + 15 as
  // rest holds them, so that a whole group the operation leaves as it is is copied from rest;
  // 2 where, besides, no pixel of the whole group is open to the rule: copied without reading
  // its flag words, which the planes need not hold then.
  static bool DevelopNRLineHAllPlanes(int32_t threshold, const uint16_t* const* planes, const Pixel* rest, Pixel* dst,
                                      int32_t count, const uint8_t* unchangedGroups = nullptr);
  // True (the default): in the sixteen-lane forms a whole group of sixteen pixels that the
  // operation leaves as its source holds them is copied from the source, not transposed back
  // from its planes (the same bytes); false: every group transposed back (the former form).
  static inline std::atomic<bool> s_bCopyUnchangedGroups{true};
  // True (the default): the sixteen-lane horizontal pass first looks over each chunk's flags, and
  // a chunk where no pixel is open to the rule (each has N, H, V2, U or D set or V from 128) is
  // copied whole from the source, neither split into planes nor taken group by group (the same
  // bytes); false: every chunk split (the former form).
  static inline std::atomic<bool> s_bCopyIdleChunks{true};
  // The stage's lanes for DevelopNRLineHLanes (0: the widest the processor has).
  int32_t m_VectorLanes = 0;

  int32_t m_NRThreshold = 15;
  uint8_t m_bAllChannels = 0;
};

extern template class VekEISDevelopDCPreprocessT<_VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopDCPreprocessT<_VEKEBV1xSRPIXEL, 4011>;

class VekEISDevelopDCPreprocess : public VekEISDevelopDCPreprocessT<_VEKEBV1xPIXEL, 4010> {};
class VekEISDevelopDCSRPreprocess : public VekEISDevelopDCPreprocessT<_VEKEBV1xSRPIXEL, 4011> {};
