/*
 * Smooths the pixels that a colour table marks with a weight, and can then shift their hue,
 * saturation and value. Open builds the curves and the kernel and opens the base row buffer with
 * VekFSkinGetLineFunc as its source. GetLine asks that buffer for a window of rows; the callback
 * turns source lines into records of colour, weights and activity, and FilterLine slides running
 * sums over them to write one output line. Init must come first, since it sets the gamma
 * conversion used by the callback. The context and the scratch line are members, so passes cannot
 * share one object at the same time.
 */
#include "VekFSkin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "VekZColor.h"
#include "VekZSpeed.h"

namespace vekfskin {

// Columns beyond either end repeat the edge pixel, so the kernel sums the same number of cells at
// the borders.
inline int32_t ClampColumn(int32_t x, int32_t w) { return x < 0 ? 0 : (x >= w ? w - 1 : x); }

// A curve value worked out in double, limited to 0 .. 255 (infinities included).
inline int32_t CurveEntry(double v) {
  // Written as a negated test so that a NaN also gives 0 and never reaches the integer conversion.
  if (!(v >= 0.0)) return 0;
  return v > 255.0 ? 255 : static_cast<int32_t>(v);
}

// The rounded-up step of c towards m with weight a (1 .. 254).
inline int32_t StepUp(int32_t c, int32_t m, int32_t a) {
  // Adding 254 before dividing rounds up: a difference of 1 at weight 1 still moves c by 1, and no
  // weight up to 255 carries it past m.
  if (m > c) return c + ((m - c) * a + 254) / 255;
  if (m < c) return c - ((c - m) * a + 254) / 255;
  return c;
}

// The truncating mix of the fast 48-bit variant.
inline int32_t MixDown(int32_t c, int32_t m, int32_t a) { return (m * a + c * (255 - a)) / 255; }

// Quotient through a reciprocal 2^31 / d (d > 0), as the library's fixed divider gives it.
inline int64_t ByReciprocal(int64_t x, int64_t d) { return (x * ((int64_t{1} << 31) / d)) >> 31; }

// Running totals over the kernel window. The sums stay exact only if each pixel subtracted was
// added before with the same field values.
struct Sums {
  int64_t b = 0, g = 0, r = 0, a = 0, w = 0;
  void Add(const _VekFSkinPixel& p) {
    b += p.blue_w, g += p.green_w, r += p.red_w, a += p.activity, w += p.smooth_weight;
  }
  void Sub(const _VekFSkinPixel& p) {
    b -= p.blue_w, g -= p.green_w, r -= p.red_w, a -= p.activity, w -= p.smooth_weight;
  }
};

}  // namespace vekfskin

VekFSkin::VekFSkin() = default;

VekFSkin::~VekFSkin() = default;

int16_t VekFSkin::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  m_Gamma.Init(1.8, 1.8, 1.8, 255, 255, 255, 0);
  return VekFNxN::Init(nullptr);
}

int16_t VekFSkin::MakeDefaultParam(void* param) {
  if (param == nullptr) return -1;
  _VekFSkinParam* p = static_cast<_VekFSkinParam*>(param);
  std::memset(p, 0, sizeof *p);
  p->radius = 96;
  p->smoothing = 25;
  p->sparse_rows = 1;
  p->sparse_from_size = 7;
  p->max_size = 21;
  return 0;
}

int16_t VekFSkin::IsSupportedPixelBits(int32_t bits) { return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS; }

void VekFSkin::MakeUpTblH(int32_t* table, int32_t shift) {
  // Unsigned arithmetic makes the shift wrap round the hue circle without overflow: shift -10
  // takes hue 5 to 251.
  for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<int32_t>((static_cast<uint32_t>(shift) + i) & 255u);
}

void VekFSkin::MakeUpTblS(int32_t* table, int64_t a, int64_t b) { MakeUpTblV(table, a, b, b); }

// Builds a curve from two power pieces that meet at k = a + c, held to 0 to 255, with c added to
// the result. b sets the exponent b / 50 + 1: at 0 both pieces are straight, above 0 they bend
// away from the middle like an S. With a = 160, b = 0, c = -10, entry 150 is 140 and entry 255 is
// 245.
void VekFSkin::MakeUpTblV(int32_t* table, int64_t a, int64_t b, int64_t c) {
  const int64_t sum = a + c;
  const int32_t k = sum < 0 ? 0 : (sum > 255 ? 255 : static_cast<int32_t>(sum));
  const double e = static_cast<double>(b) / 50.0 + 1.0;
  const double cd = static_cast<double>(c);
  // The loop does not run for k = 0, and the second piece is skipped for k = 255, so neither
  // division has a zero divisor. The two loops and the final store fill each entry once.
  for (int32_t i = 0; i < k; ++i)
    table[i] = vekfskin::CurveEntry(cd + std::trunc(std::pow(static_cast<double>(i) / k, e) * k));
  if (k <= 254) {
    const int32_t x = 255 - k;
    for (int32_t j = 0; j < x; ++j)
      table[255 - j] = vekfskin::CurveEntry(cd + 255.0 - std::trunc(std::pow(static_cast<double>(j) / x, e) * x));
  }
  table[k] = vekfskin::CurveEntry(cd + k);
}

// Also limits max_size inside the caller's record, which Open reads back afterwards. For a longer
// side of 1000 and radius 96, f is 5.86, so the size is trunc(12.72) = 12, made odd as 13, and the
// radius is 5.87. Below f = 1 the result is a 3 by 3 kernel holding the centre and its four direct
// neighbours.
int32_t VekFSkin::KernelSize(int32_t longerSide, _VekFSkinParam* p, double* radius) {
  const double f = static_cast<double>(longerSide) * p->radius * 0.5 * std::ldexp(1.0, -13);
  double d = 2.0, r = 1.001;
  if (f >= 1.0) {
    d = 2.0 * f;
    r = 1.001 * f;
  }
  if (p->max_size <= 2) p->max_size = 3;
  if (p->max_size >= 64) p->max_size = 63;
  if (radius != nullptr) *radius = r;
  const double t = std::trunc(d + 1.0);
  if (t <= 2.0) return 3;
  if (p->max_size < t) return p->max_size | 1;
  return static_cast<int32_t>(t) | 1;
}

int16_t VekFSkin::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  if (param != nullptr)
    std::memcpy(&m_SkinParam, param, sizeof m_SkinParam);
  else
    MakeDefaultParam(&m_SkinParam);
  m_SrcInfo = *src;
  m_SrcFunc = func;
  if (dst != nullptr) *dst = *src;
  if (m_Line.Alloc(src->width) == nullptr) return -10003;

  const _VekFSkinParam& p = m_SkinParam;
  MakeUpTblH(m_TblH, p.hue_shift);
  MakeUpTblS(m_TblS, 82, p.tone);
  MakeUpTblV(m_TblV, 160, 0, -int64_t{p.tone});
  // More smoothing moves the bend to lower weights and flattens the curve. Smoothing 25 gives
  // pivot 225 and exponent 4, so weight 112 yields a strength of just 13; smoothing 50 gives pivot
  // 100 and a straight line.
  const int64_t pivot = std::clamp<int64_t>(350 - 5 * int64_t{p.smoothing}, 5, 250);
  MakeUpTblV(m_TblStrength, pivot, 300 - 6 * int64_t{p.smoothing}, 0);
  m_AdjustColour = p.tone != 0 || p.hue_shift != 0 ? 1 : 0;

  // Qualified because this class's own override would fill a skin record, while m_Param is the NxN
  // record.
  VekFNxN::MakeDefaultParam(&m_Param);
  double r = 0;
  const int32_t size = KernelSize(std::max(src->image_width, src->image_height), &m_SkinParam, &r);
  // Must follow KernelSize, which has just brought max_size into range.
  m_Param.max_size = m_SkinParam.max_size;
  const int32_t half = size / 2;
  const bool sparse = m_SkinParam.sparse_rows != 0 && size >= m_SkinParam.sparse_from_size;
  int32_t count = 0;
  std::memset(m_Param.coef, 0, sizeof m_Param.coef);
  for (int32_t i = 0; i < size; ++i)
    for (int32_t j = 0; j < size; ++j) {
      const double y = i - half, x = j - half;
      // Thinning drops even rows. At size 13 that includes the centre row 6, yet FilterLine still
      // reads the pixel being filtered from that row.
      const bool in = std::sqrt(x * x + y * y) <= r && !(i % 2 == 0 && sparse);
      m_Param.coef[i][j] = in ? 1 : 0;
      count += in ? 1 : 0;
    }
  m_Param.size = size;
  // The number of cells in use; FilterLine divides by it to get the mean weight and mean activity.
  m_Param.divisor = count;
  MakeUpHighSpeedFilterParam();

  _VekFImageInfo window = *src;
  // The buffered rows hold _VekFSkinPixel records of 144 bits, not source pixels. Only this copy
  // is changed: m_SrcInfo keeps the source depth, which the callback and CurrentVariant depend on.
  window.bits = 144;
  return VekFBuffer::Open(&window, &VekFSkinGetLineFunc, size);
}

_VEKZRECT VekFSkin::GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) {
  _VekFSkinParam p;
  if (param != nullptr)
    std::memcpy(&p, param, sizeof p);
  else
    MakeDefaultParam(&p);
  const int32_t longer = src != nullptr ? std::max(src->image_width, src->image_height) : 0;
  // KernelSize may write to the record it is given, so it gets the local copy and the caller's
  // param stays unchanged.
  const int32_t size = KernelSize(longer, &p, nullptr);
  _VekFNxNParam sizes;
  std::memset(&sizes, 0, sizeof sizes);
  sizes.size = size;
  sizes.max_size = size;
  return VekFNxN::GetFilterEffectPixelArea(src, &sizes);
}

int16_t VekFSkin::VekFSkinGetLineFunc(void* filter, void* line) {
  // GetLine passes the filter itself as the buffer's context; the caller's own context travels in
  // m_Context and is handed to the source callback here.
  VekFSkin* self = static_cast<VekFSkin*>(filter);
  uint16_t* words = reinterpret_cast<uint16_t*>(self->m_Line.GetPtr());
  if (self->m_SrcFunc != nullptr) self->m_SrcFunc(self->m_Context, words);
  const int32_t step = self->m_SrcInfo.bits == 64 ? 4 : 3;
  const int32_t w = self->m_SrcInfo.width;
  _VekFSkinPixel* out = static_cast<_VekFSkinPixel*>(line);
  int32_t pb = 0, pg = 0, pr = 0;
  for (int32_t x = 0; x < w; ++x, words += step) {
    _VekFSkinPixel& o = out[x];
    const int32_t b = words[0], g = words[1], r = words[2];
    o.blue = words[0];
    o.green = words[1];
    o.red = words[2];
    if (step == 4) o.alpha = words[3];
    unsigned char hsv[3] = {self->m_Gamma.Convert(0, words[0]), self->m_Gamma.Convert(1, words[1]),
                            self->m_Gamma.Convert(2, words[2])};
    VekZColor::BGR2HSV(hsv, 1, 3);
    // Packs value (16 steps), saturation (in steps of 18) and hue (32 steps) into one table index.
    // Hue 16, saturation 90, value 200 give (12 * 16 + 5) * 32 + 2 = 6306.
    const int32_t index = ((hsv[2] >> 4) * 16 + hsv[1] / 18) * 32 + (hsv[0] >> 3);
    o.smooth_weight = VekZColor::m_SkinJudgeTbl0[index];
    o.tone_weight = VekZColor::m_SkinJudgeTbl1[index];
    // The colours are stored already multiplied by the weight and scaled down by 256; FilterLine
    // multiplies by 256 again when it divides by the weight sum.
    o.blue_w = static_cast<uint16_t>((b * o.smooth_weight) >> 8);
    o.green_w = static_cast<uint16_t>((g * o.smooth_weight) >> 8);
    o.red_w = static_cast<uint16_t>((r * o.smooth_weight) >> 8);
    // The first pixel is compared with itself, so its activity is 0; later ones measure the change
    // from their left neighbour.
    if (x == 0) pb = b, pg = g, pr = r;
    o.activity = static_cast<uint16_t>(std::abs(b - pb) + std::abs(g - pg) + std::abs(r - pr));
    pb = b, pg = g, pr = r;
  }
  return 0;
}

// Sums: 0 the difference kernel, 1 the list of its entries, 2 the plus and minus lists. Fast:
// the reciprocal divisions and truncating mixes. Wide: 64-bit pixels (alpha and the layer).
template <int SumForm, bool Fast, bool Wide>
void VekFSkin::FilterLine(unsigned char** rows, uint16_t* out) {
  const int32_t w = m_SrcInfo.width, n = m_Param.size, half = n / 2, count = m_Param.divisor;
  const int32_t smoothing = m_SkinParam.smoothing;
  const bool layer = Wide && m_SkinParam.layer_output != 0;
  auto at = [&](int32_t row, int32_t column) -> const _VekFSkinPixel& {
    return reinterpret_cast<const _VekFSkinPixel*>(rows[row])[vekfskin::ClampColumn(column, w)];
  };
  vekfskin::Sums s;
  for (int32_t x = 0; x < w; ++x, out += Wide ? 4 : 3) {
    if (x == 0) {
      // The first pixel sums the whole kernel; the ones after it just add the cells that enter and
      // subtract those that leave, so the columns must be taken in order.
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
          if (m_Param.coef[i][j] != 0) s.Add(at(i, j - half));
    } else if (SumForm == 0) {
      // The difference kernel is n + 1 columns wide and starts one column left of the new window.
      // With n = 3 and x = 5 it spans columns 3 to 6: a full row loses 3 and gains 6.
      for (int32_t i = 0; i < n; ++i)
        for (int32_t m = 0; m <= n; ++m) {
          const int32_t v = m_DiffCoef[i][m];
          if (v == 0) continue;
          if (v == 1)
            s.Add(at(i, x - half - 1 + m));
          else
            s.Sub(at(i, x - half - 1 + m));
        }
    } else if (SumForm == 1) {
      for (int32_t e = 0; e < m_nList; ++e) {
        const _VekFSkinPixel& p = at(m_List[e][1], x - half - 1 + m_List[e][0]);
        if (m_List[e][2] == 1)
          s.Add(p);
        else
          s.Sub(p);
      }
    } else {
      for (int32_t e = 0; e < m_nPlusCount; ++e) s.Add(at(m_PlusList[e][1], x - half - 1 + m_PlusList[e][0]));
      for (int32_t e = 0; e < m_nMinusCount; ++e) s.Sub(at(m_MinusList[e][1], x - half - 1 + m_MinusList[e][0]));
    }

    const _VekFSkinPixel& centre = at(half, x);
    int32_t c[3] = {centre.blue, centre.green, centre.red};
    int32_t alpha = Wide ? centre.alpha : 0;
    int32_t tone = centre.tone_weight;
    int32_t strength = 0;
    if (s.w > 0 && count > 0) {
      const int64_t mw = Fast ? (s.w * m_Div.m_Fact) >> 31 : s.w / count;
      if (mw > 0) {
        const int64_t ma = Fast ? (s.a * m_Div.m_Fact) >> 31 : s.a / count;
        // Detail lowers the smoothing: at smoothing 25 a mean activity of 64 gives 64 * 25 / 8 =
        // 200, and 200 >> 4 takes 12 off the mean weight.
        const int64_t q = ma * (50 - int64_t{smoothing}) / 8;
        const int32_t penalty = std::min<int32_t>(static_cast<uint16_t>(q) >> 4, 255);
        const int64_t left = mw - penalty;
        if (left > 0) strength = m_TblStrength[std::min<int64_t>(left, 255)];
        if (strength > 0) {
          const int64_t sums[3] = {s.b, s.g, s.r};
          for (int k = 0; k < 3; ++k) {
            // This is the weighted mean colour. Blue 4000 at weight 128 and blue 2000 at weight 64
            // were stored as 2000 and 500, so 2500 * 256 / 192 = 3333.
            const int32_t m = static_cast<int32_t>(Fast ? vekfskin::ByReciprocal(sums[k] * 256, s.w) : sums[k] * 256 / s.w);
            // Layer output keeps the mean colour unmixed and puts the strength in alpha, so the
            // mixing is left to whoever composites the layer.
            if (layer)
              c[k] = m;
            else if (strength == 255)
              c[k] = m;
            else
              c[k] = Fast ? vekfskin::MixDown(c[k], m, strength) : vekfskin::StepUp(c[k], m, strength);
          }
          if (layer) alpha = std::min(strength * 16 + 7, 4087);
          // A smoothed pixel takes at least the mean weight of its surroundings as its tone
          // weight, so the colour shift below also reaches pixels whose own weight is low.
          tone = std::max<int32_t>(tone, static_cast<int32_t>(mw));
        }
      }
    }
    if (layer && strength <= 0) alpha = 0;

    if (m_AdjustColour && tone > 0) {
      unsigned char hsv[3] = {static_cast<unsigned char>(std::min(c[0] >> 4, 255)),
                              static_cast<unsigned char>(std::min(c[1] >> 4, 255)),
                              static_cast<unsigned char>(std::min(c[2] >> 4, 255))};
      VekZColor::BGR2HSV(hsv, 1, 3);
      unsigned char bgr[3];
      VekZSpeed::HSV2BGR8(m_TblH[hsv[0]] & 255, m_TblS[hsv[1]] & 255, m_TblV[hsv[2]] & 255, bgr);
      int32_t nc[3];
      for (int k = 0; k < 3; ++k) nc[k] = std::min(bgr[k] * 16 + 7, 4087);
      if (layer) {
        const int32_t na = std::min(tone * 16 + 7, 4087);
        const int32_t u = na >> 4, v = (alpha >> 4) & 255;
        if (u == 255 || (u != 0 && v == 0)) {
          for (int k = 0; k < 3; ++k) c[k] = nc[k];
          alpha = na;
        } else if (u != 0) {
          // Lays the shifted colour (coverage u) over the smoothed one (coverage v). For u = v =
          // 100, j is 41000, the colour weights are 25500 and 15500, which add up to j, and alpha
          // becomes 160 * 16 = 2560.
          const int32_t j = 255 * u + 255 * v - u * v;
          for (int k = 0; k < 3; ++k)
            c[k] = static_cast<int32_t>(
                vekfskin::ByReciprocal(int64_t{c[k]} * v * (255 - u) + int64_t{nc[k]} * 255 * u, j));
          alpha = (j / 255) * 16;
        }
      } else {
        for (int k = 0; k < 3; ++k)
          c[k] = tone == 255 ? nc[k] : (Fast ? vekfskin::MixDown(c[k], nc[k], tone) : vekfskin::StepUp(c[k], nc[k], tone));
      }
    }
    // Fully transparent pixels are written with zero colour, in ordinary 64-bit output as well as
    // in layers.
    if (Wide && alpha == 0) c[0] = c[1] = c[2] = 0;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint16_t>(c[k]);
    if (Wide) out[3] = static_cast<uint16_t>(alpha);
  }
}

void VekFSkin::Filtering48Differencial(unsigned char** rows, void* dst) {
  FilterLine<0, false, false>(rows, static_cast<uint16_t*>(dst));
}
void VekFSkin::Filtering48SuperHighSpeed(unsigned char** rows, void* dst) {
  FilterLine<1, false, false>(rows, static_cast<uint16_t*>(dst));
}
void VekFSkin::Filtering48MostHighSpeed(unsigned char** rows, void* dst) {
  FilterLine<2, true, false>(rows, static_cast<uint16_t*>(dst));
}
void VekFSkin::Filtering64Differencial(unsigned char** rows, void* dst) {
  FilterLine<0, false, true>(rows, static_cast<uint16_t*>(dst));
}
void VekFSkin::Filtering64SuperHighSpeed(unsigned char** rows, void* dst) {
  FilterLine<1, false, true>(rows, static_cast<uint16_t*>(dst));
}

VekFSkin::Variant VekFSkin::CurrentVariant() const {
  // 64-bit lines have no fast-division form, so either speed flag selects the list form for them.
  if (m_SrcInfo.bits == 64) return m_bSuperHighSpeed || m_bMostHighSpeed ? k64SuperHighSpeed : k64Differencial;
  if (m_bMostHighSpeed) return k48MostHighSpeed;
  return m_bSuperHighSpeed ? k48SuperHighSpeed : k48Differencial;
}

int16_t VekFSkin::GetLine(void* context, void* dst) {
  // Must be set before the buffer is asked for rows, because that call can run
  // VekFSkinGetLineFunc, which reads it.
  m_Context = context;
  unsigned char* rows[kMaxLines];
  const int16_t status = VekFBuffer::GetLine(this, rows);
  if (status != 0) return status;
  // A null dst still has the rows fetched through the buffer but filters nothing.
  if (dst == nullptr) return 0;
  switch (CurrentVariant()) {
    case k48Differencial: Filtering48Differencial(rows, dst); break;
    case k48SuperHighSpeed: Filtering48SuperHighSpeed(rows, dst); break;
    case k48MostHighSpeed: Filtering48MostHighSpeed(rows, dst); break;
    case k64Differencial: Filtering64Differencial(rows, dst); break;
    case k64SuperHighSpeed: Filtering64SuperHighSpeed(rows, dst); break;
  }
  return 0;
}

int16_t VekFSkin::Close() {
  // The scratch line belongs to this class and is released here, so another Open is needed before
  // more lines are read.
  m_Line.DeleteFunc();
  return VekFNxN::Close();
}
