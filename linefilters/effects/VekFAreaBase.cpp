/*
 * Sets up and positions a resampling pass, while producing the output pixels is left to
 * subclasses. Open turns the caller's record into sizes, ratios, blank colours and scratch
 * buffers, and has to succeed before the positioning and reading methods are of use. Seek and Skip
 * move the output position (m_nDstLine, m_dSrcY), whereas SrcRead moves the ring of source lines
 * and counts them in m_nSrcLinesRead, so a subclass has to keep the two in step. Open also frees
 * an old ring, so m_ppWindowLines must be built after it; SrcRead returns false while it is null.
 */
#include "VekFAreaBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "VekFPixel.h"
#include "VekZCPU.h"

namespace {

// A double truncated toward zero into 32 bits, saturating outside the range (the fixed-point
// ratio copies of very large reductions are never used, but must not be undefined).
int32_t AreaSaturateToInt32(double v) {
  // The comparison is negated so that NaN, which fails every ordering test, ends here as the
  // minimum and never reaches the cast, where it would be undefined.
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The output depth that goes with a source depth: the same depth, or the same channels with
// the other sample size.
bool AreaDepthPairTaken(int32_t srcBits, int32_t dstBits) {
  switch (srcBits) {
    case 8: return dstBits == 8 || dstBits == 16;
    case 24: case 48: return dstBits == 24 || dstBits == 48;
    case 32: case 64: return dstBits == 32 || dstBits == 64;
    default: return false;
  }
}

}  // namespace

VekFAreaBase::VekFAreaBase() {
  InitInternalParameters();
  VekZCPU::CheckCPUType();
  m_bMMX = false;
  m_bMMX2 = false;
}

VekFAreaBase::~VekFAreaBase() { Delete(); }

// Forgets the source, sizes and position but leaves the owned buffers to Delete, so Close can drop
// a pass and keep its memory. Setting m_bFirstRead makes the next SrcRead fill the ring from slot
// 0.
void VekFAreaBase::InitInternalParameters() {
  m_pfnGetLine = nullptr;
  m_pfnRewind = nullptr;
  m_pSrcInfo = nullptr;
  m_pDstInfo = nullptr;
  m_pParam = nullptr;
  m_pSrcFilter = nullptr;
  m_bFirstRead = true;
  m_nSrcLinesRead = 0;
  m_nLineBytes = 0;
  m_nSrcWidth = m_nSrcHeight = 0;
  m_nSrcPixelBytes = m_nSrcRowBytes = m_nLastPixelOffset = 0;
  m_nSrcBits = 0;
  m_nChannels = 0;
  m_nDstWidth = m_nDstHeight = 0;
  m_nDstBits = m_nDstPixelBytes = 0;
  m_dSrcY = 0;
  m_nDstLine = 0;
  m_bSrc8Bit = true;
  m_bDst8Bit = true;
  m_nWindowTop = 0;
}

// Nulling the pointers makes repeated calls harmless, which Init, Open, End and the destructor
// rely on. Of the ring only the array of row pointers is freed here, not the storage its entries
// point at.
void VekFAreaBase::Delete() {
  delete[] m_pLineBuffer;
  m_pLineBuffer = nullptr;
  delete[] m_ppWindowLines;
  m_ppWindowLines = nullptr;
  delete[] m_pPixelOffsets;
  m_pPixelOffsets = nullptr;
}

int16_t VekFAreaBase::Init(_VekFInfo* info) {
  Delete();
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = static_cast<int32_t>(sizeof(_VekFAreaParam));
  }
  return 0;
}

int16_t VekFAreaBase::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) {
  return VEKF_ERR_NOT_SUPPORTED;
}

int16_t VekFAreaBase::MakeDefaultParam(void* param) {
  if (param == nullptr) return 0;
  _VekFAreaParam* p = static_cast<_VekFAreaParam*>(param);
  // Clears the fields not set below as well, such as dstHeight, flags and the reserved ones.
  std::memset(p, 0, sizeof(*p));
  p->dstWidth = -1;
  p->dstBits = -1;
  p->scale = 1.0;
  p->angle = 0;
  p->srcFilter = nullptr;
  p->rewindCallback = nullptr;
  p->skipCallback = nullptr;
  p->context = nullptr;
  p->blank8[0] = p->blank8[1] = p->blank8[2] = 255;
  p->blank8[3] = 0;
  p->edgeMode = 1;
  p->centerX = p->centerY = 0;
  p->ratioX = p->ratioY = -1.0;
  p->blankMode = 0;
  p->blank16[0] = p->blank16[1] = p->blank16[2] = 4087;
  p->blank16[3] = 0;
  p->blankGamma = 1.8;
  return 0;
}

int16_t VekFAreaBase::SetFlags(void* param, uint32_t mask, uint32_t value) {
  if (param == nullptr) return 0;
  _VekFAreaParam* p = static_cast<_VekFAreaParam*>(param);
  // Value is not cut to the mask, so its bits outside the mask are set too. Flags 10 with mask 2
  // and value 0 become 8.
  p->flags = (p->flags & ~mask) | value;
  return 0;
}

int16_t VekFAreaBase::IsSupportedPixelBits(int32_t bits) {
  switch (bits) {
    case 8: case 24: case 32: case 48: case 64: return 0;
    default: return VEKF_ERR_PIXEL_BITS;
  }
}

int16_t VekFAreaBase::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (param == nullptr || src == nullptr) return -1;
  _VekFAreaParam* p = static_cast<_VekFAreaParam*>(param);
  InitInternalParameters();
  const int32_t srcBits = src->bits;
  const int32_t dstBits = p->dstBits == -1 ? srcBits : p->dstBits;
  const int16_t supported = IsSupportedPixelBits(srcBits);
  if (supported != 0) return supported;
  if (!AreaDepthPairTaken(srcBits, dstBits)) return VEKF_ERR_PIXEL_BITS;
  m_nSrcBits = srcBits;
  m_nDstBits = dstBits;
  m_nSrcPixelBytes = srcBits / 8;
  m_nDstPixelBytes = dstBits / 8;
  // The tests for 48 bits and more below miss 16-bit grey output, so it is marked here.
  if (srcBits == 8 && dstBits == 16) m_bDst8Bit = false;
  if (srcBits >= 48) m_bSrc8Bit = false;
  if (dstBits >= 48) m_bDst8Bit = false;
  // Counts samples, not bytes: 24 bits give 3, and 48 bits give 6 / 2 = 3.
  m_nChannels = m_bSrc8Bit ? m_nSrcPixelBytes : m_nSrcPixelBytes / 2;

  // Geometry. An empty source or output has nothing to resample, and a line too long for
  // 32-bit offsets cannot be addressed.
  m_nSrcWidth = src->width;
  m_nSrcHeight = src->height;
  const int64_t rowBytes = int64_t{m_nSrcWidth} * m_nSrcPixelBytes;
  // The product is formed in 64 bits, and the margin of 3 leaves room for rounding the row up to a
  // multiple of 4 below. A 24-bit row of 5 pixels has 15 bytes and takes 16.
  if (m_nSrcWidth < 1 || m_nSrcHeight < 1 || rowBytes > std::numeric_limits<int32_t>::max() - 3) {
    InitInternalParameters();
    return -1;
  }
  m_pfnGetLine = func;
  m_pSrcInfo = src;
  m_pDstInfo = dst;
  m_pParam = p;
  m_nSrcRowBytes = static_cast<int32_t>(rowBytes);
  m_nLineBytes = (m_nSrcRowBytes + 3) & ~3;
  m_nLastPixelOffset = (m_nSrcWidth - 1) * m_nSrcPixelBytes;
  m_pfnRewind = p->rewindCallback;
  m_pfnSkip = p->skipCallback;
  m_pSrcFilter = p->srcFilter;
  m_pContext = p->context;

  double rx, ry;
  double w, h;
  if (p->dstWidth == -1) {
    // The factor path: the output is the source times the factor, and the ratios are the
    // source pixels per output pixel that go with that size.
    w = std::ceil(m_nSrcWidth * p->scale);
    // Rounding up keeps a partly covered last line: 101 lines at scale 0.5 give 51, with a ratio
    // of 2. A zero or negative scale gives a size below 1 and is refused by the range check.
    h = std::ceil(m_nSrcHeight * p->scale);
    rx = ry = 1.0 / p->scale;
  } else {
    w = p->dstWidth;
    h = p->dstHeight;
    if (p->ratioX != -1.0 && p->ratioY != -1.0) {
      rx = p->ratioX;
      ry = p->ratioY;
    } else if (p->scale != 1.0) {
      // With an explicit size, scale is taken directly as source pixels per output pixel, not
      // inverted as on the factor path.
      rx = ry = p->scale;
    } else {
      // When enlarging, the first and last pixels of both sides are matched: 3 to 5 gives 2 / 4 =
      // 0.5, so output pixel 4 falls on source pixel 2. A single source pixel uses the plain
      // quotient, since the other form would give a ratio of 0 and fail the check below.
      const auto ratio = [](double s, double d) { return (s >= d || s == 1) ? s / d : (s - 1) / (d - 1); };
      rx = ratio(m_nSrcWidth, w);
      ry = ratio(m_nSrcHeight, h);
    }
  }
  // Both conditions are written as negated acceptance tests so that NaN is refused too. The size
  // must be proven to fit before the casts to int32_t.
  if (!(w >= 1 && w <= std::numeric_limits<int32_t>::max() && h >= 1 && h <= std::numeric_limits<int32_t>::max()) ||
      !(rx > 0 && ry > 0 && std::isfinite(rx) && std::isfinite(ry))) {
    InitInternalParameters();
    return -1;
  }
  m_nDstWidth = static_cast<int32_t>(w);
  m_nDstHeight = static_cast<int32_t>(h);
  m_dRatioX = rx;
  m_dRatioY = ry;
  // Fixed-point copies for integer stepping: a ratio of 1.5 becomes 1536 at a scale of 1024.
  m_nRatioY10 = AreaSaturateToInt32(ry * 1024);
  m_nRatioX10 = AreaSaturateToInt32(rx * 1024);
  m_nRatioY20 = AreaSaturateToInt32(ry * 1048576);
  m_nRatioX20 = AreaSaturateToInt32(rx * 1048576);
  m_nRatioX16 = AreaSaturateToInt32(rx * 65536);

  Delete();
  const int32_t offsets = std::max(m_nSrcWidth, 1024);
  m_pPixelOffsets = new (std::nothrow) int32_t[static_cast<size_t>(offsets)];
  m_pLineBuffer = new (std::nothrow) unsigned char[static_cast<size_t>(m_nLineBytes)]();
  if (m_pPixelOffsets == nullptr || m_pLineBuffer == nullptr) {
    Delete();
    InitInternalParameters();
    return -1;
  }
  // Turns x into a byte offset without a multiplication per access; for 24-bit pixels entry 5 is
  // 15.
  for (int32_t i = 0; i < offsets; ++i)
    m_pPixelOffsets[i] = static_cast<int32_t>(std::min<int64_t>(int64_t{i} * m_nSrcPixelBytes, std::numeric_limits<int32_t>::max()));

  std::memcpy(m_Blank8, p->blank8, 4);
  switch (p->blankMode) {
    case 1: {
      VekFPixel24to48 table;
      // Only the three colours go through the gamma table; alpha is scaled linearly.
      table.Init(p->blankGamma, p->blankGamma, p->blankGamma, 255, 255, 255, 1);
      for (int c = 0; c < 3; ++c) m_Blank16[c] = table.m_Tbl[c][m_Blank8[c]];
      m_Blank16[3] = static_cast<uint16_t>(std::min(m_Blank8[3] * 16 + 7, 4087));
      break;
    }
    case 2:
      std::memcpy(m_Blank16, p->blank16, sizeof m_Blank16);
      break;
    default:
      // Colour 200 becomes 3207. Alpha is scaled without the added 7, so 0 stays exactly 0.
      for (int c = 0; c < 3; ++c) m_Blank16[c] = static_cast<uint16_t>(m_Blank8[c] * 16 + 7);
      m_Blank16[3] = static_cast<uint16_t>(m_Blank8[3] * 16);
      break;
  }
  if (dst != nullptr) SetOutInfo(dst);
  return 0;
}

// Starts from a copy of the source record so that fields unrelated to geometry carry over, then
// replaces origin, size and depth.
void VekFAreaBase::SetOutInfo(_VekFImageInfo* info) const {
  if (info == nullptr) return;
  if (m_pSrcInfo != nullptr) {
    *info = *m_pSrcInfo;
  } else {
    info->reserved1 = 0;
    info->reserved2 = 0;
  }
  info->left = 0;
  info->top = 0;
  info->width = info->image_width = m_nDstWidth;
  info->height = info->image_height = m_nDstHeight;
  info->bits = m_nDstBits;
}

int16_t VekFAreaBase::GetLine(void* context, void* dst) {
  // This context replaces the one from Open and is what later rewinds, skips and ring reads pass
  // on.
  m_pContext = context;
  m_pDstLine = dst;
  return 0;
}

int16_t VekFAreaBase::Close() {
  InitInternalParameters();
  return 0;
}

int16_t VekFAreaBase::End() {
  Delete();
  return 0;
}

bool VekFAreaBase::Seek(int32_t line) {
  if (line == m_nDstLine) return true;
  if (line > m_nDstHeight) return false;
  if (line > m_nDstLine) {
    const int32_t d = line - m_nDstLine;
    return Skip(d) == d;
  }
  if (!Seek0()) return false;
  if (line <= 0) return line == 0;
  return Skip(line) == line;
}

int32_t VekFAreaBase::Skip(int32_t lines) {
  const int32_t n = std::clamp(lines, 0, std::max(0, m_nDstHeight - m_nDstLine));
  m_nDstLine += n;
  m_dSrcY += n * m_dRatioY;
  return n;
}

unsigned char* VekFAreaBase::GetPixel(int32_t, int32_t) { return nullptr; }

bool VekFAreaBase::IsGetPixel() { return GetPixel(0, 0) != nullptr; }

bool VekFAreaBase::Seek0() {
  // A failed rewind returns before the counters change, so they still describe the old position.
  if (m_pfnRewind == nullptr || m_pfnRewind(m_pContext) != 0) return false;
  m_bFirstRead = true;
  m_dSrcY = 0;
  m_nSrcLinesRead = 0;
  m_nDstLine = 0;
  return true;
}

// Wraps once only, so slot must lie between -W and 2W - 1. With W = 6, slot 7 becomes 1 and -2
// becomes 4.
int32_t VekFAreaBase::Adjust(int32_t slot) const {
  if (slot >= m_nWindowLines) slot -= m_nWindowLines;
  if (slot < 0) slot += m_nWindowLines;
  return slot;
}

unsigned char* VekFAreaBase::GetBufferPointer(int32_t slot) const { return m_ppWindowLines[slot]; }

unsigned char* VekFAreaBase::GetBufferedPixel(int32_t x, int32_t row) const {
  return GetBufferPointer(Adjust(m_nWindowTop + row)) + m_pPixelOffsets[x];
}

int32_t VekFAreaBase::GetElm(int32_t x, int32_t row, int32_t channel) const {
  const unsigned char* p = GetBufferedPixel(x, row);
  if (m_bSrc8Bit) return p[channel];
  uint16_t v;
  // Copied bytewise because the address need not be aligned for a 16-bit read.
  std::memcpy(&v, p + 2 * channel, 2);
  return v >> 4;
}

int32_t VekFAreaBase::GetRawElm(int32_t x, int32_t row, int32_t channel) const {
  const unsigned char* p = GetBufferedPixel(x, row);
  if (m_bSrc8Bit) return p[channel];
  uint16_t v;
  std::memcpy(&v, p + 2 * channel, 2);
  return v;
}

int32_t VekFAreaBase::GetRawElm(int32_t x, int32_t row, int32_t* samples) const {
  for (int32_t c = 0; c < m_nChannels; ++c) samples[c] = GetRawElm(x, row, c);
  return m_nChannels;
}

int16_t VekFAreaBase::GetSourceLine(void* context, void* line) {
  if (m_pfnGetLine != nullptr) return m_pfnGetLine(context, line);
  if (m_pSrcFilter != nullptr) return m_pSrcFilter->GetLine(context, line);
  return -1;
}

int32_t VekFAreaBase::SkipSource(int32_t lines) {
  if (lines <= 0) return 0;
  int32_t skipped = 0;
  if (m_pfnSkip != nullptr) {
    // The reported count is clamped so that a negative or excessive answer cannot corrupt
    // m_nSrcLinesRead.
    skipped = std::clamp(m_pfnSkip(m_pContext, lines), 0, lines);
  } else if (m_pSrcFilter != nullptr) {
    skipped = std::clamp(m_pSrcFilter->Skip(lines), 0, lines);
  } else if (m_pLineBuffer != nullptr) {
    while (skipped < lines && GetSourceLine(m_pContext, m_pLineBuffer) == 0) ++skipped;
  }
  m_nSrcLinesRead += skipped;
  return skipped;
}

bool VekFAreaBase::SrcRead(int32_t lines) {
  if (lines <= 0) return true;
  if (m_ppWindowLines == nullptr) return false;
  const int32_t W = m_nWindowLines;
  const int32_t C = m_nWindowCenter;
  int32_t n = lines;
  if (n > W) {
    // Lines that would leave the ring again within this call are skipped: with W = 6, a move of 10
    // skips 4 and reads 6.
    const int32_t skip = n - W;
    if (SkipSource(skip) < skip) return false;
    n = W;
  }
  // Near the end the rest is padded: with 100 lines, 98 consumed and n = 4, two are read and two
  // repeated. The counter then stands at 102, and the clamp gives 0 reads from there on.
  const int32_t toRead = std::clamp(m_nSrcHeight - m_nSrcLinesRead, 0, n);
  const int32_t toPad = n - toRead;
  const size_t bytes = static_cast<size_t>(m_nLineBytes);
  if (m_bFirstRead) {
    for (int32_t i = 0; i < toRead; ++i) {
      if (GetSourceLine(m_pContext, m_ppWindowLines[i]) != 0) return false;
      ++m_nSrcLinesRead;
    }
    m_bFirstRead = false;
    // A source shorter than the first read: the rows past its last line repeat that line,
    // as they do on every later read.
    if (toRead > 0 && toPad > 0) {
      for (int32_t i = toRead; i < n; ++i) std::memcpy(m_ppWindowLines[i], m_ppWindowLines[toRead - 1], bytes);
      m_nSrcLinesRead += toPad;
    }
    // The rows above line 0 repeat it.
    for (int32_t i = n; i < W; ++i) std::memcpy(m_ppWindowLines[i], m_ppWindowLines[0], bytes);
    // Places the top so that window row C is slot n, the next to fill. With W = 6 and C = 3, n = 4
    // gives top 1, and n = 1 gives -2, wrapped to 4.
    m_nWindowTop = n >= C ? n - C : Adjust(n - C);
    return true;
  }
  int32_t slot;
  int32_t top;
  if (toRead == W) {
    slot = 0;
    top = W - C;
  } else {
    // Overwrites the oldest rows in place. With W = 6, C = 3, top 1 and n = 2, slots 4 and 5 are
    // filled and the top becomes 3.
    slot = Adjust(m_nWindowTop + C);
    top = Adjust(m_nWindowTop + n);
  }
  for (int32_t i = 0; i < toRead; ++i) {
    if (GetSourceLine(m_pContext, m_ppWindowLines[slot]) != 0) return false;
    ++m_nSrcLinesRead;
    slot = Adjust(slot + 1);
  }
  if (toPad > 0) {
    const unsigned char* newest = m_ppWindowLines[Adjust(slot - 1)];
    for (int32_t i = 0; i < toPad; ++i) {
      // When the padding covers the whole ring, the last slot is the newest line itself, and
      // memcpy must not copy a row onto itself.
      if (m_ppWindowLines[slot] != newest) std::memcpy(m_ppWindowLines[slot], newest, bytes);
      slot = Adjust(slot + 1);
    }
    m_nSrcLinesRead += toPad;
  }
  m_nWindowTop = top;
  return true;
}
