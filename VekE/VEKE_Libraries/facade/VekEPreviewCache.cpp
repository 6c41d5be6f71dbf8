// The process-wide cache of rendered preview blocks: switching it on with a size, off,
// emptying it and reading its state. The element list changes only under the cache's own
// recursive lock (the lock previews take for their look-ups), so these entries may run
// while previews render on other threads; the enable flag is a plain value.
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekZCacheMan.h"

int16_t VekE::SetBSPreviewGlobalCache(int32_t maximum) {
  if (maximum < 0) return -1;
  if (maximum == 0) {
    // Off: every element goes; the maximum stays for the next switch-on.
    m_BSPreviewGlobalCacheMan.DelAll();
    m_bBSPreviewEnableGlobalCache = false;
    return 0;
  }
  // The new maximum, the least recently used elements beyond it removed.
  m_BSPreviewGlobalCacheMan.SetCacheMax(maximum);
  m_bBSPreviewEnableGlobalCache = true;
  return 0;
}

int16_t VekE::FlushBSPreviewGlobalCache() {
  m_BSPreviewGlobalCacheMan.DelAll();
  return 0;
}

int16_t VekE::GetBSPreviewGlobalCacheStatus(int32_t* count, int32_t* maximum) {
  if (count != nullptr) *count = m_BSPreviewGlobalCacheMan.GetCount();
  if (maximum != nullptr) *maximum = m_BSPreviewGlobalCacheMan.GetCacheMax();
  return 0;
}
