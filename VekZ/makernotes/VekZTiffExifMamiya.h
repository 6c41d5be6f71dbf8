// Mamiya's container (object type 40): MEF raw files. The maker note has no header; it holds
// two chained IFDs: the ICC IFD (tags 0x0081 to 0x0089) at its start and, at the storage
// position its next-IFD offset names, the main maker-note IFD (tags 0x0090 to 0x00B7); a
// single IFD serves as both. Offsets count from the file's TIFF header. Multi-byte values
// inside the UNDEFINED tags are big-endian whatever the file's byte order.
//
// The white-balance row of a preset (setting * 7 + fine + 3) is formed in 64 bits.
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZMatrix3.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifWithMakerNote.h"

class VekZPixelDefects;

class VekZTiffExifMamiya : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];
  // The fixed colour matrix, elements 0 to 8.
  static const double s_FixedMatrix[9];

  struct _MEF_WBCALC_DATA {
    double value[4];
  };
  struct _MEF_WBSET {
    int32_t value;
  };
  struct _MEF_WBSET_INTERNAL {
    int32_t value;
  };
  // The stored 16-bit values, unchanged.
  typedef uint16_t _MEF_QUALITYIMAGE, _MEF_EXPOSURE_MODE, _MEF_RELEASE_MODE, _MEF_FOCUS_MODE, _MEF_BLACKET,
      _MEF_MIRRORUP, _MEF_COMPRESS, _MEF_OPTLOWPASS, _MEF_IMAGETRANS, _MEF_POWERCLASS, _MEF_CONTINUNUMBER,
      _MEF_NOISEREDUCTION, _MEF_COLOR, _MEF_TONE, _MEF_SHARPNESS, _MEF_THUMBORIENT, MEF_LT_EXPINF;

  VekZTiffExifMamiya();
  VekZTiffExifMamiya(const VekZTiffExifMamiya& other);
  ~VekZTiffExifMamiya() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_MAMIYA; }
  // The plain TIFF read, then both maker-note IFDs; a damaged maker note leaves them empty.
  int16_t Read(VekZStorage* storage) override;
  int32_t GetSubImageWidth(int32_t index) const override { return VekZTiffExifWithMakerNote::GetSubImageWidth(index); }
  int32_t GetSubImageLength(int32_t index) const override {
    return VekZTiffExifWithMakerNote::GetSubImageLength(index);
  }
  int32_t GetColorSpace4Develop() const override;
  // The shared dump, then the ICC IFD.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  int32_t JudgeMakerNoteHeader(const void*, int32_t) override { return 0; }
  int32_t GetMakerNoteHeaderBytes() const override { return 0; }
  int16_t MakeMakerNoteHeader(void*) const override { return 0; }
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifMamiya& operator=(const VekZTiffExifMamiya& other);
  virtual int32_t GetMakerNoteICCTagCount() const { return m_ICCIFD.GetTagCount(); }
  virtual int16_t GetMakerNoteICCTag(VekZTiffExifTag* tag, int32_t position) const;
  virtual int16_t SearchMakerNoteICCTag(VekZTiffExifTag* tag, uint16_t number) const;
  virtual int16_t SearchMakerNoteICCSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  // Fixed answers for the older raw reader: 1.0 and 1.0, the fixed matrix, zeros, 1.
  virtual int16_t GetWhiteBalance(double* first, double* second) const;
  virtual int16_t GetColorMatrix(_VEKZMATRIX3* out) const;
  virtual int16_t GetOBCorrect(uint16_t* out4) const;
  virtual int16_t GetToneMode(uint16_t* out) const;
  // Tags 256 and 257 of sub-IFD 0 (SHORT).
  virtual int16_t GetRawValidImageXYSize(uint16_t* width, uint16_t* height) const;

  int16_t GetExposureMode(_MEF_EXPOSURE_MODE* out) const;
  int16_t GetReleaseMode(_MEF_RELEASE_MODE* out) const;
  int16_t GetFocusMode(_MEF_FOCUS_MODE* out) const;
  int16_t GetBlacket(_MEF_BLACKET* out) const;
  int16_t GetMirrorUp(_MEF_MIRRORUP* out) const;
  int16_t GetISOSpeed(uint16_t* out) const;
  int16_t GetCompress(_MEF_COMPRESS* out) const;
  int16_t GetQualityImage(_MEF_QUALITYIMAGE* out) const;
  int16_t GetBKLevelLinear(uint16_t* out) const;
  int16_t GetWTLevelLinear(uint16_t* out) const;
  int16_t GetOptLowpass(_MEF_OPTLOWPASS* out) const;
  int16_t GetImageTrans(_MEF_IMAGETRANS* out) const;
  int16_t GetPowerClass(_MEF_POWERCLASS* out) const;
  int16_t GetContinuNumber(_MEF_CONTINUNUMBER* out) const;
  int16_t GetNoiseReduction(_MEF_NOISEREDUCTION* out) const;
  int16_t GetColor(_MEF_COLOR* out) const;
  int16_t GetTone(_MEF_TONE* out) const;
  int16_t GetSharpness(_MEF_SHARPNESS* out) const;
  int16_t GetThumbOrient(_MEF_THUMBORIENT* out) const;
  int16_t GetLTimeExpInf(MEF_LT_EXPINF* out) const;
  int16_t GetCromaNRLevel(uint16_t* out) const;
  int16_t GetIndexNumber(VekZString* out) const;
  int16_t GetCCDNumber(VekZString* out) const;
  int16_t GetSerialNumber(VekZString* out) const;
  int16_t GetLensData(VekZBuffer<uint8_t>* out) const;
  int16_t GetOmissionPixel(VekZBuffer<uint8_t>* out) const;
  int16_t GetCameraFirmwareNumber(VekZBuffer<uint8_t>* out) const;
  int16_t GetFirmwareNumber(VekZBuffer<uint8_t>* out) const;
  int16_t GetReserveTag(VekZBuffer<uint8_t>* out) const;
  int16_t GetRTCheckTag(uint8_t* out) const;
  int16_t GetWBSetInternal(_MEF_WBSET_INTERNAL* out) const;
  // Stored 28 to 100 become kelvin (x 100); other values stay preset codes.
  int16_t GetWBSet(_MEF_WBSET* out) const;
  int16_t GetWBFine(int16_t* out) const;
  int16_t GetWBCorrectFact(_MEF_WBCALC_DATA* out) const;
  int16_t GetWBCalcData(VekZBuffer<_MEF_WBCALC_DATA>* out) const;
  static int16_t GetWBFromCalcData(const VekZBuffer<_MEF_WBCALC_DATA>& table, _MEF_WBSET set, int16_t fine,
                                   double* first, double* second, double* reference);
  int16_t GetColorSpaceMatrix(_VEKZMATRIX3* first, _VEKZMATRIX3* second, _MEF_QUALITYIMAGE quality) const;
  int16_t GetExtColorMatrix(_VEKZMATRIX3* m0, _VEKZMATRIX3* m1, _VEKZMATRIX3* m2) const;
  int16_t GetExtTone(VekZBuffer<unsigned short>* t1, VekZBuffer<unsigned short>* t2, VekZBuffer<unsigned short>* t3,
                     VekZBuffer<unsigned short>* t4, VekZBuffer<unsigned short>* t5, VekZBuffer<unsigned short>* t6,
                     VekZBuffer<unsigned short>* t7, VekZBuffer<unsigned short>* t8,
                     VekZBuffer<unsigned short>* t9) const;
  int16_t GetSimpleDefects(VekZBuffer<unsigned short>* out) const;
  int16_t GetColumnDefects(VekZBuffer<unsigned short>* out) const;
  int16_t Get_PixelDefects(VekZPixelDefects* defects) const;
  int16_t DecodeDefects(VekZPixelDefects* defects, const unsigned short* words, int32_t bytes, int32_t xLimit,
                        int32_t yLimit, uint8_t bigEndian, uint8_t pointMode) const;
  double Cnv_s15Fixed16Number(const VekZBuffer<uint8_t>& data, int32_t at) const;
  double Cnv4BytesFLT64(const VekZBuffer<uint8_t>& data, int32_t at) const;
  double CnvTblFLT64(const VekZBuffer<uint8_t>& data, int32_t at) const;

 protected:
  VekZTiffExifIFD m_ICCIFD;

 private:
  int16_t FirstShort(uint16_t number, uint16_t* out) const;
  int16_t UndefinedAtLeast(uint16_t number, int32_t least, VekZBuffer<uint8_t>* out) const;
  int16_t AsciiOf(uint16_t number, VekZString* out) const;
  int16_t WordsOf(uint16_t number, int32_t least, VekZBuffer<unsigned short>* out) const;
};
