// Platform records and result codes of the file layer, as the library's portable code
// sees them on this system. Folder references are POSIX folders with their device and
// inode; Unicode names are UTF-16 records; old-style specifications carry volume and
// folder numbers that the folder registry (VekMFileUtil.h) maps to real folders.
#pragma once

#include <cstdint>
#include <string>

typedef int32_t BOOL;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef const unsigned char* ConstStr255Param;

// Result codes of the platform's services: one list, shared with the stand-ins of sys/.
#include "MacResultCodes.h"

// Maps an errno value to the platform result code (one table for the whole layer);
// 0 gives noErr, values without their own code give ioErr.
OSErr VekYMacErrorFromErrno(int error);

// A reference to an existing file or folder: its absolute path as it was resolved, with
// the device and inode that identify it. Two references name the same item when their
// device and inode are equal, whatever their paths.
struct FSRef {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool isFolder = false;
};

// A Unicode file name: up to 255 UTF-16 code units.
struct HFSUniStr255 {
  uint16_t length = 0;
  uint16_t unicode[255] = {};
};

// An old-style file specification: a volume, a parent folder number and a
// length-prefixed name in the system encoding (at most 63 bytes stored).
struct FSSpec {
  int16_t vRefNum = 0;
  int32_t parID = 0;
  Str63 name = {};
};

// A 64-bit count as two 32-bit halves (the microsecond counter), and a signed difference.
struct UnsignedWide {
  uint32_t hi = 0;
  uint32_t lo = 0;
};
struct wide {
  int32_t hi = 0;
  uint32_t lo = 0;
};

// A calendar date and time.
struct DateTimeRec {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  int16_t hour = 0;
  int16_t minute = 0;
  int16_t second = 0;
  int16_t dayOfWeek = 0;
};

// The exception object of the platform layer's class code: a platform result code or a
// four-character code (kVekMErrNilP, kVekMErrAssert). Factories catch it and answer null.
class VekMException {
 public:
  explicit VekMException(int32_t code) : m_code(code) {}
  int32_t GetErrorCode() const { return m_code; }

 private:
  int32_t m_code;
};

constexpr int32_t kVekMErrNilP = 0x6E696C50;   // 'nilP': a needed object is missing
constexpr int32_t kVekMErrAssert = 0x61737274; // 'asrt': a consistency check failed
