// Epson's container (object type 90): ERF raw files of the R-D1 and R-D1s. The maker note is
// "EPSON" (any case) in an 8-byte header, then an IFD whose offsets count from the file's
// TIFF header, in the container's byte order.
//
// An empty screennail tag gives -1 instead of a first byte set past its end.
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifEpson : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifEpson();
  VekZTiffExifEpson(const VekZTiffExifEpson& other);
  ~VekZTiffExifEpson() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_EPSON; }
  // 1 but for the R-D1s, whose Exif ColorSpace decides: 1 gives 1, 0xFFFF 2, else -1.
  int32_t GetColorSpace4Develop() const override;
  // The shared dump, then the develop-parameter (0x0480) and diagnostic (0x0E80) blocks in
  // hexadecimal, sixteen bytes a line.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 8 for more than 7 bytes beginning "EPSON" in any case; -1 otherwise.
  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count);
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 8; }
  int16_t MakeMakerNoteHeader(void* out) const override;
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t) const override { return headerOffset; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifEpson& operator=(const VekZTiffExifEpson& other);
  // Maker-note tags 0x020B and 0x020C; -1.
  virtual int32_t GetOutputImageWidth() const;
  virtual int32_t GetOutputImageHeight() const;
  // Tag 0x0280 (BYTE) with its first byte set to 0xFF; -1 when it holds no byte.
  virtual int16_t GetScreennailJpegImage(VekZBuffer<uint8_t>* out) const;
  // The first four values of tag 0x0401 (LONG, at least four), truncated to 16 bits.
  virtual int16_t GetOBCorrect(int16_t* out4) const;
  virtual int16_t IsValidERF(VekZStorage* storage, int32_t* validLength);

  // Cached: 0 "R-D1", 1 "R-D1s", -2 any other or no Model.
  int32_t GetCameraID() const;
  // 0 for a big-endian TIFF header with both "EPSON DSC Picture" and "SEIKO EPSON CORP"
  // starting at bytes 2 to 494.
  static int16_t PreCheckERF(const VekZBuffer<uint8_t>& bytes);

 protected:
  mutable int32_t m_CameraID = -1;
};
