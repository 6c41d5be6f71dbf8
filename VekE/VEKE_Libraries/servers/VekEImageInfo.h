// VekEImageInfo: the metadata record that travels with a chain of image servers: the Exif
// copy of the image, orientations, colour space and profiles, ICC bytes, the raw-file
// information, what develop stages have applied, and what writers put into the file
// (software name, date, orientation, JPEG quality).
//
// Records are reference-counted; new ones are usually made by Dup of the facade's prototype,
// so a derived record takes the base's place. Every operation but SetRawInfo and GetRawInfo is
// virtual, and the record's multi-step operations go through the virtual accessors. Setters
// answer 0 unless said otherwise. The two texts and the raw-information holder carry their
// own locks; nothing else is guarded.
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekEImageTypeDefine.h"
#include "VekERawInfo.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorProfile.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZString.h"

class VekZTiffExif;

class VekEImageInfo : public VekZObjContents, public VekEImageTypeDefine {
 public:
  VekEImageInfo();
  VekEImageInfo(const VekEImageInfo& other);
  ~VekEImageInfo() override;

  // Copies every value of other; this record's reference count and managed flag stay.
  virtual VekEImageInfo& operator=(const VekEImageInfo& other);
  // A copy on the heap (reference count 0), or null; a derived record copies its own class.
  virtual VekEImageInfo* Dup() const;
  // 0 for the base record.
  virtual int32_t GetObjectType() const;

  // The record's own Exif copy (may be null); the record keeps it.
  virtual VekZTiffExif* GetTiffExif();
  virtual const VekZTiffExif* GetConstTiffExif() const;
  // Replaces the copy by exif's Dup (null: none).
  virtual int16_t SetTiffExif(const VekZTiffExif* exif);

  virtual int32_t GetPixelFormatII() const;
  virtual int16_t SetPixelFormatII(int32_t format);
  // Mode 1 with quality 0..100; -1, unchanged, for anything else.
  virtual int16_t SetJpegQualityValue(int32_t quality);
  virtual int16_t SetJpegQuality(const VEKBHJQUALITY& quality);
  virtual const VEKBHJQUALITY* GetJpegQuality() const;
  virtual int32_t GetJpegQualityType() const;
  virtual int32_t GetJpegQualityValue() const;
  // Writes the factors to whichever output is given.
  virtual int16_t GetDevelopWB(double* first, double* second) const;
  virtual int16_t SetDevelopWB(const double& first, const double& second);
  virtual double GetDevelopGain() const;
  virtual int16_t SetDevelopGain(double gain);
  virtual int32_t GetOrientation() const;
  virtual int16_t SetOrientation(int32_t orientation);
  virtual int32_t GetThumbnailOrientation() const;
  virtual int16_t SetThumbnailOrientation(int32_t orientation);
  virtual int32_t GetRawOrientation() const;
  virtual int16_t SetRawOrientation(int32_t orientation);
  virtual const VekZColorProfile* GetProfile() const;
  // Null: the profile is reset by Init; otherwise assigned from profile.
  virtual int16_t SetProfile(const VekZColorProfile* profile);
  // x < 0: the stored curve. Otherwise a parabola through the origin reaching
  // (x - 0.5) x 0.4 at 1, built in a work curve the record keeps.
  virtual const VekZCnvPolyLine* GetDistortion(double x);
  // Null empties the stored curve; otherwise a copy of the points in their order.
  virtual int16_t SetDistortion(const VekZCnvPolyLine* curve);
  virtual const VekZCnvPolyLine* GetShadingB() const;
  virtual const VekZCnvPolyLine* GetShadingG() const;
  virtual const VekZCnvPolyLine* GetShadingR() const;
  virtual int16_t SetShading(const VekZCnvPolyLine* b, const VekZCnvPolyLine* g, const VekZCnvPolyLine* r);
  virtual double GetSensorSize() const;
  virtual double GetFocalLength() const;
  virtual double GetFocalLength35() const;
  virtual int16_t SetShadingCos4(double sensorSize, double focalLength, double focalLength35);
  virtual int32_t GetColorSpace() const;
  virtual int16_t SetColorSpace(int32_t colorSpace);
  virtual int32_t GetOutputDpi() const;
  virtual void SetOutputDpi(int32_t dpi);
  // The ICC bytes, or null when there are none.
  virtual const VekZBuffer<unsigned char>* GetICCProfile() const;
  // Null frees the bytes; otherwise a copy. -1 (bytes empty) when the copy cannot be made.
  virtual int16_t SetICCProfile(const VekZBuffer<unsigned char>* profile);
  // Exif none, request -2, quality 95, the facade's software name; the rest stays.
  virtual int16_t Reset();
  virtual int32_t GetFilteredRotate() const;
  virtual int16_t SetFilteredRotate(int32_t orientation);
  virtual uint8_t IsFilteredShading() const;
  virtual int16_t SetFilteredShading(uint8_t flag);
  virtual uint8_t IsFilteredDistortion() const;
  virtual int16_t SetFilteredDistortion(uint8_t flag);
  virtual uint8_t IsFilteredNoiseCut() const;
  virtual int16_t SetFilteredNoiseCut(uint8_t flag);
  // The text, or null when it is empty; valid until the next set of the same text.
  virtual const char* GetSoftwareName() const;
  virtual int16_t SetSoftwareName(const char* text);
  virtual const char* GetDateTimeOriginal() const;
  virtual int16_t SetDateTimeOriginal(const char* text);
  virtual int32_t GetOrientationForWrite() const;
  virtual int16_t SetOrientationForWrite(int32_t orientation);
  // A hook for derived records: 0.
  virtual int16_t ReadAdditionalInfo(void* data);
  // Fills orientations, profiles and colour space from the Exif copy; 0.
  virtual int16_t MakeUpImageInfo();
  // Writes Software (or removes it), DateTime, Orientation and the ICC profile into IFD 0 of
  // exif, making IFD 0 when there is none; -1 for null.
  virtual int16_t ModifyTiffExifForWrite(VekZTiffExif* exif);
  // A copy of the Exif copy prepared by ModifyTiffExifForWrite, put into holder; -1 (holder
  // unchanged) without an Exif copy or when the copy fails.
  virtual int16_t CreateTiffExifForWrite(VekZObjContainer<VekZTiffExif>* holder);

  // Null releases the held information; otherwise a copy of info is shared by this record.
  int16_t SetRawInfo(const VekERawInfo* info);
  // The held information (the record keeps its reference), or null.
  VekERawInfo* GetRawInfo() const;

 private:
  void CopyValues(const VekEImageInfo& other);

 public:
  VekZTiffExif* m_pExif = nullptr;
  int32_t m_PixelFormatII = -2;
  VEKBHJQUALITY m_JpegQuality;
  int32_t m_Orientation = 1;
  int32_t m_ThumbnailOrientation = 1;
  int32_t m_RawOrientation = 1;
  double m_DevelopWB[2] = {1.0, 1.0};
  double m_DevelopGain = 1.0;
  VekZColorProfile m_Profile;
  VekZCnvPolyLine m_Distortion;
  VekZCnvPolyLine m_DistortionWork;
  VekZCnvPolyLine m_ShadingB;
  VekZCnvPolyLine m_ShadingG;
  VekZCnvPolyLine m_ShadingR;
  double m_SensorSize = 21.6;
  double m_FocalLength = 35.0;
  double m_FocalLength35 = 35.0;
  int32_t m_ColorSpace = CS_UNKNOWN;
  int32_t m_OutputDpi = -1;
  VekZBuffer<unsigned char> m_ICCProfile;
  VekZObjContainer<VekERawInfo> m_RawInfo;  // guarded by its holder's lock
  int32_t m_FilteredRotate = 1;
  uint8_t m_FilteredShading = 0;
  uint8_t m_FilteredDistortion = 0;
  uint8_t m_FilteredNoiseCut = 0;
  VekZString m_Software;         // guarded by its own lock
  VekZString m_DateTimeOriginal;  // guarded by its own lock
  int32_t m_OrientationForWrite = 1;
};
