// Sigma's container (object type 150): X3F files. An X3F file is no TIFF file: a 232-byte
// header ("FOVb"), sections, and a section directory ("SECd") whose offset is the file's last
// 4 bytes. Image sections ("IMA2", "IMAG") carry a 28-byte header ("SECi"), the property
// section ("PROP") name and value pairs in 16-bit characters, the camera-file section
// ("CAMF") scrambled data of named blocks ("CMb" with kind 'T', 'P' or 'M'). The Exif tags
// come from the JPEG preview when there is one, else Make and Model from the properties.
// Every number is little-endian; offsets count from the start of the X3F data.
//
// Every section, pair, CAMF name, payload and element is read only within its section or
// block and the storage; lengths are checked against the storage before memory is taken.
//
// Statuses of ReadInternal: -1 no header buffer (or, without the full flag, none read
// before), -2 no "FOVb", -3 directory count and size disagree, -4 directory not readable or
// without "SECd", -5 directory size not positive or not a multiple of 12, -6 directory
// offset not readable, -7 cannot seek to the end word; storage statuses pass through.
// Getters give -1 for anything not read. No lock beyond the header holder's.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZList.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZString.h"
#include "VekZTiffExifWithMakerNote.h"

class VekZTiffExifSigma : public VekZTiffExifWithMakerNote {
 public:
  static constexpr int32_t kHeaderBytes = 232;
  static constexpr int32_t kImageHeaderBytes = 28;
  // The validity scan never reads beyond this many bytes of the storage.
  static constexpr int64_t kScanLimit = 0x1400000;

  // One section of the directory; the image-header values are -1 until read.
  struct VekZTiffExifSigmaEntry {
    int32_t offset = -1;
    int32_t length = -1;
    int32_t type = 0;  // the four type characters as stored (little-endian)
    int32_t imageType = -1;
    int32_t dataFormat = -1;
    int32_t columns = -1;
    int32_t rows = -1;
    int32_t lengthWord = -1;
    int32_t dataOffset = -1;
  };

  struct VekZTiffExifSigmaPropertyElm {
    VekZString name;
    VekZString value;
  };

  // The decoded header. The extended values are kept under their kinds 1 to 10.
  class VekZTiffExifSigmaFOVb : public VekZObjContents {
   public:
    enum : int32_t {
      EXPOSURE = 1,
      CONTRAST,
      SHADOW,
      HIGHLIGHT,
      SATURATION,
      SHARPNESS,
      COLOR_RED,
      COLOR_GREEN,
      COLOR_BLUE,
      FILL_LIGHT,
    };
    VekZTiffExifSigmaFOVb() = default;
    // Decodes the header bytes (at least 232); the values are taken only when bytes 4 and 5
    // are 0x02, 0x00.
    explicit VekZTiffExifSigmaFOVb(const uint8_t* header);
    VekZTiffExifSigmaFOVb(const VekZTiffExifSigmaFOVb& other);
    VekZTiffExifSigmaFOVb* Dup() const;

    int32_t m_Columns = 0;
    int32_t m_Rows = 0;
    int32_t m_Rotation = 0;
    char m_WhiteBalance[33] = {};
    float m_Extended[11] = {};  // index 0 unused
  };

  VekZTiffExifSigma() = default;
  VekZTiffExifSigma(const VekZTiffExifSigma& other);
  ~VekZTiffExifSigma() override = default;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_SIGMA; }
  // ReadInternal to the storage's end with the full flag.
  int16_t Read(VekZStorage* storage) override;
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 8 for at least 8 bytes beginning "SIGMA" and a zero byte; -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 8; }
  // "SIGMA" and a zero byte; the two bytes after stay zero.
  int16_t MakeMakerNoteHeader(void* out) const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifSigma& operator=(const VekZTiffExifSigma& other);
  // Reads the file from the storage's position, finding the directory by scanning (at most
  // kScanLimit bytes); 0 and the X3F data's length in validLength, else a failure.
  virtual int16_t IsValidX3F(VekZStorage* storage, int32_t* validLength);
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  // ColorAdjustRed / ColorAdjustGreen and ColorAdjustBlue / ColorAdjustGreen in single
  // precision; 1.0 and 1.0 without a header or with a green adjustment that is not positive.
  virtual int16_t GetWhiteBalance(double* red, double* blue) const;
  virtual int32_t GetThumbnailOffset() const;
  virtual int32_t GetJpegOffset() const;
  virtual int32_t GetRawOffset() const;
  virtual int32_t GetRawLength() const;
  virtual int32_t GetRawDataFormat() const;
  virtual int32_t GetValidRawWidth() const;
  virtual int32_t GetValidRawHeight() const;
  // end is absolute; positions count from the storage's position at the call.
  virtual int16_t ReadInternal(VekZStorage* storage, int64_t end, uint8_t full);

  // -1 under 232 bytes, -2 without "FOVb", 0 for positive columns and rows and a rotation of
  // 0, 90, 180 or 270, else -3.
  static int16_t PreCheckX3F(const VekZBuffer<uint8_t>& bytes);
  int16_t Read4CheckX3F(VekZStorage* storage, int32_t* validLength);
  // The CAMF section unscrambled into out; -1 without one, a storage status on failure.
  int16_t DecodeCamfileData(VekZBuffer<uint8_t>* out, VekZStorage* storage);
  // The value text of parameter param of the 'P' block named block, or null.
  static const char* GetCamfileParam(const VekZBuffer<uint8_t>& camf, const char* block, const char* param);
  // Appends the 32-bit elements of the type-3 'M' block named block (cut at the block's end)
  // and its dimension sizes; 0, or -1 for a matrix of another type.
  static int16_t GetCamfileMatrix(const VekZBuffer<uint8_t>& camf, const char* block, VekZListTemplate<uint32_t>* values,
                                  VekZListTemplate<int32_t>* dimensions);
  // Unscrambles bytes in place starting from the value w.
  static void UnscrambleCamf(uint8_t* bytes, int64_t count, uint32_t w);
  void CopyInternal(const VekZTiffExifSigma& other);
  void InitInternal();

  const VekZTiffExifSigmaFOVb* GetFOVb() const { return m_FOVb.PeekContents(); }
  const VekZListTemplate<VekZTiffExifSigmaEntry>& GetSectionList() const { return m_SectionList; }
  const VekZListTemplate<VekZTiffExifSigmaPropertyElm>& GetPropertyList() const { return m_PropertyList; }
  const VekZBuffer<uint8_t>& GetCamfData() const { return m_CamfData; }
  const VekZBuffer<uint8_t>& GetHeader() const { return m_Header; }
  // The value of the last pair of that name; the empty text when there is none.
  VekZString GetPropertyValue(const char* name) const;

 protected:
  const VekZTiffExifSigmaEntry* Section(int32_t index) const { return index < 0 ? nullptr : m_SectionList.GetValue(index); }
  void SetModelCode();
  int16_t ReadSections(VekZStorage* storage, int64_t start);
  void ReadProperties(const uint8_t* section, int64_t length);

  VekZListTemplate<VekZTiffExifSigmaEntry> m_SectionList;
  VekZBuffer<uint8_t> m_Header;
  VekZBuffer<uint8_t> m_CamfData;
  VekZListTemplate<VekZTiffExifSigmaPropertyElm> m_PropertyList;
  int32_t m_CamfIndex = -1;
  int32_t m_PropertyIndex = -1;
  int32_t m_JpegIndex = -1;
  int32_t m_RawIndex = -1;
  int32_t m_ThumbnailIndex = -1;
  VekZObjContainer<VekZTiffExifSigmaFOVb> m_FOVb;
  // The storage position the last read began at: the X3F data's start.
  int64_t m_HeaderPosition = 0;

 public:
  // Read directly by the X3F raw input: 1 "SIGMA SD10", 2 "SIGMA SD14", 3 "x530", else -1.
  int32_t m_ModelCode = -1;
};
