// Reads hostile bytes as a layer-list run and, from the same bytes, as a single layer (the
// layer file's reader: background requested into an empty buffer, areas made by a creator
// that knows the area class), with bitmap objects for the bitmap session kind. Reading must
// end with a status, never read outside the bytes, and never allocate from counts or lengths
// the bytes cannot hold. A list read whole is written again and read back: the same layers,
// names and object counts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSection.h"
#include "VekZArea.h"
#include "VekZBSBitmap.h"
#include "VekZFile.h"
#include "VekZFileFormat.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"
#include "VekZMemVirtual.h"
#include "VekZObject.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

using layersfuzz::Section;

class AreaCreator : public VekZObject {
 public:
  uint32_t ClassID() const override { return 0x46555A5A; }
  VekZObject* CreateFromData(uint32_t classID) override {
    return classID == VekZArea::kClassID ? new VekZArea : nullptr;
  }
};

VekZBSBase* LayerCreator(uint32_t session, VekZFileFormat*, void*) {
  if (session != 2) return nullptr;
  VekZTccbSection* section = Section();
  if (!section) __builtin_trap();
  return new VekZBSBitmap(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
}

std::string Describe(const VekZLayerList& list) {
  std::string s;
  for (int32_t i = 0; i < list.GetNum(); ++i) {
    const VekZLayer* layer = list.Get(i);
    s += layer->GetName() ? layer->GetName() : "-";
    s += '|' + std::to_string(layer->GetNum()) + '|' + std::to_string(layer->m_Reserved) + '\n';
    for (int32_t k = 0; k < layer->GetNum(); ++k) s += layer->Get(k)->GetName() ? layer->Get(k)->GetName() : "-";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static AreaCreator areas;
  VekZObject::SetCreator(&areas);
  VekZTccbSection* section = Section();
  if (!section) __builtin_trap();
  const layersfuzz::LeakCheck leakCheck(section);

  // As a layer file: the reader gives the layer an empty background buffer to read into.
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZFileFormat_Storage container(&view);
    VekZLayer layer;
    layer.m_pBackground = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    layer.ReadFrom(&container, LayerCreator, -2, nullptr, nullptr, 1, nullptr, 0, 0);
  }

  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  VekZLayerList list;
  VekZTccb* templ = section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  // Each read moves the create counter above the numbers it read: every input and the read
  // back start from the same counter, so that hostile ranges of one input do not reach the
  // next.
  VekZBSBase::m_CreateCnt.store(1);
  const int16_t st = list.ReadFrom(&container, LayerCreator, -2, nullptr, nullptr, templ, nullptr, 0);
  templ->DisposeMySelf();
  if (st != 0 || list.GetNum() == 0) return 0;

  VekZStorageMemoryWrite out;
  VekZFileFormat_Storage written(&out);
  if (written.OpenForWrite(nullptr) != 0) return 0;
  if (list.WriteTo(&written, 3, nullptr, 0, nullptr, nullptr) != 0) __builtin_trap();
  VekZStorageMemBrowse again(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZFileFormat_Storage reread(&again);
  VekZLayerList back;
  VekZBSBase::m_CreateCnt.store(1);
  if (const int16_t rs = back.ReadFrom(&reread, LayerCreator, 0, nullptr, nullptr, nullptr, nullptr, 0); rs != 0) {
    std::fprintf(stderr, "the list written again reads back with %d\n", rs);
    __builtin_trap();
  }
  if (Describe(back) != Describe(list)) __builtin_trap();
  return 0;
}
