// VekELineLender: a server whose open sequential read can lend its next line where it lies in
// its own storage instead of copying it into the reader's line.
#pragma once

#include <cstdint>

class VekELineLender {
 public:
  // The next line of the open read (the bytes GetLine would copy), valid until the next read or
  // the close, with zerosBefore pixels of 0 bytes before it and zerosAfter after it in the same
  // storage (for a reader whose line reaches past the read's columns), and the line counts as
  // read: 0, or the failure GetLine would give. When the storage holds no such zeros, *line is
  // null and nothing is read (0).
  virtual int16_t LendLine(const unsigned char** line, int32_t zerosBefore, int32_t zerosAfter) = 0;

 protected:
  ~VekELineLender() = default;
};
