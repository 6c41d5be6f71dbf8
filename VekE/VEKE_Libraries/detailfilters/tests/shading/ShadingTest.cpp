// The shading stage against the numpy model (tests/model/shading_model.py) on formats 17 and 48:
// one curve, three curves, cos^4, gains of 8 and above, moved centres, colour addresses, partial
// rectangles; then the edge cases as tables, the allocation failure of a gain table, keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterShading.h"
#include "VekZCacheManKey.h"

#include "ArrayAllocationFailures.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// An in-memory image with a colour address.
class ShadingSource : public MemorySourceForTests {
 public:
  // The image starts at (0, 0), so in these tests a column or row of a rectangle is also the
  // column or row of the sample in m_Pixels.
  ShadingSource(int32_t w, int32_t h, PF format) : MemorySourceForTests(VekZRect(0, 0, w, h), format) {}
  // The cast passes m_Address on as it stands, so a test can present a layout number such as 4, 5
  // or 9 and see how the stage treats addresses beyond 0 to 3.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_Address);
  }
  // Writes 16-bit samples from level to level + 1999, repeatable for a given seed. The level must
  // stay at or below 63536, or the cast wraps. The highest used here is 46000 in
  // LineFormsEqualThePixelForm, which reaches 47999.
  void Fill(uint32_t seed, int32_t level) {
    std::mt19937 rng(seed);
    auto* p = reinterpret_cast<uint16_t*>(m_Pixels.data());
    for (size_t i = 0; i < m_Pixels.size() / 2; ++i) p[i] = static_cast<uint16_t>(level + rng() % 2000);
  }
  int32_t m_Address = 0;
};

// The static makes the folder on the first call and hands the same one to later callers in the
// process. A caller must check for an empty string before building paths from it.
std::string ShadingModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_shading_XXXXXX");
  return folder;
}

// Turns a curve into one word of a job line. An empty curve becomes "-", because the fields are
// separated by blanks and a missing one would shift those after it. 17 significant digits bring a
// double back exactly: the points (0, 1) and (0.5, 0.9) give 0:1,0.5:0.90000000000000002.
std::string CurveText(const VekZCnvPolyLine& c) {
  if (c.GetCount() == 0) return "-";
  std::string s;
  // Two numbers of at most 24 characters each, the comma, the colon and the final zero need 51
  // bytes, so no point is cut short.
  char buf[80];
  for (int32_t i = 0; i < c.GetCount(); ++i) {
    std::snprintf(buf, sizeof buf, "%s%.17g:%.17g", i ? "," : "", c.GetPoint(i).x, c.GetPoint(i).y);
    s += buf;
  }
  return s;
}

// A refused point list is reported as a failure here, but the curve is still returned and the
// calling test runs on with it.
VekZCnvPolyLine MakeShadingCurve(std::initializer_list<_VEKZVECTOR2> pts) {
  VekZCnvPolyLine c;
  std::vector<_VEKZVECTOR2> v(pts);
  EXPECT_EQ(0, c.SetPoint(v.data(), static_cast<int32_t>(v.size()), 0));
  return c;
}

// The order carries meaning. LineFormsEqualThePixelForm casts 0 to 4 to this type and uses 5 for a
// setup of its own, and ImagesEqualTheModel recognises kStrong by its index 3. A new value in the
// middle would shift both without a compile error.
enum class ShadingSetup { kOneCurve, kThreeCurves, kCos4, kStrong, kTwoOfThree };

void ApplyShadingSetup(VekEISFilterShading* s, ShadingSetup setup) {
  // In a curve x is the distance from the centre divided by half the image diagonal, and y is the
  // illumination there, whose reciprocal is the gain at strength 1. With the centre in the middle
  // a corner lies near x = 1; points beyond 1 matter once the centre is moved.
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {0.4, 0.95}, {0.8, 0.7}, {1.0, 0.5}, {1.5, 0.3}});
  const VekZCnvPolyLine g = MakeShadingCurve({{0, 1}, {0.5, 0.9}, {1.0, 0.6}});
  const VekZCnvPolyLine r = MakeShadingCurve({{0, 1}, {0.3, 0.97}, {0.7, 0.8}, {1.2, 0.4}});
  switch (setup) {
    case ShadingSetup::kOneCurve: EXPECT_EQ(0, s->Set(0.8, &b, nullptr, nullptr)); break;
    case ShadingSetup::kThreeCurves: EXPECT_EQ(0, s->Set(1.0, &b, &g, &r)); break;
    case ShadingSetup::kCos4: EXPECT_EQ(0, s->SetCos4(1.0, 1.3)); break;
    case ShadingSetup::kStrong: {
      // Illumination 0.05 at the corners: gains up to 20.
      const VekZCnvPolyLine dark = MakeShadingCurve({{0, 1}, {0.5, 0.3}, {1.0, 0.05}});
      EXPECT_EQ(0, s->Set(1.0, &dark, &g, &dark));
      break;
    }
    // The call with no first curve, which the other setups leave out.
    case ShadingSetup::kTwoOfThree: EXPECT_EQ(0, s->Set(1.0, nullptr, &g, &r)); break;
  }
}

class Shading : public ServerEnvForTests {};

// Works in two halves. The first prepares the sources and stages and writes their inputs and
// parameters to files; then one run of the script computes all the expected images; the second
// half pulls each stage and compares bytes. A single run saves starting Python for each of the 60
// jobs.
TEST_F(Shading, ImagesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(ShadingModelFolder().empty());
  constexpr int32_t kW = 47, kH = 31;
  struct Job {
    std::string name;
    // The stage keeps a plain pointer to its source, so both live on the heap and stay put when
    // the vector grows. Members are destroyed in reverse order, so the stage goes before the
    // source it points to.
    std::unique_ptr<ShadingSource> src;
    std::unique_ptr<VekEISFilterShading> stage;
    _VEKZRECT rect;
  };
  std::vector<Job> jobs;
  const std::string base = ShadingModelFolder() + "/sh";
  std::ofstream list(base + ".jobs");
  const ShadingSetup setups[] = {ShadingSetup::kOneCurve, ShadingSetup::kThreeCurves, ShadingSetup::kCos4,
                                 ShadingSetup::kStrong, ShadingSetup::kTwoOfThree};
  // The second rectangle starts on an odd column, so the first photosite of a pulled mosaic row
  // has a different place in the colour pattern from the first photosite of the image row.
  const _VEKZRECT rects[] = {{0, 0, kW, kH}, {3, 2, 40, 29}};
  uint32_t seed = 5;
  for (const PF format : {PF::PF_BAYER, PF::PF_48})
    for (const int32_t address : {0, 1, 2, 3, 5})
      for (size_t s = 0; s < std::size(setups); ++s)
        for (const _VEKZRECT& rect : rects) {
          // A 48-bit pixel holds all three colours, so the address has nothing to select and one
          // value is enough. That leaves 50 mosaic jobs and 10 of 48 bits.
          if (format == PF::PF_48 && address != 0) continue;
          Job job;
          job.name = "format " + std::to_string(format) + " address " + std::to_string(address) + " setup " +
                     std::to_string(s) + " rect left " + std::to_string(rect.left);
          job.src = std::make_unique<ShadingSource>(kW, kH, format);
          // The strong setup gets darker samples, at most 4999, which stay below 65535 up to a
          // gain of about 13. At a level of 30000 anything above about 2.2 would be limited, and
          // the comparison would say little about the gains.
          job.src->Fill(++seed, s == 3 ? 3000 : 30000);
          job.src->m_Address = address;
          job.stage = std::make_unique<VekEISFilterShading>();
          ApplyShadingSetup(job.stage.get(), setups[s]);
          // The moved centre is tried together with the partial rectangle; jobs on the full image
          // keep the stage's default centre.
          if (rect.left != 0) {
            EXPECT_EQ(0, job.stage->SetCenterFact(0.3, 0.7));
          }
          EXPECT_EQ(0, job.stage->SetSrc(job.src.get()));
          job.rect = rect;
          const std::string tag = base + "_" + std::to_string(jobs.size());
          // The stream is a temporary, so the file is flushed and closed at the end of this
          // statement, well before the script reads it.
          std::ofstream(tag + ".in", std::ios::binary)
              .write(reinterpret_cast<const char*>(job.src->m_Pixels.data()),
                     static_cast<std::streamsize>(job.src->m_Pixels.size()));
          char fr[64];
          // The fractions are read back from the stage, so the model is given the centre in use
          // even where the job did not set one.
          std::snprintf(fr, sizeof fr, "%.17g %.17g", job.stage->m_CenterFactWidth, job.stage->m_CenterFactHeight);
          // The order of the fields is a contract with the script: size, format, address,
          // one-table flag, centre fractions, rectangle, input and output paths, then the three
          // curves. The curves come from the stage after Set, so the model sees what the stage
          // stored and not the arguments. The conversion of the flag makes it print as a number
          // and not as a character.
          list << kW << " " << kH << " " << static_cast<int32_t>(format) << " " << address << " "
               << int32_t{job.stage->m_bSameBGR} << " " << fr << " " << rect.left << " " << rect.top << " "
               << rect.right << " " << rect.bottom << " " << tag << ".in " << tag << ".out "
               << CurveText(job.stage->m_ShadingB) << " " << CurveText(job.stage->m_ShadingG) << " "
               << CurveText(job.stage->m_ShadingR) << "\n";
          jobs.push_back(std::move(job));
        }
  // The job list has to be on disk before the script starts; without the close its last lines
  // could still sit in the stream's buffer.
  list.close();
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/shading_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(jobs[j].name);
    std::ifstream f(base + "_" + std::to_string(j) + ".out", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration. An output file that is missing or empty gives an empty vector, which the size
    // check below reports.
    const std::vector<unsigned char> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const _VEKZRECT& r = jobs[j].rect;
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadLines(jobs[j].stage.get(), &r, r.right - r.left, r.bottom - r.top, &got));
    ASSERT_EQ(want.size(), got.size());
    const int32_t bytes = jobs[j].src->GetPixelBytes();
    for (size_t i = 0; i < want.size(); ++i) {
      // The byte index is turned back into a position inside the rectangle, not the image. With 6
      // bytes per pixel and a width of 47, byte 300 is pixel 50, reported as x 3, y 1.
      ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % (r.right - r.left) << " y " << (i / bytes) / (r.right - r.left);
    }
  }
}

// Values of one pull of a whole 48-bit or raw image.
std::vector<uint16_t> ShadingPull(VekEImageServer* stage, int32_t w, int32_t h) {
  std::vector<unsigned char> got;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(stage, nullptr, w, h, &got));
  std::vector<uint16_t> v(got.size() / 2);
  std::memcpy(v.data(), got.data(), v.size() * 2);
  return v;
}

TEST_F(Shading, EdgeCases) {
  // Odd sides: the centre is (floor(200.5 + 0.5), floor(150.5 + 0.5)) = (201, 151). The image is
  // large enough that the first segments of the 64-point curve start at distinct squared
  // distances (on a tiny image several start at 0 and the last of them sets the centre's gain).
  constexpr int32_t kW = 401, kH = 301;
  struct Case {
    const char* name;
    std::function<void(VekEISFilterShading*)> setup;
    bool unchanged;   // every value as read
    bool centreKept;  // the centre pixel as read
  };
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {1.0, 0.5}});
  const Case cases[] = {
      {"factor 0", [&](VekEISFilterShading* s) { s->Set(0.0, &b, &b, &b); }, true, true},
      {"factor 1e-11", [&](VekEISFilterShading* s) { s->Set(1e-11, &b, nullptr, nullptr); }, true, true},
      {"cos4 of ev 0", [](VekEISFilterShading* s) { s->SetCos4(0.0, 1.2); }, true, true},
      {"cos4 of ev 1", [](VekEISFilterShading* s) { s->SetCos4(1.0, 1.2); }, false, true},
      {"one-point curve", [](VekEISFilterShading* s) {
         const _VEKZVECTOR2 p{0.5, 0.5};
         VekZCnvPolyLine one;
         one.SetPoint(&p, 1, 0);  // refused: stays empty
         s->Set(1.0, &one, nullptr, nullptr);
       }, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ShadingSource src(kW, kH, PF::PF_48);
    src.Fill(3, 20000);
    VekEISFilterShading stage;
    k.setup(&stage);
    ASSERT_EQ(0, stage.SetSrc(&src));
    const std::vector<uint16_t> out = ShadingPull(&stage, kW, kH);
    const auto* in = reinterpret_cast<const uint16_t*>(src.m_Pixels.data());
    // The comparison works in both directions: a neutral setup must leave each byte alone, and the
    // setup with an exposure value of 1 must change at least one. A stage that never corrected
    // anything would fail on that case.
    EXPECT_EQ(k.unchanged, std::memcmp(out.data(), in, out.size() * 2) == 0);
    // Index of the first of the centre pixel's three values: 151 * 401 + 201 = 60752 pixels, times
    // 3 = 182256.
    const size_t centre = (151 * kW + 201) * 3;
    if (k.centreKept) {
      EXPECT_EQ(in[centre], out[centre]);
    }
  }
}

// Checks the flag that says one gain table serves all three colours, and that the shortcut gives
// the same image however the equal curves were passed in.
TEST_F(Shading, CurvesSetTheOneTableFlagAndTheKey) {
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {1.0, 0.5}});
  const VekZCnvPolyLine g = MakeShadingCurve({{0, 1}, {1.0, 0.6}});
  struct Case {
    const char* name;
    // Null stands for a curve the caller does not give.
    const VekZCnvPolyLine *b, *g, *r;
    uint8_t same;
  };
  const Case cases[] = {{"blue only", &b, nullptr, nullptr, 1},
                        {"three equal curves", &b, &b, &b, 1},
                        {"green missing takes blue", &b, nullptr, &b, 1},
                        {"different green", &b, &g, nullptr, 0}};
  ShadingSource src(20, 12, PF::PF_48);
  src.Fill(8, 20000);
  std::vector<uint16_t> oneCurve;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VekEISFilterShading stage;
    ASSERT_EQ(0, stage.Set(1.0, k.b, k.g, k.r));
    EXPECT_EQ(k.same, stage.m_bSameBGR);
    ASSERT_EQ(0, stage.SetSrc(&src));
    const std::vector<uint16_t> out = ShadingPull(&stage, 20, 12);
    // The first case supplies the reference image, so the blue-only entry has to stay at the head
    // of the table.
    if (oneCurve.empty()) oneCurve = out;
    if (k.same) {
      EXPECT_EQ(oneCurve, out) << "the same result as one curve";
    }
  }
}

// Gains of 8 and above: 60000 x 20 x 4096 leaves 32 bits; the value is limited to 65535.
TEST_F(Shading, LargeGainsSaturateInsteadOfWrapping) {
  const VekZCnvPolyLine dark = MakeShadingCurve({{0, 1}, {0.5, 0.1}, {1.0, 0.05}});
  for (const PF format : {PF::PF_BAYER, PF::PF_48}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    ShadingSource src(16, 10, format);
    auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
    // On a flat 60000 any gain from about 1.1 upwards is limited, so a corner below 65535 means
    // that the product wrapped or the limit was missed.
    for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i) p[i] = 60000;
    VekEISFilterShading stage;
    ASSERT_EQ(0, stage.Set(1.0, &dark, nullptr, nullptr));
    ASSERT_EQ(0, stage.SetSrc(&src));
    const std::vector<uint16_t> out = ShadingPull(&stage, 16, 10);
    EXPECT_EQ(65535, out[0]) << "corner";
    // The centre is (8, 5), so the last pixel is a little nearer to it than the first. It still
    // lies between the curve points with gains of 10 and 20, and 60000 times 10 is already far
    // above the limit.
    EXPECT_EQ(65535, out.back()) << "corner";
  }
}

// The input is flat, so two equal outputs at the same place mean equal gains. The second stage
// uses the red curve for all photosites and so shows what a red photosite must become at each
// position.
TEST_F(Shading, OddWidthLastPhotositeAndOtherLayouts) {
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {1.0, 0.5}});
  const VekZCnvPolyLine g = MakeShadingCurve({{0, 1}, {1.0, 0.9}});
  const VekZCnvPolyLine r = MakeShadingCurve({{0, 1}, {1.0, 0.2}});
  constexpr int32_t kW = 9, kH = 4;
  for (const int32_t address : {0, 3, 4, 9}) {
    SCOPED_TRACE(testing::Message() << "address " << address);
    ShadingSource src(kW, kH, PF::PF_BAYER);
    auto* in = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
    for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i) in[i] = 10000;
    src.m_Address = address;
    VekEISFilterShading separate, one;
    ASSERT_EQ(0, separate.Set(1.0, &b, &g, &r));
    ASSERT_EQ(0, one.Set(1.0, &r, nullptr, nullptr));
    ASSERT_EQ(0, separate.SetSrc(&src));
    ASSERT_EQ(0, one.SetSrc(&src));
    const std::vector<uint16_t> out = ShadingPull(&separate, kW, kH);
    const std::vector<uint16_t> red = ShadingPull(&one, kW, kH);
    // Separate tables need to know the colour of each photosite, which is taken from the layout
    // only for addresses 0 to 3. One shared table needs no colour, so it still works here.
    if (address >= 4) {
      EXPECT_EQ(0, std::memcmp(out.data(), in, out.size() * 2)) << "other layouts pass with separate tables";
      EXPECT_NE(0, std::memcmp(red.data(), in, red.size() * 2)) << "and are corrected with one table";
      continue;
    }
    // Row 0's last photosite (x 8, even) has the colour of x 0: red at address 0, blue at 3.
    if (address == 0) {
      EXPECT_EQ(red[8], out[8]);
    } else {
      EXPECT_NE(red[8], out[8]);
      // Guards the end of an odd row, where a loop over pairs would leave one photosite behind:
      // the last one must be corrected exactly when the first one is.
      EXPECT_EQ(out[0] == 10000, out[8] == 10000);
    }
  }
}

TEST_F(Shading, CentreFractionsAndSources) {
  VekEISFilterShading stage;
  struct Case {
    double w, h;
    int16_t want;
  };
  // The range includes both ends. NAN has its own case because it compares false with everything,
  // so a check written as "below 0 or above 1" would let it through.
  const Case cases[] = {{1.5, 0.5, -1}, {0.5, -0.1, -1}, {NAN, 0.5, -1}, {0.0, 1.0, 0}, {1.0, 0.0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << " " << k.h);
    // One stage runs through all the cases, so the fractions to keep are those left by the case
    // before and not the defaults.
    const double w0 = stage.m_CenterFactWidth, h0 = stage.m_CenterFactHeight;
    EXPECT_EQ(k.want, stage.SetCenterFact(k.w, k.h));
    if (k.want != 0) {
      EXPECT_EQ(w0, stage.m_CenterFactWidth);
      EXPECT_EQ(h0, stage.m_CenterFactHeight);
    }
  }
  // (0, 1): the centre at the left edge and the bottom edge.
  ShadingSource src(30, 20, PF::PF_48);
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {1.0, 0.5}});
  ASSERT_EQ(0, stage.Set(1.0, &b, nullptr, nullptr));
  ASSERT_EQ(0, stage.SetCenterFact(0.0, 1.0));
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.m_CenterX);
  // Rounding 1.0 * 20 gives 20, one past the last row 19. The centre may therefore lie outside the
  // pixels, and it must not be used as an index. Both coordinates are read while the stage is
  // open.
  EXPECT_EQ(20, stage.m_CenterY);
  stage.CloseSequentialRead();

  // A refused source must not replace the current one. Each stub here dies at the end of its turn
  // of the loop, so a stage that had kept it would be left with a dangling pointer.
  for (const PF f : {PF::PF_32, PF::PF_16, PF::PF_BAYER_SR}) {
    StubServerForTests other;
    other.m_Format = f;
    EXPECT_EQ(-1, stage.SetSrc(&other));
    EXPECT_EQ(&src, stage.GetSrc()) << "the source stays";
  }
}

// A gain table that cannot be allocated fails the open instead of pulling uncorrected.
TEST_F(Shading, TableThatCannotBeAllocatedFailsTheOpen) {
#ifdef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures are not simulated under the thread sanitizer";
#endif
  ShadingSource src(30, 20, PF::PF_48);
  VekEISFilterShading stage;
  ASSERT_EQ(0, stage.SetCos4(1.0, 1.0));  // 64 points: 64 segment records
  ASSERT_EQ(0, stage.SetSrc(&src));
  // The byte count picks out the allocation that is to fail. It must match the number of segment
  // records made by SetCos4; if that number changes, the 64 has to change with it.
  tavrintest::g_arrayFailures.bytes = 64 * sizeof(VekZCnvPolyLineHSIPoint);
  const int16_t st = stage.OpenSequentialRead(nullptr, nullptr);
  // Switched off straight after the open and before any check, so that neither the test
  // framework's own allocations nor later tests run into the simulated failure.
  tavrintest::g_arrayFailures.bytes = 0;
  EXPECT_EQ(-1, st);
  EXPECT_EQ(src.m_Opens, src.m_Closes) << "the source is closed again";
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr)) << "a later open succeeds";
  EXPECT_EQ(1, stage.m_bShadingOn);
  stage.CloseSequentialRead();
}

// Gives a constant image key, so differences between two stage keys come from the stage's own
// settings. The rectangle key is touched only if it is present and not zero.
class ShadingKeySource : public ShadingSource {
 public:
  ShadingKeySource() : ShadingSource(10, 10, PF::PF_48) {}
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x5656);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x99);
    return 0;
  }
};

TEST_F(Shading, KeyFollowsCurvesAndCentre) {
  ShadingKeySource src;
  const VekZCnvPolyLine b = MakeShadingCurve({{0, 1}, {1.0, 0.5}});
  const VekZCnvPolyLine g = MakeShadingCurve({{0, 1}, {1.0, 0.6}});
  // Each call builds a new stage, so a key depends on the given setup alone and nothing carries
  // over from an earlier one.
  auto keyOf = [&](const std::function<void(VekEISFilterShading*)>& setup) {
    VekEISFilterShading stage;
    stage.SetSrc(&src);
    setup(&stage);
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
    return key;
  };
  const VekZCacheManKey k0 = keyOf([&](VekEISFilterShading* s) { s->Set(1.0, &b, nullptr, nullptr); });
  // Equal images should share one cache entry, so the key must not depend on whether one curve was
  // passed or the same curve three times.
  EXPECT_EQ(k0, keyOf([&](VekEISFilterShading* s) { s->Set(1.0, &b, &b, &b); })) << "three equal curves";
  EXPECT_NE(k0, keyOf([&](VekEISFilterShading* s) { s->Set(0.5, &b, nullptr, nullptr); }));
  EXPECT_NE(k0, keyOf([&](VekEISFilterShading* s) { s->Set(1.0, &b, &g, nullptr); }));
  EXPECT_NE(k0, keyOf([&](VekEISFilterShading* s) {
    s->Set(1.0, &b, nullptr, nullptr);
    s->SetCenterFact(0.4, 0.5);
  }));
  // A centre set after the key was built still changes it.
  VekEISFilterShading stage;
  stage.SetSrc(&src);
  stage.Set(1.0, &b, nullptr, nullptr);
  VekZCacheManKey before, after, rectKey;
  ASSERT_EQ(0, stage.GetCacheManKey(&before, nullptr, nullptr));
  ASSERT_EQ(0, stage.SetCenterFact(0.4, 0.5));
  rectKey.SetINT32(1);
  VekZRect area(2, 2, 6, 6);
  ASSERT_EQ(0, stage.GetCacheManKey(&after, &rectKey, &area));
  EXPECT_NE(before, after);
  EXPECT_EQ(VekZRect(2, 2, 6, 6), area) << "the area is not changed";
}

}  // namespace

// The line forms (gains walked once per line, applied with and without AVX2) give what the
// pixel-by-pixel form gives: every setup, gains above 16 and below 0, both formats, every colour
// address, odd widths, moved centres and rectangles that start on odd columns and rows.
TEST_F(Shading, LineFormsEqualThePixelForm) {
  const VekZCnvPolyLine falling = MakeShadingCurve({{0, 1}, {0.6, 0.5}, {1.0, 0.3}});
  struct Rect {
    int32_t w, h;
    _VEKZRECT rect;
  };
  const Rect rects[] = {{1, 3, {0, 0, 1, 3}}, {2, 2, {0, 0, 2, 2}}, {37, 9, {0, 0, 37, 9}},
                        {301, 7, {0, 0, 301, 7}}, {301, 7, {3, 1, 300, 6}}, {64, 12, {17, 5, 40, 11}},
                        {2501, 3, {0, 0, 2501, 3}}, {2501, 4, {1, 1, 2500, 4}}};
  const double centres[][2] = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}, {0.3, 0.8}};
  int32_t compared = 0;
  for (const PF format : {PF::PF_48, PF::PF_BAYER})
    for (int32_t setup = 0; setup < 6; ++setup)
      for (const Rect& r : rects)
        for (const auto& centre : centres)
          for (const int32_t address : {0, 1, 2, 3, 4}) {
            if (format == PF::PF_48 && address > 0) continue;
            SCOPED_TRACE(testing::Message() << "format " << format << " setup " << setup << " " << r.w << "x" << r.h
                                            << " rect " << r.rect.left << "," << r.rect.top << " centre "
                                            << centre[0] << "," << centre[1] << " address " << address);
            ShadingSource src(r.w, r.h, format);
            src.m_Address = address;
            src.Fill(static_cast<uint32_t>(setup * 7 + r.w), 1000 + setup * 9000);
            auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
            // Puts both extremes of the sample range into the image, at its first and last value.
            // Rectangles that leave out the corners do not read them.
            p[0] = 0;
            p[src.m_Pixels.size() / 2 - 1] = 65535;
            const int32_t w = r.rect.right - r.rect.left, h = r.rect.bottom - r.rect.top;
            std::vector<uint16_t> want;
            // The 1 must come first, because its result fills the reference that the other values
            // are compared with.
            for (const int32_t lanes : {1, 4, 8, 0}) {
              VekEISFilterShading stage;
              if (setup < 5) {
                ApplyShadingSetup(&stage, static_cast<ShadingSetup>(setup));
              } else {
                // A negative strength: gains below 0 at the corners.
                ASSERT_EQ(0, stage.Set(-2.0, &falling, nullptr, &falling));
              }
              ASSERT_EQ(0, stage.SetCenterFact(centre[0], centre[1]));
              ASSERT_EQ(0, stage.SetSrc(&src));
              stage.m_Lanes = lanes;
              std::vector<unsigned char> got;
              ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &r.rect, w, h, &got));
              std::vector<uint16_t> v(got.size() / 2);
              std::memcpy(v.data(), got.data(), v.size() * 2);
              if (lanes == 1) {
                want = v;
              } else {
                ASSERT_EQ(want, v) << "lanes " << lanes;
                ++compared;
              }
            }
          }
  // Fails if a change to the loops or the skip above leaves nothing compared, which would
  // otherwise pass unnoticed.
  EXPECT_GT(compared, 0);
}

// The gain application alone on random values and gains around the limits of the 32-bit form
// (0, 65536 and just beyond, negative, the 32-bit extremes), every length up to 40.
TEST_F(Shading, GainApplicationFormsAgree) {
  std::mt19937 rng(65);
  const int32_t edges[] = {0, 1, 4096, 65535, 65536, 65537, -1, -4096, std::numeric_limits<int32_t>::max(),
                           std::numeric_limits<int32_t>::min()};
  for (const int32_t channels : {1, 3})
    for (int64_t pixels = 0; pixels <= 40; ++pixels)
      for (int32_t round = 0; round < 20; ++round) {
        // One entry more than the values need, so the pointer is valid even for zero pixels. With
        // three channels only the first third is used, since the three values of a pixel share one
        // gain.
        std::vector<int32_t> gains(static_cast<size_t>(pixels) * channels + 1);
        for (int32_t& g : gains)
          g = rng() % 4 == 0 ? edges[rng() % std::size(edges)] : static_cast<int32_t>(rng() % 70000);
        std::vector<uint16_t> values(static_cast<size_t>(pixels * channels));
        for (uint16_t& v : values) v = rng() % 5 == 0 ? (rng() % 2 ? 65535 : 0) : static_cast<uint16_t>(rng());
        std::vector<uint16_t> base = values, fast = values;
        const int64_t count = pixels * channels;
        // The count is in values, not pixels: 5 pixels of 3 channels are passed as 15.
        EXPECT_EQ(1, VekEISFilterShading::ApplyGains(base.data(), gains.data(), count, channels, 1));
        VekEISFilterShading::ApplyGains(fast.data(), gains.data(), count, channels, 8);
        ASSERT_EQ(base, fast) << "channels " << channels << " pixels " << pixels;
        // The base form is the stage's value x gain rule.
        for (int64_t k = 0; k < count; ++k) {
          const int64_t g = gains[static_cast<size_t>(channels == 3 ? k / 3 : k)];
          // Gains are in 4096ths, and adding 2048 rounds halves up: 1 * 2048 + 2048 = 4096 gives
          // 1, and 10000 at gain 8192 gives 20000. The product needs 64 bits, since 65535 times
          // the largest gain is about 1.4e14. Negative results end at 0.
          const int64_t want = std::clamp<int64_t>((int64_t{values[static_cast<size_t>(k)]} * g + 2048) / 4096, 0, 65535);
          ASSERT_EQ(want, base[static_cast<size_t>(k)]);
        }
      }
}

// A curve whose points lie exactly at the given squared distances (in pixels) of a w x h image,
// illumination falling from 0.95 by step per point.
VekZCnvPolyLine CurveAtSquaredDistances(int32_t w, int32_t h, std::initializer_list<int32_t> squared, double step) {
  // The square of half the diagonal, by which the curve's x is scaled. For 301 x 9 it is (90601 +
  // 81) / 4 = 22670.5, so a squared distance of 99 * 99 = 9801 becomes x = sqrt(0.4323), about
  // 0.6575.
  const double quarter = (double{1.0} * w * w + double{1.0} * h * h) / 4.0;
  std::vector<_VEKZVECTOR2> points;
  double y = 0.95;
  for (const int32_t k : squared) {
    points.push_back({std::sqrt(k / quarter), y});
    y -= step;
  }
  VekZCnvPolyLine c;
  EXPECT_EQ(0, c.SetPoint(points.data(), static_cast<int32_t>(points.size()), 0));
  return c;
}

// The one-walk mosaic form gives what the two-pass line form gives: widths around its block of
// sixteen, every colour phase (address and the rectangle's first column and row), segment
// starts met exactly by a photosite's squared distance, segments narrower than a block, the
// first and last segments extended outside the curve, gains of exactly 16 (65536, the most
// the 32-bit lanes take), just above it and below 0 (lines the one-walk form must refuse), and
// samples 0 and 65535.
TEST_F(Shading, OnePassMosaicEqualsTheTwoPassForm) {
  struct Case {
    const char* name;
    std::function<void(VekEISFilterShading*)> set;
  };
  // The distances are ones that photosites really have: 0 is the centre itself, 99 and 100 columns
  // away in the centre's row, and 101 * 101 + 1 is 101 columns and one row away. Such a photosite
  // sits exactly on a segment's start, where an off-by-one choice of segment shows.
  const VekZCnvPolyLine exact = CurveAtSquaredDistances(301, 9, {0, 99 * 99, 100 * 100, 101 * 101 + 1, 150 * 150}, 0.1);
  std::vector<_VEKZVECTOR2> many;
  // 33 points make 32 segments. On the 301 x 9 image half the diagonal is about 151 pixels, so a
  // segment covers about 4.7 and a block of sixteen crosses several. The 0.03 on odd points makes
  // the gain rise and fall in turn.
  for (int32_t k = 0; k <= 32; ++k) many.push_back({k / 32.0, 1.0 - 0.5 * k / 32.0 + (k % 2) * 0.03});
  VekZCnvPolyLine narrow;
  ASSERT_EQ(0, narrow.SetPoint(many.data(), static_cast<int32_t>(many.size()), 0));
  const VekZCnvPolyLine inner = MakeShadingCurve({{0.2, 0.95}, {0.4, 0.8}, {0.6, 0.7}});
  const VekZCnvPolyLine sixteen = MakeShadingCurve({{0, 1}, {0.3, 1.0 / 16}, {1.5, 1.0 / 16}});
  // The reciprocal of 4096 / 65537, in 4096ths, is 65537: one step above the limit that the curve
  // before it meets exactly.
  const VekZCnvPolyLine above = MakeShadingCurve({{0, 1}, {0.3, 4096.0 / 65537}, {1.5, 4096.0 / 65537}});
  const VekZCnvPolyLine falling = MakeShadingCurve({{0, 1}, {0.6, 0.5}, {1.0, 0.3}});
  const VekZCnvPolyLine g = MakeShadingCurve({{0, 1}, {0.5, 0.9}, {1.0, 0.6}});
  std::vector<Case> cases;
  for (const ShadingSetup setup : {ShadingSetup::kThreeCurves, ShadingSetup::kStrong})
    cases.push_back({"setup", [setup](VekEISFilterShading* s) { ApplyShadingSetup(s, setup); }});
  cases.push_back({"exact starts, one table",
                   [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.0, &exact, nullptr, nullptr)); }});
  cases.push_back(
      {"exact starts, three", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.0, &g, &exact, &narrow)); }});
  cases.push_back(
      {"narrow segments", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.3, &narrow, nullptr, &g)); }});
  cases.push_back({"extended ends", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.0, &inner, &inner, &g)); }});
  cases.push_back({"gain 16", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.0, &sixteen, nullptr, nullptr)); }});
  cases.push_back(
      {"gain 16 and above", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(1.0, &sixteen, &g, &above)); }});
  cases.push_back(
      {"gains below 0", [&](VekEISFilterShading* s) { EXPECT_EQ(0, s->Set(-2.0, &falling, nullptr, &falling)); }});
  struct Rect {
    int32_t w, h;
    _VEKZRECT rect;
  };
  // The pulled widths are 16, 17, 32, 47, 95, 301, 297 and 299, so lines end both on and off a
  // block boundary. The odd left and top values shift the colour phase on top of the address.
  const Rect rects[] = {{16, 2, {0, 0, 16, 2}},   {17, 3, {0, 0, 17, 3}},  {33, 2, {1, 1, 33, 2}},
                        {48, 3, {1, 0, 48, 3}},   {95, 4, {0, 1, 95, 4}},  {301, 9, {0, 0, 301, 9}},
                        {301, 9, {1, 3, 298, 8}}, {301, 9, {2, 0, 301, 9}}};
  const double centres[][2] = {{0.5, 0.5}, {0.0, 0.0}, {1.0, 1.0}, {0.37, 0.61}};
  int64_t onePassLines = 0, lines = 0;
  for (const Case& c : cases)
    for (const Rect& r : rects)
      for (const auto& centre : centres)
        for (const int32_t address : {0, 1, 2, 3}) {
          SCOPED_TRACE(testing::Message()
                       << c.name << " " << r.w << "x" << r.h << " rect " << r.rect.left << "," << r.rect.top
                       << " centre " << centre[0] << "," << centre[1] << " address " << address);
          ShadingSource src(r.w, r.h, PF::PF_BAYER);
          src.m_Address = address;
          src.Fill(static_cast<uint32_t>(r.w * 31 + address), 30000);
          auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
          // Every fifth sample becomes an extreme: 0 where the index is also a multiple of 3, else
          // 65535. Indexes 0, 5, 10 and 15 get 0, 65535, 65535 and 0, which spreads the extremes
          // over the positions in a block.
          for (size_t i = 0; i < src.m_Pixels.size() / 2; i += 5) p[i] = i % 3 == 0 ? 0 : 65535;
          const int32_t w = r.rect.right - r.rect.left, h = r.rect.bottom - r.rect.top;
          std::vector<uint16_t> out[2];
          for (const int32_t onePass : {0, 1}) {
            VekEISFilterShading stage;
            c.set(&stage);
            ASSERT_EQ(0, stage.SetCenterFact(centre[0], centre[1]));
            ASSERT_EQ(0, stage.SetSrc(&src));
            stage.m_OnePass = onePass;
            std::vector<unsigned char> got;
            ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, &r.rect, w, h, &got));
            out[onePass].resize(got.size() / 2);
            std::memcpy(out[onePass].data(), got.data(), got.size());
            if (onePass == 0) {
              // Makes sure that the reference image came from the two-pass form alone.
              ASSERT_EQ(0, stage.m_OnePassLineCount);
            } else {
              // The stage is new for each pull, so its counter covers exactly the h lines just
              // read.
              onePassLines += stage.m_OnePassLineCount;
              lines += h;
            }
          }
          ASSERT_EQ(out[0], out[1]);
        }
        // Most lines take the one-walk form where the processor has AVX2 (lines narrower than a
        // block and those with gains outside 0..16 do not).
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) {
    // Without this check a one-walk form that refused nearly everything would still pass the
    // comparisons above. The processor is asked at run time, because the count may rightly be low
    // without AVX2.
    EXPECT_GT(onePassLines, lines / 2) << onePassLines << " of " << lines;
  }
#endif
}
