// VekFKaiga: the painting look. Around every pixel it looks along up to four strips of a square
// window (the two diagonals, a horizontal and a vertical band), finds the most colourful pixel of
// each strip and keeps the strip whose most colourful pixel lies closest to the strip's mean
// colour: the stroke direction along which the colour is most even. The output pixel is that
// pixel with its saturation raised by half and its value by a third, so flat areas take the
// strongest colour of their neighbourhood as brush-stroke patches.
//
// 48-bit lines only (16-bit B, G, R on the 12-bit scale). The raised value is not held to the
// 12-bit white. One object serves one pass on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFBuffer.h"
#include "VekZBuffer.h"
#include "VekZTypes.h"

// The painting record (272 bytes, stored in filter layers; little-endian).
struct _VekFKaigaParam {
  int32_t size;           // window size in pixels, made odd and held to 3..63
  int32_t band;           // half-width of each strip (0..size / 2)
  int32_t directions;     // bit k enables direction k (0..3); none means direction 0 alone
  int32_t preferred;      // direction given a bonus of 500 (-1: none; held to -1..3)
  uint8_t reserved[256];  // 0, never read
};
static_assert(sizeof(_VekFKaigaParam) == 272, "the painting record is 272 bytes");
static_assert(offsetof(_VekFKaigaParam, reserved) == 16, "the painting record's stored layout");

class VekFKaiga : public VekFBuffer {
 public:
  static constexpr int32_t kParamBytes = 272;
  static constexpr int32_t kPreferredBonus = 500;

  VekFKaiga() = default;
  ~VekFKaiga() override = default;

  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  // scan 0, param_bytes 272; the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // No scan pass: -30002.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  // The 272 bytes 0, then size 21, band 1, directions 15, preferred 1. 0 (-1 for no block).
  int16_t MakeDefaultParam(void* param) override;
  // -30001 for a depth other than 48 (nothing copied); else the window's status.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One output line from the window: 0 or the window's status (nothing written then).
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override {
    Close();
    return 0;
  }
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // From the record's own size (not the odd size Open uses): (-1, -1, 2, 2) below 3,
  // (-(size / 2), -(size / 2), size - size / 2, size - size / 2) below 64, else (-31, -31, 32, 32).
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;

  // The most colourful pixel of one strip around column x (the first of equal maxima; the
  // centre row at the window's first column when every pixel is grey), and the strip's mean.
  void ScanningMax(int32_t x, unsigned char* const* rows, int32_t direction, int32_t* column, int32_t* row,
                   _VEKZPIXEL48* mean) const;
  // Saturation up by half and value up by a third above value 800 and saturation 8000; a
  // weakly coloured bright pixel turns grey at its value; a dark one passes through HSV as it is.
  static void EnhanceColor(_VEKZPIXEL48* dst, const _VEKZPIXEL48* src);

 protected:
  _VekFKaigaParam m_Param{};
  _VekFImageInfo m_SrcInfo{};
  int32_t m_Size = 3;
  int32_t m_Band = 1;
  int32_t m_Directions = 15;
  int32_t m_Preferred = 1;

 private:
  // One window pixel with its colourfulness, worked out once when its line enters the window.
  struct Cell {
    uint16_t b, g, r, chroma;
  };
  // The window's lines as cells, each padded by half a window of copies of its first and last
  // pixel (cell x + j is column x - size / 2 + j held to the line); ring order, the window's top
  // line in slot m_CellTop.
  VekZBuffer<Cell> m_Cells[kMaxLines];
  int32_t m_CellTop = 0;

  void FillCells(Cell* cells, const unsigned char* line) const;
  // ScanningMax over the cells of the window's lines (top first): the same choice and mean.
  void StripMax(int32_t x, const Cell* const* cells, int32_t direction, int32_t* column, int32_t* row,
                _VEKZPIXEL48* mean) const;
};
