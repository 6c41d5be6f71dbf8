// The filter base: the source's description, the read rectangle clipped to the source, the
// region handed to the source, the source holder, the read lock and the pixel trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilter.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZStringEx2.h"
#include "VekZTiffExif.h"

namespace {

// The pass-through filter every chain test uses.
class PassFilterForTests : public VekEImageServerFilter {
 public:
  // The type number comes from a field so that a test can move one filter across the limits of the
  // range that Cast accepts; the default 3615 lies inside it.
  int32_t GetObjectType() const override { return m_Type; }
  int32_t m_Type = 3615;
};

// A source that answers a cache key and records the region it was handed.
class KeyedSourceForTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  // Answers 0 without touching the three pointers, so tests may pass nulls. The counter is mutable
  // because the method is const.
  int16_t GetCacheManKey(VekZCacheManKey*, VekZCacheManKey*, VekZRect*) const override {
    ++m_KeyAsked;
    return 0;
  }
  // A null region is recorded as -1 points, which keeps it apart from a region that has no points.
  // The rectangle is left as it was on null, and the call still goes on to the server so that the
  // region really takes effect.
  int16_t SetAccessRegion(const VekERegion* region) override {
    ++m_RegionsSet;
    m_LastRegionPoints = region != nullptr ? region->GetPointCount() : -1;
    if (region != nullptr) m_LastRegionRect = region->GetIncludeRect();
    return VekEImageServer::SetAccessRegion(region);
  }
  mutable int32_t m_KeyAsked = 0;
  int32_t m_RegionsSet = 0;
  int32_t m_LastRegionPoints = 0;
  _VEKZRECT m_LastRegionRect{0, 0, 0, 0};
};

// The points are inserted in the order given, so the list has to walk around the outline.
VekERegion FilterRegionOf(std::initializer_list<_VEKZVECTOR2> points) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : points) polygon.InsBottom(p);
  VekERegion region;
  region.Set(&polygon);
  return region;
}

class ImageServerFilterTest : public ServerEnvForTests {};

// A source that counts its deletions.
class FilterCountedSource : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  // The counter is static because it is read after the object is gone. Nothing resets it, so a
  // test comparing absolute values relies on no FilterCountedSource having been deleted before it.
  ~FilterCountedSource() override { ++s_Gone; }
  static inline int s_Gone = 0;
};

// The neutral answers differ by getter: the pixel format is 0, while bits and bytes per pixel are
// -1 and the CFA layout is 1. A caller can't test for one common "no source" value.
TEST(ImageServerFilterAlone, WithoutSourceEverythingIsNeutral) {
  PassFilterForTests filter;
  EXPECT_EQ(filter.GetPixelFormat(), 0);
  EXPECT_EQ(filter.GetPixelBits(), -1);
  EXPECT_EQ(filter.GetPixelBytes(), -1);
  EXPECT_EQ(filter.GetCFALayout(), 1);
  EXPECT_EQ(filter.GetAspectType(), 0);
  EXPECT_EQ(filter.GetColorAddress(), 0);
  EXPECT_TRUE(filter.GetImageRect().IsEmpty());
  EXPECT_TRUE(filter.GetImageValidRect().IsEmpty());
  EXPECT_EQ(filter.GetPixelMaxValue().b, 0);
  EXPECT_EQ(filter.GetImageInfoPtr(), nullptr);
  EXPECT_FALSE(filter.IsOverheadPartialGet());
  EXPECT_EQ(filter.OpenSequentialRead(nullptr, nullptr), -1);
  EXPECT_EQ(filter.m_ReadLock.GetCount(), 0);  // the lock was not taken
  EXPECT_EQ(filter.GetLine(nullptr), -1);
  EXPECT_EQ(filter.CloseSequentialRead(), -1);
  EXPECT_EQ(filter.SetAccessRegionToSrc(0, 0), -1);
  EXPECT_EQ(filter.GetCacheManKeyFromSrc(nullptr, nullptr, nullptr), -1);
  VekZObjContainer<VekEImageServer> holder;
  EXPECT_EQ(filter.GetSrcISContainer(&holder), -1);
  EXPECT_EQ(filter.GetSrcISContainer(nullptr), -1);
}

// Cast decides by the type number and not by the C++ class: the same object is accepted or refused
// as m_Type changes. Both ends of the range, 3000 and 5999, belong to it.
TEST(ImageServerFilterAlone, CastByObjectType) {
  PassFilterForTests filter;
  const struct {
    int32_t type;
    bool cast;
  } cases[] = {{2999, false}, {3000, true}, {5999, true}, {6000, false}};
  for (const auto& c : cases) {
    filter.m_Type = c.type;
    EXPECT_EQ(VekEImageServerFilter::Cast(&filter) != nullptr, c.cast) << c.type;
    EXPECT_EQ(VekEImageServerFilter::Cast(static_cast<const VekEImageServer*>(&filter)) != nullptr, c.cast);
  }
  // A null pointer is answered with null and its type number is never asked for. The static_cast
  // chooses between the const and the non-const overload.
  EXPECT_EQ(VekEImageServerFilter::Cast(static_cast<VekEImageServer*>(nullptr)), nullptr);
}

TEST_F(ImageServerFilterTest, DescriptionComesFromTheSource) {
  MemorySourceForTests source(VekZRect(2, 3, 20, 30), VekEImageTypeDefine::PF_48);
  // An uneven maximum such as 4087 can't be mistaken for the full range of a format, so seeing it
  // in the filter shows that it was fetched from the source.
  source.m_Max = {4087, 4087, 4087, 0};
  PassFilterForTests filter;
  ASSERT_EQ(filter.SetSrc(&source), 0);
  EXPECT_EQ(filter.GetPixelFormat(), 48);
  EXPECT_EQ(filter.GetPixelBytes(), 6);
  EXPECT_EQ(filter.GetImageRect(), source.GetImageRect());
  EXPECT_EQ(filter.GetPixelMaxValue().g, 4087);
  EXPECT_EQ(filter.GetImageInfoPtr(), source.GetImageInfoPtr());
  // A filter takes no record of its own: the call is refused with -1 and the source's record
  // remains the one it hands out.
  VekEImageInfo other;
  EXPECT_EQ(filter.SetImageInfo(&other), -1);
  EXPECT_EQ(filter.GetImageInfoPtr(), source.GetImageInfoPtr());

  // Mapping: the source's until this filter's own is set.
  source.SetMappingToOrgResolution(VekZMapping2(2.0, _VEKZVECTOR2{1, 1}));
  EXPECT_EQ(filter.GetMappingToOrgResolution().GetFactor(), 2.0);
  // The filter's own mapping must be set after the first check, because from here on it hides the
  // source's: factor 4.0 is answered although the source still has 2.0.
  filter.SetMappingToOrgResolution(VekZMapping2(4.0, _VEKZVECTOR2{0, 0}));
  EXPECT_EQ(filter.GetMappingToOrgResolution().GetFactor(), 4.0);

  // The base mappings hand fractions through unchanged, unlike those of the block filter base,
  // which round to whole pixels (3.5 becomes 4.0 there).
  const _VEKZVECTOR2 p{1.5, -2.25};
  EXPECT_EQ(filter.CnvSrc2Dst(p).x, 1.5);
  EXPECT_EQ(filter.CnvDst2Src(p).y, -2.25);
}

// A record that counts the copies made of it.
class CountedInfoForTests : public VekEImageInfo {
 public:
  using VekEImageInfo::operator=;
  // The copy is a plain VekEImageInfo, so copying a copy isn't counted; m_Copies holds just the
  // copies taken directly from this prototype. Null is returned when memory runs out.
  VekEImageInfo* Dup() const override {
    ++m_Copies;
    return new (std::nothrow) VekEImageInfo(*this);
  }
  mutable int m_Copies = 0;
};

// A filter's record is its source's: a filter copies no prototype record of its own (with the
// switch off one, as before) and reads and refuses records alike either way; a source copies
// the prototype.
TEST_F(ImageServerFilterTest, FiltersCopyNoPrototypeRecord) {
  // The prototype must be installed before any server is built, since the copy is taken during
  // construction.
  CountedInfoForTests prototype;
  // The quality 61 serves as a mark: a record that answers 61 descends from this prototype.
  prototype.SetJpegQualityValue(61);
  VekEHostServices::SetImageInfoPrototype(&prototype);
  VekZTiffExif exifPrototype;
  VekEHostServices::SetTiffExifPrototype(&exifPrototype);
  const struct {
    bool on;
    int filterCopies;
  } cases[] = {{true, 0}, {false, 1}};
  for (const auto& c : cases) {
    // The switch is set and the count cleared before the source is built, because construction is
    // what reads the one and raises the other.
    VekEImageServer::s_bFiltersCopyNoRecord.store(c.on);
    prototype.m_Copies = 0;
    MemorySourceForTests source(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_48);
    // The source takes its one copy whichever way the switch stands; this is the base that the
    // filter's copies are added to below.
    EXPECT_EQ(prototype.m_Copies, 1) << c.on;
    ASSERT_NE(source.GetImageInfoPtr(), nullptr);
    EXPECT_EQ(source.GetImageInfoPtr()->GetJpegQualityValue(), 61);
    {
      PassFilterForTests filter;
      // With the switch on the count stays at 1 + 0 = 1, with it off the filter's copy makes it 1
      // + 1 = 2.
      EXPECT_EQ(prototype.m_Copies, 1 + c.filterCopies) << c.on;
      // Even when the filter has copied a record of its own, it doesn't show it: without a source
      // the answer is null either way.
      EXPECT_EQ(filter.GetImageInfoPtr(), nullptr) << "no source, no record";
      // The filter's Exif object is its own: the prototype's copy either way.
      EXPECT_NE(filter.GetTiffExifPtr(), nullptr) << c.on;
      EXPECT_NE(filter.GetTiffExifPtr(), &exifPrototype);
      ASSERT_EQ(filter.SetSrc(&source), 0);
      EXPECT_EQ(filter.GetImageInfoPtr(), source.GetImageInfoPtr());
      VekEImageInfo other;
      EXPECT_EQ(filter.SetImageInfo(&other), -1);
      EXPECT_EQ(filter.SetImageInfo(nullptr), -1);
      EXPECT_EQ(filter.GetImageInfoPtr(), source.GetImageInfoPtr());
      EXPECT_EQ(filter.GetImageInfoPtr()->GetJpegQualityValue(), 61);
    }
  }
  // The switch and both prototypes are shared by the whole process. They are put back because the
  // two local prototypes end with this test, and later servers would otherwise copy from dead
  // objects.
  VekEImageServer::s_bFiltersCopyNoRecord.store(true);
  VekEHostServices::SetTiffExifPrototype(nullptr);
  VekEHostServices::SetImageInfoPrototype(&m_Prototype);
}

// The filter is opened 10 pixels beyond the source on each side, 120 by 120 against 100 by 100. It
// must deliver all 120 rows while asking the source only for what it has.
TEST_F(ImageServerFilterTest, RectangleReachingPastTheSource) {
  MemorySourceForTests source(VekZRect(0, 0, 100, 100), VekEImageTypeDefine::PF_32);
  source.FillPattern();
  PassFilterForTests filter;
  filter.SetSrc(&source);
  const _VEKZRECT wide{-10, -10, 110, 110};
  ASSERT_EQ(filter.OpenSequentialRead(&wide, nullptr), 0);
  // Two rectangles are kept apart: the source is opened with the clipped one, while the filter
  // goes on counting rows and columns by the one the caller asked for.
  EXPECT_EQ(source.m_LastOpen, VekZRect(0, 0, 100, 100));
  EXPECT_EQ(filter.GetFilteringRect(), wide);
  std::vector<unsigned char> line(120 * 4);
  for (int32_t y = -10; y < 110; ++y) {
    // The marker is written anew before each row, so a byte that the filter left alone can be told
    // from one that it wrote.
    std::memset(line.data(), 0xEE, line.size());
    ASSERT_EQ(filter.GetLine(line.data()), 0) << y;
    for (int32_t x = -10; x < 110; ++x) {
      // The buffer starts at the left edge of the requested rectangle, not of the source: column
      // -10 is at byte 0 and source column 0 at byte (0 + 10) * 4 = 40.
      const unsigned char* got = &line[(x + 10) * 4];
      if (y >= 0 && y < 100 && x >= 0 && x < 100) {
        ASSERT_EQ(std::memcmp(got, source.PixelAt(x, y), 4), 0) << x << "," << y;
      } else {
        ASSERT_EQ(got[0], 0xEE) << x << "," << y;  // the destination keeps what it held
      }
    }
  }
  // Rows outside the source advance the line address too: it starts at -10 and stands at -10 + 120
  // = 110 after the last row.
  EXPECT_EQ(filter.GetLineAddress(), 110);
  EXPECT_EQ(filter.CloseSequentialRead(), 0);
  EXPECT_EQ(source.m_Closes, 1);
  EXPECT_EQ(filter.m_ReadLock.GetCount(), 0);
}

// A rectangle that misses the source altogether isn't an error. The open succeeds, the 55 - 50 = 5
// rows answer 0 and write nothing, and since the source was not opened it must not be closed
// either.
TEST_F(ImageServerFilterTest, RectangleOutsideTheSourceOpensNothing) {
  MemorySourceForTests source(VekZRect(0, 0, 10, 10), VekEImageTypeDefine::PF_32);
  PassFilterForTests filter;
  filter.SetSrc(&source);
  const _VEKZRECT away{50, 50, 60, 55};
  ASSERT_EQ(filter.OpenSequentialRead(&away, nullptr), 0);
  unsigned char line[40];
  std::memset(line, 0x11, sizeof line);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(filter.GetLine(line), 0);
  EXPECT_EQ(line[0], 0x11);
  EXPECT_EQ(filter.CloseSequentialRead(), 0);
  EXPECT_EQ(source.m_Opens, 0);
  EXPECT_EQ(source.m_Closes, 0);
}

// The source fails at row 3. The four reads go: row 0 skipped by null, row 1 compared, row 2 read,
// row 3 failing with the source's own -7.
TEST_F(ImageServerFilterTest, NullLinesSkipAndFailuresStay) {
  MemorySourceForTests source(VekZRect(0, 0, 4, 6), VekEImageTypeDefine::PF_32);
  source.FillPattern();
  source.m_FailAt = 3;
  PassFilterForTests filter;
  filter.SetSrc(&source);
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(filter.GetLine(nullptr), 0);  // skips source line 0
  unsigned char line[16];
  EXPECT_EQ(filter.GetLine(line), 0);
  // The second read must bring row 1. Had the null line not been passed on to the source, row 0
  // would arrive here.
  EXPECT_EQ(std::memcmp(line, source.PixelAt(0, 1), 16), 0);
  EXPECT_EQ(filter.GetLine(line), 0);
  EXPECT_EQ(filter.GetLine(line), -7);
  // A failed read doesn't advance the line address, so it still names the row that failed.
  EXPECT_EQ(filter.GetLineAddress(), 3);
  // The close is due, and succeeds, even after a failed line; it is what ends the read that the
  // open began.
  EXPECT_EQ(filter.CloseSequentialRead(), 0);

  // INT32_MIN matches no row, which switches the failure off again.
  source.m_FailAt = INT32_MIN;
  class RefusingOpen : public MemorySourceForTests {
   public:
    using MemorySourceForTests::MemorySourceForTests;
    // Refuses before any base code runs, so the filter meets an open that fails with a code of its
    // own and has to undo what it did before the call.
    int16_t OpenSequentialRead(const _VEKZRECT*, VekZProgress*) override { return -5; }
  } refusing(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  filter.SetSrc(&refusing);
  EXPECT_EQ(filter.OpenSequentialRead(nullptr, nullptr), -5);
  // A failing open gives the caller nothing to close, so the filter must release the lock itself;
  // a count left above 0 would block the next reader on another thread.
  EXPECT_EQ(filter.m_ReadLock.GetCount(), 0);  // released again
}

TEST_F(ImageServerFilterTest, CancelTravelsUpTheChain) {
  MemorySourceForTests source(VekZRect(0, 0, 4, 6), VekEImageTypeDefine::PF_32);
  PassFilterForTests inner, outer;
  inner.SetSrc(&source);
  outer.SetSrc(&inner);
  RecordingProgressForTests receiver;
  ASSERT_EQ(outer.OpenSequentialRead(nullptr, &receiver), 0);
  EXPECT_EQ(source.m_LastProgress, &receiver);  // the caller's receiver reaches the source
  unsigned char line[16];
  EXPECT_EQ(outer.GetLine(line), 0);
  // The cancel is set between two rows, after one normal row. The answer is 1, not a negative
  // error code, and it passes through both filters unchanged; the read must still be closed.
  receiver.SetCancel(1);
  EXPECT_EQ(outer.GetLine(line), 1);
  EXPECT_EQ(outer.CloseSequentialRead(), 0);
}

TEST_F(ImageServerFilterTest, RegionHandedToTheSource) {
  KeyedSourceForTests source(VekZRect(0, 0, 100, 100), VekEImageTypeDefine::PF_32);
  PassFilterForTests filter;
  filter.SetSrc(&source);
  // A negative margin is raised to 0 while the other one is kept, so a region can't be made
  // smaller through the margins.
  EXPECT_EQ(filter.SetAccessRegionInflate(-3, 5), 0);
  EXPECT_EQ(filter.m_RegionMarginX, 0);
  EXPECT_EQ(filter.m_RegionMarginY, 5);
  const VekERegion square = FilterRegionOf({{20, 20}, {40, 20}, {40, 40}, {20, 40}});
  filter.SetAccessRegion(&square);

  // Regions off: the source computes its whole image.
  const VekERegion sourceOwn = FilterRegionOf({{0, 0}, {5, 0}, {5, 5}});
  // The source is given a region of its own first, so that the -1 checked below can only come from
  // the filter replacing it with null during the open.
  source.SetAccessRegion(&sourceOwn);
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  filter.CloseSequentialRead();
  EXPECT_EQ(source.m_LastRegionPoints, -1);
  EXPECT_EQ(source.m_LastOpen, VekZRect(0, 0, 100, 100));

  // Regions on: the region grown by the margins; the source is read inside its bounds and
  // one further to the right and below, where the region's runs end (inclusive ceilings).
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  filter.SetAccessRegionInflate(2, 5);
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  filter.CloseSequentialRead();
  // The flag is global to the process, so it is cleared as soon as the read is over and before the
  // results are checked.
  VekZGlobalFlags::m_bSupportVekERegion = 0;
  EXPECT_EQ(source.m_LastRegionPoints, 4);
  // The square from 20 to 40 grows by 2 columns and 5 rows on each side: 20 - 2 = 18, 20 - 5 = 15,
  // 40 + 2 = 42, 40 + 5 = 45. The rectangle opened below adds one more on the right and at the
  // bottom, giving 43 and 46.
  EXPECT_EQ(source.m_LastRegionRect, (_VEKZRECT{18, 15, 42, 45}));
  EXPECT_EQ(source.m_LastOpen, VekZRect(18, 15, 43, 46));
}

TEST_F(ImageServerFilterTest, CacheKeyAndChainTrace) {
  KeyedSourceForTests source(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  PassFilterForTests filter;
  filter.SetSrc(&source);
  EXPECT_EQ(filter.GetCacheManKeyFromSrc(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(filter.GetCacheManKey(nullptr, nullptr, nullptr), -1);  // even though the source has one
  // Two questions reached the source: one through GetCacheManKeyFromSrc and one from
  // GetCacheManKey, which asks the source and still answers -1 for itself.
  EXPECT_EQ(source.m_KeyAsked, 2);

  VekZString text;
  // The chain is written from the source outwards to the filter, one line for each stage. The
  // names belong to the type numbers, which is why the test classes don't appear under their own
  // names.
  filter.DebugTraceISChain(&text);
  EXPECT_EQ(std::string(static_cast<const char*>(text)),
            "ClassName:VekEImageServerInputJpeg ClassID:1210\nClassName:VekEISFilterNop ClassID:3615\n");
}

// A stage's key value goes into the region key, and the changed rectangle grows by the
// stage's reach, only for a region key that is not zero over a rectangle that is not empty.
struct RegionFoldCase {
  const char* what;
  uint64_t regionKey;
  // When false, a null pointer is passed in place of the key or the rectangle; the value in the
  // case is then just what must be found unchanged.
  bool withKey, withRect;
  _VEKZRECT rect;
  int32_t marginX, marginY;
  // Both the expected return value and whether the key may change. Where it is false, the
  // rectangle afterwards equals the one before.
  bool folds;
  _VEKZRECT after;
};

constexpr int32_t kRectMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kRectMax = std::numeric_limits<int32_t>::max();

// Left and top move out by the margin and right and bottom by the same: the pixel {5, 5, 6, 6}
// with reach 2 becomes {3, 3, 8, 8}. In the last case min + 1 - 2 and max - 1 + 2 would leave the
// 32-bit range and must stop at its ends instead of wrapping round.
const RegionFoldCase kRegionFoldCases[] = {
    {"reach of 2", 0x99, true, true, {10, 20, 30, 40}, 2, 2, true, {8, 18, 32, 42}},
    {"columns and rows apart", 0x99, true, true, {10, 20, 30, 40}, 3, 1, true, {7, 19, 33, 41}},
    {"no reach", 0x99, true, true, {10, 20, 30, 40}, 0, 0, true, {10, 20, 30, 40}},
    {"one pixel", 0x99, true, true, {5, 5, 6, 6}, 2, 2, true, {3, 3, 8, 8}},
    {"zero region key", 0, true, true, {10, 20, 30, 40}, 2, 2, false, {10, 20, 30, 40}},
    {"empty rectangle", 0x99, true, true, {10, 20, 10, 40}, 2, 2, false, {10, 20, 10, 40}},
    {"upside-down rectangle", 0x99, true, true, {10, 40, 30, 20}, 2, 2, false, {10, 40, 30, 20}},
    {"no region key", 0x99, false, true, {10, 20, 30, 40}, 2, 2, false, {10, 20, 30, 40}},
    {"no rectangle", 0x99, true, false, {0, 0, 0, 0}, 2, 2, false, {0, 0, 0, 0}},
    {"edges at the 32-bit range", 0x99, true, true, {kRectMin + 1, kRectMin, kRectMax - 1, kRectMax}, 2, 2, true,
     {kRectMin, kRectMin, kRectMax, kRectMax}},
};

TEST(ImageServerFilterAlone, RegionKeyFoldGrowsTheChangedRectangle) {
  VekZCacheManKey own;
  own.SetINT32(3690);
  for (const RegionFoldCase& c : kRegionFoldCases) {
    SCOPED_TRACE(c.what);
    // Key and rectangle are built anew for each case because the fold changes both in place.
    VekZCacheManKey regionKey(c.regionKey);
    VekZRect rect(c.rect);
    const bool folded = VekEImageServerFilter::FoldRegionKey(c.withKey ? &regionKey : nullptr,
                                                             c.withRect ? &rect : nullptr, own, c.marginX, c.marginY);
    EXPECT_EQ(c.folds, folded);
    // The expected key is made by the same SetKey step on a fresh key, so the test fixes what is
    // folded in without depending on the resulting number.
    VekZCacheManKey want(c.regionKey);
    if (c.folds) want.SetKey(own);
    EXPECT_EQ(want, regionKey);
    EXPECT_EQ(c.after, static_cast<const _VEKZRECT&>(rect));
  }
}

// Returns the texts logged since the count was taken, by walking back over their line ends. With
// "A", "B" and a count of 1 before, the log has 6 characters; the search from 6 - 3 = 3 passes
// over B's own ending, finds A's at 1, and the result starts at 1 + 2 = 3.
std::string FilterLastLogLines(int32_t before) {
  VekZStringEx2ST log;
  const int32_t count = VekZDebug::GetTraceLog(log);
  if (count <= before) return std::string();
  const std::string all(static_cast<const char*>(log));
  // The last (count - before) texts, each ended by CR LF.
  size_t at = all.size();
  for (int32_t i = 0; i < count - before && at > 0; ++i) {
    at = all.rfind("\r\n", at - 3);
    // No earlier line end means that the new texts reach back to the start of the log, so all of
    // it is returned.
    if (at == std::string::npos) return all;
  }
  return all.substr(at == std::string::npos ? 0 : at + 2);
}

TEST_F(ImageServerFilterTest, PixelTrace) {
  class AddressedSource : public MemorySourceForTests {
   public:
    using MemorySourceForTests::MemorySourceForTests;
    // The color address decides which color a Bayer pixel is traced as; with this one the pixel at
    // (1,0) is red.
    VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return VekZBV2TypeDefine::CA_GINR; }
  } bayer(VekZRect(0, 0, 8, 4), VekEImageTypeDefine::PF_BAYER);
  PassFilterForTests filter;
  filter.SetSrc(&bayer);
  // The trace compares its position with the open read, so the read has to be open. Right after
  // the open the line address is 0, and row 0 is the one that can be traced.
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  const uint16_t line[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  VekZStringEx2ST log;
  int32_t before = VekZDebug::GetTraceLog(log);
  filter.DebugTracePixel(line, 1, 1, 0);  // not the line address: nothing
  EXPECT_EQ(VekZDebug::GetTraceLog(log), before);
  filter.DebugTracePixel(line, 8, 0, 0);  // outside the filtering rectangle
  EXPECT_EQ(VekZDebug::GetTraceLog(log), before);
  filter.DebugTracePixel(line, 1, 0, 1);
  const std::string text = FilterLastLogLines(before);
  EXPECT_NE(text.find("Pos=(1,0) "), std::string::npos) << text;
  // The value 11 is line[1], so the pointer is taken as the start of the row and indexed by the
  // column.
  EXPECT_NE(text.find("PF_BAYER=11 (R)"), std::string::npos) << text;
  filter.CloseSequentialRead();

  // A format without a trace form names its code.
  MemorySourceForTests odd(VekZRect(0, 0, 2, 2), VekEImageTypeDefine::PF_64);
  filter.SetSrc(&odd);
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  before = VekZDebug::GetTraceLog(log);
  // Eight 16-bit values make one full row of the source: two pixels of four channels.
  const uint16_t wide[8] = {};
  filter.DebugTracePixel(wide, 0, 0, 0);
  EXPECT_NE(FilterLastLogLines(before).find("Unknown pixel format (64)"), std::string::npos);
  filter.CloseSequentialRead();
}

TEST_F(ImageServerFilterTest, SourceHolderKeepsTheSourceAlive) {
  // The filter lives on the heap so that the test can choose the moment at which it lets go of the
  // source.
  PassFilterForTests* filter = new PassFilterForTests;
  {
    // This holder ends with the block, leaving the filter's holder as the last owner; a filter
    // that kept just the bare pointer would read from a deleted source below.
    VekZObjContainer<VekEImageServer> made(new FilterCountedSource(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32));
    ASSERT_EQ(filter->SetSrcISContainer(made), 0);
  }
  EXPECT_EQ(FilterCountedSource::s_Gone, 0);
  std::vector<unsigned char> lines;
  EXPECT_EQ(ReadLines(filter, nullptr, 4, 4, &lines), 0);
  VekZObjContainer<VekEImageServer> out;
  EXPECT_EQ(filter->GetSrcISContainer(&out), 0);
  EXPECT_EQ(out.PeekContents(), filter->GetSrc());
  // The outer holder must let go before the filter is deleted. Otherwise its reference would keep
  // the source alive and the count would stay at 0.
  out.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  delete filter;
  EXPECT_EQ(FilterCountedSource::s_Gone, 1);

  // A kind that refuses the source leaves its holder as it was.
  class Refusing : public PassFilterForTests {
   public:
    int16_t SetSrc(VekEImageServer*) override { return -2; }
  } refusing;
  VekZObjContainer<VekEImageServer> offered(new FilterCountedSource(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32));
  // The code from SetSrc is passed up and the holder stays empty, so the holder and the source in
  // use can't disagree.
  EXPECT_EQ(refusing.SetSrcISContainer(offered), -2);
  EXPECT_EQ(refusing.m_SrcContainer.PeekContents(), nullptr);
}

TEST_F(ImageServerFilterTest, ReadLockMakesASecondReaderWait) {
  MemorySourceForTests source(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  PassFilterForTests filter;
  filter.SetSrc(&source);
  ASSERT_EQ(filter.OpenSequentialRead(nullptr, nullptr), 0);
  std::atomic<bool> opened{false};
  // The open has to run on a second thread, since it is expected to wait there until the first
  // read is closed.
  std::thread second([&] {
    filter.OpenSequentialRead(nullptr, nullptr);
    opened.store(true);
    filter.CloseSequentialRead();
  });
  // The yields give the second thread time to reach the lock. If it hasn't got there yet the flag
  // is still false, so a slow machine can't make this check fail wrongly.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_FALSE(opened.load());
  for (int i = 0; i < 4; ++i) filter.GetLine(nullptr);
  filter.CloseSequentialRead();
  second.join();
  EXPECT_TRUE(opened.load());
  // Both opens reached the source, the second one after the first read had been closed: waiting
  // delays a reader but doesn't turn it away.
  EXPECT_EQ(source.m_Opens, 2);
}

}  // namespace
