// The 3D colour mapping's kernels against an independent numpy model (bit for bit) and
// scipy's linear grid interpolation, and the edge cases of mapping and composition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Color3DTestSupport.h"
#include "TestSizes.h"
#include "TestSkip.h"
#include "VekZColor3DMapping.h"
#include "VekZGlobalFlags.h"

using color3dtest::FillLut;
using color3dtest::NormalKernelOn;
using color3dtest::RandomPixels;

namespace {

std::vector<uint16_t> AsWords(const std::vector<uint8_t>& bytes) {
  std::vector<uint16_t> w(bytes.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return w;
}

uint16_t Channel(const _VEKZPIXEL48& p, int c) { return c == 0 ? p.b : (c == 1 ? p.g : p.r); }

}  // namespace

// A million random pixels (a quarter of them beyond the scale) through a random-valued and a
// smooth lattice: the trilinear kernel equals the model of its fixed-point steps bit for bit,
// for full scales 4095 and 65535 and with the node-scale flag on and off.
TEST(Color3DMapping, TrilinearEqualsFixedPointModel) {
  struct Case {
    uint16_t maxValue;
    uint8_t nodeScale;
    bool randomNodes;
  };
  const Case cases[] = {{4095, 0, true}, {65535, 0, false}, {4095, 1, false}, {65535, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.maxValue << " node scale " << int(c.nodeScale));
    VekZColor3DMapping mapping(c.maxValue);
    if (c.randomNodes)
      color3dtest::FillRandomLut(mapping.GetLut(), 62 + c.maxValue);
    else
      FillLut(mapping.GetLut(), color3dtest::SmoothNode);
    const uint32_t f = c.nodeScale ? 20000u : c.maxValue;
    const int top = c.maxValue == 65535 ? 65535 : static_cast<int>(f + f / 3);
    const std::vector<_VEKZPIXEL48> px = RandomPixels(tavrintest::FullOrSmall<size_t>(1000000, 20000), top, 7 + c.maxValue + c.nodeScale);
    std::vector<_VEKZPIXEL48> out(px.size());
    ASSERT_EQ(0, mapping.TransForm(px.data(), out.data(), static_cast<int32_t>(px.size()), c.nodeScale));
    const std::vector<uint16_t> model = AsWords(color3dtest::RunMapModel(*mapping.GetLut(), px, f, "tri"));
    if (model.size() != 3 * px.size()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
    size_t differing = 0;
    for (size_t i = 0; i < px.size(); ++i)
      for (int ch = 0; ch < 3; ++ch) differing += Channel(out[i], ch) != model[3 * i + ch];
    EXPECT_EQ(0u, differing);
  }
}

// On a smooth lattice the kernel stays within one 12-bit step of linear interpolation of the
// node values (scipy's RegularGridInterpolator); on the 16-bit scale the 1/256-step fraction
// and the coarse node scale allow 20 steps.
TEST(Color3DMapping, TrilinearFollowsLinearGridInterpolation) {
  for (uint16_t maxValue : {uint16_t{4095}, uint16_t{65535}}) {
    SCOPED_TRACE(maxValue);
    VekZColor3DMapping mapping(maxValue);
    FillLut(mapping.GetLut(), color3dtest::SmoothNode);
    const std::vector<_VEKZPIXEL48> px = RandomPixels(tavrintest::FullOrSmall<size_t>(300000, 20000), maxValue, 99 + maxValue);
    std::vector<_VEKZPIXEL48> out(px.size());
    mapping.TransForm(px.data(), out.data(), static_cast<int32_t>(px.size()), 0);
    const std::vector<uint8_t> raw = color3dtest::RunMapModel(*mapping.GetLut(), px, maxValue, "rgi");
    if (raw.size() != 3 * px.size() * sizeof(double))
      TAVRIN_SKIP_OR_FAIL("python3 with numpy and scipy is needed (Debian python3-scipy)");
    // 16-bit: a 1/256-step fraction is 5 pixel values (times a slope up to 1.2) and a node
    // value 3.3 pixel values: 20 at most.
    const double tolerance = maxValue == 4095 ? 1.0 : 20.0;
    double worst = 0;
    for (size_t i = 0; i < px.size(); ++i)
      for (int ch = 0; ch < 3; ++ch) {
        double expected;
        std::memcpy(&expected, &raw[(3 * i + ch) * sizeof(double)], sizeof(double));
        expected = std::min(65535.0, std::floor(expected));
        worst = std::max(worst, std::fabs(Channel(out[i], ch) - expected));
      }
    EXPECT_LE(worst, tolerance);
  }
}

// The normal-distribution kernel equals its model bit for bit, on random and smooth
// lattices, with pixels crowding the lattice's edges where neighbours are replaced (base
// index 0 and n - 1 and n).
TEST(Color3DMapping, NormalDistributionEqualsModel) {
  NormalKernelOn on;
  for (bool randomNodes : {true, false}) {
    VekZColor3DMapping mapping(4095);
    if (randomNodes)
      color3dtest::FillRandomLut(mapping.GetLut(), 5);
    else
      FillLut(mapping.GetLut(), color3dtest::SmoothNode);
    std::vector<_VEKZPIXEL48> px = RandomPixels(tavrintest::FullOrSmall<size_t>(100000, 5000), 4200, 11);
    const uint16_t edges[] = {0, 1, 40, 81, 82, 3930, 3931, 4013, 4014, 4094, 4095};
    for (uint16_t a : edges)
      for (uint16_t b : edges)
        for (uint16_t c : edges) px.push_back(_VEKZPIXEL48{a, b, c});
    std::vector<_VEKZPIXEL48> viaTransForm(px.size()), direct(px.size());
    mapping.TransForm(px.data(), viaTransForm.data(), static_cast<int32_t>(px.size()), 0);
    mapping.TransFormByNormalDistribution(px.data(), direct.data(), static_cast<int32_t>(px.size()));
    const std::vector<uint16_t> model = AsWords(color3dtest::RunMapModel(*mapping.GetLut(), px, 4095, "nd"));
    if (model.size() != 3 * px.size()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
    size_t differing = 0;
    for (size_t i = 0; i < px.size(); ++i)
      for (int ch = 0; ch < 3; ++ch)
        differing += (Channel(viaTransForm[i], ch) != model[3 * i + ch]) + (Channel(direct[i], ch) != model[3 * i + ch]);
    EXPECT_EQ(0u, differing);
  }
}

// The kernel tables: the weights fall from 1024 to 0, the distances are the squared offsets;
// a point on a node is pulled by its neighbours (228 at one step against 1024).
TEST(Color3DMapping, NormalDistributionTables) {
  NormalKernelOn on;
  VekZColor3DMapping mapping(4095);
  FillLut(mapping.GetLut(), [](int32_t i, int32_t j, int32_t k) {
    return (i == 25 && j == 25 && k == 25) ? _VEKZPIXEL48{20000, 20000, 20000} : _VEKZPIXEL48{0, 0, 0};
  });
  _VEKZPIXEL48 p{2047, 2047, 2047};  // (25, 25, 25) at 4095 / 50 * 25 = 2047.5
  _VEKZPIXEL48 out;
  mapping.TransForm(&p, &out, 1, 0);
  const int32_t* w = VekZColor3DMapping::m_NormalDistributionTable.GetPtr();
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(1024, w[0]);
  EXPECT_EQ(228, w[256]);
  EXPECT_EQ(0, w[1499]);
  EXPECT_EQ(65536, VekZColor3DMapping::m_DistanceTable[0][0]);
  EXPECT_EQ(0, VekZColor3DMapping::m_DistanceTable[0][1]);
  EXPECT_EQ(255 * 255, VekZColor3DMapping::m_DistanceTable[1][2]);
  EXPECT_EQ(257 * 257, VekZColor3DMapping::m_DistanceTable[255][3]);
  EXPECT_GT(out.g, 0);
  EXPECT_LT(out.g, 4095);  // neighbours of value 0 pull the node's own value down
}

// Edge cases of the trilinear kernel, one row each: the pixel, scale and flag, and the
// node whose value (scaled back) is expected.
TEST(Color3DMapping, TrilinearEdgeCases) {
  VekZColor3DMapping mapping(4095);
  color3dtest::FillRandomLut(mapping.GetLut(), 17);
  const VekZColor3DLut* lut = mapping.GetLut();
  struct Case {
    const char* what;
    _VEKZPIXEL48 pixel;
    uint8_t nodeScale;
    int32_t i, j, k;  // the node read with zero fractions
  };
  const Case cases[] = {
      {"at the maximum", {4095, 4095, 4095}, 0, 50, 50, 50},
      {"above the maximum", {65535, 5000, 4096}, 0, 50, 50, 50},
      {"black", {0, 0, 0}, 0, 0, 0, 0},
      {"node scale at 20000", {20000, 20000, 20000}, 1, 50, 50, 50},
      {"node scale clamped above 20000", {32767, 65535, 20001}, 1, 50, 50, 50},
      {"node scale on a node", {400, 800, 1200}, 1, 3, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _VEKZPIXEL48 out;
    mapping.TransForm(&c.pixel, &out, 1, c.nodeScale);
    const _VEKZPIXEL48* node = lut->GetpLutPt(c.i, c.j, c.k);
    const uint32_t f = c.nodeScale ? 20000 : 4095;
    EXPECT_EQ(node->b * f / 20000, out.b);
    EXPECT_EQ(node->g * f / 20000, out.g);
    EXPECT_EQ(std::min<uint32_t>(65535, node->r * f / 20000), out.r);
  }
}

// In place equals separate arrays; a count of 0 or less maps nothing.
TEST(Color3DMapping, InPlaceEqualsSeparate) {
  for (uint8_t normal : {0, 1}) {
    VekZGlobalFlags::m_b3DMappingNormalDistribution = normal;
    VekZColor3DMapping mapping(4095);
    color3dtest::FillRandomLut(mapping.GetLut(), 23);
    std::vector<_VEKZPIXEL48> px = RandomPixels(5000, 5000, 4);
    std::vector<_VEKZPIXEL48> separate(px.size());
    mapping.TransForm(px.data(), separate.data(), static_cast<int32_t>(px.size()), 0);
    mapping.TransForm(px.data(), px.data(), static_cast<int32_t>(px.size()), 0);
    EXPECT_EQ(0, std::memcmp(px.data(), separate.data(), px.size() * sizeof(_VEKZPIXEL48)));
    const std::vector<_VEKZPIXEL48> before = px;
    EXPECT_EQ(0, mapping.TransForm(px.data(), px.data(), 0, 0));
    EXPECT_EQ(0, mapping.TransForm(px.data(), px.data(), -3, 0));
    EXPECT_EQ(0, std::memcmp(px.data(), before.data(), px.size() * sizeof(_VEKZPIXEL48)));
  }
  VekZGlobalFlags::m_b3DMappingNormalDistribution = 0;
}

// TransForm's eight-pixel lanes against the one-by-one form, byte for byte: every lattice
// size and scale of the table (some outside the lanes' range, which keep the one-by-one form),
// nodes up to 65535 or all at 0 and 65535 in turn, and pixels at 0, 65535, the scale and its
// neighbours, each node's and each 1/256 step's first value and the one before, mixed over
// the channels; line lengths around the group of eight, in place, apart and overlapping.
TEST(Color3DMapping, LanesEqualTheOneByOneForm) {
  enum Nodes { kRandom, kExtreme, kSteps };  // random in 0 .. 65535; 0 and 65535 in turn; 2400 2^m
  struct Case {
    uint16_t maxValue;
    int32_t division;
    uint8_t nodeScale;
    Nodes nodes;
  };
  // 65522 with two cells and 65525 with nodes of 2400, 4800, ... 38400 have quotients whose first
  // estimate in the lanes falls one short.
  const Case cases[] = {{65535, 16, 0, kRandom}, {65535, 16, 0, kExtreme}, {4095, 50, 0, kRandom},
                        {6142, 16, 1, kExtreme}, {65535, 1, 0, kExtreme},  {2, 3, 0, kRandom},
                        {3, 16, 0, kExtreme},    {65535, 100, 0, kRandom}, {65535, 128, 0, kExtreme},
                        {1, 16, 0, kRandom},     {4095, 0, 0, kRandom},    {65535, 63, 0, kExtreme},
                        {65522, 2, 0, kRandom},  {65525, 16, 0, kSteps}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.maxValue << " division " << c.division << " node scale "
                                    << int(c.nodeScale) << " nodes " << int(c.nodes));
    VekZColor3DMapping mapping(c.maxValue);
    VekZColor3DLut* lut = mapping.GetLut();
    lut->m_Division = c.division;
    ASSERT_NE(nullptr, lut->m_Lut.Alloc(lut->GetLutSize()));
    if (c.nodes == kRandom) {
      color3dtest::FillRandomLut(lut, 40 + c.division, 65535);
    } else {
      for (int32_t e = 0; e < lut->GetLutSize(); ++e) {
        const uint16_t v = c.nodes == kSteps ? static_cast<uint16_t>(2400 << (e % 5)) : ((e % 2) != 0 ? 65535 : 0);
        lut->m_Lut[e] = _VEKZPIXEL48{v, static_cast<uint16_t>(65535 - v), v};
      }
    }
    const uint32_t f = c.nodeScale ? 20000u : c.maxValue;
    std::vector<uint16_t> values = {0, 1, 2, 32767, 32768, 65534, 65535};
    for (int64_t d : {-1, 0, 1}) values.push_back(static_cast<uint16_t>(std::clamp<int64_t>(f + d, 0, 65535)));
    const int64_t n = std::max(c.division, 1);
    for (int64_t k = 0; k <= n; ++k)
      for (int64_t step : {0, 1, 255}) {
        const int64_t first = (k * 256 + step) * f / (n * 256) + (((k * 256 + step) * f) % (n * 256) != 0);
        for (int64_t d : {-1, 0}) values.push_back(static_cast<uint16_t>(std::clamp<int64_t>(first + d, 0, 65535)));
      }
    std::vector<_VEKZPIXEL48> px(values.size() * 3 + 5);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = _VEKZPIXEL48{values[i % values.size()], values[(i * 7 + 3) % values.size()],
                           values[(i * 13 + 5) % values.size()]};
    const std::vector<_VEKZPIXEL48> random = RandomPixels(203, 65535, 5 + c.division);
    px.insert(px.end(), random.begin(), random.end());
    std::vector<_VEKZPIXEL48> expected(px.size());
    ASSERT_EQ(0, mapping.TransFormOneByOne(px.data(), expected.data(), static_cast<int32_t>(px.size()), c.nodeScale));
    for (int32_t count : {1, 7, 8, 9, 16, 17, static_cast<int32_t>(px.size())}) {
      SCOPED_TRACE(count);
      std::vector<_VEKZPIXEL48> apart(px.size()), inPlace(px.begin(), px.begin() + count);
      ASSERT_EQ(0, mapping.TransForm(px.data(), apart.data(), count, c.nodeScale));
      ASSERT_EQ(0, mapping.TransForm(inPlace.data(), inPlace.data(), count, c.nodeScale));
      EXPECT_EQ(0, std::memcmp(expected.data(), apart.data(), count * sizeof(_VEKZPIXEL48)));
      EXPECT_EQ(0, std::memcmp(expected.data(), inPlace.data(), count * sizeof(_VEKZPIXEL48)));
    }
    // Overlapping arrays (the destination a pixel on): both forms walk the same way.
    std::vector<_VEKZPIXEL48> one(px), lanes(px);
    const int32_t shifted = static_cast<int32_t>(px.size()) - 1;
    mapping.TransFormOneByOne(one.data(), one.data() + 1, shifted, c.nodeScale);
    mapping.TransForm(lanes.data(), lanes.data() + 1, shifted, c.nodeScale);
    EXPECT_EQ(0, std::memcmp(one.data(), lanes.data(), px.size() * sizeof(_VEKZPIXEL48)));
  }
}

// Nodes above 32767 (a store not written here) map without overflow: 65535 at full scale
// 65535 gives 65535 clamped, not a wrapped product.
TEST(Color3DMapping, LargeNodesDoNotOverflow) {
  for (uint8_t normal : {0, 1}) {
    VekZGlobalFlags::m_b3DMappingNormalDistribution = normal;
    VekZColor3DMapping mapping(65535);
    FillLut(mapping.GetLut(), [](int32_t, int32_t, int32_t) { return _VEKZPIXEL48{65535, 40000, 32768}; });
    _VEKZPIXEL48 p{65535, 30000, 0}, out;
    mapping.TransForm(&p, &out, 1, 0);
    EXPECT_EQ(65535, out.b);
    EXPECT_EQ(65535, out.g);
    EXPECT_EQ(65535, out.r);  // 32768 * 65535 / 20000 = 107372, clamped
    mapping.m_MaxValue = 20000;
    mapping.TransForm(&p, &out, 1, 0);
    EXPECT_EQ(65535, out.b);
    EXPECT_EQ(40000, out.g);
    EXPECT_EQ(32768, out.r);
  }
  VekZGlobalFlags::m_b3DMappingNormalDistribution = 0;
}

// A full scale of 0 maps every pixel to 0 instead of dividing by it.
TEST(Color3DMapping, ZeroScaleMapsToZero) {
  VekZColor3DMapping mapping(0);
  FillLut(mapping.GetLut(), color3dtest::SmoothNode);
  _VEKZPIXEL48 p{100, 200, 300}, out{1, 1, 1};
  mapping.TransForm(&p, &out, 1, 0);
  EXPECT_EQ(0, out.b + out.g + out.r);
}

// Copies share the lattice; the product a * b on lattice colours equals b after a up to
// rounding, and Mul fills the lattice of its own mapping.
TEST(Color3DMapping, CopiesAndComposition) {
  VekZColor3DMapping a(4095), b(4095);
  FillLut(a.GetLut(), color3dtest::SmoothNode);
  FillLut(b.GetLut(), [](int32_t i, int32_t j, int32_t k) {
    _VEKZPIXEL48 p;
    p.b = static_cast<uint16_t>(400 * j);  // swaps channels 0 and 1, darkens channel 2
    p.g = static_cast<uint16_t>(400 * k);
    p.r = static_cast<uint16_t>(300 * i);
    return p;
  });
  VekZColor3DMapping copy(a);
  EXPECT_EQ(a.GetLut(), copy.GetLut());
  EXPECT_EQ(4095, copy.m_MaxValue);
  EXPECT_EQ(2, a.GetLut()->GetRefCount());

  const VekZColor3DMapping ab = a * b;
  EXPECT_NE(a.GetLut(), ab.GetLut());
  EXPECT_EQ(4095, ab.m_MaxValue);
  EXPECT_EQ(0u, ab.GetLut()->m_ID3DLUT);
  int worst = 0;
  for (int32_t i = 0; i <= 50; i += 5)
    for (int32_t j = 0; j <= 50; j += 7)
      for (int32_t k = 0; k <= 50; k += 3) {
        // A lattice colour: the first pixel value whose position is exactly node (i, j, k).
        auto onNode = [](int32_t n) { return static_cast<uint16_t>((n * 4095 + 49) / 50); };
        const _VEKZPIXEL48 p{onNode(k), onNode(j), onNode(i)};
        _VEKZPIXEL48 viaA, twoSteps, composite;
        a.TransForm(&p, &viaA, 1, 0);
        b.TransForm(&viaA, &twoSteps, 1, 0);
        ab.TransForm(&p, &composite, 1, 0);
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(Channel(twoSteps, c) - Channel(composite, c)));
      }
  EXPECT_LE(worst, 2);
}

// A mapping whose lattice has no nodes maps nothing (the source is copied) and answers -1 to
// store, composition and bake.
TEST(Color3DMapping, MappingWithoutNodes) {
  VekZColor3DMapping broken(4095), good(4095);
  FillLut(good.GetLut(), color3dtest::SmoothNode);
  broken.GetLut()->m_Lut.DeleteFunc();
  _VEKZPIXEL48 p{10, 20, 30}, out{0, 0, 0};
  EXPECT_EQ(0, broken.TransForm(&p, &out, 1, 0));
  EXPECT_EQ(0, std::memcmp(&p, &out, sizeof p));
  EXPECT_EQ(-1, broken.Mul(good, good));
  EXPECT_EQ(-1, good.Mul(broken, good));
  EXPECT_EQ(-1, good.Mul(good, broken));
}
