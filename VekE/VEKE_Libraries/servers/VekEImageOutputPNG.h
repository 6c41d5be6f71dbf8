// VekEImageOutputPNG: the storage writer of 8-bit RGB PNG files (VekZX_PNG over libpng). The
// file carries the pixels of the rendered rectangle only; alpha is dropped. The source must
// deliver format 32.
#pragma once

#include "VekEImageOutput.h"

class VekEImageOutputPNG : public VekEImageOutputStorage {
 public:
  VekEImageOutputPNG() = default;
  ~VekEImageOutputPNG() override { CloseFileFromDestructor(); }

  // 0 for a source of format 32, else -1; the request is not used.
  int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) override;
  // VekZX_PNG::Write's status; -1 without a tiled buffer.
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t format,
                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                           VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t writeFormat) override;
  int16_t CloseInternal() override { return 0; }
};
