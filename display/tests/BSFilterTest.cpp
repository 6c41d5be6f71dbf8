// The filter layer object over a bitmap object in a layer: two rectangles of one pass land in
// one work buffer, filtered once, as a pixel model says; the cases that show what lies below
// unchanged; copies and the filter's ownership; its own saved form, round trips to identical
// bytes and hostile headers; and the tile host's creator.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "FilterHostForTests.h"
#include "TileHostForTests.h"
#include "VekFBSFilter.h"
#include "VekFHost.h"
#include "VekFSharpParamClass.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekZBSBitmap.h"
#include "VekZFileFormat.h"
#include "VekZLayer.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"
#include "VekZTccbSection.h"

namespace {

// The test filter (adds delta to blue, green and red) with a copy of its own: the host's
// table does not know its id.
class AddParam : public TestAddParamClass {
 public:
  AddParam() = default;
  AddParam(const AddParam&) = default;
  VekFBaseParamClass* Dup() const override { return new AddParam(*this); }
};

uint32_t BelowPixel(int32_t x, int32_t y) {
  const uint32_t b = uint32_t(x * 7 + y) & 0xFF, g = uint32_t(y * 5) & 0xFF, r = uint32_t(x + 3 * y) & 0xFF;
  return b | g << 8 | r << 16 | uint32_t(0x40 + (x & 0x3F)) << 24;
}

// The filter's effect on one pixel: delta added to each colour byte, limited to 255; alpha kept.
uint32_t Filtered(uint32_t px, int32_t delta) {
  uint32_t out = px & 0xFF000000u;
  for (int32_t c = 0; c < 3; ++c) out |= uint32_t(std::clamp(int32_t(px >> (8 * c) & 0xFF) + delta, 0, 255)) << (8 * c);
  return out;
}

bool Inside(const VekZRect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// What a result says, element by element: rectangle, then per entry buffer, mapping, kind.
typedef std::tuple<int32_t, int32_t, int32_t, int32_t, std::vector<std::tuple<const void*, int32_t, int32_t, int32_t, int32_t>>>
    ElementView;
std::vector<ElementView> View(const VekZBSRenderingResult& r) {
  std::vector<ElementView> v;
  for (int32_t i = 0; i < r.GetNum(); ++i) {
    const VekZBSRenderingResultElement* e = r.Get(i);
    ElementView ev{e->m_Rect.left, e->m_Rect.top, e->m_Rect.right, e->m_Rect.bottom, {}};
    for (int32_t k = 0; k < e->m_Num; ++k)
      std::get<4>(ev).emplace_back(e->m_pTccb[k], e->m_Mapping[k].GetFactor16(), e->m_Mapping[k].GetIntOffsetX(),
                                   e->m_Mapping[k].GetIntOffsetY(), int32_t(e->m_BSType[k]));
    v.push_back(std::move(ev));
  }
  return v;
}

class BSFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_Host.Start("tavrin-bsfilter", 4 * 1048576, 0x2800000));
    m_Buffers = Section()->GetTccbNum();
  }
  void TearDown() override {
    m_Layer.reset();
    EXPECT_EQ(m_Buffers, Section()->GetTccbNum()) << "every buffer made went with its object";
    m_Host.Stop();
  }
  static VekZTccbSection* Section() { return VekXTccbHost::m_pTccbSectionDefault; }

  static VekZTccb* Image(int32_t w, int32_t h) {
    VekZTccb* t = Section()->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    VekZTccbSequential* s = t->BeginSequentialAccess({0, 0, w, h}, 1);
    std::vector<uint32_t> line(static_cast<size_t>(w));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) line[size_t(x)] = BelowPixel(x, y);
      s->SetLine(line.data());
    }
    t->EndSequentialAccess(s);
    return t;
  }
  static std::vector<uint32_t> Read(VekZTccb* t, const VekZRect& r) {
    VekZTccbSequential* s = t->BeginSequentialAccess(r, 0);
    std::vector<uint32_t> px(size_t(r.Width()) * size_t(r.Height()));
    for (int32_t y = 0; y < r.Height(); ++y)
      std::memcpy(px.data() + size_t(y) * size_t(r.Width()), s->GetLine(), size_t(r.Width()) * 4);
    t->EndSequentialAccess(s);
    return px;
  }

  // A layer of a 200 x 150 bitmap at the bottom and a filter object over (20, 10, 120, 90)
  // above it, adding delta when given a filter.
  VekFBSFilter* MakeLayer(bool withFilter, int32_t delta = 30) {
    m_Layer = std::make_unique<VekZLayer>();
    m_pBitmap = new VekZBSBitmap(Image(200, 150));
    EXPECT_EQ(0, m_Layer->InsertLayer(m_pBitmap, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
    VekFBSFilter* f = VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, "filter");
    EXPECT_NE(nullptr, f);
    f->SetValidRect(20, 10, 120, 90);
    if (withFilter) {
      AddParam p;
      EXPECT_EQ(0, p.SetDelta(delta));
      EXPECT_EQ(0, f->SetFilter(&p));
    }
    EXPECT_EQ(0, m_Layer->InsertLayer(f, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
    return f;
  }

  TileHostForTests m_Host;
  int32_t m_Buffers = 0;
  std::unique_ptr<VekZLayer> m_Layer;
  VekZBSBitmap* m_pBitmap = nullptr;
};

}  // namespace

// Two overlapping rectangles of one pass: both land in one work buffer, which holds what lies
// below filtered exactly once over the union of their parts inside the filter area and nothing
// elsewhere; the result names that buffer with the identity mapping over each part, and the
// pieces outside come from the bitmap below in the rectangle difference's order. An opaque
// bitmap below (no blend record) makes the parts opaque; a blended one keeps its alpha.
TEST_F(BSFilterTest, TwoRectanglesOfAPassLandFilteredOnceInOneWorkBuffer) {
  using Entries = std::vector<std::tuple<const void*, int32_t, int32_t, int32_t, int32_t>>;
  for (const uint8_t blended : {0, 1}) {
    SCOPED_TRACE(blended ? "blended bitmap below" : "opaque bitmap below");
    VekFBSFilter* f = MakeLayer(true, 30);
    m_pBitmap->SetAlphaBlend(blended);
    const auto model = [&](int32_t x, int32_t y) {
      return Filtered(blended ? BelowPixel(x, y) : BelowPixel(x, y) | 0xFF000000u, 30);
    };
    const VekZRect q1(0, 0, 60, 50), q2(40, 30, 100, 140);
    const VekZRect c1(20, 10, 60, 50), c2(40, 30, 100, 90);
    ASSERT_EQ(0, m_Layer->PrepareRendering(0));
    VekZBSRenderingResult r1, r2;
    ASSERT_EQ(0, f->Rendering(&r1, q1, nullptr, VekZBSBase::kPrecisionDefault));
    VekZTccb* work = f->GetWorkTccb();
    ASSERT_NE(nullptr, work);
    ASSERT_EQ(0, f->Rendering(&r2, q2, nullptr, VekZBSBase::kPrecisionDefault));
    EXPECT_EQ(work, f->GetWorkTccb()) << "one work buffer for the pass";

    // The model: inside either part, the bitmap's pixel with the filter applied once.
    const VekZRect bound(20, 10, 100, 90);
    const std::vector<uint32_t> got = Read(work, VekZRect(0, 0, 130, 100));
    int32_t checked = 0;
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 130; ++x) {
        const uint32_t want = Inside(c1, x, y) || Inside(c2, x, y) ? model(x, y) : 0u;
        ASSERT_EQ(want, got[size_t(y) * 130 + size_t(x)]) << "at (" << x << ", " << y << ")";
        checked += want != 0;
      }
    }
    EXPECT_GT(checked, 3000);
    const VekZRect valid(work->GetValidRect());
    EXPECT_TRUE(valid.left >= bound.left && valid.top >= bound.top && valid.right <= bound.right &&
                valid.bottom <= bound.bottom)
        << "nothing written outside the two parts";

    const VekZTccb* image = m_pBitmap->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
    const Entries mine{{work, 65536, 0, 0, 3}};
    // A blended bitmap adds its entry over the foot of the layer, an entry of its own kind
    // without a buffer.
    const Entries below = blended ? Entries{{nullptr, 65536, 0, 0, 1}, {image, 65536, 0, 0, 1}}
                                  : Entries{{image, 65536, 0, 0, 1}};
    EXPECT_EQ((std::vector<ElementView>{{20, 10, 60, 50, mine}, {0, 0, 60, 10, below}, {0, 10, 20, 50, below}}),
              View(r1));
    EXPECT_EQ((std::vector<ElementView>{{40, 30, 100, 90, mine}, {40, 90, 100, 140, below}}), View(r2));

    // The pass ends with the buffer; the next pass makes a new one.
    const int32_t during = Section()->GetTccbNum();
    ASSERT_EQ(0, m_Layer->ExitRendering());
    EXPECT_EQ(nullptr, f->GetWorkTccb());
    EXPECT_EQ(during - 1, Section()->GetTccbNum());
    ASSERT_EQ(0, m_Layer->PrepareRendering(0));
    VekZBSRenderingResult r3;
    ASSERT_EQ(0, f->Rendering(&r3, q2, nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_NE(nullptr, f->GetWorkTccb());
    const std::vector<uint32_t> fresh = Read(f->GetWorkTccb(), c1);
    for (int32_t y = c1.top; y < c1.bottom; ++y) {
      for (int32_t x = c1.left; x < c1.right; ++x) {
        const uint32_t want = Inside(c2, x, y) ? model(x, y) : 0u;
        ASSERT_EQ(want, fresh[size_t(y - c1.top) * size_t(c1.Width()) + size_t(x - c1.left)]) << x << "," << y;
      }
    }
    ASSERT_EQ(0, m_Layer->ExitRendering());
  }
}

// Under a display mapping the object's part is in target coordinates: the work buffer holds
// the target's pixels and the entry maps it one to one.
TEST_F(BSFilterTest, WorkBufferIsInTargetCoordinates) {
  VekFBSFilter* f = MakeLayer(true, -50);
  const VekZMapping2 shift(1.0, _VEKZVECTOR2{5, 7});
  ASSERT_EQ(0, m_Layer->PrepareRendering(0));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, f->Rendering(&r, VekZRect(0, 0, 60, 60), &shift, VekZBSBase::kPrecisionDefault));
  ASSERT_GE(r.GetNum(), 1);
  EXPECT_EQ(VekZRect(25, 17, 60, 60), VekZRect(r.Get(0)->m_Rect));
  const std::vector<uint32_t> got = Read(f->GetWorkTccb(), VekZRect(25, 17, 60, 60));
  for (int32_t y = 17; y < 60; ++y)
    for (int32_t x = 25; x < 60; ++x)
      ASSERT_EQ(Filtered(BelowPixel(x - 5, y - 7) | 0xFF000000u, -50), got[size_t(y - 17) * 35 + size_t(x - 25)]) << x << "," << y;
  ASSERT_EQ(0, m_Layer->ExitRendering());
}

// A filter that fails to run does not fail the rendering: the part shows what lies below as
// composited, unfiltered. Precision 1000 is resolved in the object's entry.
TEST_F(BSFilterTest, AFailingFilterLeavesTheCompositedPixels) {
  VekFBSFilter* f = MakeLayer(false);
  AddParam failing;
  ASSERT_EQ(0, failing.SetDelta(30, -7));
  ASSERT_EQ(0, f->SetFilter(&failing));
  f->SetDisplayRenderingPrecision(VekZBSBase::kPrecisionFine3);
  ASSERT_EQ(0, m_Layer->PrepareRendering(1));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, f->Rendering(&r, VekZRect(30, 20, 50, 40), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1, r.GetNum());
  EXPECT_EQ(VekZBSBase::kPrecisionFine3, r.Get(0)->m_Precision[0]);
  const std::vector<uint32_t> got = Read(f->GetWorkTccb(), VekZRect(30, 20, 50, 40));
  for (int32_t y = 20; y < 40; ++y)
    for (int32_t x = 30; x < 50; ++x)
      ASSERT_EQ(BelowPixel(x, y) | 0xFF000000u, got[size_t(y - 20) * 20 + size_t(x - 30)]) << x << "," << y;
  ASSERT_EQ(0, m_Layer->ExitRendering());
}

// Cases that show exactly what lies below: the result equals the bitmap's own rendering of
// the rectangle and no work buffer is made.
TEST_F(BSFilterTest, CasesThatShowWhatLiesBelowUnchanged) {
  struct Case {
    const char* name;
    bool filter;
    uint8_t display;
    VekZRect rect;
  } cases[] = {
      {"no filter", false, 1, VekZRect(0, 0, 100, 100)},
      {"hidden", true, 0, VekZRect(0, 0, 100, 100)},
      {"outside the filter area", true, 1, VekZRect(130, 95, 180, 140)},
      {"touching the area's right edge", true, 1, VekZRect(120, 0, 150, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VekFBSFilter* f = MakeLayer(c.filter);
    f->SetDisplay(c.display);
    ASSERT_EQ(0, m_Layer->PrepareRendering(0));
    VekZBSRenderingResult mine, below;
    ASSERT_EQ(0, f->Rendering(&mine, c.rect, nullptr, VekZBSBase::kPrecisionDefault));
    ASSERT_EQ(0, m_pBitmap->Rendering(&below, c.rect, nullptr, VekZBSBase::kPrecisionDefault));
    EXPECT_EQ(View(below), View(mine));
    EXPECT_EQ(nullptr, f->GetWorkTccb());
    ASSERT_EQ(0, m_Layer->ExitRendering());
  }
}

// An object without a buffer has no pixel format to make a work buffer of: its part is an
// entry without a buffer, and the pieces outside still come from below.
TEST_F(BSFilterTest, WithoutABufferThePartHasNoBuffer) {
  MakeLayer(false);
  auto* f = new VekFBSFilter(nullptr);
  AddParam p;
  ASSERT_EQ(0, f->SetFilter(&p));
  ASSERT_EQ(0, m_Layer->InsertLayer(f, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(0, m_Layer->PrepareRendering(0));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, f->Rendering(&r, VekZRect(100, 100, 200, 150), nullptr, VekZBSBase::kPrecisionDefault));
  using Entries = std::vector<std::tuple<const void*, int32_t, int32_t, int32_t, int32_t>>;
  const Entries none{{nullptr, 65536, 0, 0, 3}};
  const std::vector<ElementView> got = View(r);
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ((ElementView{100, 100, 128, 128, none}), got[0]);
  EXPECT_EQ(100, std::get<1>(got[1]));
  ASSERT_EQ(0, m_Layer->ExitRendering());
}

TEST_F(BSFilterTest, KindCastAreaAndOwnershipOfTheFilter) {
  std::unique_ptr<VekFBSFilter> f(VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr));
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(VekZBSBase::kBSTypeFilter, f->GetBSType());
  EXPECT_EQ(nullptr, VekZBSBitmap::Cast(f.get()));
  EXPECT_EQ(VekZRect(0, 0, 128, 128), f->GetValidRect());
  EXPECT_EQ(nullptr, f->GetFilter());

  // The area on the layer follows the object's mapping, also when it is empty.
  ASSERT_EQ(0, f->SetMapping(VekZMapping2(2.0, _VEKZVECTOR2{5, -3}), nullptr));
  f->SetValidRect(VekZRect(10, 10, 10, 10));
  EXPECT_EQ(VekZRect(25, 17, 25, 17), f->GetValidRectOnBS(nullptr));
  f->SetValidRect(1, 2, 11, 12);
  EXPECT_EQ(VekZRect(7, 1, 27, 21), f->GetValidRectOnBS(nullptr));
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  EXPECT_EQ(VekZRect(4, 1, 14, 11), f->GetValidRectOnBS(&half));

  AddParam p;
  ASSERT_EQ(0, p.SetDelta(12));
  ASSERT_EQ(0, f->SetFilter(&p));
  ASSERT_EQ(0, p.SetDelta(99));
  std::unique_ptr<VekFBaseParamClass> a(f->GetFilter()), b(f->GetFilter());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a.get(), b.get());
  _TestAddParam rec;
  ASSERT_EQ(0, a->GetParameter(&rec));
  EXPECT_EQ(12, rec.delta) << "the object kept its own copy";

  // A copy: same area, its own filter, no work buffer.
  std::unique_ptr<VekZBSBase> copy(f->Dup());
  auto* fc = dynamic_cast<VekFBSFilter*>(copy.get());
  ASSERT_NE(nullptr, fc);
  EXPECT_EQ(VekZRect(1, 2, 11, 12), fc->GetValidRect());
  std::unique_ptr<VekFBaseParamClass> c(fc->GetFilter());
  ASSERT_NE(nullptr, c);
  EXPECT_TRUE(*c == *a);

  // Its own filter given again, then none.
  std::unique_ptr<VekFBaseParamClass> own(f->GetFilter());
  ASSERT_EQ(0, f->SetFilter(own.get()));
  EXPECT_NE(nullptr, std::unique_ptr<VekFBaseParamClass>(f->GetFilter()));
  ASSERT_EQ(0, f->SetFilter(nullptr));
  EXPECT_EQ(nullptr, f->GetFilter());
}

namespace {

// One session (kind 8) holding the filter object's own form.
std::vector<uint8_t> WriteOwn(VekFBSFilter* f) {
  VekZStorageMemoryWrite out;
  std::vector<uint8_t> bytes;
  {
    VekZFileFormat_Storage file(&out);
    if (file.OpenForWrite(nullptr) != 0 || file.BeginSession(8, 0) != 0) return bytes;
    if (f->WriteTo(&file, 0xFFFFFFFFu, nullptr, nullptr, nullptr) != 0) return bytes;
    if (file.EndSession() != 0 || file.Close() != 0) return bytes;
  }
  const auto* p = static_cast<const uint8_t*>(out.GetPointer());
  bytes.assign(p, p + out.GetLength());
  return bytes;
}

int16_t ReadOwn(const std::vector<uint8_t>& bytes, VekFBSFilter* f) {
  VekZStorageMemBrowse view(bytes.data(), uint32_t(bytes.size()));
  VekZFileFormat_Storage file(&view);
  const int16_t st = file.ReadSessionHeader(nullptr, nullptr, nullptr);
  if (st != 0) return st;
  return f->ReadFrom(&file, nullptr, nullptr);
}

constexpr size_t kBody = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

}  // namespace

// Written, read into a new object, written again: the same bytes; the header holds version 1,
// the bitmap at 28 and the filter's offset (0 without one); the area is not saved.
TEST_F(BSFilterTest, OwnSavedFormRoundTripsToIdenticalBytes) {
  for (const bool withFilter : {false, true}) {
    SCOPED_TRACE(withFilter ? "with a filter" : "without a filter");
    std::unique_ptr<VekFBSFilter> f(VekXTccbHost::CreateBSFilter(Image(40, 30), 4, nullptr, 0, 0, nullptr));
    ASSERT_NE(nullptr, f);
    f->SetName("filter layer");
    f->SetValidRect(3, 4, 30, 20);
    std::unique_ptr<VekFBaseParamClass> sharp(VekFHost::FPCreator(VekFSharpParamClass::kFilterID, nullptr));
    ASSERT_NE(nullptr, sharp);
    std::vector<uint8_t> record(size_t(sharp->GetParameterBytes()));
    ASSERT_EQ(0, sharp->GetParameter(record.data()));
    record[0] ^= 0x5A;
    ASSERT_EQ(0, sharp->SetParameter(record.data()));
    if (withFilter) {
      ASSERT_EQ(0, f->SetFilter(sharp.get()));
    }

    const std::vector<uint8_t> first = WriteOwn(f.get());
    ASSERT_GT(first.size(), kBody + 28);
    EXPECT_EQ(1u, Word(first, kBody));
    EXPECT_EQ(28u, Word(first, kBody + 4));
    for (size_t i = 12; i < 28; ++i) EXPECT_EQ(0, first[kBody + i]);
    const uint32_t filterAt = Word(first, kBody + 8);
    EXPECT_EQ(withFilter, filterAt != 0);
    if (withFilter) {
      EXPECT_EQ(VekFHost::kStoredVersion, Word(first, kBody + filterAt));
      EXPECT_EQ(uint32_t(VekFSharpParamClass::kFilterID), Word(first, kBody + filterAt + 8));
    }

    std::unique_ptr<VekFBSFilter> back(VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr));
    AddParam stale;
    ASSERT_EQ(0, back->SetFilter(&stale));
    ASSERT_EQ(0, ReadOwn(first, back.get()));
    EXPECT_STREQ("filter layer", back->GetName());
    EXPECT_EQ(VekZRect(0, 0, 128, 128), back->GetValidRect()) << "the area is not saved";
    std::unique_ptr<VekFBaseParamClass> got(back->GetFilter());
    EXPECT_EQ(withFilter, got != nullptr);
    if (got) {
      EXPECT_TRUE(*got == *sharp);
    }
    EXPECT_EQ(Read(f->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), VekZRect(0, 0, 40, 30)),
              Read(back->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), VekZRect(0, 0, 40, 30)));
    back->SetValidRect(3, 4, 30, 20);
    // The form is written without restoring create numbers; the number itself is written.
    ASSERT_EQ(0, back->SetCreateNo(f->GetCreateNo()));
    EXPECT_EQ(first, WriteOwn(back.get()));
  }
}

// Hostile headers: each refused with its status, leaving no filter once the bitmap body was
// read; nothing outside the session is read.
TEST_F(BSFilterTest, OwnSavedFormReadsHostileHeaders) {
  std::unique_ptr<VekFBSFilter> f(VekXTccbHost::CreateBSFilter(Image(20, 20), 4, nullptr, 0, 0, nullptr));
  std::unique_ptr<VekFBaseParamClass> sharp(VekFHost::FPCreator(VekFSharpParamClass::kFilterID, nullptr));
  ASSERT_EQ(0, f->SetFilter(sharp.get()));
  const std::vector<uint8_t> good = WriteOwn(f.get());
  ASSERT_FALSE(good.empty());
  const uint32_t filterAt = Word(good, kBody + 8);
  const uint32_t sessionBytes = uint32_t(good.size() - kBody);

  struct Case {
    const char* fault;
    size_t at;
    uint32_t value;
    int16_t status;
    bool bitmapRead;  // the body was read, so a stale filter is gone
  } cases[] = {
      {"version 2", 0, 2, -10708, false},
      {"written on a machine of the other byte order", 0, 0x01000000u, -10708, false},
      {"bitmap offset past the session", 4, sessionBytes + 1, -10708, false},
      {"bitmap offset beyond 2 GB", 4, 0x80000000u, -10708, false},
      {"filter offset past the session", 8, sessionBytes + 4, -10708, true},
      {"filter offset beyond 2 GB", 8, 0xFFFFFFF0u, -10708, true},
      {"filter offset at the bitmap body", 8, 28, -1, true},
      {"filter offset at the session's end", 8, sessionBytes, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<uint8_t> bytes = good;
    SetWord(bytes, kBody + c.at, c.value);
    std::unique_ptr<VekFBSFilter> back(VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr));
    AddParam stale;
    ASSERT_EQ(0, back->SetFilter(&stale));
    EXPECT_EQ(c.status, ReadOwn(bytes, back.get()));
    EXPECT_EQ(!c.bitmapRead, std::unique_ptr<VekFBaseParamClass>(back->GetFilter()) != nullptr);
  }
  // A filter part cut short: the host's reader fails, no filter is kept.
  std::vector<uint8_t> cut(good.begin(), good.begin() + long(kBody + filterAt + 20));
  SetWord(cut, VekZFileFormat::kFileHeaderSize + 12, uint32_t(cut.size() - kBody));
  std::unique_ptr<VekFBSFilter> back(VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr));
  const int16_t st = ReadOwn(cut, back.get());
  EXPECT_NE(0, st);
  EXPECT_EQ(nullptr, back->GetFilter());
}

// The host's creator: over a given buffer, or over a new buffer of the default section that
// reads as zero without a pattern; nothing without a default section.
TEST_F(BSFilterTest, HostCreatesFilterObjects) {
  const int32_t before = Section()->GetTccbNum();
  {
    std::unique_ptr<VekFBSFilter> f(VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 7, "made"));
    ASSERT_NE(nullptr, f);
    VekZTccb* t = f->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(Section(), t->m_pSection);
    EXPECT_EQ((std::vector<uint32_t>(4, 0u)), Read(t, VekZRect(300, 300, 302, 302)));
    const uint32_t red = 0xFF0000FFu;
    std::unique_ptr<VekFBSFilter> g(VekXTccbHost::CreateBSFilter(nullptr, 4, &red, 4, 0, nullptr));
    ASSERT_NE(nullptr, g);
    EXPECT_EQ((std::vector<uint32_t>(1, red)),
              Read(g->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), VekZRect(9, 9, 10, 10)));
    VekZTccb* given = Image(10, 10);
    std::unique_ptr<VekFBSFilter> h(VekXTccbHost::CreateBSFilter(given, 4, nullptr, 0, 0, nullptr));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(given, h->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE));
  }
  EXPECT_EQ(before, Section()->GetTccbNum());
  ASSERT_EQ(0, VekXTccbHost::End());
  EXPECT_EQ(nullptr, VekXTccbHost::CreateBSFilter(nullptr, 4, nullptr, 0, 0, nullptr));
  ASSERT_EQ(0, VekXTccbHost::Init2(4 * 1048576, 0x2800000, m_Host.Folder().GetVMSpec(), 1));
  m_Buffers = Section()->GetTccbNum();
}
