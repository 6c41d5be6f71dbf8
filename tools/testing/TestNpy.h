// Arrays that the numpy fixture generators write beside their files (np.save, format 1.0 or
// 2.0): the shape and the elements of a C-ordered array of unsigned 16-bit little-endian
// values ("<u2"). Anything else (another type, Fortran order, a short file) gives an empty
// array, which the test's size check then reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace tavrintest {

struct NpyU16 {
  std::vector<size_t> shape;
  std::vector<uint16_t> values;
  bool empty() const { return shape.empty(); }
  // Element (row, column) of a two-dimensional array.
  uint16_t at(size_t row, size_t column) const { return values[row * shape[1] + column]; }
};

inline NpyU16 ReadNpyU16(const std::string& path) {
  NpyU16 none;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  if (bytes.size() < 10 || std::string(bytes.begin() + 1, bytes.begin() + 6) != "NUMPY" || bytes[0] != 0x93) return none;
  size_t headerLength = 0;
  size_t at = 0;
  if (bytes[6] == 1) {
    headerLength = bytes[8] | (bytes[9] << 8);
    at = 10;
  } else {
    if (bytes.size() < 12) return none;
    headerLength = bytes[8] | (bytes[9] << 8) | (bytes[10] << 16) | (static_cast<size_t>(bytes[11]) << 24);
    at = 12;
  }
  if (bytes.size() < at + headerLength) return none;
  const std::string header(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + headerLength));
  if (header.find("'descr': '<u2'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos) {
    return none;
  }
  const size_t open = header.find("'shape': (");
  if (open == std::string::npos) return none;
  NpyU16 array;
  size_t count = 1;
  for (size_t p = open + 10; p < header.size() && header[p] != ')';) {
    if (header[p] >= '0' && header[p] <= '9') {
      char* end = nullptr;
      const size_t n = std::strtoull(header.c_str() + p, &end, 10);
      array.shape.push_back(n);
      count *= n;
      p = static_cast<size_t>(end - header.c_str());
    } else {
      ++p;
    }
  }
  const size_t data = at + headerLength;
  if (array.shape.empty() || (bytes.size() - data) / 2 < count) return none;
  array.values.resize(count);
  for (size_t i = 0; i < count; ++i) {
    array.values[i] = static_cast<uint16_t>(bytes[data + 2 * i] | (bytes[data + 2 * i + 1] << 8));
  }
  return array;
}

}  // namespace tavrintest
