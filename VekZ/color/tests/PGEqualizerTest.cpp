// The hue, saturation and value equaliser: its cells' configuration and accumulation, the
// blend at the band edges, masks, the 24-bit form, and the configuration text.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZColor.h"
#include "VekZPGEqualizer.h"
#include "VekZSpeed.h"
#include "VekZTblConvert.h"

namespace {

// The three channels run over the byte range but are held as int, because BGR2HSV8 stores through
// int pointers. Hue too is a byte here: a band of the 32-row tables covers 8 hue steps.
struct HSV {
  int h, s, v;
};
HSV HSVOf(int b, int g, int r) {
  HSV x;
  VekZSpeed::BGR2HSV8(b, g, r, &x.h, &x.s, &x.v);
  return x;
}
// The alpha of 77 is arbitrary but fixed, so a test can tell that a conversion left it alone.
// Going to HSV and back is not exact, so PixelOf(HSVOf(p)) can differ from p by rounding.
_VEKZPIXEL32 PixelOf(int h, int s, int v) {
  unsigned char bgr[3];
  VekZSpeed::HSV2BGR8(h, s, v, bgr);
  return {bgr[0], bgr[1], bgr[2], 77};
}
// A pixel whose own HSV has the hue, saturation and value asked (found by search).
_VEKZPIXEL32 PixelWith(bool (*want)(const HSV&)) {
  // Steps of 3 try 86 values per channel, 0 to 255 inclusive, and the first match is returned, so
  // the same condition gives the same pixel on every run. A condition must be loose enough to be
  // met on this coarse grid.
  for (int b = 0; b < 256; b += 3)
    for (int g = 0; g < 256; g += 3)
      for (int r = 0; r < 256; r += 3)
        if (want(HSVOf(b, g, r)))
          return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 77};
  // The function returns a value, so a fatal ASSERT cannot be used here. The failure is recorded
  // and the caller goes on with an all-zero pixel.
  ADD_FAILURE() << "no such pixel";
  return {};
}

// The output of mt19937 is fixed by the standard, so a seed names the same pixels on every
// platform. One 32-bit draw fills all four bytes, alpha included.
std::vector<_VEKZPIXEL32> RandomRun(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<_VEKZPIXEL32> px(n);
  for (auto& p : px) {
    const uint32_t w = random();
    p = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
         static_cast<uint8_t>(w >> 24)};
  }
  return px;
}

// Alpha is compared as well. The size test comes first so that memcmp cannot read past the shorter
// run.
bool SamePixels(const std::vector<_VEKZPIXEL32>& a, const std::vector<_VEKZPIXEL32>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST(PGEqualizer, InitialCellsLeave32BitPixelsAloneWhileTheByteFormTurnsThroughHSV) {
  VekZPGEqualizer eq;
  EXPECT_TRUE(eq.m_bHIdentity && eq.m_bSIdentity && eq.m_bVIdentity);
  for (const auto& row : eq.m_VTbl)
    for (const auto& c : row) {
      EXPECT_TRUE(c.m_bIdentity);
      EXPECT_EQ(c.m_Level, 127);
      // An initial cell has no table at all, so code that reads a cell's table has to check
      // m_bIdentity or the pointer first.
      EXPECT_EQ(c.m_Tbl.GetTable(), nullptr);
    }
  auto px = RandomRun(4096, 1);
  const auto before = px;
  EXPECT_EQ(eq.Convert(px.data(), static_cast<int32_t>(px.size()), nullptr), 0);
  EXPECT_TRUE(SamePixels(px, before));
  // The byte form goes to HSV and back even when all cells are the identity, and the rounding
  // shows: green 20 comes back as 19. The run above keeps its bytes.
  const _VEKZPIXEL24 out = eq.Convert(_VEKZPIXEL24{10, 20, 200});
  EXPECT_EQ(out.b, 10);
  EXPECT_EQ(out.g, 19);
  EXPECT_EQ(out.r, 200);
}

TEST(PGEqualizer, StrengthZeroChangesNothingAndOpensNoFile) {
  VekZPGEqualizer eq;
  // The rows, exponents and levels here would all take effect at another strength, so the zero
  // alone holds the call back.
  EXPECT_EQ(eq.SetVconfiguration(0, 31, 0.5, 0.5, 2, 2, 60, 60, 0), 0);
  // The same missing path gives 0 at strength 0 and -10004 at 255, which shows that the strength
  // is tested before the file is opened.
  EXPECT_EQ(eq.ReadConfiguration("/nonexistent/equaliser.txt", 0), 0);
  EXPECT_EQ(eq.ReadConfiguration("/nonexistent/equaliser.txt", 255), -10004);
  EXPECT_TRUE(eq.m_bVIdentity);
  EXPECT_TRUE(eq.m_VTbl[5][5].m_bIdentity);
}

// A second call on the same side of one keeps the exponent farther from one: 0.8 then 0.9 stays
// 0.8. A call on the other side replaces what was there: 0.8 then 1.2 gives 1.2. The result
// therefore depends on the order of calls.
TEST(PGEqualizer, ExponentsKeepTheStrongestOnEachSideOfOne) {
  struct Case {
    double first, second, kept;
  };
  const Case cases[] = {{0.8, 0.9, 0.8}, {1.2, 1.1, 1.2}, {0.8, 1.2, 1.2}, {1.2, 0.8, 0.8}};
  for (const Case& c : cases) {
    VekZPGEqualizer eq;
    // Equal exponents for both ends make all 16 cells of the row alike, so looking at cells 0 and
    // 15 is enough. Strength 255 applies the exponents unchanged.
    eq.SetSconfiguration(3, 3, c.first, c.first, c.first, c.first, 127, 127, 255);
    eq.SetSconfiguration(3, 3, c.second, c.second, c.second, c.second, 127, 127, 255);
    for (int i : {0, 15}) {
      EXPECT_DOUBLE_EQ(eq.m_STbl[3][i].m_Gamma1, c.kept) << c.first << " then " << c.second;
      EXPECT_DOUBLE_EQ(eq.m_STbl[3][i].m_Gamma2, c.kept);
    }
    EXPECT_FALSE(eq.m_bSIdentity);
    EXPECT_TRUE(eq.m_STbl[2][0].m_bIdentity);
    // The table is the one the kept exponents give.
    VekZTblConvert ref;
    ref.SetGammaConvert(c.kept, c.kept, 127);
    // This assertion must be fatal, since the next line reads 256 bytes through the pointer.
    ASSERT_NE(eq.m_STbl[3][7].m_Tbl.GetTable(), nullptr);
    EXPECT_EQ(std::memcmp(eq.m_STbl[3][7].m_Tbl.GetTable(), ref.GetTable(), 256), 0);
  }
}

TEST(PGEqualizer, LevelsOnlyDecreaseFromTheInitial127) {
  VekZPGEqualizer eq;
  eq.SetHconfiguration(4, 4, 1.5, 1.5, 1, 1, 200, 100, 255);
  // The level runs in a straight line from 200 in cell 0 to 100 in cell 15, is cut to a whole
  // number, and is stored when lower than what the cell holds. Cell 10 would get 133 and stays at
  // 127; cell 11 gets 200 - 73.3, stored as 126; cell 14 gets 106.
  const int expected[16] = {127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127, 126, 120, 113, 106, 100};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(eq.m_HTbl[4][i].m_Level, expected[i]) << i;
  // Strength scales the exponent as a power: 1.5^(51/255).
  VekZPGEqualizer weak;
  weak.SetHconfiguration(0, 0, 1.5, 1.5, 1, 1, 127, 127, 51);
  EXPECT_DOUBLE_EQ(weak.m_HTbl[0][9].m_Gamma1, std::pow(1.5, 51 / 255.0));
  // Exponents that come back to 1 make the cell the identity again; the kind's flag stays.
  VekZPGEqualizer back;
  back.SetVconfiguration(0, 0, 1.5, 1.5, 1, 1, 127, 127, 255);
  // The value lies just below one, so it is on the other side from 1.5 and replaces it, yet it is
  // close enough to one for the cell to count as the identity. The kind's flag is not worked out
  // again from the cells.
  back.SetVconfiguration(0, 0, 0.999999999999, 0.999999999999, 1, 1, 127, 127, 255);
  EXPECT_TRUE(back.m_VTbl[0][3].m_bIdentity);
  EXPECT_FALSE(back.m_bVIdentity);
}

TEST(PGEqualizer, RowsOutsideTheCellsAreNeverWritten) {
  VekZPGEqualizer eq;
  // There are 16 hue rows, so a range of 14 to 40 is clipped to rows 14 and 15 and is not refused.
  // The next call likewise reaches row 0 alone.
  eq.SetHconfiguration(14, 40, 2, 2, 1, 1, 127, 127, 255);
  eq.SetSconfiguration(-5, 0, 2, 2, 1, 1, 127, 127, 255);
  EXPECT_FALSE(eq.m_HTbl[15][0].m_bIdentity);
  EXPECT_TRUE(eq.m_HTbl[13][0].m_bIdentity);
  EXPECT_FALSE(eq.m_STbl[0][0].m_bIdentity);
  EXPECT_TRUE(eq.m_STbl[1][0].m_bIdentity);
  // One negative exponent makes the whole call ineffective, though its row range and its other
  // exponents are usable.
  eq.SetVconfiguration(0, 31, -1, 2, 1, 1, 127, 127, 255);
  EXPECT_TRUE(eq.m_bVIdentity);
}

// The value of a pixel blended between the hue bands: hue band 0 configured, every other
// band the identity; saturation bands of one row all alike.
TEST(PGEqualizer, BandEdgesBlendAsTheBandsSay) {
  VekZPGEqualizer eq;
  // Both end exponents are 2, so the saturation of the pixel does not matter and the expected
  // value depends on the hue blend alone.
  eq.SetVconfiguration(0, 0, 2, 2, 1, 1, 127, 127, 255);
  VekZTblConvert t;
  t.SetGammaConvert(2, 1, 127);
  struct Case {
    bool (*want)(const HSV&);
    int nextWeight;  // weight of the next hue band (0 .. 224), or -1: band 0 alone
  };
  // The band is h / 8 and the next band weighs (h % 8) * 32. Hue 252 is band 31 with 4 * 32 = 128
  // for the next band, which wraps round to band 0. Hue 247 blends bands 30 and 31, both the
  // identity, so a weight of 0 for band 0 describes it.
  const Case cases[] = {
      {[](const HSV& x) { return x.h == 252 && x.s > 40 && x.v > 80; }, 128},  // band 31 blends band 0
      {[](const HSV& x) { return x.h == 248 && x.s > 40 && x.v > 80; }, 0},    // band 31 itself
      {[](const HSV& x) { return x.h == 247 && x.s > 40 && x.v > 80; }, 0},    // band 30 and 31: identity
      {[](const HSV& x) { return x.h == 3 && x.s > 40 && x.v > 80; }, -1},     // band 0, next band 1
  };
  for (const Case& c : cases) {
    _VEKZPIXEL32 p = PixelWith(c.want);
    const HSV x = HSVOf(p.b, p.g, p.r);
    int v2;
    if (c.nextWeight >= 0) {
      // The hue weights sum to 255, and the extra factor 255 is the full weight of the saturation
      // bands, which are alike here; hence the division by 255 * 255 = 65025, which truncates. If
      // value 100 were curved to 40, weight 128 would give (100 * 127 + 40 * 128) / 255 = 69. Two
      // identity bands return the value exactly.
      v2 = ((x.v * (255 - c.nextWeight) + t.Convert(static_cast<uint8_t>(x.v)) * c.nextWeight) * 255) / 65025;
    } else {
      // Here band 0 is the pixel's own band, so the weights swap roles: hue 3 gives the identity
      // band 1 a weight of 96 and leaves 159 for the curve.
      const int w0 = (x.h % 8) * 32;
      v2 = ((t.Convert(static_cast<uint8_t>(x.v)) * (255 - w0) + x.v * w0) * 255) / 65025;
    }
    // When the value does not move, the original bytes are expected and not the HSV round trip,
    // which could differ from them by rounding.
    const _VEKZPIXEL32 expected = v2 == x.v ? p : PixelOf(x.h, x.s, v2);
    eq.Convert(&p, 1, nullptr);
    EXPECT_EQ(p.b, expected.b) << x.h;
    EXPECT_EQ(p.g, expected.g) << x.h;
    EXPECT_EQ(p.r, expected.r) << x.h;
    EXPECT_EQ(p.a, 77);
  }
  // Saturation (value table cells) and value (saturation table cells) of 240 or more use
  // band 15 on both sides: exactly cell 15.
  VekZPGEqualizer edge;
  // The first exponent goes from 1 in cell 0 to 2 in cell 15, so mixing in a lower cell would pull
  // the result away from the curve of cell 15. Both kinds get the same settings, so one reference
  // table serves saturation and value.
  edge.SetVconfiguration(0, 31, 1, 2, 1, 1, 127, 127, 255);
  edge.SetSconfiguration(0, 31, 1, 2, 1, 1, 127, 127, 255);
  _VEKZPIXEL32 p = PixelWith([](const HSV& x) { return x.s >= 245 && x.v >= 245; });
  const HSV x = HSVOf(p.b, p.g, p.r);
  VekZTblConvert c15;
  c15.SetGammaConvert(2, 1, 127);
  const _VEKZPIXEL24 out = edge.Convert(_VEKZPIXEL24{p.b, p.g, p.r});
  unsigned char bgr[3];
  VekZSpeed::HSV2BGR8(x.h, c15.Convert(static_cast<uint8_t>(x.s)), c15.Convert(static_cast<uint8_t>(x.v)), bgr);
  EXPECT_EQ(out.b, bgr[0]);
  EXPECT_EQ(out.g, bgr[1]);
  EXPECT_EQ(out.r, bgr[2]);
}

TEST(PGEqualizer, RunsAgreeWithTheByteFormAndMasksKeepPixels) {
  // Without hue settings the unmasked run takes the path for saturation and value alone; with them
  // it takes the general one. The two treat unchanged pixels differently, which the comparison
  // below allows for.
  for (bool hue : {false, true}) {
    VekZPGEqualizer eq;
    eq.SetSconfiguration(0, 31, 0.6, 1.4, 1.3, 0.7, 90, 160, 200);
    eq.SetVconfiguration(4, 20, 1.6, 0.8, 1, 1.2, 127, 40, 255);
    if (hue) eq.SetHconfiguration(0, 15, 1.3, 0.9, 1.1, 1.1, 127, 127, 255);
    auto px = RandomRun(20000, 7);
    // Runs of equal colours (with their own alpha), as in smooth areas.
    for (size_t i = 1; i < px.size(); i += 3) px[i] = {px[i - 1].b, px[i - 1].g, px[i - 1].r, px[i].a};
    const auto before = px;
    auto mask = RandomRun(px.size(), 8);
    // A mask pixel whose blue byte is 0 protects its pixel. A random byte is 0 about once in 256
    // times, so every third one is set to 0 to have plenty of protected pixels.
    for (size_t i = 0; i < mask.size(); i += 3) mask[i].b = 0;
    auto masked = px;
    eq.Convert(px.data(), static_cast<int32_t>(px.size()), nullptr);
    eq.Convert(masked.data(), static_cast<int32_t>(masked.size()), mask.data());
    size_t changed = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const _VEKZPIXEL32& s = before[i];
      const _VEKZPIXEL24 one = eq.Convert(_VEKZPIXEL24{s.b, s.g, s.r});
      const HSV a = HSVOf(s.b, s.g, s.r);
      // The same HSV triple before and after: the run form keeps the bytes unless it
      // converts every pixel (saturation and value alone, no mask).
      const bool same = one.b == PixelOf(a.h, a.s, a.v).b && one.g == PixelOf(a.h, a.s, a.v).g &&
                        one.r == PixelOf(a.h, a.s, a.v).r;
      // With hue settings, a pixel whose HSV triple stays the same keeps its original bytes, while
      // the byte form returns the rounded round trip. Those pixels are left out of the comparison;
      // without hue settings all pixels must agree.
      const bool keepsBytes = hue;
      if (!same || !keepsBytes) {
        ASSERT_EQ(px[i].b, one.b) << i;
        ASSERT_EQ(px[i].g, one.g) << i;
        ASSERT_EQ(px[i].r, one.r) << i;
      }
      ASSERT_EQ(px[i].a, s.a);
      changed += std::memcmp(&px[i], &s, 4) != 0;
      if (mask[i].b == 0) {
        ASSERT_EQ(std::memcmp(&masked[i], &s, 4), 0) << "masked-out pixel rewritten " << i;
      }
    }
    // This guards against a pass in which the equaliser did nothing: more than a quarter of the
    // pixels must differ from the input.
    EXPECT_GT(changed, px.size() / 4);
  }
}

// A configuration file in a folder of its own, the path in UTF-8.
class EqualizerFile {
 public:
  EqualizerFile() {
    char folder[] = "/tmp/vekz-equaliser-XXXXXX";
    // mkdtemp replaces the X characters in the local array itself, so the array must be writable
    // and is copied into the member before it goes out of scope.
    m_Folder = mkdtemp(folder) ? folder : "/tmp";
    m_Path = m_Folder + "/\xc3\xa9galiseur.txt";
  }
  ~EqualizerFile() {
    // The file goes first because rmdir removes a directory only when it is empty.
    std::remove(m_Path.c_str());
    rmdir(m_Folder.c_str());
  }
  const char* Write(const std::string& text) {
    // Opening truncates, so each text replaces the one before. The stream is a temporary that
    // closes at the end of this statement, so the text is on disk before the path is returned. The
    // pointer stays valid as long as this object lives.
    std::ofstream(m_Path, std::ios::binary) << text;
    return m_Path.c_str();
  }

 private:
  std::string m_Folder, m_Path;
};

struct TextCase {
  const char* name;
  std::string text;
  // An error status does not mean that nothing was applied: good lines before and after a bad one
  // still take effect, so the cells are checked whatever the status.
  int16_t status;
  // Cells expected away from the identity, and cells expected still the identity:
  // kind ('H', 'S', 'V'), row, cell.
  std::vector<std::tuple<char, int, int>> set, unset;
};

// Any kind other than 'H' and 'S' selects the value table. Nothing is bounds-checked, so an 'H'
// row must stay below 16 and the others below 32.
const VekZPGEqualizer::Cell& CellOf(const VekZPGEqualizer& eq, char kind, int row, int cell) {
  return kind == 'H' ? eq.m_HTbl[row][cell] : (kind == 'S' ? eq.m_STbl[row][cell] : eq.m_VTbl[row][cell]);
}

std::vector<TextCase> TextCases() {
  // The comment has 601 characters before its newline. A read of 511 leaves 90 letters x without
  // the leading semicolon: inside a section they are a bad line, outside one they are ignored like
  // any stray line.
  const std::string longComment = ";" + std::string(600, 'x') + "\n";
  // A line whose range lies partly outside the cells is refused as a whole: "15 16" leaves row 15
  // untouched, whereas the configuration calls clip such a range. A header met inside a section
  // does not switch sections, so the line after it still goes to the first one.
  return {
      {"sections, comments, case, no [END]",
       "; equaliser\n\n[htbl] hue\n; inside\n2 3 1.5 1.5 1 1 127 127 trailing text\n[END]\n"
       "stray line\n[VTbl]\n0 0 0.5 0.5 1 1 127 127\n",
       0, {{'H', 2, 0}, {'H', 3, 15}, {'V', 0, 7}}, {{'H', 4, 0}, {'S', 0, 0}}},
      {"repeated sections",
       "[STBL]\n1 1 1.5 1.5 1 1 127 127\n[END]\n[STBL]\n9 9 0.7 0.7 1 1 127 127\n[END]\n", 0,
       {{'S', 1, 0}, {'S', 9, 15}}, {{'S', 2, 0}}},
      {"a section header inside a section is a bad line",
       "[HTBL]\n[VTBL]\n1 1 1.5 1.5 1 1 127 127\n", -10005, {{'H', 1, 0}}, {{'V', 1, 0}}},
      {"short line, good lines before and after",
       "[VTBL]\n1 1 1.5 1.5 1 1 127 127\n2 2 1.5 1.5\n3 3 1.5 1.5 1 1 127 127\n", -10005,
       {{'V', 1, 0}, {'V', 3, 0}}, {{'V', 2, 0}}},
      {"the rest of a line past 511 characters is the next line", "[VTBL]\n" + longComment, -10005, {}, {}},
      {"a long comment outside a section", longComment + "[VTBL]\n5 5 2 2 1 1 127 127\n", 0, {{'V', 5, 0}}, {}},
      {"rows outside the cells", "[HTBL]\n15 16 2 2 1 1 127 127\n-1 0 2 2 1 1 127 127\n[VTBL]\n31 32 2 2 1 1 127 127\n",
       -10005, {}, {{'H', 15, 0}, {'H', 0, 0}, {'V', 31, 0}}},
      {"negative and non-finite exponents",
       "[STBL]\n0 0 -0.5 1 1 1 127 127\n1 1 nan 1 1 1 127 127\n2 2 1 1 1 inf 127 127\n3 3 1.2 1 1 1 127 127\n",
       -10005, {{'S', 3, 0}}, {{'S', 0, 0}, {'S', 1, 0}, {'S', 2, 0}}},
  };
}

void CheckCells(const VekZPGEqualizer& eq, const TextCase& c) {
  for (const auto& [k, r, i] : c.set) EXPECT_FALSE(CellOf(eq, k, r, i).m_bIdentity) << c.name << " " << k << r;
  for (const auto& [k, r, i] : c.unset) EXPECT_TRUE(CellOf(eq, k, r, i).m_bIdentity) << c.name << " " << k << r;
}

// Every text case, then the numbers of one line.
void ReadEveryText() {
  EqualizerFile file;
  for (const TextCase& c : TextCases()) {
    // Cells accumulate over calls, so each text needs a fresh equaliser; otherwise the cells
    // expected to be untouched could carry settings from an earlier case.
    VekZPGEqualizer eq;
    EXPECT_EQ(eq.ReadConfiguration(file.Write(c.text), 255), c.status) << c.name;
    CheckCells(eq, c);
  }
  VekZPGEqualizer eq;
  // The exponent pairs and the level all differ, so numbers read in the wrong order or cut at the
  // decimal point would show.
  EXPECT_EQ(eq.ReadConfiguration(file.Write("[VTBL]\n0 0 0.8 0.8 1.25 1.25 100 100\n"), 255), 0);
  EXPECT_DOUBLE_EQ(eq.m_VTbl[0][0].m_Gamma1, 0.8);
  EXPECT_DOUBLE_EQ(eq.m_VTbl[0][0].m_Gamma2, 1.25);
  EXPECT_EQ(eq.m_VTbl[0][0].m_Level, 100);
}

TEST(PGEqualizerText, ReadsTheConfigurationText) {
  ReadEveryText();
}

// Numbers stay in the C locale when the process's locale writes decimals with a comma.
TEST(PGEqualizerText, CommaDecimalLocaleReadsTheSameNumbers) {
  struct Restore {
    // The name is copied into a string because a later setlocale call may overwrite the buffer it
    // returned. The destructor restores the locale on every way out, including the early returns
    // of the skip and the fatal assertion.
    std::string was = setlocale(LC_NUMERIC, nullptr);
    ~Restore() { setlocale(LC_NUMERIC, was.c_str()); }
  } restore;
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8") && !setlocale(LC_NUMERIC, "de_DE.utf8"))
    TAVRIN_SKIP_OR_FAIL("no de_DE locale: the comma-decimal reading is not judged");
  // Checks that the C library really reads a comma here; without that, the reading below would
  // pass without having tested anything.
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5) << "the locale does not take a comma";
  ReadEveryText();
}

// Every form of Convert against the numpy model (model/pge_model.py) for tables configured
// at random through the configuration calls: a few kinds at a time, so that each branch of
// the 32-bit form (saturation and value only, one kind skipped, all three) is taken.
struct PGEModelCall {
  char kind;
  int32_t first, last;
  // The a pair is the first exponent at cells 0 and 15, the b pair the second; the members follow
  // the parameter order of the configuration calls.
  double a0, a15, b0, b15;
  int32_t l0, l15;
  uint16_t strength;
};

std::vector<PGEModelCall> RandomPGECalls(std::mt19937& random, const std::string& kinds) {
  std::vector<PGEModelCall> calls;
  std::uniform_real_distribution<double> exponent(0.25, 4.0);
  // One exponent in five is exactly 1, which a continuous distribution would practically never
  // give.
  auto anExponent = [&] { return random() % 5 == 0 ? 1.0 : exponent(random); };
  for (char kind : kinds) {
    const int32_t rows = kind == 'H' ? 16 : 32;
    const int n = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < n; ++k) {
      PGEModelCall c;
      c.kind = kind;
      c.first = static_cast<int32_t>(random() % rows);
      // The range is kept inside the table because the calls clip an outside range while the text
      // refuses the line, and the test expects both to give the same equaliser.
      c.last = std::min<int32_t>(rows - 1, c.first + static_cast<int32_t>(random() % 12));
      c.a0 = anExponent();
      c.a15 = anExponent();
      c.b0 = anExponent();
      c.b15 = anExponent();
      if (random() % 4 == 0) c.a0 = c.a15 = 1.0;  // the contrast curve alone
      if (random() % 4 == 0) c.b0 = c.b15 = 1.0;  // the gamma curve alone
      c.l0 = static_cast<int32_t>(random() % 256);
      c.l15 = static_cast<int32_t>(random() % 256);
      static const uint16_t strengths[] = {0, 1, 64, 128, 200, 255};
      c.strength = random() % 3 == 0 ? static_cast<uint16_t>(1 + random() % 255) : strengths[random() % 6];
      // This must stay after the lines above, which may have set a0 to 1 or the strength to 0. An
      // exponent of 0.5 or 2 at full strength surely clears the kind's identity flag, which the
      // test checks.
      if (k == 0) {  // the kind surely leaves the identity
        c.a0 = exponent(random) < 1.0 ? 0.5 : 2.0;
        c.strength = 255;
      }
      calls.push_back(c);
    }
  }
  return calls;
}

TEST(PGEqualizerModel, EveryConvertFormEqualsTheModel) {
  const char* python = tavrintest::NumpyPython();
  if (!python) TAVRIN_SKIP_OR_FAIL("python3 with numpy: the equaliser model cannot run");
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/vekz_pge_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  std::mt19937 random(63);
  const std::vector<std::string> kindSets = {"SV", "VS", "H", "S", "V", "HS", "HV", "HSV", "SVH", "HSV"};
  struct Case {
    std::string prefix;
    std::vector<_VEKZPIXEL32> convert, convertm, sv, svm;
    std::vector<_VEKZPIXEL24> p24;
  };
  std::vector<Case> cases;
  std::string caseFiles;
  for (size_t k = 0; k < kindSets.size(); ++k) {
    VekZPGEqualizer eq;
    VekZPGEqualizer fromText;  // the same calls, each as a one-line configuration text
    Case c;
    c.prefix = folder + "/case" + std::to_string(k);
    std::string text;
    for (const PGEModelCall& call : RandomPGECalls(random, kindSets[k])) {
      // All three configuration calls share one signature, so a member pointer picks the one for
      // this kind.
      auto set = call.kind == 'H'   ? &VekZPGEqualizer::SetHconfiguration
                 : call.kind == 'S' ? &VekZPGEqualizer::SetSconfiguration
                                    : &VekZPGEqualizer::SetVconfiguration;
      ASSERT_EQ((eq.*set)(call.first, call.last, call.a0, call.a15, call.b0, call.b15, call.l0, call.l15,
                          call.strength),
                0);
      char line[256];
      // Seventeen significant digits bring a double back exactly, so the model and the text reader
      // work with the same exponents as the direct call.
      std::snprintf(line, sizeof line, "CFG %c %d %d %.17g %.17g %.17g %.17g %d %d %u\n", call.kind, call.first,
                    call.last, call.a0, call.a15, call.b0, call.b15, call.l0, call.l15, call.strength);
      text += line;
      std::snprintf(line, sizeof line, "[%cTBL]\n%d %d %.17g %.17g %.17g %.17g %d %d\n", call.kind, call.first,
                    call.last, call.a0, call.a15, call.b0, call.b15, call.l0, call.l15);
      const std::string one = c.prefix + ".cfg";
      ASSERT_TRUE(tavrintest::WriteFileText(one, line));
      // The strength is not part of the text and is passed here. Each call overwrites the same
      // file, and the settings add up in fromText in the same order as in eq.
      ASSERT_EQ(fromText.ReadConfiguration(one.c_str(), call.strength), 0);
    }
    // A flag must still be set exactly when its kind is absent from the set; otherwise the case
    // would exercise another branch than its name says.
    for (const auto& [flag, kind] : {std::pair{eq.m_bHIdentity, 'H'}, {eq.m_bSIdentity, 'S'}, {eq.m_bVIdentity, 'V'}})
      ASSERT_EQ(flag, kindSets[k].find(kind) == std::string::npos) << kindSets[k] << " " << kind;
    // Random pixels, then the band edges: every grey, and saturation, value and hue at and
    // beyond the last band.
    auto px = RandomRun(20000, static_cast<uint32_t>(100 + k));
    for (int v = 0; v < 256; ++v) px.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), 9});
    // Level 239 is the last that blends band 14 with band 15, and 240 is the first where band 15
    // stands on both sides. All 256 hues are run through, which includes the wrap from band 31 to
    // band 0.
    for (int h = 0; h < 256; ++h)
      for (int sv : {239, 240, 255}) {
        const _VEKZPIXEL32 edge = PixelOf(h, sv, 255);
        px.push_back(edge);
        px.push_back(PixelOf(h, 255, sv));
      }
    auto mask = RandomRun(px.size(), static_cast<uint32_t>(200 + k));
    // About half the mask pixels have an odd green byte and get blue 0, so protected and converted
    // pixels lie mixed together.
    for (auto& m : mask)
      if (m.g & 1) m.b = 0;
    ASSERT_TRUE(tavrintest::WriteFileBytes(c.prefix + ".px", px.data(), px.size() * 4));
    ASSERT_TRUE(tavrintest::WriteFileBytes(c.prefix + ".mask", mask.data(), mask.size() * 4));
    text += "RUN " + c.prefix + ".px " + c.prefix + ".mask " + c.prefix + "\n";
    ASSERT_TRUE(tavrintest::WriteFileText(c.prefix + ".txt", text));
    caseFiles += " '" + c.prefix + ".txt'";
    const int32_t n = static_cast<int32_t>(px.size());
    // The forms convert in place, so each one needs its own copy of the same input.
    c.convert = c.convertm = c.sv = c.svm = px;
    EXPECT_EQ(eq.Convert(c.convert.data(), n, nullptr), 0);
    EXPECT_EQ(eq.Convert(c.convertm.data(), n, mask.data()), 0);
    eq.ConvertSV(c.sv.data(), n, nullptr);
    eq.ConvertSV(c.svm.data(), n, mask.data());
    for (const auto& p : px) c.p24.push_back(eq.Convert(_VEKZPIXEL24{p.b, p.g, p.r}));
    auto viaText = px;
    EXPECT_EQ(fromText.Convert(viaText.data(), n, mask.data()), 0);
    EXPECT_TRUE(SamePixels(viaText, c.convertm)) << kindSets[k] << ": the configuration text differs from the calls";
    cases.push_back(std::move(c));
  }
  // One run of the model handles all the cases, so Python and numpy are loaded once. It writes its
  // results next to each case's prefix, where they are read back below.
  const std::string command =
      std::string(python) + " '" TAVRIN_SOURCE_DIR "/VekZ/color/tests/model/pge_model.py'" + caseFiles;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Returns an empty string when the bytes agree. The sizes are compared first so that model[i]
  // stays in range, and the message shows the whole pixel: with 4-byte pixels, a difference at
  // byte 10 prints bytes 8 to 11 as pixel 2.
  auto firstDifference = [](const void* ours, size_t size, const std::vector<uint8_t>& model, size_t pixel) {
    if (model.size() != size) return std::string("model wrote ") + std::to_string(model.size()) + " bytes";
    for (size_t i = 0; i < size; ++i)
      if (static_cast<const uint8_t*>(ours)[i] != model[i]) {
        const size_t at = i / pixel * pixel;
        std::string what = "pixel " + std::to_string(i / pixel) + ": ours";
        for (size_t j = at; j < at + pixel; ++j) what += " " + std::to_string(static_cast<const uint8_t*>(ours)[j]);
        what += ", model";
        for (size_t j = at; j < at + pixel; ++j) what += " " + std::to_string(model[j]);
        return what;
      }
    return std::string();
  };
  for (const Case& c : cases) {
    const std::pair<const char*, const std::vector<_VEKZPIXEL32>*> runs[] = {
        {".convert", &c.convert}, {".convertm", &c.convertm}, {".sv", &c.sv}, {".svm", &c.svm}};
    for (const auto& [suffix, run] : runs) {
      EXPECT_EQ(firstDifference(run->data(), run->size() * 4, tavrintest::ReadFileBytes(c.prefix + suffix), 4), "")
          << c.prefix << suffix;
    }
    // The pixels are compared as raw bytes, three to a pixel, which relies on _VEKZPIXEL24 having
    // no padding.
    EXPECT_EQ(firstDifference(c.p24.data(), c.p24.size() * 3, tavrintest::ReadFileBytes(c.prefix + ".p24"), 3), "")
        << c.prefix << ".p24";
  }
}

}  // namespace
