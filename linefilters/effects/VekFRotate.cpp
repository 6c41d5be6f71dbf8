/*
 * Rotates an image about a centre and serves the result as a square, by line or by pixel. Open
 * checks the geometry and precomputes the angle, centre and blank samples that GetPixel and the
 * line kernels share. The next request makes PreRead pull the source lines through the callback
 * into one memory block or the attached tiled buffer; m_bPreRead marks a complete copy, and
 * Delete, Close and SetTccb clear it. Output positions are then turned back into source positions
 * and sampled from that copy. The static geometry helpers need no pass.
 */
#include "VekFRotate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

#include "VekZMath.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

constexpr double kRotatePi = 3.14159265358979323846;

// Sums of 32-bit coordinates wrap as the 32-bit arithmetic they were written for.
int32_t RotateWrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// A double truncated toward zero into 32 bits, saturating outside the range; not a number
// gives 0.
int32_t RotateSaturate(double v) {
  // Tested first because both comparisons below are false for not-a-number, and casting it or an
  // out-of-range double to an integer is undefined.
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The AVX2 kernels compute byte offsets into the copy in 32-bit lanes, so this limit cannot be
// raised here alone.
constexpr int64_t kRotateMaxBytes = std::numeric_limits<int32_t>::max();

}  // namespace

// ---- geometry ----

double VekFRotate::GetRadian(double degrees) {
  const double s = degrees > 0 ? 1.0 : -1.0;
  // The size is reduced first and the sign put back at the end: -270 becomes 270, then -90, and
  // times -1 gives pi/2.
  double a = std::fmod(std::fabs(degrees), 360.0);
  while (a > 180) a -= 360;
  return s * a * kRotatePi / 180;
}

int32_t VekFRotate::GetDiameter(int32_t w, int32_t h) {
  // The squares are formed in double, where large sides cannot overflow. A 100 x 50 source gives
  // 111.8, rounded up to 112.
  const double d = std::ceil(std::sqrt(static_cast<double>(w) * w + static_cast<double>(h) * h));
  return RotateSaturate(d);
}

VekZRect VekFRotate::GetUpdateRect90(const VekZRect& r, int32_t cx, int32_t cy, int32_t angle) {
  const int64_t x = cx, y = cy;
  switch (angle) {
    case 0:
      return r;
    case 90:
      // Because right and bottom are exclusive, the old right edge becomes the new top and the old
      // left edge the new bottom. About (10, 10), the area (12, 10, 14, 11) becomes (10, 6, 11,
      // 8): two pixels right of the centre now stand above it.
      return VekZRect(RotateWrap(x - y + r.top), RotateWrap(x + y - r.right), RotateWrap(x - y + r.bottom),
                      RotateWrap(x + y - r.left));
    case 180:
      return VekZRect(RotateWrap(2 * x - r.right), RotateWrap(2 * y - r.bottom), RotateWrap(2 * x - r.left),
                      RotateWrap(2 * y - r.top));
    case 270:
      return VekZRect(RotateWrap(x + y - r.bottom), RotateWrap(y - x + r.left), RotateWrap(x + y - r.top),
                      RotateWrap(y - x + r.right));
    default:
      return VekZRect(0, 0, 0, 0);
  }
}

void VekFRotate::GetUpdateRectW(const VekZRect& r, double cx, double cy, double angle, double out[4]) {
  const double rad = GetRadian(angle);
  const double c = std::cos(rad), s = std::sin(rad);
  // The corners are pixel positions, so the exclusive right and bottom edges are taken less 1;
  // GetUpdateRect adds that 1 back.
  const double xs[4] = {static_cast<double>(r.left), static_cast<double>(r.right) - 1,
                        static_cast<double>(r.right) - 1, static_cast<double>(r.left)};
  const double ys[4] = {static_cast<double>(r.top), static_cast<double>(r.top), static_cast<double>(r.bottom) - 1,
                        static_cast<double>(r.bottom) - 1};
  for (int i = 0; i < 4; ++i) {
    // This is the forward turn, source to output; the kernels and GetPixel use its inverse. At 90
    // degrees a point one right of the centre lands one above it.
    const double x = cx + (xs[i] - cx) * c + (ys[i] - cy) * s;
    const double y = cy - (xs[i] - cx) * s + (ys[i] - cy) * c;
    if (i == 0 || x < out[0]) out[0] = x;
    if (i == 0 || y < out[1]) out[1] = y;
    if (i == 0 || x > out[2]) out[2] = x;
    if (i == 0 || y > out[3]) out[3] = y;
  }
}

VekZRect VekFRotate::GetUpdateRect(const VekZRect& r, double cx, double cy, double angle) {
  double w[4];
  GetUpdateRectW(r, cx, cy, angle, w);
  // The allowance pulls each bound inward before rounding, so that a tiny sine or cosine error
  // does not add a row or column. A maximum of 9.0000000001 should count as 9 and give the
  // exclusive edge 10, not 11; this holds while the allowance exceeds the error.
  const double e = VekZMath::m_allowance;
  // The + 1 of the far edges saturates as well.
  const auto far = [](double v) {
    return static_cast<int32_t>(std::min<int64_t>(int64_t{RotateSaturate(v)} + 1, std::numeric_limits<int32_t>::max()));
  };
  return VekZRect(RotateSaturate(std::floor(w[0] + e)), RotateSaturate(std::floor(w[1] + e)),
                  far(std::ceil(w[2] - e)), far(std::ceil(w[3] - e)));
}

// ---- life ----

VekFRotate::VekFRotate() = default;

VekFRotate::~VekFRotate() {
  Delete();
  ReleaseTccb();
}

int16_t VekFRotate::MakeDefaultParam(void* param) {
  VekFAreaBase::MakeDefaultParam(param);
  SetFlags(param, 8, 8);
  return 0;
}

int16_t VekFRotate::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  // Must come first: the source sizes, channel count and parameter pointer used below are the
  // base's members.
  const int16_t st = VekFAreaBase::Open(src, dst, func, param);
  if (st != 0) return st;
  const _VekFAreaParam* p = m_pParam;
  // The kernels write the source's layout: a caller's line sized for another depth would be
  // overrun or left half empty.
  if (m_nDstBits != m_nSrcBits) {
    VekFAreaBase::Close();
    return VEKF_ERR_PIXEL_BITS;
  }
  m_dAngle = p->angle;
  m_dRadian = GetRadian(p->angle);
  m_dOffsetX = p->centerX;
  m_dOffsetY = p->centerY;

  // A width of -1 asks for the source's diagonal; any other value is the side itself, and 0 or
  // less is refused below.
  const int32_t d = p->dstWidth == -1 ? GetDiameter(m_nSrcWidth, m_nSrcHeight) : p->dstWidth;
  // Sizes the filter allocates or addresses must stay within 32 bits: an output line, and the
  // whole copy when it is to be held in memory.
  const int64_t copyBytes = int64_t{m_nSrcHeight} * m_nLineBytes;
  // The products are taken in 64 bits so that they cannot wrap before the comparison: a side of
  // 600000000 at 4 bytes is 2400000000 and is refused.
  if (d < 1 || int64_t{d} * m_nSrcPixelBytes > kRotateMaxBytes || (m_pTccb == nullptr && copyBytes > kRotateMaxBytes)) {
    VekFAreaBase::Close();
    return -1;
  }
  m_nDiameter = d;
  m_nDstWidth = m_nDstHeight = d;
  SetOutInfo(dst);

  // The whole value is compared, not single bits. A value not listed keeps the interpolation
  // chosen by an earlier pass, or the cubic on a new object.
  switch (p->flags) {
    case 0: m_bLinear = false; m_bAlpha = false; break;
    case 2: m_bLinear = false; m_bAlpha = m_nChannels == 4; break;
    case 8: m_bLinear = true; m_bAlpha = false; break;
    case 10: m_bLinear = true; m_bAlpha = m_nChannels == 4; break;
    default: break;
  }
  // The alpha kernels need four channels, whatever an earlier pass left.
  if (m_nChannels != 4) m_bAlpha = false;

  // Sampling runs from output to source, hence the negated angle in the sine; the cosine is the
  // same for both directions.
  m_dSin = std::sin(-m_dRadian);
  m_dCos = std::cos(m_dRadian);
  // Sine and cosine are cut to 1/1024: 45 degrees gives -724 and 724, 90 degrees gives -1024 and
  // 0.
  m_nSin10 = RotateSaturate(m_dSin * 1024);
  m_nCos10 = RotateSaturate(m_dCos * 1024);

  m_dHalfDiameter = d * 0.5;
  m_dCenterX = m_nSrcWidth * 0.5 + m_dOffsetX;
  m_dCenterY = m_nSrcHeight * 0.5 + m_dOffsetY;
  m_nHalfDiameter5 = RotateSaturate(32.0 * d * 0.5);
  m_nCenterX15 = RotateSaturate(32768.0 * m_dCenterX);
  m_nCenterY15 = RotateSaturate(32768.0 * m_dCenterY);

  const int shift = m_bLinear ? 15 : 10;
  m_nSrcWidthFx = RotateWrap(int64_t{m_nSrcWidth} << shift);
  m_nSrcHeightFx = RotateWrap(int64_t{m_nSrcHeight} << shift);
  m_bFixedPoint = d <= 65535;

  // Blanks are kept in the source's sample size so that they can be blended with real neighbours
  // without conversion.
  for (int c = 0; c < 4; ++c) {
    m_nBlank[c] = m_bSrc8Bit ? m_Blank8[c] : m_Blank16[c];
    m_dBlank[c] = m_nBlank[c];
  }
  // Also clears m_bPreRead, so the next request reads the new source even when a tiled buffer
  // holds the copy.
  Delete();
  return 0;
}

int16_t VekFRotate::GetLine(void*, void* dst) {
  if (m_bLinear) return m_bAlpha ? GetLine3(nullptr, dst) : GetLine1(nullptr, dst);
  return m_bAlpha ? GetLine4(nullptr, dst) : GetLine2(nullptr, dst);
}

int16_t VekFRotate::Close() {
  // A closed filter has no pass to sample: a later line request fails instead of reading a
  // copy of another geometry.
  m_bPreRead = false;
  // Both resets are needed: PreRead returns early while m_bPreRead is set, and only then refuses a
  // side below 1. The copy's memory stays allocated until Delete.
  m_nDiameter = 0;
  return VekFAreaBase::Close();
}

void VekFRotate::Delete() {
  delete[] m_ppSrcLines;
  m_ppSrcLines = nullptr;
  // Pairs with malloc and posix_memalign in PreReadMemory. The line arrays only point into this
  // block, and null members are accepted, so Delete can also clean up after a partly failed
  // allocation.
  std::free(m_pCopy);
  m_pCopy = nullptr;
  // The window's pointers addressed the copy's lines.
  delete[] m_ppWindowLines;
  m_ppWindowLines = nullptr;
  m_nSrcLineCount = 0;
  m_bPreRead = false;
}

// ---- the tiled buffer ----

bool VekFRotate::SetTccb(VekZTccb* tccb) {
  // The old buffer goes before the new one is examined, so after a refusal none is attached and
  // passes copy into memory. A refused buffer is not stored and stays the caller's.
  ReleaseTccb();
  m_bPreRead = false;
  if (tccb == nullptr) return true;
  if (tccb->m_BytesPerPixel != 4 && tccb->m_BytesPerPixel != 8) return false;
  m_pTccb = tccb;
  return true;
}

void VekFRotate::ReleaseTccb() {
  if (m_pTccb == nullptr) return;
  // Section lock, then the buffer's (waiting for any thread that holds it), then the
  // disposal; the buffer's level dies with it.
  m_pTccb->DisposeMySelf();
  m_pTccb = nullptr;
}

bool VekFRotate::EmptyTccb() {
  // An empty duplicate (same pixel size, default colour, id and name) made under the
  // section's and the buffer's locks replaces the buffer.
  VekZTccb* empty = m_pTccb->CreateCompatibleTccb(-1, 0, nullptr);
  if (empty == nullptr) return false;
  m_pTccb->DisposeMySelf();
  m_pTccb = empty;
  return true;
}

// ---- the source copy ----

bool VekFRotate::PreRead() {
  if (m_bPreRead) return true;
  if (m_nDiameter < 1 || m_pfnGetLine == nullptr) return false;
  m_bPreRead = m_pTccb != nullptr ? PreReadTccb() : PreReadMemory();
  return m_bPreRead;
}

bool VekFRotate::PreReadMemory() {
  Delete();
  // Repeats the check of Open, which skips it while a tiled buffer is attached: detaching the
  // buffer after Open leads here.
  if (int64_t{m_nSrcHeight} * m_nLineBytes > kRotateMaxBytes) return false;
  const int32_t n = m_nSrcHeight;
  m_ppSrcLines = new (std::nothrow) unsigned char*[static_cast<size_t>(std::max(n, 1))]();
  m_ppWindowLines = new (std::nothrow) unsigned char*[static_cast<size_t>(std::max(n, 1))]();
  if (m_ppSrcLines == nullptr || m_ppWindowLines == nullptr) {
    Delete();
    return false;
  }
  // The lines lie in one block, in large pages where the system offers them: a fresh copy
  // of a large image costs far fewer page faults.
  const size_t lineBytes = static_cast<size_t>(m_nLineBytes);
  const size_t bytes = std::max<size_t>(lineBytes * static_cast<size_t>(n), 1);
  constexpr size_t kLargePage = size_t{2} << 20;
  if (bytes >= kLargePage) {
    // Rounds up to whole 2 MiB pages: 5000000 bytes become 6291456.
    const size_t whole = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* block = nullptr;
    if (posix_memalign(&block, kLargePage, whole) == 0) {
      m_pCopy = static_cast<unsigned char*>(block);
#ifdef MADV_HUGEPAGE
      // Only a hint; its result is ignored because the copy works with small pages too.
      madvise(block, whole, MADV_HUGEPAGE);
#endif
    }
  } else {
    m_pCopy = static_cast<unsigned char*>(std::malloc(bytes));
  }
  if (m_pCopy == nullptr) {
    Delete();
    return false;
  }
  m_nSrcLineCount = n;
  for (int32_t y = 0; y < n; ++y) {
    m_ppSrcLines[y] = m_pCopy + lineBytes * static_cast<size_t>(y);
    m_ppWindowLines[y] = m_ppSrcLines[y];
  }
  m_nWindowTop = 0;
  for (int32_t y = 0; y < n; ++y) {
    // The callback receives no line number, so it must be called once per line, from top to
    // bottom. One failure drops the whole copy.
    if (m_pfnGetLine(m_pContext, m_ppSrcLines[y]) != 0) {
      Delete();
      return false;
    }
  }
  return true;
}

bool VekFRotate::PreReadTccb() {
  const int32_t bufferBytes = m_pTccb->m_BytesPerPixel;
  // Samples must keep their size: an 8-byte buffer takes 48 or 64 bits, a 4-byte one 24 or 32.
  // Other depths fail, though the buffer is emptied first either way.
  const bool taken = (bufferBytes == 8 && (m_nSrcBits == 48 || m_nSrcBits == 64)) ||
                     (bufferBytes == 4 && (m_nSrcBits == 24 || m_nSrcBits == 32));
  if (!EmptyTccb()) return false;
  if (!taken) return false;
  const bool convert = bufferBytes != m_nSrcPixelBytes;
  const size_t width = static_cast<size_t>(m_nSrcWidth);
  unsigned char* line = new (std::nothrow) unsigned char[static_cast<size_t>(m_nLineBytes)]();
  unsigned char* wide = convert ? new (std::nothrow) unsigned char[width * static_cast<size_t>(bufferBytes)]() : nullptr;
  bool ok = line != nullptr && (!convert || wide != nullptr);
  if (ok && convert) {
    // The alpha that the source lacks: opaque.
    for (size_t x = 0; x < width; ++x) {
      unsigned char* px = wide + x * static_cast<size_t>(bufferBytes);
      if (bufferBytes == 4) {
        px[3] = 255;
      } else {
        // 255 in this 16-bit scale, where GetElm shifts right by 4: 4080 >> 4 is 255.
        const uint16_t a = 4080;
        std::memcpy(px + 6, &a, 2);
      }
    }
  }
  if (ok) {
    const _VEKZRECT rect{0, 0, m_nSrcWidth, m_nSrcHeight};
    VekZTccbSequential* seq = m_pTccb->BeginSequentialAccess(rect, 1, 0, 0, 0x11, nullptr, nullptr);
    ok = seq != nullptr;
    for (int32_t y = 0; ok && y < m_nSrcHeight; ++y) {
      if (m_pfnGetLine(m_pContext, line) != 0) {
        ok = false;
        break;
      }
      const unsigned char* out = line;
      if (convert) {
        const size_t sp = static_cast<size_t>(m_nSrcPixelBytes);
        // Copies just the 3 or 6 colour bytes of each pixel, so the alpha set once before the loop
        // survives for every line.
        for (size_t x = 0; x < width; ++x) std::memcpy(wide + x * static_cast<size_t>(bufferBytes), line + x * sp, sp);
        out = wide;
      }
      // A failed write only ends the loop; the sequential access is still closed afterwards.
      if (seq->SetLine(out) != 0) ok = false;
    }
    // The last row of blocks is written here: its failure is a failing write as well.
    if (seq != nullptr && m_pTccb->EndSequentialAccess(seq) != 0) ok = false;
  }
  delete[] line;
  delete[] wide;
  // Empties the buffer again so that no partly written image remains in it.
  if (!ok) EmptyTccb();
  return ok;
}

// ---- pixel access ----

unsigned char* VekFRotate::GetBufferedPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= m_nSrcWidth || y >= m_nSrcHeight) return nullptr;
  if (m_pTccb != nullptr) {
    // Each call overwrites m_Pixel, so a caller must take its samples before asking for another
    // pixel.
    if (!m_bPreRead || m_pTccb->GetPixel(x, y, m_Pixel) != 0) return nullptr;
    return m_Pixel;
  }
  if (m_ppSrcLines == nullptr || y >= m_nSrcLineCount) return nullptr;
  return m_ppSrcLines[y] + static_cast<size_t>(x) * static_cast<size_t>(m_nSrcPixelBytes);
}

int32_t VekFRotate::GetElm(int32_t x, int32_t y, int32_t channel) const {
  if (channel < 0 || channel >= 4) return 0;
  // Alpha is left out of the clamping: outside the source it still reads as the blank alpha.
  if (m_pParam != nullptr && m_pParam->edgeMode == 1 && channel < 3 && m_nSrcWidth > 0 && m_nSrcHeight > 0) {
    x = std::clamp(x, 0, m_nSrcWidth - 1);
    y = std::clamp(y, 0, m_nSrcHeight - 1);
  }
  // A channel the source lacks, such as alpha in a three-channel image, also gives the blank
  // value.
  const unsigned char* p = channel < m_nChannels ? GetBufferedPixel(x, y) : nullptr;
  if (p == nullptr) return m_Blank8[channel];
  if (m_bSrc8Bit) return p[channel];
  uint16_t v;
  std::memcpy(&v, p + 2 * channel, 2);
  return v >> 4;
}

void VekFRotate::SetElm(unsigned char* line, int32_t index, int32_t value) const {
  if (value < 0) value = 0;
  if (m_bSrc8Bit) {
    // The index counts samples, not pixels: channel 2 of pixel 5 in a four-channel line is 22, at
    // byte 44 with 16-bit samples.
    line[index] = static_cast<unsigned char>(value > 255 ? 255 : value);
  } else {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(line + 2 * static_cast<size_t>(index), &v, 2);
  }
}

void VekFRotate::SetBlank(unsigned char* pixel) const {
  if (m_bSrc8Bit) {
    // Limited to the pixel's size, so a three-byte pixel does not spill into its neighbour.
    std::memcpy(pixel, m_Blank8, static_cast<size_t>(std::min(m_nSrcPixelBytes, 4)));
  } else {
    std::memcpy(pixel, m_Blank16, static_cast<size_t>(std::min(m_nSrcPixelBytes, 8)));
  }
}

unsigned char* VekFRotate::GetPixel(int32_t x, int32_t y) {
  if (!PreRead()) return nullptr;
  const int32_t ch = m_nChannels;
  const auto sample = [this](int64_t sx, int64_t sy, int32_t c) -> uint32_t {
    const unsigned char* p = (sx < 0 || sy < 0 || sx >= m_nSrcWidth || sy >= m_nSrcHeight)
                                 ? nullptr
                                 : GetBufferedPixel(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
    if (p == nullptr) return static_cast<uint32_t>(m_nBlank[c]);
    if (m_bSrc8Bit) return p[c];
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v;
  };
  uint32_t sums[4] = {};
  if (m_bFixedPoint) {
    const int64_t D = m_nDiameter;
    // Offsets from the square's centre in 1/32 pixel; times the 1/1024 sine and cosine they give
    // 1/32768 pixel. With D 100, x 75, y 50 at 90 degrees, dx is 800 and v is 819200 past the
    // centre: the source pixel 25 below it.
    const int64_t dx = 32 * int64_t{x} - 16 * D, dy = 32 * int64_t{y} - 16 * D;
    const int64_t u = dx * m_nCos10 + dy * m_nSin10 + m_nCenterX15;
    const int64_t v = dy * m_nCos10 - dx * m_nSin10 + m_nCenterY15;
    // The shift rounds down and the mask keeps the matching positive fraction: -16384 gives pixel
    // -1 and fraction 16384. Division would round toward zero and pair the wrong neighbours.
    const int64_t x0 = u >> 15, y0 = v >> 15;
    if (x0 + 1 < 0 || y0 + 1 < 0 || x0 > m_nSrcWidth || y0 > m_nSrcHeight) return nullptr;
    const uint32_t fx = static_cast<uint32_t>(u & 32767), fy = static_cast<uint32_t>(v & 32767);
    // The products reach at most 2^30 and fit in 32 bits. Each weight is truncated, so their sum
    // can fall short of 32768: with both fractions 1 it is 32766, and a flat area of 200 comes out
    // as 199.
    const uint32_t w00 = (32768 - fx) * (32768 - fy) / 32768, w10 = fx * (32768 - fy) / 32768;
    const uint32_t w11 = fx * fy / 32768, w01 = (32768 - fx) * fy / 32768;
    for (int32_t c = 0; c < ch; ++c)
      sums[c] = (w00 * sample(x0, y0, c) + w10 * sample(x0 + 1, y0, c) + w11 * sample(x0 + 1, y0 + 1, c) +
                 w01 * sample(x0, y0 + 1, c)) >> 15;
  } else {
    const double dx = x - m_dHalfDiameter, dy = y - m_dHalfDiameter;
    const double u = dy * m_dSin + m_dCenterX + dx * m_dCos;
    const double v = dy * m_dCos + m_dCenterY - dx * m_dSin;
    // Written as a negated test so that a position that is not a number is rejected as well.
    if (!(u >= -1.0 && v >= -1.0 && u < m_nSrcWidth + 1.0 && v < m_nSrcHeight + 1.0)) return nullptr;
    const double fx0 = std::floor(u), fy0 = std::floor(v);
    const int64_t x0 = static_cast<int64_t>(fx0), y0 = static_cast<int64_t>(fy0);
    const double fx = u - fx0, fy = v - fy0;
    const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w11 = fx * fy, w01 = (1 - fx) * fy;
    for (int32_t c = 0; c < ch; ++c) {
      const double s = w00 * sample(x0, y0, c) + w10 * sample(x0 + 1, y0, c) + w11 * sample(x0 + 1, y0 + 1, c) +
                       w01 * sample(x0, y0 + 1, c);
      sums[c] = static_cast<uint32_t>(s);
    }
  }
  for (int32_t c = 0; c < ch; ++c) {
    m_Result8[c] = static_cast<uint8_t>(sums[c]);
    m_Result16[c] = static_cast<uint16_t>(sums[c]);
  }
  return m_bSrc8Bit ? m_Result8 : reinterpret_cast<unsigned char*>(m_Result16);
}
