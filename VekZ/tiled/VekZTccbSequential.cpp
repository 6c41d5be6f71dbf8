/*
 * Gives line-by-line access to a rectangle of a tiled buffer by keeping one row of blocks in a
 * contiguous line buffer. A reader loads that row from the blocks when the next line leaves it; a
 * writer collects lines there and sends the row to the blocks when a line past it is asked for or
 * when the access finishes. m_LinesDone and m_BufferedRow tie the two together: the first says
 * which line comes next, the second which line the buffer starts at. The transfer function at the
 * top merges written lines into pages and reports changes, so that untouched pages can be unlocked
 * as unmodified.
 */
#include "VekZTccbSequential.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZColorBlend.h"
#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbRow.h"
#include "VekZTccbSection.h"

namespace {

// Takes the place of a null fillPixel, so the filling modes then write zero bytes.
const unsigned char default_pixel[4] = {0, 0, 0, 0};

// Read once for each row of blocks written, so a change also reaches writers already begun, from
// their next row on.
bool g_ShareRepeatedBlocks = true;

// Whether two whole blocks of the line buffer (rows stride bytes apart) hold the same bytes.
bool SameBufferedBlock(const unsigned char* a, const unsigned char* b, size_t rowBytes, size_t stride, int32_t rows) {
  // Blocks lie side by side in the line buffer, so the bytes between rowBytes and stride belong to
  // other blocks and must stay out of the comparison.
  for (int32_t k = 0; k < rows; ++k)
    if (std::memcmp(a + size_t(k) * stride, b + size_t(k) * stride, rowBytes) != 0) return false;
  return true;
}

// n pixels of bytesPerPixel bytes, each pixel, from to on.
void FillPixels(unsigned char* to, const unsigned char* pixel, int32_t bytesPerPixel, size_t n) {
  if (bytesPerPixel == 4) {
    uint32_t word;
    std::memcpy(&word, pixel, 4);
    for (size_t i = 0; i < n; ++i) std::memcpy(to + i * 4, &word, 4);
    return;
  }
  for (size_t i = 0; i < n; ++i) std::memcpy(to + i * size_t(bytesPerPixel), pixel, size_t(bytesPerPixel));
}

// Whether rows rows of rowBytes bytes (stride bytes apart) from a all repeat pixel.
bool BlockHoldsPixel(const unsigned char* a, const unsigned char* pixel, int32_t bytesPerPixel, size_t rowBytes,
                     size_t stride, int32_t rows) {
  for (int32_t k = 0; k < rows; ++k) {
    const unsigned char* row = a + size_t(k) * stride;
    for (size_t i = 0; i < rowBytes; i += size_t(bytesPerPixel))
      if (std::memcmp(row + i, pixel, size_t(bytesPerPixel)) != 0) return false;
  }
  return true;
}

// Copies from the first difference on; 1 when something differed.
uint8_t CopySkippingEqual(unsigned char* d, const unsigned char* s, size_t bytes) {
  // Looking for the first difference before writing lets an equal destination stay untouched and
  // be reported as unchanged.
  size_t i = 0;
  while (i < bytes && d[i] == s[i]) ++i;
  if (i == bytes) return 0;
  std::memcpy(d + i, s + i, bytes - i);
  return 1;
}

}  // namespace

// Works on count pixels in place and answers whether the page must be marked as modified;
// WriteBlockFromBuff gathers these answers over the lines of a block. The copying modes compare
// first and can answer 0, while the filling and blending modes answer 1 without comparing.
uint8_t VekZTccb::TransferPixelBlock(void* dst, const void* src, int32_t count, uint32_t mode, int32_t bytesPerPixel,
                                     const void* fillPixel, VekZColorBlend* blend) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  const auto* f = fillPixel ? static_cast<const unsigned char*>(fillPixel) : default_pixel;
  const int64_t n = count > 0 ? count : 0;
  // These modes are worked out for 4-byte pixels only. With another pixel size they leave the
  // destination alone and answer 0, and the remaining modes become a plain byte copy.
  const bool special = mode == 0x01 || mode == 0x04 || mode == 0x10 || mode == 0x33 || mode == 0x40 ||
                       mode == 0x44 || mode == 0x55 || mode == 0x60;
  if (bytesPerPixel != 4) {
    if (special || n == 0 || bytesPerPixel <= 0) return 0;
    return CopySkippingEqual(d, s, static_cast<size_t>(n) * bytesPerPixel);
  }
  switch (mode) {
    case 0x01: {  // colour from the source, alpha kept
      // Only the leading pixels of equal colour are skipped; from the first difference on, each
      // colour is written without another comparison.
      int64_t i = 0;
      while (i < n && std::memcmp(d + i * 4, s + i * 4, 3) == 0) ++i;
      if (i == n) return 0;
      for (; i < n; ++i) std::memcpy(d + i * 4, s + i * 4, 3);
      return 1;
    }
    case 0x04:
      for (int64_t i = 0; i < n; ++i) std::memcpy(d + i * 4, f, 3);
      return 1;
    case 0x10: {  // alpha from the source, colour kept
      int64_t i = 0;
      while (i < n && d[i * 4 + 3] == s[i * 4 + 3]) ++i;
      if (i == n) return 0;
      for (; i < n; ++i) d[i * 4 + 3] = s[i * 4 + 3];
      return 1;
    }
    case 0x33:
      for (int64_t i = 0; i < n; ++i)
        VekZColorBlend::ComposeOver(reinterpret_cast<const _VEKZPIXEL32*>(s)[i], reinterpret_cast<_VEKZPIXEL32*>(d)[i]);
      return 1;
    case 0x40:
      for (int64_t i = 0; i < n; ++i) d[i * 4 + 3] = f[3];
      return 1;
    case 0x44:
      for (int64_t i = 0; i < n; ++i) std::memcpy(d + i * 4, f, 4);
      return 1;
    case 0x55:
      if (blend && n > 0)
        blend->BlendWithAlpha(reinterpret_cast<const _VEKZPIXEL32*>(s), reinterpret_cast<_VEKZPIXEL32*>(d),
                              static_cast<int32_t>(n));
      return 1;
    case 0x60: {
      uint8_t changed = 0;
      for (int64_t i = 0; i < n; ++i) {
        // Source alpha scales the destination alpha, rounded down: 200 under a source alpha of 128
        // becomes 200 * 128 / 255 = 100. A source alpha of 255 would leave the value as it is, so
        // such pixels do not count as a change.
        const uint32_t sa = s[i * 4 + 3];
        if (sa == 255) continue;
        d[i * 4 + 3] = static_cast<unsigned char>(d[i * 4 + 3] * sa / 255);
        changed = 1;
      }
      return changed;
    }
    // Mode 0x11 has no case of its own and ends here, which is why WriteBlockFromBuff may replace
    // it by a plain copy for whole blocks.
    default: {  // the whole pixel; leading equal pixels skipped
      int64_t i = 0;
      while (i < n && std::memcmp(d + i * 4, s + i * 4, 4) == 0) ++i;
      if (i == n) return 0;
      std::memcpy(d + i * 4, s + i * 4, static_cast<size_t>(n - i) * 4);
      return 1;
    }
  }
}

// Null for an empty rectangle or when memory runs out. The caller hands the object back through
// EndSequentialAccess. fillPixel and blend are kept as pointers, so both must outlive the access.
VekZTccbSequential* VekZTccb::BeginSequentialAccess(const _VEKZRECT& rect, uint8_t write, uint8_t optimize,
                                                    uint8_t compare, uint32_t mode, const unsigned char* fillPixel,
                                                    VekZColorBlend* blend) {
  if (static_cast<int64_t>(rect.right) - rect.left <= 0 || static_cast<int64_t>(rect.bottom) - rect.top <= 0)
    return nullptr;
  if (write && m_pSection) {
    VekZStBlock<VekZBlockSemaphore> lock(m_Lock);
    VekZMemVirtual* store = GetStore();
    // The estimate is in whole pages, rounded down: 1000 x 1000 pixels of 4 bytes with pages of
    // 65536 bytes give 4000000 / 65536 = 61.
    const int64_t bytes = (static_cast<int64_t>(rect.right) - rect.left) * (static_cast<int64_t>(rect.bottom) - rect.top) *
                          m_BytesPerPixel;
    if (store) m_pSection->PrepareVirtualMemory(static_cast<int32_t>(bytes / store->GetPageSize()));
  }
  return new (std::nothrow) VekZTccbSequential(this, rect, write, optimize, compare, mode, fillPixel, blend);
}

// Finish is called before the delete because the destructor drops its status. A null seq gives 0,
// so the result of a failed begin can be passed in.
int16_t VekZTccb::EndSequentialAccess(VekZTccbSequential* seq) {
  if (!seq) return 0;
  int16_t st = seq->Finish();
  delete seq;
  return st;
}

VekZTccbSequential::VekZTccbSequential(VekZTccb* tccb, const _VEKZRECT& rect, uint8_t write, uint8_t optimize,
                                       uint8_t compare, uint32_t mode, const unsigned char* fillPixel,
                                       VekZColorBlend* blend)
    : m_pTccb(tccb),
      m_Rect(rect),
      m_bWrite(write),
      m_Optimize(optimize),
      m_bCompare(compare),
      m_Mode(mode),
      m_pFillPixel(fillPixel),
      m_pBlend(blend),
      m_BlockWidth(tccb->m_BlockWidth),
      m_BlockHeight(tccb->m_BlockHeight),
      m_RectWidth(rect.right - rect.left),
      m_BytesPerPixel(tccb->m_BytesPerPixel) {
  // The rectangle is widened to whole block columns. With left 300, right 600 and blocks 256 wide,
  // the columns are 1 up to but not including 3, a buffer line is 512 pixels wide and the
  // rectangle starts 44 pixels into it.
  m_BlockLeft = VekZTccbFloorDiv(rect.left, m_BlockWidth);
  m_BlockTop = VekZTccbFloorDiv(rect.top, m_BlockHeight);
  // right is exclusive, so the last pixel inside decides: a right edge of 512 ends with column 1
  // and does not pull in column 2.
  m_BlockRight = VekZTccbFloorDiv(rect.right - 1, m_BlockWidth) + 1;
  m_BlockBottom = VekZTccbFloorDiv(rect.bottom - 1, m_BlockHeight) + 1;
  m_RowWidth = (m_BlockRight - m_BlockLeft) * m_BlockWidth;
  m_XOffset = rect.left - m_BlockLeft * m_BlockWidth;
}

// Finish does nothing the second time, so this call matters only for an object deleted without
// EndSequentialAccess; its status is then lost.
VekZTccbSequential::~VekZTccbSequential() {
  Finish();
  delete[] m_pBuffer;
}

// The bytes are not initialised, and a writer never loads the old pixels. What lies outside the
// rectangle is therefore meaningless and must not reach a page.
bool VekZTccbSequential::AllocBuffer() {
  if (m_pBuffer) return true;
  const size_t bytes = static_cast<size_t>(m_RowWidth) * m_BlockHeight * m_BytesPerPixel;
  m_pBuffer = new (std::nothrow) unsigned char[bytes];
  return m_pBuffer != nullptr;
}

// Blocks are read only when the line wanted lies outside the buffered row, so rows of blocks
// passed over by SkipLine cost no page access.
unsigned char* VekZTccbSequential::GetLine() {
  if (m_bWrite) return nullptr;
  const int32_t y = m_Rect.top + m_LinesDone;
  if (!m_pBuffer) {
    if (!AllocBuffer()) return nullptr;
    if (ReadBlockToBuff(y)) return nullptr;
  } else if (y >= m_BufferedRow + m_BlockHeight || y < m_BufferedRow) {
    if (ReadBlockToBuff(y)) return nullptr;
  }
  ++m_LinesDone;
  const size_t rowBytes = static_cast<size_t>(m_RowWidth) * m_BytesPerPixel;
  return m_pBuffer + (y - m_BufferedRow) * rowBytes + static_cast<size_t>(m_XOffset) * m_BytesPerPixel;
}

int16_t VekZTccbSequential::ReadBlockToBuff(int32_t y) {
  const int32_t r = VekZTccbFloorDiv(y, m_BlockHeight);
  m_BufferedRow = r * m_BlockHeight;
  const size_t blockRow = static_cast<size_t>(m_BlockWidth) * m_BytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(m_RowWidth) * m_BytesPerPixel;
  for (int32_t c = m_BlockLeft; c < m_BlockRight; ++c) {
    VekZTccbPixelBlock pb;
    if (m_pTccb->LockPixelBlockForReference(&pb, c, r)) return VEKZ_ERR_TCCB_PAGE_LOCK;
    // Neighbouring blocks start blockRow bytes apart while lines are rowBytes apart, which makes
    // each line of the buffer continuous across the block columns.
    unsigned char* to = m_pBuffer + static_cast<size_t>(c - m_BlockLeft) * blockRow;
    VekZTccbCopyRows(to, rowBytes, pb.m_pPixel, blockRow, blockRow, static_cast<size_t>(m_BlockHeight));
    int16_t st = m_pTccb->UnlockPixelBlock(&pb, 0);
    if (st) return st;
  }
  return 0;
}

int32_t VekZTccbSequential::SkipLine(int32_t n) {
  if (m_bWrite || n <= 0) return 0;
  // Skipping only moves the line counter; the next GetLine notices when it has left the buffered
  // row.
  const int32_t left = (m_Rect.bottom - m_Rect.top) - m_LinesDone;
  const int32_t skipped = n < left ? n : left;
  m_LinesDone += skipped;
  return skipped;
}

// A writer's line buffer, made at the first line: 0, or SetLine's statuses.
int16_t VekZTccbSequential::PrepareWrite() {
  if (!m_bWrite) return VEKZ_ERR_TCCB_WRITE_TO_READER;
  if (!m_pBuffer) {
    if (!AllocBuffer()) return VEKZ_ERR_NO_MEMORY;
    // The buffer starts at a block boundary, not at the rectangle: top 300 with blocks 256 high
    // gives 256, and the first 44 buffer lines stay unused.
    m_BufferedRow = VekZTccbFloorDiv(m_Rect.top, m_BlockHeight) * m_BlockHeight;
  }
  return 0;
}

int16_t VekZTccbSequential::LinePlace(int32_t k, unsigned char** place) {
  *place = nullptr;
  const int16_t ready = PrepareWrite();
  if (ready) return ready;
  const int32_t y = m_Rect.top + m_LinesDone;
  if (y >= m_Rect.bottom || k < 0) return 0;
  // Writing the row moves m_BufferedRow on by one block height, so the place worked out below
  // already belongs to the new row.
  if (y >= m_BufferedRow + m_BlockHeight) {
    int16_t st = WriteBlockFromBuff();
    if (st) return st;
  }
  const int64_t line = int64_t{y} + k;
  if (line >= m_Rect.bottom || line >= int64_t{m_BufferedRow} + m_BlockHeight) return 0;
  const size_t rowBytes = static_cast<size_t>(m_RowWidth) * m_BytesPerPixel;
  *place = m_pBuffer + static_cast<size_t>(line - m_BufferedRow) * rowBytes +
           static_cast<size_t>(m_XOffset) * m_BytesPerPixel;
  return 0;
}

int16_t VekZTccbSequential::SetLine(const void* pixels) {
  const int16_t ready = PrepareWrite();
  if (ready) return ready;
  const int32_t y = m_Rect.top + m_LinesDone;
  m_pTccb->UpdateValidRect(_VEKZRECT{m_Rect.left, y, m_Rect.right, y + 1});
  // A full row is written when the first line past it arrives, not when its last line is taken.
  // The final row therefore waits for Finish.
  if (y >= m_BufferedRow + m_BlockHeight) {
    int16_t st = WriteBlockFromBuff();
    if (st) return st;
  }
  // Counted only after a successful row write, and before the null test, so that a line made in
  // place through LinePlace advances the access too.
  ++m_LinesDone;
  if (pixels) {
    const size_t rowBytes = static_cast<size_t>(m_RowWidth) * m_BytesPerPixel;
    std::memcpy(m_pBuffer + (y - m_BufferedRow) * rowBytes + static_cast<size_t>(m_XOffset) * m_BytesPerPixel, pixels,
                static_cast<size_t>(m_RectWidth) * m_BytesPerPixel);
  }
  return 0;
}

int16_t VekZTccbSequential::SetFillBlocks(int32_t first, int32_t last, const void* pixel) {
  const int16_t ready = PrepareWrite();
  if (ready) return ready;
  const int32_t columns = m_BlockRight - m_BlockLeft;
  const int32_t y = m_Rect.top + m_LinesDone;
  if (!pixel || first < 0 || last > columns || first > last || m_BytesPerPixel <= 0 ||
      m_BytesPerPixel > int32_t(sizeof m_FillRowPixel) || y >= m_Rect.bottom)
    return VEKZ_ERR_BAD_ARGUMENT;
  // The marks belong to the row of the next line: a row that is complete is written first.
  if (y >= m_BufferedRow + m_BlockHeight) {
    const int16_t st = WriteBlockFromBuff();
    if (st) return st;
  }
  if (first == last) return 0;
  // The number of columns is fixed for the whole access, so the marks are allocated once and
  // afterwards only cleared.
  if (m_FillColumns.size() != size_t(columns)) {
    try {
      m_FillColumns.assign(size_t(columns), 0);
    } catch (const std::bad_alloc&) {
      return VEKZ_ERR_NO_MEMORY;
    }
  }
  std::fill(m_FillColumns.begin() + first, m_FillColumns.begin() + last, uint8_t{1});
  std::memcpy(m_FillRowPixel, pixel, size_t(m_BytesPerPixel));
  m_bFillMarked = true;
  return 0;
}

// Sends the lines taken of the buffered row to its blocks, then moves the buffer on to the next
// row. Callers must not have counted a line past this row yet, since the block row is derived from
// m_LinesDone.
int16_t VekZTccbSequential::WriteBlockFromBuff() {
  int32_t first, count;
  if (m_Rect.top >= m_BufferedRow) {
    // The rectangle begins inside this row. With top 300, blocks 256 high and the buffer at 256,
    // first is 44 and a full row has 212 lines.
    first = m_Rect.top - m_BufferedRow;
    count = m_LinesDone;
  } else {
    first = 0;
    // Later rows start at their block's first line: with top 300, the buffer at 512 and 300 lines
    // done, count is 88. It is 0 when LinePlace or SetFillBlocks has written the previous row and
    // no line followed, and no pixel is then transferred.
    count = m_Rect.top + m_LinesDone - m_BufferedRow;
  }
  if (count > m_BlockHeight - first) count = m_BlockHeight - first;
  // The last line taken names the row: 300 + 212 - 1 = 511 lies in block row 1, whereas the line
  // after it would already name row 2.
  const int32_t row = VekZTccbFloorDiv(m_Rect.top + m_LinesDone - 1, m_BlockHeight);
  VekZTccbSection* section = m_pTccb->m_pSection;
  if (section) {
    VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
    section->PrepareVirtualMemory(m_BlockRight - m_BlockLeft);
  }
  const size_t rowBytes = static_cast<size_t>(m_RowWidth) * m_BytesPerPixel;
  const size_t blockRow = static_cast<size_t>(m_BlockWidth) * m_BytesPerPixel;
  const int32_t B = m_BytesPerPixel;
  int16_t st = 0;
  int64_t w = m_RectWidth;
  // With merging, a whole block that repeats the whole block written just before it takes
  // that block's page: the pages the merging would leave, without a page written, coded and
  // compared for each repeat. previous is that block's page (-1: none to share).
  const bool share = g_ShareRepeatedBlocks && (m_Optimize == 1 || m_Optimize == 2);
  int32_t previous = -1;
  size_t previousAt = 0;
  // Marked blocks hold the row's fill pixel: whole ones are compared and written from it,
  // the others have their part of the buffer filled first.
  const unsigned char* fill = m_FillRowPixel;
  bool previousFill = false;
  for (int32_t c = m_BlockLeft; st == 0 && c < m_BlockRight && w > 0; ++c) {
    const int32_t start = c == m_BlockLeft ? m_XOffset : 0;
    // With 300 pixels to write at offset 44 in blocks 256 wide, the first block takes 212 and the
    // second the remaining 88.
    const int32_t n = static_cast<int32_t>(w < m_BlockWidth - start ? w : m_BlockWidth - start);
    const size_t bufferAt = static_cast<size_t>(c - m_BlockLeft) * blockRow + static_cast<size_t>(start) * B;
    const bool isFill = IsFillColumn(c);
    VekZTccbPixelBlock pb;
    // Only a block covered completely, by plain copy and without a compare request, is replaced as
    // a whole. Its old pixels are then not needed, which is also what allows another page to be
    // put in its place.
    if (n == m_BlockWidth && first == 0 && count == m_BlockHeight && !m_bCompare && m_Mode == 0x11) {
      if (previous >= 0) {
        // Two marked blocks are equal without a look, as a row has one fill pixel. When just one
        // is marked, its buffer part was left unmade, so the other block's bytes are tested
        // against the pixel instead.
        bool same;
        if (isFill && previousFill)
          same = true;
        else if (isFill || previousFill)
          same = BlockHoldsPixel(m_pBuffer + (isFill ? previousAt : bufferAt), fill, B, blockRow, rowBytes,
                                 m_BlockHeight);
        else
          same = SameBufferedBlock(m_pBuffer + previousAt, m_pBuffer + bufferAt, blockRow, rowBytes, m_BlockHeight);
        // After sharing, previous stays as it is, because its page and bytes also describe this
        // block. If the page cannot be taken, the block is written below.
        if (same && TakePage(c, row, previous)) {
          w -= n;
          continue;
        }
      }
      st = m_pTccb->LockPixelBlockForModify(&pb, c, row, 1);
      if (st) break;
      if (isFill)
        FillPixels(pb.m_pPixel, fill, B, static_cast<size_t>(m_BlockWidth) * static_cast<size_t>(m_BlockHeight));
      else
        VekZTccbCopyRows(pb.m_pPixel, blockRow, m_pBuffer + bufferAt, rowBytes, blockRow,
                         static_cast<size_t>(m_BlockHeight));
      st = m_pTccb->UnlockPixelBlock(&pb, 1);
      if (share && st == 0) {
        VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
        // The handle is looked up once the block is written and unlocked, so later blocks share
        // the page the map holds by then.
        previous = m_pTccb->GetBlock(c, row);
        previousAt = bufferAt;
        previousFill = isFill;
      }
    } else {
      // The transfer modes take their source from the line buffer, so the marked part must really
      // exist there; just the lines and pixels about to be transferred are filled.
      if (isFill)
        for (int32_t k = first; k < first + count; ++k)
          FillPixels(m_pBuffer + k * rowBytes + bufferAt, fill, B, static_cast<size_t>(n));
      st = m_pTccb->LockPixelBlockForModify(&pb, c, row, 0);
      if (st) break;
      // One changed line is enough to mark the page; when no line reports a change, the block is
      // unlocked as unmodified.
      uint8_t changed = 0;
      for (int32_t k = first; k < first + count; ++k)
        changed |= VekZTccb::TransferPixelBlock(pb.m_pPixel + k * blockRow + static_cast<size_t>(start) * B,
                                                m_pBuffer + k * rowBytes + bufferAt, n, m_Mode, B, m_pFillPixel,
                                                m_pBlend);
      st = m_pTccb->UnlockPixelBlock(&pb, changed);
    }
    w -= n;
  }
  // Moves on even when a block failed, so the row is not sent a second time; the failure is
  // reported through st.
  m_BufferedRow += m_BlockHeight;
  if (m_bFillMarked) {
    std::fill(m_FillColumns.begin(), m_FillColumns.end(), uint8_t{0});
    m_bFillMarked = false;
  }
  if (st == 0 && (m_Optimize == 1 || m_Optimize == 2))
    OptimizeRect(_VEKZRECT{m_BlockLeft * m_BlockWidth, row * m_BlockHeight, m_BlockRight * m_BlockWidth,
                           (row + 1) * m_BlockHeight});
  return st;
}

bool VekZTccbSequential::TakePage(int32_t c, int32_t row, int32_t handle) {
  VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
  VekZMemVirtual* store = m_pTccb->GetStore();
  if (!store) return false;
  const int32_t old = m_pTccb->GetBlock(c, row);
  // The block already refers to this page, and another reference would have no block to release
  // it.
  if (old == handle) return true;
  // A page locked elsewhere is left to the plain write, which does not take it away.
  if (old >= 0 && store->GetHandleInfo(old).m_LockCount != 0) return false;
  // The new reference is taken before the map changes, and the old page is freed only after the
  // map has let it go. A failure at either step thus leaves the block with its own page.
  const int32_t shared = store->Dup(handle);
  if (shared < 0) return false;
  if (m_pTccb->SetBlock(c, row, shared) != 0) {
    store->Free(shared);
    return false;
  }
  if (old >= 0) store->Free(old);
  return true;
}

void VekZTccbSequential::SetShareRepeatedBlocks(bool on) { g_ShareRepeatedBlocks = on; }

bool VekZTccbSequential::GetShareRepeatedBlocks() { return g_ShareRepeatedBlocks; }

void VekZTccbSequential::OptimizeRect(const _VEKZRECT& rect) {
  VekZTccbSection* section = m_pTccb->m_pSection;
  if (!section) return;
  // Section before buffer, the one lock order of the tiled buffers.
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  VekZStBlock<VekZBlockSemaphore> lock(m_pTccb->GetLock());
  section->Optimize(m_pTccb, nullptr, &rect, 1, m_Optimize == 2 ? 1 : 0, nullptr, nullptr);
}

int16_t VekZTccbSequential::Finish() {
  if (m_bFinished) return 0;
  // Set before any work, so the destructor's call after EndSequentialAccess neither writes nor
  // merges again.
  m_bFinished = true;
  if (!m_bWrite) return 0;
  int16_t st = 0;
  if (m_pBuffer && m_LinesDone > 0) st = WriteBlockFromBuff();
  // Covers the whole rectangle, whereas the merging in WriteBlockFromBuff looks at one row of
  // blocks at a time.
  if (m_Optimize == 1 || m_Optimize == 2) OptimizeRect(m_Rect);
  return st;
}
