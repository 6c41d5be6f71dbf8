#include "VekFEffectFilterTable.h"

#include <new>

#include "VekFBase.h"
#include "VekFCMY3.h"
#include "VekFKaiga.h"
#include "VekFMetal.h"
#include "VekFMono.h"
#include "VekFSepia.h"
#include "VekFPGE7.h"
#include "VekFSharp.h"
#include "VekFSkin.h"

namespace {

struct VekFEffectFilterMaker {
  int32_t id;
  VekFBase* (*make)();
};

template <class F>
VekFBase* VekFMakeEffectFilterOf() {
  return new (std::nothrow) F;
}

// One row per filter of a parameter class: add a filter's row (and its header above) when the
// filter is built. The first row is a placeholder that no parameter class names.
constexpr VekFEffectFilterMaker kVekFEffectFilterMakers[] = {
    {0, nullptr},
    {1002, &VekFMakeEffectFilterOf<VekFCMY3>},
    {2300, &VekFMakeEffectFilterOf<VekFPGE7>},
    {1600, &VekFMakeEffectFilterOf<VekFMono>},
    {2401, &VekFMakeEffectFilterOf<VekFSepia2>},
    {1500, &VekFMakeEffectFilterOf<VekFMetal>},
    {2500, &VekFMakeEffectFilterOf<VekFSharp>},
    {1300, &VekFMakeEffectFilterOf<VekFKaiga>},
    {2600, &VekFMakeEffectFilterOf<VekFSkin>},
};

}  // namespace

VekFBase* VekFNewEffectFilter(int32_t filterID) {
  for (const VekFEffectFilterMaker& row : kVekFEffectFilterMakers) {
    if (row.id == filterID && row.make) return row.make();
  }
  return nullptr;
}
