// Olympus's container (object type 20): ORF raw files and the TIFF and JPEG files whose maker
// note is Olympus's. The maker note has a short header ("OLYMP", 8 bytes, offsets from the
// file's TIFF header) or a long one ("OLYMPUS", 12 bytes, offsets from the maker note's first
// byte). It points to four sub-IFDs: Hardware (0x2010), Cameramode (0x2020), ApplicationMode
// (0x2030) and ImageProcessor (0x2040). Reading installs the ORF tone curve of the camera's
// tone mode and the maker note's colour matrix into the colour profile.
//
// A maker note read in the long form is written in the short form with its offsets counted
// from the TIFF header, as that header says.
//
// The two-field end of IsValidORF is formed in 64 bits; a length beyond 2^31 - 1 is -1.
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifWithMakerNote.h"
#include "VekZVector2.h"

class VekZTiffExifOlympus : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];
  static const _TAG_STRING_TBL s_AppModeTagStringTbl[];
  static const _TAG_STRING_TBL s_CameraModeTagStringTbl[];
  static const _TAG_STRING_TBL s_HardwareTagStringTbl[];
  static const _TAG_STRING_TBL s_ImageProcessorTagStringTbl[];
  // Entries of each ORF tone curve.
  static constexpr int32_t kToneEntries = 1024;

  VekZTiffExifOlympus();
  VekZTiffExifOlympus(const VekZTiffExifOlympus& other);
  ~VekZTiffExifOlympus() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_OLYMPUS; }
  // The shared derivations; a long-form copy leaves out the sub-IFD pointers (LONG or IFD),
  // whose IFDs lie outside the maker note and are not written.
  VekZTiffExif* DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                           const _VEKZPIXEL64* minSample, const _VEKZPIXEL64* maxSample, int32_t xResolution,
                           int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                           const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB,
                           int32_t exifVersion, uint8_t deleteDNGTags, const VekZTiffExifTagList* tagList) const override;
  VekZTiffExif* DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                           int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                           uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                           int32_t exifVersion, const VekZTiffExifTagList* tagList) const override;
  // The shared write; the maker note goes out in the short form, its offsets counted from the
  // TIFF header whatever form was read.
  int16_t Write(VekZStorage* storage) override;
  using VekZTiffExifWithMakerNote::Write;
  // The shared read, then the tone curve and matrix into the profile and the four sub-IFDs
  // (tolerant: their failures are not the read's). -1 when no Olympus maker note was found.
  int16_t Read(VekZStorage* storage) override;
  using VekZTiffExifWithMakerNote::GetLensName;
  int16_t GetLensName(VekZString* out) const override;
  // Exif ColorSpace: 1 gives 1, 0xFFFF 2, else -1.
  int32_t GetColorSpace4Develop() const override;
  // The shared dump, then the four sub-IFDs with their own tag names.
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 8 for "OLYMP\0", 12 for "OLYMPUS\0", -1 otherwise; sets the version and the header form.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 8; }
  // Always the short form: "OLYMP", 0, the version, 0.
  int16_t MakeMakerNoteHeader(void* out) const override;
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override;
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifOlympus& operator=(const VekZTiffExifOlympus& other);
  virtual int32_t GetMakerNoteVersion() const { return m_MakerNoteVersion; }
  virtual int16_t GetThumbnail(VekZBuffer<uint8_t>* out) const;
  virtual int16_t GetSpecialFunction(int32_t* a, int32_t* b, int32_t* c) const;
  virtual int16_t GetMacroMode(int16_t* out) const;
  virtual int16_t GetAngleOfView(uint32_t* numerator, uint32_t* denominator) const;
  virtual int16_t GetCameraID(VekZString* out) const;
  virtual int16_t GetFocus_Mode(int16_t* out) const;
  // Short form: tags 0x1017 and 0x1018; long form: the camera gain. 1.0 both unless 0.
  virtual int16_t GetWhiteBalance(double* red, double* blue) const;
  // Tag 0x1011's nine values (signed, 1/256); the identity otherwise. Always 0.
  virtual int16_t GetColorMatrix(_VEKZMATRIX3* out) const;
  // Tag 0x1012, else ImageProcessor 0x0600, else zeros. Always 0.
  virtual int16_t GetOBCorrect(int16_t* out4) const;
  // Tag 0x1029, 1 when absent. Always 0.
  virtual int16_t GetToneMode(int16_t* out) const;
  // Tag 0x0206's six factors (1/10000) as two sets of three points; counts 0 without it.
  virtual int16_t GetDistortion(_VEKZVECTOR2* first, int32_t* firstCount, _VEKZVECTOR2* second,
                                int32_t* secondCount) const;
  // The first set with macro mode on, the second otherwise.
  int16_t GetDistortion(VekZCnvPolyLine* out) const override;
  virtual int32_t GetOutputImageWidth() const;
  virtual int32_t GetOutputImageHeight() const;
  virtual int32_t GetNumOfField() const;
  virtual int32_t GetValidBitsPerPixel() const;
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int32_t GetOutputImageOffsetX() const;
  virtual int32_t GetOutputImageOffsetY() const;
  virtual int16_t GetDigitalGain(double* out) const;
  virtual int16_t Get5300KGain(double* red, double* blue) const;
  virtual int16_t Get6000KGain(double* red, double* blue) const;
  virtual int16_t Get7300KGain(double* red, double* blue) const;
  virtual int16_t Get3000KGain(double* red, double* blue) const;
  virtual int16_t GetCameraGain(double* red, double* blue) const;
  virtual int16_t IsValidORF(VekZStorage* storage, int32_t* validLength);

  // The curve of a tone mode (modes other than 0 to 2 give curve 1); count 1024, maximum 65535.
  const uint16_t* GetToneTbl(int32_t* count, int32_t* maximum, int32_t mode) const;
  // Tag 0x0207; without it, in the long form, "TYPE#1_E410" or "TYPE#1_E510" by model (else -2).
  int16_t GetCameraTYPE(VekZString* out) const;
  int32_t GetHeaderForm() const { return m_HeaderForm; }
  const VekZTiffExifIFD& GetApplicationModeIFD() const { return m_ApplicationModeIFD; }
  const VekZTiffExifIFD& GetCameramodeIFD() const { return m_CameramodeIFD; }
  const VekZTiffExifIFD& GetHardwareIFD() const { return m_HardwareIFD; }
  const VekZTiffExifIFD& GetImageProcessorIFD() const { return m_ImageProcessorIFD; }

  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t* version);
  // 0 for "IIRO" or "MMOR", or "IIRS" with "OLYMPUS DIGITAL CAMERA" at bytes 2 to 489.
  static int16_t PreCheckORF(const VekZBuffer<uint8_t>& bytes);
  // From the Hardware IFD's focal lengths (0x0207, 0x0208) and apertures (0x0205, 0x0206).
  static int16_t GetLensName(VekZString* out, const VekZTiffExifIFD& hardware);

 protected:
  uint8_t m_MakerNoteVersion = 0;
  VekZTiffExifIFD m_ApplicationModeIFD;
  VekZTiffExifIFD m_CameramodeIFD;
  VekZTiffExifIFD m_HardwareIFD;
  VekZTiffExifIFD m_ImageProcessorIFD;
  // -1 none judged, 0 short, 1 long.
  int32_t m_HeaderForm = -1;

 private:
  static VekZTiffExif* WithoutSubIFDPointers(VekZTiffExif* copy);
  int16_t ImageProcessorGain(uint16_t number, double* red, double* blue) const;
  void ReadSubIFD(VekZStorage* storage, uint16_t number, VekZTiffExifIFD* ifd);
};
