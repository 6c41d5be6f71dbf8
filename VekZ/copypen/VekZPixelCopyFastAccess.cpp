// The fast-access table: building from an element list, the reduction for a develop at a
// lower resolution, comparison and the changed area.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "VekZPixelCopyMgr.h"
#include "VekZPixelCopyStream.h"

using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;
using namespace vekz_copypen;

// Only shrinks: a count that is zero, negative or not smaller returns 0 and leaves the buffer
// alone. The old buffer is replaced last, so a failed allocation leaves it intact.
int16_t VekZPixelCopyMgr::VekZPixelCopyFastAccessElm::ReAlloc(int32_t count) {
  if (count <= 0 || count >= GetCount() || !GetPtr()) return 0;
  VekZBuffer<unsigned char> smaller;
  if (!smaller.NewFunc(count, 1)) return -1;
  std::memcpy(smaller.GetPtr(), GetPtr(), static_cast<size_t>(count));
  Adopt(smaller);
  return 0;
}

// Each entry is the stream offset of a block's header. Empty blocks hold -1 because 0 is a valid
// offset, that of the first block. The new array replaces the old one only when it is filled, so a
// null return leaves the former table in place.
int32_t* VekZPixelCopyMgr::VekZPixelCopyAccessTable::New(int32_t count, uint8_t owned) {
  auto* elm = new (std::nothrow) VekZPixelCopyAccessTableElm;
  if (!elm) return nullptr;
  int32_t* entries = elm->NewFunc(count, owned);
  if (!entries) {
    delete elm;
    return nullptr;
  }
  std::fill(entries, entries + count, -1);
  ReleaseAndSet(elm);
  return entries;
}

Table::VekZPixelCopyFastAccess(const VekZPixelCopyFastAccess& other) : VekZObjContents() { *this = other; }

// Neither this nor the copy constructor copies the VekZObjContents base; only the table's own
// fields are taken over.
Table& Table::operator=(const VekZPixelCopyFastAccess& other) {
  if (this == &other) return *this;
  m_Stream = other.m_Stream;
  m_Table.ReleaseAndSet(other.m_Table);
  m_Columns = other.m_Columns;
  m_Rows = other.m_Rows;
  m_FirstColumn = other.m_FirstColumn;
  m_FirstRow = other.m_FirstRow;
  m_BlockRecords = other.m_BlockRecords;
  m_ElmRecords = other.m_ElmRecords;
  m_Key = other.m_Key;
  m_ChangedArea = other.m_ChangedArea;
  m_BaseKey = other.m_BaseKey;
  return *this;
}

bool Table::IsNonEmpty() const {
  return m_Columns > 0 && m_Rows > 0 && m_BlockRecords > 0 && m_ElmRecords > 0 && GetStreamSize() > 0 &&
         m_Table.GetCount() > 0;
}

// Entries lie row by row: with 5 columns, column 2 of row 1 is entry 7. A position outside the
// grid gives -1 just like an empty block, and Convert4FastDevelop and GetUpdateRect count on that
// when they step past an edge.
int32_t Table::GetEntry(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= m_Columns || row >= m_Rows) return -1;
  const int64_t at = int64_t{column} + int64_t{row} * m_Columns;
  if (at >= m_Table.GetCount()) return -1;
  return m_Table.GetPtr()[at];
}

uint64_t Table::GetBlockHash(int32_t offset) const {
  BlockHeader h;
  return ReadBlockHeader(GetStream(), GetStreamSize(), offset, &h) ? h.hash : 0;
}

// The first pass adds up the exact stream size, so the write pass can fill the buffer without
// checking for room. Both must count alike: one header per block, 6 bytes per element and 6 per
// source. Two elements of one block with 3 and 1 sources take a header plus 36 bytes.
int16_t Table::Import(const VekZPixelCopyElmList& list, int32_t factor) {
  // Step 1: the elements in list order (a list not in block order is sorted stably by
  // block), the size and the extent of the targets. Coordinates count as their 16-bit cut
  // throughout, so that every packed target lies in its block.
  const int32_t n = list.GetNum();
  std::vector<const VekZPixelCopyElm*> order;
  order.reserve(static_cast<size_t>(n));
  int64_t size = 0;
  int32_t minX = std::numeric_limits<int32_t>::max(), minY = std::numeric_limits<int32_t>::max();
  int32_t maxX = 0, maxY = 0;
  bool blockOrder = true;
  for (int32_t i = 0; i < n; ++i) {
    const VekZPixelCopyElm* e = list.GetElm(i);
    if (!e) return -1;
    const int32_t x = Cut16(e->m_x), y = Cut16(e->m_y);
    // Division goes towards zero, so x from -47 to -1 still counts as column 0 and passes, while
    // -48 gives column -1 and is refused.
    if (x / kBlockWidth < 0 || y / kBlockHeight < 0) return -1;
    if (!order.empty()) {
      const VekZPixelCopyElm* p = order.back();
      const int32_t pr = Cut16(p->m_y) / kBlockHeight, pc = Cut16(p->m_x) / kBlockWidth;
      // Only a step back between blocks counts; the order of elements inside one block is not
      // looked at and is kept as it is.
      if (y / kBlockHeight < pr || (y / kBlockHeight == pr && x / kBlockWidth < pc)) blockOrder = false;
    }
    order.push_back(e);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    if (e->GetSrcNum() > kMaxSources) return -1;
    size += 6 + 6 * int64_t{e->GetSrcNum()};
  }
  if (!blockOrder) {
    std::stable_sort(order.begin(), order.end(), [](const VekZPixelCopyElm* a, const VekZPixelCopyElm* b) {
      const int32_t ar = Cut16(a->m_y) / kBlockHeight, br = Cut16(b->m_y) / kBlockHeight;
      if (ar != br) return ar < br;
      return Cut16(a->m_x) / kBlockWidth < Cut16(b->m_x) / kBlockWidth;
    });
  }
  int32_t lastBlock = -1;
  // Gives at least maxX / 48 + 1 columns and often one more: maxX 96 gives 2 + 1 = 3, but 100
  // gives 3 + 1 = 4 although its target is in column 2. The spare column just keeps its -1
  // entries.
  const int32_t columns = (maxX + 47) / kBlockWidth + 1;
  const int32_t rows = (maxY + 84) / kBlockHeight + 1;
  for (const VekZPixelCopyElm* e : order) {
    // After the sort each block is one unbroken run, so every change of block number means exactly
    // one more header.
    const int32_t b = Cut16(e->m_x) / kBlockWidth + Cut16(e->m_y) / kBlockHeight * columns;
    if (b != lastBlock) size += kBlockHeaderBytes;
    lastBlock = b;
  }
  if (size > std::numeric_limits<int32_t>::max()) return -1;

  // Step 2: the stream.
  if (size > 0) {
    auto* stream = new (std::nothrow) VekZPixelCopyFastAccessElm;
    if (!stream || !stream->NewFunc(static_cast<int32_t>(size), 1)) {
      delete stream;
      return -1;
    }
    m_Stream.ReleaseAndSet(stream);
    m_ElmRecords = 0;
  }
  // Step 3: the grid.
  m_Columns = columns;
  m_Rows = rows;
  m_FirstColumn = minX / kBlockWidth;
  m_FirstRow = minY / kBlockHeight;
  // The 16-bit cut of the coordinates keeps this product far inside 32 bits.
  int32_t* entries = m_Table.New(columns * rows, 1);
  if (!entries) return -1;

  // Step 4: the write pass.
  unsigned char* out = m_Stream.PeekContents() ? m_Stream.PeekContents()->GetPtr() : nullptr;
  int32_t p = 0, start = -1, count = 0, blocks = 0, elms = 0;
  VekZCacheManKey u, v;
  // Fills in the header afterwards, when the element count and length are known. The length
  // includes the header itself, so a block's offset plus its size is its end. The block's key then
  // goes into the key of the whole table.
  auto closeBlock = [&]() {
    WriteBlockHeader(out + start, count, p - start, u.m_Key);
    elms += count;
    v.SetKey(u);
  };
  int32_t current = -1;
  for (const VekZPixelCopyElm* e : order) {
    const int32_t b = Cut16(e->m_x) / kBlockWidth + Cut16(e->m_y) / kBlockHeight * columns;
    if (b == current) {
      ++count;
    } else if (entries[b] == -1) {
      if (current >= 0) closeBlock();
      // A fresh key per block makes its hash depend on its own records only, so a change in one
      // block leaves the others' hashes alone.
      u = VekZCacheManKey();
      std::memset(out + p, 0, kBlockHeaderBytes);
      entries[b] = p;
      start = p;
      p += kBlockHeaderBytes;
      ++blocks;
      count = 1;
      current = b;
    } else {
      count = 1;
    }
    const int32_t ns = e->GetSrcNum();
    // A record is x, y and source count, followed by x, y and weight of each source, all 16-bit.
    // The key is fed the cut values as stored, not the full coordinates.
    PutI16(out + p, Cut16(e->m_x));
    PutI16(out + p + 2, Cut16(e->m_y));
    PutI16(out + p + 4, ns);
    u.SetINT32(Cut16(e->m_x));
    u.SetINT32(Cut16(e->m_y));
    p += 6;
    for (int32_t s = 0; s < ns; ++s) {
      const VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* src = e->GetSrc(s);
      if (!src) return -1;
      PutI16(out + p, Cut16(src->x));
      PutI16(out + p + 2, Cut16(src->y));
      PutI16(out + p + 4, src->weight);
      u.SetINT32(Cut16(src->x));
      u.SetINT32(Cut16(src->y));
      u.SetINT32(src->weight);
      p += 6;
    }
  }
  // Step 5.
  if (count >= 1) closeBlock();
  m_ElmRecords = elms;
  if (factor > 1) {
    m_BlockRecords = blocks;
    m_Key = v;
    return Convert4FastDevelop(factor);
  }
  m_BlockRecords = blocks;
  m_Key = v;
  // A newly built table derives from no other, so the base key and area are cleared and
  // GetUpdateRect has to compare blocks.
  m_BaseKey = VekZCacheManKey();
  m_ChangedArea = _VEKZRECT{0, 0, 0, 0};
  return 0;
}

// Each new block gathers a square of factor x factor old blocks. The cells first note which old
// record each reduced target takes, then the chosen records are written out. With factor 2, new
// column 1 reads old columns 2 and 3: a target at x 100 lies in old column 2, becomes 50 and lands
// in cell column 2.
int16_t Table::Convert4FastDevelop(int32_t factor) {
  if (factor < 2 || m_Columns <= 0 || m_Rows <= 0) return -1;
  // Rounds up so that a partial square still gets a block: 5 columns with factor 2 give 3, and the
  // last one also asks for old column 5, which GetEntry answers with -1.
  const int32_t newColumns = static_cast<int32_t>((int64_t{m_Columns} + factor - 1) / factor);
  const int32_t newRows = static_cast<int32_t>((int64_t{m_Rows} + factor - 1) / factor);
  VekZPixelCopyAccessTable newTable;
  int32_t* entries = newTable.New(newColumns * newRows, 1);
  if (!entries) return -1;
  const unsigned char* in = GetStream();
  const int32_t inSize = GetStreamSize();
  VekZObjContainer<VekZPixelCopyFastAccessElm> newStream;
  unsigned char* out = nullptr;
  if (inSize > 0) {
    auto* stream = new (std::nothrow) VekZPixelCopyFastAccessElm;
    // The old size is enough, since records and sources are only dropped or merged and each new
    // block needs at least one old block with its header.
    if (!stream || !(out = stream->NewFunc(inSize, 1))) {
      delete stream;
      return -1;
    }
    newStream.ReleaseAndSet(stream);
  }
  std::vector<int32_t> cells(kBlockWidth * kBlockHeight);  // offsets of the records taken, -1 free
  int32_t p = 0, blocks = 0, elms = 0;
  int32_t minC = std::numeric_limits<int32_t>::max(), minR = std::numeric_limits<int32_t>::max(), maxR = -1;
  VekZCacheManKey key;
  for (int32_t R = std::max(0, m_FirstRow / factor); R < newRows; ++R) {
    for (int32_t C = std::max(0, m_FirstColumn / factor); C < newColumns; ++C) {
      std::fill(cells.begin(), cells.end(), -1);
      bool any = false;
      for (int32_t orow = R * factor; orow < R * factor + factor; ++orow) {
        for (int32_t ocol = C * factor; ocol < C * factor + factor; ++ocol) {
          const int32_t entry = GetEntry(ocol, orow);
          BlockHeader h;
          if (entry < 0 || !ReadBlockHeader(in, inSize, entry, &h)) continue;
          int32_t at = entry + kBlockHeaderBytes;
          for (int32_t r = 0; r < h.count; ++r) {
            ElmRecord rec;
            // The limit is the end of this block, so a count too large for the data cannot read on
            // into the next one.
            if (!ReadElmRecord(in, entry + h.size, at, &rec)) break;
            const int32_t cx = rec.x / factor - kBlockWidth * C, cy = rec.y / factor - kBlockHeight * R;
            // Keeps the cell index in range. A target at x -2, which Import accepts in column 0,
            // becomes -1 with factor 2 and is left out.
            if (cx >= 0 && cx < kBlockWidth && cy >= 0 && cy < kBlockHeight) {
              int32_t& cell = cells[static_cast<size_t>(cy * kBlockWidth + cx)];
              // The first record to reach a cell wins and later ones are dropped with their
              // sources: targets at x 100 and 101 in one row both become 50 with factor 2.
              if (cell < 0) {
                cell = at;
                any = true;
              }
            }
            at += rec.bytes;
          }
        }
      }
      if (!any) continue;
      if (int64_t{p} + kBlockHeaderBytes > inSize) return -1;
      const int32_t start = p;
      entries[C + R * newColumns] = p;
      p += kBlockHeaderBytes;
      VekZCacheManKey u;
      int32_t count = 0;
      // Walking the cells sorts the block by y, then x, whatever the order of the old records.
      for (int32_t cy = 0; cy < kBlockHeight; ++cy) {
        for (int32_t cx = 0; cx < kBlockWidth; ++cx) {
          const int32_t at = cells[static_cast<size_t>(cy * kBlockWidth + cx)];
          if (at < 0) continue;
          ElmRecord rec;
          if (!ReadElmRecord(in, inSize, at, &rec) || int64_t{p} + rec.bytes > inSize) return -1;
          const int32_t tx = kBlockWidth * C + cx, ty = kBlockHeight * R + cy;
          const int32_t recStart = p;
          PutI16(out + p, tx);
          PutI16(out + p + 2, ty);
          u.SetINT32(Cut16(tx));
          u.SetINT32(Cut16(ty));
          p += 6;
          int32_t written = 0;
          int32_t last = -1;  // offset of the source last written
          for (int32_t s = 0; s < rec.count; ++s) {
            const int32_t sx = GetI16(in + at + 6 + 6 * s) / factor;
            const int32_t sy = GetI16(in + at + 8 + 6 * s) / factor;
            const int16_t w = GetI16(in + at + 10 + 6 * s);
            // A source is merged only with the one written just before it; equal sources further
            // apart in the record stay separate.
            if (last >= 0 && GetI16(out + last) == sx && GetI16(out + last + 2) == sy) {
              PutI16(out + last + 4, static_cast<uint16_t>(GetI16(out + last + 4)) + static_cast<uint16_t>(w));
              continue;
            }
            // The last source enters the key only when a different one follows or the record ends,
            // because its weight may still grow until then.
            if (last >= 0) FoldSource(u, out + last);
            PutI16(out + p, sx);
            PutI16(out + p + 2, sy);
            PutI16(out + p + 4, w);
            last = p;
            p += 6;
            ++written;
          }
          if (last >= 0) FoldSource(u, out + last);
          // The count is known only after merging, so it is put into the record's head last.
          PutI16(out + recStart + 4, written);
          ++count;
        }
      }
      WriteBlockHeader(out + start, count, p - start, u.m_Key);
      key.SetKey(u);
      ++blocks;
      elms += count;
      minC = std::min(minC, C);
      minR = std::min(minR, R);
      maxR = std::max(maxR, R);
    }
  }
  if (newStream.PeekContents() && p < inSize) {
    const int16_t st = newStream.PeekContents()->ReAlloc(p);
    if (st) return st;
  }
  // The table's own members are untouched up to here, so every earlier error return leaves the old
  // table usable.
  m_Stream = newStream;
  m_Table.ReleaseAndSet(newTable);
  m_Columns = newColumns;
  // Empty rows at the bottom are cut off, but the columns must stay at newColumns, because the
  // entries were placed with that row length. Without any block maxR is -1, the row count becomes
  // 0 and IsNonEmpty is false.
  m_Rows = maxR + 1;
  m_FirstColumn = blocks ? minC : 0;
  m_FirstRow = blocks ? minR : 0;
  m_BlockRecords = blocks;
  m_ElmRecords = elms;
  m_Key = key;
  m_BaseKey = VekZCacheManKey();
  m_ChangedArea = _VEKZRECT{0, 0, 0, 0};
  return 0;
}

_VEKZRECT Table::GetUpdateRect(const VekZPixelCopyFastAccess* other) const {
  _VEKZRECT result{0, 0, 0, 0};
  if (!other) {
    return _VEKZRECT{m_FirstColumn * kBlockWidth, m_FirstRow * kBlockHeight, m_Columns * kBlockWidth,
                     m_Rows * kBlockHeight};
  }
  // If one table was derived from the other, the area recorded with the change answers at once, in
  // either direction. An empty area means that nothing was recorded, and the blocks are compared.
  if (other->m_Key == m_BaseKey && !VekZRect::IsEmpty(m_ChangedArea)) return m_ChangedArea;
  if (m_Key == other->m_BaseKey && !VekZRect::IsEmpty(other->m_ChangedArea)) return other->m_ChangedArea;
  // Covers both grids; where one is smaller, its GetEntry gives -1 and a block that only the other
  // has counts as changed.
  const int32_t r0 = std::min(m_FirstRow, other->m_FirstRow), r1 = std::max(m_Rows, other->m_Rows);
  const int32_t c0 = std::min(m_FirstColumn, other->m_FirstColumn), c1 = std::max(m_Columns, other->m_Columns);
  for (int32_t r = std::max(0, r0); r < r1; ++r) {
    for (int32_t c = std::max(0, c0); c < c1; ++c) {
      const int32_t a = GetEntry(c, r), b = other->GetEntry(c, r);
      if (a < 0 && b < 0) continue;
      // Hashes are compared and not offsets, since an unchanged block moves in the stream when an
      // earlier one grows.
      if (a >= 0 && b >= 0 && GetBlockHash(a) == other->GetBlockHash(b)) continue;
      const _VEKZRECT block = VekZPixelCopyMgr::CalcBlockRect(c, r);
      // The first changed block is taken whole, as a union with the all-zero start value would
      // pull left and top to 0.
      if (VekZRect::IsEmpty(result)) {
        result = block;
      } else {
        result.left = std::min(result.left, block.left);
        result.top = std::min(result.top, block.top);
        result.right = std::max(result.right, block.right);
        result.bottom = std::max(result.bottom, block.bottom);
      }
    }
  }
  return result;
}

int16_t Table::Export(VekZPixelCopyElmList*) const { return -2; }
