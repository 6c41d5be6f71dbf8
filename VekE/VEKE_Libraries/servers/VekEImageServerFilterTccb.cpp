/*
 * Filters a whole source block when a read opens and serves the caller from the result.
 * OpenTccbReadAndFiltering maps the wanted rectangle to the source, opens the source's block
 * there, runs ExecFilter, keeps the result in m_pResultTccb and closes the source again. Block
 * readers get that result from GetTccb; line readers get a sequential reader laid over it, which
 * GetLine advances. The reader depends on the block, so it is ended before the block is disposed
 * of.
 */
#include "VekEImageServerFilterTccb.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

int32_t FilterTccbRoundToInt32(double v) {
  // Halves go up: 2.5 gives 3 and -2.5 gives -2. NaN fails the negated test below and ends at the
  // minimum.
  const double f = std::floor(v + 0.5);
  if (!(f > static_cast<double>(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

int32_t FilterTccbWrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

VekEImageServerFilterTccb::~VekEImageServerFilterTccb() { DisposeTccb(); }

// Default for a filter that moves nothing. A subclass that overrides one mapping needs the other
// as its counterpart, since an open can use both.
VekZRect VekEImageServerFilterTccb::CalcFilteringDstRect(const VekZRect& rect, const VekZRect&, const VekZRect&) const {
  return rect;
}

VekZRect VekEImageServerFilterTccb::CalcFilteringSrcRect(const VekZRect& rect, const VekZRect&, const VekZRect&) const {
  return rect;
}

VekZRect VekEImageServerFilterTccb::SrcImageRect() const {
  const VekEImageServer* src = GetSrc();
  return src != nullptr ? src->GetImageRect() : VekZRect();
}

VekZRect VekEImageServerFilterTccb::SrcValidRect() const {
  const VekEImageServer* src = GetSrc();
  return src != nullptr ? src->GetImageValidRect() : VekZRect();
}

VekZRect VekEImageServerFilterTccb::GetImageRect() const {
  const VekZRect s = SrcImageRect();
  if (s.IsEmpty()) return s;
  return CalcFilteringDstRect(s, s, SrcValidRect());
}

VekZRect VekEImageServerFilterTccb::GetImageValidRect() const {
  const VekZRect v = SrcValidRect();
  if (v.IsEmpty()) return v;
  return CalcFilteringDstRect(v, SrcImageRect(), v);
}

void VekEImageServerFilterTccb::DiposeSequentialAccessObject() {
  // The block ends its own reader, so this has to run while m_pResultTccb is still set.
  if (m_pSequential != nullptr && m_pResultTccb != nullptr) {
    m_pResultTccb->EndSequentialAccess(m_pSequential);
    m_pSequential = nullptr;
  }
}

void VekEImageServerFilterTccb::DisposeTccb() {
  DiposeSequentialAccessObject();
  VekZTccb* tccb = m_pResultTccb;
  m_pResultTccb = nullptr;
  DisposeTccbLocked(tccb);
}

int16_t VekEImageServerFilterTccb::OpenTccbReadAndFiltering(const _VEKZRECT& rect, VekZProgress* progress,
                                                            _VEKZRECT* out) {
  VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  const VekZRect s = src->GetImageRect();
  const VekZRect v = src->GetImageValidRect();
  const VekZRect need = CalcFilteringSrcRect(VekZRect(rect), s, v);

  _VEKZRECT delivered{0, 0, 0, 0};
  const int16_t open = src->OpenTccbRead(&need, progress, out != nullptr ? &delivered : nullptr);
  if (open != 0) return open;

  int16_t st = -1;
  VekZTccb* block = src->GetTccb();
  if (block != nullptr) {
    // The previous result goes once the new source block is there; a failed source open leaves it
    // in place.
    DisposeTccb();
    VekZTccb* result = nullptr;
    if (out != nullptr) {
      // With out given, the source reports the area it delivered, which is mapped forward, and the
      // result is built for that. Without out the filter is asked for exactly rect.
      const VekZRect t = CalcFilteringDstRect(VekZRect(delivered), s, v);
      *out = t;
      result = ExecFilter(block, t, s, v);
    } else {
      result = ExecFilter(block, rect, s, v);
    }
    m_pResultTccb = result;
    st = result != nullptr ? 0 : -1;
  }
  // The source is closed whether or not the filter succeeded, so ExecFilter must return a block
  // that does not depend on this read.
  src->CloseTccbRead();
  return st;
}

int16_t VekEImageServerFilterTccb::OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) {
  return OpenTccbReadAndFiltering(CalcDefaultRect(rect, 0), progress, out);
}

VekZTccb* VekEImageServerFilterTccb::GetTccb() { return m_pResultTccb; }

int16_t VekEImageServerFilterTccb::CloseTccbRead() {
  DisposeTccb();
  return 0;
}

int16_t VekEImageServerFilterTccb::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekZRect r = CalcDefaultRect(rect, 0);
  const int16_t st = OpenTccbReadAndFiltering(r, progress, nullptr);
  if (st != 0) return st;
  m_pSequential = m_pResultTccb->BeginSequentialAccess(r, 0, 0, 0, 0x11, nullptr, nullptr);
  if (m_pSequential == nullptr) return -1;
  m_FilteringRect = r;
  m_LineAddress = r.top;
  return 0;
}

int16_t VekEImageServerFilterTccb::GetLine(void* dst) {
  if (m_pSequential == nullptr) return -1;
  // The reader would go on below its rectangle.
  if (int64_t{m_pSequential->m_Rect.top} + m_pSequential->m_LinesDone >= m_pSequential->m_Rect.bottom) return -1;
  const unsigned char* line = m_pSequential->GetLine();
  if (line == nullptr) return -1;
  ++m_LineAddress;
  if (dst == nullptr) return 0;
  const int32_t width = m_pSequential->m_RectWidth;
  if (GetPixelBits() == 48) {
    const uint16_t* from = reinterpret_cast<const uint16_t*>(line);
    uint16_t* to = static_cast<uint16_t*>(dst);
    // A 48-bit pixel sits in the block as four 16-bit channels, so 6 of every 8 bytes are copied
    // and the fourth channel is dropped: 100 pixels take 800 bytes and give 600.
    for (int32_t x = 0; x < width; ++x, from += 4, to += 3) std::memcpy(to, from, 6);
  } else {
    std::memcpy(dst, line, static_cast<size_t>(width) * static_cast<size_t>(m_pSequential->m_BytesPerPixel));
  }
  return 0;
}

int16_t VekEImageServerFilterTccb::CloseSequentialRead() {
  if (m_pSequential == nullptr) {
    // Still disposes of a result held without a reader, left by an open that failed at its last
    // step or by a block read.
    CloseTccbRead();
    return -1;
  }
  DisposeTccb();
  CloseTccbRead();
  return 0;
}

_VEKZVECTOR2 VekEImageServerFilterTccb::CnvSrc2Dst(const _VEKZVECTOR2& point) const {
  const int32_t x0 = FilterTccbRoundToInt32(point.x), y0 = FilterTccbRoundToInt32(point.y);
  // The mappings take rectangles, so the point becomes the top-left of a 10 x 10 one, and the
  // mapped left and top come back in whole pixels. The wrapping add avoids signed overflow for a
  // coordinate saturated at the 32-bit limit.
  const VekZRect q(x0, y0, FilterTccbWrapAdd(x0, 10), FilterTccbWrapAdd(y0, 10));
  const VekZRect m = CalcFilteringDstRect(q, SrcImageRect(), SrcValidRect());
  return _VEKZVECTOR2{static_cast<double>(m.left), static_cast<double>(m.top)};
}

_VEKZVECTOR2 VekEImageServerFilterTccb::CnvDst2Src(const _VEKZVECTOR2& point) const {
  const int32_t x0 = FilterTccbRoundToInt32(point.x), y0 = FilterTccbRoundToInt32(point.y);
  const VekZRect q(x0, y0, FilterTccbWrapAdd(x0, 10), FilterTccbWrapAdd(y0, 10));
  const VekZRect m = CalcFilteringSrcRect(q, SrcImageRect(), SrcValidRect());
  return _VEKZVECTOR2{static_cast<double>(m.left), static_cast<double>(m.top)};
}
