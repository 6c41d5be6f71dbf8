// The Lab lookup-table transform: MakeLUT's nodes and the stage's lines against the numpy model
// of their description (tests/model/labtransform_model.py), the empty and refused tables, the
// identity, both pixel formats, and the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISFilterLABTransform.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;
using LutHolder = VekZObjContainer<VekEISFilterLABTransformLUT>;

struct LtPixel {
  uint16_t L;
  int16_t c1, c2;
};
static_assert(sizeof(LtPixel) == 6);

// Pixels over the whole chroma range: random ones, the axis ends and beyond, exact nodes.
std::vector<LtPixel> LtPixels() {
  std::mt19937 rng(113);
  std::uniform_int_distribution<int> l(0, 65535), c(-32768, 32767), near(-33000, 33000);
  std::vector<LtPixel> px(64 * 8);
  const int16_t special[] = {-32768, -32001, -32000, -31999, 0, 31999, 32000, 32001, 32767, -31496, 504};
  for (size_t i = 0; i < px.size(); ++i) {
    px[i] = LtPixel{static_cast<uint16_t>(l(rng)), static_cast<int16_t>(near(rng)), static_cast<int16_t>(near(rng))};
    if (i % 5 == 1) px[i].c1 = static_cast<int16_t>(c(rng));
    if (i % 7 == 2) px[i].c1 = special[(i / 7) % 11];
    if (i % 11 == 3) px[i].c2 = special[(i / 11) % 11];
    if (i % 13 == 4) px[i].L = 65535;
  }
  return px;
}

std::unique_ptr<MemorySourceForTests> LtSource(const std::vector<LtPixel>& px, int32_t width, PF format) {
  const int32_t height = static_cast<int32_t>(px.size()) / width;
  auto src = std::make_unique<MemorySourceForTests>(VekZRect{0, 0, width, height}, format);
  std::memcpy(src->m_Pixels.data(), px.data(), px.size() * sizeof(LtPixel));
  return src;
}

std::vector<LtPixel> LtRead(VekEImageServer* stage, int32_t width, int32_t height) {
  std::vector<unsigned char> bytes;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(stage, nullptr, width, height, &bytes));
  std::vector<LtPixel> out(bytes.size() / sizeof(LtPixel));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(LtPixel));
  return out;
}

bool LtSame(const LtPixel& a, const LtPixel& b) { return a.L == b.L && a.c1 == b.c1 && a.c2 == b.c2; }

struct LtCase {
  const char* name;
  std::vector<_VEKZVECTOR3> src, dst;
};

bool RunLabTransformModel(const std::string& folder, const LtCase& c, const std::vector<LtPixel>& px,
                          std::vector<int16_t>* nodes, std::vector<LtPixel>* out) {
  const std::string points = folder + "/lt.points", in = folder + "/lt.in", result = folder + "/lt.out";
  {
    std::ofstream f(points);
    f.precision(17);
    f << c.src.size() << "\n";
    for (const auto* list : {&c.src, &c.dst})
      for (const _VEKZVECTOR3& p : *list) f << p.x << " " << p.y << " " << p.z << "\n";
    std::ofstream g(in, std::ios::binary);
    g.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size() * sizeof(LtPixel)));
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/colorfilters/tests/model/labtransform_model.py' '" + points +
                              "' '" + in + "' '" + result + "'";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(result, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t nodeBytes = 129 * 129 * 3 * 2;
  if (bytes.size() != nodeBytes + px.size() * sizeof(LtPixel)) return false;
  nodes->resize(129 * 129 * 3);
  std::memcpy(nodes->data(), bytes.data(), nodeBytes);
  out->resize(px.size());
  std::memcpy(out->data(), bytes.data() + nodeBytes, px.size() * sizeof(LtPixel));
  return true;
}

// Chroma in record units: x is scaled by 256, y and z by 128.
const LtCase kLtCases[] = {
    {"identity lists", {{20, 40, 300}, {-60, 10, 400}, {5, -90, 200}}, {{20, 40, 300}, {-60, 10, 400}, {5, -90, 200}}},
    {"five pairs",
     {{40, 30, 400}, {-50, 80, 350}, {-70, -20, 300}, {10, -100, 450}, {90, -10, 500}},
     {{45, 20, 420}, {-40, 95, 330}, {-80, -40, 300}, {30, -110, 470}, {85, 5, 480}}},
    {"one pair", {{30, 60, 300}}, {{10, 80, 390}}},
    {"beyond pi", {{-100, 5, 300}, {50, 50, 300}}, {{-100, -5, 300}, {40, 60, 300}}},
    {"gain clamps", {{20, 0, 100}, {-20, 0, 100}}, {{25, 0, 2000}, {-20, 0, -300}}},
};

// Each case's nodes and lines (format 560) equal the model's.
TEST(LabTransformStage, NodesAndLinesMatchTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-labtransform-model-XXXXXX");
  ASSERT_FALSE(folder.empty());
  const std::vector<LtPixel> px = LtPixels();
  for (const LtCase& c : kLtCases) {
    SCOPED_TRACE(c.name);
    LutHolder table;
    ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), static_cast<int32_t>(c.src.size()), &table));
    const VekEISFilterLABTransformLUT* lut = table.PeekContents();
    ASSERT_NE(nullptr, lut);
    EXPECT_EQ(-32000, lut->m_axis1.min);
    EXPECT_EQ(32000, lut->m_axis2.max);
    EXPECT_EQ(64000, lut->m_axis2.range);
    std::vector<int16_t> nodes;
    std::vector<LtPixel> want;
    ASSERT_TRUE(RunLabTransformModel(folder, c, px, &nodes, &want));
    int mismatches = 0;
    for (int i = 0; i < 129 && mismatches < 5; ++i)
      for (int j = 0; j < 129 && mismatches < 5; ++j)
        for (int k = 0; k < 3; ++k)
          if (lut->m_node[i][j].v[k] != nodes[(i * 129 + j) * 3 + k]) {
            ++mismatches;
            ADD_FAILURE() << "node " << i << ", " << j << " value " << k << ": " << lut->m_node[i][j].v[k] << " want "
                          << nodes[(i * 129 + j) * 3 + k];
          }
    auto src = LtSource(px, 64, static_cast<PF>(560));
    VekEISFilterLABTransform stage;
    ASSERT_EQ(0, stage.SetSrc(src.get()));
    ASSERT_EQ(0, stage.SetLUT(table));
    const std::vector<LtPixel> got = LtRead(&stage, 64, 8);
    for (size_t i = 0; i < px.size(); ++i)
      ASSERT_TRUE(LtSame(want[i], got[i])) << "pixel " << i << " (" << px[i].L << ", " << px[i].c1 << ", " << px[i].c2
                                           << "): " << got[i].L << " " << got[i].c1 << " " << got[i].c2 << " want "
                                           << want[i].L << " " << want[i].c1 << " " << want[i].c2;
  }
}

// Equal lists: the radius factor 1, no turn and the gain 1, so lines come back within the
// interpolation's rounding (a 1/256 fraction of a 504-unit cell, truncated twice) and the
// lightness unchanged; both formats transform alike.
TEST(LabTransformStage, EqualListsAreTheIdentity) {
  const LtCase& c = kLtCases[0];
  VekEISFilterLABTransform stage;
  ASSERT_EQ(0, stage.Set(c.src.data(), c.dst.data(), 3));
  const std::vector<LtPixel> px = LtPixels();
  std::vector<LtPixel> first;
  for (PF format : {static_cast<PF>(304), static_cast<PF>(560)}) {
    auto src = LtSource(px, 64, format);
    ASSERT_EQ(0, stage.SetSrc(src.get()));
    EXPECT_EQ(format, stage.GetPixelFormat());
    const std::vector<LtPixel> got = LtRead(&stage, 64, 8);
    for (size_t i = 0; i < px.size(); ++i) {
      EXPECT_EQ(px[i].L, got[i].L) << i;
      const int want1 = std::clamp<int>(px[i].c1, -32000, 32000), want2 = std::clamp<int>(px[i].c2, -32000, 32000);
      EXPECT_LE(std::abs(got[i].c1 - want1), 3) << i;
      EXPECT_LE(std::abs(got[i].c2 - want2), 3) << i;
    }
    if (first.empty()) {
      first = got;
    } else {
      EXPECT_EQ(0, std::memcmp(first.data(), got.data(), got.size() * sizeof(LtPixel)));
    }
  }
}

// The interpolation in vector lanes, one pixel at a time and four at a time, against the one
// value at a time: the same lines, byte for byte, for every table of the cases above and a
// table of random nodes over the whole 16-bit range (negative sums that the division truncates
// toward zero, the extremes), both formats, every width up to 17 and 61 (lines shorter than
// four pixels, whole fours, fours and leftovers), pixels at the axis ends and beyond (the
// grid's last row and node, whose 16-byte loads reach past the grid) and on the cells' edges,
// and lightness at its ends; the lanes with each row's nodes in one 16-byte load and in
// exactly their 12 bytes; the position lanes with both forms of their divisions by 256.
TEST(LabTransformStage, NodeLanesEqualTheOneValueForm) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
#endif
  std::vector<LutHolder> tables;
  for (const LtCase& c : kLtCases) {
    LutHolder table;
    ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), static_cast<int32_t>(c.src.size()), &table));
    tables.push_back(table);
  }
  auto* random = new VekEISFilterLABTransformLUT();
  random->m_axis1 = random->m_axis2 = {VekEISFilterLABTransform::kAxisMin, VekEISFilterLABTransform::kAxisMax,
                                       VekEISFilterLABTransform::kAxisRange};
  std::mt19937 rng(64);
  const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 255, -255, 32767};
  for (auto& row : random->m_node)
    for (auto& node : row)
      for (int16_t& v : node.v)
        v = rng() % 4 == 0 ? extremes[rng() % 8] : static_cast<int16_t>(static_cast<uint16_t>(rng()));
  tables.push_back(LutHolder(random));
  // The same random chroma with every gain at 1, which the unit-gain cells serve.
  auto* unitGain = new VekEISFilterLABTransformLUT(*random);
  for (auto& row : unitGain->m_node)
    for (auto& node : row) node.v[2] = VekEISFilterLABTransform::kGainOne;
  tables.push_back(LutHolder(unitGain));

  std::vector<LtPixel> px = LtPixels();
  for (size_t i = 0; i < px.size(); i += 9) px[i].L = static_cast<uint16_t>(i % 2 == 0 ? 0 : 65535);
  px[5] = LtPixel{65535, -32768, 32767};
  px[6] = LtPixel{65535, 32767, -32768};
  // Chroma on the cells' edges: the first value of every node and of its fractions 1 and 255,
  // and the value before each, in both channels.
  std::vector<int16_t> edges;
  for (int64_t node = 0; node <= 127; ++node)
    for (int64_t step : {0, 1, 255}) {
      const int64_t q = node * 256 + step, span = int64_t{127} * 256;
      const int64_t first = -32000 + (q * 64000 + span - 1) / span;
      for (int64_t d : {-1, 0}) edges.push_back(static_cast<int16_t>(std::clamp<int64_t>(first + d, -32768, 32767)));
    }
  for (size_t i = 0; i < edges.size(); ++i)
    px.push_back(LtPixel{static_cast<uint16_t>(i * 977 % 65536), edges[i], edges[(i * 7 + 3) % edges.size()]});
  for (size_t t = 0; t < tables.size(); ++t)
    for (const PF format : {static_cast<PF>(304), static_cast<PF>(560)})
      for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 61}) {
        SCOPED_TRACE(testing::Message() << "table " << t << ", format " << format << ", width " << width);
        const int32_t height = static_cast<int32_t>(px.size()) / width;
        const std::vector<LtPixel> part(px.begin(), px.begin() + static_cast<ptrdiff_t>(width) * height);
        // One value at a time, lanes one pixel at a time, lanes four pixels at a time, the
        // lanes with each row's nodes in one 16-byte load and in exactly their 12 bytes, and
        // the groups of four with their positions worked out in lanes, their divisions by 256
        // by a bias for negative sums (the former form) and by the magnitude's shift, the last
        // with each pixel's two chroma values in separate halves (the former form) and side by
        // side, that last without the unit-gain cells (the former form) and with them (for
        // tables whose gains are all 1), these four pixels at a time (the former form) and eight,
        // the eight with their chroma by masked stores (where the processor has AVX-512) and
        // blended with the line's lightness (the former form), the masked stores' words by byte
        // shuffles and the pack in place of word permutations (the former form).
        const struct {
          bool lanes, groups, wholeLoads, positionLanes, signedDivisions, pairedPositions, unitGainCells, unitGainEight,
              blendedStores, shuffledWords;
        } forms[] = {
            {false, false, false, false, false, false, false, false, false},
            {true, false, false, false, false, false, false, false, false},
            {true, true, false, false, false, false, false, false, false},
            {true, false, true, false, false, false, false, false, false},
            {true, true, true, false, false, false, false, false, false},
            {true, true, true, true, false, false, false, false, false},
            {true, true, true, true, true, false, false, false, false},
            {true, true, true, true, true, true, false, false, false},
            {true, true, true, true, true, true, true, false, false},
            {true, true, true, true, true, true, true, true, false},
            {true, true, true, true, true, true, true, true, true},
            {true, true, true, true, true, true, true, true, false, true}};
        constexpr size_t kForms = std::size(forms);
        std::vector<LtPixel> lines[kForms];
        for (size_t f = 0; f < kForms; ++f) {
          auto src = LtSource(part, width, format);
          VekEISFilterLABTransform stage;
          stage.m_NodeLanes = forms[f].lanes;
          stage.m_PixelGroups = forms[f].groups;
          stage.m_WholeRowLoads = forms[f].wholeLoads;
          stage.m_PositionLanes = forms[f].positionLanes;
          stage.m_SignedDivisions = forms[f].signedDivisions;
          stage.m_PairedPositions = forms[f].pairedPositions;
          stage.m_UnitGainCells = forms[f].unitGainCells;
          stage.m_UnitGainEight = forms[f].unitGainEight;
          VekEISFilterLABTransform::s_bMaskedChromaStores.store(!forms[f].blendedStores);
          VekEISFilterLABTransform::s_bChromaPermutes.store(!forms[f].shuffledWords);
          ASSERT_EQ(0, stage.SetSrc(src.get()));
          ASSERT_EQ(0, stage.SetLUT(tables[t]));
          lines[f] = LtRead(&stage, width, height);
          VekEISFilterLABTransform::s_bMaskedChromaStores.store(true);
          VekEISFilterLABTransform::s_bChromaPermutes.store(true);
          ASSERT_EQ(part.size(), lines[f].size());
        }
        int changed = 0;
        for (size_t i = 0; i < part.size(); ++i) {
          changed += !LtSame(part[i], lines[0][i]);
          for (size_t f = 1; f < kForms; ++f)
            ASSERT_TRUE(LtSame(lines[0][i], lines[f][i]))
                << "pixel " << i << " (" << part[i].L << ", " << part[i].c1 << ", " << part[i].c2 << "): "
                << (forms[f].groups ? "four" : "one") << " at a time in lanes"
                << (forms[f].wholeLoads ? " (16-byte row loads) " : " ")
                << (forms[f].positionLanes ? "(positions in lanes) " : "")
                << (forms[f].signedDivisions ? "(signed divisions) " : "")
                << (forms[f].pairedPositions ? "(paired positions) " : "")
                << (forms[f].unitGainCells ? "(unit-gain cells) " : "") << lines[f][i].L << " "
                << lines[f][i].c1 << " " << lines[f][i].c2 << ", one value at a time " << lines[0][i].L << " "
                << lines[0][i].c1 << " " << lines[0][i].c2;
        }
        EXPECT_GT(changed, 0);
      }
}

// The groups' positions worked out in lanes against the one-value form over every 16-bit value
// of each chroma channel (the other channel running over the plane in steps of 97), every
// lightness's top and bottom among them, for MakeLUT's tables and a table of random nodes; and
// a table of other axes, whose positions the lanes do not work out, takes the tables' form.
TEST(LabTransformStage, PositionLanesEqualTheOneValueFormOverTheWholeRange) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
#endif
  std::vector<LutHolder> tables;
  for (const LtCase& c : {kLtCases[1], kLtCases[4]}) {
    LutHolder table;
    ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), static_cast<int32_t>(c.src.size()), &table));
    tables.push_back(table);
  }
  std::mt19937 rng(65);
  for (const int32_t half : {VekEISFilterLABTransform::kAxisMax, 16000}) {
    auto* random = new VekEISFilterLABTransformLUT();
    random->m_axis1 = random->m_axis2 = {-half, half, 2 * half};
    for (auto& row : random->m_node)
      for (auto& node : row)
        for (int16_t& v : node.v) v = static_cast<int16_t>(static_cast<uint16_t>(rng()));
    tables.push_back(LutHolder(random));
  }
  std::vector<LtPixel> px;
  for (int32_t a = -32768; a <= 32767; ++a) {
    const uint16_t L = static_cast<uint16_t>(a % 3 == 0 ? (a % 2 == 0 ? 0 : 65535) : (a * 7919) & 0xFFFF);
    const auto other = static_cast<int16_t>(static_cast<uint16_t>((a + 32768) * 97));
    px.push_back(LtPixel{L, static_cast<int16_t>(a), other});
    px.push_back(LtPixel{L, other, static_cast<int16_t>(a)});
  }
  // 131072 pixels in lines of 1021 (a remainder of one after the groups of four), and one short
  // line of the rest.
  constexpr int32_t kWidth = 1021;
  const int32_t height = static_cast<int32_t>(px.size()) / kWidth;
  px.resize(static_cast<size_t>(kWidth) * height);
  for (size_t t = 0; t < tables.size(); ++t)
    for (const PF format : {static_cast<PF>(304), static_cast<PF>(560)}) {
      SCOPED_TRACE(testing::Message() << "table " << t << ", format " << format);
      // One value at a time, then the position lanes with each pixel's chroma side by side (the
      // default) and in separate halves (the former form).
      std::vector<LtPixel> lines[3];
      for (int f = 0; f < 3; ++f) {
        auto src = LtSource(px, kWidth, format);
        VekEISFilterLABTransform stage;
        stage.m_NodeLanes = f != 0;
        ASSERT_TRUE(stage.m_PositionLanes);
        ASSERT_TRUE(stage.m_PairedPositions);
        stage.m_PairedPositions = f == 1;
        ASSERT_EQ(0, stage.SetSrc(src.get()));
        ASSERT_EQ(0, stage.SetLUT(tables[t]));
        lines[f] = LtRead(&stage, kWidth, height);
        ASSERT_EQ(px.size(), lines[f].size());
      }
      for (int f = 1; f < 3; ++f)
        for (size_t i = 0; i < px.size(); ++i)
          ASSERT_TRUE(LtSame(lines[0][i], lines[f][i]))
              << "pixel " << i << " (" << px[i].L << ", " << px[i].c1 << ", " << px[i].c2 << "): positions in lanes"
              << (f == 1 ? " (paired) " : " ") << lines[f][i].L << " " << lines[f][i].c1 << " " << lines[f][i].c2
              << ", one value at a time " << lines[0][i].L << " " << lines[0][i].c1 << " " << lines[0][i].c2;
    }
}

// True when every gain node of the table is 1, as the unit-gain cells ask.
bool LtUnitGain(const VekEISFilterLABTransformLUT& lut) {
  for (const auto& row : lut.m_node)
    for (const auto& node : row)
      if (node.v[2] != VekEISFilterLABTransform::kGainOne) return false;
  return true;
}

// The unit-gain cells against the one-value form and the paired positions without them (the
// former form) over every 16-bit value of each chroma channel (the other channel running over
// the plane in steps of 97) and every lightness: for the tables whose gains are all 1 (equal
// lists, a hue turned beyond pi at one lightness, the develop's own fine colour pair of one
// lightness, random chroma nodes), the lightness comes back as it went in; a table with other
// gains (five pairs) takes the former form and gives its lines.
TEST(LabTransformStage, UnitGainCellsEqualTheOneValueFormOverTheWholeRange) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
#endif
  const LtCase develop{"the develop's pair", {{0.25, 0.125, 0.5}}, {{0.28125, 0.09375, 0.5}}};
  std::vector<LutHolder> tables;
  for (const LtCase& c : {kLtCases[0], kLtCases[3], develop, kLtCases[1]}) {
    LutHolder table;
    ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), static_cast<int32_t>(c.src.size()), &table));
    tables.push_back(table);
  }
  std::mt19937 rng(66);
  auto* random = new VekEISFilterLABTransformLUT();
  random->m_axis1 = random->m_axis2 = {VekEISFilterLABTransform::kAxisMin, VekEISFilterLABTransform::kAxisMax,
                                       VekEISFilterLABTransform::kAxisRange};
  const int16_t extremes[] = {-32768, -32767, -1, 0, 1, 255, -255, 32767};
  for (auto& row : random->m_node)
    for (auto& node : row) {
      for (int16_t& v : node.v)
        v = rng() % 4 == 0 ? extremes[rng() % 8] : static_cast<int16_t>(static_cast<uint16_t>(rng()));
      node.v[2] = VekEISFilterLABTransform::kGainOne;
    }
  tables.push_back(LutHolder(random));
  for (size_t t = 0; t < tables.size(); ++t)
    EXPECT_EQ(t != 3, LtUnitGain(*tables[t].PeekContents())) << "table " << t;

  // Every lightness twice (7919 is odd, so a x 7919 runs over every 16-bit value).
  std::vector<LtPixel> px;
  for (int32_t a = -32768; a <= 32767; ++a) {
    const auto L = static_cast<uint16_t>((a * 7919) & 0xFFFF);
    const auto other = static_cast<int16_t>(static_cast<uint16_t>((a + 32768) * 97));
    px.push_back(LtPixel{L, static_cast<int16_t>(a), other});
    px.push_back(LtPixel{static_cast<uint16_t>(~L), other, static_cast<int16_t>(a)});
  }
  constexpr int32_t kWidth = 1021;
  const int32_t height = static_cast<int32_t>(px.size()) / kWidth;
  px.resize(static_cast<size_t>(kWidth) * height);
  for (size_t t = 0; t < tables.size(); ++t)
    for (const PF format : {static_cast<PF>(304), static_cast<PF>(560)}) {
      SCOPED_TRACE(testing::Message() << "table " << t << ", format " << format);
      // One value at a time, the paired positions without the cells, and with them eight pixels
      // at a time (the default, its chroma by masked stores where the processor has AVX-512),
      // four at a time (the former form), eight at a time with the blended stores and eight with
      // the masked stores' words by byte shuffles and the pack (the former form).
      constexpr int kForms = 6;
      std::vector<LtPixel> lines[kForms];
      for (int f = 0; f < kForms; ++f) {
        auto src = LtSource(px, kWidth, format);
        VekEISFilterLABTransform stage;
        ASSERT_TRUE(stage.m_UnitGainCells);
        ASSERT_TRUE(stage.m_UnitGainEight);
        stage.m_NodeLanes = f != 0;
        stage.m_UnitGainCells = f >= 2;
        stage.m_UnitGainEight = f == 2 || f == 4 || f == 5;
        VekEISFilterLABTransform::s_bMaskedChromaStores.store(f != 4);
        VekEISFilterLABTransform::s_bChromaPermutes.store(f != 5);
        ASSERT_EQ(0, stage.SetSrc(src.get()));
        ASSERT_EQ(0, stage.SetLUT(tables[t]));
        lines[f] = LtRead(&stage, kWidth, height);
        ASSERT_EQ(px.size(), lines[f].size());
      }
      VekEISFilterLABTransform::s_bMaskedChromaStores.store(true);
      VekEISFilterLABTransform::s_bChromaPermutes.store(true);
      int changed = 0;
      for (size_t i = 0; i < px.size(); ++i) {
        if (t != 3) {
          ASSERT_EQ(px[i].L, lines[0][i].L) << "pixel " << i;
        }
        changed += px[i].c1 != lines[0][i].c1 || px[i].c2 != lines[0][i].c2;
        for (int f = 1; f < kForms; ++f)
          ASSERT_TRUE(LtSame(lines[0][i], lines[f][i]))
              << "pixel " << i << " (" << px[i].L << ", " << px[i].c1 << ", " << px[i].c2 << "): "
              << (f == 2 ? "unit-gain cells, eight " : (f == 3 ? "unit-gain cells, four " : (f == 4 ? "unit-gain cells, eight, blended stores " : (f == 5 ? "unit-gain cells, eight, shuffled words " : "paired positions ")))) << lines[f][i].L << " " << lines[f][i].c1 << " "
              << lines[f][i].c2 << ", one value at a time " << lines[0][i].L << " " << lines[0][i].c1 << " "
              << lines[0][i].c2;
      }
      EXPECT_GT(changed, 0);
    }
}

// A stage keeps its cells for the table it holds and makes them again for another: reads with
// one table, another, and the first again, each against a fresh stage's lines, the tables
// given by SetLUT and put into the holder straight.
TEST(LabTransformStage, UnitGainCellsFollowTheHeldTable) {
#if defined(__x86_64__)
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the lanes are not used");
#endif
  LutHolder a, b;
  ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(kLtCases[3].src.data(), kLtCases[3].dst.data(), 2, &a));
  const LtCase develop{"the develop's pair", {{0.25, 0.125, 0.5}}, {{0.28125, 0.09375, 0.5}}};
  ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(develop.src.data(), develop.dst.data(), 1, &b));
  ASSERT_TRUE(LtUnitGain(*a.PeekContents()) && LtUnitGain(*b.PeekContents()));
  const std::vector<LtPixel> px = LtPixels();
  auto src = LtSource(px, 64, static_cast<PF>(560));
  VekEISFilterLABTransform kept;
  ASSERT_EQ(0, kept.SetSrc(src.get()));
  for (const bool straight : {false, true}) {
    for (const LutHolder* table : {&a, &b, &a}) {
      SCOPED_TRACE(testing::Message() << (straight ? "into the holder" : "by SetLUT"));
      VekEISFilterLABTransform fresh;
      fresh.m_UnitGainCells = false;
      ASSERT_EQ(0, fresh.SetSrc(src.get()));
      ASSERT_EQ(0, fresh.SetLUT(*table));
      if (straight) {
        kept.m_spLUT = *table;
      } else {
        ASSERT_EQ(0, kept.SetLUT(*table));
      }
      const std::vector<LtPixel> want = LtRead(&fresh, 64, 8), got = LtRead(&kept, 64, 8);
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(LtPixel)));
    }
  }
  // The held table changed in place between two reads, its gains still all one: the next read
  // follows the table as it now stands.
  ASSERT_EQ(0, kept.SetLUT(b));
  const std::vector<LtPixel> before = LtRead(&kept, 64, 8);
  {
    LutHolder::Modify lock = b.LockForModify(0);
    ASSERT_NE(nullptr, lock.Get());
    for (auto& row : lock->m_node)
      for (auto& node : row) {
        node.v[0] = static_cast<int16_t>(node.v[0] / 2 + 300);
        node.v[1] = static_cast<int16_t>(node.v[1] / 2 - 200);
      }
  }
  ASSERT_TRUE(LtUnitGain(*b.PeekContents()));
  VekEISFilterLABTransform former;
  former.m_UnitGainCells = false;
  ASSERT_EQ(0, former.SetSrc(src.get()));
  ASSERT_EQ(0, former.SetLUT(b));
  const std::vector<LtPixel> want = LtRead(&former, 64, 8), got = LtRead(&kept, 64, 8);
  EXPECT_NE(0, std::memcmp(before.data(), want.data(), want.size() * sizeof(LtPixel)));
  EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(LtPixel)));
}

// No table, count 0 (even with null lists), and refusals that keep the holder's table.
TEST(LabTransformStage, EmptyAndRefusedTables) {
  const std::vector<LtPixel> px = LtPixels();
  auto src = LtSource(px, 64, static_cast<PF>(560));
  VekEISFilterLABTransform stage;
  ASSERT_EQ(0, stage.SetSrc(src.get()));
  std::vector<LtPixel> got = LtRead(&stage, 64, 8);
  EXPECT_EQ(0, std::memcmp(px.data(), got.data(), px.size() * sizeof(LtPixel)));

  const LtCase& c = kLtCases[1];
  ASSERT_EQ(0, stage.Set(c.src.data(), c.dst.data(), 5));
  ASSERT_NE(nullptr, stage.m_spLUT.PeekContents());
  got = LtRead(&stage, 64, 8);
  EXPECT_NE(0, std::memcmp(px.data(), got.data(), px.size() * sizeof(LtPixel)));
  ASSERT_EQ(0, stage.Set(nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, stage.m_spLUT.PeekContents());
  got = LtRead(&stage, 64, 8);
  EXPECT_EQ(0, std::memcmp(px.data(), got.data(), px.size() * sizeof(LtPixel)));

  LutHolder table;
  ASSERT_EQ(0, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), 5, &table));
  const VekEISFilterLABTransformLUT* held = table.PeekContents();
  EXPECT_EQ(-1, VekEISFilterLABTransform::MakeLUT(c.src.data(), c.dst.data(), -1, &table));
  EXPECT_EQ(-1, VekEISFilterLABTransform::MakeLUT(nullptr, c.dst.data(), 5, &table));
  EXPECT_EQ(-1, VekEISFilterLABTransform::MakeLUT(c.src.data(), nullptr, 5, &table));
  EXPECT_EQ(held, table.PeekContents());
  EXPECT_EQ(-1, stage.Set(c.src.data(), nullptr, 5));
  EXPECT_EQ(0, VekEISFilterLABTransform::MakeLUT(nullptr, nullptr, 0, &table));
  EXPECT_EQ(nullptr, table.PeekContents());
}

// Formats, a failing line, opens without a source.
TEST(LabTransformStage, SourcesAndLines) {
  const std::vector<LtPixel> px = LtPixels();
  auto src = LtSource(px, 64, static_cast<PF>(304));
  VekEISFilterLABTransform stage;
  EXPECT_EQ(3190, stage.GetObjectType());
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, stage.SetSrc(src.get()));
  for (PF f : {static_cast<PF>(48), VekEImageTypeDefine::PF_64, static_cast<PF>(47)}) {
    MemorySourceForTests other(VekZRect{0, 0, 2, 2}, f);
    EXPECT_EQ(-1, stage.SetSrc(&other)) << f;
    EXPECT_EQ(src.get(), stage.GetSrc());
  }
  const LtCase& c = kLtCases[2];
  ASSERT_EQ(0, stage.Set(c.src.data(), c.dst.data(), 1));
  src->m_FailAt = 1;
  std::vector<LtPixel> line(64, LtPixel{1, 2, 3});
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.GetLine(nullptr));
  EXPECT_EQ(-7, stage.GetLine(line.data()));
  EXPECT_TRUE(LtSame(LtPixel{1, 2, 3}, line[5]));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(-1, stage.OpenSequentialRead(nullptr, nullptr));
}

class KeyedSourceForLabTransformTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey*, VekZRect*) const override {
    if (key != nullptr) key->SetINT32(0x3190);
    return 0;
  }
};

VekZCacheManKey LtKey(const VekEISFilterLABTransform& stage) {
  VekZCacheManKey key(3);
  EXPECT_EQ(0, stage.GetCacheManKey(&key, nullptr, nullptr));
  return key;
}

// Tables of the same lists have one identity key, so stages of equal lists key alike; other
// lists, or no table, key otherwise.
TEST(LabTransformStage, CacheKey) {
  KeyedSourceForLabTransformTests src(VekZRect{0, 0, 2, 2}, static_cast<PF>(560));
  VekEISFilterLABTransform a, b;
  ASSERT_EQ(0, a.SetSrc(&src));
  ASSERT_EQ(0, b.SetSrc(&src));
  const VekZCacheManKey none = LtKey(a);
  const LtCase& c = kLtCases[1];
  ASSERT_EQ(0, a.Set(c.src.data(), c.dst.data(), 5));
  ASSERT_EQ(0, b.Set(c.src.data(), c.dst.data(), 5));
  EXPECT_NE(a.m_spLUT.PeekContents(), b.m_spLUT.PeekContents());
  EXPECT_FALSE(a.m_spLUT.PeekContents()->m_Key.IsZero());
  EXPECT_EQ(a.m_spLUT.PeekContents()->m_Key, b.m_spLUT.PeekContents()->m_Key);
  EXPECT_EQ(LtKey(a), LtKey(b));
  EXPECT_NE(none, LtKey(a));
  std::vector<_VEKZVECTOR3> moved = c.dst;
  moved[4].z += 1;
  ASSERT_EQ(0, b.Set(c.src.data(), moved.data(), 5));
  EXPECT_NE(LtKey(a), LtKey(b));
  ASSERT_EQ(0, b.SetLUT(LutHolder()));
  EXPECT_EQ(none, LtKey(b));
}


bool LtSameTable(const VekEISFilterLABTransformLUT& a, const VekEISFilterLABTransformLUT& b) {
  return std::memcmp(a.m_node, b.m_node, sizeof a.m_node) == 0 && a.m_axis1.min == b.m_axis1.min &&
         a.m_axis1.max == b.m_axis1.max && a.m_axis1.range == b.m_axis1.range && a.m_axis2.min == b.m_axis2.min &&
         a.m_axis2.max == b.m_axis2.max && a.m_axis2.range == b.m_axis2.range && a.m_Key == b.m_Key;
}

LutHolder LtLone(const std::vector<_VEKZVECTOR3>& src, const std::vector<_VEKZVECTOR3>& dst) {
  LutHolder table;
  EXPECT_EQ(0, VekEISFilterLABTransform::MakeLUT(src.data(), dst.data(), static_cast<int32_t>(src.size()), &table));
  return table;
}

LutHolder LtShared(const std::vector<_VEKZVECTOR3>& src, const std::vector<_VEKZVECTOR3>& dst) {
  LutHolder table;
  EXPECT_EQ(0, VekEISFilterLABTransform::SharedLUT(src.data(), dst.data(), static_cast<int32_t>(src.size()), &table));
  return table;
}

// The positions along an axis counted from one chroma value to the next are those two
// divisions for each value give: the stage's own axes, ranges wider than the axis, narrower
// than a step (kSteps past the range in one step), ends past the 16-bit values on either side
// and an axis of one value.
TEST(LabTransformStage, CountedAxisPositionsEqualDividedOnes) {
  using Axis = VekEISFilterLABTransformLUT::Axis;
  const Axis axes[] = {
      {VekEISFilterLABTransform::kAxisMin, VekEISFilterLABTransform::kAxisMax,
       VekEISFilterLABTransform::kAxisMax - VekEISFilterLABTransform::kAxisMin},
      {-32000, 32000, 64000},
      {-100, 100, 200},
      {-100, 100, 1000003},
      {-5, 7, 12},
      {0, 1, 1},
      {-3, 40, 127},
      {-3, 40, 128},
      {-70000, 70000, 140000},
      {-70000, -40000, 30000},
      {40000, 70000, 30001},
      {32766, 32767, 1},
      {-32768, 32767, 65535},
  };
  const bool saved = VekEISFilterLABTransform::s_bCountedPositions.load();
  for (const Axis& axis : axes) {
    std::vector<uint16_t> forms[2];
    for (int form = 0; form < 2; ++form) {
      VekEISFilterLABTransform::s_bCountedPositions.store(form == 1);
      forms[form].assign(65536, 0xBEEF);
      labtransform_lut::MakeAxisPositions(axis, forms[form].data());
    }
    size_t first = 0;
    while (first < forms[0].size() && forms[0][first] == forms[1][first]) ++first;
    EXPECT_EQ(first, forms[0].size()) << axis.min << " .. " << axis.max << " over " << axis.range << ": value "
                                      << static_cast<int64_t>(first) - 32768;
  }
  VekEISFilterLABTransform::s_bCountedPositions.store(saved);
}

// Shared tables: two lists asked for in either order give the tables lone builds give, and the
// lines of stages holding them equal those of stages holding lone builds; equal lists share
// one table; lists one bit apart (a nudged value, the sign of a zero) get their own.
TEST(LabTransformStage, SharedTablesEqualLoneBuilds) {
  const LtCase& a = kLtCases[1];
  const LtCase& b = kLtCases[3];
  const LutHolder loneA = LtLone(a.src, a.dst), loneB = LtLone(b.src, b.dst);
  ASSERT_TRUE(loneA.PeekContents() && loneB.PeekContents());
  const std::vector<LtPixel> px = LtPixels();
  auto src = LtSource(px, 64, static_cast<PF>(560));
  auto lines = [&](const LutHolder& table) {
    VekEISFilterLABTransform stage;
    EXPECT_EQ(0, stage.SetSrc(src.get()));
    EXPECT_EQ(0, stage.SetLUT(table));
    return LtRead(&stage, 64, 8);
  };
  VekEISFilterLABTransform::ClearSharedTables();
  const std::vector<LtPixel> linesA = lines(loneA), linesB = lines(loneB);
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "a first" : "b first");
    VekEISFilterLABTransform::ClearSharedTables();
    const LutHolder first = aFirst ? LtShared(a.src, a.dst) : LtShared(b.src, b.dst);
    const LutHolder second = aFirst ? LtShared(b.src, b.dst) : LtShared(a.src, a.dst);
    const LutHolder& sharedA = aFirst ? first : second;
    const LutHolder& sharedB = aFirst ? second : first;
    ASSERT_TRUE(sharedA.PeekContents() && sharedB.PeekContents());
    EXPECT_TRUE(LtSameTable(*loneA.PeekContents(), *sharedA.PeekContents()));
    EXPECT_TRUE(LtSameTable(*loneB.PeekContents(), *sharedB.PeekContents()));
    EXPECT_EQ(sharedA.PeekContents(), LtShared(a.src, a.dst).PeekContents());
    EXPECT_NE(sharedA.PeekContents(), sharedB.PeekContents());
    const std::vector<LtPixel> gotA = lines(sharedA), gotB = lines(sharedB);
    EXPECT_EQ(0, std::memcmp(linesA.data(), gotA.data(), linesA.size() * sizeof(LtPixel)));
    EXPECT_EQ(0, std::memcmp(linesB.data(), gotB.data(), linesB.size() * sizeof(LtPixel)));
  }

  std::vector<_VEKZVECTOR3> nudged = a.dst;
  nudged[2].y = std::nextafter(nudged[2].y, 1e9);
  std::vector<_VEKZVECTOR3> signedZero = kLtCases[4].src;
  ASSERT_EQ(0.0, signedZero[0].y);
  signedZero[0].y = -0.0;
  for (const auto& [from, to] : {std::pair{a.src, nudged}, std::pair{signedZero, kLtCases[4].dst}}) {
    const LutHolder lone = LtLone(from, to), shared = LtShared(from, to);
    ASSERT_TRUE(shared.PeekContents());
    EXPECT_TRUE(LtSameTable(*lone.PeekContents(), *shared.PeekContents()));
    EXPECT_NE(shared.PeekContents(), LtShared(a.src, a.dst).PeekContents());
    EXPECT_NE(shared.PeekContents(), LtShared(kLtCases[4].src, kLtCases[4].dst).PeekContents());
  }

  // Refusals and the empty table pass through as MakeLUT gives them.
  LutHolder table = loneA;
  EXPECT_EQ(-1, VekEISFilterLABTransform::SharedLUT(a.src.data(), nullptr, 5, &table));
  EXPECT_EQ(-1, VekEISFilterLABTransform::SharedLUT(a.src.data(), a.dst.data(), -1, &table));
  EXPECT_EQ(loneA.PeekContents(), table.PeekContents());
  EXPECT_EQ(0, VekEISFilterLABTransform::SharedLUT(nullptr, nullptr, 0, &table));
  EXPECT_EQ(nullptr, table.PeekContents());
}

// Threads asking for the shared tables of several lists at once (with the store emptied under
// them), and reading stages that hold them, all get the lone builds' tables and lines.
TEST(LabTransformStage, SharedTablesAcrossThreads) {
  const std::vector<LtPixel> px = LtPixels();
  std::vector<LutHolder> lone;
  std::vector<std::vector<LtPixel>> want;
  for (const LtCase& c : kLtCases) {
    lone.push_back(LtLone(c.src, c.dst));
    auto src = LtSource(px, 64, static_cast<PF>(304));
    VekEISFilterLABTransform stage;
    EXPECT_EQ(0, stage.SetSrc(src.get()));
    EXPECT_EQ(0, stage.SetLUT(lone.back()));
    want.push_back(LtRead(&stage, 64, 8));
  }
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto src = LtSource(px, 64, static_cast<PF>(304));
      for (int round = 0; round < 6; ++round) {
        for (size_t k = 0; k < std::size(kLtCases); ++k) {
          const LtCase& c = kLtCases[(k + t) % std::size(kLtCases)];
          const size_t i = (k + t) % std::size(kLtCases);
          if (t == 0 && k == 2) VekEISFilterLABTransform::ClearSharedTables();
          LutHolder table;
          if (VekEISFilterLABTransform::SharedLUT(c.src.data(), c.dst.data(), static_cast<int32_t>(c.src.size()),
                                                  &table) != 0 ||
              !LtSameTable(*lone[i].PeekContents(), *table.PeekContents())) {
            ++wrong[t];
            continue;
          }
          VekEISFilterLABTransform stage;
          if (stage.SetSrc(src.get()) != 0 || stage.SetLUT(table) != 0) ++wrong[t];
          std::vector<unsigned char> bytes;
          if (ServerEnvForTests::ReadLines(&stage, nullptr, 64, 8, &bytes) != 0 || bytes.size() != want[i].size() * sizeof(LtPixel) ||
              std::memcmp(bytes.data(), want[i].data(), want[i].size() * sizeof(LtPixel)) != 0)
            ++wrong[t];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

}  // namespace
