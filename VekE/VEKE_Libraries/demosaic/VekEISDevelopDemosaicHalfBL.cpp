/*
 * Computes reduced demosaic lines by bilinear interpolation at every f-th source column.
 * DemosaicLineHalf splits an output line into runs and CalcLine interpolates each one from a
 * three-row window. GetCacheManKey describes the same work to the cache, so its margins and factor
 * must agree with those used for the pixels.
 */
#include "VekEISDevelopDemosaicHalfBL.h"

#include "VekEDemosaicBilinear.h"
#include "VekZCacheManKey.h"

void VekEISDevelopDemosaicHalfBL::CalcLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t first,
                                           int32_t last, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                           int32_t step) {
  const int32_t a = static_cast<int32_t>(colourAddress);
  if (a < 0 || a > 3) return;
  // The row pointers are centred on the current line, so index -1 is valid; the line margin of 1
  // covers both neighbours.
  const VekEBilinear::BilinearCell cell{rows[-1], rows[0], rows[1]};
  for (int32_t k = first; k <= last; ++k) {
    const int32_t x = k * step;
    // An odd source column flips the low bit of the address (0 to 1, 2 to 3). With step 2, k = 3
    // reads x = 6 and the address stays a.
    dst[k] = VekEBilinear::BilinearPixel(cell, x, a ^ (x & 1));
  }
}

int16_t VekEISDevelopDemosaicHalfBL::StartDemosaicHalf(int32_t* columnMargin, int32_t* lineMargin,
                                                       int32_t /*outputWidth*/, int32_t /*sourceWidth*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicHalfBL::DemosaicLineHalf(_VEKZPIXEL48* dst, const unsigned short* const* rows,
                                                      int32_t outputWidth, int32_t /*sourceWidth*/,
                                                      VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                      _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                      int32_t /*threadCount*/) {
  const int32_t f = GetNowPyramidResolutionFact();
  if (!HasValidAccessRegion()) {
    CalcLine(dst, rows, 0, outputWidth - 1, colourAddress, f);
    return 0;
  }
  int32_t runs[32];
  const int32_t values = CalcAccessRegionCrossPoint(m_OutputLine, runs, 32, &m_OutputRect);
  for (int32_t r = 0; r + 1 < values; r += 2) {
    // Runs are inclusive pairs in reduced image coordinates, while dst starts at the rectangle's
    // left edge: with left 10, the run 12..15 becomes 2..5.
    const int32_t first = runs[r] - m_OutputRect.left;
    const int32_t last = runs[r + 1] - m_OutputRect.left;
    if (first < 0 || last >= outputWidth || (r == 0 && outputWidth < 1)) return -1;
    CalcLine(dst, rows, first, last, colourAddress, f);
  }
  return 0;
}

int16_t VekEISDevelopDemosaicHalfBL::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                    VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  const int32_t f = GetNowPyramidResolutionFact();
  VekZCacheManKey own(static_cast<uint64_t>(GetObjectType()));
  // The factor is part of the key because the same source gives different pixels for each f.
  own.SetINT32(f);
  key->SetKey(own);
  // The rectangle goes from source to output coordinates with truncation: for f = 2, left 5 and
  // right 11 become 2 and 5.
  if (FoldRegionKey(rectKey, rect, own, 1, 1) && !rect->IsEmpty() && f != 0) {
    *rect = VekZRect(rect->left / f, rect->top / f, rect->right / f, rect->bottom / f);
  }
  return st;
}
