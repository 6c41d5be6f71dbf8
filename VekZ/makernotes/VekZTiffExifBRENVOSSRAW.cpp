// The own raw kind's container.
#include "VekZTiffExifBRENVOSSRAW.h"

#include <new>

#include "VekZString.h"

// Copies the container through the base class's assignment and answers camera queries with fixed
// constants instead of tag data; the caller owns the duplicate, which is null when it cannot be
// allocated.
VekZTiffExif* VekZTiffExifBRENVOSSRAW::Dup() const {
  VekZTiffExifBRENVOSSRAW* copy = new (std::nothrow) VekZTiffExifBRENVOSSRAW();
  if (copy) copy->VekZTiffExif::operator=(*this);
  return copy;
}

VekZTiffExifBRENVOSSRAW& VekZTiffExifBRENVOSSRAW::operator=(const VekZTiffExifBRENVOSSRAW& other) {
  if (this != &other) VekZTiffExif::operator=(other);
  return *this;
}

int16_t VekZTiffExifBRENVOSSRAW::GetModel(VekZString* out, int32_t) const {
  if (!out) return -1;
  *out = kModel;
  return 0;
}

// Null outputs are skipped one by one, so a single gain can be asked for.
int16_t VekZTiffExifBRENVOSSRAW::GetWhiteBalance(double* first, double* second, double* third) const {
  if (first) *first = kGains[0];
  if (second) *second = kGains[1];
  if (third) *third = kGains[2];
  return 0;
}

int16_t VekZTiffExifBRENVOSSRAW::GetOBCorrect(uint16_t* values) const {
  if (!values) return -1;
  for (int k = 0; k < 4; ++k) values[k] = kOpticalBlack;
  return 0;
}
