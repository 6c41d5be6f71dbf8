// A baseline stream reduced to 1/2, 1/4 or 1/8, one output line (24-bit blue, green, red) at
// a time: the fast decoder decodes one MCU row into a ring of lines and hands them out.
#pragma once

#include <cstdint>

#include "VekBHJYCbCr422Decoder.h"

class VekBHJYCbCrLineDecoder : public VekBHJYCbCr422Decoder {
 public:
  typedef uint8_t* (VekBHJYCbCrLineDecoder::*LineFunc)();

  VekBHJYCbCrLineDecoder() = default;
  ~VekBHJYCbCrLineDecoder() override;

  // Chooses the layout, the depth (0, 2, 4, 6, 8) and the scale and sizes the ring; false
  // when the frame or the arguments cannot be served (GetLine must not be called then).
  bool Configure2(VekBHJReadBuffer* input, const SCANINFO* scan, VEKBHJPEGINFO* info, const VekBHJHuffDTable* dcTables,
                  const VekBHJHuffDTable* acTables, int32_t depth, int32_t scale, bool acceptUnmarked);
  // The address of the next line (null when the image is exhausted), copied to dst when
  // both are non-null. Codec errors pass out.
  uint8_t* GetLine(uint8_t* dst);
  uint8_t* GetLineAddress(int32_t line) const override;

  uint8_t* GetLine422() { return ProduceLine(); }
  uint8_t* GetLine444() { return ProduceLine(); }
  uint8_t* GetLine411() { return ProduceLine(); }
  uint8_t* GetLineMono() { return ProduceLine(); }

  int32_t m_ringLines = 0;
  VekZBuffer<uint8_t> m_ring;
  int32_t m_pitch = 0;
  int32_t m_linesOut = 0;
  int32_t m_ringMask = 0;
  int32_t m_lineLength = 0;
  LineFunc m_getLine = nullptr;
  bool m_firstCall = false;
  int32_t m_dueRestart = 0;
  int32_t m_restartsSeen = 0;
  int32_t m_groupBase = 0;
  int32_t m_rowsDecoded = 0;
  int32_t m_runningIndex = 0;
  VekBHJCompToRGB* m_pCompToRGB = nullptr;
  bool m_ownsCompToRGB = false;

 private:
  uint8_t* ProduceLine();
};
