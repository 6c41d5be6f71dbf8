// Copy-pen stroke elements: one target pixel with its weighted source pixels, and the element
// list that is the editable form of the strokes.
//
// The image is cut into copy-pen blocks of 48 x 85 pixels; the block of (x, y) is
// (x / 48, y / 85), dividing towards zero. Block order of elements: block row, block column,
// then y, then x. Weights are fixed point, 4096 being the whole value of a source.
//
// Plain values of one owner: no locks. The list is shared through
// VekZObjContainer<VekZPixelCopyElmList>.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZObjContents.h"
#include "VekZPoint.h"

class VekZPixelCopyElm {
 public:
  // One source pixel of a target.
  struct _VEKZPIXELCOPY_SOURCE {
    int32_t x = 0;
    int32_t y = 0;
    int16_t weight = 0;  // 4096 = the whole value
  };
  // What the lossless codec keeps per source position while it codes a list: offsets of the
  // source from its target in the previous element, and the weight. All zero when new.
  struct VekZPixelCopyElmPredict {
    int32_t dx = 0;
    int32_t dy = 0;
    int16_t weight = 0;
  };

  enum : int32_t { kBlockWidth = 48, kBlockHeight = 85 };

  VekZPixelCopyElm() = default;
  explicit VekZPixelCopyElm(const VekZPoint& target) : m_x(target.x), m_y(target.y) {}
  VekZPixelCopyElm(const VekZPixelCopyElm& other) : m_x(other.m_x), m_y(other.m_y), m_Src(other.m_Src) {}
  VekZPixelCopyElm& operator=(const VekZPixelCopyElm& other) {
    CopyInternal(other);
    return *this;
  }
  virtual ~VekZPixelCopyElm() = default;

  // Appends a copy of the source; returns the new number of sources.
  int32_t AddSrcElm(const _VEKZPIXELCOPY_SOURCE& source) { return m_Src.InsBottom(source); }
  // Removes the source at the 0-based index: 0; -1 for an index outside the sources (nothing
  // changes); -10203 when the list cannot give the entry.
  int16_t DelSrcElm(int32_t index);
  // Takes the other's target and a copy of its sources, in order.
  void CopyInternal(const VekZPixelCopyElm& other);
  // Sorts the sources by x, then y (CompareSrcData); equal sources stay. Returns 0.
  int16_t ValidateSrcElm();

  int32_t GetSrcNum() const { return m_Src.GetNum(); }
  // The source at the index, or null.
  _VEKZPIXELCOPY_SOURCE* GetSrc(int32_t index) const { return m_Src.GetValue(index); }

  // Block order and source order (the third argument is not used): the difference of the
  // first values that differ (a's minus b's, saturated to 32 bits), or 0.
  static int32_t CompareElmData(const void* a, const void* b, int32_t unused);
  static int32_t CompareSrcData(const void* a, const void* b, int32_t unused);

  // The block column and row of a pixel.
  static int32_t BlockColumn(int32_t x) { return x / kBlockWidth; }
  static int32_t BlockRow(int32_t y) { return y / kBlockHeight; }

  int32_t m_x = 0;  // target column, full-resolution image coordinates
  int32_t m_y = 0;  // target row
  VekZListTemplate<_VEKZPIXELCOPY_SOURCE> m_Src;
};

class VekZPixelCopyElmList : public VekZListTemplate<VekZPixelCopyElm>, public VekZObjContents {
 public:
  VekZPixelCopyElmList() = default;
  VekZPixelCopyElmList(const VekZPixelCopyElmList& other)
      : VekZListTemplate<VekZPixelCopyElm>(other), VekZObjContents() {}
  ~VekZPixelCopyElmList() override = default;

  // Puts the list into block order (an unstable sort: equal targets end in any order among
  // themselves) and sorts every element's sources. Returns 0.
  int16_t SortElm();
  // Scales the list down for a develop at 1/factor resolution: targets and sources divided
  // (towards zero), block order, the first of equal targets kept, equal sources of one
  // element merged with their weights added (16-bit, wrapping). 0; -2 for a factor below 2
  // (nothing changes); -1 when the list cannot give an entry.
  int16_t Prepare4FastDevelop(int32_t factor);

  // The element at the index, or null.
  VekZPixelCopyElm* GetElm(int32_t index) const { return GetValue(index); }
};
