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
//
// A source of 32-bit pixels that is no tiled buffer, written in Exif form (the Annex K tables,
// one sequential scan) with a made thumbnail of both sides given (or none, or the record's
// kept one) is written as its lines come (DoOutputStreamed; a screennail the file does not
// keep is not made, one the camera maker's maker note keeps is reduced from the lines as they
// pass, on a thread of its own): the encoder takes each band of MCU rows as the thumbnail's
// reduction reads the lines through, the scan is kept in memory, then the markers with the
// made thumbnail and screennail and the scan go to the file.
// The same file as rendering the source first.
#pragma once

#include <atomic>

#include "VekEImageOutput.h"

class VekEImageInfo;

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
  int16_t DoOutputStreamed(const _VEKZRECT& rect, VekZProgress* progress, bool* taken) override;
  int16_t CloseInternal() override { return 0; }

  int32_t m_YCbCrPositioning = 1;
  int32_t m_QualityValue = 75;
  int32_t m_QualityType = QT_IMAGEINFO_OR_VALUE;
  uint8_t m_writeICCProfile = 1;
  // On (default): a streamed output whose screennail goes into the camera maker's maker note
  // reduces it from the lines as they are written, on a thread of its own; off leaves such an
  // output to the rendered route (the same file).
  static std::atomic<bool> s_bStreamScreennail;
  // On (default): the runs of lines handed to the screennail's thread are kept for the writer to
  // fill again once read, all of them, until the output ends; off keeps one such run and frees
  // the others as they are read, the former form (runs made again, their pages faulted fresh).
  // The same file either way.
  static inline std::atomic<bool> s_bKeepScreennailRuns{true};
  // On (default): a streamed output's scan, kept in memory until the markers before it are
  // written, has room for a byte a pixel from the start; off lets it grow as it comes, the former
  // form (moved and its new pages faulted at each growth). The same file either way.
  static inline std::atomic<bool> s_bReserveScan{true};
  // On (default): with the maker note's screennail, the encoder's band of a streamed output lies
  // in the runs of lines that go to the screennail's thread, so that each line is written there
  // once; off copies each line from the band into a run, the former form. The same file.
  static inline std::atomic<bool> s_bBandInScreennailRuns{true};

 private:
  struct Head;
  // The Exif object, the thumbnail's bytes, the form and the resolution of the file (the
  // output's steps 1 to 9). 0, or the status DoOutputInternal returns.
  int16_t MakeHead(VekEImageInfo* info, int32_t W, int32_t H, int32_t format, int32_t tagOutputMethod,
                   int32_t thumbnailMode, VekZTccb* thumbnail, Head* head);
  // The quality record, the screennail and the APP segments over head, and the encoder's
  // settings of the form.
  int16_t MakeSegments(VekEImageInfo* info, int32_t screennailMode, VekZTccb* screennail,
                       const _VEKZRECT& screennailRect, Head* head);
};
