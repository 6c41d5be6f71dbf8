// The hot and defective pixel stage: 64 x 48 mosaics of the four phases against the numpy model
// (tests/model/defects_model.py) through the stage's pull, with listed clusters and edges,
// every level, odd windows, the fractions' limits; the clamp's worked cases; listed defects
// against dcraw's bad-pixel repair; the table taken from the source; keys and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "DemosaicTestSupport.h"
#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISDevelopDefects.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"

namespace {

// ClusterTable's literal points and the test windows are written for these sizes, such as column
// 63 and row 47 for the last ones. A change here means changing them too.
constexpr int32_t kDefW = 64, kDefH = 48;

// A smooth 12-bit mosaic with a per-colour level, sprinkled with hot and cold samples, a few
// pairs of equally hot samples at distance two, and saturated and zero samples.
DevelopSourceForTests* MakeDefectsMosaic(int32_t width, int32_t height, uint32_t seed) {
  // The caller owns the returned source, and the tests hand it to a VekZObjContainer. Format 17 is
  // one the stage accepts at its open; KeysPassThroughAndFailures uses 47 for one it refuses.
  // Equal sizes and seeds give equal mosaics.
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 17);
  std::mt19937 random(seed);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t r = random();
      // The four sites of a 2 x 2 cell start at 600, 900, 1200 and 1500. Gradient and noise add at
      // most 89 + 59, so ordinary samples end at 1648, well below the hot ones, which start at
      // 3000.
      int32_t v = 600 + 300 * ((x & 1) + 2 * (y & 1)) + (x * 7 + y * 5) % 90 + static_cast<int32_t>(r % 60);
      // The order of these four tests counts: a later one overwrites an earlier one, so a draw
      // divisible by both 29 and 97 ends as 4095. The hot range itself ends at 3000 + 1095 = 4095
      // and stays within 12 bits.
      if (r % 29 == 0) v = 3000 + static_cast<int32_t>(r % 1096);
      if (r % 31 == 0) v = static_cast<int32_t>(r % 120);
      if (r % 97 == 0) v = 4095;
      if (r % 89 == 0) v = 0;
      src->Sample(x, y) = static_cast<uint16_t>(v);
    }
  // Each twin is a same-colour neighbour of the other, so the largest neighbour is as hot as the
  // sample itself and only a rank above 1 can leave it out. At width 64 the pairs start at columns
  // 10, 27 and 44. Row 20 is fixed: a mosaic wider than 20 must have more than 20 rows, while the
  // 16 x 12 and 12 x 10 ones never enter the loop.
  for (int32_t x = 10; x < width - 10; x += 17) {  // twin hot samples two apart
    src->Sample(x, 20) = 3900;
    src->Sample(x + 2, 20) = 3900;
  }
  return src;
}

struct DefectsTable {
  // The last valid column and row, not counts: a 64 x 48 mosaic has 63 and 47.
  int32_t largestCol, largestRow;
  std::vector<std::pair<int32_t, int32_t>> points;  // column, row
};

// Corners, borders, a 2 x 2 and a 3 x 3 cluster, a run along a row, a run of one colour (every
// second column) and a ring that leaves a red site no usable neighbour of the square.
DefectsTable ClusterTable() {
  DefectsTable t{kDefW - 1, kDefH - 1, {}};
  for (auto p : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {1, 1}, {62, 46}, {30, 0}, {0, 25}, {63, 30}, {31, 47},
                 {5, 5}, {40, 12}})
    t.points.push_back(p);
  for (int32_t y = 8; y < 10; ++y)
    for (int32_t x = 20; x < 22; ++x) t.points.push_back({x, y});
  for (int32_t y = 30; y < 33; ++y)
    for (int32_t x = 44; x < 47; ++x) t.points.push_back({x, y});
  for (int32_t x = 10; x < 18; ++x) t.points.push_back({x, 38});
  // Columns 24 to 38 in steps of two: an inner site of the run has both same-colour neighbours of
  // its own row listed, so its repair has to come from the rows above and below.
  for (int32_t x = 24; x < 40; x += 2) t.points.push_back({x, 41});
  // Nine points, the centre (52, 16) included, on columns 50, 52, 54 and rows 14, 16, 18. The
  // steps of two keep them on one colour in every phase, so the centre's whole 5 x 5 square has no
  // usable sample of its colour.
  for (int32_t dy = -2; dy <= 2; dy += 2)
    for (int32_t dx = -2; dx <= 2; dx += 2) t.points.push_back({52 + dx, 16 + dy});
  return t;
}

// Registration runs in a fixed order: begin with the extents and a capacity, set the points, end.
// The capacity is one above the number of points, so even an empty list asks for room for one. The
// first call that fails ends the filling with false.
bool FillTable(const DefectsTable& t, VekZPixelDefects* out) {
  if (out->BeginRegistration(t.largestCol, t.largestRow, static_cast<int32_t>(t.points.size()) + 1) != 0) return false;
  for (const auto& p : t.points)
    if (out->SetDefectPoint(p.first, p.second) != 0) return false;
  return out->EndRegistration() == 0;
}

// Reads the window through the full open, line by line and close sequence and returns it row by
// row, so image sample (x, y) is at (y - top) * width + (x - left). Right and bottom are
// exclusive. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value; after a failure the reading goes on.
std::vector<uint16_t> PullDefects(VekEImageServer* stage, const _VEKZRECT& rect) {
  const int32_t width = rect.right - rect.left;
  // The fill value is 42405, above any 12-bit sample, so a sample the stage leaves unwritten shows
  // up in the comparison.
  std::vector<uint16_t> out(static_cast<size_t>(width) * static_cast<size_t>(rect.bottom - rect.top), 0xA5A5);
  EXPECT_EQ(0, stage->OpenSequentialRead(&rect, nullptr));
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    EXPECT_EQ(0, stage->GetLine(out.data() + static_cast<size_t>(y - rect.top) * width)) << y;
  EXPECT_EQ(0, stage->CloseSequentialRead());
  return out;
}

std::string DefectsModelFolder() {
  const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/veke_rawdevelop_model";
  std::system(("mkdir -p '" + folder + "'").c_str());
  return folder;
}

// Joins byte pairs with the low byte first: 0x34, 0x12 becomes 0x1234. The casts to uint8_t stop a
// negative char from setting the high bits. A file that cannot be opened gives an empty vector,
// which the caller's size check reports.
std::vector<uint16_t> ReadSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<uint16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return s;
}

// The 12 settings in 5 phases make 60 runs. All of them are written to one jobs file and the model
// is started once; then the stage repeats each run and is compared with the model's output of the
// same index.
TEST(DefectsStage, MosaicsOfTheFourPhasesEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  VekZObjContainer<VekEImageServer> holder(MakeDefectsMosaic(kDefW, kDefH, 2305));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  const std::string base = DefectsModelFolder() + "/defects";
  {
    // The phase changes only which colour a site counts as, not the samples, so this one file
    // serves every run.
    std::ofstream f(base + ".in", std::ios::binary);
    f.write(reinterpret_cast<const char*>(src->m_Pixels.data()), static_cast<std::streamsize>(src->m_Pixels.size()));
  }
  const DefectsTable clusters = ClusterTable();
  // A table whose extents end inside the image: samples beyond them are not usable.
  DefectsTable small{40, 30, {{39, 29}, {40, 30}, {38, 30}, {12, 3}}};
  const DefectsTable none{0, 0, {}};
  const DefectsTable* tables[] = {&none, &clusters, &small};
  for (int32_t t = 0; t < 3; ++t) {
    // The file is created before the empty list is skipped, because every job line names a table
    // file, also those with table 0.
    std::ofstream f(base + "_table" + std::to_string(t));
    if (tables[t]->points.empty()) continue;
    f << tables[t]->largestCol << " " << tables[t]->largestRow << "\n";
    for (const auto& p : tables[t]->points) f << p.first << " " << p.second << "\n";
  }
  // The fractions and the margin go unchanged both to the model and to SetRemoveHotPixel. A
  // negative fraction switches its side off, and with both negative only the listed defects are
  // repaired.
  struct Job {
    const char* what;
    int32_t table, level;
    double dark, bright, margin;
    _VEKZRECT rect;
  };
  // The windows odd and corner start on an odd column and an odd row, so their first sample has
  // another place in the 2 x 2 pattern than the mosaic's first. The corner window also ends at the
  // right and bottom edges, where the neighbourhood reaches outside the image.
  const _VEKZRECT all{0, 0, kDefW, kDefH}, odd{5, 3, 38, 29}, corner{51, 37, 64, 48};
  const Job settings[] = {
      {"listed defects only", 1, 0, -1, -1, 0.5, all},
      {"listed defects, odd window", 1, 0, -1, -1, 0.5, odd},
      {"listed defects, table smaller than the image", 2, 0, -1, -1, 0.5, all},
      {"level 11", 0, 11, 0.05, 0.7, 0.5, all},
      {"level 12, margin 0", 0, 12, 0.05, 0.7, 0.0, all},
      {"level 22, margin 0.3", 0, 22, 0.05, 0.7, 0.3, odd},
      {"level 23 with the list", 1, 23, 0.05, 0.7, 0.5, all},
      {"level 33 with the list, corner window", 1, 33, 0.02, 0.6, 0.5, corner},
      {"dark fraction 0, bright 1.0", 0, 22, 0.0, 1.0, 0.5, all},
      {"no bright side", 1, 33, 0.1, -1, 0.2, odd},
      {"both sides off: level 0", 1, 33, -1, -1, 0.5, all},
      {"margin 2.5", 0, 11, 0.2, 0.5, 2.5, all},
  };
  struct Run {
    const Job* job;
    int32_t phase;
  };
  std::vector<Run> runs;
  for (int32_t phase : {0, 1, 2, 3, 6})
    for (const Job& j : settings) runs.push_back({&j, phase});
  {
    std::ofstream f(base + ".jobs");
    for (size_t r = 0; r < runs.size(); ++r) {
      const Job& j = *runs[r].job;
      // The fields are positional and have to stay in the order the model reads them. 4095 is the
      // mosaic's largest value, and the output name carries the run's index, by which the loop
      // below finds it again.
      f << kDefW << " " << kDefH << " " << runs[r].phase << " " << j.level << " " << j.dark << " " << j.bright << " "
        << j.margin << " 4095 " << j.rect.left << " " << j.rect.top << " " << j.rect.right << " " << j.rect.bottom
        << " " << base << ".in " << base << "_table" << j.table << " " << base << "_" << r << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawdevelop/tests/model/defects_model.py' '" + base + ".jobs'";
  // Output files of an earlier run may still lie in the folder, so the test must stop here when
  // the model fails rather than compare with them.
  ASSERT_EQ(0, std::system(command.c_str()));
  for (size_t r = 0; r < runs.size(); ++r) {
    const Job& j = *runs[r].job;
    SCOPED_TRACE(testing::Message() << j.what << ", phase " << runs[r].phase);
    const std::vector<uint16_t> want = ReadSamples(base + "_" + std::to_string(r) + ".out");
    src->m_ColorAddress = runs[r].phase;
    // A new stage for each run, so that no table or level is carried over from the one before.
    VekEISDevelopDefects stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    VekZPixelDefects table;
    if (j.table != 0) {
      ASSERT_TRUE(FillTable(*tables[j.table], &table));
      ASSERT_EQ(0, stage.SetPixelDefects(&table));
    }
    ASSERT_EQ(0, stage.SetRemoveHotPixel(j.level, j.dark, j.bright, j.margin));
    const std::vector<uint16_t> got = PullDefects(&stage, j.rect);
    ASSERT_EQ(want.size(), got.size());
    const int32_t width = j.rect.right - j.rect.left;
    int32_t changed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // Turns the index in the window back into image coordinates: in the odd window, 33 wide from
      // (5, 3), index 40 is column 5 + 7 = 12 and row 3 + 1 = 4.
      const int32_t x = j.rect.left + static_cast<int32_t>(i) % width, y = j.rect.top + static_cast<int32_t>(i) / width;
      ASSERT_EQ(want[i], got[i]) << "x " << x << " y " << y;
      changed += got[i] != src->Sample(x, y);
    }
    // Without this check a stage and a model that both change nothing would agree. Phase 6 lies
    // outside the four phases, so there a repair is demanded only when a table is listed.
    if (runs[r].phase <= 3 || j.table != 0) {
      EXPECT_GT(changed, 0) << "the case repairs something";
    }
    stage.SetSrc(nullptr);
  }
}

// One red site (column 0 of a line starting with red) among eight neighbours; the window's
// five lines are five samples wide around it.
struct ClampCase {
  const char* what;
  int32_t level;  // its first digit is the rank at red sites
  int32_t marginK;
  uint16_t centre;
  uint16_t neighbours[8];  // (-2,-2), (0,-2), (2,-2), (-2,0), (2,0), (-2,2), (0,2), (2,2) as (dx, dy)
  uint16_t want;
};

TEST(DefectsStage, TheClampsWorkedCases) {
  // The wanted values follow from the sorted neighbours: the rank picks the n-th smallest and n-th
  // largest, and the range is widened on both sides by its span times marginK / 256. For 1000 to
  // 1070 and 128, rank 1 gives 1070 + 35 = 1105, rank 2 gives 1060 + 25 = 1085 and rank 3 gives
  // 1050 + 15 = 1065; the cold limit at rank 1 is 1000 - 35 = 965. With one neighbour at 5000 the
  // rank 1 limit is 5000 + 2450, so 4000 stays.
  const ClampCase cases[] = {
      {"rank 1", 11, 128, 1200, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 1105},
      {"rank 2", 22, 128, 1200, {1070, 1060, 1050, 1040, 1030, 1020, 1010, 1000}, 1085},
      {"rank 3", 33, 128, 1200, {1040, 1000, 1070, 1010, 1060, 1020, 1050, 1030}, 1065},
      {"1090 stays at rank 1", 12, 128, 1090, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 1090},
      {"1090 at rank 2", 23, 128, 1090, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 1085},
      {"one bright neighbour, rank 1 keeps", 11, 128, 4000, {100, 100, 100, 5000, 100, 100, 100, 100}, 4000},
      {"one bright neighbour, rank 2 repairs", 22, 128, 4000, {100, 100, 100, 5000, 100, 100, 100, 100}, 100},
      {"margin 0: to the range's edge", 11, 0, 1200, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 1070},
      {"cold sample, margin 0", 11, 0, 10, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 1000},
      {"cold sample, margin 128", 11, 128, 10, {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070}, 965},
      {"a lower bound below 0 raises nothing", 11, 32767, 0, {10, 10, 10, 10, 10, 10, 10, 5000}, 0},
      {"an upper bound above 65535 lowers nothing", 11, 32767, 65535, {0, 0, 0, 0, 0, 0, 0, 60000}, 65535},
      {"one hot sample among equal ones, rank 1", 11, 128, 4000, {700, 700, 700, 700, 700, 700, 700, 700}, 700},
      {"one hot sample among equal ones, rank 3", 33, 128, 4000, {700, 700, 700, 700, 700, 700, 700, 700}, 700},
  };
  // Pairs of (dx, dy) in the order of ClampCase::neighbours; the two lists have to change
  // together.
  const int32_t at[8][2] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0}, {2, 0}, {-2, 2}, {0, 2}, {2, 2}};
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The sixteen places of other colours stay 0. A kernel that took one of them as a neighbour
    // would get too wide a range: in the first case the upper limit would be 1070 + 535 = 1605 and
    // 1200 would stay.
    uint16_t lines[5][5] = {};
    for (int32_t k = 0; k < 8; ++k) lines[at[k][1] + 2][at[k][0] + 2] = c.neighbours[k];
    lines[2][2] = c.centre;
    // Each pointer is set two samples into its line, and the kernel gets rows + 2, the centre
    // line. It can therefore index both lines and samples from -2 to 2.
    const uint16_t* rows[5] = {lines[0] + 2, lines[1] + 2, lines[2] + 2, lines[3] + 2, lines[4] + 2};
    VekEISDevelopDefects stage;
    stage.m_RemoveLevel = c.level;
    stage.m_MarginK = c.marginK;
    stage.m_DarkThreshold = 65535;  // every sample is a candidate
    stage.m_BrightThreshold = 0;
    uint16_t dst[1] = {c.centre};
    // Neither of the two statuses expected below, so a case whose level is not in the switch
    // fails.
    int16_t st = -2;
    switch (c.level) {
      case 11: st = stage.RemoveHotPixelLineRB11(dst, rows + 2, 1); break;
      case 12: st = stage.RemoveHotPixelLineRB12(dst, rows + 2, 1); break;
      case 22: st = stage.RemoveHotPixelLineRB22(dst, rows + 2, 1); break;
      case 23: st = stage.RemoveHotPixelLineRB23(dst, rows + 2, 1); break;
      case 33: st = stage.RemoveHotPixelLineRB33(dst, rows + 2, 1); break;
    }
    EXPECT_EQ(c.want, dst[0]);
    // The kernel answers 0 when it changed a sample of the line and 1 when it left the line as it
    // was.
    EXPECT_EQ(c.want != c.centre ? 0 : 1, st);
  }
}

TEST(DefectsStage, SettersLimitsAndTheTableFromTheSource) {
  VekEISDevelopDefects stage;
  EXPECT_EQ(0, stage.m_RemoveLevel);
  EXPECT_EQ(128, stage.m_MarginK);
  EXPECT_EQ(1, stage.GetAutoDefectsBySrc());
  // The margin is kept in 256ths, rounded: 0.3 * 256 = 76.8 becomes 77. It is limited to 0 to
  // 32767, and a NaN becomes 0. One negative fraction keeps the level; two set it to 0.
  const struct {
    double dark, bright, margin;
    int32_t level, marginK;
  } settings[] = {
      {0.1, 0.9, 0.3, 33, 77},
      {-1, -0.5, 0.5, 0, 128},
      {-1, 0.9, 0.0, 33, 0},
      {0.1, -1, -3.0, 33, 0},
      {0.1, 0.9, 1e12, 33, 32767},
      {0.1, 0.9, -1e12, 33, 0},
      {0.1, 0.9, std::numeric_limits<double>::quiet_NaN(), 33, 0},
  };
  // One stage takes all the rows in turn, so the third row also shows that the level comes back to
  // 33 after the second has set it to 0.
  for (const auto& s : settings) {
    EXPECT_EQ(0, stage.SetRemoveHotPixel(33, s.dark, s.bright, s.margin));
    EXPECT_EQ(s.level, stage.m_RemoveLevel) << s.dark << " " << s.bright;
    EXPECT_EQ(s.marginK, stage.m_MarginK) << s.margin;
  }

  // A source whose raw information holds a table: the stage takes it at SetSrc and repairs it.
  VekZObjContainer<VekEImageServer> holder(MakeDefectsMosaic(16, 12, 5));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) src->Sample(x, y) = 1000;
  // The only sample that differs from the flat 1000. The stage below keeps its default level 0, so
  // a repair of it can come only from the table.
  src->Sample(6, 6) = 4000;
  VekERawInfo raw;
  ASSERT_TRUE(FillTable({15, 11, {{6, 6}}}, &raw.m_Defects));
  raw.m_bDefectsValid = 1;
  VekEImageInfo info;
  ASSERT_EQ(0, info.SetRawInfo(&raw));
  ASSERT_EQ(0, src->SetImageInfo(&info));
  ASSERT_NE(nullptr, src->GetImageInfoPtr());
  VekEISDevelopDefects fromSrc;
  ASSERT_EQ(0, fromSrc.SetSrc(src));
  EXPECT_EQ(1, fromSrc.m_PixelDefects.GetCount());
  // Taking the table from the source leaves the automatic mode on; only an explicit
  // SetPixelDefects ends it.
  EXPECT_EQ(1, fromSrc.GetAutoDefectsBySrc());
  const _VEKZRECT all{0, 0, 16, 12};
  EXPECT_EQ(1000, PullDefects(&fromSrc, all)[6 * 16 + 6]);
  // An explicit empty table turns the automatic mode off: a later SetSrc keeps it.
  ASSERT_EQ(0, fromSrc.SetPixelDefects(nullptr));
  EXPECT_EQ(0, fromSrc.GetAutoDefectsBySrc());
  ASSERT_EQ(0, fromSrc.SetSrc(src));
  EXPECT_EQ(0, fromSrc.m_PixelDefects.GetCount());
  // The hot sample is back, which also shows that the earlier pull repaired its output and not the
  // source.
  EXPECT_EQ(4000, PullDefects(&fromSrc, all)[6 * 16 + 6]);
  // Back to automatic: a record without a table empties it.
  fromSrc.SetAutoDefectsBySrc(1);
  raw.m_bDefectsValid = 0;
  ASSERT_EQ(0, info.SetRawInfo(&raw));
  ASSERT_EQ(0, src->SetImageInfo(&info));
  // Written straight into the member, because SetPixelDefects would turn the automatic mode off
  // again. The table must hold a point here, or the count of 0 below would prove nothing.
  ASSERT_TRUE(FillTable({15, 11, {{2, 2}}}, &fromSrc.m_PixelDefects));
  ASSERT_EQ(0, fromSrc.SetSrc(src));
  EXPECT_EQ(0, fromSrc.m_PixelDefects.GetCount());
  fromSrc.SetSrc(nullptr);
}

TEST(DefectsStage, KeysPassThroughAndFailures) {
  VekZObjContainer<VekEImageServer> holder(MakeDefectsMosaic(12, 10, 9));
  auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
  VekEISDevelopDefects stage;
  const _VEKZRECT rect{0, 0, 12, 10};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr)) << "no source";
  // Level 0 and no table: the lines pass unchanged.
  ASSERT_EQ(0, stage.SetSrc(src));
  const std::vector<uint16_t> lines = PullDefects(&stage, rect);
  for (int32_t i = 0; i < 12 * 10; ++i) ASSERT_EQ(src->Sample(i % 12, i / 12), lines[static_cast<size_t>(i)]);

  // Keys and the region rectangle: RegionKeyTest.

  // A source of another format is taken by SetSrc but refused at the open.
  DevelopSourceForTests sr(VekZRect(0, 0, 4, 4), 47);
  ASSERT_EQ(0, stage.SetSrc(&sr));
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));

  // A failing source line: its status, and the line count stays; a null destination consumes
  // a line and answers 0.
  src->m_FailAt = 4;
  ASSERT_EQ(0, stage.SetSrc(src));
  ASSERT_EQ(0, stage.SetRemoveHotPixel(11, 0.1, 0.5, 0.5));
  ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  std::vector<uint16_t> line(12);
  EXPECT_EQ(0, stage.GetLine(nullptr));
  int16_t st = 0;
  for (int32_t y = 1; y < 10 && st == 0; ++y) st = stage.GetLine(line.data());
  EXPECT_EQ(-7, st);
  EXPECT_EQ(2, stage.m_CurrentLine) << "the window reads two lines ahead; the failed line 2 is not counted";
  EXPECT_EQ(0, stage.CloseSequentialRead());
  // The close sets the count back even after a failed read.
  EXPECT_EQ(0, stage.m_CurrentLine);
  stage.SetSrc(nullptr);
}

// Listed defects at red and blue sites whose eight neighbours of the square are usable equal
// dcraw's bad-pixel repair (the mean of the same-colour samples of the 5 x 5 square).
TEST(DefectsStage, ListedDefectsEqualDcrawsRepair) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  constexpr int32_t kW = 64, kH = 48;
  for (int32_t phase : {0, 1, 2, 3}) {
    SCOPED_TRACE(phase);
    VekZObjContainer<VekEImageServer> holder(MakeDefectsMosaic(kW, kH, 40 + static_cast<uint32_t>(phase)));
    auto* src = static_cast<DevelopSourceForTests*>(holder.PeekContents());
    src->m_ColorAddress = phase;
    std::vector<uint16_t> samples(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) samples[static_cast<size_t>(y) * kW + x] = src->Sample(x, y);
    // Red and blue sites two or more samples from the edges, at least four apart.
    DefectsTable table{kW - 1, kH - 1, {}};
    // Rows five apart and columns six apart keep every other listed site out of a defect's 5 x 5
    // square, so all eight of its neighbours are usable.
    for (int32_t y = 2; y < kH - 2; y += 5)
      for (int32_t x = 2 + (y % 3); x < kW - 2; x += 6) {
        // The site's place in the 2 x 2 pattern: row bit times two plus column bit, combined with
        // the phase. Places 0 and 3 are red and blue; for a green one the next column is taken,
        // which flips the lowest bit. With phase 1, column 4 of row 2 gives 1, so column 5 is
        // listed, whose place is 0.
        const int32_t address = phase ^ (((y & 1) << 1) | (x & 1));
        const int32_t cx = address == 0 || address == 3 ? x : x + 1;
        if (cx < kW - 2) table.points.push_back({cx, y});
      }
    const std::string dir = tavrintest::MakeProcessFolder("/tmp/tavrin_defects_XXXXXX");
    ASSERT_FALSE(dir.empty());
    const std::string dng = dir + "/mosaic.dng", list = dir + "/bad.txt";
    {
      const std::vector<uint8_t> bytes = SyntheticBayerDng(samples, kW, kH, phase);
      // Both streams close at the end of this block, so the files are complete before dcraw reads
      // them.
      std::ofstream f(dng, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      std::ofstream l(list);
      // dcraw's list holds column, row and the time from which the pixel is bad; 0 makes it count
      // for a picture of any date.
      for (const auto& p : table.points) l << p.first << " " << p.second << " 0\n";
    }
    tavrintest::Pnm16 theirs;
    // The option -D writes the mosaic itself, neither scaled nor interpolated, and -4 keeps 16
    // bits, so the output can be compared sample by sample.
    ASSERT_TRUE(tavrintest::ReadPnm16FromCommand("dcraw -c -D -4 -P '" + list + "' '" + dng + "'", &theirs));
    ASSERT_EQ(kW, theirs.width);
    ASSERT_EQ(kH, theirs.height);
    // The level stays at its default 0: a hot-pixel pass would change samples that dcraw leaves
    // alone.
    VekEISDevelopDefects stage;
    ASSERT_EQ(0, stage.SetSrc(src));
    VekZPixelDefects defects;
    ASSERT_TRUE(FillTable(table, &defects));
    ASSERT_EQ(0, stage.SetPixelDefects(&defects));
    const std::vector<uint16_t> ours = PullDefects(&stage, _VEKZRECT{0, 0, kW, kH});
    int32_t repaired = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      ASSERT_EQ(theirs.samples[i], ours[i]) << "x " << i % kW << " y " << i / kW;
      repaired += ours[i] != samples[i];
    }
    // The table lists 9 rows of 10 sites. A mean may happen to equal the old sample, so the check
    // asks for a clear number of changes and not for all 90.
    EXPECT_GT(repaired, 20);
  }
}

}  // namespace
