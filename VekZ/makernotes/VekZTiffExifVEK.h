// The library's own maker note, written into the TIFF and JPEG files the library makes: a
// format version and the develop parameters (an opaque block), so that such a file can be
// recognised and developed again with the same settings.
//
// Layout (offsets from the first byte of the MakerNote value): "VEKMAKERNOTE000" and a zero
// byte; "II" or "MM"; 0x1234 and the IFD's offset from byte 16, both in that byte order;
// then the IFD, every offset in it counting from byte 16. The header written states the
// offset at which the IFD is written (header size - 16) and zeroes the bytes between.
//
// Statuses: 0 success, -1 failure, tag and IFD statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifVEK : public VekZTiffExifWithMakerNote {
 public:
  static constexpr int32_t kHeaderBytes = 24;
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifVEK();
  explicit VekZTiffExifVEK(const VekZTiffExif& other);
  VekZTiffExifVEK(const VekZTiffExifVEK& other);
  ~VekZTiffExifVEK() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_VEK; }
  // Where the IFD starts (the stored offset + 16) and the byte order (1 for "MM"); -1 when
  // the bytes are not this maker note or the offset points outside them or into the header.
  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t* bigEndian);
  // The same; keeps the byte order and, for a positive start, the header size.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return m_HeaderBytes; }
  int16_t MakeMakerNoteHeader(void* out) const override;
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override;
  // Null restores s_TagStringTbl. 0.
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifVEK& operator=(const VekZTiffExifVEK& other);
  // The four digits of tag 1 as a number; -1 when missing, not 4 bytes or not a number.
  virtual int32_t GetMakerNoteVersion() const;
  // Tag 1 (UNDEFINED, 4): the first four characters of "%04d".
  virtual int16_t SetMakerNoteVersion(int32_t version);
  // Tag 256 copied into out (0 without out when present); the search's status when missing.
  virtual int16_t GetDevelopedParamBVD(VekZBuffer<uint8_t>* out) const;
  virtual int16_t SetDevelopedParamBVD(const void* bytes, int32_t length);

 protected:
  int32_t m_HeaderBytes = kHeaderBytes;
};
