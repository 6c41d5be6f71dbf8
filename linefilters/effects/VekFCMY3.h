// VekFCMY3: shifts the colour channels of 48- and 64-bit lines towards cyan, magenta or yellow,
// changes brightness and contrast about a centre and can lift the shadows: one tone curve per
// channel on the 12-bit scale (white 4087), built by Open into three tables of 4096 entries.
// Values above 4095 take the exact (slower) path. Where the processor allows and the record is
// moderate, Open also sets up an arithmetic form of the tables that filters 32 pixels a step
// in 16-bit lanes; it is used only when it gives every entry of the tables (checked by Open).
//
// Scan is the automatic correction: it samples the image on 15 x 15 blocks, measures
// brightness, chroma and detail per block and derives a whole _VekFCMYParam under the limits
// of a _VekFCMYAutoCorrectControl3; every decision is also written as text into the debug
// string (GetDebugStr) until End, the next Scan or DeleteDebugStr.
// One object serves one pass at a time on one thread.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekFCMY3ParamClass.h"
#include "VekFPixel.h"
#include "VekZBuffer.h"

// The limits of the automatic correction: 89 signed 32-bit fields, the first 28 used.
struct _VekFCMYAutoCorrectControl3 {
  int32_t min_spread, bright_low, bright_high, bright_min, bright_max, bright_gain;
  int32_t contrast_low, contrast_high, center_offset, contrast_min, contrast_max, contrast_gain;
  int32_t grey_percent, grey_chroma, grey_level, color_gain, cyan_offset, magenta_offset, yellow_offset;
  int32_t detail_weight, chroma_weight, highlight_weight, highlight_detail;
  int32_t black_max, black_percent_low, black_percent_high, black_mid_percent, black_high_percent;
  int32_t reserved[61];
};
static_assert(sizeof(_VekFCMYAutoCorrectControl3) == 356, "the auto-correction control record is 356 bytes");

class VekFCMY3 : public VekFBase {
 public:
  static constexpr int32_t kParamBytes = 280;
  static constexpr int32_t kBlocks = 15;

  // One block of the automatic correction: means (sums while sampling), count, measures.
  struct Block {
    int64_t b, g, r;  // sums while sampling (64-bit: a block may hold millions of samples), then means
    int32_t count;
    int32_t brightness, chroma, detail, importance;
    int64_t detailSum;
  };

  VekFCMY3();
  ~VekFCMY3() override;

  // scan 1, param_bytes 280; colour tables; the default control record, steps 1, targets 300. 0.
  int16_t Init(_VekFInfo* info) override;
  // The automatic correction: a whole record into param (when given). 0 or -30001.
  // The line callback's status is not looked at.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  // Builds the tables: 0 or -30001.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // The source line through the callback (its status not looked at), filtered in place. 0.
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override { return 1; }
  int16_t PixelConvert(void* pixels, int32_t count) override;

  int16_t GetAutoCorrectControl(_VekFCMYAutoCorrectControl3* out) const;
  // Copies control in; null: the defaults. 0.
  int16_t SetAutoCorrectControl(const _VekFCMYAutoCorrectControl3* control);
  // Explicit sampling steps of Scan (below 1: from the image size).
  void SetScanSteps(int32_t stepX, int32_t stepY) {
    m_StepX = stepX;
    m_StepY = stepY;
  }

  static int16_t MakeNoEffectParam(_VekFCMYParam* p);
  static bool IsEffective(const _VekFCMYParam& p);

  int16_t FilteringLine(void* pixels, int32_t count);
  // Through the tables only: every value must be at most 4095.
  int16_t FilteringLineInRange(void* pixels, int32_t count);
  // 32-bit pixels (blue, green, red, alpha) through the converters' tables and m_Lut.
  int16_t FilteringLine32(void* pixels, int32_t count, const VekFPixel24to48* in, const VekFPixel48to24* out);
  int16_t GetFilteringLUT(unsigned char* blue, unsigned char* green, unsigned char* red, const VekFPixel24to48* in,
                          const VekFPixel48to24* out) const;

  // null frees the debug string; "" changes nothing; else the text is appended.
  void AppendDebugStr(const char* text);
  void AppendDebugStr(const char* format, int32_t a, int32_t b, int32_t c, int32_t d);
  void DeleteDebugStr();
  // The debug string, or null when it is empty.
  const char* GetDebugStr() const { return m_DebugStr.GetPtr(); }

  // The tone function of a record for a value and a channel shift (with or without the
  // shadow lift), limited to 0..65535.
  static int32_t Tone(const _VekFCMYParam& p, int32_t v, int32_t shift, bool black);
  static int32_t Taper(int32_t v, int32_t x);
  static int32_t Gain(int32_t v, int32_t c);

  const uint16_t* GetLut(int32_t channel) const { return m_Lut[channel]; }
  // The arithmetic form the lines of the current Open take: 0 none (tables), 1 sixteen pixels
  // a step (AVX2), 2 thirty-two (AVX-512).
  int32_t UsesLanes() const { return m_LanesOn; }

  // The constants of the arithmetic form: lane i of a 32-word vector holds a word of channel
  // (vector x 32 + i) mod 3 of 48-bit pixels, or (i mod 4) of 64-bit pixels (lane 3 of each
  // pixel is its fourth word, kept); the 16-word form takes the same words 16 at a time.
  struct Lanes {
    uint16_t shift2[3][32];  // 2 x |channel shift| of each lane of the three vectors
    uint32_t negative[3];    // the lanes whose channel shift is negative
    int16_t sign[3][32];     // 1, or -1 for those lanes
    uint16_t level;          // level_offset
    uint16_t contrast2;      // 2 x |contrast - 256|
    uint16_t gainBase;       // 256, or 257 for contrasts below 256 (with gainFlip: 256 - q)
    uint16_t gainFlip;       // 0, or 0xFFFF for contrasts below 256
    uint16_t centre;         // contrast_center
  };
  const _VekFCMYParam& GetParam() const { return m_Param; }

 protected:
  int32_t m_PixelBytes = 6;
  _VekFCMYParam m_Param;
  _VekFImageInfo m_SrcInfo;
  VekFGetLineFunc m_SrcFunc = nullptr;
  _VekFCMYAutoCorrectControl3 m_Control;
  int32_t m_StepX = 1, m_StepY = 1;
  int32_t m_TargetWidth = 300, m_TargetHeight = 300;
  int32_t m_Offset[3][4096];
  int32_t m_Gain[4096];
  uint16_t m_Lut[3][4096];
  uint16_t m_LutTail = 0;  // read, never used, by the four-byte gathers of the last entry
  Block m_Blocks[kBlocks * kBlocks];
  Block m_Brightest, m_Darkest;
  int64_t m_MeanB = 0, m_MeanG = 0, m_MeanR = 0;
  int32_t m_MeanL = 0;
  int64_t m_ImportanceSum = 0;
  int32_t m_MeanImportance = 0;
  uint8_t m_Effective = 0;
  Lanes m_Lanes;
  uint8_t m_LanesOn = 0;
  uint8_t m_LanesLimit = 2;  // the widest arithmetic form Open may choose
  VekZBuffer<char> m_DebugStr;

 private:
  // Pixels of words words one by one: through the tables, or exactly above 4095.
  void FilterPixels(uint16_t* p, int32_t count, int32_t words) const;
  // Sets m_Lanes for the current tables and channel shifts, and m_LanesOn to the widest form
  // (up to m_LanesLimit) the processor has, when that form gives every table entry.
  void BuildLanes(const int32_t shift[3]);
  int32_t Predict(int32_t v) const { return Tone(m_Param, v, m_Param.brightness, false); }
};
