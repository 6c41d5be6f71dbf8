// The maximum and sensitivity scan: the per-colour maxima of a mosaic (a lone bright sample
// does not count, addresses 4 to 11 find nothing, the factor's clamp), the maximum it reports,
// one scan per stage and its import; the sensitivity ratios of a dual-sample mosaic behind the
// grid conversion, the missing grid and the missing green; each with every form of the rows'
// loops; scans of mosaics, straight and through the grid conversion, against the numpy model
// (tests/model/scanmax_model.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterScanMax.h"
#include "VekZGlobalFlags.h"
#include "VekZTccbPixelsIO.h"

namespace {

// The cache needs the facade's tiled buffers.
class ScanMax : public ServerEnvForTests {};

class ScanSourceForTests : public DevelopSourceForTests {
 public:
  ScanSourceForTests(const VekZRect& rect, int32_t format, int32_t layout)
      : DevelopSourceForTests(rect, format), m_Layout(layout) {}
  int32_t GetCFALayout() const override { return m_Layout; }
  // The image rectangle unless set.
  VekZRect GetImageValidRect() const override { return m_ValidRect.IsEmpty() ? GetImageRect() : m_ValidRect; }
  int32_t m_Layout;
  VekZRect m_ValidRect;
};

// A width x 12 mosaic (address 0): red 1000, green 1500, blue 500, with the given peaks.
ScanSourceForTests* MakeScanMosaic(int32_t width = 24) {
  auto* src = new ScanSourceForTests(VekZRect(0, 0, width, 12), 17, 1);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t code = ((y & 1) << 1) | (x & 1);
      src->Sample(x, y) = static_cast<uint16_t>(code == 0 ? 1000 : (code == 3 ? 500 : 1500));
    }
  return src;
}

// The forms of the scans' row loops: a column at a time, the former vector loops, the vector
// loops with their sums in registers (the default).
struct RowForm {
  bool vector, registers;
  const char* name;
};
constexpr RowForm kRowForms[] = {
    {false, false, "columns"}, {true, false, "former vector loops"}, {true, true, "vector loops in registers"}};

void SetRowForm(VekEISFilterScanMax* scan, const RowForm& form) {
  scan->m_bVectorRows = form.vector;
  scan->m_bRegisterRows = form.registers;
}

_VEKZPIXEL64 ScanOnce(VekEISFilterScanMax* scan, VekEImageServer* src, double factor, int16_t* status) {
  EXPECT_EQ(0, scan->SetSrc(src));
  scan->SetScanValue(factor);
  std::vector<unsigned char> out;
  *status = ReadStageBytes(scan, src->GetImageRect(), src->GetPixelBytes(), &out);
  return scan->m_MaxValue;
}

// Every row form; the mosaic wide enough for the vector loops' forty-eight-column steps.
TEST_F(ScanMax, MaximaOfAMosaic) {
  VekZObjContainer<VekEImageServer> holder(MakeScanMosaic(125));
  auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
  // A run of three bright red samples (columns 6, 8, 10 of row 4) counts at column 8; a lone
  // bright blue sample between darker ones does not.
  for (int32_t x : {6, 8, 10}) src->Sample(x, 4) = 3000;
  src->Sample(9, 5) = 4000;
  struct Case {
    int32_t address;
    double factor;
    uint16_t b, g, r;
  } cases[] = {
      {0, 1.0, 500, 1500, 3000},
      {3, 1.0, 3000, 1500, 500},  // red and blue exchanged
      {0, 30.0, 15000, 45000, 65535},  // 3000 x 30 clamped
      {5, 1.0, 0, 0, 0},          // no Bayer colour: nothing found
  };
  for (const RowForm& form : kRowForms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << form.name << ", address " << c.address << " factor " << c.factor);
      src->m_ColorAddress = c.address;
      VekEISFilterScanMax scan;
      SetRowForm(&scan, form);
      int16_t status = 0;
      const _VEKZPIXEL64 m = ScanOnce(&scan, src, c.factor, &status);
      EXPECT_EQ(0, status);
      EXPECT_TRUE(scan.m_bHasMaxValue);
      EXPECT_EQ(c.b, m.b);
      EXPECT_EQ(c.g, m.g);
      EXPECT_EQ(c.r, m.r);
      // The reported maximum: raised to the largest scanned one, never lowered.
      const _VEKZPIXEL64 reported = scan.GetPixelMaxValue();
      const uint16_t top = std::max({c.b, c.g, c.r});
      EXPECT_EQ(std::max<uint16_t>(4095, top), reported.g);
      EXPECT_EQ(65535, reported.a);
      // A second open does not scan again.
      src->Sample(14, 4) = src->Sample(12, 4) = src->Sample(16, 4) = 3500;
      std::vector<unsigned char> out;
      EXPECT_EQ(0, ReadStageBytes(&scan, src->GetImageRect(), 2, &out));
      EXPECT_EQ(c.r, scan.m_MaxValue.r);
      for (int32_t x : {12, 14, 16}) src->Sample(x, 4) = 1000;
      // A replacing stage takes the result over without scanning.
      VekEISFilterScanMax next;
      ASSERT_EQ(0, next.SetSrc(src));
      next.ImportCache(&scan, 0);
      EXPECT_TRUE(next.m_bHasMaxValue);
      EXPECT_EQ(c.g, next.m_MaxValue.g);
      next.SetSrc(nullptr);
      scan.SetSrc(nullptr);
    }
  }
  // Other formats are refused at the open.
  DevelopSourceForTests rgb(VekZRect(0, 0, 8, 8), 48);
  VekEISFilterScanMax scan;
  ASSERT_EQ(0, scan.SetSrc(&rgb));
  const _VEKZRECT rect{0, 0, 8, 8};
  EXPECT_EQ(-1, scan.OpenSequentialRead(&rect, nullptr));
  scan.SetSrc(nullptr);
}

// A dual-sample honeycomb (layout 2) of kHoneyWidth x 10 sites: S of green = 16 R, of red
// 17.6 R, of blue 14.4 R, S around 3000 of the maximum 4095. Wide enough for grid rows whose
// spans take several sixteen-pixel steps.
constexpr int32_t kHoneyWidth = 70;
ScanSourceForTests* MakeDualHoneycomb(bool withGreen) {
  auto* src = new ScanSourceForTests(VekZRect(0, 0, kHoneyWidth, 10), 47, 2);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < kHoneyWidth; ++x) {
      auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      p->R = 180;
      p->value = 2880;   // green
      p->F = 0;
      (void)withGreen;
    }
  return src;
}

TEST_F(ScanMax, SensitivityBehindTheGrid) {
  // Every row form.
  for (const RowForm& form : kRowForms) {
    SCOPED_TRACE(form.name);
    VekZObjContainer<VekEImageServer> holder(MakeDualHoneycomb(true));
    auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
    VekEISFilterH2S45 grid;
    ASSERT_EQ(0, grid.SetSrc(src));
    // Colour by the grid's colour address: set the samples so that each colour's S / R is its
    // own: the grid position's colour code decides.
    const VekZRect gridRect = grid.GetImageRect();
    const _VEKZRECT internal = grid.GetImageRectInternal();
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < kHoneyWidth; ++x) {
        const int32_t y2 = 2 * y + (x & 1);
        const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(x, y2, internal);
        const int32_t code = static_cast<int32_t>(grid.GetColorAddress()) ^ (((g.y - gridRect.top) & 1) << 1 |
                                                                             ((g.x - gridRect.left) & 1));
        auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
        p->R = 180;
        p->value = static_cast<uint16_t>(code == 0 ? 3168 : (code == 3 ? 2592 : 2880));
      }
    VekEISFilterScanMax scan;
    SetRowForm(&scan, form);
    ASSERT_EQ(0, scan.SetSrc(&grid));
    double r = 0, b = 0, gr = 0;
    EXPECT_EQ(-1, scan.GetHoneycombRGain(&r, &b, &gr));
    std::vector<unsigned char> out;
    ASSERT_EQ(0, ReadStageBytes(&scan, gridRect, 6, &out));
    ASSERT_EQ(0, scan.GetHoneycombRGain(&r, &b, &gr));
    EXPECT_DOUBLE_EQ(16.0, gr);
    EXPECT_DOUBLE_EQ(1.1, r);
    EXPECT_DOUBLE_EQ(0.9, b);
    EXPECT_EQ(4095, scan.m_LinearLimit.g);
    scan.SetSrc(nullptr);

    // Without the grid conversion above: -1.
    VekEISFilterScanMax alone;
    SetRowForm(&alone, form);
    src->m_Layout = 1;
    ASSERT_EQ(0, alone.SetSrc(src));
    EXPECT_EQ(-1, ReadStageBytes(&alone, src->GetImageRect(), 6, &out));
    alone.SetSrc(nullptr);
    src->m_Layout = 2;

    // The histogram method: every S below M / 2 lies in the low sums; the limit is M / 2.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < kHoneyWidth; ++x) {
        auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
        p->value = 1500;
        p->R = 1000;
      }
    VekZGlobalFlags::m_bSupportScanMaxSR = 1;
    VekEISFilterScanMax histogram;
    SetRowForm(&histogram, form);
    ASSERT_EQ(0, histogram.SetSrc(&grid));
    const int16_t histogramStatus = ReadStageBytes(&histogram, gridRect, 6, &out);
    VekZGlobalFlags::m_bSupportScanMaxSR = 0;
    ASSERT_EQ(0, histogramStatus);
    ASSERT_EQ(0, histogram.GetHoneycombRGain(&r, &b, &gr));
    EXPECT_DOUBLE_EQ(1.5, gr);
    EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.g);
    EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.r);
    EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.b);
    histogram.SetSrc(nullptr);

    // No usable pixel (all saturated): three gains of -1.0, still a result.
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < kHoneyWidth; ++x)
        reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y))->value = 4095;
    VekEISFilterScanMax none;
    SetRowForm(&none, form);
    ASSERT_EQ(0, none.SetSrc(&grid));
    ASSERT_EQ(0, ReadStageBytes(&none, gridRect, 6, &out));
    ASSERT_EQ(0, none.GetHoneycombRGain(&r, &b, &gr));
    EXPECT_EQ(-1.0, r);
    EXPECT_EQ(-1.0, b);
    EXPECT_EQ(-1.0, gr);
    none.SetSrc(nullptr);
    grid.SetSrc(nullptr);
  }
}

std::string ScanModelFolder() {
  static const std::string folder =
      tavrintest::MakeProcessFolder(std::string(TAVRIN_BINARY_DIR) + "/veke_scanmax_XXXXXX");
  return folder;
}

TEST_F(ScanMax, ScansEqualTheModel) {
  if (tavrintest::NumpyPython() == nullptr) {
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  }
  ASSERT_FALSE(ScanModelFolder().empty());
  enum Kind { kBayer, kGrid17, kGrid47 };
  struct Job {
    Kind kind;
    int32_t width, height, address;
    double factor;
    bool histogram;
  };
  const Job jobs[] = {
      {kBayer, 40, 30, 0, 1.0, false},  {kBayer, 40, 30, 3, 30.0, false}, {kBayer, 41, 29, 2, 0.7, false},
      {kBayer, 40, 30, 5, 1.0, false},  // no Bayer colour: nothing found
      {kGrid17, 24, 16, 0, 1.5, false}, {kGrid17, 23, 15, 1, 1.0, false},
      {kGrid47, 64, 48, 0, 1.0, false}, {kGrid47, 128, 96, 0, 1.0, true}, {kGrid47, 127, 95, 2, 1.0, true},
  };
  const char* kinds[] = {"bayer", "grid17", "grid47"};
  const std::string base = ScanModelFolder() + "/scan";
  std::vector<VekZObjContainer<VekEImageServer>> sources;
  {
    std::ofstream list(base + ".jobs");
    for (size_t j = 0; j < std::size(jobs); ++j) {
      const Job& job = jobs[j];
      const int32_t format = job.kind == kGrid47 ? 47 : 17;
      auto* src = new ScanSourceForTests(VekZRect(0, 0, job.width, job.height), format, job.kind == kBayer ? 1 : 2);
      sources.emplace_back(src);
      src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
      src->m_ColorAddress = job.address;
      std::mt19937 random(31u + static_cast<uint32_t>(j));
      if (format == 17) {
        // Bright runs and lone peaks over a dark field.
        for (int32_t y = 0; y < job.height; ++y)
          for (int32_t x = 0; x < job.width; ++x)
            src->Sample(x, y) = static_cast<uint16_t>(random() % 7 == 0 ? random() % 4096 : 200 + random() % 800);
      } else {
        // S along x + 2y, so that a grid pixel and the one two to its right (two columns on,
        // one row up) share it; R by the colour's own ratio (in the histogram jobs a ratio too
        // high for S of 3300 to 3600, and above 3900 too low for red and too high for the
        // others), now and then off by 1 to 8.
        VekEISFilterH2S45 grid;
        ASSERT_EQ(0, grid.SetSrc(src));
        const VekZRect gridRect = grid.GetImageRect();
        const _VEKZRECT internal = grid.GetImageRectInternal();
        const int32_t gridAddress = static_cast<int32_t>(grid.GetColorAddress());
        for (int32_t y = 0; y < job.height; ++y)
          for (int32_t x = 0; x < job.width; ++x) {
            const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(x, 2 * y + (x & 1), internal);
            const int32_t code =
                gridAddress ^ ((((g.y - gridRect.top) & 1) << 1) | ((g.x - gridRect.left) & 1));
            auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
            p->value = static_cast<uint16_t>(std::min(2050 + 13 * (x + 2 * y) * 64 / job.width, 4200));
            double ratio = job.histogram ? (code == 0 ? 2.2 : (code == 3 ? 1.8 : 2.0))
                                         : (code == 0 ? 17.6 : (code == 3 ? 14.4 : 16.0));
            if (job.histogram && p->value > 3300 && p->value < 3600) ratio *= 1.3;  // a gap of bins
            if (job.histogram && p->value > 3900) ratio *= code == 0 ? 0.8 : 1.3;
            p->R = static_cast<uint16_t>(p->value / ratio + (random() % 11 == 0 ? 1 + random() % 8 : 0));
            p->F = 0;
          }
        grid.SetSrc(nullptr);
      }
      ASSERT_TRUE(tavrintest::WriteFileBytes(base + "_" + std::to_string(j) + ".in", src->m_Pixels));
      // The model is told the address of the image it scans (the grid's, behind the grid).
      int32_t address = job.address;
      if (job.kind != kBayer) {
        VekEISFilterH2S45 grid;
        ASSERT_EQ(0, grid.SetSrc(src));
        address = static_cast<int32_t>(grid.GetColorAddress());
        grid.SetSrc(nullptr);
      }
      list << kinds[job.kind] << " " << job.width << " " << job.height << " " << address << " " << job.factor
           << " 4095 4095 4095 " << (job.histogram ? 1 : 0) << " " << base << "_" << j << ".in " << base << "_" << j
           << ".out\n";
    }
  }
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/detailfilters/tests/model/scanmax_model.py' '" + base + ".jobs'";
  ASSERT_EQ(0, std::system(command.c_str()));

  bool someGains = false, someBinAbove3 = false;
  for (size_t j = 0; j < std::size(jobs); ++j) {
    const Job& job = jobs[j];
    SCOPED_TRACE(testing::Message() << "job " << j << " " << kinds[job.kind] << " " << job.width << " x "
                                    << job.height << (job.histogram ? " histogram" : ""));
    VekEImageServer* src = sources[j].PeekContents();
    VekEISFilterH2S45 grid;
    VekEISFilterScanMax scan;
    if (job.kind == kBayer) {
      ASSERT_EQ(0, scan.SetSrc(src));
    } else {
      ASSERT_EQ(0, grid.SetSrc(src));
      ASSERT_EQ(0, scan.SetSrc(&grid));
    }
    scan.SetScanValue(job.factor);
    VekZGlobalFlags::m_bSupportScanMaxSR = job.histogram ? 1 : 0;
    std::vector<unsigned char> out;
    const int16_t status = ReadStageBytes(&scan, scan.GetImageRect(), scan.GetPixelBytes(), &out);
    VekZGlobalFlags::m_bSupportScanMaxSR = 0;
    ASSERT_EQ(0, status);
    std::istringstream want(tavrintest::ReadFileText(base + "_" + std::to_string(j) + ".out"));
    int32_t maxima[3], limit[3];
    std::string gainText[3];
    want >> maxima[0] >> maxima[1] >> maxima[2] >> gainText[0] >> gainText[1] >> gainText[2] >> limit[0] >>
        limit[1] >> limit[2];
    ASSERT_FALSE(want.fail());
    if (job.kind != kGrid47) {
      EXPECT_TRUE(scan.m_bHasMaxValue);
      EXPECT_EQ(maxima[0], scan.m_MaxValue.b);
      EXPECT_EQ(maxima[1], scan.m_MaxValue.g);
      EXPECT_EQ(maxima[2], scan.m_MaxValue.r);
    } else {
      double red = 0, blue = 0, green = 0;
      ASSERT_EQ(0, scan.GetHoneycombRGain(&red, &blue, &green));
      // The same divisions of the same sums: the doubles agree to the bit.
      EXPECT_EQ(std::strtod(gainText[0].c_str(), nullptr), red);
      EXPECT_EQ(std::strtod(gainText[1].c_str(), nullptr), blue);
      EXPECT_EQ(std::strtod(gainText[2].c_str(), nullptr), green);
      someGains = someGains || (red > 0 && blue > 0 && green > 0);
      EXPECT_EQ(limit[0], scan.m_LinearLimit.b);
      EXPECT_EQ(limit[1], scan.m_LinearLimit.g);
      EXPECT_EQ(limit[2], scan.m_LinearLimit.r);
      // The best bin lies past the gap.
      if (job.histogram)
        someBinAbove3 = someBinAbove3 || scan.m_LinearLimit.g >= 4095 / 2 + 13 * (4095 - 4095 / 2) / 16;
    }
    scan.SetSrc(nullptr);
    grid.SetSrc(nullptr);
  }
  EXPECT_TRUE(someGains) << "every colour measured in some job";
  EXPECT_TRUE(someBinAbove3) << "a histogram bin past a gap within the reference ratio";
}

}  // namespace

namespace {

// The results of one scan stage after its opens.
struct ScanResults {
  std::vector<int16_t> statuses;
  _VEKZPIXEL64 maxValue{0, 0, 0, 0}, limit{0, 0, 0, 0};
  bool hasMax = false, hasGain = false;
  double gains[3] = {0, 0, 0};
  std::vector<unsigned char> rows;
};

ScanResults ScanThrough(VekEImageServer* above, bool whileFilling, const std::vector<VekZRect>& opens, int32_t bytes,
                        VekEImageServer* importFrom, bool vectorRows = true, bool registerRows = true) {
  VekEISFilterScanMax scan;
  scan.m_bScanWhileFilling = whileFilling;
  scan.m_bVectorRows = vectorRows;
  scan.m_bRegisterRows = registerRows;
  EXPECT_EQ(0, scan.SetSrc(above));
  if (importFrom != nullptr) scan.ImportCache(importFrom, 0);
  ScanResults got;
  for (const VekZRect& rect : opens) got.statuses.push_back(ReadStageBytes(&scan, rect, bytes, &got.rows));
  got.maxValue = scan.m_MaxValue;
  got.limit = scan.m_LinearLimit;
  got.hasMax = scan.m_bHasMaxValue;
  got.hasGain = scan.m_bHasRGain;
  got.gains[0] = scan.m_HoneycombRGainR;
  got.gains[1] = scan.m_HoneycombRGainB;
  got.gains[2] = scan.m_HoneycombRGainG;
  scan.SetSrc(nullptr);
  return got;
}

}  // namespace

// The scan that rides along the fill gives the results of the scan of the cached copy: both
// formats and methods, the four Bayer addresses and one without colour, mosaics straight and
// behind the grid conversion, valid rectangles inside the image's, and a cache that holds the
// image before its first open (taken over from another cache: then no fill passes the rows
// and the cached copy is read after all); a later open scans nothing. The rows out are the
// same with the cache's kept block rows asking for their next block in step and whole.
TEST_F(ScanMax, ScanAlongTheFillEqualsTheScanOfTheCache) {
  struct Case {
    int32_t format, layout, address;
    bool histogram;
    bool imported;  // the cache holds the image before the scan's first open
    bool inset;     // a valid rectangle inside the image's
  };
  const Case cases[] = {
      {17, 1, 0, false, false, false}, {17, 1, 3, false, false, true}, {17, 2, 1, false, false, false},
      {17, 2, 6, false, false, false}, {47, 2, 0, false, false, true}, {47, 2, 2, true, false, false},
      {47, 3, 3, true, false, true},   {47, 2, 1, false, true, false}, {17, 1, 2, false, true, true},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n);
    VekZObjContainer<VekEImageServer> holder(new ScanSourceForTests(VekZRect(0, 0, 29, 17), c.format, c.layout));
    auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
    src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
    src->m_ColorAddress = c.address;
    if (c.inset) src->m_ValidRect = VekZRect(3, 1, 26, 15);
    std::mt19937 random(static_cast<uint32_t>(70 + n));
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 29; ++x) {
        // S over the whole range, R near S / 16 (within the scan's tolerance or not).
        const uint16_t s = static_cast<uint16_t>(random() % 4200);
        if (c.format == 17) {
          src->Sample(x, y) = s;
        } else {
          auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
          // Bands of rows low, middle and high in the range, each smooth along its row.
          const uint32_t band[3] = {3700, 1800, 2300};
          p->value = static_cast<uint16_t>(band[y % 3] + random() % 30 + (random() % 40 == 0 ? 500 : 0));
          p->R = static_cast<uint16_t>(p->value / (15 + (x + y) % 3 / 2) + random() % 2);
          p->F = static_cast<uint16_t>(random());
        }
      }
    VekEISFilterH2S45 grid;
    VekEImageServer* above = src;
    if (c.layout != 1) {
      ASSERT_EQ(0, grid.SetSrc(src));
      above = &grid;
    }
    const VekZRect whole = above->GetImageRect();
    const std::vector<VekZRect> opens = {whole, VekZRect(whole.left, whole.top + 3, whole.right, whole.top + 9)};
    // A cache stage that has read the image, for the scans to take its content over.
    VekEImageServerFilterCache prior;
    ASSERT_EQ(0, prior.SetSrc(above));
    if (c.imported) {
      std::vector<unsigned char> bytes;
      ASSERT_EQ(0, ReadStageBytes(&prior, whole, src->m_Bytes, &bytes));
    }
    VekZGlobalFlags::m_bSupportScanMaxSR = c.histogram ? 1 : 0;
    const ScanResults plain = ScanThrough(above, false, opens, src->m_Bytes, c.imported ? &prior : nullptr);
    const ScanResults along = ScanThrough(above, true, opens, src->m_Bytes, c.imported ? &prior : nullptr);
    // The rows out with the cache's kept block rows asking for the whole next block before each
    // block's copy, the former form.
    const uint8_t inStep = VekZTccbPixelsIO::m_sStagePrefetchInStep;
    VekZTccbPixelsIO::m_sStagePrefetchInStep = 0;
    const ScanResults wholeAhead = ScanThrough(above, true, opens, src->m_Bytes, c.imported ? &prior : nullptr);
    VekZTccbPixelsIO::m_sStagePrefetchInStep = inStep;
    prior.SetSrc(nullptr);
    VekZGlobalFlags::m_bSupportScanMaxSR = 0;
    EXPECT_EQ(plain.statuses, along.statuses);
    EXPECT_EQ(0, along.statuses.front());
    EXPECT_EQ(c.format == 17, along.hasMax);
    EXPECT_EQ(c.format == 47, along.hasGain);
    EXPECT_EQ(plain.hasMax, along.hasMax);
    EXPECT_EQ(plain.hasGain, along.hasGain);
    for (const auto& [a, b] : {std::pair{plain.maxValue, along.maxValue}, std::pair{plain.limit, along.limit}}) {
      EXPECT_EQ(a.b, b.b);
      EXPECT_EQ(a.g, b.g);
      EXPECT_EQ(a.r, b.r);
      EXPECT_EQ(a.a, b.a);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(plain.gains[k], along.gains[k]) << "gain " << k;
    if (c.address < 4) {
      if (c.format == 47 && !c.histogram) {
        EXPECT_GT(along.gains[2], 0.0) << "a green ratio was measured";
      }
      if (c.format == 17) {
        EXPECT_GT(along.maxValue.g, 0) << "a green maximum was measured";
      }
    }
    EXPECT_EQ(plain.rows, along.rows);
    EXPECT_EQ(along.statuses, wholeAhead.statuses);
    EXPECT_EQ(along.rows, wholeAhead.rows);
    grid.SetSrc(nullptr);
  }
}

// Both forms of the rows' vector loops give the results of the loops a column at a time:
// maxima of mosaics straight and behind the grid, whose rows leave every remainder of the
// forty-eight-column blocks; plain sums of dual-sample grids whose pairs two apart straddle
// each threshold (the lower and upper S limits, the high S, the S and R tolerances; the
// colours' ratios differ, so that a pixel summed into its neighbour's colour shows), at maxima
// of 4095 and 65535, over spans of every length around the sixteen-pixel steps and long ones
// whose partners come from the next step, and the histogram method, which keeps its loop;
// addresses without colour find nothing either way. The first open may cover part of the image
// or stick out past its corner: the scan still sees the whole image.
TEST_F(ScanMax, VectorRowsEqualTheColumnLoops) {
  struct Case {
    int32_t format, layout, width, height, address;
    uint16_t max;
    bool histogram;
    int32_t open;     // 0 the image, 1 its top left quarter, 2 past its bottom right corner
    bool belowHigh;   // no S above the high level: the ratios come from the plain sums
  };
  const Case cases[] = {
      {17, 1, 5, 4, 0, 4095, false},    {17, 1, 53, 3, 1, 4095, false},   {17, 1, 54, 5, 3, 65535, false},
      {17, 1, 101, 6, 2, 65535, false}, {17, 1, 152, 4, 0, 65535, false}, {17, 1, 100, 4, 6, 65535, false},
      {17, 2, 60, 20, 1, 65535, false}, {47, 2, 29, 17, 0, 4095, false},  {47, 2, 100, 40, 1, 4095, false},
      {47, 3, 131, 61, 3, 65535, false}, {47, 2, 66, 33, 2, 65535, false}, {47, 2, 64, 30, 5, 4095, false},
      {47, 2, 90, 44, 0, 4095, true},     {17, 1, 250, 7, 1, 65535, false, 1}, {17, 2, 97, 30, 3, 4095, false, 2},
      {47, 2, 211, 23, 0, 65535, false, 1}, {47, 3, 157, 70, 2, 4095, false, 2}, {47, 2, 240, 9, 3, 4095, false},
      {47, 2, 200, 30, 0, 4095, false, 0, true},  {47, 3, 131, 40, 1, 65535, false, 2, true},
  };
  bool someGains = false;
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "case " << n << ": format " << c.format << ", " << c.width << " x "
                                    << c.height << ", address " << c.address);
    VekZObjContainer<VekEImageServer> holder(
        new ScanSourceForTests(VekZRect(0, 0, c.width, c.height), c.format, c.layout));
    auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
    src->m_Max = _VEKZPIXEL64{c.max, c.max, c.max, 65535};
    src->m_ColorAddress = c.address;
    VekEISFilterH2S45 grid;
    VekEImageServer* above = src;
    if (c.layout != 1) {
      ASSERT_EQ(0, grid.SetSrc(src));
      above = &grid;
    }
    std::mt19937 random(static_cast<uint32_t>(400 + n));
    const auto pick = [&](std::initializer_list<int32_t> values) { return values.begin()[random() % values.size()]; };
    if (c.format == 17) {
      // A dark field with peaks, and runs of three bright samples of a colour.
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          src->Sample(x, y) = static_cast<uint16_t>(random() % 9 == 0 ? random() % (c.max + 1u) : random() % 1000);
      for (int32_t y = 0; y < c.height; ++y) {
        const int32_t x = static_cast<int32_t>(random() % static_cast<uint32_t>(c.width));
        const uint16_t v = static_cast<uint16_t>(random() % (c.max + 1u));
        for (int32_t k = -2; k <= 2; k += 2)
          if (x + k >= 0 && x + k < c.width) src->Sample(x + k, y) = v;
      }
    } else {
      // Bases at the thresholds, S moved by small steps or by the tolerance, R by the colour's
      // ratio moved likewise; a block of four grid columns shares its base.
      const int32_t M = c.max, dS = M / 64, dR = M / 1024;
      const int32_t highBases[] = {M / 8 - 4, M / 8, 7 * M / 8 - 4, 7 * M / 8, M - 8, M - 3, M, M / 2, M / 3};
      const int32_t lowBases[] = {M / 8 - 4, M / 8, M / 8 + 3, M / 4, M / 3, M / 2, 2 * M / 3, 3 * M / 4, M / 5};
      const int32_t* bases = c.belowHigh ? lowBases : highBases;
      const VekZRect gridRect = grid.GetImageRect();
      const _VEKZRECT internal = grid.GetImageRectInternal();
      const int32_t gridAddress = static_cast<int32_t>(grid.GetColorAddress());
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x) {
          const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(x, 2 * y + (x & 1), internal);
          const int32_t code = gridAddress ^ ((((g.y - gridRect.top) & 1) << 1) | ((g.x - gridRect.left) & 1));
          const int32_t base = bases[static_cast<size_t>(((g.x - gridRect.left) / 4 + 3 * g.y) % 9 + 9) % 9];
          const int32_t s = std::clamp(base + pick({0, 1, 2, 3, dS, dS + 1, dS + 2}), 0, 65535);
          const double ratio = code == 0 ? 17.6 : (code == 3 ? 14.4 : 16.0);
          const int32_t r = std::clamp(static_cast<int32_t>(s / ratio) + pick({0, 0, 1, dR, dR + 1}), 0, 65535);
          auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
          p->value = static_cast<uint16_t>(s);
          p->R = static_cast<uint16_t>(r);
          p->F = static_cast<uint16_t>(random());
        }
    }
    VekZGlobalFlags::m_bSupportScanMaxSR = c.histogram ? 1 : 0;
    const VekZRect image = above->GetImageRect();
    std::vector<VekZRect> opens = {image};
    if (c.open == 1) opens.insert(opens.begin(), VekZRect(image.left, image.top, image.left + image.Width() / 2,
                                                          image.top + image.Height() / 2));
    if (c.open == 2)
      opens.insert(opens.begin(), VekZRect(image.left + image.Width() / 3, image.top + image.Height() / 2,
                                           image.right + 5, image.bottom + 3));
    const ScanResults former = ScanThrough(above, true, opens, src->m_Bytes, nullptr, false);
    const ScanResults formerVector = ScanThrough(above, true, opens, src->m_Bytes, nullptr, true, false);
    const ScanResults vector = ScanThrough(above, true, opens, src->m_Bytes, nullptr, true, true);
    VekZGlobalFlags::m_bSupportScanMaxSR = 0;
    EXPECT_EQ(std::vector<int16_t>(opens.size(), 0), vector.statuses);
    EXPECT_EQ(c.format == 17, vector.hasMax);
    EXPECT_EQ(c.format == 47, vector.hasGain);
    for (const ScanResults* other : {&former, &formerVector}) {
      SCOPED_TRACE(other == &former ? "against the column loops" : "against the former vector loops");
      EXPECT_EQ(other->statuses, vector.statuses);
      EXPECT_EQ(other->hasMax, vector.hasMax);
      EXPECT_EQ(other->hasGain, vector.hasGain);
      EXPECT_EQ(other->maxValue.b, vector.maxValue.b);
      EXPECT_EQ(other->maxValue.g, vector.maxValue.g);
      EXPECT_EQ(other->maxValue.r, vector.maxValue.r);
      EXPECT_EQ(other->limit.b, vector.limit.b);
      EXPECT_EQ(other->limit.g, vector.limit.g);
      EXPECT_EQ(other->limit.r, vector.limit.r);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(other->gains[k], vector.gains[k]) << "gain " << k;
      EXPECT_EQ(other->rows, vector.rows);
    }
    if (c.format == 17 && c.address < 4) {
      EXPECT_GT(vector.maxValue.g, 0) << "a green maximum was measured";
    }
    if (c.format == 47 && c.address < 4 && !c.histogram) {
      EXPECT_GT(vector.gains[2], 0.0) << "a green ratio was measured";
      someGains = someGains || (vector.gains[0] > 0 && vector.gains[1] > 0);
    }
    grid.SetSrc(nullptr);
  }
  EXPECT_TRUE(someGains) << "red and blue measured in some case";
}
