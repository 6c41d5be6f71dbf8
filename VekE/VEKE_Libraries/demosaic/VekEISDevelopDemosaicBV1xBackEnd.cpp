/*
 * Closes a BV1x chain by copying three colour fields per pixel. The stage also mixes its object
 * type into the source's cache keys, so its output is keyed apart from its input.
 */
#include "VekEISDevelopDemosaicBV1xBackEnd.h"

#include "VekZCacheManKey.h"

int16_t VekEISDevelopDemosaicBV1xBackEnd::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                         VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  // Without a key the region key also stays as the source left it, with no fold.
  if (st != 0 || key == nullptr) return st;
  const VekZCacheManKey own(static_cast<uint64_t>(static_cast<uint32_t>(GetObjectType())));
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}

int16_t VekEISDevelopDemosaicBV1xBackEnd::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                        int32_t /*width*/) {
  *columnMargin = 0;
  *lineMargin = 0;
  return 0;
}

int16_t VekEISDevelopDemosaicBV1xBackEnd::DemosaicLine(_VEKZPIXEL48* dst, const _VEKEBV1xPIXEL* const* rows,
                                                       int32_t count, VekZBV2TypeDefine::_COLORADDRESS /*colourAddress*/,
                                                       _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                       int32_t /*threadCount*/) {
  // Both margins are 0, so the frame passes the address of a single pointer: an index other than 0
  // would read past it.
  const _VEKEBV1xPIXEL* src = rows[0];
  for (int32_t i = 0; i < count; ++i) dst[i] = _VEKZPIXEL48{src[i].B, src[i].G, src[i].R};
  return 0;
}
