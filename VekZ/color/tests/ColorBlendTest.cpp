// The colour blend: formula tables against a numpy model and ImageMagick, set-up, sharing,
// the stored form, and the pixel operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZColor.h"
#include "VekZColorBlend.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

namespace {

// Computes the CRC-32 bit by bit with the reflected polynomial, starting from all ones and
// inverting at the end, so the values agree with zlib's crc32.
uint32_t BlendCrc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is mixed
    // in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Runs a shell command and collects its standard output until the pipe ends. The exit status is
// dropped, and a pipe that cannot be opened gives the same empty string as a silent command, so
// callers judge success by the text or by the files left behind.
std::string BlendRun(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The factor 37 is odd, so d * 37 + 11 modulo 256 takes each byte value exactly once: 0 gives 11,
// 1 gives 48, 7 gives 270 - 256 = 14. Neighbouring entries differ widely, which makes a wrong
// index show up in the table.
std::vector<unsigned char> BlendRamp() {
  std::vector<unsigned char> r(256);
  for (int d = 0; d < 256; ++d) r[d] = static_cast<unsigned char>((d * 37 + 11) & 255);
  return r;
}

// Takes the channels in the order blue, green, red, alpha. Each int is cut to its low byte, and
// callers lean on that when they pass unmasked values such as r >> 8 or i * 29.
_VEKZPIXEL32 Px(int b, int g, int r, int a) {
  return _VEKZPIXEL32{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), static_cast<uint8_t>(a)};
}

// Packs a pixel with blue in the low byte and alpha on top, whatever the byte order of the
// machine: Px(1, 2, 3, 4) becomes 0x04030201. Comparing words checks all four channels at once and
// prints well in hex.
uint32_t Word(_VEKZPIXEL32 p) { return uint32_t(p.b) | uint32_t(p.g) << 8 | uint32_t(p.r) << 16 | uint32_t(p.a) << 24; }

// ---- formula tables ----

TEST(ColorBlendTables, EveryFormulaMatchesTheNumpyModel) {
  // The system interpreter is tried before the one on the path. Error output is thrown away, so a
  // missing interpreter or module shows only as empty text, which the next two lines test.
  std::string model = BlendRun("/usr/bin/python3 '" TAVRIN_SOURCE_DIR "/VekZ/color/tests/blend_model.py' 2>/dev/null");
  if (model.empty()) model = BlendRun("python3 '" TAVRIN_SOURCE_DIR "/VekZ/color/tests/blend_model.py' 2>/dev/null");
  if (model.empty()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  std::istringstream in(model);
  int formula, ranged;
  uint32_t crc;
  int seen = 0;
  const std::vector<unsigned char> ramp = BlendRamp();
  std::vector<unsigned char> table(65536);
  // Each record of the model is a formula number, a flag for the destination range and the CRC of
  // the 65536 table bytes. The loop ends at the end of the text or at the first word that is not a
  // number.
  while (in >> formula >> ranged >> crc) {
    SCOPED_TRACE(testing::Message() << "formula " << formula << " ranged " << ranged);
    // The mode word carries the kind in bits 12 to 15 and the formula in its low bits, so 0x1000 |
    // formula is kind 1 with that formula.
    VekZColorBlend::SetTable(table.data(), 0x1000u | formula, nullptr, ranged ? ramp.data() : nullptr);
    EXPECT_EQ(crc, BlendCrc32(table.data(), table.size()));
    // The blend's own set-up builds the same table.
    if (formula != 0) {
      // Formula 0 is left out here because its mode would be 0x1000, and Init with that value
      // keeps the tables it finds instead of building new ones.
      VekZColorBlend b;
      if (ranged)
        ASSERT_EQ(1, b.InitIndividualRange(0x1000u | formula, nullptr, nullptr, nullptr, ramp.data(), ramp.data(),
                                           ramp.data()));
      else
        ASSERT_EQ(1, b.Init(0x1000u | formula));
      // The same range goes to all three destination channels, so each channel has to show the one
      // CRC, whether it owns its table or borrows it.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(crc, BlendCrc32(b.GetTable(c), 65536)) << c;
    }
    ++seen;
  }
  // The count catches a model that stops early: without it, a script that printed a single good
  // line and then failed would pass.
  EXPECT_EQ(42, seen);
}

// Operate takes the destination before the source, the reverse of the argument order of Blend. The
// rows pick the places where a quotient would divide by zero, leave the byte range or be cut to a
// whole number.
TEST(ColorBlendTables, EdgesOfTheFormulas) {
  struct Case {
    uint32_t formula;
    // Destination value, source value and the result wanted.
    int d, s, o;
  } cases[] = {
      {8, 0, 255, 0},      {8, 1, 255, 255},   {8, 100, 200, 255}, {8, 40, 100, 65},  // dodge
      {9, 255, 0, 255},    {9, 254, 0, 0},     {9, 10, 100, 0},    {9, 200, 100, 114},  // burn
      {17, 0, 0, 255},     {17, 77, 0, 255},   {17, 100, 200, 127}, {17, 200, 100, 255},  // divide
      {6, 100, 0, 39},     {6, 200, 0, 156},   {6, 254, 0, 253},  // at 0: 255 (d / 255)^2
      {16, 30, 200, 200},  {18, 30, 200, 200}, {0, 30, 200, 200},  // normal
      {5, 100, 255, 200},  {7, 255, 100, 200}, {13, 200, 200, 87},
  };
  // Worked rows: dodge 40 * 255 / (255 - 100) is 65.8, cut to 65; burn 255 - 55 * 255 / 100 is
  // 114.75, cut to 114; divide 100 * 255 / 200 is 127.5, cut to 127. Formula 13 cuts the quotient
  // before subtracting: 200 + 200 - 313 gives 87, where 86.3 would be the exact value.
  for (const Case& c : cases)
    EXPECT_EQ(c.o, VekZColorBlend::Operate(c.formula, c.d, c.s)) << c.formula << " d " << c.d << " s " << c.s;
  // Source 128 is the neutral point of formula 6: each destination value has to come back
  // unchanged, with no rounding loss.
  for (int d = 0; d < 256; ++d) EXPECT_EQ(d, VekZColorBlend::Operate(6, d, 128)) << "soft light at 128, d " << d;
  // Formula 16: s without a destination range, d with a range of all 0.
  std::vector<unsigned char> t(65536), zero(256, 0);
  VekZColorBlend::SetTable(t.data(), 0x1010, nullptr, nullptr);
  // A table is indexed by destination * 256 + source, so this is row 30, column 200.
  EXPECT_EQ(200, t[30 * 256 + 200]);
  VekZColorBlend::SetTable(t.data(), 0x1010, nullptr, zero.data());
  // A step of 257 walks the diagonal, where destination and source are equal and i >> 8 is both.
  // That alone cannot tell the two apart; the cell at row 30, column 200 below can.
  for (int i = 0; i < 65536; i += 257) EXPECT_EQ(i >> 8, t[i]);
  EXPECT_EQ(30, t[30 * 256 + 200]);
  // Bit 11 builds nothing.
  std::fill(t.begin(), t.end(), 7);
  // Mode 0x1803 is the multiply formula with bit 11 added. Multiply would write 255 * 255 / 255 =
  // 255 into the last cell, so the filler 7 surviving there shows that the table was not touched.
  VekZColorBlend::SetTable(t.data(), 0x1803, nullptr, nullptr);
  EXPECT_EQ(7, t[65535]);
}

// Writes a binary PPM.
void BlendWritePpm(const std::string& path, const std::vector<unsigned char>& rgb) {
  std::ofstream f(path, std::ios::binary);
  // The size is fixed in the header, so the caller must pass 256 * 256 * 3 bytes. The one newline
  // after 255 is the separator the format demands before the raw pixels.
  f << "P6\n256 256\n255\n";
  f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

// Returns an empty vector when the header is not the expected one or the pixels end early. A
// missing file leaves the magic empty and lands there too, so the caller needs to check only the
// size.
std::vector<unsigned char> BlendReadPpm(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  f >> magic >> w >> h >> max;
  // Exactly one byte of white space stands between the header and the pixels. Skipping white space
  // in general would also swallow pixel bytes such as 10 or 32.
  f.get();
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  if (magic != "P6" || w != 256 || h != 256 || max != 255) return {};
  f.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return f ? rgb : std::vector<unsigned char>{};
}

// Checks six formulas against ImageMagick on images that hold all pairs of channel values. The
// composed file is read back and compared with the blend's table, byte by byte.
TEST(ColorBlendTables, ImageMagickComposesAlike) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string dir = tavrintest::MakeProcessFolder("blend-XXXXXX");
  // Two ramps: the destination runs down the rows, the source along the columns.
  std::vector<unsigned char> dst(256 * 256 * 3), src(256 * 256 * 3);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      unsigned char* d = &dst[(y * 256 + x) * 3];
      unsigned char* s = &src[(y * 256 + x) * 3];
      // Each channel covers all 65536 pairs of destination and source by itself: the first
      // directly, the second with the roles swapped, the third with both values inverted.
      d[0] = static_cast<unsigned char>(y), d[1] = static_cast<unsigned char>(x), d[2] = static_cast<unsigned char>(255 - y);
      s[0] = static_cast<unsigned char>(x), s[1] = static_cast<unsigned char>(y), s[2] = static_cast<unsigned char>(255 - x);
    }
  BlendWritePpm(dir + "/d.ppm", dst);
  BlendWritePpm(dir + "/s.ppm", src);
  const struct {
    const char* op;
    uint32_t formula;
  } ops[] = {{"Multiply", 3}, {"Screen", 4}, {"Darken", 10}, {"Lighten", 11}, {"Difference", 12}, {"Exclusion", 13}};
  for (const auto& op : ops) {
    SCOPED_TRACE(op.op);
    const std::string out = dir + "/" + op.op + ".ppm";
    // The first image is the destination and the second the source of the composition. A depth of
    // 8 keeps the output at one byte per channel, which BlendReadPpm insists on.
    const std::string cmd = "convert '" + dir + "/d.ppm' '" + dir + "/s.ppm' -compose " + op.op +
                            " -composite -depth 8 '" + out + "' 2>&1";
    // The text is not used. The call matters because BlendRun returns after the command has ended,
    // when the output file is complete.
    BlendRun(cmd);
    const std::vector<unsigned char> im = BlendReadPpm(out);
    ASSERT_EQ(dst.size(), im.size());
    VekZColorBlend b;
    ASSERT_EQ(1, b.Init(0x1000 | op.formula));
    // Init shares one table among the channels, so the table of channel 0 serves for all three
    // bytes of a pixel, in whatever channel order the file holds them.
    const unsigned char* T = b.GetTable(0);
    int worst = 0;
    for (size_t i = 0; i < dst.size(); ++i) worst = std::max(worst, std::abs(int(T[dst[i] * 256 + src[i]]) - int(im[i])));
    // The table cuts quotients off, so a result that is rounded may differ by one: 10 * 200 / 255
    // is 7.84, which is 7 in the table and 8 when rounded.
    EXPECT_LE(worst, 1);
  }
}

// ---- set-up ----

TEST(ColorBlendSetUp, ConstructionDefaults) {
  const VekZColorBlend b;
  EXPECT_EQ(0x1000u, b.GetMode());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(nullptr, b.m_lut[k].GetData());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(nullptr, b.GetSrcRange(k));
    EXPECT_EQ(nullptr, b.GetDstRange(k));
  }
  EXPECT_EQ(nullptr, b.m_trimmingLUT.GetData());
  // The field starts at INT32_MIN, which tells a blend whose whiteness was never set from one set
  // to 0. The getter reports 0 for both, and Init stores a real 0.
  EXPECT_EQ(INT32_MIN, b.m_skinWhiteness);
  EXPECT_EQ(0, b.GetSkinWhiteness());
  // Key 1 asks for a channel above its threshold. No byte exceeds 255, so with these defaults the
  // key cannot fire although it is enabled.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(255, b.m_keyThreshold[k]);
    EXPECT_EQ(255, b.m_range2Low[k]);
    EXPECT_EQ(255, b.m_range2High[k]);
  }
  EXPECT_EQ(0xFFFFFFFFu, Word(b.m_keyColorA));
  EXPECT_EQ(0xFFFFFFFFu, Word(b.m_keyColorB));
  EXPECT_EQ(0xFFFFFFFFu, Word(b.m_keyColorC));
  EXPECT_EQ(0, b.m_keyLevel);
  EXPECT_EQ(0, b.m_extraInvert);
  EXPECT_EQ(1, b.m_key1Enabled);
  EXPECT_EQ(1, b.m_key2Enabled);
  EXPECT_EQ(1, b.m_key1Any);
  EXPECT_EQ(1, b.m_key2Any);
  EXPECT_EQ(0, b.m_range2Enabled);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(0, b.m_trimRect[k]);
  EXPECT_TRUE(b.m_furtherFlag);
  EXPECT_EQ(0x80808080u, Word(b.m_midPixel));
  EXPECT_EQ(0, b.m_furtherValues[0]);
  EXPECT_EQ(0, b.m_furtherValues[1]);
  // A keyed blend set up from the defaults leaves every pixel to the plain blend.
  VekZColorBlend keyed;
  // Formula 0 gives the source in Operate just as formula 16 does, so this keyed blend can be
  // compared with a plain blend of mode 0x1010. Keys that fired would return the key colour
  // 0xFFFFFFFF instead.
  keyed.Init(0x7000);
  VekZColorBlend plain;
  plain.Init(0x1000 | 0x00);  // bare: built nothing
  plain.Init(0x1010);
  for (uint32_t v : {0x00000000u, 0xFFFFFFFFu, 0x80FF0010u, 0x01020304u})
    EXPECT_EQ(Word(plain.Blend(Px(v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24), Px(9, 99, 199, 255))),
              Word(keyed.Blend(Px(v & 255, (v >> 8) & 255, (v >> 16) & 255, v >> 24), Px(9, 99, 199, 255))))
        << std::hex << v;
}

// Follows one blend through repeated set-up to pin down what each Init replaces and what it
// leaves. Channel 0 owns the table, channels 1 and 2 point into it.
TEST(ColorBlendSetUp, InitSharesOneTableAndKeepsTheAlphaWeights) {
  VekZColorBlend b;
  ASSERT_EQ(1, b.Init(0x1003));
  EXPECT_TRUE(b.m_lut[0].IsOwner());
  EXPECT_TRUE(b.m_lut[1].Borrows(b.m_lut[0]));
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[0]));
  for (int c = 0; c < 3; ++c) {
    ASSERT_NE(nullptr, b.GetSrcRange(c));
    ASSERT_NE(nullptr, b.GetDstRange(c));
    // After a plain Init the ranges exist and hold 255 throughout. InitIndividualRange differs: it
    // keeps such a range as null, so code that reads ranges has to allow for both.
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(255, b.GetSrcRange(c)[i]);
      ASSERT_EQ(255, b.GetDstRange(c)[i]);
    }
  }
  EXPECT_EQ(0, b.GetSkinWhiteness());
  EXPECT_EQ(0, b.m_skinWhiteness);
  // Weights set before survive a later Init; Init(0x1000) keeps every table.
  ASSERT_EQ(1, b.InitAlphaLUT(static_cast<uint8_t>(100)));
  // Entry 255 is the weight of an opaque source at opacity 100, which is 100 * 32897 = 3289700. It
  // serves below as a mark that the weights were not rebuilt.
  const uint32_t w = b.GetAlphaLUT()[255];
  const unsigned char* table = b.GetTable(0);
  ASSERT_EQ(1, b.Init(0x1004));
  EXPECT_EQ(w, b.GetAlphaLUT()[255]);
  EXPECT_EQ(table, b.GetTable(0));  // the owned table is kept and refilled
  EXPECT_EQ(0, b.GetTable(0)[0]);   // screen of 0 over 0
  ASSERT_EQ(1, b.Init(0x1000));
  EXPECT_EQ(0x1000u, b.GetMode());
  EXPECT_EQ(table, b.GetTable(0));
  EXPECT_EQ(w, b.GetAlphaLUT()[255]);
}

// The arguments after the mode are the three source ranges and then the three destination ranges,
// each in the order blue, green, red. Ranges passed as the same array are stored once, even across
// the source and destination groups.
TEST(ColorBlendSetUp, RangesAreKeptSharedAndWeighted) {
  std::vector<unsigned char> half(256, 128), ramp = BlendRamp(), ones(256, 255);
  VekZColorBlend b;
  ASSERT_EQ(1, b.InitIndividualRange(0x1003, half.data(), half.data(), ones.data(), half.data(), ramp.data(), nullptr));
  EXPECT_TRUE(b.m_srcRange[0].IsOwner());
  EXPECT_TRUE(b.m_srcRange[1].Borrows(b.m_srcRange[0]));
  EXPECT_EQ(nullptr, b.GetSrcRange(2));  // all 255: kept as none
  EXPECT_TRUE(b.m_dstRange[0].Borrows(b.m_srcRange[0]));
  EXPECT_TRUE(b.m_dstRange[1].IsOwner());
  EXPECT_EQ(nullptr, b.GetDstRange(2));
  // Blue weighted by 128, green by the ramp, red the plain formula; no two alike.
  EXPECT_EQ((128 * (100 * 200 / 255) + 127 * 100) / 255, b.GetTable(0)[100 * 256 + 200]);
  EXPECT_EQ(100 * 200 / 255, b.GetTable(2)[100 * 256 + 200]);
  EXPECT_NE(b.GetTable(0), b.GetTable(1));
  // Equal channel tables end on one array.
  ASSERT_EQ(1, b.InitIndividualRange(0x1003, nullptr, nullptr, nullptr, half.data(), nullptr, half.data()));
  // Blue and red are equal while green between them differs, so red has to be matched with channel
  // 0 and not merely with its neighbour.
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[0]));
  EXPECT_TRUE(b.m_lut[1].IsOwner());
  EXPECT_EQ(0, b.InitIndividualRange(0x1803, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The mode is stored even when set-up answers 0, so after a refusal the old mode is gone.
  EXPECT_EQ(0x1803u, b.GetMode());
}

// An entry of the weight table is a whole step from 0 to 255 times 32897. The product for 255 is
// 8388735, the largest weight a blend keeps.
TEST(ColorBlendSetUp, AlphaTableForms) {
  VekZColorBlend b;
  // The cast chooses the overload for an opacity. InitAlphaLUT can also take a table pointer, and
  // a literal 0 without a cast would fit both equally.
  ASSERT_EQ(1, b.InitAlphaLUT(static_cast<uint8_t>(255)));
  EXPECT_EQ(8388735u, b.GetAlphaLUT()[255]);
  EXPECT_EQ(0u, b.GetAlphaLUT()[0]);
  EXPECT_EQ(128u * 32897u, b.GetAlphaLUT()[128]);
  ASSERT_EQ(1, b.InitAlphaLUT(static_cast<uint8_t>(128)));
  // The step is cut before it is scaled: 200 * 128 / 255 is 100.4, so the entry is 100 * 32897.
  EXPECT_EQ((200u * 128 / 255) * 32897u, b.GetAlphaLUT()[200]);
  // Kind 1 is the threshold form: source alphas up to and including 100 get weight 0, those above
  // get the full opacity of 200, whatever their own value.
  ASSERT_EQ(1, b.InitAlphaLUT(1, 100, 200));
  EXPECT_EQ(0u, b.GetAlphaLUT()[0]);
  EXPECT_EQ(0u, b.GetAlphaLUT()[100]);
  EXPECT_EQ(200u * 32897u, b.GetAlphaLUT()[101]);
  EXPECT_EQ(200u * 32897u, b.GetAlphaLUT()[255]);
  ASSERT_EQ(1, b.InitAlphaLUT(0, 0, 51));
  EXPECT_EQ(51u * 32897u, b.GetAlphaLUT()[255]);
  ASSERT_EQ(1, b.InitAlphaLUT(7, 0, 0));  // other kinds change nothing
  EXPECT_EQ(51u * 32897u, b.GetAlphaLUT()[255]);
  EXPECT_EQ(0, b.InitAlphaLUT(static_cast<const VekZLookUpTable*>(nullptr)));
  // A table of weights above opaque is clamped, so that blending cannot overflow.
  VekZLookUpTable heavy;
  // A weight table is 256 entries of four bytes, one for each source alpha.
  ASSERT_EQ(1, heavy.Init(1024));
  std::memset(heavy.GetData(), 0xFF, 1024);
  uint32_t half = 4194304;
  // Offset 4 is entry 1. Its value is below the limit, so it has to come through unchanged while
  // the entries of 0xFFFFFFFF around it are brought down to 8388735.
  std::memcpy(heavy.GetData() + 4, &half, 4);
  ASSERT_EQ(1, b.InitAlphaLUT(&heavy));
  EXPECT_EQ(8388735u, b.GetAlphaLUT()[255]);
  EXPECT_EQ(4194304u, b.GetAlphaLUT()[1]);
  b.Init(0x1001);
  _VEKZPIXEL32 d = Px(100, 100, 100, 255);
  const _VEKZPIXEL32 s = Px(200, 200, 200, 7);
  // The source alpha is 7, but entry 7 of the table is one of those clamped to opaque, so the
  // source replaces the destination fully. The weights were set before Init(0x1001) and survive
  // it.
  ASSERT_EQ(1, b.Blend(&s, &d, 1, 0, 0));
  EXPECT_EQ(200, d.b);  // opaque weight: the source, not a wrapped product
}

// Checks the two lookup maps behind skin whitening, one for saturation and one for brightness, and
// what SetSkinWhiteness and Init do to them.
TEST(ColorBlendSetUp, SkinMaps) {
  int32_t s[256], v[256];
  VekZColorBlend::MakeUpTblS(s, 82, 0);
  // The saturation map leaves its centre 82 in place and draws other values towards or past it by
  // small amounts: 47 becomes 46 and 140 becomes 141.
  EXPECT_EQ(46, s[47]);
  EXPECT_EQ(141, s[140]);
  EXPECT_EQ(82, s[82]);
  VekZColorBlend b;
  EXPECT_EQ(0, b.SetSkinWhiteness(20));
  EXPECT_EQ(20, b.GetSkinWhiteness());
  // Whiteness 20 lowers brightness entries by 20 and stops at 0, so the first 21 entries are all
  // 0, while 140 maps to 120 and 255 to 235.
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(0, b.m_skinVTable[i]) << i;
  EXPECT_EQ(120, b.m_skinVTable[140]);
  EXPECT_EQ(235, b.m_skinVTable[255]);
  VekZColorBlend::MakeUpTblV(v, 160, 0, -20);
  EXPECT_EQ(0, std::memcmp(v, b.m_skinVTable, sizeof v));
  b.Init(0x1003);
  // Init puts the whiteness back to 0, so it has to be set again after each Init, unlike the alpha
  // weights.
  EXPECT_EQ(0, b.GetSkinWhiteness());
  VekZColorBlend::MakeUpTblS(s, 82, 0);
  EXPECT_EQ(0, std::memcmp(s, b.m_skinSTable, sizeof s));
}

// The fields get values that differ from their defaults, so that a member the copy passed over
// would show up as its default.
TEST(ColorBlendSetUp, CopiesKeepSharingAndTheirOwnTables) {
  std::vector<unsigned char> half(256, 128);
  VekZColorBlend a;
  ASSERT_EQ(1, a.Init(0x1003));
  a.InitAlphaLUT(static_cast<uint8_t>(90));
  a.SetSkinWhiteness(40);
  a.m_keyLevel = 9;
  a.m_trimRect[2] = 5;
  a.m_extraInvert = 1;
  a.m_furtherFlag = false;
  a.m_midPixel = Px(1, 2, 3, 4);
  a.m_furtherValues[0] = 77;
  VekZLookUpTable trim;
  trim.Init(256);
  trim.GetData()[3] = 9;
  a.SetTrimmingLUT(&trim);
  VekZColorBlend b(a);
  EXPECT_TRUE(b.m_lut[0].IsOwner());
  EXPECT_NE(a.GetTable(0), b.GetTable(0));
  // The sharing is rebuilt inside the copy: its channels 1 and 2 point to its own table. Pointing
  // to the table of the original would leave them dangling once that blend is gone.
  EXPECT_TRUE(b.m_lut[1].Borrows(b.m_lut[0]));
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[0]));
  EXPECT_TRUE(b.m_lut[0].Equal(a.m_lut[0]));
  EXPECT_EQ(a.GetAlphaLUT()[255], b.GetAlphaLUT()[255]);
  EXPECT_EQ(40, b.GetSkinWhiteness());
  EXPECT_EQ(9, b.m_keyLevel);
  EXPECT_EQ(5, b.m_trimRect[2]);
  EXPECT_EQ(9, b.m_trimmingLUT.GetData()[3]);
  EXPECT_EQ(1, b.m_extraInvert);
  EXPECT_FALSE(b.m_furtherFlag);
  EXPECT_EQ(Word(a.m_midPixel), Word(b.m_midPixel));
  EXPECT_EQ(0, b.m_furtherValues[0]);  // not copied
  // Separate channel tables stay separate in a copy.
  ASSERT_EQ(1, a.InitIndividualRange(0x1003, nullptr, nullptr, nullptr, half.data(), nullptr, nullptr));
  // Assignment goes over a blend that already holds one shared table, so its green channel has to
  // change from borrowing to owning.
  b = a;
  EXPECT_TRUE(b.m_lut[1].IsOwner());
  // Green and red are equal here, so red may borrow or own; the loop below checks the content,
  // which has to match either way.
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[0]) || b.m_lut[2].IsOwner());
  for (int c = 0; c < 3; ++c) EXPECT_EQ(0, std::memcmp(a.GetTable(c), b.GetTable(c), 65536)) << c;
}

// Replacing a channel that others borrow from is the hard case: the old table has to move to
// another owner first, or the remaining channels would change with it.
TEST(ColorBlendSetUp, SetLUTChangesOnlyItsChannel) {
  VekZColorBlend b;
  ASSERT_EQ(1, b.Init(0x1003));
  VekZLookUpTable sevens;
  ASSERT_EQ(1, sevens.Init(65536));
  std::memset(sevens.GetData(), 7, 65536);
  // A channel number outside 0 to 2 and a null table are refused with 0.
  EXPECT_EQ(0, b.SetLUT(&sevens, 4));
  EXPECT_EQ(0, b.SetLUT(nullptr, 1));
  ASSERT_EQ(1, b.SetLUT(&sevens, 0));
  EXPECT_EQ(7, b.GetTable(0)[200 * 256 + 200]);
  EXPECT_EQ(200 * 200 / 255, b.GetTable(1)[200 * 256 + 200]);  // green and red keep the formula
  EXPECT_EQ(200 * 200 / 255, b.GetTable(2)[200 * 256 + 200]);
  // Green has become the owner of the multiply table, and red now borrows from green instead of
  // blue.
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[1]));
  ASSERT_EQ(1, b.SetLUT(&sevens, 2));
  // Red now holds the same bytes as blue, so the two share again and green is left alone with the
  // formula.
  EXPECT_TRUE(b.m_lut[2].Borrows(b.m_lut[0]));
  EXPECT_EQ(200 * 200 / 255, b.GetTable(1)[200 * 256 + 200]);
}

// ---- stored form ----

typedef std::vector<unsigned char> BlendBytes;

// Appends the four bytes of v in the order asked for, independent of the machine: 0x2004 becomes
// 00 00 20 04 when big and 04 20 00 00 otherwise.
void BlendPut32(BlendBytes& b, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// A container of one session holding data, as a writer of either byte order makes it.
BlendBytes BlendContainer(bool big, const BlendBytes& data) {
  // The text with its two closing bytes is 32 bytes long and 32 zero bytes follow. The zero byte
  // is added as a char because a zero inside the literal would end the string there.
  const std::string start = std::string("VEK Multi purpose file format.\x1A") + '\0' + std::string(32, '\0');
  BlendBytes b(start.begin(), start.end());
  // This word is 1 for a big-endian writer and 0 otherwise, and is itself written in that order,
  // as are the words that follow.
  BlendPut32(b, big ? 1 : 0, big);
  BlendPut32(b, 1, big);
  // 76 is the offset where the session begins: 64 bytes of start plus these three words of four
  // bytes.
  BlendPut32(b, 76, big);
  // The session length counts its own header of five words, 20 bytes, together with the data.
  BlendPut32(b, static_cast<uint32_t>(20 + data.size()), big);
  BlendPut32(b, 1, big);
  BlendPut32(b, 9, big);
  BlendPut32(b, 1, big);
  BlendPut32(b, 20, big);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Returns the result of ReadFrom, or -99 when the container itself cannot be opened. The separate
// value keeps a badly built container from passing as a refused blend, which is -1.
int16_t BlendReadFromBytes(VekZColorBlend& b, const BlendBytes& bytes) {
  VekZStorageMemBrowse view(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZFileFormat_Storage ff(&view);
  if (ff.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) return -99;
  return b.ReadFrom(&ff);
}

// Writes a blend and compares the whole container with one made by hand, then reads hand-made
// containers of both byte orders. A change to the stored layout fails here first.
TEST(ColorBlendStoredForm, GoldenBytesAndBothByteOrders) {
  VekZColorBlend plain;
  ASSERT_EQ(1, plain.Init(0x1003));
  VekZStorageMemoryWrite s;
  {
    VekZFileFormat_Storage writer(&s);
    ASSERT_EQ(0, writer.Create(nullptr));
    ASSERT_EQ(0, writer.BeginSession(9, 1));
    ASSERT_EQ(0, plain.WriteTo(&writer));
    ASSERT_EQ(0, writer.EndSession());
    ASSERT_EQ(0, writer.Close());
  }
  // The container takes 76 bytes, the session header 20, and the blend 1540: a mode word of four
  // bytes and six ranges of 256 bytes.
  ASSERT_EQ(76 + 20 + 1540, s.GetLength());
  BlendBytes written(static_cast<size_t>(s.GetLength()));
  // Reading has to start from the beginning of the stream, not from where the writer stopped.
  s.SetMarker(0, STORAGE_FROM_BEGIN);
  int32_t n = s.GetLength();
  ASSERT_EQ(0, s.Read(written.data(), &n));
  BlendBytes golden = {0x03, 0x10, 0x00, 0x00};
  // Init leaves all six ranges at 255, and 6 * 256 is 1536.
  golden.insert(golden.end(), 1536, 255);
  EXPECT_EQ(golden, BlendBytes(written.begin() + 96, written.end()));
  EXPECT_EQ(BlendContainer(false, golden), written);

  // Ranged blends of both byte orders read back to the same tables.
  const std::vector<unsigned char> ramp = BlendRamp();
  std::vector<unsigned char> half(256, 128);
  VekZColorBlend ranged;
  ASSERT_EQ(1, ranged.InitIndividualRange(0x2004, ramp.data(), nullptr, half.data(), half.data(), ramp.data(), nullptr));
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian writer" : "little-endian writer");
    BlendBytes data;
    BlendPut32(data, 0x2004, big);
    // The stored order alternates between source and destination: blue source, blue destination,
    // green source, green destination, red source, red destination. The arguments of
    // InitIndividualRange are grouped differently, so the arrays appear here in another order than
    // above.
    const unsigned char* ranges[6] = {ramp.data(), half.data(), nullptr, ramp.data(), half.data(), nullptr};
    // A range that is absent is stored as 256 bytes of 255. The ranges are single bytes, so of the
    // blend's own data only the mode word depends on the byte order.
    for (const unsigned char* r : ranges)
      for (int i = 0; i < 256; ++i) data.push_back(r ? r[i] : 255);
    VekZColorBlend back;
    ASSERT_EQ(0, BlendReadFromBytes(back, BlendContainer(big, data)));
    EXPECT_EQ(0x2004u, back.GetMode());
    // The channel tables are not part of the stored form; the reader builds them again from the
    // mode and the ranges, so they have to equal those of the original.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(0, std::memcmp(ranged.GetTable(c), back.GetTable(c), 65536)) << c;
    EXPECT_EQ(0, std::memcmp(ramp.data(), back.GetSrcRange(0), 256));
    EXPECT_EQ(0, std::memcmp(ramp.data(), back.GetDstRange(1), 256));
  }
}

// A read that fails must leave mode, table address and table content alone, so a reader has to
// check all of the input before it changes the blend.
TEST(ColorBlendStoredForm, RefusedReadsLeaveTheBlendAsItWas) {
  BlendBytes good = {0x04, 0x20, 0x00, 0x00};
  good.insert(good.end(), 1536, 100);
  // 1000 bytes cover the mode word and three whole ranges and end inside the fourth, so the read
  // fails only after much of the form has arrived.
  BlendBytes shortForm(good.begin(), good.begin() + 1000);
  BlendBytes noBlend = good;
  // The mode word becomes 0x1804. Bit 11 builds no tables, so such a form is refused.
  noBlend[1] = 0x18;  // bit 11
  struct Case {
    const char* what;
    BlendBytes container;
  } cases[] = {
      {"short session", BlendContainer(false, shortForm)},
      {"mode with bit 11", BlendContainer(false, noBlend)},
  };
  for (const Case& c : cases) {
    VekZColorBlend b;
    ASSERT_EQ(1, b.Init(0x1003));
    const unsigned char* table = b.GetTable(0);
    EXPECT_EQ(-1, BlendReadFromBytes(b, c.container)) << c.what;
    EXPECT_EQ(0x1003u, b.GetMode()) << c.what;
    EXPECT_EQ(table, b.GetTable(0)) << c.what;
    EXPECT_EQ(100 * 200 / 255, b.GetTable(0)[100 * 256 + 200]) << c.what;
  }
  VekZColorBlend b;
  EXPECT_EQ(0, BlendReadFromBytes(b, BlendContainer(false, good)));
  EXPECT_EQ(0x2004u, b.GetMode());
  // A second form read past the end of the container: the read fails.
  BlendBytes twice = good;
  // The data now holds one whole form and 700 bytes of a second. The first read stops at the end
  // of its 1540 bytes and the second starts there and runs out.
  twice.insert(twice.end(), good.begin(), good.begin() + 700);
  const BlendBytes container = BlendContainer(false, twice);
  VekZStorageMemBrowse view(container.data(), static_cast<uint32_t>(container.size()));
  VekZFileFormat_Storage ff(&view);
  ASSERT_EQ(0, ff.ReadSessionHeader(nullptr, nullptr, nullptr));
  VekZColorBlend first, second;
  second.Init(0x1003);
  EXPECT_EQ(0, first.ReadFrom(&ff));
  EXPECT_EQ(-1, second.ReadFrom(&ff));
  EXPECT_EQ(0x1003u, second.GetMode());
  EXPECT_EQ(100 * 200 / 255, second.GetTable(0)[100 * 256 + 200]);
  EXPECT_EQ(-1, b.ReadFrom(nullptr));
}

// ---- pixel operations ----

// The multiply formula (the tables of mode 3).
int Mul(int d, int s) { return d * s / 255; }

TEST(ColorBlendPixels, KindsOneToNineWithDefaults) {
  // The destination alpha 77 appears nowhere in the sources, so a result shows at once whether it
  // was kept.
  const _VEKZPIXEL32 d0 = Px(10, 128, 250, 77);
  struct Case {
    uint32_t mode;
    _VEKZPIXEL32 s;
    _VEKZPIXEL32 want;
  } cases[] = {
      {0x1003, Px(200, 100, 0, 255), Px(Mul(10, 200), Mul(128, 100), 0, 77)},
      {0x1003, Px(200, 100, 0, 0), d0},
      {0x2003, Px(200, 100, 0, 255), Px(Mul(10, 200), Mul(128, 100), 0, 77)},
      {0x2003, Px(200, 100, 0, 0), Px(0, 0, 0, 77)},
      {0x3003, Px(200, 100, 0, 255), Px(Mul(10, 55), Mul(128, 155), Mul(250, 255), 77)},
      {0x4003, Px(200, 100, 0, 255), Px(Mul(10, 200), Mul(128, 100), 0, 77)},
      {0x4003, Px(200, 100, 0, 0), Px(10, 128, 250, 77)},
      {0x5000 | 0x10, Px(200, 100, 0, 0), d0},
      {0x6003, Px(200, 100, 0, 255), Px(Mul(10, 200), Mul(128, 100), 0, 77)},
      {0x7003, Px(200, 100, 0, 255), Px(Mul(10, 200), Mul(128, 100), 0, 77)},
      {0x8000, Px(1, 2, 3, 0xFF), Px(3, 3, 2, 1)},
      {0x9000, Px(1, 2, 3, 0), Px(1, 2, 3, 77)},
  };
  // With source alpha 0, kind 1 leaves the destination but kind 2 multiplies by black. Kind 3
  // inverts the source first, so 200, 100, 0 act as 55, 155, 255. Kind 8 writes red, red, green,
  // blue into the four bytes and so is the one kind here that replaces the destination alpha.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mode << " source " << Word(c.s));
    VekZColorBlend b;
    b.Init(c.mode);
    _VEKZPIXEL32 run = d0;
    EXPECT_EQ(1, b.Blend(&c.s, &run, 1, 0, 0));
    EXPECT_EQ(Word(c.want), Word(run));
    // The run form and the single-pixel form treat alpha 0 differently in kind 9, so they are
    // compared for the other kinds only; the difference has its own checks below.
    if ((c.mode >> 12) != 9) {
      EXPECT_EQ(Word(c.want), Word(b.Blend(c.s, d0)));
    }
  }
  // Dissolve at full opacity takes T[0, s] (run) or the source (one pixel).
  VekZColorBlend dissolve;
  dissolve.Init(0x5010);
  _VEKZPIXEL32 d = d0;
  const _VEKZPIXEL32 s = Px(20, 30, 40, 255);
  dissolve.Blend(&s, &d, 1, 0, 0);
  EXPECT_EQ(Word(Px(20, 30, 40, 77)), Word(d));
  // Single-pixel kind 9 takes the source only where its alpha is not 0.
  VekZColorBlend copy;
  copy.Init(0x9000);
  EXPECT_EQ(Word(d0), Word(copy.Blend(Px(1, 2, 3, 0), d0)));
  EXPECT_EQ(Word(Px(1, 2, 3, 77)), Word(copy.Blend(Px(1, 2, 3, 1), d0)));
  // Kind 6 at level 255 inverts any pixel with all channels below 255.
  VekZColorBlend invert;
  invert.Init(0x6003);
  invert.m_keyLevel = 255;
  // The source alpha is 0 and the inversion still takes place: 200, 100, 254 become 55, 155, 1. In
  // the next check one channel at 255 is enough to fall back to the multiply tables.
  EXPECT_EQ(Word(Px(55, 155, 1, 77)), Word(invert.Blend(Px(200, 100, 254, 0), d0)));
  EXPECT_EQ(Word(Px(Mul(10, 200), Mul(128, 100), 250, 77)), Word(invert.Blend(Px(200, 100, 255, 255), d0)));
  // Other kinds: no change, result 0.
  VekZColorBlend none;
  none.Init(0xA003);
  _VEKZPIXEL32 kept = d0;
  EXPECT_EQ(0, none.Blend(&s, &kept, 1, 0, 0));
  EXPECT_EQ(Word(d0), Word(kept));
  EXPECT_EQ(0, none.Blend(nullptr, &kept, 1, 0, 0));
}

TEST(ColorBlendPixels, MissingTablesLeaveThePixels) {
  const _VEKZPIXEL32 s = Px(200, 100, 50, 255), d0 = Px(1, 2, 3, 4);
  for (uint32_t mode : {0x1000u, 0x1003u, 0x2003u, 0x5003u, 0x6003u, 0x7003u, 0x1001u}) {
    VekZColorBlend b;  // nothing built
    // SetMode changes the mode word and builds nothing, so the blend claims a formula for which it
    // has no tables. The calls still answer 1, which means the result alone does not prove that
    // pixels were blended.
    b.SetMode(mode);
    _VEKZPIXEL32 d = d0;
    EXPECT_EQ(1, b.Blend(&s, &d, 1, 0, 0)) << std::hex << mode;
    EXPECT_EQ(Word(d0), Word(d)) << std::hex << mode;
    EXPECT_EQ(Word(d0), Word(b.Blend(s, d0))) << std::hex << mode;
    EXPECT_EQ(1, b.BlendWithAlpha(&s, &d, 1)) << std::hex << mode;
    EXPECT_EQ(Word(d0), Word(d)) << std::hex << mode;
  }
}

TEST(ColorBlendPixels, ColourKeys) {
  VekZColorBlend b;
  // Formula 16 returns the source, so a pixel that no key takes shows its own colour with the
  // destination alpha, easily told from a key colour, which brings its own alpha.
  b.Init(0x7010);
  b.m_key2Any = 0;
  b.m_keyLevel = 10;
  b.m_keyColorB = Px(1, 2, 3, 4);
  const _VEKZPIXEL32 d0 = Px(50, 60, 70, 80);
  // With m_key2Any at 0, all channels must be at most the level 10. 5, 7, 10 qualify; in the next
  // line a single channel of 11 is enough to pass the pixel to the plain blend.
  EXPECT_EQ(Word(Px(1, 2, 3, 4)), Word(b.Blend(Px(5, 7, 10, 255), d0)));
  EXPECT_EQ(Word(Px(5, 7, 11, 80)), Word(b.Blend(Px(5, 7, 11, 255), d0)));
  // Key 1 (any channel above its threshold) wins before key 2.
  b.m_keyThreshold[1] = 6;
  b.m_keyColorA = Px(9, 9, 9, 9);
  // Green 7 is above its threshold 6, so key 1 fires although the same pixel also satisfies key 2.
  EXPECT_EQ(Word(Px(9, 9, 9, 9)), Word(b.Blend(Px(5, 7, 10, 255), d0)));
  // The second range only when key 1 tests all channels.
  b.m_key1Any = 0;
  b.m_range2Enabled = 1;
  b.m_range2Low[0] = b.m_range2Low[1] = b.m_range2Low[2] = 100;
  b.m_range2High[0] = b.m_range2High[1] = b.m_range2High[2] = 200;
  b.m_keyColorC = Px(7, 7, 7, 7);
  // Blue 150 lies in 100 to 200 while the other channels do not, so one channel within the second
  // range is enough. Key 1 now needs all channels above their thresholds, which blue and red at
  // 255 rule out.
  EXPECT_EQ(Word(Px(7, 7, 7, 7)), Word(b.Blend(Px(150, 20, 20, 255), d0)));
  EXPECT_EQ(Word(Px(1, 2, 3, 4)), Word(b.Blend(Px(5, 5, 5, 255), d0)));
}

TEST(ColorBlendPixels, DisplayCopyAndTrimming) {
  VekZColorBlend b;
  b.Init(0x8000);
  const _VEKZPIXEL32 s[3] = {Px(1, 2, 3, 0), Px(10, 20, 30, 255), Px(100, 150, 200, 0x40)};
  _VEKZPIXEL32 d[3] = {};
  ASSERT_EQ(1, b.Blend(s, d, 3, 0, 0));
  // Display order repeats red: the four bytes are red, red, green, blue. The source alpha does not
  // reach the output.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Word(Px(s[i].r, s[i].r, s[i].g, s[i].b)), Word(d[i])) << i;
  b.m_keyThreshold[0] = 0;  // inversion by the alpha bits 0x40, 0x20, 0x10
  ASSERT_EQ(1, b.Blend(s, d, 3, 0, 0));
  // Alpha bit 0x40 inverts the blue value, which ends up in the alpha byte: 255 - 100 = 155. Red
  // 200 and green 150 pass unchanged since their bits are clear.
  EXPECT_EQ(Word(Px(200, 200, 150, 155)), Word(d[2]));

  VekZColorBlend t;
  t.Init(0x19000);
  // The rectangle is left, top, right, bottom, with right and bottom outside it: columns 10 to 19
  // and rows 0 to 99 are inside.
  t.m_trimRect[0] = 10, t.m_trimRect[1] = 0, t.m_trimRect[2] = 20, t.m_trimRect[3] = 100;
  VekZLookUpTable inv;
  inv.Init(256);
  for (int i = 0; i < 256; ++i) inv.GetData()[i] = static_cast<unsigned char>(255 - i);
  t.SetTrimmingLUT(&inv);
  std::vector<_VEKZPIXEL32> src(30, Px(10, 20, 30, 40)), dst(30, Px(0, 0, 0, 9));
  // Both pointers are advanced by 9 and the position 9 is passed as well, because the blend finds
  // the rectangle from the x and y it is told. Columns 9 and 20 fall just outside and go through
  // the inverting table.
  ASSERT_EQ(1, t.Blend(src.data() + 9, dst.data() + 9, 12, 9, 5));  // x 9 to 20 of row 5
  EXPECT_EQ(Word(Px(245, 235, 225, 9)), Word(dst[9]));
  EXPECT_EQ(Word(Px(10, 20, 30, 9)), Word(dst[10]));
  EXPECT_EQ(Word(Px(10, 20, 30, 9)), Word(dst[19]));
  EXPECT_EQ(Word(Px(245, 235, 225, 9)), Word(dst[20]));
  std::fill(dst.begin(), dst.end(), Px(0, 0, 0, 9));
  // Row 100 equals the bottom edge and so lies outside: the whole row goes through the table.
  ASSERT_EQ(1, t.Blend(src.data(), dst.data(), 30, 0, 100));
  for (int x = 0; x < 30; ++x) EXPECT_EQ(Word(Px(245, 235, 225, 9)), Word(dst[x])) << x;
  // Kind 8 with level 0 and thresholds 255 sends the inside through the table too: result 0.
  t.Init(0x18000);
  std::fill(dst.begin(), dst.end(), Px(0, 0, 0, 9));
  EXPECT_EQ(0, t.Blend(src.data(), dst.data(), 30, 0, 5));
  // Column 15 of row 5 is inside the rectangle, yet comes out inverted. The rectangle and the
  // trimming table were set before Init and are still in force.
  EXPECT_EQ(Word(Px(245, 235, 225, 9)), Word(dst[15]));
}

TEST(ColorBlendPixels, AlphaCompositing) {
  VekZColorBlend b;
  b.Init(0x1001);
  EXPECT_TRUE(b.CanBlendWithAlpha());
  struct Case {
    // Source, destination before the call and destination wanted after it.
    _VEKZPIXEL32 s, d, want;
  } cases[] = {
      {Px(255, 128, 1, 255), Px(0, 0, 0, 0), Px(254, 127, 0, 255)},  // the fast divider's quotient
      {Px(200, 200, 200, 128), Px(100, 100, 100, 0), Px(199, 199, 199, 128)},
      {Px(200, 200, 200, 128), Px(100, 100, 100, 255), Px(150, 150, 150, 255)},
      {Px(200, 200, 200, 0), Px(100, 100, 100, 0), Px(100, 100, 100, 0)},
      {Px(200, 200, 200, 0), Px(100, 100, 100, 90), Px(100, 100, 100, 90)},
  };
  // Over an opaque destination, 200 at alpha 128 on 100 gives (200 * 128 + 100 * 127) / 255 =
  // 150.2, cut to 150. Over a clear one the division by the resulting alpha may land one lower,
  // hence 199 for 200. A source alpha of 0 keeps the destination colour even where that is fully
  // transparent.
  for (const Case& c : cases) {
    _VEKZPIXEL32 d = c.d;
    ASSERT_EQ(1, b.BlendWithAlpha(&c.s, &d, 1));
    EXPECT_EQ(Word(c.want), Word(d)) << std::hex << Word(c.s) << " over " << Word(c.d);
  }
  EXPECT_EQ(0, b.BlendWithAlpha(nullptr, nullptr, 1));
  // Another mode goes through the run blend.
  VekZColorBlend m;
  m.Init(0x1003);
  EXPECT_FALSE(m.CanBlendWithAlpha());
  _VEKZPIXEL32 d = Px(100, 100, 100, 255);
  const _VEKZPIXEL32 s = Px(200, 200, 200, 255);
  ASSERT_EQ(1, m.BlendWithAlpha(&s, &d, 1));
  // The destination is opaque as well, so the value 78 tells the multiply table from compositing,
  // which would have given 200.
  EXPECT_EQ(Mul(100, 200), d.b);
}

TEST(ColorBlendPixels, ZoomRepeatsPixels) {
  std::vector<_VEKZPIXEL32> src(8);
  for (int i = 0; i < 8; ++i) src[i] = Px(i, 10 + i, 20 + i, 255);
  for (uint32_t mode : {0x8000u, 0x9000u}) {
    VekZColorBlend b;
    b.Init(mode);
    EXPECT_TRUE(b.CanBlendZoom());
    std::vector<_VEKZPIXEL32> dst(16, Px(0, 0, 0, 1));
    // Eight source pixels fill sixteen destination pixels at a factor of 2, so each source pixel
    // is written twice in a row.
    ASSERT_EQ(1, b.BlendZoom(src.data(), dst.data(), 16, 1, 2, 0, 0, 0));
    for (int i = 0; i < 16; ++i) {
      const _VEKZPIXEL32 p = src[i / 2];
      // Kind 8 overwrites the destination alpha with blue, while kind 9 keeps the 1 it found
      // there.
      const _VEKZPIXEL32 want = mode == 0x8000 ? Px(p.r, p.r, p.g, p.b) : Px(p.b, p.g, p.r, 1);
      EXPECT_EQ(Word(want), Word(dst[i])) << std::hex << mode << " " << i;
    }
  }
  VekZColorBlend other;
  other.Init(0x1003);
  EXPECT_FALSE(other.CanBlendZoom());
  std::vector<_VEKZPIXEL32> dst(4);
  EXPECT_EQ(0, other.BlendZoom(src.data(), dst.data(), 4, 1, 2, 0, 0, 0));
  VekZColorBlend copy;
  copy.Init(0x9000);
  // The mode allows zooming, but a factor of 0 is refused with 0.
  EXPECT_EQ(0, copy.BlendZoom(src.data(), dst.data(), 4, 1, 0, 0, 0, 0));
}

TEST(ColorBlendPixels, SkinWhitening) {
  VekZColor::Init();
  VekZColorBlend b;
  // Bit 11 with formula 1 selects skin whitening. Whiteness is set after Init because Init resets
  // it.
  b.Init(0x1801);
  EXPECT_EQ(0, b.SetSkinWhiteness(20));
  // Find a skin colour judged fully skin, so that the strength is 255.
  _VEKZPIXEL32 skin{};
  bool found = false;
  // The loops keep red above green and green above blue. That places the hue in the red sextant
  // and keeps delta above 0, so the divisions below are defined.
  for (int r = 120; r < 256 && !found; r += 3)
    for (int g = 60; g < r && !found; g += 3)
      for (int bl = 30; bl < g && !found; bl += 3) {
        // Hue counts 43 steps to a sextant and saturation runs from 0 to 255. For red 200, green
        // 140, blue 100, the delta is 100, H is 43 * 40 / 100 = 17 and S is 127.
        const int V = r, delta = r - bl, H = 43 * (g - bl) / delta, S = 255 * delta / V;
        uint8_t level = 0;
        VekZColor::JudgeSkinBL_HSV(static_cast<uint8_t>(H), static_cast<uint8_t>(S), static_cast<uint8_t>(V), nullptr, &level);
        if (level == 255) skin = Px(bl, g, r, 255), found = true;
      }
  ASSERT_TRUE(found) << "no colour is judged fully skin";
  // The source is transparent black and has no say in the result: the colour comes from the
  // destination, changed by the maps.
  const _VEKZPIXEL32 out = b.Blend(Px(0, 0, 0, 0), skin);
  const int V = skin.r, S = 255 * (skin.r - skin.b) / V;
  const int v2 = b.m_skinVTable[V] & 0xFF, s2 = b.m_skinSTable[S] & 0xFF;
  // C is the spread between the largest and the smallest channel, rounded up by the added 254. The
  // largest channel must equal the new brightness and the smallest must lie C below it.
  const int C = (s2 * v2 + 254) / 255;
  EXPECT_EQ(v2, std::max({out.b, out.g, out.r}));
  EXPECT_EQ(v2 - C, std::min({out.b, out.g, out.r}));
  EXPECT_EQ(v2, out.r);  // the hue stays in the red sextant
  const int H = 43 * (skin.g - skin.b) / (skin.r - skin.b);
  // Green rises from the smallest value by the share H / 43 of the spread, again rounded up, here
  // by the added 42.
  EXPECT_EQ(v2 - C + (H * C + 42) / 43, out.g);
  EXPECT_EQ(skin.a, out.a);
  // Grey has hue 0 and saturation 0; strength 0 or another formula changes nothing.
  for (int v : {0, 90, 200}) {
    uint8_t level = 0;
    VekZColor::JudgeSkinBL_HSV(0, 0, static_cast<uint8_t>(v), nullptr, &level);
    const _VEKZPIXEL32 grey = Px(v, v, v, 255), o = b.Blend(grey, grey);
    // A grey that the judge gives some skin level may change, so only greys at level 0 are held to
    // equality.
    if (level == 0) {
      EXPECT_EQ(Word(grey), Word(o)) << v;
    }
  }
  b.SetSkinWhiteness(0);
  EXPECT_EQ(Word(skin), Word(b.Blend(skin, skin)));
  VekZColorBlend plain;
  // Formula 2 with bit 11 does no whitening, so even the strongest setting leaves the pixel, and
  // the run still answers 1.
  plain.Init(0x1802);
  plain.SetSkinWhiteness(255);
  _VEKZPIXEL32 run = skin;
  EXPECT_EQ(1, plain.Blend(&skin, &run, 1, 0, 0));
  EXPECT_EQ(Word(skin), Word(run));
}

// Long rows take lane-parallel paths; pixel by pixel (runs of one) takes the general one. Both
// agree to the bit over every pair of source and destination alpha, random colours, shared and
// per-channel tables, opacity weights, the threshold form and free weight tables, in place too.
TEST(ColorBlendPixels, LongRowsMatchPixelByPixel) {
  constexpr int kN = 65536 + 3;  // a tail that is no whole step
  std::vector<_VEKZPIXEL32> src(kN), dst0(kN);
  uint32_t h = 12345;
  // A linear congruential generator with a fixed seed gives the same pixels in each run, so a
  // failure can be repeated.
  auto next = [&h]() { return h = h * 1664525u + 1013904223u; };
  for (int i = 0; i < kN; ++i) {
    const uint32_t r = next(), q = next();
    // Px keeps the low byte of each shift, so the three upper bytes of the random word become the
    // colours; its low bits, which repeat soonest in such a generator, are left out. Source alpha
    // changes every 256 pixels and destination alpha with each pixel, so the first 65536 pixels
    // hold all pairs.
    src[i] = Px(r >> 8, r >> 16, r >> 24, (i >> 8) & 255);
    dst0[i] = Px(q >> 8, q >> 16, q >> 24, i & 255);
  }
  const std::vector<unsigned char> ramp = BlendRamp();
  std::vector<unsigned char> freeWeights(1024);
  for (int i = 0; i < 256; ++i) {
    // Adding 4000 to every third weight takes it off the multiples of 32897: entry 1 is 36897. The
    // largest entry so changed, 253, is 8326941 and stays under the limit of 8388735, so clamping
    // does not undo it.
    const uint32_t w = i * 32897u + (i % 3 == 1 ? 4000u : 0u);  // not all whole steps
    std::memcpy(&freeWeights[i * 4], &w, 4);
  }
  VekZLookUpTable freeTable;
  ASSERT_EQ(1, freeTable.Init(1024));
  std::memcpy(freeTable.GetData(), freeWeights.data(), 1024);
  struct Case {
    const char* name;
    uint32_t mode;
    bool ranged;
    int alpha;  // -1 default, 0..255 opacity, 1000 threshold form, 2000 free table
  } cases[] = {
      {"multiply", 0x1003, false, -1},          {"screen, opacity 200", 0x1004, false, 200},
      {"ranged overlay", 0x1005, true, -1},     {"ranged, opacity 77", 0x1011, true, 77},
      {"threshold form", 0x100A, false, 1000},  {"free weights", 0x1003, false, 2000},
      {"over", 0x1001, false, -1},              {"over, opacity 200", 0x1001, false, 200},
      {"over 2, opacity 1", 0x1002, false, 1},  {"over, threshold form", 0x1001, false, 1000},
      {"over, free weights", 0x1002, false, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekZColorBlend b;
    if (c.ranged)
      ASSERT_EQ(1, b.InitIndividualRange(c.mode, nullptr, nullptr, nullptr, ramp.data(), nullptr, ramp.data() + 0));
    else
      ASSERT_EQ(1, b.Init(c.mode));
    if (c.ranged) {  // distinct tables per channel
      std::vector<unsigned char> other(65536);
      // Green gets the screen table without a range, so the channels can no longer share one array
      // and a path for a single table would give wrong colours.
      VekZColorBlend::SetTable(other.data(), 0x1004, nullptr, nullptr);
      VekZLookUpTable t;
      ASSERT_EQ(1, t.Handle(other.data(), 65536));
      ASSERT_EQ(1, b.SetLUT(&t, 1));
      ASSERT_NE(b.GetTable(0), b.GetTable(1));
    }
    if (c.alpha >= 0 && c.alpha <= 255) {
      ASSERT_EQ(1, b.InitAlphaLUT(static_cast<uint8_t>(c.alpha)));
    } else if (c.alpha == 1000) {
      ASSERT_EQ(1, b.InitAlphaLUT(1, 90, 180));
    } else if (c.alpha == 2000) {
      ASSERT_EQ(1, b.InitAlphaLUT(&freeTable));
    }
    // Picks the compositing form for the modes that allow it and the table form otherwise, so one
    // set of checks covers both.
    auto run = [&](const _VEKZPIXEL32* s, _VEKZPIXEL32* d, int n) {
      return b.CanBlendWithAlpha() ? b.BlendWithAlpha(s, d, n) : b.Blend(s, d, n, 0, 0);
    };
    std::vector<_VEKZPIXEL32> general = dst0, fast = dst0, inPlace = src, inPlaceGeneral = src;
    // Runs of one pixel produce the reference that all longer runs are measured against.
    for (int i = 0; i < kN; ++i) ASSERT_EQ(1, run(&src[i], &general[i], 1));
    ASSERT_EQ(1, run(src.data(), fast.data(), kN));
    for (int i = 0; i < kN; ++i)
      ASSERT_EQ(Word(general[i]), Word(fast[i])) << i << ": " << std::hex << Word(src[i]) << " on " << Word(dst0[i]);
    // Runs of 20 after a lead of 0 to 16: where a processor steps by eight, the last four of
    // each run step by four, and every pixel comes last in some run.
    for (int lead = 0; lead <= 16; lead += 4) {
      std::vector<_VEKZPIXEL32> runs = dst0;
      // For a lead of 0 this is a run without pixels, which still has to answer 1.
      ASSERT_EQ(1, run(src.data(), runs.data(), lead));
      for (int at = lead; at < kN; at += 20) ASSERT_EQ(1, run(&src[at], &runs[at], std::min(20, kN - at)));
      EXPECT_EQ(0, std::memcmp(runs.data(), general.data(), kN * 4)) << "lead " << lead;
    }
    // Source and destination are the same memory here, so a wide step that wrote before it had
    // read all its source pixels would differ from this reference.
    for (int i = 0; i < kN; ++i) ASSERT_EQ(1, run(&inPlaceGeneral[i], &inPlaceGeneral[i], 1));
    ASSERT_EQ(1, run(inPlace.data(), inPlace.data(), kN));
    EXPECT_EQ(0, std::memcmp(inPlace.data(), inPlaceGeneral.data(), kN * 4));
  }
}

// Rows blended by four threads through one blend equal the rows blended by one.
TEST(ColorBlendThreads, FourThreadsShareOneBlend) {
  // A width of 257 is one more than a multiple of eight, so each row ends in a single leftover
  // pixel.
  constexpr int kW = 257, kH = 64;
  std::vector<_VEKZPIXEL32> src(kW * kH), dst0(kW * kH);
  for (int i = 0; i < kW * kH; ++i) {
    src[i] = Px(i * 7, i * 13, i * 29, i * 3);
    dst0[i] = Px(i * 5, i * 11, i * 17, i);
  }
  for (uint32_t mode : {0x1003u, 0x7004u, 0x8000u}) {
    VekZColorBlend b;
    b.Init(mode);
    b.InitAlphaLUT(static_cast<uint8_t>(200));
    std::vector<_VEKZPIXEL32> one = dst0, four = dst0;
    for (int y = 0; y < kH; ++y) b.Blend(&src[y * kW], &one[y * kW], kW, 0, y);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t]() {
        // Each thread takes every fourth row, so no two write to the same pixels, while the one
        // blend is used by all of them without a lock. Blend therefore must not keep working state
        // in the object.
        for (int y = t; y < kH; y += 4) b.Blend(&src[y * kW], &four[y * kW], kW, 0, y);
      });
    // The rows are complete, and the captured locals free to go, only once all threads have been
    // joined.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, std::memcmp(one.data(), four.data(), one.size() * 4)) << std::hex << mode;
  }
}

}  // namespace

namespace {

// The row form against ComposeOver pixel by pixel, and its changed flag against a comparison
// of the rows.
void ExpectRowAsPixels(const std::vector<_VEKZPIXEL32>& src, const std::vector<_VEKZPIXEL32>& dst, const char* what) {
  std::vector<_VEKZPIXEL32> want = dst, got = dst;
  // ComposeOver changes its second argument in place, so want turns from a copy of the destination
  // into the expected row.
  for (size_t i = 0; i < src.size(); ++i) VekZColorBlend::ComposeOver(src[i], want[i]);
  const bool changed = VekZColorBlend::ComposeOverRow(src.data(), got.data(), static_cast<int64_t>(got.size()));
  // A fatal failure leaves this helper only, not the calling test, so the caller goes on with its
  // next row.
  ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << what;
  // The flag has to be exact both ways: true if at least one byte differs from the old
  // destination, false if the blend wrote back what was there.
  EXPECT_EQ(std::memcmp(want.data(), dst.data(), want.size() * 4) != 0, changed) << what;
}

}  // namespace

// Every source alpha, source colour and destination colour over an opaque destination (the
// four-pixel form), and the other destination alphas (the pixel form), in rows whose lengths
// are not multiples of four.
TEST(ColorBlendPixels, ComposeOverRowEqualsThePixelForm) {
  // The opaque destination takes source values in steps of 5 and all 256 destination values, about
  // 3.4 million pixels. The other alphas step both by 15, which gives 18 * 18 * 256 = 82944 pixels
  // each.
  for (int32_t da : {255, 0, 1, 128, 254}) {
    std::vector<_VEKZPIXEL32> src, dst;
    for (int32_t sa = 0; sa < 256; ++sa)
      for (int32_t s = 0; s < 256; s += da == 255 ? 5 : 15)
        for (int32_t d = 0; d < 256; d += da == 255 ? 1 : 15) {
          // The channels run in different directions, so a mix-up between them does not cancel
          // out.
          src.push_back({static_cast<uint8_t>(s), static_cast<uint8_t>(255 - s), static_cast<uint8_t>(d ^ s),
                         static_cast<uint8_t>(sa)});
          dst.push_back({static_cast<uint8_t>(d), static_cast<uint8_t>(s), static_cast<uint8_t>(255 - d),
                         static_cast<uint8_t>(da)});
        }
    // Both totals are multiples of four, so taking three pixels away leaves a remainder of one.
    src.resize(src.size() - 3);  // a tail of one pixel after the groups of four
    dst.resize(src.size());
    ExpectRowAsPixels(src, dst, ("destination alpha " + std::to_string(da)).c_str());
  }
  // Opaque destinations broken by one pixel of another alpha at each place of a group.
  for (int32_t at = 0; at < 5; ++at) {
    std::vector<_VEKZPIXEL32> src(23), dst(23);
    for (size_t i = 0; i < src.size(); ++i) {
      src[i] = {static_cast<uint8_t>(i * 11), static_cast<uint8_t>(i * 7), 200, static_cast<uint8_t>(i * 37)};
      dst[i] = {90, static_cast<uint8_t>(i * 3), 17, 255};
    }
    // The index runs through 1, 5, 9, 13 and 17, the second pixel of each of the five whole groups
    // in the row of 23. The pixels around it stay opaque, so the row has to pass between the two
    // forms and back.
    dst[static_cast<size_t>(at) * 4 + 1].a = 77;
    ExpectRowAsPixels(src, dst, "one translucent destination");
  }
  // Nothing to do: a transparent source changes nothing; no pixels, a null row.
  std::vector<_VEKZPIXEL32> clear(9, _VEKZPIXEL32{1, 2, 3, 0}), under(9, _VEKZPIXEL32{4, 5, 6, 255});
  // The row keeps its bytes, so the helper also expects the changed flag to be false.
  ExpectRowAsPixels(clear, under, "transparent source");
  EXPECT_FALSE(VekZColorBlend::ComposeOverRow(clear.data(), under.data(), 0));
  // A null source is refused without touching the destination, although the count of 9 is not 0.
  EXPECT_FALSE(VekZColorBlend::ComposeOverRow(nullptr, under.data(), 9));
}
