/*
 * Fills in the colours that mosaic pixels lack, and smooths the chroma of finished colour lines.
 * The stage's DevelopLine gets a window of three rows, casts them to the format its
 * IsSupportedPixelBits accepts and writes one output line. In the develop paths VekFSiteKind picks
 * the neighbours to read: kinds 1 and 2 are green sites with red or blue at their sides, 3 is a
 * red site and 0 a blue one. DevelopSimple does the same for a single pixel of a five-row window.
 * Nothing is carried from one line to the next.
 */
#include "VekFDevelopSimple.h"

#include <cmath>

int16_t VekFDevelopNN::IsSupportedPixelBits(int32_t bits) { return bits == 48 ? 0 : VEKF_ERR_PIXEL_BITS; }

// Copies samples without averaging, so no value appears that was not in the raw lines. The row
// below is unnamed because both missing colours come from the line above or the pixel's own line.
void VekFDevelopNN::DevelopNNLine(int32_t y, _VekFDevelopPixel* dst, const _VEKZPIXEL48* above,
                                  const _VEKZPIXEL48* centre, const _VEKZPIXEL48*, int32_t width) {
  for (int32_t x = 0; x < width; ++x) {
    const int32_t s = VekFSideColumn(x, width);
    _VekFDevelopPixel& o = dst[x];
    // Clears the remaining fields, flat among them, before the two factors are set; DevelopSimple
    // differs in setting flat to 1.
    std::memset(&o, 0, sizeof o);
    o.vfact = 128;
    o.dfact = 128;
    switch (VekFSiteKind(y, x)) {
      case 1:
        o.blue = above[x].b;
        o.green = centre[x].g;
        o.red = centre[s].r;
        break;
      case 2:
        o.blue = centre[s].b;
        o.green = centre[x].g;
        o.red = above[x].r;
        break;
      case 3:
        o.blue = above[s].b;
        o.green = above[x].g;
        o.red = centre[x].r;
        break;
      default:
        o.blue = centre[x].b;
        o.green = above[x].g;
        o.red = above[s].r;
        break;
    }
  }
}

void VekFDevelopNN::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  DevelopNNLine(y, static_cast<_VekFDevelopPixel*>(dst), reinterpret_cast<const _VEKZPIXEL48*>(rows[0]),
                reinterpret_cast<const _VEKZPIXEL48*>(rows[1]), reinterpret_cast<const _VEKZPIXEL48*>(rows[2]), width);
}

int16_t VekFDevelopBL::IsSupportedPixelBits(int32_t bits) { return bits == 112 ? 0 : VEKF_ERR_PIXEL_BITS; }

namespace {

// The fill of pixel x of a line of `width` pixels.
inline void BLPixel(int32_t y, int32_t x, _VekFDevelopPixel* dst, const _VekFDevelopPixel* above,
                    const _VekFDevelopPixel* centre, const _VekFDevelopPixel* below, int32_t width) {
  // Lines of 1 pixel read their own column where a neighbour column is missing.
  const int32_t l = x > 0 ? x - 1 : 0;
  const int32_t r = x + 1 < width ? x + 1 : width - 1;
  const bool first = x == 0;
  // A line of one pixel counts as first, not last; l and r are then both 0, so no read leaves the
  // line.
  const bool last = !first && x == width - 1;
  _VekFDevelopPixel& o = dst[x];
  // The copy brings over the site's own colour and the other fields of the develop pixel; only the
  // two missing colours are overwritten below.
  o = centre[x];
  const int32_t kind = VekFSiteKind(y, x);
  if (kind == 1 || kind == 2) {
    // The colour of the vertical neighbours and that of the side neighbours.
    const int32_t vc = kind == 1 ? kVekFBlue : kVekFRed;
    const int32_t hc = kind == 1 ? kVekFRed : kVekFBlue;
    VekFSetWord(o, vc, (VekFWord(above[x], vc) + VekFWord(below[x], vc)) >> 1);
    // An edge column has one side neighbour and takes its value whole. Inside, the mean is rounded
    // down: 101 and 102 give 203 >> 1 = 101.
    const int32_t h = first  ? VekFWord(centre[r], hc)
                      : last ? VekFWord(centre[l], hc)
                             : (VekFWord(centre[l], hc) + VekFWord(centre[r], hc)) >> 1;
    VekFSetWord(o, hc, h);
    return;
  }
  // A red or blue site finds the opposite colour on its diagonals and green straight above, below
  // and beside it.
  const int32_t dc = kind == 3 ? kVekFBlue : kVekFRed;
  const int32_t a = above[x].green, b = below[x].green;
  int32_t g, d;
  if (first) {
    // Three greens remain at an edge, hence the division by 3 in place of the shift: 100, 110 and
    // 130 give 340 / 3 = 113. The diagonals drop from four to two.
    g = (a + centre[r].green + b) / 3;
    d = (VekFWord(above[r], dc) + VekFWord(below[r], dc)) >> 1;
  } else if (last) {
    g = (a + centre[l].green + b) / 3;
    d = (VekFWord(above[l], dc) + VekFWord(below[l], dc)) >> 1;
  } else {
    g = (a + centre[l].green + centre[r].green + b) >> 2;
    d = (VekFWord(above[l], dc) + VekFWord(above[r], dc) + VekFWord(below[l], dc) + VekFWord(below[r], dc)) >> 2;
  }
  o.green = static_cast<uint16_t>(g);
  VekFSetWord(o, dc, d);
}

}  // namespace

void VekFDevelopBL::DevelopBLLine(int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* above,
                                  const _VekFDevelopPixel* centre, const _VekFDevelopPixel* below, int32_t width) {
  for (int32_t x = 0; x < width; ++x) BLPixel(y, x, dst, above, centre, below, width);
}

namespace {

// The fill of one inner pixel (both side columns inside the line) of a site kind known at
// compile time: the pixel form's steps without its column and kind tests.
template <int32_t Kind>
inline void BLInnerPixel(_VekFDevelopPixel* dst, const _VekFDevelopPixel* above, const _VekFDevelopPixel* centre,
                         const _VekFDevelopPixel* below, int32_t x) {
  // Reads columns x - 1 and x + 1 unchecked, so the caller must keep x within 1 to width - 2. The
  // arithmetic has to stay equal to BLPixel's inner branches, or the two forms of the line would
  // differ.
  _VekFDevelopPixel& o = dst[x];
  o = centre[x];
  if constexpr (Kind == 1 || Kind == 2) {
    constexpr int32_t vc = Kind == 1 ? kVekFBlue : kVekFRed;
    constexpr int32_t hc = Kind == 1 ? kVekFRed : kVekFBlue;
    VekFSetWord(o, vc, (VekFWord(above[x], vc) + VekFWord(below[x], vc)) >> 1);
    VekFSetWord(o, hc, (VekFWord(centre[x - 1], hc) + VekFWord(centre[x + 1], hc)) >> 1);
  } else {
    constexpr int32_t dc = Kind == 3 ? kVekFBlue : kVekFRed;
    o.green = static_cast<uint16_t>((above[x].green + centre[x - 1].green + centre[x + 1].green + below[x].green) >> 2);
    VekFSetWord(o, dc,
                (VekFWord(above[x - 1], dc) + VekFWord(above[x + 1], dc) + VekFWord(below[x - 1], dc) +
                 VekFWord(below[x + 1], dc)) >>
                    2);
  }
}

// Columns 1 to width - 2, odd columns of kind Odd and even ones of kind Even.
template <int32_t Odd, int32_t Even>
void BLInnerColumns(_VekFDevelopPixel* dst, const _VekFDevelopPixel* above, const _VekFDevelopPixel* centre,
                    const _VekFDevelopPixel* below, int32_t width) {
  // x starts odd and moves by 2, so a column left over is again of kind Odd. Width 8 gives the
  // pairs 1-2, 3-4 and 5-6; width 7 gives 1-2 and 3-4, then 5 alone.
  int32_t x = 1;
  for (; x + 1 < width - 1; x += 2) {
    BLInnerPixel<Odd>(dst, above, centre, below, x);
    BLInnerPixel<Even>(dst, above, centre, below, x + 1);
  }
  if (x < width - 1) BLInnerPixel<Odd>(dst, above, centre, below, x);
}

}  // namespace

void VekFDevelopBL::DevelopBLLineInner(int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* above,
                                       const _VekFDevelopPixel* centre, const _VekFDevelopPixel* below, int32_t width) {
  // The template arguments below are written out from this table; a change to it stops the build
  // here instead of silently mixing up colours.
  static_assert(ChannelTbl[0] == 3 && ChannelTbl[1] == 1 && ChannelTbl[2] == 2 && ChannelTbl[3] == 0,
                "the inner columns' kinds by line parity");
  // Such lines have no inner columns. For width 0 the edge calls below would still write pixels 0
  // and -1, while DevelopBLLine writes nothing.
  if (width < 3) {
    DevelopBLLine(y, dst, above, centre, below, width);
    return;
  }
  // The first and last columns by the pixel form.
  BLPixel(y, 0, dst, above, centre, below, width);
  // Even lines hold green at odd columns (kind 1) and red at even ones (3); odd lines hold blue at
  // odd columns (0) and green at even ones (2).
  if ((y & 1) == 0) {
    BLInnerColumns<1, 3>(dst, above, centre, below, width);
  } else {
    BLInnerColumns<0, 2>(dst, above, centre, below, width);
  }
  BLPixel(y, width - 1, dst, above, centre, below, width);
}

void VekFDevelopBL::DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) {
  (m_innerForm ? DevelopBLLineInner : DevelopBLLine)(
      y, static_cast<_VekFDevelopPixel*>(dst), reinterpret_cast<const _VekFDevelopPixel*>(rows[0]),
      reinterpret_cast<const _VekFDevelopPixel*>(rows[1]), reinterpret_cast<const _VekFDevelopPixel*>(rows[2]), width);
}

// Only rows[1] to rows[3] are read. Vertical neighbours are averaged but just one side column is
// used, so a red site takes green from above and below only, and blue from two diagonals instead
// of four.
_VekFDevelopPixel DevelopSimple(int32_t y, const _VEKZPIXEL48* const* rows, int32_t x, int32_t width) {
  const _VEKZPIXEL48* above = rows[1];
  const _VEKZPIXEL48* centre = rows[2];
  const _VEKZPIXEL48* below = rows[3];
  const int32_t s = VekFSideColumn(x, width);
  _VekFDevelopPixel o;
  std::memset(&o, 0, sizeof o);
  o.flat = 1;
  o.vfact = 128;
  o.dfact = 128;
  switch (VekFSiteKind(y, x)) {
    case 1:
      o.blue = static_cast<uint16_t>((above[x].b + below[x].b) >> 1);
      o.green = centre[x].g;
      o.red = centre[s].r;
      break;
    case 2:
      o.blue = centre[s].b;
      o.green = centre[x].g;
      o.red = static_cast<uint16_t>((above[x].r + below[x].r) >> 1);
      break;
    case 3:
      o.blue = static_cast<uint16_t>((above[s].b + below[s].b) >> 1);
      o.green = static_cast<uint16_t>((above[x].g + below[x].g) >> 1);
      o.red = centre[x].r;
      break;
    default:
      o.blue = centre[x].b;
      o.green = static_cast<uint16_t>((above[x].g + below[x].g) >> 1);
      o.red = static_cast<uint16_t>((above[s].r + below[s].r) >> 1);
      break;
  }
  return o;
}

int16_t VekFDevelopCC::IsSupportedPixelBits(int32_t bits) {
  return bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

namespace {

struct Chroma {
  int32_t cb;
  int32_t cr;
};

// Words are in the order blue, green, red. The weights of each component sum to zero, so greys
// give about 0; results are cut toward zero: blue 1000, green 2000, red 3000 give cb -668 and cr
// 581.
Chroma ChromaOf(const uint16_t* p) {
  const double b = p[0], g = p[1], r = p[2];
  return {static_cast<int32_t>(-0.16874 * r - 0.33126 * g + 0.5 * b),
          static_cast<int32_t>(0.5 * r - 0.41869 * g - 0.08131 * b)};
}

// Halves round up (2.5 gives 3). The limits apply before the cast, because converting an
// out-of-range double to an integer is undefined.
uint16_t Rounded16(double v) {
  const double f = std::floor(v + 0.5);
  return static_cast<uint16_t>(f < 0 ? 0 : f > 65535 ? 65535 : f);
}

}  // namespace

// dst must not be one of the rows: pixel x - 1 is read again as a neighbour after its output has
// been written.
void VekFDevelopCC::DevelopLine(int32_t, void* dst, unsigned char** rows, int32_t width) {
  // 3 or 4 words a pixel, used as the stride of input and output alike.
  const int32_t words = m_imageInfo.bits / 16;
  uint16_t* out = static_cast<uint16_t*>(dst);
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* c = reinterpret_cast<const uint16_t*>(rows[1]) + static_cast<size_t>(x) * words;
    const Chroma cc = ChromaOf(c);
    int32_t nearCb = 0, nearCr = 0, farCb = 0, farCr = 0, n = 0;
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        if (r == 1 && dx == 0) continue;
        const int32_t col = VekFMirrorColumn(x + dx, width);
        const Chroma k = ChromaOf(reinterpret_cast<const uint16_t*>(rows[r]) + static_cast<size_t>(col) * words);
        // Sum of both chroma differences, limit included: 100 + 69 counts as near, 100 + 70 as
        // far.
        if (std::abs(k.cr - cc.cr) + std::abs(k.cb - cc.cb) <= 169) {
          nearCb += k.cb;
          nearCr += k.cr;
          ++n;
        } else {
          farCb += k.cb;
          farCr += k.cr;
        }
      }
    // The centre's own chroma is in neither mean, so an isolated colour speck is replaced by its
    // surroundings. Neither divisor can be zero: n is at least 4 on the near side, and with n at
    // most 3 the far side has 5 to 8 members.
    const int32_t cb = n > 3 ? nearCb / n : farCb / (8 - n);
    const int32_t cr = n > 3 ? nearCr / n : farCr / (8 - n);
    const double y = static_cast<int32_t>(0.299 * c[2] + 0.587 * c[1] + 0.114 * c[0]);
    uint16_t* o = out + static_cast<size_t>(x) * words;
    // Back to colours from the centre's luminance and the new chroma: y 1000, cb 100, cr 50 give
    // red 1070, green 930, blue 1177. This pairing can leave the 16-bit range, hence the limiting
    // in Rounded16.
    o[2] = Rounded16(y + 1.402 * cr);
    o[1] = Rounded16(y - 0.34414 * cb - 0.71414 * cr);
    o[0] = Rounded16(y + 1.772 * cb);
    if (words == 4) o[3] = c[3];
  }
}
