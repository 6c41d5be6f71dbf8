/*
 * Copies the server's 4-byte pixels row by row into a bitmap in memory, then hands it to the
 * storage in one call. The failures before that call therefore write nothing. The reader is open
 * only while rows are copied.
 */
#include "VekEImageOutputBMP.h"

#include <cstring>

#include "VekEImageServerTccb.h"
#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

int16_t VekEImageOutputBMP::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t) {
  return src != nullptr && src->GetPixelFormat() == PF_32 ? 0 : -1;
}

int16_t VekEImageOutputBMP::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT&,
                                             int32_t, int32_t, int32_t, VekZTccb*, int32_t, VekZTccb*,
                                             const _VEKZRECT&, int32_t) {
  VekZTccb* tccb = server != nullptr ? server->GetTccb() : nullptr;
  if (tccb == nullptr || storage == nullptr || tccb->m_BytesPerPixel != 4) return -1;
  // The size comes from the block itself; the rectangle passed in is ignored.
  const _VEKZRECT v = tccb->GetValidRect();
  const int32_t width = v.right - v.left;
  const int32_t height = v.bottom - v.top;
  VekZTccbSequential* reader = tccb->BeginSequentialAccess(v, 0, 0, 0, 0x11, nullptr, nullptr);
  if (reader == nullptr) return -1;
  VekZDIB dib;
  if (!dib.Create(width, height, 0x8018)) {
    tccb->EndSequentialAccess(reader);
    return -1;
  }
  // The row padding (and rows that cannot be read) go out as zeros, not as what the
  // allocation held.
  const int32_t rowBytes = (width * 3 + 3) & ~3;
  std::memset(dib.GetPixelPointer(), 0, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
  static const unsigned char kWhite[3] = {255, 255, 255};
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* line = reader->GetLine();
    if (line == nullptr) continue;
    // The source steps 4 bytes a pixel, the fourth being alpha.
    for (int32_t x = 0; x < width; ++x, line += 4) dib.SetPixel(x, y, line[3] == 0 ? kWhite : line);
  }
  // The bitmap now holds its own copy of the pixels.
  tccb->EndSequentialAccess(reader);
  return VekZDIBTools::WriteBMP(dib, *storage) != 0 ? -1 : 0;
}
