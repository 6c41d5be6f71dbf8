// The L*a*b* and L*u*v* stages: lines equal to the shared converter called directly in both
// directions over a 16 x 16 x 16 grid, format refusals, converter requests and the BGR matrix.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterLAB.h"
#include "VekEISThread.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekZColorProfile.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

constexpr _VEKZMATRIX3 kLabIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// A 64 x 64 source whose pixels run over the 16^3 grid of 0, 4369, ..., 65535 per channel.
std::unique_ptr<MemorySourceForTests> GridSource() {
  auto src = std::make_unique<MemorySourceForTests>(VekZRect{0, 0, 64, 64}, VekEImageTypeDefine::PF_48);
  src->m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
  auto* p = reinterpret_cast<_VEKZPIXEL48*>(src->m_Pixels.data());
  for (int i = 0; i < 4096; ++i) {
    p[i].b = static_cast<uint16_t>((i & 15) * 4369);
    p[i].g = static_cast<uint16_t>(((i >> 4) & 15) * 4369);
    p[i].r = static_cast<uint16_t>((i >> 8) * 4369);
  }
  return src;
}

std::vector<unsigned char> ReadAll(VekEImageServer* stage, int32_t width, int32_t height) {
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * 6);
  EXPECT_EQ(stage->OpenSequentialRead(nullptr, nullptr), 0);
  for (int32_t y = 0; y < height; ++y) EXPECT_EQ(stage->GetLine(out.data() + static_cast<size_t>(y) * width * 6), 0);
  EXPECT_EQ(stage->CloseSequentialRead(), 0);
  return out;
}

template <typename Stage, typename Conv, typename Forward, typename Reverse>
void CheckBothWays(int32_t perceptual, VekZObjContainer<Conv> Stage::*holder, Forward forward, Reverse reverse) {
  auto src = GridSource();
  Stage fwd;
  ASSERT_EQ(fwd.SetSrc(src.get()), 0);
  EXPECT_EQ(fwd.GetPixelFormat(), perceptual);
  EXPECT_EQ(fwd.GetPixelBytes(), 6);
  ASSERT_EQ(fwd.SetRGBMetrics(kLabIdentity), 0);
  const Conv* conv = (fwd.*holder).PeekContents();
  ASSERT_NE(conv, nullptr);

  const std::vector<unsigned char> got = ReadAll(&fwd, 64, 64);
  std::vector<unsigned char> want(got.size());
  ASSERT_EQ(forward(conv, src->m_Pixels.data(), want.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);

  // Back from the perceptual form.
  MemorySourceForTests back(VekZRect{0, 0, 64, 64}, static_cast<PF>(perceptual));
  back.m_Pixels = got;
  Stage rev;
  ASSERT_EQ(rev.SetSrc(&back), 0);
  EXPECT_EQ(rev.GetPixelFormat(), 48);
  ASSERT_EQ(rev.SetRGBMetrics(kLabIdentity), 0);
  const Conv* revConv = (rev.*holder).PeekContents();
  ASSERT_EQ(revConv, conv);  // equal settings share one converter
  const std::vector<unsigned char> again = ReadAll(&rev, 64, 64);
  std::vector<unsigned char> wantBack(again.size());
  ASSERT_EQ(reverse(conv, got.data(), wantBack.data(), 4096), 0);
  EXPECT_EQ(std::memcmp(again.data(), wantBack.data(), again.size()), 0);
}

TEST(LabUcsStage, LinesEqualTheConverterBothWays) {
  CheckBothWays<VekEISFilterLAB, VekZColorLAB>(
      304, &VekEISFilterLAB::m_Conv,
      [](const VekZColorLAB* c, const unsigned char* s, unsigned char* d, int32_t n) {
        return c->Convert(reinterpret_cast<const _VEKZPIXEL48*>(s), reinterpret_cast<_VEKZPIXEL48LAB*>(d), n);
      },
      [](const VekZColorLAB* c, const unsigned char* s, unsigned char* d, int32_t n) {
        return c->Rconvert(reinterpret_cast<const _VEKZPIXEL48LAB*>(s), reinterpret_cast<_VEKZPIXEL48*>(d), n);
      });
  CheckBothWays<VekEISFilterUCS, VekZColorUCS>(
      560, &VekEISFilterUCS::m_UcsConv,
      [](const VekZColorUCS* c, const unsigned char* s, unsigned char* d, int32_t n) {
        return c->ConvertHS_ASM(reinterpret_cast<const _VEKZPIXEL48*>(s), reinterpret_cast<_VEKZPIXEL48UCS*>(d), n);
      },
      [](const VekZColorUCS* c, const unsigned char* s, unsigned char* d, int32_t n) {
        return c->RconvertHS(reinterpret_cast<const _VEKZPIXEL48UCS*>(s), reinterpret_cast<_VEKZPIXEL48*>(d), n);
      });
}

// Over a thread stage the L*u*v* stage, both ways, trades its source line for the stage's filled
// buffer (s_bTradeLines) and converts from there: the lines equal those of the copied form and of
// the stage without a thread stage, through a FIFO of four buffers (the traded-in buffers go
// round), a read closed part way, a read that follows it and lines dropped (null) between.
TEST(LabUcsStage, LinesTradedWithAThreadStageEqualTheCopiedLines) {
  struct Restore {
    uint8_t was = VekEISFilterUCS::s_bTradeLines;
    ~Restore() { VekEISFilterUCS::s_bTradeLines = was; }
  } restore;
  auto grid = GridSource();
  VekEISFilterUCS plainForward;
  ASSERT_EQ(plainForward.SetSrc(grid.get()), 0);
  ASSERT_EQ(plainForward.SetRGBMetrics(kLabIdentity), 0);
  const std::vector<unsigned char> forward = ReadAll(&plainForward, 64, 64);
  MemorySourceForTests perceptual(VekZRect{0, 0, 64, 64}, static_cast<PF>(560));
  perceptual.m_Pixels = forward;
  VekEISFilterUCS plainBack;
  ASSERT_EQ(plainBack.SetSrc(&perceptual), 0);
  ASSERT_EQ(plainBack.SetRGBMetrics(kLabIdentity), 0);
  const std::vector<unsigned char> back = ReadAll(&plainBack, 64, 64);

  struct Way {
    const char* what;
    VekEImageServer* src;
    const std::vector<unsigned char>* want;
  };
  for (const Way& way : {Way{"forward", grid.get(), &forward}, Way{"back", &perceptual, &back}}) {
    for (uint8_t trade : {uint8_t{1}, uint8_t{0}}) {
      SCOPED_TRACE(std::string(way.what) + (trade ? ", traded" : ", copied"));
      VekEISFilterUCS::s_bTradeLines = trade;
      VekEISThread thread;
      ASSERT_EQ(thread.SetFIFOSize(4), 0);
      ASSERT_EQ(thread.SetSrc(way.src), 0);
      VekEISFilterUCS stage;
      ASSERT_EQ(stage.SetSrc(&thread), 0);
      ASSERT_EQ(stage.SetRGBMetrics(kLabIdentity), 0);
      // A read closed part way, its lines as far as they went.
      std::vector<unsigned char> line(64 * 6);
      ASSERT_EQ(stage.OpenSequentialRead(nullptr, nullptr), 0);
      EXPECT_EQ(thread.TradesLines(), trade != 0);
      for (int32_t y = 0; y < 9; ++y) {
        ASSERT_EQ(stage.GetLine(line.data()), 0);
        EXPECT_EQ(0, std::memcmp(line.data(), way.want->data() + static_cast<size_t>(y) * 64 * 6, line.size())) << y;
      }
      ASSERT_EQ(stage.CloseSequentialRead(), 0);
      EXPECT_FALSE(thread.TradesLines());
      // A whole read, every fifth line dropped.
      ASSERT_EQ(stage.OpenSequentialRead(nullptr, nullptr), 0);
      for (int32_t y = 0; y < 64; ++y) {
        if (y % 5 == 3) {
          ASSERT_EQ(stage.GetLine(nullptr), 0);
          continue;
        }
        ASSERT_EQ(stage.GetLine(line.data()), 0);
        EXPECT_EQ(0, std::memcmp(line.data(), way.want->data() + static_cast<size_t>(y) * 64 * 6, line.size())) << y;
      }
      ASSERT_EQ(stage.CloseSequentialRead(), 0);
      EXPECT_EQ(ReadAll(&stage, 64, 64), *way.want);
    }
  }
}

// A back end over the backward L*u*v* stage takes each line from it already mapped through its
// after tables' bytes (s_bAfterBytesFromSource): the same 32-bit lines as the stage's 48-bit
// line mapped by the back end, at 12- and 16-bit source maxima, with the source given as the
// stage's line or through a thread stage (traded lines), with a line dropped between, widths
// around the conversion's groups; a read reaching past the stage's image, tables made as the
// lines read them, the forms switched off and a converter without its six groups (eight at a
// time, as without AVX-512) keep the former form.
TEST(LabUcsStage, BackEndTakesTheBackwardLinesMappedToBytes) {
  struct Restore {
    ~Restore() {
      VekEImageServerFilterBackEnd::s_bAfterBytesFromSource = 1;
      VekEImageServerFilterBackEnd::s_bAfterToBytes = 1;
      VekZColorProfile::SetAfterConversionsBuildTheWholeCache(false);
      VekZColorUCS::s_bMoreGroupsInFlight = true;
    }
  } restore;
  struct Case {
    const char* what;
    int32_t width, height;
    uint16_t maximum;
    bool thread = false;
    bool pastTheImage = false;
    bool whole = true;
    bool backEndForms = true;
    bool mapped = true;  // the fast form expected to hand over the lines
    bool moreGroups = true;  // the converter's six groups (AVX-512) allowed
  };
  const Case cases[] = {
      {"12-bit, 64 wide", 64, 16, 4095},
      {"16-bit, 1 wide", 1, 5, 65535},
      {"12-bit, 23 wide, thread stage", 23, 12, 3640, true},
      {"16-bit, 433 wide, thread stage", 433, 9, 65535, true},
      {"past the image", 40, 8, 4095, false, true, true, true, false},
      {"tables made as read", 40, 8, 4095, false, false, false, true, false},
      {"the back end's former form", 40, 8, 4095, false, false, true, false, false},
      {"eight at a time", 40, 8, 4095, true, false, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekZColorProfile::SetAfterConversionsBuildTheWholeCache(c.whole);
    VekZColorUCS::s_bMoreGroupsInFlight = c.moreGroups;
    // The L*u*v* lines of the grid's colours over the width and height.
    auto grid = GridSource();
    VekEISFilterUCS forward;
    ASSERT_EQ(forward.SetSrc(grid.get()), 0);
    ASSERT_EQ(forward.SetRGBMetrics(kLabIdentity), 0);
    const std::vector<unsigned char> all = ReadAll(&forward, 64, 64);
    MemorySourceForTests perceptual(VekZRect{0, 0, c.width, c.height}, static_cast<PF>(560));
    perceptual.m_Max = _VEKZPIXEL64{c.maximum, c.maximum, c.maximum, 0};
    for (size_t i = 0; i < perceptual.m_Pixels.size(); ++i) perceptual.m_Pixels[i] = all[(i * 7) % all.size()];
    const _VEKZRECT rect{0, 0, c.width + (c.pastTheImage ? 3 : 0), c.height};
    const int32_t w = rect.right - rect.left;
    std::vector<unsigned char> lines[2];
    // The lines handed over mapped: all but the first, whose conversion builds the profile's
    // tables, in the fast form.
    int32_t handed[2] = {0, 0};
    for (const int form : {0, 1}) {
      VekEImageServerFilterBackEnd::s_bAfterBytesFromSource = static_cast<uint8_t>(form);
      VekEImageServerFilterBackEnd::s_bAfterToBytes = c.backEndForms ? 1 : 0;
      VekEISThread thread;
      ASSERT_EQ(thread.SetFIFOSize(4), 0);
      ASSERT_EQ(thread.SetSrc(&perceptual), 0);
      VekEISFilterUCS backward;
      ASSERT_EQ(backward.SetSrc(c.thread ? static_cast<VekEImageServer*>(&thread) : &perceptual), 0);
      ASSERT_EQ(backward.SetPixelMaxValue(perceptual.m_Max), 0);
      ASSERT_EQ(backward.SetRGBMetrics(kLabIdentity), 0);
      VekZColorProfile profile;
      // Tables made as read: a gamma of their own, so that no whole tables of another profile
      // are taken.
      ASSERT_EQ(0, profile.SetGamma(c.whole ? 2.2 : 1.9));
      VekEImageServerFilterBackEnd back;
      back.SetProfile(&profile);
      ASSERT_EQ(0, back.SetSrc(&backward));
      ASSERT_EQ(0, back.SetPixelMaxValue(_VEKZPIXEL64{255, 255, 255, 255}));
      lines[form].assign(static_cast<size_t>(w) * c.height * 4, 0);
      ASSERT_EQ(0, back.OpenSequentialRead(&rect, nullptr));
      int32_t mapped = 0;
      for (int32_t y = 0; y < c.height; ++y) {
        unsigned char* at = lines[form].data() + static_cast<size_t>(y) * w * 4;
        if (y == 2) {
          ASSERT_EQ(0, back.GetLine(nullptr));
          continue;
        }
        ASSERT_EQ(0, back.GetLine(at));
        mapped += back.MappedBySource() ? 1 : 0;
      }
      handed[form] = mapped;
      EXPECT_EQ(0, back.CloseSequentialRead());
    }
    EXPECT_TRUE(lines[0] == lines[1]);
    EXPECT_EQ(0, handed[0]);
    // Only where the converter maps from its lanes (AVX-512): elsewhere the back end's own
    // mapping is the faster.
    VekEISFilterUCS probe;
    ASSERT_EQ(probe.SetSrc(&perceptual), 0);
    ASSERT_EQ(probe.SetPixelMaxValue(perceptual.m_Max), 0);
    ASSERT_EQ(probe.SetRGBMetrics(kLabIdentity), 0);
    const bool lanes = probe.m_UcsConv.PeekContents()->MapsToBytesInLanes();
    EXPECT_EQ(c.mapped && lanes ? c.height - 2 : 0, handed[1]);
  }
}

TEST(LabUcsStage, FormatsAndReadsRefused) {
  MemorySourceForTests rgba(VekZRect{0, 0, 4, 4}, VekEImageTypeDefine::PF_32);
  MemorySourceForTests lab(VekZRect{0, 0, 4, 4}, VekEImageTypeDefine::PF_LAB);
  auto grid = GridSource();
  VekEISFilterUCS ucs;
  EXPECT_EQ(ucs.GetPixelFormat(), 0);
  EXPECT_EQ(ucs.GetPixelBytes(), 0);
  EXPECT_EQ(ucs.SetSrc(&rgba), -1);
  EXPECT_EQ(ucs.SetSrc(&lab), -1);  // format 304 is the other stage's
  EXPECT_EQ(ucs.GetSrc(), nullptr);
  EXPECT_EQ(ucs.SetRGBMetrics(kLabIdentity), 0);  // no source: nothing requested
  EXPECT_EQ(ucs.m_UcsConv.PeekContents(), nullptr);
  ASSERT_EQ(ucs.SetSrc(grid.get()), 0);
  EXPECT_EQ(ucs.SetSrc(&rgba), -1);
  EXPECT_EQ(ucs.GetSrc(), grid.get());  // kept
  EXPECT_EQ(ucs.OpenSequentialRead(nullptr, nullptr), -1);  // no converter yet
  unsigned char line[64 * 6];
  EXPECT_EQ(ucs.GetLine(line), -1);
  ASSERT_EQ(ucs.SetRGBMetrics(kLabIdentity), 0);
  const _VEKZRECT empty{3, 0, 3, 4};
  EXPECT_EQ(ucs.OpenSequentialRead(&empty, nullptr), -1);
  EXPECT_EQ(grid->m_Opens, 0);

  VekEISFilterLAB plain;
  EXPECT_EQ(plain.SetSrc(&lab), 0);
  EXPECT_EQ(plain.GetPixelFormat(), 48);
  EXPECT_EQ(plain.SetSrc(nullptr), 0);
  EXPECT_EQ(plain.GetSrc(), nullptr);
}

TEST(LabUcsStage, EqualRequestsKeepTheConverter) {
  auto src = GridSource();
  VekEISFilterUCS ucs;
  ASSERT_EQ(ucs.SetSrc(src.get()), 0);
  ASSERT_EQ(ucs.SetRGBMetrics(kLabIdentity), 0);
  ASSERT_NE(ucs.m_UcsConv.PeekContents(), nullptr);
  EXPECT_EQ(ucs.m_UcsWorkMaxLast, 65535);
  // Emptying the holder shows whether the next call asks the server again.
  ucs.m_UcsConv = VekZObjContainer<VekZColorUCS>();
  _VEKZMATRIX3 close = kLabIdentity;
  close.v[1].y += 1e-12;
  EXPECT_EQ(ucs.SetRGBMetrics(close), 0);
  EXPECT_EQ(ucs.m_UcsConv.PeekContents(), nullptr);
  _VEKZMATRIX3 other = kLabIdentity;
  other.v[1].y = 0.9;
  EXPECT_EQ(ucs.SetRGBMetrics(other), 0);
  EXPECT_NE(ucs.m_UcsConv.PeekContents(), nullptr);
  // A new working maximum is a new request too.
  ucs.m_UcsConv = VekZObjContainer<VekZColorUCS>();
  const _VEKZPIXEL64 max{4095, 4095, 4095, 4095};
  EXPECT_EQ(ucs.SetPixelMaxValueSrc(&max), 0);
  EXPECT_EQ(ucs.SetRGBMetrics(other), 0);
  EXPECT_NE(ucs.m_UcsConv.PeekContents(), nullptr);
  EXPECT_EQ(ucs.m_UcsWorkMaxLast, 4095);
  // The base's holder is never filled in the derived stage.
  EXPECT_EQ(ucs.m_Conv.PeekContents(), nullptr);

  EXPECT_EQ(ucs.SetPixelMaxValue(_VEKZPIXEL64{1, 2, 1, 0}), -1);
  EXPECT_EQ(ucs.GetPixelMaxValue().g, 65535);
  EXPECT_EQ(ucs.SetPixelMaxValue(_VEKZPIXEL64{4095, 4095, 4095, 7}), 0);
  EXPECT_EQ(ucs.GetPixelMaxValue().a, 7);
}

// A memory source with a fixed key, as a cacheable chain below the stage would give.
class KeyedSourceForLabTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x5151);
    return 0;
  }
};

class CapturingUcsForTests : public VekEISFilterUCS {
 public:
  int16_t SetRGBMetrics(const _VEKZMATRIX3& m) override {
    m_Seen = m;
    return 0;
  }
  _VEKZMATRIX3 m_Seen{};
};

TEST(LabUcsStage, BgrMatrixIsReversed) {
  CapturingUcsForTests stage;
  const _VEKZMATRIX3 m{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  EXPECT_EQ(stage.SetBGRMetrics(m), 0);
  const double* got = &stage.m_Seen.v[0].x;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], 9 - i) << i;
}

TEST(LabUcsStage, KeyFoldsTypeAndMaxima) {
  auto src = std::make_unique<KeyedSourceForLabTests>(VekZRect{0, 0, 4, 4}, VekEImageTypeDefine::PF_48);
  VekEISFilterLAB lab;
  VekEISFilterUCS ucs;
  ASSERT_EQ(lab.SetSrc(src.get()), 0);
  ASSERT_EQ(ucs.SetSrc(src.get()), 0);
  VekZCacheManKey a, b, c;
  ASSERT_EQ(lab.GetCacheManKey(&a, nullptr, nullptr), 0);
  ASSERT_EQ(ucs.GetCacheManKey(&b, nullptr, nullptr), 0);
  EXPECT_NE(a, b);
  const _VEKZPIXEL64 max{4095, 4095, 4095, 4095};
  ucs.SetPixelMaxValueSrc(&max);
  ASSERT_EQ(ucs.GetCacheManKey(&c, nullptr, nullptr), 0);
  EXPECT_NE(b, c);
  // The source's own key decides; the metric matrix is not part of the key.
  VekZCacheManKey d;
  ASSERT_EQ(ucs.SetRGBMetrics(kLabIdentity), 0);
  ASSERT_EQ(ucs.GetCacheManKey(&d, nullptr, nullptr), 0);
  EXPECT_EQ(c, d);
  VekEISFilterLAB detached;
  VekZCacheManKey none;
  EXPECT_EQ(detached.GetCacheManKey(&none, nullptr, nullptr), -1);
}


// The converter at the head of a server's cache: every lookup, hit or miss, moves its converter
// there, so the head tells whether a stage asked the server.
template <typename Conv>
const Conv* CacheHead(VekZCacheMan<Conv>& cache) {
  VekZObjContainer<Conv> head;
  return cache.Get(&head, 0, nullptr) == 0 ? head.PeekContents() : nullptr;
}

// Converter requests counted at the server, for both stages: a matrix equal to the last one, or
// within the library's tolerance of it, asks nothing; a different one asks once, and a return to
// the first matrix asks again (a hit that brings the first converter back to the head).
template <typename Stage, typename Conv, typename Lookup>
void CheckRequestsAtTheServer(VekZObjContainer<Conv> Stage::*holder, VekZCacheMan<Conv>& cache, Lookup lookup) {
  auto src = GridSource();
  Stage stage;
  ASSERT_EQ(stage.SetSrc(src.get()), 0);
  _VEKZMATRIX3 first = kLabIdentity;
  first.v[0].x = 0.97;
  ASSERT_EQ(stage.SetRGBMetrics(first), 0);
  const Conv* firstConv = (stage.*holder).PeekContents();
  ASSERT_NE(firstConv, nullptr);
  EXPECT_EQ(CacheHead(cache), firstConv);

  // Another request at the server puts its converter at the head.
  _VEKZMATRIX3 elsewhere = kLabIdentity;
  elsewhere.v[2].z = 0.93;
  VekZObjContainer<Conv> other;
  ASSERT_EQ(lookup(&other, elsewhere, 65535), 0);
  ASSERT_NE(other.PeekContents(), firstConv);
  ASSERT_EQ(CacheHead(cache), other.PeekContents());

  int32_t requests = 0;
  auto set = [&](const _VEKZMATRIX3& m) {
    ASSERT_EQ(stage.SetRGBMetrics(m), 0);
    if (CacheHead(cache) == (stage.*holder).PeekContents()) ++requests;
    ASSERT_EQ(lookup(&other, elsewhere, 65535), 0);  // the head back to the other converter
  };
  _VEKZMATRIX3 close = first;
  close.v[1].y += 1e-12;
  set(first);
  set(first);
  set(close);
  EXPECT_EQ(0, requests);
  EXPECT_EQ((stage.*holder).PeekContents(), firstConv);
  _VEKZMATRIX3 second = kLabIdentity;
  second.v[1].y = 0.9;
  set(second);
  EXPECT_EQ(1, requests);
  EXPECT_NE((stage.*holder).PeekContents(), firstConv);
  set(second);
  set(first);
  EXPECT_EQ(2, requests);
  EXPECT_EQ((stage.*holder).PeekContents(), firstConv);
}

TEST(LabUcsStage, EqualMetricsAskTheServerOnce) {
  {
    SCOPED_TRACE("L*a*b*");
    CheckRequestsAtTheServer(&VekEISFilterLAB::m_Conv, VekZColorLABServer::m_CacheMan, &VekZColorLABServer::GetLABConv);
  }
  {
    SCOPED_TRACE("L*u*v*");
    CheckRequestsAtTheServer(&VekEISFilterUCS::m_UcsConv, VekZColorUCSServer::m_CacheMan,
                             &VekZColorUCSServer::GetUCSConv);
  }
}

}  // namespace
