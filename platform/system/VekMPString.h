// Length-prefixed strings (one length byte, then up to 255 characters) and the mounted
// volumes of the system.
#pragma once

#include <cstdint>
#include <string>

#include "VekYMacTypes.h"

void PStrCpy(unsigned char* destination, const unsigned char* source);
// Appends; the result keeps at most 255 characters (the rest is dropped). New length.
uint8_t PStrCat(unsigned char* destination, const unsigned char* source);
// Prepends; the result keeps at most 255 characters (the tail is dropped). New length.
uint8_t PStrInsert(unsigned char* destination, const unsigned char* source);
// 1 when both have the same length and characters, else 0.
int32_t PStrCmp(const unsigned char* a, const unsigned char* b);
void PtoCStr(char* text, const unsigned char* source);
// At most 255 characters.
void CtoPStr(unsigned char* destination, const char* text);

// The information of one mounted volume.
struct VekMVolumeParam {
  int16_t vRefNum = 0;
  uint16_t attributes = 0;    // 0x8000 software lock (read-only), 0x0080 hardware lock
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;   // clamped to 32 bits
  uint32_t freeBlocks = 0;    // clamped to 32 bits
  int16_t driveNumber = 0;
  int16_t driverRefNum = 0;
  std::string mountPoint;
};

// Reads the volume at a position of the system's volume list (mounted file systems,
// each device once, in the order of the mount table).
class VekMMacDrive {
 public:
  VekMMacDrive() = default;
  virtual ~VekMMacDrive() = default;
  // Index 0 is the first volume; nsvErr past the last.
  OSErr LoadDrive(int32_t index);
  // The volume name as a length-prefixed string.
  const unsigned char* GetName() const { return m_name; }
  const VekMVolumeParam& GetParam() const { return m_param; }

 private:
  Str255 m_name = {};
  VekMVolumeParam m_param;
};
