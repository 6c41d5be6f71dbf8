// Blend access: the four mask families, composing by the source alpha, filter-mask mixing,
// masked writes into the pages of a buffer, and the saved form of the access.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TccbFixture.h"
#include "VekZFileFormat.h"
#include "VekZStatus.h"
#include "VekZTccbAccess.h"
#include "TestSkip.h"

namespace {

// The word reads 0xAARRGGBB: on a little-endian machine the lowest byte lands in b and the highest
// in a. The copy through memcpy avoids reading one type through a pointer to another.
_VEKZPIXEL32 AccPx(uint32_t v) {
  _VEKZPIXEL32 p;
  std::memcpy(&p, &v, 4);
  return p;
}
// googletest does not allow TEST and TEST_F in one suite, so the cases that need a section or the
// m_Root directory get a suite name of their own beside AccessTest.
class AccessBufferTest : public TccbTest {};

// Turning a pixel back into a word lets one comparison cover all four channels, so a wrong alpha
// fails a test as surely as a wrong colour.
uint32_t AccWord(_VEKZPIXEL32 p) {
  uint32_t v;
  std::memcpy(&v, &p, 4);
  return v;
}

// The first checks run before any Init, so they also pin the state of a new access: a full mask
// gives the source with its alpha, a zero mask the destination untouched.
TEST(AccessTest, MaskFamiliesMixByTheMaskOpacity) {
  VekZTccbAccess acc;
  const _VEKZPIXEL32 s = AccPx(0x80C8C8C8u), d = AccPx(0x40646464u);  // colours 200 over 100
  EXPECT_EQ(0x80C8C8C8u, AccWord(acc.Blend(s, d, AccPx(0xFFFFFFFFu))));
  EXPECT_EQ(0x40646464u, AccWord(acc.Blend(s, d, AccPx(0))));
  // A channel mask without alpha keeps the destination's alpha.
  acc.SetChannelMask(0x00FFFFFFu);
  EXPECT_EQ(0x40C8C8C8u, AccWord(acc.Blend(s, d, AccPx(0xFFFFFFFFu))));
  EXPECT_FALSE(acc.IsChannelMaskFull());
  acc.SetChannelMask(0);
  EXPECT_TRUE(acc.IsChannelMaskZero());
  // The zero mask set just above would hold every result at the destination, so the full mask is
  // put back before the cases, whether or not Init touches it.
  acc.SetChannelMask(0xFFFFFFFFu);
  // Mask 128 (opacity 32897 * 128), copy operation, source 200 over 100: worked by hand.
  struct Case {
    // The top hex digit selects the mask family, the bit 0x800 turns blending off, and the low
    // byte is the operation, here 1 for copy and 3 for multiply.
    uint32_t mode;
    uint32_t want;  // blue channel
  } cases[] = {
      {0x1001, 150},  // (200 a + (F - a) 100) >> 23
      {0x2001, 100},  // source darkened: (200 a) >> 23
      {0x3001, 27},   // inverted source darkened: (55 a) >> 23
      {0x4001, 227},  // source lightened: 200 + ((F - a) 55) >> 23
      {0x1003, 0},    // multiply 100 * 200 / 255 = 78, mixed by the mask: below
      {0x5001, 100},  // no family: the destination
      {0x1801, 100},  // no blending
  };
  for (const Case& c : cases) {
    // Init may report failure only for a mode with 0x800 set. The mode 0x5001, which has no
    // family, must still be accepted, and the last check of the loop wants the mode remembered in
    // each case, the refused one included.
    ASSERT_TRUE(acc.Init(c.mode) || (c.mode & 0x800)) << std::hex << c.mode;
    const _VEKZPIXEL32 out = acc.Blend(s, d, AccPx(0x80808080u));
    if (c.mode == 0x1003) {
      // F is 32897 * 255, and 32897 / 2^23 is very nearly 1/255, so the shift by 23 stands in for
      // a division by 255. Here a is 4210816 and the sum 746235548, which shifts down to 88.
      const uint32_t a = 32897u * 128, F = 8388735u;
      EXPECT_EQ((78u * a + (F - a) * 100u) >> 23, out.b);
    } else {
      EXPECT_EQ(c.want, out.b) << std::hex << c.mode;
    }
    // Source, destination and mask are grey, so red has to come out like blue.
    EXPECT_EQ(out.b, out.r);
    EXPECT_EQ(c.mode, acc.GetLastMode());
  }
}

TEST(AccessTest, BlendTablesFollowTheOperations) {
  VekZTccbAccess acc;
  struct Case {
    uint32_t op;
    // d is the destination level and s the source level. Operation 5 appears with its operands
    // swapped, 187 against 157, which pins which of the two selects the row.
    int32_t d, s, want;
  } cases[] = {
      {3, 100, 200, 78},   {4, 100, 200, 222}, {5, 200, 100, 187}, {5, 100, 200, 157}, {7, 100, 200, 188},
      {8, 100, 255, 255},  {8, 0, 255, 0},     {9, 255, 0, 255},   {9, 100, 0, 0},     {10, 100, 200, 100},
      {11, 100, 200, 200}, {12, 100, 30, 70},  {13, 100, 200, 143}, {14, 100, 200, 255}, {15, 100, 200, 0},
      {17, 100, 200, 127}, {17, 100, 0, 255},  {19, 0x0F, 0xF0, 0xFF}, {1, 100, 200, 200}, {6, 255, 0, 255},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(acc.Init(0x1000 | c.op));
    // Each row of 256 entries belongs to one destination level. Multiply at d 100, s 200 is entry
    // 25800 and holds 20000 / 255 = 78, truncated; operation 14 would reach 300 there and is held
    // at 255.
    EXPECT_EQ(c.want, acc.GetTable(0)[c.d * 256 + c.s]) << c.op << " " << c.d << " " << c.s;
    // This compares the pointers, not the contents: after a plain Init the channels use one and
    // the same table.
    EXPECT_EQ(acc.GetTable(0), acc.GetTable(2));  // green and red share blue
  }
  // A destination range mixes the operation back towards the destination.
  std::vector<unsigned char> half(256, 128), full(256, 255);
  // Only the fifth and eighth ranges are 128, and they show up in blue and alpha. The mix is (128
  // * 78 + 127 * 100) / 255 = 22684 / 255 = 88, while green, with 255 throughout, keeps the pure
  // 78.
  ASSERT_TRUE(acc.InitIndividualRange(0x1003, full.data(), full.data(), full.data(), full.data(), half.data(),
                                      full.data(), full.data(), half.data()));
  EXPECT_EQ((128 * 78 + 127 * 100) / 255, acc.GetTable(0)[100 * 256 + 200]);
  EXPECT_EQ(78, acc.GetTable(1)[100 * 256 + 200]);
  EXPECT_EQ((128 * 78 + 127 * 100) / 255, acc.GetAlphaTable()[100 * 256 + 200]);
  EXPECT_FALSE(acc.InitIndividualRange(0x1803, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Tables made again from the same mode and ranges (the process keeps the ones it made last)
// equal tables computed entry by entry from the operation: more mode and range pairs than
// are kept, each asked for twice in a row (made, then kept), all of it twice.
TEST(AccessTest, KeptBlendTablesEqualTablesComputedAfresh) {
  std::vector<std::vector<unsigned char>> ranges;
  for (int k = 0; k < 5; ++k) {
    std::vector<unsigned char> r(256);
    // Range 0 suppresses the operation entirely and range 1 applies it in full. The others vary by
    // level and wrap at 256: for k 2 and i 50 the value is 284 - 256 = 28.
    for (int i = 0; i < 256; ++i) r[i] = static_cast<unsigned char>(k == 0 ? 0 : k == 1 ? 255 : (i * (k + 3) + 17 * k) % 256);
    ranges.push_back(r);
  }
  const uint32_t modes[] = {0x1003, 0x1006, 0x100D, 0x1011, 0x1001, 0x10AB};
  std::vector<unsigned char> table(65536);
  for (int round = 0; round < 2; ++round) {
    for (uint32_t mode : modes) {
      // The index runs one past the last range on purpose: that extra step passes a null range,
      // which must act like 255 at every level. Six modes with six ranges make 36 pairs.
      for (size_t k = 0; k <= ranges.size(); ++k) {
        for (int twice = 0; twice < 2; ++twice) {
          const unsigned char* range = k < ranges.size() ? ranges[k].data() : nullptr;
          // The filler wipes the previous result, so a repeated request that failed to write the
          // table could not pass on what the first one left behind.
          std::fill(table.begin(), table.end(), 0x5A);
          VekZColorBlend::SetTable(table.data(), mode, nullptr, range);
          int wrong = 0;
          for (int d = 0; d < 256; ++d) {
            const int e = range ? range[d] : 255;
            // The counter spans the whole table, so a broken table reports three entries and then
            // stops instead of printing up to 65536 failures.
            for (int s = 0; s < 256 && wrong < 3; ++s) {
              const int o = std::clamp(VekZColorBlend::Operate(mode & 0xFF, d, s), 0, 255);
              // The range is looked up by destination level: e parts of the operation and 255 - e
              // parts of d, truncated by the integer division. The operation is clamped before
              // mixing, so an overflow such as 300 enters as 255.
              const int want = std::clamp((e * o + (255 - e) * d) / 255, 0, 255);
              if (table[d * 256 + s] != want) {
                ++wrong;
                ADD_FAILURE() << "round " << round << " mode " << mode << " range " << k << " d " << d << " s " << s
                              << ": " << int{table[d * 256 + s]} << " against " << want;
              }
            }
          }
        }
      }
    }
  }
}

// The blend tables against ImageMagick's compose operators on every pair of grey levels:
// destination d down the rows, source s across the columns. ImageMagick rounds where the
// tables truncate, so products may differ by one.
TEST_F(AccessBufferTest, BlendTablesAgreeWithImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert");
  // With rows set, the grey level is the row number and the picture serves as d; otherwise it is
  // the column number and serves as s. The result of fclose counts because buffered bytes may only
  // fail to reach the disk there.
  auto write = [](const std::string& path, bool rows) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P5\n256 256\n255\n");
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) std::fputc(rows ? y : x, f);
    return std::fclose(f) == 0;
  };
  const std::string dst = m_Root + "/dst.pgm", src = m_Root + "/src.pgm", out = m_Root + "/out.pgm";
  ASSERT_TRUE(write(dst, true));
  ASSERT_TRUE(write(src, false));
  struct Case {
    uint32_t op;
    const char* compose;
    int tolerance;
  } cases[] = {{3, "Multiply", 1}, {4, "Screen", 1},     {10, "Darken", 0},
               {11, "Lighten", 0}, {12, "Difference", 0}, {14, "Plus", 0}};
  for (const Case& c : cases) {
    // convert takes the first picture as the destination and the second as the source. The depth
    // of 8 keeps one byte per sample, which the fread below relies on, and the quotes keep the
    // paths whole in the shell.
    const std::string cmd = "convert '" + dst + "' '" + src + "' -compose " + c.compose + " -composite -depth 8 'pgm:" +
                            out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char magic[3] = {};
    int w = 0, h = 0, max = 0;
    ASSERT_EQ(4, std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &max));
    // Exactly one whitespace byte separates the header from the samples, and fscanf leaves it
    // unread. Without this call every sample would be shifted by one.
    std::fgetc(f);
    ASSERT_TRUE(std::strcmp(magic, "P5") == 0 && w == 256 && h == 256 && max == 255) << c.compose;
    std::vector<unsigned char> want(65536);
    ASSERT_EQ(want.size(), std::fread(want.data(), 1, want.size(), f));
    std::fclose(f);
    VekZTccbAccess acc;
    ASSERT_TRUE(acc.Init(0x1000 | c.op));
    int worst = 0;
    // Row d and column s of the picture fall on index d * 256 + s, the same as in the table, so
    // both can be walked with a single index.
    for (int i = 0; i < 65536; ++i) worst = std::max(worst, std::abs(int{acc.GetTable(0)[i]} - int{want[i]}));
    EXPECT_LE(worst, c.tolerance) << c.compose;
  }
}

TEST(AccessTest, ComposingBySourceAlpha) {
  VekZTccbAccess acc;
  const _VEKZPIXEL32 full = AccPx(0xFFFFFFFFu);
  struct Case {
    uint32_t s, d, m, want;
  } cases[] = {
      {0x00FFFFFFu, 0x80102030u, 0xFFFFFFFFu, 0x80102030u},  // source alpha 0
      {0xFF405060u, 0x80102030u, 0x00FFFFFFu, 0x80102030u},  // mask alpha 0
      {0xFF405060u, 0x00102030u, 0xFFFFFFFFu, 0xFF3F4F5Fu},  // opaque over clear: one less
      {0xFF405060u, 0xFF102030u, 0xFFFFFFFFu, 0xFF3F4F5Fu},  // opaque over opaque
      {0xFF400060u, 0xFF102030u, 0xFFFFFFFFu, 0xFF3F005Fu},  // 0 stays 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, AccWord(acc.BlendWithAlpha(AccPx(c.s), AccPx(c.d), AccPx(c.m)))) << std::hex << c.s << " " << c.d;
  // Half a source over an opaque destination: colours about halfway, and the alpha moves
  // towards the source's by the effective opacity: 255 - ceil(128 * 127 / 255).
  const _VEKZPIXEL32 half = acc.BlendWithAlpha(AccPx(0x80FF0000u), AccPx(0xFF0000FFu), full);
  // Worked through: 128 * 127 = 16256, divided by 255 is 63.75, rounded up 64, and 255 - 64 = 191,
  // about midway between the alphas 128 and 255.
  EXPECT_EQ(191, half.a);
  EXPECT_NEAR(128, half.r, 2);
  EXPECT_NEAR(127, half.b, 2);
  // Runs: with a mask 1, without it the plain blend (0).
  _VEKZPIXEL32 src[3] = {AccPx(0xFF405060u), AccPx(0xFF405060u), AccPx(0xFF405060u)};
  _VEKZPIXEL32 dst[3] = {AccPx(0xFF102030u), AccPx(0xFF102030u), AccPx(0xFF102030u)};
  const _VEKZPIXEL32 mask[3] = {full, full, full};
  EXPECT_EQ(1, acc.BlendWithAlpha(src, dst, mask, 3));
  EXPECT_EQ(0xFF3F4F5Fu, AccWord(dst[2]));
  // The destination still holds 0xFF3F4F5F from the masked run. Composing by alpha loses one level
  // per channel while the plain blend copies the source exactly, so 0x40 rather than 0x3F in red
  // proves which path ran.
  EXPECT_EQ(0, acc.BlendWithAlpha(src, dst, nullptr, 3));
  EXPECT_EQ(0xFF405060u, AccWord(dst[1]));
}

// Every run form equals the pixel form applied pixel by pixel, in each mask family.
TEST(AccessTest, RunsEqualThePixelForm) {
  // A length of 37 is no multiple of 4, 8 or 16, so a run form that worked in groups would also
  // have to get its remainder right.
  std::vector<_VEKZPIXEL32> src(37), dst(37), mask(37);
  for (int i = 0; i < 37; ++i) {
    // Unsigned multiplication wraps, which gives scattered but repeatable pixels with varied
    // alphas. The first mask pixel is 0, so a fully masked position is covered too.
    src[i] = AccPx(static_cast<uint32_t>(i + 1) * 2654435761u);
    dst[i] = AccPx(static_cast<uint32_t>(i + 7) * 2246822519u);
    mask[i] = AccPx(static_cast<uint32_t>(i * 7) * 0x01030507u);
  }
  // Each mode takes a different family together with a different operation, so a run form that
  // mixed up either one would show.
  for (uint32_t mode : {0x1003u, 0x2004u, 0x3005u, 0x400Cu}) {
    for (uint32_t channels : {0xFFFFFFFFu, 0x00FF00FFu}) {
      VekZTccbAccess acc;
      ASSERT_TRUE(acc.Init(mode));
      acc.InitAlphaLUT(0, 0, 200);
      acc.SetChannelMask(channels);
      const _VEKZPIXEL32 full = AccPx(0xFFFFFFFFu);
      // The runs blend in place, so each gets its own copy. dst itself must stay unchanged, since
      // the comparisons below start again from it.
      std::vector<_VEKZPIXEL32> run = dst, one = dst, pat = dst, alpha = dst, plain = dst;
      acc.Blend(src.data(), run.data(), mask.data(), 37);
      acc.Blend(src[3], one.data(), mask.data(), 37);
      // The point holds the phase in x and the period in y: position i reads src[(2 + i) % 5], so
      // i = 3 is back at src[0]. This form takes the count before the mask, the other run forms
      // after it.
      acc.Blend(src.data(), _VEKZPOINT{2, 5}, pat.data(), 37, mask.data());
      acc.BlendWithAlpha(src.data(), alpha.data(), mask.data(), 37);
      acc.BlendWithAlpha(src.data(), plain.data(), nullptr, 37);
      for (int i = 0; i < 37; ++i) {
        ASSERT_EQ(AccWord(acc.Blend(src[i], dst[i], mask[i])), AccWord(run[i])) << std::hex << mode << " " << i;
        ASSERT_EQ(AccWord(acc.Blend(src[3], dst[i], mask[i])), AccWord(one[i])) << std::hex << mode << " " << i;
        ASSERT_EQ(AccWord(acc.Blend(src[(2 + i) % 5], dst[i], mask[i])), AccWord(pat[i])) << std::hex << mode << " " << i;
        ASSERT_EQ(AccWord(acc.BlendWithAlpha(src[i], dst[i], mask[i])), AccWord(alpha[i])) << std::hex << mode << " " << i;
        // A null mask makes BlendWithAlpha fall back to the plain Blend under a full mask, so this
        // line compares with Blend and not with the alpha form.
        ASSERT_EQ(AccWord(acc.Blend(src[i], dst[i], full)), AccWord(plain[i])) << std::hex << mode << " " << i;
      }
    }
  }
}

TEST(AccessTest, PatternRunsWrapAroundThePeriod) {
  VekZTccbAccess acc;
  const _VEKZPIXEL32 pattern[3] = {AccPx(10), AccPx(11), AccPx(12)};
  _VEKZPIXEL32 dst[5] = {};
  // Phase -1 in a period of 3 means entry 2, hence 12 first. The C++ remainder of -1 by 3 is -1,
  // so a bare % would index before the pattern.
  EXPECT_EQ(1, acc.Blend(pattern, _VEKZPOINT{-1, 3}, dst, 5, nullptr));
  const uint32_t want[5] = {12, 10, 11, 12, 10};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], AccWord(dst[i])) << i;
  // A phase beyond the period is taken modulo the period, never read outside the pattern.
  EXPECT_EQ(1, acc.Blend(pattern, _VEKZPOINT{7, 3}, dst, 2, nullptr));
  EXPECT_EQ(11u, AccWord(dst[0]));
  EXPECT_EQ(1, acc.Blend(pattern, _VEKZPOINT{-5, 3}, dst, 1, nullptr));
  EXPECT_EQ(11u, AccWord(dst[0]));
  // A period of 0 has no valid remainder and a count of 0 has nothing to write; either one returns
  // 0 instead of 1.
  EXPECT_EQ(0, acc.Blend(pattern, _VEKZPOINT{0, 0}, dst, 5, nullptr));
  EXPECT_EQ(0, acc.Blend(pattern, _VEKZPOINT{0, 3}, dst, 0, nullptr));
  EXPECT_EQ(1, acc.Blend(AccPx(7), dst, nullptr, 5));
  EXPECT_EQ(7u, AccWord(dst[4]));
}

TEST(AccessTest, FilterMasks) {
  const _VEKZPIXEL32 F = AccPx(0xF0C08040u), O = AccPx(0x10203040u);
  // A mask alpha of 0 blocks the filter in each channel, even though the colour parts of this mask
  // are full.
  EXPECT_EQ(AccWord(O), AccWord(VekZTccbAccess::FilterMaskBlend(F, O, AccPx(0x00FFFFFFu), 0xFFFFFFFFu)));
  EXPECT_EQ(AccWord(F), AccWord(VekZTccbAccess::FilterMaskBlend(F, O, AccPx(0xFFFFFFFFu), 0xFFFFFFFFu)));
  const _VEKZPIXEL32 part = VekZTccbAccess::FilterMaskBlend(F, O, AccPx(0xFF0000FFu), 0x00FFFFFFu);
  EXPECT_EQ(0x10u, part.a);             // alpha excluded by the channel mask
  EXPECT_EQ(0x30u, part.g);             // mask 0 in green
  EXPECT_EQ(0x40u, part.b);             // both 0x40
  struct Case {
    // The colour cases agree with an opacity of mask channel times mask alpha over 255: 0x80 * 2 =
    // 256 just reaches 1 and counts, while 1 * 1 rounds down to nothing. A selected alpha of 1
    // counts by itself.
    uint32_t mask, channels;
    bool want;
  } cases[] = {
      {0x01010101u, 0x00FFFFFFu, false}, {0x01010101u, 0xFF000000u, true}, {0x00FFFFFFu, 0xFFFFFFFFu, false},
      {0x02000080u, 0x000000FFu, true},  {0x02000080u, 0x0000FF00u, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.want, VekZTccbAccess::IsEffectiveMaskBlend(AccPx(c.mask), c.channels)) << std::hex << c.mask;
  const _VEKZPIXEL32 run[2] = {AccPx(0xFFFFFFFFu), AccPx(0x01010101u)};
  EXPECT_TRUE(VekZTccbAccess::IsEffectiveMaskBlend(run, 1, 0x00FFFFFFu));
  // One ineffective pixel makes the whole run ineffective. An empty run is therefore effective,
  // even with no channel selected, as the last line shows.
  EXPECT_FALSE(VekZTccbAccess::IsEffectiveMaskBlend(run, 2, 0x00FFFFFFu));
  EXPECT_FALSE(VekZTccbAccess::IsEffectiveMaskBlend(run, 1, 0));
  EXPECT_TRUE(VekZTccbAccess::IsEffectiveMaskBlend(run, 0, 0));
}

TEST_F(AccessBufferTest, MaskedWritesGoBlockByBlockIntoThePages) {
  const uint32_t grey = 0xFF808080u;
  VekZTccb* t = New4(&grey, 4);
  ASSERT_NE(nullptr, t);
  const int32_t W = 20, H = 12;
  std::vector<_VEKZPIXEL32> src(W * H), mask(W * H);
  for (int32_t i = 0; i < W * H; ++i) {
    // The largest product, 239 * 0x010203, is 0xF0E0CD and stays within 24 bits, so it never
    // disturbs the alpha of 255.
    src[i] = AccPx(0xFF000000u | static_cast<uint32_t>(i * 0x010203));
    mask[i] = AccPx(static_cast<uint32_t>((i * 37) & 0xFF) * 0x01010101u);
  }
  VekZTccbAccess acc;
  // A rectangle across the corner of four blocks, source and mask taken from inner parts.
  const _VEKZRECT rect{25, 26, 41, 36}, srcRect{2, 1, 18, 11}, maskRect{3, 2, 19, 12};
  // The default page is noted before the write, so the test can tell afterwards that the touched
  // blocks got pages of their own.
  const int32_t pageBefore = t->m_DefaultPage;
  // All three rectangles measure 16 by 10 but start at different corners, so offsets confused
  // between target, source and mask would show.
  ASSERT_EQ(0, acc.SetPixel(t, rect, srcRect, src.data(), {W, H}, maskRect, mask.data(), {W, H}));
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const int32_t sx = x - rect.left + srcRect.left, sy = y - rect.top + srcRect.top;
      const int32_t mx = x - rect.left + maskRect.left, my = y - rect.top + maskRect.top;
      // The destination is grey everywhere because nothing was written before. At the corner (25,
      // 26) the source index is 1 * 20 + 2 = 22 and the mask index 2 * 20 + 3 = 43.
      const _VEKZPIXEL32 want = acc.Blend(src[sy * W + sx], AccPx(grey), mask[my * W + mx]);
      ASSERT_EQ(AccWord(want), Get(t, x, y)) << x << "," << y;
    }
  // This pixel lies just left of the rectangle but in a block that was written, so the block's new
  // page must have started out filled with the default pixel.
  EXPECT_EQ(grey, Get(t, 24, 30));
  for (int32_t by = 0; by < 2; ++by)
    for (int32_t bx = 0; bx < 2; ++bx) {
      EXPECT_GE(t->GetBlock(bx, by), 0);
      EXPECT_NE(pageBefore, t->GetBlock(bx, by));
    }
  // The valid rectangle has to be read before the next write, which lands at the origin and lies
  // outside it.
  const _VEKZRECT v = t->GetValidRect();
  EXPECT_TRUE(v.left == 25 && v.top == 26 && v.right == 41 && v.bottom == 36);
  EXPECT_EQ(1, RefCount(t->m_DefaultPage));
  // Without mask, a channel mask picks channels of the source.
  acc.SetChannelMask(0x000000FFu);
  // Only blue is selected: src[1] is 0xFF010203, so the grey pixel becomes 0xFF808003.
  ASSERT_EQ(0, acc.SetPixel(t, {0, 0, 2, 1}, {0, 0, 2, 1}, src.data(), {W, H}, {}, nullptr, {}));
  EXPECT_EQ((grey & 0xFFFFFF00u) | (AccWord(src[1]) & 0xFFu), Get(t, 1, 0));
  // Sizes that differ, other pixel sizes.
  EXPECT_EQ(VEKZ_ERR_TCCB_RECT_SIZE, acc.SetPixel(t, rect, {0, 0, 3, 3}, src.data(), {W, H}, maskRect, mask.data(), {W, H}));
  // The mask rectangle is checked against the target by itself; here the source rectangle fits and
  // the mask alone is refused.
  EXPECT_EQ(VEKZ_ERR_TCCB_RECT_SIZE, acc.SetPixel(t, rect, srcRect, src.data(), {W, H}, {0, 0, 1, 1}, mask.data(), {W, H}));
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, acc.SetPixel(eight, rect, srcRect, src.data(), {W, H}, maskRect, mask.data(), {W, H}));
}

TEST_F(AccessBufferTest, SavedFormRoundTrips) {
  std::vector<unsigned char> r[8];
  for (int k = 0; k < 8; ++k) {
    r[k].resize(256);
    // Each of the eight ranges has a different step and offset, so two ranges exchanged in writing
    // or reading would give different tables.
    for (int i = 0; i < 256; ++i) r[k][i] = static_cast<unsigned char>((i * (k + 3) + 17 * k) & 0xFF);
  }
  VekZTccbAccess ranged;
  ASSERT_TRUE(ranged.InitIndividualRange(0x2004, r[0].data(), r[1].data(), r[2].data(), r[3].data(), r[4].data(),
                                         r[5].data(), r[6].data(), r[7].data()));
  ranged.SetChannelMask(0x00FF00FFu);
  VekZTccbAccess plain;  // a plain set-up keeps no blue destination range
  ASSERT_TRUE(plain.Init(0x1003));
  const std::string path = m_Root + "/access.vek";
  const VekZFileSpecify spec(path.c_str());
  {
    VekZFileFormat f;
    ASSERT_EQ(0, f.OpenForWrite(&spec));
    ASSERT_EQ(0, f.BeginSession(1, 0));
    ASSERT_EQ(0, ranged.WriteTo(&f));
    ASSERT_EQ(0, plain.WriteTo(&f));
    ASSERT_EQ(0, f.EndSession());
    f.Close();
  }
  // Each access takes 2056 bytes: eight ranges of 256 bytes make 2048, leaving 8 bytes. The tables
  // of 65536 bytes cannot be in the file, so reading has to build them again.
  EXPECT_EQ(VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize + 2 * 2056,
            static_cast<int>(std::filesystem::file_size(path)));
  VekZTccbAccess a, b;
  {
    VekZFileFormat f;
    ASSERT_EQ(0, f.OpenForRead(&spec));
    ASSERT_EQ(0, f.ReadSessionHeader(nullptr, nullptr, nullptr));
    ASSERT_EQ(0, a.ReadFrom(&f));
    ASSERT_EQ(0, b.ReadFrom(&f));
    // b is compared with plain further down, so this failed read must also leave the tables it
    // already holds as they were.
    EXPECT_NE(0, b.ReadFrom(&f));  // nothing left: the container's status
    f.Close();
  }
  EXPECT_EQ(0x2004u, a.GetLastMode());
  EXPECT_EQ(0x00FF00FFu, a.GetChannelMask());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(0, std::memcmp(ranged.GetTable(c), a.GetTable(c), 65536)) << c;
  EXPECT_EQ(0, std::memcmp(ranged.GetAlphaTable(), a.GetAlphaTable(), 65536));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(0, std::memcmp(plain.GetTable(c), b.GetTable(c), 65536)) << c;
  // The caller owns what Dup returns, hence the unique_ptr.
  const std::unique_ptr<VekZTccbAccess> copy(ranged.Dup());
  // Source and destination are complements and the mask differs in each channel, so the blends
  // also exercise the restored channel mask and would reveal channels swapped in the copy or the
  // loaded access.
  for (uint32_t v : {0x12345678u, 0xFF00FF00u, 0x80808080u}) {
    EXPECT_EQ(AccWord(ranged.Blend(AccPx(v), AccPx(~v), AccPx(0x9080A0B0u))),
              AccWord(a.Blend(AccPx(v), AccPx(~v), AccPx(0x9080A0B0u))));
    EXPECT_EQ(AccWord(ranged.Blend(AccPx(v), AccPx(~v), AccPx(0x9080A0B0u))),
              AccWord(copy->Blend(AccPx(v), AccPx(~v), AccPx(0x9080A0B0u))));
  }
  // A saved mode that blends nothing is refused.
  VekZTccbAccess none;
  none.InitIndividualRange(0x1801, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  {
    VekZFileFormat f;
    ASSERT_EQ(0, f.OpenForWrite(&spec));
    ASSERT_EQ(0, f.BeginSession(1, 0));
    // Writing such an access succeeds, as its mode is kept even though the set-up was refused;
    // only reading it back returns -1.
    ASSERT_EQ(0, none.WriteTo(&f));
    ASSERT_EQ(0, f.EndSession());
    f.Close();
  }
  VekZFileFormat f;
  ASSERT_EQ(0, f.OpenForRead(&spec));
  ASSERT_EQ(0, f.ReadSessionHeader(nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, a.ReadFrom(&f));
  f.Close();
}

}  // namespace
