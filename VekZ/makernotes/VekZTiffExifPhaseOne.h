// Phase One's container (object type 122): raw TIFF files whose MakerNote is a block of the
// maker's own ("IIII" or "MMMM", "waR" at byte 5, a directory of 16-byte entries) giving the
// raw size, valid area, data location, black level, white-balance levels, a colour matrix
// and a few texts. Offsets in the block count from its start; the positions kept add the
// MakerNote's value offset.
//
// Statuses: 0 success, -1 for a failed Make test, -2 for a block too short or an entry that
// cannot be read, storage and tag statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZRect.h"
#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifPhaseOne : public VekZTiffExifWithMakerNote {
 public:
  VekZTiffExifPhaseOne() = default;
  VekZTiffExifPhaseOne(const VekZTiffExifPhaseOne& other) = default;
  ~VekZTiffExifPhaseOne() override = default;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_PHASEONE; }
  // The shared read, the Make test, then the block's directory. Members are not reset: a
  // second read keeps the values of entries the new block lacks.
  int16_t Read(VekZStorage* storage) override;
  // The shared dump, then the block's values when it was recognised.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 0 for a block of more than 8 bytes with "waR" at byte 5 in a file whose Make begins
  // "Phase One"; notes the block's byte order ("MMMM" or "IIII"). -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 8; }
  // "Phase On": the first 8 bytes of "Phase One", nothing past the header.
  int16_t MakeMakerNoteHeader(void* out) const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifPhaseOne& operator=(const VekZTiffExifPhaseOne& other);
  virtual int32_t GetRawImageWidth() const { return m_RawWidth; }
  virtual int32_t GetRawImageHeight() const { return m_RawHeight; }
  // Levels 1 / 2 and 3 / 2 when level 2 is positive; else 1.0 and 1.0. 0.
  virtual int16_t GetWhiteBalance(double* first, double* second) const;
  virtual int16_t GetRawValidImageRect(VekZRect* out) const;
  virtual int32_t GetRawImageOffset() const { return m_DataOffset; }
  virtual int32_t GetRawImageSize() const { return m_DataLength; }
  // 1 (green in a red row at the top left) for the P21; -1 otherwise.
  virtual int16_t GetColorAddress(int32_t* out) const;
  // 1 for the Model "P21", else -2 (kept once worked out).
  int32_t GetCameraID() const;

  // length bytes at offset (from the storage's start) into out; the marker comes back. The
  // bytes must lie inside the storage (-1 before anything is allocated).
  static int16_t ReadBlock(VekZStorage* storage, VekZBuffer<uint8_t>* out, int64_t offset, int64_t length);
  // The same as a text, cut at its first zero byte or at length.
  static int16_t ReadStringData(VekZStorage* storage, VekZString* out, int64_t offset, int64_t length);

  bool IsBlockValid() const { return m_BlockValid != 0; }
  bool IsBlockBigEndian() const { return m_BlockBigEndian != 0; }
  const double* GetWbLevels() const { return m_WbLevels; }
  const double* GetColorMatrix() const { return m_ColorMatrix; }
  const VekZString& GetCameraInfo() const { return m_CameraInfo; }
  const VekZString& GetMetaInfo() const { return m_MetaInfo; }
  const VekZString& GetTag102Text() const { return m_Tag102Text; }
  const VekZString& GetTag104Text() const { return m_Tag104Text; }
  const VekZString& GetTag203Text() const { return m_Tag203Text; }
  int32_t GetFormatType() const { return m_FormatType; }

  // Read by the Phase One raw input.
  uint8_t m_BlockValid = 0;
  uint8_t m_BlockBigEndian = 0;
  mutable int32_t m_CameraId = -1;
  int32_t m_MakerNoteOffset = 0;
  int32_t m_RawWidth = 0;
  int32_t m_RawHeight = 0;
  int32_t m_ValidLeft = 0;
  int32_t m_ValidTop = 0;
  int32_t m_ValidWidth = 0;
  int32_t m_ValidHeight = 0;
  int32_t m_FormatType = 0;
  int32_t m_DataOffset = 0;
  int32_t m_DataLength = 0;
  int32_t m_StripOffset = 0;
  int32_t m_Black = 0;
  int32_t m_BlackOffset = 0;
  int32_t m_Tag222 = 0;
  VekZString m_CameraInfo;
  VekZString m_MetaInfo;
  VekZString m_Tag102Text;
  VekZString m_Tag104Text;
  VekZString m_Tag203Text;
  double m_WbLevels[3] = {};
  double m_ColorMatrix[9] = {};
};
