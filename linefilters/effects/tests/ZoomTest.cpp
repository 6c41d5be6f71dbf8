// The zoom filter: kernel choice, the copy and nearest kernels, every kernel family against
// the numpy model of its arithmetic, staging by RecursiveOpen, and the pass's life cycle.
#include <memory>

#include <gtest/gtest.h>

#include "VekFZoom.h"
#include "ZoomFixture.h"
#include "TestSkip.h"

namespace {

struct ZoomRun {
  int16_t open = 0;
  int16_t line = 0;  // first failing GetLine status
  int32_t kernel = -1;
  double rx = 0, ry = 0;
  _VekFImageInfo dst{};
  std::vector<int32_t> out;
};

// Opens a zoom over the image and reads every destination line.
ZoomRun RunZoom(const ZoomImage& src, _VekFAreaParam p, bool recursive = false, VekFZoom* zoom = nullptr) {
  VekFZoom local;
  VekFZoom& z = zoom != nullptr ? *zoom : local;
  ZoomSource s;
  s.image = &src;
  const _VekFImageInfo info = ZoomRecord(src);
  ZoomRun r;
  r.open = recursive ? z.RecursiveOpen(&info, &r.dst, &ZoomSource::Read, &p) : z.Open(&info, &r.dst, &ZoomSource::Read, &p);
  if (r.open != 0) return r;
  r.kernel = z.GetKernel();
  r.rx = z.GetRatioX();
  r.ry = z.GetRatioY();
  const size_t samples = static_cast<size_t>(r.dst.width) * (r.dst.bits >= 48 || r.dst.bits == 16 ? r.dst.bits / 16 : r.dst.bits / 8);
  std::vector<unsigned char> line(static_cast<size_t>(r.dst.width) * r.dst.bits / 8);
  for (int32_t y = 0; y < r.dst.height; ++y) {
    // A kernel writes every byte of its line: what was there is not left.
    std::fill(line.begin(), line.end(), static_cast<unsigned char>(0xA5 ^ y));
    r.line = z.GetLine(&s, line.data());
    if (r.line != 0) break;
    const std::vector<int32_t> v = ZoomUnpack(line, r.dst.bits, samples);
    r.out.insert(r.out.end(), v.begin(), v.end());
  }
  z.Close();
  return r;
}

// ---- Kernel choice ----

struct KernelCase {
  int32_t w, h, bits, dw, dh, dstBits;
  uint32_t mode;
  int32_t kernel;  // -1: Open refuses with -1
};

TEST(ZoomKernelChoice, EachPassChoosesItsKernel) {
  const KernelCase cases[] = {
      {10, 10, 24, 10, 10, -1, 4, 0},     // ratio 1 copies even in nearest mode
      {10, 10, 24, 20, 20, -1, 4, 5},     // nearest
      {10, 10, 24, 10, 19, -1, 0, 18},    // 1 across, 0.5 down: an enlargement
      {10, 10, 24, 5, 5, -1, 0, 19},      // exact 2:1
      {11, 10, 24, 5, 5, -1, 0, 11},      // odd width: weighted area
      {10, 10, 32, 20, 20, -1, 2, 3},     // alpha enlargement
      {10, 10, 24, 20, 20, -1, 2, 18},    // alpha mode, three channels: no alpha kernel
      {10, 10, 32, 20, 20, -1, 10, 3},
      {10, 10, 32, 20, 20, -1, 32, 3},
      {10, 10, 32, 5, 5, -1, 2, 9},       // alpha, weighted
      {60, 60, 32, 6, 6, -1, 2, 10},      // alpha, box
      {2000, 2000, 32, 10, 10, -1, 2, 8}, // alpha beyond 32767 source pixels: plain box
      {10, 10, 24, 20, 20, -1, 8, 17},    // linear
      {10, 10, 24, 20, 20, -1, 64, 17},
      {10, 10, 24, 20, 20, -1, 6, 18},    // an unknown mode acts as 0
      {10, 10, 24, 20, 20, 48, 0, 1},     // a 16-bit side
      {10, 10, 48, 20, 20, -1, 0, 1},
      {10, 10, 8, 20, 20, 16, 0, 1},
      {10, 10, 48, 5, 5, -1, 0, 15},
      {60, 60, 48, 6, 6, -1, 0, 16},
      {2000, 2000, 48, 10, 10, -1, 0, 14},
      {10, 10, 64, 5, 5, -1, 0, 14},
      {30, 30, 24, 10, 10, -1, 16, 12},   // coarse: box
      {60, 60, 24, 6, 6, -1, 0, 12},      // beyond 5:1: box
      {30, 30, 8, 10, 10, -1, 0, 7},
      {30, 30, 8, 10, 10, -1, 16, 8},
      {30, 30, 32, 10, 10, -1, 0, 7},     // four channels without alpha mode
      {3000, 2800, 8, 1, 1, -1, 0, 13},   // beyond 0x7FFFFF source pixels: double precision
      {2, 2, 24, 1025, 1025, -1, 0, 18},  // 1024 times still opens
      {2, 2, 24, 1026, 1026, -1, 0, -1},  // beyond: refused
  };
  VekFZoom zoom;  // one object for every pass: each Open chooses afresh
  ZoomSource s;
  for (const KernelCase& c : cases) {
    ZoomImage im;
    im.width = c.w;
    im.height = c.h;
    im.channels = c.bits >= 48 ? c.bits / 16 : c.bits / 8;
    im.wide = c.bits >= 48;
    s.image = &im;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFAreaParam p = ZoomParam(c.dw, c.dh, c.mode, c.dstBits);
    const int16_t status = zoom.Open(&info, nullptr, &ZoomSource::Read, &p);
    if (c.kernel < 0) {
      EXPECT_EQ(-1, status) << c.w << "->" << c.dw;
      EXPECT_EQ(-1, zoom.GetKernel());
    } else {
      EXPECT_EQ(0, status) << c.w << "->" << c.dw << " bits " << c.bits << " mode " << c.mode;
      EXPECT_EQ(c.kernel, zoom.GetKernel()) << c.w << "x" << c.h << "->" << c.dw << "x" << c.dh << " bits " << c.bits
                                            << " mode " << c.mode;
    }
    zoom.Close();
  }
}

// ---- Copy and nearest ----

TEST(ZoomCopy, EqualSizesCopyAndConvertDepths) {
  const ZoomImage rgb = ZoomImage::Random(7, 5, 3, false, 1);
  const ZoomRun same = RunZoom(rgb, ZoomParam(7, 5));
  ASSERT_EQ(0, same.open);
  EXPECT_EQ(0, same.kernel);
  EXPECT_EQ(1.0, same.rx);
  EXPECT_EQ(rgb.samples, same.out);

  const ZoomImage rgba16 = ZoomImage::Random(7, 5, 4, true, 2);
  EXPECT_EQ(rgba16.samples, RunZoom(rgba16, ZoomParam(7, 5)).out);

  // 8 to 16 bits: v x 16 + 7; 16 to 8 bits: v >> 4, 255 from 4080 up.
  ZoomImage white = ZoomImage::Make(2, 1, 3, false);
  white.samples = {255, 0, 128, 1, 254, 255};
  EXPECT_EQ((std::vector<int32_t>{4087, 7, 2055, 23, 4071, 4087}), RunZoom(white, ZoomParam(2, 1, 0, 48)).out);
  ZoomImage gray = ZoomImage::Make(3, 1, 1, false);
  gray.samples = {255, 7, 0};
  EXPECT_EQ((std::vector<int32_t>{4087, 119, 7}), RunZoom(gray, ZoomParam(3, 1, 0, 16)).out);
  ZoomImage high = ZoomImage::Make(2, 1, 3, true);
  high.samples = {4080, 4079, 65535, 4087, 16, 15};
  EXPECT_EQ((std::vector<int32_t>{255, 254, 255, 255, 1, 0}), RunZoom(high, ZoomParam(2, 1, 0, 24)).out);
}

TEST(ZoomCopy, CopyAndNearestStopAfterTheLastLine) {
  const ZoomImage im = ZoomImage::Random(4, 3, 3, false, 3);
  for (uint32_t mode : {0u, 4u}) {
    VekFZoom zoom;
    ZoomSource s;
    s.image = &im;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFAreaParam p = ZoomParam(4, mode == 4 ? 6 : 3, mode);
    ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
    unsigned char line[64];
    for (int32_t y = 0; y < p.dstHeight; ++y) EXPECT_EQ(0, zoom.GetLine(&s, line));
    EXPECT_EQ(-1, zoom.GetLine(&s, line)) << mode;
  }
}

// The nearest kernel keeps its own copy of a line it hands out twice, so a fresh buffer for
// the repeat gets the line too.
TEST(ZoomCopy, NearestRepeatsALineIntoAFreshBuffer) {
  ZoomImage im = ZoomImage::Make(4, 2, 3, false);
  for (size_t i = 0; i < im.samples.size(); ++i) im.samples[i] = static_cast<int32_t>(10 + i);
  for (int32_t dstBits : {24, 48}) {
    VekFZoom zoom;
    ZoomSource s;
    s.image = &im;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFAreaParam p = ZoomParam(8, 4, 4, dstBits);  // ratios 3/7 across, 1/3 down
    ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
    ASSERT_EQ(5, zoom.GetKernel());
    double srcY = 0;  // the kernel's position, by repeated addition
    for (int32_t y = 0; y < 4; ++y, srcY += 1.0 / 3.0) {
      std::vector<unsigned char> line(8 * dstBits / 8, 0xAA);
      ASSERT_EQ(0, zoom.GetLine(&s, line.data()));
      const std::vector<int32_t> got = ZoomUnpack(line, dstBits, 24);
      const int32_t sy = static_cast<int32_t>(srcY);
      double srcX = 0;  // ratio (4 - 1) / (8 - 1) across
      for (int32_t x = 0; x < 8; ++x, srcX += 3.0 / 7.0)
        for (int32_t c = 0; c < 3; ++c) {
          const int32_t v = im.At(static_cast<int32_t>(srcX), sy, c);
          EXPECT_EQ(dstBits == 24 ? v : v * 16 + 7, got[x * 3 + c]) << "line " << y << " pixel " << x;
        }
    }
  }
}

// ---- Every kernel family against the model ----

struct ModelCase {
  const char* name;
  const char* kind;
  int32_t w, h, ch;
  bool wide;
  int32_t dw, dh;
  uint32_t mode;
  int32_t dstBits;
  double ox, oy;
  int32_t kernel;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class ZoomAgainstModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ZoomAgainstModel, LinesEqualTheModel) {
  if (!ZoomModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  const ModelCase& c = GetParam();
  const ZoomImage src = ZoomImage::Random(c.w, c.h, c.ch, c.wide, static_cast<uint32_t>(c.w * 131 + c.dw));
  _VekFAreaParam p = ZoomParam(c.dw, c.dh, c.mode, c.dstBits);
  p.centerX = c.ox;
  p.centerY = c.oy;
  const ZoomRun run = RunZoom(src, p);
  ASSERT_EQ(0, run.open);
  ASSERT_EQ(0, run.line);
  EXPECT_EQ(c.kernel, run.kernel);
  const bool dst8 = run.dst.bits < 48 && run.dst.bits != 16;
  const bool linear = c.mode == 8 || c.mode == 10 || c.mode == 16 || c.mode == 64;
  const std::vector<int32_t> want = ZoomModel::Run(c.kind, src, dst8, c.dw, c.dh, run.rx, run.ry, c.ox, c.oy, linear, c.name);
  ASSERT_EQ(want.size(), run.out.size()) << "the model ran";
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != run.out[i] && wrong++ < 8) {
      const size_t pixel = i / c.ch;
      ADD_FAILURE() << "line " << pixel / c.dw << " pixel " << pixel % c.dw << " channel " << i % c.ch << ": got "
                    << run.out[i] << ", model " << want[i];
    }
  EXPECT_EQ(0u, wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ZoomAgainstModel,
    testing::Values(
        ModelCase{"halve1", "halve", 6, 4, 1, false, 3, 2, 0, -1, 0, 0, 19},
        ModelCase{"halve3", "halve", 6, 4, 3, false, 3, 2, 0, -1, 0, 0, 19},
        ModelCase{"halve4", "halve", 6, 4, 4, false, 3, 2, 0, -1, 0, 0, 19},
        ModelCase{"halve3to48", "halve", 10, 8, 3, false, 5, 4, 0, 48, 0, 0, 19},
        ModelCase{"weighted3", "weighted", 23, 17, 3, false, 7, 5, 0, -1, 0, 0, 11},
        ModelCase{"weighted1", "weighted", 20, 20, 1, false, 9, 7, 0, -1, 0, 0, 7},
        ModelCase{"weighted4to64", "weighted", 19, 13, 4, false, 6, 4, 0, 64, 0, 0, 7},
        ModelCase{"weighted48to24", "weighted", 23, 17, 3, true, 7, 5, 0, 24, 0, 0, 15},
        ModelCase{"weighted48", "weighted", 23, 17, 3, true, 7, 5, 0, -1, 0, 0, 15},
        ModelCase{"weightedNearlyWholeY", "weighted", 17, 17, 3, false, 8, 8, 0, -1, 0, 0.999, 11},
        ModelCase{"weightedFraction", "weighted", 25, 31, 3, false, 11, 9, 0, -1, 0, 0.4, 11},
        ModelCase{"box3", "box", 23, 17, 3, false, 7, 5, 16, -1, 0, 0, 12},
        ModelCase{"box1", "box", 60, 40, 1, false, 7, 5, 0, -1, 0, 0, 8},
        ModelCase{"box48", "box", 60, 40, 3, true, 7, 5, 0, -1, 0, 0, 16},
        ModelCase{"box48to24", "box", 60, 40, 3, true, 7, 5, 0, 24, 0, 0.3, 16},
        ModelCase{"double64", "double", 23, 17, 4, true, 7, 5, 0, -1, 0, 0, 14},
        ModelCase{"double64to32", "double", 23, 17, 4, true, 7, 5, 0, 32, 0, 0.7, 14},
        ModelCase{"alphaWeighted", "alpha_weighted", 23, 17, 4, false, 7, 5, 2, -1, 0, 0, 9},
        ModelCase{"alphaWeightedTo64", "alpha_weighted", 23, 17, 4, false, 7, 5, 2, 64, 0, 0.5, 9},
        ModelCase{"alphaBox", "alpha_box", 60, 40, 4, false, 7, 5, 2, 64, 0, 0, 10},
        ModelCase{"adaptive", "enlarge_l3", 9, 7, 3, false, 23, 19, 0, -1, 0, 0, 18},
        ModelCase{"adaptiveOrigin", "enlarge_l3", 9, 7, 3, false, 23, 19, 0, -1, 0.3, 0.6, 18},
        ModelCase{"adaptiveMixed", "enlarge_l3", 9, 14, 3, false, 17, 7, 0, -1, 0, 0, 18},
        ModelCase{"adaptiveDown", "enlarge_l3", 9, 7, 3, false, 9, 13, 0, -1, 0, 0, 18},
        ModelCase{"adaptiveWide", "enlarge_l3", 2, 5, 1, false, 120, 9, 0, -1, 0, 0, 18},
        ModelCase{"adaptiveShort", "enlarge_l3", 8, 2, 3, false, 15, 7, 0, -1, 0, 0, 18},
        ModelCase{"linear", "enlarge_l1", 9, 7, 3, false, 23, 19, 8, -1, 0, 0, 17},
        ModelCase{"linearWide", "enlarge_l1", 2, 5, 1, false, 120, 9, 8, -1, 0, 0, 17},
        ModelCase{"enlarge48", "enlarge_1", 9, 7, 3, true, 23, 19, 0, -1, 0, 0, 1},
        ModelCase{"enlarge24to48", "enlarge_1", 9, 7, 3, false, 23, 19, 0, 48, 0, 0, 1},
        ModelCase{"enlarge48to24Linear", "enlarge_1", 9, 7, 3, true, 23, 19, 8, 24, 0, 0, 1},
        ModelCase{"alphaEnlarge", "enlarge_3", 9, 7, 4, false, 23, 19, 2, -1, 0, 0, 3},
        ModelCase{"alphaEnlarge64Linear", "enlarge_3", 9, 7, 4, true, 23, 19, 10, -1, 0, 0, 3},
        ModelCase{"alphaEnlargeTo64", "enlarge_3", 9, 7, 4, false, 23, 19, 2, 64, 0.25, 0, 3},
        ModelCase{"alphaEnlarge64To32", "enlarge_3", 9, 7, 4, true, 23, 19, 2, 32, 0, 0, 3}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// ---- Invariants the model does not need ----

// A source of lines all of one value, of any size.
struct FlatSource {
  int32_t bytes = 0;
  int32_t value = 0;
  bool wide = false;
  static int16_t Read(void* context, void* line) {
    const FlatSource* f = static_cast<const FlatSource*>(context);
    if (!f->wide) {
      std::memset(line, f->value, static_cast<size_t>(f->bytes));
    } else {
      const uint16_t v = static_cast<uint16_t>(f->value);
      for (int32_t i = 0; i < f->bytes / 2; ++i) std::memcpy(static_cast<unsigned char*>(line) + 2 * i, &v, 2);
    }
    return 0;
  }
};

struct FlatCase {
  int32_t w, h, bits, dw, dh, dstBits;
  uint32_t mode;
  int32_t kernel;
};

// A flat picture comes out flat through the kernel the zoom picks for it.
void ExpectFlatThroughZoom(const FlatCase& c) {
  const bool wide = c.bits >= 48;
  const int32_t channels = wide ? c.bits / 16 : c.bits / 8;
  FlatSource flat{c.w * c.bits / 8, wide ? 1000 : 77, wide};
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = c.w;
  info.height = c.h;
  info.bits = c.bits;
  _VekFAreaParam p = ZoomParam(c.dw, c.dh, c.mode, c.dstBits);
  VekFZoom zoom;
  _VekFImageInfo out;
  ASSERT_EQ(0, zoom.Open(&info, &out, &FlatSource::Read, &p));
  EXPECT_EQ(c.kernel, zoom.GetKernel());
  const bool dstWide = out.bits >= 48 || out.bits == 16;
  // 8-bit alpha 77 weights the colour by itself: the colour stays, the alpha stays.
  const int32_t expect = wide ? (dstWide ? 1000 : 1000 >> 4) : (dstWide ? 77 * 16 + 7 : 77);
  std::vector<unsigned char> line(static_cast<size_t>(out.width) * out.bits / 8);
  for (int32_t y = 0; y < out.height; ++y) {
    ASSERT_EQ(0, zoom.GetLine(&flat, line.data()));
    const std::vector<int32_t> v = ZoomUnpack(line, out.bits, static_cast<size_t>(out.width) * channels);
    for (int32_t s : v) ASSERT_EQ(expect, s) << "kernel " << c.kernel << " line " << y;
  }
}

TEST(ZoomInvariants, AFlatImageStaysFlatInEveryKernel) {
  const FlatCase cases[] = {{30, 30, 24, 7, 7, -1, 0, 11}, {30, 30, 24, 7, 7, 48, 16, 12}, {60, 60, 48, 6, 6, -1, 0, 16},
                            {20, 20, 48, 7, 7, 24, 0, 15}, {20, 20, 64, 7, 7, -1, 0, 14},  {20, 20, 8, 7, 7, -1, 0, 7},
                            {20, 20, 32, 7, 7, -1, 2, 9},  {7, 7, 24, 30, 30, -1, 0, 18},  {7, 7, 24, 30, 30, 48, 0, 1},
                            {7, 7, 48, 30, 30, -1, 8, 1},  {7, 7, 32, 30, 30, -1, 2, 3}};
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.kernel);
    ExpectFlatThroughZoom(c);
  }
}

// The kernel for more than 2^23 source pixels to a destination pixel: only a picture that
// large takes it.
TEST(ZoomInvariantsFullSize, AFlatImageStaysFlatInTheKernelForHugeAreas) {
  const FlatCase cases[] = {{3000, 2800, 8, 1, 1, -1, 0, 13}, {3000, 2800, 8, 1, 1, 16, 0, 13}};
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.dstBits);
    ExpectFlatThroughZoom(c);
  }
}

TEST(ZoomInvariants, AlphaReductionKeepsTheOpaqueColour) {
  // 2:1 in alpha mode: left pixel of each pair opaque red, right one fully transparent blue.
  ZoomImage im = ZoomImage::Make(8, 4, 4, false);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool opaque = x % 2 == 0;
      im.At(x, y, 0) = opaque ? 0 : 255;
      im.At(x, y, 2) = opaque ? 255 : 0;
      im.At(x, y, 3) = opaque ? 255 : 0;
    }
  const ZoomRun run = RunZoom(im, ZoomParam(4, 2, 2));
  ASSERT_EQ(9, run.kernel);
  for (size_t i = 0; i < run.out.size(); i += 4) {
    EXPECT_EQ(0, run.out[i]);
    EXPECT_EQ(255, run.out[i + 2]);
    EXPECT_EQ(127, run.out[i + 3]) << "half covered, half the alpha";
  }
  ZoomImage clear = ZoomImage::Make(8, 4, 4, false);
  for (size_t i = 0; i < clear.samples.size(); ++i) clear.samples[i] = i % 4 == 3 ? 0 : 200;
  for (int32_t v : RunZoom(clear, ZoomParam(4, 2, 2)).out) EXPECT_EQ(0, v);
}

// The alpha box's runs taken eight pixels at a time against the pixel loop: runs of 1 to 17
// pixels and longer ones with a remainder, starting at any column, noise with transparent,
// half and opaque alpha, every sample 255 (the largest products), opaque black, and 16-bit
// output; each as runs of each row, by column sums, and with opaque rows in word sums: also over
// 32000 rows of 255 (the largest column sums), rows whose width leaves columns past the last
// eight, and opaque noise with wholly zero pixels at both ends of each row (the margin a
// reduction's read adds) and in some rows a pixel of alpha 254 or a transparent one with
// colour (in the last eight columns or before), so that the word sums' rows and the others
// meet in one destination row. The former form divides its sums as integers, the others in
// double precision.
TEST(ZoomInvariants, AlphaBoxLanesEqualThePixelLoop) {
  struct LaneCase {
    int32_t w, h, dw, dh, dstBits;
    int fill;  // 0: noise, 1: every sample 255, 2: opaque black, 3: opaque noise, some rows not
  };
  std::vector<LaneCase> cases;
  for (int32_t w = 1; w <= 17; ++w) cases.push_back({w, 13, 1, 2, -1, 0});
  for (int32_t w : {6, 11, 17, 19, 23, 29, 33, 47, 63, 65, 97, 255})
    for (int32_t dw : {2, 3, 5})
      if (w >= dw) cases.push_back({w, 12, dw, 2, -1, 0});
  cases.push_back({1001, 7, 3, 1, -1, 1});
  cases.push_back({999, 7, 7, 1, -1, 2});
  cases.push_back({231, 31, 5, 3, 64, 0});
  cases.push_back({16000, 2, 1, 1, -1, 1});  // runs of 16000 (the kernel takes areas to 32767)
  cases.push_back({1, 32000, 1, 1, -1, 1});  // 32000 rows of one column
  cases.push_back({3, 32000, 1, 4, -1, 0});
  cases.push_back({6001, 40, 640, 4, -1, 0});  // the screennail's short runs
  cases.push_back({6002, 40, 160, 1, -1, 2});
  for (int32_t w : {6, 9, 13, 17, 31, 64, 101})
    for (int32_t h : {7, 12, 30, 300})
      for (int32_t dw : {1, 2})
        if (w / dw > 5 || h / 2 > 5) cases.push_back({w, h, dw, 2, -1, 3});
  cases.push_back({6001, 40, 640, 4, -1, 3});
  cases.push_back({40, 2000, 3, 4, -1, 3});  // 500 rows a destination row: past the word sums
  struct Restore {
    ~Restore() {
      VekFZoom::s_bAlphaBoxLanes = true;
      VekFZoom::s_bAlphaBoxColumns = true;
      VekFZoom::s_bAlphaBoxOpaqueWords = true;
      VekFZoom::s_bAlphaQuotientLanes = true;
    }
  } restore;
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " to " << c.dw << " x " << c.dh << " fill " << c.fill);
    ZoomImage im = ZoomImage::Random(c.w, c.h, 4, false, static_cast<uint32_t>(c.w * 7 + c.dw));
    if (c.fill == 1 || c.fill == 2)
      for (size_t i = 0; i < im.samples.size(); ++i) im.samples[i] = c.fill == 1 || i % 4 == 3 ? 255 : 0;
    if (c.fill == 3)
      for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) im.At(x, y, 3) = 255;
        for (int32_t k = 0; k < 4; ++k) im.At(0, y, k) = im.At(c.w - 1, y, k) = 0;
        if (y % 3 == 1) im.At((y * 7) % c.w, y, 3) = 254;
        if (y % 5 == 2) im.At(c.w - 1 - y % 3 % c.w, y, 3) = 254;
        if (y % 7 == 3) im.At((y * 3) % c.w, y, 3) = 0;  // transparent, its colour kept
      }
    // The former forms, the quotients by integer division among them.
    VekFZoom::s_bAlphaBoxLanes = false;
    VekFZoom::s_bAlphaQuotientLanes = false;
    const ZoomRun former = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    VekFZoom::s_bAlphaQuotientLanes = true;
    VekFZoom::s_bAlphaBoxLanes = true;
    VekFZoom::s_bAlphaBoxColumns = false;
    const ZoomRun lanes = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    VekFZoom::s_bAlphaBoxColumns = true;
    VekFZoom::s_bAlphaBoxOpaqueWords = false;
    const ZoomRun columns = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    VekFZoom::s_bAlphaBoxOpaqueWords = true;
    const ZoomRun words = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    ASSERT_EQ(0, words.open);
    ASSERT_EQ(10, words.kernel);
    EXPECT_EQ(0, words.line);
    EXPECT_EQ(former.out, words.out);
    ASSERT_EQ(0, former.open);
    ASSERT_EQ(0, lanes.open);
    ASSERT_EQ(0, columns.open);
    ASSERT_EQ(10, lanes.kernel);
    ASSERT_EQ(10, columns.kernel);
    EXPECT_EQ(0, lanes.line);
    EXPECT_EQ(0, columns.line);
    ASSERT_EQ(static_cast<size_t>(c.dw) * c.dh * 4, lanes.out.size());
    EXPECT_EQ(former.out, lanes.out);
    EXPECT_EQ(former.out, columns.out);
  }
}

// The alpha box with each source line summed as it enters the window against the former read
// of a destination row's lines before their sums: the same lines and the same source position
// after every destination line, with integer and fractional ratios (rows shared by two
// destination rows, rows of weight below half left out at either end), a window running past
// the source's last line, more rows a destination row than the word sums take, opaque rows
// beside rows of alpha 254 and transparent pixels with colour, the thumbnail's ratio over the
// develop's width, and a source failing part way through a destination row (both forms stop
// at the same line with the same status, also when a read fails once and the source would give
// the line when asked again: the destination line fails, it is not read again).
TEST(ZoomInvariants, AlphaBoxRowsSummedAsReadEqualTheFormerRead) {
  struct AsReadCase {
    int32_t w, h, dw, dh;
    int fill;  // 0: noise, 1: opaque noise, zero ends, some rows not
    int32_t failLine;  // -1: none
    bool failOnce = false;
  };
  const AsReadCase cases[] = {
      {60, 130, 5, 20, 0, -1},    {60, 130, 5, 20, 1, -1},    {61, 131, 7, 3, 1, -1},   {97, 75, 3, 2, 0, -1},
      {97, 75, 3, 2, 1, -1},      {40, 2000, 3, 4, 1, -1},    {40, 2001, 3, 7, 0, -1},  {13, 7, 1, 1, 1, -1},
      {13, 48, 2, 7, 1, -1},      {6000, 150, 160, 4, 1, -1}, {33, 301, 2, 8, 1, 100},  {33, 301, 2, 8, 0, 37},
      {33, 301, 2, 8, 1, 38},     {33, 301, 2, 8, 1, 299},    {600, 400, 16, 11, 1, 1},
      {33, 301, 2, 8, 1, 100, true}, {600, 400, 16, 11, 0, 90, true},
  };
  struct Restore {
    ~Restore() { VekFZoom::s_bAlphaBoxRowsAsRead = true; }
  } restore;
  struct Read {
    std::vector<int32_t> out;
    std::vector<int32_t> position;  // the source's next line after each destination line
    int16_t status = 0;
    int32_t lines = 0;
  };
  const auto run = [](const ZoomImage& im, const AsReadCase& c, bool asRead) {
    VekFZoom::s_bAlphaBoxRowsAsRead = asRead;
    VekFZoom zoom;
    ZoomSource source;
    source.image = &im;
    source.failLine = c.failLine;
    source.failOnce = c.failOnce;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFImageInfo dst{};
    _VekFAreaParam p = ZoomParam(c.dw, c.dh, 2);
    Read r;
    EXPECT_EQ(0, zoom.Open(&info, &dst, &ZoomSource::Read, &p));
    EXPECT_EQ(10, zoom.GetKernel());
    std::vector<unsigned char> line(static_cast<size_t>(dst.width) * 4);
    for (int32_t y = 0; y < dst.height; ++y) {
      r.status = zoom.GetLine(&source, line.data());
      r.position.push_back(source.next);
      if (r.status != 0) break;
      ++r.lines;
      r.out.insert(r.out.end(), line.begin(), line.end());
    }
    zoom.Close();
    return r;
  };
  for (const AsReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " to " << c.dw << " x " << c.dh << " fill " << c.fill
                                    << " failing at " << c.failLine << (c.failOnce ? " once" : ""));
    ZoomImage im = ZoomImage::Random(c.w, c.h, 4, false, static_cast<uint32_t>(c.w * 5 + c.h));
    if (c.fill == 1)
      for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t x = 0; x < c.w; ++x) im.At(x, y, 3) = 255;
        for (int32_t k = 0; k < 4; ++k) im.At(0, y, k) = im.At(c.w - 1, y, k) = 0;
        if (y % 3 == 1) im.At((y * 7) % c.w, y, 3) = 254;
        if (y % 7 == 3) im.At((y * 3) % c.w, y, 3) = 0;  // transparent, its colour kept
      }
    const Read former = run(im, c, false);
    const Read asRead = run(im, c, true);
    EXPECT_EQ(former.lines, asRead.lines);
    EXPECT_EQ(former.status, asRead.status);
    EXPECT_EQ(former.position, asRead.position);
    EXPECT_EQ(former.out, asRead.out);
    if (c.failLine < 0) {
      EXPECT_EQ(0, asRead.status);
      EXPECT_EQ(c.dh, asRead.lines);
    } else {
      EXPECT_NE(0, asRead.status);
    }
  }
}

// The weighted alpha reduction's runs summed in vector lanes against the pixel loop: ratios
// from just above 1 to 5 in each direction (fractional weights on both edges of a run and of
// the rows), noise with transparent, half and opaque alpha, every sample 255 (the largest
// products), opaque noise, one column or row, and 16-bit output; each also with the whole rows
// of opaque or wholly zero pixels in word sums, over opaque noise with zero pixels at both ends
// of each row and in some rows a pixel of alpha 254 or a transparent one with colour, and opaque
// first and last rows of odd row weights over columns past the last eight. The former form
// divides its sums as integers, the others in double precision.
TEST(ZoomInvariants, AlphaWeightedLanesEqualThePixelLoop) {
  struct WeightedCase {
    int32_t w, h, dw, dh, dstBits;
    int fill;  // 0: noise, 1: every sample 255, 2: opaque noise, 3: as 2 with zero ends, some rows not
  };
  std::vector<WeightedCase> cases;
  for (int32_t w : {3, 7, 10, 17, 33, 64, 100, 257})
    for (int32_t dw : {1, 2, 3, 7, 20, 60})
      if (w > dw && w <= 5 * dw) cases.push_back({w, 23, dw, 7, -1, (w + dw) % 3});
  cases.push_back({1000, 11, 211, 4, -1, 0});
  cases.push_back({640, 400, 137, 93, -1, 2});
  cases.push_back({250, 9, 51, 2, 64, 1});
  cases.push_back({9, 40, 9, 9, -1, 0});  // rows alone
  cases.push_back({40, 1, 9, 1, -1, 2});  // one row
  for (int32_t w : {7, 17, 64, 257})
    for (int32_t h : {9, 23, 50})
      for (int32_t dw : {2, 7, 20})
        if (w > dw && w <= 5 * dw) cases.push_back({w, h, dw, std::max(1, h / 4), -1, 3});
  // Opaque rows with odd row weights (fifths) over columns past the last eight, some fractional.
  for (int32_t w : {7, 13, 23, 29})
    for (int32_t dw : {2, 3, 5})
      if (w <= 5 * dw) cases.push_back({w, 23, dw, 5, -1, 2});
  cases.push_back({2984, 40, 640, 9, -1, 3});  // the screennail of a 6-megapixel picture
  cases.push_back({2984, 40, 640, 9, -1, 1});
  struct Restore {
    ~Restore() {
      VekFZoom::s_bAlphaWeightedLanes = true;
      VekFZoom::s_bAlphaWeightedOpaqueWords = true;
      VekFZoom::s_bAlphaQuotientLanes = true;
    }
  } restore;
  int32_t ran = 0;
  for (const WeightedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " to " << c.dw << " x " << c.dh << " fill " << c.fill);
    ZoomImage im = ZoomImage::Random(c.w, c.h, 4, false, static_cast<uint32_t>(c.w * 11 + c.dw));
    for (size_t i = 0; i < im.samples.size(); ++i) {
      if (c.fill == 1) im.samples[i] = 255;
      if ((c.fill == 2 || c.fill == 3) && i % 4 == 3) im.samples[i] = 255;
    }
    if (c.fill == 3)
      for (int32_t y = 0; y < c.h; ++y) {
        for (int32_t k = 0; k < 4; ++k) im.At(0, y, k) = im.At(c.w - 1, y, k) = 0;
        if (y % 3 == 1) im.At((y * 7) % c.w, y, 3) = 254;
        if (y % 5 == 2) im.At(c.w - 1 - y % 3 % c.w, y, 3) = 254;
        if (y % 7 == 3) im.At((y * 3) % c.w, y, 3) = 0;  // transparent, its colour kept
      }
    VekFZoom::s_bAlphaWeightedLanes = false;
    VekFZoom::s_bAlphaQuotientLanes = false;
    const ZoomRun former = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    VekFZoom::s_bAlphaQuotientLanes = true;
    VekFZoom::s_bAlphaWeightedLanes = true;
    VekFZoom::s_bAlphaWeightedOpaqueWords = false;
    const ZoomRun lanes = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    VekFZoom::s_bAlphaWeightedOpaqueWords = true;
    const ZoomRun words = RunZoom(im, ZoomParam(c.dw, c.dh, 2, c.dstBits));
    ASSERT_EQ(0, words.open);
    ASSERT_EQ(9, words.kernel);
    EXPECT_EQ(0, words.line);
    EXPECT_EQ(former.out, words.out);
    ASSERT_EQ(0, former.open);
    ASSERT_EQ(0, lanes.open);
    ASSERT_EQ(9, lanes.kernel);
    EXPECT_EQ(0, lanes.line);
    ASSERT_EQ(static_cast<size_t>(c.dw) * c.dh * 4, lanes.out.size());
    EXPECT_EQ(former.out, lanes.out);
    ++ran;
  }
  EXPECT_GE(ran, 20);
}

// The alpha reductions over a source that lends its lines (one line of its own, written again
// at every read, so that a lent line read after the next read gives other bytes) against the
// same source copying every line into the window: the same lines and the same source position
// after every destination line, for the box (rows summed as read) and the weighted form, at
// integer and fractional ratios with rows shared by two destination rows, a window running past
// the source's last line, a lender that declines some lines (they are read into the window), and
// a source failing part way, once or for good (both forms stop at the same line with the same
// status); with the switch off the lender is never asked.
TEST(ZoomInvariants, AlphaReductionsOverLentLinesEqualTheCopiedLines) {
  struct LentCase {
    int32_t w, h, dw, dh;
    int32_t kernel;
    int32_t declineEvery;  // 0: every line lent
    int32_t failLine;      // -1: none
    bool failOnce = false;
  };
  const LentCase cases[] = {
      {60, 130, 5, 20, 10, 0, -1},    {61, 131, 7, 3, 10, 3, -1},     {97, 75, 3, 2, 10, 0, -1},
      {40, 2001, 3, 7, 10, 0, -1},    {13, 48, 2, 7, 10, 2, -1},      {6000, 150, 160, 4, 10, 0, -1},
      {33, 301, 2, 8, 10, 0, 100},    {33, 301, 2, 8, 10, 5, 37},     {33, 301, 2, 8, 10, 0, 299},
      {33, 301, 2, 8, 10, 0, 100, true}, {64, 23, 20, 7, 9, 0, -1},   {257, 50, 60, 12, 9, 0, -1},
      {17, 9, 7, 2, 9, 4, -1},        {2984, 40, 640, 9, 9, 0, -1},   {100, 91, 33, 20, 9, 3, -1},
      {100, 91, 33, 20, 9, 0, 44},    {100, 91, 33, 20, 9, 2, 45, true}, {29, 23, 7, 5, 9, 0, 22},
  };
  struct LendingSource : ZoomSource {
    std::vector<unsigned char> own;  // the line lent or read last
    int32_t declineEvery = 0;
    int32_t lends = 0, asked = 0;
    static int16_t Lend(void* context, const unsigned char** line) {
      auto* s = static_cast<LendingSource*>(context);
      ++s->asked;
      *line = nullptr;
      if (s->declineEvery > 0 && s->next % s->declineEvery == 0) return 0;
      const int16_t st = Read(context, s->own.data());
      if (st != 0) return st;
      ++s->lends;
      *line = s->own.data();
      return 0;
    }
    static int16_t ReadOver(void* context, void* line) {
      auto* s = static_cast<LendingSource*>(context);
      std::fill(s->own.begin(), s->own.end(), static_cast<unsigned char>(0xA5));
      return Read(context, line);
    }
  };
  struct Restore {
    ~Restore() { VekFZoom::s_bAlphaLentRows = true; }
  } restore;
  struct Read {
    std::vector<unsigned char> out;
    std::vector<int32_t> position;
    int16_t status = 0;
    int32_t lines = 0, lends = 0, asked = 0;
  };
  const auto run = [](const ZoomImage& im, const LentCase& c, bool lender, bool lent) {
    VekFZoom::s_bAlphaLentRows = lent;
    VekFZoom zoom;
    LendingSource source;
    source.image = &im;
    source.failLine = c.failLine;
    source.failOnce = c.failOnce;
    source.declineEvery = c.declineEvery;
    source.own.resize(static_cast<size_t>(im.width) * 4);
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFImageInfo dst{};
    _VekFAreaParam p = ZoomParam(c.dw, c.dh, 2);
    Read r;
    EXPECT_EQ(0, zoom.Open(&info, &dst, &LendingSource::ReadOver, &p));
    EXPECT_EQ(c.kernel, zoom.GetKernel());
    if (lender) zoom.SetLineLender(&LendingSource::Lend);
    std::vector<unsigned char> line(static_cast<size_t>(dst.width) * 4);
    for (int32_t y = 0; y < dst.height; ++y) {
      r.status = zoom.GetLine(&source, line.data());
      r.position.push_back(source.next);
      if (r.status != 0) break;
      ++r.lines;
      r.out.insert(r.out.end(), line.begin(), line.end());
    }
    zoom.Close();
    r.lends = source.lends;
    r.asked = source.asked;
    return r;
  };
  for (const LentCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " to " << c.dw << " x " << c.dh << " declining every "
                                    << c.declineEvery << " failing at " << c.failLine << (c.failOnce ? " once" : ""));
    ZoomImage im = ZoomImage::Random(c.w, c.h, 4, false, static_cast<uint32_t>(c.w * 3 + c.h));
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x)
        if (y % 4 != 2) im.At(x, y, 3) = 255;  // opaque rows beside rows of any alpha
      for (int32_t k = 0; k < 4; ++k) im.At(0, y, k) = 0;
    }
    const Read copied = run(im, c, false, true);
    const Read lent = run(im, c, true, true);
    const Read off = run(im, c, true, false);
    EXPECT_EQ(copied.lines, lent.lines);
    EXPECT_EQ(copied.status, lent.status);
    EXPECT_EQ(copied.position, lent.position);
    EXPECT_EQ(copied.out, lent.out);
    if (c.failLine < 0 || c.failLine > 100) {
      EXPECT_GT(lent.lends, 0) << "lines lent";
    }
    EXPECT_EQ(0, off.asked) << "the switch off asks no lender";
    EXPECT_EQ(copied.out, off.out);
    if (c.failLine < 0) {
      EXPECT_EQ(0, lent.status);
      EXPECT_EQ(c.dh, lent.lines);
    } else {
      EXPECT_NE(0, lent.status);
    }
  }
}

// ---- Staging ----

// Means of 2 x 2 blocks, as many times as asked.
ZoomImage HalveTimes(ZoomImage im, int times) {
  for (int t = 0; t < times; ++t) {
    ZoomImage h = ZoomImage::Make(im.width / 2, im.height / 2, im.channels, false);
    for (int32_t y = 0; y < h.height; ++y)
      for (int32_t x = 0; x < h.width; ++x)
        for (int32_t c = 0; c < im.channels; ++c)
          h.At(x, y, c) = (im.At(2 * x, 2 * y, c) + im.At(2 * x + 1, 2 * y, c) + im.At(2 * x, 2 * y + 1, c) +
                           im.At(2 * x + 1, 2 * y + 1, c)) >> 2;
    im = h;
  }
  return im;
}

TEST(ZoomStaging, EightToOneIsThreeHalvings) {
  const ZoomImage im = ZoomImage::Random(64, 48, 3, false, 7);
  VekFZoom zoom;
  const ZoomRun run = RunZoom(im, ZoomParam(8, 6), true, &zoom);
  ASSERT_EQ(0, run.open);
  EXPECT_EQ(19, run.kernel);
  ASSERT_NE(nullptr, zoom.GetStage());
  ASSERT_NE(nullptr, zoom.GetStage()->GetStage());
  EXPECT_EQ(nullptr, zoom.GetStage()->GetStage()->GetStage());
  EXPECT_EQ(19, zoom.GetStage()->GetKernel());
  EXPECT_EQ(8, run.dst.width);
  EXPECT_EQ(6, run.dst.height);
  EXPECT_EQ(HalveTimes(im, 3).samples, run.out);

  // Half the source in one direction: one stage.
  VekFZoom single;
  EXPECT_EQ(0, RunZoom(im, ZoomParam(32, 6), true, &single).open);
  EXPECT_EQ(nullptr, single.GetStage());
  // 6:1 ends with one stage for the rest below 2.
  VekFZoom rest;
  const ZoomRun six = RunZoom(im, ZoomParam(10, 8), true, &rest);
  ASSERT_EQ(0, six.open);
  ASSERT_NE(nullptr, rest.GetStage());
  EXPECT_EQ(16, rest.GetStage()->GetWidth());
  EXPECT_EQ(80u * 3, six.out.size());
}

TEST(ZoomStaging, WithoutATargetSizeRecursiveOpenIsRefused) {
  const ZoomImage im = ZoomImage::Random(64, 48, 3, false, 8);
  _VekFAreaParam p = ZoomParam(-1, 0);
  p.scale = 0.125;
  VekFZoom zoom;
  ZoomSource s;
  s.image = &im;
  const _VekFImageInfo info = ZoomRecord(im);
  EXPECT_EQ(-1, zoom.RecursiveOpen(&info, nullptr, &ZoomSource::Read, &p));
  unsigned char line[64];
  EXPECT_EQ(-1, zoom.GetLine(&s, line));
}

// The inner stages keep the source depth; only the last one converts.
TEST(ZoomStaging, ADeeperOutputConvertsOnlyAtTheLastStage) {
  const ZoomImage im = ZoomImage::Random(64, 48, 4, false, 9);
  const ZoomRun run = RunZoom(im, ZoomParam(8, 6, 0, 64), true);
  ASSERT_EQ(0, run.open);
  ASSERT_EQ(0, run.line);
  std::vector<int32_t> want = HalveTimes(im, 3).samples;
  for (int32_t& v : want) v = v * 16 + 7;
  EXPECT_EQ(want, run.out);
}

// The outer stages read the inner stage's output, so skipping moves that output, never the
// caller's source behind it.
TEST(ZoomStaging, SkippingAStagedZoomSkipsTheInnerOutput) {
  const ZoomImage im = ZoomImage::Random(64, 48, 3, false, 10);
  const ZoomImage want = HalveTimes(im, 3);
  VekFZoom zoom;
  ZoomSource s;
  s.image = &im;
  _VekFAreaParam p = ZoomParam(8, 6);
  p.skipCallback = &ZoomSource::SkipLines;
  p.rewindCallback = &ZoomSource::Rewind;
  p.context = &s;
  const _VekFImageInfo info = ZoomRecord(im);
  ASSERT_EQ(0, zoom.RecursiveOpen(&info, nullptr, &ZoomSource::Read, &p));
  EXPECT_EQ(3, zoom.Skip(3));
  unsigned char line[8 * 3];
  ASSERT_EQ(0, zoom.GetLine(&s, line));
  for (int32_t x = 0; x < 8; ++x)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(want.At(x, 3, c), line[x * 3 + c]) << x;
}

// ---- Life cycle ----

TEST(ZoomLifeCycle, GetLineOutsideAPassFails) {
  const ZoomImage im = ZoomImage::Random(8, 8, 3, false, 11);
  ZoomSource s;
  s.image = &im;
  unsigned char line[64];
  VekFZoom zoom;
  EXPECT_EQ(-1, zoom.GetLine(&s, line)) << "never opened";
  const _VekFImageInfo info = ZoomRecord(im);
  _VekFAreaParam p = ZoomParam(4, 4);
  ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
  EXPECT_EQ(0, zoom.GetLine(&s, line));
  zoom.Close();
  EXPECT_EQ(-1, zoom.GetLine(&s, line)) << "closed";
  ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
  zoom.End();
  EXPECT_EQ(-1, zoom.GetLine(&s, line)) << "the window freed";
  zoom.Close();
  _VekFAreaParam refused = ZoomParam(4, 4, 0, 32);
  EXPECT_EQ(-30001, zoom.Open(&info, nullptr, &ZoomSource::Read, &refused));
  EXPECT_EQ(-1, zoom.GetLine(&s, line)) << "after a failed open";
  EXPECT_EQ(-1, zoom.Open(&info, nullptr, &ZoomSource::Read, nullptr));
}

TEST(ZoomLifeCycle, ASourceFailureFailsTheLine) {
  const ZoomImage im = ZoomImage::Random(12, 12, 3, false, 12);
  for (uint32_t dw : {12u, 5u, 30u}) {
    VekFZoom zoom;
    ZoomSource s;
    s.image = &im;
    s.failLine = 7;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFAreaParam p = ZoomParam(static_cast<int32_t>(dw), static_cast<int32_t>(dw));
    ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
    std::vector<unsigned char> line(dw * 3);
    int16_t status = 0;
    for (uint32_t y = 0; y < dw && status == 0; ++y) status = zoom.GetLine(&s, line.data());
    EXPECT_EQ(-1, status) << dw;
  }
}

TEST(ZoomLifeCycle, ANullDestinationRecordChangesNothing) {
  const ZoomImage im = ZoomImage::Random(13, 9, 3, false, 13);
  ZoomSource a, b;
  a.image = b.image = &im;
  const _VekFImageInfo info = ZoomRecord(im);
  _VekFAreaParam p = ZoomParam(5, 4);
  VekFZoom z1, z2;
  _VekFImageInfo dst;
  ASSERT_EQ(0, z1.Open(&info, &dst, &ZoomSource::Read, &p));
  ASSERT_EQ(0, z2.Open(&info, nullptr, &ZoomSource::Read, &p));
  EXPECT_EQ(5, dst.width);
  EXPECT_EQ(4, dst.image_height);
  EXPECT_EQ(24, dst.bits);
  for (int y = 0; y < 4; ++y) {
    unsigned char l1[15], l2[15];
    ASSERT_EQ(0, z1.GetLine(&a, l1));
    ASSERT_EQ(0, z2.GetLine(&b, l2));
    EXPECT_EQ(0, std::memcmp(l1, l2, 15));
  }
  EXPECT_EQ(0, z1.Skip(10)) << "every line was produced";
}

TEST(ZoomLifeCycle, SkippedLinesAreTheLinesOfAFullPass) {
  const ZoomImage im = ZoomImage::Random(9, 7, 3, false, 14);
  for (int32_t dh : {19, 3}) {
    const ZoomRun whole = RunZoom(im, ZoomParam(23, dh));
    VekFZoom zoom;
    ZoomSource s;
    s.image = &im;
    const _VekFImageInfo info = ZoomRecord(im);
    _VekFAreaParam p = ZoomParam(23, dh);
    ASSERT_EQ(0, zoom.Open(&info, nullptr, &ZoomSource::Read, &p));
    unsigned char line[23 * 3];
    ASSERT_EQ(0, zoom.GetLine(&s, line));
    EXPECT_EQ(1, zoom.Skip(1));
    ASSERT_EQ(0, zoom.GetLine(&s, line));
    for (int32_t i = 0; i < 23 * 3; ++i) EXPECT_EQ(whole.out[2 * 23 * 3 + i], line[i]) << dh << " " << i;
  }
}

}  // namespace

namespace {

// Explicit ratios may pair sizes that do not match them: the kernels stay inside the source
// and destination lines (the runs below are exact-size buffers, so a stray byte shows under
// the address sanitizer), and the copy kernel fills what has no source with the blank colour.
TEST(ZoomLifeCycle, ExplicitRatiosStayInsideTheLines) {
  const ZoomImage im = ZoomImage::Random(8, 6, 3, false, 15);
  struct Case {
    int32_t dw, dh;
    double rx, ry;
    uint32_t mode;
    int32_t kernel;
  };
  const Case cases[] = {{4, 6, 1.0, 1.0, 0, 0},  {12, 6, 1.0, 1.0, 0, 0},  {12, 6, 1.0, 1.0, 4, 0},
                        {8, 6, 3.0, 1.5, 0, 11}, {8, 6, 2.0, 2.0, 0, 19},  {8, 6, 7.0, 7.0, 0, 12},
                        {8, 2, 3.0, 3.0, 4, 5},  {16, 12, 0.9, 0.9, 0, 18}};
  for (const Case& c : cases) {
    _VekFAreaParam p = ZoomParam(c.dw, c.dh, c.mode);
    p.ratioX = c.rx;
    p.ratioY = c.ry;
    const ZoomRun run = RunZoom(im, p);
    ASSERT_EQ(0, run.open) << c.dw;
    EXPECT_EQ(c.kernel, run.kernel) << c.dw << " " << c.rx;
    EXPECT_EQ(0, run.line) << c.dw << " " << c.rx;
    if (c.kernel == 0) {
      for (int32_t x = 0; x < c.dw; ++x)
        for (int32_t ch = 0; ch < 3; ++ch)
          EXPECT_EQ(x < 8 ? im.At(x, 0, ch) : 255, run.out[static_cast<size_t>(x) * 3 + ch]) << x;
    }
  }
  // Start positions are source positions: negative ones are refused.
  _VekFAreaParam p = ZoomParam(4, 3);
  p.centerX = -0.5;
  EXPECT_EQ(-1, RunZoom(im, p).open);
}

}  // namespace
