// Reads hostile bytes as a container of layer-object sessions through the object list, with a
// creator of bitmap objects (over buffers of one paged section) for the bitmap session kind and
// of plain objects for the text kind; what was read is written again and read back, and must
// give the same names and settings. Reading must end with a status, never
// read outside the bytes, and keep the objects read before a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSection.h"
#include "VekZBSBase.h"
#include "VekZBSBitmap.h"
#include "VekZBSList.h"
#include "VekZFile.h"
#include "VekZFileFormat.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSection.h"

namespace {

class FuzzObject : public VekZBSBase {
 public:
  explicit FuzzObject(_BSTYPE type) : m_Type(type) {}
  _BSTYPE GetBSType() const override { return m_Type; }
  _BSTYPE m_Type;
};

using layersfuzz::Section;

VekZBSBase* Creator(uint32_t session, VekZFileFormat*, void*) {
  if (session == 2) {
    VekZTccbSection* section = Section();
    if (!section) __builtin_trap();
    return new VekZBSBitmap(section->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  }
  if (session == 3) return new FuzzObject(VekZBSBase::kBSTypeText);
  return nullptr;
}

std::string Describe(const VekZBSList& list) {
  std::string s;
  for (int32_t i = 0; i < list.GetNum(); ++i) {
    const VekZBSBase* bs = list.GetBS(i);
    s += bs->GetName() ? bs->GetName() : "-";
    s += '|' + std::to_string(bs->GetGroupNo()) + '|' + std::to_string(bs->GetDisplay()) + '|' +
         std::to_string(bs->GetColorBlend()->m_TransparentLevel) + '|' +
         std::to_string(bs->GetRasterizeResolutionFact()) + '\n';
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  VekZTccbSection* section = Section();
  if (!section) __builtin_trap();
  const layersfuzz::LeakCheck leakCheck(section);
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZFileFormat_Storage container(&view);
  VekZBSList list;
  list.m_bDeleteElements = 1;
  for (int pass = 0; pass < 4; ++pass) {
    // A declined session is left to the caller, and a failed object ends the read: pass over
    // the next session header either way; none left ends the input.
    list.ReadFrom(&container, Creator, list.GetNum(), nullptr, nullptr, 0, nullptr, 0, 1);
    if (container.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) break;
  }
  if (list.GetNum() == 0) return 0;

  VekZStorageMemoryWrite out;
  VekZFileFormat_Storage written(&out);
  if (written.OpenForWrite(nullptr) != 0) return 0;
  // The paged encoding takes buffers of any pixel size that a hostile file may have given.
  if (list.WriteTo(&written, 3, nullptr, nullptr, nullptr, 1) != 0) __builtin_trap();
  VekZStorageMemBrowse again(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  VekZFileFormat_Storage reread(&again);
  VekZBSList back;
  back.m_bDeleteElements = 1;
  if (back.ReadFrom(&reread, Creator, 0, nullptr, nullptr, 0, nullptr, 0, 1) != 0) __builtin_trap();
  if (Describe(back) != Describe(list)) __builtin_trap();
  return 0;
}
