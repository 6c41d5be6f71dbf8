// Numeric codes shared by every stage of the engine: pixel formats, the Bayer phase of a
// server's top-left sample, object types and colour spaces.
#pragma once

#include <cstdint>

struct VekEImageTypeDefine {
  // The format of the pixels a server delivers. Sizes are answered by
  // VekEImageBasicFunctions::PixelFormat2PixelBytes; the stage-private codes (4020, 4023 to
  // 4025, 4030 to 4032) are sized by the stages that deliver them.
  enum _PIXEL_FORMAT : int32_t {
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

  enum _COLORSPACE : int32_t { CS_UNKNOWN = -1, CS_SRGB = 0, CS_ADOBERGB = 1, CS_THIRD = 2 };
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
