// The enumerations and plain records of the TIFF/Exif container, and the byte-order
// helpers that every tag, IFD and container (and the maker notes) use.
#pragma once

#include <cstdint>

#include "VekZStorage.h"

// Scope of the container's enumerations; it holds no data.
class VekZTiffExifTypeDefine {
 public:
  // TIFF field types 1 to 12, and 13 for IFD offsets.
  enum _FiledType : int32_t {
    FT_BYTE = 1,
    FT_ASCII = 2,
    FT_SHORT = 3,
    FT_LONG = 4,
    FT_RATIONAL = 5,
    FT_SBYTE = 6,
    FT_UNDEFINED = 7,
    FT_SSHORT = 8,
    FT_SLONG = 9,
    FT_SRATIONAL = 10,
    FT_FLOAT = 11,
    FT_DOUBLE = 12,
    FT_IFD = 13,
  };

  // Exif orientation codes: a left-right mirror (or none) followed by a clockwise turn.
  enum _ORIENTATION : int32_t {
    ORIENTATION_INVALID = -1,
    ORIENTATION_TOPLEFT = 1,
    ORIENTATION_TOPRIGHT = 2,
    ORIENTATION_BOTRIGHT = 3,
    ORIENTATION_BOTLEFT = 4,
    ORIENTATION_LEFTTOP = 5,
    ORIENTATION_RIGHTTOP = 6,
    ORIENTATION_RIGHTBOT = 7,
    ORIENTATION_LEFTBOT = 8,
  };

  // The colour of the top-left cell of a 2 x 2 colour-filter pattern (-1: none of these).
  enum _TOPLEFTCOLOR : int32_t {
    TOPLEFT_UNKNOWN = -1,
    TOPLEFT_RGGB = 0,
    TOPLEFT_GRBG = 1,
    TOPLEFT_GBRG = 2,
    TOPLEFT_BGGR = 3,
    TOPLEFT_CMYG = 4,
    TOPLEFT_MCGY = 5,
    TOPLEFT_YGCM = 6,
    TOPLEFT_GYMC = 7,
    TOPLEFT_CYMG = 8,
    TOPLEFT_YCGM = 9,
    TOPLEFT_MGCY = 10,
    TOPLEFT_GMYC = 11,
  };

  enum _COLORSPACE : int32_t { COLORSPACE_UNKNOWN = -1, COLORSPACE_SRGB = 1, COLORSPACE_ADOBERGB = 2 };
  // PhotometricInterpretation (262) values a DNG's raw image uses.
  enum _PHOTOMETRICINTERPRETATION : int32_t {
    PHOTOMETRIC_RGB = 2,
    PHOTOMETRIC_CFA = 32803,
    PHOTOMETRIC_LINEARRAW = 34892,
  };
  // Compression (259) values the image inputs tell apart.
  enum _COMPRESSION : int32_t {
    TIFF_COMPRESSION_NONE = 1,
    TIFF_COMPRESSION_LZW = 5,
    TIFF_COMPRESSION_OLDJPEG = 6,
    TIFF_COMPRESSION_JPEG = 7,
    TIFF_COMPRESSION_KODAK = 65000,
  };
  // CFALayout (50711): 1 a square grid; 2 .. 9 the staggered layouts.
  enum _DNG_CFALAYOUT : int32_t { DNG_CFALAYOUT_RECTANGULAR = 1 };
  // Exif LightSource (37384) codes that name calibration illuminants.
  enum _EXIF_LIGHTSOURCE : int32_t {
    LIGHTSOURCE_UNKNOWN = 0,
    LIGHTSOURCE_DAYLIGHT = 1,
    LIGHTSOURCE_FLUORESCENT = 2,
    LIGHTSOURCE_TUNGSTEN = 3,
    LIGHTSOURCE_STANDARD_A = 17,
    LIGHTSOURCE_STANDARD_B = 18,
    LIGHTSOURCE_STANDARD_C = 19,
    LIGHTSOURCE_D55 = 20,
    LIGHTSOURCE_D65 = 21,
    LIGHTSOURCE_D75 = 22,
    LIGHTSOURCE_D50 = 23,
  };
  // Character codes of the Exif user comment; AUTO (only for writing) picks ASCII for
  // printable texts and undefined otherwise.
  enum _CCODE : int32_t { CCODE_UNDEFINED = 0, CCODE_ASCII = 1, CCODE_JIS = 2, CCODE_UNICODE = 3, CCODE_AUTO = 32 };
  // Bits 3 and 4, 5 and 6 of the Exif flash field.
  enum _EXIF_FLASH_STORBEMODE : int32_t {
    FLASH_STROBE_UNKNOWN = 0,
    FLASH_STROBE_COMPULSORY_ON = 1,
    FLASH_STROBE_COMPULSORY_OFF = 2,
    FLASH_STROBE_AUTO = 3,
  };
  enum _EXIF_FLASH_STORBEEXIST : int32_t { FLASH_FUNCTION_PRESENT = 0, FLASH_FUNCTION_NONE = 1 };
  enum _EXIF_FLASH_REDEYE : int32_t { FLASH_REDEYE_NONE = 0, FLASH_REDEYE_ON = 1 };

  // Rounding of the display texts of exposure values (not used by the formatters).
  enum _FT_MARUME_MODE : int32_t { FT_MARUME_NONE = 0 };

  // A camera's speed scale: ascending denominators of the fast speeds (1/x second) and
  // ascending slow speeds in tenths of a second; both counts at least 1.
  struct _VEKZTIFFEXIFSHUTTERSPEEDTABLE {
    const int32_t* fast;
    int32_t fastCount;
    const int32_t* slow;
    int32_t slowCount;
  };
  // One row of a tag-name table; a row with tag 0 and an empty name ends the table.
  struct _TAG_STRING_TBL {
    uint16_t tag;
    const char* name;
  };
};

// A RATIONAL value: numerator, then denominator.
struct VekZTiffExifRational {
  uint32_t numerator;
  uint32_t denominator;
};

// An SRATIONAL value: numerator, then denominator.
struct VekZTiffExifSrational {
  int32_t numerator;
  int32_t denominator;
};

// One 12-byte IFD entry as it stands in a file; every field in the file's byte order. The
// last four bytes hold the value itself when it takes 4 bytes or less, else its offset.
struct _VEKZTIFFEXIF_IFDENTRY {
  uint8_t tag[2];
  uint8_t type[2];
  uint8_t count[4];
  uint8_t value[4];
};
static_assert(sizeof(_VEKZTIFFEXIF_IFDENTRY) == 12);

// A JPEG marker as handed to the APP3 hook: 0xFF, the code and the big-endian length.
struct _VEKZTIFFEXIF_JPEGMARKER {
  uint8_t bytes[4];
};

// Byte-order conversions between file bytes and host values; the flag is nonzero for
// big-endian ("MM") bytes. None of them fails.
class VekZTiffExifBasicFunctions : public VekZTiffExifTypeDefine, public VekZStorageTools {
 public:
  static uint16_t Cnv_ShortToINT16U(const void* bytes, uint8_t bigEndian);
  static uint32_t Cnv_LongToINT32U(const void* bytes, uint8_t bigEndian);
  static float Cnv_FloatToFLT32(const void* bytes, uint8_t bigEndian);
  static double Cnv_DoubleToFLT64(const void* bytes, uint8_t bigEndian);
  static void Cnv_INT16UToShort(void* bytes, uint16_t value, uint8_t bigEndian);
  static void Cnv_INT32UToLong(void* bytes, uint32_t value, uint8_t bigEndian);
  static void Cnv_FLT32ToFloat(void* bytes, float value, uint8_t bigEndian);
  static void Cnv_FLT64ToDouble(void* bytes, double value, uint8_t bigEndian);
};
