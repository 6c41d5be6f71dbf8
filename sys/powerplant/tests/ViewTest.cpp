#include <gtest/gtest.h>

#include <vector>

#include "PowerPlant.h"

namespace {

TEST(PowerPlantView, PinnedScrollingStaysInsideTheImage) {
  struct Case {
    int32_t imageWidth, imageHeight, fromH, fromV, dh, dv;
    bool moved;
    int32_t h, v;
  } cases[] = {
      {1000, 500, 0, 0, -10, -10, false, 0, 0},
      {1000, 500, 0, 0, 50, 1000, true, 50, 400},
      {1000, 500, 700, 0, 500, 0, true, 800, 0},
      {1000, 500, 800, 400, 1, 1, false, 800, 400},
      {100, 50, 0, 0, 10, 10, false, 0, 0},     // an image smaller than the frame stays at 0
      {1000, 500, 900, 0, 10, 0, false, 900, 0},  // already beyond: no further
      {1000, 500, 900, 0, -50, 0, true, 800, 0},  // back inside
  };
  for (const Case& c : cases) {
    LView view(1, SDimension16{200, 100}, SPoint32{0, 0});
    view.ResizeImageTo(c.imageWidth, c.imageHeight, false);
    view.ScrollImageTo(c.fromH, c.fromV, false);
    EXPECT_EQ(bool(view.ScrollPinnedImageBy(c.dh, c.dv, false)), c.moved) << c.dh << "," << c.dv;
    SPoint32 p;
    view.GetScrollPosition(p);
    EXPECT_EQ(p.h, c.h);
    EXPECT_EQ(p.v, c.v);
  }
}

TEST(PowerPlantView, LocalCoordinatesAreImageCoordinates) {
  LView view(1, SDimension16{200, 100}, SPoint32{30, 40});
  view.ResizeImageTo(1000, 1000, false);
  view.ScrollImageTo(100, 250, false);
  Rect local;
  view.CalcLocalFrameRect(local);
  EXPECT_EQ(local.left, 100);
  EXPECT_EQ(local.top, 250);
  EXPECT_EQ(local.right, 300);
  Point p{250, 100};  // the frame's top-left corner
  view.LocalToPortPoint(p);
  EXPECT_EQ(p.h, 30);
  EXPECT_EQ(p.v, 40);
  view.PortToLocalPoint(p);
  EXPECT_EQ(p.h, 100);
  EXPECT_EQ(p.v, 250);
  SPoint32 far{100000, -100000};
  view.ImageToLocalPoint(far, p);  // held to 16 bits
  EXPECT_EQ(p.h, INT16_MAX);
  EXPECT_EQ(p.v, INT16_MIN);
}

struct ClickPane : LPane {
  using LPane::LPane;
  void ClickSelf(const SMouseDownEvent& event) override { clicks.push_back(event.whereLocal); }
  std::vector<Point> clicks;
};

TEST(PowerPlantView, SubpanesMoveWithTheImageAndTakeTheirClicks) {
  LView view(1, SDimension16{200, 100}, SPoint32{10, 10});
  view.ResizeImageTo(1000, 1000, false);
  auto* inside = new ClickPane(2, SDimension16{20, 20}, SPoint32{300, 40});
  auto* gone = new ClickPane(3, SDimension16{20, 20}, SPoint32{0, 0});
  view.AddSubPane(inside);
  view.AddSubPane(gone);
  delete gone;  // a subpane that goes leaves the view
  ASSERT_EQ(view.GetSubPanes().size(), 1u);

  view.ScrollImageTo(250, 20, false);
  Rect frame;
  inside->CalcPortFrameRect(frame);
  EXPECT_EQ(frame.left, 10 + 300 - 250);
  EXPECT_EQ(frame.top, 10 + 40 - 20);

  SMouseDownEvent event{};
  event.wherePort = Point{int16_t(frame.top + 5), int16_t(frame.left + 6)};
  view.Click(event);
  ASSERT_EQ(inside->clicks.size(), 1u);
  EXPECT_EQ(inside->clicks[0].h, 6);
  EXPECT_EQ(inside->clicks[0].v, 5);
  inside->Hide();  // hidden panes take no clicks
  view.Click(event);
  EXPECT_EQ(inside->clicks.size(), 1u);
}

TEST(PowerPlantView, ViewDataAreChecked) {
  auto data = [](int32_t width, int32_t scrollH, int32_t unit) {
    std::vector<uint8_t> d;
    auto be32 = [&](int32_t v) {
      for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(uint32_t(v) >> s));
    };
    be32(5);
    d.insert(d.end(), {0, 100, 0, 50});
    be32(0);
    be32(0);
    for (int32_t v : {width, 400, scrollH, 0, unit, unit}) be32(v);
    d.push_back(1);
    return d;
  };
  const std::vector<uint8_t> good = data(300, 20, 4);
  LDataStream stream(good.data(), int32_t(good.size()));
  LView view(&stream);
  SPoint32 p;
  view.GetScrollPosition(p);
  EXPECT_EQ(p.h, 20);
  view.GetScrollUnit(p);
  EXPECT_EQ(p.v, 4);
  EXPECT_TRUE(view.GetReconcileOverhang());
  for (size_t cut = 0; cut < good.size(); ++cut) {
    LDataStream s(good.data(), int32_t(cut));
    EXPECT_THROW(LView v(&s), LException) << cut;
  }
  std::vector<uint8_t> negativeFrame = good;
  negativeFrame[4] = 0x80;  // a frame width below 0
  for (const std::vector<uint8_t>& bad :
       {data(-1, 0, 1), data(300, 301, 1), data(300, -1, 1), data(300, 0, 0), negativeFrame}) {
    LDataStream s(bad.data(), int32_t(bad.size()));
    EXPECT_THROW(LView v(&s), LException);
  }
}

TEST(PowerPlantMouse, ScriptedDragEndsInARelease) {
  powerplant::SetMouseScript({Point{1, 2}, Point{3, 4}});
  std::vector<Point> seen;
  while (StillDown()) {
    Point p;
    GetMouse(&p);
    seen.push_back(p);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].h, 4);
  EXPECT_FALSE(Button());
  powerplant::SetMouseScript({});
  EXPECT_FALSE(Button());
}

// A receiver that scrolls its view by 10 on every update while the mouse is below v = 90.
struct ScrollingReceiver : LMarqueeReceiver {
  explicit ScrollingReceiver(LView& v) : view(v) {}
  bool CheckSelectionChanged(const LMarqueeTask&, const Rect&, const Rect&) override { return true; }
  void UpdateSelection(const LMarqueeTask&, const Rect&, const Rect& newRect) override {
    updates.push_back(newRect);
    if (scroll) view.ScrollImageBy(0, 10, false);
  }
  bool WantsToAutoscroll(Point local) override {
    Rect frame;
    view.CalcLocalFrameRect(frame);
    scroll = local.v > frame.bottom - 10;
    return scroll;
  }
  void FocusMarqueeArea() override {}
  LView* GetTargetView() override { return &view; }
  LView& view;
  bool scroll = false;
  std::vector<Rect> updates;
};

// Counts, each time the task asks, the pixels of the last rectangle's top edge that differ
// from the white background: the outline the task drew for it.
struct OutlineWatchingReceiver : LMarqueeReceiver {
  bool CheckSelectionChanged(const LMarqueeTask&, const Rect& oldRect, const Rect&) override {
    int changed = 0;
    for (int16_t h = oldRect.left; h < oldRect.right; ++h) {
      RGBColor c;
      GetCPixel(h, oldRect.top, &c);
      if (c.red != 0xFFFF || c.green != 0xFFFF || c.blue != 0xFFFF) ++changed;
    }
    outlinePixels.push_back(changed);
    return true;
  }
  void UpdateSelection(const LMarqueeTask&, const Rect&, const Rect&) override {}
  bool WantsToAutoscroll(Point) override { return false; }
  void FocusMarqueeArea() override {}
  LView* GetTargetView() override { return nullptr; }
  std::vector<int> outlinePixels;
};

TEST(PowerPlantMarquee, OutlineShowsWhileDraggingAndLeavesNothingBehind) {
  GWorldPtr world = nullptr;
  Rect bounds{0, 0, 100, 200};
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, keepLocal), noErr);
  CGrafPtr oldPort = nullptr;
  GDHandle oldDevice = nullptr;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(world, nullptr);
  EraseRect(&bounds);
  OutlineWatchingReceiver receiver;
  SMouseDownEvent event{};
  event.wherePort = event.whereLocal = Point{10, 10};
  powerplant::SetMouseScript({Point{50, 60}, Point{70, 90}, Point{80, 120}});
  LMarqueeTask task(receiver, event);
  task.DoMarquee();
  // The first question comes before any outline; each later one sees the last rectangle's.
  ASSERT_EQ(receiver.outlinePixels.size(), 3u);
  EXPECT_EQ(receiver.outlinePixels[0], 0);
  EXPECT_GT(receiver.outlinePixels[1], 0);
  EXPECT_GT(receiver.outlinePixels[2], 0);
  // Released, the outline is gone: the world is white again.
  int left = 0;
  for (int16_t v = 0; v < 100; ++v) {
    for (int16_t h = 0; h < 200; ++h) {
      RGBColor c;
      GetCPixel(h, v, &c);
      if (c.red != 0xFFFF || c.green != 0xFFFF || c.blue != 0xFFFF) ++left;
    }
  }
  EXPECT_EQ(left, 0);
  SetGWorld(oldPort, oldDevice);
  DisposeGWorld(world);
}

TEST(PowerPlantMarquee, RectangleKeepsItsAnchorInTheImage) {
  LView view(1, SDimension16{200, 100}, SPoint32{0, 0});
  view.ResizeImageTo(200, 1000, false);
  ScrollingReceiver receiver(view);
  SMouseDownEvent event{};
  event.wherePort = event.whereLocal = Point{20, 10};
  // Global and local agree while the screen port's origin is 0; the view is not focused.
  powerplant::SetMouseScript({Point{50, 60}, Point{50, 60}, Point{95, 60}, Point{95, 60}});
  LMarqueeTask task(receiver, event);
  task.DoMarquee();
  // The resting mouse gives no update; a pass in the scroll zone does, and once scrolled the
  // same place is out of the zone.
  ASSERT_EQ(receiver.updates.size(), 2u);
  EXPECT_EQ(receiver.updates[0].bottom, 50);
  SPoint32 scroll;
  view.GetScrollPosition(scroll);
  EXPECT_EQ(scroll.v, 10);
  Rect r;
  task.GetMarqueeRect(r);
  EXPECT_EQ(r.top, 20);  // the anchor, in the image
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 60);
  EXPECT_EQ(r.bottom, 95);
}

}  // namespace

namespace {

// Locations from view data may lie far outside 16 bits: the port frame is held at the edge.
TEST(PowerPlantView, FarLocationsAreHeldAtThePortEdge) {
  LView outer(1, SDimension16{100, 100}, SPoint32{0x7FFFFF00, -0x7FFFFF00});
  LPane inner(2, SDimension16{256, 256}, SPoint32{0x7FFFFF00, 10}, &outer);
  Rect frame;
  inner.CalcPortFrameRect(frame);
  EXPECT_EQ(frame.left, INT16_MAX);
  EXPECT_EQ(frame.right, INT16_MAX);
  EXPECT_EQ(frame.top, INT16_MIN);
  EXPECT_EQ(frame.bottom, INT16_MIN);
}

}  // namespace
