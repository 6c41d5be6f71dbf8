// Panasonic's and Leica's container (object type 110): RAW files, a little-endian TIFF-like
// file beginning "IIU\0" with IFD 0 at 8, whose IFD 0 holds the raw geometry, borders, black
// levels, colour-filter layout, white-balance values, defect list and raw strip as tags with
// small numbers. The maker note begins "Panasonic\0" or "LEICA\0" in a 12-byte header; its IFD
// offsets count from the TIFF header. Reading copies the raw analog gain into the Exif ISO.
//
// Statuses: 0 success, -1 otherwise, tag, IFD and storage statuses passed up. No lock.
#pragma once

#include <cstdint>

#include "VekZTiffExifWithMakerNote.h"
#include "VekZTypes.h"

class VekZPixelDefects;

class VekZTiffExifPanasonic : public VekZTiffExifWithMakerNote {
 public:
  VekZTiffExifPanasonic();
  VekZTiffExifPanasonic(const VekZTiffExifPanasonic& other);
  ~VekZTiffExifPanasonic() override;

  VekZTiffExif* Dup() const override;
  int32_t GetObjectType() const override { return OBJTYPE_PANASONIC; }
  // The shared read; without a recognised maker note the Make must be "Panasonic" or
  // "LEICA" exactly (-1 otherwise). A raw analog gain of 1 or more becomes the Exif ISO.
  int16_t Read(VekZStorage* storage) override;
  // Exif ColorSpace: 1 gives 1, 0xFFFF 2, else -1.
  int32_t GetColorSpace4Develop() const override;
  // 12 for "Panasonic\0" or "LEICA\0" (at least 12 bytes), -1 otherwise.
  int32_t JudgeMakerNoteHeader(const void* bytes, int32_t count) override;
  int32_t GetMakerNoteHeaderBytes() const override { return 12; }
  int16_t MakeMakerNoteHeader(void* out) const override;

  using VekZTiffExifWithMakerNote::operator=;
  virtual VekZTiffExifPanasonic& operator=(const VekZTiffExifPanasonic& other);
  virtual int32_t GetRawImageWidth() const;
  virtual int32_t GetRawImageHeight() const;
  virtual int16_t GetWhiteBalance(double* first, double* second) const;
  virtual int16_t GetRawValidImageRect(_VEKZRECT* out) const;
  virtual int16_t GetPixelDefects(VekZPixelDefects* out) const;
  // The single StripOffsets and StripByteCounts values of IFD 0; 0 without exactly one.
  virtual int32_t GetRawImageOffset() const;
  virtual int32_t GetRawImageSize() const;
  // Tag 9's 1 to 4 as colour addresses 0 to 3 (R, G in R, G in B, B).
  virtual int16_t GetColorAddress(int32_t* out) const;
  // Tags 30, 29, 29, 28.
  virtual int16_t GetOpticalBlack(VekZBuffer<unsigned short>* out, VekZStorage* storage) const;
  virtual int32_t GetRawAnalogGain() const;
  virtual int32_t GetScreennailJpegOffset() const;
  virtual int16_t IsValidRAW(VekZStorage* storage, int32_t* validLength);

  int32_t GetCameraID() const;
  // Tag 45, 1 when absent.
  int32_t GetPackedDetail() const;
  VekZString GetVersion() const;
  // 0 when the first eight bytes are "IIU\0" and the IFD 0 offset 8.
  static int16_t PreCheckRAW(const VekZBuffer<uint8_t>& bytes);
  uint8_t IsMakerNoteRecognised() const { return m_MakerNoteRecognised; }

 protected:
  uint8_t m_MakerNoteRecognised = 0;
  mutable int32_t m_CameraId = -1;

 private:
  int16_t OneShort(uint16_t number, int32_t* out) const;
};
