// PNG files through libpng, read into a canvas: the reader behind the graphics importers'
// PNG kind. Every colour type and depth becomes canvas pixels (alpha, red, green, blue):
// palettes and grey expanded, 16-bit samples scaled to 8 bits (v × 255 / 65535, so that an
// expanded 8-bit value comes back), interlaced files assembled.
#pragma once

#include <cstdint>

#include "PowerPlant.h"
#include "VekMCanvas.h"

namespace imageio {

// What a PNG says of itself besides its pixels.
struct PngFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasAlpha = false;      // an alpha channel or a transparency chunk
  bool isGrey = false;
  uint8_t bitDepth = 0;       // of one sample as stored
  double hResolution = 72.0;  // dots per inch from the physical-size chunk; 72 without one
  double vResolution = 72.0;
};

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Reads the PNG at the stream's marker into the canvas (Initialize, then every row) and
// answers its facts. The pixels' first byte is the alpha where the file has one, else 0.
// Throws 'asrt' for whatever libpng refuses (a bad signature, chunk or checksum, a stream
// that ends early, sizes beyond its limits), what the canvas throws (memFullErr) unchanged.
// libpng's errors leave its C frames by longjmp before anything is thrown. No progress.
PngFacts ReadPng(LStream& stream, VekMCanvas& canvas);

}  // namespace imageio
