/*
 * Picks the tile on which the red and blue aberration factors are then searched, by scanning tiles
 * in two developments of the same image. CalcAutoRBTest drives it: a develop with factors 0.0,
 * FirstScanRect over the border regions, a develop with 1.0, SecondScanRect over the survivors,
 * then one combined ranking. Each DoScan clears and refills m_Point, so its results are read
 * before the next one. Masks and source have to be set before a scan.
 */
#include "VekEISScanNxNBaseCAArea.h"

#include <cstdlib>
#include <utility>

#include "VekEImageServer.h"

namespace {

constexpr int32_t kCAAreaTile = 128;
constexpr double kCAAreaEdgeFloor = 15.0;

// Rows of B, G, R, A 16-bit pixels.
inline const uint16_t* CAAreaPixelAt(const unsigned char* row, int32_t x) {
  return reinterpret_cast<const uint16_t*>(row) + 4 * static_cast<int64_t>(x);
}

}  // namespace

// The weights of each mask add up to 0, so a flat area gives no response. With this pair a step of
// 10000 between the left column and the other two gives 30000 in magnitude, the same step between
// the top row and the other two only 10000.
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskWidth1 = {{1, -1, -1}, {1, 2, -1}, {1, -1, -1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskWidth2 = {{-1, -1, 1}, {-1, 2, 1}, {-1, -1, 1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskHeight1 = {{-1, -1, -1}, {-1, 2, -1}, {1, 1, 1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskHeight2 = {{1, 1, 1}, {-1, 2, -1}, {-1, -1, -1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskRightUp1 = {{-1, -1, -1}, {1, 2, -1}, {1, 1, -1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskRightUp2 = {{-1, 1, 1}, {-1, 2, 1}, {-1, -1, -1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskRightDown1 = {{1, 1, -1}, {1, 2, -1}, {-1, -1, -1}};
const VekEISScanCAMask VekEISScanNxNBaseCAArea::m_MaskRightDown2 = {{-1, -1, -1}, {-1, 2, 1}, {-1, 1, 1}};

int32_t VekEISScanNxNBaseCAArea::GetThreashold(int32_t v) {
  // Widened first, because the absolute value of the smallest int32_t does not fit in 32 bits. A
  // sum of -3000 gives 440, one of 2560 gives 0.
  const int64_t a = std::llabs(static_cast<int64_t>(v));
  return a > 2560 ? static_cast<int32_t>(a - 2560) : 0;
}

int16_t VekEISScanNxNBaseCAArea::StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) {
  *marginX = 1;
  *marginY = 1;
  return VekEISScanNxNBase::StartFiltering(marginX, marginY, width);
}

int16_t VekEISScanNxNBaseCAArea::StartScanning(const _VEKZRECT&, VekEImageTypeDefine::_PIXEL_FORMAT) {
  m_Point = _VEKEISSCANNXNBASECA_AREA_POINT{};
  VekEISScanHistByDiv::Init();
  return 0;
}

int16_t VekEISScanNxNBaseCAArea::AnalyzeLine(unsigned char** rows, int32_t width, const VekEISScanCAMask* mask) {
  if (m_ScanPixelFormat != VekEImageTypeDefine::PF_64 || mask == nullptr) return -1;
  const VekEISScanCAMask& m = *mask;
  double edge = 0.0;
  for (int32_t x = 0; x < width; ++x) {
    int32_t sum[3] = {0, 0, 0};  // blue, green, red
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t w = m[dy + 1][dx + 1];
        const uint16_t* p = CAAreaPixelAt(rows[dy], x + dx);
        // A mask's positive weights add up to 5 and its negative ones to -5, so a sum stays within
        // 5 * 65535 = 327675 and cannot overflow.
        for (int32_t c = 0; c < 3; ++c) sum[c] += w * p[c];
      }
    edge += GetThreashold(sum[2]) + GetThreashold(sum[1]) + GetThreashold(sum[0]);
  }
  m_Point.m_Edge += edge;
  return 0;
}

int16_t VekEISScanNxNBaseCAArea::ScanningLine(unsigned char** rows, int32_t width) {
  int16_t st = AnalyzeLine(rows, width, m_pMask1);
  if (st == 0) st = AnalyzeLine(rows, width, m_pMask2);
  // Tested again because the shares are gathered whatever the masks returned, and the pixel access
  // assumes four 16-bit channels.
  if (m_ScanPixelFormat == VekEImageTypeDefine::PF_64)
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t* p = CAAreaPixelAt(rows[0], x);
      VekEISScanHistForCA::AddShares(this, p[2], p[1], p[0]);
    }
  return st;
}

int16_t VekEISScanNxNBaseCAArea::EndScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format) {
  const double area = static_cast<double>(static_cast<int64_t>(rect.right) - rect.left) *
                      static_cast<double>(static_cast<int64_t>(rect.bottom) - rect.top);
  // For a 128 x 128 tile, a sum of 245760 over 16384 pixels gives exactly the limit of 15.0. A
  // rectangle without area skips the division.
  if (area > 0) m_Point.m_Edge /= area;
  VekEISScanHistByDiv::Calc();
  m_Point.m_DivR = GetDivR();
  m_Point.m_FirVarR = GetFirVarR();
  m_Point.m_SecVarR = GetSecVarR();
  m_Point.m_DivB = GetDivB();
  m_Point.m_FirVarB = GetFirVarB();
  m_Point.m_SecVarB = GetSecVarB();
  return VekEISScanNxNBase::EndScanning(rect, format);
}

_VEKEISSCANNXNBASECA_AREA_POINT VekEISScanNxNBaseCAArea::GetPoint() {
  m_Point.m_Rect = m_ScanRect;
  return m_Point;
}

void VekEISScanNxNBaseCAArea::SortAreaList(AreaList* list) {
  SortAreaListBy(list, [](const _VEKEISSCANNXNBASECA_AREA_POINT& p) { return p.m_Edge; });
}

int16_t VekEISScanNxNBaseCAArea::ScanArea(const _VEKZRECT& rect, AreaList* list) {
  // Only whole tiles count: 512 x 512 gives 4 x 4, of which the checkerboard scans 8. With no
  // columns the loops scan nothing and the last line returns -1.
  const int32_t columns = static_cast<int32_t>((static_cast<int64_t>(rect.right) - rect.left) / kCAAreaTile);
  const int32_t rowCount = static_cast<int32_t>((static_cast<int64_t>(rect.bottom) - rect.top) / kCAAreaTile);
  if (rowCount <= 0) return -1;
  bool scanned = false;
  for (int32_t r = 0; r < rowCount; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      if ((r + c) % 2 != 0) continue;
      const _VEKZRECT tile{rect.left + c * kCAAreaTile, rect.top + r * kCAAreaTile, rect.left + (c + 1) * kCAAreaTile,
                           rect.top + (r + 1) * kCAAreaTile};
      const int16_t st = DoScan(&tile, nullptr);
      if (st != 0) return st;
      list->InsBottom(GetPoint());
      scanned = true;
    }
  return scanned ? 0 : -1;
}

int16_t VekEISScanNxNBaseCAArea::FirstScanRect(_VEKEISSCANNXNBASECA_INPUT* input) {
  m_pMask1 = input->m_Mask1;
  m_pMask2 = input->m_Mask2;
  AreaList* list = &input->m_AreaList;
  const int16_t st = ScanArea(input->m_Rect, list);
  if (st != 0) return st;
  // Runs backwards so that a deletion does not shift the entries still to be tested.
  for (int32_t i = list->GetNum() - 1; i >= 0; --i)
    if (list->GetValue(i)->m_Edge < kCAAreaEdgeFloor) list->Del(i);
  SortAreaList(list);
  // 8 survivors leave 3, and 2 leave 1. An empty list stays empty and the status is still 0; the
  // caller counts such a region as having no candidate.
  const int32_t keep = list->GetNum() / 3 + 1;
  while (list->GetNum() > keep) list->DelBottom();
  return 0;
}

int16_t VekEISScanNxNBaseCAArea::SecondScanRect(AreaList* list) {
  const int32_t n = list->GetNum();
  for (int32_t i = 0; i < n; ++i) {
    _VEKEISSCANNXNBASECA_AREA_POINT* stored = list->GetValue(i);
    const _VEKZRECT rect = stored->m_Rect;
    // The masks are still those of the region searched last. That is enough here, since only the
    // new variances are read and the stored m_Edge stays from the first pass.
    const int16_t st = DoScan(&rect, nullptr);
    if (st != 0) return st;
    const double before = stored->m_FirVarR + stored->m_SecVarR + stored->m_FirVarB + stored->m_SecVarB;
    const double after = m_Point.m_FirVarR + m_Point.m_SecVarR + m_Point.m_FirVarB + m_Point.m_SecVarB;
    // A variance sum of 0 gives an infinite or undefined ratio; an undefined one never
    // compares greater and stays where it is in the sort.
    const double up = after / before, down = before / after;
    // A change in either direction counts: variance sums of 200 before and 50 after give 0.25 and
    // 4, so 4 is kept.
    stored->m_Ratio = up > down ? up : down;
  }
  SortAreaListBy(list, [](const _VEKEISSCANNXNBASECA_AREA_POINT& p) { return p.m_Ratio; });
  while (list->GetNum() > 1) list->DelBottom();
  return 0;
}

int16_t VekEISScanNxNBaseCAArea::Develop(VekEISScanCAManager* manager, VekBRawReadParam* param,
                                         _ORIENTATION orientation, double linear,
                                         VekZObjContainer<VekEImageServer>* chain) {
  const double adopt = 1.0;
  int16_t st =
      param->SetRBAberration(VekEISScanCABase::kRBMethodLinear, &adopt, &adopt, nullptr, nullptr, &linear, &linear);
  if (st != 0) return st;
  st = manager->SetDevelopParam(param, VekEImageTypeDefine::PF_64, 1, orientation);
  if (st != 0) return st;
  // The scan lets go of the old server before the container releases it, so it does not keep a
  // pointer to a released object.
  SetSrc(nullptr);
  chain->ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  st = manager->GetIS(chain, 0);
  if (st != 0) return st;
  return SetSrc(chain->PeekContents());
}

int16_t VekEISScanNxNBaseCAArea::CalcAutoRBTest(VekEISScanCAManager* manager, VekBRawReadParam* param,
                                                _ORIENTATION orientation) {
  m_ChosenRect = _VEKZRECT{0, 0, 0, 0};
  VekZObjContainer<VekEImageServer> chain;
  // The chain is dropped on every path out.
  struct Detach {
    VekEISScanNxNBaseCAArea* scan;
    // detach is declared after chain and so destroyed before it: the source is cleared while the
    // container still holds the server.
    ~Detach() { scan->SetSrc(nullptr); }
  } detach{this};

  int16_t st = Develop(manager, param, orientation, 0.0, &chain);
  if (st != 0) return st;

  const _VEKZRECT v = manager->GetImageValidRect();
  const int32_t L = v.left, T = v.top, R = v.right, B = v.bottom;
  const int32_t w2 = static_cast<int32_t>((static_cast<int64_t>(R) - L) / 2);
  const int32_t h2 = static_cast<int32_t>((static_cast<int64_t>(B) - T) / 2);
  // The halves keep opposite regions from overlapping: a width of 800 gives corners of 400 and
  // empty strips between them, a width of 6000 gives corners of 512 and strips of 4976.
  const int32_t W512 = std::min(512, w2), H512 = std::min(512, h2);
  const int32_t W256 = std::min(256, w2), H256 = std::min(256, h2);

  _VEKEISSCANNXNBASECA_INPUT regions[8];
  // Each region gets the masks whose contrast runs roughly towards the image centre: diagonal ones
  // in the corners, the Height pair at top and bottom, the Width pair at left and right.
  const struct {
    _VEKZRECT rect;
    const VekEISScanCAMask* mask1;
    const VekEISScanCAMask* mask2;
  } table[8] = {
      {{L, T, L + W512, T + H512}, &m_MaskRightDown1, &m_MaskRightDown2},
      {{R - W512, T, R, T + H512}, &m_MaskRightUp1, &m_MaskRightUp2},
      {{L, B - H512, L + W512, B}, &m_MaskRightUp1, &m_MaskRightUp2},
      {{R - W512, B - H512, R, B}, &m_MaskRightDown1, &m_MaskRightDown2},
      {{L + W512, T, R - W512, T + H256}, &m_MaskHeight1, &m_MaskHeight2},
      {{L + W512, B - H256, R - W512, B}, &m_MaskHeight1, &m_MaskHeight2},
      {{L, T + H512, L + W256, B - H512}, &m_MaskWidth1, &m_MaskWidth2},
      {{R - W256, T + H512, R, B - H512}, &m_MaskWidth1, &m_MaskWidth2},
  };
  for (int32_t i = 0; i < 8; ++i) {
    // A wider than high image searches the middles of its long sides first.
    const int32_t from = (static_cast<int64_t>(R) - L > static_cast<int64_t>(B) - T && i >= 4) ? (i < 6 ? i + 2 : i - 2) : i;
    // For 6000 x 4000, regions 4 and 5 take table entries 6 and 7 (left and right) and regions 6
    // and 7 take entries 4 and 5 (top and bottom); otherwise the table order stands.
    regions[i].m_Rect = table[from].rect;
    regions[i].m_Mask1 = table[from].mask1;
    regions[i].m_Mask2 = table[from].mask2;
  }

  auto withCandidates = [&](int32_t count) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) n += regions[i].m_AreaList.GetNum() > 0 ? 1 : 0;
    return n;
  };
  for (int32_t i = 0; i < 4; ++i)
    if ((st = FirstScanRect(&regions[i])) != 0) return st;
  // This counts regions, not tiles. With two corners and both of the next middles filled the count
  // reaches 4, and the last pair is skipped.
  if (withCandidates(4) <= 3) {
    for (int32_t i = 4; i < 6; ++i)
      if ((st = FirstScanRect(&regions[i])) != 0) return st;
    if (withCandidates(6) <= 3)
      for (int32_t i = 6; i < 8; ++i)
        if ((st = FirstScanRect(&regions[i])) != 0) return st;
  }

  st = Develop(manager, param, orientation, 1.0, &chain);
  if (st != 0) return st;
  AreaList common;
  for (_VEKEISSCANNXNBASECA_INPUT& region : regions) {
    if ((st = SecondScanRect(&region.m_AreaList)) != 0) return st;
    if (region.m_AreaList.GetNum() > 0) common.InsBottom(*region.m_AreaList.GetValue(0));
  }
  // Settles ties of the next sort: its head gives way only to a strictly greater key, so among
  // equal keys, such as two infinite ones, the larger edge stays first.
  SortAreaList(&common);
  SortAreaListBy(&common,
                 [](const _VEKEISSCANNXNBASECA_AREA_POINT& p) { return p.m_Ratio * p.m_Ratio * p.m_Edge; });

  SetSrc(nullptr);
  chain.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  // The second develop left factors of 1.0 in the record, so they are set back to 0.0 when no tile
  // was found.
  if (common.GetNum() == 0) {
    const double adopt = 1.0, none = 0.0;
    st = param->SetRBAberration(VekEISScanCABase::kRBMethodLinear, &adopt, &adopt, nullptr, nullptr, &none, &none);
    if (st != 0) return st;
    return manager->SetDevelopParam(param, VekEImageTypeDefine::PF_64, 1, orientation);
  }
  m_ChosenRect = common.GetValue(0)->m_Rect;
  VekZListTemplate<_VEKZRECT> rects;
  rects.InsBottom(m_ChosenRect);
  VekZObjContainer<VekEISScanHistForCA> search(new VekEISScanHistForCA());
  if (search.PeekContents() == nullptr) return -1;
  return static_cast<VekEISScanHistForCA*>(search.PeekContents())->CalcAutoRBTest(manager, param, orientation, rects);
}
