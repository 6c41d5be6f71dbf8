// Leaf's container (object type 160): MOS files. A MOS file is a TIFF file whose IFD0 holds
// the raw image as one tile, whose tag 34310 holds a list of Leaf blocks (named parameter
// records of the camera back, nested lists among them, a JPEG preview and an ICC camera
// profile) and whose tag 700 may hold XMP.
//
// A block: a 4-byte signature (0x504B5453 in the file's byte order), 4 bytes not read, a
// 40-byte name, the data length n (32-bit, the file's byte order), then n data bytes. A
// block whose data begins with the signature is a nested list. Blocks and nested lists are
// read only within the tag's bytes; nesting stops at kMaxDepth levels.
//
// Statuses: Read answers the TIFF read's status; nothing after it changes it. Getters give
// -1 for a value not found. No lock.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"
#include "VekZTypes.h"

class VekZTiffExifLeaf : public VekZTiffExifWithMakerNote {
 public:
  typedef int32_t CAMERA_ID;
  static constexpr int32_t kBlockHeaderBytes = 52;
  static constexpr int32_t kBlockNameBytes = 40;
  static constexpr uint32_t kBlockSignature = 0x504B5453;  // "PKTS" read big-endian
  // The deepest nested list walked; deeper lists are left alone.
  static constexpr int32_t kMaxDepth = 32;
  static constexpr uint16_t kBlockListTag = 34310;
  static constexpr uint16_t kXmpTag = 700;

  VekZTiffExifLeaf() = default;
  VekZTiffExifLeaf(const VekZTiffExifLeaf& other);
  ~VekZTiffExifLeaf() override = default;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_LEAF; }
  // The TIFF read, the block walk, the XMP merge, Model and Make completed.
  int16_t Read(VekZStorage* storage) override;
  // Exif ColorSpace: 1 gives 1, 65535 gives 2, else -1.
  int32_t GetColorSpace4Develop() const override;
  // The shared dump, then the blocks (with the ICC profile's description) and the XMP.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 7 for at least 7 bytes beginning "LEAF" and a zero byte; -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 7; }
  // "LEAF" and a zero byte; the two bytes after stay zero.
  int16_t MakeMakerNoteHeader(void* out) const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifLeaf& operator=(const VekZTiffExifLeaf& other);
  // ImageWidth / ImageLength of IFD0 (0x80000000 without the tag); -1 without IFD0.
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  // The single TileOffsets / TileByteCounts value of IFD0; -1 otherwise.
  virtual int32_t GetRawImageOffset() const;
  virtual _VEKZRECT GetRawValidRect() const { return m_RawValidRect; }
  virtual int32_t GetRawImageByteCounts() const;
  // 1.0 and 1.0; 0.
  virtual int16_t GetWhiteBalance(double* red, double* blue) const;
  virtual int32_t GetJpegImageOffset() const { return m_JpegOffset; }
  virtual int32_t GetJpegImageSize() const { return m_JpegSize; }
  virtual int32_t GetCameraID() const { return m_CameraID; }

  // The back's name for ids 0 to 17; the empty text for any other id.
  static const char* GetModelName(CAMERA_ID id);
  // Decimal values separated by newlines; taken only when the length is positive and the
  // last byte is zero. The number of values appended.
  static int32_t Str2INT32SList(const char* text, int32_t length, VekZListTemplate<long>* out);
  // The value as text for the dump (newlines as ','); false for text that is not plain.
  static bool MakeParamStr(VekZString* out, const uint8_t* data, int32_t length);

  int16_t CheckParameter(const char* name, const uint8_t* data, int32_t length);
  int16_t ReadSubBlock(const uint8_t* data, int32_t length, int32_t depth);
  void CopyInternal(const VekZTiffExifLeaf& other);
  void InitInternal();

  const _VEKZRECT& GetCCDRect() const { return m_CCDRect; }
  const _VEKZRECT& GetCCDValidRect() const { return m_CCDValidRect; }
  const VekZString& GetCameraType() const { return m_CameraType; }
  int32_t GetICCProfileOffset() const { return m_ICCOffset; }
  int32_t GetICCProfileSize() const { return m_ICCSize; }
  int32_t GetCameraProfileOffset() const { return m_CameraProfileOffset; }
  int32_t GetCameraProfileSize() const { return m_CameraProfileSize; }

 protected:
  void SetBlockSignature() const;
  // The block at p of a list of length bytes: its data length, or -1 when the block does not
  // lie inside the list. sameSignature tells whether its first four bytes are the signature.
  int64_t BlockAt(const uint8_t* list, int64_t length, int64_t p, bool* sameSignature) const;
  bool BeginsWithSignature(const uint8_t* data, int64_t length) const;
  void DumpSubBlock(const uint8_t* data, int32_t length, int64_t base, int32_t depth, DumpPutsFunc func,
                    void* context) const;
  void DumpLeafBlock(const char* name, const uint8_t* data, int32_t length, DumpPutsFunc func, void* context) const;

  int32_t m_CameraProfileOffset = -1;
  int32_t m_CameraProfileSize = -1;
  int32_t m_JpegOffset = -1;
  int32_t m_JpegSize = -1;
  int32_t m_ICCOffset = -1;
  int32_t m_ICCSize = -1;
  CAMERA_ID m_CameraID = -1;
  _VEKZRECT m_CCDRect{};
  _VEKZRECT m_CCDValidRect{};
  _VEKZRECT m_RawValidRect{};

 public:
  // Read directly by the MOS raw input.
  int32_t m_RawDataRotation = 0;
  int32_t m_RotationAngle = 0;

 protected:
  VekZString m_CameraType;
  mutable uint8_t m_BlockSignature[4] = {};
};
