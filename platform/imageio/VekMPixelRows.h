// Rows of decoded pixels into a canvas: straight into the canvas's blocks, converted on the
// way, so that an importer's row is touched once. Canvas pixels are four bytes in memory:
// alpha (here 0), red, green, blue.
#pragma once

#include <algorithm>
#include <cstdint>

#include "VekMCanvas.h"

namespace imageio {

// Writes row y of the canvas block by block: fill(column, count, out) puts count canvas
// pixels, starting at that column, at out. As SetPixels: a row outside the canvas writes
// nothing, and a block that cannot be locked ends the row. fill must not throw.
template <typename Fill>
void FillCanvasRow(VekMCanvas& canvas, uint32_t y, Fill fill) {
  const uint32_t width = canvas.GetWidth();
  if (y >= canvas.GetHeight() || width == 0) return;
  const uint32_t bw = canvas.GetBlockWidth();
  if (bw == 0) return;
  const size_t rowOffset = size_t(y % canvas.GetBlockHeight()) * canvas.GetBlockRowBytes();
  uint32_t block = canvas.PositionToBlockNumber(0, y);
  for (uint32_t x = 0; x < width; x += bw, ++block) {
    auto* address = static_cast<uint8_t*>(canvas.LockBlock(block));
    if (!address) {
      canvas.UnlockBlock(block);
      return;
    }
    fill(x, std::min(bw, width - x), address + rowOffset);
    canvas.DirtyBlock(block, true);
    canvas.UnlockBlock(block);
  }
}

// Conversions of count pixels into canvas pixels with alpha 0 (out holds count × 4 bytes):
// from three bytes red, green, blue; from three bytes blue, green, red; from four bytes whose
// first is not used, then red, green, blue. Streaming writes past the caches where it can:
// for images far larger than them, whose pixels would only push each other out; an import
// that streams calls EndStreaming before it returns.
// Whether the RGB and BGR conversions take eight pixels a step where the processor has the
// wide shuffles: on unless TAVRIN_IMAGEIO_WIDE_ROWS is 0 (four a step: the same bytes).
bool& WideRows();
void RgbToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming = false);
void BgrToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming = false);
void XrgbToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming = false);
// Whether an import into this canvas should stream: images of 32 MB and more.
bool ShouldStream(const VekMCanvas& canvas);
// Orders the streamed writes before whatever follows.
void EndStreaming();

// Decides once whether an import into the canvas streams, and ends it on every path.
class StStreamingRows {
 public:
  explicit StStreamingRows(const VekMCanvas& canvas) : m_on(ShouldStream(canvas)) {}
  ~StStreamingRows() {
    if (m_on) EndStreaming();
  }
  StStreamingRows(const StStreamingRows&) = delete;
  StStreamingRows& operator=(const StStreamingRows&) = delete;
  bool IsOn() const { return m_on; }

 private:
  bool m_on;
};

}  // namespace imageio
