// Kodak's containers. VekZTiffExifKodak (object type 100): DCR files, whose Exif values are
// TIFF/EP tags of IFD 0 and whose Kodak IFD starts at byte 12; after reading, those values
// are moved into the Exif IFD. The maker note's header is "Kodak" (any case) in 8 bytes.
// VekZTiffExifKodakKDC (object type 101): KDC files; it never reads a maker note and
// converts nothing, and follows no Interoperability IFD.
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifKodak : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifKodak();
  VekZTiffExifKodak(const VekZTiffExifKodak& other);
  ~VekZTiffExifKodak() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_KODAK; }
  int16_t Read(VekZStorage* storage) override;
  // 8 for a header of at least 8 bytes beginning "Kodak" in any case; -1 otherwise.
  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count);
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 8; }
  // "Kodak"; the shared writer leaves the other three bytes zero.
  int16_t MakeMakerNoteHeader(void* out) const override;
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t) const override { return headerOffset; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifKodak& operator=(const VekZTiffExifKodak& other);
  // ImageWidth and ImageLength of sub-IFD 1.
  virtual int32_t GetOutputImageWidth() const;
  virtual int32_t GetOutputImageHeight() const;
  // The camera identifier from IFD 0's Model (cached): -3 without a Model, -2 unknown.
  virtual int32_t GetCameraID() const;
  // No DCR file is confirmed this way: -1.
  virtual int16_t IsValidDCR(VekZStorage* storage, int32_t* validLength);

  static int16_t PreCheckDCR(const VekZBuffer<uint8_t>& bytes);
  // IFD 0's TIFF/EP values into the Exif IFD.
  static int16_t ConvertDCR2TiffExif(VekZTiffExifKodak* container);

 protected:
  mutable int32_t m_CameraID = -1;
};

class VekZTiffExifKodakKDC : public VekZTiffExifKodak {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifKodakKDC();
  VekZTiffExifKodakKDC(const VekZTiffExifKodakKDC& other);
  ~VekZTiffExifKodakKDC() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_KODAKKDC; }
  int16_t Read(VekZStorage* storage) override;
  // Exif ColorSpace: 1 gives 1, 65535 gives 2, anything else -1.
  int32_t GetColorSpace4Develop() const override;
  static int32_t JudgeMakerNoteHeaderStatic(const void*, int32_t) { return 0x7FFFFFFF; }
  int32_t JudgeMakerNoteHeader(const void*, int32_t) override { return 0x7FFFFFFF; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;

  using VekZTiffExifKodak::operator=;
  // Copies the maker-note container part; the camera identifier is worked out again.
  virtual VekZTiffExifKodakKDC& operator=(const VekZTiffExifKodakKDC& other);
  // Tag 64772 of sub-IFD 0 (LONG); with more than 12 values the single offset value 4 +
  // value 12.
  virtual int16_t GetSubStripOffsetsKDC(VekZBuffer<uint32_t>* out) const;
  // 0 and the length when the thumbnail JPEG of IFD 0 is the file's last data.
  virtual int16_t IsValidKDC(VekZStorage* storage, int32_t* validLength);

  static int16_t PreCheckKDC(const VekZBuffer<uint8_t>& bytes);
};
