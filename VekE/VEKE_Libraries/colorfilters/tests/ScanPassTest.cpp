// Scan passes: the open/line/close protocol with its hooks, DoScan's rectangles, cancel and
// failures, and the filter scans that feed a line filter's statistics pass (a recording filter,
// and the CMY filter with its automatic-correction block).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISScan.h"
#include "VekEISScanF.h"
#include "VekFBase.h"
#include "VekFCMY3.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// A scan that records its hooks and the lines it saw, and can fail at one line or at start.
class RecordingScan : public VekEISScan {
 public:
  int32_t GetObjectType() const override { return 5999; }
  int16_t StartScanning(_VEKZRECT rect, PF format) override {
    ++m_Starts;
    m_StartRect = rect;
    m_StartFormat = format;
    return m_StartStatus;
  }
  int16_t ScanningLine(const void* line, _VEKZRECT rect, int32_t y, PF format) override {
    m_Ys.push_back(y);
    const size_t bytes = static_cast<size_t>(rect.right - rect.left) * GetPixelBytes();
    const auto* p = static_cast<const unsigned char*>(line);
    m_Lines.insert(m_Lines.end(), p, p + bytes);
    return y == m_FailAt ? int16_t{-21} : int16_t{0};
  }
  int16_t EndScanning(_VEKZRECT, PF) override {
    ++m_Ends;
    return -5;  // never reported
  }
  int32_t m_Starts = 0, m_Ends = 0;
  _VEKZRECT m_StartRect{};
  PF m_StartFormat{};
  int16_t m_StartStatus = 0;
  int32_t m_FailAt = INT32_MIN;
  std::vector<int32_t> m_Ys;
  std::vector<unsigned char> m_Lines;
};

// The source's pixels of a rectangle inside it, row by row.
std::vector<unsigned char> SourcePixels(const MemorySourceForTests& src, const _VEKZRECT& r) {
  std::vector<unsigned char> out;
  const int32_t bytes = src.GetPixelBytes();
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) out.insert(out.end(), src.PixelAt(x, y), src.PixelAt(x, y) + bytes);
  return out;
}

struct ScanCase {
  const char* name;
  bool hasRect;
  _VEKZRECT rect;
  bool cancel;
  int32_t scanFailAt;    // ScanningLine fails on this y
  int32_t sourceFailAt;  // the source fails on this y
  int16_t status;
  int32_t lines;  // lines the hook saw
};

// DoScan's paths, each against the source's pixels and counts: the valid rectangle, an explicit
// rectangle, an empty one (opened and closed, no line), zero width (-1 after open and close),
// cancel from the start (1, no line), a failing hook and a failing source line.
TEST(ScanPass, DoScanPaths) {
  MemorySourceForTests src(VekZRect(2, 3, 14, 11), VekEImageTypeDefine::PF_64);
  src.FillPattern(7);
  const ScanCase cases[] = {
      {"valid rect", false, {}, false, INT32_MIN, INT32_MIN, 0, 8},
      {"explicit rect", true, {4, 5, 9, 9}, false, INT32_MIN, INT32_MIN, 0, 4},
      {"empty rect", true, {4, 6, 9, 6}, false, INT32_MIN, INT32_MIN, 0, 0},
      {"zero width", true, {4, 5, 4, 9}, false, INT32_MIN, INT32_MIN, -1, 0},
      {"cancel", false, {}, true, INT32_MIN, INT32_MIN, 1, 0},
      {"hook fails", false, {}, false, 6, INT32_MIN, -21, 4},
      {"source fails", false, {}, false, INT32_MIN, 8, -7, 5},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingScan scan;
    ASSERT_EQ(0, scan.SetSrc(&src));
    src.m_Opens = src.m_Closes = src.m_Lines = 0;
    src.m_FailAt = c.sourceFailAt;
    scan.m_FailAt = c.scanFailAt;
    RecordingProgressForTests progress;
    progress.SetCancel(c.cancel ? 1 : 0);
    EXPECT_EQ(c.status, scan.DoScan(c.hasRect ? &c.rect : nullptr, &progress));
    const _VEKZRECT r = c.hasRect ? c.rect : _VEKZRECT{2, 3, 14, 11};
    EXPECT_EQ(1, scan.m_Starts);
    EXPECT_EQ(1, scan.m_Ends);
    EXPECT_EQ(0, std::memcmp(&r, &scan.m_StartRect, sizeof r));
    EXPECT_EQ(VekEImageTypeDefine::PF_64, scan.m_StartFormat);
    EXPECT_EQ(src.m_Opens, src.m_Closes);
    ASSERT_EQ(static_cast<size_t>(c.lines), scan.m_Ys.size());
    for (int32_t i = 0; i < c.lines; ++i) EXPECT_EQ(r.top + i, scan.m_Ys[i]);
    if (c.status == 0) {
      EXPECT_EQ(SourcePixels(src, r), scan.m_Lines);
      EXPECT_EQ(c.lines, src.m_Lines);
    }
    if (c.scanFailAt != INT32_MIN) {
      EXPECT_EQ(c.lines, src.m_Lines);  // nothing after the failing line
    }
    if (c.cancel) {
      EXPECT_EQ(0, src.m_Lines);
    }
    // The stage is idle again: a second scan of the valid rectangle works.
    src.m_FailAt = INT32_MIN;
    scan.m_FailAt = INT32_MIN;
    scan.m_Ys.clear();
    scan.m_Lines.clear();
    EXPECT_EQ(0, scan.DoScan(nullptr, nullptr));
    EXPECT_EQ(8u, scan.m_Ys.size());
  }
  src.m_FailAt = INT32_MIN;
}

// A failing StartScanning opens nothing; a caller may drive the scan line by line itself, and the
// line address follows only successful lines.
TEST(ScanPass, HooksAndDirectProtocol) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_32);
  src.FillPattern(3);
  RecordingScan scan;
  ASSERT_EQ(0, scan.SetSrc(&src));
  scan.m_StartStatus = -9;
  EXPECT_EQ(-9, scan.DoScan(nullptr, nullptr));
  EXPECT_EQ(0, src.m_Opens);
  EXPECT_EQ(0, scan.m_Ends);
  EXPECT_EQ(0, src.m_Lines);

  scan.m_StartStatus = 0;
  const _VEKZRECT r{1, 1, 5, 4};
  ASSERT_EQ(0, scan.OpenSequentialRead(&r, nullptr));
  std::vector<unsigned char> line(4 * 4);
  EXPECT_EQ(0, scan.GetLine(line.data()));
  src.m_FailAt = 2;
  EXPECT_EQ(-7, scan.GetLine(line.data()));
  src.m_FailAt = INT32_MIN;
  EXPECT_EQ(0, scan.CloseSequentialRead());
  EXPECT_EQ((std::vector<int32_t>{1}), scan.m_Ys);
  EXPECT_EQ(2, scan.m_ScanLine);
  EXPECT_EQ(1, scan.m_Ends);
}

// A line filter that records what the scan handed it and pulls its lines through the callback.
class RecordingLineFilter : public VekFBase {
 public:
  int16_t Init(_VekFInfo*) override {
    m_Calls += "I";
    return m_InitStatus;
  }
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override {
    m_Calls += "S";
    m_Info = *src;
    m_Param = param;
    m_Option = option;
    std::vector<unsigned char> line(static_cast<size_t>(src->width) * src->bits / 8);
    for (int32_t y = 0; y < src->height; ++y) {
      const int16_t st = func(context, line.data());
      if (st != 0) return st;
      m_Lines.insert(m_Lines.end(), line.begin(), line.end());
    }
    return m_ScanStatus;
  }
  int16_t MakeDefaultParam(void*) override { return 0; }
  int16_t Open(const _VekFImageInfo*, _VekFImageInfo*, VekFGetLineFunc, void*) override { return 0; }
  int16_t GetLine(void*, void*) override { return 0; }
  int16_t Close() override {
    m_Calls += "C";
    return -3;
  }
  int16_t End() override {
    m_Calls += "E";
    return 0;
  }
  int16_t IsSupportedPixelBits(int32_t bits) override { return bits == m_Bits ? 0 : VEKF_ERR_PIXEL_BITS; }

  int32_t m_Bits = 64;
  int16_t m_InitStatus = 0, m_ScanStatus = 0;
  std::string m_Calls;
  _VekFImageInfo m_Info{};
  void* m_Param = nullptr;
  int32_t m_Option = 0;
  std::vector<unsigned char> m_Lines;
};

// A filter scan whose hook counts the lines that pass.
class CountingScanF : public VekEISScanF {
 public:
  int16_t ScanningLine(const void*, _VEKZRECT, int32_t, PF) override {
    ++m_Hooked;
    return 0;
  }
  int32_t m_Hooked = 0;
};

// The filter's record, its line pulls through the hook, the call order, the statuses of Init and
// Scan, and the sources and filters refused by pixel bits.
TEST(ScanPass, FilterScan) {
  MemorySourceForTests src(VekZRect(10, 20, 22, 29), VekEImageTypeDefine::PF_64);
  src.FillPattern(11);
  RecordingLineFilter filter;
  int param = 0;
  {
    CountingScanF scan;
    EXPECT_EQ(5010, scan.GetObjectType());
    EXPECT_STREQ("VekEISScanF", scan.GetClassNameString());
    ASSERT_EQ(0, scan.SetSrc(&src));
    EXPECT_EQ(-1, scan.DoScan(nullptr, nullptr));  // no filter yet
    EXPECT_EQ(0, src.m_Opens);
    ASSERT_EQ(0, scan.SetFilter(&filter, &param));
    const _VEKZRECT r{12, 22, 19, 27};
    for (const _VEKZRECT* rect : {static_cast<const _VEKZRECT*>(nullptr), &r}) {
      filter.m_Calls.clear();
      filter.m_Lines.clear();
      scan.m_Hooked = 0;
      EXPECT_EQ(0, scan.DoScan(rect, nullptr));
      const _VEKZRECT want = rect != nullptr ? r : _VEKZRECT{10, 20, 22, 29};
      EXPECT_EQ("ISCE", filter.m_Calls);
      EXPECT_EQ(10, filter.m_Info.left);
      EXPECT_EQ(20, filter.m_Info.top);
      EXPECT_EQ(want.right - want.left, filter.m_Info.width);
      EXPECT_EQ(want.bottom - want.top, filter.m_Info.height);
      EXPECT_EQ(64, filter.m_Info.bits);
      EXPECT_EQ(12, filter.m_Info.image_width);
      EXPECT_EQ(9, filter.m_Info.image_height);
      EXPECT_EQ(0, filter.m_Info.alpha);
      EXPECT_EQ(&param, filter.m_Param);
      EXPECT_EQ(1, filter.m_Option);
      EXPECT_EQ(SourcePixels(src, want), filter.m_Lines);
      EXPECT_EQ(want.bottom - want.top, scan.m_Hooked);
      EXPECT_EQ(src.m_Opens, src.m_Closes);
    }
    filter.m_Calls.clear();
    filter.m_InitStatus = -30005;
    EXPECT_EQ(-30005, scan.DoScan(nullptr, nullptr));
    EXPECT_EQ("ICE", filter.m_Calls);
    filter.m_InitStatus = 0;
    filter.m_ScanStatus = -30003;
    EXPECT_EQ(-30003, scan.DoScan(nullptr, nullptr));
    filter.m_ScanStatus = 0;

    // A filter for other bits is refused silently; the previous one stays.
    RecordingLineFilter other;
    other.m_Bits = 48;
    EXPECT_EQ(0, scan.SetFilter(&other, nullptr));
    EXPECT_EQ(&filter, scan.m_pLineFilter);
    EXPECT_EQ(&param, scan.m_pFilterParam);
  }
  {
    // A source of other bits is refused with the filter's status and not linked.
    CountingScanF scan;
    ASSERT_EQ(0, scan.SetFilter(&filter, nullptr));
    MemorySourceForTests narrow(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
    EXPECT_EQ(VEKF_ERR_PIXEL_BITS, scan.SetSrc(&narrow));
    EXPECT_EQ(nullptr, scan.GetSrc());
    EXPECT_EQ(0, scan.SetSrc(&src));
  }
  EXPECT_EQ(-1, VekEISScanF::GetLineFunc(nullptr, nullptr));
}

// The CMY scan hands its control block to the filter after Init (which resets the filter's
// limits), so that the pass runs under the caller's limits; without a block the defaults hold.
TEST(ScanPass, CmyScanHandsTheControlBlock) {
  MemorySourceForTests src(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_64);
  src.FillPattern(5);
  VekFCMY3 filter;
  ASSERT_EQ(0, filter.Init(nullptr));
  _VekFCMYAutoCorrectControl3 defaults{};
  ASSERT_EQ(0, filter.GetAutoCorrectControl(&defaults));
  filter.End();

  _VekFCMYAutoCorrectControl3 control = defaults;
  control.min_spread = 5;
  control.bright_gain = 100;
  control.color_gain = 0;

  std::vector<unsigned char> withBlock(VekFCMY3::kParamBytes), withoutBlock(VekFCMY3::kParamBytes);
  {
    VekEISScanFCMY3 scan;
    EXPECT_EQ(5010, scan.GetObjectType());
    ASSERT_EQ(0, scan.SetSrc(&src));
    ASSERT_EQ(0, scan.SetFilter(&filter, withoutBlock.data()));
    EXPECT_EQ(0, scan.DoScan(nullptr, nullptr));
    _VekFCMYAutoCorrectControl3 used{};
    filter.GetAutoCorrectControl(&used);
    EXPECT_EQ(0, std::memcmp(&used, &defaults, sizeof used));
  }
  {
    VekEISScanFCMY3 scan;
    ASSERT_EQ(0, scan.SetSrc(&src));
    ASSERT_EQ(0, scan.SetFilter(&filter, withBlock.data()));
    EXPECT_EQ(0, scan.SetAutoCorrectControl(&control));
    EXPECT_EQ(0, scan.DoScan(nullptr, nullptr));
    _VekFCMYAutoCorrectControl3 used{};
    filter.GetAutoCorrectControl(&used);
    EXPECT_EQ(0, std::memcmp(&used, &control, sizeof used));
  }
  EXPECT_EQ(src.m_Opens, src.m_Closes);
}

}  // namespace
