// The NxN filter: its three computation forms against the numpy model of the reference sums
// (random kernels, both depths, every alpha code and rule, small and large divisors), and the
// documented cases: the default kernel's v - 1, the reciprocal's 999, size limits, the pixel
// area, alpha masks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSkip.h"
#include "VekFNxN.h"

namespace {

// A filter whose form can be chosen: the lists are built as usual, then flags are cleared.
class NxNProbe : public VekFNxN {
 public:
  // Has to be set before the filter is run, because the override below reads it while the lists
  // are being made up.
  Form want = kFormMostHighSpeed;
  int16_t MakeUpHighSpeedFilterParam() override {
    // The base goes first because it sets the flags that are then cleared. Flags are only ever
    // taken away here, so a kernel that does not qualify for a fast form cannot be forced into it;
    // the tests therefore ask CurrentForm what was really used.
    VekFNxN::MakeUpHighSpeedFilterParam();
    if (want == kFormDifference) {
      m_bSuperHighSpeed = 0;
      m_bMostHighSpeed = 0;
    } else if (want == kFormSuperHighSpeed) {
      m_bMostHighSpeed = 0;
    }
    return 0;
  }
  // Reads the flag that the probe itself clears for kFormDifference, so the answer says something
  // about the kernel only when another form was asked for.
  bool ListsComplete() const { return m_bSuperHighSpeed != 0; }
  int32_t ListLength() const { return m_nList; }
  int32_t Plus() const { return m_nPlusCount; }
  int32_t Minus() const { return m_nMinusCount; }
  int32_t Other() const { return m_nOtherCount; }
};

// Samples are 16-bit words, 3 or 4 to a pixel, with rows back to back; the fourth word is alpha.
struct NxNImage {
  int32_t width = 0, height = 0, words = 3;
  uint8_t alpha = 0;
  std::vector<uint16_t> samples;  // height * width * words
};

struct NxNSource {
  const NxNImage* image = nullptr;
  int32_t next = 0;
  int32_t failAt = -1;  // line whose read fails with -77
  static int16_t Read(void* context, void* line) {
    NxNSource* s = static_cast<NxNSource*>(context);
    // Comes before the end check and does not move on, so every further read of that line fails in
    // the same way. The default of -1 never matches, as next starts at 0 and only grows.
    if (s->next == s->failAt) return -77;
    if (s->next >= s->image->height) return -1;
    // Counted in words, which is why the copy below takes row * 2 bytes.
    const size_t row = static_cast<size_t>(s->image->width) * s->image->words;
    std::memcpy(line, s->image->samples.data() + row * static_cast<size_t>(s->next++), row * 2);
    return 0;
  }
};

_VekFImageInfo NxNRecord(const NxNImage& image) {
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = image.width;
  info.height = info.image_height = image.height;
  // 3 words give 48 bits and 4 words give 64, the two depths this filter is run with.
  info.bits = image.words * 16;
  info.alpha = image.alpha;
  return info;
}

// Runs the filter over every line; the open status in *status when it fails.
std::vector<uint16_t> RunNxN(VekFNxN& f, const NxNImage& image, const _VekFNxNParam* p, int16_t* status = nullptr) {
  const _VekFImageInfo info = NxNRecord(image);
  NxNSource source{&image, 0};
  int16_t st = f.Init(nullptr);
  // Open takes a non-const record, hence the cast. A null p goes through as it is and selects the
  // default kernel.
  if (st == 0) st = f.Open(&info, nullptr, &NxNSource::Read, const_cast<_VekFNxNParam*>(p));
  std::vector<uint16_t> out(image.samples.size());
  const size_t row = static_cast<size_t>(image.width) * image.words;
  // Lines are asked for strictly from top to bottom, and the first failure ends the loop with its
  // status kept in st.
  for (int32_t y = 0; st == 0 && y < image.height; ++y) st = f.GetLine(&source, out.data() + row * static_cast<size_t>(y));
  f.Close();
  f.End();
  if (status != nullptr) *status = st;
  // A failed run gives an empty vector, so callers that pass no status still notice it when they
  // compare or check the size.
  if (st != 0) out.clear();
  return out;
}

// Every word gets the value, alpha included.
NxNImage NxNConstant(int32_t w, int32_t h, int32_t words, uint16_t value, uint8_t alpha = 0) {
  NxNImage image;
  image.width = w;
  image.height = h;
  image.words = words;
  image.alpha = alpha;
  image.samples.assign(static_cast<size_t>(w) * h * words, value);
  return image;
}

// ---- Model comparison ----

struct NxNModelCase {
  _VekFNxNParam param;
  NxNImage image;
};

// Everything goes to the model as 32-bit integers in the machine's own byte order, the 16-bit
// samples too.
void NxNPut(std::ofstream& f, int32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }

// The model's outputs for every case, one vector each; empty when the model failed.
std::vector<std::vector<uint16_t>> NxNModel(const std::vector<NxNModelCase>& cases, const std::string& tag) {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/linefilters_nxn_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  const std::string in = folder + "/" + tag + ".in", out = folder + "/" + tag + ".out";
  {
    // The braces around this stream matter: it is closed and flushed at their end, before the
    // model is started to read the file.
    std::ofstream f(in, std::ios::binary);
    for (const NxNModelCase& c : cases) {
      const _VekFNxNParam& p = c.param;
      // Nine header words in the order the model expects, then size * size coefficients and the
      // samples. Coefficients outside the kernel's size are not sent.
      for (int32_t v : {p.size, p.divisor, p.offset, p.multiplier, int32_t{p.alpha_rule}, c.image.words,
                        int32_t{c.image.alpha}, c.image.width, c.image.height})
        NxNPut(f, v);
      for (int32_t r = 0; r < p.size; ++r)
        for (int32_t k = 0; k < p.size; ++k) NxNPut(f, p.coef[r][k]);
      for (uint16_t v : c.image.samples) NxNPut(f, v);
    }
  }
  // Removes the output of an earlier run, which could otherwise be read as this run's result if
  // the model wrote nothing.
  std::remove(out.c_str());
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/linefilters/effects/tests/model/nxn_model.py' '" + in + "' '" + out + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<std::vector<uint16_t>> results;
  for (const NxNModelCase& c : cases) {
    std::vector<uint16_t> v(c.image.samples.size());
    for (uint16_t& s : v) {
      int32_t x = 0;
      // A file that ends early discards everything, so the caller's count of cases fails instead
      // of a partial comparison passing.
      if (!f.read(reinterpret_cast<char*>(&x), 4)) return {};
      s = static_cast<uint16_t>(x);
    }
    results.push_back(std::move(v));
  }
  return results;
}

// Kernels: rows that are runs of +1 or -1 (few differences), runs of other values, a disc
// with a heavy centre, or dense random values (more than 252 differences from N = 16 on).
_VekFNxNParam NxNRandomKernel(std::mt19937& rng, int32_t n, int kind) {
  VekFNxN maker;
  _VekFNxNParam p;
  maker.MakeDefaultParam(&p);
  // Clears the default kernel's coefficient, which would otherwise stay as a stray value in
  // kernels whose rows do not overwrite it.
  p.coef[1][1] = 0;
  p.size = n;
  // The filter cuts size down to max_size, so the limit is raised to let every tested size
  // through.
  p.max_size = 63;
  // Both bounds are included. The generator is held by reference, so each kernel continues the
  // caller's sequence and a change in the number of draws alters all later cases.
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const int32_t c = n / 2;
  for (int32_t r = 0; r < n; ++r) {
    if (kind == 3) {
      for (int32_t k = 0; k < n; ++k) p.coef[r][k] = pick(-6, 6);
      continue;
    }
    // Since b is drawn from a upwards, the run holds at least one column.
    const int32_t a = pick(0, n - 1), b = pick(a, n - 1);
    const int32_t value = kind == 0 ? (pick(0, 1) != 0 ? 1 : -1) : (kind == 1 ? pick(-4, 4) : -1);
    // For kind 2 the value is -1 inside a diamond around the centre, cut to the columns a to b,
    // and 0 elsewhere. With n = 5 and c = 2, row 0 allows only column 2, row 1 columns 1 to 3 and
    // row 2 all five.
    for (int32_t k = a; k <= b; ++k) p.coef[r][k] = kind == 2 ? (std::abs(k - c) + std::abs(r - c) <= c ? -1 : 0) : value;
  }
  // Set after the rows, which could otherwise overwrite the centre.
  if (kind == 2) p.coef[c][c] = pick(20, 600);
  return p;
}

// 13 sizes times 4 kinds give 52 cases, each run in three forms against one set of model results.
// The settings come from index with different moduli, so they combine in many ways without a loop
// for each.
TEST(NxNForms, EveryFormEqualsTheModelOfTheReferenceSums) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  }
  std::mt19937 rng(6302);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  const int32_t sizes[] = {3, 4, 5, 6, 7, 9, 12, 17, 21, 25, 33, 47, 63};
  const int32_t divisors[] = {1, 2, 25, 96, 512, 513, 2000, 40000};
  const uint8_t alphas[] = {0, 3, 4, 5};
  std::vector<NxNModelCase> cases;
  int index = 0;
  for (int32_t n : sizes)
    for (int kind = 0; kind < 4; ++kind, ++index) {
      NxNModelCase mc;
      mc.param = NxNRandomKernel(rng, n, kind);
      mc.param.divisor = divisors[index % 8];
      mc.param.multiplier = (index % 3 == 0) ? 3 : ((index % 7 == 0) ? -2 : 1);
      mc.param.offset = (index % 5 == 0) ? -150 : ((index % 5 == 1) ? 300 : 0);
      mc.param.alpha_rule = static_cast<uint8_t>(index % 4);
      // Index modulo 4 is also the kernel kind. Kinds 0 and 2 therefore go with 3 words and kinds
      // 1 and 3 with 4 words, and a change to the loops changes this pairing.
      mc.image.words = (index % 2 == 0) ? 3 : 4;
      // Index 1 takes code 0, index 3 code 3, index 5 code 4 and index 7 code 5, then it starts
      // again.
      mc.image.alpha = mc.image.words == 4 ? alphas[(index / 2) % 4] : 0;
      // Lines narrower than the kernel as well as lines with an inside part.
      mc.image.width = (index % 6 == 5) ? pick(1, n) : n + pick(4, 16);
      // With only 2 to 6 lines, the larger kernels reach past the top and the bottom of the image
      // at once.
      mc.image.height = pick(2, 6);
      const size_t count = static_cast<size_t>(mc.image.width) * mc.image.height * mc.image.words;
      const bool lowAlpha = index % 9 == 4;  // weights of 0 everywhere
      for (size_t i = 0; i < count; ++i) {
        // Outside the lowAlpha cases about a quarter of the alpha words are drawn from 0 to 63, so
        // pixels of weight 0 lie among weighted ones.
        const bool alphaWord = mc.image.words == 4 && i % 4 == 3;
        mc.image.samples.push_back(static_cast<uint16_t>(
            alphaWord ? (lowAlpha ? pick(0, 63) : (pick(0, 3) == 0 ? pick(0, 63) : pick(0, 65535))) : pick(0, 65535)));
      }
      cases.push_back(std::move(mc));
    }
  const std::vector<std::vector<uint16_t>> expected = NxNModel(cases, "forms");
  ASSERT_EQ(expected.size(), cases.size()) << "the numpy model failed";
  // Count the runs that really used a fast form. Without them the test could pass with every
  // kernel falling back to the difference form.
  int checkedFast = 0, checkedMost = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const NxNModelCase& mc = cases[i];
    for (VekFNxN::Form form : {VekFNxN::kFormDifference, VekFNxN::kFormSuperHighSpeed, VekFNxN::kFormMostHighSpeed}) {
      NxNProbe f;
      f.want = form;
      int16_t status = 0;
      const std::vector<uint16_t> got = RunNxN(f, mc.image, &mc.param, &status);
      ASSERT_EQ(status, 0);
      // The form actually used: a kernel of more than 252 differences (or N <= 4) has only the
      // difference form, and 64-bit lines never use the split lists.
      const VekFNxN::Form used = f.CurrentForm();
      // Falling back is accepted only for a small kernel or incomplete lists. The comparison is
      // skipped because the first form of the loop has already checked the difference form on this
      // case.
      if (form != VekFNxN::kFormDifference && used == VekFNxN::kFormDifference) {
        EXPECT_TRUE(mc.param.size <= 4 || !f.ListsComplete()) << "case " << i;
        continue;
      }
      // The result is still compared below, as a further run of the form that took over.
      if (form == VekFNxN::kFormMostHighSpeed && mc.image.words == 4) {
        EXPECT_EQ(used, VekFNxN::kFormSuperHighSpeed);
      }
      // Adds 1 when the condition holds; a run in the most high speed form counts in both totals.
      checkedFast += used != VekFNxN::kFormDifference;
      checkedMost += used == VekFNxN::kFormMostHighSpeed;
      ASSERT_EQ(got, expected[i]) << "case " << i << " N " << mc.param.size << " words " << mc.image.words << " alpha "
                                  << int{mc.image.alpha} << " divisor " << mc.param.divisor << " form " << used;
    }
  }
  EXPECT_GT(checkedFast, 20);
  EXPECT_GT(checkedMost, 8);
}

// ---- The documented cases ----

TEST(NxNCases, DefaultKernelTakesOneFromEveryValueAboveZero) {
  NxNImage image = NxNConstant(5, 3, 3, 0);
  // Includes 0, the one value that must not go down, and both ends of the word range.
  const uint16_t values[] = {0, 1, 2, 1000, 4087, 65535};
  for (size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = values[i % 6];
  VekFNxN f;
  const std::vector<uint16_t> out = RunNxN(f, image, nullptr);
  ASSERT_EQ(out.size(), image.samples.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], image.samples[i] == 0 ? 0 : image.samples[i] - 1) << i;
  // The reciprocal falls one short on positive values even with divisor 1, which is where the
  // default kernel's v - 1 comes from. The largest int must not overflow, and negative values come
  // out exact.
  EXPECT_EQ(VekFNxN::Quotient(1, 1), 0);
  EXPECT_EQ(VekFNxN::Quotient(2147483647, 1), 2147483646);
  EXPECT_EQ(VekFNxN::Quotient(-5, 1), -5);
}

TEST(NxNCases, FiveByFiveMeanOfAThousandIsNineHundredNinetyNineInEveryForm) {
  // The exact mean would be 25000 / 25 = 1000; the reciprocal gives one less, and all forms have
  // to agree on it.
  EXPECT_EQ(VekFNxN::Quotient(25000, 25), 999);
  VekFNxN maker;
  _VekFNxNParam p;
  maker.MakeDefaultParam(&p);
  p.size = 5;
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t k = 0; k < 5; ++k) p.coef[r][k] = 1;
  p.divisor = 25;
  for (VekFNxN::Form form : {VekFNxN::kFormDifference, VekFNxN::kFormSuperHighSpeed, VekFNxN::kFormMostHighSpeed})
    for (int32_t words : {3, 4}) {
      NxNProbe f;
      f.want = form;
      const std::vector<uint16_t> out = RunNxN(f, NxNConstant(12, 4, words, 1000), &p);
      ASSERT_FALSE(out.empty());
      // Each of the five rows of ones has two differences, one where the run starts and one after
      // it ends: 5 * 2 = 10. All are +1 or -1, so the plus and minus counts make up the whole
      // list.
      EXPECT_EQ(f.ListLength(), 10);
      EXPECT_EQ(f.Plus() + f.Minus(), 10);
      for (size_t i = 0; i < out.size(); ++i)
        if (words == 3 || i % 4 != 3) {
          ASSERT_EQ(out[i], 999) << "form " << form << " words " << words;
        }
    }
}

// The third column is the size really used. Sizes below 3 become 3, a limit of 2 is itself raised
// to 3, and neither size nor limit goes beyond 63.
TEST(NxNCases, SizesAreLimitedAndGiveThePixelArea) {
  struct SizeCase {
    int32_t size, maxSize, n;
  };
  const SizeCase cases[] = {{0, 21, 3}, {1, 21, 3}, {2, 21, 3}, {4, 21, 4}, {40, 21, 21}, {70, 100, 63},
                            {9, 2, 3}, {63, 63, 63}, {64, 64, 63}};
  for (const SizeCase& c : cases) {
    VekFNxN f;
    _VekFNxNParam p;
    f.MakeDefaultParam(&p);
    p.size = c.size;
    p.max_size = c.maxSize;
    const _VEKZRECT area = f.GetFilterEffectPixelArea(nullptr, &p);
    // Right and bottom are exclusive, so right - left is always N. For N = 3 the area runs from -1
    // to 2, for N = 4 from -2 to 2.
    EXPECT_EQ(area.left, -(c.n / 2)) << c.size;
    EXPECT_EQ(area.top, -(c.n / 2));
    EXPECT_EQ(area.right, c.n - c.n / 2);
    EXPECT_EQ(area.bottom, c.n - c.n / 2);
    // The window is as high as the kernel: the first GetLine reads N - N / 2 lines.
    NxNImage image = NxNConstant(4, 80, 3, 500);
    NxNSource source{&image, 0};
    const _VekFImageInfo info = NxNRecord(image);
    ASSERT_EQ(f.Open(&info, nullptr, &NxNSource::Read, &p), 0);
    std::vector<uint16_t> line(12);
    ASSERT_EQ(f.GetLine(&source, line.data()), 0);
    // For N = 3 that is 2 lines, for N = 63 it is 32, so the 80 lines of the image are enough for
    // every case.
    EXPECT_EQ(source.next, c.n - c.n / 2) << c.size;
    f.Close();
  }
  VekFNxN f;
  const _VEKZRECT area = f.GetFilterEffectPixelArea(nullptr, nullptr);
  EXPECT_EQ(area.left, -1);
  EXPECT_EQ(area.right, 2);
}

TEST(NxNCases, DepthsScanInfoAndCallbackFailures) {
  VekFNxN f;
  // Starts from -1 in both fields, so the values checked below must have been written by Init.
  _VekFInfo info{-1, -1};
  EXPECT_EQ(f.Init(&info), 0);
  EXPECT_EQ(info.scan, 0);
  EXPECT_EQ(info.param_bytes, 16136);
  EXPECT_EQ(f.Scan(nullptr, nullptr, nullptr, nullptr, 0), VEKF_ERR_NOT_SUPPORTED);
  for (int32_t bits : {8, 24, 32, 112}) {
    EXPECT_EQ(f.IsSupportedPixelBits(bits), VEKF_ERR_PIXEL_BITS);
    _VekFImageInfo src;
    VekFBase::VekFImageInfoInit(&src);
    src.width = src.height = 4;
    src.bits = bits;
    EXPECT_EQ(f.Open(&src, nullptr, &NxNSource::Read, nullptr), VEKF_ERR_PIXEL_BITS);
  }
  NxNImage image = NxNConstant(6, 6, 3, 9);
  NxNSource source{&image, 0, 3};
  const _VekFImageInfo src = NxNRecord(image);
  _VekFImageInfo dst{};
  ASSERT_EQ(f.Open(&src, &dst, &NxNSource::Read, nullptr), 0);
  EXPECT_EQ(dst.width, 6);
  std::vector<uint16_t> line(18);
  int16_t status = 0;
  for (int y = 0; y < 6 && status == 0; ++y) status = f.GetLine(&source, line.data());
  EXPECT_EQ(status, -77);
  f.Close();
  // A record below the divisor rule (0) gives quotients of 0 rather than a trap.
  _VekFNxNParam zero;
  f.MakeDefaultParam(&zero);
  zero.divisor = 0;
  VekFNxN g;
  // 4 * 3 pixels of 3 words make 36 zeros. A failed run would give an empty vector and not match.
  EXPECT_EQ(RunNxN(g, NxNConstant(4, 3, 3, 500), &zero), std::vector<uint16_t>(36, 0));
}

TEST(NxNCases, AlphaMasks) {
  VekFNxN maker;
  _VekFNxNParam mean;
  maker.MakeDefaultParam(&mean);
  mean.size = 5;
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t k = 0; k < 5; ++k) mean.coef[r][k] = 1;
  mean.divisor = 25;
  // Alpha alone, keeping the smaller: a square mask shrinks at its edges and never grows.
  NxNImage mask = NxNConstant(16, 16, 4, 3000, 5);
  // An opaque square of 8 by 8 pixels, from 4 to 11 in both directions, in an otherwise
  // transparent image.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) mask.samples[(static_cast<size_t>(y) * 16 + x) * 4 + 3] = (x >= 4 && x < 12 && y >= 4 && y < 12) ? 65535 : 0;
  mean.alpha_rule = 1;
  VekFNxN f;
  std::vector<uint16_t> out = RunNxN(f, mask, &mean);
  ASSERT_EQ(out.size(), mask.samples.size());
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_LE(out[i + 3], mask.samples[i + 3]);
    EXPECT_EQ(out[i], 3000);  // colours untouched
  }
  // At the corner the 5 by 5 window covers only 3 * 3 = 9 opaque pixels of 25, so the mean is far
  // below 65535.
  EXPECT_LT(out[(4 * 16 + 4) * 4 + 3], 65535);   // a corner of the mask shrinks
  // Around pixel 8, 8 the window spans 6 to 10 and lies wholly inside the square.
  EXPECT_EQ(out[(8 * 16 + 8) * 4 + 3], 65534);   // the inside keeps all but the reciprocal's one
  // Colours weighted by alpha with every alpha below 64: every weight is 0, the pixel stays.
  for (uint8_t code : {3, 4}) {
    NxNImage low = NxNConstant(9, 5, 4, 0, code);
    // Alpha takes the values 3, 7 and so on up to 63. The colours differ from word to word, at
    // most 178 * 37 = 6586, so any filtering or shift of a pixel would show.
    for (size_t i = 0; i < low.samples.size(); ++i) low.samples[i] = static_cast<uint16_t>(i % 4 == 3 ? i % 64 : i * 37);
    VekFNxN g;
    EXPECT_EQ(RunNxN(g, low, &mean), low.samples) << int{code};
  }
}

}  // namespace
