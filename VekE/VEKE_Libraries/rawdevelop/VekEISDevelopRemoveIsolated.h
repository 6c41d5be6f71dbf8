// VekEISDevelopRemoveIsolated (object type 4520): after the DC pair, each of B, G and R of a
// BV1x pixel (format 4010) that lies above all eight neighbours of its channel is lowered to
// the brightest of them, below all eight raised to the darkest. Every other byte passes
// through. VekEISDevelopRemoveIsolatedSR is the same stage on format 4011 (object type 4520).
// Margins 1 and 1. One thread. Never fails.
#pragma once

#include <cstdint>

#include "VekEDevelopDCLine.h"
#include "VekEISDevelopDemosaicBaseT.h"

template <class Pixel, int32_t Format>
class VekEISDevelopRemoveIsolatedT : public VekEISDevelopDemosaicBaseT<Pixel, Format, Pixel, Format> {
 public:
  int32_t GetObjectType() const override { return 4520; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins 1 and 1. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // rows[-1..1], columns -1..count. 0.
  int16_t DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // One output line: rows[-1..1], each readable from column -1 to count, into dst (a different
  // buffer). RemoveIsolatedLine is the fast form; RemoveIsolatedLineGeneral visits the eight
  // neighbours pixel by pixel. Both give the same bytes.
  static void RemoveIsolatedLine(Pixel* dst, const Pixel* const* rows, int32_t count);
  static void RemoveIsolatedLineGeneral(Pixel* dst, const Pixel* const* rows, int32_t count);
};

extern template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xPIXEL, 4010>;
extern template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xSRPIXEL, 4011>;

class VekEISDevelopRemoveIsolated : public VekEISDevelopRemoveIsolatedT<_VEKEBV1xPIXEL, 4010> {};
class VekEISDevelopRemoveIsolatedSR : public VekEISDevelopRemoveIsolatedT<_VEKEBV1xSRPIXEL, 4011> {};
