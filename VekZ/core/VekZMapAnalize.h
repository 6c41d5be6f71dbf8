// VekZMapAnalize: a map of labelled byte ranges of a file, kept in the order of their start
// offsets (ranges with equal starts in the order they were added). A file dump fills it
// with every structure it knows and then walks it by index to print the layout.
// One thread fills and reads a map.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZString.h"

struct VekZMapAnalizeElement {
  VekZMapAnalizeElement() = default;
  VekZMapAnalizeElement(int32_t start, int32_t length, const char* label)
      : m_Start(start), m_Length(length), m_Label(label ? label : "") {}

  int32_t m_Start = 0;   // byte offset of the range
  int32_t m_Length = 0;  // length of the range in bytes
  VekZString m_Label;    // empty when none was given
};

class VekZMapAnalize : public VekZListTemplate<VekZMapAnalizeElement> {
 public:
  // Inserts a range before the first one that starts later (at the end when none does);
  // the label is copied, null counts as empty. 0.
  int16_t AddMap(int32_t start, int32_t length, const char* label);
  // Deletes the first range, in order, that starts at `start` and, for a length of 0 or
  // more, has that length. 0 when one was deleted, -1 when none matches.
  int16_t DelMap(int32_t start, int32_t length);
};
