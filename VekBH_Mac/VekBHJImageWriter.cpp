/*
 * Turns decoded component samples (signed, two fractional bits, centred on 0) into finished
 * pixels: blue-green-red rows, planar YCbCr bytes, interleaved 16-bit YCbCr, or 4-byte pixels in a
 * tiled buffer. The three row writers hold a single band of lines. Units lying side by side fill
 * the same rows, and each put restarts the ready count, so the caller puts the whole band, drains
 * it with LRead and then starts the next. The tiled writer stores straight into the buffer
 * instead, keeping the current block locked between units until another block is needed or End is
 * called. Units are clipped to the output size, while their full width remains the step between
 * source rows.
 */
#include "VekBHJImageWriter.h"

#include <algorithm>
#include <cstring>

#include "VekBHJSimd.h"
#include "VekBHXfer.h"
#include "VekZTccbSequential.h"

namespace {

// Sums table entries rather than multiplying: row 0 gives the luma term, row 4 the blue part of
// Cb, rows 1 and 2 the green parts of Cb and Cr, row 3 the red part of Cr. Clamp must come before
// the narrowing cast, or a sum outside 0..255 would wrap. Bytes are stored blue, green, red.
inline void WriterYccPixel(uint8_t* dst, int32_t y, int32_t cb, int32_t cr) {
  const int32_t(*t)[4096] = VekBHJCompToRGB::m_yccrgbtable;
  const int32_t yy = t[0][VekBHJTableIndex(y)];
  const int32_t b = VekBHJTableIndex(cb), r = VekBHJTableIndex(cr);
  dst[0] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[4][b]));
  dst[1] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[1][b] + t[2][r]));
  dst[2] = static_cast<uint8_t>(VekBHJCompToRGB::Clamp(yy + t[3][r]));
}

// Drops the two fractional bits and undoes the level shift. The division truncates toward zero: -3
// gives 128, 508 gives 255, and 512 gives 256, which is clamped to 255.
inline uint8_t WriterSampleByte(int32_t s) {
  const int32_t v = s / 4 + 128;
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// An output size of zero or less means no scaled size was set, so the image's own size applies.
// Width and height are decided separately.
int32_t WriterOutputWidth(const VEKBHJIMAGEINFO* info) { return info->outputWidth > 0 ? info->outputWidth : info->width; }
int32_t WriterOutputHeight(const VEKBHJIMAGEINFO* info) {
  return info->outputHeight > 0 ? info->outputHeight : info->height;
}

// Clips a unit: n columns and r rows inside the image; false when nothing is left.
inline bool WriterClip(int32_t x, int32_t y, int32_t w, int32_t h, int32_t width, int32_t height, int32_t* n,
                       int32_t* r) {
  *n = std::min(w, width - x);
  *r = std::min(h, height - y);
  // Zero rows still pass: the caller's row loops then do nothing and its ready count becomes 0. A
  // negative row count, or no columns, makes the caller return with its earlier lines untouched.
  return !(*n <= 0 || *r < 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
VekBHJImageWriter::VekBHJImageWriter(const char* password) {
  if (password && *password) {
    m_password = password;
    m_hasPassword = true;
  }
}

// The table is owned here; SetMCUInfo of the tiled writer allocates it and replaces it.
VekBHJImageWriter::~VekBHJImageWriter() { delete[] m_pXferTable; }

// Width and height arrive in blocks of 8 samples, so 2 x 2 is stored as 16 x 16 pixels.
void VekBHJImageWriter::SetMCUInfo(int32_t columns, int32_t rows, int32_t width, int32_t height) {
  m_mcuColumns = columns;
  m_mcuRows = rows;
  m_mcuPixelWidth = width * 8;
  m_mcuPixelHeight = height * 8;
}

// The copy is made while the lock is held, so the caller can use its string after the lock is
// gone.
std::string VekBHJImageWriter::GetPassword() {
  VekZStBlock<VekZSemaphore> lock(m_passwordLock);
  return m_password;
}

// ---------------------------------------------------------------------------------------
VekBHJDIBWriter::VekBHJDIBWriter(VEKBHJIMAGEINFO* info)
    : m_width(WriterOutputWidth(info)), m_height(WriterOutputHeight(info)), m_toRGB(info) {
  m_colorKind = info->colorKind;
  // The pitch covers the width rounded up to 16 pixels plus 4 spare bytes, which leaves room for a
  // full 16-pixel unit at the right edge. A width of 100 gives 112 * 3 + 4 = 340 bytes a row, of
  // which LRead copies the first 300.
  m_pitch = ((std::max(m_width, 0) + 15) & ~15) * 3 + 4;
  m_lineLength = std::max(m_width, 0) * 3;
  EnsureRows(16);
}

// The buffer grows and is not shrunk. Growing can move it, so a pointer from NextLine must not be
// kept across a put.
void VekBHJDIBWriter::EnsureRows(int32_t rows) {
  if (rows <= m_rowCapacity) return;
  m_rows.resize(static_cast<size_t>(rows) * static_cast<size_t>(m_pitch));
  m_rowCapacity = rows;
}

void VekBHJDIBWriter::PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
  int32_t n, r;
  if (!WriterClip(x, y, w, h, m_width, m_height, &n, &r)) return;
  EnsureRows(r);
  for (int32_t i = 0; i < r; ++i) {
    // Rows count from the top of the unit, not of the image: y has served for clipping and plays
    // no part in the address.
    uint8_t* dst = m_rows.data() + static_cast<size_t>(i) * m_pitch + 3 * static_cast<size_t>(x);
    const size_t off = static_cast<size_t>(i) * w;
    if (m_colorKind == kVekBHColorYCbCr) {
      const int32_t* py = planes[0] + off;
      const int32_t* pb = planes[1] + off;
      const int32_t* pr = planes[2] + off;
      int32_t j = 0;
      if (const VekBHJSimd::YccTable* table = VekBHJSimd::ColourTable()) {
        // The vector form reports how many pixels it converted; the scalar loop finishes the rest
        // from that column on.
        j = VekBHJSimd::YccToBgr(*table, py, pb, pr, n, dst);
        dst += 3 * j;
      }
      for (; j < n; ++j, dst += 3) WriterYccPixel(dst, py[j], pb[j], pr[j]);
    } else {
      // Planes the image lacks stay null instead of being offset. The loop below does not move
      // these pointers itself; it relies on ConvertPixel to step them.
      const int32_t* cur[4] = {planes[0] + off, planes[1] ? planes[1] + off : nullptr,
                               planes[2] ? planes[2] + off : nullptr, planes[3] ? planes[3] + off : nullptr};
      for (int32_t j = 0; j < n; ++j, dst += 3) {
        m_toRGB.ConvertPixel(cur);
        dst[0] = static_cast<uint8_t>(m_toRGB.m_blue);
        dst[1] = static_cast<uint8_t>(m_toRGB.m_green);
        dst[2] = static_cast<uint8_t>(m_toRGB.m_red);
      }
    }
  }
  m_linesReady = r;
  m_nextLine = 0;
}

// Takes one 16 x 8 unit as four blocks: left luma, right luma, Cb, Cr. Each chroma sample serves
// two columns. Row 2, column 11 reads luma from blocks[1][19] and chroma from entry 21 of blocks 2
// and 3.
void VekBHJDIBWriter::PutImageUnit422(int32_t x, int32_t y, const int32_t (*blocks)[64]) {
  int32_t n, r;
  if (!WriterClip(x, y, 16, 8, m_width, m_height, &n, &r)) return;
  EnsureRows(r);
  for (int32_t i = 0; i < r; ++i) {
    uint8_t* dst = m_rows.data() + static_cast<size_t>(i) * m_pitch + 3 * static_cast<size_t>(x);
    for (int32_t j = 0; j < n; ++j, dst += 3) {
      const int32_t yv = blocks[j >> 3][i * 8 + (j & 7)];
      WriterYccPixel(dst, yv, blocks[2][i * 8 + (j >> 1)], blocks[3][i * 8 + (j >> 1)]);
    }
  }
  m_linesReady = r;
  m_nextLine = 0;
}

// Tells the caller whether whole 4:2:0 units are worth handing over, which needs the vector colour
// table. PutImageUnit420 itself still works without the table, through its scalar loop.
bool VekBHJDIBWriter::IsEnabledPutImageUnit420() {
  return m_unit420 && m_colorKind == kVekBHColorYCbCr && VekBHJSimd::ColourTable() != nullptr;
}

// Takes one 16 x 16 unit as six blocks: luma in 0 to 3 (top left, top right, bottom left, bottom
// right), Cb in 4, Cr in 5.
void VekBHJDIBWriter::PutImageUnit420(int32_t x, int32_t y, const int32_t (*blocks)[64]) {
  int32_t n, r;
  if (!WriterClip(x, y, 16, 16, m_width, m_height, &n, &r)) return;
  EnsureRows(r);
  const VekBHJSimd::YccTable* table = VekBHJSimd::ColourTable();
  // YccUnit420 is given no counts and converts the full 16 x 16, so units clipped at the right or
  // bottom edge must take the row path below.
  if (m_wholeUnits && table != nullptr && n == 16 && r == 16) {
    VekBHJSimd::YccUnit420(*table, blocks, m_rows.data() + 3 * static_cast<size_t>(x), m_pitch);
    m_linesReady = r;
    m_nextLine = 0;
    return;
  }
  // Rows two at a time: both take the same chroma row.
  for (int32_t i = 0; i < r; i += 2) {
    // An odd last row is handled alone. The second luma pair and destination then stay unset, so
    // nothing may read beyond the rows counted here.
    const int32_t rows = std::min(2, r - i);
    const int32_t* luma[4];
    uint8_t* dst[2];
    for (int32_t k = 0; k < rows; ++k) {
      // Each row has two luma halves, from the left and the right block. Row 9 (i = 8, k = 1)
      // takes them from blocks 2 and 3 at offset 8, and its chroma from offset 32.
      luma[2 * k] = blocks[((i + k) >> 3) * 2] + ((i + k) & 7) * 8;
      luma[2 * k + 1] = blocks[((i + k) >> 3) * 2 + 1] + ((i + k) & 7) * 8;
      dst[k] = m_rows.data() + static_cast<size_t>(i + k) * m_pitch + 3 * static_cast<size_t>(x);
    }
    const int32_t* cb = blocks[4] + (i >> 1) * 8;
    const int32_t* cr = blocks[5] + (i >> 1) * 8;
    const int32_t done = table != nullptr ? VekBHJSimd::YccRows420(*table, luma, cb, cr, n, dst, rows) : 0;
    for (int32_t k = 0; k < rows; ++k) {
      for (int32_t j = done; j < n; ++j) {
        WriterYccPixel(dst[k] + 3 * j, j < 8 ? luma[2 * k][j] : luma[2 * k + 1][j - 8], cb[j >> 1], cr[j >> 1]);
      }
    }
  }
  m_linesReady = r;
  m_nextLine = 0;
}

// Hands out the next line and consumes it; false once the band is drained. A null dst skips the
// line without copying.
bool VekBHJDIBWriter::LRead(uint8_t* dst) {
  if (m_linesReady <= 0) return false;
  if (dst) std::memcpy(dst, m_rows.data() + static_cast<size_t>(m_nextLine) * m_pitch, static_cast<size_t>(m_lineLength));
  ++m_nextLine;
  --m_linesReady;
  return true;
}

// Looks at the next line in place without consuming it. LRead with a null dst then moves on.
const uint8_t* VekBHJDIBWriter::NextLine() {
  return m_linesReady > 0 ? m_rows.data() + static_cast<size_t>(m_nextLine) * m_pitch : nullptr;
}

// ---------------------------------------------------------------------------------------
VekBHJYCbCrWriter::VekBHJYCbCrWriter(const VEKBHJIMAGEINFO* info)
    : m_width(WriterOutputWidth(info)), m_height(WriterOutputHeight(info)) {
  // An early return leaves the writer unsupported, and PutImageUnit then ignores its input.
  // Supported are three-component YCbCr images whose Cb and Cr share the same divisors, each 1 or
  // 2.
  if (info->colorKind != kVekBHColorYCbCr || info->componentCount != 3 || m_width <= 0) return;
  m_cbH = info->components[1].hDivisor;
  m_cbV = info->components[1].vDivisor;
  m_crH = info->components[2].hDivisor;
  m_crV = info->components[2].vDivisor;
  auto ok = [](int32_t f) { return f == 1 || f == 2; };
  if (!ok(m_cbH) || !ok(m_cbV) || m_cbH != m_crH || m_cbV != m_crV) return;
  // One line holds the Y, Cb and Cr runs one after another. Rounding to 16 makes the halved runs
  // exact: width 100 with divisor 2 gives 112 + 56 + 56 = 224 bytes, Cb starting at 112 and Cr at
  // 168.
  const int32_t a = (m_width + 15) & ~15;
  m_lineLength = a + a / m_cbH + a / m_crH;
  m_cbOffset = a;
  m_crOffset = a + a / m_cbH;
  m_supported = true;
}

void VekBHJYCbCrWriter::PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
  int32_t n, r;
  if (!m_supported || !WriterClip(x, y, w, h, m_width, m_height, &n, &r)) return;
  if (r > m_rowCapacity) {
    m_rowCapacity = std::max(r, 16);
    m_rows.resize(static_cast<size_t>(m_rowCapacity) * m_lineLength);
  }
  bool chroma = true;
  for (int32_t i = 0; i < r; ++i) {
    uint8_t* line = m_rows.data() + static_cast<size_t>(i) * m_lineLength;
    const size_t off = static_cast<size_t>(i) * w;
    for (int32_t j = 0; j < n; ++j) line[x + j] = WriterSampleByte(planes[0][off + j]);
    if (chroma) {
      if (m_cbH == 1) {
        for (int32_t j = 0; j < n; ++j) {
          line[m_cbOffset + x + j] = WriterSampleByte(planes[1][off + j]);
          line[m_crOffset + x + j] = WriterSampleByte(planes[2][off + j]);
        }
      } else {
        // The planes come at full resolution, so the first sample of each pair is taken, without
        // averaging. The division of x expects units to start on an even column.
        for (int32_t j = 0; j < n; j += 2) {
          line[m_cbOffset + x / m_cbH + j / 2] = WriterSampleByte(planes[1][off + j]);
          line[m_crOffset + x / m_crH + j / 2] = WriterSampleByte(planes[2][off + j]);
        }
      }
    }
    // With a vertical divisor of 2, rows 0, 2, 4 and so on receive chroma. The chroma bytes of the
    // rows between are left as they were, although LRead copies them with the line.
    if (m_cbV == 2) chroma = !chroma;
  }
  m_linesReady = r;
  m_nextLine = 0;
}

bool VekBHJYCbCrWriter::LRead(uint8_t* dst) {
  if (m_linesReady <= 0) return false;
  if (dst) std::memcpy(dst, m_rows.data() + static_cast<size_t>(m_nextLine) * m_lineLength, static_cast<size_t>(m_lineLength));
  ++m_nextLine;
  --m_linesReady;
  return true;
}

// ---------------------------------------------------------------------------------------
VekBHJYCbCr16Writer::VekBHJYCbCr16Writer(const VEKBHJIMAGEINFO* info)
    : m_width(WriterOutputWidth(info)), m_height(WriterOutputHeight(info)) {
  m_supported = info->colorKind == kVekBHColorYCbCr && info->componentCount == 3 && m_width > 0;
  m_lineLength = std::max(m_width, 0) * 6;
}

void VekBHJYCbCr16Writer::PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
  int32_t n, r;
  if (!m_supported || !WriterClip(x, y, w, h, m_width, m_height, &n, &r)) return;
  if (r > m_rowCapacity) {
    m_rowCapacity = std::max(r, 16);
    m_rows.resize(static_cast<size_t>(m_rowCapacity) * m_lineLength);
  }
  for (int32_t i = 0; i < r; ++i) {
    uint8_t* line = m_rows.data() + static_cast<size_t>(i) * m_lineLength + static_cast<size_t>(x) * 6;
    const size_t off = static_cast<size_t>(i) * w;
    for (int32_t j = 0; j < n; ++j) {
      // Adding 512 (128 with two fractional bits) undoes the luma level shift, so -512 becomes 0.
      // Chroma stays signed around 0. Values keep their fractional bits and are not clamped;
      // memcpy stores them in the machine's byte order.
      const int16_t v[3] = {static_cast<int16_t>(planes[0][off + j] + 512), static_cast<int16_t>(planes[1][off + j]),
                            static_cast<int16_t>(planes[2][off + j])};
      std::memcpy(line + j * 6, v, 6);
    }
  }
  m_linesReady = r;
  m_nextLine = 0;
}

bool VekBHJYCbCr16Writer::LRead(uint8_t* dst) {
  if (m_linesReady <= 0) return false;
  if (dst) std::memcpy(dst, m_rows.data() + static_cast<size_t>(m_nextLine) * m_lineLength, static_cast<size_t>(m_lineLength));
  ++m_nextLine;
  --m_linesReady;
  return true;
}

// ---------------------------------------------------------------------------------------
VekBHJTccbWriter::VekBHJTccbWriter(VEKBHJIMAGEINFO* info, VekZTccb* tccb, const char* password,
                                   const _VEKZPOINT* position)
    : VekBHJImageWriter(password), m_info(CheckedInfo(info, tccb)), m_tccb(tccb), m_toRGB(info) {
  m_blockWidth = tccb->m_BlockWidth;
  m_blockHeight = tccb->m_BlockHeight;
  m_blockRowBytes = m_blockWidth * 4;
  if (position) {
    m_offsetX = position->x;
    m_offsetY = position->y;
  }
}

// Runs in the initializer list, so null pointers are reported before the constructor body reads
// the buffer's block size. The pointer is kept, not the contents: info must outlive the writer.
VEKBHJIMAGEINFO* VekBHJTccbWriter::CheckedInfo(VEKBHJIMAGEINFO* info, VekZTccb* tccb) {
  if (!info || !tccb) VekBHRaiseError(kVekBHErrTableClass);
  return info;
}

// End unlocks a held block and updates the buffer's valid rectangle, so the buffer must outlive
// the writer.
VekBHJTccbWriter::~VekBHJTccbWriter() { End(); }

// YCbCr pixels get alpha 255 whatever setAlpha says. For other colour kinds a false setAlpha
// leaves the fourth byte in the destination as it was.
void VekBHJTccbWriter::ConvertRow(uint8_t* dst, int32_t count, const int32_t* const* rowPlanes, bool setAlpha) {
  if (m_info->colorKind == kVekBHColorYCbCr) {
    for (int32_t j = 0; j < count; ++j, dst += 4) {
      WriterYccPixel(dst, rowPlanes[0][j], rowPlanes[1][j], rowPlanes[2][j]);
      dst[3] = 255;
    }
    return;
  }
  const int32_t* cur[4] = {rowPlanes[0], rowPlanes[1], rowPlanes[2], rowPlanes[3]};
  for (int32_t j = 0; j < count; ++j, dst += 4) {
    m_toRGB.ConvertPixel(cur);
    dst[0] = static_cast<uint8_t>(m_toRGB.m_blue);
    dst[1] = static_cast<uint8_t>(m_toRGB.m_green);
    dst[2] = static_cast<uint8_t>(m_toRGB.m_red);
    if (setAlpha) dst[3] = 255;
  }
}

// Writes a rectangle line by line through sequential access, without the block lock that
// PutImageUnit uses.
void VekBHJTccbWriter::PutImage(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
  const int32_t e = std::min(w, WriterOutputWidth(m_info) - x);
  const int32_t f = std::min(h, WriterOutputHeight(m_info) - y);
  if (e < 1 || f < 0) return;
  const _VEKZRECT target{x + m_offsetX, y + m_offsetY, x + e + m_offsetX, y + f + m_offsetY};
  VekZTccbSequential* seq = m_tccb->BeginSequentialAccess(target, 1, 1, 0, 0x11, nullptr, nullptr);
  if (!seq) {
    // With no rows to write, a refused access loses nothing and is not recorded as a failure.
    if (f > 0) KeepFailure(-1);
    return;
  }
  std::vector<uint8_t> line(static_cast<size_t>(e) * 4, 255);
  int16_t st = 0;
  for (int32_t i = 0; i < f && st == 0; ++i) {
    const size_t off = static_cast<size_t>(i) * w;
    const int32_t* rowPlanes[4] = {planes[0] + off, planes[1] ? planes[1] + off : nullptr,
                                   planes[2] ? planes[2] + off : nullptr, planes[3] ? planes[3] + off : nullptr};
    ConvertRow(line.data(), e, rowPlanes, true);
    st = seq->SetLine(line.data());
  }
  // Access is ended even after a failed line, since it was begun. The line's own status takes
  // precedence over the one from ending.
  const int16_t end = m_tccb->EndSequentialAccess(seq);
  KeepFailure(st ? st : end);
  m_updateRect = target;
  m_tccb->UpdateValidRect(target);
}

void VekBHJTccbWriter::ReleaseBlock() {
  // Both coordinates at -1 mean that no block is held.
  if (m_heldX == -1 && m_heldY == -1) return;
  // A written block the store cannot keep (no page left for it) loses its pixels.
  if (m_block.m_Handle != -1) KeepFailure(m_tccb->UnlockPixelBlock(&m_block, 1));
  m_block = VekZTccbPixelBlock{};
  m_heldX = m_heldY = -1;
}

void VekBHJTccbWriter::PutImageUnit(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t* const* planes) {
  const int32_t n = std::min(w, WriterOutputWidth(m_info) - x);
  const int32_t r = std::min(h, WriterOutputHeight(m_info) - y);
  if (n <= 0 || r < 0) return;
  // A unit is normally inside one block; one that crosses block edges is written one part
  // at a time, block by block.
  for (int32_t py = y; py < y + r;) {
    const int32_t by = VekZTccbFloorDiv(py, m_blockHeight);
    const int32_t rowsHere = std::min(y + r, (by + 1) * m_blockHeight) - py;
    for (int32_t px = x; px < x + n;) {
      const int32_t bx = VekZTccbFloorDiv(px, m_blockWidth);
      const int32_t colsHere = std::min(x + n, (bx + 1) * m_blockWidth) - px;
      // Neighbouring units mostly fall in the block already held, so it is locked again just when
      // the block changes. The old one must be released first because m_block describes a single
      // lock.
      if (bx != m_heldX || by != m_heldY) {
        ReleaseBlock();
        m_lastStatus = m_tccb->LockPixelBlockForModify(&m_block, bx, by, 0);
        if (m_lastStatus == 0 && m_block.m_pPixel) {
          m_heldX = bx;
          m_heldY = by;
        } else {
          // The part is skipped and the loop goes on. The held coordinates stay at -1, so the next
          // part in this block tries the lock again. A success status without pixels is recorded
          // as -1.
          KeepFailure(m_lastStatus ? m_lastStatus : -1);
          m_block = VekZTccbPixelBlock{};
        }
      }
      if (bx == m_heldX && by == m_heldY) {
        const int32_t ox = px - bx * m_blockWidth, oy = py - by * m_blockHeight;
        for (int32_t i = 0; i < rowsHere; ++i) {
          uint8_t* dst = m_block.m_pPixel + (static_cast<size_t>(oy + i) * m_blockWidth + ox) * 4;
          // Source position of this part: rows already written above it in the unit, then columns
          // to its left.
          const size_t off = static_cast<size_t>(py - y + i) * w + (px - x);
          const int32_t* rowPlanes[4] = {planes[0] + off, planes[1] ? planes[1] + off : nullptr,
                                         planes[2] ? planes[2] + off : nullptr, planes[3] ? planes[3] + off : nullptr};
          ConvertRow(dst, colsHere, rowPlanes, false);
        }
      }
      px += colsHere;
    }
    py += rowsHere;
  }
  const _VEKZRECT unit{x, y, x + n, y + r};
  _VEKZRECT u{std::min(m_updateRect.left, unit.left), std::min(m_updateRect.top, unit.top),
              std::max(m_updateRect.right, unit.right), std::max(m_updateRect.bottom, unit.bottom)};
  // An inverted union is reduced to the empty rectangle, which End does not pass on to the buffer.
  if (u.right < u.left || u.bottom < u.top) u = _VEKZRECT{0, 0, 0, 0};
  m_updateRect = u;
}

// The table depends on the password and on the MCU columns and rows, so it is rebuilt whenever
// these are set. Without a password none is made.
void VekBHJTccbWriter::SetMCUInfo(int32_t columns, int32_t rows, int32_t width, int32_t height) {
  VekBHJImageWriter::SetMCUInfo(columns, rows, width, height);
  if (!m_hasPassword) return;
  delete[] m_pXferTable;
  const std::string pw = GetPassword();
  m_pXferTable = VekBHXferPixels::MakeXferTable(reinterpret_cast<const uint8_t*>(pw.c_str()),
                                                static_cast<int32_t>(pw.size()), columns, rows);
}

// The block is released before the valid rectangle is updated. A second call, as from the
// destructor, finds no block held and merely reports the same rectangle again.
VekZRect VekBHJTccbWriter::End() {
  ReleaseBlock();
  if (m_updateRect.right > m_updateRect.left && m_updateRect.bottom > m_updateRect.top) {
    m_tccb->UpdateValidRect(m_updateRect);
  }
  return VekZRect(m_updateRect);
}
