// The JPEG simulation's pass over a rectangle of a 4-byte BGRA tiled buffer, in place: the
// colour layout (pixel format II 28 4:2:0, 29 4:2:2, 30 4:4:4), the quality and the chroma
// positioning (2 co-sited, else centred) that VekEISFilterJPEG holds. Two forms give the same
// bytes:
// - RunBlocks, the reference: block by block through the codec's coefficient reader (over a
//   page-sharing duplicate of the buffer) and coefficient writer.
// - RunRows: one row of cells at a time, read once into the pass's own memory, each cell's
//   blocks transformed there (the codec's inverse DCT and colour kernels, vector forms where
//   the processor has them) and the row written back in one piece. Buffers whose tiles would
//   clip the codec reader's 16-pixel reads (a tile size that is no multiple of 16) go through
//   RunBlocks.
// Both: 0, or -1 for an unknown layout, a rectangle without area or wider or higher than
// 65535, a buffer without a section or a block the store could not keep. Where the store
// cannot read a block, RunBlocks takes zeros for its samples and goes on; RunRows stops with
// -1 (rows before it already written).
#pragma once

#include <cstdint>

#include "VekBHJpegTypes.h"
#include "VekZTypes.h"

class VekZTccb;

namespace VekEJpegSim {

struct Settings {
  int32_t format;       // pixel format II
  int32_t quality;      // 0 to 100
  int32_t positioning;  // 2 co-sited, else centred
};

// The codec record of the pass over width x height pixels: 8-bit precision, three components
// in the layout, the standard tables scaled by the quality, the MCU grid. Fields it does not
// name stay. False for an unknown layout.
bool DescribeLayout(const Settings& settings, int32_t width, int32_t height, VEKBHJPEGINFO* info);

int16_t RunBlocks(VekZTccb* tccb, const _VEKZRECT& rect, const Settings& settings);
// vectors false: the portable forms of every step, whatever the processor has (for tests).
int16_t RunRows(VekZTccb* tccb, const _VEKZRECT& rect, const Settings& settings, bool vectors = true);

}  // namespace VekEJpegSim
