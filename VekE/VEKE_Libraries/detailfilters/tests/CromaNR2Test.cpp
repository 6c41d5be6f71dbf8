// The second-generation chroma noise reduction: the three passes and the one-pass base on the
// demosaic's pixel kinds (4010, 4011) and the plain route against the numpy model
// (tests/model/cromanr2_model.py); demosaic fields kept; the F field's wider box; a preset mean
// maximum kept; setters, formats, refusals and keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterCromaNR2.h"
#include "VekEISFilterCromaNRLines.h"
#include "VekZCacheManKey.h"

namespace {

// Patches of colour noise with an edge; random demosaic bytes (a fifth of the C bytes 0); for
// 4011 an F field of 0..127 (half of them 0).
DevelopSourceForTests* MakeCnr2Image(int32_t width, int32_t height, int32_t format, uint32_t seed) {
  // The image comes back as a raw new object, so the caller has to take ownership; the tests put
  // it straight into a VekZObjContainer.
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  std::mt19937 random(seed);
  const int32_t bytes = src->m_Bytes;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      unsigned char* p = src->PixelAt(x, y);
      // Random bytes go into the whole pixel first, then B, G, R and the chosen fields are written
      // over them. Another order would wipe the values set below.
      for (int32_t b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(random());
      for (int32_t c = 0; c < 3; ++c) {
        // The left half centres on 300, 1200, 2100 for B, G, R and the right half on 2600, 1900,
        // 1200, with noise from -200 to 199. The lowest value is 100 and the highest 2799, so
        // nothing wraps in 16 bits.
        const int32_t patch = x < width / 2 ? 300 + 900 * c : 2600 - 700 * c;
        int32_t value = patch + static_cast<int32_t>(random() % 400) - 200;
        // The top left corner, where x + y is under 4, gets values of 0 to 39, so that near-black
        // pixels are covered too.
        if (x + y < 4) value = static_cast<int32_t>(random() % 40);
        const uint16_t u = static_cast<uint16_t>(value);
        std::memcpy(p + 2 * c, &u, 2);
      }
      // A pixel of format 48 has 6 bytes, so byte 7 would lie in the next pixel or past the end of
      // the image; hence the format check.
      if (format != 48 && random() % 5 == 0) p[7] = 0;
      if (format == 4011) {
        const uint16_t f = random() % 2 == 0 ? 0 : static_cast<uint16_t>(random() % 128);
        std::memcpy(p + 16, &f, 2);
      }
    }
  return src;
}

std::string Cnr2ModelFolder() {
  // A function static, so the folder is made once and every later call in the process gets the
  // same path.
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_cnr2_XXXXXX");
  return folder;
}

// A file that can't be opened gives an empty vector and no error; the size check in the caller is
// what catches it.
std::vector<unsigned char> Cnr2ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<unsigned char> PullCnr2(VekEImageServer* stage, const _VEKZRECT& rect) {
  std::vector<unsigned char> out;
  // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a function
  // that returns one. After a failed read the caller still gets whatever is in the vector.
  EXPECT_EQ(0, ReadStageBytes(stage, rect, stage->GetPixelBytes(), &out));
  return out;
}

// The three passes and the one-pass base over one source, set up as the develop chain does.
struct Cnr2Chain {
  VekEISFilterCromaNRPreprocess2 pre;
  VekEISFilterCromaNRH2 h;
  VekEISFilterCromaNRV2 v;
  VekEISFilterCromaNR2 one;

  int16_t Build(VekEImageServer* src, int32_t level) {
    for (VekEISFilterCromaNR2* stage : {static_cast<VekEISFilterCromaNR2*>(&pre), static_cast<VekEISFilterCromaNR2*>(&h),
                                        static_cast<VekEISFilterCromaNR2*>(&v), &one}) {
      // The two -1 values ask the stage to derive its radius and slope from the level. The first
      // status that isn't 0 ends the build and is returned.
      if (int16_t st = stage->SetParam(level, -1, -1)) return st;
      stage->SetGain(-1.0, -1.0);
    }
    if (int16_t st = pre.SetSrc(src)) return st;
    if (int16_t st = h.SetSrc(&pre)) return st;
    if (int16_t st = v.SetSrc(&h)) return st;
    return one.SetSrc(&pre);
  }
  // Readers let go of their source before that source is itself detached, ending with the
  // preprocess. The image given to Build must therefore outlive the chain.
  ~Cnr2Chain() {
    one.SetSrc(nullptr);
    v.SetSrc(nullptr);
    h.SetSrc(nullptr);
    pre.SetSrc(nullptr);
  }
};

TEST(CromaNR2, PassesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(Cnr2ModelFolder().empty());
  constexpr int32_t kWidth = 21, kHeight = 14;
  struct Job {
    int32_t format, level;
  };
  std::vector<Job> jobs;
  // Ten jobs in all: 0 to 3 are format 4010, 4 to 7 are 4011, and 8 and 9 are the plain format 48.
  for (int32_t format : {4010, 4011})
    for (int32_t level : {0, 40, 128, 256}) jobs.push_back({format, level});
  for (int32_t level : {60, 200}) jobs.push_back({48, level});

  const std::string base = Cnr2ModelFolder() + "/cnr2";
  // Declared before the chains, so destroyed after them: the chain destructors still find their
  // images alive.
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  std::vector<std::unique_ptr<Cnr2Chain>> chains;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j) {
      const Job& job = jobs[j];
      sources.emplace_back(MakeCnr2Image(kWidth, kHeight, job.format, 41u + static_cast<uint32_t>(j)));
      auto* src = static_cast<DevelopSourceForTests*>(sources.back().PeekContents());
      // Held by pointer, since growing the vector would otherwise move the stages away from the
      // addresses they gave one another.
      chains.push_back(std::make_unique<Cnr2Chain>());
      Cnr2Chain& chain = *chains.back();
      ASSERT_EQ(0, chain.Build(src, job.level));
      int32_t marginX = 0, marginY = 0;
      // Called by hand because it settles m_MeanMaxValue, which goes into the job line below;
      // before it the model would be given an unsettled value.
      ASSERT_EQ(0, chain.pre.StartFiltering(&marginX, &marginY, kWidth));
      EXPECT_EQ(2, marginX);
      EXPECT_EQ(2, marginY);
      const std::string tag = base + "_" + std::to_string(j);
      std::ofstream(tag + ".in", std::ios::binary)
          .write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
      // One job a line: size, format, level, slope, preprocess radius, pass radius, mean maximum,
      // then the input path and four output paths. The horizontal pass's radius stands for the
      // other passes too, as Build gives them the same arguments.
      list << kWidth << " " << kHeight << " " << job.format << " " << chain.pre.m_LevelBase << " "
           << chain.pre.m_LevelSlope << " " << chain.pre.m_Radius << " " << chain.h.m_Radius << " "
           << chain.pre.m_MeanMaxValue << " " << tag << ".in " << tag << ".p " << tag << ".h " << tag << ".v " << tag
           << ".one\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/cromanr2_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));

  const _VEKZRECT whole{0, 0, kWidth, kHeight};
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "format " << job.format << " level " << job.level);
    Cnr2Chain& chain = *chains[j];
    auto* src = static_cast<DevelopSourceForTests*>(sources[j].PeekContents());
    const std::string tag = base + "_" + std::to_string(j);
    // Formats 4010 and 4011 become 4026 and 4027 after the preprocess, then 4028 and 4029 after
    // the horizontal pass. The last two outputs are back in the source's format.
    const struct {
      const char* suffix;
      VekEImageServer* stage;
      int32_t format;
    } outputs[] = {{".p", &chain.pre, job.format == 48 ? 4021 : job.format + 16},
                   {".h", &chain.h, job.format == 48 ? 4022 : job.format + 18},
                   {".v", &chain.v, job.format},
                   {".one", &chain.one, job.format}};
    for (const auto& output : outputs) {
      SCOPED_TRACE(output.suffix);
      EXPECT_EQ(output.format, static_cast<int32_t>(output.stage->GetPixelFormat()));
      const std::vector<unsigned char> want = Cnr2ReadBytes(tag + output.suffix);
      const std::vector<unsigned char> got = PullCnr2(output.stage, whole);
      // Must come before the loop, which indexes both vectors by the size of the first.
      ASSERT_EQ(want.size(), got.size());
      const int32_t bytes = output.stage->GetPixelBytes();
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth << " byte "
                                   << i % bytes;
    }
    const std::vector<unsigned char> v = Cnr2ReadBytes(tag + ".v");
    if (job.format != 48) {
      // The demosaic fields leave the vertical pass as they came; B, G, R change from level 40.
      const int32_t bytes = src->m_Bytes;
      bool changed = false;
      for (size_t i = 0; i < v.size(); ++i) {
        // B, G and R fill bytes 0 to 5 of a pixel; from byte 6 on, the fields must match the
        // source exactly.
        if (i % static_cast<size_t>(bytes) >= 6) ASSERT_EQ(src->m_Pixels[i], v[i]) << "pixel " << i / bytes;
        else changed = changed || src->m_Pixels[i] != v[i];
      }
      // At level 0 the colours must come through untouched as well; at a higher level at least one
      // byte must differ.
      EXPECT_EQ(job.level > 0, changed);
    }
    // A window at an odd corner of the vertical pass reads real pixels around it.
    const _VEKZRECT window{3, 5, 17, 12};
    const std::vector<unsigned char> part = PullCnr2(&chain.v, window);
    const int32_t bytes = chain.v.GetPixelBytes();
    // Right and bottom are exclusive, so the window is 14 by 7. Its first pixel, x 3 and y 5, is
    // pixel 5 * 21 + 3 = 108 of the whole image and pixel 0 of the part.
    const int32_t partWidth = window.right - window.left;
    for (int32_t y = window.top; y < window.bottom; ++y)
      for (int32_t x = window.left; x < window.right; ++x)
        for (int32_t b = 0; b < bytes; ++b)
          ASSERT_EQ(v[static_cast<size_t>((y * kWidth + x) * bytes + b)],
                    part[static_cast<size_t>(((y - window.top) * partWidth + (x - window.left)) * bytes + b)])
              << "window x " << x << " y " << y;
  }
}

// A 4011 image, flat but for a ring two pixels around the centre (5, 5): a 3 x 3 box does not
// see it, a 5 x 5 box does.
TEST(CromaNR2, FieldFWidensTheBox) {
  struct Case {
    uint16_t f;
    bool seesRing;
  } cases[] = {{0, false}, {63, false}, {64, true}, {300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "F " << c.f);
    auto* src = new DevelopSourceForTests(VekZRect(0, 0, 11, 11), 4011);
    VekZObjContainer<VekEImageServer> holder(src);
    for (int32_t y = 0; y < 11; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        // The larger of the two distances equals 2 on the 16 outer pixels of the 5 x 5 square; the
        // 9 inside it stay at 1000.
        const bool ring = std::max(std::abs(x - 5), std::abs(y - 5)) == 2;
        _VEKEBV1xSRPIXEL p{};
        p.B = p.G = p.R = ring ? 3000 : 1000;
        p.F = c.f;
        std::memcpy(src->PixelAt(x, y), &p, sizeof(p));
      }
    VekEISFilterCromaNRPreprocess2 pre;
    ASSERT_EQ(0, pre.SetParam(256, 1, 0));  // level 256 everywhere, radius 1
    ASSERT_EQ(0, pre.SetSrc(src));
    const std::vector<unsigned char> out = PullCnr2(&pre, _VEKZRECT{0, 0, 11, 11});
    _VEKECROMANRBV1xSRPIXEL centre{};
    // The preprocess's pixel for a 4011 source has 26 bytes, so the centre, pixel 60, starts at
    // byte 1560.
    std::memcpy(&centre, out.data() + (5 * 11 + 5) * 26, sizeof(centre));
    // The wide box averages (9000 + 48000) / 25 = 2280, while the narrow one holds nothing but
    // 1000.
    EXPECT_EQ(c.seesRing ? (9 * 1000 + 16 * 3000) / 25 : 1000, centre.SB);
    EXPECT_EQ(c.f, centre.px.F);
    pre.SetSrc(nullptr);
  }
}

TEST(CromaNR2, MeanMaximumAndLevels) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 4010);
  VekZObjContainer<VekEImageServer> holder(src);
  // The mean maximum is the average of the three colour maxima, (3000 + 4000 + 5000) / 3 = 4000;
  // the fourth value stays out of it.
  src->m_Max = _VEKZPIXEL64{3000, 4000, 5000, 65535};
  int32_t mx = 0, my = 0;
  {
    VekEISFilterCromaNRPreprocess2 pre;
    ASSERT_EQ(0, pre.SetSrc(src));
    ASSERT_EQ(0, pre.StartFiltering(&mx, &my, 8));
    EXPECT_EQ(4000, pre.m_MeanMaxValue);
    // A second calculation would now give (3000 + 1 + 5000) / 3 = 2667, so an unchanged 4000 shows
    // that the first value was kept.
    src->m_Max.g = 1;
    ASSERT_EQ(0, pre.StartFiltering(&mx, &my, 8));
    EXPECT_EQ(4000, pre.m_MeanMaxValue) << "settled once";
    pre.SetSrc(nullptr);
  }
  {
    // Set by the develop graph manager before the first opening: kept.
    VekEISFilterCromaNRPreprocess2 pre;
    pre.m_MeanMaxValue = 12345;
    ASSERT_EQ(0, pre.SetSrc(src));
    ASSERT_EQ(0, pre.StartFiltering(&mx, &my, 8));
    EXPECT_EQ(12345, pre.m_MeanMaxValue);
    pre.SetSrc(nullptr);
  }
  struct Param {
    int32_t level, radius, slope;
    int16_t status;
    // In the derived rows the radius is 1 below level 128 and 2 from there on, and the slope fits
    // four times the level, capped at 256: 40 gives 160, 127 gives 256. Refused rows leave these
    // two fields unread.
    int32_t wantRadius, wantSlope;
  } pre[] = {{0, -1, -1, 0, 1, 0},   {127, -1, -1, 0, 1, 256}, {128, -1, -1, 0, 2, 256}, {40, -1, -1, 0, 1, 160},
             {40, 2, 7, 0, 2, 7},    {257, -1, -1, -1, 0, 0},  {-1, -1, -1, -1, 0, 0},   {40, 3, -1, -1, 0, 0},
             {40, 1, 257, -1, 0, 0}, {40, 1, -2, -1, 0, 0}};
  for (const Param& p : pre) {
    VekEISFilterCromaNRPreprocess2 stage;
    EXPECT_EQ(p.status, stage.SetParam(p.level, p.radius, p.slope)) << p.level << " " << p.radius << " " << p.slope;
    if (p.status == 0) {
      EXPECT_EQ(p.wantRadius, stage.m_Radius);
      EXPECT_EQ(p.wantSlope, stage.m_LevelSlope);
      EXPECT_EQ(p.level, stage.m_LevelBase);
    } else {
      // A refused call changes nothing: the new stage still has radius 1 and level 128, even where
      // just one argument was out of range.
      EXPECT_EQ(1, stage.m_Radius);
      EXPECT_EQ(128, stage.m_LevelBase);
    }
  }
  struct Pass {
    int32_t level, radius;
    int16_t status;
    // The derived radii fit 3 + (6 * level + 128) / 256 in whole numbers. Level 21 gives 254 / 256
    // = 0, so 3, and level 22 gives 260 / 256 = 1, so 4. The two refused rows keep the starting
    // radius of 5.
    int32_t want;
  } passes[] = {{0, -1, 0, 3}, {21, -1, 0, 3}, {22, -1, 0, 4}, {128, -1, 0, 6}, {234, -1, 0, 8},
                {235, -1, 0, 9}, {256, -1, 0, 9}, {100, 7, 0, 7}, {100, 2, -1, 5}, {257, -1, -1, 5}};
  for (const Pass& p : passes) {
    VekEISFilterCromaNRH2 stage;
    EXPECT_EQ(p.status, stage.SetParam(p.level, p.radius, 0));
    EXPECT_EQ(p.want, stage.m_Radius) << p.level << " " << p.radius;
  }
  VekEISFilterCromaNRV2 axes;
  axes.SetGain(1.0, 1.0);
  EXPECT_EQ(1, axes.m_bUseAxis);
  EXPECT_NEAR(1.0 / 3, axes.m_AxisMatrix[0][0], 1e-12);
  // A first gain of 0 turns the axis off although the second is positive, and the stored gain goes
  // back to -1.0, the value Build passes.
  axes.SetGain(0.0, 2.0);
  EXPECT_EQ(0, axes.m_bUseAxis);
  EXPECT_EQ(-1.0, axes.m_FirstGain);
}

TEST(CromaNR2, FormatsRefusalsAndKeys) {
  const auto formatOf = [](VekEISFilterCromaNR2& stage, int32_t source) {
    DevelopSourceForTests src(VekZRect(0, 0, 4, 4), source);
    const int16_t st = stage.SetSrc(&src);
    const int32_t f = st == 0 ? static_cast<int32_t>(stage.GetPixelFormat()) : -1;
    const int32_t bytes = st == 0 ? stage.GetPixelBytes() : -1;
    // The source lives on this function's stack and the stage is used again for later cases, so it
    // has to be detached before returning, after a refusal too.
    stage.SetSrc(nullptr);
    return std::pair<int32_t, int32_t>(f, bytes);
  };
  VekEISFilterCromaNRPreprocess2 pre;
  VekEISFilterCromaNRH2 h;
  VekEISFilterCromaNRV2 v;
  VekEISFilterCromaNR2 one;
  struct Case {
    VekEISFilterCromaNR2* stage;
    // The preprocess adds 8 bytes to a pixel, the horizontal pass output is 2 bytes larger than
    // the final one, and the last stage drops the extras. Format 24 enters as 4021 like 48, so it
    // leaves the chain as 48.
    int32_t source, format, bytes;
  } cases[] = {
      {&pre, 4010, 4026, 22}, {&pre, 4011, 4027, 26}, {&pre, 48, 4021, 14}, {&pre, 24, 4021, 14}, {&pre, 4026, -1, -1},
      {&h, 4026, 4028, 16},   {&h, 4027, 4029, 20},   {&h, 4021, 4022, 8},  {&h, 4010, -1, -1},
      {&v, 4028, 4010, 14},   {&v, 4029, 4011, 18},   {&v, 4022, 48, 6},    {&v, 4026, -1, -1},
      {&one, 4026, 4010, 14}, {&one, 4027, 4011, 18}, {&one, 4021, 48, 6},  {&one, 4028, -1, -1},
  };
  for (const Case& c : cases) {
    const auto got = formatOf(*c.stage, c.source);
    EXPECT_EQ(c.format, got.first) << c.stage->GetObjectType() << " over " << c.source;
    EXPECT_EQ(c.bytes, got.second) << c.stage->GetObjectType() << " over " << c.source;
  }
  EXPECT_EQ(3450, pre.GetObjectType());
  EXPECT_EQ(3460, one.GetObjectType());
  EXPECT_EQ(3470, h.GetObjectType());
  EXPECT_EQ(3480, v.GetObjectType());
  EXPECT_EQ(2, one.GetMaxThreadAbility());

  // Keys: the preprocess folds its level, the passes only their type; areas grow by 2, r, r.
  class KeyedCnr2Source : public DevelopSourceForTests {
   public:
    using DevelopSourceForTests::DevelopSourceForTests;
    // Gives constant keys and leaves the rectangle alone, so a difference between two chains can
    // come from their stages alone. Either key pointer may be null.
    int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
      if (key != nullptr) *key = VekZCacheManKey(0x3450);
      if (rectKey != nullptr) *rectKey = VekZCacheManKey(0x77);
      return 0;
    }
  };
  KeyedCnr2Source src(VekZRect(0, 0, 40, 40), 4010);
  // Builds a new chain for the level, asks its last stage for the key, and writes the grown
  // rectangle back over the caller's.
  const auto keyOf = [&](int32_t level, VekZRect* area) {
    Cnr2Chain chain;
    EXPECT_EQ(0, chain.Build(&src, level));
    VekZCacheManKey key, areaKey;
    VekZRect r = *area;
    EXPECT_EQ(0, chain.v.GetCacheManKey(&key, &areaKey, &r));
    *area = r;
    return key.m_Key;
  };
  VekZRect area(10, 10, 20, 20);
  const uint64_t a = keyOf(100, &area);
  // 2 (preprocess) + r (horizontal: 5 at level 100) left and right, 2 + r above and below.
  EXPECT_EQ(VekZRect(10 - 7, 10 - 7, 20 + 7, 20 + 7), area);
  // A new rectangle, because the first call has already grown the other one. Levels 100 and 101
  // both derive radii 1 and 5 and slope 256, so it's the level itself that must change the key.
  VekZRect other(10, 10, 20, 20);
  EXPECT_NE(a, keyOf(101, &other));
  // The last formatOf call detached this stage, so it has no source to take a key from.
  EXPECT_EQ(-1, one.GetCacheManKey(nullptr, nullptr, nullptr)) << "no source";
}

}  // namespace

// The preprocess's column sums give the pixels of its boxes summed pixel by pixel: 4010 at
// radius 1 and 2, 4011 at radius 2 (and at radius 1, where F chooses each box and the pixel
// boxes stay), levels from none (pixels passed with limit 0) to full, rows shorter than a
// block, of one block and with a short last block, rectangles beyond the image's edges and
// two threads sharing a row.
TEST(CromaNR2, ColumnSumsEqualThePixelBoxes) {
  struct Case {
    int32_t format, width, height, level, radius;
    _VEKZRECT rect;  // empty: the image
    int32_t threads;
  };
  const Case cases[] = {
      {4010, 1, 4, 128, 2, {0, 0, 0, 0}, 1},      {4010, 5, 6, 256, 1, {0, 0, 0, 0}, 1},
      {4010, 130, 7, 64, 1, {0, 0, 0, 0}, 1},     {4010, 300, 9, 200, 2, {-3, -2, 303, 11}, 1},
      {4011, 2, 5, 128, 2, {0, 0, 0, 0}, 1},      {4011, 128, 6, 256, 2, {0, 0, 0, 0}, 1},
      {4011, 261, 8, 128, -1, {5, 1, 250, 7}, 1}, {4011, 300, 9, 0, 2, {0, 0, 0, 0}, 1},
      {4011, 200, 6, 100, 1, {0, 0, 0, 0}, 1},    {4011, 333, 10, 160, 2, {-4, -3, 340, 13}, 2},
      {4010, 257, 8, 128, 2, {0, 0, 0, 0}, 2},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n << ": " << c.format << ", " << c.width << " x " << c.height
                                    << ", level " << c.level << ", radius " << c.radius);
    VekZObjContainer<VekEImageServer> holder(MakeCnr2Image(c.width, c.height, c.format, static_cast<uint32_t>(60 + n)));
    // An all-zero rectangle has no width and is replaced by the whole image; the others may start
    // below 0 or end past the image.
    const _VEKZRECT rect = c.rect.right > c.rect.left ? c.rect : _VEKZRECT{0, 0, c.width, c.height};
    std::vector<unsigned char> forms[2];
    for (const bool columns : {false, true}) {
      VekEISFilterCromaNRPreprocess2 pre;
      // The flag picks the way of summing; both rounds read the same image with the same settings,
      // so the outputs must agree byte for byte.
      pre.m_bColumnSums = columns;
      ASSERT_EQ(0, pre.SetParam(c.level, c.radius, -1));
      if (c.threads > 1) {
        pre.SetUseThreadNum(c.threads, nullptr);
        // Splits the work left and right, so that a row is shared by two threads and the column
        // sums have to start in the middle of it.
        pre.SetThreadDivAlgolithm(VekEThread::LEFT_RIGHT);
      }
      ASSERT_EQ(0, pre.SetSrc(holder.PeekContents()));
      forms[columns ? 1 : 0] = PullCnr2(&pre, rect);
      pre.SetSrc(nullptr);
    }
    ASSERT_EQ(forms[0].size(), forms[1].size());
    // Two failed reads would give two empty vectors, which compare equal; this keeps them from
    // passing.
    ASSERT_FALSE(forms[0].empty());
    EXPECT_TRUE(forms[0] == forms[1]);
  }
}
