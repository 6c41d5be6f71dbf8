// VekEISFilterLAB and VekEISFilterUCS: 48-bit BGR lines into a perceptual 48-bit form and back.
// The direction follows the source's format: format 48 is converted forward (to 304, L*a*b*, or
// to 560, L* with u'v' differences), a source already in the perceptual format back to 48.
// The colour maths is the shared converter of the colour core, requested for the metric matrix
// (image RGB to linear sRGB) and the working maximum; equal requests keep the held converter.
#pragma once

#include <cstdint>

#include "VekEByteMappedLineSource.h"
#include "VekEImageServerFilter.h"
#include "VekZBuffer.h"
#include "VekZColorLAB.h"
#include "VekZColorUCS.h"
#include "VekZMatrix3.h"
#include "VekZObjContainer.h"

class VekEISFilterLAB : public VekEImageServerFilter {
 public:
  VekEISFilterLAB() = default;
  ~VekEISFilterLAB() override = default;

  int32_t GetObjectType() const override { return 3180; }
  // The perceptual format for a format-48 source, 48 for a perceptual source, else 0.
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  int32_t GetPixelBytes() const override;
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return m_MaxValue; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Null detaches; a source of format 48 or the perceptual format is taken; others: -1, the
  // current source kept.
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- added slots ----
  // Stores the maximum when channels 0 to 2 are equal (0), else -1 and nothing changes.
  virtual int16_t SetPixelMaxValue(const _VEKZPIXEL64& value);
  // Requests the converter for the matrix and the working maximum; without a source 0 and
  // nothing requested; an equal request keeps the held converter.
  virtual int16_t SetRGBMetrics(const _VEKZMATRIX3& m);
  // SetRGBMetrics with the matrix whose rows and columns are both reversed.
  virtual int16_t SetBGRMetrics(const _VEKZMATRIX3& m);
  // Overrides the source's maximum (null clears the override). 0.
  virtual int16_t SetPixelMaxValueSrc(const _VEKZPIXEL64* value);

  // ---- not virtual ----
  _VEKZPIXEL64 GetPixelMaxValueSrc() const;

  // ---- members ----
  _VEKZPIXEL64 m_MaxValue{65535, 65535, 65535, 65535};
  _VEKZPIXEL64 m_MaxValueSrc{0, 0, 0, 0};
  bool m_bMaxValueSrc = false;
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  VekZBuffer<_VEKZPIXEL48> m_Line;
  VekZObjContainer<VekZColorLAB> m_Conv;
  _VEKZMATRIX3 m_MetricsLast{};
  int32_t m_WorkMaxLast = 0;

 protected:
  // The perceptual format of this class: 304 here, 560 in VekEISFilterUCS.
  virtual int32_t PerceptualFormat() const { return 304; }
  // The working maximum: the largest of channels 0 to 2 of the source's maximum, or of the
  // stage's own maximum when converting back.
  int32_t WorkingMax() const;
};

class VekEISFilterUCS : public VekEISFilterLAB, public VekEByteMappedLineSource {
 public:
  VekEISFilterUCS() = default;
  ~VekEISFilterUCS() override = default;

  int32_t GetObjectType() const override { return 3200; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override;
  int32_t GetPixelBits() const override { return 8 * GetPixelBytes(); }
  int32_t GetPixelBytes() const override;
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  int16_t SetSrc(VekEImageServer* src) override;
  int16_t SetRGBMetrics(const _VEKZMATRIX3& m) override;

  // The reverse direction (a source of format 560) maps its lines to bytes: true while a read is
  // open there with a converter that maps them from its lanes (VekZColorUCS::MapsToBytesInLanes;
  // elsewhere the back end's own mapping of the 48-bit line is the faster).
  bool MapsLinesToBytes() const override;
  // The next line as GetLine gives it, converted and mapped through the tables in one pass
  // (VekZColorUCS::RconvertHSToBytes). GetLine's statuses; -1 in the forward direction.
  int16_t GetLineMappedToBytes(void* dst, const VekZByteChannelTables& tables) override;

  // On (default): over a pipeline thread stage (VekEISThread) the stage trades its source line
  // for the stage's filled buffer instead of having the line copied into it, and converts from
  // the buffer it was given; off: each line is copied (the same bytes). Read at each open.
  static inline uint8_t s_bTradeLines = 1;

  // ---- members (the base's read rectangle, buffer, holder and last request stay empty) ----
  _VEKZRECT m_UcsReadRect{0, 0, 0, 0};
  VekZBuffer<_VEKZPIXEL48> m_UcsLine;
  VekZObjContainer<VekZColorUCS> m_UcsConv;
  _VEKZMATRIX3 m_UcsMetricsLast{};
  int32_t m_UcsWorkMaxLast = 0;

 protected:
  int32_t PerceptualFormat() const override { return 560; }

 private:
  // The thread stage the open read trades its lines with (null: they are copied into m_UcsLine),
  // and the buffer holding the last line traded in (m_UcsLine's own until the first trade).
  VekEISThread* m_pTrader = nullptr;
  unsigned char* m_pTradedLine = nullptr;
  // The source's next line (traded in or copied into m_UcsLine) into *line.
  int16_t TakeSourceLine(const _VEKZPIXEL48** line);
};
