// Update: the records of the blocks the host names are replaced, removed or added; the other
// block records are copied whole with their hashes.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VekZPixelCopyMgr.h"
#include "VekZPixelCopyStream.h"

using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;
using Interface = VekZPixelCopyMgr::VekZPixelCopyInterface;
using namespace vekz_copypen;

namespace {

int32_t WholeItems(const Interface& f) {
  return f.items && f.itemsSize > 0 ? f.itemsSize / static_cast<int32_t>(sizeof(Interface::_ITEM)) : 0;
}

// Whether the interface's block comes before block (c, r) in raster order.
bool BlockBefore(const Interface& f, int32_t c, int32_t r) {
  const int32_t fr = f.y / VekZPixelCopyMgr::kBlockHeight, fc = f.x / VekZPixelCopyMgr::kBlockWidth;
  return fr < r || (fr == r && fc < c);
}
bool BlockBefore(const Interface& a, const Interface& b) {
  return BlockBefore(a, b.x / VekZPixelCopyMgr::kBlockWidth, b.y / VekZPixelCopyMgr::kBlockHeight);
}

}  // namespace

int16_t Table::Update(const VekZListTemplate<VekZPixelCopyInterface>* list) {
  if (!list) return 0;
  // Steps 1 and 2: the new grid and the size of the new records.
  int64_t columns = m_Columns, rows = m_Rows, firstColumn = m_FirstColumn, firstRow = m_FirstRow;
  int64_t added = 0;
  int32_t withItems = 0;
  std::vector<const Interface*> interfaces;
  for (int32_t i = 0; i < list->GetNum(); ++i) {
    const Interface* f = list->GetValue(i);
    if (!f) return -1;
    interfaces.push_back(f);
    if (f->itemsSize < 1) continue;
    if (!f->items) return -1;
    const int32_t bc = f->x / kBlockWidth, br = f->y / kBlockHeight;
    columns = std::max<int64_t>(columns, int64_t{bc} + 1);
    rows = std::max<int64_t>(rows, int64_t{br} + 1);
    firstColumn = std::min<int64_t>(firstColumn, bc);
    firstRow = std::min<int64_t>(firstRow, br);
    const int32_t n = WholeItems(*f);
    if (n > kMaxSources) return -1;  // the record count is a 16-bit value in the forms
    for (int32_t k = 0; k < n; ++k) {
      const Interface::_ITEM& item = f->items[k];
      // Every target lies in the interface's block, which therefore lies in the grid.
      if (!item.sources || item.sources->GetNum() < 1 || item.sources->GetNum() > kMaxSources) return -1;
      if (item.x / kBlockWidth != bc || item.y / kBlockHeight != br || bc < 0 || br < 0) return -1;
      added += 6 + 6 * int64_t{item.sources->GetNum()};
    }
    if (n >= 1) {
      added += kHeaderBytes;
      ++withItems;
    }
  }
  // The blocks must come in raster order, each once: checked here, since a block named out
  // of order or twice could otherwise pass the count test below with its old record kept.
  for (size_t i = 1; i < interfaces.size(); ++i) {
    if (!BlockBefore(*interfaces[i - 1], *interfaces[i])) return -1;
  }
  // Step 3: the records replaced.
  const unsigned char* in = GetStream();
  const int32_t inSize = GetStreamSize();
  int64_t replaced = 0;
  int32_t replacedBlocks = 0;
  for (const Interface* f : interfaces) {
    BlockHeader h;
    if (ReadBlockHeader(in, inSize, GetEntry(f->x / kBlockWidth, f->y / kBlockHeight), &h)) {
      replaced += h.size;
      ++replacedBlocks;
    }
  }
  // Step 4.
  const int64_t size = int64_t{inSize} + added - replaced;
  if (size < 1) {
    m_Stream.ReleaseAndSet(nullptr);
    m_Table.ReleaseAndSet(nullptr);
    m_Columns = m_Rows = m_FirstColumn = m_FirstRow = m_BlockRecords = m_ElmRecords = 0;
    m_Key = VekZCacheManKey();
    return 0;
  }
  if (size > std::numeric_limits<int32_t>::max() || columns * rows > std::numeric_limits<int32_t>::max() ||
      firstColumn < 0 || firstRow < 0) {
    return -1;
  }
  // Step 5.
  VekZObjContainer<VekZPixelCopyFastAccessElm> newStream;
  auto* stream = new (std::nothrow) VekZPixelCopyFastAccessElm;
  unsigned char* out = stream ? stream->NewFunc(static_cast<int32_t>(size), 1) : nullptr;
  if (!out) {
    delete stream;
    return -1;
  }
  newStream.ReleaseAndSet(stream);
  VekZPixelCopyAccessTable newTable;
  int32_t* entries = newTable.New(static_cast<int32_t>(columns * rows), 1);
  if (!entries) return -1;
  const int32_t expected = withItems + m_BlockRecords - replacedBlocks;
  // Step 6: the new grid in raster order. Every write is checked against the new stream:
  // interfaces out of order leave replaced records in place, which would not fit.
  int32_t p = 0, blocks = 0, elms = 0;
  int32_t minC = std::numeric_limits<int32_t>::max(), minR = std::numeric_limits<int32_t>::max(), maxR = -1;
  VekZCacheManKey v;
  size_t pending = 0;
  for (int32_t r = static_cast<int32_t>(firstRow); r < rows; ++r) {
    for (int32_t c = static_cast<int32_t>(firstColumn); c < columns; ++c) {
      const int32_t b = c + r * static_cast<int32_t>(columns);
      bool wrote = false;
      // Interfaces of blocks the scan has passed (blocks outside the grid, without items)
      // are skipped; a block is matched by its column and row, never by its number, which
      // a column beyond the grid would share with a block of a later row.
      while (pending < interfaces.size() && BlockBefore(*interfaces[pending], c, r)) ++pending;
      const Interface* f = pending < interfaces.size() ? interfaces[pending] : nullptr;
      if (f && f->x / kBlockWidth == c && f->y / kBlockHeight == r) {
        const int32_t n = WholeItems(*f);
        if (n >= 1) {
          if (int64_t{p} + kHeaderBytes > size) return -1;
          const int32_t start = p;
          p += kHeaderBytes;
          VekZCacheManKey u;
          for (int32_t k = 0; k < n; ++k) {
            const Interface::_ITEM& item = f->items[k];
            const int32_t ns = item.sources->GetNum();
            if (int64_t{p} + 6 + 6 * int64_t{ns} > size) return -1;
            PutI16(out + p, item.x);
            PutI16(out + p + 2, item.y);
            PutI16(out + p + 4, ns);
            u.SetINT32(item.x);
            u.SetINT32(item.y);
            p += 6;
            for (int32_t s = 0; s < ns; ++s) {
              const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK_SOURCE* src = item.sources->GetValue(s);
              if (!src) return -1;
              PutI16(out + p, src->x);
              PutI16(out + p + 2, src->y);
              PutI16(out + p + 4, src->weight);
              FoldSource(u, out + p);
              p += 6;
            }
          }
          WriteBlockHeader(out + start, n, p - start, u.m_Key);
          entries[b] = start;
          v.SetKey(u);
          elms += n;
          wrote = true;
        }
        ++pending;
      } else {
        BlockHeader h;
        const int32_t at = GetEntry(c, r);
        if (ReadBlockHeader(in, inSize, at, &h)) {
          if (int64_t{p} + h.size > size) return -1;
          std::memcpy(out + p, in + at, static_cast<size_t>(h.size));
          entries[b] = p;
          p += h.size;
          VekZCacheManKey u(h.hash);
          v.SetKey(u);
          elms += h.count;
          wrote = true;
        }
      }
      if (wrote) {
        ++blocks;
        minC = std::min(minC, c);
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
      }
    }
  }
  // Step 7.
  if (blocks != expected || p != size) return -1;
  m_Stream = newStream;
  m_Table.ReleaseAndSet(newTable);
  m_Columns = static_cast<int32_t>(columns);
  m_Rows = maxR + 1;
  m_FirstColumn = blocks ? minC : 0;
  m_FirstRow = blocks ? minR : 0;
  m_BlockRecords = blocks;
  m_ElmRecords = elms;
  m_Key = v;
  return 0;
}
