// What the develop-parameter record knows of the copy-pen (clone) data: a shared,
// reference-counted object that can tell whether another one holds the same data. The
// retouch tools' fast-access object derives from it.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

class VekZPixelCopyFastAccessBase : public VekZObjContents {
 public:
  ~VekZPixelCopyFastAccessBase() override = default;
  // 0 when both objects hold the same copy-pen data (their keys are equal), -1 otherwise.
  // The record calls it with both objects' locks held: it takes neither.
  virtual int16_t Compare(const VekZPixelCopyFastAccessBase& other) const = 0;
  // 1 when the object holds no stroke to apply (no columns, rows, block or element records,
  // stream bytes or block table entries), 0 otherwise. Takes no lock.
  virtual uint8_t IsEmpty() const = 0;
};
