// The skin-area and red-eye area search of VekFTccbRedEye (see VekFTccbRedEye.h).
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "VekFTccbRedEye.h"
#include "VekFTccbRedEyeWork.h"
#include "VekZColor.h"
#include "VekZOutlinePoint.h"
#include "VekZString.h"
#include "VekZTccbAnalyze.h"

using namespace vekf_redeye;

namespace {

// The colour of the smoothed outlines and of the area centres.
constexpr _VEKZPIXEL32 kOutlinePixel{255, 0, 0, 255};
constexpr _VEKZPIXEL32 kCentrePixel{128, 0, 0, 255};

}  // namespace

// Marks in g the table pixels whose 9 x 9 surroundings look like skin, and gathers the b values of
// those accepted. The table is changed in place, but r, b and a are written back as read, so later
// windows are not affected by earlier marks. With no accepted pixel the outputs are 0 and 255, and
// a limit of 255 lets no seed through in CollectSkinAreas.
int32_t VekFTccbRedEye::JudgeSkinArea(VekZTccb* table, int32_t* meanMono, int32_t* darkLimit) {
  int64_t count = 0, monoSum = 0;
  int64_t hist[256] = {};
  const _VEKZRECT v = table ? table->GetValidRect() : _VEKZRECT{0, 0, 0, 0};
  if (table && Workable(v)) {
    _VEKZPIXEL32 block[81];
    for (int32_t y = v.top; y < v.bottom; ++y) {
      for (int32_t x = v.left; x < v.right; ++x) {
        ReadBlock(table, x - 4, y - 4, 9, 9, block);
        int32_t sumR = 0, strong = 0;
        for (const _VEKZPIXEL32& p : block) {
          if (p.a != 255) continue;
          sumR += p.r;
          if (p.r >= 140) ++strong;
        }
        int32_t f = 0;
        if (strong > 64) {
          // At least 65 values of 140 or more make sumR / 64 at least 142, so f runs from 142 to
          // 255 here.
          f = std::min(sumR / 64, 255);
          if (f == 0) continue;
        } else if (strong <= 24) {
          continue;
        } else {
          int32_t edge = 0;
          // Between 25 and 64 strong pixels the window passes only if it is smooth. The loops stop
          // at 7 because each step also reads its right and lower neighbour; two strong neighbours
          // count as no edge. The limit allows a mean step of about 76 over the 64 positions.
          for (int32_t by = 0; by < 8; ++by) {
            for (int32_t bx = 0; bx < 8; ++bx) {
              const int32_t r = block[by * 9 + bx].r;
              const int32_t right = block[by * 9 + bx + 1].r;
              const int32_t below = block[(by + 1) * 9 + bx].r;
              const int32_t m = (r >= 140 && right >= 140) ? 0 : std::abs(r - right);
              const int32_t o = (r >= 140 && below >= 140) ? 0 : std::abs(r - below);
              edge += std::max(m, o);
            }
          }
          if (edge > 4859) continue;
          f = 140;
        }
        const _VEKZPIXEL32 c = block[40];
        // Each accepted pixel ends with a g of at least 140, the level that Seeds and
        // FindRedEyeArea test for.
        Put(table, x, y, _VEKZPIXEL32{c.b, static_cast<uint8_t>(std::max<int32_t>(f, c.r)), c.r, c.a});
        ++count;
        monoSum += c.b;
        ++hist[c.b];
      }
    }
  }
  if (meanMono) *meanMono = count ? static_cast<int32_t>(monoSum / count) : 0;
  if (darkLimit) {
    *darkLimit = 255;
    int64_t cumulative = 0;
    for (int32_t level = 0; level < 256; ++level) {
      cumulative += hist[level];
      // The limit is the level at which more than a tenth of the accepted pixels has been reached:
      // with 50 of them, the level of the sixth darkest.
      if (cumulative > count / 10) {
        *darkLimit = level;
        break;
      }
    }
  }
  return 0;
}

// Describes one skin area in text and draws its outlines onto area. The area tile is in block
// coordinates and the skin tile in pixels, hence the factor 8 below. Every path returns 1, so an
// empty text is the sign that nothing was measured.
uint8_t VekFTccbRedEye::JudgeSkinArea2(VekZTccb* area, VekZTccb* skin, VekZString& text, VekZLayer* layer) {
  text = "";
  if (!area || !skin) return 1;
  const _VEKZRECT v = area->GetValidRect();
  if (!Workable(v)) return 1;

  std::string outlineText;
  VekZListTemplate<VekZOutlinePoint> outlines;
  const int16_t status = VekZTccbAnalyze::CreateOutline(area, VekZRect(v), IsValidSkinArea, outlines, layer);
  // Any other status skips the outlines, but the statistics still follow.
  if (status >= 0 && status < 2) {
    for (int32_t i = 0; i < outlines.GetNum(); ++i) {
      VekZOutlinePoint* outline = outlines.GetValue(i);
      const int32_t n = outline->GetNum();
      std::vector<_VEKZPOINT> points(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) points[k] = *outline->GetValue(k);
      for (const _VEKZPOINT& p : points) {
        _VEKZPIXEL32 q = Get(area, p.x, p.y);
        q.b = 255;
        Put(area, p.x, p.y, q);
      }
      const double perimeter = VekZTccbAnalyze::CalcPerimeter(points.data(), n);
      VekZPoint centre;
      const int64_t pixels = VekZTccbAnalyze::CalcArea(points.data(), n, area, &centre);
      // Four pi times area over squared perimeter, 1 for a circle. By Pick's theorem a pixel count
      // that includes the outline exceeds the polygon's area by half the outline points plus 1: a
      // 10 x 10 square has 100 pixels and 36 outline points, so 100 - 19 = 81, and a perimeter of
      // 36 gives 0.785.
      const double circularity =
          perimeter > 0 ? (static_cast<double>(pixels) - (0.5 * n + 1)) * 12.566370614359172 / (perimeter * perimeter)
                        : 0.0;
      char line[80];
      std::snprintf(line, sizeof line, " 円形度:%0.3f(%d%c)", circularity, n, static_cast<char>('A' + i % 26));
      outlineText += line;
      if (n > 10) {
        std::vector<_VEKZPOINT> smooth(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
          int64_t sx = 0, sy = 0;
          for (int32_t d = -2; d <= 2; ++d) {
            // The outline is closed, so indexes wrap: k = 0 with d = -2 reads point n - 2. Adding
            // n is needed because % keeps the sign of k + d.
            const _VEKZPOINT& p = points[static_cast<size_t>(((k + d) % n + n) % n)];
            sx += p.x;
            sy += p.y;
          }
          smooth[k] = _VEKZPOINT{static_cast<int32_t>(sx / 5), static_cast<int32_t>(sy / 5)};
        }
        for (int32_t k = 0; k + 1 < n; ++k) VekZTccbAnalyze::DrawLine(area, smooth[k], smooth[k + 1], kOutlinePixel);
        VekZTccbAnalyze::DrawLine(area, smooth[n - 1], smooth[0], kOutlinePixel);
        Put(area, centre.x, centre.y, kCentrePixel);
      }
    }
  }

  // Skin statistics over the area's blocks, in skin-tile coordinates.
  // Blocks too far out for skin-tile coordinates, or too many of them, count no skin.
  const int64_t l8 = int64_t{v.left} * 8, t8 = int64_t{v.top} * 8, r8 = int64_t{v.right} * 8, b8 = int64_t{v.bottom} * 8;
  // A block coordinate of 268435456 already gives a product above INT32_MAX, so the products are
  // checked in 64 bits before the cast.
  const bool fits = l8 >= INT32_MIN && t8 >= INT32_MIN && r8 <= INT32_MAX && b8 <= INT32_MAX;
  const _VEKZRECT skinRect = fits ? _VEKZRECT{static_cast<int32_t>(l8), static_cast<int32_t>(t8), static_cast<int32_t>(r8),
                                              static_cast<int32_t>(b8)}
                                  : _VEKZRECT{0, 0, 0, 0};
  VekZBuffer<int32_t> hist;
  int32_t mean = 0;
  const int32_t count =
      Workable(skinRect) ? VekZTccbAnalyze::CreateHistogram(skin, skinRect, GetSkinValue, &hist, &mean, 0, 255) : 0;
  double sd = 0, skewness = 0, kurtosis = 0;
  if (count > 0) {
    const double variance = VekZTccbAnalyze::CalcValiance(hist.GetPtr(), 256, mean, 0);
    sd = std::sqrt(variance);
    // A variance of 0 would make the divisions below fail; skewness and kurtosis then stay 0.
    if (variance > 0) {
      for (int32_t k = 80; k <= 255; ++k) {
        const double share = static_cast<double>(hist.GetPtr()[k]) / count;
        const double d = k - mean;
        skewness += share * d * d * d / (variance * sd);
        kurtosis += share * d * d * d * d / (variance * variance);
      }
    }
  } else {
    mean = 0;
  }
  char head[160];
  std::snprintf(head, sizeof head, "平均:%d,標準偏差:%0.1f,歪度:%0.2f,尖度:%0.2f", mean, sd, skewness, kurtosis);
  text = Caption(head + outlineText).c_str();
  return 1;
}

// Tests whether the red pixels of candidate form one compact spot with skin around it. The
// candidate changes only on acceptance, when the points far from the centre are erased; a rejected
// one stays as it was.
uint8_t VekFTccbRedEye::JudgeRedEye(VekZTccb* candidate, VekZTccb* skin) {
  if (!candidate || !skin) return 0;
  const _VEKZRECT v = candidate->GetValidRect();
  if (!Workable(v)) return 0;
  std::vector<_VEKZPOINT> points;
  int64_t sx = 0, sy = 0;
  for (int32_t y = v.top; y < v.bottom; ++y) {
    for (int32_t x = v.left; x < v.right; ++x) {
      const _VEKZPIXEL32 p = Get(candidate, x, y);
      if (p.a != 255 || p.r < 100) continue;
      points.push_back(_VEKZPOINT{x, y});
      sx += x;
      sy += y;
    }
  }
  const int64_t n = static_cast<int64_t>(points.size());
  if (n < 26) return 0;
  const int32_t cx = static_cast<int32_t>(sx / n), cy = static_cast<int32_t>(sy / n);
  double spread = 0;
  for (const _VEKZPOINT& p : points) {
    const double dx = p.x - cx, dy = p.y - cy;
    spread += dx * dx + dy * dy;
  }
  // One and a half times the root mean square distance: a filled disc of radius 20 has about 14.1,
  // so r = 21 keeps all of it.
  const int64_t r = static_cast<int64_t>(std::sqrt(spread / static_cast<double>(n)) * 1.5);

  std::vector<_VEKZPOINT> kept, outliers;
  int64_t kx = 0, ky = 0;
  for (const _VEKZPOINT& p : points) {
    const int64_t dx = p.x - cx, dy = p.y - cy;
    if (dx * dx + dy * dy < r * r) {
      kept.push_back(p);
      kx += p.x;
      ky += p.y;
    } else {
      outliers.push_back(p);
    }
  }
  const int64_t k = static_cast<int64_t>(kept.size());
  int64_t c2x = cx, c2y = cy;
  if (!outliers.empty()) {
    // Also keeps k from being 0 in the divisions below. Without outliers k equals n, so the box is
    // always built from at least 26 points.
    if (k < 26) return 0;
    // Doubles the shift that dropping the outliers caused: a centre of 50 and a kept mean of 47
    // give 44.
    c2x = 2 * (kx / k) - cx;
    c2y = 2 * (ky / k) - cy;
  }

  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (const _VEKZPOINT& p : kept) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const int64_t w = int64_t{maxX} + 1 - minX, h = int64_t{maxY} + 1 - minY;
  double aspect = static_cast<double>(w) / static_cast<double>(h);
  // Inverting lets one limit cover upright and flat shapes: 4 x 24 gives 6 and is rejected.
  if (aspect < 1) aspect = 1 / aspect;
  if (aspect > 5) return 0;

  const double box = static_cast<double>(w * h);
  if (static_cast<double>(k) / box < 0.4) {
    // Bright skin pixels of the box (a catch-light) count with the spot: those of the whole
    // box less those under kept points.
    auto bright = [skin](int32_t x, int32_t y) {
      const _VEKZPIXEL32 s = Get(skin, x, y);
      return s.a == 255 && s.b >= 200;
    };
    int64_t brightCount = 0;
    for (int32_t y = minY; y <= maxY; ++y)
      for (int32_t x = minX; x <= maxX; ++x) brightCount += bright(x, y);
    // A pixel that is both kept and bright is already in k and must not count twice.
    for (const _VEKZPOINT& p : kept) brightCount -= bright(p.x, p.y);
    if (static_cast<double>(k + brightCount) / box < 0.4) return 0;
  }

  // Looks in 36 directions, 10 degrees apart, at three times r around the spot. At least 24 of
  // them must hit skin; a position outside the 32-bit range is a miss.
  int32_t ring = 0;
  for (int32_t step = 0; step < 36; ++step) {
    const double a = step * 0.17453292519943295;
    const int64_t px = c2x + static_cast<int64_t>(std::cos(a) * 3.0 * static_cast<double>(r));
    const int64_t py = c2y - static_cast<int64_t>(std::sin(a) * 3.0 * static_cast<double>(r));
    if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) continue;
    const _VEKZPIXEL32 s = Get(skin, static_cast<int32_t>(px), static_cast<int32_t>(py));
    if (s.a == 255 && s.g >= 100) ++ring;
  }
  if (ring < 24) return 0;
  for (const _VEKZPOINT& p : outliers) Put(candidate, p.x, p.y, _VEKZPIXEL32{0, 0, 0, 0});
  return 1;
}

namespace {

// Disposes of whatever it still holds, so each early return of FindRedEyeArea frees the tiles made
// so far. A tile that must outlive it has to be set to null first.
struct SearchTiles {
  VekZTccb* skin = nullptr;
  VekZTccb* group = nullptr;
  VekZTccb* table = nullptr;
  VekZTccb* result = nullptr;
  ~SearchTiles() {
    Dispose(skin);
    Dispose(group);
    Dispose(table);
    Dispose(result);
  }
};

// The block table: one pixel per 8 x 8 block of the group tile at (x / 8, y / 8).
void FillBlockTable(VekZTccb* group, VekZTccb* table, const _VEKZRECT& v) {
  _VEKZPIXEL32 block[64];
  for (int32_t i = v.top / 8; i <= v.bottom / 8 - 1; ++i) {
    for (int32_t j = v.left / 8; j <= v.right / 8 - 1; ++j) {
      ReadBlock(group, 8 * j, 8 * i, 8, 8, block);
      int32_t maxR = 0, sumR = 0, sumB = 0, nG = 0;
      for (const _VEKZPIXEL32& p : block) {
        maxR = std::max<int32_t>(maxR, p.r);
        sumR += p.r;
        sumB += p.b;
        if (p.g > 128) ++nG;
      }
      const int32_t m = sumR / 64;
      int32_t value = 0;
      // A block with more than 30 of its 64 pixels above 128 in g keeps the value 0. Otherwise a
      // gap above 20 lifts the mean by three fifths of it: a maximum of 200 and a mean of 150 give
      // 180.
      if (nG <= 30) {
        const int32_t d = maxR - m;
        value = d <= 20 ? m : m + 3 * d / 5;
      }
      Put(table, j, i, _VEKZPIXEL32{static_cast<uint8_t>(sumB / 64), 0, static_cast<uint8_t>(std::min(value, 255)), 255});
    }
  }
}

// A weaker r of 80 is enough where JudgeSkinArea has marked the pixel. An r of 0 fails both ways,
// which is how CollectSkinAreas retires pixels.
bool Seeds(const _VEKZPIXEL32& p, int32_t darkLimit) {
  return p.a == 255 && (p.r >= 140 || (p.r >= 80 && p.g >= 140)) && p.b > darkLimit;
}

// Collects the skin areas of the block table into areas (bitmap objects on mark tiles in block
// coordinates). Every seed's area, or the seed alone when its growth fails, is taken out of the
// table's skin (R = 0), so the scan always moves on. -1 when a mark tile cannot be made.
int16_t CollectSkinAreas(VekZTccb* table, int32_t darkLimit, VekZLayer& areas) {
  const _VEKZRECT v = table->GetValidRect();
  int32_t row = v.top;
  while (row < v.bottom) {
    bool seeded = false;
    for (int32_t y = row; y < v.bottom && !seeded; ++y) {
      for (int32_t x = v.left; x < v.right; ++x) {
        _VEKZPIXEL32 seed = Get(table, x, y);
        if (!Seeds(seed, darkLimit)) continue;
        seeded = true;
        // The next pass starts again at this row, because further seeds may remain in it; the rows
        // above have none, since r is only ever lowered.
        row = y;
        VekZTccb* mark = MakeLike(table);
        if (!mark) return -1;
        _VEKZRECT box = VekZTccbAnalyze::kEmptyBounds;
        int32_t limit = darkLimit;
        VekZTccbAnalyze::CreateMaskTccb(x, y, table, v, &box, mark, VekFTccbRedEye::IsValidSkinColor, &limit, nullptr);
        int32_t counted = 0;
        if (box.left <= box.right && box.top <= box.bottom) {
          for (int32_t by = box.top; by <= box.bottom; ++by) {
            for (int32_t bx = box.left; bx <= box.right; ++bx) {
              if (Get(mark, bx, by).a != 255) continue;
              ++counted;
              _VEKZPIXEL32 t = Get(table, bx, by);
              t.r = 0;
              Put(table, bx, by, t);
            }
          }
        }
        if (counted == 0) {
          // The growth failed: this seed cannot seed again.
          seed.r = 0;
          Put(table, x, y, seed);
        }
        // At least 25 blocks, or 1600 pixels. Smaller areas are dropped, but their r is already 0,
        // so they do not seed again.
        if (counted > 24) {
          VekZTccb* owned = mark;
          auto* object = new VekZBSBitmap(owned);
          if (areas.InsertLayer(object, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr) != 0) delete object;
        } else {
          Dispose(mark);
        }
        break;
      }
    }
    if (!seeded) break;
  }
  return 0;
}

}  // namespace

// Condenses the skin scores into the block table, collects skin areas from it, then sorts source
// pixels into red (r), dark (g) and bright (b) candidates on the result tile. The caller takes
// over *out; the intermediate tiles go to layer or are freed with w.
int32_t VekFTccbRedEye::FindRedEyeArea(VekZTccb* src, VekZTccb** out, VekZLayer* layer) {
  if (out) *out = nullptr;
  if (!src || !out) return -1;
  VekZColor::Init();
  const _VEKZRECT v = src->GetValidRect();
  if (!Workable(v)) return -1;
  SearchTiles w;
  w.skin = CreateSkinTccb(src, VekZRect(v));
  w.group = w.skin ? CreateSkinGroup(w.skin, VekZRect(v)) : nullptr;
  w.table = MakeLike(src);
  w.result = MakeLike(src);
  if (!w.skin || !w.group || !w.table || !w.result) return -1;

  FillBlockTable(w.group, w.table, v);
  int32_t mean = -1, darkLimit = -1;
  JudgeSkinArea(w.table, &mean, &darkLimit);

  VekZLayer areas;
  if (CollectSkinAreas(w.table, darkLimit, areas) != 0) return -1;
  for (int32_t i = 0; i < areas.GetNum(); ++i) {
    auto* object = VekZBSBitmap::Cast(areas.Get(i));
    VekZTccb* tile = object ? object->GetTccbForModify(-1) : nullptr;
    VekZString desc;
    if (tile) JudgeSkinArea2(tile, w.skin, desc, nullptr);
    if (object) object->SetName(desc);
  }

  for (int32_t y = v.top; y < v.bottom; ++y) {
    for (int32_t x = v.left; x < v.right; ++x) {
      const _VEKZPIXEL32 p = Get(src, x, y);
      const _VEKZPIXEL32 hsv = HSV(p);
      const int32_t mono = Mono(p);
      int32_t narrow = 0, wide = 0;
      NearestSkin(hsv.b, hsv.g, hsv.r, &narrow, &wide);
      _VEKZPIXEL32 q{0, 0, 0, p.a};
      if ((hsv.b < 9 || hsv.b > 179) && hsv.g > 80) {
        const int32_t r2 = std::min(hsv.g + 100, 255);
        // A red that does not beat the wide skin score is left out altogether, not tried as dark
        // or bright: saturation 90 gives 190 and loses to a score of 200.
        if (r2 <= wide) continue;
        q.r = static_cast<uint8_t>(r2);
      } else if (mono <= 47) {
        q.g = static_cast<uint8_t>(255 - mono);
      } else if (mono > 170 && !(2 * narrow > 79) && !(wide > 79)) {
        q.b = static_cast<uint8_t>(mono);
      } else {
        continue;
      }
      // Collecting the areas cleared r but not g, so JudgeSkinArea's marks are still there to keep
      // the candidates within skin surroundings.
      if (Get(w.table, x / 8, y / 8).g >= 140) Put(w.result, x, y, q);
    }
  }

  if (layer) {
    const VekZMapping2 blocks(8.0, _VEKZVECTOR2{0.0, 0.0});
    HandToLayer(layer, w.skin, Caption("肌度Layer: R:狭域, G:広域, B:Mono値"), 0, 1, nullptr);
    HandToLayer(layer, w.table, Caption("肌色領域評価Table"), 0, -1, &blocks);
    HandToLayer(layer, w.group, Caption("肌色領域Groupe"), 0, -1, nullptr);
    for (int32_t i = 0; i < areas.GetNum(); ++i) {
      auto* object = VekZBSBitmap::Cast(areas.Get(i));
      if (!object) continue;
      // The originals are deleted with areas below, so the layer gets copies.
      VekZBSBitmap* copy = object->Dup();
      if (!copy) continue;
      char number[32];
      std::snprintf(number, sizeof number, "#%d", i + 1);
      const std::string name = Caption("肌") + number + (object->GetName() ? object->GetName() : "");
      copy->SetName(name.c_str());
      copy->SetMapping(blocks, nullptr);
      copy->SetDisplay(1);
      if (layer->InsertLayer(copy, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr) != 0) delete copy;
    }
  }
  areas.DeleteLayerAll(nullptr, nullptr);
  *out = w.result;
  // Keeps the destructor of w from disposing of the tile the caller now owns.
  w.result = nullptr;
  return 0;
}
