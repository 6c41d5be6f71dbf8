// Fuji's container (object type 70): RAF files. A RAF file starts with a big-endian header
// of 108 bytes (148 in its extended form, version "0201") that points to an embedded JPEG
// carrying the Exif data and the maker note, a playback block of tagged records (raw
// geometry and white-balance levels) and the raw data. The maker note is "FUJIFILM" and a
// little-endian offset of its IFD; the IFD is always little-endian and its value offsets
// count from the maker note's own first byte.
//
// Statuses: 0 success, -1 otherwise, storage and tag statuses passed up. No lock.
#pragma once

#include <cstdint>
#include <memory>

#include "VekZTiffExifWithMakerNote.h"

// The playback record, zero-filled before decoding; each field from the record named.
struct _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM {
  uint16_t fullHeight, fullWidth;        // 0x100: first and second value
  uint16_t cropLeft, cropTop;            // 0x110: second and first value
  uint16_t croppedHeight, croppedWidth;  // 0x111: first and second value
  uint8_t layout[4];                     // 0x130: the first four data bytes
  uint16_t wbLevels2000[4];
  uint16_t wbLevels2FF0[4];
  uint16_t wbLevels2100[4];
  uint16_t wbLevels2200[4];
  uint16_t wbLevels2300[4];
  uint16_t wbLevels2301[4];
  uint16_t wbLevels2302[4];
  uint16_t wbLevels2400[4];
};

class VekZTiffExifFuji : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];
  static constexpr int32_t kHeaderBytes = 108;
  static constexpr int32_t kExtendedHeaderBytes = 148;

  VekZTiffExifFuji();
  VekZTiffExifFuji(const VekZTiffExifFuji& other);
  ~VekZTiffExifFuji() override;

  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_FUJI; }
  // The RAF header at the storage's marker, the playback blocks, then the embedded JPEG's
  // Exif data and maker note. Offsets in the header count from the storage's start.
  int16_t Read(VekZStorage* storage) override;
  // The Interoperability index ("R98" 1, "R03" 2), else Exif ColorSpace (1 gives 1, 65535
  // gives 2), else -1.
  int32_t GetColorSpace4Develop() const override;
  // The little-endian offset at byte 8 of a header of at least 12 bytes beginning
  // "FUJIFILM"; -1 otherwise.
  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count);
  // As the static test; a positive result is kept as the judged header length.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  // The header written is always 12 bytes: "FUJIFILM" and the offset 12.
  int32_t GetMakerNoteHeaderBytes() const override { return 12; }
  int16_t MakeMakerNoteHeader(void* out) const override;
  // The maker note's own first byte.
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override {
    return headerOffset + valueOffset;
  }
  uint8_t IsMakerNoteIndeanBig() const override { return 0; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifFuji& operator=(const VekZTiffExifFuji& other);
  // Header fields; -1 until a RAF header was read.
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int32_t GetRawImageOffset() const;
  virtual int32_t GetRawImageLength() const;
  virtual const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* GetPlaybackParam() const { return m_PlaybackParam.get(); }
  virtual const _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* GetExtPlaybackParam() const { return m_ExtPlaybackParam.get(); }
  virtual int32_t GetCompressType() const;
  // The second raw area; -1 unless the header has the extended form.
  virtual int32_t GetExtRawImageOffset() const;
  virtual int32_t GetExtRawImageLength() const;
  // The model code of the header's camera name; -1 when unknown.
  virtual int32_t GetCameraID() const { return m_CameraId; }
  // For camera ids 0 and 3: maker-note tag 0x1402 (one SHORT), bits 0x301 as 0 to 4; -1
  // otherwise.
  virtual int32_t GetDynamicRangeSetting() const;
  // The one SHORT value of maker-note tag 0x1403, or -1.
  virtual int32_t GetDynamicRangeSettingValue() const;
  // Reads the file and stores the end of its last raw area (the second one counted from
  // the end of the first when it starts inside it); the last byte must be readable.
  virtual int16_t IsValidRAF(VekZStorage* storage, int32_t* validLength);

  // 0 when the first 16 bytes are "FUJIFILMCCD-RAW ", else -1.
  static int16_t PreCheckRAF(const VekZBuffer<uint8_t>& bytes);
  // Decodes a playback block into record (not cleared here). A block under 4 bytes, a
  // non-zero count in 8 bytes or fewer, or a record past the block gives -1; a record's
  // values are taken only from within its own size.
  static int16_t ReadPlayBackParam(_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM* record, const VekZBuffer<uint8_t>& block);
  // The CompatibleCode field as eight hexadecimal digits; 0xFFFFFFFF without a header or
  // for a field that is not hexadecimal.
  uint32_t GetCompatibleCodeID() const;
  // The header as read (148 bytes, zero past what was read).
  const uint8_t* GetRafHeader() const { return m_RafHeader; }
  bool IsExtendedHeader() const { return m_ExtendedHeader != 0; }
  // The IFD offset the last judged maker note gave; 0 until then.
  int32_t GetJudgedMakerNoteHeaderBytes() const { return m_MakerNoteHeaderBytes; }

 protected:
  uint32_t HeaderValue(int32_t offset) const;
  // Reads the block at offset of length bytes into a new record.
  static int16_t ReadPlaybackBlock(VekZStorage* storage, uint32_t offset, uint32_t length,
                                   std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM>* out);

  uint8_t m_HeaderValid = 0;
  uint8_t m_RafHeader[kExtendedHeaderBytes] = {};
  int32_t m_MakerNoteHeaderBytes = 0;
  std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM> m_PlaybackParam;
  std::unique_ptr<_VEKZTIFFEXIFFUJI_PLAYBACK_PARAM> m_ExtPlaybackParam;
  uint8_t m_ExtendedHeader = 0;
  int32_t m_CameraId = -1;
};
