// VekEImageOutputPICT: the storage writer of version-2 pictures of 32-bit direct pixels. The
// simple form (what DoOutputInternal writes): the 512-byte file header, the version-2
// header, the ICC profile as picture comments and one unpacked DirectBitsRect. The extended
// form carries the pixels as compressed-picture data of the uncompressed kind 'raw ' with a
// fixed fallback text. All values are big-endian.
//
// Failures inside a form travel as VekEImageOutputPICTErrorException (a storage write's
// status); DoOutputInternal turns them into its result. Sizes that the picture's 16-bit
// fields cannot hold (a width above 8191, a side above 32767) are refused with -1 before
// anything is written.
#pragma once

#include <cstdint>
#include <exception>

#include "VekEImageOutput.h"

class VekEImageOutputPICTErrorException : public std::exception {
 public:
  explicit VekEImageOutputPICTErrorException(int16_t status) : m_Status(status) {}
  const char* what() const noexcept override { return "picture write failed"; }
  int16_t m_Status;
};

class VekEImageOutputPICT : public VekEImageOutputStorage {
 public:
  // The picture rectangle: top, left, bottom, right.
  struct MacRect_t {
    int16_t top, left, bottom, right;
  };
  // The compressed-picture image description (86 bytes written).
  struct _ImageDescription {
    int32_t idSize;
    uint32_t cType;
    int32_t resvd1;
    int16_t resvd2;
    int16_t dataRefIndex;
    int16_t version;
    int16_t revisionLevel;
    uint32_t vendor;
    uint32_t temporalQuality;
    uint32_t spatialQuality;
    int16_t width;
    int16_t height;
    uint32_t hRes;
    uint32_t vRes;
    int32_t dataSize;
    int16_t frameCount;
    unsigned char name[32];
    int16_t depth;
    int16_t clutID;
  };

  VekEImageOutputPICT() = default;
  ~VekEImageOutputPICT() override { CloseFileFromDestructor(); }

  // 0 for a source of format 32, else -1.
  int16_t OpenInternal(VekZStorage* storage, VekEImageServer* src, int32_t format) override;
  // The simple form: 0; -1 without a tiled buffer or for sizes beyond the picture's fields;
  // a failing write's status; -10001 for any other exception.
  int16_t DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect, int32_t format,
                           int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail, int32_t screennailMode,
                           VekZTccb* screennail, const _VEKZRECT& screennailRect, int32_t writeFormat) override;
  int16_t CloseInternal() override { return 0; }

  // The two forms; failures arrive as exceptions.
  void OutputInternal_SimplePict(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect,
                                 int32_t format, int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail,
                                 int32_t screennailMode, VekZTccb* screennail, const _VEKZRECT& screennailRect,
                                 int32_t writeFormat) const;
  void OutputInternal_ExtendedPict(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT& rect,
                                   int32_t format, int32_t tagOutputMethod, int32_t thumbnailMode, VekZTccb* thumbnail,
                                   int32_t screennailMode, VekZTccb* screennail, const _VEKZRECT& screennailRect,
                                   int32_t writeFormat) const;

  // Writes through the storage; a non-zero status throws it.
  void WriteBytes(VekZStorage* storage, const void* bytes, int32_t count) const;
  void WriteValue(VekZStorage* storage, uint16_t value) const;
  void WriteValue32(VekZStorage* storage, uint32_t value) const;
  void Write512Bytes(VekZStorage* storage) const;
  void WriteRect(VekZStorage* storage, const MacRect_t& rect) const;
  void WriteImaageDescription(VekZStorage* storage, const _ImageDescription& description) const;
  // PackBits of one row (runs of 2 to 128 equal bytes: 1 - n and the byte; literals of 1 to
  // 127 bytes after n - 1); the packed length. dst holds at least count + count / 127 + 1.
  uint16_t PictPackBits(const unsigned char* src, unsigned char* dst, int32_t count) const;

  // Whether the picture's fields hold an image of that size.
  static bool FitsPictFields(int32_t width, int32_t height);

 private:
  // The rows of the rectangle as A, R, G, B (alpha 255), top to bottom.
  void WritePixelRows(VekZStorage* storage, VekZTccb* tccb, const _VEKZRECT& rect) const;
};
