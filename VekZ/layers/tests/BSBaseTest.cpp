// The layer object base: create numbers, names, neighbours in the object list, placement
// with a base mapping, rasterise limits, image encoding, the pass-through rendering pass and
// its precision, dependency and update calls, copies and the shared 2.5D environment.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VekZBSAppendix.h"
#include "VekZBSBase.h"
#include "VekZBSList.h"
#include "VekZImageFileIO.h"
#include "VekZRectList.h"
#include "VekZRendering25Environment.h"

namespace {

// A kind that records the calls the base hands to it, and can render an element of its own.
class RecordingBS : public VekZBSBase {
 public:
  _BSTYPE GetBSType() const override { return kBSTypeMask; }
  uint8_t InvalidateCache() const override {
    // The counters are changed inside const overrides, which is why they are declared mutable.
    ++m_Invalidated;
    return 1;
  }
  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* base,
                    _RENDERING_PRECISION precision) const override {
    ++m_Rendered;
    // The argument is stored before ResolvePrecision sees it, so a test can check what the object
    // above really passed down, not what it resolves to.
    m_SeenPrecision = precision;
    // Without an element of its own the recorder behaves as the plain base does, and the call has
    // still been counted.
    if (!m_bOwnElement) return VekZBSBase::Rendering(result, area, base, precision);
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = area;
    e->m_Num = 1;
    e->m_Precision[0] = ResolvePrecision(precision);
    e->m_BSType[0] = GetBSType();
    result->InsBottom(e);
    // A status other than 0, so that a caller higher in the stack can show that the value
    // travelled up to it unchanged.
    return 7;
  }
  int16_t CalcUpdateRect(VekZRectList* region, const VekZMapping2* base) const override {
    ++m_Updated;
    return VekZBSBase::CalcUpdateRect(region, base);
  }
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t flag, const VekZMapping2* base,
                      const VekZRect* area) const override {
    // The number is appended before the base call goes on to the object below, so numbers come out
    // from top to bottom. A null or empty region adds none. There is no bound check here: the
    // caller's array must have room for each recorder in the stack.
    if (region != nullptr && region->GetCount() > 0) layerNos[(*count)++] = GetLayerNo();
    return VekZBSBase::CheckDepend(layerNos, count, region, flag, base, area);
  }

  bool m_bOwnElement = false;
  mutable int m_Invalidated = 0, m_Rendered = 0, m_Updated = 0;
  mutable _RENDERING_PRECISION m_SeenPrecision = kPrecisionDefault;
};

// A list of objects from bottom to top; the list deletes them.
struct BSStack {
  // The objects must come from new and may be given to one stack alone, since the list deletes
  // them. The order of the vector becomes the index order, so At(0) is the bottom object.
  explicit BSStack(std::vector<VekZBSBase*> objects) {
    list.m_bDeleteElements = 1;
    for (VekZBSBase* o : objects) {
      list.InsBottom(o);
      // Naming the list is a step apart from inserting: an object that names a list without being
      // in it gets layer number -1, and one that names no list gets 0.
      o->SetBSList(&list);
    }
  }
  VekZBSBase* At(int32_t i) const { return list.GetBS(i); }
  VekZBSList list;
};

// Failures are reported at the lines in here, not at the call, so callers that loop over cases set
// a SCOPED_TRACE first.
void ExpectMapping(const VekZMapping2& m, double f, double x, double y) {
  EXPECT_DOUBLE_EQ(f, m.GetFactor());
  EXPECT_DOUBLE_EQ(x, m.GetOffset().x);
  EXPECT_DOUBLE_EQ(y, m.GetOffset().y);
}

TEST(BSBaseTest, CreateNumbersAreConsecutiveAndCopiesKeepThem) {
  VekZBSBase a, b;
  EXPECT_EQ(a.GetCreateNo() + 1, b.GetCreateNo());
  std::unique_ptr<VekZBSBase> dup(a.Dup());
  EXPECT_EQ(a.GetCreateNo(), dup->GetCreateNo());
  dup->SetNewCreateNo();
  // With a at n and b at n + 1, the copy now gets n + 2. That also shows that Dup took no number
  // from the counter, or this would be n + 3.
  EXPECT_EQ(b.GetCreateNo() + 1, dup->GetCreateNo());
  VekZBSBase c;
  EXPECT_EQ(dup->GetCreateNo() + 1, c.GetCreateNo());
  // An explicit number is stored without a range check, negative values included.
  EXPECT_EQ(0, c.SetCreateNo(-5));
  EXPECT_EQ(-5, c.GetCreateNo());
}

TEST(BSBaseTest, ObjectsMadeOnSeveralThreadsGetDistinctNumbers) {
  constexpr int kThreads = 4, kEach = 2000;
  // The outer vector gets its full size before a thread starts and each thread appends to its own
  // inner vector, so the test needs no lock and what is put under load is the counter inside the
  // objects.
  std::vector<std::vector<int32_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&numbers, t] {
      for (int i = 0; i < kEach; ++i) {
        VekZBSBase o;
        numbers[t].push_back(o.GetCreateNo());
      }
    });
  // The numbers may be read only after the joins, as the threads write to them until then.
  for (std::thread& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& n : numbers) all.insert(n.begin(), n.end());
  // A number handed out twice would collapse in the set and leave fewer than 4 * 2000 = 8000
  // entries.
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), all.size());
}

TEST(BSBaseTest, Names) {
  VekZBSBase o;
  EXPECT_EQ(nullptr, o.GetName());
  o.SetName("");
  EXPECT_EQ(nullptr, o.GetName());
  // Long enough to show that a name is not cut to a short fixed length.
  const std::string longName(600, 'n');
  o.SetName(longName.c_str());
  ASSERT_NE(nullptr, o.GetName());
  EXPECT_EQ(longName, o.GetName());
  // An object given its own name keeps it.
  const std::string shortName = "Background layer of the shot";
  o.SetName(shortName.c_str());
  // The argument points at the object's own stored text. A setter that released the old name
  // before copying the new one would read freed memory here.
  o.SetName(o.GetName());
  ASSERT_NE(nullptr, o.GetName());
  EXPECT_EQ(shortName, o.GetName());
  o.SetName(nullptr);
  EXPECT_EQ(nullptr, o.GetName());
}

TEST(BSBaseTest, NeighboursWithAndWithoutList) {
  VekZBSBase alone;
  EXPECT_EQ(0, alone.GetLayerNo());
  EXPECT_EQ(nullptr, alone.GetLowerLayer());
  EXPECT_EQ(nullptr, alone.GetUpperLayer());

  VekZBSList empty;
  alone.SetBSList(&empty);
  // An object with a list that does not hold it answers -1, unlike the 0 of an object without a
  // list.
  EXPECT_EQ(-1, alone.GetLayerNo());
  EXPECT_EQ(nullptr, alone.GetLowerLayer());
  EXPECT_EQ(nullptr, alone.GetUpperLayer());

  BSStack stack({new VekZBSBase, new VekZBSBase, new VekZBSBase});
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    VekZBSBase* o = stack.At(i);
    EXPECT_EQ(i, o->GetLayerNo());
    // The two ends of the stack have no neighbour on their outer side, so index 0 expects null
    // below and index 2 expects null above.
    EXPECT_EQ(i > 0 ? stack.At(i - 1) : nullptr, o->GetLowerLayer());
    EXPECT_EQ(i < 2 ? stack.At(i + 1) : nullptr, o->GetUpperLayer());
  }
  // An object that names a list that does not hold it.
  alone.SetBSList(&stack.list);
  EXPECT_EQ(-1, alone.GetLayerNo());
  EXPECT_EQ(nullptr, alone.GetUpperLayer());
  // The stack is declared after alone and so is destroyed before it; without this reset alone
  // would be left pointing at a list that is gone.
  alone.SetBSList(nullptr);
}

TEST(BSBaseTest, ListDeletesObjectsOnlyWhenItOwnsThem) {
  VekZBSBase* kept = new VekZBSBase;
  {
    VekZBSList list;
    // The list keeps its default of not deleting. If it did delete, the delete after this block
    // would free the object a second time.
    list.InsBottom(kept);
  }
  delete kept;  // still alive: the list did not own it
  // An owning list deletes what it holds (the address sanitizer sees a leak otherwise).
  BSStack owning({new VekZBSBase, new RecordingBS});
  EXPECT_EQ(2, owning.list.GetNum());
}

TEST(BSBaseTest, MappingWithBase) {
  const VekZMapping2 base(2.0, {10, 10});
  // Storing undoes the base: the factor is divided by 2, and an offset becomes (offset - 10) / 2.
  // For 1.0 at (30, 50) that gives 0.5 at (10, 20). Reading back applies the base again: 0.5 * 2 =
  // 1, 10 * 2 + 10 = 30 and 20 * 2 + 10 = 50.
  struct Case {
    double f, x, y;      // mapping given with the base
    double sf, sx, sy;   // stored mapping
    double gf, gx, gy;   // read back through the base
  } cases[] = {
      {1.0, 30, 50, 0.5, 10, 20, 1.0, 30, 50},
      {4.0, 10, 10, 2.0, 0, 0, 4.0, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    VekZBSBase o;
    EXPECT_EQ(0, o.SetMapping(VekZMapping2(c.f, {c.x, c.y}), &base));
    ExpectMapping(o.GetMapping(nullptr), c.sf, c.sx, c.sy);
    ExpectMapping(o.GetMapping(&base), c.gf, c.gx, c.gy);
  }
  // A factor that comes out as 0 (underflow) stores the identity.
  {
    VekZBSBase o;
    const VekZMapping2 huge(1e300, {10, 10});
    // 1e-300 / 1e300 would be 1e-600, far below the smallest double. The call still answers 0, and
    // the offset is dropped with the factor: (30 - 10) / 1e300 is 2e-299, yet 0 is expected.
    EXPECT_EQ(0, o.SetMapping(VekZMapping2(1e-300, {30, 50}), &huge));
    ExpectMapping(o.GetMapping(nullptr), 1.0, 0, 0);
  }
  // Without a base the mapping is taken whole, integer forms included.
  VekZBSBase o;
  const VekZMapping2 m(0.75, {-3.5, 7.25});
  EXPECT_EQ(0, o.SetMapping(m, nullptr));
  const VekZMapping2 got = o.GetMapping(nullptr);
  ExpectMapping(got, 0.75, -3.5, 7.25);
  EXPECT_EQ(m.GetFactor16(), got.GetFactor16());
  EXPECT_EQ(m.GetInverse16(), got.GetInverse16());
  // The integer offset of -3.5 is -3, where rounding down would give -4.
  EXPECT_EQ(-3, got.GetIntOffsetX());
}

TEST(BSBaseTest, OffsetAndFactorSetters) {
  VekZBSBase o;
  ASSERT_EQ(0, o.SetMapping(VekZMapping2(2.0, {5, 6}), nullptr));
  VekZVector2 v;
  v.x = -1;
  v.y = 9;
  EXPECT_EQ(0, o.SetValidRectOffsetOnBS(v));
  // Setting the offset leaves the factor at 2.0, and setting the factor below leaves the offset
  // alone.
  ExpectMapping(o.GetMapping(nullptr), 2.0, -1, 9);
  EXPECT_EQ(0, o.SetFactOnFixValidRectOffsetOnBS(0.5));
  ExpectMapping(o.GetMapping(nullptr), 0.5, -1, 9);
  // The integer inverse counts in units of 1/65536 and has to follow the new factor: 1 / 0.5 = 2
  // gives 131072, while the earlier factor 2.0 would give 32768.
  EXPECT_EQ(65536 * 2, o.GetMapping(nullptr).GetInverse16());
  // Zero and negative factors are refused, and the mapping set before stays whole.
  for (double bad : {0.0, -2.0}) {
    EXPECT_EQ(-10002, o.SetFactOnFixValidRectOffsetOnBS(bad));
    ExpectMapping(o.GetMapping(nullptr), 0.5, -1, 9);
  }
  EXPECT_DOUBLE_EQ(0.5, o.GetFact());
  EXPECT_DOUBLE_EQ(-1, o.GetValidRectOffsetOnBS().x);
}

TEST(BSBaseTest, ValidRectanglesOfTheBaseAreEmpty) {
  VekZBSBase o;
  ASSERT_EQ(0, o.SetMapping(VekZMapping2(2.0, {5, 6}), nullptr));
  EXPECT_TRUE(o.GetValidRect().IsEmpty());
  EXPECT_TRUE(o.GetImageValidRectOnBS(nullptr).IsEmpty());
  // The rectangle is empty but still placed by the mapping: 0 * 2 + 5 = 5 for the left edge and 0
  // * 2 + 6 = 6 for the bottom.
  const VekZRectW w = o.GetValidRectWOnBS(nullptr);
  EXPECT_DOUBLE_EQ(5, w.left);
  EXPECT_DOUBLE_EQ(6, w.bottom);
}

TEST(BSBaseTest, RasterizeSetterLimits) {
  // Both ends of the range 0.1 to 16 are accepted. NaN compares false with both limits, so a check
  // that merely asks "below 0.1 or above 16" would let it through.
  struct FactorCase {
    double value;
    int16_t status;
  } factors[] = {{0.1, 0}, {16.0, 0}, {0.09, -10002}, {16.5, -10002}, {NAN, -10002}};
  for (const FactorCase& c : factors) {
    SCOPED_TRACE(c.value);
    VekZBSBase o;
    EXPECT_EQ(c.status, o.SetRasterizeResolutionFact(c.value));
    EXPECT_EQ(c.status, o.SetDisplayRasterizeResolutionFact(c.value));
    // A refused factor leaves the initial 1.0 in place.
    const double want = c.status ? 1.0 : c.value;
    EXPECT_DOUBLE_EQ(want, o.GetRasterizeResolutionFact());
    EXPECT_DOUBLE_EQ(want, o.GetDisplayRasterizeResolutionFact());
  }
  // Rows without a third value get status 0 from aggregate initialisation. Each axis must be at
  // least 128, and one bad axis refuses the whole point.
  struct LimitCase {
    int32_t x, y;
    int16_t status;
  } limits[] = {{128, 128}, {127, 30000, -10002}, {30000, 127, -10002}, {5000, 200}};
  for (const LimitCase& c : limits) {
    SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y));
    VekZBSBase o;
    EXPECT_EQ(c.status, o.SetRasterizeSizeLimit(VekZPoint(c.x, c.y)));
    EXPECT_EQ(c.status, o.SetDisplayRasterizeSizeLimit(VekZPoint(c.x, c.y)));
    VekZPoint got, gotDisplay;
    ASSERT_EQ(0, o.GetRasterizeSizeLimit(&got));
    ASSERT_EQ(0, o.GetDisplayRasterizeSizeLimit(&gotDisplay));
    // The x of the plain limit and the y of the display limit are checked. With 127 x 30000 the
    // first check shows the refusal, with 30000 x 127 the second does; both then find the default
    // of 30000.
    EXPECT_EQ(c.status ? 30000 : c.x, got.x);
    EXPECT_EQ(c.status ? 30000 : c.y, gotDisplay.y);
  }
  VekZBSBase o;
  VekZPoint p;
  ASSERT_EQ(0, o.GetRasterizeSizeLimitMin(&p));
  // The two minimum limits start differently: 64 for the plain one, 0 for the display one.
  EXPECT_EQ(64, p.x);
  ASSERT_EQ(0, o.GetDisplayRasterizeSizeLimitMin(&p));
  EXPECT_EQ(0, p.y);
  EXPECT_EQ(0, o.SetRasterizeSizeLimitMin(VekZPoint(-3, 1)));  // no check
  ASSERT_EQ(0, o.GetRasterizeSizeLimitMin(&p));
  EXPECT_EQ(-3, p.x);
  // A null output pointer has a status of its own, -10001, apart from the -10002 for a value out
  // of range.
  EXPECT_EQ(-10001, o.GetRasterizeSizeLimit(nullptr));
  EXPECT_EQ(-10001, o.GetDisplayRasterizeSizeLimit(nullptr));
  EXPECT_EQ(-10001, o.GetRasterizeSizeLimitMin(nullptr));
  EXPECT_EQ(-10001, o.GetDisplayRasterizeSizeLimitMin(nullptr));
}

TEST(BSBaseTest, ImageEncode) {
  VekZBSBase o;
  EXPECT_EQ(1u, o.GetImageEncode(nullptr));
  const VekZImageFileIOLayerInfo* first = o.GetImageEncodeRecord();
  ASSERT_NE(nullptr, first);
  VekZImageFileIOLayerInfo given;
  ASSERT_EQ(0, given.SetLayerOffset(12, 34));

  EXPECT_EQ(0, o.SetImageEncode(2, nullptr));
  EXPECT_EQ(2u, o.GetImageEncode(nullptr));
  // Without a record given, changing the encoding keeps the same record object. The next call
  // shows that encoding 1 keeps it too, even when a record is given.
  EXPECT_EQ(first, o.GetImageEncodeRecord());
  EXPECT_EQ(0, o.SetImageEncode(1, &given));
  EXPECT_EQ(1u, o.GetImageEncode(nullptr));
  EXPECT_EQ(first, o.GetImageEncodeRecord());

  EXPECT_EQ(0, o.SetImageEncode(2, &given));
  // With encoding 2 the object keeps a copy, so given stays the test's own and may go out of scope
  // freely.
  EXPECT_NE(&given, o.GetImageEncodeRecord());
  VekZImageFileIOLayerInfo* out = nullptr;
  // The getter hands out a further copy, which the caller has to delete; the record inside the
  // object is reached through GetImageEncodeRecord instead.
  EXPECT_EQ(2u, o.GetImageEncode(&out));
  ASSERT_NE(nullptr, out);
  EXPECT_NE(o.GetImageEncodeRecord(), out);
  int32_t x = 0, y = 0;
  ASSERT_EQ(0, out->GetLayerOffset(&x, &y));
  EXPECT_EQ(12, x);
  EXPECT_EQ(34, y);
  delete out;
}

TEST(BSBaseTest, DisableCacheAlwaysInvalidates) {
  RecordingBS o;
  EXPECT_EQ(0, o.IsCacheEnabled());
  o.DisableCache();
  // The cache was already off, yet disabling it invalidates. EnableCache does not add to the
  // count, which is why the second DisableCache brings it to 2.
  EXPECT_EQ(1, o.m_Invalidated);
  o.EnableCache();
  EXPECT_EQ(1, o.IsCacheEnabled());
  o.DisableCache();
  EXPECT_EQ(2, o.m_Invalidated);
  EXPECT_EQ(0, o.IsCacheEnabled());
}

TEST(BSBaseTest, PrepareTwiceAndExit) {
  BSStack stack({new VekZBSBase, new VekZBSBase});
  VekZBSBase* top = stack.At(1);
  // Preparing the top object prepares the one below as well, and the display flag goes with it.
  EXPECT_EQ(0, top->PrepareRendering(1));
  EXPECT_EQ(1, stack.At(0)->IsRenderingPrepared());
  EXPECT_EQ(1, stack.At(0)->IsRenderingForDisplay());
  // A second prepare without an exit between is refused with -1, and the flag stays 1 although 0
  // was asked for.
  EXPECT_EQ(-1, top->PrepareRendering(0));
  EXPECT_EQ(1, top->IsRenderingForDisplay());  // the refused call changed nothing
  EXPECT_EQ(0, top->ExitRendering());
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(0, stack.At(i)->IsRenderingPrepared());
    EXPECT_EQ(0, stack.At(i)->IsRenderingForDisplay());
  }
  // After the exit the pass can be prepared again, this time not for display.
  EXPECT_EQ(0, top->PrepareRendering(0));
  EXPECT_EQ(0, top->ExitRendering());
}

TEST(BSBaseTest, AutomaticPrecision) {
  using P = VekZBSBase::_RENDERING_PRECISION;
  // The automatic precision takes the display setting (Fine3) only for a display pass that is not
  // printing; the other combinations take the plain setting (Fine2). An explicit precision, as in
  // the last row, passes through as it is.
  struct Case {
    uint8_t forDisplay, printing;
    P argument, want;
  } cases[] = {
      {1, 0, VekZBSBase::kPrecisionAuto, VekZBSBase::kPrecisionFine3},
      {1, 1, VekZBSBase::kPrecisionAuto, VekZBSBase::kPrecisionFine2},
      {0, 0, VekZBSBase::kPrecisionAuto, VekZBSBase::kPrecisionFine2},
      {0, 1, VekZBSBase::kPrecisionAuto, VekZBSBase::kPrecisionFine2},
      {1, 0, VekZBSBase::kPrecisionDefault, VekZBSBase::kPrecisionDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forDisplay * 10 + c.printing);
    VekZBSBase o;
    o.SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
    o.SetDisplayRenderingPrecision(VekZBSBase::kPrecisionFine3);
    if (c.printing) {
      EXPECT_EQ(0, o.BeginPrinting());
    }
    ASSERT_EQ(0, o.PrepareRendering(c.forDisplay));
    VekZBSRenderingResult result;
    // The object stands alone, so the base adds an entry itself, and that entry carries the
    // resolved precision.
    ASSERT_EQ(0, o.Rendering(&result, VekZRect(0, 0, 4, 4), nullptr, c.argument));
    ASSERT_EQ(1, result.GetNum());
    EXPECT_EQ(c.want, result.Get(0)->m_Precision[0]);
    EXPECT_EQ(0, o.ExitRendering());
    // EndPrinting answers 0 even in the cases where printing was never begun.
    EXPECT_EQ(0, o.EndPrinting());
  }
}

TEST(BSBaseTest, RenderingAtTheBottomAppendsOneEmptyEntry) {
  VekZBSBase o;
  VekZBSRenderingResult result;
  ASSERT_EQ(0, o.Rendering(&result, VekZRect(-3, 2, 40, 50), nullptr, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(1, result.GetNum());
  const VekZBSRenderingResultElement* e = result.Get(0);
  EXPECT_EQ(-3, e->m_Rect.left);
  EXPECT_EQ(50, e->m_Rect.bottom);
  EXPECT_EQ(1, e->m_Num);
  EXPECT_EQ(nullptr, e->m_pTccb[0]);
  EXPECT_EQ(VekZBSBase::kBSTypeBase, e->m_BSType[0]);
  // The entry points at the object's own blend settings, not at a copy of them.
  EXPECT_EQ(o.GetColorBlend(), e->m_pColorBlend[0]);
  // One entry is in use, but the mappings of all slots must be the identity, the unused ones
  // included.
  for (int32_t i = 0; i < VekZBSRenderingResultElement::kMaxEntries; ++i) {
    EXPECT_DOUBLE_EQ(1.0, e->m_Mapping[i].GetFactor());
    EXPECT_EQ(0, e->m_Mapping[i].GetIntOffsetX());
  }
}

TEST(BSBaseTest, RenderingIsHandedToTheObjectBelowUnchanged) {
  auto* bottom = new RecordingBS;
  bottom->m_bOwnElement = true;
  BSStack stack({bottom, new VekZBSBase, new VekZBSBase});
  const VekZMapping2 base(2.0, {1, 1});
  VekZBSRenderingResult result;
  // The status of the object below comes back; 1000 reaches it as 1000.
  EXPECT_EQ(7, stack.At(2)->Rendering(&result, VekZRect(0, 0, 8, 8), &base, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(1, bottom->m_Rendered);
  EXPECT_EQ(VekZBSBase::kPrecisionAuto, bottom->m_SeenPrecision);
  // The two plain objects above pass the call on without adding entries of their own, so the
  // bottom object's element is alone in the result.
  ASSERT_EQ(1, result.GetNum());
  EXPECT_EQ(VekZBSBase::kBSTypeMask, result.Get(0)->m_BSType[0]);
}

TEST(BSBaseTest, DependencyGoesDownAndUpdatesGoUp) {
  auto* bottom = new RecordingBS;
  auto* top = new RecordingBS;
  BSStack stack({bottom, new VekZBSBase, top});
  int32_t numbers[8] = {};
  int32_t count = 0;
  VekZRectList empty;
  // The recorder at the bottom adds its number only for a region that holds something, so the
  // count stays 0.
  EXPECT_EQ(0, stack.At(1)->CheckDepend(numbers, &count, &empty, 0, nullptr, nullptr));
  EXPECT_EQ(0, count);
  VekZRectList region(VekZRect(0, 0, 10, 10));
  EXPECT_EQ(0, top->CheckDepend(numbers, &count, &region, 0, nullptr, nullptr));
  // The top recorder writes 2, the plain object in the middle writes nothing, and the bottom
  // recorder writes 0.
  ASSERT_EQ(2, count);
  EXPECT_EQ(2, numbers[0]);
  EXPECT_EQ(0, numbers[1]);

  EXPECT_EQ(0, bottom->CalcUpdateRect(&region, nullptr));
  EXPECT_EQ(1, bottom->m_Updated);
  // The top recorder was not called by the test: the base's CalcUpdateRect carried the call up to
  // it through the middle object.
  EXPECT_EQ(1, top->m_Updated);
}

TEST(BSBaseTest, CopyDuplicatesWhatItOwnsAndClearsPassState) {
  VekZBSList list;
  VekZBSBase o;
  o.SetName("first");
  o.SetGroupNo(3);
  o.SetDisplay(0);
  o.SetAlphaBlend(1);
  o.EnableCache();
  ASSERT_EQ(0, o.SetRasterizeResolutionFact(2.5));
  ASSERT_EQ(0, o.SetImageEncode(2, nullptr));
  ASSERT_EQ(0, o.SetMapping(VekZMapping2(3.0, {1, 2}), nullptr));
  // This setter answers 1 on success, unlike the setters around it, which answer 0.
  ASSERT_EQ(1, o.GetColorBlend()->SetTransparentLevel(128));
  auto* appendix = new VekZBSAppendix;
  appendix->m_Value = 77;
  ASSERT_EQ(0, o.SetBSAppendix(appendix));
  list.InsBottom(&o);
  o.SetBSList(&list);
  // Printing, rendering and saving are all switched on in the source, so the zeros expected of the
  // copy show that the copy cleared them and not that they were never set.
  ASSERT_EQ(0, o.BeginPrinting());
  ASSERT_EQ(0, o.PrepareRendering(1));
  ASSERT_EQ(0, o.BeginSaving(1));

  std::unique_ptr<VekZBSBase> copy(o.Dup());
  EXPECT_EQ(nullptr, copy->GetBSList());
  // The copy is in no list, and its link points back to itself.
  EXPECT_EQ(copy.get(), copy->m_pNext);
  EXPECT_EQ(0, copy->GetRefCount());
  EXPECT_EQ(0, copy->IsPrinting());
  EXPECT_EQ(0, copy->IsRenderingPrepared());
  EXPECT_EQ(0, copy->IsRenderingForDisplay());
  EXPECT_EQ(0, copy->GetSaving());
  EXPECT_EQ(o.GetCreateNo(), copy->GetCreateNo());
  EXPECT_EQ(3, copy->GetGroupNo());
  EXPECT_EQ(0, copy->GetDisplay());
  EXPECT_EQ(1, copy->GetAlphaBlend());
  EXPECT_EQ(1, copy->IsCacheEnabled());
  EXPECT_DOUBLE_EQ(2.5, copy->GetRasterizeResolutionFact());
  EXPECT_EQ(2u, copy->GetImageEncode(nullptr));
  ExpectMapping(copy->GetMapping(nullptr), 3.0, 1, 2);
  ASSERT_NE(nullptr, copy->GetName());
  // A different pointer with equal text shows that the name was duplicated. The appendix, the
  // encoding record and the blend settings are checked in the same way.
  EXPECT_NE(o.GetName(), copy->GetName());
  EXPECT_STREQ("first", copy->GetName());
  ASSERT_NE(nullptr, copy->GetBSAppendix());
  EXPECT_NE(appendix, copy->GetBSAppendix());
  EXPECT_EQ(77, copy->GetBSAppendix()->m_Value);
  EXPECT_NE(o.GetImageEncodeRecord(), copy->GetImageEncodeRecord());
  EXPECT_EQ(128, copy->GetColorBlend()->m_TransparentLevel);
  ASSERT_NE(nullptr, copy->GetColorBlend()->m_pColorBlend);
  EXPECT_NE(o.GetColorBlend()->m_pColorBlend.get(), copy->GetColorBlend()->m_pColorBlend.get());

  ASSERT_EQ(0, o.ExitRendering());
  // The object lives on the stack and is destroyed before the list, so it has to leave the list
  // first.
  list.Remove(&o);
}

TEST(BSBaseTest, EnvironmentIsSharedByCount) {
  auto* environment = new VekZRendering25Environment;
  {
    VekZBSBase o;
    EXPECT_EQ(0, o.SetRendering25Environment(environment));
    EXPECT_EQ(1, environment->m_RefCount);
    // Given again the one it holds alone, the object keeps it alive.
    EXPECT_EQ(0, o.SetRendering25Environment(environment));
    EXPECT_EQ(1, environment->m_RefCount);
    EXPECT_EQ(environment, o.GetRendering25Environment());
    std::unique_ptr<VekZBSBase> copy(o.Dup());
    EXPECT_EQ(environment, copy->GetRendering25Environment());
    // Dup shares the environment and adds a count for the copy; destroying the copy takes that
    // count back.
    EXPECT_EQ(2, environment->m_RefCount);
    copy.reset();
    EXPECT_EQ(1, environment->m_RefCount);
    ++environment->m_RefCount;  // the test's own count, so that the environment outlives o
  }
  // The object's end took the count from 2 to 1, and the one left is the test's own.
  EXPECT_EQ(1, environment->m_RefCount);
  VekZBSBase o;
  EXPECT_EQ(0, o.SetRendering25Environment(environment));
  EXPECT_EQ(0, o.SetRendering25Environment(nullptr));
  EXPECT_EQ(nullptr, o.GetRendering25Environment());
  // Setting the environment raised the count to 2, and setting null gave that share back.
  EXPECT_EQ(1, environment->m_RefCount);
  // The last count belongs to the test, so the test itself has to release the environment.
  EXPECT_EQ(0, VekZRendering25Environment::Delete(environment));
}

TEST(BSBaseTest, TextKinds) {
  // Text kinds are 2, 9 and 13. The list also holds 1 and 3, the direct neighbours of 2, so a
  // range check in place of single values would fail.
  for (int32_t kind : {0, 1, 2, 3, 9, 13, 28, 32, 100, 110}) {
    const uint8_t text = kind == 2 || kind == 9 || kind == 13;
    EXPECT_EQ(text, VekZBSBase::IsTextLayer(static_cast<VekZBSBase::_BSTYPE>(kind))) << kind;
  }
  VekZBSBase o;
  EXPECT_EQ(0, o.IsTextBS());
  EXPECT_EQ(VekZBSBase::kBSTypeBase, o.GetBSType());
  EXPECT_EQ(30000, o.GetTemporaryRasterizeSizeLimit().x);
  EXPECT_EQ(0, o.GetTemporaryRasterizeSizeLimitMin().y);
}

}  // namespace
