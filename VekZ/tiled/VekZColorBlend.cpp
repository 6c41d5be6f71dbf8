#include "VekZColorBlend.h"

#include "VekZDiv.h"

int32_t VekZColorBlend::BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const {
  if (!src || !dst) return 0;
  for (int32_t i = 0; i < count; ++i) ComposeOver(src[i], dst[i]);
  return 1;
}

void VekZColorBlend::ComposeOver(const _VEKZPIXEL32& s, _VEKZPIXEL32& d) {
  const int32_t sa = s.a, da = d.a;
  if (sa == 0) return;
  if (sa == 255 || da == 0) {
    d = s;
    return;
  }
  if (da == 255) {
    d.b = static_cast<uint8_t>((d.b * (255 - sa) + s.b * sa) / 255);
    d.g = static_cast<uint8_t>((d.g * (255 - sa) + s.g * sa) / 255);
    d.r = static_cast<uint8_t>((d.r * (255 - sa) + s.r * sa) / 255);
    return;
  }
  const int32_t ra = (sa + da) * 255 - sa * da;
  VekZDivExact div;
  div.SetDiv(ra);
  const int32_t wd = da * (255 - sa), ws = sa * 255;
  d.b = static_cast<uint8_t>(div.Div(d.b * wd + s.b * ws));
  d.g = static_cast<uint8_t>(div.Div(d.g * wd + s.g * ws));
  d.r = static_cast<uint8_t>(div.Div(d.r * wd + s.r * ws));
  d.a = static_cast<uint8_t>(ra / 255);
}
