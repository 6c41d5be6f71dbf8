// Test helper: the bytes of values as they lie in memory, for golden records.
#pragma once

#include <cstdint>
#include <vector>

struct Bytes {
  std::vector<uint8_t> b;
  template <class T>
  Bytes& operator<<(T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
    return *this;
  }
};
