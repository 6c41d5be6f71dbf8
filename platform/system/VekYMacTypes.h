// Platform records and result codes of the file layer, as the library's portable code
// sees them on this system. Folder references are POSIX folders with their device and
// inode; Unicode names are UTF-16 records; old-style specifications carry volume and
// folder numbers that the folder registry (VekMFileUtil.h) maps to real folders.
#pragma once

#include <cstdint>
#include <string>

typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef int32_t BOOL;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef const unsigned char* ConstStr255Param;

// Result codes of the platform's file services.
constexpr OSErr noErr = 0;
constexpr OSErr dirFulErr = -33;
constexpr OSErr dskFulErr = -34;
constexpr OSErr nsvErr = -35;
constexpr OSErr ioErr = -36;
constexpr OSErr bdNamErr = -37;
constexpr OSErr fnOpnErr = -38;
constexpr OSErr eofErr = -39;
constexpr OSErr tmfoErr = -42;
constexpr OSErr fnfErr = -43;
constexpr OSErr wPrErr = -44;
constexpr OSErr fLckdErr = -45;
constexpr OSErr vLckdErr = -46;
constexpr OSErr fBsyErr = -47;
constexpr OSErr dupFNErr = -48;
constexpr OSErr paramErr = -50;
constexpr OSErr rfNumErr = -51;
constexpr OSErr permErr = -54;
constexpr OSErr memFullErr = -108;
constexpr OSErr dirNFErr = -120;
constexpr OSErr userCanceledErr = -128;
constexpr OSErr errFSNoMoreItems = -1417;
constexpr OSErr afpAccessDenied = -5000;
constexpr OSErr errFSNameTooLong = -1422;
constexpr OSErr kTECOutputBufferFullStatus = -8785;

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
