// Zipper noise reduction on develop pixels: where four consecutive samples along a direction
// alternate by more than a threshold, the missing colours are made again from the true samples
// along that direction (or smoothed 1, 2, 1). Up to three passes: along the line as each source
// line enters the window, down the columns and the diagonals, and along the line again.
#pragma once

#include <cstdint>

#include "VekFDevelopPixel.h"
#include "VekZBuffer.h"

// The parameter block (260 bytes).
struct _VekFDevelopNRParam {
  int32_t method;              // 1, 2, 3 (default), else the first pass only
  int32_t threshold;           // gap threshold along the line and the columns (15)
  int32_t diagonal_threshold;  // lowest gap threshold of the diagonals (15); INT32_MAX: no diagonals
  int32_t spare_level;         // handed to the column pass (255)
  uint8_t reserved[244];
};
static_assert(sizeof(_VekFDevelopNRParam) == 260, "the zipper stage's parameter block is 260 bytes");

// Puts the two largest of four values first and the two smallest last (see the source).
void sort4(const int32_t* src, int32_t* dst);

class VekFDevelopNR : public VekFDevelopStage {
 public:
  using VekFBuffer::GetLine;
  using VekFBuffer::Open;
  int16_t Init(_VekFInfo* info) override;
  int16_t MakeDefaultParam(void* param) override;
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t End() override;
  int16_t IsSupportedPixelBits(int32_t bits) override;

  // The window's line callback: source line y, through the pass along the line.
  static int16_t GetNRLineH(void* stage, void* dst, int32_t y);
  static int16_t DevelopNRLineH(int32_t threshold, int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* src,
                                int32_t width, bool full);
  static int16_t DevelopNRLineV(int32_t threshold, int32_t diagonalThreshold, int32_t spare, int32_t y,
                                _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full);
  // The same passes with many columns at a time where the processor can (AVX2), lines equal to
  // the forms above; the stage takes them unless m_lanes is false.
  static int16_t DevelopNRLineHLanes(int32_t threshold, int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* src,
                                     int32_t width, bool full);
  static int16_t DevelopNRLineVLanes(int32_t threshold, int32_t diagonalThreshold, int32_t spare, int32_t y,
                                     _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full);
  // The lane forms with the words of lines kept as planes (seven, `stride` apart; null: none):
  // both passes also leave their result's words in planes (planes, outPlanes); the pass along
  // the line reads src's words from srcPlanes, the pass down the columns those of window lines
  // 1 to 4 from rowPlanes, in place of splitting the lines.
  // wordsOnly (with planes): of the columns the lanes write, dst gets only column 1 and the
  // last ones that the pass down the columns reads from the line itself; the others are in
  // planes alone.
  static int16_t DevelopNRLineHPlanes(int32_t threshold, int32_t y, _VekFDevelopPixel* dst,
                                      const _VekFDevelopPixel* src, int32_t width, bool full, uint16_t* planes,
                                      const uint16_t* srcPlanes, int32_t stride, bool wordsOnly = false);
  static int16_t DevelopNRLineVPlanes(int32_t threshold, int32_t diagonalThreshold, int32_t spare, int32_t y,
                                      _VekFDevelopPixel* dst, unsigned char** lines, int32_t width, bool full,
                                      const uint16_t* const* rowPlanes, uint16_t* outPlanes, int32_t stride);
  static bool HasLanes();
  // The sum over the three colours of the alternation gap of four consecutive pixels.
  static int32_t NoiseFilterPixel_DiffCalc(const _VekFDevelopPixel* p0, const _VekFDevelopPixel* p1,
                                           const _VekFDevelopPixel* p2, const _VekFDevelopPixel* p3);

  _VekFDevelopNRParam m_param{};
  bool m_lanes = true;

 protected:
  int32_t WindowLines() const override { return 5; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;

 private:
  void FreeLines();

  void* m_getLineContext = nullptr;
  VekZBuffer<_VekFDevelopPixel> m_srcStore;
  VekZBuffer<_VekFDevelopPixel> m_vStore;
  _VekFDevelopPixel* m_srcLine = nullptr;
  _VekFDevelopPixel* m_vLine = nullptr;
  // The words of the last four lines the window took in, as planes (line l in slot l % 4), for
  // the lanes' site-aware pass down the columns, and in slot 4 those of its result; valid while
  // every line came in order.
  VekZBuffer<uint16_t> m_planeStore;
  int32_t m_planeStride = 0;
  bool m_planesValid = false;
  bool UsesPlanes() const;
  // The window's lines 1 to 4 (lines first .. first + 3 of the image, within it) written whole
  // from their planes, when the lines went in as planes only; then the planes are dropped.
  void DropPlanes(int32_t first);
  uint16_t* Planes(int32_t line) {
    return m_planeStore.GetPtr() + static_cast<size_t>(line & 3) * 7 * static_cast<size_t>(m_planeStride);
  }
};
