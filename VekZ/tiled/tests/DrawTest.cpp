// Drawing, filling and comparing tiled buffers: lines and frames, rectangle and area fills
// (against a numpy model where the rules have many cases), exact colour replacement, and the
// comparison's statistics (against the numpy model on fixed data).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "TccbModel.h"
#include "VekZArea.h"
#include "VekZMapping2.h"
#include "VekZPixel32.h"
#include "VekZProgress.h"
#include "VekZRect.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"

namespace {

// Runs the drawing, filling, replacing and comparing tools on small tiled buffers and checks the
// resulting pixels one by one. Small cases carry expectations written out by hand; larger ones go
// through a Python model that gets its input and leaves its results as files under m_Root. Most
// fills start from a picture made by Pattern, so the value an untouched pixel should have can be
// computed again with PatternAt. DrawTableArea feeds the area fill a chosen set of outline
// crossings, and DrawProgress records or stops the same fill. Expected values are compared per
// pixel or counted as differences, so a failure shows as a position or a count.
typedef VekZTccbTools DrawTools;

// An area whose outline crosses each buffer row at the positions of a table (in area
// coordinates), as seen through the mapping area = buffer x factor + offset.
class DrawTableArea : public VekZArea {
 public:
  // Only the vertical offset is kept, because a row has to be found again from an area y, while
  // the crossings are stored in area coordinates already and need no conversion.
  DrawTableArea(const VekZRectW& bounds, double factor, double oy) : m_Factor(factor), m_OffsetY(oy) {
    SetValidRect(bounds);
  }
  // Marks the area as one whose outline has to be asked for row by row through CalcCrossPoint,
  // where a plain VekZArea is filled as its rectangle.
  bool IsNeedCalcCross() const override { return true; }
  int32_t CalcCrossPoint(double y, double* out, int32_t capacity) const override {
    // A set status wins over the table, so a test can make the outline fail on whichever row is
    // asked for first.
    if (m_Status) return m_Status;
    // Undoes the mapping to find the buffer row the table is keyed by. With factor 2 and offset
    // -3, area y 5 gives (5 + 3) / 2 = row 4; rounding absorbs a y that lies less than half a row
    // away, so 5.9 still finds row 4.
    const auto it = m_Rows.find(static_cast<int32_t>(std::lround((y - m_OffsetY) / m_Factor)));
    // A row without an entry has no crossings, which is a count of 0 and not an error.
    if (it == m_Rows.end()) return 0;
    // The caller's array takes at most capacity values. Crossings beyond it are dropped, and the
    // number returned is the number written, not the length of the table row.
    const int32_t n = std::min(static_cast<int32_t>(it->second.size()), capacity);
    for (int32_t i = 0; i < n; ++i) out[i] = it->second[static_cast<size_t>(i)];
    return n;
  }
  // Keyed by buffer row, with the x positions of the crossings in area coordinates, not in buffer
  // columns. They are handed out in the order stored.
  std::map<int32_t, std::vector<double>> m_Rows;
  // Returned in place of a count when it is not 0.
  int32_t m_Status = 0;

 private:
  double m_Factor, m_OffsetY;
};

// Records the positions reported; cancels from the given call on (-1: never).
class DrawProgress : public VekZProgress {
 public:
  explicit DrawProgress(int32_t cancelAt) : m_CancelAt(cancelAt) {}
  void SetPos(int32_t pos) override { m_Positions.push_back(pos); }
  // Counts reports, not questions: with m_CancelAt 0 the answer is true once one position has been
  // recorded. A fill must therefore report a row before it asks, or it would get past the first
  // question uncancelled.
  uint8_t IsCancel() override { return m_CancelAt >= 0 && static_cast<int32_t>(m_Positions.size()) > m_CancelAt; }
  std::vector<int32_t> m_Positions;
  int32_t m_CancelAt;
};

class DrawTest : public TccbTest {
 protected:
  // The value buffers are created with and that undrawn pixels read as. The drawing tests tell
  // drawn from undrawn by comparing with it, so no ink may have this value.
  static constexpr uint32_t kPaper = 0x80102030;
  // A 4-byte buffer over rect, every pixel a pattern of its own.
  VekZTccb* Pattern(const _VEKZRECT& r) {
    // Put is checked with EXPECT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a pointer.
    VekZTccb* t = New4(&kPaper, 4);
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) EXPECT_EQ(0, Put(t, x, y, PatternAt(x, y)));
    return t;
  }
  static uint32_t PatternAt(int32_t x, int32_t y) {
    // The unsigned factors turn x and y into unsigned arithmetic, so negative coordinates wrap
    // modulo 2^32 in a defined way. Pixel (0, 1) gives 0x9E37, and the xor with its upper bits
    // (0x9E37 >> 13 = 4) makes that 0x9E33.
    const uint32_t v = static_cast<uint32_t>(x * 2654435761u + y * 40503u);
    return v ^ (v >> 13);
  }
  // Pixel (x, y) lands at index (y - top) * width + (x - left). The files given to the model and
  // the index arithmetic of the outline test rely on this order.
  std::vector<uint32_t> Pixels(VekZTccb* t, const _VEKZRECT& r) {
    std::vector<uint32_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) out.push_back(Get(t, x, y));
    return out;
  }
  std::string RunDrawModel(const std::string& arguments) {
    // The arguments go into a shell command as they are, so callers put quotes around the paths
    // they pass. The output file has one fixed name and is overwritten by each run.
    const std::string command = std::string(TccbModel::Python()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekZ/tiled/tests/model/draw_model.py' " + arguments + " > '" + m_Root +
                                "/model.txt'";
    // A failing run is recorded but does not stop the caller, which may then get empty or partial
    // text. Callers check the size or the parsing of what they read before they use it.
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream in(m_Root + "/model.txt");
    std::stringstream text;
    // With an empty file this inserts nothing and sets the stream's failbit, yet str() still
    // returns an empty string.
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(DrawTest, LinesTruncateTowardZero) {
  // The longer axis moves one pixel a step and the other offset is truncated. From (-2, -1) to (1,
  // 1) the offsets 2i/3 are 0, 0, 1, 2, so y is -1, -1, 0, 1. The truncation applies to the offset
  // from the start, not to the coordinate, where -0.33 would give 0 in the second step. The line
  // from (3, 1) to (0, 0) separates truncating from rounding down: -1/3 has to count as 0.
  struct {
    _VEKZPOINT from, to;
    std::set<std::pair<int32_t, int32_t>> set;
  } const cases[] = {
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 0}, {3, 1}}},
      {{3, 1}, {0, 0}, {{3, 1}, {2, 1}, {1, 1}, {0, 0}}},
      {{5, 5}, {5, 5}, {{5, 5}}},
      {{2, 0}, {2, 3}, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
      {{0, 3}, {1, 0}, {{0, 3}, {0, 2}, {0, 1}, {1, 0}}},
      {{-2, -1}, {1, 1}, {{-2, -1}, {-1, -1}, {0, 0}, {1, 1}}},
  };
  const VekZPixel32 ink(1, 2, 3, 4);
  for (const auto& c : cases) {
    VekZTccb* t = New4(&kPaper, 4);
    DrawTools::DrawLine(t, c.from, c.to, ink);
    std::set<std::pair<int32_t, int32_t>> got;
    // The window is wider than the lines of the table on each side, so stray pixels next to a line
    // enter the set as well.
    for (int32_t y = -4; y < 8; ++y)
      for (int32_t x = -4; x < 8; ++x)
        if (Get(t, x, y) != kPaper) got.insert({x, y});
    EXPECT_EQ(c.set, got) << c.from.x << "," << c.from.y << " to " << c.to.x << "," << c.to.y;
    // The end point belongs to the line. The first constructor argument is the lowest byte of the
    // pixel, so (1, 2, 3, 4) reads as 0x04030201.
    EXPECT_EQ(0x04030201u, Get(t, c.to.x, c.to.y));
  }
  DrawTools::DrawLine(nullptr, {0, 0}, {1, 1}, ink);  // nothing to draw on
}

TEST_F(DrawTest, LongLinesMatchTheModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  const int32_t w = 70, h = 50;
  // Two lines are longer in x and two longer in y, with different directions among them, and the
  // ends lie inside 70 x 50, the size of the mask the model writes.
  const _VEKZPOINT ends[][2] = {{{3, 4}, {66, 21}}, {{66, 45}, {1, 2}}, {{10, 49}, {29, 0}}, {{60, 3}, {41, 47}}};
  for (const auto& e : ends) {
    VekZTccb* t = New4(&kPaper, 4);
    DrawTools::DrawLine(t, e[0], e[1], VekZPixel32(9, 9, 9, 9));
    const std::string mask = m_Root + "/mask.bin";
    RunDrawModel("line " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(e[0].x) + " " +
                 std::to_string(e[0].y) + " " + std::to_string(e[1].x) + " " + std::to_string(e[1].y) + " '" + mask +
                 "'");
    std::ifstream in(mask, std::ios::binary);
    // The extra parentheses around the first iterator keep the declaration from being parsed as a
    // function.
    std::vector<char> want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One byte a pixel is expected. The check has to end the test here, because the loop below
    // indexes the mask without looking at its size.
    ASSERT_EQ(static_cast<size_t>(w * h), want.size());
    int32_t differing = 0;
    // Compares only whether a pixel was touched, not its colour: both sides become a bool first,
    // and each disagreement adds 1.
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) differing += (Get(t, x, y) != kPaper) != (want[static_cast<size_t>(y * w + x)] != 0);
    EXPECT_EQ(0, differing) << e[0].x << "," << e[0].y << " to " << e[1].x << "," << e[1].y;
  }
}

TEST_F(DrawTest, FramesAndStraightLines) {
  const VekZPixel32 light(200, 200, 200, 255), dark(10, 10, 10, 255);
  VekZTccb* t = New4(&kPaper, 4);
  ASSERT_EQ(0, DrawTools::Draw3DRect(t, _VEKZRECT{0, 0, 4, 3}, light, dark));
  const uint32_t L = 0xFFC8C8C8u, D = 0xFF0A0A0Au;
  // Light covers the whole top row and left column, including the corners at the top right and
  // bottom left; dark takes the rest of the right column and bottom row. The rectangle's right and
  // bottom are exclusive, and the inside is left alone.
  const uint32_t expect[3][4] = {{L, L, L, L}, {L, kPaper, kPaper, D}, {L, D, D, D}};
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(expect[y][x], Get(t, x, y)) << x << "," << y;
  // The frame answers 0 for a missing buffer, whereas the straight lines answer -1.
  EXPECT_EQ(0, DrawTools::Draw3DRect(nullptr, _VEKZRECT{0, 0, 4, 3}, light, dark));

  VekZTccb* s = New4(&kPaper, 4);
  ASSERT_EQ(0, DrawTools::DrawVerticalLine(s, {5, -2}, 4, dark));
  ASSERT_EQ(0, DrawTools::DrawHorizontalLine(s, {-1, 7}, 3, light));
  // The vertical line covers rows -2 to 1 of column 5 and the horizontal one columns -1 to 1 of
  // row 7. Their union with exclusive right and bottom is (-1, -2, 6, 8).
  EXPECT_EQ((_VEKZRECT{-1, -2, 6, 8}), s->GetValidRect());
  EXPECT_EQ(D, Get(s, 5, 1));
  EXPECT_EQ(kPaper, Get(s, 5, 2));
  EXPECT_EQ(L, Get(s, 1, 7));
  EXPECT_EQ(kPaper, Get(s, 2, 7));
  // A length of 0 is accepted as nothing to do.
  EXPECT_EQ(0, DrawTools::DrawVerticalLine(s, {0, 0}, 0, dark));
  EXPECT_EQ(-1, DrawTools::DrawHorizontalLine(nullptr, {0, 0}, 3, dark));
  // Smaller pixels take the first bytes of the colour.
  VekZTccb* two = m_pSection->CreateTccb(2, nullptr, 0, -1, 1, nullptr);
  ASSERT_EQ(0, DrawTools::DrawHorizontalLine(two, {0, 0}, 2, VekZPixel32(7, 8, 9, 10)));
  uint16_t v = 0;
  ASSERT_EQ(0, two->GetPixel(1, 0, &v));
  // The pixel holds bytes 7 and 8, read back as a little-endian word; 9 and 10 are dropped.
  EXPECT_EQ(0x0807, v);
}

TEST_F(DrawTest, FourBytePixelValuesAreNotSpreadOverLargerPixels) {
  // The colour of the line and frame drawing is four bytes: an 8-byte buffer would take
  // four bytes from beyond it. Such buffers are refused and stay as they were.
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, eight);
  const VekZPixel32 ink(1, 2, 3, 4);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, DrawTools::DrawHorizontalLine(eight, {0, 0}, 5, ink));
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, DrawTools::DrawVerticalLine(eight, {0, 0}, 5, ink));
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, DrawTools::Draw3DRect(eight, _VEKZRECT{0, 0, 4, 4}, ink, ink));
  // The call's result is not looked at, so the valid rectangle checked next is what shows that
  // nothing was drawn. It covers the three refused calls before it too.
  DrawTools::DrawLine(eight, {0, 0}, {3, 3}, ink);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(eight->GetValidRect()));
  // The rectangle fill takes a value of the buffer's own pixel size.
  const uint16_t wide[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  ASSERT_EQ(0, DrawTools::FillArea(eight, _VEKZRECT{-1, -1, 2, 1}, wide));
  uint16_t got[4] = {};
  // Pixel (1, 0) is the last one of the rectangle (-1, -1, 2, 1), and its fourth word shows that
  // the full 8 bytes were copied.
  ASSERT_EQ(0, eight->GetPixel(1, 0, got));
  EXPECT_EQ(0x4444, got[3]);
}

TEST_F(DrawTest, RectangleFill) {
  VekZTccb* t = Pattern(_VEKZRECT{0, 0, 10, 10});
  const uint32_t blue = 0xFF0000FF;
  // Reaches two columns past the picture, whose last column is 9. The fill is not cut at the valid
  // rectangle but extends it, hence the right edge of 12 below.
  ASSERT_EQ(0, DrawTools::FillArea(t, _VEKZRECT{2, 3, 12, 5}, &blue));
  EXPECT_EQ(blue, Get(t, 2, 3));
  EXPECT_EQ(blue, Get(t, 11, 4));
  EXPECT_EQ(PatternAt(1, 3), Get(t, 1, 3));
  EXPECT_EQ(PatternAt(2, 5), Get(t, 2, 5));
  EXPECT_EQ(12, t->GetValidRect().right);
  // A rectangle without width succeeds without painting, while a missing buffer or value is an
  // error.
  EXPECT_EQ(0, DrawTools::FillArea(t, _VEKZRECT{5, 5, 5, 9}, &blue));
  EXPECT_EQ(-1, DrawTools::FillArea(nullptr, _VEKZRECT{0, 0, 1, 1}, &blue));
  EXPECT_EQ(-1, DrawTools::FillArea(t, _VEKZRECT{0, 0, 1, 1}, nullptr));
}

TEST_F(DrawTest, RectangularAreas) {
  const _VEKZRECT pic{0, 0, 12, 8};
  const uint8_t alpha = 0x11, colour[3] = {0xA1, 0xA2, 0xA3};
  // Inside, alpha only, with a limit half inside the area: only the overlap's alpha changes.
  {
    VekZTccb* t = Pattern(pic);
    VekZArea area;
    area.SetValidRect(VekZRectW(2, 1, 8, 6));
    const _VEKZRECT limit{5, 0, 11, 8};
    ASSERT_EQ(0, DrawTools::FillArea(t, area, nullptr, nullptr, &alpha, &limit, 1, nullptr, 0));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        // The area spans columns 2 to 7 and the limit 5 to 10, which leaves 5 to 7; in rows the
        // area's 1 to 5 lie within the limit.
        const bool in = x >= 5 && x < 8 && y >= 1 && y < 6;
        const uint32_t want = in ? (PatternAt(x, y) & 0x00FFFFFF) | 0x11000000u : PatternAt(x, y);
        EXPECT_EQ(want, Get(t, x, y)) << x << "," << y;
      }
  }
  // Outside, through a mapping of factor 2: the area (4, 2, 14, 10) is (2, 1, 7, 5) in the
  // buffer; everything else of the picture gets the colour.
  {
    VekZTccb* t = Pattern(pic);
    VekZArea area;
    area.SetValidRect(VekZRectW(4, 2, 14, 10));
    const VekZMapping2 twice(2.0, _VEKZVECTOR2{0, 0});
    ASSERT_EQ(0, DrawTools::FillArea(t, area, &twice, colour, nullptr, nullptr, 0, nullptr, 0));
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const bool in = x >= 2 && x < 7 && y >= 1 && y < 5;
        // The colour bytes are stored lowest first, so A1 A2 A3 reads as 0x00A3A2A1. The top byte
        // stays the pattern's because no alpha is passed.
        const uint32_t want = in ? PatternAt(x, y) : (PatternAt(x, y) & 0xFF000000u) | 0x00A3A2A1u;
        EXPECT_EQ(want, Get(t, x, y)) << x << "," << y;
      }
  }
  // Neither colour nor alpha: nothing changes; empty work rectangles and other pixel
  // sizes are answered before anything is read.
  VekZTccb* t = Pattern(pic);
  VekZArea area;
  area.SetValidRect(VekZRectW(2, 1, 8, 6));
  ASSERT_EQ(0, DrawTools::FillArea(t, area, nullptr, nullptr, nullptr, nullptr, 1, nullptr, 0));
  EXPECT_EQ(PatternAt(3, 3), Get(t, 3, 3));
  const _VEKZRECT away{50, 50, 60, 60};
  // The limit does not meet the area, so the work rectangle is empty and the call succeeds.
  EXPECT_EQ(0, DrawTools::FillArea(t, area, nullptr, colour, &alpha, &away, 1, nullptr, 0));
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, DrawTools::FillArea(eight, area, nullptr, colour, &alpha, nullptr, 1, nullptr, 0));
  EXPECT_EQ(-1, DrawTools::FillArea(nullptr, area, nullptr, colour, &alpha, nullptr, 1, nullptr, 0));
}

TEST_F(DrawTest, OutlineAreasMatchTheModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  const _VEKZRECT pic{-7, 4, 33, 34};
  const int32_t w = pic.right - pic.left, h = pic.bottom - pic.top;
  // These three numbers are repeated as the text "2 5 -3" in the model's command line; change both
  // together. The area's bounds reach 9 units past the picture on the left and right, so crossings
  // there count too.
  const double f = 2.0, ox = 5.0, oy = -3.0;
  const VekZMapping2 mapping(f, _VEKZVECTOR2{ox, oy});
  // Rows with 0 to 5 crossings, some beyond the picture, some on half-pixel positions.
  DrawTableArea area(VekZRectW(pic.left * f + ox - 9, pic.top * f + oy, pic.right * f + ox + 9, pic.bottom * f + oy), f,
                     oy);
  std::string crossings;
  for (int32_t y = pic.top; y < pic.bottom; ++y) {
    std::vector<double> xs;
    // The 30 rows run through the counts 0 to 5 five times, so odd numbers of crossings, which
    // leave one without a partner, are covered too.
    const int32_t n = (y - pic.top) % 6;
    // In row 6, 42 % 11 = 9 shifts by 13.5, so the two crossings are -16.5 and 6.5, or -10.75 and
    // 0.75 in buffer columns: the first lies left of the picture. The step of 23 exceeds the extra
    // 0.999, which keeps the values ascending.
    for (int32_t i = 0; i < n; ++i) xs.push_back(-30.0 + i * 23.0 + ((y * 7) % 11) * 1.5 + (i == 2 ? 0.999 : 0.0));
    area.m_Rows[y] = xs;
    crossings += std::to_string(y);
    for (double x : xs) {
      char text[32];
      // Seventeen significant digits bring a double back exactly, so the model works with the same
      // positions as the fill. The longest such number fits the 32 bytes.
      std::snprintf(text, sizeof text, " %.17g", x);
      crossings += text;
    }
    crossings += "\n";
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // model reads it.
  std::ofstream(m_Root + "/crossings.txt") << crossings;
  const uint8_t colour[3] = {0x31, 0x32, 0x33}, alpha = 0x7A;
  struct {
    bool colour, alpha, inside;
  } const cases[] = {{true, true, true}, {true, false, true}, {false, true, false}, {true, true, false}};
  TccbModel files(m_Root);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inside ? "inside" : "outside") + (c.colour ? " colour" : "") + (c.alpha ? " alpha" : ""));
    VekZTccb* t = Pattern(pic);
    // Written before the fill, since the model needs the untouched picture. The file name is
    // reused, so each case overwrites the last one.
    const std::string in = files.Write("area-in.raw", Pixels(t, pic));
    // Inside, the work rectangle is the area's bounds limited to the picture.
    ASSERT_EQ(0, DrawTools::FillArea(t, area, &mapping, c.colour ? colour : nullptr, c.alpha ? &alpha : nullptr,
                                     c.inside ? &pic : nullptr, c.inside, nullptr, 1));
    // The numbers repeat the values used above: 0x333231 is the three colour bytes with the lowest
    // first, 122 is 0x7A, and -1 means not given.
    RunDrawModel("area '" + in + "' " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(pic.left) +
                 " " + std::to_string(pic.top) + " '" + m_Root + "/crossings.txt' 2 5 -3 " +
                 (c.colour ? "0x333231" : "-1") + " " + (c.alpha ? "122" : "-1") + " " + (c.inside ? "1" : "0") +
                 " '" + m_Root + "/area-out.raw'");
    const std::vector<uint32_t> want = files.Read("area-out.raw");
    ASSERT_EQ(static_cast<size_t>(w * h), want.size());
    const std::vector<uint32_t> got = Pixels(t, pic);
    int32_t differing = 0, painted = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      differing += got[i] != want[i];
      // Turns the index back into a position to ask for the pixel's original value.
      painted += got[i] != PatternAt(pic.left + static_cast<int32_t>(i % w), pic.top + static_cast<int32_t>(i / w));
    }
    EXPECT_EQ(0, differing);
    // Guards against an empty success: if neither the fill nor the model painted anything, the two
    // pictures would agree as well. More than 40 pixels must have changed.
    EXPECT_GT(painted, w);
  }
}

TEST_F(DrawTest, AreaFillsReportProgressAndStop) {
  const _VEKZRECT pic{0, 0, 6, 4};
  const uint8_t colour[3] = {1, 2, 3};
  VekZArea square;
  square.SetValidRect(VekZRectW(0, 0, 6, 4));
  DrawTableArea outline(VekZRectW(0, 0, 6, 4), 1.0, 0.0);
  for (int32_t y = 0; y < 4; ++y) outline.m_Rows[y] = {1.0, 4.0};
  // The plain rectangle and the outline are both run. The rectangle covers the whole picture, so
  // filling outside it paints nothing, yet the same positions are expected.
  for (VekZArea* area : {static_cast<VekZArea*>(&square), static_cast<VekZArea*>(&outline)})
    for (const uint8_t inside : {0, 1}) {
      VekZTccb* t = Pattern(pic);
      DrawProgress rows(-1);
      ASSERT_EQ(0, DrawTools::FillArea(t, *area, nullptr, colour, nullptr, nullptr, inside, &rows, 0));
      // Four rows report row * 100 / 4; a final 100 is not sent.
      EXPECT_EQ((std::vector<int32_t>{0, 25, 50, 75}), rows.m_Positions);
      // Cancelled at once: nothing is written and the fill still succeeds.
      VekZTccb* u = Pattern(pic);
      DrawProgress cancel(0);
      EXPECT_EQ(0, DrawTools::FillArea(u, *area, nullptr, colour, nullptr, nullptr, inside, &cancel, 0));
      // Pattern is deterministic, so a fresh picture serves as the untouched reference. The
      // conversion to int prints the flag as a number and not as a character.
      EXPECT_EQ(Pixels(Pattern(pic), pic), Pixels(u, pic)) << "inside " << int{inside};
    }
  // The outline's own failure ends the fill with its status.
  outline.m_Status = -5;
  EXPECT_EQ(-5, DrawTools::FillArea(Pattern(pic), outline, nullptr, colour, nullptr, nullptr, 1, nullptr, 0));
}

TEST_F(DrawTest, PermuteColorReplacesExactPixelsOnly) {
  VekZTccb* t = Pattern(_VEKZRECT{0, 0, 8, 6});
  const uint32_t find = 0xFF336699, put = 0x01020304;
  ASSERT_EQ(0, Put(t, 1, 1, find));
  ASSERT_EQ(0, Put(t, 6, 4, find));
  ASSERT_EQ(0, Put(t, 2, 2, find & 0x00FFFFFF));  // differs only in alpha
  ASSERT_EQ(0, Put(t, 7, 0, find));                // outside the rectangle below
  // The same two values as find and put, given byte by byte from the lowest: 0x99, 0x66, 0x33,
  // 0xFF is 0xFF336699.
  const VekZPixel32 f(0x99, 0x66, 0x33, 0xFF), p(0x04, 0x03, 0x02, 0x01);
  // The number of buffers before the call. An unchanged count afterwards shows that no working
  // buffer was left behind in the section.
  const int32_t count = m_pSection->GetTccbNum();
  // Leaves out row 0 and column 7. Column 6 is the last one inside, which the pixel at (6, 4)
  // tests.
  const _VEKZRECT r{0, 1, 7, 6};
  ASSERT_EQ(0, DrawTools::PermuteColor(t, f, p, &r));
  EXPECT_EQ(count, m_pSection->GetTccbNum()) << "the duplicate was not given back";
  EXPECT_EQ(put, Get(t, 1, 1));
  EXPECT_EQ(put, Get(t, 6, 4));
  EXPECT_EQ(find & 0x00FFFFFF, Get(t, 2, 2));
  EXPECT_EQ(find, Get(t, 7, 0));
  EXPECT_EQ(PatternAt(3, 3), Get(t, 3, 3));
  // Without a rectangle the whole picture is searched, so the pixel at (7, 0) is now replaced too.
  ASSERT_EQ(0, DrawTools::PermuteColor(t, f, p, nullptr));
  EXPECT_EQ(put, Get(t, 7, 0));
  const _VEKZRECT empty{3, 3, 3, 5};
  // Unlike the rectangle fill, which accepts an empty rectangle, this reports one as an error.
  EXPECT_EQ(VEKZ_ERR_TCCB_LINE_ACCESS, DrawTools::PermuteColor(t, f, p, &empty));
  EXPECT_EQ(-1, DrawTools::PermuteColor(nullptr, f, p, nullptr));
}

TEST_F(DrawTest, PermuteColorRefusesPixelsOfOtherSizes) {
  // Lines are compared as 4-byte pixels: a line of 1-byte pixels is a quarter as long.
  VekZTccb* one = m_pSection->CreateTccb(1, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, one);
  for (int32_t x = 0; x < 40; ++x) {
    const unsigned char v = static_cast<unsigned char>(x);
    ASSERT_EQ(0, one->SetPixel(x, 0, &v));
  }
  // The colour searched for consists of the bytes 0, 1, 2, 3, exactly the first four pixels of the
  // row. Taken as one 4-byte pixel they would match and be overwritten, and pixel 1 would no
  // longer hold 1.
  EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, DrawTools::PermuteColor(one, VekZPixel32(0, 1, 2, 3), VekZPixel32(), nullptr));
  unsigned char v = 0;
  ASSERT_EQ(0, one->GetPixel(1, 0, &v));
  EXPECT_EQ(1, v);
}

TEST_F(DrawTest, CompareReportsTheDifferences) {
  VekZTccb* a = Pattern(_VEKZRECT{0, 0, 9, 7});
  // The outputs start at -1, a value the comparison does not produce, so one that was left
  // unwritten shows.
  int32_t total = -1, equal = -1;
  double rms = -1;
  _VEKZPIXEL128 most{-1, -1, -1, -1};
  _VEKZRECT box{-1, -1, -1, -1};
  ASSERT_EQ(0, DrawTools::CompareTccb(a, a, &total, &equal, &rms, &most, &box, nullptr, nullptr));
  EXPECT_EQ(63, total);
  EXPECT_EQ(63, equal);
  EXPECT_EQ(0.0, rms);
  EXPECT_EQ(0, most.r);
  EXPECT_EQ((_VEKZRECT{0, 0, 0, 0}), box);
  // One pixel 10 darker in red, in a copy placed elsewhere.
  VekZTccb* b = New4(&kPaper, 4);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_EQ(0, Put(b, x + 20, y - 3, Get(a, x, y)));
  const uint32_t p = Get(a, 4, 5);
  const uint32_t red = (p >> 16) & 0xFF;
  // Red moves down by 10, or up when it is below 10, so it cannot wrap, and the absolute
  // difference is 10 either way.
  ASSERT_EQ(0, Put(b, 24, 2, (p & 0xFF00FFFF) | ((red >= 10 ? red - 10 : red + 10) << 16)));
  const _VEKZPOINT at{20, -3};
  // The point is where a's (0, 0) lies in b, so a's pixel (4, 5) is compared with b's (24, 2).
  ASSERT_EQ(0, DrawTools::CompareTccb(a, b, &total, &equal, &rms, &most, &box, nullptr, &at));
  EXPECT_EQ(63, total);
  EXPECT_EQ(62, equal);
  // The one changed channel gives sqrt(100) = 10. The mean is not spread over the 63 pixels
  // compared, which would give about 1.26.
  EXPECT_DOUBLE_EQ(10.0, rms);
  EXPECT_EQ(0, most.b);
  EXPECT_EQ(0, most.g);
  EXPECT_EQ(10, most.r);
  EXPECT_EQ(0, most.a);
  // The box of the differences is in a's coordinates, with exclusive right and bottom.
  EXPECT_EQ((_VEKZRECT{4, 5, 5, 6}), box);
  // Outputs may be left out; unusable arguments.
  EXPECT_EQ(0, DrawTools::CompareTccb(a, b, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &at));
  VekZTccb* eight = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  const _VEKZRECT none{2, 2, 2, 4};
  EXPECT_EQ(-1, DrawTools::CompareTccb(a, eight, &total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, DrawTools::CompareTccb(nullptr, a, &total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(-1, DrawTools::CompareTccb(a, a, &total, nullptr, nullptr, nullptr, nullptr, &none, nullptr));
  EXPECT_EQ(-1, DrawTools::CompareTccb(New4(), a, &total, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  VekZTccb* three = m_pSection->CreateTccb(3, nullptr, 0, -1, 1, nullptr);
  const _VEKZRECT one{0, 0, 2, 2};
  EXPECT_EQ(-1, DrawTools::CompareTccb(three, three, &total, nullptr, nullptr, nullptr, nullptr, &one, nullptr));
  // The earlier comparison had left 63 here; after the refused calls no old count remains.
  EXPECT_EQ(0, total);
}

TEST_F(DrawTest, CompareOfSixteenBitChannels) {
  VekZTccb* a = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  VekZTccb* b = m_pSection->CreateTccb(8, nullptr, 0, -1, 1, nullptr);
  for (int32_t x = 0; x < 5; ++x) {
    const uint16_t pa[4] = {1000, 2000, 3000, 65535}, pb[4] = {1000, static_cast<uint16_t>(2000 - 300 * (x == 3)),
                                                                 static_cast<uint16_t>(3000 + 400 * (x == 3)), 65535};
    ASSERT_EQ(0, a->SetPixel(x, 0, pa));
    ASSERT_EQ(0, b->SetPixel(x, 0, pb));
  }
  int32_t total = 0, equal = 0;
  double rms = 0;
  _VEKZPIXEL128 most{};
  _VEKZRECT box{};
  ASSERT_EQ(0, DrawTools::CompareTccb(a, b, &total, &equal, &rms, &most, &box, nullptr, nullptr));
  EXPECT_EQ(5, total);
  EXPECT_EQ(4, equal);
  // Only pixel 3 differs, by 300 in green and 400 in red: sqrt(300² + 400²) = 500. The squares of
  // the channels are added, not averaged.
  EXPECT_DOUBLE_EQ(500.0, rms);
  EXPECT_EQ(300, most.g);
  EXPECT_EQ(400, most.r);
  EXPECT_EQ((_VEKZRECT{3, 0, 4, 1}), box);
}

TEST_F(DrawTest, CompareStatisticsMatchTheModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available");
  // Fixed data: B is A with a scatter of changed channels, some by large amounts.
  const _VEKZRECT r{-13, 5, 44, 41};
  VekZTccb* a = Pattern(r);
  VekZTccb* b = Pattern(r);
  // A fixed start and wrapping unsigned arithmetic give the same changes on each run.
  uint32_t seed = 12345;
  for (int32_t i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The position comes from the higher bits, because the low bits of such a generator repeat
    // after short periods. 57 and 36 are the width and height of r, and return in the model's
    // command line.
    const int32_t x = r.left + static_cast<int32_t>((seed >> 8) % 57), y = r.top + static_cast<int32_t>((seed >> 20) % 36);
    // One change in three flips bits in the low half of the four channels at once; the others flip
    // the lowest bit of a single channel. A pixel hit twice may return to its old value, so the
    // number of differences is not simply 300.
    const uint32_t flip = (i % 3 == 0) ? (seed & 0x0F0F0F0Fu) : (0x01u << (8 * (i % 4)));
    ASSERT_EQ(0, Put(b, x, y, Get(b, x, y) ^ flip));
  }
  TccbModel files(m_Root);
  const std::string pa = files.Write("cmp-a.raw", Pixels(a, r)), pb = files.Write("cmp-b.raw", Pixels(b, r));
  std::istringstream want(RunDrawModel("compare '" + pa + "' '" + pb + "' 57 36 -13 5"));
  int64_t wTotal, wEqual;
  double wRms;
  int32_t wMost[4], wBox[4];
  // The model prints total, equal and rms, then the largest differences in the order blue, green,
  // red, alpha, and then the box.
  want >> wTotal >> wEqual >> wRms >> wMost[0] >> wMost[1] >> wMost[2] >> wMost[3] >> wBox[0] >> wBox[1] >> wBox[2] >>
      wBox[3];
  ASSERT_FALSE(want.fail());
  int32_t total = 0, equal = 0;
  double rms = 0;
  _VEKZPIXEL128 most{};
  _VEKZRECT box{};
  ASSERT_EQ(0, DrawTools::CompareTccb(a, b, &total, &equal, &rms, &most, &box, nullptr, nullptr));
  EXPECT_EQ(wTotal, total);
  EXPECT_EQ(wEqual, equal);
  // The tolerance is relative to the model's value, which arrives as decimal text and may have
  // been summed in another order.
  EXPECT_NEAR(wRms, rms, 1e-9 * wRms);
  EXPECT_EQ(wMost[0], most.b);
  EXPECT_EQ(wMost[1], most.g);
  EXPECT_EQ(wMost[2], most.r);
  EXPECT_EQ(wMost[3], most.a);
  EXPECT_EQ((_VEKZRECT{wBox[0], wBox[1], wBox[2], wBox[3]}), box);
}

}  // namespace
