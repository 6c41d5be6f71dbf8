/*
 * On destruction, releases owned gain values and leaves borrowed ones alone.
 */
#include "VekEGlobalGainMapCacheElement.h"

VekEGlobalGainMapCacheElement::~VekEGlobalGainMapCacheElement() {
  if (m_GainBuffer.GetOwn()) m_GainBuffer.DeleteFunc();
}
