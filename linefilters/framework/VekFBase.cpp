/*
 * Supplies the fallback answers of a filter that lacks in-place conversion, and resets image
 * records.
 */
#include "VekFBase.h"

#include <cstring>

uint8_t VekFBase::IsPixelConvert() { return 0; }

int16_t VekFBase::PixelConvert(void*, int32_t) { return VEKF_ERR_NOT_SUPPORTED; }

_VEKZRECT VekFBase::GetFilterEffectPixelArea(const _VekFImageInfo*, const void*) { return _VEKZRECT{0, 0, 1, 1}; }

void VekFBase::VekFImageInfoInit(_VekFImageInfo* info) {
  if (info == nullptr) return;
  std::memset(info, 0, sizeof(*info));
  // Set after the clearing, which would otherwise wipe it to 0.
  info->bits = 24;
}
