#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CarbonStandIn.h"
#include "Commanders.h"
#include "Fonts.h"
#include "PictureFiles.h"
#include "VekMListView.h"
#include "TestSkip.h"

namespace {

// A list whose count, cell size and selectable cells a test sets, and which records every
// cell drawn with the selection state it had at that moment.
class RecordingList : public VekMListView {
 public:
  using VekMListView::VekMListView;

  struct Drawn {
    int32_t index;
    bool selected;
    bool wasSelected;
  };

  int32_t GetCount() override { return count; }
  void GetCellSize(int32_t& width, int32_t& height) override { width = cellWidth, height = cellHeight; }
  bool IsSelectable(int32_t index) override { return unselectable.count(index) == 0; }
  void DrawFrame(int32_t index, bool selected) override {
    drawn.push_back(Drawn{index, selected, IsSelected(index)});
    VekMListView::DrawFrame(index, selected);
  }
  void BeginDragOut(const EventRecord&) override { ++drags; }
  void DoubleClickSelf() override { ++doubleClicks; }
  void SelectedItemChanged() override {
    ++changes;
    inClickAtChange = IsInClick();
  }

  std::vector<int32_t> Selection() const {
    std::vector<int32_t> v;
    for (uint32_t i = 1; i <= GetSelection().GetCount(); ++i) v.push_back(GetSelection()[i]);
    return v;
  }
  std::vector<int32_t> DrawnIndexes() const {
    std::vector<int32_t> v;
    for (const Drawn& d : drawn) v.push_back(d.index);
    return v;
  }

  int32_t count = 100;
  int32_t cellWidth = 64;
  int32_t cellHeight = 64;
  std::set<int32_t> unselectable;
  std::vector<Drawn> drawn;
  int drags = 0;
  int doubleClicks = 0;
  int changes = 0;
  bool inClickAtChange = false;
};

// A list of 256 x 192 at the top-left of a world of its size: 4 columns, 3 rows showing,
// 25 rows of 64 x 64 cells for 100 cells. With the image unscrolled, global (port) and
// local coordinates are the same.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts::SetEngine(&m_engine);
    GetGWorld(&m_savedPort, nullptr);
    Rect r{0, 0, 192, 256};
    ASSERT_EQ(NewGWorld(&m_world, 32, &r, nullptr, nullptr, keepLocal), noErr);
    LPane::sClickCount = 1;
    powerplant::SetMouseButton(false);
  }
  void TearDown() override {
    list.reset();
    powerplant::SetMouseButton(false);
    LPane::sClickCount = 1;
    SetGWorld(m_savedPort, nullptr);
    DisposeGWorld(m_world);
    fonts::SetEngine(nullptr);
  }
  RecordingList& Make(bool multiple, int32_t count = 100) {
    list = std::make_unique<RecordingList>(1, SDimension16{256, 192}, SPoint32{0, 0}, 0, multiple);
    list->count = count;
    list->SetMacPort(m_world);
    list->AdjustViewSize(false);
    return *list;
  }
  // A mouse-down at the port point, then the scripted drag (port points), then the release.
  void Click(Point port, uint16_t modifiers = 0, const std::vector<Point>& drag = {}) {
    SMouseDownEvent event{};
    event.wherePort = port;
    event.macEvent = EventRecord{1, 0, 0, port, modifiers};
    powerplant::SetMouseScript(drag);
    list->drawn.clear();
    list->Click(event);
  }
  RGBColor Pixel(int16_t h, int16_t v) {
    CGrafPtr saved;
    GetGWorld(&saved, nullptr);
    SetGWorld(m_world, nullptr);
    SetOrigin(0, 0);
    RGBColor c;
    GetCPixel(h, v, &c);
    SetGWorld(saved, nullptr);
    return c;
  }

  std::unique_ptr<RecordingList> list;
  fonts::FixedMetricsEngine m_engine;
  GWorldPtr m_world = nullptr;
  CGrafPtr m_savedPort = nullptr;
};

using Cells = std::vector<int32_t>;

TEST_F(ListViewTest, LayoutFollowsCountAndFrame) {
  struct Case {
    int32_t count;
    int16_t widthDelta;  // added to the 256-pixel frame
    uint32_t columns, rows;
    int32_t imageWidth, imageHeight;
  } cases[] = {
      {0, 0, 4, 1, 256, 64},     // no cells: still one row
      {3, 0, 4, 1, 256, 64},     // fewer cells than columns
      {5, 0, 4, 2, 256, 128},    // one into the second row
      {100, 0, 4, 25, 256, 1600},
      {100, -200, 1, 100, 64, 6400},  // narrower than a cell: one column
      {7, 63, 4, 2, 256, 128},   // 319 pixels hold 4 cells
      {7, 64, 5, 2, 320, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << " width delta " << c.widthDelta);
    RecordingList& l = Make(false, c.count);
    l.ResizeFrameBy(c.widthDelta, 0, false);
    SDimension32 image;
    l.GetImageSize(image);
    EXPECT_EQ(l.GetColumns(), c.columns);
    EXPECT_EQ(l.GetRows(), c.rows);
    EXPECT_EQ(image.width, c.imageWidth);
    EXPECT_EQ(image.height, c.imageHeight);
  }
}

TEST_F(ListViewTest, ColumnsBeforeLayoutAndWithNoCellWidth) {
  auto fresh = std::make_unique<RecordingList>(1, SDimension16{256, 192}, SPoint32{0, 0}, 0, false);
  EXPECT_EQ(fresh->GetColumns(), 0u);
  EXPECT_EQ(fresh->GetRows(), 0u);
  // Before the first layout a cell's rectangle is still found (one column is counted).
  const Rect r = fresh->IndexToRect(5);
  EXPECT_EQ(r.top, 256);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(fresh->PtToIndex(Point{10, 10}), 0);

  RecordingList& l = Make(false);
  l.cellWidth = 0;  // columns keep their value
  l.AdjustViewSize(false);
  EXPECT_EQ(l.GetColumns(), 4u);
  EXPECT_EQ(l.PtToIndex(Point{10, 10}), 0);  // an empty cell holds no point
}

TEST_F(ListViewTest, PointsToCells) {
  RecordingList& l = Make(false, 98);
  struct Case {
    int32_t h, v, index;
  } cases[] = {
      {0, 0, 1},     {63, 63, 1},   {64, 0, 2},     {255, 0, 4},
      {256, 0, 0},   // right of the last column
      {0, 64, 5},
      {-1, 0, 1},    {0, -63, 1},   // the division rounds toward zero
      {-64, 0, 0},   {0, -64, 0},   // whole negative cells fall outside
      {0, 1600, 0},  // below the last row
      {128, 1599, 99},  // the empty part of the last row: beyond the count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(l.PtToIndex(SPoint32{c.h, c.v}), c.index) << c.h << "," << c.v;
  }
  EXPECT_FALSE(l.IsValidIndex(99));
  EXPECT_TRUE(l.IsValidIndex(98));
  EXPECT_FALSE(l.IsValidIndex(0));
  EXPECT_FALSE(l.IsValidIndex(-1));

  const Rect r = l.IndexToRect(6);
  EXPECT_EQ(r.left, 64);
  EXPECT_EQ(r.top, 64);
  EXPECT_EQ(r.right, 128);
  EXPECT_EQ(r.bottom, 128);

  // The drag handle is the middle half of the cell each way, right and bottom exclusive.
  struct DragCase {
    int16_t h, v;
    bool drag;
  } drags[] = {{96, 96, true}, {80, 80, true}, {111, 111, true}, {112, 96, false},
               {79, 96, false}, {65, 65, false}, {96, 1590, false}};
  for (const DragCase& c : drags) EXPECT_EQ(l.IsPointDrag(Point{c.v, c.h}), c.drag) << c.h << "," << c.v;
}

TEST_F(ListViewTest, VisibleCellsFollowTheScroll) {
  RecordingList& l = Make(false);
  int32_t first = 0, last = 0;
  EXPECT_TRUE(l.GetDispIndex(first, last));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 12);
  l.ScrollImageTo(0, 100, false);
  EXPECT_TRUE(l.GetDispIndex(first, last));
  EXPECT_EQ(first, 5);   // row 1 at the top
  EXPECT_EQ(last, 20);   // row 4 holds the bottom pixel 291
  l.ScrollImageTo(0, 1500, false);
  EXPECT_TRUE(l.GetDispIndex(first, last));
  EXPECT_EQ(first, 93);
  EXPECT_EQ(last, 100);  // below the last row: the count
}

TEST_F(ListViewTest, SettingTheSelection) {
  RecordingList& l = Make(false);
  l.SetSelect(VekMListView::kLastIndex, true, true);
  EXPECT_EQ(l.Selection(), Cells{100});
  ASSERT_EQ(l.drawn.size(), 1u);
  EXPECT_EQ(l.drawn[0].index, 100);
  EXPECT_TRUE(l.drawn[0].selected);

  l.drawn.clear();
  l.SetSelect(100, true, true);  // already selected: unchanged, nothing drawn
  l.SetSelect(7, false, true);   // not selected: nothing
  l.unselectable = {9};
  l.SetSelect(9, true, true);  // refused
  EXPECT_TRUE(l.drawn.empty());
  EXPECT_EQ(l.Selection(), Cells{100});

  l.SetSelect(3, true, false);
  l.SetSelect(2, true, false);
  EXPECT_EQ(l.Selection(), (Cells{100, 3, 2}));  // in the order selected
  EXPECT_TRUE(l.drawn.empty());
  l.SetSelect(3, false, true);
  EXPECT_EQ(l.Selection(), (Cells{100, 2}));
  ASSERT_EQ(l.drawn.size(), 1u);
  EXPECT_FALSE(l.drawn[0].selected);
}

TEST_F(ListViewTest, SelectingEveryCell) {
  RecordingList& l = Make(false, 20);
  l.unselectable = {4, 15};
  l.SetSelect(2, true, false);
  l.SetSelect(17, true, false);

  l.SelectAll();
  Cells all{2, 17};
  for (int32_t i = 1; i <= 20; ++i) {
    if (i != 2 && i != 17 && i != 4 && i != 15) all.push_back(i);
  }
  EXPECT_EQ(l.Selection(), all);  // each cell once
  // Only the visible cells (1 .. 12) that change are drawn.
  EXPECT_EQ(l.DrawnIndexes(), (Cells{1, 3, 5, 6, 7, 8, 9, 10, 11, 12}));

  l.drawn.clear();
  l.SetSelect(5, false, false);
  l.ReverseAll();
  EXPECT_EQ(l.Selection(), Cells{5});  // the unselectable stay out
  EXPECT_EQ(l.DrawnIndexes(), (Cells{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_TRUE(l.drawn[3].selected);
  EXPECT_FALSE(l.drawn[0].selected);

  l.drawn.clear();
  l.SetSelect(20, true, false);  // out of sight: emptied, not drawn
  l.UnselectAll();
  EXPECT_TRUE(l.Selection().empty());
  EXPECT_EQ(l.DrawnIndexes(), Cells{5});

  // With no visible cell nothing changes at all.
  l.SetSelect(1, true, false);
  l.ScrollImageTo(0, 1000, false);
  l.UnselectAll();
  l.SelectAll();
  l.ReverseAll();
  EXPECT_EQ(l.Selection(), Cells{1});
}

TEST_F(ListViewTest, ScrollingToACellPutsItsTopInTheMiddle) {
  RecordingList& l = Make(false);
  struct Case {
    int32_t from, index, scroll;
  } cases[] = {
      {0, 50, 12 * 64 - 96},
      {500, 50, 12 * 64 - 96},  // the same from a scrolled image
      {0, 2, 0},                 // pinned at the top
      {0, VekMListView::kLastIndex, 1600 - 192},  // pinned at the bottom
  };
  for (const Case& c : cases) {
    l.ScrollImageTo(0, c.from, false);
    l.ScrollByIndex(c.index, false);
    SPoint32 scroll;
    l.GetScrollPosition(scroll);
    EXPECT_EQ(scroll.v, c.scroll) << c.index << " from " << c.from;
    EXPECT_EQ(scroll.h, 0);
    EXPECT_TRUE(l.IsSelected(c.index == VekMListView::kLastIndex ? 100 : c.index));
  }
}

TEST_F(ListViewTest, AutoscrollZones) {
  RecordingList& l = Make(true);
  l.ScrollImageTo(0, 300, false);  // the local frame is 300 .. 492
  struct Case {
    int16_t v;
    int32_t step;
  } cases[] = {{310, -10}, {319, -1}, {320, 0}, {400, 0}, {472, 0}, {473, 1}, {500, 28}};
  for (const Case& c : cases) {
    EXPECT_EQ(l.WantsToAutoscroll(Point{c.v, 10}), c.step != 0) << c.v;
    EXPECT_EQ(l.GetAutoscrollStep(), c.step) << c.v;
  }
}

TEST_F(ListViewTest, SingleSelectionClicksAndDrags) {
  RecordingList& l = Make(false);
  l.SetSelect(9, true, false);
  Click(Point{10, 10}, 0, {Point{10, 80}, Point{10, 150}, Point{10, 150}});
  EXPECT_EQ(l.Selection(), Cells{3});  // the selection moved with the mouse
  EXPECT_EQ(l.changes, 1);
  EXPECT_TRUE(l.inClickAtChange);
  EXPECT_FALSE(l.IsInClick());

  // Below the bottom limit (frame bottom - 10) the image scrolls by half the distance.
  Click(Point{10, 10}, 0, {Point{190, 10}, Point{190, 10}});
  SPoint32 scroll;
  l.GetScrollPosition(scroll);
  EXPECT_EQ(scroll.v, 2 * ((190 - 182) / 2));

  // Click counts: 2 is a double click and nothing else; 3 is a single click.
  l.ScrollImageTo(0, 0, false);
  struct Case {
    int16_t clicks;
    int doubles;
    Cells selection;
  } cases[] = {{2, 1, Cells{}}, {3, 0, Cells{6}}, {1, 0, Cells{6}}};
  for (const Case& c : cases) {
    l.UnselectAll();
    l.doubleClicks = 0;
    LPane::sClickCount = c.clicks;
    Click(Point{96, 96});
    EXPECT_EQ(l.doubleClicks, c.doubles) << c.clicks;
    EXPECT_EQ(l.Selection(), c.selection) << c.clicks;
  }
}

TEST_F(ListViewTest, MultipleSelectionClicks) {
  RecordingList& l = Make(true);
  const Point centre6{96, 96}, edge6{66, 66};

  l.SetSelect(1, true, false);
  l.SetSelect(6, true, false);
  Click(centre6);  // a plain click on a selected cell's centre keeps the others
  EXPECT_EQ(l.Selection(), (Cells{1, 6}));

  Click(centre6, shiftKey);  // shift toggles
  EXPECT_EQ(l.Selection(), Cells{1});
  Click(centre6, shiftKey);
  EXPECT_EQ(l.Selection(), (Cells{1, 6}));

  Click(Point{32, 160});  // the centre of an unselected cell replaces the selection
  EXPECT_EQ(l.Selection(), Cells{3});

  l.SetSelect(6, true, false);
  Click(edge6);  // the edge clears the selection and starts a marquee of nothing
  EXPECT_TRUE(l.Selection().empty());
  EXPECT_EQ(l.changes, 5);
}

TEST_F(ListViewTest, DragOutStartsPastFourPixels) {
  RecordingList& l = Make(true);
  const Point centre{96, 96};
  struct Case {
    int16_t dh, dv;
    int drags;
  } cases[] = {{4, 0, 0}, {0, 4, 0}, {-4, -4, 0}, {5, 0, 1}, {0, -5, 1}, {4, 5, 1}};
  for (const Case& c : cases) {
    l.drags = 0;
    Click(centre, 0, {Point{int16_t(96 + c.dv), int16_t(96 + c.dh)}, Point{96, 96}});
    EXPECT_EQ(l.drags, c.drags) << c.dh << "," << c.dv;
  }
  // The base reaction is the alert sound.
  VekMListView plain(2, SDimension16{256, 192}, SPoint32{0, 0}, 0, true);
  const uint32_t beeps = carbon::BeepCount();
  plain.BeginDragOut(EventRecord{});
  EXPECT_EQ(carbon::BeepCount(), beeps + 1);
}

TEST_F(ListViewTest, MarqueeShowsTheToggleBeforeTheRelease) {
  RecordingList& l = Make(true);
  l.SetSelect(2, true, false);
  // From the edge of cell 1 to the middle of cell 7, with shift (the selection stays).
  Click(Point{2, 2}, shiftKey, {Point{70, 130}, Point{70, 130}});
  // While dragging, touched cells show their toggled state but are not yet changed.
  bool sawFeedback = false;
  for (const RecordingList::Drawn& d : l.drawn) {
    if (d.index == 2 && !d.selected && d.wasSelected) sawFeedback = true;
  }
  EXPECT_TRUE(sawFeedback);
  EXPECT_EQ(l.Selection(), (Cells{1, 3, 5, 6, 7}));

  // A marquee that leaves cells draws them back in their real state.
  l.UnselectAll();
  Click(Point{2, 2}, 0, {Point{70, 130}, Point{10, 10}});
  bool restored = false;
  for (size_t i = 0; i < l.drawn.size(); ++i) {
    if (l.drawn[i].index == 7 && !l.drawn[i].selected && !l.drawn[i].wasSelected) restored = true;
  }
  EXPECT_TRUE(restored);
  EXPECT_EQ(l.Selection(), Cells{1});
}

TEST_F(ListViewTest, MarqueeScrollsInTheBottomZone) {
  RecordingList& l = Make(true);
  // Resting 13 pixels into the bottom zone (frame bottom 192 - 20 = 172) scrolls 13 a pass.
  Click(Point{2, 2}, 0, {Point{100, 10}, Point{185, 10}, Point{185, 10}, Point{185, 10}});
  SPoint32 scroll;
  l.GetScrollPosition(scroll);
  EXPECT_EQ(scroll.v, 39);
  // The anchor stayed with the image: the marquee reaches from cell 1 to image row 3.
  EXPECT_EQ(l.Selection(), (Cells{1, 5, 9, 13}));
}

TEST_F(ListViewTest, DrawsNumberedFrames) {
  RecordingList& l = Make(true);
  l.SetSelect(2, true, false);
  l.SetSelect(7, true, false);
  l.Refresh();
  l.Draw(nullptr);
  const std::string path = std::string(TAVRIN_BINARY_DIR) + "/list_view.png";
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, path)) << path;

  auto is = [](RGBColor c, uint16_t r, uint16_t g, uint16_t b) { return c.red == r && c.green == g && c.blue == b; };
  EXPECT_TRUE(is(Pixel(64, 30), 0xFFFF, 0, 0));        // cell 2's frame, left edge: red
  EXPECT_TRUE(is(Pixel(127, 30), 0xFFFF, 0, 0));       // right edge
  EXPECT_TRUE(is(Pixel(0, 30), 0xFFFF, 0xFFFF, 0xFFFF));  // cell 1's frame in the background colour
  EXPECT_TRUE(is(Pixel(32, 32), 0, 0xFFFF, 0));        // cell 1's handle: green
  EXPECT_TRUE(is(Pixel(10, 10), 0xFFFF, 0xFFFF, 0xFFFF));
  // The number "1" stands on the bottom line of cell 1: some black above y = 64.
  bool ink = false;
  for (int16_t y = 50; y < 64; ++y) {
    for (int16_t x = 0; x < 12; ++x) ink = ink || is(Pixel(x, y), 0, 0, 0);
  }
  EXPECT_TRUE(ink);

  // Scrolled by 64, cell 5 comes to the top row.
  l.ScrollImageTo(0, 64, true);
  l.Draw(nullptr);
  EXPECT_TRUE(is(Pixel(32, 32), 0, 0xFFFF, 0));
  EXPECT_TRUE(is(Pixel(128 + 10, 0), 0xFFFF, 0, 0));  // cell 7's top edge, now the top row
}

// The same view drawn with a real font, for a reviewer to look at.
TEST_F(ListViewTest, DrawsWithARealFont) {
  if (fonts::MatchedFile("DejaVu Sans", false).find("DejaVuSans") == std::string::npos) {
    TAVRIN_SKIP_OR_FAIL("DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
  }
  fonts::SetEngine(nullptr);
  RecordingList& l = Make(true);
  l.SetSelect(2, true, false);
  l.SetSelect(7, true, false);
  l.ScrollByIndex(9, false);  // rows 1 .. 3 show: the top edge of cell 9 in the middle
  l.Refresh();
  l.Draw(nullptr);
  EXPECT_TRUE(picturefiles::SaveWorldPng(m_world, std::string(TAVRIN_BINARY_DIR) + "/list_view_real_font.png"));
  EXPECT_EQ(Pixel(128, 96 - 64 + 10).red, 0xFFFF);  // cell 7's left edge
}

// View data: the pane's, the view's, then the option byte and the multiple-selection flag.
std::vector<uint8_t> ListViewData(int32_t imageWidth, int32_t scrollV, uint8_t multiple) {
  std::vector<uint8_t> d;
  auto be32 = [&](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(uint32_t(v) >> s));
  };
  be32(1234);                 // pane ID
  d.insert(d.end(), {0x01, 0x00, 0x00, 0xC0});  // 256 x 192
  be32(8);
  be32(16);                   // location
  be32(imageWidth);
  be32(1600);                 // image size
  be32(0);
  be32(scrollV);              // scroll position
  be32(1);
  be32(1);                    // scroll unit
  d.push_back(0);             // reconcile overhang
  d.push_back(0x5A);          // option
  d.push_back(multiple);
  return d;
}

TEST(ListViewResource, MadeByTheRegistrarFromViewData) {
  URegistrar::RegisterClass(VekMListView::class_ID, VekMListView::CreateFromStream);
  const std::vector<uint8_t> data = ListViewData(256, 64, 7);
  LDataStream stream(data.data(), int32_t(data.size()));
  std::unique_ptr<VekMListView> view(static_cast<VekMListView*>(URegistrar::CreateObject(0x4C766977, &stream)));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetPaneID(), 1234);
  EXPECT_EQ(view->GetOption(), 0x5A);
  EXPECT_TRUE(view->IsMultipleSelection());
  EXPECT_FALSE(view->IsInClick());
  EXPECT_EQ(view->GetColumns(), 0u);
  SPoint32 scroll;
  view->GetScrollPosition(scroll);
  EXPECT_EQ(scroll.v, 64);
  view->ResizeFrameBy(0, 0, false);  // a frame change lays the cells out
  EXPECT_EQ(view->GetColumns(), 4u);
  EXPECT_EQ(view->GetRows(), 25u);
  URegistrar::DisposeClassTable();
}

TEST(ListViewResource, RefusesShortAndOutOfRangeData) {
  const std::vector<uint8_t> good = ListViewData(256, 0, 0);
  for (size_t cut = 0; cut < good.size(); ++cut) {
    LDataStream stream(good.data(), int32_t(cut));
    EXPECT_THROW(VekMListView view(&stream), LException) << cut;
  }
  struct Case {
    int32_t imageWidth, scrollV;
  } bad[] = {{-1, 0}, {256, -64}, {256, 1601}};
  for (const Case& c : bad) {
    const std::vector<uint8_t> data = ListViewData(c.imageWidth, c.scrollV, 1);
    LDataStream stream(data.data(), int32_t(data.size()));
    try {
      VekMListView view(&stream);
      ADD_FAILURE() << "accepted " << c.imageWidth << "," << c.scrollV;
    } catch (const LException& e) {
      EXPECT_EQ(e.GetErrorCode(), kPPErrAssert);
    }
  }
}

}  // namespace
