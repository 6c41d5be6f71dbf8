// VekEISDevelopDemosaicBV20 (object type 4400): develop method 300, Bayer raw samples (format
// 17) to 48-bit pixels through the shared BV2 pattern developer (VekZBV2): each line goes to
// the developer's line developer, which judges every pixel's neighbourhood and develops it
// with the learned pattern pair. Margins 3 and 3.
//
// Runs on one thread (the thread mix-in's ability of 1). Several stages may share one
// developer; its line developer takes one line at a time.
//
// Statuses: -1 without a developer; StartDemosaic passes on the line developer's Begin (-1
// when the developer has no knowledge of the judge's size); DemosaicLine -1 when its
// temporary line cannot be had (the developer is then not called) and the line developer's
// status otherwise (dst untouched on failure).
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"
#include "VekZBV2.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"

class VekEISDevelopDemosaicBV20 : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaicBV20() = default;
  ~VekEISDevelopDemosaicBV20() override;

  int32_t GetObjectType() const override { return 4400; }
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override;
  // Holds a new reference to the developer (an empty holder: none) and lets the previous one go. 0.
  virtual int16_t SetDeveloper(VekZObjContainer<VekZBV2> developer);

  VekZObjContainer<VekZBV2> m_spDeveloper;

 protected:
  // The temporary line of count pixels (overridable so a test can refuse it).
  virtual _VEKZPIXEL64* TemporaryLine(int32_t count);

 private:
  VekZBuffer<_VEKZPIXEL64> m_Line;
};
