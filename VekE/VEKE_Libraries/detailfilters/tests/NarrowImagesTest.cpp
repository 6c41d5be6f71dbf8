// Neighbourhood stages on images of one to four columns and rows. The row window repeats a
// single image column (row) outwards, so a stage reads a one-column image as it reads a wider
// image whose columns all equal that column: every column of the wider image's output equals
// the narrow image's output (likewise for one row, and for one pixel in both directions).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterBandNR.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterGaussian.h"
#include "VekEISFilterSmartSharp3.h"

namespace {

// The stages of one chain, source first; each lets go of its source before it goes.
struct NarrowChain : std::vector<std::unique_ptr<VekEImageServerFilter>> {
  ~NarrowChain() {
    for (auto it = rbegin(); it != rend(); ++it) (*it)->SetSrc(nullptr);
    while (!empty()) pop_back();
  }
};

struct NarrowStage {
  const char* name;
  // Builds the chain on the source; the last server is the one read.
  std::function<void(VekEImageServer*, NarrowChain*)> build;
};

template <class T>
T* NarrowAppend(NarrowChain* chain, VekEImageServer* src) {
  auto stage = std::make_unique<T>();
  EXPECT_EQ(0, stage->SetSrc(src));
  T* at = stage.get();
  chain->push_back(std::move(stage));
  return at;
}

VekEISFilterGaussianPreprocess* NarrowBlur(NarrowChain* chain, VekEImageServer* src, uint8_t vertical,
                                           int32_t adaptive, uint8_t inverse) {
  auto stage = std::make_unique<VekEISFilterGaussianPreprocess>();
  if (inverse != 0) {
    EXPECT_EQ(0, stage->Set(0.7, vertical, -1, 0.005, 2.718281828459045, 1));
  } else {
    EXPECT_EQ(0, stage->SetForPSCompatible(2.5, vertical, 0.005));
  }
  EXPECT_EQ(0, stage->SetAdoptive(adaptive, adaptive < 0 ? 0 : 3000));
  EXPECT_EQ(0, stage->SetSrc(src));
  VekEISFilterGaussianPreprocess* at = stage.get();
  chain->push_back(std::move(stage));
  return at;
}

void NarrowSharpen(NarrowChain* chain, VekEImageServer* src, uint8_t inverse) {
  auto* first = NarrowAppend<VekEISFilterSmartSharp3First>(chain, src);
  first->SetUseInverse(inverse);
  auto* second = NarrowAppend<VekEISFilterSmartSharp3Second>(chain, first);
  second->SetDotRemoveLevel(1.0, 10);
  auto* third = NarrowAppend<VekEISFilterSmartSharp3>(chain, second);
  third->SetParameterSmartSharp(384, 2.5, 200, 128, 128, -1, 96);
}

const NarrowStage kNarrowStages[] = {
    {"blur along rows", [](VekEImageServer* s, NarrowChain* c) { NarrowBlur(c, s, 0, -1, 0); }},
    {"blur across rows", [](VekEImageServer* s, NarrowChain* c) { NarrowBlur(c, s, 1, -1, 0); }},
    {"adaptive blur pair",
     [](VekEImageServer* s, NarrowChain* c) { NarrowBlur(c, NarrowBlur(c, s, 0, 800, 0), 1, 800, 0); }},
    {"unsharp mask",
     [](VekEImageServer* s, NarrowChain* c) {
       auto* v = NarrowBlur(c, NarrowBlur(c, s, 0, -1, 0), 1, -1, 0);
       EXPECT_EQ(0, NarrowAppend<VekEISFilterGaussian>(c, v)->SetForPSCompatible(150, 4));
     }},
    {"smart sharpening first stage",
     [](VekEImageServer* s, NarrowChain* c) { NarrowAppend<VekEISFilterSmartSharp3First>(c, s); }},
    {"smart sharpening second stage",
     [](VekEImageServer* s, NarrowChain* c) {
       auto* first = NarrowAppend<VekEISFilterSmartSharp3First>(c, s);
       NarrowAppend<VekEISFilterSmartSharp3Second>(c, first)->SetDotRemoveLevel(1.0, 10);
     }},
    {"smart sharpening", [](VekEImageServer* s, NarrowChain* c) { NarrowSharpen(c, s, 0); }},
    {"smart sharpening on an inverse blur",
     [](VekEImageServer* s, NarrowChain* c) {
       NarrowSharpen(c, NarrowBlur(c, NarrowBlur(c, s, 0, -1, 1), 1, -1, 1), 1);
     }},
    {"chroma noise reduction passes",
     [](VekEImageServer* s, NarrowChain* c) {
       VekEImageServer* prev = s;
       for (int32_t pass = 0; pass < 3; ++pass) {
         std::unique_ptr<VekEISFilterCromaNR> stage;
         if (pass == 0) stage = std::make_unique<VekEISFilterCromaNRPreprocess>();
         if (pass == 1) stage = std::make_unique<VekEISFilterCromaNRH>();
         if (pass == 2) stage = std::make_unique<VekEISFilterCromaNRV>();
         EXPECT_EQ(0, stage->SetParam(60, -1, -1));
         EXPECT_EQ(0, stage->SetSrc(prev));
         prev = stage.get();
         c->push_back(std::move(stage));
       }
     }},
    {"band noise reduction pair",
     [](VekEImageServer* s, NarrowChain* c) {
       auto pre = std::make_unique<VekEISFilterBandNRD200Preprocess>();
       pre->Set(0.005, 0.01);
       EXPECT_EQ(0, pre->SetSrc(s));
       VekEImageServer* prev = pre.get();
       c->push_back(std::move(pre));
       NarrowAppend<VekEISFilterBandNRD200>(c, prev);
     }},
};

class NarrowImages : public ServerEnvForTests {};

TEST_F(NarrowImages, OneColumnOrRowReadsAsTheSameColumnOrRowRepeated) {
  constexpr int32_t kWide = 9;
  for (const NarrowStage& stage : kNarrowStages)
    for (int32_t w = 1; w <= 4; ++w)
      for (int32_t h = 1; h <= 4; ++h) {
        SCOPED_TRACE(testing::Message() << stage.name << ", " << w << " x " << h);
        // The narrow image: noise over the whole range, a hot and a dark pixel.
        MemorySourceForTests narrow(VekZRect(0, 0, w, h), VekEImageTypeDefine::PF_48);
        narrow.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
        std::mt19937 rng(static_cast<uint32_t>(16 * w + h));
        auto* px = reinterpret_cast<uint16_t*>(narrow.m_Pixels.data());
        for (int32_t i = 0; i < w * h * 3; ++i) px[i] = static_cast<uint16_t>(rng());
        for (int32_t c = 0; c < 3; ++c) {
          px[c] = 65535;
          px[(w * h - 1) * 3 + c] = 0;
        }
        // The wide image: a direction of one pixel stretched to kWide by repetition.
        const int32_t bw = w == 1 ? kWide : w, bh = h == 1 ? kWide : h;
        MemorySourceForTests wide(VekZRect(0, 0, bw, bh), VekEImageTypeDefine::PF_48);
        wide.m_Max = narrow.m_Max;
        for (int32_t y = 0; y < bh; ++y)
          for (int32_t x = 0; x < bw; ++x)
            std::memcpy(wide.m_Pixels.data() + (static_cast<size_t>(y) * bw + x) * 6,
                        narrow.PixelAt(w == 1 ? 0 : x, h == 1 ? 0 : y), 6);

        NarrowChain narrowChain, wideChain;
        stage.build(&narrow, &narrowChain);
        stage.build(&wide, &wideChain);
        ASSERT_FALSE(narrowChain.empty());
        std::vector<unsigned char> got, want;
        ASSERT_EQ(0, ReadLines(narrowChain.back().get(), nullptr, w, h, &got));
        ASSERT_EQ(0, ReadLines(wideChain.back().get(), nullptr, bw, bh, &want));
        const size_t bytes = static_cast<size_t>(narrowChain.back()->GetPixelBytes());
        ASSERT_EQ(static_cast<size_t>(w) * h * bytes, got.size());
        for (int32_t y = 0; y < bh; ++y)
          for (int32_t x = 0; x < bw; ++x) {
            const size_t from = (static_cast<size_t>(h == 1 ? 0 : y) * w + (w == 1 ? 0 : x)) * bytes;
            const size_t at = (static_cast<size_t>(y) * bw + x) * bytes;
            ASSERT_EQ(0, std::memcmp(got.data() + from, want.data() + at, bytes)) << "pixel " << x << "," << y;
          }
      }
}

// A vertical blur read straight from a source of blurred records (format 4030, 20 bytes, as a
// horizontal blur delivers them) of one to four columns: every form of the column blur reads,
// and each column comes out as the same column of a wider image (the blur takes nothing from
// the columns beside it), its unblurred values unchanged.
TEST_F(NarrowImages, BlurAcrossRowsOfBlurredRecordsReadsOneToFourColumns) {
  constexpr int32_t kWide = 9, kBytes = 20;
  struct Kernel {
    const char* name;
    int32_t adaptive;
    uint8_t inverse;
  };
  const Kernel kernels[] = {{"plain", -1, 0}, {"inverse", -1, 1}, {"adaptive", 800, 0}};
  for (const Kernel& kernel : kernels)
    for (const int32_t lanes : {0, 1, 2, 4})
      for (int32_t w = 1; w <= 4; ++w)
        for (int32_t h = 1; h <= 4; ++h) {
          SCOPED_TRACE(testing::Message() << kernel.name << ", form " << lanes << ", " << w << " x " << h);
          MemorySourceForTests narrow(VekZRect(0, 0, w, h), VekEImageTypeDefine::PF_PRIVATE_4030, kBytes);
          MemorySourceForTests wide(VekZRect(0, 0, kWide, h), VekEImageTypeDefine::PF_PRIVATE_4030, kBytes);
          ASSERT_EQ(kBytes, narrow.GetPixelBytes());
          // Blurred B, G, R over a signed range past 16 bits, unblurred B, G, R over 16 bits.
          std::mt19937 rng(static_cast<uint32_t>(64 * w + 8 * h + lanes));
          for (MemorySourceForTests* src : {&wide, &narrow})
            for (int32_t y = 0; y < h; ++y)
              for (int32_t x = 0; x < src->m_Rect.Width(); ++x) {
                unsigned char* px = src->m_Pixels.data() + (static_cast<size_t>(y) * src->m_Rect.Width() + x) * kBytes;
                if (src == &narrow) {
                  std::memcpy(px, wide.PixelAt(x, y), kBytes);
                  continue;
                }
                for (int32_t c = 0; c < 3; ++c) {
                  const int32_t blurred = static_cast<int32_t>(rng() % 400001) - 100000;
                  const uint16_t plain = static_cast<uint16_t>(rng());
                  std::memcpy(px + 4 * c, &blurred, 4);
                  std::memcpy(px + 12 + 2 * c, &plain, 2);
                }
              }
          NarrowChain narrowChain, wideChain;
          NarrowBlur(&narrowChain, &narrow, 1, kernel.adaptive, kernel.inverse)->m_Lanes = lanes;
          NarrowBlur(&wideChain, &wide, 1, kernel.adaptive, kernel.inverse)->m_Lanes = lanes;
          std::vector<unsigned char> got, want;
          ASSERT_EQ(0, ReadLines(narrowChain.back().get(), nullptr, w, h, &got));
          ASSERT_EQ(0, ReadLines(wideChain.back().get(), nullptr, kWide, h, &want));
          for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
              const unsigned char* a = got.data() + (static_cast<size_t>(y) * w + x) * kBytes;
              const unsigned char* b = want.data() + (static_cast<size_t>(y) * kWide + x) * kBytes;
              // Bytes 18 and 19 are not written.
              ASSERT_EQ(0, std::memcmp(a, b, 18)) << "pixel " << x << "," << y;
              ASSERT_EQ(0, std::memcmp(a + 12, narrow.PixelAt(x, y) + 12, 6)) << "unblurred " << x << "," << y;
            }
        }
}

}  // namespace
