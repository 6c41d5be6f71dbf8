// VekEISScanNxNBaseCAArea: the automatic choice of the sample rectangle of the chromatic-
// aberration estimation (VekEISScanCA.h). It looks for edge-rich 128 x 128 tiles in up to eight
// regions along the border of the valid rectangle (corners of at most 512 x 512, then the
// middles of the sides when few corners have a candidate), keeps per region the strongest
// third, develops once more with the full correction (linear factors 1.0) and measures how much
// each region's best candidate reacts, and runs the factor search of VekEISScanHistForCA on the
// tile that is both edge-rich and sensitive.
//
// A tile's edge measure: per pixel the 3 x 3 sums of each channel under both masks of its
// region, each thresholded (|sum| - 2560 above 2560, else 0), summed and divided by the tile's
// area; tiles below 15.0 are dropped. Its spread: the red and blue share histograms of its
// pixels, divided as VekEISScanHistByDiv does.
//
// Statuses: 0, or the first failing status of a called operation (record, manager, SetSrc,
// scans). A region that has to be searched but holds no tile (corners: a valid rectangle under
// 256 x 256; middles: a side under 1152) ends the choice with -1. AnalyzeLine, and with it
// ScanningLine, refuses formats other than 64 and a missing mask with -1. Without any candidate
// the record gets linear factors 0.0 and the final SetDevelopParam's status is returned.
// One thread (the caller's); the object type is the scan base's.
#pragma once

#include <cstdint>

#include "VekEISScanCA.h"
#include "VekEISScanHistByDiv.h"
#include "VekEISScanNxNBase.h"
#include "VekZList.h"

// One candidate tile.
struct _VEKEISSCANNXNBASECA_AREA_POINT {
  double m_Edge = 0.0;  // mean thresholded edge response per pixel
  _VEKZRECT m_Rect{0, 0, 0, 0};
  double m_DivR = 0.0, m_FirVarR = 0.0, m_SecVarR = 0.0;
  double m_DivB = 0.0, m_FirVarB = 0.0, m_SecVarB = 0.0;
  double m_Ratio = 0.0;  // sensitivity to the full correction
};

typedef int8_t VekEISScanCAMask[3][3];

// One border region to search.
struct _VEKEISSCANNXNBASECA_INPUT {
  _VEKZRECT m_Rect{0, 0, 0, 0};
  const VekEISScanCAMask* m_Mask1 = nullptr;
  const VekEISScanCAMask* m_Mask2 = nullptr;
  VekZListTemplate<_VEKEISSCANNXNBASECA_AREA_POINT> m_AreaList;
};

class VekEISScanNxNBaseCAArea : public VekEISScanNxNBase, public VekEISScanHistByDiv {
 public:
  typedef int32_t _ORIENTATION;
  typedef VekZListTemplate<_VEKEISSCANNXNBASECA_AREA_POINT> AreaList;

  VekEISScanNxNBaseCAArea() = default;
  ~VekEISScanNxNBaseCAArea() override = default;

  // Margins 1 and 1 (a 3 x 3 window), then the base's.
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  // m_Point zeroed, histograms cleared. 0.
  int16_t StartScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // Edge mean over the area, histograms divided into m_Point; the base's status.
  int16_t EndScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // Both masks (the second only when the first succeeded), then the current row's shares
  // (format 64); the masks' status.
  int16_t ScanningLine(unsigned char** rows, int32_t width) override;

  // ---- added slot ----
  // The thresholded responses of one row under the mask into m_Point.m_Edge. -1 unless the
  // format is 64 and the mask is set.
  virtual int16_t AnalyzeLine(unsigned char** rows, int32_t width, const VekEISScanCAMask* mask);

  // The choice and the search (the develop manager's CalcAutoRBArea).
  int16_t CalcAutoRBTest(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation);
  // The region's masks, its candidate tiles, those of m_Edge 15.0 or more, the count / 3 + 1
  // strongest kept.
  int16_t FirstScanRect(_VEKEISSCANNXNBASECA_INPUT* input);
  // Each candidate scanned again; m_Ratio the larger of new / old and old / new of the summed
  // class variances; only the first candidate of the largest ratio stays.
  int16_t SecondScanRect(AreaList* list);
  // Every other 128 x 128 tile of rect (a checkerboard from the top-left tile) scanned and
  // appended. -1 when the region holds no tile.
  int16_t ScanArea(const _VEKZRECT& rect, AreaList* list);
  // m_Point with the scanned rectangle.
  _VEKEISSCANNXNBASECA_AREA_POINT GetPoint();

  // Exchange sort, largest m_Edge first (a swap only for a strictly greater key).
  static void SortAreaList(AreaList* list);
  // The same sort by another key.
  template <class Key>
  static void SortAreaListBy(AreaList* list, Key key);
  static int32_t GetThreashold(int32_t v);

  // ---- edge masks: each pair a mask and the mask turned by 180 degrees ----
  static const VekEISScanCAMask m_MaskWidth1, m_MaskWidth2;
  static const VekEISScanCAMask m_MaskHeight1, m_MaskHeight2;
  static const VekEISScanCAMask m_MaskRightUp1, m_MaskRightUp2;
  static const VekEISScanCAMask m_MaskRightDown1, m_MaskRightDown2;

  // ---- members ----
  _VEKEISSCANNXNBASECA_AREA_POINT m_Point;
  const VekEISScanCAMask* m_pMask1 = nullptr;
  const VekEISScanCAMask* m_pMask2 = nullptr;
  // The rectangle the last choice handed to the search (all zero when none was chosen).
  _VEKZRECT m_ChosenRect{0, 0, 0, 0};

 private:
  // Record (method 3, adoption factors 1.0, both linear factors = linear), SetDevelopParam, GetIS
  // and this scan's source; the chain held in *chain.
  int16_t Develop(VekEISScanCAManager* manager, VekBRawReadParam* param, _ORIENTATION orientation, double linear,
                  VekZObjContainer<VekEImageServer>* chain);
};

template <class Key>
void VekEISScanNxNBaseCAArea::SortAreaListBy(AreaList* list, Key key) {
  const int32_t n = list->GetNum();
  for (int32_t i = 0; i + 1 < n; ++i)
    for (int32_t j = i + 1; j < n; ++j) {
      _VEKEISSCANNXNBASECA_AREA_POINT* a = list->GetValue(i);
      _VEKEISSCANNXNBASECA_AREA_POINT* b = list->GetValue(j);
      if (key(*b) > key(*a)) {
        const _VEKEISSCANNXNBASECA_AREA_POINT t = *a;
        *a = *b;
        *b = t;
      }
    }
}
