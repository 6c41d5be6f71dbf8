// The colour chart's text file and its scan-result document.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VekZColorCIE.h"
#include "VekZColorChart.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"

namespace {

// A 2 x 2 grid: centres (100, 100) and (200, 150), patches 5 x 4.
const char kChartHeader[] =
    "ChartName=Test target\n"
    "ChartRect=0, 0, 300, 200\n"
    "PatchCount=2, 2\n"
    "PatchCenterTopLeft=100, 100\n"
    "PatchCenterBottomRight=200, 150\n"
    "PatchWidthHeight=5, 4\n";

// Wraps the text in a memory storage, with its length given explicitly, and returns the reader's
// own status, so a test can check for 0 on success or -1 on refusal.
int16_t ReadChart(VekZColorChart& chart, const std::string& text) {
  VekZStorageMemBrowse view(text.data(), static_cast<uint32_t>(text.size()));
  return chart.ReadFromTextFile(&view);
}

TEST(ColorChart, TwoByTwoGrid) {
  VekZColorChart chart;
  // A patch line holds GRAY or a weight, then column, row and colour. Commas and plain spaces both
  // separate the fields, and the blank line is skipped.
  const std::string text = std::string(kChartHeader) +
                           "TargetColor=GRAY, 0, 0, 90\n"
                           "TargetColor=GRAY, 1, 0, 50\n"
                           "\n"
                           "TargetColor=2.0, 0, 1, 10, 20, 30\n"
                           "TargetColor=0.5 1 1 1.5 2.5 3.5\n";
  ASSERT_EQ(ReadChart(chart, text), 0);
  EXPECT_STREQ(static_cast<const char*>(chart.m_Name), "Test target");
  EXPECT_EQ(chart.m_ChartRight, 300);
  EXPECT_EQ(chart.m_ChartBottom, 200);
  // Patches are stored row by row: index = row * 2 + column. The line for column 0, row 1 is
  // therefore patch 2, and the one for column 1, row 1 is patch 3.
  ASSERT_EQ(chart.GetColorPatchCount(), 4);
  VekZColorPatch p;
  // A GRAY line here gives a single number, which fills all three components. It has no weight
  // field, so the weight becomes 1.
  ASSERT_EQ(chart.GetColorPatch(&p, 1), 0);
  EXPECT_EQ(p.m_Gray, 1);
  EXPECT_EQ(p.m_Weight, 1.0);
  for (double c : p.m_Color) EXPECT_EQ(c, 50);
  // The file's numbers go in reversed: (10, 20, 30) becomes components (30, 20, 10).
  ASSERT_EQ(chart.GetColorPatch(&p, 2), 0);
  EXPECT_EQ(p.m_Gray, 0);
  EXPECT_EQ(p.m_Weight, 2.0);
  EXPECT_EQ(p.m_Color[0], 30);
  EXPECT_EQ(p.m_Color[1], 20);
  EXPECT_EQ(p.m_Color[2], 10);
  // Rectangles: centre minus half the size (truncated), right and bottom exclusive.
  EXPECT_EQ(p.m_Left, 98);
  // Patch 2 is centred on (100, 150): 100 - 5 / 2 = 98 and 98 + 5 = 103 across, 150 - 4 / 2 = 148
  // and 148 + 4 = 152 down.
  EXPECT_EQ(p.m_Right, 103);
  EXPECT_EQ(p.m_Top, 148);
  EXPECT_EQ(p.m_Bottom, 152);
  ASSERT_EQ(chart.GetColorPatch(&p, 3), 0);
  EXPECT_EQ(p.m_Left, 198);
  EXPECT_EQ(chart.GetColorPatch(&p, 4), -1);
  EXPECT_EQ(chart.GetColorPatch(&p, -1), -1);
  // Without a ColorSpace line the numbers are taken as plain components and the xyY flag stays 0.
  EXPECT_EQ(chart.m_xyY, 0);
}

TEST(ColorChart, CentresAlongThreeColumns) {
  VekZColorChart chart;
  // The name line is left out, which is no reason for refusal.
  std::string text =
      "ChartRect=0,0,300,300\nPatchCount=3,2\nPatchCenterTopLeft=100,10\nPatchCenterBottomRight=200,20\n"
      "PatchWidthHeight=5,5\n";
  // The six lines must reach each cell of the 3 x 2 grid, because a cell that no line fills makes
  // the read fail.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) text += "TargetColor=1," + std::to_string(c) + "," + std::to_string(r) + ",1,2,3\n";
  ASSERT_EQ(ReadChart(chart, text), 0);
  // The two given centres are those of the outer columns, so the step is (200 - 100) / (3 - 1) =
  // 50 and the middle column lies at 150.
  const int32_t centres[3] = {100, 150, 200};
  for (int c = 0; c < 3; ++c) {
    VekZColorPatch p;
    ASSERT_EQ(chart.GetColorPatch(&p, c), 0);
    // Half of the odd width 5 truncates to 2, so the patch reaches from centre - 2 up to, but not
    // including, centre + 3. The middle one covers 148 to 152.
    EXPECT_EQ(p.m_Left, centres[c] - 2);
    EXPECT_EQ(p.m_Right, centres[c] + 3);
  }
}

TEST(ColorChart, LowerCaseKeysAndLateLayoutLines) {
  VekZColorChart chart;
  // The first patch line fixes the layout. If the later 9 x 9 count were taken, the four patch
  // lines could not fill the grid and the read would fail.
  const std::string text =
      "chartname=lower\nchartrect=0 0 300 200\npatchcount=2 2\npatchcentertopleft=100 100\n"
      "patchcenterbottomright=200 150\npatchwidthheight=5 4\n"
      "targetcolor=gray 0 0 90\n"
      "PatchCount=9, 9\n"  // after the first patch line: ignored
      "targetcolor= \tgray 1 0 50\ntargetcolor=1 0 1 1 2 3\ntargetcolor=1 1 1 4 5 6\n";
  ASSERT_EQ(ReadChart(chart, text), 0);
  EXPECT_EQ(chart.GetColorPatchCount(), 4);
  EXPECT_STREQ(static_cast<const char*>(chart.m_Name), "lower");
  VekZColorPatch p;
  ASSERT_EQ(chart.GetColorPatch(&p, 0), 0);
  // The word for grey is matched in lower case too, and after a space and tab as in the second
  // patch line.
  EXPECT_EQ(p.m_Gray, 1);
}

// Files that must be refused, each with the fault it carries.
TEST(ColorChart, RefusedFiles) {
  // These four lines fill a 2 x 2 grid, so in the cases that keep that layout an empty cell cannot
  // be the cause of the refusal.
  const std::string patches =
      "TargetColor=GRAY,0,0,90\nTargetColor=GRAY,1,0,50\nTargetColor=1,0,1,1,2,3\nTargetColor=1,1,1,4,5,6\n";
  struct Case {
    const char* name;
    std::string text;
  };
  // Some faults show only once the patch lines are matched with the grid. 30000 x 30000 is 900
  // million cells, a number that fits in 32 bits, but four lines cannot fill them. The xyY case
  // has a line for each cell and still fails, since such a chart needs a grey patch as its
  // reference.
  const Case cases[] = {
      {"a cell no line fills", std::string(kChartHeader) + "TargetColor=GRAY,0,0,90\nTargetColor=GRAY,1,0,50\n"
                                                           "TargetColor=1,0,1,1,2,3\n"},
      {"no patch line", kChartHeader},
      {"an empty chart rectangle", "ChartRect=0,0,0,200\nPatchCount=2,2\nPatchCenterTopLeft=100,100\n"
                                   "PatchCenterBottomRight=200,150\nPatchWidthHeight=5,4\n" + patches},
      {"a short chart rectangle", "ChartRect=0,0,300\n" + patches},
      {"a one-column grid", "ChartRect=0,0,300,200\nPatchCount=1,2\nPatchCenterTopLeft=100,100\n"
                            "PatchCenterBottomRight=200,150\nPatchWidthHeight=5,4\n" + patches},
      {"no patch size", "ChartRect=0,0,300,200\nPatchCount=2,2\nPatchCenterTopLeft=100,100\n"
                        "PatchCenterBottomRight=200,150\n" + patches},
      // 65537 x 65535 wraps to 65535 cells in 32 bits; the line for row 1 would then write
      // past them.
      {"a grid past 32 bits", "ChartRect=0,0,300,200\nPatchCount=65537,65535\nPatchCenterTopLeft=100,100\n"
                              "PatchCenterBottomRight=200,150\nPatchWidthHeight=5,4\n" + patches},
      {"more cells than the file has lines", "ChartRect=0,0,300,200\nPatchCount=30000,30000\n"
                                             "PatchCenterTopLeft=100,100\nPatchCenterBottomRight=200,150\n"
                                             "PatchWidthHeight=5,4\n" + patches},
      // A line naming a cell outside the grid ends the file: the cells after it stay empty.
      {"a cell outside the grid", std::string(kChartHeader) + "TargetColor=GRAY,0,0,90\nTargetColor=1,2,0,1,2,3\n"
                                                              "TargetColor=GRAY,1,0,50\nTargetColor=1,0,1,1,2,3\n"
                                                              "TargetColor=1,1,1,4,5,6\n"},
      {"an xyY chart without grey", std::string(kChartHeader) + "ColorSpace=CIExyY\nTargetColor=1,0,0,.3,.3,20\n"
                                                                "TargetColor=1,1,0,.3,.3,20\nTargetColor=1,0,1,.3,.3,20\n"
                                                                "TargetColor=1,1,1,.3,.3,20\n"},
  };
  for (const Case& k : cases) {
    // A new chart for each case keeps anything a refused read left behind out of the next one.
    VekZColorChart chart;
    EXPECT_EQ(ReadChart(chart, k.text), -1) << k.name;
  }
  VekZColorChart chart;
  EXPECT_EQ(chart.ReadFromTextFile(nullptr), -1);
}

TEST(ColorChart, XyYChartTakesTheSecondBrightestGreyAsReference) {
  VekZColorChart chart;
  // The colour space name is matched without regard to case. In an xyY chart a GRAY line carries
  // x, y and Y, not a single number.
  const std::string text = std::string(kChartHeader) +
                           "colorspace=cieXYY\n"
                           "TargetColor=GRAY,0,0,0.3457,0.3585,90\n"
                           "TargetColor=GRAY,1,0,0.3457,0.3585,59\n"
                           "TargetColor=1,0,1,0.45,0.35,20\n"
                           "TargetColor=1,1,1,0.2,0.25,30\n";
  ASSERT_EQ(ReadChart(chart, text), 0);
  EXPECT_EQ(chart.m_xyY, 1);
  VekZColorPatch p;
  ASSERT_EQ(chart.GetColorPatch(&p, 1), 0);
  // The greys have Y = 90 and Y = 59, so the second one is the reference. Its components are 59 *
  // 2.55 = 150.45, which puts Y = 100 at 255.
  for (double c : p.m_Color) EXPECT_NEAR(c, 150.45, 1e-9);
  EXPECT_EQ(chart.m_WhitePoint.y, 100);
  // The white point has the reference grey's chromaticity at Y = 100, so X = 100 * x / y, about
  // 96.43.
  EXPECT_NEAR(chart.m_WhitePoint.x, 100 * 0.3457 / 0.3585, 1e-9);
  // The matrix back to XYZ gives each patch's own XYZ (natural order) at the reference's Y scale.
  ASSERT_EQ(chart.GetColorPatch(&p, 2), 0);
  // Patch 2 is the line with x = 0.45, y = 0.35, Y = 20. The stored components go into the matrix
  // in index order, without the reversal that plain colour lines get.
  const _VEKZVECTOR3 xyz = VekZMatrix3(chart.m_ToXYZ).Mul({p.m_Color[0], p.m_Color[1], p.m_Color[2]});
  _VEKZVECTOR3 ref;
  ASSERT_EQ(VekZColorCIE::xyY2XYZ(&ref, {0.45, 0.35, 20}), 0);
  EXPECT_NEAR(xyz.x, ref.x, 1e-9);
  EXPECT_NEAR(xyz.y, ref.y, 1e-9);
  EXPECT_NEAR(xyz.z, ref.z, 1e-9);
  // One grey only: it is the reference.
  VekZColorChart single;
  const std::string one = std::string(kChartHeader) + "ColorSpace=CIExyY\nTargetColor=GRAY,0,0,0.3457,0.3585,40\n"
                                                      "TargetColor=1,1,0,0.3,0.3,20\nTargetColor=1,0,1,0.45,0.35,20\n"
                                                      "TargetColor=1,1,1,0.2,0.25,30\n";
  ASSERT_EQ(ReadChart(single, one), 0);
  ASSERT_EQ(single.GetColorPatch(&p, 0), 0);
  // With Y = 40 the only grey gets 2.55 * 40 = 102 in its components.
  EXPECT_NEAR(p.m_Color[1], 2.55 * 40, 1e-9);
}

// Gives each test a freshly read chart of 6 x 4 = 24 patches, which it may change without
// affecting the others. Scan records are tied to these patches by index.
class ColorChartScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // Columns are (650 - 50) / 5 = 120 apart and patches 20 wide, so the first three left edges
    // are 40, 160 and 280. Their difference lets the tests see which patch a record was given.
    std::string text =
        "ChartRect=0,0,700,500\nPatchCount=6,4\nPatchCenterTopLeft=50,50\nPatchCenterBottomRight=650,450\n"
        "PatchWidthHeight=20,20\n";
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 6; ++c) text += "TargetColor=1," + std::to_string(c) + "," + std::to_string(r) + ",1,2,3\n";
    // A fatal failure here keeps gtest from running the test body, so no test works on a half-read
    // chart.
    ASSERT_EQ(ReadChart(chart, text), 0);
  }
  // Returns all that was written as a string. The string gets its full size first because Read
  // fills memory that must already exist.
  std::string ReadBack(const VekZStorageMemoryWrite& out) {
    VekZStorageMemoryWrite& w = const_cast<VekZStorageMemoryWrite&>(out);
    std::string s(static_cast<size_t>(w.GetLength()), '\0');
    // Reading starts at the marker, so it has to go back to the beginning; after writing it stands
    // behind the data.
    w.SetMarker(0, STORAGE_FROM_BEGIN);
    int32_t n = w.GetLength();
    w.Read(s.data(), &n);
    return s;
  }
  VekZColorChart chart;
};

TEST_F(ColorChartScan, ScanResultRoundTrip) {
  VekZColorPatchScan scans[3];
  for (int i = 0; i < 3; ++i) {
    scans[i].m_Count = 100 + i;
    scans[i].m_Clipped = i;
    scans[i].m_Sum[0] = 1234.5 + i;
    // 0.1 and 0.2 have no exact binary form. The exact comparison after the round trip holds only
    // if the text carries enough digits to give back the same double.
    scans[i].m_Sum[1] = 0.1 * i;
    scans[i].m_Sum[2] = 333333333.25;  // fifteen digits hold it
  }
  ASSERT_EQ(chart.SetColorPatchsScan(scans, 3), 0);
  chart.m_ScanArea[0] = {1.5, 2.25};
  chart.m_ScanArea[2] = {640.125, 480};
  VekZStorageMemoryWrite out;
  ASSERT_EQ(chart.WriteScanResult(&out), 0);
  const std::string doc = ReadBack(out);
  // The document has one section with one item per record, numbered from 000 in three digits, so
  // 002 is the last of the three.
  EXPECT_NE(doc.find("SCANRESULT"), std::string::npos);
  EXPECT_NE(doc.find("PATCHSSCAN002"), std::string::npos);

  // The copy supplies the patches that the records are joined to on reading. Its own records are
  // dropped, so that the three found later can come only from the document.
  VekZColorChart other(chart);
  other.m_Scans.DeleteFunc();
  VekZStorageMemBrowse view(doc.data(), static_cast<uint32_t>(doc.size()));
  ASSERT_EQ(other.ReadScanResult(&view), 0);
  ASSERT_EQ(other.GetColorPatchScanCount(), 3);
  for (int i = 0; i < 3; ++i) {
    VekZColorPatchScan s;
    ASSERT_EQ(other.GetColorPatchScan(&s, i), 0);
    EXPECT_EQ(s.m_Count, 100 + i);
    EXPECT_EQ(s.m_Clipped, i);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(s.m_Sum[c], scans[i].m_Sum[c]);
    // Each record carries its patch.
    EXPECT_EQ(s.m_Patch.m_Left, chart.m_Patches[i].m_Left);
    // The chart line's colour 1, 2, 3 is stored reversed, so component 0 is 3.
    EXPECT_EQ(s.m_Patch.m_Color[0], 3);
  }
  EXPECT_EQ(other.m_ScanArea[0].y, 2.25);
  EXPECT_EQ(other.m_ScanArea[2].x, 640.125);
  EXPECT_EQ(other.GetColorPatchScan(nullptr, 3), -1);
}

// Documents that must be refused, each with its fault; a count the section cannot hold is
// refused before any record is allocated (the old records stay).
TEST_F(ColorChartScan, RefusedScanResults) {
  VekZColorPatchScan keep;
  // One record stands for the old content, so a count of 1 after a refused read shows that the
  // array was not resized.
  keep.m_Count = 7;
  ASSERT_EQ(chart.SetColorPatchsScan(&keep, 1), 0);
  struct Case {
    const char* name;
    const char* doc;
    // Records left after the refused read: 1 where the fault is found before the array is
    // replaced, 2 where it is found later.
    int32_t recordsAfter;
  };
  // A record item holds the count, the clipped count and three sums. In the last case SCANCNT=2 is
  // valid and the array already has two entries when the second item turns out one number short,
  // so a failed read can still replace the old records.
  const Case cases[] = {
      {"no section", "[OTHER]\nSCANCNT=1\n", 1},
      {"a negative count", "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=-1\n", 1},
      {"a count above the section's items", "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=100000\n", 1},
      {"a count no memory holds", "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=2000000000\n", 1},
      {"two counts", "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=1,2\nPATCHSSCAN000=1,0,1,2,3\n", 1},
      {"no area", "[SCANRESULT]\nSCANCNT=1\nPATCHSSCAN000=1,0,1,2,3\n", 1},
      {"a short record", "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=2\nPATCHSSCAN000=1,0,1,2,3\n"
                         "PATCHSSCAN001=1,0,1,2\n", 2},
  };
  for (const Case& k : cases) {
    // Each case reads into its own copy, so all of them start with the one old record.
    VekZColorChart c(chart);
    VekZStorageMemBrowse view(k.doc, static_cast<uint32_t>(std::char_traits<char>::length(k.doc)));
    EXPECT_EQ(c.ReadScanResult(&view), -1) << k.name;
    EXPECT_EQ(c.GetColorPatchScanCount(), k.recordsAfter) << k.name;
  }
  EXPECT_EQ(chart.ReadScanResult(nullptr), -1);
  // An empty set of records is refused, even with a valid pointer.
  EXPECT_EQ(chart.SetColorPatchsScan(&keep, 0), -1);
}

TEST_F(ColorChartScan, ThreeRecordsOnATwentyFourPatchChart) {
  // Fewer records than patches are accepted: three records on 24 patches belong to patches 0 to 2.
  const char doc[] =
      "[SCANRESULT]\nSCANAREA=0,0,1,0,1,1,0,1\nSCANCNT=3\nPATCHSSCAN000=10.4,0,1,2,3\nPATCHSSCAN001=10.5,1,1,2,3\n"
      "PATCHSSCAN002=1e12,-1e12,1,2,3\n";
  // The array's size includes the closing zero byte, which is not part of the document.
  VekZStorageMemBrowse view(doc, sizeof doc - 1);
  ASSERT_EQ(chart.ReadScanResult(&view), 0);
  ASSERT_EQ(chart.GetColorPatchScanCount(), 3);
  // Counts are rounded to the nearest whole number: 10.4 gives 10, and the half in 10.5 goes up to
  // 11, not to the even 10.
  EXPECT_EQ(chart.m_Scans[0].m_Count, 10);
  EXPECT_EQ(chart.m_Scans[1].m_Count, 11);
  EXPECT_EQ(chart.m_Scans[2].m_Count, 2147483647);  // saturated
  // -1e12 stops at the lowest 32-bit value. It is written as a subtraction because 2147483648
  // itself does not fit in an int.
  EXPECT_EQ(chart.m_Scans[2].m_Clipped, -2147483647 - 1);
  EXPECT_EQ(chart.m_Scans[2].m_Patch.m_Left, chart.m_Patches[2].m_Left);
}

}  // namespace
