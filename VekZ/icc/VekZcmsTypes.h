// Signature types and the raw tag-table record of ICC profiles (ICC.1, version 2 layout).
// Signatures are four characters read as one big-endian 32-bit number.
#pragma once

#include <cstdint>

typedef uint32_t icSignature;
typedef uint32_t icTagSignature;
typedef uint32_t icTagTypeSignature;
typedef uint32_t icProfileClassSignature;
typedef uint32_t icColorSpaceSignature;
typedef uint32_t icPlatformSignature;
typedef uint32_t icIlluminant;
typedef uint32_t icStandardObserver;
typedef uint32_t icMeasurementGeometry;

// One tag-table entry exactly as it lies in a profile: signature, offset, size, each
// big-endian.
struct icTag {
  uint8_t sig[4];
  uint8_t offset[4];
  uint8_t size[4];
};
static_assert(sizeof(icTag) == 12);

// The signature of four characters, the first most significant.
constexpr uint32_t VekZcmsSig(char a, char b, char c, char d) {
  return (uint32_t{static_cast<uint8_t>(a)} << 24) | (uint32_t{static_cast<uint8_t>(b)} << 16) |
         (uint32_t{static_cast<uint8_t>(c)} << 8) | uint32_t{static_cast<uint8_t>(d)};
}
