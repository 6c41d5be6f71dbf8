// The automatic chromatic-aberration estimation against the model (tests/model/ca_model.py): the
// factor search over tabled trial measures (trial order and result), the share spread of
// rectangles of 48- and 64-bit images, the candidates a region keeps, and the tiles the
// automatic choice scans and the one it chooses on scenes of 2048 x 1536, 1536 x 2048 and a
// square. Also the empty list, failing trials, refused formats and the helpers' ties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISScanCA.h"
#include "VekEISScanNxNBaseCAArea.h"

namespace {

// ---- a develop manager of the test's own ----

// Hands out image A, or image B while the record's red linear factor is 1.0 (the full
// correction); counts the calls and can fail GetIS.
class FakeCAManager : public VekEISScanCAManager {
 public:
  int16_t SetDevelopParam(const VekBRawReadParam* param, VekEImageTypeDefine::_PIXEL_FORMAT format, uint8_t apply,
                          int32_t orientation) override {
    ++m_Sets;
    m_Format = static_cast<int32_t>(format);
    m_Apply = apply;
    m_Orientation = orientation;
    param->GetRBAberration(nullptr, nullptr, nullptr, nullptr, &m_LinearR, &m_LinearB);
    return 0;
  }
  int16_t GetIS(VekZObjContainer<VekEImageServer>* out, uint8_t) override {
    if (m_FailGetIS != 0) return m_FailGetIS;
    *out = m_LinearR == 1.0 && m_B.PeekContents() != nullptr ? m_B : m_A;
    return 0;
  }
  _VEKZRECT GetImageValidRect() override { return m_A.PeekContents()->GetImageValidRect(); }

  VekZObjContainer<VekEImageServer> m_A, m_B;
  int32_t m_Sets = 0, m_Format = 0, m_Orientation = 0;
  uint8_t m_Apply = 0;
  double m_LinearR = 0, m_LinearB = 0;
  int16_t m_FailGetIS = 0;
};

// ---- the model ----

std::string CAModelFolder() {
  static const std::string folder = tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_ca_XXXXXX");
  return folder;
}

// Runs the model on the jobs (JSON); its result lines, split into words.
std::vector<std::vector<std::string>> RunModel(const std::string& jobs, const std::string& name) {
  const std::string in = CAModelFolder() + "/" + name + ".json", out = CAModelFolder() + "/" + name + ".txt";
  std::ofstream(in) << jobs;
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/ca_model.py' '" + in + "' '" + out + "'";
  EXPECT_EQ(0, std::system(command.c_str()));
  std::vector<std::vector<std::string>> lines;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    lines.push_back(w);
  }
  return lines;
}

#define REQUIRE_NUMPY()                                                                 \
  do {                                                                                  \
    if (tavrintest::NumpyPython() == nullptr)                                           \
      TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");       \
    ASSERT_FALSE(CAModelFolder().empty());                                                \
  } while (0)

std::string JsonList(const std::vector<double>& v) {
  std::ostringstream s;
  s.precision(17);
  s << "[";
  for (size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

// ---- the factor search over tabled measures ----

// ScanExecute looks the measures up (index value + 100) and records the trials.
class TabledSearch : public VekEISScanHistForCA {
 public:
  int16_t ScanExecute(VekEISScanCAManager*, VekBRawReadParam*, _ORIENTATION, VekZListTemplate<_VEKZRECT>&,
                      _VEKEISSCA_PARAM* r, _VEKEISSCA_PARAM* b) override {
    m_Trials.push_back(r->m_Value);
    m_Trials.push_back(b->m_Value);
    if (static_cast<int32_t>(m_Trials.size()) / 2 == m_FailAt) return -9;
    r->m_Measure = m_Red[static_cast<size_t>(r->m_Value + 100)];
    b->m_Measure = m_Blue[static_cast<size_t>(b->m_Value + 100)];
    return 0;
  }
  std::vector<double> m_Red, m_Blue;
  std::vector<int32_t> m_Trials;
  int32_t m_FailAt = -1;
};

std::vector<double> Table(const std::function<double(int32_t)>& f) {
  std::vector<double> t;
  for (int32_t v = -100; v <= 100; ++v) t.push_back(f(v));
  return t;
}

TEST(ScanCA, FactorSearchFollowsTheModel) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    std::vector<double> red, blue;
    int32_t wantRed, wantBlue;  // what the search must land on
  };
  auto valley = [](int32_t m) { return Table([m](int32_t v) { return std::fabs(v - m) + 0.5; }); };
  const std::vector<Case> cases = {
      {"minima -100 and 100", valley(-100), valley(100), -100, 100},
      {"minima -37 and 55", valley(-37), valley(55), -37, 55},
      {"minima 0 and -37", valley(0), valley(-37), 0, -37},
      {"minima 55 and 0", valley(55), valley(0), 55, 0},
      {"minima 100 and -100", valley(100), valley(-100), 100, -100},
      {"all equal", Table([](int32_t) { return 4.0; }), Table([](int32_t) { return 4.0; }), -100, -100},
      // The low end beats the high end, yet the minimum lies just past the midpoint: the near
      // half's best is the midpoint, so the far half is searched too.
      {"far half", Table([](int32_t v) { return v == -100 ? 20.0 : std::fabs(v - 10); }), valley(-60), 10, -60},
  };
  std::string jobs = "{\"search\": [";
  for (size_t i = 0; i < cases.size(); ++i)
    jobs += std::string(i ? "," : "") + "{\"red\": " + JsonList(cases[i].red) + ", \"blue\": " + JsonList(cases[i].blue) + "}";
  jobs += "]}";
  const auto lines = RunModel(jobs, "search");
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TabledSearch search;
    search.m_Red = c.red;
    search.m_Blue = c.blue;
    VekBRawReadParam param;
    const double adopt = 0.7, curveless = 0.0;
    ASSERT_EQ(param.SetRBAberration(static_cast<VekBRawReadParam::_RB_METHOD>(3), &adopt, &adopt, nullptr, nullptr,
                                    &curveless, &curveless),
              0);
    VekZListTemplate<_VEKZRECT> rects;
    FakeCAManager manager;
    ASSERT_EQ(search.CalcAutoRBTest(&manager, &param, 1, rects), 0);
    const auto& want = lines[i];
    ASSERT_GE(want.size(), 4u);
    EXPECT_EQ(std::stoi(want[1]), c.wantRed);
    EXPECT_EQ(std::stoi(want[2]), c.wantBlue);
    double red = 9, blue = 9, adoptR = 0, adoptB = 0;
    EXPECT_EQ(param.GetRBAberration(&adoptR, &adoptB, nullptr, nullptr, &red, &blue), 3);
    EXPECT_EQ(red, std::stoi(want[1]) / 100.0);
    EXPECT_EQ(blue, std::stoi(want[2]) / 100.0);
    EXPECT_EQ(adoptR, 0.7) << "the adoption factors are the trials' (none ran here)";
    const size_t trials = static_cast<size_t>(std::stoi(want[3]));
    ASSERT_EQ(want.size(), 4 + 2 * trials);
    ASSERT_EQ(search.m_Trials.size(), 2 * trials);
    for (size_t k = 0; k < 2 * trials; ++k) EXPECT_EQ(search.m_Trials[k], std::stoi(want[4 + k])) << "trial " << k / 2;
  }
  // Between -100 and -75 the midpoint truncates to -87.
  TabledSearch low;
  low.m_Red = valley(-100);
  low.m_Blue = valley(-100);
  VekBRawReadParam param;
  VekZListTemplate<_VEKZRECT> rects;
  FakeCAManager manager;
  ASSERT_EQ(low.CalcAutoRBTest(&manager, &param, 1, rects), 0);
  EXPECT_NE(std::find(low.m_Trials.begin(), low.m_Trials.end(), -87), low.m_Trials.end());
}

// The real trials over an empty list measure 0 everywhere: -1.00 for both, and every trial
// asked the manager for a 64-bit chain with the orientation applied. A failing trial ends the
// search with its status.
TEST(ScanCA, EmptyListsAndFailingTrials) {
  FakeCAManager manager;
  manager.m_A = VekZObjContainer<VekEImageServer>(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 64));
  VekZObjContainer<VekEISScanHistForCA> scan(new VekEISScanHistForCA());
  VekBRawReadParam param;
  VekZListTemplate<_VEKZRECT> none;
  ASSERT_EQ(scan.PeekContents()->CalcAutoRBTest(&manager, &param, 6, none), 0);
  double red = 9, blue = 9, adopt = 0;
  EXPECT_EQ(param.GetRBAberration(&adopt, nullptr, nullptr, nullptr, &red, &blue), 3);
  EXPECT_EQ(red, -1.0);
  EXPECT_EQ(blue, -1.0);
  EXPECT_EQ(adopt, 1.0);
  EXPECT_EQ(manager.m_Format, 64);
  EXPECT_EQ(manager.m_Apply, 1);
  EXPECT_EQ(manager.m_Orientation, 6);
  EXPECT_EQ(manager.m_Sets, 10);  // two ends and eight midpoints
  EXPECT_EQ(scan.PeekContents()->GetSrc(), nullptr) << "the chain is released after each trial";

  manager.m_FailGetIS = -42;
  EXPECT_EQ(scan.PeekContents()->CalcAutoRBTest(&manager, &param, 1, none), -42);
  TabledSearch failing;
  failing.m_Red = failing.m_Blue = Table([](int32_t v) { return std::fabs(v); });
  failing.m_FailAt = 5;
  EXPECT_EQ(failing.CalcAutoRBTest(&manager, &param, 1, none), -9);
  EXPECT_EQ(failing.m_Trials.size(), 10u);
}

TEST(ScanCA, HelpersBreakTiesAsSpecified) {
  using B = VekEISScanCABase;
  const _VEKEISSCA_PARAM lo{-100, 2.0}, hi{100, 2.0}, mid{0, 1.0};
  _VEKEISSCA_PARAM a = lo, b = hi, out;
  B::AreaMinUpdate(&a, &b, mid);
  EXPECT_EQ(a.m_Value, -100);
  EXPECT_EQ(b.m_Value, 0) << "on a tie the second end gives way";
  a = lo, b = hi;
  B::AreaMaxUpdate(&a, &b, mid);
  EXPECT_EQ(b.m_Value, 0);
  a = {-100, 3.0}, b = hi;
  B::AreaMinUpdate(&a, &b, mid);
  EXPECT_EQ(a.m_Value, 0) << "the larger measure gives way";
  a = {-100, 3.0}, b = hi;
  B::AreaMaxUpdate(&a, &b, mid);
  EXPECT_EQ(b.m_Value, 0) << "the smaller measure gives way";
  B::TwoMinCompare(lo, hi, &out);
  EXPECT_EQ(out.m_Value, -100) << "on a tie the first wins";
  B::TwoMinCompare(hi, mid, &out);
  EXPECT_EQ(out.m_Value, 0);
  EXPECT_EQ(VekEISScanNxNBaseCAArea::GetThreashold(2561), 1);
  EXPECT_EQ(VekEISScanNxNBaseCAArea::GetThreashold(-2561), 1);
  EXPECT_EQ(VekEISScanNxNBaseCAArea::GetThreashold(2560), 0);
  EXPECT_EQ(VekEISScanNxNBaseCAArea::GetThreashold(-100000), 97440);
}

// ---- the share spread ----

DevelopSourceForTests* RandomImage(int32_t w, int32_t h, int32_t format, uint32_t seed) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, w, h), format);
  std::mt19937 random(seed);
  const int32_t values = format == 48 ? 3 : 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      auto* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t k = 0; k < values; ++k) {
        const uint32_t r = random();
        // Zeros (counted as 1), dark and bright values, and a fringe along a diagonal edge.
        p[k] = static_cast<uint16_t>(r % 13 == 0 ? 0 : (x + y < 40 ? 20000 : 3000) + (k == 2 && x > y ? 9000 : 0) +
                                                            r % 700);
      }
    }
  return src;
}

TEST(ScanCA, SpreadOfRectanglesFollowsTheModel) {
  REQUIRE_NUMPY();
  const std::vector<_VEKZRECT> rects = {{0, 0, 48, 40}, {5, 7, 31, 22}, {47, 0, 48, 40}, {10, 10, 11, 11}};
  std::string jobs = "{\"spread\": [";
  std::vector<VekZObjContainer<VekEImageServer>> images;
  int job = 0;
  for (int32_t format : {48, 64}) {
    images.emplace_back(RandomImage(48, 40, format, 11u + static_cast<uint32_t>(format)));
    auto* src = static_cast<DevelopSourceForTests*>(images.back().PeekContents());
    const std::string file = CAModelFolder() + "/spread" + std::to_string(format) + ".raw";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(src->m_Pixels.data()),
                                                static_cast<std::streamsize>(src->m_Pixels.size()));
    jobs += std::string(job++ ? "," : "") + "{\"file\": \"" + file + "\", \"w\": 48, \"h\": 40, \"format\": " +
            std::to_string(format) + ", \"rects\": [";
    for (size_t i = 0; i < rects.size(); ++i)
      jobs += std::string(i ? "," : "") + "[" + std::to_string(rects[i].left) + "," + std::to_string(rects[i].top) +
              "," + std::to_string(rects[i].right) + "," + std::to_string(rects[i].bottom) + "]";
    jobs += "]}";
  }
  jobs += "]}";
  const auto lines = RunModel(jobs, "spread");
  ASSERT_EQ(lines.size(), 2u);
  for (size_t j = 0; j < 2; ++j) {
    SCOPED_TRACE(j == 0 ? "format 48" : "format 64");
    VekZObjContainer<VekEISScanHistForCA> scan(new VekEISScanHistForCA());
    ASSERT_EQ(scan.PeekContents()->SetSrc(images[j].PeekContents()), 0);
    ASSERT_EQ(lines[j].size(), 1 + 2 * rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      ASSERT_EQ(scan.PeekContents()->DoScan(&rects[i], nullptr), 0);
      EXPECT_DOUBLE_EQ(scan.PeekContents()->GetCaR(), std::stod(lines[j][1 + 2 * i])) << "rect " << i;
      EXPECT_DOUBLE_EQ(scan.PeekContents()->GetCaB(), std::stod(lines[j][2 + 2 * i])) << "rect " << i;
    }
    scan.PeekContents()->SetSrc(nullptr);
  }
  // A rectangle reaching beyond the image measures the pixels the image has, as the rectangle
  // clipped to it does (the pull never writes the rest of the line).
  for (size_t j = 0; j < 2; ++j) {
    VekZObjContainer<VekEISScanHistForCA> scan(new VekEISScanHistForCA());
    ASSERT_EQ(scan.PeekContents()->SetSrc(images[j].PeekContents()), 0);
    const _VEKZRECT clipped{30, 25, 48, 40}, beyond{30, 25, 90, 70}, outside{-40, -30, 10, 12},
        inside{0, 0, 10, 12};
    ASSERT_EQ(scan.PeekContents()->DoScan(&clipped, nullptr), 0);
    const double red = scan.PeekContents()->GetCaR(), blue = scan.PeekContents()->GetCaB();
    ASSERT_EQ(scan.PeekContents()->DoScan(&beyond, nullptr), 0);
    EXPECT_EQ(scan.PeekContents()->GetCaR(), red);
    EXPECT_EQ(scan.PeekContents()->GetCaB(), blue);
    ASSERT_EQ(scan.PeekContents()->DoScan(&inside, nullptr), 0);
    const double red2 = scan.PeekContents()->GetCaR();
    ASSERT_EQ(scan.PeekContents()->DoScan(&outside, nullptr), 0);
    EXPECT_EQ(scan.PeekContents()->GetCaR(), red2);
    scan.PeekContents()->SetSrc(nullptr);
  }
  // Other formats are refused at the open; the spreads stay unmeasured.
  VekZObjContainer<VekEImageServer> other(new DevelopSourceForTests(VekZRect(0, 0, 8, 8), 17));
  VekZObjContainer<VekEISScanHistForCA> scan(new VekEISScanHistForCA());
  ASSERT_EQ(scan.PeekContents()->SetSrc(other.PeekContents()), 0);
  EXPECT_EQ(scan.PeekContents()->DoScan(nullptr, nullptr), -1);
  EXPECT_EQ(scan.PeekContents()->GetCaR(), VekEISScanCABase::kNoMeasure);
  const uint16_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(scan.PeekContents()->ScanningLine(line, _VEKZRECT{0, 0, 2, 1}, 0, VekEImageTypeDefine::_PIXEL_FORMAT(17)), -1);
  scan.PeekContents()->SetSrc(nullptr);
}

// ---- the area scan ----

struct Zone {
  int32_t l, t, r, b, kind;  // kind 1 colour noise, 2 grey noise
};

uint16_t Noise(int32_t x, int32_t y, int32_t channel, uint32_t seed) {
  uint64_t v = (static_cast<uint64_t>(x) * 2654435761u + static_cast<uint64_t>(y) * 40503u +
                static_cast<uint64_t>(channel * 9973 + static_cast<int32_t>(seed))) &
               0xFFFFFFFFu;
  v ^= v >> 15;
  v = (v * 2246822519u) & 0xFFFFFFFFu;
  v ^= v >> 13;
  return static_cast<uint16_t>(1000 + (v >> 17));
}

// The model's scene (ca_model.image).
DevelopSourceForTests* ZoneImage(int32_t w, int32_t h, const std::vector<Zone>& zones, bool corrected) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, w, h), 64);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      auto* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      p[0] = 1000, p[1] = 1200, p[2] = 1400, p[3] = 65535;
    }
  for (const Zone& z : zones)
    for (int32_t y = z.t; y < z.b; ++y)
      for (int32_t x = z.l; x < z.r; ++x) {
        auto* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
        for (int32_t c = 0; c < 3; ++c) p[c] = Noise(x, y, z.kind == 1 ? c : 0, 7);
        if (corrected && z.kind == 1) p[2] = static_cast<uint16_t>(std::min(65535, p[2] + 3000 * ((x / 128 + y / 128) % 4)));
      }
  return src;
}

std::string ZonesJson(const std::vector<Zone>& zones) {
  std::string s = "[";
  for (size_t i = 0; i < zones.size(); ++i)
    s += std::string(i ? "," : "") + "[" + std::to_string(zones[i].l) + "," + std::to_string(zones[i].t) + "," +
         std::to_string(zones[i].r) + "," + std::to_string(zones[i].b) + "," + std::to_string(zones[i].kind) + "]";
  return s + "]";
}

// Records every rectangle it scans.
class RecordingArea : public VekEISScanNxNBaseCAArea {
 public:
  int16_t DoScan(const _VEKZRECT* rect, VekZProgress* progress) override {
    m_Scans.push_back(*rect);
    return VekEISScanNxNBaseCAArea::DoScan(rect, progress);
  }
  std::vector<_VEKZRECT> m_Scans;
};

const VekEISScanCAMask* const kPairs[4][2] = {
    {&VekEISScanNxNBaseCAArea::m_MaskWidth1, &VekEISScanNxNBaseCAArea::m_MaskWidth2},
    {&VekEISScanNxNBaseCAArea::m_MaskHeight1, &VekEISScanNxNBaseCAArea::m_MaskHeight2},
    {&VekEISScanNxNBaseCAArea::m_MaskRightUp1, &VekEISScanNxNBaseCAArea::m_MaskRightUp2},
    {&VekEISScanNxNBaseCAArea::m_MaskRightDown1, &VekEISScanNxNBaseCAArea::m_MaskRightDown2},
};

// A region keeps count / 3 + 1 of its candidates of edge 15.0 or more, strongest first, with
// the edge sums of the model (tiles at the image's edges read the window's fill).
TEST(ScanCA, RegionsKeepTheirStrongestThirdAsTheModel) {
  REQUIRE_NUMPY();
  constexpr int32_t kW = 640, kH = 768;
  // Colour noise over the left part, a grey band, the rest flat.
  const std::vector<Zone> zones = {{0, 0, 300, 768, 1}, {300, 0, 400, 300, 2}};
  struct Region {
    _VEKZRECT rect;
    int32_t pair;
  };
  const std::vector<Region> regions = {
      {{0, 0, 384, 768}, 3},      // 3 x 6 tiles: 9 scanned, 4 kept
      {{256, 0, 640, 256}, 0},    // 3 x 2 tiles: 4 scanned, two flat dropped, 1 kept
      {{400, 300, 640, 768}, 2},  // flat: nothing kept
      {{0, 640, 256, 768}, 1},    // 2 x 1 tiles: 1 scanned, 1 kept (at the bottom edge)
  };
  std::string jobs = "{\"area\": [{\"w\": " + std::to_string(kW) + ", \"h\": " + std::to_string(kH) +
                     ", \"zones\": " + ZonesJson(zones) + ", \"regions\": [";
  for (size_t i = 0; i < regions.size(); ++i)
    jobs += std::string(i ? "," : "") + "[" + std::to_string(regions[i].rect.left) + "," +
            std::to_string(regions[i].rect.top) + "," + std::to_string(regions[i].rect.right) + "," +
            std::to_string(regions[i].rect.bottom) + "," + std::to_string(regions[i].pair) + "]";
  jobs += "]}]}";
  const auto lines = RunModel(jobs, "regions");
  ASSERT_EQ(lines.size(), regions.size());
  VekZObjContainer<VekEImageServer> image(ZoneImage(kW, kH, zones, false));
  VekZObjContainer<VekEISScanNxNBaseCAArea> scan(new VekEISScanNxNBaseCAArea());
  ASSERT_EQ(scan.PeekContents()->SetSrc(image.PeekContents()), 0);
  const int32_t wantKept[] = {4, 1, 0, 1};
  for (size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "region " << i);
    _VEKEISSCANNXNBASECA_INPUT input;
    input.m_Rect = regions[i].rect;
    input.m_Mask1 = kPairs[regions[i].pair][0];
    input.m_Mask2 = kPairs[regions[i].pair][1];
    ASSERT_EQ(scan.PeekContents()->FirstScanRect(&input), 0);
    const auto& want = lines[i];
    const int32_t kept = std::stoi(want[1]);
    EXPECT_EQ(kept, wantKept[i]);
    ASSERT_EQ(input.m_AreaList.GetNum(), kept);
    for (int32_t k = 0; k < kept; ++k) {
      const _VEKEISSCANNXNBASECA_AREA_POINT* p = input.m_AreaList.GetValue(k);
      EXPECT_EQ(p->m_Rect.left, std::stoi(want[2 + 5 * k]));
      EXPECT_EQ(p->m_Rect.top, std::stoi(want[3 + 5 * k]));
      EXPECT_EQ(p->m_Rect.right, std::stoi(want[4 + 5 * k]));
      EXPECT_EQ(p->m_Rect.bottom, std::stoi(want[5 + 5 * k]));
      EXPECT_DOUBLE_EQ(p->m_Edge, std::stod(want[6 + 5 * k]));
    }
  }
  // A region without a whole tile, a missing mask and another format are refused.
  _VEKEISSCANNXNBASECA_INPUT small;
  small.m_Rect = {0, 0, 127, 500};
  small.m_Mask1 = kPairs[0][0];
  small.m_Mask2 = kPairs[0][1];
  EXPECT_EQ(scan.PeekContents()->FirstScanRect(&small), -1);
  _VEKEISSCANNXNBASECA_INPUT maskless;
  maskless.m_Rect = {0, 0, 128, 128};
  EXPECT_EQ(scan.PeekContents()->FirstScanRect(&maskless), -1);
  scan.PeekContents()->SetSrc(nullptr);
  VekZObjContainer<VekEImageServer> rgb(new DevelopSourceForTests(VekZRect(0, 0, 256, 256), 48));
  ASSERT_EQ(scan.PeekContents()->SetSrc(rgb.PeekContents()), 0);
  _VEKEISSCANNXNBASECA_INPUT formatted;
  formatted.m_Rect = {0, 0, 256, 256};
  formatted.m_Mask1 = kPairs[0][0];
  formatted.m_Mask2 = kPairs[0][1];
  EXPECT_EQ(scan.PeekContents()->FirstScanRect(&formatted), -1);
  scan.PeekContents()->SetSrc(nullptr);
}

// The whole choice: the tiles of both phases in order and the chosen tile equal the model's on
// a wide, a tall and a square picture; a grey tile (variances 0 in both scans, an undefined
// ratio) is never chosen; a picture without edges gets no correction.
// Full-size pictures: left out of the sanitizer passes.
TEST(ScanCAFullSize, AutomaticChoiceFollowsTheModel) {
  REQUIRE_NUMPY();
  struct Case {
    const char* name;
    int32_t w, h;
    std::vector<Zone> zones;
  };
  const std::vector<Case> cases = {
      // Corners 0 and 3 and the right middle busy, corner 1 grey: three corners, so the first
      // pair of middles (the left and right ones of a wide picture) is searched too.
      {"2048 x 1536", 2048, 1536, {{0, 0, 512, 512, 1}, {1536, 0, 2048, 512, 2}, {1536, 1024, 2048, 1536, 1},
                                   {1792, 512, 2048, 1024, 1}}},
      // One busy corner: every middle is searched; the top middle is busy.
      {"1536 x 2048", 1536, 2048, {{0, 1536, 512, 2048, 1}, {512, 0, 1024, 256, 1}}},
      // A square with all four corners busy: no middle.
      {"1536 x 1536", 1536, 1536, {{0, 0, 1536, 1536, 1}}},
  };
  std::string jobs = "{\"area\": [";
  for (size_t i = 0; i < cases.size(); ++i)
    jobs += std::string(i ? "," : "") + "{\"w\": " + std::to_string(cases[i].w) + ", \"h\": " +
            std::to_string(cases[i].h) + ", \"zones\": " + ZonesJson(cases[i].zones) + "}";
  jobs += "]}";
  const auto lines = RunModel(jobs, "choice");
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    FakeCAManager manager;
    manager.m_A = VekZObjContainer<VekEImageServer>(ZoneImage(c.w, c.h, c.zones, false));
    manager.m_B = VekZObjContainer<VekEImageServer>(ZoneImage(c.w, c.h, c.zones, true));
    VekZObjContainer<RecordingArea> area(new RecordingArea());
    VekBRawReadParam param;
    ASSERT_EQ(area.PeekContents()->CalcAutoRBTest(&manager, &param, 1), 0);
    const auto& scans = lines[2 * i];
    const auto& chosen = lines[2 * i + 1];
    const size_t n = static_cast<size_t>(std::stoi(scans[1]));
    ASSERT_EQ(area.PeekContents()->m_Scans.size(), n);
    for (size_t k = 0; k < n; ++k) {
      const _VEKZRECT& r = area.PeekContents()->m_Scans[k];
      EXPECT_EQ(r.left, std::stoi(scans[2 + 4 * k])) << "scan " << k;
      EXPECT_EQ(r.top, std::stoi(scans[3 + 4 * k])) << "scan " << k;
      EXPECT_EQ(r.right, std::stoi(scans[4 + 4 * k])) << "scan " << k;
      EXPECT_EQ(r.bottom, std::stoi(scans[5 + 4 * k])) << "scan " << k;
    }
    const _VEKZRECT got = area.PeekContents()->m_ChosenRect;
    EXPECT_EQ(got.left, std::stoi(chosen[1]));
    EXPECT_EQ(got.top, std::stoi(chosen[2]));
    EXPECT_EQ(got.right, std::stoi(chosen[3]));
    EXPECT_EQ(got.bottom, std::stoi(chosen[4]));
    EXPECT_EQ(area.PeekContents()->GetSrc(), nullptr);
  }

  // No edges anywhere (every region searched): linear factors 0.0, the last request handed to
  // the manager.
  FakeCAManager flat;
  flat.m_A = VekZObjContainer<VekEImageServer>(ZoneImage(2048, 1536, {}, false));
  VekZObjContainer<RecordingArea> area(new RecordingArea());
  VekBRawReadParam param;
  ASSERT_EQ(area.PeekContents()->CalcAutoRBTest(&flat, &param, 1), 0);
  double red = 9, blue = 9;
  EXPECT_EQ(param.GetRBAberration(nullptr, nullptr, nullptr, nullptr, &red, &blue), 3);
  EXPECT_EQ(red, 0.0);
  EXPECT_EQ(blue, 0.0);
  EXPECT_EQ(flat.m_LinearR, 0.0);
  EXPECT_EQ(flat.m_Sets, 3);
  // A valid rectangle under 256 x 256 holds no corner tile; a flat one under 1152 pixels a side
  // no middle tile: -1.
  for (const VekZRect size : {VekZRect(0, 0, 200, 300), VekZRect(0, 0, 1024, 768)}) {
    FakeCAManager small;
    small.m_A = VekZObjContainer<VekEImageServer>(ZoneImage(size.right, size.bottom, {}, false));
    EXPECT_EQ(area.PeekContents()->CalcAutoRBTest(&small, &param, 1), -1) << size.right;
  }
  // A failing develop ends the choice with its status.
  flat.m_FailGetIS = -33;
  EXPECT_EQ(area.PeekContents()->CalcAutoRBTest(&flat, &param, 1), -33);
}

}  // namespace
