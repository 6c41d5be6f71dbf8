// The tile host's creator of filter layer objects.
#include <new>

#include "VekFBSFilter.h"
#include "VekXTccbHost.h"
#include "VekZBlockSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

VekFBSFilter* VekXTccbHost::CreateBSFilter(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                           int32_t patternLength, int32_t tag, const char* name) {
  VekZTccb* made = nullptr;
  if (!tccb) {
    if (!m_pTccbSectionDefault) return nullptr;
    // A filter object's own pixels are never shown: without a pattern they read as zero.
    static const unsigned char kZero[4] = {0, 0, 0, 0};
    if (!pattern) {
      pattern = kZero;
      patternLength = 4;
    }
    made = m_pTccbSectionDefault->CreateTccb(bytesPerPixel, pattern, patternLength, -1, tag, name);
    if (!made) return nullptr;
    tccb = made;
  }
  auto* object = new (std::nothrow) VekFBSFilter(tccb);
  if (!object) {
    if (made) {
      VekZStBlock<VekZBlockSemaphore> sectionLock(m_pTccbSectionDefault->GetLock());
      m_pTccbSectionDefault->DisposeTccb(made);
    }
    return nullptr;
  }
  // Without memory for its element the object has given the buffer back and holds nothing.
  if (!object->GetElement(0)) {
    delete object;
    return nullptr;
  }
  return object;
}
