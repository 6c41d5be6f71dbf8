// VekEImageOutputJpeg: the storage writer of JPEG files through the library's own encoder,
// in Exif form (APP1 with the Exif data and an IFD1 thumbnail, APP2 profile, APP13 IPTC
// record) or JFIF form (JFIF APP0, APP2, APP13 and the encoder's comment). Tag output methods
// 2 and 3 choose the Exif form for the requests 28, 29 and 30 (4:2:0, 4:2:2, 4:4:4); any other
// request is written as 4:2:2 in Exif form. With screennail mode 2 a screennail JPEG goes into
// the camera maker's maker note when the written Exif object carries one.
//
// Statuses: 0; -1 for the writer's refusals; the statuses of the coding, segment building,
// block reading and encoding unchanged. Nothing written before a failure is removed from the
// storage (a file written through OpenFile is then not put in place).
#pragma once

#include "VekEImageOutput.h"

class VekEImageOutputJpeg : public VekEImageOutputStorage {
 public:
  enum QUALITY_TYPE : int32_t { QT_IMAGEINFO_OR_VALUE = 0, QT_VALUE = 1, QT_TABLES = 2 };

  VekEImageOutputJpeg() = default;
  ~VekEImageOutputJpeg() override { CloseFileFromDestructor(); }

  // Types 0 and 1 with a value of 0..100: stored, 0; another value: -3, unchanged. Type 2:
  // -2 (not supported); negative types and types above 2: -1.
  int16_t SetQuality(int32_t value, int32_t type);

  // Resolves -3 through the source's record; accepts -2, 28, 29 and 30 on a source of format
  // 32; else -1.
  int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) override;
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t format,
                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                           VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t writeFormat) override;
  int16_t CloseInternal() override { return 0; }

  int32_t m_YCbCrPositioning = 1;
  int32_t m_QualityValue = 75;
  int32_t m_QualityType = QT_IMAGEINFO_OR_VALUE;
  uint8_t m_writeICCProfile = 1;
};
