// VekEVelmorImageInfo: the image-information record of the camera maker's facade. It adds
// to the engine's record what the maker's files need: the develop settings applied to a raw
// shot, the camera-side quality, resolution and size codes, trimming and automatic
// correction flags, and a screennail to carry into a DNG file.
//
// The facade hands one to the library as the prototype of every record it makes, so every
// image opened afterwards carries one; code that needs the maker's fields checks that
// GetObjectType answers 2. The added operations are virtual, in a fixed order, because they
// are called through the base after that check.
//
// Setters store without checking: saturation, contrast and sharpness are steps -3..+3 and
// hue -6..+6 by agreement with the callers. Not thread-safe, like its base.
//
// VekEVelmorDNGInfo: the options record of a DNG conversion.
#pragma once

#include <cstdint>

#include "VekEImageInfo.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekZBuffer.h"
#include "VekZSize.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifVelmor.h"

class VekEVelmorImageInfo : public VekEImageInfo {
 public:
  // The object type of the maker's record.
  static constexpr int32_t kObjectType = 2;

  // The values the writer receives from its caller (only these are translated for the
  // maker note).
  enum _IMAGE_QUALITY : int32_t {
    IQ_RAW = 0,
    IQ_TIFF = 1,
    IQ_JPEG_FINE = 2,
    IQ_JPEG_NORMAL = 3,
    IQ_JPEG_ECONOMY = 4,
    IQ_NONE = 5
  };
  enum _IMAGE_RESOLUTION : int32_t { IR_FULL = 0 };
  enum _IMAGE_ORG_FORMAT : int32_t { ORG_FORMAT_NONE = 0, ORG_FORMAT_VRW = 1, ORG_FORMAT_DNG = 2 };

  VekEVelmorImageInfo();
  VekEVelmorImageInfo(const VekEVelmorImageInfo& other);
  ~VekEVelmorImageInfo() override;

  VekEImageInfo* Dup() const override;
  int32_t GetObjectType() const override;
  // The base's work; its status unchanged.
  int16_t MakeUpImageInfo() override;
  // The base's changes, tag 50341 removed from IFD0, and for the maker's own block the
  // maker note brought in line with the written image. The base's status (-1 for null).
  int16_t ModifyTiffExifForWrite(VekZTiffExif* exif) override;
  using VekEImageInfo::operator=;

  // ---- added operations, in this order ----
  // The base part by the base's assignment, then every added field.
  virtual VekEVelmorImageInfo& operator=(const VekEVelmorImageInfo& other);
  virtual unsigned char IsDevelopedFromVRW() const;
  virtual int16_t SetDevelopFromVRW(unsigned char flag);
  virtual int32_t GetDevelopSaturation() const;
  virtual int16_t SetDevelopSaturation(int32_t step);
  virtual int32_t GetDevelopContrast() const;
  virtual int16_t SetDevelopContrast(int32_t step);
  virtual int32_t GetDevelopSharpness() const;
  virtual int16_t SetDevelopSharpness(int32_t step);
  virtual int32_t GetDevelopYCbCr_Hue() const;
  virtual int16_t SetDevelopYCbCr_Hue(int32_t step);
  virtual int32_t GetDevelopYCbCr_TuneColor() const;
  virtual int16_t SetDevelopYCbCr_TuneColor(int32_t value);
  virtual VekEVelmorDevelopParameter::_WHITE_BALANCE GetDevelopWhiteBalance() const;
  virtual int16_t SetDevelopWhiteBalance(VekEVelmorDevelopParameter::_WHITE_BALANCE wb);
  virtual int16_t SetDevelopExposureBiasEV(double ev);
  virtual double GetDevelopExposureBiasEV() const;
  virtual int16_t SetDevelopWBColorTemp(double kelvin);
  virtual double GetDevelopWBColorTemp() const;
  virtual int16_t SetDevelopWBCTShift(double shift);
  virtual double GetDevelopWBCTShift() const;
  virtual int16_t SetDevelopWBCCShift(double shift);
  virtual double GetDevelopWBCCShift() const;
  virtual int16_t SetDevelopModePrmNo(VekZTiffExifVelmor::_VRW_MODEPRM_NO number);
  virtual VekZTiffExifVelmor::_VRW_MODEPRM_NO GetDevelopModePrmNo() const;
  virtual int16_t SetImageQuality(_IMAGE_QUALITY quality);
  virtual _IMAGE_QUALITY GetImageQuality() const;
  virtual int16_t SetImageResolution(_IMAGE_RESOLUTION resolution);
  virtual _IMAGE_RESOLUTION GetImageResolution() const;
  virtual int16_t SetImageSize(VekZSize size);
  virtual VekZSize GetImageSize() const;
  virtual int16_t SetImageSizeRotate(VekZSize size);
  virtual VekZSize GetImageSizeRotate() const;
  // The red, then the blue adjustment.
  virtual int16_t SetWBAdjustment(int32_t red, int32_t blue);
  virtual int32_t GetWBRAdjustment() const;
  virtual int32_t GetWBBAdjustment() const;
  virtual int16_t SetDevelopFilterEffect(VekZTiffExifVelmor::_VRW_FILTER_EFFECT effect);
  virtual VekZTiffExifVelmor::_VRW_FILTER_EFFECT GetDevelopFilterEffect() const;
  virtual int32_t GetVERSION() const;
  virtual void SetVERSION(int32_t version);
  virtual unsigned char GetFilteredAutoCorrect() const;
  virtual void SetFilteredAutoCorrect(unsigned char flag);
  virtual unsigned char GetTrim() const;
  virtual void SetTrim(unsigned char flag);
  virtual _IMAGE_ORG_FORMAT GetOrgFormat() const;
  virtual void SetOrgFormat(_IMAGE_ORG_FORMAT format);
  virtual unsigned char GetScreennailForDNG() const;
  // Stores the flag, a copy of the bytes (unless they are this record's own) and the IFD. 0.
  virtual int16_t SetScreennailForDNG(unsigned char flag, const VekZBuffer<unsigned char>& bytes,
                                      const VekZTiffExifIFD& ifd);

  // The screennail the record carries (for the DNG writer).
  const VekZBuffer<unsigned char>& GetScreennailBytes() const { return m_ScreennailBytes; }
  const VekZTiffExifIFD& GetScreennailIFD() const { return m_ScreennailIFD; }

  // The maker's code of an image size: the listed landscape sizes give their code, the same
  // sizes upright give the code plus 0x8000, any other size 0xFFFF.
  static unsigned short CONVERT_IMAGESIZE_TO_VALUE(VekZSize size);

  // The base's changes, then for the maker's own block the Exif block of a camera JPEG of
  // width x height: colour-space tags, interoperability IFD, the screennail into the maker
  // note and the thumbnail as IFD1 (each when it holds bytes). The base's status.
  int16_t ModifyTiffExifForFullJPEGWrite(VekZTiffExif* exif, const VekZBuffer<unsigned char>* screennail,
                                         const VekZBuffer<unsigned char>* thumbnail, int32_t width, int32_t height);

 private:
  void CopyVelmorFields(const VekEVelmorImageInfo& other);

  unsigned char m_DevelopFromVRW = 0;
  int32_t m_DevelopSaturation = 0;
  int32_t m_DevelopContrast = 0;
  int32_t m_DevelopSharpness = 0;
  int32_t m_DevelopHue = 0;
  int32_t m_DevelopTuneColor = 0;
  VekEVelmorDevelopParameter::_WHITE_BALANCE m_DevelopWhiteBalance = VekEVelmorDevelopParameter::WB_CAMERA_DEFAULT;
  double m_DevelopExposureBiasEV = 0.0;
  double m_DevelopWBColorTemp = 0.0;
  double m_DevelopWBCTShift = 0.0;
  double m_DevelopWBCCShift = 0.0;
  int32_t m_VERSION = 1;
  unsigned char m_FilteredAutoCorrect = 0;
  VekZTiffExifVelmor::_VRW_MODEPRM_NO m_DevelopModePrmNo = -1;
  VekZTiffExifVelmor::_VRW_FILTER_EFFECT m_DevelopFilterEffect = VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE;
  _IMAGE_QUALITY m_ImageQuality = IQ_NONE;
  _IMAGE_RESOLUTION m_ImageResolution = IR_FULL;
  VekZSize m_ImageSize{-1, -1};
  VekZSize m_ImageSizeRotate{-1, -1};
  unsigned char m_Trim = 0;
  _IMAGE_ORG_FORMAT m_OrgFormat = ORG_FORMAT_NONE;
  unsigned char m_ScreennailForDNG = 0;
  VekZBuffer<unsigned char> m_ScreennailBytes;
  VekZTiffExifIFD m_ScreennailIFD;
  int32_t m_WBRAdjustment = 0;
  int32_t m_WBBAdjustment = 0;
};

class VekEVelmorDNGInfo {
 public:
  enum _VRW_DNG_CONV : int32_t { VRW_DNG_CONV_0 = 0, VRW_DNG_CONV_1 = 1 };

  VekEVelmorDNGInfo() = default;
  VekEVelmorDNGInfo(const VekEVelmorDNGInfo& other) = default;
  virtual ~VekEVelmorDNGInfo() = default;
  virtual VekEVelmorDNGInfo& operator=(const VekEVelmorDNGInfo& other);
  // A new copy owned by the caller.
  virtual VekEVelmorDNGInfo* Dup() const;

  // Kinds above 1 are refused with -1 and change nothing; 0 otherwise.
  int16_t SetVRWDNGConv(_VRW_DNG_CONV kind);
  _VRW_DNG_CONV GetVRWDNGConv() const { return m_Conv; }
  unsigned char GetFlag1() const { return m_Flag1; }
  unsigned char GetFlag2() const { return m_Flag2; }

 private:
  unsigned char m_Flag1 = 1;
  _VRW_DNG_CONV m_Conv = VRW_DNG_CONV_0;
  unsigned char m_Flag2 = 0;
};
