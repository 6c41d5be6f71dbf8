// The copy-pen manager: the working table, the source-block lists, the private source image
// with its byte map and five block readers, and the cursor over one block's element records.
#include "VekZPixelCopyMgr.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "VekZPixelCopyStream.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

using namespace vekz_copypen;

namespace {

enum : uint8_t { kUnread = 0xFF };

// Map columns and rows for the largest source x and y (both at least 0).
int32_t MapColumnsFor(int32_t maxX) { return (maxX + 47) / VekZPixelCopyMgr::kBlockWidth + 1; }
int32_t MapRowsFor(int32_t maxY) { return (maxY + 84) / VekZPixelCopyMgr::kBlockHeight + 1; }

// Passes over the element records of a block record from `at` while they change nothing in
// the source-block lists: each target inside `target` (the block last listed) and each
// source inside `source` (the source block registered last). The largest source position is
// kept up to date on the way. Stops before the first record that needs more (a target or a
// source outside its rectangle, or a record that does not lie whole before limit) and
// returns its offset; *records counts down the records passed. Nothing here calls out, so
// that the walk keeps its position in a register.
__attribute__((noinline)) int32_t PassQuietRecords(const unsigned char* in, int32_t limit, int32_t at,
                                                   int32_t* records, const _VEKZRECT target, const _VEKZRECT source,
                                                   int32_t* maxSX, int32_t* maxSY) {
  int32_t left = *records, mx = *maxSX, my = *maxSY;
  for (; left > 0; --left) {
    if (at < 0 || int64_t{at} + 6 > limit) break;
    const int32_t x = GetI16(in + at), y = GetI16(in + at + 2), n = GetI16(in + at + 4);
    if (n < 0 || int64_t{at} + 6 + 6 * int64_t{n} > limit) break;
    if (x < target.left || x >= target.right || y < target.top || y >= target.bottom) break;
    if (n == 1) {
      // The usual record, one source: the next offset follows from this branch rather than
      // from the count just read, so that the processor need not wait for that read to go on.
      const int32_t sx = GetI16(in + at + 6), sy = GetI16(in + at + 8);
      mx = std::max(mx, sx);
      my = std::max(my, sy);
      if (sx < source.left || sx >= source.right || sy < source.top || sy >= source.bottom) break;
      at += 12;
      continue;
    }
    bool quiet = true;
    for (int32_t s = 0; s < n && quiet; ++s) {
      const int32_t sx = GetI16(in + at + 6 + 6 * s), sy = GetI16(in + at + 8 + 6 * s);
      // Folding a source twice (again when its record is worked through) leaves the same
      // largest position.
      mx = std::max(mx, sx);
      my = std::max(my, sy);
      quiet = sx >= source.left && sx < source.right && sy >= source.top && sy < source.bottom;
    }
    if (!quiet) break;
    at += 6 + 6 * n;
  }
  *records = left;
  *maxSX = mx;
  *maxSY = my;
  return at;
}

}  // namespace

uint8_t VekZPixelCopyMgr::m_sPlainScan = 0;

int16_t VekZPixelCopyMgr::VekZPixelCopySrcBlock::RegisterSrcBlock(const VekZPoint& block) {
  for (int32_t i = 0; i < GetNum(); ++i) {
    const VekZPoint* p = GetValue(i);
    if (p && p->x == block.x && p->y == block.y) return 0;
  }
  InsBottom(block);
  return 0;
}

void VekZPixelCopyMgr::VekZPixelCopyCacheAccess::Bind(VekZTccb* tccb) {
  End();
  m_pTccb = tccb;
  m_Bytes = tccb ? tccb->m_BytesPerPixel : 0;
}

VekZPixelCopyMgr::VekZPixelCopyMgr() = default;

VekZPixelCopyMgr::~VekZPixelCopyMgr() {
  // Readers give their blocks back before the source image goes.
  for (int32_t i = 0; i < m_Readers.GetCount(); ++i) m_Readers[i].Bind(nullptr);
  m_Readers.DeleteFunc();
  m_SrcTccb.ReleaseAndSet(nullptr);
}

int16_t VekZPixelCopyMgr::Set(const VekZObjContainer<VekZPixelCopyElmList>& list, int32_t factor) {
  m_List = list;
  m_Factor = factor;
  return 0;
}

int16_t VekZPixelCopyMgr::Set(const VekZObjContainer<VekZPixelCopyFastAccess>& table, int32_t factor) {
  m_Table = table;
  m_Param = table;
  m_Factor = factor;
  return 0;
}

int16_t VekZPixelCopyMgr::Initialize() {
  bool imported = true;
  if (const VekZPixelCopyElmList* list = m_List.PeekContents()) {
    if (m_Factor == 1) return InitializeInternalFromList();
    auto* table = new (std::nothrow) VekZPixelCopyFastAccess;
    if (!table) return Fail();
    VekZObjContainer<VekZPixelCopyFastAccess> holder(table);
    // At full size: the table path below reduces it once to the develop's resolution.
    if (table->Import(*list, 1) == 0) {
      m_Table = holder;
      m_List.ReleaseAndSet(nullptr);
    } else {
      imported = false;
    }
  }
  if (!m_Table.PeekContents() || !imported) return Fail();
  return InitializeInternalFromTable();
}

int16_t VekZPixelCopyMgr::InitializeInternalFromList() {
  const VekZPixelCopyElmList* list = m_List.PeekContents();
  if (!list) return Fail();
  // Step 1: the size pass, block records and the largest source position.
  const int32_t n = list->GetNum();
  int64_t size = 0;
  int32_t minX = std::numeric_limits<int32_t>::max(), minY = std::numeric_limits<int32_t>::max();
  int32_t maxX = 0, maxY = 0, maxSX = 0, maxSY = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VekZPixelCopyElm* e = list->GetElm(i);
    if (!e || e->GetSrcNum() > kMaxSources) return Fail();
    const int32_t x = Cut16(e->m_x), y = Cut16(e->m_y);
    if (x / kBlockWidth < 0 || y / kBlockHeight < 0) return Fail();
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    size += 6 + 6 * int64_t{e->GetSrcNum()};
    for (int32_t s = 0; s < e->GetSrcNum(); ++s) {
      const VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* src = e->GetSrc(s);
      if (!src) return Fail();
      maxSX = std::max(maxSX, Cut16(src->x));
      maxSY = std::max(maxSY, Cut16(src->y));
    }
  }
  const int32_t columns = (maxX + 47) / kBlockWidth + 1, rows = (maxY + 84) / kBlockHeight + 1;
  int32_t last = -1;
  for (int32_t i = 0; i < n; ++i) {
    const VekZPixelCopyElm* e = list->GetElm(i);
    const int32_t b = Cut16(e->m_x) / kBlockWidth + Cut16(e->m_y) / kBlockHeight * columns;
    if (b != last) size += kBlockHeaderBytes;
    last = b;
  }
  if (size > std::numeric_limits<int32_t>::max()) return Fail();
  // Step 2: the stream.
  VekZObjContainer<VekZPixelCopyFastAccessElm> stream;
  unsigned char* out = nullptr;
  if (size > 0) {
    auto* elm = new (std::nothrow) VekZPixelCopyFastAccessElm;
    if (!elm || !(out = elm->NewFunc(static_cast<int32_t>(size), 1))) {
      delete elm;
      return Fail();
    }
    stream.ReleaseAndSet(elm);
  }
  // Step 3: the grid, the block table and the source map.
  int32_t* entries = m_BlockTable.New(columns * rows, 1);
  if (!entries) return Fail();
  m_MapColumns = MapColumnsFor(maxSX);
  m_MapRows = MapRowsFor(maxSY);
  if (!m_SrcMap.Alloc(m_MapColumns * m_MapRows)) return Fail();
  std::memset(m_SrcMap.GetPtr(), kUnread, static_cast<size_t>(m_SrcMap.GetCount()));
  m_SrcBlocks.DelAll();
  // Step 4: the write pass; the list must be in block order.
  int32_t p = 0, start = -1, count = 0, blocks = 0, elms = 0, current = -1;
  VekZCacheManKey u, v;
  VekZPixelCopySrcBlock* srcBlock = nullptr;
  auto closeBlock = [&]() {
    WriteBlockHeader(out + start, count, p - start, u.m_Key);
    elms += count;
    v.SetKey(u);
  };
  for (int32_t i = 0; i < n; ++i) {
    const VekZPixelCopyElm* e = list->GetElm(i);
    const int32_t b = Cut16(e->m_x) / kBlockWidth + Cut16(e->m_y) / kBlockHeight * columns;
    if (b == current) {
      ++count;
    } else {
      if (entries[b] != -1) return Fail();  // not in block order
      if (current >= 0) closeBlock();
      u = VekZCacheManKey();
      std::memset(out + p, 0, kBlockHeaderBytes);
      entries[b] = p;
      start = p;
      p += kBlockHeaderBytes;
      ++blocks;
      count = 1;
      current = b;
      m_SrcBlocks.InsBottom(VekZPixelCopySrcBlock(b));
      srcBlock = m_SrcBlocks.GetValue(m_SrcBlocks.GetNum() - 1);
    }
    PutI16(out + p, e->m_x);
    PutI16(out + p + 2, e->m_y);
    PutI16(out + p + 4, e->GetSrcNum());
    u.SetINT32(Cut16(e->m_x));
    u.SetINT32(Cut16(e->m_y));
    p += 6;
    for (int32_t s = 0; s < e->GetSrcNum(); ++s) {
      const VekZPixelCopyElm::_VEKZPIXELCOPY_SOURCE* src = e->GetSrc(s);
      PutI16(out + p, src->x);
      PutI16(out + p + 2, src->y);
      PutI16(out + p + 4, src->weight);
      FoldSource(u, out + p);
      p += 6;
      srcBlock->RegisterSrcBlock(CalcBlock(Cut16(src->x), Cut16(src->y)));
    }
  }
  // Step 5.
  if (count >= 1) closeBlock();
  // Step 6.
  m_Work = VekZPixelCopyFastAccess();
  m_Work.m_Stream = stream;
  m_Work.m_Table.ReleaseAndSet(m_BlockTable);
  m_Work.m_Columns = m_Columns = columns;
  m_Work.m_Rows = m_Rows = rows;
  m_Work.m_BlockRecords = blocks;
  m_Work.m_ElmRecords = elms;
  m_Work.m_Key = v;
  m_Work.m_FirstColumn = minX / kBlockWidth;
  m_Work.m_FirstRow = minY / kBlockHeight;
  // Step 7.
  if (MakeSrcBlockIndex()) return Fail();
  m_bInitialized = 1;
  return 0;
}

int16_t VekZPixelCopyMgr::InitializeInternalFromTable() {
  const VekZPixelCopyFastAccess* table = m_Table.PeekContents();
  if (!table) return Fail();
  m_Work = *table;
  m_Work.m_BaseKey = VekZCacheManKey();
  if (m_Factor > 1 && m_Work.Convert4FastDevelop(m_Factor)) return Fail();
  m_Columns = m_Work.m_Columns;
  m_Rows = m_Work.m_Rows;
  m_BlockTable.ReleaseAndSet(m_Work.m_Table);
  m_SrcBlocks.DelAll();
  m_SrcBlockIndex.DeleteFunc();
  m_Table.ReleaseAndSet(nullptr);
  const unsigned char* in = m_Work.GetStream();
  const int32_t inSize = m_Work.GetStreamSize();
  if (!in) return Fail();
  // Steps 6 and 8 in one pass over the block records: the largest source position, and the
  // source-block lists.
  int32_t maxSX = 0, maxSY = 0;
  int32_t offset = 0;
  int32_t current = std::numeric_limits<int32_t>::min();
  VekZPixelCopySrcBlock* srcBlock = nullptr;
  // Neighbouring sources mostly share a block: the one registered last needs no search.
  VekZPoint registered(-1, -1);
  bool anyRegistered = false;
  // The pixels of the target block last computed and of the source block registered last,
  // where a position of at least 0 lies in that block without a division (an empty
  // rectangle asks for one).
  _VEKZRECT target{0, 0, 0, 0}, source{0, 0, 0, 0};
  int32_t targetBlock = current;
  for (int32_t blk = 0; blk < m_Work.m_BlockRecords; ++blk) {
    BlockHeader h;
    if (!ReadBlockHeader(in, inSize, offset, &h)) return Fail();
    int32_t at = offset + kBlockHeaderBytes;
    for (int32_t r = 0; r < h.count; ++r) {
      if (!m_sPlainScan) {
        // The records that change nothing below are passed in one go.
        int32_t left = h.count - r;
        at = PassQuietRecords(in, offset + h.size, at, &left, target, source, &maxSX, &maxSY);
        r = h.count - left;
        if (r >= h.count) break;
      }
      ElmRecord rec;
      if (!ReadElmRecord(in, offset + h.size, at, &rec)) return Fail();
      if (rec.x < target.left || rec.x >= target.right || rec.y < target.top || rec.y >= target.bottom) {
        targetBlock = rec.x / kBlockWidth + rec.y / kBlockHeight * m_Columns;
        target = rec.x >= 0 && rec.y >= 0 ? _VEKZRECT(CalcBlockRect(rec.x / kBlockWidth, rec.y / kBlockHeight))
                                          : _VEKZRECT{0, 0, 0, 0};
      }
      const int32_t b = targetBlock;
      if (b != current) {
        m_SrcBlocks.InsBottom(VekZPixelCopySrcBlock(b));
        srcBlock = m_SrcBlocks.GetValue(m_SrcBlocks.GetNum() - 1);
        current = b;
        anyRegistered = false;
        source = _VEKZRECT{0, 0, 0, 0};
      }
      for (int32_t s = 0; s < rec.count; ++s) {
        const int32_t sx = GetI16(in + at + 6 + 6 * s), sy = GetI16(in + at + 8 + 6 * s);
        maxSX = std::max(maxSX, sx);
        maxSY = std::max(maxSY, sy);
        if (sx >= source.left && sx < source.right && sy >= source.top && sy < source.bottom) continue;
        const VekZPoint block = CalcBlock(sx, sy);
        source = sx >= 0 && sy >= 0 ? _VEKZRECT(CalcBlockRect(block.x, block.y)) : _VEKZRECT{0, 0, 0, 0};
        if (anyRegistered && block.x == registered.x && block.y == registered.y) continue;
        srcBlock->RegisterSrcBlock(block);
        registered = block;
        anyRegistered = true;
      }
      at += rec.bytes;
    }
    offset += h.size;
  }
  // Step 7: the source map.
  m_MapColumns = MapColumnsFor(maxSX);
  m_MapRows = MapRowsFor(maxSY);
  if (!m_SrcMap.Alloc(m_MapColumns * m_MapRows)) return Fail();
  std::memset(m_SrcMap.GetPtr(), kUnread, static_cast<size_t>(m_SrcMap.GetCount()));
  // Step 9.
  if (MakeSrcBlockIndex()) return Fail();
  m_bInitialized = 1;
  return 0;
}

int16_t VekZPixelCopyMgr::MakeSrcBlockIndex() {
  const int64_t n = int64_t{m_Columns} * m_Rows;
  if (n <= 0 || n > std::numeric_limits<int32_t>::max()) return -1;
  if (!m_SrcBlockIndex.Alloc(static_cast<int32_t>(n))) return -1;
  std::fill(m_SrcBlockIndex.GetPtr(), m_SrcBlockIndex.GetPtr() + n, nullptr);
  for (int32_t i = 0; i < m_SrcBlocks.GetNum(); ++i) {
    VekZPixelCopySrcBlock* entry = m_SrcBlocks.GetValue(i);
    if (!entry || entry->m_Target < 0 || entry->m_Target >= n) return -1;
    m_SrcBlockIndex[entry->m_Target] = entry;
  }
  return 0;
}

const VekZPixelCopyMgr::VekZPixelCopySrcBlock* VekZPixelCopyMgr::GetSrcBlock(int32_t index) const {
  if (index < 0 || index >= m_SrcBlockIndex.GetCount()) return nullptr;
  return m_SrcBlockIndex[index];
}

int16_t VekZPixelCopyMgr::PrepareSourceCacheTccb(VekZTccb* tccb) {
  if (!m_SrcTccb.PeekContents() && tccb && tccb->m_pSection) {
    VekZStBlock<VekZBlockSemaphore> guard(tccb->GetLock());
    VekZTccb* dup = tccb->m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
    if (dup) m_SrcTccb.ReleaseAndSet(dup);
  }
  if (!m_SrcTccb.PeekContents()) return -1;
  for (int32_t i = 0; i < m_Readers.GetCount(); ++i) m_Readers[i].Bind(nullptr);
  if (!m_Readers.Alloc(kReaders) || !m_ReaderOrder.Alloc(kReaders)) return -1;
  for (int32_t i = 0; i < kReaders; ++i) m_ReaderOrder[i] = &m_Readers[i];
  return 0;
}

int32_t VekZPixelCopyMgr::MapPos(int32_t x, int32_t y) const {
  const int32_t column = x / kBlockWidth, row = y / kBlockHeight;
  if (column < 0 || row < 0 || column >= m_MapColumns || row >= m_MapRows) return -1;
  return column + row * m_MapColumns;
}

bool VekZPixelCopyMgr::IsValidOnCacheTccb(VekZPoint block) const {
  if (block.x < 0 || block.y < 0 || block.x >= m_MapColumns || block.y >= m_MapRows) return false;
  return m_SrcMap[block.x + block.y * m_MapColumns] != kUnread;
}

int16_t VekZPixelCopyMgr::UpdateCacheTccbBlock(VekZPoint block) {
  if (block.x < 0 || block.y < 0 || block.x >= m_MapColumns || block.y >= m_MapRows) return -1;
  unsigned char& b = m_SrcMap[block.x + block.y * m_MapColumns];
  if (b != kUnread) return -1;
  b = 0;
  return 0;
}

int16_t VekZPixelCopyMgr::GetSrcPixel(int16_t x, int16_t y, void* pixel) {
  const int32_t pos = MapPos(x, y);
  if (pos < 0 || m_SrcMap[pos] == kUnread || m_ReaderOrder.GetCount() != kReaders) return -1;
  const int32_t k = m_SrcMap[pos];
  VekZPixelCopyCacheAccess* reader = nullptr;
  if (k >= 1 && k <= kReaders) {
    reader = &m_Readers[k - 1];
  } else {
    reader = m_ReaderOrder[0];
    if (reader->m_MapPos >= 0 && reader->m_MapPos < m_SrcMap.GetCount()) m_SrcMap[reader->m_MapPos] = 0;
    reader->m_MapPos = pos;
    m_SrcMap[pos] = static_cast<unsigned char>(reader - m_Readers.GetPtr() + 1);
  }
  // The reader moves to the end of the order (most recently used).
  int32_t at = 0;
  while (at < kReaders && m_ReaderOrder[at] != reader) ++at;
  for (; at + 1 < kReaders; ++at) m_ReaderOrder[at] = m_ReaderOrder[at + 1];
  m_ReaderOrder[kReaders - 1] = reader;
  if (!reader->m_pTccb) return -1;
  return reader->Get(x, y, pixel);
}

int16_t VekZPixelCopyMgr::BeginCacheAccess() {
  VekZTccb* src = m_SrcTccb.PeekContents();
  if (!src) return -1;
  for (int32_t i = 0; i < m_Readers.GetCount(); ++i) m_Readers[i].Bind(src);
  return 0;
}

int16_t VekZPixelCopyMgr::EndCacheAccess() {
  for (int32_t i = 0; i < m_Readers.GetCount(); ++i) m_Readers[i].Bind(nullptr);
  return 0;
}

int16_t VekZPixelCopyMgr::OpenBlockAccess(int32_t index, int32_t* count) {
  if (m_OpenBlock >= 0) return -2;
  if (index < 0 || index > GetMaxBlockIndex()) return -1;
  const int16_t st = BeginCacheAccess();
  if (st) return st;
  m_ReadPos = index < m_BlockTable.GetCount() ? m_BlockTable.GetPtr()[index] : -2;
  if (m_ReadPos < 0) return -997;
  m_OpenBlock = index;
  BlockHeader h;
  if (!m_Work.GetStream()) return -998;
  m_pReadStream = m_Work.GetStream();
  m_ReadStreamSize = m_Work.GetStreamSize();
  if (!ReadBlockHeader(m_pReadStream, m_ReadStreamSize, m_ReadPos, &h)) h.count = 0;
  m_ReadPos += kBlockHeaderBytes;
  m_RecordsLeft = h.count;
  if (m_RecordsLeft <= 0) return -999;
  if (count) *count = m_RecordsLeft;
  return 0;
}

int16_t VekZPixelCopyMgr::CloseBlockAccess() {
  if (m_OpenBlock < 0) return -2;
  m_OpenBlock = -1;
  m_ReadPos = -1;
  m_RecordsLeft = -1;
  m_pReadStream = nullptr;
  m_ReadStreamSize = 0;
  return EndCacheAccess();
}
