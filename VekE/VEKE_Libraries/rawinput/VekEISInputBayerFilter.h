// VekEISInputBayerFilter: a Bayer input (object type 2500) whose pixels come from another image
// server, its source, line by line: it lets the develop chain run on generated pictures (the
// colour-bar and colour-circle generators of the debug inputs "@macbeth" and "@circle"). It
// is opened through a storage like every Bayer input and leaves a raw information record and
// a TIFF/Exif container (model "ISGenerator") in its image information; with a generator as
// source the record carries the matrix from XYZ, which the generator then delivers.
//
// The generators sit above this input: the host (the develop graph) installs the call that
// switches a generator to deliver XYZ (SetGeneratorToXYZFunc); without it a generator's
// matrix stays as it was.
//
// The creator sets the maximum override (SetPixelMaxValue), hands the source over
// (SetSrcISContainer) and opens the input with format -2 or the source's format.
//
// Statuses: -1 without a source, for a source without image information, or for a format
// other than the source's; the source's statuses pass up unchanged.
// Threads: the source holder is guarded by its lock; lines are read under the storage
// input's recursive lock.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZObjContainer.h"

class VekEISInputBayerFilter : public VekEISInputBayerBase {
 public:
  VekEISInputBayerFilter();
  ~VekEISInputBayerFilter() override;

  int32_t GetObjectType() const override { return 2500; }
  // The source's valid rectangle; empty without a source.
  VekZRect GetImageValidRect() const override;
  // The source's colour address; 0 without a source.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  int32_t GetAspectType() const override;
  // Opens the source's sequential read, then the input's own: the first failing status (the
  // source's read is closed again when the input's own fails); -1 without a source.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Closes the source's read and the input's own, whatever the source answered: the first
  // failing status; -1 without a source.
  int16_t CloseSequentialRead() override;
  // The source's answer; true without a source.
  bool IsOverheadPartialGet() const override;
  // A new input without a source, the override as constructed.
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // The source's next line; -1 without a source.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;
  // No sub-images: an empty holder.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // Holds a reference to the holder's server (an empty holder: no source), releasing the
  // previous source. 0.
  virtual int16_t SetSrcISContainer(VekZObjContainer<VekEImageServer> source);
  // A new reference to the source into *out: 0; -1 for null or without a source.
  virtual int16_t GetSrcISContainer(VekZObjContainer<VekEImageServer>* out) const;
  // The maximum override (null: all zero, the source's maximum is reported). 0.
  virtual int16_t SetPixelMaxValue(const _VEKZPIXEL64* maximum);
  using VekEISInputBayerBase::SetPixelMaxValue;

  // The call that makes a generator (object type 6030 or 6040) deliver XYZ: its status.
  using GeneratorToXYZFunc = int16_t (*)(VekEImageServer* generator);
  static void SetGeneratorToXYZFunc(GeneratorToXYZFunc func);
  static GeneratorToXYZFunc GetGeneratorToXYZFunc();

  // ---- members ----
  VekZObjContainer<VekEImageServer> m_SrcIS;
  int32_t m_AspectType = 0;
  _VEKZPIXEL64 m_PixelMaxValue{0, 0, 0, 65535};
};
