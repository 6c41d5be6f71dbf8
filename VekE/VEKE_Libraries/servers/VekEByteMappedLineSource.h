// VekEByteMappedLineSource: a stage of 48-bit lines that can hand each line to the back end
// after it already mapped through the back end's byte tables, so that the 48-bit line is
// neither stored nor read back (VekEImageServerFilterBackEnd::s_bAfterBytesFromSource).
#pragma once

#include <cstdint>

#include "VekZByteChannelTables.h"

class VekEByteMappedLineSource {
 public:
  virtual ~VekEByteMappedLineSource() = default;

  // True when the open read's lines can be asked for mapped (its own form allows it).
  virtual bool MapsLinesToBytes() const = 0;
  // The next line as GetLine gives it (the open read's width of 48-bit pixels), each pixel
  // mapped through the tables into 4 bytes at dst (not null). GetLine's statuses.
  virtual int16_t GetLineMappedToBytes(void* dst, const VekZByteChannelTables& tables) = 0;
};
