// Static per-pixel colour-space conversions: blue-green-red to and from HSV (8-bit, 16-bit,
// double), HSL (double, 8-bit), YCC (BT.601 tables), grey, CMY, and a skin likelihood judged
// from HSV.
//
// 8-bit pixels are bytes blue, green, red (an HSV pixel: hue, saturation, value in the same
// places; a YCC pixel: Y, Cb, Cr), optionally followed by a fourth byte. Line forms take a
// pointer, a count (nothing happens for 0 or less) and a step in bytes from one pixel to the
// next; packed forms take a pixel size of 3 or 4 (-10002 otherwise, nothing written).
//
// Init builds the tables once; a concurrent first call waits until they are whole. The 8-bit
// HSV conversions read the product and division tables of VekZSpeed (Init builds those too);
// the YCC and weighted grey conversions read the tables of Init. After Init every conversion
// reads constant tables only and may run on several threads at once.
#pragma once

#include <cstdint>

#include "VekZSpeed.h"

class VekZColor : public VekZSpeed {
 public:
  struct YCCPart {
    uint8_t y, cb, cr;
  };
  struct CbPart {
    int8_t green;
    int16_t blue;
  };
  struct CrPart {
    int16_t red;
    int8_t green;
  };

  static uint8_t m_bTblCreated;
  static uint8_t m_Div10Tbl[2560];      // k -> ceil(k / 10), k = 0 .. 2550
  static YCCPart RGB2YCC_RTbl[256];     // red's parts of Y, Cb, Cr
  static YCCPart RGB2YCC_GTbl[256];
  static YCCPart RGB2YCC_BTbl[256];
  static CbPart YCC2RGB_CbTbl[256];     // indexed by Cb ^ 0x80
  static CrPart YCC2RGB_CrTbl[256];     // indexed by Cr ^ 0x80
  // Skin likelihood 0..255 over 16 value x 16 saturation x 32 hue cells, index
  // (V / 16) * 512 + (S / 16) * 32 + H / 8; table 1 is the more tolerant judgement.
  static const uint8_t m_SkinJudgeTbl0[8192];
  static const uint8_t m_SkinJudgeTbl1[8192];
  // Starts of the six 8-bit hue sectors of HSL, and the end of the circle.
  static const int32_t iH8uKaku[7];

  static void Init();

  // ---- HSV ------------------------------------------------------------------------------------
  static int16_t BGR2HSV(unsigned char* p, int32_t count, int32_t step);
  static int16_t BGR2HSV(const unsigned char* src, unsigned char* dst, int32_t count,
                         int32_t pixelSize);
  static int16_t HSV2BGR(unsigned char* p, int32_t count, int32_t step);
  static int16_t HSV2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                         int32_t pixelSize);
  // As the in-place HSV2BGR, with red in the first byte and blue in the third.
  static int16_t HSV2RGB(unsigned char* p, int32_t count, int32_t step);
  static int16_t BGR2HSVwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                   const unsigned char* saturation, const unsigned char* value,
                                   int32_t count, int32_t step);
  static int16_t HSV2BGRwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                   const unsigned char* saturation, const unsigned char* value,
                                   int32_t count, int32_t step);
  static int16_t BGR2BGRwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                   const unsigned char* saturation, const unsigned char* value,
                                   int32_t count, int32_t step);
  static int16_t BGR2BGRwithTbl(unsigned char* p, const unsigned char* blue,
                                const unsigned char* green, const unsigned char* red,
                                int32_t count, int32_t step);
  static void BGR2HSV16(uint16_t b, uint16_t g, uint16_t r, uint16_t* h, uint16_t* s,
                        uint16_t* v);
  static void HSV2BGR16(uint16_t h, uint16_t s, uint16_t v, uint16_t* b, uint16_t* g,
                        uint16_t* r);
  // Hue 0 up to 1 (red 0, green 1/3, blue 2/3); saturation and value 0..1.
  static void BGR2HSV_FLT64(double b, double g, double r, double* h, double* s, double* v);
  static void HSV2BGR_FLT64(double h, double s, double v, double* b, double* g, double* r);

  // ---- HSL --------------------------------------------------------------------------------------
  // Grey (black and white included) gives hue 1.0.
  static void BGRtoHSL(double b, double g, double r, double* h, double* s, double* l);
  static void HSLtoBGR(double h, double s, double l, double* b, double* g, double* r);
  static void BGRtoHSL8U(uint8_t b, uint8_t g, uint8_t r, uint8_t* h, uint8_t* s, uint8_t* l);
  static void HSLtoBGR8U(uint8_t h, uint8_t s, uint8_t l, uint8_t* b, uint8_t* g, uint8_t* r);

  // ---- YCC (every term of the tables truncated on its own) -----------------------------------
  static void BGR2YCC(unsigned char* p, int32_t count, int32_t step);
  static void BGR2YCC(const unsigned char* src, unsigned char* dst);
  static void BGR2YCC(unsigned char* p);
  static void BGR2YCC(const unsigned char* src, unsigned char* dst, int32_t count,
                      int32_t srcStep, int32_t dstStep);
  static void YCC2BGR(unsigned char* p, int32_t count, int32_t step);
  static void YCC2BGR(const unsigned char* src, unsigned char* dst);
  static void YCC2BGR(unsigned char* p);
  static void YCC2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                      int32_t srcStep, int32_t dstStep);

  // ---- Grey and CMY -----------------------------------------------------------------------------
  // (B + 3R + 6G) / 10 rounded up; the 16-bit form rounds down.
  static int16_t BGR2MONO(unsigned char* p, int32_t count, int32_t step);
  static int16_t BGR2MONO_AVG(unsigned char* p, int32_t count, int32_t step);
  static int16_t BGR2MONO_MAX(unsigned char* p, int32_t count, int32_t step);
  static int16_t BGR2MONO16(uint16_t* p, int32_t count, int32_t step);
  static int16_t BGR2MONO_AVG16(uint16_t* p, int32_t count, int32_t step);
  static int16_t BGR2MONO_MAX16(uint16_t* p, int32_t count, int32_t step);
  static int16_t BGR2CMY(const unsigned char* src, unsigned char* dst, int32_t count,
                         int32_t pixelSize);
  static int16_t CMY2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                         int32_t pixelSize);

  // ---- Skin ---------------------------------------------------------------------------------------
  // Trilinear look-up of both skin tables; either out pointer may be null.
  static void JudgeSkinBL_HSV(uint8_t h, uint8_t s, uint8_t v, uint8_t* strict,
                              uint8_t* tolerant);
};
