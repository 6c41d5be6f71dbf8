// Canon's container (object type 80): CR2 files (TIFF, raw data in IFD 3), CRW files (CIFF
// heaps, kept as a VekZCRW and turned into TIFF/Exif tags) and the big-endian raw TIFF files
// of the EOS-1D family, and every TIFF or Exif block whose maker note is Canon's. The maker
// note has no header: it is an IFD from its first byte, offsets counting from the TIFF header,
// in the container's byte order.
//
// Getters answer from the CIFF tree when one is held, otherwise from the maker-note IFD.
// Statuses: 0 success, -1 missing or wrongly typed data; the checks also -2 and -3.
// The CRW holder carries its own lock; everything else assumes one thread per object.
#pragma once

#include <cstdint>

#include "VekZCiff.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZTiffExifWithMakerNote.h"

// Tag numbers of IFD0 and the Exif IFD that Canon's container writes or reads by name.
namespace vekzcanontags {
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kExposureProgram = 34850;
inline constexpr uint16_t kISOSpeedRatings = 34855;
inline constexpr uint16_t kDateTimeOriginal = 36867;
inline constexpr uint16_t kDateTimeDigitized = 36868;
inline constexpr uint16_t kShutterSpeedValue = 37377;
inline constexpr uint16_t kApertureValue = 37378;
inline constexpr uint16_t kExposureBiasValue = 37380;
inline constexpr uint16_t kSubjectDistance = 37382;
inline constexpr uint16_t kFlash = 37385;
inline constexpr uint16_t kFocalLength = 37386;
inline constexpr uint16_t kColorSpace = 40961;
}  // namespace vekzcanontags

struct _VEKTIFFEXIFCANON_WB_PARAM {
  uint16_t value[24];
};
struct _VEKTIFFEXIFCANON_WB_PARAM_CR2 {
  uint16_t value[5];
};
struct _VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM {
  uint16_t value[18];
};
struct _VEKTIFFEXICCANON_DEV_PARAM {
  uint16_t value[11];
};

class VekZTiffExifCanon : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifCanon();
  VekZTiffExifCanon(const VekZTiffExifCanon& other);
  ~VekZTiffExifCanon() override;

  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_CANON; }
  int16_t Read(VekZStorage* storage) override;
  int16_t GetLensName(VekZString* out) const override;
  int32_t GetColorSpace4Develop() const override;
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  int32_t JudgeMakerNoteHeader(const void*, int32_t) override { return 0; }
  int32_t GetMakerNoteHeaderBytes() const override { return 0; }
  int16_t MakeMakerNoteHeader(void*) const override { return 0; }
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t) const override { return headerOffset; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifCanon& operator=(const VekZTiffExifCanon& other);
  virtual bool IsCRW() const;
  // Whether Read found a CR2 container.
  bool IsCR2() const { return m_bCR2 != 0; }
  // A holder sharing the CIFF tree (one more reference); empty for other files.
  virtual VekZObjContainer<VekZCRW> GetCRW() const;
  virtual int32_t GetThumbnailJpegOffset() const;
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int32_t GetRawImageOffset() const;
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  virtual int16_t GetDecorderTable(VekZBuffer<uint8_t>* out) const;
  // The first value of maker-note tag 0x0081; 0x80000000 without it.
  virtual int32_t GetRawLosslessJpegOffset() const;
  virtual VekZString GetMakerNoteModel() const;
  virtual int16_t GetCensorInfo(_VEKCIFF_CENSOR_INFO* out) const;
  virtual int16_t GetCensorInfo2(_VEKCIFF_CENSOR_INFO2* out) const;
  virtual int16_t GetExposureInfo(_VEKCIFF_EXPOSURE_INFO* out) const;
  virtual int16_t GetCR2SplitInfo(VekZBuffer<uint16_t>* out) const;
  virtual int16_t GetShotInfo(_VEKCIFF_SHOT_INFO* out) const;
  virtual int16_t GetFocalInfo(_VEKCIFF_FOCAL_INFO* out) const;
  virtual int16_t GetWBParam(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const;
  virtual int16_t GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM>* out) const;
  virtual int16_t GetWBParam(VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2>* out) const;
  // Cached on the first success; a failure is remembered. out may be null.
  virtual int16_t GetCameraInfo(_VEKCIFF_CAMERA_INFO* out) const;
  virtual int16_t GetColorSpace(int32_t* out) const;
  virtual int16_t GetD30WBTable(_VEKCIFF_D30_WB_TABLE* out) const;
  virtual int16_t GetD30WBTable2(VekZBuffer<_VEKCIFF_WB_PARAM>* out) const;
  virtual int16_t GetGainBase(uint16_t* out) const;
  virtual int16_t GetColorMatrix(VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM>* out) const;
  virtual int16_t GetDevelopParam(_VEKTIFFEXICCANON_DEV_PARAM* out) const;
  virtual int16_t GetTrimmingRect(VekZRect* out) const;
  virtual int16_t GetCunstomFunctionInfo(VekZBuffer<uint32_t>* out) const;
  // -2: the raw strip of IFD 3 is damaged or cut; -3: a camera not in the list.
  virtual int16_t IsValidCR2(VekZStorage* storage, int32_t* validLength);
  virtual int16_t IsValidCRW(VekZStorage* storage, int32_t* validLength);

  int16_t GetImageSize(VekZSize* out) const;
  // The camera model ID once GetCameraInfo has succeeded; 0 otherwise.
  uint32_t GetCameraID() const;
  bool IsHighlightPriority() const;
  bool IssRAW() const;
  // The row of the model's white-balance table for a setting; -1 when there is none.
  static int32_t CnvWBIndex(int16_t index, uint32_t modelID);
  // Steps of 1/32 to steps of 1/72 (thirds exact).
  static int32_t ConvR32toR72(int32_t value);
  // The CIFF records as IFD0 and Exif tags.
  static int16_t ConvertCRW2TiffExif(VekZTiffExifCanon* container, const VekZCRW* crw);
  static int16_t PreCheckCR2(const VekZBuffer<uint8_t>& bytes);
  static int16_t PreCheckCRW(const VekZBuffer<uint8_t>& bytes);
  static int16_t PreCheckCanonRawTIFF(const VekZBuffer<uint8_t>& bytes);

 private:
  const VekZCRW* CRW() const { return m_CRW.PeekContents(); }
  void SetCRW(VekZCRW* crw);
  void CopyFrom(const VekZTiffExifCanon& other);
  // The values of a maker-note tag of exactly that type (SHORT, SSHORT or LONG).
  int16_t MakerNoteShorts(uint16_t number, VekZBuffer<uint16_t>* out) const;
  int16_t MakerNoteLongs(uint16_t number, VekZBuffer<uint32_t>* out) const;
  // The single value of a strip tag of an IFD (exactly one value), or -1.
  int64_t SingleStripValue(int32_t ifd, bool offsets) const;

  VekZObjContainer<VekZCRW> m_CRW;
  mutable _VEKCIFF_CAMERA_INFO* m_pCameraInfo = nullptr;
  mutable uint8_t m_bCameraInfoOwned = 0;
  mutable uint8_t m_bCameraInfoUnavailable = 0;
  uint8_t m_bCR2 = 0;
};
