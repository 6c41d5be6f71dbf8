// The single-field getters of one IFD, for the inputs that hold an IFD of their own.
#include "VekZTiffExifIFD.h"

namespace {

// Each getter passes a tag number and a fallback to IFDFieldValue, which does the lookup through
// SearchSingleValue. Sizes, counts and offsets fall back to INT32_MIN and codes to -1, so a caller
// has to test for the value that belongs to the getter it called. No result is kept here, so each
// call searches the tags again.
constexpr int32_t kIFDFieldMissingSize = INT32_MIN;
constexpr int32_t kIFDFieldMissingCode = -1;

// Any nonzero status gives the fallback, whether the tag is absent or yields no number. A stored 0
// comes back as 0.
int32_t IFDFieldValue(const VekZTiffExifIFD& ifd, uint16_t number, int32_t missing) {
  int32_t v = 0;
  return ifd.SearchSingleValue(&v, number) == 0 ? v : missing;
}

}  // namespace

int32_t VekZTiffExifIFD::GetNewSubFileType() const {
  const int32_t v = IFDFieldValue(*this, 254, kIFDFieldMissingCode);
  // The -1 has to pass unmasked, because -1 & 1 is 1 and a missing tag would then read as a
  // reduced-resolution image. Otherwise only bit 0 counts: 2 gives 0, 3 gives 1.
  return v == kIFDFieldMissingCode ? v : (v & 1);
}
int32_t VekZTiffExifIFD::GetImageWidth() const { return IFDFieldValue(*this, 256, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetImageLength() const { return IFDFieldValue(*this, 257, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetBitsPerSample() const { return IFDFieldValue(*this, 258, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetCompression() const { return IFDFieldValue(*this, 259, kIFDFieldMissingCode); }
int32_t VekZTiffExifIFD::GetPhotometricInterpretation() const {
  return IFDFieldValue(*this, 262, kIFDFieldMissingCode);
}
int32_t VekZTiffExifIFD::GetOrientation() const { return IFDFieldValue(*this, 274, kIFDFieldMissingCode); }
int32_t VekZTiffExifIFD::GetSamplesPerPixel() const { return IFDFieldValue(*this, 277, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetRowsPerStrip() const { return IFDFieldValue(*this, 278, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetResolutionUnit() const { return IFDFieldValue(*this, 296, kIFDFieldMissingCode); }
int32_t VekZTiffExifIFD::GetTileWidth() const { return IFDFieldValue(*this, 322, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetTileLength() const { return IFDFieldValue(*this, 323, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetJpegInterchangeFormat() const { return IFDFieldValue(*this, 513, kIFDFieldMissingSize); }
int32_t VekZTiffExifIFD::GetJpegInterchangeFormatLength() const {
  return IFDFieldValue(*this, 514, kIFDFieldMissingSize);
}
int32_t VekZTiffExifIFD::GetDNGCFALayout() const { return IFDFieldValue(*this, 50711, kIFDFieldMissingCode); }
int32_t VekZTiffExifIFD::GetDNGCalibrationIlluminant1() const {
  return IFDFieldValue(*this, 50778, kIFDFieldMissingCode);
}
int32_t VekZTiffExifIFD::GetDNGCalibrationIlluminant2() const {
  return IFDFieldValue(*this, 50779, kIFDFieldMissingCode);
}
