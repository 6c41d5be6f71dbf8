// Sony's containers. VekZTiffExifSony (object type 120): SR2 files of the DSC-R1, whose IFD 0
// points (DNGPrivateData, four BYTE values) to a private IFD appended to the chain, and
// whose maker note is a bare IFD with offsets counted from the file's start.
// VekZTiffExifSonyARW (121): ARW files of the DSLR-A100, a "SONY DSC " maker note whose tag
// 0xB028 points to a sub maker note, and a record block ("\0MRI": PRD, WBG, RIF) behind the
// thumbnail JPEG of IFD 1; IFD 0's tag 330 is the raw data's offset, not a Sub IFD.
//
// Statuses: 0 success, -1 otherwise, storage, IFD and tag statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifSony : public VekZTiffExifWithMakerNote {
 public:
  VekZTiffExifSony() = default;
  VekZTiffExifSony(const VekZTiffExifSony& other) = default;
  ~VekZTiffExifSony() override = default;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_SONY; }
  // The plain container, the private IFD appended, then the bare maker note. A failed
  // private IFD is reported only when there is no maker note.
  int16_t Read(VekZStorage* storage) override;
  // RowsPerStrip of Sub IFD 0 whatever the index; -1 without a Sub IFD.
  int32_t GetRowsPerStrip(int32_t index) const override;
  // Exif ColorSpace: 1 gives 1, 65535 gives 2, anything else -1.
  int32_t GetColorSpace4Develop() const override;
  // 7 for at least 7 bytes beginning "SONY" and a zero byte; -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 7; }
  // "SONY" and a zero byte; the other two bytes stay zero.
  int16_t MakeMakerNoteHeader(void* out) const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifSony& operator=(const VekZTiffExifSony& other);
  // ImageWidth and ImageLength of Sub IFD 0; -1 without a Sub IFD.
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  // Both 1.0.
  virtual int16_t GetWhiteBalance(double* first, double* second) const;
  // Tag 513 of IFD 1 and of IFD 0.
  virtual int32_t GetThumbnailJpegOffset() const { return GetJpegInterchangeFormat(1); }
  virtual int32_t GetScreennailJpegOffset() const { return GetJpegInterchangeFormat(0); }
  // Raw size, strips, maker-note tag 0xB020, the CFA tags and 14-bit samples, then the
  // container's valid length with its last byte readable.
  virtual int16_t IsValidSR2(VekZStorage* storage, int32_t* validLength);

  // A little-endian TIFF of at least 512 bytes with "SONY" and "DSC-R1" starting within
  // positions 2 to 505.
  static int16_t PreCheckSR2(const VekZBuffer<uint8_t>& bytes);
  void InitInternal() {}
};

class VekZTiffExifSonyARW : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];
  static const _TAG_STRING_TBL s_SubTagStringTbl[];

  VekZTiffExifSonyARW();
  VekZTiffExifSonyARW(const VekZTiffExifSonyARW& other);
  ~VekZTiffExifSonyARW() override;

  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_SONYARW; }
  // The shared read (its failure is returned), then the sub maker note, the thumbnail and
  // the record block; a failure of those empties the sub maker note and still gives 0.
  int16_t Read(VekZStorage* storage) override;
  int32_t GetRowsPerStrip(int32_t) const override { return -1; }
  int32_t GetColorSpace4Develop() const override;
  // The shared dump, then the sub maker note's tags.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 12 for at least 12 bytes beginning "SONY DSC"; -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 12; }
  // "SONY DSC " and three zero bytes.
  int16_t MakeMakerNoteHeader(void* out) const override;
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifSonyARW& operator=(const VekZTiffExifSonyARW& other);
  virtual int32_t GetSubMakerNoteTagCount() const { return m_SubMakerNoteIFD.GetTagCount(); }
  virtual int16_t GetSubMakerNoteTag(VekZTiffExifTag* tag, int32_t index) const;
  virtual int16_t SearchSubMakerNoteTag(VekZTiffExifTag* tag, uint16_t number) const;
  // -1 unless index is 0.
  virtual int16_t SearchSubMakerNoteSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  // From the PRD record; -1 without one.
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  // From the WBG record: level k over 64 << scale k; first v0 / v1, second v3 / v2. -1
  // without a WBG record.
  virtual int16_t GetWhiteBalance(double* first, double* second) const;
  // The colour of the top-left cell: 0 (red). -1 for a null argument.
  virtual int16_t GetColorAddress(int32_t* out) const;
  // First value of IFD 0 tag 330; -1 when absent.
  virtual int32_t GetRawOffset() const;
  // First value of sub-maker-note tag 0x40; -1 when absent.
  virtual int32_t GetRawLength() const;
  virtual int32_t GetThumbnailJpegOffset() const { return GetJpegInterchangeFormat(1); }
  virtual int32_t GetScreennailJpegOffset() const { return GetJpegInterchangeFormat(0); }
  virtual int16_t IsValidARW(VekZStorage* storage, int32_t* validLength);
  // 0 for the PRD record's model "2187", else -2 (kept once worked out).
  int32_t GetCameraID() const;

  // A little-endian TIFF of at least 512 bytes with "SONY" and "DSLR-A100" starting within
  // positions 2 to 502.
  static int16_t PreCheckARW(const VekZBuffer<uint8_t>& bytes);

  // The records as stored: 4 length bytes, then the data.
  const VekZBuffer<uint8_t>& GetPrdBlock() const { return m_PrdBlock; }
  const VekZBuffer<uint8_t>& GetWbgBlock() const { return m_WbgBlock; }
  const VekZBuffer<uint8_t>& GetRifBlock() const { return m_RifBlock; }

 protected:
  // Steps after the sub maker note: the thumbnail and the record block; 0 or -1.
  int16_t ReadRecords(VekZStorage* storage);

  VekZTiffExifIFD m_SubMakerNoteIFD;
  VekZBuffer<uint8_t> m_PrdBlock;
  VekZBuffer<uint8_t> m_WbgBlock;
  VekZBuffer<uint8_t> m_RifBlock;
  mutable int32_t m_CameraId = -1;
};
