// TIFF/Exif tags made in place for tests, one maker per value type.
#pragma once

#include <cstdint>
#include <vector>

#include "VekZTiffExifTag.h"

namespace tavrintest {

inline VekZTiffExifTag ShortTag(uint16_t number, std::vector<uint16_t> values) {
  VekZTiffExifTag t;
  // The setter gets a pointer into this function's own copy of the vector, and a count of
  // elements, not bytes: {8, 8, 8} passes 3, though it fills 6 bytes.
  t.SetSHORT(number, values.data(), int32_t(values.size()));
  return t;
}
inline VekZTiffExifTag SShortTag(uint16_t number, std::vector<int16_t> values) {
  VekZTiffExifTag t;
  t.SetSSHORT(number, values.data(), int32_t(values.size()));
  return t;
}
inline VekZTiffExifTag LongTag(uint16_t number, uint32_t value) {
  VekZTiffExifTag t;
  // Takes one value, with no array or count, unlike the makers around it.
  t.SetLONG(number, value);
  return t;
}
inline VekZTiffExifTag ByteTag(uint16_t number, const std::vector<uint8_t>& values) {
  VekZTiffExifTag t;
  t.SetBYTE(number, values.data(), int32_t(values.size()));
  return t;
}
inline VekZTiffExifTag AsciiTag(uint16_t number, const char* text) {
  VekZTiffExifTag t;
  // No length goes along, so text must end in a zero byte.
  t.SetASCII(number, text);
  return t;
}
inline VekZTiffExifTag UndefTag(uint16_t number, const std::vector<uint8_t>& values) {
  VekZTiffExifTag t;
  // The length is explicit here, so zero bytes inside values count too.
  t.SetUNDEFINED(number, values.data(), int32_t(values.size()));
  return t;
}

}  // namespace tavrintest
