// Nikon's container (object type 50): NEF raw files. The maker note comes in two layouts: a
// bare IFD whose offsets count from the file's TIFF header, or "Nikon", a version, and an
// embedded TIFF header at byte 10 from which the IFD's offsets count. Maker-note tag 0x0011
// points to a sub-image IFD (the preview). After reading, the maker note's ISO speed is
// copied into the Exif IFD when the Exif block has none.
//
// A maker note read in the "Nikon" layout is written back with that header: "Nikon", the
// version bytes, the embedded TIFF header in the container's byte order with the IFD offset,
// and zeros up to the judged length, so that it reads again with the same offsets.
//
// Fixed-offset reads of the white-balance table check its length: a table too short for
// its model's offsets counts as absent (1.0 multipliers, result 1).
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifIFD.h"
#include "VekZTiffExifWithMakerNote.h"

// What the NEF decompressor reads compressed data with; the maker note fills these two.
struct VekZTiffExifNikonDecodeData {
  // The decoder's predictors start from these.
  int32_t m_PredictorStart[4] = {0, 0, 0, 0};
  // The decoder's value table; the start values are used only when it holds values.
  VekZBuffer<unsigned short> m_Curve;
};

class VekZTiffExifNikon : public VekZTiffExifWithMakerNote {
 public:
  static const _TAG_STRING_TBL s_TagStringTbl[];

  VekZTiffExifNikon();
  VekZTiffExifNikon(const VekZTiffExifNikon& other);
  ~VekZTiffExifNikon() override;

  // The shared mapping, plus the sub-image IFD as "SubImageIFD" when it holds tags.
  int16_t MakeDumpMapping(VekZMapAnalize* map) const override;
  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_NIKON; }
  // The shared derivations; the copy's maker note leaves out the pointers to the preview and
  // scan IFDs (tags 0x0011 and 0x0E10), whose IFDs lie outside it and are not written.
  VekZTiffExif* DupForTIFF(int32_t width, int32_t height, int32_t bitsPerSample, int32_t samplesPerPixel,
                           const _VEKZPIXEL64* minSample, const _VEKZPIXEL64* maxSample, int32_t xResolution,
                           int32_t yResolution, int32_t thumbWidth, int32_t thumbHeight,
                           const VekZBuffer<uint8_t>* thumbnail, uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB,
                           int32_t exifVersion, uint8_t deleteDNGTags, const VekZTiffExifTagList* tagList) const override;
  VekZTiffExif* DupForJPEG(int32_t width, int32_t height, int32_t xResolution, int32_t yResolution,
                           int32_t thumbWidth, int32_t thumbHeight, const VekZBuffer<uint8_t>* thumbnail,
                           uint8_t thumbIsJpeg, uint8_t withExif, uint8_t adobeRGB, uint16_t ycbcrPositioning,
                           int32_t exifVersion, const VekZTiffExifTagList* tagList) const override;
  // The shared read, the sub-image IFD (tolerant; its failures are not the read's), the ISO.
  int16_t Read(VekZStorage* storage) override;
  using VekZTiffExifWithMakerNote::GetLensName;
  // From tags 0x0083 and 0x0084: the builder's result, the search's code, or -1.
  int16_t GetLensName(VekZString* out) const override;
  // Tag 0x001E 1 or 2; else "MODE2" at the start of tag 0x008D gives 2; else -1.
  int32_t GetColorSpace4Develop() const override;
  int16_t Dump(DumpPutsFunc func, void* context) const override;
  // 0 for the bare layout, 10 + the embedded IFD offset for "Nikon", -1 refused; stored.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return m_HeaderLength; }
  int16_t MakeMakerNoteHeader(void* out) const override;
  int32_t GetMakerNoteDefineOrigin(int32_t headerOffset, int32_t valueOffset) const override;
  int16_t SetMakerNoteTagDumpStringTbl(const _TAG_STRING_TBL* table) override;
  const _TAG_STRING_TBL* GetMakerNoteTagDumpStringTbl() const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifNikon& operator=(const VekZTiffExifNikon& other);
  // The sub-image IFD (index 0 only, null when empty); origin gets the maker-note origin.
  virtual const VekZTiffExifIFD* GetConstSubImageIFDPtr(int32_t* origin, int32_t index) const;
  virtual int16_t SearchSubImageTag(VekZTiffExifTag* tag, int32_t index, uint16_t number, int32_t* position) const;
  virtual int16_t SearchSubImageSingleValue(int32_t* out, int32_t index, uint16_t number) const;
  // Tag 0x0001's four digits as a number (binary digits taken as text); -1.
  virtual int32_t GetMakerNoteVersion() const;
  virtual double GetDevelopGain() const { return 1.0; }
  virtual int16_t GetOBCorrect(int16_t* out4) const;
  virtual int16_t GetColorMatrix(double matrix[3][3]) const;
  // 0 with multipliers, 1 with 1.0 in all three (nothing usable), -1 unknown model.
  virtual int16_t GetWhiteBalance(double* red, double* blue, double* green) const;
  virtual int16_t GetDecodeData(VekZTiffExifNikonDecodeData* data) const;
  // Tag 0x001D's characters as decimal digits, modulo 2^32; -1.
  virtual int32_t GetSerialNumber() const;
  virtual int32_t GetShotCount() const;
  // The D2X family's coded multipliers. Its tables are not known here: 256 and 256, and the
  // white balance of a D2X or D2Hs without tag 0x0E01 is 1.0 with result 1.
  virtual void CalcD2XWB(int32_t codedRed, int32_t codedBlue, int32_t serial, int32_t shots, int32_t* red,
                         int32_t* blue) const;
  // The model identifier from IFD 0's Model (exact text); -1.
  virtual int32_t GetCameraID() const;
  virtual int16_t IsValidNEF(VekZStorage* storage, int32_t* validLength);

  static int32_t JudgeMakerNoteHeaderStatic(const void* bytes, int32_t count, uint8_t bigEndian);
  // 0 when the first 512 bytes are a TIFF header with "NIKON" starting at byte 2 to 506.
  static int16_t PreCheckNEF(const VekZBuffer<uint8_t>& bytes);
  // Focal lengths and apertures (four rationals) as a lens name of the lens type's form.
  static int16_t GetLensName(VekZString* out, int32_t lensType, const VekZBuffer<VekZTiffExifRational>& values);

 private:
  int16_t ConvertNEF2TiffExif();
  // A derived copy without the maker note's IFD pointers and the sub-image IFD.
  static VekZTiffExif* WithoutImagePointers(VekZTiffExif* copy);
  // Tag 0x0097's 16-bit value at a byte offset, in the container's byte order.
  double WBValue(const VekZBuffer<uint8_t>& table, int32_t at) const;

  int32_t m_HeaderLength = -1;
  VekZTiffExifIFD m_SubImageIFD;
};
