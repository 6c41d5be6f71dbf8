// Geometry records (vectors, rectangles, mappings, polygons, areas): golden bytes, round trips
// and hostile records; polygons, outline figures and areas themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "VekZArea.h"
#include "VekZAreaBase.h"
#include "VekZFig2PolyLine.h"
#include "VekZMapping2.h"
#include "VekZOutlinePoint.h"
#include "VekZPolygon2.h"
#include "VekZRecordStream.h"
#include "VekZRect.h"
#include "VekZRectW.h"
#include "VekZVector2.h"
#include "RecordBytes.h"

namespace {

TEST(VekZRecords, MappingRecordBytesAndRoundTrip) {
  VekZRecordMemoryStream s;
  ASSERT_EQ(VekZMapping2().WriteTo(&s), 0);
  // Version, then a size that counts its own 8-byte header, then factor and offset as three
  // doubles: 8 + 24 = 32.
  EXPECT_EQ(s.Bytes(), (Bytes() << int32_t{0} << int32_t{32} << 1.0 << 0.0 << 0.0).b);

  VekZRecordMemoryStream t;
  ASSERT_EQ(VekZMapping2(2.5, {3.25, -7}).WriteTo(&t), 0);
  t.SetFilePointer(0);
  VekZMapping2 m;
  ASSERT_EQ(m.ReadFrom(&t), 0);
  EXPECT_EQ(m.GetFactor(), 2.5);
  EXPECT_EQ(m.GetOffset().y, -7);
  EXPECT_EQ(m.GetIntOffsetX(), 3);
  // The factor in units of 1/65536: 2.5 * 65536 = 163840.
  EXPECT_EQ(m.GetFactor16(), 163840);
  EXPECT_EQ(t.GetFilePointer(), 32);
}

// A status of 0 does not mean the values were taken: a foreign version or an unusable factor is
// passed over and the stream moves to the record's declared end. A bad size instead fails with the
// position just behind the 8-byte header.
TEST(VekZRecords, MappingRecordsThatLeaveTheMappingAsItWas) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* why;
    std::vector<uint8_t> bytes;
    int16_t status;
    // Negative where the position is not checked, as for the truncated header.
    int32_t endPosition;
  } cases[] = {
      {"another version is skipped whole",
       (Bytes() << int32_t{1} << int32_t{40} << 9.0 << 9.0 << 9.0 << 9.0 << int32_t{7}).b, 0, 40},
      {"factor 0", (Bytes() << int32_t{0} << int32_t{32} << 0.0 << 5.0 << 5.0).b, 0, 32},
      {"factor -2", (Bytes() << int32_t{0} << int32_t{32} << -2.0 << 5.0 << 5.0).b, 0, 32},
      {"NaN factor refused", (Bytes() << int32_t{0} << int32_t{32} << nan << 5.0 << 5.0).b, 0, 32},
      {"size below its header would seek backwards",
       (Bytes() << int32_t{0} << int32_t{4} << 3.0 << 5.0 << 5.0).b, -10001, 8},
      {"size beyond the data",
       (Bytes() << int32_t{0} << int32_t{1000} << 3.0 << 5.0 << 5.0).b, -10001, 8},
      {"version 0 body cut short", (Bytes() << int32_t{0} << int32_t{16} << 3.0 << 5.0).b, -10001, 8},
      {"truncated header", (Bytes() << int32_t{0}).b, -10605, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VekZRecordMemoryStream s(c.bytes);
    // Differs from the default factor 1 and offset 0, so a reader that reset the mapping would be
    // caught as well as one that took the record's values.
    VekZMapping2 m(2, {1, 1});
    EXPECT_EQ(m.ReadFrom(&s), c.status);
    EXPECT_EQ(m.GetFactor(), 2);
    EXPECT_EQ(m.GetOffset().x, 1);
    if (c.endPosition >= 0) {
      EXPECT_EQ(s.GetFilePointer(), c.endPosition);
    }
  }
}

TEST(VekZRecords, VectorAndRectangle) {
  VekZRecordMemoryStream s;
  ASSERT_EQ(VekZVector2(1.5, -2).WriteTo(&s), 0);
  ASSERT_EQ(VekZRectW(1, 2, 3, 4).WriteTo(&s), 0);
  // Neither type writes a header: 16 bytes for the vector and 32 for the rectangle, told apart by
  // their order alone.
  EXPECT_EQ(s.Bytes(), (Bytes() << 1.5 << -2.0 << 1.0 << 2.0 << 3.0 << 4.0).b);
  s.SetFilePointer(0);
  VekZVector2 v;
  VekZRectW r;
  ASSERT_EQ(v.ReadFrom(&s), 0);
  ASSERT_EQ(r.ReadFrom(&s), 0);
  EXPECT_EQ(v.y, -2);
  EXPECT_EQ(r.bottom, 4);
  // All 48 bytes are consumed by now, so this read finds no data and reports the same status as a
  // truncated mapping header.
  EXPECT_EQ(r.ReadFrom(&s), -10605);
}

TEST(VekZRecords, PolygonRecord) {
  VekZPolygon2 p;
  EXPECT_EQ(p.InsBottom({0, 0}), 1);
  EXPECT_EQ(p.InsBottom({4, 1}), 2);
  EXPECT_EQ(p.InsBottom({2, 3}), 3);
  VekZRecordMemoryStream s;
  ASSERT_EQ(p.WriteTo(&s), 0);
  // The count is the only header, so a reader has to derive the length itself: 4 + 3 * 16 = 52
  // bytes here.
  EXPECT_EQ(s.Bytes(), (Bytes() << int32_t{3} << 0.0 << 0.0 << 4.0 << 1.0 << 2.0 << 3.0).b);
  s.SetFilePointer(0);
  VekZPolygon2 q;
  ASSERT_EQ(q.ReadFrom(&s), 0);
  ASSERT_EQ(q.GetCount(), 3);
  EXPECT_EQ(q.GetVertex(2).y, 3);

  const struct {
    const char* why;
    std::vector<uint8_t> bytes;
    int16_t status;
    // Vertices held after the read. It is 0 on failure too: 2 vertices need 32 bytes, and a record
    // offering 24 yields none rather than the one that would fit.
    int32_t count;
  } cases[] = {
      {"count 0", (Bytes() << int32_t{0}).b, 0, 0},
      {"negative count", (Bytes() << int32_t{-5}).b, 0, 0},
      {"huge count, no data: refused before allocating", (Bytes() << int32_t{0x7fffffff} << 1.0).b, -10001, 0},
      {"count beyond the data", (Bytes() << int32_t{2} << 1.0 << 2.0 << 3.0).b, -10001, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VekZRecordMemoryStream t(c.bytes);
    // Starts with three vertices, so a count of 0 proves that the old ones were dropped, also when
    // the record is refused.
    VekZPolygon2 r = p;
    EXPECT_EQ(r.ReadFrom(&t), c.status);
    EXPECT_EQ(r.GetCount(), c.count);
  }
}

// Random and mutated bytes through every record reader: a status, never a crash, an overrun or
// a position outside the data (the sanitizer build checks the memory side).
TEST(VekZRecords, HostileBytesNeverOverrun) {
  VekZRecordMemoryStream seed;
  VekZArea area;
  area.WriteTo(&seed, 1);
  VekZPolygon2 poly;
  poly.InsBottom({1, 2});
  poly.InsBottom({3, 4});
  poly.WriteTo(&seed);
  VekZMapping2(3, {1, 2}).WriteTo(&seed);
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(99);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = seed.Bytes();
    std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
    const int flips = 1 + round % 6;
    for (int f = 0; f < flips; ++f) bytes[at(rng)] = static_cast<uint8_t>(rng());
    // Cuts the data to between 1 byte and its full length, so the stream is never empty but may
    // end inside a record.
    bytes.resize(at(rng) + 1);
    VekZRecordMemoryStream s(bytes);
    VekZArea a;
    VekZPolygon2 p;
    VekZMapping2 m;
    // The statuses are ignored on purpose of coverage: after a failure the next reader starts
    // wherever this one stopped, often in the middle of a record.
    a.ReadFrom(&s, 1);
    p.ReadFrom(&s);
    m.ReadFrom(&s);
    // A vertex takes 16 bytes, so a larger count could only come from a count field accepted
    // without data behind it.
    EXPECT_LE(p.GetCount(), static_cast<int32_t>(bytes.size() / 16));
    // Holds whether the record was taken or refused, because a refused one leaves the default
    // factor of 1.
    EXPECT_TRUE(std::isfinite(m.GetFactor()) && m.GetFactor() > 0);
    ASSERT_LE(s.GetFilePointer(), static_cast<int32_t>(bytes.size()));
  }
}

TEST(VekZPolygon2, BoundsAndOffset) {
  VekZPolygon2 p;
  EXPECT_EQ(p.GetIncludeRectW().right, 0);
  p.InsBottom({1, 1});
  EXPECT_EQ(p.GetIncludeRectW().right, 0);  // one vertex
  p.InsBottom({5, 1});
  // Two vertices are not enough when they span no height: the result is the zero rectangle, not
  // one of width 4.
  EXPECT_EQ(p.GetIncludeRectW().right, 0);  // on one horizontal line
  p.InsBottom({2.5, 4.5});
  _VEKZRECTW r = p.GetIncludeRectW();
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 4.5);
  // The integer bounds round outwards, so the bottom of 4.5 becomes 5.
  EXPECT_EQ(p.GetIncludeRect(), (_VEKZRECT{1, 1, 5, 5}));
  p.OffsetPolygon(3, -2);
  r = p.GetIncludeRectW();
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.top, -1);
  EXPECT_EQ(r.bottom, 2.5);
}

// Users walk a polygon as a list of its vertex elements through the list's cursor, and own
// it through the list base.
TEST(VekZPolygon2, IsAListOfVertexElements) {
  VekZList* list = new VekZPolygon2;
  VekZPolygon2& p = *static_cast<VekZPolygon2*>(list);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.InsBottom({double(i), double(10 * i)}), i + 1);
  ASSERT_EQ(list->GetNum(), 5);
  for (int32_t i = 0; i < 5; ++i) {
    // The list hands out base elements; the cast checks that they really are vertex elements,
    // which callers rely on to reach the coordinates.
    auto* e = dynamic_cast<VekZPolygon2Element*>(list->Get(i));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_Vertex.y, 10.0 * i);
    EXPECT_EQ(list->GetCacheIndex(), i) << "walking by increasing index follows the cursor";
  }
  EXPECT_EQ(p.Get(5), nullptr);
  // Vertices are returned by value, so a bad index gives a zero vertex where Get gives null.
  EXPECT_EQ(p.GetVertex(-1).x, 0);
  VekZPolygon2 copy = p;
  p.OffsetPolygon(1, 0);
  EXPECT_EQ(copy.GetVertex(4).x, 4) << "a copy owns vertices of its own";
  EXPECT_EQ(p.GetVertex(4).x, 5);
  delete list;  // through the base: every element goes with it (the sanitizer build sees leaks)
}

TEST(VekZFig2PolyLine, OutlineOfARectangle) {
  const VekZFig2PolyLine l(_VEKZRECTW{0, 0, 4, 3});
  ASSERT_EQ(l.GetCount(), 4);
  // Start x and y, unit direction, length. Start plus direction times length is the next row's
  // start: 0 + 1 * 4 = 4 leads to the second corner, and the last side closes the outline at (0,
  // 0).
  const double expected[4][5] = {{0, 0, 1, 0, 4}, {4, 0, 0, 1, 3}, {4, 3, -1, 0, 4}, {0, 3, 0, -1, 3}};
  for (int i = 0; i < 4; ++i) {
    const VekZFig2LineP s = l.GetSegment(i);
    const double got[5] = {s.x, s.y, s.dx, s.dy, s.length};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], expected[i][k]) << i << "," << k;
  }
  const VekZListTemplate<VekZFig2LineP>& chain = l;  // a list of segments
  ASSERT_NE(chain.GetValue(3), nullptr);
  EXPECT_EQ(chain.GetValue(3)->dy, -1);
  // Width 0, height 3: the two horizontal sides collapse while the vertical ones keep their
  // length.
  const VekZFig2PolyLine flat(_VEKZRECTW{2, 2, 2, 5});
  EXPECT_EQ(flat.GetSegment(0).length, 0);
  EXPECT_EQ(flat.GetSegment(0).dx, 1);
  // A side without length starts at x 0 here, not at the corner's 2, so its start must not be used
  // as a corner.
  EXPECT_EQ(flat.GetSegment(0).x, 0);
  EXPECT_EQ(flat.GetSegment(2).length, 0);
  EXPECT_EQ(flat.GetSegment(1).length, 3);
}

// Counts how often the area reports a mapping change, whether it came from SetMapping or from
// reading a record.
class CountingArea : public VekZArea {
 public:
  void onSetMapping() override { ++calls; }
  int calls = 0;
};

TEST(VekZArea, RecordBytesAndRoundTrip) {
  VekZArea a;
  VekZRecordMemoryStream s;
  ASSERT_EQ(a.WriteTo(&s, 1), 0);
  // A flag for the mapping, the total size, the nested mapping record and last the rectangle: 8 +
  // 32 + 32 = 72 bytes.
  EXPECT_EQ(s.Bytes(), (Bytes() << int32_t{1} << int32_t{72} << int32_t{0} << int32_t{32} << 1.0
                                << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0)
                           .b);
  VekZRecordMemoryStream plain;
  // With 0 as the second argument just the four rectangle doubles are written, without flag or
  // size.
  ASSERT_EQ(a.WriteTo(&plain, 0), 0);
  EXPECT_EQ(plain.Bytes().size(), 32u);

  VekZArea b;
  b.SetValidRect({1, 2, 30, 40});
  b.SetMapping(VekZMapping2(0.5, {4, 6}), nullptr);
  // Leaves the mapping out although one is set, so the record shrinks to header and rectangle, 8 +
  // 32 = 40 bytes.
  b.m_saveFlag = 0;
  VekZRecordMemoryStream t;
  ASSERT_EQ(b.WriteTo(&t, 1), 0);
  EXPECT_EQ(t.Bytes().size(), 40u);
  b.m_saveFlag = 1;
  ASSERT_EQ(b.WriteTo(&t, 1), 0);
  EXPECT_EQ(t.Bytes().size(), 40u + 72u);
  // Skips the first record, which has no mapping, to read the one written with the flag set.
  t.SetFilePointer(40);
  CountingArea c;
  // A value the record does not carry; reading must reset it to 0.
  c.m_aux = 9;
  ASSERT_EQ(c.ReadFrom(&t, 1), 0);
  EXPECT_TRUE(c == b);
  EXPECT_EQ(c.m_aux, 0);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.GetMapping(nullptr).GetFactor(), 0.5);
}

TEST(VekZArea, HostileAreaRecords) {
  // A size larger than the body skips to the record's end (what a derived writer added).
  std::vector<uint8_t> longer = (Bytes() << int32_t{0} << int32_t{48} << 1.0 << 2.0 << 3.0 << 4.0 << 7.0 << 7.0).b;
  VekZRecordMemoryStream s(longer);
  VekZArea a;
  ASSERT_EQ(a.ReadFrom(&s, 1), 0);
  // The body ends at 40 and the declared size at 48, so one extra double is skipped and the last
  // one stays unread.
  EXPECT_EQ(s.GetFilePointer(), 48);
  EXPECT_EQ(a.GetValidRect().right, 3);

  const struct {
    const char* why;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"size smaller than the body: a backward seek", (Bytes() << int32_t{0} << int32_t{16} << 1.0 << 2.0 << 3.0 << 4.0).b},
      {"size below the header", (Bytes() << int32_t{0} << int32_t{-8} << 1.0 << 2.0 << 3.0 << 4.0).b},
      {"size beyond the data", (Bytes() << int32_t{0} << int32_t{4096} << 1.0 << 2.0 << 3.0 << 4.0).b},
      {"mapping record claimed but missing", (Bytes() << int32_t{1} << int32_t{40} << 1.0 << 2.0 << 3.0 << 4.0).b},
  };
  // The position is checked as well as the status, since a reader that trusted the size field
  // could leave the stream outside the data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    VekZRecordMemoryStream t(c.bytes);
    VekZArea b;
    EXPECT_LT(b.ReadFrom(&t, 1), 0);
    EXPECT_LE(t.GetFilePointer(), static_cast<int32_t>(c.bytes.size()));
  }
}

TEST(VekZArea, MappingsAndCrossPoints) {
  VekZArea a;
  a.SetValidRect({10, 20, 30, 40});
  double xs[2];
  EXPECT_EQ(a.CalcCrossPoint(20, xs, 2), 2);
  EXPECT_EQ(xs[0], 10);
  EXPECT_EQ(xs[1], 30);
  // The bottom edge still counts as crossed; just below it, at 40.5, nothing is.
  EXPECT_EQ(a.CalcCrossPoint(40, xs, 2), 2);
  EXPECT_EQ(a.CalcCrossPoint(40.5, xs, 2), 0);
  // A line through the rectangle gives two crossings, so room for one is an error rather than a
  // partial result.
  EXPECT_EQ(a.CalcCrossPoint(30, xs, 1), -1);
  EXPECT_FALSE(a.IsNeedCalcCross());

  VekZMapping2 borrowed(2, {4, 0});
  a.SetMapPtr(&borrowed);
  a.SetMapping(VekZMapping2(3, {1, 1}), nullptr);
  const _VEKZRECTW r = a.GetValidRect();
  // The borrowed mapping is undone first, then the area's own is applied: (10 - 4) / 2 = 3, and 3
  // * 3 + 1 = 10. Swapping the two steps would give another value.
  EXPECT_EQ(r.left, 3 * ((10 - 4) / 2.0) + 1);
  EXPECT_EQ(r.bottom, 3 * (40 / 2.0) + 1);
  // An argument of 0 keeps the borrowed pointer and 1 drops it.
  a.RemakeOnTCCB(0);
  EXPECT_EQ(a.GetMapPtr(), &borrowed);
  a.RemakeOnTCCB(1);
  EXPECT_EQ(a.GetMapPtr(), nullptr);

  // With a base, GetMapping gives back what SetMapping was given.
  const VekZMapping2 base(4, {8, -2});
  CountingArea c;
  c.SetMapping(VekZMapping2(2, {10, 6}), &base);
  const VekZMapping2 back = c.GetMapping(&base);
  EXPECT_DOUBLE_EQ(back.GetFactor(), 2);
  EXPECT_DOUBLE_EQ(back.GetOffset().x, 10);
  EXPECT_EQ(c.calls, 1);
  c.SetMapping(VekZMapping2(2, {10, 6}), &base);  // same integer form: no call
  EXPECT_EQ(c.calls, 1);

  // Areas differing only in the borrowed mapping, or in doubles below the integer form, match.
  VekZArea d = c, e = c;
  d.SetMapPtr(&borrowed);
  EXPECT_TRUE(d == e);
  // The factor differs by far less than 1/65536 and the offsets by fractions of a unit, so both
  // areas have the same integer form.
  e.SetMapping(VekZMapping2(0.5 + 1e-9, {0.6, 0.1}), nullptr);
  d.SetMapping(VekZMapping2(0.5, {0.7, 0.2}), nullptr);
  EXPECT_TRUE(d == e);
  EXPECT_FALSE(d != e);
  VekZArea* dup = d.Dup();
  // The source still holds its borrowed pointer; the duplicate starts without one and so does not
  // depend on that mapping's lifetime. The caller owns the duplicate.
  EXPECT_EQ(dup->GetMapPtr(), nullptr);
  EXPECT_TRUE(*dup == d);
  EXPECT_EQ(dup->Kind(), 0x41524541u);
  EXPECT_EQ(dup->ClassID(), 0x4152455Au);
  delete dup;
}

// The borrowed mapping is set by its owner while other threads read the area.
TEST(VekZArea, BorrowedMappingIsSafeAcrossThreads) {
  VekZArea a;
  a.SetValidRect({0, 0, 100, 100});
  // The area keeps just the pointers, so both mappings have to live until the two threads are
  // joined.
  VekZMapping2 m1(2, {0, 0}), m2(4, {0, 0});
  std::thread owner([&] {
    for (int i = 0; i < 5000; ++i) a.SetMapPtr(i % 2 ? &m1 : &m2);
  });
  std::thread reader([&] {
    for (int i = 0; i < 5000; ++i) {
      const double right = a.GetValidRect().right;
      // 100 before a mapping is set, then 100 / 2 or 100 / 4; anything else would mean a read
      // mixed two states.
      EXPECT_TRUE(right == 100 || right == 50 || right == 25) << right;
    }
  });
  owner.join();
  reader.join();
}

}  // namespace

namespace {
TEST(VekZOutlinePoint, KeepsItsPointsInOrder) {
  VekZOutlinePoint o;
  EXPECT_EQ(o.InsBottom(VekZPoint(1, 2)), 1);
  EXPECT_EQ(o.InsBottom(VekZPoint(3, 4)), 2);
  EXPECT_EQ(o.GetValue(1)->y, 4);
  EXPECT_EQ(o.GetValue(2), nullptr);
}
}  // namespace

namespace {
// The shared interpolator is one object per thread: pixel readers on several threads give the
// results a lone reader gives.
TEST(VekZAreaBase, SharedInterpolatorIsPerThread) {
  const int32_t samples[6] = {100, 400, 900, 1600, 2500, 3600};
  std::vector<int32_t> expected;
  for (int32_t p = 0; p < 1024; p += 8) expected.push_back(g_AreaBase.CalcPixel(samples, p));
  // Addresses are compared with this thread's object only. It stays alive throughout, whereas the
  // storage of a finished worker may be reused by the next.
  const VekZAreaBase* mine = &g_AreaBase;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  std::vector<const VekZAreaBase*> objects(4, nullptr);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      objects[t] = &g_AreaBase;
      size_t i = 0;
      for (int32_t p = 0; p < 1024; p += 8)
        if (g_AreaBase.CalcPixel(samples, p) != expected[i++]) ++mismatches[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(mismatches[t], 0);
    EXPECT_NE(objects[t], mine);
  }
  EXPECT_EQ(g_dstRectRealZoom.right, 6);
  EXPECT_EQ(g_dstRectBilinear.bottom, 2);
  // The windows' sizes agree with their rectangles.
  EXPECT_EQ(g_dstSizeRealZoom, VekZSize(g_dstRectRealZoom.right - g_dstRectRealZoom.left,
                                        g_dstRectRealZoom.bottom - g_dstRectRealZoom.top));
  EXPECT_EQ(g_dstSizeBilinear, VekZSize(2, 2));
  // 70000 * 70000 does not fit in 32 bits, so the product has to be formed in a wider type.
  EXPECT_EQ(VekZSize(70000, 70000).Area(), 4900000000LL);
}
}  // namespace
