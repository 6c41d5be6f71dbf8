// VekEImageOutputBMP: the storage writer of uncompressed 24-bit Windows bitmaps. The file
// carries the pixels of the rendered rectangle only (no profile, no Exif); a pixel whose
// alpha is 0 is written white. The source must deliver format 32.
#pragma once

#include "VekEImageOutput.h"

class VekEImageOutputBMP : public VekEImageOutputStorage {
 public:
  VekEImageOutputBMP() = default;
  ~VekEImageOutputBMP() override { CloseFileFromDestructor(); }

  // 0 for a source of format 32, else -1; the request is not used.
  int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) override;
  // -1 without a 4-byte buffer or reader, or when a storage write fails; else 0.
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t format,
                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                           VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t writeFormat) override;
  int16_t CloseInternal() override { return 0; }
};
