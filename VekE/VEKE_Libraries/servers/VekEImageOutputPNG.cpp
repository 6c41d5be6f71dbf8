/*
 * Ignores the request's rectangle and options: the server's tiled buffer goes as it is to a
 * VekZX_PNG made for the call, and without a server or buffer the result is -1.
 */
#include "VekEImageOutputPNG.h"

#include "VekEImageServerTccb.h"
#include "VekZX_PNG.h"

int16_t VekEImageOutputPNG::OpenInternal(VekZStorage*, VekEImageServer* src, int32_t) {
  return src != nullptr && src->GetPixelFormat() == PF_32 ? 0 : -1;
}

int16_t VekEImageOutputPNG::DoOutputInternal(VekZStorage* storage, VekEImageServerTccb* server, const _VEKZRECT&,
                                             int32_t, int32_t, int32_t, VekZTccb*, int32_t, VekZTccb*,
                                             const _VEKZRECT&, int32_t) {
  VekZTccb* tccb = server != nullptr ? server->GetTccb() : nullptr;
  if (tccb == nullptr) return -1;
  VekZX_PNG png;
  return png.Write(storage, tccb);
}
