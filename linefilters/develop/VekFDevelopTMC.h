// The first stage of the line develop engine: undoes signal that leaked into each raw sample from
// one neighbour (the line above or below, the pixel to the left or right), or balances the two
// kinds of green samples against their red and blue neighbours.
//
// Raw 48-bit lines in and out; a pixel's sample is its first word, and the result goes into all
// three words.
#pragma once

#include "VekFDevelopPixel.h"

struct _VekFDevelopTMCParam {
  int32_t method;   // 0 line above, 1 line below, 2 left neighbour, 3 right neighbour, 4 green balance
  int32_t fact;     // methods 0 to 3: leakage factor in 1/256
  int32_t fact2;    // method 4: weight of the blue neighbours in 1/16384
  int32_t fact_gb;  // method 4: weight of the red neighbours in 1/16384
};

class VekFDevelopTMC : public VekFBuffer {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  int16_t Init(_VekFInfo* info) override;
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  int16_t MakeDefaultParam(void* param) override;
  static int16_t MakeDefaultParamStatic(_VekFDevelopTMCParam* param);
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override;
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One corrected line; the window's status, or -1 for an unknown method (the line is then
  // passed over all the same).
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;

  // Line y of height-less rows: above, centre and below (the edge rows already stood in for),
  // into dst, which is none of them. false for an unknown method. lanes: eight pixels at a time
  // where the processor has AVX2 and the factors allow; wide: the green balance sixteen at a
  // time first where it also has AVX-512 (BW, VL); the line is the same either way.
  static bool CorrectLine(const _VekFDevelopTMCParam& param, int32_t y, _VEKZPIXEL48* dst, const _VEKZPIXEL48* above,
                          const _VEKZPIXEL48* centre, const _VEKZPIXEL48* below, int32_t width, bool lanes = true,
                          bool wide = true);

  // Whether GetLine corrects eight pixels at a time where it can (the default).
  void SetLanes(bool on) { m_lanes = on; }
  // Whether, with those, the green balance takes sixteen at a time where it can (the default).
  void SetWideLanes(bool on) { m_wide = on; }

 private:
  _VekFDevelopTMCParam m_param{};
  _VekFImageInfo m_imageInfo{};
  int32_t m_LineCount = 0;
  bool m_lanes = true;
  bool m_wide = true;
};
