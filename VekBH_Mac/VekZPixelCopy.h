// The copy-pen data model as the codec sees it: elements (a target pixel and its weighted
// sources), the element list, and the packed fast-access table of records in blocks of
// 48 x 85 pixels. These are least forms of the retouch tools' classes, holding exactly what
// the copy-pen stream reads and writes; the retouch tools' own classes take their place.
// Plain values of one owner; no locks.
#pragma once

#include <cstdint>
#include <vector>

class VekZPixelCopyElm {
 public:
  struct _VEKZPIXELCOPY_SOURCE {
    int32_t x = 0;
    int32_t y = 0;
    int32_t weight = 0;  // in 1/4096 of the target pixel
  };

  // Appends a copy of the source; the new source count.
  int32_t AddSrcElm(const _VEKZPIXELCOPY_SOURCE& source) {
    m_sources.push_back(source);
    return static_cast<int32_t>(m_sources.size());
  }

  int32_t m_x = 0;
  int32_t m_y = 0;
  std::vector<_VEKZPIXELCOPY_SOURCE> m_sources;
};

class VekZPixelCopyElmList {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(m_elements.size()); }
  // The element at the index, null outside the list.
  const VekZPixelCopyElm* Get(int32_t index) const {
    return index >= 0 && index < GetCount() ? &m_elements[static_cast<size_t>(index)] : nullptr;
  }
  void Append(const VekZPixelCopyElm& element) { m_elements.push_back(element); }

  std::vector<VekZPixelCopyElm> m_elements;
};

class VekZPixelCopyMgr {
 public:
  enum : int32_t { kBlockWidth = 48, kBlockHeight = 85, kBlockHeaderBytes = 16 };

  // At a block's offset in m_data: a 16-byte header (record count, block size in bytes with
  // the header, the block's 64-bit key as two 32-bit words) and the packed records: x, y, m,
  // then m sources of sx, sy, w, all signed 16-bit in the machine's order.
  struct VekZPixelCopyFastAccess {
    std::vector<uint8_t> m_data;
    std::vector<int32_t> m_index;  // one byte offset per block, row-major; -1 without records
    int32_t m_blocksAcross = 0;
    int32_t m_blocksDown = 0;
    int32_t m_originColumn = 0;
    int32_t m_originRow = 0;
    int32_t m_blockCount = 0;
    int32_t m_recordCount = 0;
    uint64_t m_key = 0;
    uint64_t m_key2 = 0;
    int32_t m_words[4] = {};
  };
};
