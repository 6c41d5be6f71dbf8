/*
 * Loads one compressed strip into memory, expands it in a single pass and then serves runs of its
 * rows by plain copies. Open resets the object through Close, reads the strip and lets an expander
 * made for that call fill m_Frame. Width, height and pixel format are set only once that expansion
 * succeeds, and ReadLine checks its arguments against the size, so it depends on an earlier Open
 * that got that far.
 */
#include "VekEVRWDecoder.h"

#include <cstring>

#include "VekEVRWExpander.h"
#include "VekZStorage.h"

int16_t VekEVRWDecoder::Open(VekZStorage* storage, const VekZBuffer<uint32_t>& offsets,
                             const VekZBuffer<uint32_t>& byteCounts, VekZTiffExifVelmor::_VRW_RAW_COMPTABLE table,
                             VekEImageTypeDefine::_PIXEL_FORMAT format, int32_t width, int32_t height) {
  Close();
  if (static_cast<int32_t>(format) == -2) format = VekEImageTypeDefine::PF_BAYER;
  if (!storage || offsets.GetCount() < 1 || byteCounts.GetCount() < 1) return -1;
  const uint32_t offset = offsets[0];
  const uint32_t bytes = byteCounts[0];
  // The strip must lie inside the storage before a buffer is sized by it.
  const int64_t length = storage->GetLength();
  // The sum is formed in 64 bits: offset 0xFFFFFFF0 with 0x20 bytes gives 0x100000010 rather than
  // wrapping to 0x10.
  if (bytes == 0 || bytes > 0x7FFFFFFFu || static_cast<int64_t>(offset) + bytes > length) return -1;
  VekZBuffer<uint8_t> strip;
  if (!strip.Alloc(static_cast<int32_t>(bytes))) return -1;
  int16_t status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(offset), STORAGE_FROM_BEGIN);
  if (status == 0) status = VekZStorageTools::ReadStorage(storage, strip.GetPtr(), static_cast<int32_t>(bytes));
  if (status != 0) return status;

  if (format == VekEImageTypeDefine::PF_BAYER && width > 0 && height > 0) {
    // The 0x3FFFFFFF cap below keeps samples * 2 within int32_t, at most 0x7FFFFFFE bytes.
    const uint64_t samples = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // A frame cannot hold more samples than the strip holds bits (each code has a bit at
    // least): nothing larger is allocated.
    if (samples <= static_cast<uint64_t>(bytes) * 8u && samples <= 0x3FFFFFFFu &&
        m_Frame.Alloc(static_cast<int32_t>(samples * 2))) {
      VekEVRWExpander expander(table);
      if (expander.Expand(reinterpret_cast<uint16_t*>(m_Frame.GetPtr()), strip, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height)) == 0) {
        m_PixelFormat = VekEImageTypeDefine::PF_BAYER;
        m_Width = width;
        m_Height = height;
      } else {
        m_Frame.Alloc(0);
      }
    }
  }
  // Also set without a frame; m_Height is then still 0, so ReadLine's line check refuses every
  // row.
  m_bOpen = true;
  return 0;
}

int16_t VekEVRWDecoder::ReadLine(uint16_t* dst, int32_t line, int32_t first, int32_t count) const {
  if (!dst || !m_Frame.GetPtr() || first < 0 || line < 0 || line >= m_Height) return -1;
  if (count < 0) count = m_Width - first;
  if (static_cast<int64_t>(first) + count > m_Width) return -1;
  const auto* frame = reinterpret_cast<const uint16_t*>(m_Frame.GetPtr());
  std::memcpy(dst, frame + static_cast<size_t>(line) * static_cast<size_t>(m_Width) + first,
              static_cast<size_t>(count) * 2);
  return 0;
}

int16_t VekEVRWDecoder::Close() {
  m_Width = 0;
  m_Height = 0;
  m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  m_Frame.Alloc(0);
  m_bOpen = false;
  return 0;
}
