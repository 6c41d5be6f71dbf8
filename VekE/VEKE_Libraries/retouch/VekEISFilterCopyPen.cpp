#include "VekEISFilterCopyPen.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "VekZBlockSemaphore.h"
#include "VekZProgress.h"
#include "VekZTccb.h"
#include "VekZTccbGetPixel.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

uint8_t VekEISFilterCopyPen::m_sDiffMode = 0;

namespace {

// The cache base's status of a cancelled fill.
constexpr int16_t kCancelled = 1;

_VEKZRECT CopyPenIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  _VEKZRECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (VekZRect::IsEmpty(r)) r = _VEKZRECT{0, 0, 0, 0};
  return r;
}

// Division rounding toward minus and toward plus infinity (factor above 0).
int32_t CopyPenFloorDiv(int32_t v, int32_t f) { return v >= 0 ? v / f : -((-int64_t{v} + f - 1) / f); }
int32_t CopyPenCeilDiv(int32_t v, int32_t f) { return v >= 0 ? static_cast<int32_t>((int64_t{v} + f - 1) / f) : -(-v / f); }

uint16_t CopyPenClamp(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

// An empty duplicate of the buffer in its section, made under the buffer's lock.
VekZTccb* CopyPenEmptyDup(VekZTccb* tccb) {
  if (!tccb || !tccb->m_pSection) return nullptr;
  VekZStBlock<VekZBlockSemaphore> guard(tccb->GetLock());
  return tccb->m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, tccb, 0, -1, 0, nullptr);
}

// The line reader and writer of one target block over the buffer, rows from the first
// target row of the block to the bottom of its clip. One object serves every block of a fill:
// its line buffer is kept from block to block.
class CopyPenLines {
 public:
  ~CopyPenLines() { End(); }
  bool IsOpen() const { return m_Open; }
  int16_t Open(VekZTccb* tccb, const _VEKZRECT& clip, int32_t y, int32_t bytes) {
    const _VEKZRECT r{clip.left, y, clip.right, clip.bottom};
    m_Line.assign(static_cast<size_t>(VekZRect::Width(r)) * bytes, 0);
    int16_t st = m_Reader.BeginAccess(tccb, 1, 0, &r, 0);
    if (st != 0) return st;
    if ((st = m_Writer.BeginAccess(tccb, 1, 1, &r, 0)) != 0) {
      m_Reader.EndAccess(nullptr);
      return st;
    }
    m_Open = true;
    m_Y = y;
    return m_Reader.GetPixels(m_Line.data());
  }
  // Writes the current line and reads lines until the current one is y.
  int16_t MoveTo(int32_t y) {
    for (; m_Y < y; ++m_Y) {
      int16_t st = m_Writer.SetPixels(m_Line.data());
      if (st == 0) st = m_Reader.GetPixels(m_Line.data());
      if (st != 0) return st;
    }
    return 0;
  }
  int16_t Flush() { return m_Writer.SetPixels(m_Line.data()); }
  int16_t End() {
    if (!m_Open) return 0;
    m_Open = false;
    m_Reader.EndAccess(nullptr);
    return m_Writer.EndAccess(nullptr);
  }
  unsigned char* Line() { return m_Line.data(); }
  int32_t CurrentY() const { return m_Y; }

 private:
  VekZTccbPixelsIO m_Reader;
  VekZTccbPixelsIO m_Writer;
  std::vector<unsigned char> m_Line;
  bool m_Open = false;
  int32_t m_Y = 0;
};

// Which source pixels a fill may read straight from the cache buffer. The cache base has
// just filled the area with the source's pixels, and the fill blends only pixels of blocks
// that hold targets, so a pixel of a block without targets that lies wholly inside the area
// still holds the source's value: the one the manager's source image would give after
// pulling the block. Blocks of column or row 0 never pass (negative source positions are
// listed under them but lie outside them).
class CopyPenPassThrough {
 public:
  CopyPenPassThrough(const VekZPixelCopyMgr* mgr, const _VEKZRECT& area) : m_pMgr(mgr), m_Area(area) {}

  bool IsPassBlock(const VekZPoint& block) const {
    if (block.x < 1 || block.y < 1) return false;
    const _VEKZRECT r = VekZPixelCopyMgr::CalcBlockRect(block.x, block.y);
    if (r.left < m_Area.left || r.top < m_Area.top || r.right > m_Area.right || r.bottom > m_Area.bottom) return false;
    const int32_t index = m_pMgr->GetBlockIndex(block.x, block.y);
    return index < 0 ||
           (m_pMgr->GetSrcBlock(index) == nullptr && m_pMgr->GetWorkingTable().GetEntry(block.x, block.y) < 0);
  }
  // Whether (x, y) lies in a block that passes; the answer for the last block asked is kept.
  bool Contains(int32_t x, int32_t y) {
    if (x < m_Last.left || x >= m_Last.right || y < m_Last.top || y >= m_Last.bottom) {
      if (x < 0 || y < 0) return false;
      const VekZPoint block = VekZPixelCopyMgr::CalcBlock(x, y);
      m_Last = VekZPixelCopyMgr::CalcBlockRect(block.x, block.y);
      m_LastPasses = IsPassBlock(block);
    }
    return m_LastPasses;
  }
  // The block rectangle of the last Contains.
  const _VEKZRECT& LastBlock() const { return m_Last; }

 private:
  const VekZPixelCopyMgr* m_pMgr;
  _VEKZRECT m_Area;
  _VEKZRECT m_Last{0, 0, 0, 0};
  bool m_LastPasses = false;
};

// Single 6-byte pixels of a buffer through a few tiles kept locked for reading (sources of
// neighbouring targets sit in neighbouring tiles); tiles give way in turn.
class CopyPenTileReader {
 public:
  explicit CopyPenTileReader(VekZTccb* tccb)
      : m_Tiles{VekZTccbGetPixel(tccb), VekZTccbGetPixel(tccb), VekZTccbGetPixel(tccb), VekZTccbGetPixel(tccb)},
        m_RowBytes(tccb ? static_cast<size_t>(tccb->m_BlockWidth) * 6 : 0) {}
  // The pixel's bytes inside its locked tile, valid until the next call; null with *st set
  // to the tile lock's status.
  const unsigned char* Pixel(int32_t x, int32_t y, int16_t* st) {
    for (uint32_t i = 0; i < kTiles; ++i) {
      const uint32_t k = (m_Hit + i) & (kTiles - 1);
      const VekZTccbGetPixel& t = m_Tiles[k];
      if (t.m_pPixel && x >= t.m_Rect.left && x < t.m_Rect.right && y >= t.m_Rect.top && y < t.m_Rect.bottom) {
        m_Hit = k;
        return At(t, x, y);
      }
    }
    m_Hit = m_Next;
    m_Next = (m_Next + 1) & (kTiles - 1);
    VekZTccbGetPixel& t = m_Tiles[m_Hit];
    if ((*st = t.LockBlock(x, y)) != 0) return nullptr;
    // The sources of the next targets lie in the rows below in this tile: the whole tile is
    // asked for at once, instead of a wait for memory at each of its rows (tiles lie
    // anywhere in the page pool, where the processor's own prefetching does not follow).
    const size_t bytes = m_RowBytes * static_cast<size_t>(t.m_Rect.bottom - t.m_Rect.top);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(t.m_pPixel + off);
    return At(t, x, y);
  }
  // The rectangle of the tile the last Pixel answered from; its pixels stay where they are
  // until the next call of Pixel.
  const _VEKZRECT& LastTile() const { return m_Tiles[m_Hit].m_Rect; }
  size_t RowBytes() const { return m_RowBytes; }

 private:
  static constexpr uint32_t kTiles = 4;  // a power of 2
  const unsigned char* At(const VekZTccbGetPixel& t, int32_t x, int32_t y) const {
    return t.m_pPixel + static_cast<size_t>(y - t.m_Rect.top) * m_RowBytes + static_cast<size_t>(x - t.m_Rect.left) * 6;
  }
  VekZTccbGetPixel m_Tiles[kTiles];
  size_t m_RowBytes;  // of a tile
  uint32_t m_Hit = 0;
  uint32_t m_Next = 0;
};

// The pixels a target block reads where the cache holds them: the part of one locked tile
// inside one passing block, remembered after a lookup through the passing blocks and the
// tile reader, so that the next sources in that part (most of them: the sources of
// neighbouring targets are neighbours) are found by address alone.
class CopyPenSourceWindow {
 public:
  CopyPenSourceWindow(CopyPenPassThrough* pass, CopyPenTileReader* tiles) : m_pPass(pass), m_pTiles(tiles) {}
  // Forgets the window (the tiles it points into may go with the next lookup).
  void Clear() { m_Window = _VEKZRECT{0, 0, 0, 0}; }
  // The window after the last Find: its rectangle (empty after a miss), the address of its
  // pixel (left, top) and the bytes from one of its rows to the next.
  const _VEKZRECT& Rect() const { return m_Window; }
  const unsigned char* Corner() const { return m_pCorner; }
  size_t RowBytes() const { return m_RowBytes; }
  // The pixel's bytes when (x, y) lies in a passing block: *st 0 and a pointer valid until
  // the next lookup; null with *st 0 when it does not pass, or with the tile lock's status.
  const unsigned char* Find(int32_t x, int32_t y, int16_t* st) {
    if (x >= m_Window.left && x < m_Window.right && y >= m_Window.top && y < m_Window.bottom)
      return m_pCorner + static_cast<size_t>(y - m_Window.top) * m_RowBytes + static_cast<size_t>(x - m_Window.left) * 6;
    Clear();
    *st = 0;
    if (!m_pPass->Contains(x, y)) return nullptr;
    const unsigned char* px = m_pTiles->Pixel(x, y, st);
    if (!px) return nullptr;
    const _VEKZRECT& b = m_pPass->LastBlock();
    const _VEKZRECT& t = m_pTiles->LastTile();
    m_Window = _VEKZRECT{b.left > t.left ? b.left : t.left, b.top > t.top ? b.top : t.top,
                         b.right < t.right ? b.right : t.right, b.bottom < t.bottom ? b.bottom : t.bottom};
    m_RowBytes = m_pTiles->RowBytes();
    m_pCorner = px - (static_cast<size_t>(y - m_Window.top) * m_RowBytes + static_cast<size_t>(x - m_Window.left) * 6);
    return px;
  }

 private:
  CopyPenPassThrough* m_pPass;
  CopyPenTileReader* m_pTiles;
  _VEKZRECT m_Window{0, 0, 0, 0};
  const unsigned char* m_pCorner = nullptr;  // pixel (left, top) of the window
  size_t m_RowBytes = 0;
};

inline uint16_t CopyPenLoad16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void CopyPenStore16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Adds weight x source pixel to the sums of the three channels.
inline void CopyPenAddSource(int64_t* sum, const unsigned char* px, int64_t w) {
  sum[0] += w * CopyPenLoad16(px);
  sum[1] += w * CopyPenLoad16(px + 2);
  sum[2] += w * CopyPenLoad16(px + 4);
}

// Stores a blend: sum holds weight x source per channel, rest what the weights leave of
// 4096 (the target's own value takes that share when it is above 0).
inline void CopyPenStore(unsigned char* target, int64_t* sum, int64_t rest, bool diff) {
  if (rest > 0) {
    sum[0] += rest * CopyPenLoad16(target);
    sum[1] += rest * CopyPenLoad16(target + 2);
    sum[2] += rest * CopyPenLoad16(target + 4);
  }
  CopyPenStore16(target, CopyPenClamp(sum[0] >> 12));
  CopyPenStore16(target + 2, CopyPenClamp(sum[1] >> 12));
  CopyPenStore16(target + 4, CopyPenClamp(diff ? (70 * sum[2] / 100 + 5033164) >> 12 : sum[2] >> 12));
}

// What the blending of one target block works with: the records of the block opened in the
// manager, the part of the block inside the filled rectangle, the line reader and writer,
// and where source pixels come from.
struct CopyPenBlockFill {
  VekZPixelCopyMgr* mgr;
  VekZTccb* tccb;
  VekZProgress* progress;
  CopyPenLines* lines;
  CopyPenSourceWindow* window;  // sources read in place, when passThrough
  _VEKZRECT clip;
  int32_t records;  // of the open block
  bool passThrough;
  bool diff;
};

// Blends the records of the open block into the lines of the clip, record by record through
// the manager: the former form, kept as the reference of CopyPenBlendBlock (see
// VekEISFilterCopyPen::m_sPlainBlend). 0, kCancelled, or the failing step's status.
int16_t CopyPenBlendBlockPlain(const CopyPenBlockFill& f) {
  VekZPixelCopyMgr* mgr = f.mgr;
  CopyPenLines& lines = *f.lines;
  const _VEKZRECT& clip = f.clip;
  VekZProgress* progress = f.progress;
  int16_t st = 0;
  // One source pixel: from the cache where its block passes through, else from the
  // manager's source image (a block not listed for this target block reads as it did).
  // Null with the status on failure.
  unsigned char copied[6];
  auto fetch = [&](int16_t x, int16_t y, int16_t* status) -> const unsigned char* {
    if (f.passThrough) {
      const unsigned char* px = f.window->Find(x, y, status);
      if (px || *status != 0) return px;
    }
    return (*status = mgr->GetSrcPixel(x, y, copied)) == 0 ? copied : nullptr;
  };
  for (int32_t k = 0; k < f.records && st == 0; ++k) {
    const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK* record = mgr->GetNextPixelCopyData();
    if (!record) break;
    // The records a few targets on (a hint only: no byte there is read).
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(record) + 384));
    const int32_t x = record->x, y = record->y;
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
    if (!lines.IsOpen()) {
      if (progress && progress->IsCancel()) {
        st = kCancelled;
        break;
      }
      st = lines.Open(f.tccb, clip, y, 6);
    } else if (y > lines.CurrentY()) {
      // Asked once a line, not once a pixel.
      if (progress && progress->IsCancel()) {
        st = kCancelled;
        break;
      }
      st = lines.MoveTo(y);
    } else if (y < lines.CurrentY()) {
      continue;  // a line already written is not gone back to
    }
    if (st != 0) continue;
    unsigned char* target = lines.Line() + static_cast<size_t>(x - clip.left) * 6;
    // Sums in 64 bits: a table from outside may carry weights far above 4096.
    int64_t sum[3] = {0, 0, 0};
    int64_t weights = 0;
    const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK_SOURCE* s = record->Sources();
    for (int32_t j = 0; j < record->count; ++j) {
      const unsigned char* px = fetch(s[j].x, s[j].y, &st);
      if (!px) break;
      CopyPenAddSource(sum, px, s[j].weight);
      weights += s[j].weight;
    }
    if (st != 0) break;
    CopyPenStore(target, sum, 4096 - weights, f.diff);
  }
  return st;
}

// Where CopyPenBlendBlock finds a source pixel outside its window: the pixel (null with st
// on failure), and the source window's rectangle (empty when the pixel is not in one), the
// address of its pixel (left, top) and its row bytes.
struct CopyPenSourceAt {
  const unsigned char* px;
  _VEKZRECT win;
  const unsigned char* corner;
  size_t rowBytes;
  int16_t st;
};

// Looks a source pixel up through the source window when the block's sources pass through,
// else reads it from the manager's source image into copied. Kept out of line, so that the
// blending loop keeps its values in registers.
__attribute__((noinline)) CopyPenSourceAt CopyPenFindSource(const CopyPenBlockFill& f, int32_t x, int32_t y,
                                                            unsigned char* copied) {
  CopyPenSourceAt at{nullptr, _VEKZRECT{0, 0, 0, 0}, nullptr, 0, 0};
  if (f.passThrough) {
    at.px = f.window->Find(static_cast<int16_t>(x), static_cast<int16_t>(y), &at.st);
    if (at.px) {
      at.win = f.window->Rect();
      at.corner = f.window->Corner();
      at.rowBytes = f.window->RowBytes();
      return at;
    }
    if (at.st != 0) return at;
  }
  if ((at.st = f.mgr->GetSrcPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), copied)) == 0) at.px = copied;
  return at;
}

// The window of in-place sources and the open line, for CopyPenBlendQuietRun.
struct CopyPenQuiet {
  _VEKZRECT clip;
  unsigned char* line;  // the lines' buffer, holding line lineY of the clip
  int32_t lineY;
  _VEKZRECT win;
  const unsigned char* corner;
  size_t rowBytes;
  bool diff;
};

// Blends the records from the cursor on while they need nothing but the open line and the
// window: records outside the clip or above the line are passed over, as the blending loop
// passes them. Stops before the first record that needs more (a later line, a source outside
// the window, or a record that does not lie whole in the stream) and leaves the cursor
// there. Nothing here calls out, so that the walk keeps its values in registers; a record
// of one source takes its next offset from a branch, not from the count just read.
__attribute__((noinline)) void CopyPenBlendQuietRun(VekZPixelCopyMgr::RecordCursor* cursor, const CopyPenQuiet& q) {
  const unsigned char* const stream = cursor->stream;
  const int64_t size = cursor->size;
  int32_t pos = cursor->pos, left = cursor->left;
  if (!stream) return;
  // Copies: the stores into the line may alias anything reached through a pointer.
  const _VEKZRECT clip = q.clip, win = q.win;
  unsigned char* const line = q.line;
  const int32_t lineY = q.lineY;
  const unsigned char* const corner = q.corner;
  const size_t rowBytes = q.rowBytes;
  const bool diff = q.diff;
  for (; left > 0; --left) {
    if (pos < 0 || pos + int64_t{6} > size) break;
    const auto* record = reinterpret_cast<const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK*>(stream + pos);
    const int32_t x = record->x, y = record->y, n = record->count;
    if (n < 0 || pos + 6 + 6 * int64_t{n} > size) break;
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom || y < lineY) {
      pos += 6 + 6 * n;
      continue;
    }
    if (y > lineY) break;
    const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK_SOURCE* s = record->Sources();
    unsigned char* target = line + static_cast<size_t>(x - clip.left) * 6;
    if (n == 1) {
      const int32_t sx = s[0].x, sy = s[0].y;
      if (sx < win.left || sx >= win.right || sy < win.top || sy >= win.bottom) break;
      const unsigned char* px =
          corner + static_cast<size_t>(sy - win.top) * rowBytes + static_cast<size_t>(sx - win.left) * 6;
      int64_t sum[3] = {0, 0, 0};
      CopyPenAddSource(sum, px, s[0].weight);
      CopyPenStore(target, sum, 4096 - int64_t{s[0].weight}, diff);
      pos += 12;
      continue;
    }
    bool inside = true;
    for (int32_t j = 0; j < n && inside; ++j)
      inside = s[j].x >= win.left && s[j].x < win.right && s[j].y >= win.top && s[j].y < win.bottom;
    if (!inside) break;
    int64_t sum[3] = {0, 0, 0};
    int64_t weights = 0;
    for (int32_t j = 0; j < n; ++j) {
      const unsigned char* px = corner + static_cast<size_t>(s[j].y - win.top) * rowBytes +
                                static_cast<size_t>(s[j].x - win.left) * 6;
      CopyPenAddSource(sum, px, s[j].weight);
      weights += s[j].weight;
    }
    CopyPenStore(target, sum, 4096 - weights, diff);
    pos += 6 + 6 * n;
  }
  cursor->pos = pos;
  cursor->left = left;
}

// The same blend as CopyPenBlendBlockPlain, with the record position, the line and the
// window of in-place sources held in locals: the stores into the line may alias anything
// reached through a pointer, so state kept in the manager or the window would be read back
// from memory at every record. Out of line, so that its values have the registers.
__attribute__((noinline)) int16_t CopyPenBlendBlock(const CopyPenBlockFill& f) {
  VekZPixelCopyMgr::RecordCursor cursor = f.mgr->GetRecordCursor();
  const int32_t left = f.clip.left, top = f.clip.top, right = f.clip.right, bottom = f.clip.bottom;
  const bool diff = f.diff;
  unsigned char* line = nullptr;  // the lines' buffer once they are open
  int32_t lineY = 0;
  _VEKZRECT win{0, 0, 0, 0};
  const unsigned char* corner = nullptr;
  size_t rowBytes = 0;
  unsigned char copied[6];
  for (;;) {
    // Runs of records that need nothing but the line and the window go in one call.
    if (line) CopyPenBlendQuietRun(&cursor, CopyPenQuiet{f.clip, line, lineY, win, corner, rowBytes, diff});
    const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK* record = cursor.Next();
    if (!record) break;
    // The records a few targets on (a hint only: no byte there is read).
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(record) + 384));
    const int32_t x = record->x, y = record->y;
    if (x < left || x >= right || y < top || y >= bottom) continue;
    if (!line || y > lineY) {
      // Asked once a line, not once a pixel.
      if (f.progress && f.progress->IsCancel()) return kCancelled;
      const int16_t st = line ? f.lines->MoveTo(y) : f.lines->Open(f.tccb, f.clip, y, 6);
      if (st != 0) return st;
      line = f.lines->Line();
      lineY = y;
    } else if (y < lineY) {
      continue;  // a line already written is not gone back to
    }
    // Sums in 64 bits: a table from outside may carry weights far above 4096.
    int64_t sum[3] = {0, 0, 0};
    int64_t weights = 0;
    const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK_SOURCE* s = record->Sources();
    const int32_t count = record->count;
    for (int32_t j = 0; j < count; ++j) {
      const int32_t sx = s[j].x, sy = s[j].y;
      const unsigned char* px;
      if (sx >= win.left && sx < win.right && sy >= win.top && sy < win.bottom) {
        px = corner + static_cast<size_t>(sy - win.top) * rowBytes + static_cast<size_t>(sx - win.left) * 6;
      } else {
        const CopyPenSourceAt at = CopyPenFindSource(f, sx, sy, copied);
        if (!at.px) return at.st;
        px = at.px;
        win = at.win;
        corner = at.corner;
        rowBytes = at.rowBytes;
      }
      CopyPenAddSource(sum, px, s[j].weight);
      weights += s[j].weight;
    }
    CopyPenStore(line + static_cast<size_t>(x - left) * 6, sum, 4096 - weights, diff);
  }
  return 0;
}

}  // namespace

uint8_t VekEISFilterCopyPen::m_sPlainBlend = 0;

// ---- the base: a fixed copy of the upper-left region into the middle third ----

int32_t VekEISFilterCopyPenBase::GetObjectType() const { return kObjectType; }
uint8_t VekEISFilterCopyPenBase::IsFilteringCache() const { return 1; }

int16_t VekEISFilterCopyPenBase::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* reuseKey,
                                                VekZRect* area) const {
  const int16_t st = GetCacheManKeyFromSrc(key, reuseKey, area);
  if (st != 0 || !key) return st;
  const int32_t type = GetObjectType();
  if (type != 0) {
    key->SetINT32(type);
    key->SetINT32(0);
  } else {
    key->SetINT32(0);
    key->SetINT32(0x12345678);
  }
  if (reuseKey && !reuseKey->IsZero() && area && !area->IsEmpty()) {
    *reuseKey = VekZCacheManKey(0);
    *area = GetImageRect();
  }
  return st;
}

int16_t VekEISFilterCopyPenBase::ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect,
                                                    VekZProgress* progress) const {
  const _VEKZRECT v = GetImageValidRect();
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  const _VEKZRECT middle{v.left + w / 3, v.top + h / 3, v.left + 2 * w / 3, v.top + 2 * h / 3};
  const _VEKZRECT clip = CopyPenIntersect(rect, middle);
  if (VekZRect::IsEmpty(clip)) return 0;
  const int32_t dx = -w / 3, dy = -h / 3;
  const _VEKZRECT source{clip.left + dx, clip.top + dy, clip.right + dx, clip.bottom + dy};
  VekZObjContainer<VekZTccb> dup(CopyPenEmptyDup(tccb));
  if (!dup.PeekContents()) return -1;
  // Reading the source changes no state of this stage that a reader of it could see.
  int16_t st = const_cast<VekEISFilterCopyPenBase*>(this)->GetSrcImage(dup.PeekContents(), source, progress);
  if (st != 0) return st;
  return VekZTccbTools::BlockXFer(dup.PeekContents(), source, _VEKZPOINT{clip.left, clip.top}, tccb);
}

int16_t VekEISFilterCopyPenBase::GetSrcImage(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) {
  VekEImageServer* src = GetSrc();
  if (!src || !tccb) return -1;
  int16_t st = src->OpenSequentialRead(&rect, progress);
  if (st != 0) return st;
  VekZTccbPixelsIO writer;
  if ((st = writer.BeginAccess(tccb, 1, 1, &rect, 0)) != 0) {
    src->CloseSequentialRead();
    return st;
  }
  std::vector<unsigned char> line;
  const int64_t bytes = VekZRect::Width(rect) * tccb->m_BytesPerPixel;
  try {
    line.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
  } catch (const std::bad_alloc&) {
    st = -1;
  }
  for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y) {
    st = src->GetLine(line.data());
    if (st == 0) st = writer.SetPixels(line.data());
  }
  const int16_t ended = writer.EndAccess(nullptr);
  if (st == 0) st = ended;
  const int16_t closed = src->CloseSequentialRead();
  return st != 0 ? st : closed;
}

// ---- the copy-pen stage ----

int16_t VekEISFilterCopyPen::SetPixelCopyParam(const VekZPixelCopyParam& current, const VekZPixelCopyParam& previous,
                                               int32_t factor) {
  VekZObjContainer<VekZPixelCopyMgr> mgr(new (std::nothrow) VekZPixelCopyMgr());
  m_spMgr = mgr;  // the old manager goes with its source copy and readers
  if (mgr.PeekContents()) mgr.PeekContents()->Set(current, factor);

  const VekZPixelCopyMgr::VekZPixelCopyFastAccess* now = current.PeekContents();
  const bool hasNow = now && now->IsNonEmpty();
  m_Key = VekZCacheManKey(hasNow ? now->m_Key : VekZCacheManKey(0));
  m_Key.SetINT32(factor);

  const VekZPixelCopyMgr::VekZPixelCopyFastAccess* before = previous.PeekContents();
  if (!before || !before->IsNonEmpty()) {
    m_PreviousKey = VekZCacheManKey(0);
    return 0;
  }
  m_PreviousKey = before->m_Key;
  m_PreviousKey.SetINT32(factor);
  _VEKZRECT area = before->GetUpdateRect(now);
  if (factor > 1) {
    area = _VEKZRECT{CopyPenFloorDiv(area.left, factor), CopyPenFloorDiv(area.top, factor),
                     CopyPenCeilDiv(area.right, factor), CopyPenCeilDiv(area.bottom, factor)};
  }
  m_ChangedArea = area;
  return 0;
}

int16_t VekEISFilterCopyPen::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* reuseKey, VekZRect* area) const {
  const int16_t st = GetCacheManKeyFromSrc(key, reuseKey, area);
  if (st != 0 || !key || !m_spMgr.PeekContents()) return st;
  if (reuseKey && area) {
    if (!m_PreviousKey.IsZero() && (reuseKey->IsZero() || area->IsEmpty())) {
      // The output for the previous strokes over the unchanged source.
      *reuseKey = *key;
      reuseKey->SetKey(m_PreviousKey);
      *area = m_ChangedArea;
    } else if (!m_PreviousKey.IsZero()) {
      reuseKey->SetKey(m_PreviousKey);
      const _VEKZRECT& c = m_ChangedArea;
      _VEKZRECT u = *area;
      if (!VekZRect::IsEmpty(c)) {
        u = _VEKZRECT{u.left < c.left ? u.left : c.left, u.top < c.top ? u.top : c.top,
                      u.right > c.right ? u.right : c.right, u.bottom > c.bottom ? u.bottom : c.bottom};
      }
      *area = VekZRect::IsEmpty(u) ? VekZRect(0, 0, 0, 0) : VekZRect(u);
    } else {
      reuseKey->SetKey(m_Key);
    }
  }
  key->SetKey(m_Key);
  return st;
}

int16_t VekEISFilterCopyPen::ExecFilteringCache(VekZTccb* tccb, const _VEKZRECT& rect, VekZProgress* progress) const {
  VekZPixelCopyMgr* mgr = m_spMgr.PeekContents();
  if (!mgr || !tccb) return -1;
  int16_t st = 0;
  if (!mgr->IsInitialized() && (st = mgr->Initialize()) != 0) return st;
  if ((st = mgr->PrepareSourceCacheTccb(tccb)) != 0) return st;
  VekZTccb* srcImage = mgr->GetSourceTccb();
  // Source blocks are pulled from the source through the base's reader; that changes no
  // state of this stage a reader of it could see.
  auto* self = const_cast<VekEISFilterCopyPen*>(this);
  const VekEImageServer* src = GetSrc();
  const _VEKZRECT srcRect = src ? _VEKZRECT(src->GetImageRect()) : _VEKZRECT{0, 0, 0, 0};

  const int32_t p = tccb->m_BytesPerPixel;
  // Only 48-bit caches are blended; any other is left as it is, without pulling sources.
  if (p != 6) return 0;
  const VekZPoint first = VekZPixelCopyMgr::CalcBlock(rect.left, rect.top);
  const VekZPoint last = VekZPixelCopyMgr::CalcBlock(rect.right - 1, rect.bottom - 1);
  const bool diff = m_sDiffMode != 0;
  CopyPenPassThrough pass(mgr, CopyPenIntersect(rect, srcRect));
  CopyPenTileReader direct(tccb);
  CopyPenSourceWindow window(&pass, &direct);
  CopyPenLines lines;
  for (int32_t r = first.y; r <= last.y; ++r) {
    for (int32_t c = first.x; c <= last.x; ++c) {
      // A stop is reported as the cache's cancel status, never as a finished fill: the cache
      // would keep the pixels not yet blended as the stage's output.
      if (progress && progress->IsCancel()) return kCancelled;
      const int32_t b = mgr->GetBlockIndex(c, r);
      const VekZPixelCopyMgr::VekZPixelCopySrcBlock* sources = b < 0 ? nullptr : mgr->GetSrcBlock(b);
      if (!sources) continue;
      // Source blocks that hold no target and lie inside the filled rectangle are read where
      // the cache holds them; the others are copied into the manager's source image first.
      bool passThrough = true;
      for (int32_t i = 0; i < sources->GetNum() && passThrough; ++i) {
        const VekZPoint* block = sources->GetValue(i);
        passThrough = block && pass.IsPassBlock(*block);
      }
      for (int32_t i = 0; i < sources->GetNum() && !passThrough; ++i) {
        const VekZPoint* block = sources->GetValue(i);
        if (!block || mgr->IsValidOnCacheTccb(*block)) continue;
        // Only the part of a source block inside the image can be pulled.
        const _VEKZRECT want = CopyPenIntersect(VekZPixelCopyMgr::CalcBlockRect(block->x, block->y), srcRect);
        if (!VekZRect::IsEmpty(want) && (st = self->GetSrcImage(srcImage, want, progress)) != 0) return st;
        if ((st = mgr->UpdateCacheTccbBlock(*block)) != 0) return st;
      }
      int32_t n = 0;
      if ((st = mgr->OpenBlockAccess(b, &n)) != 0) {
        mgr->CloseBlockAccess();  // a block left open would refuse every later fill
        return st;
      }
      const _VEKZRECT clip = CopyPenIntersect(VekZPixelCopyMgr::CalcBlockRect(c, r), rect);
      const CopyPenBlockFill fill{mgr, tccb, progress, &lines, &window, clip, n, passThrough, diff};
      st = m_sPlainBlend ? CopyPenBlendBlockPlain(fill) : CopyPenBlendBlock(fill);
      const int16_t closed = mgr->CloseBlockAccess();
      if ((st == 0 || st == kCancelled) && lines.IsOpen()) {
        const int16_t flushed = lines.Flush();
        if (st == 0) st = flushed;
      }
      const int16_t ended = lines.End();
      if (st == 0) st = ended;
      if (st == 0 && closed != 0) st = closed;
      if (st != 0) return st;
    }
  }
  return 0;
}
