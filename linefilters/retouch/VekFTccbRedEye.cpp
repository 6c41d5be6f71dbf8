// Red-eye correction, skin measures, block judges and region fills (see VekFTccbRedEye.h).
#include "VekFTccbRedEye.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "VekFTccbRedEyeWork.h"
#include "VekYTextConvert.h"
#include "VekZBSBitmap.h"
#include "VekZColor.h"
#include "VekZPolygon2.h"
#include "VekZPtrArray.h"
#include "VekZSpline.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTccbAnalyze.h"
#include "VekZTccbLayerOpt.h"
#include "VekZTccbTools.h"

// The weights sum to 24, twelve of them on the centre pixel, and CalcTable4 divides by the same
// 24. Changing a weight means changing that divisor too, or the averages drift and may pass 255.
const int32_t VekFTccbRedEye::calcTable[9] = {1, 2, 1, 2, 12, 2, 1, 2, 1};

VekFTccbRedEye::~VekFTccbRedEye() = default;

using namespace vekf_redeye;

namespace {

bool InRect(const _VEKZRECT& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// trunc(sqrt(sum of squared deviations from the integer mean / n)), the division integer.
int32_t IntegerDeviation(const int32_t* values, int32_t n, int32_t mean) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += static_cast<int64_t>(values[i] - mean) * (values[i] - mean);
  return static_cast<int32_t>(std::sqrt(static_cast<double>(sum / n)));
}

// Whether the pixel may be filled by CheckTargetArea3.
bool Fillable3(const _VEKZPIXEL32& p) { return p.r <= 128 && p.g <= 128; }

}  // namespace

// ---- skin measures ----------------------------------------------------------------------------

int32_t VekFTccbRedEye::Mono(const _VEKZPIXEL32& p) {
  // The weights 3, 6 and 1 add up to 10, so the index runs from 0 to 2550. Mono does not call
  // VekZColor::Init itself; the functions here that loop over it do so once beforehand.
  return VekZColor::m_Div10Tbl[3 * p.r + 6 * p.g + p.b];
}

// H comes back in b, S in g and V in r; the loops below read the result in that order.
_VEKZPIXEL32 VekFTccbRedEye::HSV(const _VEKZPIXEL32& p) {
  _VEKZPIXEL32 out = p;
  VekZColor::BGR2HSV(reinterpret_cast<const unsigned char*>(&p), reinterpret_cast<unsigned char*>(&out), 1, 3);
  return out;
}

void VekFTccbRedEye::NearestSkin(uint8_t h, uint8_t s, uint8_t v, int32_t* narrow, int32_t* wide) {
  // Packs V in 16 steps, S in 15 and H in 32 into one index for both tables, at most 15 * 512 + 14
  // * 32 + 31 = 8159. For h = 16, s = 90, v = 200 it is 12 * 512 + 5 * 32 + 2 = 6306.
  const int32_t index = (v / 16) * 512 + (s / 18) * 32 + h / 8;
  if (narrow) *narrow = VekZColor::m_SkinJudgeTbl0[index];
  if (wide) *wide = VekZColor::m_SkinJudgeTbl1[index];
}

// Averages the grey values, each weighted by the larger of the pixel's two skin values: weights
// 100 and 50 on greys 90 and 120 give 15000 / 150 = 100. Without any weight, as for an empty
// rectangle, it returns kNoValue, which SkinBoost turns into 0.
int32_t VekFTccbRedEye::GetSkinLevel(VekZTccb* src, const VekZRect& rect) {
  VekZColor::Init();
  int64_t sumW = 0;
  double acc = 0.0;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const _VEKZPIXEL32 p = Get(src, x, y);
      const _VEKZPIXEL32 hsv = HSV(p);
      int32_t narrow = 0, wide = 0;
      NearestSkin(hsv.b, hsv.g, hsv.r, &narrow, &wide);
      const int32_t w = std::max(narrow, wide);
      sumW += w;
      acc += static_cast<double>(w) * Mono(p);
    }
  }
  if (sumW == 0) return kNoValue;
  return static_cast<int32_t>(acc / static_cast<double>(sumW));
}

int32_t VekFTccbRedEye::SkinBoost(int32_t level) {
  // The no-value marker means "nothing to judge by": no brightening.
  if (level == kNoValue || level > 130) return 0;
  return 130 - level;
}

VekZTccb* VekFTccbRedEye::CreateHSVTccb(VekZTccb* src, const VekZRect& rect) {
  VekZColor::Init();
  VekZTccb* t = MakeLike(src);
  if (!t) return nullptr;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) Put(t, x, y, HSV(Get(src, x, y)));
  return t;
}

VekZTccb* VekFTccbRedEye::CreateYUVTccb(VekZTccb* src, const VekZRect& rect) {
  VekZColor::Init();
  VekZTccb* t = MakeLike(src);
  if (!t) return nullptr;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const _VEKZPIXEL32 p = Get(src, x, y);
      _VEKZPIXEL32 out = p;
      VekZColor::BGR2YCC(reinterpret_cast<const unsigned char*>(&p), reinterpret_cast<unsigned char*>(&out));
      out.a = p.a;
      Put(t, x, y, out);
    }
  }
  return t;
}

VekZTccb* VekFTccbRedEye::CreateSkinTccb(VekZTccb* src, const VekZRect& rect) {
  VekZColor::Init();
  VekZTccb* t = MakeLike(src);
  if (!t) return nullptr;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const _VEKZPIXEL32 p = Get(src, x, y);
      const _VEKZPIXEL32 hsv = HSV(p);
      uint8_t narrow = 0, wide = 0;
      VekZColor::JudgeSkinBL_HSV(hsv.b, hsv.g, hsv.r, &narrow, &wide);
      // Grey goes to b, the wide value to g and the narrow one to r, the layout GroupPixel reads.
      // The skin tile built inside Correct differs (grey in g, narrow in r, wide in a), so the two
      // are not interchangeable.
      Put(t, x, y, _VEKZPIXEL32{static_cast<uint8_t>(Mono(p)), wide, narrow, p.a});
    }
  }
  return t;
}

namespace {

// The group pixel of (x, y): mean and deviation of s = max(G, 2R) over the 9 x 9 block, and with
// monoDeviation the deviation of the block's B instead of the centre's B.
_VEKZPIXEL32 GroupPixel(VekZTccb* skin, int32_t x, int32_t y, bool monoDeviation) {
  _VEKZPIXEL32 block[81];
  ReadBlock(skin, x - 4, y - 4, 9, 9, block);
  int32_t s[81], b[81];
  int32_t sumS = 0, sumB = 0;
  for (int32_t i = 0; i < 81; ++i) {
    s[i] = std::max<int32_t>(block[i].g, 2 * block[i].r);
    b[i] = block[i].b;
    sumS += s[i];
    sumB += b[i];
  }
  const int32_t mean = sumS / 81;
  const int32_t sd = IntegerDeviation(s, 81, mean);
  const uint8_t blue = monoDeviation ? Clamp255(IntegerDeviation(b, 81, sumB / 81)) : block[40].b;
  return _VEKZPIXEL32{blue, Clamp255(sd), Clamp255(mean), 255};
}

}  // namespace

VekZTccb* VekFTccbRedEye::CreateSkinGroup(VekZTccb* skin, const VekZRect& rect) {
  VekZTccb* t = MakeLike(skin);
  if (!t) return nullptr;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) Put(t, x, y, GroupPixel(skin, x, y, false));
  return t;
}

// Stays 4 pixels inside rect so that the 9 x 9 blocks do not reach out of it; a rect under 9
// pixels wide or high gets no group pixels. CreateSkinGroup covers all of rect, and its blocks
// read up to 4 pixels beyond.
VekZTccb* VekFTccbRedEye::CreateSkinGroup2(VekZTccb* skin, const VekZRect& rect) {
  VekZTccb* t = MakeLike(skin);
  if (!t) return nullptr;
  for (int32_t y = rect.top + 4; y < rect.bottom - 4; ++y)
    for (int32_t x = rect.left + 4; x < rect.right - 4; ++x) Put(t, x, y, GroupPixel(skin, x, y, true));
  return t;
}

// Turns alpha into a mask: 255 for a pixel with r above 96 and for one lying between two such
// pixels in its row or column. Red values 100, 50, 50, 120, 40 leave the row pass with alpha 255,
// 255, 255, 255, 0, since a gap is filled only once skin follows it. The row pass has to come
// first, because it zeroes the rest and would wipe out what the column pass adds.
void VekFTccbRedEye::CheckSkinGroup2(VekZTccb* tccb) {
  if (!tccb) return;
  const _VEKZRECT v = tccb->GetValidRect();
  // One line of pixels: the row pass clears non-skin alpha, the column pass only adds.
  auto pass = [tccb](int32_t count, auto at, bool clear) {
    bool inSkin = false;
    int32_t gapStart = -1;
    for (int32_t i = 0; i < count; ++i) {
      const auto [x, y] = at(i);
      _VEKZPIXEL32 p = Get(tccb, x, y);
      if (p.r <= 96) {
        if (clear) {
          p.a = 0;
          Put(tccb, x, y, p);
        }
        if (inSkin) {
          gapStart = i;
          inSkin = false;
        }
        continue;
      }
      if (p.a != 255) {
        p.a = 255;
        Put(tccb, x, y, p);
      }
      if (!inSkin && gapStart >= 0 && gapStart < i) {
        for (int32_t k = gapStart; k < i; ++k) {
          const auto [gx, gy] = at(k);
          _VEKZPIXEL32 g = Get(tccb, gx, gy);
          if (g.a == 0 || clear) {
            g.a = 255;
            Put(tccb, gx, gy, g);
          }
        }
      }
      inSkin = true;
    }
  };
  for (int32_t y = v.top; y < v.bottom; ++y)
    pass(v.right - v.left, [&](int32_t i) { return std::pair<int32_t, int32_t>{v.left + i, y}; }, true);
  for (int32_t x = v.left; x < v.right; ++x)
    pass(v.bottom - v.top, [&](int32_t i) { return std::pair<int32_t, int32_t>{x, v.top + i}; }, false);
}

int32_t VekFTccbRedEye::GetSkinValue(const _VEKZPIXEL32& p) {
  return (p.a == 255 && p.r >= 100) ? p.g : kNoValue;
}

// param, when given, points to an int32_t that b must exceed; without it the limit is 0. out is
// written, as opaque red, only when the pixel is accepted.
uint8_t VekFTccbRedEye::IsValidSkinColor(const _VEKZPIXEL32& p, _VEKZPIXEL32* out, void* param) {
  const int32_t limit = param ? *static_cast<const int32_t*>(param) : 0;
  const bool ok = p.a == 255 && (p.r >= 140 || (p.r >= 80 && p.g >= 140)) && p.b > limit;
  if (ok && out) *out = _VEKZPIXEL32{0, 0, 255, 255};
  return ok ? 1 : 0;
}

uint8_t VekFTccbRedEye::IsValidSkinArea(const _VEKZPIXEL32& p) { return (p.a == 255 && p.r >= 100) ? 1 : 0; }

int VekFTccbRedEye::SortINT8U(const void* a, const void* b) {
  return static_cast<int>(*static_cast<const uint8_t*>(a)) - static_cast<int>(*static_cast<const uint8_t*>(b));
}

// ---- block judges -----------------------------------------------------------------------------

double VekFTccbRedEye::CalcTable2(const _VEKZPIXEL32* block) {
  int32_t sR = 0, sG = 0, sB = 0;
  for (int32_t i = 0; i < 49; ++i) {
    if (block[i].a != 255) continue;
    sR += block[i].r;
    sG += block[i].g;
    sB += block[i].b;
  }
  // 1275 is 5 * 255. Red must add up to at least that, otherwise the score is 0, and green counts
  // only up to it: five pixels with r and g at 255 and b at 0 score 1275 * 1275.
  const int32_t f = std::min(sG, 1275);
  return sR >= 1275 ? static_cast<double>(sR + sB) * f : 0.0;
}

// Returns the surplus of eye over skin pixels in the 7 x 7 block, from 0 to 49. The skin test
// comes first, so a pixel meeting both counts as skin. Twenty eye and two skin pixels give 18;
// with four skin pixels the result is 0 whatever the eye count.
int32_t VekFTccbRedEye::CalcTable3(const _VEKZPIXEL32* block) {
  int32_t skin = 0, eye = 0;
  for (int32_t i = 0; i < 49; ++i) {
    const _VEKZPIXEL32& p = block[i];
    if (p.a == 0) continue;
    if (p.b > 128 && p.g <= 63)
      ++skin;
    else if (p.r > 128 || (p.g > 128 && p.b < p.g))
      ++eye;
  }
  if (skin > 3 || eye - skin < 0) return 0;
  return eye - skin;
}

// Weighted 3 x 3 means: a lone centre of 240 among zeros gives 12 * 240 / 24 = 120. Neither mean
// exceeds 255, so the caller's byte casts lose nothing.
int32_t VekFTccbRedEye::CalcTable4(const _VEKZPIXEL32* block, int32_t& alpha) {
  int32_t sa = 0, sr = 0;
  for (int32_t i = 0; i < 9; ++i) {
    sa += calcTable[i] * block[i].a;
    sr += calcTable[i] * block[i].r;
  }
  alpha = sa / 24;
  return sr / 24;
}

int16_t VekFTccbRedEye::JudgeTable3Status(VekZTccb* tccb, const VekZRect& rect) {
  // The blocks are read from a copy because Put changes alpha, which CalcTable3 tests; reading
  // tccb itself would let finished pixels alter the scores of their neighbours.
  VekZTccb* dup = tccb ? tccb->DupTccb(-1, 0, nullptr) : nullptr;
  if (!dup) return -1;
  _VEKZPIXEL32 block[49];
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      ReadBlock(dup, x - 3, y - 3, 7, 7, block);
      _VEKZPIXEL32 p = block[24];
      p.a = static_cast<uint8_t>(CalcTable3(block));
      Put(tccb, x, y, p);
    }
  }
  Dispose(dup);
  return 0;
}

int16_t VekFTccbRedEye::JudgeTable4Status(VekZTccb* tccb, const VekZRect& rect) {
  VekZTccb* dup = tccb ? tccb->DupTccb(-1, 0, nullptr) : nullptr;
  if (!dup) return -1;
  _VEKZPIXEL32 block[9];
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      ReadBlock(dup, x - 1, y - 1, 3, 3, block);
      _VEKZPIXEL32 p = block[4];
      int32_t alpha = 0;
      p.r = static_cast<uint8_t>(CalcTable4(block, alpha));
      p.a = static_cast<uint8_t>(alpha);
      Put(tccb, x, y, p);
    }
  }
  Dispose(dup);
  return 0;
}

// Discards the status: when the working copy cannot be made, the tile simply stays as it was.
void VekFTccbRedEye::JudgeTable3(VekZTccb* tccb, const VekZRect& rect) { JudgeTable3Status(tccb, rect); }

void VekFTccbRedEye::JudgeTable4(VekZTccb* tccb, const VekZRect& rect) { JudgeTable4Status(tccb, rect); }

// Works in two modes. With maxScore 0 it returns the highest block score; with that score passed
// back in, it writes each score scaled to 0..255 into alpha, gathers the score-weighted centre and
// returns 0. A maxScore below the real maximum would let the scaled value outgrow the alpha byte.
double VekFTccbRedEye::JudgeTable2(VekZTccb* tccb, const VekZRect& rect, double maxScore, VekZPoint* centre) {
  VekZTccb* dup = tccb ? tccb->DupTccb(-1, 0, nullptr) : nullptr;
  if (!dup) return 0.0;
  double result = 0.0, W = 0.0, Wx = 0.0, Wy = 0.0;
  _VEKZPIXEL32 block[49];
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      ReadBlock(dup, x - 3, y - 3, 7, 7, block);
      const double h = CalcTable2(block);
      if (maxScore == 0.0) {
        result = std::max(result, h);
        continue;
      }
      const double t = h * 255.0 / maxScore;
      _VEKZPIXEL32 p = block[24];
      p.a = static_cast<uint8_t>(static_cast<int32_t>(t));
      Put(tccb, x, y, p);
      W += t;
      Wx += x * t;
      Wy += y * t;
    }
  }
  Dispose(dup);
  const double cx = W > 0 ? Wx / W : 0.0, cy = W > 0 ? Wy / W : 0.0;
  const int32_t ix = static_cast<int32_t>(cx), iy = static_cast<int32_t>(cy);
  if (centre) *centre = VekZPoint(ix, iy);
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      Put(tccb, ix + dx, iy + dy, (dx || dy) ? _VEKZPIXEL32{0, 0, 255, 255} : _VEKZPIXEL32{0, 0, 0, 255});
  return result;
}

// ---- region fills -----------------------------------------------------------------------------

int32_t VekFTccbRedEye::CheckTargetArea3(int32_t x, int32_t y, VekZTccb* tccb, const VekZRect& rect) {
  if (!tccb || !InRect(rect, x, y) || !Fillable3(Get(tccb, x, y))) return 0;
  // A scanline fill with a stack of seeds in place of recursion (deep regions stay safe).
  int32_t count = 0;
  std::vector<_VEKZPOINT> seeds{{x, y}};
  // Marking raises r to 255, which makes the pixel fail Fillable3. This both ends the fill and
  // keeps a pixel from being counted twice.
  auto mark = [tccb](int32_t px, int32_t py) {
    _VEKZPIXEL32 p = Get(tccb, px, py);
    if (!Fillable3(p)) return false;
    p.r = 255;
    p.b = 0;
    Put(tccb, px, py, p);
    return true;
  };
  while (!seeds.empty()) {
    const _VEKZPOINT s = seeds.back();
    seeds.pop_back();
    if (!InRect(rect, s.x, s.y) || !mark(s.x, s.y)) continue;
    int32_t l = s.x, r = s.x;
    while (l - 1 >= rect.left && mark(l - 1, s.y)) --l;
    while (r + 1 < rect.right && mark(r + 1, s.y)) ++r;
    count += r - l + 1;
    for (int32_t i = l; i <= r; ++i) {
      if (s.y - 1 >= rect.top) seeds.push_back({i, s.y - 1});
      if (s.y + 1 < rect.bottom) seeds.push_back({i, s.y + 1});
    }
  }
  return count;
}

// Flood fill that only reads tccb and records its result in marks: alpha 128 for inside, 255 for a
// border pixel, which is one with alpha 255 in tccb. marks must start with neither value in rect,
// or the fill stops there. box is only enlarged, so the caller starts it at the seed.
void VekFTccbRedEye::CheckTargetArea(int32_t x, int32_t y, VekZTccb* tccb, const VekZRect& rect, VekZRect& box,
                                     VekZTccb* marks) {
  if (!tccb || !marks) return;
  // 1: newly inside; 0: stops the fill (border, already a border or already inside).
  auto visit = [tccb, marks](int32_t px, int32_t py) {
    _VEKZPIXEL32 m = Get(marks, px, py);
    if (m.a == 255 || m.a == 128) return false;
    if (Get(tccb, px, py).a == 255) {
      m.a = 255;
      Put(marks, px, py, m);
      return false;
    }
    m.a = 128;
    Put(marks, px, py, m);
    return true;
  };
  std::vector<_VEKZPOINT> seeds{{x, y}};
  while (!seeds.empty()) {
    const _VEKZPOINT s = seeds.back();
    seeds.pop_back();
    if (!InRect(rect, s.x, s.y) || !visit(s.x, s.y)) continue;
    int32_t l = s.x, r = s.x;
    while (l - 1 >= rect.left && visit(l - 1, s.y)) --l;
    while (r + 1 < rect.right && visit(r + 1, s.y)) ++r;
    box.left = std::min(box.left, l);
    box.right = std::max(box.right, r + 1);
    box.top = std::min(box.top, s.y);
    box.bottom = std::max(box.bottom, s.y);
    for (int32_t i = l; i <= r; ++i) {
      if (s.y - 1 >= rect.top) seeds.push_back({i, s.y - 1});
      if (s.y + 1 < rect.bottom) seeds.push_back({i, s.y + 1});
    }
  }
}

// Draws a closed white outline from the eight points into tccb, floods from the seed into a
// separate marks tile and paints what was reached white. The seed has to lie within the outline;
// from outside, the flood would spread over the rest of rect.
int32_t VekFTccbRedEye::CreateMaskTccb(VekZTccb* tccb, const VekZPoint& seed, const VekZPoint* points,
                                       const VekZRect& rect) {
  VekZTccb* marks = MakeLike(tccb);
  if (!marks) return -1;
  VekZPolygon2 polygon;
  for (int32_t i = 0; i < 8; ++i) polygon.InsBottom(_VEKZVECTOR2{double(points[i].x), double(points[i].y)});
  VekZSpline spline;
  spline.Init2(polygon, 1.0, 0);
  const _VEKZPIXEL32 white{255, 255, 255, 255};
  auto round = [](const VekZVector2& v) {
    return _VEKZPOINT{static_cast<int32_t>(v.x + 0.5), static_cast<int32_t>(v.y + 0.5)};
  };
  VekZVector2 p;
  if (spline.GetFirstPoint(p, nullptr, nullptr)) {
    const _VEKZPOINT first = round(p);
    _VEKZPOINT last = first;
    while (spline.GetNextPoint(p, nullptr, nullptr)) {
      const _VEKZPOINT next = round(p);
      VekZTccbAnalyze::DrawLine(tccb, last, next, white);
      last = next;
    }
    // Joins the last point to the first. Without this segment a gap could let the fill run out of
    // the shape.
    VekZTccbAnalyze::DrawLine(tccb, last, first, white);
  }
  VekZRect box(seed.x, seed.y, seed.x, seed.y);
  CheckTargetArea(seed.x, seed.y, tccb, rect, box, marks);
  for (int32_t y = box.top; y <= box.bottom; ++y)
    for (int32_t x = box.left; x <= box.right; ++x)
      if (Get(marks, x, y).a == 128) Put(tccb, x, y, white);
  Dispose(marks);
  return 0;
}

int32_t VekFTccbRedEye::JudgeSkinBlock(const int32_t (*table)[20], int32_t row, int32_t col, int32_t rows,
                                       int32_t cols, int32_t threshold) {
  // The number of low cells that ends the scan: a block of 3 by 4 passes with two cells under the
  // threshold and returns -1 at the third, while a block one cell wide tolerates none. Low cells
  // add nothing to the sum.
  int32_t allowance = std::min(rows, cols);
  if (allowance <= 0) return -1;
  int32_t sum = 0;
  for (int32_t c = col; c < col + cols; ++c) {
    for (int32_t r = row; r < row + rows; ++r) {
      const int32_t v = table[r][c];
      if (v < threshold) {
        if (--allowance <= 0) return -1;
      } else {
        sum += v;
      }
    }
  }
  return sum;
}

// Measures runs of member pixels along rows, columns and both diagonals and returns the smallest
// of the four maxima, so a long thin shape counts by its narrow side. On the way, b in dst builds
// up how deep a pixel lies inside its runs.
int32_t VekFTccbRedEye::CalcMaxDimension(VekZTccb* dst, VekZTccb* mask) {
  if (!dst || !mask) return 0;
  const _VEKZRECT v = dst->GetValidRect();
  auto member = [mask](int32_t x, int32_t y) {
    const _VEKZPIXEL32 p = Get(mask, x, y);
    return p.a == 255 && p.g >= 140;
  };
  // One walk of n points from (x0, y0) in steps (sx, sy); a run's length is its step count
  // times scale, truncated; each of its points gains its distance to the nearer run end on B.
  auto walk = [&](int32_t x0, int32_t y0, int32_t sx, int32_t sy, int32_t n, double scale, int32_t& best) {
    int32_t start = -1;
    for (int32_t i = 0; i < n; ++i) {
      const bool in = member(x0 + i * sx, y0 + i * sy);
      if (in && start < 0) start = i;
      if (in || start < 0) continue;
      const int32_t steps = i - start;
      best = std::max(best, static_cast<int32_t>(steps * scale));
      for (int32_t j = 0; j <= steps; ++j) {
        const int32_t px = x0 + (start + j) * sx, py = y0 + (start + j) * sy;
        _VEKZPIXEL32 p = Get(dst, px, py);
        p.b = Clamp255(p.b + std::min(j, steps - j));
        Put(dst, px, py, p);
      }
      start = -1;
    }
  };
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  int32_t maxRow = 0, maxCol = 0, maxDiag1 = 0, maxDiag2 = 0;
  for (int32_t y = v.top; y < v.bottom; ++y) walk(v.left, y, 1, 0, w, 1.0, maxRow);
  for (int32_t x = v.left; x < v.right; ++x) walk(x, v.top, 0, 1, h, 1.0, maxCol);
  // Every 45-degree diagonal (down to the right) and every 135-degree one (up to the right)
  // of the valid rectangle, each from its first pixel inside.
  for (int32_t d = -(h - 1); d < w; ++d) {
    // For negative d the walk starts on the left edge, otherwise on the top edge, or the bottom
    // edge for the rising diagonal. With w = 4, h = 3 and d = -2 it has min(4, 1) = 1 point.
    const int32_t x0 = std::max(0, d), y0 = std::max(0, -d);
    walk(v.left + x0, v.top + y0, 1, 1, std::min(w - x0, h - y0), 1.414, maxDiag1);
    walk(v.left + x0, v.bottom - 1 - y0, 1, -1, std::min(w - x0, h - y0), 1.414, maxDiag2);
  }
  return std::min({maxRow, maxCol, maxDiag1, maxDiag2});
}

// ---- correction -------------------------------------------------------------------------------

namespace {

// The work tiles of one correction; every tile still held is disposed of at the end.
struct WorkTiles {
  VekZTccb* hsv = nullptr;
  VekZTccb* skin = nullptr;
  VekZTccb* table2 = nullptr;
  VekZTccb* table3 = nullptr;
  VekZTccb* mask = nullptr;
  VekZTccb* output = nullptr;
  // Runs on the early returns of Correct as well, when some tiles are still null, so Dispose has
  // to accept null. A tile handed on must be set to null first.
  ~WorkTiles() {
    for (VekZTccb** t : {&hsv, &skin, &table2, &table3, &mask, &output}) Dispose(*t);
  }
};

_VEKZPIXEL32 Brighten(const _VEKZPIXEL32& p, int32_t boost) {
  return _VEKZPIXEL32{static_cast<uint8_t>(std::min(p.b + boost, 255)),
                      static_cast<uint8_t>(std::min(p.g + boost, 255)),
                      static_cast<uint8_t>(std::min(p.r + boost, 255)), p.a};
}

// The smallest level whose cumulative count exceeds limit, or -1.
int32_t Threshold(const int32_t* histogram, int64_t limit) {
  // With a limit of 5, counts of 3 at level 10 and 4 at level 12 give 12. At most limit pixels lie
  // below the returned level, so the strict comparisons in Correct flag no more than that.
  int64_t sum = 0;
  for (int32_t k = 0; k < 256; ++k) {
    sum += histogram[k];
    if (sum > limit) return k;
  }
  return -1;
}

}  // namespace

int32_t VekFTccbRedEye::FadeOpacity(int32_t a, double d, double rr) {
  // Full opacity up to rr, then a straight fall to 0 at 2 * rr: with rr = 10 and a = 200, distance
  // 15 gives 100 and distance 20 gives 0.
  if (d <= rr) return a;
  const double f = 1.0 - (d - rr) / rr;
  return f >= 0 ? static_cast<int32_t>(f * a) : 0;
}

// Takes histogram thresholds from a brightened view of the source, classifies each pixel into the
// tables, turns table3 into an opacity mask around the centre and blends the masked pixels toward
// grey. On success the caller owns *out, in which only the central box has been written; after a
// failure *out is null. The work tiles go to debugTiles when both lists are given and are disposed
// of otherwise.
int16_t VekFTccbRedEye::Correct(VekZTccb* src, const VekZRect& rect, VekZTccb** out, VekZPtrArray* debugTiles,
                                VekZStringList* names) {
  if (out) *out = nullptr;
  if (!src || !out) return -1;
  VekZColor::Init();
  WorkTiles w;
  w.hsv = MakeLike(src);
  w.skin = MakeLike(src);
  w.table2 = MakeLike(src);
  w.table3 = MakeLike(src);
  if (!w.hsv || !w.skin || !w.table2 || !w.table3) return -1;

  // The boost serves the statistics and tables only; the output is computed from the unbrightened
  // source.
  const int32_t boost = SkinBoost(GetSkinLevel(src, rect));
  int32_t hY[256] = {}, hS[256] = {}, hV[256] = {}, hW[256] = {};
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const _VEKZPIXEL32 p = Brighten(Get(src, x, y), boost);
      const int32_t Y = Mono(p);
      _VEKZPIXEL32 hsv = HSV(p);
      int32_t narrow = 0, wide = 0;
      NearestSkin(hsv.b, hsv.g, hsv.r, &narrow, &wide);
      Put(w.skin, x, y, _VEKZPIXEL32{0, static_cast<uint8_t>(Y), static_cast<uint8_t>(narrow),
                                     static_cast<uint8_t>(wide)});
      ++hY[Y];
      ++hW[wide];
      hsv.a = 255;
      Put(w.hsv, x, y, hsv);
      ++hS[hsv.g];
      ++hV[hsv.r];
    }
  }

  const int64_t area = static_cast<int64_t>(rect.right - rect.left) * (rect.bottom - rect.top);
  const int64_t limit = static_cast<int64_t>(0.05 * static_cast<double>(area));
  const int32_t tY = Threshold(hY, limit), tS = Threshold(hS, limit), tV = Threshold(hV, limit),
                tW = Threshold(hW, limit);

  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const _VEKZPIXEL32 s = Get(src, x, y);
      if (s.a == 0) continue;
      // Uses the same boost as the histogram loop, otherwise Y could not be compared with tY.
      const int32_t Y = Mono(Brighten(s, boost));
      const _VEKZPIXEL32 sk = Get(w.skin, x, y), hsv = Get(w.hsv, x, y);
      const int32_t narrow = sk.r, wide = sk.a, H = hsv.b, S = hsv.g, V = hsv.r;
      _VEKZPIXEL32 t2{0, 0, 0, 255};
      if (tW > wide) t2.r = 255;
      if (tS > S && Y >= 81) t2.g = 255;
      if (tV > V) t2.b = 255;
      Put(w.table2, x, y, t2);

      // Hue is circular, so reds show up at both ends of the range.
      const bool reddish = H < 9 || H > 179;
      _VEKZPIXEL32 t3{0, 0, 0, 255};
      if (Y < tY) t3.r = static_cast<uint8_t>(255 - Y);
      if (reddish && S > 80) t3.g = static_cast<uint8_t>(std::min(S + 100, 255));
      int32_t b = std::max(narrow, wide);
      if (S > 150 || S + V > 300) b /= 2;
      t3.b = static_cast<uint8_t>(b);
      // A second chance for reddish pixels still unmarked, which means S is 80 or less: they count
      // as dark up to twice tY. With tY = 40, a pixel of Y = 60 gets r = 195.
      if (b <= 199 && t3.r == 0 && t3.g == 0 && reddish && Y < 2 * tY) t3.r = static_cast<uint8_t>(255 - Y);
      Put(w.table3, x, y, t3);
    }
  }

  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  const int32_t cx = rect.left + width / 2, cy = rect.top + height / 2;
  const int32_t mn = std::min(width, height), mx = std::max(width, height);
  // The radius is 0.4 of the short side for nearly square rectangles and 0.6 for longer ones: 100
  // x 80 gives 32, 100 x 40 gives 24, which reaches 4 pixels past the rectangle above and below.
  // When it truncates to 0 the box is empty.
  const int32_t r = mx <= (3 * mn) / 2 ? static_cast<int32_t>(mn * 0.5 * 0.8) : static_cast<int32_t>(mn * 0.75 * 0.8);
  const double rr = r / 1.8;
  const VekZRect box = r > 0 ? VekZRect(cx - r, cy - r, cx + r, cy + r) : VekZRect(cx, cy, cx, cy);

  if (r > 0) {
    // The catch-light: the brightest unsaturated point by distance from the centre.
    int32_t best = 0;
    int32_t bx = 0, by = 0;
    bool found = false;
    for (int32_t y = box.top; y < box.bottom; ++y) {
      for (int32_t x = box.left; x < box.right; ++x) {
        const int32_t dx = x - cx, dy = y - cy;
        if (dx == 0 && dy == 0) continue;
        const _VEKZPIXEL32 hsv = Get(w.hsv, x, y);
        // V 250 and S 10 at distance 5 score 48. A point must reach at least 1 to beat the
        // starting value, and the first one found wins a tie.
        const int32_t value =
            static_cast<int32_t>((static_cast<double>(hsv.r) - hsv.g) / std::sqrt(double(dx * dx + dy * dy)));
        if (value > best) {
          best = value;
          bx = x;
          by = y;
          found = true;
        }
      }
    }
    if (found) {
      // The fill is tried on a copy and kept only when it covers at most 99 pixels. Filled pixels
      // have r = 255 and b = 0, so the mask loop below gives them opacity 255 before fading.
      VekZTccb* dup = w.table3->DupTccb(-1, 0, nullptr);
      if (!dup) return -1;
      if (CheckTargetArea3(bx, by, dup, box) <= 99) {
        Dispose(w.table3);
        w.table3 = dup;
      } else {
        Dispose(dup);
      }
    }
  }

  if (JudgeTable3Status(w.table3, rect) != 0) return -1;

  w.mask = MakeLike(src);
  if (!w.mask) return -1;
  int32_t minV = 255;
  for (int32_t y = box.top; y < box.bottom; ++y) {
    for (int32_t x = box.left; x < box.right; ++x) {
      const _VEKZPIXEL32 t = Get(w.table3, x, y);
      int32_t a = 0, g = 0;
      // Without a strong dark or red mark the pixel is left alone. Where skin is at least as
      // strong as red only the dark mark counts, otherwise the stronger of the two. With r = 0 and
      // g = 200, b = 220 gives a = 0, while b = 60 gives a = g = 200.
      if (t.r <= 128 && t.g <= 128) {
        a = 0;
      } else if (t.g <= t.b) {
        a = t.r;
      } else {
        a = std::max(t.g, t.r);
        g = t.g > 128 ? t.g : 0;
      }
      minV = std::min<int32_t>(minV, HSV(Get(src, x, y)).r);
      if (a != 0) {
        const int32_t dx = x - cx, dy = y - cy;
        a = FadeOpacity(a, std::sqrt(static_cast<double>(dx * dx + dy * dy)), rr);
      }
      Put(w.mask, x, y, _VEKZPIXEL32{0, 0, static_cast<uint8_t>(g), static_cast<uint8_t>(a)});
    }
  }
  if (JudgeTable4Status(w.mask, box) != 0) return -1;

  w.output = MakeLike(src);
  if (!w.output) return -1;
  for (int32_t y = box.top; y < box.bottom; ++y) {
    for (int32_t x = box.left; x < box.right; ++x) {
      const _VEKZPIXEL32 s = Get(src, x, y), m = Get(w.mask, x, y);
      if (m.a == 0) {
        Put(w.output, x, y, s);
        continue;
      }
      int32_t Y = 0;
      if (m.r != 0) {
        _VEKZPIXEL32 hsv = HSV(s);
        // V = 100 with m.r = 200 gives k = 155 * 200 / 65280 = 0.47, and with minV = 20 V drops to
        // 62. V is never below minV, which was taken over the same box, so this cannot brighten.
        const double k = std::min(0.75, (255 - hsv.r) * static_cast<double>(m.r) / 65280.0);
        hsv.r = static_cast<uint8_t>(static_cast<int32_t>(hsv.r - k * (hsv.r - minV)));
        _VEKZPIXEL32 c = hsv;
        VekZColor::HSV2BGR(reinterpret_cast<const unsigned char*>(&hsv), reinterpret_cast<unsigned char*>(&c), 1, 3);
        Y = Mono(c);
      } else {
        Y = Mono(s);
      }
      const int32_t a = m.a;
      // All three channels move toward the same grey Y, which takes the colour out: r = 200, Y =
      // 50 and a = 120 give (135 * 200 + 120 * 50) / 255 = 129.
      Put(w.output, x, y,
          _VEKZPIXEL32{static_cast<uint8_t>(((255 - a) * s.b + a * Y) / 255),
                       static_cast<uint8_t>(((255 - a) * s.g + a * Y) / 255),
                       static_cast<uint8_t>(((255 - a) * s.r + a * Y) / 255), s.a});
    }
  }

  *out = w.output;
  // Given away, so the WorkTiles destructor must not dispose of it.
  w.output = nullptr;
  if (debugTiles && names) {
    const std::pair<VekZTccb**, const char*> handed[] = {
        {&w.mask, "Mask Layer"},
        {&w.hsv, "HSV Layer"},
        {&w.skin, "肌度Layer: R:狭域, α:広域, G:Mono値"},
        {&w.table2, "Table2: R:肌度の低さ, G:彩度の低さ, B:明度の低さ, α:判定値"},
        {&w.table3, "Table3: R:暗い領域, G:赤目領域, B:広域肌度, α:判定値"}};
    for (const auto& [tile, caption] : handed) {
      if (!*tile) continue;
      debugTiles->Add(*tile);
      names->InsBottom(Caption(caption).c_str());
      *tile = nullptr;
    }
  }
  return 0;
}

int16_t VekFTccbRedEye::Correct(VekZTccb* src, const VekZRect& rect, VekZTccb** out) {
  if (out) *out = nullptr;
  if (!src || !out) return -1;
  VekZTccb* temp = nullptr;
  const int16_t status = Correct(src, rect, &temp, nullptr, nullptr);
  if (status != 0) return status;
  // The corrected box is laid over a full duplicate of src at its own coordinates, so the caller
  // gets a complete image and src stays unchanged. An empty valid rectangle yields a plain copy.
  VekZTccb* dup = src->DupTccb(-1, 0, nullptr);
  if (!dup) {
    Dispose(temp);
    return -1;
  }
  const _VEKZRECT vr = temp->GetValidRect();
  if (!VekZTccb::IsEmptyValidRect(vr)) VekZTccbTools::BlockTransfer(temp, vr, dup, _VEKZPOINT{vr.left, vr.top});
  Dispose(temp);
  *out = dup;
  return status;
}

int32_t VekFTccbRedEye::Test1(VekZBSBitmap* bitmap, const VekZRect& rect) {
  VekZTccb* tccb = bitmap ? bitmap->GetTccbForReference(-1) : nullptr;
  if (!tccb) return -1;
  VekZTccb* corrected = nullptr;
  const int16_t status = Correct(tccb, rect, &corrected);
  if (status != 0) return status;
  // Once this returns 0 the image belongs to the bitmap and must not be disposed of here.
  const int16_t set = bitmap->SetTccb(corrected, -1);
  if (set != 0) {
    // The bitmap did not take the image.
    Dispose(corrected);
    return set;
  }
  return 0;
}

int32_t VekFTccbRedEye::Test2(VekZLayer* layer, const VekZRect& rect) {
  if (!layer) return -1;
  // Only a bitmap object carries a tile to correct.
  auto* bitmap = dynamic_cast<VekZBSBitmap*>(layer->Get(layer->GetCurrentIndex()));
  // Catches both a missing object and one of another type, as dynamic_cast gives null for each.
  if (!bitmap) return -1;
  return Test1(bitmap, rect);
}
