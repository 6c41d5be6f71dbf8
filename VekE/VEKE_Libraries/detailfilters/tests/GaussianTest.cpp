// The Gaussian preprocess and combine stages against the numpy model
// (tests/model/gaussian_model.py): kernels of SetForPSCompatible and of Set (sigma 0.7 and its
// inverse), adaptive weights on and off, both directions, 48 and L*u*v* sources, the combine;
// then the edge cases as tables, the 64-bit sums and product, formats, keys.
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

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterGaussian.h"
#include "VekZCacheManKey.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;
constexpr double kGaussE = 2.718281828459045;

std::string GaussianModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_gaussian_XXXXXX");
  return folder;
}

void GaussianWriteBytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::vector<unsigned char> GaussianReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An image with smooth areas, hard edges and noise: three 16-bit values a pixel. For L*u*v*,
// u and v are signed and spread over the whole signed range.
void FillGaussianImage(MemorySourceForTests* src, uint32_t seed, bool luv, bool stripes) {
  const int32_t w = static_cast<int32_t>(src->m_Rect.Width()), h = static_cast<int32_t>(src->m_Rect.Height());
  std::mt19937 rng(seed);
  auto* p = reinterpret_cast<uint16_t*>(src->m_Pixels.data());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        int32_t v;
        if (stripes) {
          v = ((x + y + c) & 1) ? 65535 : 0;  // the worst case of an alternating kernel
        } else {
          const bool edge = x > w / 2 + (y / 4) % 3;
          v = (edge ? 50000 : 9000) + 2000 * c + static_cast<int32_t>(rng() % 4001) - 2000;
          if ((x * 7 + y * 3) % 29 == 0) v = 65535;
          if (luv && c > 0) v = static_cast<int32_t>(rng() % 65536);  // any signed u, v
        }
        *p++ = static_cast<uint16_t>(v);
      }
}

std::string TapsText(const VekEISFilterGaussianPreprocess& stage) {
  std::string s;
  for (int32_t i = 0; i < stage.m_Filter.GetCount(); ++i) {
    if (i) s += ",";
    s += std::to_string(stage.m_Filter.Tap(i));
  }
  return s;
}

struct GaussianKernelCase {
  const char* name;
  bool ps;          // SetForPSCompatible (else Set with sigma 0.7)
  double radius;    // radius, or sigma
  bool inverse;
  int32_t threshold, range;
};

int16_t ApplyKernel(VekEISFilterGaussianPreprocess* stage, const GaussianKernelCase& k, uint8_t vertical) {
  const int16_t st = k.ps ? stage->SetForPSCompatible(k.radius, vertical, 0.005)
                          : stage->Set(k.radius, vertical, -1, 0.005, kGaussE, k.inverse ? 1 : 0);
  if (st != 0) return st;
  return stage->SetAdoptive(k.threshold, k.range);
}

std::string PreStep(const VekEISFilterGaussianPreprocess& stage) {
  return std::string("p:") + (stage.m_bVertical ? "1" : "0") + ":" + std::to_string(stage.m_AdaptiveThreshold) + ":" +
         std::to_string(stage.m_AdaptiveRange) + ":" + TapsText(stage);
}

class Gaussian : public ServerEnvForTests {};

TEST_F(Gaussian, ChainsEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(GaussianModelFolder().empty());
  const GaussianKernelCase kernels[] = {
      {"radius 1", true, 1.0, false, -1, 0},
      {"radius 2.5", true, 2.5, false, -1, 0},
      {"radius 10", true, 10.0, false, -1, 0},
      {"radius 2.5 adaptive", true, 2.5, false, 1500, 4000},
      {"radius 10 adaptive", true, 10.0, false, 800, 2500},
      {"sigma 0.7", false, 0.7, false, -1, 0},
      {"sigma 0.7 inverse", false, 0.7, true, -1, 0},
      {"sigma 0.7 inverse adaptive", false, 0.7, true, 1000, 3000},
  };
  // Chains: H, V, H then V, V then H, H then V then the combine (three amounts).
  struct Chain {
    const char* name;
    std::vector<uint8_t> passes;
    bool combine;
    int32_t percent, threshold;  // percent 0: Set(1.0, 0)
  };
  const Chain chains[] = {
      {"H", {0}, false, 0, 0},
      {"V", {1}, false, 0, 0},
      {"H V", {0, 1}, false, 0, 0},
      {"V H", {1, 0}, false, 0, 0},
      {"H V blur", {0, 1}, true, 0, 0},
      {"H V usm 150 t 10", {0, 1}, true, 150, 10},
      {"H V usm 20000 t 0", {0, 1}, true, 20000, 0},
  };
  constexpr int32_t kW = 41, kH = 23;
  struct Job {
    std::string name;
    std::unique_ptr<MemorySourceForTests> src;
    std::vector<std::unique_ptr<VekEISFilterNxNBase>> stages;
  };
  std::vector<Job> jobs;
  const std::string base = GaussianModelFolder() + "/g";
  {
    std::ofstream list(base + ".jobs");
    uint32_t seed = 7;
    for (const bool luv : {false, true})
      for (const GaussianKernelCase& k : kernels)
        for (const Chain& chain : chains) {
          for (const bool stripes : {false, true}) {
            if (stripes && (!k.inverse || luv)) continue;
            Job job;
            job.name = std::string(luv ? "560 " : "48 ") + k.name + " " + chain.name + (stripes ? " stripes" : "");
            job.src = std::make_unique<MemorySourceForTests>(VekZRect(0, 0, kW, kH), luv ? PF::PF_LUV : PF::PF_48);
            FillGaussianImage(job.src.get(), ++seed, luv, stripes);
            VekEImageServer* prev = job.src.get();
            const std::string tag = base + "_" + std::to_string(jobs.size());
            list << kW << " " << kH << " " << (luv ? 560 : 48) << " " << tag << ".in " << tag << ".out";
            for (const uint8_t v : chain.passes) {
              auto pre = std::make_unique<VekEISFilterGaussianPreprocess>();
              EXPECT_EQ(0, ApplyKernel(pre.get(), k, v)) << job.name;
              EXPECT_EQ(0, pre->SetSrc(prev)) << job.name;
              list << " " << PreStep(*pre);
              prev = pre.get();
              job.stages.push_back(std::move(pre));
            }
            if (chain.combine) {
              auto usm = std::make_unique<VekEISFilterGaussian>();
              if (chain.percent != 0) {
                usm->SetForPSCompatible(chain.percent, chain.threshold);
              } else {
                usm->Set(1.0, 0);
              }
              EXPECT_EQ(0, usm->SetSrc(prev)) << job.name;
              const int64_t fixed = static_cast<int64_t>(std::floor(usm->m_Amount * 32768 + 0.5));
              list << " c:" << fixed << ":" << usm->m_Threshold;
              job.stages.push_back(std::move(usm));
            }
            list << "\n";
            GaussianWriteBytes(tag + ".in", job.src->m_Pixels.data(), job.src->m_Pixels.size());
            jobs.push_back(std::move(job));
          }
        }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/gaussian_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t j = 0; j < jobs.size(); ++j) {
    SCOPED_TRACE(jobs[j].name);
    VekEImageServer* last = jobs[j].stages.back().get();
    const std::vector<unsigned char> want = GaussianReadBytes(base + "_" + std::to_string(j) + ".out");
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ReadLines(last, nullptr, kW, kH, &got));
    ASSERT_EQ(want.size(), got.size());
    const int32_t bytes = last->GetPixelBytes();
    for (size_t i = 0; i < want.size(); ++i) {
      if (bytes == 20 && i % 20 >= 18) continue;  // not written
      ASSERT_EQ(want[i], got[i]) << "x " << (i / bytes) % kW << " y " << (i / bytes) / kW << " byte " << i % bytes;
    }
  }
}

// One 48-bit pixel image through a preprocess pair and the combine.
std::vector<uint16_t> GaussianPull(VekEImageServer* last, int32_t w, int32_t h) {
  std::vector<unsigned char> got;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(last, nullptr, w, h, &got));
  std::vector<uint16_t> v(got.size() / 2);
  std::memcpy(v.data(), got.data(), v.size() * 2);
  return v;
}

TEST_F(Gaussian, CombineEdgeCasesGiveTheUnblurredImage) {
  struct Case {
    const char* name;
    double amount;
    int32_t threshold;
  };
  const Case cases[] = {{"amount 0", 0.0, 0}, {"threshold above every difference", 1.0, 70000},
                        {"sharpening under a huge threshold", -3.0, 1 << 30}};
  MemorySourceForTests src(VekZRect(0, 0, 20, 9), PF::PF_48);
  FillGaussianImage(&src, 3, false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekEISFilterGaussianPreprocess h, v;
    ASSERT_EQ(0, h.SetForPSCompatible(2.0, 0, 0.005));
    ASSERT_EQ(0, v.SetForPSCompatible(2.0, 1, 0.005));
    ASSERT_EQ(0, h.SetSrc(&src));
    ASSERT_EQ(0, v.SetSrc(&h));
    VekEISFilterGaussian usm;
    ASSERT_EQ(0, usm.Set(c.amount, c.threshold));
    ASSERT_EQ(0, usm.SetSrc(&v));
    const std::vector<uint16_t> out = GaussianPull(&usm, 20, 9);
    ASSERT_EQ(src.m_Pixels.size(), out.size() * 2);
    EXPECT_EQ(0, std::memcmp(out.data(), src.m_Pixels.data(), src.m_Pixels.size()));
  }
}

// A sharpening of 200 times (amount -200) over an edge: the change (X - O) x 6553600 leaves the
// 32-bit range; every pixel beside the edge goes to 0 or 65535, never wraps to the other end.
TEST_F(Gaussian, LargeAmountsSaturateInsteadOfWrapping) {
  MemorySourceForTests src(VekZRect(0, 0, 16, 4), PF::PF_48);
  auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 16; ++x)
      for (int32_t c = 0; c < 3; ++c) *p++ = x < 8 ? 20000 : 40000;
  VekEISFilterGaussianPreprocess h;
  ASSERT_EQ(0, h.SetForPSCompatible(1.5, 0, 0.005));
  ASSERT_EQ(0, h.SetSrc(&src));
  VekEISFilterGaussian usm;
  ASSERT_EQ(0, usm.SetForPSCompatible(20000, 0));
  ASSERT_EQ(0, usm.SetSrc(&h));
  const std::vector<uint16_t> out = GaussianPull(&usm, 16, 4);
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_EQ(0, out[7 * 3 + c]) << "dark side of the edge";
    EXPECT_EQ(65535, out[8 * 3 + c]) << "bright side of the edge";
  }
}

TEST_F(Gaussian, KernelFailuresMarginsAndLines) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 5), PF::PF_48);
  VekEISFilterGaussianPreprocess none;
  ASSERT_EQ(0, none.SetSrc(&src));
  int32_t mx = 0, my = 0;
  EXPECT_EQ(0, none.StartFiltering(&mx, &my, 8));
  EXPECT_EQ(0, mx);
  EXPECT_EQ(0, my);
  ASSERT_EQ(0, none.OpenSequentialRead(nullptr, nullptr));
  std::vector<unsigned char> line(8 * 20);
  EXPECT_EQ(-1, none.GetLine(line.data())) << "no kernel: every line fails";
  none.CloseSequentialRead();

  VekEISFilterGaussianPreprocess stage;
  EXPECT_EQ(-1, stage.SetForPSCompatible(-1.0, 1, 0.005)) << "no Gaussian of a negative radius";
  EXPECT_EQ(0, stage.m_bVertical) << "a failed set keeps the direction";
  ASSERT_EQ(0, stage.SetForPSCompatible(1.0, 1, 0.005));
  EXPECT_EQ(1, stage.m_bVertical);
  EXPECT_EQ(32768, stage.m_Filter.GetSum());
  EXPECT_EQ(1, stage.m_Filter.GetCount() % 2);
  ASSERT_EQ(0, stage.SetSrc(&src));
  mx = my = 0;
  EXPECT_EQ(0, stage.StartFiltering(&mx, &my, 8));
  EXPECT_EQ(0, mx);
  EXPECT_EQ(stage.m_Filter.GetCount(), my);
  VekZFilterObject1D copy;
  uint8_t vertical = 9;
  EXPECT_EQ(0, stage.GetFilter(&copy, &vertical));
  EXPECT_EQ(stage.m_Filter.GetCount(), copy.GetCount());
  EXPECT_EQ(1, vertical);
  EXPECT_EQ(-1, stage.GetFilter(nullptr, nullptr));
}

// Adaptive weights with D <= 2T everywhere (a flat image with a faint ramp) give the plain
// result of the inner taps; a hard edge beside a pixel leaves the pixel unblurred.
TEST_F(Gaussian, AdaptiveInnerTapsAndHardEdges) {
  constexpr int32_t kW = 24;
  MemorySourceForTests src(VekZRect(0, 0, kW, 3), PF::PF_48);
  auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < kW; ++x)
      for (int32_t c = 0; c < 3; ++c) p[(y * kW + x) * 3 + c] = static_cast<uint16_t>(x < 12 ? 1000 : 60000);
  VekEISFilterGaussianPreprocess stage;
  ASSERT_EQ(0, stage.SetForPSCompatible(2.0, 0, 0.005));
  ASSERT_EQ(0, stage.SetAdoptive(100, 200));  // an edge of 59000 is far beyond 2T + 2R
  ASSERT_EQ(0, stage.SetSrc(&src));
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadLines(&stage, nullptr, kW, 3, &out));
  auto blurred = [&](int32_t x) {
    int32_t v;
    std::memcpy(&v, &out[x * 20], 4);
    return v;
  };
  EXPECT_EQ(1000, blurred(11));
  EXPECT_EQ(60000, blurred(12));
  EXPECT_EQ(1000, blurred(3));
}

TEST_F(Gaussian, SourceFormatsAndOutputFormats) {
  struct Case {
    PF src;
    int32_t pre, combine;  // output formats, -1 when refused
  };
  const Case cases[] = {{PF::PF_48, 4030, -1}, {PF::PF_LUV, 4031, -1}, {PF::PF_PRIVATE_4030, 4030, 48},
                        {PF::PF_PRIVATE_4031, 4031, 560}, {PF::PF_BAYER, -1, -1}, {PF::PF_32, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << c.src);
    StubServerForTests src;
    src.m_Format = c.src;
    VekEISFilterGaussianPreprocess pre;
    VekEISFilterGaussian usm;
    EXPECT_EQ(c.pre < 0 ? -1 : 0, pre.SetSrc(&src));
    EXPECT_EQ(c.combine < 0 ? -1 : 0, usm.SetSrc(&src));
    if (c.pre > 0) {
      EXPECT_EQ(c.pre, pre.GetPixelFormat());
      EXPECT_EQ(c.pre == 4030 ? 20 : 8, pre.GetPixelBytes());
    }
    if (c.combine > 0) {
      EXPECT_EQ(c.combine, usm.GetPixelFormat());
      EXPECT_EQ(6, usm.GetPixelBytes());
    }
  }
  EXPECT_EQ(0, VekEISFilterGaussianPreprocess().SetSrc(nullptr));
  VekEISFilterGaussianPreprocess pre;
  VekEISFilterGaussian usm;
  EXPECT_EQ(&pre, VekEISFilterGaussianPreprocess::Cast(static_cast<VekEImageServer*>(&pre)));
  EXPECT_EQ(nullptr, VekEISFilterGaussianPreprocess::Cast(static_cast<VekEImageServer*>(&usm)));
}

// A source whose key is fixed, for the key checks.
class GaussianKeySource : public StubServerForTests {
 public:
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x4242);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x1313);
    return 0;
  }
};

TEST_F(Gaussian, PreprocessKeyFollowsEachParameterAndTheAreaGrowsByTheTaps) {
  GaussianKeySource src;
  src.m_Format = PF::PF_48;
  auto keyOf = [&](const std::function<void(VekEISFilterGaussianPreprocess*)>& setup) {
    VekEISFilterGaussianPreprocess stage;
    stage.SetForPSCompatible(1.0, 0, 0.005);
    setup(&stage);
    stage.SetSrc(&src);
    VekZCacheManKey key;
    EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
    return key;
  };
  const VekZCacheManKey plain = keyOf([](VekEISFilterGaussianPreprocess*) {});
  EXPECT_EQ(plain, keyOf([](VekEISFilterGaussianPreprocess* s) { s->SetAdoptive(-1, 0); })) << "the defaults";
  EXPECT_NE(plain, keyOf([](VekEISFilterGaussianPreprocess* s) { s->SetForPSCompatible(1.5, 0, 0.005); }));
  EXPECT_NE(plain, keyOf([](VekEISFilterGaussianPreprocess* s) { s->SetForPSCompatible(1.0, 1, 0.005); }));
  EXPECT_NE(plain, keyOf([](VekEISFilterGaussianPreprocess* s) { s->SetAdoptive(5, 0); }));
  EXPECT_NE(plain, keyOf([](VekEISFilterGaussianPreprocess* s) { s->SetAdoptive(-1, 7); }));

  VekEISFilterGaussianPreprocess v;
  ASSERT_EQ(0, v.SetForPSCompatible(1.0, 1, 0.005));
  ASSERT_EQ(0, v.SetSrc(&src));
  VekZCacheManKey key, rectKey;
  rectKey.SetINT32(1);
  VekZRect area(10, 10, 20, 20);
  ASSERT_EQ(0, v.GetCacheManKey(&key, &rectKey, &area));
  const int32_t n = v.m_Filter.GetCount();
  EXPECT_EQ(VekZRect(10, 10 - n, 20, 20 + n), area);

  VekEISFilterGaussianPreprocess orphan;
  EXPECT_EQ(-1, orphan.GetCacheManKey(&key, nullptr, nullptr)) << "no source, no key";
}

}  // namespace

// Plain blurs of 48-bit and format 4030 lines through the loop fixed to their layout and with a
// pixel's channels at once (AVX2) give what the general loop gives: both directions in both
// orders (each pass on each format), odd widths, wide and inverse kernels (whose second pass
// reads negative and large values), random images with the 16-bit extremes.
TEST_F(Gaussian, FixedLayoutBlursEqualTheGeneralLoop) {
  for (const int32_t width : {2, 3, 7, 33})
    for (int32_t kernel = 0; kernel < 3; ++kernel)
      for (const bool columnsFirst : {false, true}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " kernel " << kernel << " columns first "
                                        << columnsFirst);
        MemorySourceForTests src(VekZRect(0, 0, width, 11), PF::PF_48);
        FillGaussianImage(&src, static_cast<uint32_t>(width + kernel), false, kernel == 2);
        auto* p = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
        p[0] = 65535;
        p[src.m_Pixels.size() / 2 - 1] = 0;
        std::vector<uint16_t> want;
        for (const int32_t lanes : {1, 2, 4, 0}) {
          VekEISFilterGaussianPreprocess h, v;
          for (VekEISFilterGaussianPreprocess* stage : {&h, &v}) {
            const uint8_t vertical = stage == &v ? 1 : 0;
            const int16_t st = kernel == 0   ? stage->SetForPSCompatible(1.5, vertical, 0.005)
                               : kernel == 1 ? stage->SetForPSCompatible(10.0, vertical, 0.005)
                                             : stage->Set(0.7, vertical, -1, 0.005, 2.718281828459045, 1);
            ASSERT_EQ(0, st);
            stage->m_Lanes = lanes;
          }
          VekEISFilterGaussianPreprocess& first = columnsFirst ? v : h;
          VekEISFilterGaussianPreprocess& second = columnsFirst ? h : v;
          ASSERT_EQ(0, first.SetSrc(&src));
          ASSERT_EQ(0, second.SetSrc(&first));
          VekEISFilterGaussian usm;
          ASSERT_EQ(0, usm.Set(-1.5, 0));
          ASSERT_EQ(0, usm.SetSrc(&second));
          const std::vector<uint16_t> out = GaussianPull(&usm, width, 11);
          if (lanes == 1) {
            want = out;
          } else {
            EXPECT_EQ(want, out) << "lanes " << lanes;
          }
        }
      }
}

// A 48-bit row blurred eight values at a time in 32 bits gives the records of the pixel-channel
// form and of the general loop, byte for byte: widths from one pixel to past several groups of
// eight values (the last values one by one), the Gaussian kernels of radius 1.5 and 10 (taps
// reaching past the image), two kernels with negative taps within the 32-bit bound (negative
// sums, truncated toward zero; one with a sum that is not a power of two) and the inverse
// kernel beyond the bound (the other form), on noise, 0 / 65535 stripes and a flat 65535.
TEST_F(Gaussian, RowValuesEightAtATimeEqualTheOtherForms) {
  const int32_t negative[5] = {-2000, 6000, 24000, 6000, -1000};
  const int32_t uneven[4] = {-7, 31001, 1200, -555};
  for (const int32_t width : {1, 2, 3, 5, 8, 9, 17, 40, 67})
    for (int32_t kernel = 0; kernel < 5; ++kernel)
      for (int32_t fill = 0; fill < 3; ++fill) {
        SCOPED_TRACE(testing::Message() << "width " << width << " kernel " << kernel << " fill " << fill);
        constexpr int32_t kH = 3;
        MemorySourceForTests src(VekZRect(0, 0, width, kH), PF::PF_48);
        FillGaussianImage(&src, static_cast<uint32_t>(width * 5 + kernel), false, fill == 1);
        if (fill == 2) std::fill(src.m_Pixels.begin(), src.m_Pixels.end(), static_cast<unsigned char>(0xff));
        std::vector<unsigned char> got[3];
        const int32_t forms[3] = {0, 4, 1};
        for (int32_t f = 0; f < 3; ++f) {
          VekEISFilterGaussianPreprocess h;
          switch (kernel) {
            case 0: ASSERT_EQ(0, h.SetForPSCompatible(1.5, 0, 0.005)); break;
            case 1: ASSERT_EQ(0, h.SetForPSCompatible(10.0, 0, 0.005)); break;
            case 2: ASSERT_EQ(0, h.m_Filter.Set(negative, 5, 2)); break;
            case 3: ASSERT_EQ(0, h.m_Filter.Set(uneven, 4, 1)); break;
            default: ASSERT_EQ(0, h.Set(0.7, 0, -1, 0.005, 2.718281828459045, 1)); break;
          }
          h.m_Lanes = forms[f];
          ASSERT_EQ(0, h.SetSrc(&src));
          ASSERT_EQ(0, ReadLines(&h, nullptr, width, kH, &got[f]));
        }
        EXPECT_TRUE(got[0] == got[1]) << "eight values at a time against a pixel's channels at once";
        EXPECT_TRUE(got[0] == got[2]) << "eight values at a time against the general loop";
      }
}

// Format 4030 columns blurred two pixels a register give the records of the pixel-channel form
// and of the general loop: odd and even widths (an odd last pixel the other way), rows blurred
// first by the same kernel (the general loop) on noise and 0 / 65535 stripes, the kernels of
// radius 1.5 and 10, the inverse kernel (negative and large values) and a kernel of huge taps
// (values held at the 32-bit limits, sums past 2^51: quotients the integer way).
TEST_F(Gaussian, ColumnPairsEqualTheOtherForms) {
  const int32_t huge[3] = {1 << 30, -(1 << 30) + 1, 0};  // sum 1
  for (const int32_t width : {1, 2, 3, 4, 7, 16, 33})
    for (int32_t kernel = 0; kernel < 4; ++kernel)
      for (const bool stripes : {false, true}) {
        SCOPED_TRACE(testing::Message() << "width " << width << " kernel " << kernel << " stripes " << stripes);
        constexpr int32_t kH = 9;
        MemorySourceForTests src(VekZRect(0, 0, width, kH), PF::PF_48);
        FillGaussianImage(&src, static_cast<uint32_t>(width * 3 + kernel), false, stripes);
        std::vector<unsigned char> got[3];
        const int32_t forms[3] = {0, 4, 1};
        for (int32_t f = 0; f < 3; ++f) {
          VekEISFilterGaussianPreprocess h, v;
          for (VekEISFilterGaussianPreprocess* stage : {&h, &v}) {
            const uint8_t vertical = stage == &v ? 1 : 0;
            switch (kernel) {
              case 0: ASSERT_EQ(0, stage->SetForPSCompatible(1.5, vertical, 0.005)); break;
              case 1: ASSERT_EQ(0, stage->SetForPSCompatible(10.0, vertical, 0.005)); break;
              case 2: ASSERT_EQ(0, stage->Set(0.7, vertical, -1, 0.005, 2.718281828459045, 1)); break;
              default:
                ASSERT_EQ(0, stage->m_Filter.Set(huge, 3, 1));
                stage->m_bVertical = vertical;
                break;
            }
          }
          h.m_Lanes = 1;
          v.m_Lanes = forms[f];
          ASSERT_EQ(0, h.SetSrc(&src));
          ASSERT_EQ(0, v.SetSrc(&h));
          ASSERT_EQ(0, ReadLines(&v, nullptr, width, kH, &got[f]));
        }
        EXPECT_TRUE(got[0] == got[1]) << "two pixels a register against a pixel's channels at once";
        EXPECT_TRUE(got[0] == got[2]) << "two pixels a register against the general loop";
      }
}
