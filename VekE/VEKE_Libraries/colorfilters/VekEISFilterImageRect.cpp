/*
 * Replaces only the image rectangle that the filter base reports; pixels and the cache key come
 * from the source as they are.
 */
#include "VekEISFilterImageRect.h"

VekZRect VekEISFilterImageRect::GetImageRect() const {
  // Storing null therefore switches back to the source's rectangle.
  if (!VekZRect::IsEmpty(m_ImageRect)) return VekZRect(m_ImageRect);
  return VekEImageServerFilter::GetImageRect();
}

int16_t VekEISFilterImageRect::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                              VekZRect* rect) const {
  return GetCacheManKeyFromSrc(key, rectKey, rect);
}

int16_t VekEISFilterImageRect::SetImageRect(const _VEKZRECT* rect) {
  m_ImageRect = rect != nullptr ? *rect : _VEKZRECT{0, 0, 0, 0};
  return 0;
}
