// Copies of the pixel rows of one block. The usual block rows (64, 128 and 256 bytes) are
// copied with sizes the compiler knows, in registers, instead of a library call per row.
#pragma once

#include <cstddef>
#include <cstring>

inline void VekZTccbCopyRow(void* dst, const void* src, size_t bytes) {
  switch (bytes) {
    case 64: std::memcpy(dst, src, 64); break;
    case 128: std::memcpy(dst, src, 128); break;
    case 256: std::memcpy(dst, src, 256); break;
    default: std::memcpy(dst, src, bytes); break;
  }
}

// rows rows of `bytes` bytes between buffers whose rows lie dstStride and srcStride bytes
// apart; rows that follow each other without a gap in both go in one copy.
inline void VekZTccbCopyRows(unsigned char* dst, size_t dstStride, const unsigned char* src, size_t srcStride,
                             size_t bytes, size_t rows) {
  if (dstStride == bytes && srcStride == bytes) {
    std::memcpy(dst, src, bytes * rows);
    return;
  }
  for (size_t k = 0; k < rows; ++k) VekZTccbCopyRow(dst + k * dstStride, src + k * srcStride, bytes);
}
