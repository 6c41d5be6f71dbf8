// The face and eye search of VekFTccbRedEye (see VekFTccbRedEye.h).
#include <cmath>
#include <string>
#include <vector>

#include "VekFTccbRedEye.h"
#include "VekFTccbRedEyeWork.h"
#include "VekZColor.h"
#include "VekZPtrArray.h"
#include "VekZStringList.h"
#include "VekZTccbAnalyze.h"

using namespace vekf_redeye;

// Callbacks for CreateHistogram and CalcCenterOfGravity: -1 marks a pixel that is not fully opaque
// and lies outside the histogram's 0 to 255 range, so it is not mistaken for a real level.
int32_t VekZTccbAnalyzePixelGetRifA(const _VEKZPIXEL32& p) { return p.a == 255 ? p.r : -1; }
int32_t VekZTccbAnalyzePixelGetGifA(const _VEKZPIXEL32& p) { return p.a == 255 ? p.g : -1; }
int32_t VekZTccbAnalyzePixelGetBifA(const _VEKZPIXEL32& p) { return p.a == 255 ? p.b : -1; }

namespace {

constexpr _VEKZPIXEL32 kBlue{255, 0, 0, 255};
constexpr _VEKZPIXEL32 kRowCentre{255, 0, 255, 255};
constexpr _VEKZPIXEL32 kColumnCentre{255, 0, 128, 255};
constexpr _VEKZPIXEL32 kAxis{255, 255, 0, 255};
constexpr _VEKZPIXEL32 kRed{0, 0, 255, 255};
constexpr _VEKZPIXEL32 kGreen{0, 255, 0, 255};

// The face grid: 20 x 20 blocks of 32 x 32 pixels from the tile origin.
constexpr int32_t kGrid = 20;
constexpr int32_t kBlock = 32;

// On FindFace1's tile r is the narrow and a the wide skin score. Both must contribute: 100 * 100
// fails, 101 * 100 passes, and an r of 255 still needs an a of 40.
bool IsFaceSkin(const _VEKZPIXEL32& p) { return p.r * p.a > 10000; }

// The centre of the first run of skin along a line of count pixels whose doubled length exceeds
// span (a run still open at the line's end counts); -1 when none. The centre is the mean of the
// run's first position and the position after it.
template <class At>
int32_t RunCentre(int32_t first, int32_t count, int32_t span, At at) {
  int32_t start = -1;
  // One step past the end closes a run that reaches the last pixel; the range test comes first, so
  // at is not called there.
  for (int32_t i = first; i <= first + count; ++i) {
    const bool skin = i < first + count && IsFaceSkin(at(i));
    if (skin) {
      if (start < 0) start = i;
      continue;
    }
    // With span 10, skin at 2 to 7 closes at i = 8: twice 6 exceeds 10 and the centre is 5. A run
    // of five is dropped.
    if (start >= 0 && 2 * (i - start) > span) return (start + i) / 2;
    start = -1;
  }
  return -1;
}

}  // namespace

// Every path returns 1, so the caller has to test *drawing: null after a failure, otherwise a new
// tile that the caller takes over.
uint8_t VekFTccbRedEye::JudgeFaceArea(VekZTccb* src, VekZTccb* skin, const VekZRect& rect, VekZTccb** drawing) {
  if (drawing) *drawing = nullptr;
  if (!src || !skin || !drawing || !Workable(rect)) return 1;
  VekZTccb* tile = MakeLike(src);
  if (!tile) return 1;
  const int32_t l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  VekZTccbAnalyze::DrawLine(tile, _VEKZPOINT{l, t}, _VEKZPOINT{r + 1, t}, kBlue);
  VekZTccbAnalyze::DrawLine(tile, _VEKZPOINT{r + 1, t}, _VEKZPOINT{r + 1, b + 1}, kBlue);
  VekZTccbAnalyze::DrawLine(tile, _VEKZPOINT{r + 1, b + 1}, _VEKZPOINT{l, b + 1}, kBlue);
  VekZTccbAnalyze::DrawLine(tile, _VEKZPOINT{l, b + 1}, _VEKZPOINT{l, t}, kBlue);

  std::vector<int32_t> rows(static_cast<size_t>(b - t), -1);
  int64_t sum = 0, count = 0;
  for (int32_t y = t; y < b; ++y) {
    // Length and span are both the width, so one unbroken run must cover more than half the row.
    const int32_t c = RunCentre(l, r - l, r - l, [&](int32_t x) { return Get(skin, x, y); });
    rows[static_cast<size_t>(y - t)] = c;
    if (c < 0) continue;
    sum += c;
    ++count;
    Put(tile, c, y, kRowCentre);
  }
  int32_t first = -1, last = -1;
  for (int32_t i = 0; i < b - t; ++i) {
    if (rows[static_cast<size_t>(i)] == -1) continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first >= 0) {
    for (int32_t x = l; x < r; ++x) {
      // The scan covers the rows between the first and last centre, but the run is measured
      // against the full height of rect.
      const int32_t c = RunCentre(t + first, last - first + 1, b - t, [&](int32_t y) { return Get(skin, x, y); });
      if (c >= 0) Put(tile, x, c, kColumnCentre);
    }
  }
  if (count > 0) {
    const int64_t mean = sum / count;
    const int32_t half = (first + last) / 2;
    int64_t upper = 0, lower = 0;
    for (int32_t i = first; i < half; ++i) upper += rows[static_cast<size_t>(i)] - mean;
    for (int32_t i = half; i <= last; ++i) lower += rows[static_cast<size_t>(i)] - mean;
    bool symmetric = false;
    if (upper * lower < 0) {
      // The halves lean to opposite sides, so lower is not 0 and the ratio is positive. Inverting
      // values below 1 lets one limit serve both directions: -50 and 55 give 0.91, then 1.1, which
      // passes.
      double ratio = -static_cast<double>(upper) / static_cast<double>(lower);
      if (ratio < 1) ratio = 1 / ratio;
      symmetric = ratio < 1.2;
    }
    if (!symmetric) {
      const int32_t s = (last - first + 1) / 10;
      const int32_t mx = static_cast<int32_t>(mean);
      VekZTccbAnalyze::DrawLine(tile, _VEKZPOINT{mx, t + first - s}, _VEKZPOINT{mx, t + last + s + 1}, kAxis);
    }
  }
  *drawing = tile;
  return 1;
}

// Scores each pixel for skin, averages the scores over the block grid and looks for the largest
// block rectangle that JudgeSkinBlock rates above 0. Tiles and captions are added in pairs, so the
// two lists must stay in step. A search that finds no face still returns 0.
int32_t VekFTccbRedEye::FindFace1(VekZTccb* src, VekZTccb** out, VekZPtrArray* tiles, VekZStringList* names) {
  if (out) *out = nullptr;
  if (!src || !out || !tiles || !names) return -1;
  VekZColor::Init();
  const _VEKZRECT v = src->GetValidRect();
  if (!Workable(v)) return -1;
  VekZTccb* faceSkin = MakeLike(src);
  VekZTccb* blocks = MakeLike(src);
  VekZTccb* empty = MakeLike(src);
  if (!faceSkin || !blocks || !empty) {
    Dispose(faceSkin);
    Dispose(blocks);
    Dispose(empty);
    return -1;
  }

  const int32_t boost = SkinBoost(GetSkinLevel(src, VekZRect(v)));
  for (int32_t y = v.top; y < v.bottom; ++y) {
    for (int32_t x = v.left; x < v.right; ++x) {
      _VEKZPIXEL32 p = Get(src, x, y);
      // Without the cap the byte would wrap: 250 with a boost of 10 would become 4.
      p.b = static_cast<uint8_t>(std::min(p.b + boost, 255));
      p.g = static_cast<uint8_t>(std::min(p.g + boost, 255));
      p.r = static_cast<uint8_t>(std::min(p.r + boost, 255));
      const _VEKZPIXEL32 hsv = HSV(p);
      int32_t narrow = 0, wide = 0;
      NearestSkin(hsv.b, hsv.g, hsv.r, &narrow, &wide);
      // Alpha holds a score here, not opacity; the block sums and IsFaceSkin multiply it with r.
      Put(faceSkin, x, y,
          _VEKZPIXEL32{0, static_cast<uint8_t>(Mono(p)), static_cast<uint8_t>(narrow), static_cast<uint8_t>(wide)});
    }
  }
  tiles->Add(faceSkin);
  names->InsBottom(Caption("肌度Layer: R:狭域, α:広域, G:Mono値").c_str());

  // The grid from the tile origin, cut at the valid rectangle's width and height.
  const int32_t width = v.right - v.left, height = v.bottom - v.top;
  int32_t grid[kGrid][kGrid] = {};
  int32_t max = 0;
  _VEKZPIXEL32 block[kBlock * kBlock];
  for (int32_t i = 0; i < kGrid && kBlock * i < height; ++i) {
    for (int32_t j = 0; j < kGrid && kBlock * j < width; ++j) {
      // Blocks at the right and bottom edge may be cut: a width of 100 leaves 4 columns for j = 3.
      // Dividing the sum by w * h keeps their mean comparable with that of full blocks.
      const int32_t w = std::min(kBlock, width - kBlock * j), h = std::min(kBlock, height - kBlock * i);
      ReadBlock(faceSkin, kBlock * j, kBlock * i, w, h, block);
      int64_t sum = 0;
      for (int32_t k = 0; k < w * h; ++k) sum += block[k].r * block[k].a;
      grid[i][j] = static_cast<int32_t>(sum / (w * h));
      max = std::max(max, grid[i][j]);
    }
  }
  // Below 255 the scale would be 0: the block values are then their own opacity.
  const int32_t scale = std::max(max / 255, 1);
  for (int32_t i = 0; i < kGrid && kBlock * i < height; ++i) {
    for (int32_t j = 0; j < kGrid && kBlock * j < width; ++j) {
      const int32_t w = std::min(kBlock, width - kBlock * j), h = std::min(kBlock, height - kBlock * i);
      // The scale is rounded down, so a quotient can pass 255: a max of 509 gives scale 1 and
      // needs the cap.
      const _VEKZPIXEL32 p{255, 0, 0, static_cast<uint8_t>(std::min(grid[i][j] / scale, 255))};
      std::fill(block, block + w * h, p);
      blocks->SetPixel(_VEKZRECT{kBlock * j, kBlock * i, kBlock * j + w, kBlock * i + h}, _VEKZRECT{0, 0, w, h}, block,
                       _VEKZPOINT{w, h});
    }
  }
  tiles->Add(blocks);
  names->InsBottom(Caption("肌度評価用Block").c_str());

  const int32_t threshold = max / 10;
  // Areas are tried from large to small and the first with a positive score ends the search, so
  // scores compete only between rectangles of equal area. Above 200 no rectangle fits, as w stops
  // at 10 and h at 20.
  for (int32_t n = kGrid * kGrid; n >= 2; --n) {
    int32_t best = -1, bx = 0, by = 0, bw = 0, bh = 0;
    for (int32_t w = 10; w >= 2; --w) {
      const int32_t h = n / w;
      if (w > n || h > kGrid || w * h != n) continue;
      // Limits the proportions: 2 x 5 blocks pass, 2 x 6 do not.
      if (std::max(w, h) > 2 * std::min(w, h) + 1) continue;
      for (int32_t y0 = 0; y0 <= kGrid - h; ++y0) {
        for (int32_t x0 = 0; x0 <= kGrid - w; ++x0) {
          const int32_t score = JudgeSkinBlock(grid, y0, x0, h, w, threshold);
          // On a tie the first one found stays: the widest, then the topmost, then the leftmost.
          if (score > best) {
            best = score;
            bx = x0, by = y0, bw = w, bh = h;
          }
        }
      }
    }
    if (best <= 0) continue;
    // The block rectangle plus a margin of one block on each side: bx = 3 and bw = 4 cover 96 to
    // 224 and give 64 to 256. With bx = 0 the left edge is -32.
    const VekZRect face(kBlock * bx - kBlock, kBlock * by - kBlock, kBlock * bx - kBlock + kBlock * bw + 2 * kBlock,
                        kBlock * by - kBlock + kBlock * bh + 2 * kBlock);
    VekZTccb* drawing = nullptr;
    JudgeFaceArea(src, faceSkin, face, &drawing);
    if (drawing) {
      tiles->Add(drawing);
      names->InsBottom(Caption("評価領域").c_str());
    }
    break;
  }
  *out = empty;
  return 0;
}

// Narrows rect by recursion around p, the weighted centre of the three channels. On entry sc1 and
// sc2 are the parent's distances in pixels; on success they are distances divided by the shorter
// side, from this level or a better child. A return of -1 leaves the rectangle, the point and both
// scores unchanged.
int16_t VekFTccbRedEye::JugdePart(VekZTccb* tccb, VekZRect& rect, VekZPoint& point, double& sc1, double& sc2,
                                  int32_t depth) {
  if (!tccb || !Workable(rect)) return -1;
  const double parentJ = sc1, parentS = sc2;
  VekZTccb* dup = tccb->DupTccb(-1, 0, nullptr);
  if (!dup) return -1;
  VekZBuffer<int32_t> hr, hg, hb;
  int32_t mR = 0, mG = 0, mB = 0;
  const int32_t n = VekZTccbAnalyze::CreateHistogram(tccb, rect, VekZTccbAnalyzePixelGetRifA, &hr, &mR, 0, 255);
  VekZTccbAnalyze::CreateHistogram(tccb, rect, VekZTccbAnalyzePixelGetGifA, &hg, &mG, 0, 255);
  VekZTccbAnalyze::CreateHistogram(tccb, rect, VekZTccbAnalyzePixelGetBifA, &hb, &mB, 0, 255);
  if (n <= 0) {
    // No opaque pixel: no estimate here.
    Dispose(dup);
    return -1;
  }
  double var = 0;
  for (int32_t k = 0; k < 256; ++k) var += static_cast<double>(hr.GetPtr()[k]) / n * (k - mR) * (k - mR);
  const int32_t sdR = static_cast<int32_t>(std::sqrt(var));
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      _VEKZPIXEL32 p = Get(tccb, x, y);
      const int32_t r = p.r;
      // Turns low red into high weight: with mR = 120 and sdR = 20, 101 becomes 0, 100 becomes 175
      // and 10 becomes 255. The copy takes the weights, so deeper levels still read the source
      // values.
      p.r = r > mR - sdR ? 0 : static_cast<uint8_t>(255 - std::max(r - sdR, 0));
      p.g = static_cast<uint8_t>(std::clamp(p.g - mG, 0, 255));
      p.b = static_cast<uint8_t>(std::clamp(p.b - mB, 0, 255));
      Put(dup, x, y, p);
    }
  }
  const VekZPoint cR = VekZTccbAnalyze::CalcCenterOfGravity(dup, rect, VekZTccbAnalyzePixelGetRifA);
  const VekZPoint cG = VekZTccbAnalyze::CalcCenterOfGravity(dup, rect, VekZTccbAnalyzePixelGetGifA);
  const VekZPoint cB = VekZTccbAnalyze::CalcCenterOfGravity(dup, rect, VekZTccbAnalyzePixelGetBifA);
  Dispose(dup);
  if (cR.x == INT32_MIN || cG.x == INT32_MIN || cB.x == INT32_MIN) return -1;

  const VekZPoint p((2 * cR.x + cG.x + cB.x) / 4, (2 * cR.y + cG.y + cB.y) / 4);
  auto distance = [](const _VEKZPOINT& a, double bx, double by) { return std::hypot(a.x - bx, a.y - by); };
  const double j = std::max({std::trunc(distance(p, cG.x, cG.y)), std::trunc(distance(p, cR.x, cR.y)),
                             std::trunc(distance(p, cB.x, cB.y))});
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  const double mn = std::min(width, height);
  const double s = distance(p, rect.left + width / 2, rect.top + height / 2);
  double s1 = j / mn, s2 = s / mn;
  VekZPoint at = p;
  // The recursion ends at depth 5 at the latest. Small scores end it early, but not at depth 0.
  const bool stop = depth > 4 || s > parentS || (j >= parentJ && s >= parentS) || (depth > 0 && s1 <= 0.02 && s2 <= 0.02);
  if (!stop) {
    // Half the side of the largest square around p inside rect: 0 to 100 by 0 to 60 with p at (40,
    // 20) gives 20.
    const int32_t u = std::min({p.x - rect.left, rect.right - p.x, p.y - rect.top, rect.bottom - p.y});
    VekZRect child(p.x - u, p.y - u, p.x + u, p.y + u);
    VekZPoint childPoint = p;
    double c1 = j, c2 = s;
    // A child replaces this level if its offset share is no worse and at least one share is
    // smaller.
    if (JugdePart(tccb, child, childPoint, c1, c2, depth + 1) == 0 && c2 <= s2 && (c1 < s1 || c2 < s2)) {
      at = childPoint;
      rect = child;
      s1 = c1;
      s2 = c2;
    }
  }
  sc1 = s1;
  sc2 = s2;
  point = at;
  return 0;
}

VekZBSBitmap* VekFTccbRedEye::CreatePart(VekZTccb* group, const VekZRect& rect) {
  if (!group) return nullptr;
  double sc1 = 10000, sc2 = 10000;
  VekZPoint point(0, 0);
  VekZRect r = rect;
  JugdePart(group, r, point, sc1, sc2, 0);
  VekZTccb* tile = MakeLike(group);
  if (!tile) return nullptr;
  VekZTccbAnalyze::DrawCross(tile, point, kRed, 2);
  VekZTccbAnalyze::DrawRect(tile, r, kGreen);
  const double mn = std::max(std::min(r.right - r.left, r.bottom - r.top), 1);
  char name[96];
  std::snprintf(name, sizeof name, "高周波領域: SC1:%0.3f,SC2:%0.3f", sc1 / mn, sc2 / mn);
  auto* bitmap = new VekZBSBitmap(tile);
  bitmap->SetName(Caption(name).c_str());
  return bitmap;
}

// The findings leave through layer; without one they are disposed of. *out stays null.
int32_t VekFTccbRedEye::FindEyeArea(VekZTccb* src, VekZTccb** out, VekZLayer* layer) {
  if (out) *out = nullptr;
  if (!src) return -1;
  VekZColor::Init();
  const _VEKZRECT v = src->GetValidRect();
  if (!Workable(v)) return -1;
  VekZTccb* skin = CreateSkinTccb(src, VekZRect(v));
  VekZTccb* group = skin ? CreateSkinGroup2(skin, VekZRect(v)) : nullptr;
  if (!group) {
    Dispose(skin);
    return -1;
  }
  CheckSkinGroup2(group);
  // The part has to be built before group goes to the layer.
  VekZBSBitmap* part = CreatePart(group, VekZRect(group->GetValidRect()));
  if (layer) {
    HandToLayer(layer, skin, Caption("肌度Layer: R:狭域, G:広域, B:Mono値"), 0, 1, nullptr);
    HandToLayer(layer, group, Caption("肌色領域Groupe: R:肌度, G:肌度標準偏差, B:Mono値標準偏差"), 0, 1, nullptr);
    if (part) {
      part->SetDisplay(0);
      part->SetAlphaBlend(1);
      if (layer->InsertLayer(part, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr) != 0) delete part;
    }
  } else {
    Dispose(skin);
    Dispose(group);
    delete part;
  }
  return 0;
}
