// The layer display on a headless device: screenshots of a layer under display layers at three
// zooms against the goldens, the drawing of rendering results (order, compaction of empty
// entries, background), the display layers' callbacks and picking, scrolling the display
// (only the uncovered strip is drawn again), moving objects and groups, and the display-layer
// edits with their redraws.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CDC.h"
#include "CRect.h"
#include "DeviceGolden.h"
#include "DisplayDeviceFixture.h"
#include "VekMGWorld32.h"
#include "VekXLayerDisp.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZBSBase.h"
#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZMapping2.h"
#include "VekZRectList.h"
#include "VekZTccb.h"

// Named: the test files are compiled together.
namespace layer_disp_test {

constexpr uint32_t kBack = 0x80C080;  // the tiled display's background colour (0x00BBGGRR)

// A device pixel or a buffer pixel as 0xAARRGGBB (buffers store B, G, R, A).
constexpr uint32_t Argb(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}
constexpr COLORREF ColorRef(uint8_t r, uint8_t g, uint8_t b) {
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
// A COLORREF (0x00BBGGRR) as a device pixel.
constexpr uint32_t FromColorRef(uint32_t c) { return Argb(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)); }

std::string Text(const VekZRect& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}
std::vector<std::string> Texts(const VekZRectList& list) {
  std::vector<std::string> t;
  for (int32_t i = 0; i < list.GetCount(); ++i) t.push_back(Text(list.Get(i)));
  return t;
}

// Clip rectangles handed to display layers, and the order they drew in.
struct OverlayLog {
  std::vector<std::string> order;
  std::vector<std::string> clips;
  std::vector<VekZRect> clipRects;
  int32_t deleted = 0;
};

// A display layer: a rectangle of the layer filled with a colour (or only its frame of a
// given width), hit by the points inside.
class RectOverlay : public VekXDispLayerBase {
 public:
  RectOverlay(std::string name, const VekZRect& rect, COLORREF colour, OverlayLog* log, int32_t frame = 0)
      : m_Name(std::move(name)), m_Rect(rect), m_Colour(colour), m_pLog(log), m_Frame(frame) {}
  ~RectOverlay() override {
    if (m_pLog) ++m_pLog->deleted;
  }
  VekZRect GetDispRect(const VekZMapping2* mapping) const override { return mapping->Convert(m_Rect); }
  void GetDispRegion(VekZRectList* region, const VekZMapping2* mapping) const override {
    region->AddRect(GetDispRect(mapping));
  }
  uint8_t IsOverlap(const VekZRectList* region, const VekZMapping2* mapping) const override {
    const VekZRect d = GetDispRect(mapping);
    for (int32_t i = 0; i < region->GetCount(); ++i)
      if (VekZRect::Overlaps(d, region->Get(i))) return 1;
    return 0;
  }
  void Draw(const VekZMapping2* mapping, CDC* dc, const VekZRectList* clip, long flag) override {
    EXPECT_EQ(0, flag);
    if (m_pLog) m_pLog->order.push_back(m_Name);
    const VekZRect d = GetDispRect(mapping);
    std::vector<VekZRect> parts;
    if (m_Frame <= 0) {
      parts.push_back(d);
    } else {
      const int32_t f = m_Frame;
      parts = {{d.left, d.top, d.right, d.top + f},
               {d.left, d.bottom - f, d.right, d.bottom},
               {d.left, d.top + f, d.left + f, d.bottom - f},
               {d.right - f, d.top + f, d.right, d.bottom - f}};
    }
    for (int32_t i = 0; i < clip->GetCount(); ++i) {
      const VekZRect c = clip->Get(i);
      if (m_pLog) m_pLog->clips.push_back(m_Name + Text(c)), m_pLog->clipRects.push_back(c);
      for (const VekZRect& p : parts) {
        const VekZRect r(std::max(p.left, c.left), std::max(p.top, c.top), std::min(p.right, c.right),
                         std::min(p.bottom, c.bottom));
        if (r.IsEmpty()) continue;
        const tagRECT inclusive{r.left, r.top, r.right - 1, r.bottom - 1};
        dc->FillSolidRect(&inclusive, m_Colour);
      }
    }
  }
  uint8_t HitTest(VekZVector2 point, const VekZMapping2* mapping, long* first, long* second) const override {
    const VekZRect d = GetDispRect(mapping);
    if (point.x < d.left || point.x >= d.right || point.y < d.top || point.y >= d.bottom) return 0;
    *first = long(point.x) - d.left;
    *second = long(point.y) - d.top;
    return 1;
  }

 private:
  std::string m_Name;
  VekZRect m_Rect;
  COLORREF m_Colour;
  OverlayLog* m_pLog;
  int32_t m_Frame;
};

// The number of times each device pixel was drawn by the logged transfers and fills.
std::map<std::pair<int32_t, int32_t>, int32_t> Coverage(const tavrintest::DeviceLog& log) {
  std::map<std::pair<int32_t, int32_t>, int32_t> n;
  for (const auto* list : {&log.transfers, &log.fills})
    for (const VekZRect& r : *list)
      for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) ++n[{x, y}];
  return n;
}

class LayerDispTest : public tavrintest::DisplayDeviceTest {
 protected:
  void TearDown() override {
    m_pLayer.reset();
    m_pLayerDisp.reset();
    DisplayDeviceTest::TearDown();
  }

  VekZTccb* Solid(const VekZRect& rect, uint32_t colour) {
    return Image(rect, [colour](int32_t, int32_t) { return colour; });
  }
  // A bitmap object of the image placed at (x, y) of the layer, on top of the layer.
  VekZBSBitmap* AddBitmap(VekZTccb* image, double x, double y, uint8_t alphaBlend = 0) {
    auto* bitmap = new VekZBSBitmap(image);
    bitmap->SetMapping(VekZMapping2(1.0, {x, y}), nullptr);
    bitmap->SetAlphaBlend(alphaBlend);
    EXPECT_EQ(0, m_pLayer->InsertLayer(bitmap, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
    return bitmap;
  }
  // Three objects: a gradient, a checker over it and a half-transparent red square blended on
  // top.
  void ThreeObjects() {
    AddBitmap(
        Image({0, 0, 60, 40}, [](int32_t x, int32_t y) { return Argb(uint8_t(x * 4), uint8_t(60 + y * 4), 200); }), 10,
        10);
    AddBitmap(
        Image({0, 0, 50, 50},
              [](int32_t x, int32_t y) { return ((x / 10 + y / 10) & 1) ? Argb(250, 250, 250) : Argb(40, 40, 120); }),
        50, 30);
    AddBitmap(Solid({0, 0, 40, 30}, Argb(255, 0, 0, 128)), 30, 45, 1);
  }

  // A w x h device with the display and the layer display on it, and an empty layer.
  void Device(int16_t w, int16_t h) {
    DisplayDeviceTest::Device(w, h);
    m_pLayerDisp.reset(new VekXLayerDisp(&m_Disp));
    m_pLayer.reset(new VekZLayer);
  }
  std::vector<uint32_t> Pixels() const {
    std::vector<uint32_t> p;
    for (int32_t y = 0; y < m_pWorld->GetHeight(); ++y)
      for (int32_t x = 0; x < m_pWorld->GetWidth(); ++x) p.push_back(At(x, y));
    return p;
  }
  VekZRect Client() const { return VekZRect(0, 0, m_pWorld->GetWidth(), m_pWorld->GetHeight()); }
  CRect ClientC() const { return CRect(0, 0, m_pWorld->GetWidth(), m_pWorld->GetHeight()); }
  // What a fresh device of the same size shows of the layer under the layer display's
  // present mapping, background and display layers (drawn by a second layer display that
  // borrows them).
  std::vector<uint32_t> FreshDraw();
  // Every device pixel of rect against a snapshot taken before.
  void ExpectSame(const std::vector<uint32_t>& want, const VekZRect& rect, const char* what) {
    int failures = 0;
    const int32_t w = m_pWorld->GetWidth();
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x)
        if (At(x, y) != want[size_t(y * w + x)] && ++failures <= 3)
          ADD_FAILURE() << what << ": device (" << x << ", " << y << ") " << std::hex << At(x, y) << ", expected "
                        << want[size_t(y * w + x)];
    EXPECT_EQ(0, failures) << what;
  }

  std::unique_ptr<VekXLayerDisp> m_pLayerDisp;
  std::unique_ptr<VekZLayer> m_pLayer;
  OverlayLog m_Overlays;
};

std::vector<uint32_t> LayerDispTest::FreshDraw() {
  const std::vector<uint32_t> shown = Pixels();
  const auto hooks = std::make_tuple(m_Disp.m_pfnBitBltFunc, m_Disp.m_pfnFillSolidRectFunc);
  m_Disp.m_pfnBitBltFunc = nullptr;
  m_Disp.m_pfnFillSolidRectFunc = nullptr;
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  const std::vector<uint32_t> fresh = Pixels();
  // Put back what the device showed.
  const int32_t w = m_pWorld->GetWidth();
  for (size_t i = 0; i < shown.size(); ++i) {
    const uint8_t px[4] = {0xFF, uint8_t(shown[i] >> 16), uint8_t(shown[i] >> 8), uint8_t(shown[i])};
    m_pWorld->SetPixels(int32_t(i % size_t(w)), int32_t(i / size_t(w)), 1, px, kTransType_ARGB);
  }
  m_Disp.m_pfnBitBltFunc = std::get<0>(hooks);
  m_Disp.m_pfnFillSolidRectFunc = std::get<1>(hooks);
  return fresh;
}

// ---- drawing ----

TEST_F(LayerDispTest, ThreeObjectsUnderTwoDisplayLayersMatchTheGoldens) {
  Device(160, 120);
  ThreeObjects();
  // A frame around the first two objects, a filled square over the checker's corner.
  ASSERT_EQ(
      0, m_pLayerDisp->InsDispLayer(
             nullptr, Client(), new RectOverlay("frame", {6, 6, 104, 84}, ColorRef(255, 220, 0), &m_Overlays, 2), -1));
  ASSERT_EQ(
      0, m_pLayerDisp->InsDispLayer(
             nullptr, Client(), new RectOverlay("square", {85, 65, 115, 95}, ColorRef(0, 200, 255), &m_Overlays), -1));
  const struct {
    const char* name;
    double factor, x, y;
  } cases[] = {
      {"layers_zoom_1.png", 1.0, 10.0, 8.0},
      {"layers_zoom_0_5.png", 0.5, 40.0, 30.0},
      {"layers_zoom_2.png", 2.0, -30.0, -20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_pLayerDisp->m_DispMapping = VekZMapping2(c.factor, {c.x, c.y});
    EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
    tavrintest::ExpectDeviceGolden(*m_pWorld, c.name);
    // The callbacks are the tiled display's again.
    EXPECT_EQ(nullptr, m_Disp.m_pfnBitBltFunc);
    EXPECT_EQ(nullptr, m_Disp.m_pfnFillSolidRectFunc);
    EXPECT_EQ(nullptr, m_Disp.m_pBitBltFuncData);
  }
}

TEST_F(LayerDispTest, ALayerWithoutObjectsShowsTheBackgroundOrTheDisplaysColour) {
  Device(64, 48);
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  for (const auto& p : {std::make_pair(0, 0), std::make_pair(63, 47), std::make_pair(30, 20)})
    EXPECT_EQ(FromColorRef(kBack), At(p.first, p.second));
  // A background buffer drawn through its own mapping.
  m_pLayerDisp->m_pBackTccb =
      Image({0, 0, 64, 48}, [](int32_t x, int32_t y) { return Argb(uint8_t(x), uint8_t(y), 7); });
  m_pLayerDisp->m_BackMapping = VekZMapping2(1.0, {5.0, 3.0});
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  EXPECT_EQ(Argb(0, 0, 7), At(5, 3));
  EXPECT_EQ(Argb(20, 10, 7), At(25, 13));
}

TEST_F(LayerDispTest, AFailingPreparationLeavesTheContextsBackgroundAndAnswers) {
  Device(64, 48);
  AddBitmap(Solid({0, 0, 64, 48}, Argb(10, 20, 30)), 0, 0);
  m_pDC->SetBkColor(ColorRef(1, 2, 250));
  ASSERT_EQ(0, m_pLayer->PrepareRendering(1));  // a second preparation fails
  EXPECT_EQ(-1, m_pLayerDisp->Draw(m_pDC.get(), VekZRect(8, 8, 24, 16), m_pLayer.get()));
  EXPECT_EQ(Argb(1, 2, 250), At(8, 8));
  EXPECT_EQ(Argb(1, 2, 250), At(23, 15));
  EXPECT_EQ(Argb(1, 2, 3), At(24, 15));  // the marker outside
  VekZRectList region(VekZRect(30, 30, 40, 40));
  region.AddRect(VekZRect(0, 40, 4, 48));
  EXPECT_EQ(-1, m_pLayerDisp->Draw(m_pDC.get(), region, m_pLayer.get()));
  EXPECT_EQ(Argb(1, 2, 250), At(39, 39));
  EXPECT_EQ(Argb(1, 2, 250), At(0, 47));
  m_pLayer->ExitRendering();
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  EXPECT_EQ(Argb(10, 20, 30), At(39, 39));
}

// Results made by hand: element order, empty entries and the background buffer.
class LayerDispResultTest : public LayerDispTest {
 protected:
  static VekZBSRenderingResultElement* Element(const VekZRect& rect, std::vector<VekZTccb*> buffers) {
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = rect;
    e->m_Num = int32_t(buffers.size());
    for (size_t i = 0; i < buffers.size(); ++i) e->m_pTccb[i] = buffers[i];
    return e;
  }
};

TEST_F(LayerDispResultTest, TheFirstElementEndsOnTop) {
  Device(64, 48);
  VekZTccb* red = Solid({0, 0, 64, 48}, Argb(255, 0, 0));
  VekZTccb* blue = Solid({0, 0, 64, 48}, Argb(0, 0, 255));
  VekZBSRenderingResult result;
  result.InsBottom(Element({0, 0, 32, 32}, {red}));
  result.InsBottom(Element({16, 16, 48, 48}, {blue}));
  EXPECT_EQ(0, m_pLayerDisp->DrawInternal(m_pDC.get(), result));
  EXPECT_EQ(Argb(255, 0, 0), At(20, 20));
  EXPECT_EQ(Argb(0, 0, 255), At(40, 40));
  EXPECT_EQ(Argb(255, 0, 0), At(0, 0));
  m_pSection->DisposeTccb(red);
  m_pSection->DisposeTccb(blue);
}

TEST_F(LayerDispResultTest, EmptyEntriesAreDroppedOrDrawnWithTheBackground) {
  Device(64, 48);
  VekZTccb* red = Solid({0, 0, 64, 48}, Argb(255, 0, 0));
  // Transparent on the left half, opaque green on the right.
  VekZTccb* top = Image({0, 0, 64, 48}, [](int32_t x, int32_t) { return x < 32 ? Argb(0, 0, 0, 0) : Argb(0, 255, 0); });
  m_pLayerDisp->m_pBackTccb = Solid({0, 0, 64, 48}, Argb(0, 0, 255));
  const struct {
    uint8_t backForEmpty;
    uint32_t left;  // what shows through the transparent half
  } cases[] = {{0, Argb(255, 0, 0)}, {1, Argb(0, 0, 255)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.backForEmpty));
    m_pLayerDisp->m_bBackForEmptyEntry = c.backForEmpty;
    VekZBSRenderingResult result;
    result.InsBottom(Element({0, 0, 64, 48}, {red, nullptr, top}));
    EXPECT_EQ(0, m_pLayerDisp->DrawInternal(m_pDC.get(), result));
    EXPECT_EQ(c.left, At(10, 10));
    EXPECT_EQ(Argb(0, 255, 0), At(40, 10));
  }
  // One entry left after compaction draws that buffer alone; nothing left draws nothing.
  m_pLayerDisp->m_bBackForEmptyEntry = 0;
  VekZBSRenderingResult result;
  result.InsBottom(Element({0, 0, 16, 16}, {nullptr, red, nullptr}));
  result.InsBottom(Element({16, 0, 32, 16}, {nullptr, nullptr}));
  const uint32_t before = At(20, 5);
  EXPECT_EQ(0, m_pLayerDisp->DrawInternal(m_pDC.get(), result));
  EXPECT_EQ(Argb(255, 0, 0), At(5, 5));
  EXPECT_EQ(before, At(20, 5));
  m_pSection->DisposeTccb(red);
  m_pSection->DisposeTccb(top);
}

TEST_F(LayerDispResultTest, DisplayLayersDrawAfterEveryFillAndTransferBottomFirst) {
  Device(64, 48);
  VekZTccb* small = Solid({0, 0, 20, 20}, Argb(10, 20, 30));
  // The only entry left is drawn alone by the tiled display, which fills around the buffer.
  auto draw = [&] {
    VekZBSRenderingResult result;
    result.InsBottom(Element({0, 0, 64, 48}, {nullptr, small}));
    return m_pLayerDisp->DrawInternal(m_pDC.get(), result);
  };
  // Without display layers the tiled display keeps the callbacks it has.
  LogDevice();
  EXPECT_EQ(0, draw());
  EXPECT_FALSE(m_Log.transfers.empty());
  EXPECT_FALSE(m_Log.fills.empty());
  EXPECT_EQ(&m_Log, m_Disp.m_pBitBltFuncData);
  EXPECT_EQ(&m_Log, m_Disp.m_pFillSolidRectFuncData);
  const size_t calls = m_Log.transfers.size() + m_Log.fills.size();

  m_pLayerDisp->InsDispLayer(nullptr, Client(), new RectOverlay("A", {0, 0, 10, 10}, ColorRef(9, 9, 9), &m_Overlays),
                             -1);
  m_pLayerDisp->InsDispLayer(nullptr, Client(), new RectOverlay("B", {5, 5, 30, 30}, ColorRef(8, 8, 8), &m_Overlays),
                             -1);
  EXPECT_EQ(0, draw());
  // The same pieces, each followed by both layers, A first, clipped to the piece.
  ASSERT_EQ(2 * calls, m_Overlays.order.size());
  for (size_t i = 0; i < m_Overlays.order.size(); ++i) EXPECT_EQ(i % 2 ? "B" : "A", m_Overlays.order[i]) << i;
  std::vector<VekZRect> pieces = m_Log.transfers;
  pieces.insert(pieces.end(), m_Log.fills.begin(), m_Log.fills.end());
  std::vector<std::string> want, got;
  for (const VekZRect& r : pieces) want.push_back(Text(r));
  for (size_t i = 0; i < m_Overlays.clipRects.size(); i += 2) got.push_back(Text(m_Overlays.clipRects[i]));
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(want, got);
  EXPECT_EQ(FromColorRef(ColorRef(8, 8, 8)), At(7, 7));
  EXPECT_EQ(FromColorRef(ColorRef(9, 9, 9)), At(2, 2));
  EXPECT_EQ(Argb(10, 20, 30), At(15, 2));
  EXPECT_EQ(FromColorRef(ColorRef(8, 8, 8)), At(25, 25));  // over a fill
  EXPECT_EQ(FromColorRef(kBack), At(40, 40));              // filled by the callback
  EXPECT_EQ(nullptr, m_Disp.m_pfnBitBltFunc);
  EXPECT_EQ(nullptr, m_Disp.m_pfnFillSolidRectFunc);
  m_pSection->DisposeTccb(small);
}

TEST_F(LayerDispTest, PickPointAnswersTheUppermostDisplayLayer) {
  Device(64, 48);
  long index = 5, first = 5, second = 5;
  EXPECT_EQ(0, m_pLayerDisp->PickPoint(VekZVector2(1, 1), &index, &first, &second));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(-1, first);
  EXPECT_EQ(-1, second);
  m_pLayerDisp->InsDispLayer(nullptr, Client(), new RectOverlay("A", {0, 0, 20, 20}, 0, nullptr), -1);
  m_pLayerDisp->InsDispLayer(nullptr, Client(), new RectOverlay("B", {10, 10, 30, 30}, 0, nullptr), -1);
  m_pLayerDisp->m_DispMapping = VekZMapping2(2.0, {0.0, 0.0});
  const struct {
    double x, y;
    uint8_t hit;
    long index, first, second;
  } cases[] = {
      {30, 30, 1, 1, 10, 10},  // both: the later one
      {5, 7, 1, 0, 5, 7},      // only the lower one
      {50, 50, 1, 1, 30, 30},  // only the upper one, mapped at zoom 2
      {62, 2, 0, -1, -1, -1},  // none
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(c.hit, m_pLayerDisp->PickPoint(VekZVector2(c.x, c.y), &index, &first, &second));
    EXPECT_EQ(c.index, index);
    EXPECT_EQ(c.first, first);
    EXPECT_EQ(c.second, second);
  }
}

TEST_F(LayerDispTest, DrawingARegionDrawsEachPixelOfItsUnionOnce) {
  Device(64, 48);
  AddBitmap(Solid({0, 0, 64, 48}, Argb(10, 20, 30)), 0, 0);
  m_Log.Clear();
  VekZRectList region(VekZRect(0, 0, 20, 20));
  region.InsBottom(VekZRect(10, 10, 30, 30));  // overlapping on purpose
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), region, m_pLayer.get()));
  const auto coverage = Coverage(m_Log);
  EXPECT_EQ(size_t(20 * 20 * 2 - 10 * 10), coverage.size());
  for (const auto& [pixel, n] : coverage) {
    EXPECT_EQ(1, n) << pixel.first << ", " << pixel.second;
    const bool inside = (pixel.first < 20 && pixel.second < 20) ||
                        (pixel.first >= 10 && pixel.first < 30 && pixel.second >= 10 && pixel.second < 30);
    EXPECT_TRUE(inside) << pixel.first << ", " << pixel.second;
  }
}

// ---- scrolling ----

TEST_F(LayerDispTest, ScrollMovesTheDeviceAndDrawsOnlyTheUncoveredStrip) {
  const struct {
    const char* what;
    bool background;
    bool overlay;  // a display layer touching the client rectangle
    long dx, dy;
    std::vector<std::string> drawn;  // rectangles drawn again
  } cases[] = {
      // The objects cover (10, 10)-(100, 80) of the device: only that part moves.
      {"left", false, false, -6, 0, {"(94, 10, 100, 80)"}},
      {"down", false, false, 0, 4, {"(10, 10, 100, 14)"}},
      {"background", true, false, -6, 0, {"(154, 0, 160, 120)"}},
      {"display layer", false, true, 5, 0, {"(0, 0, 5, 120)"}},
      {"none", false, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device(160, 120);
    ThreeObjects();
    if (c.background) m_pLayerDisp->m_pBackTccb = Solid({0, 0, 160, 120}, Argb(90, 90, 90));
    if (c.overlay)
      m_pLayerDisp->InsDispLayer(nullptr, Client(), new RectOverlay("A", {120, 100, 130, 110}, 0, &m_Overlays), -1);
    EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
    const VekZMapping2 before = m_pLayerDisp->m_DispMapping;
    LogDevice();
    m_Log.Clear();
    m_Overlays.clipRects.clear();
    EXPECT_EQ(0, m_pLayerDisp->Scroll(m_pDC.get(), m_pLayer.get(), c.dx, c.dy, ClientC(), nullptr));
    // Which device rectangles were drawn again: the transfers and fills of the redraw (with a
    // display layer, the clips it was drawn with after each).
    VekZRectList drawn;
    for (const VekZRect& r : m_Log.transfers) drawn.AddRect(r);
    for (const VekZRect& r : m_Log.fills) drawn.AddRect(r);
    for (const VekZRect& r : m_Overlays.clipRects) drawn.AddRect(r);
    VekZRectList merged;
    if (drawn.GetCount()) VekZRectList::Unite(&merged, drawn);
    EXPECT_EQ(c.drawn, Texts(merged));
    EXPECT_EQ(before.GetOffset().x + double(c.dx), m_pLayerDisp->m_DispMapping.GetOffset().x);
    EXPECT_EQ(before.GetOffset().y + double(c.dy), m_pLayerDisp->m_DispMapping.GetOffset().y);
    // What the device shows equals a full redraw at the new position.
    ExpectSame(FreshDraw(), Client(), c.what);
    m_pLayer.reset();
    m_pLayerDisp.reset();
    m_Disp.End();
    m_Log.Clear();
  }
}

TEST_F(LayerDispTest, ScrollMovesTheBackgroundMappingUnlessItIsFixed) {
  Device(64, 48);
  AddBitmap(Solid({0, 0, 20, 20}, Argb(10, 20, 30)), 0, 0);
  m_pLayerDisp->m_BackMapping = VekZMapping2(0.5, {1.0, 2.0});
  m_pLayerDisp->m_bUseScrollDC = 0;
  EXPECT_EQ(0, m_pLayerDisp->Scroll(m_pDC.get(), m_pLayer.get(), 3, -4, ClientC(), nullptr));
  EXPECT_EQ(4.0, m_pLayerDisp->m_BackMapping.GetOffset().x);
  EXPECT_EQ(-2.0, m_pLayerDisp->m_BackMapping.GetOffset().y);
  EXPECT_EQ(0.5, m_pLayerDisp->m_BackMapping.GetFactor());
  m_pLayerDisp->m_bFixBackMapping = 1;
  EXPECT_EQ(0, m_pLayerDisp->Scroll(m_pDC.get(), m_pLayer.get(), 3, -4, ClientC(), nullptr));
  EXPECT_EQ(4.0, m_pLayerDisp->m_BackMapping.GetOffset().x);
  EXPECT_EQ(6.0, m_pLayerDisp->m_DispMapping.GetOffset().x);
  EXPECT_EQ(-8.0, m_pLayerDisp->m_DispMapping.GetOffset().y);
  // A layer without objects: nothing moves.
  VekZLayer empty;
  EXPECT_EQ(0, m_pLayerDisp->Scroll(m_pDC.get(), &empty, 3, 3, ClientC(), nullptr));
  EXPECT_EQ(6.0, m_pLayerDisp->m_DispMapping.GetOffset().x);
}

TEST_F(LayerDispTest, ScrollLayerMovesTheDeviceByWholePixelsAndTheMappingExactly) {
  const struct {
    double zoom;
    double dx, dy;
    long tx, ty;  // device pixels moved
  } cases[] = {{1.0, 2.7, -1.2, 2, -1}, {2.0, 2.7, -1.2, 2, -1}, {1.0, -3.5, 2.9, -3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zoom << ": " << c.dx << ", " << c.dy);
    Device(120, 90);
    AddBitmap(Solid({0, 0, 30, 20}, Argb(10, 20, 30)), 5, 5);
    VekZBSBitmap* top = AddBitmap(
        Image({0, 0, 40, 30}, [](int32_t x, int32_t y) { return Argb(uint8_t(x * 6), uint8_t(y * 8), 99); }), 20, 15);
    m_pLayerDisp->m_DispMapping = VekZMapping2(c.zoom, {1.0, 2.0});
    EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
    const std::vector<uint32_t> shown = Pixels();
    const VekZMapping2 object = top->GetMapping(&m_pLayerDisp->m_DispMapping);
    const VekZMapping2 own = top->GetMapping(nullptr);
    EXPECT_EQ(0, m_pLayerDisp->ScrollLayer(m_pDC.get(), m_pLayer.get(), c.dx, c.dy, ClientC(), nullptr, 1));
    // The mapping moved by the exact offsets on the device, by offset / zoom on the layer.
    const VekZMapping2 moved = top->GetMapping(&m_pLayerDisp->m_DispMapping);
    EXPECT_DOUBLE_EQ(object.GetOffset().x + c.dx, moved.GetOffset().x);
    EXPECT_DOUBLE_EQ(object.GetOffset().y + c.dy, moved.GetOffset().y);
    EXPECT_DOUBLE_EQ(own.GetOffset().x + c.dx / c.zoom, top->GetMapping(nullptr).GetOffset().x);
    EXPECT_DOUBLE_EQ(own.GetOffset().y + c.dy / c.zoom, top->GetMapping(nullptr).GetOffset().y);
    EXPECT_EQ(1.0, top->GetMapping(nullptr).GetFactor());
    // Inside the object the device pixels moved by whole pixels.
    const VekZRect d = object.Convert(VekZRect(0, 0, 40, 30));
    int failures = 0;
    for (int32_t y = d.top + 3; y < d.bottom - 3; ++y)
      for (int32_t x = d.left + 4; x < d.right - 4; ++x)
        if (At(int32_t(x + c.tx), int32_t(y + c.ty)) != shown[size_t(y * 120 + x)] && ++failures <= 3)
          ADD_FAILURE() << "device (" << x << ", " << y << ") did not move by whole pixels";
    EXPECT_EQ(0, failures);
    m_pLayer.reset();
    m_pLayerDisp.reset();
    m_Disp.End();
  }
}

TEST_F(LayerDispTest, MovingAnObjectLeavesTheObjectsBesideItWhole) {
  const struct {
    const char* what;
    double x, y;  // the upper object's place; the lower one lies at (10, 10)-(30, 30)
    long dx, dy;
  } cases[] = {{"right", 37, 10, 6, 0}, {"left", -10, 12, -8, 0}, {"down", 12, 34, 0, 3}, {"up", 8, -12, 0, -5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device(80, 60);
    AddBitmap(Solid({0, 0, 20, 20}, Argb(10, 20, 30)), 10, 10);
    AddBitmap(Solid({0, 0, 20, 20}, Argb(40, 50, 60)), c.x, c.y);
    EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
    EXPECT_EQ(0, m_pLayerDisp->ScrollLayer(m_pDC.get(), m_pLayer.get(), c.dx, c.dy, ClientC(), nullptr, 0L));
    ExpectSame(FreshDraw(), Client(), c.what);
    m_pLayer.reset();
    m_pLayerDisp.reset();
    m_Disp.End();
  }
}

TEST_F(LayerDispTest, ObjectsThatCannotBeMovedOnTheDeviceAreDrawnAgainInBothAreas) {
  // The moved object: 20 x 20 at (30, 30) of a 120 x 90 device, moved by (10, 5).
  const struct {
    const char* what;
    uint8_t blended, background, overlay;
    long position;
  } cases[] = {
      {"blended over a background", 1, 1, 0, 1},
      {"a display layer over the old area", 0, 0, 1, 1},
      {"blended, by -2", 1, 1, 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device(120, 90);
    AddBitmap(Solid({0, 0, 120, 90}, Argb(10, 20, 30)), 0, 0);
    AddBitmap(Solid({0, 0, 20, 20}, Argb(255, 0, 0, 128)), 30, 30, c.blended);
    if (c.background) m_pLayerDisp->m_pBackTccb = Solid({0, 0, 120, 90}, Argb(90, 90, 90));
    if (c.overlay)
      m_pLayerDisp->InsDispLayer(nullptr, Client(),
                                 new RectOverlay("A", {28, 28, 34, 34}, ColorRef(9, 9, 9), &m_Overlays, 1), -1);
    EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
    LogDevice();
    m_Log.Clear();
    m_Overlays.clipRects.clear();
    EXPECT_EQ(0, m_pLayerDisp->ScrollLayer(m_pDC.get(), m_pLayer.get(), 10L, 5L, ClientC(), nullptr, c.position));
    VekZRectList drawn, merged;
    for (const VekZRect& r : m_Log.transfers) drawn.AddRect(r);
    for (const VekZRect& r : m_Overlays.clipRects) drawn.AddRect(r);
    VekZRectList::Unite(&merged, drawn);
    VekZRectList want(VekZRect(40, 35, 60, 55));
    want.AddRect(VekZRect(30, 30, 50, 50));
    VekZRectList wantMerged;
    VekZRectList::Unite(&wantMerged, want);
    EXPECT_EQ(Texts(wantMerged), Texts(merged));
    ExpectSame(FreshDraw(), Client(), c.what);
    m_pLayer.reset();
    m_pLayerDisp.reset();
    m_Disp.End();
  }
}

TEST_F(LayerDispTest, ScrollPositionsThatNameNoObjectAnswer25000) {
  Device(64, 48);
  VekZLayer empty;
  AddBitmap(Solid({0, 0, 20, 20}, Argb(10, 20, 30)), 4, 4);
  AddBitmap(Solid({0, 0, 20, 20}, Argb(40, 50, 60)), 8, 8);
  m_pLayer->m_CurrentLayerNo = -1;
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  const std::vector<uint32_t> shown = Pixels();
  const struct {
    const char* what;
    VekZLayer* layer;
    long position;
  } cases[] = {
      {"empty layer", &empty, 0},   {"no current object", nullptr, -1}, {"above no current", nullptr, -3},
      {"past the top", nullptr, 2}, {"unknown special", nullptr, -4},   {"null layer", nullptr, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VekZLayer* layer = c.layer ? c.layer : (c.position == 1000 ? nullptr : m_pLayer.get());
    const long position = c.position == 1000 ? 0 : c.position;
    VekZRectList update;
    EXPECT_EQ(-25000,
              m_pLayerDisp->ScrollLayerInternal(m_pDC.get(), layer, 2.0, 2.0, ClientC(), nullptr, &update, position));
    EXPECT_EQ(0, update.GetCount());
    EXPECT_EQ(-25000, m_pLayerDisp->ScrollLayer(m_pDC.get(), layer, 2L, 2L, ClientC(), nullptr, position));
  }
  EXPECT_EQ(4.0, m_pLayer->Get(0)->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(8.0, m_pLayer->Get(1)->GetMapping(nullptr).GetOffset().x);
  ExpectSame(shown, Client(), "nothing moved");
  // The top object by -2 and the current one by -1 are found.
  m_pLayer->m_CurrentLayerNo = 0;
  EXPECT_EQ(0, m_pLayerDisp->ScrollLayer(m_pDC.get(), m_pLayer.get(), 1L, 0L, ClientC(), nullptr, -1));
  EXPECT_EQ(0, m_pLayerDisp->ScrollLayer(m_pDC.get(), m_pLayer.get(), 1L, 0L, ClientC(), nullptr, -2));
  EXPECT_EQ(5.0, m_pLayer->Get(0)->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(9.0, m_pLayer->Get(1)->GetMapping(nullptr).GetOffset().x);
  ExpectSame(FreshDraw(), Client(), "moved by -1 and -2");
}

TEST_F(LayerDispTest, ScrollGroupMovesEveryObjectOfTheGroup) {
  Device(100, 80);
  VekZBSBitmap* a = AddBitmap(Solid({0, 0, 20, 20}, Argb(10, 20, 30)), 4, 4);
  VekZBSBitmap* b = AddBitmap(Solid({0, 0, 20, 20}, Argb(40, 50, 60)), 30, 8);
  VekZBSBitmap* c = AddBitmap(Solid({0, 0, 20, 20}, Argb(70, 80, 90)), 60, 40);
  const int32_t both[] = {0, 2};
  ASSERT_EQ(0, m_pLayer->GroupingLayer(both, 2));
  const int32_t group = a->GetGroupNo();
  ASSERT_EQ(group, c->GetGroupNo());
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  // A group no object belongs to: nothing moves.
  const std::vector<uint32_t> shown = Pixels();
  EXPECT_EQ(0, m_pLayerDisp->ScrollGroup(m_pDC.get(), m_pLayer.get(), 5L, 5L, ClientC(), group + 7, nullptr));
  ExpectSame(shown, Client(), "unknown group");
  EXPECT_EQ(4.0, a->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(0, m_pLayerDisp->ScrollGroup(m_pDC.get(), m_pLayer.get(), 5L, -2L, ClientC(), group, nullptr));
  ExpectSame(FreshDraw(), Client(), "group moved");
  // Fractions move the mappings exactly (the device by whole pixels).
  EXPECT_EQ(0, m_pLayerDisp->ScrollGroup(m_pDC.get(), m_pLayer.get(), 0.5, -0.25, ClientC(), group, nullptr));
  EXPECT_EQ(9.5, a->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(1.75, a->GetMapping(nullptr).GetOffset().y);
  EXPECT_EQ(65.5, c->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(37.75, c->GetMapping(nullptr).GetOffset().y);
  EXPECT_EQ(30.0, b->GetMapping(nullptr).GetOffset().x);
  EXPECT_EQ(8.0, b->GetMapping(nullptr).GetOffset().y);
}

// ---- display-layer edits ----

TEST_F(LayerDispTest, InsertingDisplayLayers) {
  Device(64, 48);
  AddBitmap(Solid({0, 0, 64, 48}, Argb(10, 20, 30)), 0, 0);
  auto add = [&](const char* name, const VekZRect& r) {
    return new RectOverlay(name, r, ColorRef(1, 1, 1), &m_Overlays);
  };
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(nullptr, Client(), add("A", {0, 0, 10, 10}), -1));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(nullptr, Client(), add("B", {0, 0, 10, 10}), -1));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(nullptr, Client(), add("C", {0, 0, 10, 10}), -1));
  EXPECT_TRUE(m_Overlays.order.empty());  // no context: nothing drawn
  // Past the list: refused, the caller keeps the layer.
  RectOverlay refused("X", {0, 0, 4, 4}, 0, nullptr);
  EXPECT_EQ(-10202, m_pLayerDisp->InsDispLayer(m_pDC.get(), Client(), &refused, 5));
  EXPECT_EQ(-10202, m_pLayerDisp->ChangeDispLayer(m_pDC.get(), Client(), m_pLayer.get(), &refused, 5));
  EXPECT_EQ(3, m_pLayerDisp->m_DispLayerList.GetNum());
  EXPECT_TRUE(m_Overlays.order.empty());

  const struct {
    long position;
    std::vector<std::string> order;  // the display layers that drew, in order
    std::vector<std::string> clips;
  } cases[] = {
      {1, {"D", "B", "C"}, {"D(5, 5, 20, 12)", "B(5, 5, 20, 12)", "C(5, 5, 20, 12)"}},
      {0,
       {"E", "A", "D", "B", "C"},
       {"E(5, 5, 20, 12)", "A(5, 5, 20, 12)", "D(5, 5, 20, 12)", "B(5, 5, 20, 12)", "C(5, 5, 20, 12)"}},
      {-1,
       {"E", "A", "D", "B", "C", "F"},
       {"E(5, 5, 20, 12)", "A(5, 5, 20, 12)", "D(5, 5, 20, 12)", "B(5, 5, 20, 12)", "C(5, 5, 20, 12)",
        "F(5, 5, 20, 12)"}},
  };
  const char* names[] = {"D", "E", "F"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    m_Overlays.order.clear();
    m_Overlays.clips.clear();
    // The new layer's rectangle clipped to the area.
    EXPECT_EQ(0, m_pLayerDisp->InsDispLayer(m_pDC.get(), VekZRect(5, 5, 20, 40), add(names[i], {0, 0, 30, 12}),
                                            cases[i].position));
    EXPECT_EQ(cases[i].order, m_Overlays.order);
    EXPECT_EQ(cases[i].clips, m_Overlays.clips);
  }
  EXPECT_EQ(FromColorRef(ColorRef(1, 1, 1)), At(10, 8));
  EXPECT_EQ(Argb(10, 20, 30), At(10, 14));  // the image is not drawn again
}

TEST_F(LayerDispTest, DeletingAndChangingDisplayLayersRedrawTheirAreas) {
  Device(64, 48);
  AddBitmap(Solid({0, 0, 64, 48}, Argb(10, 20, 30)), 0, 0);
  auto add = [&](const char* name, const VekZRect& r, COLORREF c) { return new RectOverlay(name, r, c, &m_Overlays); };
  VekXDispLayerBase* a = add("A", {0, 0, 10, 10}, ColorRef(200, 0, 0));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(m_pDC.get(), Client(), a, -1));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(m_pDC.get(), Client(), add("B", {20, 0, 30, 10}, ColorRef(0, 200, 0)), -1));
  ASSERT_EQ(0, m_pLayerDisp->InsDispLayer(m_pDC.get(), Client(), add("C", {40, 0, 50, 10}, ColorRef(0, 0, 200)), -1));
  EXPECT_EQ(0, m_pLayerDisp->Draw(m_pDC.get(), Client(), m_pLayer.get()));
  EXPECT_EQ(FromColorRef(ColorRef(0, 200, 0)), At(25, 5));
  // The list's cursor on the last layer.
  ASSERT_NE(nullptr, m_pLayerDisp->m_DispLayerList.Get(2));

  // Deleting B redraws the image where it was (clipped to the area); the cursor follows.
  EXPECT_EQ(0, m_pLayerDisp->DelDispLayer(m_pDC.get(), VekZRect(0, 0, 64, 6), m_pLayer.get(), 1L));
  EXPECT_EQ(1, m_Overlays.deleted);
  EXPECT_EQ(1, m_pLayerDisp->m_DispLayerList.GetCacheIndex());
  EXPECT_EQ(Argb(10, 20, 30), At(25, 5));
  EXPECT_EQ(FromColorRef(ColorRef(0, 200, 0)), At(25, 7));  // outside the area
  EXPECT_EQ(2, m_pLayerDisp->m_DispLayerList.GetNum());
  // Not in the list, or no layer at the position: -1.
  RectOverlay stranger("X", {0, 0, 4, 4}, 0, nullptr);
  EXPECT_EQ(-1, m_pLayerDisp->DelDispLayer(m_pDC.get(), Client(), m_pLayer.get(), &stranger));
  EXPECT_EQ(-1, m_pLayerDisp->DelDispLayer(m_pDC.get(), Client(), m_pLayer.get(), 2L));
  EXPECT_EQ(-1, m_pLayerDisp->DelDispLayer(m_pDC.get(), Client(), m_pLayer.get(), -1L));
  EXPECT_EQ(-1, m_pLayerDisp->ChangeDispLayer(m_pDC.get(), Client(), m_pLayer.get(), &stranger, &stranger));

  // Changing A for D: D takes A's place, both areas are redrawn.
  VekXDispLayerBase* d = add("D", {5, 20, 15, 30}, ColorRef(9, 9, 9));
  EXPECT_EQ(0, m_pLayerDisp->ChangeDispLayer(m_pDC.get(), Client(), m_pLayer.get(), d, a));
  EXPECT_EQ(2, m_Overlays.deleted);
  EXPECT_EQ(d, m_pLayerDisp->m_DispLayerList.Get(0));
  EXPECT_EQ(2, m_pLayerDisp->m_DispLayerList.GetNum());
  EXPECT_EQ(Argb(10, 20, 30), At(5, 5));
  EXPECT_EQ(FromColorRef(ColorRef(9, 9, 9)), At(10, 25));
  // With -1 the new layer goes first and -1 comes back.
  VekXDispLayerBase* e = add("E", {0, 40, 4, 44}, ColorRef(1, 1, 1));
  EXPECT_EQ(-1, m_pLayerDisp->ChangeDispLayer(m_pDC.get(), Client(), m_pLayer.get(), e, -1L));
  EXPECT_EQ(e, m_pLayerDisp->m_DispLayerList.Get(0));
  EXPECT_EQ(3, m_pLayerDisp->m_DispLayerList.GetNum());
  EXPECT_EQ(2, m_Overlays.deleted);
  // Without a layer: removed and deleted, nothing drawn.
  m_Overlays.order.clear();
  EXPECT_EQ(0, m_pLayerDisp->DelDispLayer(m_pDC.get(), Client(), nullptr, 0L));
  EXPECT_EQ(3, m_Overlays.deleted);
  EXPECT_TRUE(m_Overlays.order.empty());
  // The rest are deleted with the layer display.
  m_pLayerDisp.reset();
  EXPECT_EQ(5, m_Overlays.deleted);
}

}  // namespace layer_disp_test
