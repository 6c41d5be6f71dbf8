// The raw noise reduction: whole mosaics of both formats, the four phases and three strengths
// against the numpy model (tests/model/nr_model.py) through the stage's pull, the sample
// rule's edge cases, and the stage's transparency, keys and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestSkip.h"
#include "VekEISDevelopNR.h"
#include "VekZCacheManKey.h"

namespace {

// Checks the raw noise reduction stage against an independent model and against hand-worked
// values. Seeded mosaics are written to files, one run of the Python model filters them for each
// job, and the stage's pulled bytes must equal the model's, both for the whole image and for a
// window. Further tests call the static sample and line filters directly, then cover pass-through,
// cache keys and failures through the stage. The eight-sample switch is static state shared by the
// tests, so the test that flips it must put it back.
enum class NRScene { kRandom, kFlat, kEdges, kPeaks, kZero, kFull };

// The names only label failure traces. The switch has no default, so a compiler that checks enum
// switches can point out a scene added without a name; "?" serves a value outside the enum.
const char* NRSceneName(NRScene scene) {
  switch (scene) {
    case NRScene::kRandom: return "random";
    case NRScene::kFlat: return "flat";
    case NRScene::kEdges: return "edges";
    case NRScene::kPeaks: return "peaks";
    case NRScene::kZero: return "0";
    case NRScene::kFull: return "65535";
  }
  return "?";
}

// A mosaic of the scene; format 47 pixels carry two further values that must pass on.
DevelopSourceForTests* MakeNRMosaic(int32_t width, int32_t height, int32_t format, NRScene scene, uint32_t seed) {
  // The source comes from new, and the tests put it into a VekZObjContainer at once. The same
  // size, format, scene and seed give the same pixels, so a failing case can be repeated.
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), format);
  std::mt19937 random(seed);
  // Counts the 16-bit values of a pixel: three for format 47, of which only the first takes the
  // scene's value, and one otherwise.
  const int32_t values = format == 47 ? 3 : 1;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = random();
      uint32_t v = 0;
      switch (scene) {
        // About one sample in five can take any 16-bit value; the others stay within 2000 to 2299,
        // so outliers stand in mild noise.
        case NRScene::kRandom: v = r % 5 == 0 ? r % 65536 : 2000 + r % 300; break;
        // Each position of the 2 x 2 cell has its own constant: 1000, 1037, 1074 or 1111. Mixing
        // samples of different positions therefore shows in the result.
        case NRScene::kFlat: v = 1000 + 37 * ((x & 1) + 2 * (y & 1)); break;
        // Bright where exactly one of the two conditions holds, which gives four alternating
        // quarters. In a 64 x 48 mosaic the top left (x below 32, y below 16) is dark, 300 to 363,
        // and the top right is bright, 60000 to 60063.
        case NRScene::kEdges: v = (x < width / 2) != (y < height / 3) ? 60000 + r % 64 : 300 + r % 64; break;
        // Samples next to both ends of the range, 65528 to 65535 and 0, sit among values of 4000
        // to 4039.
        case NRScene::kPeaks: v = r % 11 == 0 ? 65535 - r % 8 : (r % 13 == 0 ? 0 : 4000 + r % 40); break;
        case NRScene::kZero: v = 0; break;
        case NRScene::kFull: v = 65535; break;
      }
      uint16_t* pixel = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      pixel[0] = static_cast<uint16_t>(v);
      // These values come from the same generator as the scene, so from the second pixel on a
      // format 47 mosaic differs from a format 17 one of the same seed.
      for (int32_t k = 1; k < values; ++k) pixel[k] = static_cast<uint16_t>(random());
    }
  return src;
}

// A failed read is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The bytes read so far still go back to the caller.
std::vector<unsigned char> PullNR(VekEISDevelopNR* stage, const _VEKZRECT& rect, int32_t pixelBytes) {
  std::vector<unsigned char> out;
  EXPECT_EQ(0, ReadStageBytes(stage, rect, pixelBytes, &out));
  return out;
}

// mkdir -p succeeds on an existing folder, so repeated calls and runs share it, and files of an
// earlier run stay in it.
std::string NRModelFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

// Two formats and six scenes give 12 mosaics; five phases and five strengths on each give 300
// jobs. The model handles them all in one process before the first comparison starts.
TEST(NRStage, MosaicsOfBothFormatsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  constexpr int32_t kWidth = 64, kHeight = 48;
  const NRScene scenes[] = {NRScene::kRandom, NRScene::kFlat, NRScene::kEdges,
                            NRScene::kPeaks,  NRScene::kZero, NRScene::kFull};
  // One model run. The input is an index into the holders and also the number in the .in file's
  // name; the .out file is numbered by the job's own place in the list.
  struct Job {
    int32_t format;
    NRScene scene;
    int32_t phase, level;
    size_t input;
  };
  std::vector<Job> jobs;
  // Keeps the mosaics alive from the writing loop to the comparing loop, where the 25 jobs of a
  // mosaic share it.
  std::vector<VekZObjContainer<VekEImageServer>> holders;
  const std::string base = NRModelFolder() + "/nr";
  for (int32_t format : {17, 47})
    for (NRScene scene : scenes) {
      // Taken before emplace_back, so it is the index the new mosaic is about to get. It also
      // varies the seed, 58 for the first mosaic and 69 for the twelfth.
      const size_t input = holders.size();
      holders.emplace_back(MakeNRMosaic(kWidth, kHeight, format, scene, 58u + static_cast<uint32_t>(input)));
      auto* src = static_cast<DevelopSourceForTests*>(holders.back().PeekContents());
      std::ofstream f(base + "_" + std::to_string(input) + ".in", std::ios::binary);
      f.write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
      // Phase 6 has no Bayer layout: the lines pass.
      for (int32_t phase : {0, 1, 2, 3, 6})
        for (int32_t level : {1, 100, 511, 512, 5000}) jobs.push_back({format, scene, phase, level, input});
    }
  {
    // The enclosing block destroys the stream, which flushes and closes the list before the model
    // reads it.
    std::ofstream f(base + ".jobs");
    for (size_t j = 0; j < jobs.size(); ++j)
      f << kWidth << " " << kHeight << " " << jobs[j].phase << " " << jobs[j].level << " " << jobs[j].format << " "
        << base << "_" << jobs[j].input << ".in " << base << "_" << j << ".out\n";
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/nr_model.py' '" + base + ".jobs'";
  // Stopping here matters because .out files of an earlier run may still be in the folder and
  // would otherwise be compared.
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "format " << job.format << " " << NRSceneName(job.scene) << " phase "
                                    << job.phase << " strength " << job.level);
    auto* src = static_cast<DevelopSourceForTests*>(holders[job.input].PeekContents());
    const int32_t bytes = src->m_Bytes;
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    // A missing file reads as an empty vector, which the size check below turns into a failure.
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(want.size(), src->m_Pixels.size());
    // The mosaic still carries the phase of the job before, so the phase is set anew before the
    // stage is connected.
    src->m_ColorAddress = job.phase;
    VekEISDevelopNR stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    ASSERT_EQ(0, stage.Set(job.level));
    const std::vector<unsigned char> whole = PullNR(&stage, _VEKZRECT{0, 0, kWidth, kHeight}, bytes);
    ASSERT_EQ(want.size(), whole.size());
    // The message turns a byte offset back into a pixel: with 2 bytes a pixel, byte 130 belongs to
    // pixel 65, which is x 1, y 1 at width 64.
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(want[i], whole[i]) << "x " << (i / bytes) % kWidth << " y " << (i / bytes) / kWidth;
    // Guards against a model that does nothing. Only the random scene is asked, because flat or
    // constant scenes may rightly come out unchanged.
    if (job.scene == NRScene::kRandom) {
      EXPECT_EQ(job.phase <= 3, want != src->m_Pixels) << "the model filters exactly the Bayer layouts";
    }
    // A window at an odd corner: its lines start on other colours and read real pixels around.
    const _VEKZRECT window{5, 3, 41, 30};
    // The same stage is opened a second time, now for 36 x 27 pixels. The window's first pixel is
    // pixel 3 x 64 + 5 = 197 of the whole image, and must have the value it has there, not one
    // computed as if the window were the picture.
    const std::vector<unsigned char> part = PullNR(&stage, window, bytes);
    const int32_t partWidth = window.right - window.left;
    for (int32_t y = window.top; y < window.bottom; ++y)
      for (int32_t x = window.left; x < window.right; ++x)
        for (int32_t b = 0; b < bytes; ++b)
          ASSERT_EQ(want[static_cast<size_t>((y * kWidth + x) * bytes + b)],
                    part[static_cast<size_t>(((y - window.top) * partWidth + (x - window.left)) * bytes + b)])
              << "window x " << x << " y " << y;
    stage.SetSrc(nullptr);
  }
}

// One call of FilterSample: the sample c, its eight neighbours n, the strength and the expected
// result.
struct NRSampleCase {
  const char* what;
  int32_t c;
  int32_t n[8];
  int32_t level;
  uint16_t want;
};

// The close average takes c and the neighbours that differ from it by less than the strength;
// mean9 takes all nine. Below 512 they are blended with weights 512 - level and level over 512.
// Each division drops its fraction: 21020 / 9 gives 2335, where rounding would give 2336 and could
// shift the result.
TEST(NRStage, TheSampleRulesEdgeCases) {
  const NRSampleCase cases[] = {
      // mean9 = (900 + 8 x 1000 + ...) / 9; the sigma average takes only the close ones.
      {"strength 1 takes only equal neighbours", 1000, {1000, 1000, 1001, 999, 2000, 0, 1000, 5}, 1,
       // c2 = (1000 + 3000) / 4 = 1000; mean9 = 8005 / 9 = 889; (1000 x 511 + 889) / 512 = 999
       999},
      {"strength 1 with no equal neighbour keeps the sample's weight", 1000, {1001, 999, 1002, 998, 0, 0, 0, 0}, 1,
       // c2 = 1000; mean9 = 5000 / 9 = 555; (511000 + 555) / 512 = 999
       999},
      {"the tolerance is strict on both sides", 1000, {1100, 900, 1099, 901, 1000, 1000, 1000, 1000}, 100,
       // taken 1099, 901 and four 1000: c2 = 7000 / 7 = 1000; mean9 = 9000 / 9 = 1000
       1000},
      {"the outlier formula", 5000, {1000, 1010, 4990, 5020, 1000, 1000, 1000, 1000}, 100,
       // taken 4990, 5020: c2 = 15010 / 3 = 5003; mean9 = 21020 / 9 = 2335;
       // (5003 x 412 + 100 x 2335) / 512 = (2061236 + 233500) / 512 = 4481
       4481},
      {"strength 511: the sigma average still weighs 1/512", 100, {0, 0, 0, 0, 0, 0, 0, 0}, 511,
       // c2 = 100 / 9 = 11; mean9 = 11; 11
       11},
      {"strength 511 with one far neighbour", 65535, {0, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, 511,
       // c2 = 65535; mean9 = 524280 x ... = (65535 x 8) / 9 = 58253; (65535 + 511 x 58253) / 512 = 58267
       58267},
      {"strength 512: the 9-sample mean alone", 65535, {0, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, 512,
       58253},
      {"a strength above 512 is the mean as well", 7, {0, 0, 0, 0, 0, 0, 0, 0}, 100000, 0},
      {"all 65535", 65535, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, 100, 65535},
      {"all 0", 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
  };
  for (const NRSampleCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.want, VekEISDevelopNR::FilterSample(c.c, c.n, c.level));
  }
}

// FilterLine's eight-sample form gives the one-sample form's lines: runs of one to nine samples
// and long ones (every remainder by eight), the four colour addresses and one outside them,
// samples of noise with outliers, 0, 65535 and both mixed, strengths 1, 2, 100, 511 (the last
// blend), 512 and far above (the mean alone); format 47 lines take the one-sample form.
TEST(NRStage, EightSamplesEqualOneAtATime) {
  // The destructor also runs when an ASSERT leaves the test early, so later tests find the
  // eight-sample form switched on again.
  struct Restore {
    ~Restore() { VekEISDevelopNR::s_bEightSamples = true; }
  } restore;
  for (const int32_t count : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 61, 203}) {
    for (int32_t fill = 0; fill < 4; ++fill) {
      for (const int32_t stride : {1, 3}) {
        // Two extra pixels on each side hold the neighbours of the first and last samples. For
        // count 3 and stride 3 a row has 21 values, and the filtered run starts at value 6.
        const int32_t width = (count + 4) * stride;
        std::mt19937 random(static_cast<uint32_t>(count * 31 + fill * 7 + stride));
        std::vector<uint16_t> samples(static_cast<size_t>(5) * width);
        for (uint16_t& v : samples) {
          const uint32_t r = random();
          switch (fill) {
            case 0: v = static_cast<uint16_t>(r % 7 == 0 ? r % 65536 : 3000 + r % 200); break;
            case 1: v = 0; break;
            case 2: v = 65535; break;
            // Half the samples are 0 and the others 65533 to 65535, so neighbours differ by nearly
            // the full 16-bit range and sums get large, which would expose a lane that overflows
            // or compares as signed.
            default: v = static_cast<uint16_t>(r % 2 == 0 ? 0 : 65535 - r % 3); break;
          }
        }
        const uint16_t* rows[5];
        // Each pointer skips the left margin. The calls below pass rows + 2, the middle row, so
        // the filter can reach two rows up and down with indices -2 to 2.
        for (int32_t r = 0; r < 5; ++r) rows[r] = samples.data() + static_cast<size_t>(r) * width + 2 * stride;
        for (int32_t address = 0; address <= 4; ++address) {
          for (const int32_t level : {1, 2, 100, 511, 512, 100000}) {
            SCOPED_TRACE("count " + std::to_string(count) + " fill " + std::to_string(fill) + " stride " +
                         std::to_string(stride) + " address " + std::to_string(address) + " level " +
                         std::to_string(level));
            std::vector<uint16_t> eight(static_cast<size_t>(count) * stride), one(eight.size());
            // Both forms get the same rows and differ only in this switch, which is set before
            // each call because the previous round left it false.
            VekEISDevelopNR::s_bEightSamples = true;
            VekEISDevelopNR::FilterLine(eight.data(), rows + 2, count, stride, address, level);
            VekEISDevelopNR::s_bEightSamples = false;
            VekEISDevelopNR::FilterLine(one.data(), rows + 2, count, stride, address, level);
            ASSERT_EQ(one, eight);
          }
        }
      }
    }
  }
}

// Lines of format 17 at strength 0 or less, and of a source without a Bayer layout, pass on.
TEST(NRStage, StrengthZeroOrNegativePassesTheLines) {
  for (int32_t format : {17, 47})
    for (int32_t level : {0, -5}) {
      SCOPED_TRACE(testing::Message() << "format " << format << " strength " << level);
      VekZObjContainer<VekEImageServer> holder(MakeNRMosaic(12, 8, format, NRScene::kRandom, 9));
      auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
      VekEISDevelopNR stage;
      ASSERT_EQ(0, stage.SetSrc(src));
      // A negative strength is accepted with status 0 and acts like 0; it is not refused.
      ASSERT_EQ(0, stage.Set(level));
      EXPECT_EQ(src->m_Pixels, PullNR(&stage, _VEKZRECT{0, 0, 12, 8}, src->m_Bytes));
      stage.SetSrc(nullptr);
    }
}

// A develop source with a key of its own.
class KeyedNRSourceForTests : public DevelopSourceForTests {
 public:
  using DevelopSourceForTests::DevelopSourceForTests;
  // The key is constant and ignores the rectangle, so a change in the stage's key can only come
  // from the stage itself.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* /*rectKey*/, VekZRect* /*rect*/) const override {
    if (key != nullptr) *key = VekZCacheManKey(0x5811);
    return 0;
  }
};

// The strength goes 100, 101 and back to 100. The last key must equal the first, so the key
// depends on the current strength and not on how often Set was called.
TEST(NRStage, KeysFollowTheStrength) {
  KeyedNRSourceForTests src(VekZRect(0, 0, 16, 12), 17);
  VekEISDevelopNR stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  VekZCacheManKey fromSrc, off, a, b, again;
  ASSERT_EQ(0, src.GetCacheManKey(&fromSrc, nullptr, nullptr));
  ASSERT_EQ(0, stage.GetCacheManKey(&off, nullptr, nullptr));
  EXPECT_EQ(fromSrc, off) << "an inactive stage hands the source's key on";
  ASSERT_EQ(0, stage.Set(100));
  ASSERT_EQ(0, stage.GetCacheManKey(&a, nullptr, nullptr));
  ASSERT_EQ(0, stage.Set(101));
  ASSERT_EQ(0, stage.GetCacheManKey(&b, nullptr, nullptr));
  ASSERT_EQ(0, stage.Set(100));
  ASSERT_EQ(0, stage.GetCacheManKey(&again, nullptr, nullptr));
  EXPECT_NE(off, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, again);
  stage.SetSrc(nullptr);
  EXPECT_EQ(-1, stage.GetCacheManKey(&a, nullptr, nullptr)) << "no source";
}

// One stage serves the refusals and both failing pulls, so it must stay usable after each of them.
TEST(NRStage, RefusalsAndFailures) {
  VekEISDevelopNR stage;
  const _VEKZRECT rect{0, 0, 8, 6};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr)) << "no source";
  for (int32_t format : {48, 4010, 18}) {
    DevelopSourceForTests other(VekZRect(0, 0, 8, 6), format);
    EXPECT_EQ(-1, stage.SetSrc(&other)) << format;
  }
  // A failing source line: its status, and the line count stays.
  for (int32_t format : {17, 47}) {
    SCOPED_TRACE(format);
    VekZObjContainer<VekEImageServer> holder(MakeNRMosaic(8, 6, format, NRScene::kRandom, 3));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    src->m_FailAt = 4;
    ASSERT_EQ(0, stage.SetSrc(src));
    ASSERT_EQ(0, stage.Set(100));
    ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
    // Room for eight pixels of format 47 at three values each; format 17 fills only the first
    // eight values.
    std::vector<uint16_t> line(8 * 3);
    int16_t st = 0;
    int32_t delivered = 0;
    for (int32_t y = 0; y < 6 && st == 0; ++y) {
      st = stage.GetLine(line.data());
      if (st == 0) ++delivered;
    }
    EXPECT_NE(0, st);
    EXPECT_LT(delivered, 6);
    // A failed GetLine must not advance the counter. Closing still succeeds after the failure and
    // sets it back to 0.
    EXPECT_EQ(delivered, stage.m_CurrentLine);
    EXPECT_EQ(0, stage.CloseSequentialRead());
    EXPECT_EQ(0, stage.m_CurrentLine);
    stage.SetSrc(nullptr);
  }
  // A fresh stage raised from 0 during an open pull: the window lacks the lines; a status,
  // no crash.
  VekZObjContainer<VekEImageServer> holder(MakeNRMosaic(8, 6, 17, NRScene::kRandom, 4));
  VekEISDevelopNR fresh;
  ASSERT_EQ(0, fresh.SetSrc(holder.PeekContents()));
  ASSERT_EQ(0, fresh.OpenSequentialRead(&rect, nullptr));
  // The order makes the case: the pull was opened at strength 0. Set itself succeeds, and the
  // failure is reported by the next GetLine, which leaves the line count at 0.
  ASSERT_EQ(0, fresh.Set(100));
  std::vector<uint16_t> line(8);
  EXPECT_NE(0, fresh.GetLine(line.data()));
  EXPECT_EQ(0, fresh.m_CurrentLine);
  EXPECT_EQ(0, fresh.CloseSequentialRead());
  fresh.SetSrc(nullptr);
}

}  // namespace
