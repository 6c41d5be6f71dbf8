// The plain records of the JPEG codec, its one error object and the coefficient order.
//
// Every record is a value record of fixed-width integers: the codec copies them with byte
// copies and clears them with zero fills. Inside the codec every 64-entry table and block is
// in natural (row-major) order; zigzag order exists only in the stream.
#pragma once

#include <cstdint>

// One frame component as a caller sees it.
struct VEKBHJCOMPONENT {
  int32_t id;          // component identifier Ci
  int32_t dcTable;     // DC Huffman table Td (from the scan headers)
  int32_t acTable;     // AC Huffman table Ta (from the scan headers)
  int32_t quantTable;  // quantisation table Tq
  int32_t hDivisor;    // largest horizontal sampling factor / this one's
  int32_t vDivisor;    // largest vertical sampling factor / this one's
};

// Colour kinds of colorKind.
enum : int32_t {
  kVekBHColorUnknown = 0,
  kVekBHColorYCbCr = 1,
  kVekBHColorGray = 2,
  kVekBHColorRGB = 3,
  kVekBHColorCMYK = 4,
  kVekBHColor16Split = 5,
  kVekBHColorYCCK = 6,
};

// What a caller learns about a JPEG image (or hands to the encoder).
struct VEKBHJIMAGEINFO {
  int32_t precision;
  int32_t width;
  int32_t height;
  int32_t xDensity;  // dots per inch
  int32_t yDensity;
  int32_t componentCount;
  VEKBHJCOMPONENT components[4];
  int16_t baseQuantTables[4][64];  // natural order
  int32_t colorKind;
  int32_t sofMarker;  // 0xC0..0xCF met by GetImageInfo, 0 when none
  int32_t outputWidth;
  int32_t outputHeight;
};

// One Huffman table as DHT carries it.
struct VEKBHJHUFFMANTABLE {
  int32_t counts[16];  // codes of length 1..16
  uint8_t values[256];
};

typedef int16_t VEKBHJQUANTIZETABLE[64];  // natural order
typedef int16_t VEKBHJCOEFBLOCK[64];      // natural order, coefficient 0 is DC
typedef double VEKBHJIMAGEBLOCK[64];      // row by row
typedef int32_t VEKBHJIMAGEDBLOCK[64];    // row by row

// How the encoder is to quantise: mode 1 scales the base tables by quality (0..100), mode 2
// takes tables as they stand when the image matches colorKind and componentCount.
struct VEKBHJQUALITY {
  int32_t mode;
  int32_t quality;  // -1 in mode 2
  int16_t tables[4][64];
  int32_t tableCount;
  int32_t colorKind;
  int32_t precision;
  int32_t componentCount;
  int32_t compQuantTable[4];
};

// The codec's complete state of one stream. The leading part is a VEKBHJIMAGEINFO, so an
// image information is filled by copying that base.
struct VEKBHJPEGINFO : VEKBHJIMAGEINFO {
  typedef int32_t MARKER;  // the byte after 0xFF

  struct SCANINFO {
    int32_t ss;
    int32_t se;
    int32_t ah;
    int32_t al;
    int32_t components;  // decoder: bit k = frame component k; encoder: a component's index, -1 all
  };

  struct MCUINFO {
    int32_t blocks;      // data units per MCU
    int32_t mcuWidth;    // in blocks
    int32_t mcuHeight;   // in blocks
    int32_t compBlocks[4];
    int32_t compH[4];
    int32_t compV[4];
    int32_t mcusPerRow;
    int32_t mcuRows;
  };

  VEKBHJHUFFMANTABLE dcTables[4];
  VEKBHJHUFFMANTABLE acTables[4];
  int16_t quantTables[4][64];
  int32_t restartInterval;
  int32_t scanCount;
  MCUINFO mcu;
  SCANINFO scans[256];
  int32_t quantTableCount;
  int32_t dcTableCount;
  int32_t acTableCount;
};

// Marker codes used by the codec.
enum : int32_t {
  kVekBHMarkerSOF0 = 0xC0,
  kVekBHMarkerSOF1 = 0xC1,
  kVekBHMarkerSOF2 = 0xC2,
  kVekBHMarkerSOF3 = 0xC3,
  kVekBHMarkerDHT = 0xC4,
  kVekBHMarkerDAC = 0xCC,
  kVekBHMarkerRST0 = 0xD0,
  kVekBHMarkerRST7 = 0xD7,
  kVekBHMarkerSOI = 0xD8,
  kVekBHMarkerEOI = 0xD9,
  kVekBHMarkerSOS = 0xDA,
  kVekBHMarkerDQT = 0xDB,
  kVekBHMarkerDNL = 0xDC,
  kVekBHMarkerDRI = 0xDD,
  kVekBHMarkerDHP = 0xDE,
  kVekBHMarkerAPP0 = 0xE0,
  kVekBHMarkerAPP1 = 0xE1,
  kVekBHMarkerAPP14 = 0xEE,
  kVekBHMarkerAPP15 = 0xEF,
  kVekBHMarkerCOM = 0xFE,
};

// Codes of the error object: errors (kind 0) and data problems (kind 1).
enum : int32_t {
  kVekBHErrMissingObject = 4096,
  kVekBHErrUnsupported = 4097,
  kVekBHErrSegmentShort = 4098,
  kVekBHErrTableNumber = 4099,
  kVekBHErrTableClass = 4100,
  kVekBHErrMemory = 4101,
  kVekBHErrCancelled = 4102,
  kVekBHProbACRun = 8192,
  kVekBHProbNoFrame = 8193,
  kVekBHProbScanComposition = 8194,
  kVekBHProbTableUndefined = 8195,
  kVekBHProbComponent = 8196,
  kVekBHProbDataEnded = 8197,
  kVekBHProbWriteFailed = 8198,
  kVekBHProbNoMarker = 8199,
};

// The one error object of the codec. Every raise builds one of the three subclasses and
// passes it to Throw, which throws a plain VekBHError: handlers catch VekBHError and tell
// the families apart by m_kind.
class VekBHError {
 public:
  enum : int32_t { kError = 0, kProblem = 1, kMarker = 2 };
  VekBHError(int32_t code, int32_t kind) : m_code(code), m_kind(kind) {}
  VekBHError(const VekBHError&) = default;
  VekBHError& operator=(const VekBHError&) = default;
  virtual ~VekBHError() = default;
  [[noreturn]] static void Throw(const VekBHError& error);
  // The marker code of a marker error, 0xFFFFFFFF for the other kinds.
  uint32_t GetMarker() const { return m_kind == kMarker ? static_cast<uint32_t>(m_code) : 0xFFFFFFFFu; }

  int32_t m_code;
  int32_t m_kind;
};

class VekBHJXERR : public VekBHError {
 public:
  explicit VekBHJXERR(int32_t code) : VekBHError(code, kError) {}
};
class VekBHJXPROBLEM : public VekBHError {
 public:
  explicit VekBHJXPROBLEM(int32_t code) : VekBHError(code, kProblem) {}
};
class VekBHJXMARKER : public VekBHError {
 public:
  explicit VekBHJXMARKER(int32_t marker) : VekBHError(marker, kMarker) {}
};

// Zigzag position to natural position. Positions 64 to 79 map to 63, so that a run in
// corrupt progressive data that carries the position up to 15 past the end stays inside
// the block.
inline constexpr int32_t VekBHJZigzag[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Raise helpers: one line at each raise site.
[[noreturn]] inline void VekBHRaiseError(int32_t code) { VekBHError::Throw(VekBHJXERR(code)); }
[[noreturn]] inline void VekBHRaiseProblem(int32_t code) { VekBHError::Throw(VekBHJXPROBLEM(code)); }
[[noreturn]] inline void VekBHRaiseMarker(int32_t marker) { VekBHError::Throw(VekBHJXMARKER(marker)); }
