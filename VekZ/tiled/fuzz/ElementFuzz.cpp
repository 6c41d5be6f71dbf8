// Reads fuzzed element records and blend-access saved forms: the input is the data of a
// container file's kind-1 session. Two element records are read in a row with one save
// table (the second may refer back to the first), then the same bytes as a blend access. The
// container is held in memory: a file written and opened twice per input cost more than most
// of the reading.
#include <cstddef>
#include <cstdint>

#include "TiledFuzzSupport.h"
#include "VekZFileFormat.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbAccess.h"
#include "VekZTccbElement.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZStorageMemoryWrite container;
  if (!tiledfuzz::WriteSessionMemory(&container, data, size)) return 0;
  const auto* bytes = static_cast<const uint8_t*>(container.GetPointer());
  const auto length = static_cast<uint32_t>(container.GetLength());
  VekZMemVirtual* store = tiledfuzz::CreateStore();
  if (!store) return 0;
  {
    VekZTccbSection section(store);
    VekZStorageMemBrowse view(bytes, length);
    VekZFileFormat_Storage f(&view);
    if (f.ReadSessionHeader(nullptr, nullptr, nullptr) == 0) {
      VekZTccbSaveTbl table;
      auto* a = new VekZTccbElement(section.CreateTccb(4, nullptr, 0, -1, 1, nullptr));
      auto* b = new VekZTccbElement(section.CreateTccb(4, nullptr, 0, -1, 1, nullptr));
      VekZTccbElement* shared = nullptr;
      if (a->ReadFrom(&f, 0, -1, 1, nullptr, nullptr, &table, nullptr, 0) == 0)
        b->ReadFrom(&f, 1, -1, 1, nullptr, nullptr, &table, (size & 1) ? &shared : nullptr, 0);
      for (VekZTccbElement* e : {a, b}) {
        VekZTccb* t = e->GetTccbForReference();
        if (t && t->m_BytesPerPixel <= 8) {
          unsigned char px[8];
          const _VEKZRECT v = t->GetValidRect();
          t->GetPixel(v.left, v.top, px);
          t->GetPixel(v.right - 1, v.bottom - 1, px);
        }
      }
      VekZTccbElement::Delete(a);
      VekZTccbElement::Delete(b);
      f.Close();
    }
    VekZStorageMemBrowse again(bytes, length);
    VekZFileFormat_Storage g(&again);
    if (g.ReadSessionHeader(nullptr, nullptr, nullptr) == 0) {
      VekZTccbAccess access;
      if (access.ReadFrom(&g) == 0) {
        const _VEKZPIXEL32 s{1, 2, 3, 4}, d{200, 100, 50, 25}, m{128, 64, 32, 255};
        access.Blend(s, d, m);
        access.BlendWithAlpha(s, d, m);
      }
      g.Close();
    }
  }
  tiledfuzz::DisposeStore(store);
  return 0;
}
