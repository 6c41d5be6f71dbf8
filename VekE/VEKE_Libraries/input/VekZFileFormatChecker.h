// VekZFileFormatChecker: the mix-in through which a file reader describes the files it
// recognises: the extension, how many leading bytes its quick test needs, the quick test on
// those bytes, a full test on a storage, and a factory for a fresh reader of its kind. Every
// Bayer input has it as its second base; a reader replaces the five ...Self operations, and
// callers use the public forms. The defaults recognise nothing.
//
// Threads: a checker is used by one thread at a time (the full test keeps its value).
#pragma once

#include <cstdint>

#include "VekZString.h"

class VekZStorage;

class VekZFileFormatChecker {
 public:
  VekZFileFormatChecker() = default;
  virtual ~VekZFileFormatChecker() = default;

  // A new, closed reader of the same class, given as its checker part (deleting it through
  // this pointer destroys the whole reader); null when none can be made.
  VekZFileFormatChecker* FukkatsuNewInstance() { return FukkatsuNewInstanceSelf(); }
  // The format's file extension, upper case without the dot.
  VekZString FukkatsuGetFileExt() const { return FukkatsuGetFileExtSelf(); }
  // How many bytes from the start of a file FukkatsuPreCheck needs.
  int32_t FukkatsuGetPreCheckBytes() const { return FukkatsuGetPreCheckBytesSelf(); }
  // Quick test of that many leading bytes: non-zero when they may belong to the format.
  uint8_t FukkatsuPreCheck(const unsigned char* bytes);
  // Full test of a storage: non-zero when it holds the format; the format's check value is
  // then kept (GetCheckValue). A failing test leaves the earlier value in place.
  uint8_t FukkatsuCheck(VekZStorage& storage);

  // The value the last successful full test reported.
  uint64_t GetCheckValue() const { return m_CheckValue; }

  // The operations a reader replaces.
  virtual VekZFileFormatChecker* FukkatsuNewInstanceSelf();
  virtual VekZString FukkatsuGetFileExtSelf() const;
  virtual int32_t FukkatsuGetPreCheckBytesSelf() const;
  virtual uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes);
  // Writes value only when it answers non-zero.
  virtual uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value);

  uint64_t m_CheckValue = 0;
};
