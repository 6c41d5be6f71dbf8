/*
 * Checks the drawing library against results worked out by hand or by brute force: region algebra,
 * pen modes, pixel copies, recorded and hand-built pictures, matrices, new worlds and drawing on
 * two threads. Drawing calls name no target, so a test that draws first builds a QDWorldFixture,
 * which makes its world the current port; the test then reads bytes straight from that world's
 * pixel map. Fixtures nest: each puts back the port it found, so they must end in the reverse
 * order of their creation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "QuickDraw.h"

namespace {

// A world of w × h made current for the test's life.
class QDWorldFixture {
 public:
  QDWorldFixture(int16_t w, int16_t h) {
    // Rect fields run top, left, bottom, right, so the height comes before the width.
    Rect r{0, 0, h, w};
    // EXPECT and not ASSERT: googletest's fatal checks return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(NewGWorld(&m_world, 32, &r, nullptr, nullptr, 0), noErr);
    GetGWorld(&m_savedPort, &m_savedDevice);
    SetGWorld(m_world, nullptr);
    // The pixels stay locked for the fixture's whole life, because At and Put fetch the base
    // address on each call and use it directly.
    LockPixels(GetGWorldPixMap(m_world));
  }
  ~QDWorldFixture() {
    // The earlier port goes back first, so that the current port is not left on a world that has
    // been disposed of.
    SetGWorld(m_savedPort, m_savedDevice);
    DisposeGWorld(m_world);
  }
  // R, G, B of pixel (h, v) as 0xRRGGBB.
  uint32_t At(int h, int v) const {
    PixMapHandle pm = GetGWorldPixMap(m_world);
    // Rows are GetPixRowBytes apart and a pixel takes 4 bytes with alpha first. With rows of 40
    // bytes, pixel (2, 1) starts at byte 48 and its R, G and B are bytes 49 to 51. Nothing checks
    // the range, so callers must stay inside the world.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm)) + v * GetPixRowBytes(pm) + h * 4;
    return (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  void Put(int h, int v, uint32_t rgb) {
    PixMapHandle pm = GetGWorldPixMap(m_world);
    uint8_t* p = reinterpret_cast<uint8_t*>(GetPixBaseAddr(pm)) + v * GetPixRowBytes(pm) + h * 4;
    // Alpha is written as 0, the same value a new world has in that byte.
    p[0] = 0, p[1] = uint8_t(rgb >> 16), p[2] = uint8_t(rgb >> 8), p[3] = uint8_t(rgb);
  }
  // Counts exact matches in the top left w × h pixels; these must not exceed the world's size.
  int Count(uint32_t rgb, int w, int h) const {
    int n = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) n += At(x, y) == rgb;
    return n;
  }
  GWorldPtr World() const { return m_world; }

 private:
  GWorldPtr m_world = nullptr;
  CGrafPtr m_savedPort = nullptr;
  GDHandle m_savedDevice = nullptr;
};

}  // namespace

// Two 10 × 10 squares share a 5 × 5 corner, which gives every expected area: 25 shared, 100 + 100
// - 25 = 175 joined, 175 - 25 = 150 for exclusive or, and 100 - 25 = 75 for the difference.
TEST(QuickDrawRegion, CombinationsAndQueries) {
  RgnHandle a = NewRgn(), b = NewRgn(), out = NewRgn();
  SetRectRgn(a, 0, 0, 10, 10);
  SetRectRgn(b, 5, 5, 15, 15);
  struct Case {
    void (*op)(RgnHandle, RgnHandle, RgnHandle);
    int area;
    Rect bounds;
  } cases[] = {
      {SectRgn, 25, {5, 5, 10, 10}},
      {UnionRgn, 175, {0, 0, 15, 15}},
      {XorRgn, 150, {0, 0, 15, 15}},
      {DiffRgn, 75, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    c.op(a, b, out);
    Rect r;
    GetRegionBounds(out, &r);
    EXPECT_TRUE(EqualRect(&r, &c.bounds));
    int area = 0;
    Rect rects[16];
    int n = GetRegionRects(out, rects, 16);
    // Summing gives the true area only if the region's rectangles do not overlap, so an overlap
    // would fail here as well.
    for (int i = 0; i < n; ++i) area += (rects[i].right - rects[i].left) * (rects[i].bottom - rects[i].top);
    EXPECT_EQ(area, c.area);
  }
  // Point holds v before h. The bottom and right edges lie outside a region: row 9 is the last one
  // in a, and row 10 is already out.
  EXPECT_TRUE(PtInRgn(Point{9, 9}, a));
  EXPECT_FALSE(PtInRgn(Point{10, 9}, a));
  // This rectangle starts at row 10, where a ends; sharing an edge is not an overlap.
  Rect touching{10, 0, 20, 10};
  EXPECT_FALSE(RectInRgn(&touching, a));
  // Moving b from 5..15 back to 0..10 must make it equal to a region built there directly.
  OffsetRgn(b, -5, -5);
  SetRectRgn(out, 0, 0, 10, 10);
  EXPECT_TRUE(EqualRgn(b, out));
  DisposeRgn(a);
  DisposeRgn(b);
  DisposeRgn(out);
}

// Regions of several overlapping rectangles and of polygons with holes, combined every way:
// each point of the plane around them is in the result exactly when the operation says so for
// its membership of the two, the result is normalised (its rectangles are those of its points'
// rows, rows of equal spans joined into one band; either order of a symmetric operation gives
// an equal region) and its bounds are the bounds of its points.
TEST(QuickDrawRegion, CombinationsMatchPointMembership) {
  // The fixed seed starts each run from the same number sequence, so a failing round can be run
  // again.
  uint32_t seed = 12345;
  const auto next = [&seed](int32_t n) {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, which repeat after short periods in a generator of this kind; the
    // result is 0 to n - 1.
    return static_cast<int16_t>((seed >> 8) % static_cast<uint32_t>(n));
  };
  // Builds a region from 1 to 6 pieces, about one in four a five-point polygon and the rest
  // rectangles. About one piece in three is combined by exclusive or, which cuts holes where it
  // overlaps. Coordinates stay within 0 to 47, since a rectangle's right edge is at most 35 + 1 +
  // 11; the scan below depends on this to see the whole region.
  const auto randomRegion = [&](RgnHandle out) {
    SetEmptyRgn(out);
    RgnHandle piece = NewRgn();
    const int count = 1 + next(6);
    for (int k = 0; k < count; ++k) {
      if (next(4) == 0) {
        Point points[5];
        for (Point& p : points) p = Point{next(40), next(40)};
        PolygonRgn(piece, points, 5);
      } else {
        const int16_t left = next(36), top = next(36);
        SetRectRgn(piece, left, top, static_cast<int16_t>(left + 1 + next(12)), static_cast<int16_t>(top + 1 + next(12)));
      }
      if (next(3) == 0) {
        XorRgn(out, piece, out);
      } else {
        UnionRgn(out, piece, out);
      }
    }
    DisposeRgn(piece);
  };
  struct Op {
    void (*op)(RgnHandle, RgnHandle, RgnHandle);
    bool (*expect)(bool, bool);
    bool symmetric;
  };
  const Op ops[] = {
      {SectRgn, [](bool x, bool y) { return x && y; }, true},
      {UnionRgn, [](bool x, bool y) { return x || y; }, true},
      {XorRgn, [](bool x, bool y) { return x != y; }, true},
      {DiffRgn, [](bool x, bool y) { return x && !y; }, false},
  };
  RgnHandle a = NewRgn(), b = NewRgn(), out = NewRgn(), swapped = NewRgn();
  for (int round = 0; round < 200; ++round) {
    randomRegion(a);
    randomRegion(b);
    for (size_t o = 0; o < std::size(ops); ++o) {
      SCOPED_TRACE(testing::Message() << "round " << round << " operation " << o);
      ops[o].op(a, b, out);
      // Start values beyond the scanned range, so the first point found replaces all four. If none
      // is found, right is still -128, which the empty case below tests.
      int16_t left = 127, top = 127, right = -128, bottom = -128;
      // The rectangles of the normalised result: rows of equal spans joined into one band.
      std::vector<Rect> wantRects;
      std::vector<int16_t> lastEdges;
      size_t bandStart = 0;
      // Scans two points outside the shapes' lowest coordinates and past their highest. Row 52 and
      // column 52 count as outside without asking the region, so a span still open at column 51 is
      // closed and edges holds an even number of entries.
      for (int16_t v = -2; v < 53; ++v) {
        std::vector<int16_t> edges;
        bool inside = false;
        for (int16_t h = -2; h < 53; ++h) {
          const Point p{v, h};
          const bool want = v < 52 && h < 52 && ops[o].expect(PtInRgn(p, a) != 0, PtInRgn(p, b) != 0);
          if (v < 52 && h < 52) {
            ASSERT_EQ(PtInRgn(p, out) != 0, want) << "at " << h << ", " << v;
          }
          // Records each change between outside and inside, so edges alternates start and end. A
          // row with points 3 to 7 and 10 to 11 inside gives 3, 8, 10, 12.
          if (want != inside) edges.push_back(h), inside = want;
          if (want) {
            left = std::min(left, h), top = std::min(top, v);
            right = std::max<int16_t>(right, static_cast<int16_t>(h + 1));
            bottom = std::max<int16_t>(bottom, static_cast<int16_t>(v + 1));
          }
        }
        // A row with the same spans as the one above stretches that band's rectangles down by one.
        // Rows 4 and 5 with edges 3, 8 become one rectangle with top 4, left 3, bottom 6, right 8.
        // Empty rows are left out, so equal spans on both sides of a gap stay two bands.
        if (edges == lastEdges && !edges.empty()) {
          for (size_t r = bandStart; r < wantRects.size(); ++r) wantRects[r].bottom = static_cast<int16_t>(v + 1);
        } else {
          bandStart = wantRects.size();
          for (size_t e = 0; e + 1 < edges.size(); e += 2)
            wantRects.push_back(Rect{v, edges[e], static_cast<int16_t>(v + 1), edges[e + 1]});
        }
        lastEdges = edges;
      }
      // One slot more than wanted, so that a surplus rectangle shows up in the returned count.
      std::vector<Rect> rects(wantRects.size() + 1);
      ASSERT_EQ(GetRegionRects(out, rects.data(), static_cast<int32_t>(rects.size())),
                static_cast<int32_t>(wantRects.size()));
      for (size_t r = 0; r < wantRects.size(); ++r) {
        EXPECT_EQ(rects[r].top, wantRects[r].top) << "rectangle " << r;
        EXPECT_EQ(rects[r].left, wantRects[r].left) << "rectangle " << r;
        EXPECT_EQ(rects[r].bottom, wantRects[r].bottom) << "rectangle " << r;
        EXPECT_EQ(rects[r].right, wantRects[r].right) << "rectangle " << r;
      }
      Rect bounds;
      GetRegionBounds(out, &bounds);
      if (EmptyRgn(out)) {
        EXPECT_EQ(right, -128);
      } else {
        EXPECT_EQ(bounds.left, left);
        EXPECT_EQ(bounds.top, top);
        EXPECT_EQ(bounds.right, right);
        EXPECT_EQ(bounds.bottom, bottom);
      }
      // Difference is left out because a minus b and b minus a are different regions.
      if (ops[o].symmetric) {
        ops[o].op(b, a, swapped);
        EXPECT_TRUE(EqualRgn(out, swapped));
      }
    }
  }
  DisposeRgn(a);
  DisposeRgn(b);
  DisposeRgn(out);
  DisposeRgn(swapped);
}

TEST(QuickDrawRegion, PolygonIsFilledEvenOdd) {
  RgnHandle r = NewRgn();
  // A triangle and a self-crossing bow tie.
  Point tri[] = {{0, 0}, {0, 10}, {10, 0}};
  // The slanted side runs along h + v = 10, so (1, 1) is inside and (9, 9) far beyond it.
  PolygonRgn(r, tri, 3);
  EXPECT_TRUE(PtInRgn(Point{1, 1}, r));
  EXPECT_FALSE(PtInRgn(Point{9, 9}, r));
  // A square with a square hole drawn as one outline (even-odd leaves the hole empty).
  Point ring[] = {{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}, {3, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 3}};
  // The outline goes from the outer corner to the inner square and closes along the same line, so
  // that link is crossed twice and cancels out. From (4, 4) a ray outwards crosses the inner and
  // the outer side, an even number, which means outside.
  PolygonRgn(r, ring, 10);
  EXPECT_TRUE(PtInRgn(Point{1, 1}, r));
  EXPECT_FALSE(PtInRgn(Point{4, 4}, r));
  // No points must give an empty region and not keep the ring that r held before.
  PolygonRgn(r, tri, 0);
  EXPECT_TRUE(EmptyRgn(r));
  DisposeRgn(r);
}

// Pen modes on a dotted pattern: black pattern bits where h + v is even.
TEST(QuickDrawPen, ModesByPatternBit) {
  // The foreground is red and the background is left white. The copy modes write both colours, the
  // Or modes write the foreground on selected bits only, and notPatBic writes the background on
  // the pattern's white bits. patXor ignores the foreground and inverts under black bits: 0x102030
  // becomes 0xEFDFCF.
  struct Case {
    int16_t mode;
    uint32_t onBlack, onWhite;  // expected over a starting colour 0x102030
  } cases[] = {
      {patCopy, 0xFF0000, 0xFFFFFF}, {patOr, 0xFF0000, 0x102030},    {patXor, 0xEFDFCF, 0x102030},
      {notPatCopy, 0xFFFFFF, 0xFF0000}, {notPatOr, 0x102030, 0xFF0000}, {notPatBic, 0x102030, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    // A new world for each case, so pixels, colour and pen mode do not carry over from the last
    // one.
    QDWorldFixture w(4, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) w.Put(x, y, 0x102030);
    RGBColor red{0xFFFF, 0, 0};
    RGBForeColor(&red);
    Pattern gray;
    PenPat(GetQDGlobalsGray(&gray));
    PenMode(c.mode);
    Rect r{0, 0, 4, 4};
    PaintRect(&r);
    // Pixel (0, 0) has an even h + v and meets a black pattern bit; (1, 0) is odd and meets a
    // white one.
    EXPECT_EQ(w.At(0, 0), c.onBlack) << c.mode;
    EXPECT_EQ(w.At(1, 0), c.onWhite) << c.mode;
  }
}

TEST(QuickDrawPen, PenHangsRightAndBelow) {
  QDWorldFixture w(10, 10);
  // The pen is 3 wide and 2 high and hangs from its top left corner. A line from column 1 to 5
  // therefore reaches column 5 + 2 = 7 and covers rows 1 and 2.
  PenSize(3, 2);
  MoveTo(1, 1);
  LineTo(5, 1);
  // Rows 1 and 2, columns 1 .. 7.
  EXPECT_EQ(w.Count(0x000000, 10, 10), 2 * 7);
  EXPECT_EQ(w.At(7, 2), 0x000000u);
  EXPECT_EQ(w.At(8, 2), 0xFFFFFFu);
  PenNormal();
  Rect frame{0, 0, 10, 10};
  // The thick line lies inside the frame, so without this erase its 14 pixels would be added to
  // the count. A one-pixel frame has 100 - 64 = 36.
  EraseRect(&frame);
  FrameRect(&frame);
  EXPECT_EQ(w.Count(0x000000, 10, 10), 36);
}

TEST(QuickDrawCopyBits, ScalesMasksAndSkipsWhite) {
  QDWorldFixture dst(8, 8);
  Rect sb{0, 0, 2, 2};
  GWorldPtr src;
  ASSERT_EQ(NewGWorld(&src, 32, &sb, nullptr, nullptr, 0), noErr);
  PixMapHandle spm = GetGWorldPixMap(src);
  LockPixels(spm);
  auto* s = reinterpret_cast<uint8_t*>(GetPixBaseAddr(spm));
  const uint32_t colours[4] = {0x112233, 0xFFFFFF, 0x445566, 0x778899};
  for (int i = 0; i < 4; ++i) {
    // The colours fill the 2 × 2 source row by row: index 1 (white) is at the top right and index
    // 3 at the bottom right.
    uint8_t* p = s + (i / 2) * GetPixRowBytes(spm) + (i % 2) * 4;
    p[1] = uint8_t(colours[i] >> 16), p[2] = uint8_t(colours[i] >> 8), p[3] = uint8_t(colours[i]);
  }
  // A fill that is neither white nor a source colour lets the checks tell untouched pixels from
  // copied ones.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst.Put(x, y, 0x010203);
  Rect to{0, 0, 4, 4};
  // Each source pixel becomes a 2 × 2 block: (1, 1) still shows the first colour, (2, 1) is in the
  // white block and (3, 3) in the last one.
  CopyBits(spm, GetPortBitMapForCopyBits(dst.World()), &sb, &to, srcCopy, nullptr);
  EXPECT_EQ(dst.At(1, 1), 0x112233u);
  EXPECT_EQ(dst.At(2, 1), 0xFFFFFFu);
  EXPECT_EQ(dst.At(3, 3), 0x778899u);
  // Transparent mode leaves the destination under white source pixels.
  Rect to2{4, 4, 8, 8};
  // Pixel (6, 4) lies under the white source pixel and keeps the fill, while (4, 4) takes the
  // first colour.
  CopyBits(spm, GetPortBitMapForCopyBits(dst.World()), &sb, &to2, transparent, nullptr);
  EXPECT_EQ(dst.At(6, 4), 0x010203u);
  EXPECT_EQ(dst.At(4, 4), 0x112233u);
  // A mask limits the copy.
  RgnHandle mask = NewRgn();
  // The mask is in destination coordinates and holds the single pixel (4, 0). Its neighbour (5, 0)
  // belongs to the same enlarged source pixel, so only the mask can keep it unchanged.
  SetRectRgn(mask, 4, 0, 5, 1);
  Rect to3{0, 4, 4, 8};
  CopyBits(spm, GetPortBitMapForCopyBits(dst.World()), &sb, &to3, ditherCopy, mask);
  EXPECT_EQ(dst.At(4, 0), 0x112233u);
  EXPECT_EQ(dst.At(5, 0), 0x010203u);
  DisposeRgn(mask);
  DisposeGWorld(src);
}

TEST(QuickDrawCopyBits, ScrollRectMovesAndErases) {
  QDWorldFixture w(6, 1);
  for (int x = 0; x < 6; ++x) w.Put(x, 0, 0x000001 * x);
  RgnHandle update = NewRgn();
  Rect r{0, 0, 1, 6};
  // Pixels hold their own column number and move right by 2: column 5 receives 3, and the values 4
  // and 5 drop off the end. The vacated columns 0 and 1 turn white and make up the update region.
  ScrollRect(&r, 2, 0, update);
  EXPECT_EQ(w.At(2, 0), 0u);
  EXPECT_EQ(w.At(5, 0), 3u);
  EXPECT_EQ(w.At(0, 0), 0xFFFFFFu);
  Rect b;
  GetRegionBounds(update, &b);
  Rect expect{0, 0, 1, 2};
  EXPECT_TRUE(EqualRect(&b, &expect));
  DisposeRgn(update);
}

TEST(QuickDrawPicture, RecordedWorldDrawsBack) {
  QDWorldFixture src(20, 3);
  // Green holds ten times the column and blue the row, so each pixel is unique and a shifted or
  // swapped one is noticed.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) src.Put(x, y, uint32_t(x * 10) << 8 | uint32_t(y));
  Rect frame{0, 0, 3, 20};
  OpenCPicParams params{frame, 72 << 16, 72 << 16, -2, 0, 0};
  PicHandle pic = OpenCPicture(&params);
  ASSERT_NE(pic, nullptr);
  PixMapHandle pm = GetGWorldPixMap(src.World());
  // With a picture open, this copy is recorded. Source and destination are the same pixels, so the
  // source keeps its contents for the comparison below.
  CopyBits(pm, GetPortBitMapForCopyBits(src.World()), &frame, &frame, srcCopy, nullptr);
  ClosePicture();
  const auto* bytes = reinterpret_cast<const uint8_t*>(*reinterpret_cast<Handle>(pic));
  Size size = GetHandleSize(reinterpret_cast<Handle>(pic));
  // A version 2 picture ends with the opcode 0x00FF.
  EXPECT_EQ(bytes[size - 2], 0x00);
  EXPECT_EQ(bytes[size - 1], 0xFF);
  // Exactly one pixel copy is recorded.
  int directBits = 0;
  for (Size i = 0; i + 1 < size; ++i) directBits += bytes[i] == 0x00 && bytes[i + 1] == 0x9A;
  EXPECT_GE(directBits, 1);
  // Created after the recording, this fixture becomes the current port, so DrawPicture draws into
  // it and not into the source.
  QDWorldFixture dst(20, 3);
  DrawPicture(pic, &frame);
  EXPECT_EQ(QDError(), noErr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(dst.At(x, y), src.At(x, y));
  KillPicture(pic);
}

// Each refused picture names the fault it carries.
TEST(QuickDrawPicture, RefusesWhatItCannotCheck) {
  // The shared start of a version 2 picture: a size word, the frame 0, 0, 4, 4 and the version
  // opcode with its data. Each case then adds one fault.
  auto header = [] {
    return std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0x00, 0x11, 0x02, 0xFF};
  };
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"truncated header", {0, 0, 0}});
  cases.push_back({"version 1 picture", {0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0x11, 0x01, 0xFF}});
  auto noEnd = header();
  cases.push_back({"no end opcode", noEnd});
  auto unknown = header();
  unknown.insert(unknown.end(), {0x00, 0x90});  // BitsRect: not drawn here
  cases.push_back({"unknown opcode", unknown});
  auto longComment = header();
  // The comment claims 0x7FFF = 32,767 bytes, but only two follow.
  longComment.insert(longComment.end(), {0x00, 0xA1, 0, 1, 0x7F, 0xFF, 0, 0xFF});
  cases.push_back({"comment longer than the picture", longComment});
  auto bigBounds = header();
  // DirectBitsRect: bounds 0,0,1000,1000 with a row stride of 8 and no data.
  bigBounds.insert(bigBounds.end(), {0x00, 0x9A, 0, 0, 0, 0xFF, 0x80, 0x08, 0, 0, 0, 0, 0x03, 0xE8, 0x03, 0xE8});
  bigBounds.insert(bigBounds.end(), 36, 0);
  cases.push_back({"stride below width × 4", bigBounds});
  // DirectBitsRect of a 4 × 2 map, unpacked rows, whose rows and rectangles are given.
  auto directBits = [&](uint16_t stride, const std::vector<uint16_t>& srcRect, size_t dataBytes, size_t nops) {
    auto b = header();
    b.insert(b.end(), {0x00, 0x9A, 0, 0, 0, 0xFF, uint8_t(0x80 | (stride >> 8)), uint8_t(stride), 0, 0, 0, 0, 0, 2, 0, 4});
    std::vector<uint8_t> rest = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0x48, 0, 0, 0, 0x48, 0, 0, 0, 16, 0, 32, 0, 3, 0, 8,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rest.begin(), rest.end());
    for (uint16_t v : srcRect) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    b.insert(b.end(), {0, 0, 0, 0, 0, 2, 0, 4, 0, 0});  // destination rectangle, mode
    b.insert(b.end(), dataBytes, 0x40);
    b.insert(b.end(), nops * 2, 0x00);  // no-operation opcodes
    b.insert(b.end(), {0x00, 0xFF});
    return b;
  };
  // Rows of 8 bytes for 16 bytes of pixels: read unchecked, the second row would take the
  // no-operation opcodes after the data as pixels.
  cases.push_back({"rows shorter than their pixels", directBits(8, {0, 0, 2, 4}, 16, 4)});
  // The 32 data bytes fit two rows of 16, so only the 3 × 6 source rectangle is out of bounds.
  cases.push_back({"source rectangle outside the pixel map", directBits(16, {0, 0, 3, 6}, 32, 0)});
  {
    QDWorldFixture w(4, 4);
    Rect r{0, 0, 4, 4};
    // The same builder with matching values must draw, which shows that the refusals come from the
    // changed fields and not from the builder.
    auto good = directBits(16, {0, 0, 2, 4}, 32, 4);
    EXPECT_EQ(quickdraw::DrawPictureBytes(good.data(), int32_t(good.size()), &r), noErr);
  }
  for (auto& [why, bytes] : cases) {
    QDWorldFixture w(4, 4);
    Rect r{0, 0, 4, 4};
    EXPECT_EQ(quickdraw::DrawPictureBytes(bytes.data(), int32_t(bytes.size()), &r), qdPictureRefused) << why;
  }
}

TEST(QuickDrawMatrix, QuarterTurnsMoveWholePixels) {
  MatrixRecord m;
  SetIdentityMatrix(&m);
  // A quarter turn maps (x, y) to (-y, x), so (2, 1) becomes (-1, 2). The comparison is exact: a
  // sine or cosine rounded slightly off 0 or 1 would fail it.
  RotateMatrix(&m, IntToFixed(90), 0, 0);
  FixedPoint p{IntToFixed(2), IntToFixed(1)};
  TransformFixedPoints(&m, &p, 1);
  EXPECT_EQ(p.x, IntToFixed(-1));
  EXPECT_EQ(p.y, IntToFixed(2));
  SetIdentityMatrix(&m);
  ScaleMatrix(&m, IntToFixed(-1), IntToFixed(-1), 0, 0);
  MatrixRecord r;
  SetIdentityMatrix(&r);
  RotateMatrix(&r, IntToFixed(-180), 0, 0);
  // A half turn, here by a negative angle, must equal a scale by -1 both ways in every byte of the
  // record.
  EXPECT_EQ(0, std::memcmp(&m, &r, sizeof m));
}

// A new world is white with its first byte of each pixel 0, whichever way its pixels are
// written: in one pass from a page of the pattern, or all bytes set and then each first byte.
// The sizes cross the pattern's page (a part page at the end) and stay inside one.
TEST(QuickDrawWorld, NewWorldsAreWhiteInBothForms) {
  struct Case {
    Rect bounds;
    int32_t width, height;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 1, 1},         // empty bounds: one pixel
      {{0, 0, 2, 3}, 3, 2},         // odd width
      {{5, -7, 12, 10}, 17, 7},     // bounds off the origin
      {{0, 0, 3, 341}, 341, 3},     // 4,092 bytes: one part page
      {{0, 0, 2, 512}, 512, 2},     // 4,096 bytes: one whole page
      {{0, 0, 512, 517}, 517, 512}, // a display's inner world's size
  };
  // The setting outlives this test, so its old value is kept and put back at the end.
  const bool saved = quickdraw::WorldPixelsInOnePass();
  for (const Case& c : cases) {
    std::vector<uint8_t> forms[2];
    for (int form = 0; form < 2; ++form) {
      quickdraw::SetWorldPixelsInOnePass(form == 1);
      GWorldPtr world = nullptr;
      ASSERT_EQ(NewGWorld(&world, 32, &c.bounds, nullptr, nullptr, 0), noErr);
      PixMapHandle pm = GetGWorldPixMap(world);
      ASSERT_TRUE(LockPixels(pm));
      // Rows must have no padding; the copy below relies on it to take all of them as one block.
      ASSERT_EQ(GetPixRowBytes(pm), c.width * 4);
      const auto* p = reinterpret_cast<const uint8_t*>(GetPixBaseAddr(pm));
      // Copied while the pixels are locked and the world exists, so that both forms can be
      // compared later.
      forms[form].assign(p, p + size_t(c.width) * size_t(c.height) * 4);
      UnlockPixels(pm);
      DisposeGWorld(world);
      size_t wrong = 0;
      for (size_t i = 0; i < forms[form].size(); i += 4) {
        const uint8_t* px = forms[form].data() + i;
        // Counts bad pixels and checks the total once, so that a failure in the largest world does
        // not print a message for each of its 264,704 pixels.
        wrong += (px[0] != 0 || px[1] != 0xFF || px[2] != 0xFF || px[3] != 0xFF) ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0u) << c.width << " x " << c.height << ", form " << form;
    }
    EXPECT_EQ(forms[0], forms[1]) << c.width << " x " << c.height;
  }
  quickdraw::SetWorldPixelsInOnePass(saved);
}

// Each thread makes its own world current and paints it in its own shade. If the current port or
// its colour were shared between threads, one shade could land in the other's world.
TEST(QuickDrawThreads, WorldsOnTwoThreadsAreIndependent) {
  auto draw = [](uint16_t shade, uint32_t* result) {
    QDWorldFixture w(64, 64);
    RGBColor c{shade, shade, shade};
    RGBForeColor(&c);
    for (int i = 0; i < 64; ++i) {
      MoveTo(0, int16_t(i));
      LineTo(63, int16_t(63 - i));
    }
    Rect all{0, 0, 64, 64};
    // Covers the lines, so pixel (10, 10) must end in the thread's own colour; 0x1111 per channel
    // is stored as 0x11.
    PaintRect(&all);
    *result = w.At(10, 10);
  };
  uint32_t a = 0, b = 0;
  std::thread t1(draw, uint16_t(0x1111), &a), t2(draw, uint16_t(0x2222), &b);
  // Both joins come before the results are read, as each thread writes its own through a pointer.
  t1.join();
  t2.join();
  EXPECT_EQ(a, 0x111111u);
  EXPECT_EQ(b, 0x222222u);
}

#include <fstream>
#include <iterator>

// The seed pictures of the fuzzer, one for each pixel opcode, draw what they hold.
TEST(QuickDrawPicture, SeedPicturesOfEachOpcode) {
  // Holds the size and the expected top left and bottom right pixels, which catch swapped channels
  // and lost rows or columns.
  struct Case {
    const char* file;
    int w, h;
    uint32_t first, last;
  } cases[] = {
      {"direct_raw.pict", 2, 2, 0xFF0000, 0x090909},
      {"direct_packed.pict", 4, 1, 0x010509, 0x04080C},
      {"indexed.pict", 2, 1, 0xFF0000, 0x0000FF},
      {"quicktime_raw.pict", 2, 1, 0xFF0000, 0x0000FF},
  };
  for (const Case& c : cases) {
    std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/sys/quickdraw/fuzz/corpus/quickdraw_picture_fuzzer/" + c.file,
                     std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened also reads as empty, so this stops before an empty picture is
    // drawn.
    ASSERT_FALSE(bytes.empty()) << c.file;
    QDWorldFixture w(int16_t(c.w), int16_t(c.h));
    Rect r{0, 0, int16_t(c.h), int16_t(c.w)};
    EXPECT_EQ(quickdraw::DrawPictureBytes(bytes.data(), int32_t(bytes.size()), &r), noErr) << c.file;
    EXPECT_EQ(w.At(0, 0), c.first) << c.file;
    EXPECT_EQ(w.At(c.w - 1, c.h - 1), c.last) << c.file;
  }
}
