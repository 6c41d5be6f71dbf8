/*
 * Converts numbers between raw TIFF bytes of either byte order and native values. The 16- and
 * 32-bit integers go through VekZEndian, floats travel as the bit pattern of a 32-bit integer, and
 * doubles are put together byte by byte here.
 */
#include <cstring>

#include "VekZEndian.h"
#include "VekZTiffExifTypeDefine.h"

uint16_t VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(const void* bytes, uint8_t bigEndian) {
  return VekZEndian(bigEndian).GetWORD(bytes);
}

uint32_t VekZTiffExifBasicFunctions::Cnv_LongToINT32U(const void* bytes, uint8_t bigEndian) {
  return VekZEndian(bigEndian).GetDWORD(bytes);
}

float VekZTiffExifBasicFunctions::Cnv_FloatToFLT32(const void* bytes, uint8_t bigEndian) {
  uint32_t bits = Cnv_LongToINT32U(bytes, bigEndian);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double VekZTiffExifBasicFunctions::Cnv_DoubleToFLT64(const void* bytes, uint8_t bigEndian) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  uint64_t bits = 0;
  // The widening to 64 bits comes before the shift, since shifts reach 56. At i = 0 the top byte
  // comes from b[0] in big-endian data and from b[7] in little-endian data.
  for (int i = 0; i < 8; ++i) bits |= uint64_t{b[bigEndian ? i : 7 - i]} << (8 * (7 - i));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void VekZTiffExifBasicFunctions::Cnv_INT16UToShort(void* bytes, uint16_t value, uint8_t bigEndian) {
  VekZEndian(bigEndian).Set(bytes, value);
}

void VekZTiffExifBasicFunctions::Cnv_INT32UToLong(void* bytes, uint32_t value, uint8_t bigEndian) {
  VekZEndian(bigEndian).Set(bytes, value);
}

void VekZTiffExifBasicFunctions::Cnv_FLT32ToFloat(void* bytes, float value, uint8_t bigEndian) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Cnv_INT32UToLong(bytes, bits, bigEndian);
}

void VekZTiffExifBasicFunctions::Cnv_FLT64ToDouble(void* bytes, double value, uint8_t bigEndian) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  auto* b = static_cast<uint8_t*>(bytes);
  // Mirrors Cnv_DoubleToFLT64: i = 0 stores bits 56 to 63, at b[0] or b[7].
  for (int i = 0; i < 8; ++i) b[bigEndian ? i : 7 - i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
}
