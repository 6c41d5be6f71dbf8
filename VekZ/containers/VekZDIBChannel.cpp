// Point operations on the channels of 24- and 32-bit bitmaps: fill, copy, invert, tables,
// gamma on blue-green-red and on the byte HSV form.
#include <cmath>
#include <cstring>

#include "VekZDIBChannelRules.h"
#include "VekZDIBTools.h"
#include "VekZSpeed.h"
#include "VekZStatus.h"

// Applies per-channel operations to 24- and 32-bit bitmaps, from a source to a destination or in
// place. Two-bitmap operations first call Prepare, which checks both bitmaps and creates a
// destination that is not alive; the masked fills use PrepareOne. A nonzero status is handed back
// to the caller, and a set done flag means success with no work left. The pixel work then runs
// through ChannelEachPixel, except for fills, with a mask whose bytes select blue, green, red and
// alpha from the lowest up.
int16_t VekZDIBChannelRules::Prepare(VekZDIB& dst, const VekZDIB& src, uint32_t mask,
                                     bool zeroMaskDone, bool alphaOnlyDone, bool* done) {
  *done = false;
  // This comes before any check of the bitmaps, so a zero mask succeeds even when the source is
  // not alive, and no destination is created.
  if (mask == 0 && zeroMaskDone) {
    *done = true;
    return 0;
  }
  if (!src.IsAlive()) return VEKZ_ERR_FAILED;
  if (!DirectBits(src.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
  if (dst.IsAlive()) {
    if (!DirectBits(dst.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
    // An alpha-only request has nothing to work on unless both bitmaps store a fourth byte.
    if (alphaOnlyDone && mask == 0xFF000000u &&
        (dst.GetBitCount() != 32 || src.GetBitCount() != 32)) {
      *done = true;
      return 0;
    }
  } else {
    // The signed height is passed on, so the new bitmap takes over the source's row orientation.
    // If dst is still not alive afterwards, its width reads as 0 and the comparison below refuses
    // it for any source of nonzero width.
    dst.Create(src.GetWidth(), src.GetHeight(), src.GetBitCount());
  }
  // Row counts are compared instead of signed heights, so a bottom-up and a top-down bitmap can be
  // paired.
  if (dst.GetWidth() != src.GetWidth() || dst.GetLineCount() != src.GetLineCount()) {
    return VEKZ_ERR_BAD_ARGUMENT;
  }
  return 0;
}

// One-bitmap counterpart of Prepare. A zero mask is finished before the bitmap is checked; an
// alpha-only mask on 24 bits is finished after it.
int16_t VekZDIBChannelRules::PrepareOne(VekZDIB& dib, uint32_t mask, bool* done) {
  *done = false;
  if (mask == 0) {
    *done = true;
    return 0;
  }
  if (!dib.IsAlive()) return VEKZ_ERR_FAILED;
  if (!DirectBits(dib.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
  if (mask == 0xFF000000u && dib.GetBitCount() != 32) *done = true;
  return 0;
}

namespace {

// Runs op(dstPixel, srcPixel) over every pixel of two prepared bitmaps of equal size.
template <typename Op>
void ChannelEachPixel(VekZDIB& dst, const VekZDIB& src, Op op) {
  const int32_t rows = src.GetLineCount(), width = src.GetWidth();
  const int32_t ds = dst.GetBitCount() / 8, ss = src.GetBitCount() / 8;
  // The destination is walked with its own sequential cursor, so any cursor position the caller
  // had set in dst is lost.
  if (!dst.SeqReadInit(0, rows)) return;
  for (int32_t y = 0; y < rows; ++y) {
    unsigned char* d = dst.m_pSeqAddress;
    const unsigned char* s = src.GetLineAddress(y);
    // In place, d and s are the same pixel, so an op must read a source channel before it
    // overwrites that channel.
    for (int32_t x = 0; x < width; ++x, d += ds, s += ss) op(d, s);
    dst.m_pSeqAddress += dst.m_SeqStep;
  }
}

// Which channels take part: blue, green, red, and alpha only when both are 32-bit.
struct ChannelSelect {
  // Indexed like the bytes of a pixel. Any set bit in a mask byte selects the whole channel:
  // 0x00000100 is enough for green.
  bool c[4];
  ChannelSelect(uint32_t mask, bool bothAlpha)
      : c{(mask & 0xFFu) != 0, (mask & 0xFF00u) != 0, (mask & 0xFF0000u) != 0,
          bothAlpha && (mask & 0xFF000000u) != 0} {}
};

bool ChannelBoth32(const VekZDIB& a, const VekZDIB& b) {
  return a.GetBitCount() == 32 && b.GetBitCount() == 32;
}

}  // namespace

// Entry i is 255 * (i / 256) ^ gamma, cut to an integer. Gamma 0.5 turns 64 into 127. Because the
// divisor is 256, gamma 1 maps every i above 0 to i - 1: 128 gives 127.5, stored as 127.
void VekZDIBTools::MakeGammaTable(double gamma, unsigned char* table) {
  for (int i = 0; i < 256; ++i) {
    const double v = 255.0 * std::pow(i / 256.0, gamma);
    // An infinite power counts as negative, as its conversion to an integer would give.
    if (!(v >= 0) || std::isinf(v)) table[i] = 0;
    else table[i] = v > 255 ? 255 : static_cast<unsigned char>(v);
  }
}

int16_t VekZDIBTools::DoFill(VekZDIB& dib, const VekZPixel32& colour, uint32_t mask) {
  return DoFill(dib, VekZRect(0, 0, dib.GetWidth(), dib.GetLineCount()), colour, mask);
}

int16_t VekZDIBTools::DoFill(VekZDIB& dib, const VekZRect& rect, const VekZPixel32& colour,
                             uint32_t mask) {
  bool done;
  const int16_t status = VekZDIBChannelRules::PrepareOne(dib, mask, &done);
  if (status != 0 || done) return status;
  const int32_t left = rect.left < 0 ? 0 : rect.left, top = rect.top < 0 ? 0 : rect.top;
  const int32_t right = rect.right > dib.GetWidth() ? dib.GetWidth() : rect.right;
  const int32_t bottom = rect.bottom > dib.GetLineCount() ? dib.GetLineCount() : rect.bottom;
  // A rectangle that is empty, reversed or wholly outside is a success that changes nothing.
  if (left >= right || top >= bottom) return 0;
  const int32_t size = dib.GetBitCount() / 8;
  // With one bitmap, alpha depends on its own pixel size alone; the channel loop below also stops
  // at size, so 24-bit pixels never touch a fourth byte.
  const ChannelSelect sel(mask, size == 4);
  const unsigned char value[4] = {colour.b, colour.g, colour.r, colour.a};
  for (int32_t y = top; y < bottom; ++y) {
    unsigned char* p = dib.GetLineAddress(y) + int64_t{left} * size;
    for (int32_t x = left; x < right; ++x, p += size) {
      for (int c = 0; c < size; ++c) {
        if (sel.c[c]) p[c] = value[c];
      }
    }
  }
  return 0;
}

// Channels that are not selected keep the destination's values, unlike DoReverse, which copies
// them from the source.
int16_t VekZDIBTools::DoCopy(VekZDIB& dst, const VekZDIB& src, uint32_t mask) {
  bool done;
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, mask, true, true, &done);
  if (status != 0 || done) return status;
  const ChannelSelect sel(mask, ChannelBoth32(dst, src));
  ChannelEachPixel(dst, src, [&](unsigned char* d, const unsigned char* s) {
    for (int c = 0; c < 4; ++c) {
      // Index 3 is selected only when both bitmaps are 32-bit, so looping to 4 neither reads nor
      // writes past a 24-bit pixel.
      if (sel.c[c]) d[c] = s[c];
    }
  });
  return 0;
}

int16_t VekZDIBTools::DoReverse(VekZDIB& dst, const VekZDIB& src, uint32_t mask) {
  bool done;
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, mask, true, true, &done);
  if (status != 0 || done) return status;
  const bool both32 = ChannelBoth32(dst, src);
  const ChannelSelect sel(mask, both32);
  const int channels = both32 ? 4 : 3;
  ChannelEachPixel(dst, src, [&](unsigned char* d, const unsigned char* s) {
    // Selected channels are inverted, 200 becoming 55, and the others are copied. If only the
    // destination is 32-bit, its fourth byte is left alone.
    for (int c = 0; c < channels; ++c) d[c] = sel.c[c] ? static_cast<unsigned char>(255 - s[c]) : s[c];
  });
  return 0;
}

int16_t VekZDIBTools::DoReverse(VekZDIB& dib, uint32_t mask) { return DoReverse(dib, dib, mask); }

// A null table leaves its channel unchanged; any other must hold 256 entries, as it is indexed by
// the channel byte. The fourth byte is not touched.
int16_t VekZDIBTools::DoTableConvertBGR(VekZDIB& dib, const unsigned char* blue,
                                        const unsigned char* green, const unsigned char* red) {
  if (!VekZDIBChannelRules::DirectBits(dib.GetBitCount())) return VEKZ_ERR_BAD_ARGUMENT;
  const unsigned char* tables[3] = {blue, green, red};
  ChannelEachPixel(dib, dib, [&](unsigned char* d, const unsigned char*) {
    for (int c = 0; c < 3; ++c) {
      if (tables[c]) d[c] = tables[c][d[c]];
    }
  });
  return 0;
}

// Uses one table for every selected colour channel; the alpha byte of the mask has no effect.
int16_t VekZDIBTools::DoTableConvertBGR(VekZDIB& dib, const unsigned char* table,
                                        uint32_t mask) {
  return DoTableConvertBGR(dib, (mask & 0xFFu) ? table : nullptr,
                           (mask & 0xFF00u) ? table : nullptr,
                           (mask & 0xFF0000u) ? table : nullptr);
}

int16_t VekZDIBTools::DoGammaBGR(VekZDIB& dst, const VekZDIB& src, double blue, double green,
                                 double red) {
  bool done;
  // With both flags false, Prepare never sets done, so only the status needs testing.
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, 0xFFFFFFFFu, false, false, &done);
  if (status != 0) return status;
  unsigned char tables[3][256];
  MakeGammaTable(blue, tables[0]);
  MakeGammaTable(green, tables[1]);
  MakeGammaTable(red, tables[2]);
  ChannelEachPixel(dst, src, [&](unsigned char* d, const unsigned char* s) {
    // Only three bytes are written: a 32-bit destination keeps its fourth byte instead of
    // receiving the source's.
    d[0] = tables[0][s[0]];
    d[1] = tables[1][s[1]];
    d[2] = tables[2][s[2]];
  });
  return 0;
}

int16_t VekZDIBTools::DoGammaBGR(VekZDIB& dib, double blue, double green, double red) {
  return DoGammaBGR(dib, dib, blue, green, red);
}

int16_t VekZDIBTools::DoGammaBGR(VekZDIB& dst, const VekZDIB& src, double gamma,
                                 uint32_t mask) {
  bool done;
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, mask, false, false, &done);
  if (status != 0) return status;
  // A mask of 0 copies every channel.
  unsigned char table[256];
  MakeGammaTable(gamma, table);
  const bool both32 = ChannelBoth32(dst, src);
  const ChannelSelect sel(mask, both32);
  const int channels = both32 ? 4 : 3;
  ChannelEachPixel(dst, src, [&](unsigned char* d, const unsigned char* s) {
    // Channels outside the mask are copied, and alpha goes through the table too when it is
    // selected and both bitmaps are 32-bit.
    for (int c = 0; c < channels; ++c) d[c] = sel.c[c] ? table[s[c]] : s[c];
  });
  return 0;
}

int16_t VekZDIBTools::DoGammaBGR(VekZDIB& dib, double gamma, uint32_t mask) {
  return DoGammaBGR(dib, dib, gamma, mask);
}

int16_t VekZDIBTools::DoGammaHSV(VekZDIB& dst, const VekZDIB& src, double hue,
                                 double saturation, double value) {
  bool done;
  const int16_t status = VekZDIBChannelRules::Prepare(dst, src, 0xFFFFFFFFu, false, false, &done);
  if (status != 0) return status;
  VekZSpeed::Init();
  unsigned char th[256], ts[256], tv[256];
  MakeGammaTable(hue, th);
  MakeGammaTable(saturation, ts);
  MakeGammaTable(value, tv);
  const bool both32 = ChannelBoth32(dst, src);
  ChannelEachPixel(dst, src, [&](unsigned char* d, const unsigned char* s) {
    int h, sat, v;
    VekZSpeed::BGR2HSV8(s[0], s[1], s[2], &h, &sat, &v);
    // Alpha is read before the conversion writes to d, which may be the same pixel as s, and
    // stored afterwards so that the source's value stands.
    const unsigned char alpha = both32 ? s[3] : 0;
    VekZSpeed::HSV2BGR8(th[h], ts[sat], tv[v], d);
    if (both32) d[3] = alpha;
  });
  return 0;
}

int16_t VekZDIBTools::DoGammaHSV(VekZDIB& dib, double hue, double saturation, double value) {
  return DoGammaHSV(dib, dib, hue, saturation, value);
}

// The mask bytes mean hue, saturation and value here, from the lowest up. A component left out
// gets gamma 1.0, whose table still lowers each nonzero entry by one.
int16_t VekZDIBTools::DoGammaHSV(VekZDIB& dst, const VekZDIB& src, double gamma,
                                 uint32_t mask) {
  return DoGammaHSV(dst, src, (mask & 0xFFu) ? gamma : 1.0, (mask & 0xFF00u) ? gamma : 1.0,
                    (mask & 0xFF0000u) ? gamma : 1.0);
}

int16_t VekZDIBTools::DoGammaHSV(VekZDIB& dib, double gamma, uint32_t mask) {
  return DoGammaHSV(dib, dib, gamma, mask);
}
