// VekFNxN: an integer convolution of up to 63 x 63 coefficients over 48- and 64-bit lines.
// Every output pixel is the weighted sum of the source pixels around it (columns beyond the
// line's ends repeat the end pixels, lines beyond the top and bottom repeat through the line
// window), multiplied, divided through a fixed-point reciprocal, offset and limited to 0..65535.
// On 64-bit lines the source record's alpha code chooses: 3 or 4 weight the colours by alpha
// (3 keeps the centre alpha, 4 filters it too), 5 filters the alpha alone under alpha_rule,
// any other code filters the colours and keeps the centre alpha.
//
// The sums of one pixel follow from those of its left neighbour through the horizontal
// difference kernel (m_DiffCoef): a kernel whose rows are runs of equal values costs a few
// additions per pixel instead of N x N multiplications. GetLine picks one of three forms, all
// with the same results: the whole difference kernel, the list of its non-zero entries, or
// that list split into +1, -1 and other entries (48-bit lines only).
//
// The sharpen and blur filter and the skin filter derive from it: they fill m_Param with their
// kernel and call MakeUpHighSpeedFilterParam again after changing it.
// One object serves one pass on one thread.
#pragma once

#include <cstdint>

#include "VekFBuffer.h"
#include "VekZDiv.h"

// The parameter record (16136 bytes).
struct _VekFNxNParam {
  int32_t size;            // kernel size N (columns and rows)
  int32_t coef[63][63];    // row r applies to window line r (0 = top), column k to pixel x + k - N / 2
  int32_t divisor;         // divides the sums (at least 1)
  int32_t offset;          // added after the division
  int32_t max_size;        // upper limit of N, itself limited to 3..63
  int32_t multiplier;      // multiplies the sums before the division
  uint8_t alpha_rule;      // alpha code 5: 0 replace the alpha, 1 keep the smaller, 2 the larger
  uint8_t reserved[239];
};
static_assert(sizeof(_VekFNxNParam) == 16136, "the NxN record is 16136 bytes");

class VekFNxN : public VekFBuffer {
 public:
  static constexpr int32_t kParamBytes = 16136;
  static constexpr int32_t kMaxList = 252;

  VekFNxN();
  ~VekFNxN() override;

  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  // scan 0, param_bytes 16136; builds the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // -30002: no scan pass.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param,
               int32_t option) override;
  // The 3 x 3 kernel with centre 1, divisor 1, max_size 21, multiplier 1. 0.
  int16_t MakeDefaultParam(void* param) override;
  // Limits size and max_size, builds the difference kernel and lists and opens a window of N
  // lines: 0, -30001 for a depth other than 48 or 64, -1 when a line store cannot be made.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One output line of width pixels in the source depth: 0 or the callback's status.
  int16_t GetLine(void* context, void* dst) override;
  // Frees the window's line stores. 0.
  int16_t Close() override;
  int16_t End() override;
  // 0 for 48 and 64, else -30001.
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // {-(N / 2), -(N / 2), N - N / 2, N - N / 2} with N limited as Open limits it.
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;
  // Builds m_DiffCoef and the lists from m_Param and sets m_Div to its divisor. 0.
  virtual int16_t MakeUpHighSpeedFilterParam();

  // Q(t, d): bits 31..62 of t times the library reciprocal of d (2147483647 for d = 1, else
  // 2^31 / d kept in 32 bits); one below t / d for some t, t - 1 for d = 1 and t > 0.
  static int32_t Quotient(int32_t t, int32_t d) {
    return static_cast<int32_t>((int64_t{t} * Reciprocal(d)) >> 31);
  }
  // A divisor of 0 (a record that breaks the rule of at least 1) gives 0, not a trap.
  static int32_t Reciprocal(int32_t d) {
    if (d == 0) return 0;
    return d == 1 ? 0x7FFFFFFF : static_cast<int32_t>(static_cast<uint32_t>(int64_t{0x80000000LL} / d));
  }

  // The three ways of computing a line (all give the same results).
  enum Form : int32_t { kFormDifference = 0, kFormSuperHighSpeed = 1, kFormMostHighSpeed = 2 };
  // The form GetLine uses for the source depth of the last Open.
  Form CurrentForm() const;

 protected:
  _VekFNxNParam m_Param;
  int32_t m_DiffCoef[63][64];
  uint8_t m_bSuperHighSpeed = 0;
  int32_t m_nList = 0;
  int32_t m_List[kMaxList][3];        // {column, row, value}
  uint8_t m_bMostHighSpeed = 0;
  int32_t m_nPlusCount = 0;
  int32_t m_nMinusCount = 0;
  int32_t m_nOtherCount = 0;
  VekZDiv m_Div;
  int32_t m_PlusList[kMaxList][2];    // {column, row}
  int32_t m_MinusList[kMaxList][2];
  int32_t m_OtherList[kMaxList][3];   // {column, row, value}

  // size and max_size as Open limits them.
  static void LimitSizes(_VekFNxNParam* p);

 private:
  template <int Mode, int Words>
  void ComputeLine(unsigned char** lines, uint16_t* out, Form form) const;
};
