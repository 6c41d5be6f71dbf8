#include "VekEVRWRawData.h"

void VekEVRWRawData::UnpackPacked12(const uint8_t* src, bool startsOdd, uint16_t* dst, int32_t count) {
  int32_t i = 0;
  if (startsOdd && count > 0) {
    dst[i++] = static_cast<uint16_t>(((src[1] & 0x0F) << 8) | src[2]);
    src += 3;
  }
  for (; i + 1 < count; i += 2, src += 3) {
    dst[i] = static_cast<uint16_t>((src[0] << 4) | (src[1] >> 4));
    dst[i + 1] = static_cast<uint16_t>(((src[1] & 0x0F) << 8) | src[2]);
  }
  if (i < count) dst[i] = static_cast<uint16_t>((src[0] << 4) | (src[1] >> 4));
}

void VekEVRWRawData::UnpackWords(const uint8_t* src, uint16_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
}
