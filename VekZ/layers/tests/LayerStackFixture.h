// Stacks of layer objects for rendering tests: an object list that owns them, a bottom object
// whose elements already hold entries, and rectangle comparisons of results and lists.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "VekZBSBase.h"
#include "VekZBSList.h"
#include "VekZRectList.h"

namespace layerstack {

// A bottom object whose elements already hold a given number of entries.
class FullBelow : public VekZBSBase {
 public:
  explicit FullBelow(int32_t entries) : m_Entries(entries) {}
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2*,
                    _RENDERING_PRECISION) const override {
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = area;
    e->m_Num = m_Entries;
    result->InsBottom(e);
    return 0;
  }
  int32_t m_Entries;
};

// A list of objects from bottom to top; the list deletes them.
struct Stack {
  explicit Stack(std::vector<VekZBSBase*> objects) {
    list.m_bDeleteElements = 1;
    for (VekZBSBase* o : objects) {
      list.InsBottom(o);
      o->SetBSList(&list);
    }
  }
  VekZBSList list;
};

inline bool Same(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::vector<_VEKZRECT> Rects(const VekZBSRenderingResult& r) {
  std::vector<_VEKZRECT> out;
  for (int32_t i = 0; i < r.GetNum(); ++i) out.push_back(r.Get(i)->m_Rect);
  return out;
}

inline std::vector<_VEKZRECT> Rects(const VekZRectList& l) {
  std::vector<_VEKZRECT> out;
  for (int32_t i = 0; i < l.GetCount(); ++i) out.push_back(l.Get(i));
  return out;
}

inline void ExpectRects(const std::vector<_VEKZRECT>& want, const std::vector<_VEKZRECT>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(Same(want[i], got[i])) << got[i].left << "," << got[i].top << "," << got[i].right << ","
                                       << got[i].bottom;
  }
}

}  // namespace layerstack
