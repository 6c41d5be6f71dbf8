// VekEVRWDecoder: decodes the compressed VRW frame of one strip as a whole through the
// expander and serves its rows. Holds the expanded frame (2 bytes a sample) until Close or
// the next Open. Not thread-safe.
#pragma once

#include <cstdint>

#include "VekEImageTypeDefine.h"
#include "VekZBuffer.h"
#include "VekZObjContents.h"
#include "VekZTiffExifVelmor.h"

class VekZStorage;

class VekEVRWDecoder : public VekZObjContents {
 public:
  VekEVRWDecoder() = default;
  ~VekEVRWDecoder() override = default;

  // Reads the first strip (offsets[0], byteCounts[0]) from the storage and, for pixel
  // format 17 (-2 is taken as 17), expands it into a width x height frame. -1 without a
  // storage, strip entries or a strip inside the storage, or when the strip buffer cannot
  // be had; a storage error ends the open with that error. An expansion that fails (bad
  // data, odd or oversized frame) leaves no frame: the open succeeds and every ReadLine
  // fails.
  int16_t Open(VekZStorage* storage, const VekZBuffer<uint32_t>& offsets, const VekZBuffer<uint32_t>& byteCounts,
               VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table, VekEImageTypeDefine::_PIXEL_FORMAT format,
               int32_t width, int32_t height);
  // count samples of row line from column first into dst; a negative count is the whole
  // row (with first 0). 0, or -1 without a frame or outside it.
  int16_t ReadLine(uint16_t* dst, int32_t line, int32_t first, int32_t count) const;
  // Forgets the frame. 0.
  int16_t Close();

  bool IsOpen() const { return m_bOpen; }
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const { return m_PixelFormat; }

 private:
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  VekEImageTypeDefine::_PIXEL_FORMAT m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  VekZBuffer<uint8_t> m_Frame;
  bool m_bOpen = false;
};
