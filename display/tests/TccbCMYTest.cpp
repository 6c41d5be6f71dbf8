// The CMY and PGE7 filters run together over tiled buffers, and the CMY filter's automatic
// scan: the block walk against the filters' own tables and equaliser applied line by line to
// a copy, the masks against the blend formula, the cases that change nothing, and the scan
// with and without an auto-correction control.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekFTccb.h"
#include "VekYTccb.h"

namespace {

using Pixels = std::vector<_VEKZPIXEL32>;

bool SamePixel(const _VEKZPIXEL32& a, const _VEKZPIXEL32& b) {
  return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a;
}

// The first differing pixel of two W-wide images, or "" when they are equal.
std::string FirstDifference(const Pixels& got, const Pixels& want, int32_t w) {
  for (size_t i = 0; i < got.size(); ++i)
    if (!SamePixel(got[i], want[i])) {
      const _VEKZPIXEL32 &g = got[i], &e = want[i];
      return "(" + std::to_string(int32_t(i) % w) + ", " + std::to_string(int32_t(i) / w) + "): got " +
             std::to_string(g.b) + "," + std::to_string(g.g) + "," + std::to_string(g.r) + "," + std::to_string(g.a) +
             " want " + std::to_string(e.b) + "," + std::to_string(e.g) + "," + std::to_string(e.r) + "," +
             std::to_string(e.a);
    }
  return "";
}

// The blend of a filtered over an unfiltered pixel through a blend-mask pixel, for the
// channels whose bit is set (blue 1, green 2, red 4, alpha 8): colour weight
// f = mask x mask alpha / 255, out = (f x filtered + (255 - f) x unfiltered) / 255; alpha
// by the mask's alpha alone.
_VEKZPIXEL32 BlendModel(const _VEKZPIXEL32& filtered, const _VEKZPIXEL32& unfiltered, const _VEKZPIXEL32& m,
                        int channels) {
  auto mix = [](uint32_t f, uint32_t a, uint32_t b) { return uint8_t((f * a + (255 - f) * b) / 255); };
  _VEKZPIXEL32 out = unfiltered;
  if (channels & 1) out.b = mix(m.b * m.a / 255, filtered.b, unfiltered.b);
  if (channels & 2) out.g = mix(m.g * m.a / 255, filtered.g, unfiltered.g);
  if (channels & 4) out.r = mix(m.r * m.a / 255, filtered.r, unfiltered.r);
  if (channels & 8) out.a = mix(m.a, filtered.a, unfiltered.a);
  return out;
}

class TccbCMYTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-cmy-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(512 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "CMY", VekZFileSpecify((m_Root + "/c").c_str()), nullptr, 2048 * 4096));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  VekZTccb* Made(const Pixels& px, int32_t w, int32_t h, int32_t bytes = 4) {
    VekZTccb* t = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
    if (!t) return nullptr;
    if (bytes == 4) t->SetPixel({0, 0, w, h}, {0, 0, w, h}, px.data(), {w, h});
    t->UpdateValidRect({0, 0, w, h});
    return t;
  }
  static Pixels Read(VekZTccb* t, int32_t w, int32_t h) {
    Pixels px(size_t(w) * size_t(h));
    t->GetPixel({0, 0, w, h}, {0, 0, w, h}, px.data(), {w, h});
    return px;
  }
  // A picture with some of everything: smooth ramps for the tone curves, noise for the
  // colour ranges, a few saturated patches and varied alpha.
  static Pixels Picture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels px(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t n = int32_t(rng() % 41) - 20;
        auto c = [&](int32_t v) { return uint8_t(std::clamp(v + n, 0, 255)); };
        _VEKZPIXEL32& p = px[size_t(y) * size_t(w) + size_t(x)];
        p = {c(x * 255 / w), c(y * 255 / h), c((x + y) * 127 / (w + h) + 64), uint8_t(rng())};
        if ((x / 9 + y / 7) % 5 == 0) p.b = 230, p.g = 40, p.r = 30;  // red patches
        if ((x / 11 + y / 5) % 7 == 0) p.b = 20, p.g = 200, p.r = 60;  // green patches
      }
    return px;
  }
  static Pixels Random(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Pixels px(size_t(w) * size_t(h));
    for (auto& p : px) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    return px;
  }
  static _VekFCMYParam NoEffectCMY() {
    _VekFCMYParam p{};
    VekFCMY3::MakeNoEffectParam(&p);
    return p;
  }
  static _VekFPGE7Param NoEffectPGE7() {
    _VekFPGE7Param p{};
    VekFPGE7::MakeNoEffectParam(&p);
    return p;
  }
  static _VekFCMYParam StrongCMY() {
    _VekFCMYParam p = NoEffectCMY();
    p.cyan = 40, p.magenta = -25, p.yellow = 15, p.brightness = 30, p.contrast = 300;
    return p;
  }
  static _VekFPGE7Param DefaultPGE7() {
    VekFPGE7 f;
    _VekFPGE7Param p{};
    f.MakeDefaultParam(&p);
    return p;
  }
  // The runner's own CMY tables for a parameter, made by an opened filter of its own.
  void CMYTables(const _VekFCMYParam& param, int32_t w, int32_t h, uint8_t lut[3][256]) {
    VekFCMY3 f;
    ASSERT_EQ(0, f.Init(nullptr));
    _VekFImageInfo rec;
    VekFBase::VekFImageInfoInit(&rec);
    rec.width = rec.image_width = w, rec.height = rec.image_height = h, rec.bits = 64;
    _VekFCMYParam p = param;
    ASSERT_EQ(0, f.Open(&rec, nullptr, nullptr, &p));
    ASSERT_EQ(0, f.GetFilteringLUT(lut[0], lut[1], lut[2], m_Runner.m_p24to48, m_Runner.m_p48to24));
    f.Close();
    f.End();
  }
  // The PGE7 filter opened on 32-bit lines for a parameter.
  static void OpenPGE7(VekFPGE7* f, const _VekFPGE7Param& param, int32_t w, int32_t h) {
    ASSERT_EQ(0, f->Init(nullptr));
    _VekFImageInfo rec;
    VekFBase::VekFImageInfoInit(&rec);
    rec.width = rec.image_width = w, rec.height = rec.image_height = h, rec.bits = 32;
    _VekFPGE7Param p = param;
    ASSERT_EQ(0, f->Open(&rec, nullptr, nullptr, &p));
  }
  // The CMY filter's scan of 64-bit lines made by hand from the runner's tables, steps of 1:
  // the parameter and the report.
  void ScanByHand(const Pixels& px, int32_t w, int32_t h, const _VekFCMYAutoCorrectControl3* control,
                  _VekFCMYParam* param, std::string* report) {
    std::vector<uint16_t> wide(px.size() * 4);
    const auto& t = m_Runner.m_p24to48->m_Tbl;
    for (size_t i = 0; i < px.size(); ++i) {
      wide[i * 4 + 0] = t[0][px[i].b], wide[i * 4 + 1] = t[1][px[i].g], wide[i * 4 + 2] = t[2][px[i].r];
      wide[i * 4 + 3] = uint16_t(px[i].a * 16 + 7);
    }
    struct Lines {
      const uint16_t* next;
      size_t words;
    } lines{wide.data(), size_t(w) * 4};
    auto supply = [](void* ctx, void* out) -> int16_t {
      auto* l = static_cast<Lines*>(ctx);
      if (out) std::memcpy(out, l->next, l->words * 2);
      l->next += l->words;
      return 0;
    };
    VekFCMY3 f;
    ASSERT_EQ(0, f.Init(nullptr));
    if (control) f.SetAutoCorrectControl(control);
    _VekFImageInfo rec;
    VekFBase::VekFImageInfoInit(&rec);
    rec.width = rec.image_width = w, rec.height = rec.image_height = h, rec.bits = 64;
    ASSERT_EQ(0, f.Scan(&rec, supply, &lines, param, 0));
    if (report) *report = f.GetDebugStr() ? f.GetDebugStr() : "";
    f.End();
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
  VekFTccb m_Runner{1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255};
};

struct Progress {
  std::vector<std::pair<_VEKZRECT, _VEKZRECT>> calls;
  int16_t answer = 0;
  static int16_t Record(void* user, const _VEKZRECT& done, const _VEKZRECT& whole) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(done, whole);
    return p->answer;
  }
};

// Without masks the walk equals the CMY tables and then the PGE7 equaliser, line by line, on
// the target of a copy; pixels outside the target stay as they were. Targets cross block
// edges and start and end inside blocks.
TEST_F(TccbCMYTest, BlockWalkEqualsTheFiltersLineByLine) {
  VekZTccb* probe = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, probe);
  const int32_t bw = probe->m_BlockWidth, bh = probe->m_BlockHeight;
  const int32_t W = 3 * bw + 7, H = 2 * bh + 9;
  const Pixels source = Picture(W, H, 7);
  struct Case {
    const char* name;
    bool cmy, pge7;
    _VEKZRECT rect;  // empty: the whole image (a null rectangle)
  } cases[] = {
      {"both, whole image", true, true, {0, 0, 0, 0}},
      {"both, across block edges", true, true, {bw - 3, 5, 2 * bw + 11, 2 * bh + 1}},
      {"CMY only, one column", true, false, {bw + 4, 0, bw + 5, H}},
      {"PGE7 only, one row", false, true, {0, bh - 1, W, bh}},
      {"PGE7 only, inside one block", false, true, {3, 4, 10, 9}},
  };
  const _VekFCMYParam cmyParam = StrongCMY();
  const _VekFPGE7Param pgeParam = DefaultPGE7();
  ASSERT_TRUE(VekFCMY3::IsEffective(cmyParam));
  ASSERT_TRUE(VekFPGE7::IsEffective(pgeParam));
  for (const Case& c : cases) {
    VekZTccb* t = Made(source, W, H);
    ASSERT_NE(nullptr, t);
    const bool whole = c.rect.right == 0;
    const _VEKZRECT r = whole ? _VEKZRECT{0, 0, W, H} : c.rect;
    Pixels want = source;
    if (c.cmy) {
      uint8_t lut[3][256];
      CMYTables(cmyParam, r.right - r.left, r.bottom - r.top, lut);
      for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
          _VEKZPIXEL32& p = want[size_t(y) * W + x];
          p.b = lut[0][p.b], p.g = lut[1][p.g], p.r = lut[2][p.r];
        }
    }
    if (c.pge7) {
      VekFPGE7 f;
      OpenPGE7(&f, pgeParam, r.right - r.left, r.bottom - r.top);
      for (int32_t y = r.top; y < r.bottom; ++y)
        f.FilteringLineInRange(&want[size_t(y) * W + r.left], r.right - r.left, nullptr);
      f.Close();
      f.End();
    }
    ASSERT_NE("", FirstDifference(want, source, W)) << c.name << ": the case changes nothing";
    _VekFCMYParam cmy = cmyParam;
    _VekFPGE7Param pge = pgeParam;
    const VekZRect rect(r);
    Progress progress;
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, c.cmy ? &cmy : nullptr, 0, c.pge7 ? &pge : nullptr, 0,
                                       whole ? nullptr : &rect, &progress, Progress::Record, nullptr, nullptr,
                                       nullptr, nullptr))
        << c.name;
    EXPECT_EQ("", FirstDifference(Read(t, W, H), want, W)) << c.name;
    EXPECT_EQ(0, std::memcmp(&cmy, &cmyParam, sizeof cmy)) << c.name << ": the caller's parameter changed";
    // One report per block row, the last reaching the target's bottom.
    ASSERT_FALSE(progress.calls.empty()) << c.name;
    EXPECT_EQ(r.bottom, progress.calls.back().first.bottom) << c.name;
    EXPECT_EQ(r.top, progress.calls.back().second.top) << c.name;
    m_pSection->DisposeTccb(t);
  }
  m_pSection->DisposeTccb(probe);
}

// CMY automatic: the caller's parameter becomes the scanned one (steps of 1 below 300 pixels),
// the report holds the scan's text, and the pixels are those of that parameter's tables.
// Without a parameter block the scanned correction is still applied.
TEST_F(TccbCMYTest, AutomaticCMYScansTheTargetAndHandsBackItsParameter) {
  const int32_t W = 90, H = 70;
  const Pixels source = Picture(W, H, 11);
  _VekFCMYParam scanned{};
  std::string text;
  ScanByHand(source, W, H, nullptr, &scanned, &text);
  ASSERT_TRUE(VekFCMY3::IsEffective(scanned)) << "the picture needs no correction: choose another";
  ASSERT_FALSE(text.empty());
  uint8_t lut[3][256];
  CMYTables(scanned, W, H, lut);
  Pixels want = source;
  for (auto& p : want) p.b = lut[0][p.b], p.g = lut[1][p.g], p.r = lut[2][p.r];

  for (const bool withParam : {true, false}) {
    VekZTccb* t = Made(source, W, H);
    ASSERT_NE(nullptr, t);
    _VekFCMYParam cmy = NoEffectCMY();
    std::vector<char> report(VekFTccb::kCMYReportBytes, 'x');
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, withParam ? &cmy : nullptr, 1, nullptr, 0, nullptr, nullptr, nullptr,
                                       report.data(), nullptr, nullptr, nullptr));
    if (withParam) {
      EXPECT_EQ(0, std::memcmp(&cmy, &scanned, sizeof cmy));
    }
    EXPECT_EQ(text.substr(0, VekFTccb::kCMYReportBytes - 1), std::string(report.data()));
    EXPECT_EQ("", FirstDifference(Read(t, W, H), want, W)) << (withParam ? "with" : "without") << " a parameter";
    m_pSection->DisposeTccb(t);
  }
}

// The cases that leave the image alone, and the refusals.
TEST_F(TccbCMYTest, CasesThatChangeNothing) {
  const int32_t W = 40, H = 37;
  const Pixels source = Picture(W, H, 3);
  const _VekFCMYParam strong = StrongCMY();
  const _VekFPGE7Param pgeDefault = DefaultPGE7();

  {  // An empty rectangle resets the automatic parameters to no effect without scanning.
    VekZTccb* t = Made(source, W, H);
    _VekFCMYParam cmy = strong;
    _VekFPGE7Param pge = pgeDefault;
    const VekZRect empty(5, 5, 5, 20);
    char report[8] = "keep";
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, &cmy, 1, &pge, 1, &empty, nullptr, nullptr, report, nullptr, nullptr,
                                       nullptr));
    const _VekFCMYParam noCMY = NoEffectCMY();
    const _VekFPGE7Param noPGE = NoEffectPGE7();
    EXPECT_EQ(0, std::memcmp(&cmy, &noCMY, sizeof cmy));
    EXPECT_EQ(0, std::memcmp(&pge, &noPGE, sizeof pge));
    EXPECT_STREQ("keep", report);
    // Without the automatic flags the caller's parameters are left alone.
    cmy = strong, pge = pgeDefault;
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, &cmy, 0, &pge, 0, &empty, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr));
    EXPECT_EQ(0, std::memcmp(&cmy, &strong, sizeof cmy));
    EXPECT_EQ("", FirstDifference(Read(t, W, H), source, W));
    m_pSection->DisposeTccb(t);
  }
  {  // Both parameters without effect: one progress call with the target twice, its answer.
    VekZTccb* t = Made(source, W, H);
    _VekFCMYParam cmy = NoEffectCMY();
    _VekFPGE7Param pge = NoEffectPGE7();
    const VekZRect r(2, 3, 30, 31);
    Progress progress;
    progress.answer = 7;
    EXPECT_EQ(7, m_Runner.ExecCMY3PGE7(t, &cmy, 0, &pge, 0, &r, &progress, Progress::Record, nullptr, nullptr,
                                       nullptr, nullptr));
    ASSERT_EQ(1u, progress.calls.size());
    for (const _VEKZRECT& got : {progress.calls[0].first, progress.calls[0].second}) {
      EXPECT_EQ(2, got.left);
      EXPECT_EQ(3, got.top);
      EXPECT_EQ(30, got.right);
      EXPECT_EQ(31, got.bottom);
    }
    EXPECT_EQ("", FirstDifference(Read(t, W, H), source, W));
    // Neither parameter nor automatic flag: nothing to do, no call.
    progress.calls.clear();
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, nullptr, 0, nullptr, 0, &r, &progress, Progress::Record, nullptr, nullptr,
                                       nullptr, nullptr));
    EXPECT_TRUE(progress.calls.empty());
    m_pSection->DisposeTccb(t);
  }
  {  // A blend mask of alpha 0 everywhere leaves both steps without effect.
    VekZTccb* t = Made(source, W, H);
    Pixels zero = Random(W, H, 5);
    for (auto& p : zero) p.a = 0;
    VekZTccb* blend = Made(zero, W, H);
    _VekFCMYParam cmy = strong;
    _VekFPGE7Param pge = pgeDefault;
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, &cmy, 0, &pge, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       blend));
    EXPECT_EQ("", FirstDifference(Read(t, W, H), source, W));
    m_pSection->DisposeTccb(blend);
    m_pSection->DisposeTccb(t);
  }
  {  // Images that are not 32-bit are refused, also with an empty rectangle.
    VekZTccb* wide = Made({}, 0, 0, 8);
    ASSERT_NE(nullptr, wide);
    _VekFCMYParam cmy = strong;
    const VekZRect empty(0, 0, 0, 0);
    EXPECT_EQ(-10402, m_Runner.ExecCMY3PGE7(wide, &cmy, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
    EXPECT_EQ(-10402, m_Runner.ExecCMY3PGE7(wide, &cmy, 1, nullptr, 0, &empty, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(&cmy, &strong, sizeof cmy));
    m_pSection->DisposeTccb(wide);
  }
}

// Channel and blend masks against the blend formula: the CMY step writes the colour channels
// whose mask byte is non-zero (through the blend where there is one), alpha never; the PGE7
// step converts with the channel mask and blends its result over the pixel, all channels.
TEST_F(TccbCMYTest, MasksFollowTheBlendFormula) {
  VekZTccb* probe = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, probe);
  const int32_t bw = probe->m_BlockWidth, bh = probe->m_BlockHeight;
  m_pSection->DisposeTccb(probe);
  const int32_t W = 2 * bw + 5, H = bh + 6;
  const Pixels source = Picture(W, H, 21);
  Pixels redOff = Random(W, H, 22);
  for (auto& p : redOff) p.r = 0, p.b |= 1, p.g |= 1;
  const Pixels channel = Random(W, H, 23), blendPx = Random(W, H, 24);
  const _VekFCMYParam cmyParam = StrongCMY();
  const _VekFPGE7Param pgeParam = DefaultPGE7();
  const _VEKZRECT r{3, 2, 2 * bw + 1, bh + 4};
  struct Case {
    const char* name;
    bool cmy, pge7;
    const Pixels* mask;
    const Pixels* blend;
  } cases[] = {
      {"red channel off, CMY", true, false, &redOff, nullptr},
      {"channel mask, both", true, true, &channel, nullptr},
      {"blend mask, CMY", true, false, nullptr, &blendPx},
      {"blend mask, both", true, true, nullptr, &blendPx},
      {"both masks, both", true, true, &channel, &blendPx},
      {"both masks, PGE7", false, true, &channel, &blendPx},
  };
  uint8_t lut[3][256];
  CMYTables(cmyParam, r.right - r.left, r.bottom - r.top, lut);
  for (const Case& c : cases) {
    Pixels want = source;
    VekFPGE7 f;
    if (c.pge7) OpenPGE7(&f, pgeParam, r.right - r.left, r.bottom - r.top);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const size_t row = size_t(y) * W;
      for (int32_t x = r.left; c.cmy && x < r.right; ++x) {
        _VEKZPIXEL32& p = want[row + x];
        const int channels = c.mask ? ((*c.mask)[row + x].b ? 1 : 0) | ((*c.mask)[row + x].g ? 2 : 0) |
                                          ((*c.mask)[row + x].r ? 4 : 0)
                                    : 7;
        const _VEKZPIXEL32 looked{lut[0][p.b], lut[1][p.g], lut[2][p.r], 255};
        const _VEKZPIXEL32 all{255, 255, 255, 255};
        p = BlendModel(looked, p, c.blend ? (*c.blend)[row + x] : all, channels);
      }
      if (c.pge7) {
        Pixels line(want.begin() + long(row + r.left), want.begin() + long(row + r.right));
        f.FilteringLineInRange(line.data(), int32_t(line.size()), c.mask ? c.mask->data() + row + r.left : nullptr);
        for (int32_t x = r.left; x < r.right; ++x)
          want[row + x] = c.blend ? BlendModel(line[x - r.left], want[row + x], (*c.blend)[row + x], 15)
                                  : line[x - r.left];
      }
    }
    if (c.pge7) f.Close(), f.End();
    if (c.mask == &redOff) {
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(source[i].r, want[i].r) << "the model moved red";
    }
    ASSERT_NE("", FirstDifference(want, source, W)) << c.name << ": the case changes nothing";
    VekZTccb* t = Made(source, W, H);
    VekZTccb* mask = c.mask ? Made(*c.mask, W, H) : nullptr;
    VekZTccb* blend = c.blend ? Made(*c.blend, W, H) : nullptr;
    _VekFCMYParam cmy = cmyParam;
    _VekFPGE7Param pge = pgeParam;
    const VekZRect rect(r);
    EXPECT_EQ(0, m_Runner.ExecCMY3PGE7(t, c.cmy ? &cmy : nullptr, 0, c.pge7 ? &pge : nullptr, 0, &rect, nullptr,
                                       nullptr, nullptr, mask, nullptr, blend))
        << c.name;
    EXPECT_EQ("", FirstDifference(Read(t, W, H), want, W)) << c.name;
    for (VekZTccb* b : {t, mask, blend})
      if (b) m_pSection->DisposeTccb(b);
  }
}

// The CMY scan: a 32-bit image offered as 64-bit lines through the runner's tables, the
// control handed to the filter after its Init (it changes the answer), a rectangle.
TEST_F(TccbCMYTest, ScanOffersWideLinesAndTakesTheControl) {
  const int32_t W = 64, H = 48;
  const Pixels source = Picture(W, H, 31);
  VekZTccb* t = Made(source, W, H);
  ASSERT_NE(nullptr, t);
  _VekFCMYAutoCorrectControl3 control{};
  {
    VekFCMY3 f;
    ASSERT_EQ(0, f.Init(nullptr));
    ASSERT_EQ(0, f.GetAutoCorrectControl(&control));
    f.End();
  }
  control.bright_gain *= 3, control.contrast_gain *= 3, control.color_gain *= 3, control.bright_low += 20;
  _VekFCMYParam byHandDefault{}, byHandControl{};
  ScanByHand(source, W, H, nullptr, &byHandDefault, nullptr);
  ScanByHand(source, W, H, &control, &byHandControl, nullptr);
  ASSERT_NE(0, std::memcmp(&byHandDefault, &byHandControl, sizeof byHandControl)) << "the control changes nothing";
  VekFCMY3 filter;
  _VekFCMYParam got{};
  EXPECT_EQ(0, m_Runner.Scan(t, &filter, &got, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(&got, &byHandDefault, sizeof got));
  EXPECT_EQ(0, m_Runner.Scan(t, &filter, &got, nullptr, &control));
  EXPECT_EQ(0, std::memcmp(&got, &byHandControl, sizeof got));
  // A rectangle scans only its own pixels.
  const int32_t rw = 20, rh = 15;
  Pixels part(size_t(rw) * rh);
  for (int32_t y = 0; y < rh; ++y)
    for (int32_t x = 0; x < rw; ++x) part[size_t(y) * rw + x] = source[size_t(y + 10) * W + x + 30];
  _VekFCMYParam byHandPart{};
  ScanByHand(part, rw, rh, &control, &byHandPart, nullptr);
  const VekZRect r(30, 10, 30 + rw, 10 + rh);
  EXPECT_EQ(0, m_Runner.Scan(t, &filter, &got, &r, &control));
  EXPECT_EQ(0, std::memcmp(&got, &byHandPart, sizeof got));
  m_pSection->DisposeTccb(t);
}

}  // namespace
