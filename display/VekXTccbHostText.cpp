// The tile host's creator of platform text layer objects.
#include <new>

#include "VekXTccbHost.h"
#include "VekYBSText.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

// With a null tccb the object gets a new buffer from the default section; the other arguments are
// used only in that case.
VekYBSText4* VekXTccbHost::CreateBSText4(VekZTccb* tccb, int32_t bytesPerPixel, const void* pattern,
                                         int32_t patternLength, int32_t tag, const char* name) {
  VekZTccb* made = nullptr;
  if (tccb == nullptr) {
    if (m_pTccbSectionDefault == nullptr) return nullptr;
    made = m_pTccbSectionDefault->CreateTccb(bytesPerPixel, pattern, patternLength, -1, tag, name);
    if (made == nullptr) return nullptr;
    tccb = made;
  }
  auto* object = new (std::nothrow) VekYBSText4(tccb);
  // Only a buffer made here is disposed of; one passed in stays with the caller.
  if (object == nullptr && made != nullptr) m_pTccbSectionDefault->DisposeTccb(made);
  return object;
}
