// VekZColor: the tables and their one-time construction, and the HSV conversions.
#include "VekZColor.h"

#include <atomic>

#include "VekZSemaphore.h"
#include "VekZStatus.h"

uint8_t VekZColor::m_bTblCreated = 0;
uint8_t VekZColor::m_Div10Tbl[2560];
VekZColor::YCCPart VekZColor::RGB2YCC_RTbl[256];
VekZColor::YCCPart VekZColor::RGB2YCC_GTbl[256];
VekZColor::YCCPart VekZColor::RGB2YCC_BTbl[256];
VekZColor::CbPart VekZColor::YCC2RGB_CbTbl[256];
VekZColor::CrPart VekZColor::YCC2RGB_CrTbl[256];
// The sector borders of a 256-step hue circle, i * 256 / 6 rounded: 42.67 gives 43, 85.33 gives
// 85.
const int32_t VekZColor::iH8uKaku[7] = {0, 43, 85, 128, 171, 213, 256};

namespace {

// Serialises the building; the flag is raised (release) only once the tables are whole.
VekZSemaphore s_semColorTables;

bool ColorTablesBuilt() {
  return std::atomic_ref<uint8_t>(VekZColor::m_bTblCreated).load(std::memory_order_acquire) != 0;
}

// The case number of the channel order: 1 when b < r, + 2 when r < g, + 4 when g < b.
template <typename T>
int ColorCase(T b, T g, T r) {
  // Equal channels give 0, and 7 cannot occur, as each channel would then be below the next in a
  // ring. In cases 1 to 6 the callers' max exceeds their min, so max - min can be a divisor. The
  // tie r = g > b gives 1.
  return (b < r ? 1 : 0) + (r < g ? 2 : 0) + (g < b ? 4 : 0);
}

// One pixel of blue, green, red bytes to hue, saturation, value bytes (d may be s).
void ColorBGR2HSV8(unsigned char* d, const unsigned char* s) {
  int h, sat, v;
  VekZSpeed::BGR2HSV8(s[0], s[1], s[2], &h, &sat, &v);
  d[0] = static_cast<unsigned char>(h);
  d[1] = static_cast<unsigned char>(sat);
  d[2] = static_cast<unsigned char>(v);
}

bool ColorPackedSize(int32_t size) { return size == 3 || size == 4; }

}  // namespace

void VekZColor::Init() {
  VekZSpeed::Init();
  if (ColorTablesBuilt()) return;
  VekZStBlock<VekZSemaphore> lock(s_semColorTables);
  // Another thread may have built the tables while this one waited for the lock.
  if (ColorTablesBuilt()) return;
  // Tenths rounded up: 10 gives 1, 11 gives 2 and 2550 gives 255.
  for (int k = 0; k <= 2550; ++k) m_Div10Tbl[k] = static_cast<uint8_t>((k + 9) / 10);
  for (int k = 0; k < 256; ++k) {
    // The index is the bit pattern of a signed byte: 127 is 127, 128 is -128 and 255 is -1.
    const int c = k < 128 ? k : k - 256;
    // Division truncates towards zero. At c = -128 the entries are -43 and -227, so the second
    // needs 16 bits.
    YCC2RGB_CbTbl[k] = {static_cast<int8_t>(86 * c / 256), static_cast<int16_t>(454 * c / 256)};
    YCC2RGB_CrTbl[k] = {static_cast<int16_t>(359 * c / 256), static_cast<int8_t>(183 * c / 256)};
  }
  for (int i = 0; i < 256; ++i) {
    // The weights are over 256: 77 + 150 + 29 make 256, and 43 + 85 and 107 + 21 match the 128
    // that i / 2 amounts to. Each product is rounded down by itself, so at 255 the first entries
    // are 76, 149 and 28, together 253.
    RGB2YCC_RTbl[i] = {uint8_t((77 * i) >> 8), uint8_t((43 * i) >> 8), uint8_t(i / 2)};
    RGB2YCC_GTbl[i] = {uint8_t((150 * i) >> 8), uint8_t((85 * i) >> 8), uint8_t((107 * i) >> 8)};
    RGB2YCC_BTbl[i] = {uint8_t((29 * i) >> 8), uint8_t(i / 2), uint8_t((21 * i) >> 8)};
  }
  std::atomic_ref<uint8_t>(m_bTblCreated).store(1, std::memory_order_release);
}

int16_t VekZColor::BGR2HSV(unsigned char* p, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) ColorBGR2HSV8(p, p);
  return 0;
}

int16_t VekZColor::BGR2HSV(const unsigned char* src, unsigned char* dst, int32_t count,
                           int32_t pixelSize) {
  if (!ColorPackedSize(pixelSize)) return VEKZ_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < count; ++i, src += pixelSize, dst += pixelSize) {
    const unsigned char fourth = pixelSize == 4 ? src[3] : 0;
    ColorBGR2HSV8(dst, src);
    if (pixelSize == 4) dst[3] = fourth;
  }
  return 0;
}

int16_t VekZColor::HSV2BGR(unsigned char* p, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) VekZSpeed::HSV2BGR8(p[0], p[1], p[2], p);
  return 0;
}

int16_t VekZColor::HSV2BGR(const unsigned char* src, unsigned char* dst, int32_t count,
                           int32_t pixelSize) {
  if (!ColorPackedSize(pixelSize)) return VEKZ_ERR_BAD_ARGUMENT;
  for (int32_t i = 0; i < count; ++i, src += pixelSize, dst += pixelSize) {
    const unsigned char fourth = pixelSize == 4 ? src[3] : 0;
    VekZSpeed::HSV2BGR8(src[0], src[1], src[2], dst);
    if (pixelSize == 4) dst[3] = fourth;
  }
  return 0;
}

int16_t VekZColor::HSV2RGB(unsigned char* p, int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) {
    // The conversion delivers blue first, so the order is turned round through a buffer.
    unsigned char bgr[3];
    VekZSpeed::HSV2BGR8(p[0], p[1], p[2], bgr);
    p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
  }
  return 0;
}

int16_t VekZColor::BGR2HSVwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                     const unsigned char* saturation, const unsigned char* value,
                                     int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) {
    ColorBGR2HSV8(p, p);
    // A byte can index any entry from 0 to 255, so each table needs 256.
    p[0] = hue[p[0]], p[1] = saturation[p[1]], p[2] = value[p[2]];
  }
  return 0;
}

int16_t VekZColor::HSV2BGRwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                     const unsigned char* saturation, const unsigned char* value,
                                     int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) {
    VekZSpeed::HSV2BGR8(hue[p[0]], saturation[p[1]], value[p[2]], p);
  }
  return 0;
}

int16_t VekZColor::BGR2BGRwithHSVTbl(unsigned char* p, const unsigned char* hue,
                                     const unsigned char* saturation, const unsigned char* value,
                                     int32_t count, int32_t step) {
  // p stays at the first pixel, since BGR2HSV moves only its own copy, and the last pass needs it
  // there. Between the passes the whole run holds HSV.
  BGR2HSV(p, count, step);
  unsigned char* q = p;
  for (int32_t i = 0; i < count; ++i, q += step) {
    q[0] = hue[q[0]], q[1] = saturation[q[1]], q[2] = value[q[2]];
  }
  return HSV2BGR(p, count, step);
}

int16_t VekZColor::BGR2BGRwithTbl(unsigned char* p, const unsigned char* blue,
                                  const unsigned char* green, const unsigned char* red,
                                  int32_t count, int32_t step) {
  for (int32_t i = 0; i < count; ++i, p += step) {
    p[0] = blue[p[0]], p[1] = green[p[1]], p[2] = red[p[2]];
  }
  return 0;
}

void VekZColor::BGR2HSV16(uint16_t b, uint16_t g, uint16_t r, uint16_t* h, uint16_t* s,
                          uint16_t* v) {
  uint32_t max = r, min = r, hue = 0;
  // The full circle is 65535, and its sixths alternate between 10923 and 10922. r = g = 65535 with
  // b = 0 is case 1 and gives 10923; green alone is case 2 and gives 21845. The case keeps each
  // numerator non-negative, and the largest product, 65535 * 65535, still fits 32 unsigned bits.
  switch (ColorCase(b, g, r)) {
    case 1: max = r, min = b; hue = 10923u * (g - b) / (r - b); break;
    case 2: max = g, min = r; hue = 21845u + 10923u * (b - r) / (g - r); break;
    case 3: max = g, min = b; hue = 21845u - 10922u * (r - b) / (g - b); break;
    case 4: max = b, min = g; hue = 43690u + 10923u * (r - g) / (b - g); break;
    case 5: max = r, min = g; hue = 65535u - 10922u * (b - g) / (r - g); break;
    case 6: max = b, min = r; hue = 43690u - 10922u * (g - r) / (b - r); break;
    default: break;
  }
  *h = static_cast<uint16_t>(hue);
  *s = static_cast<uint16_t>(max ? 65535u * (max - min) / max : 0);
  *v = static_cast<uint16_t>(max);
}

void VekZColor::HSV2BGR16(uint16_t h, uint16_t s, uint16_t v, uint16_t* b, uint16_t* g,
                          uint16_t* r) {
  if (s == 0) {
    *b = *g = *r = v;
    return;
  }
  // Rounded up to undo the rounding down of saturation in BGR2HSV16. Channels with max 7 and min 2
  // give s = 46810, and 46810 * 7 / 65535 is just under 5: rounding up restores c = 5 and m = 2. c
  // cannot exceed v, so m does not wrap.
  const uint32_t c = (uint32_t{s} * v + 65534u) / 65535u;
  const uint32_t m = v - c;
  uint32_t bb, gg, rr;
  // The borders keep each unsigned difference from wrapping: h = 21844 still has 21845 - h = 1,
  // and h = 21845 starts the next branch at 0. Rising branches divide by 10923 and falling ones by
  // 10922, matching the sixths in BGR2HSV16.
  if (h <= 10923) {
    rr = v, bb = m, gg = m + (h * c + 10922u) / 10923u;
  } else if (h <= 21844) {
    gg = v, bb = m, rr = m + ((21845u - h) * c + 10921u) / 10922u;
  } else if (h <= 32768) {
    gg = v, rr = m, bb = m + ((h - 21845u) * c + 10922u) / 10923u;
  } else if (h <= 43689) {
    bb = v, rr = m, gg = m + ((43690u - h) * c + 10921u) / 10922u;
  } else if (h <= 54613) {
    bb = v, gg = m, rr = m + ((h - 43690u) * c + 10922u) / 10923u;
  } else {
    rr = v, gg = m, bb = m + ((65535u - h) * c + 10921u) / 10922u;
  }
  *b = static_cast<uint16_t>(bb);
  *g = static_cast<uint16_t>(gg);
  *r = static_cast<uint16_t>(rr);
}

void VekZColor::BGR2HSV_FLT64(double b, double g, double r, double* h, double* s, double* v) {
  double max = r, min = r, hue = 0;
  // Hue is a fraction of the circle. r = 1, b = 0.5, g = 0 is case 5 and gives 1 - 0.5 / 6, about
  // 0.917; red alone is case 1 and gives 0.
  switch (ColorCase(b, g, r)) {
    case 1: max = r, min = b; hue = (g - b) / (r - b) / 6; break;
    case 2: max = g, min = r; hue = (b - r) / (g - r) / 6 + 1.0 / 3; break;
    case 3: max = g, min = b; hue = 1.0 / 3 - (r - b) / (g - b) / 6; break;
    case 4: max = b, min = g; hue = (r - g) / (b - g) / 6 + 2.0 / 3; break;
    case 5: max = r, min = g; hue = 1 - (b - g) / (r - g) / 6; break;
    case 6: max = b, min = r; hue = 2.0 / 3 - (g - r) / (b - r) / 6; break;
    // Returning here also avoids 0 / 0 in the saturation when the pixel is black.
    default:
      *h = 0, *s = 0, *v = r;
      return;
  }
  *h = hue;
  *s = (max - min) / max;
  *v = max;
}

void VekZColor::HSV2BGR_FLT64(double h, double s, double v, double* b, double* g, double* r) {
  if (s == 0) {
    *b = *g = *r = v;
    return;
  }
  const double c = s * v, m = v - c;
  // h is expected within 0 to 1, since nothing wraps it: beyond 1 the last branch would push b
  // below m. With s = v = 1, h = 0.75 falls in the fifth branch and gives b = 1, g = 0 and r about
  // 0.5.
  if (h <= 1.0 / 6) {
    *r = v, *b = m, *g = m + 6 * h * c;
  } else if (h < 1.0 / 3) {
    *g = v, *b = m, *r = m + 6 * c * (1.0 / 3 - h);
  } else if (h <= 0.5) {
    *g = v, *r = m, *b = m + 6 * c * (h - 1.0 / 3);
  } else if (h < 2.0 / 3) {
    *b = v, *r = m, *g = m + 6 * c * (2.0 / 3 - h);
  } else if (h <= 5.0 / 6) {
    *b = v, *g = m, *r = m + 6 * c * (h - 2.0 / 3);
  } else {
    *r = v, *g = m, *b = m + 6 * c * (1 - h);
  }
}
