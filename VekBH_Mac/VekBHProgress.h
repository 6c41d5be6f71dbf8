// The fast decoder's progress receiver: asked after each MCU row, false stops decoding.
// Callers supply their own implementation (or none).
#pragma once

#include <cstdint>

class VekBHProgress {
 public:
  virtual ~VekBHProgress() = default;
  // rowsDone of rowsAll MCU rows are decoded; true to go on.
  virtual bool Report(int32_t rowsDone, int32_t rowsAll) = 0;
};
