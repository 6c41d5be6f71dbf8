// Picked-point measurements: the mean of a small window around a point, turned into a
// brightness gain or white-balance gains.
#include <algorithm>

#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekEImageServerFilterFrontEnd.h"
#include "VekEImageServerTccb.h"
#include "VekZColor.h"

namespace {

// Averages the unclipped pixels of a window around a picked point and turns the channel means into
// gains. PickReadWindow does the reading for both SamplingRawLevelPixelAverage and
// GrayPointToWhiteBalance; the two ReferencePoint functions work on the former's means, scaled to
// 0..1. White-balance results are multiplied by the develop white balance the image already
// carries, so they stand for the total gains and not for a correction on top.
constexpr long kPickMaxWidth = 256;
constexpr uint16_t kPickClip = 62964;  // about 96 percent of full scale

// Sums are in 16-bit units. A window with every pixel clipped still reads successfully with count
// 0, so callers check count before dividing.
struct PickSums {
  double b = 0, g = 0, r = 0;
  int64_t count = 0;
};

// Reads the window around the point through a 48-bit front end: -1 or 0 with the sums of the
// pixels below the clipping limit.
int16_t PickReadWindow(VekEImageServer* src, const VekZPoint& point, long width, long height, PickSums* sums) {
  if (!src || width <= 0 || height <= 0) return -1;
  // The arithmetic is 64-bit so that a point near the int32 limits cannot overflow. With x = 10
  // and width 5 the window runs from 8 up to, not including, 13; an even width puts the extra
  // column on the left.
  const int64_t left = int64_t{point.x} - width / 2, top = int64_t{point.y} - height / 2;
  const VekZRect valid = src->GetImageValidRect();
  const int64_t l = std::max<int64_t>(left, valid.left), t = std::max<int64_t>(top, valid.top);
  const int64_t r = std::min<int64_t>(left + width, valid.right), b = std::min<int64_t>(top + height, valid.bottom);
  // The width limit guards the fixed line buffer below and applies after clipping to the valid
  // rectangle, so a wider request near an edge can still pass.
  if (r <= l || b <= t || r - l > kPickMaxWidth) return -1;
  const _VEKZRECT window{int32_t(l), int32_t(t), int32_t(r), int32_t(b)};

  VekEImageServerFilterFrontEnd front;
  front.SetAutoProfileBySrc(1);
  front.SetPixelFormat(VekEImageTypeDefine::PF_48);
  front.SetPixelMaxValue(_VEKZPIXEL64{65535, 65535, 65535, 65535});
  front.SetSrc(src);
  if (front.OpenSequentialRead(&window, nullptr) != 0) {
    front.SetSrc(nullptr);
    return -1;
  }
  _VEKZPIXEL48 line[kPickMaxWidth];
  int16_t status = 0;
  for (int32_t y = window.top; y < window.bottom && status == 0; ++y) {
    status = front.GetLine(line);
    if (status != 0) break;
    for (int32_t x = 0; x < window.right - window.left; ++x) {
      const _VEKZPIXEL48& p = line[x];
      // One clipped channel drops the whole pixel, because its ratio to the other two no longer
      // tells the colour.
      if (p.b > kPickClip || p.g > kPickClip || p.r > kPickClip) continue;
      sums->b += p.b, sums->g += p.g, sums->r += p.r;
      ++sums->count;
    }
  }
  front.CloseSequentialRead();
  front.SetSrc(nullptr);
  return status == 0 ? 0 : -1;
}

// The develop white balance already applied (1, 1 without information or when it fails).
void PickCurrentWB(VekEImageServer* src, double* red, double* blue) {
  double r = 1.0, b = 1.0;
  const VekEImageInfo* info = src ? src->GetImageInfoPtr() : nullptr;
  if (info && info->GetDevelopWB(&r, &b) == 0) {
    *red = r, *blue = b;
    return;
  }
  *red = *blue = 1.0;
}

}  // namespace

int16_t VekE::SamplingRawLevelPixelAverage(_VEKZPIXEL192F* sample, VekEImageServer* src, const VekZPoint& point,
                                           long width, long height) {
  PickSums sums;
  if (PickReadWindow(src, point, width, height, &sums) != 0 || sums.count == 0) return -1;
  if (sample) {
    const double n = double(sums.count);
    // c0 is blue, c1 green and c2 red; with clipped pixels left out, none exceeds 62964 / 65535,
    // about 0.961.
    sample->c0 = sums.b / n / 65535.0;
    sample->c1 = sums.g / n / 65535.0;
    sample->c2 = sums.r / n / 65535.0;
  }
  return 0;
}

int16_t VekE::ReferencePointToBrightness(VekEImageServer* src, const VekZPoint& point, double* gain, long width,
                                         long height) {
  _VEKZPIXEL192F s{};
  const int16_t status = SamplingRawLevelPixelAverage(&s, src, point, width, height);
  if (status != 0) return status;
  constexpr double kMin = 0.03125;
  // Written as a negated "greater than" so that NaN is refused too. The darkest channel must pass,
  // though only the brightest sets the gain: means 0.2, 0.4, 0.25 with a develop gain of 1 give 1
  // / 0.4 = 2.5.
  if (!(s.c0 > kMin && s.c1 > kMin && s.c2 > kMin)) return -1;
  const VekEImageInfo* info = src->GetImageInfoPtr();
  if (!gain || !info) return -1;
  *gain = info->GetDevelopGain() / std::max({s.c0, s.c1, s.c2});
  return 0;
}

int16_t VekE::ReferencePointToWhiteBalance(VekEImageServer* src, const VekZPoint& point, double hue,
                                           double* redGain, double* blueGain, long width, long height) {
  _VEKZPIXEL192F s{};
  const int16_t status = SamplingRawLevelPixelAverage(&s, src, point, width, height);
  if (status != 0) return status;
  const double b = s.c0, g = s.c1, r = s.c2;
  constexpr double kMin = 0.005;
  if (!(b > kMin && g > kMin && r > kMin)) return -1;
  double red, blue;
  // A negative hue asks for neutral: green stays and the others are brought to it, so r = 0.2, g =
  // 0.4, b = 0.5 give red 2 and blue 0.8.
  if (hue < 0) {
    red = g / r;
    blue = g / b;
  } else {
    double h, sat, v, tb, tg, tr;
    VekZColor::BGR2HSV_FLT64(b, g, r, &h, &sat, &v);
    VekZColor::HSV2BGR_FLT64(hue, sat, v, &tb, &tg, &tr);
    // The target keeps the picked saturation and value and takes only the wanted hue. Its green is
    // a divisor below, hence the floor. The gains give the pixel the target's channel ratios with
    // green unchanged: r = 0.2, g = 0.4, tr = 0.3, tg = 0.6 give red 1, as 0.2 / 0.4 already
    // equals 0.3 / 0.6.
    if (!(tg > 0.001)) return -1;
    red = g * tr / (tg * r);
    blue = g * tb / (b * tg);
  }
  double currentRed, currentBlue;
  PickCurrentWB(src, &currentRed, &currentBlue);
  if (redGain) *redGain = red * currentRed;
  if (blueGain) *blueGain = blue * currentBlue;
  return 0;
}

int16_t VekE::GrayPointToWhiteBalance(VekEImageServerTccb* src, VekZPoint point, double* redGain, double* blueGain,
                                      long width, long height) {
  PickSums sums;
  if (PickReadWindow(src, point, width, height, &sums) != 0 || sums.count == 0) return -1;
  const double n = double(sums.count);
  const double B = sums.b / n, G = sums.g / n, R = sums.r / n;
  double red = 1.0, blue = 1.0;
  int16_t status = -1;
  // Means are still in 16-bit units here. A window too dark returns -1 but, unlike a failed read,
  // still writes the outputs, with the current white balance unchanged.
  if (B > 327 && G > 327 && R > 327) {
    red = G / R;
    blue = G / B;
    status = 0;
  }
  double currentRed, currentBlue;
  PickCurrentWB(src, &currentRed, &currentBlue);
  if (redGain) *redGain = red * currentRed;
  if (blueGain) *blueGain = blue * currentBlue;
  return status;
}
