// A size: width and height, signed 32-bit each.
#pragma once

#include <cstdint>

class VekZSize {
 public:
  constexpr VekZSize() = default;
  constexpr VekZSize(int32_t width, int32_t height) : cx(width), cy(height) {}

  constexpr int32_t Width() const { return cx; }
  constexpr int32_t Height() const { return cy; }
  // The pixel count, computed wide so a large size cannot overflow.
  constexpr int64_t Area() const { return static_cast<int64_t>(cx) * cy; }
  constexpr bool IsEmpty() const { return cx <= 0 || cy <= 0; }

  constexpr bool operator==(const VekZSize&) const = default;

  int32_t cx = 0;
  int32_t cy = 0;
};
