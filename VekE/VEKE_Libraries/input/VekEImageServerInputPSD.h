// VekEImageServerInputPSD: opens a Photoshop file and reads its merged (composite) image
// channel by channel through the PSD reader (VekZPSFile): 8 bits per channel as 8-bit BGRA
// (RGB, grey, grey with alpha, CMYK), 16 bits per channel as 16-bit BGRA (RGB only). Lines
// may be read in any order; each reads its channel rows afresh.
//
// Statuses: the reader's Read and ReadLine statuses pass through; -1 for a requested format
// that does not match the depth, an empty image, a file without image resources, a line
// before the open, a format other than 32 and 64; -2 for a 16-bit file that is not
// three-channel RGB.
#pragma once

#include "VekEImageServerInputStorage.h"

class VekZPSFile;

class VekEImageServerInputPSD : public VekEImageServerInputStorage {
 public:
  VekEImageServerInputPSD();
  ~VekEImageServerInputPSD() override;

  int32_t GetObjectType() const override;  // 1300
  VekEImageServerInput* NewMySelf() const override;
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;

  VekZPSFile* m_pPSFile;  // owned
};
