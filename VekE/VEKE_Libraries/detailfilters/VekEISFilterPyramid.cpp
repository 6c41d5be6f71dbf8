/*
 * Shrinks an image by copying one pixel out of each f x f block. An open multiplies the wanted
 * rectangle by f and opens the inherited row window on the result. From then on m_DstLine and
 * m_SrcLine hold absolute row numbers, and GetLine moves the window down to the source row it
 * needs before copying from it. Rows therefore come from top to bottom, one per call.
 */
#include "VekEISFilterPyramid.h"

#include <cstring>
#include <limits>

#include "VekZCacheManKey.h"

namespace {

// Keeps scaled edges in range: 200,000,000 x 16 is 3,200,000,000 and becomes 2,147,483,647.
int32_t PyramidClamp(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

int16_t VekEISFilterPyramid::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SamplesOfFormat(src->GetPixelFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

VekZRect VekEISFilterPyramid::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const int32_t f = Factor();
  // A partial block at the right or bottom is dropped: with f = 4, edges 0 and 10 become 0 and 2.
  return VekZRect(r.left / f, r.top / f, r.right / f, r.bottom / f);
}

VekZRect VekEISFilterPyramid::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const int64_t f = Factor();
  return VekZRect(PyramidClamp(r.left * f), PyramidClamp(r.top * f), PyramidClamp(r.right * f),
                  PyramidClamp(r.bottom * f));
}

_VEKZVECTOR2 VekEISFilterPyramid::CalcSrc2Dst(const _VEKZVECTOR2& p) const {
  const double f = Factor();
  return _VEKZVECTOR2{p.x / f, p.y / f};
}

_VEKZVECTOR2 VekEISFilterPyramid::CalcDst2Src(const _VEKZVECTOR2& p) const {
  const double f = Factor();
  return _VEKZVECTOR2{p.x * f, p.y * f};
}

VekZMapping2 VekEISFilterPyramid::GetMappingToOrgResolution() const {
  const int32_t f = GetNowPyramidResolutionFact();
  if (f <= 0) return VekZMapping2(1.0, _VEKZVECTOR2{0.0, 0.0});
  // The offset is 0 for f = 2, -1 for f = 4 and -1.5 for f = 5.
  const double offset = f > 2 ? -(f - 2) / 2.0 : 0.0;
  return VekZMapping2(static_cast<double>(f), _VEKZVECTOR2{offset, offset});
}

int16_t VekEISFilterPyramid::SetMappingToOrgResolution(const VekZMapping2& /*mapping*/) { return -1; }

int16_t VekEISFilterPyramid::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_DstRect = CalcDefaultRect(rect, 0);
  int16_t st = SetBufferSize(0, 1);
  if (st != 0) return st;
  const VekZRect src = CalcFilteringSrcRect(m_DstRect, GetImageRect(), GetImageValidRect());
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&src, progress);
  if (st != 0) return st;
  // Both counters start at the rectangles' own tops, not at 0, so the row test in GetLine also
  // holds for a partial read.
  m_DstLine = m_DstRect.top;
  m_SrcLine = src.top;
  return 0;
}

int16_t VekEISFilterPyramid::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_DstLine = 0;
  m_SrcLine = 0;
  return st;
}

int16_t VekEISFilterPyramid::GetLine(void* dst) {
  // With f = 4 and a top of 10, m_SrcLine starts at 40: the first call pulls row 40, the second
  // rows 41 to 44. The 64-bit f keeps the product from overflowing.
  const int64_t f = Factor();
  // Up to the source row of this output row: f rows a line, one for the first.
  while (m_SrcLine <= f * m_DstLine) {
    const int16_t st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) return st;
    ++m_SrcLine;
  }
  if (dst != nullptr) {
    // Once this succeeds, each way out has to pass EndReference, the missing-row return included.
    const int16_t st = StartReference();
    if (st != 0) return st;
    unsigned char** rows = ReferenceLine(0);
    const int32_t samples = SamplesOfFormat(VekEImageServerFilter::GetPixelFormat());
    if (rows == nullptr || rows[0] == nullptr || samples == 0) {
      EndReference();
      return -1;
    }
    const uint16_t* row = reinterpret_cast<const uint16_t*>(rows[0]);
    uint16_t* out = static_cast<uint16_t*>(dst);
    const int64_t width = VekZRect::Width(m_DstRect);
    // Counted in 16-bit samples, not bytes: f = 4 with three samples moves 12 on.
    const int64_t step = f * samples;
    if (samples == 3) {
      for (int64_t i = 0; i < width; ++i, out += 3, row += step) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
      }
    } else {
      for (int64_t i = 0; i < width; ++i, row += step) out[i] = row[0];
    }
    EndReference();
  }
  // Reached only on success, so a failed call leaves the output row where it was.
  ++m_DstLine;
  return 0;
}

int16_t VekEISFilterPyramid::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  // The clamped factor goes into the key, so an unset factor and 1 share one.
  const int32_t f = Factor();
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(f);
  key->SetKey(own);
  // The changed area: one source pixel more on each side, in this stage's pixels.
  if (FoldRegionKey(rectKey, rect, own, 1, 1))
    *rect = VekZRect(rect->left / f, rect->top / f, rect->right / f, rect->bottom / f);
  return st;
}
