/*
 * Wraps a reader's replaceable tests in the public calls and supplies defaults returning null, a
 * default string or zero, so a reader replacing none matches nothing.
 */
#include "VekZFileFormatChecker.h"

uint8_t VekZFileFormatChecker::FukkatsuPreCheck(const unsigned char* bytes) {
  return static_cast<uint8_t>(FukkatsuPreCheckSelf(bytes) & 0xFF);
}

uint8_t VekZFileFormatChecker::FukkatsuCheck(VekZStorage& storage) {
  // A local receives the value, so an override that writes it and then fails leaves m_CheckValue
  // untouched.
  uint64_t value = 0;
  const uint8_t result = FukkatsuCheckSelf(storage, value);
  if (result != 0) m_CheckValue = value;
  return result;
}

VekZFileFormatChecker* VekZFileFormatChecker::FukkatsuNewInstanceSelf() { return nullptr; }

VekZString VekZFileFormatChecker::FukkatsuGetFileExtSelf() const { return VekZString(); }

int32_t VekZFileFormatChecker::FukkatsuGetPreCheckBytesSelf() const { return 0; }

uint8_t VekZFileFormatChecker::FukkatsuPreCheckSelf(const unsigned char*) { return 0; }

uint8_t VekZFileFormatChecker::FukkatsuCheckSelf(VekZStorage&, uint64_t&) { return 0; }
