// Numeric codes shared by every stage of the engine: pixel formats, the Bayer phase of a
// server's top-left sample, object types and colour spaces.
#pragma once

#include <cstdint>

struct VekEImageTypeDefine {
  // The format of the pixels a server delivers. Sizes are answered by
  // VekEImageBasicFunctions::PixelFormat2PixelBytes; the stage-private codes (4020, 4023 to
  // 4025, 4030 to 4032) are sized by the stages that deliver them.
  enum _PIXEL_FORMAT : int32_t {
    PF_CHOOSE = -2,      // a request only: the reader chooses its own format
    PF_UNKNOWN = -1,
    PF_16 = 16,          // one unsigned 16-bit value
    PF_BAYER = 17,       // one unsigned 16-bit raw sample (_VEKEPIXEL_BAYER)
    PF_24 = 24,          // _VEKZPIXEL24
    PF_32 = 32,          // _VEKZPIXEL32
    PF_BAYER_SR = 47,    // three 16-bit values of a dual-sample raw site (_VEKEPIXEL_BAYER_SR)
    PF_48 = 48,          // _VEKZPIXEL48
    PF_50 = 50,          // three 16-bit values (inputs)
    PF_54 = 54,          // three 16-bit values (inputs)
    PF_64 = 64,          // _VEKZPIXEL64
    PF_LAB = 304,        // L*a*b*, three 16-bit values
    PF_LUV = 560,        // L*u*v*: L unsigned, u and v signed, 16 bits each
    PF_BV10P = 4000,     // preprocess pixel of the BV10 demosaic
    PF_BV15P = 4001,     // preprocess pixel of the BV15 demosaic
    PF_BV16P = 4002,     // preprocess pixel of the BV16 to BV18 demosaics
    PF_BV16SRP = 4003,   // preprocess pixel of the dual-sample demosaic
    PF_BV1X = 4010,      // demosaiced pixel with side information
    PF_BV1XSR = 4011,    // its dual-sample form
    PF_CNR_PRIVATE = 4020,
    PF_CNRP = 4021,      // chroma noise-reduction preprocess pixel
    PF_CNRH = 4022,      // chroma noise-reduction horizontal-pass pixel
    PF_CNR_PRIVATE_3 = 4023,
    PF_CNR_PRIVATE_4 = 4024,
    PF_CNR_PRIVATE_5 = 4025,
    PF_CNR2P = 4026,     // second-generation chroma preprocess pixel from 4010
    PF_CNR2SRP = 4027,   // second-generation chroma preprocess pixel from 4011
    PF_CNR2H = 4028,     // second-generation chroma horizontal-pass pixel from 4026
    PF_CNR2SRH = 4029,   // second-generation chroma horizontal-pass pixel from 4027
    PF_PRIVATE_4030 = 4030,
    PF_PRIVATE_4031 = 4031,
    PF_PRIVATE_4032 = 4032,
  };

  // The kind code of an image server; the class-name text of each code comes from
  // VekEImageBasicFunctions::GetClassNameString. Filter, develop and scan servers lie from
  // OT_FILTER_FIRST to OT_FILTER_LAST.
  enum _OBJECT_TYPE : int32_t {
    OT_UNKNOWN = 0,
    OT_DIB = 110,
    OT_TCCB = 120,
    OT_FILTER_FIRST = 3000,
    OT_FILTER_LAST = 5999,
  };

  // Which embedded sub-images a caller accepts (bits may be combined): the Exif thumbnail of
  // IFD 1, maker-note thumbnails, maker-note previews, the image of IFD 2. Per-format inputs
  // use further bits of the same groups.
  enum _SUBIMAGE_KIND : int32_t {
    SIK_NONE = 0,
    SIK_IFD1_THUMBNAIL = 0x1,
    SIK_MAKERNOTE_THUMBNAIL = 0xF0,
    SIK_MAKERNOTE_PREVIEW = 0x700,
    SIK_IFD2 = 0x1000,
  };

  enum _COLORSPACE : int32_t { CS_UNKNOWN = -1, CS_SRGB = 0, CS_ADOBERGB = 1, CS_THIRD = 2 };

  // Writers' settings (VekEImageOutput): the output pixel-format request, which tag set a
  // file gets, thumbnail and screennail handling, which ICC profile is embedded, and the
  // facade's write format.
  enum _PIXEL_FORMAT_II : int32_t {
    PFII_IMAGEINFO = -3,  // the request stored in the source's image information
    PFII_AS_SOURCE = -2,
    PFII_UNSET = -1,
    PFII_RAW16 = 17,
    PFII_RGB24 = 25,
    PFII_JPEG420 = 28,
    PFII_JPEG422 = 29,
    PFII_JPEG444 = 30,
    PFII_RGB48 = 49,
  };
  enum _TAG_OUTPUT_METHOD : int32_t { TOM_NONE = 0, TOM_AS_IS = 1, TOM_FRESH = 2, TOM_FOR_WRITE = 3 };
  enum _THUMBNAIL_MODE : int32_t {
    TM_NONE = 0,
    TM_KEEP = 1,
    TM_MAKE = 2,
    TM_KEEP_OR_MAKE = 3,
    TM_MAKE_RGB = 4,
    TM_REFUSED = 5,
    TM_MAKE_JPEG = 6,
    TM_CALLER = 7,
    TM_CALLER_JPEG = 8,
  };
  enum _SCREENNAIL_MODE : int32_t { SM_NONE = 0, SM_MAKERNOTE = 2 };
  enum _ICC_OUTPUT_METHOD : int32_t { ICC_NONE = 0, ICC_EXIF = 1, ICC_GIVEN = 2, ICC_EXIF_OR_GIVEN = 3 };
  enum _WRITE_FORMAT_TYPE : int32_t {
    WF_TIFF = 0,
    WF_JPEG = 17,
    WF_TIFF_LZW = 48,
    WF_DNG_RGB = 130,
    WF_DNG_162 = 162,
    WF_TIFF_FROM_RAW = 256,
    WF_DNG_CFA = 266,
    WF_DNG_298 = 298,
  };
};

// The Bayer phase of a server's top-left raw sample. Addresses 0 to 3 are red, green on a
// red row, green on a blue row and blue; 4 to 7 and 8 to 11 are two further cell families;
// 12 and above mean no colour filter array.
struct VekZBV2TypeDefine {
  enum _COLORADDRESS : int32_t {
    CA_R = 0,
    CA_GINR = 1,
    CA_GINB = 2,
    CA_B = 3,
    CA_FAMILY2 = 4,
    CA_FAMILY3 = 8,
    CA_NONE = 12,
  };

  // The phase of the sample at (x, y) of an image whose top-left sample has the given
  // address: the address with its low two bits XORed by 2 * (y & 1) + (x & 1), within its
  // family. Addresses outside 0 to 11 (no mosaic) are answered unchanged.
  static int32_t PhaseAt(int32_t address, int32_t x, int32_t y) {
    if (address < 0 || address >= CA_NONE) return address;
    const int32_t parity = 2 * (y & 1) + (x & 1);
    const int32_t family = address & ~3;
    return ((address - family) ^ parity) + family;
  }
};
