/*
 * Scales an image by m_ZoomFact, with the resampling left to m_Zoom. Coordinates are multiplied by
 * the factor towards the output and divided by it towards the source. The open maps the requested
 * rectangle back to the source, opens the buffered base over it and then starts the zoom with a
 * callback. GetLine asks the zoom for an output line, and the zoom fetches source lines through
 * GetLineFunc. The close takes the two down in the opposite order.
 */
#include "VekEISFilterFZoom.h"

#include <cmath>
#include <limits>

#include "VekZCacheManKey.h"

namespace {

// v scaled and truncated toward zero, held to the 32-bit range.
int32_t ZoomEdge(double v) {
  // Only NaN differs from itself; 0 / 0 with a zero factor yields it. It and the limits below are
  // dealt with first because casting such a double to int32_t is undefined.
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

VekEISFilterFZoom::VekEISFilterFZoom() = default;

VekEISFilterFZoom::~VekEISFilterFZoom() = default;

int16_t VekEISFilterFZoom::SetSrc(VekEImageServer* src) {
  if (src != nullptr) {
    const int16_t st = m_Zoom.IsSupportedPixelBits(src->GetPixelBits());
    if (st != 0) return st;
  }
  return VekEImageServerFilter::SetSrc(src);
}

VekZRect VekEISFilterFZoom::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const double f = m_ZoomFact;
  // Truncation makes the mapping lossy: at factor 0.5, edges 3 and 101 become 1 and 50, which
  // CalcFilteringSrcRect takes back to 2 and 100.
  return VekZRect(ZoomEdge(r.left * f), ZoomEdge(r.top * f), ZoomEdge(r.right * f), ZoomEdge(r.bottom * f));
}

VekZRect VekEISFilterFZoom::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const double f = m_ZoomFact;
  return VekZRect(ZoomEdge(r.left / f), ZoomEdge(r.top / f), ZoomEdge(r.right / f), ZoomEdge(r.bottom / f));
}

_VEKZVECTOR2 VekEISFilterFZoom::CalcSrc2Dst(const _VEKZVECTOR2& p) const {
  return _VEKZVECTOR2{p.x * m_ZoomFact, p.y * m_ZoomFact};
}

_VEKZVECTOR2 VekEISFilterFZoom::CalcDst2Src(const _VEKZVECTOR2& p) const {
  return _VEKZVECTOR2{p.x / m_ZoomFact, p.y / m_ZoomFact};
}

int16_t VekEISFilterFZoom::GetLineFunc(void* stage, void* line) {
  if (stage == nullptr) return -1;
  // The qualified name bypasses the virtual call; a plain GetLine would re-enter this class's own
  // version and through it the zoom. The cast holds because the open and GetLine both hand the
  // zoom this stage's pointer.
  return static_cast<VekEISFilterFZoom*>(stage)->VekEImageServerFilterBuffer::GetLine(line);
}

int16_t VekEISFilterFZoom::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_RequestRectZoom = CalcDefaultRect(rect, 0);
  const VekZRect image = GetImageRect();
  const VekZRect src = CalcFilteringSrcRect(m_RequestRectZoom, image, GetImageValidRect());
  // Opened before the zoom, so that source lines can be read as soon as the callback asks for
  // them.
  int16_t st = VekEImageServerFilterBuffer::OpenSequentialRead(&src, progress);
  if (st != 0) return st;

  m_Zoom.MakeDefaultParam(&m_ZoomParam);
  m_ZoomParam.dstWidth = static_cast<int32_t>(VekZRect::Width(m_RequestRectZoom));
  m_ZoomParam.dstHeight = static_cast<int32_t>(VekZRect::Height(m_RequestRectZoom));
  m_ZoomParam.context = this;

  _VekFImageInfo info{};
  info.left = image.left;
  info.top = image.top;
  info.width = static_cast<int32_t>(src.Width());
  info.height = static_cast<int32_t>(src.Height());
  info.bits = VekEImageServerFilter::GetPixelBits();
  info.image_width = static_cast<int32_t>(image.Width());
  info.image_height = static_cast<int32_t>(image.Height());

  st = m_Zoom.Init(nullptr);
  if (st == 0) st = m_Zoom.Open(&info, nullptr, &VekEISFilterFZoom::GetLineFunc, &m_ZoomParam);
  // Undoes both the zoom and the base, whether Init or Open failed, and returns the status of the
  // failing step rather than that of the clean-up.
  if (st != 0) {
    m_Zoom.Close();
    m_Zoom.Delete();
    VekEImageServerFilterBuffer::CloseSequentialRead();
  }
  return st;
}

int16_t VekEISFilterFZoom::GetLine(void* dst) {
  // A skipped line is still produced by the zoom, into a scratch line that is kept for further
  // skips, so the zoom moves on by one output line.
  if (dst == nullptr) {
    const int64_t bytes = VekZRect::Width(m_RequestRectZoom) * VekEImageServerFilter::GetPixelBytes();
    if (bytes <= 0) return -1;
    try {
      if (m_SkippedLine.size() < static_cast<size_t>(bytes)) m_SkippedLine.resize(static_cast<size_t>(bytes));
    } catch (...) {
      return -1;  // no memory for the skipped line
    }
    dst = m_SkippedLine.data();
  }
  return m_Zoom.GetLine(this, dst);
}

int16_t VekEISFilterFZoom::CloseSequentialRead() {
  m_Zoom.Close();
  m_Zoom.Delete();
  // Assigning a fresh vector gives the memory back, where clear() would keep the capacity.
  m_SkippedLine = std::vector<unsigned char>();
  return VekEImageServerFilterBuffer::CloseSequentialRead();
}

int16_t VekEISFilterFZoom::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  // The factor is part of the key, so results made at different zooms are not taken for one
  // another.
  own.SetFLT64(m_ZoomFact);
  key->SetKey(own);
  // The zoom's kernels reach up to three source pixels around each output pixel.
  FoldRegionKey(rectKey, rect, own, 3, 3);
  return st;
}
