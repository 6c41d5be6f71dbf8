// The layer compositor, the line-filter bitmap object and the host's layer rendering: layers
// of bitmap objects (opaque, alpha over, colour blend) and a mask with its window against
// the numpy model in model/layer_model.py; the entry rules of one element (bottom entry with
// a blend record, entries above without one, zoom quality by precision); the drawing order
// of several areas and of the pieces of RenderingToRectLayer; failures of the top object;
// the host's fit of a layer into a thumbnail.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSkip.h"
#include "TileHostForTests.h"
#include "VekFBSBitmap.h"
#include "VekFLayerRendering.h"
#include "VekFTccbZoom.h"
#include "VekXTccbHost.h"
#include "VekZArea.h"
#include "VekZBSMask.h"
#include "VekZColorBlend.h"
#include "VekZLayer.h"
#include "VekZRectList.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

// Draws small scenes with the compositor inside a tile host started for the running test, then
// reads the target back and compares it byte for byte. The expected pixels come from the external
// model, from a direct call to the transfer or zoom functions, or from colours worked out by hand.
// Images travel between the helpers as packed rows of four bytes per pixel in the order blue,
// green, red, alpha. Buffers come from the host's default section, so the host must be running
// before the first one is made, and layers and kept buffers must be gone before it stops. Random
// pictures use fixed seeds, so a failing pixel shows up again on the next run.
typedef std::vector<uint8_t> LayerPixels;

// A layer object that answers each Rendering call with one element over the area whose only
// entry is the next of its buffers (none when they run out), and counts the pass's calls.
class LayerScriptedObject : public VekZBSBase {
 public:
  // Plain pointers that this object does not dispose of; the tests keep the buffers themselves. A
  // null in the list is allowed and yields an element whose entry has no buffer.
  std::vector<VekZTccb*> m_Buffers;
  // Mutable because Rendering is const. It counts on across passes and is not reset by
  // ExitRendering, so a second pass over the same object goes on with the buffer after the last
  // one used.
  mutable size_t m_Next = 0;
  mutable int32_t m_Exits = 0;
  // A non-zero value is returned by Rendering before an element is made or m_Next moves, so a
  // failing object leaves the result list as it got it.
  int16_t m_Status = 0;

  int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2* /*base*/,
                    _RENDERING_PRECISION /*precision*/) const override {
    if (m_Status != 0) return m_Status;
    auto* e = new VekZBSRenderingResultElement;
    e->m_Rect = area;
    e->m_Num = 1;
    // m_Num is already 1 here, so a null buffer still gives the renderer an entry to look at. That
    // differs from an element with no entries.
    e->m_pTccb[0] = m_Next < m_Buffers.size() ? m_Buffers[m_Next] : nullptr;
    ++m_Next;
    result->InsBottom(e);
    return 0;
  }
  int16_t ExitRendering() const override {
    ++m_Exits;
    return VekZBSBase::ExitRendering();
  }
};

// A bitmap object that cannot be duplicated.
class LayerUndupableBitmap : public VekFBSBitmap {
 public:
  using VekFBSBitmap::VekFBSBitmap;
  // The null also makes VekZLayer::Dup fail for a layer that holds this object, which is what the
  // host test needs to reach its path without a copy.
  VekFBSBitmap* Dup() const override { return nullptr; }
};

class LayerRenderingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and gtest skips the test body, but TearDown still runs, so
    // TearDown has to cope with a host that did not start.
    ASSERT_TRUE(m_Host.Start("tavrin-layerrender", 8 * 1048576, 0x4000000));
    m_Root = m_Host.Root();
  }
  void TearDown() override {
    // Objects hold buffers of the default section: they go first.
    m_Layer.reset();
    // Each buffer must be registered once; a second entry for the same buffer would dispose of it
    // twice. Buffers given to a bitmap object are not registered here.
    for (VekZTccb* t : m_Own) t->DisposeMySelf();
    m_Own.clear();
    m_Host.Stop();
  }

  // A 4-byte buffer of the default section; with a pattern, filled with it everywhere.
  static VekZTccb* New(const _VEKZPIXEL32* fill = nullptr) {
    // The pattern is one pixel, hence the length 4, or 0 without a pattern. No width or height is
    // passed: the tests set the extent by the rectangle they write or draw. The caller must hand
    // the result to Own or to an object that holds it.
    return VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, fill, fill ? 4 : 0, -1, 1, nullptr);
  }
  // A buffer the test keeps (disposed of at the end).
  VekZTccb* Own(VekZTccb* t) {
    // Returns its argument so that creating, registering and using a buffer fit in one expression.
    m_Own.push_back(t);
    return t;
  }
  // w x h random pixels; some alphas forced to 0 and 255 so that every branch of the blends runs.
  static LayerPixels Random(int32_t w, int32_t h, uint32_t seed) {
    // The standard fixes the number sequence of mt19937 for a seed, so the same seed gives the
    // same picture on every platform. Tests rely on this when they rebuild a start image instead
    // of storing it.
    std::mt19937 rng(seed);
    LayerPixels px(size_t(w) * size_t(h) * 4);
    for (uint8_t& v : px) v = uint8_t(rng());
    for (size_t i = 3; i < px.size(); i += 4) {
      // One more draw per pixel decides its alpha: about one pixel in eight becomes fully
      // transparent, one in eight fully opaque, and the others keep their random value, which may
      // itself be 0 or 255.
      const uint32_t k = rng() % 8;
      if (k == 0) px[i] = 0;
      if (k == 1) px[i] = 255;
    }
    return px;
  }
  static LayerPixels Solid(int32_t w, int32_t h, _VEKZPIXEL32 p) {
    LayerPixels px(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &p, 4);
    return px;
  }
  // The access goes strictly row by row from the top of the rectangle, one SetLine for each row.
  // The pixels must be packed to exactly the rectangle's width: for 120 pixels a row is 480 bytes,
  // and another width would shear the picture.
  static void Write(VekZTccb* t, const _VEKZRECT& r, const LayerPixels& px) {
    VekZTccbSequential* w = t->BeginSequentialAccess(r, 1);
    ASSERT_NE(nullptr, w);
    const size_t line = size_t(r.right - r.left) * 4;
    for (int32_t y = 0; y < r.bottom - r.top; ++y) w->SetLine(px.data() + size_t(y) * line);
    t->EndSequentialAccess(w);
  }
  // ASSERT macros need a function returning void, so a failed access cannot be asserted here. It
  // gives back a zero-filled image of the right size instead, and the caller's comparison has to
  // notice it.
  static LayerPixels Read(VekZTccb* t, const _VEKZRECT& r) {
    VekZTccbSequential* rd = t->BeginSequentialAccess(r, 0);
    const size_t line = size_t(r.right - r.left) * 4;
    LayerPixels px(line * size_t(r.bottom - r.top));
    if (!rd) return px;
    for (int32_t y = 0; y < r.bottom - r.top; ++y) std::memcpy(px.data() + size_t(y) * line, rd->GetLine(), line);
    t->EndSequentialAccess(rd);
    return px;
  }
  // The coordinates count from the top left of the image that was read, not of the buffer, and w
  // must be that image's width. With w 30, pixel (25, 15) starts at byte (15 * 30 + 25) * 4 =
  // 1900.
  static _VEKZPIXEL32 At(const LayerPixels& px, int32_t w, int32_t x, int32_t y) {
    _VEKZPIXEL32 p;
    std::memcpy(&p, &px[(size_t(y) * size_t(w) + size_t(x)) * 4], 4);
    return p;
  }
  // A bitmap object at (x, y) over w x h pixels.
  static VekFBSBitmap* Bitmap(const LayerPixels& px, int32_t w, int32_t h, int32_t x, int32_t y) {
    // The picture is stored at the buffer's origin and the position lives in the mapping alone,
    // with factor 1. The buffer is not registered with Own because the object holds it; the object
    // itself must go into a layer or a smart pointer.
    VekZTccb* t = New();
    Write(t, {0, 0, w, h}, px);
    auto* b = new VekFBSBitmap(t);
    b->SetMapping(VekZMapping2(1.0, _VEKZVECTOR2{double(x), double(y)}), nullptr);
    return b;
  }

  // Writes a raw file of the model's input.
  std::string File(const std::string& name, const LayerPixels& px) {
    const std::string path = m_Root + "/" + name;
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the model can open the path. An existing file of the same name is overwritten.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(px.data()), std::streamsize(px.size()));
    return path;
  }
  // The model's target after drawing the scene (json), or false without numpy.
  bool Model(const std::string& json, LayerPixels* out) {
    // False has two causes: no usable Python, or a model run that ended with an error. In the
    // second case a test failure is already recorded before the caller reaches its skip macro, so
    // the broken model does not pass for a missing one.
    const char* python = tavrintest::NumpyPython();
    if (python == nullptr) return false;
    const std::string scene = m_Root + "/scene.json", result = m_Root + "/model.out";
    // Written through a temporary stream as well: the scene must be complete on disk before the
    // command below starts.
    std::ofstream(scene) << json;
    const std::string command = std::string(python) + " '" + TAVRIN_SOURCE_DIR +
                                "/display/tests/model/layer_model.py' '" + scene + "' '" + result + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the model failed: " << command;
      return false;
    }
    std::ifstream f(result, std::ios::binary);
    // Replaces whatever the caller's vector held with the raw bytes of the result. They are
    // compared directly with Read, so the model has to write the whole target and not just the
    // drawn area.
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
  }

  TileHostForTests m_Host;
  std::string m_Root;
  // Tests that loop assign a new layer here; the assignment destroys the previous one while the
  // host still runs, which its objects' buffers need.
  std::unique_ptr<VekZLayer> m_Layer;
  std::vector<VekZTccb*> m_Own;
};

// ---- layers of bitmap objects against the model ----

struct LayerObjectCase {
  int32_t x, y, w, h;
  uint8_t alpha;    // the object's alpha-blend flag
  int32_t formula;  // colour-blend formula of its blend object (0: none)
};

struct LayerSceneCase {
  const char* name;
  std::vector<LayerObjectCase> objects;  // bottom first
};

class LayerModelTest : public LayerRenderingTest, public ::testing::WithParamInterface<LayerSceneCase> {};

TEST_P(LayerModelTest, EqualsTheModel) {
  const LayerSceneCase& scene = GetParam();
  constexpr int32_t kW = 120, kH = 100;
  // Smaller than the 120 x 100 target on all four sides. The comparison covers the whole target,
  // so a pixel drawn outside the area is caught too.
  const _VEKZRECT area{2, 3, 112, 95};
  const LayerPixels start = Random(kW, kH, 7);
  for (uint8_t keep : {0, 1}) {
    SCOPED_TRACE(testing::Message() << scene.name << ", keep-target " << int(keep));
    m_Layer = std::make_unique<VekZLayer>();
    std::string objects;
    // Raised before each use, so the first object gets 101. The number picks the object's pixels
    // and names its file; the second keep round starts from 100 again and writes the same files
    // with the same bytes.
    uint32_t seed = 100;
    for (const LayerObjectCase& o : scene.objects) {
      const LayerPixels px = Random(o.w, o.h, ++seed);
      VekFBSBitmap* b = Bitmap(px, o.w, o.h, o.x, o.y);
      b->SetAlphaBlend(o.alpha);
      if (o.formula) {
        b->GetColorBlend()->m_pColorBlend = std::make_unique<VekZColorBlend>();
        // The formula number is combined with 0x1000, so case value 3 becomes 0x1003, the setting
        // LayerElementTest uses for its blend record.
        b->GetColorBlend()->m_pColorBlend->Init(0x1000u | uint32_t(o.formula));
      }
      // Every object goes on top of those before it, so the layer order equals the order of the
      // JSON list built below. Changing one without the other would make the model stack the scene
      // differently.
      ASSERT_EQ(0, m_Layer->InsertLayer(b, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
      char entry[256];
      std::snprintf(entry, sizeof entry, "%s{\"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d, \"alpha\": %d, \"formula\": %d, \"file\": \"%s\"}",
                    objects.empty() ? "" : ", ", o.x, o.y, o.w, o.h, o.alpha, o.formula,
                    File("object" + std::to_string(seed), px).c_str());
      objects += entry;
    }
    char head[256];
    std::snprintf(head, sizeof head, "{\"width\": %d, \"height\": %d, \"area\": [%d, %d, %d, %d], \"keep\": %d, \"target\": \"%s\", ",
                  kW, kH, area.left, area.top, area.right, area.bottom, keep, File("target", start).c_str());
    LayerPixels model;
    if (!Model(std::string(head) + "\"objects\": [" + objects + "]}", &model))
      TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
    VekZTccb* target = Own(New());
    Write(target, {0, 0, kW, kH}, start);
    ASSERT_EQ(0, VekFLayerRendering::Rendering(target, VekZRect(area), m_Layer.get(), VekZMapping2(), keep, 0, 1));
    const LayerPixels got = Read(target, {0, 0, kW, kH});
    // The sizes must agree before the loop indexes both images: 120 * 100 * 4 = 48000 bytes.
    ASSERT_EQ(model.size(), got.size());
    // The message turns the byte index back into a place. Byte 485 belongs to pixel 121, which is
    // (1, 1) in a row of 120, and is its byte 1, the green channel.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(int(model[i]), int(got[i])) << "pixel (" << (i / 4) % kW << ", " << (i / 4) / kW << ") byte " << i % 4;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LayerModelTest,
    ::testing::Values(LayerSceneCase{"opaque", {{10, 10, 60, 40, 0, 0}}},
                      LayerSceneCase{"alpha over", {{40, 20, 50, 50, 1, 0}}},
                      LayerSceneCase{"colour blend", {{20, 35, 60, 30, 1, 3}}},
                      // Opaque at the bottom, alpha over it, a screen blend over both and past them.
                      LayerSceneCase{"three", {{10, 10, 60, 40, 0, 0}, {40, 20, 50, 50, 1, 0}, {20, 35, 85, 30, 1, 4}}},
                      // Two alpha objects over an opaque one, at odd places: drawn block by block.
                      LayerSceneCase{"two alpha over opaque",
                                     {{10, 10, 60, 40, 0, 0}, {40, 20, 50, 50, 1, 0}, {3, 33, 101, 37, 1, 0}}},
                      // An opaque object above an alpha one hides it where it lies.
                      LayerSceneCase{"opaque over alpha", {{30, 15, 50, 50, 1, 0}, {50, 30, 30, 20, 0, 0}}}),
    [](const ::testing::TestParamInfo<LayerSceneCase>& info) {
      // Test names may hold letters, digits and underscores, so "alpha over" becomes "alpha_over".
      // Two scenes must not end up with the same name.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

// The mask (0, 0, 100, 100) with its window (25, 25, 75, 75) over an opaque bitmap, laid
// plainly and by alpha.
TEST_F(LayerRenderingTest, MaskWindowEqualsTheModel) {
  constexpr int32_t kW = 120, kH = 110;
  const _VEKZRECT area{0, 0, 110, 105};
  const LayerPixels start = Random(kW, kH, 9);
  // The alpha of 100 is neither 0 nor 255, so laying the mask plainly and laying it by alpha lead
  // to different pixels and a swapped flag would show.
  const _VEKZPIXEL32 grey{40, 90, 160, 100};
  for (uint8_t alpha : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "alpha blend " << int(alpha));
    m_Layer = std::make_unique<VekZLayer>();
    // The bitmap covers x 5 to 94 and y 8 to 102. The mask therefore lies partly on the bitmap and
    // partly on the bare target, and below row 99 the bitmap shows without a mask over it.
    const LayerPixels below = Random(90, 95, 21);
    ASSERT_EQ(0, m_Layer->InsertLayer(Bitmap(below, 90, 95, 5, 8), VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
    VekZObjContainer<VekZTccb> image(New(&grey));
    auto* mask = new VekZBSMask(image);
    // The image is a fill pattern without an extent of its own, so this rectangle is what bounds
    // the mask. It matches the solid 100 x 100 picture and the hole given to the model.
    mask->SetValidRect(_VEKZRECT{0, 0, 100, 100});
    const _VEKZRECT window{25, 25, 75, 75};
    mask->SetMaskRect(&window);
    mask->SetAlphaBlend(alpha);
    ASSERT_EQ(0, m_Layer->InsertLayer(mask, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
    char json[1024];
    std::snprintf(json, sizeof json,
                  "{\"width\": %d, \"height\": %d, \"area\": [%d, %d, %d, %d], \"keep\": 1, \"target\": \"%s\", "
                  "\"objects\": [{\"x\": 5, \"y\": 8, \"w\": 90, \"h\": 95, \"alpha\": 0, \"formula\": 0, \"file\": \"%s\"}, "
                  "{\"x\": 0, \"y\": 0, \"w\": 100, \"h\": 100, \"alpha\": %d, \"formula\": 0, \"file\": \"%s\", "
                  "\"hole\": [25, 25, 75, 75]}]}",
                  kW, kH, area.left, area.top, area.right, area.bottom, File("target", start).c_str(),
                  File("below", below).c_str(), alpha, File("mask", Solid(100, 100, grey)).c_str());
    LayerPixels model;
    if (!Model(json, &model))
      TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
    VekZTccb* target = Own(New());
    Write(target, {0, 0, kW, kH}, start);
    ASSERT_EQ(0, VekFLayerRendering::Rendering(target, VekZRect(area), m_Layer.get(), VekZMapping2(), 1, 0, 1));
    EXPECT_EQ(model, Read(target, {0, 0, kW, kH}));
  }
}

// ---- one element's entries ----

class LayerElementTest : public LayerRenderingTest {
 protected:
  static constexpr int32_t kW = 40, kH = 30;
  // Leaves a margin on every side of the 40 x 30 buffers: 4 left, 5 top, 4 right and 3 bottom.
  // Comparing whole buffers then also shows drawing past the rectangle.
  const _VEKZRECT m_R{4, 5, 36, 27};
  void SetUp() override {
    // Must come first: the buffers made below need the default section that the base class starts.
    LayerRenderingTest::SetUp();
    m_Start = Random(kW, kH, 3);
    m_Src = Own(New());
    Write(m_Src, {0, 0, kW, kH}, Random(kW, kH, 4));
    m_Src2 = Own(New());
    Write(m_Src2, {0, 0, kW, kH}, Random(kW, kH, 5));
    m_Blend.m_pColorBlend = std::make_unique<VekZColorBlend>();
    m_Blend.m_pColorBlend->Init(0x1003);
  }
  // Gives a new buffer with the same start picture at each call, so the result under test and the
  // expected one can be drawn separately and still be compared.
  VekZTccb* Target() {
    VekZTccb* t = Own(New());
    Write(t, {0, 0, kW, kH}, m_Start);
    return t;
  }
  // Entry 0 is the bottom one. m_Num serves as the next index while filling and as the count
  // afterwards, and mappings and precisions keep their defaults unless a test sets them. The
  // element stores plain pointers, so buffers and blend records must outlive it.
  VekZBSRenderingResultElement Element(std::initializer_list<std::pair<VekZTccb*, VekZBSColorBlend*>> entries) {
    VekZBSRenderingResultElement e;
    e.m_Rect = m_R;
    for (const auto& [tccb, blend] : entries) {
      e.m_pTccb[e.m_Num] = tccb;
      e.m_pColorBlend[e.m_Num] = blend;
      ++e.m_Num;
    }
    return e;
  }
  LayerPixels All(VekZTccb* t) { return Read(t, {0, 0, kW, kH}); }
  LayerPixels m_Start;
  VekZTccb* m_Src = nullptr;
  VekZTccb* m_Src2 = nullptr;
  VekZBSColorBlend m_Blend;
};

TEST_F(LayerElementTest, BottomEntryWithABlendRecordIsCopiedUnlessTheTargetIsKept) {
  // Copied with its alpha, the blend not applied, no opacity fill.
  VekZTccb* copied = Target();
  VekZBSRenderingResultElement e = Element({{m_Src, &m_Blend}});
  // Keep is 1 in this call, and the expected picture is still a plain copy without the blend. The
  // blend takes effect in the loop below, where the same record sits at index 1 behind an empty
  // entry.
  ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(copied, &e, 1, 1));
  VekZTccb* want = Target();
  ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(m_Src, want, m_R, nullptr, 0, 1, nullptr));
  EXPECT_EQ(All(want), All(copied));

  // After an entry without buffer: composed over the target through the blend, only with keep.
  for (uint8_t keep : {0, 1}) {
    VekZTccb* t = Target();
    VekZBSRenderingResultElement k = Element({{nullptr, nullptr}, {m_Src, &m_Blend}});
    ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &k, keep, 1));
    VekZTccb* w = Target();
    // The keep value selects both the transfer mode, 2 or 0, and whether the blend is passed; the
    // two must change together to describe the expected drawing.
    ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(m_Src, w, m_R, nullptr, keep ? 2 : 0, 1,
                                                  keep ? m_Blend.m_pColorBlend.get() : nullptr));
    EXPECT_EQ(All(w), All(t)) << "keep " << int(keep);
  }
  // Guards against an empty success: if the renderer and the reference call both drew nothing, the
  // equality above would hold all the same.
  EXPECT_NE(All(copied), All(Target()));
}

TEST_F(LayerElementTest, WithoutRecordsTheBaseIsOpaqueAndLaterEntriesReplace) {
  // One entry: its colours over the rectangle, made opaque. Two: the second replaces colour
  // and alpha of the first.
  LayerPixels got;
  // Declared outside the loop because the checks after it go on with the picture of the two-entry
  // round: elements without anything to draw must leave exactly that picture.
  VekZTccb* t = nullptr;
  for (int32_t entries : {1, 2}) {
    SCOPED_TRACE(entries);
    t = Target();
    VekZBSRenderingResultElement e =
        entries == 1 ? Element({{m_Src, nullptr}}) : Element({{m_Src, nullptr}, {m_Src2, nullptr}});
    ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &e, 1, 1));
    got = All(t);
    const LayerPixels top = All(entries == 1 ? m_Src : m_Src2);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const bool in = x >= m_R.left && x < m_R.right && y >= m_R.top && y < m_R.bottom;
        const _VEKZPIXEL32 g = At(got, kW, x, y), s = At(top, kW, x, y), o = At(m_Start, kW, x, y);
        // Outside the rectangle the start pixel must survive. Inside, one entry gives the source
        // colour with alpha 255, while with two entries the upper one brings its own alpha along
        // unchanged.
        const _VEKZPIXEL32 w = !in ? o : entries == 1 ? _VEKZPIXEL32{s.b, s.g, s.r, 255} : s;
        ASSERT_EQ(0, std::memcmp(&w, &g, 4)) << x << "," << y;
      }
  }
  // No entries, or entries without buffers: nothing drawn.
  VekZBSRenderingResultElement none = Element({{nullptr, nullptr}});
  ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &none, 1, 1));
  none.m_Num = 0;
  ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &none, 1, 1));
  EXPECT_EQ(got, All(t));
}

// The opaque base copied in one pass or through the zoom: with block-optimisation mode 1 equal
// pages of the target are merged as the opacity fill merges them, with mode 0 they are not.
TEST_F(LayerElementTest, TheOpaqueBaseMergesEqualPagesInModeOne) {
  const _VEKZPIXEL32 grey{90, 100, 110, 7};
  for (const double factor : {1.0, 2.0})
    for (const uint8_t mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "factor " << factor << ", mode " << int(mode));
      VekZTccb* t = Own(New());
      // Taken from a real buffer rather than written as constants. The picture spans two whole
      // blocks side by side, so both can hold identical pixels and become candidates for merging.
      const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
      VekZTccb* solid = Own(New());
      Write(solid, {0, 0, 2 * W, H}, Solid(2 * W, H, grey));
      VekZBSRenderingResultElement e = Element({{solid, nullptr}});
      e.m_Rect = VekZRect(0, 0, 2 * W, H);
      e.m_Mapping[0] = VekZMapping2(factor, _VEKZVECTOR2{0, 0});
      ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &e, 1, mode));
      const LayerPixels got = Read(t, {0, 0, 2 * W, H});
      EXPECT_EQ(Solid(2 * W, H, _VEKZPIXEL32{90, 100, 110, 255}), got);
      // Without this check two equal negative answers would look like a merged pair in mode 1.
      ASSERT_GE(t->GetBlock(0, 0), 0);
      EXPECT_EQ(mode == 1, t->GetBlock(0, 0) == t->GetBlock(1, 0));
    }
}

// At factor 0.6 the 40 x 30 source shrinks to 24 x 18 and, moved by (3, 4), ends at x 27 and y 22.
// The drawn rectangle reaches 36 and 27, so a part of it has no source pixels, and the comparison
// covers that part as well.
TEST_F(LayerElementTest, PrecisionChoosesTheZoomQuality) {
  // Reduced: nearest, bilinear and adaptive kernels differ.
  const VekZMapping2 m(0.6, _VEKZVECTOR2{3.0, 4.0});
  struct Row {
    int32_t precision;
    VekZTccbTools::_ZOOMQUALITY quality;
  };
  const Row rows[] = {{0, VekZTccbTools::ZOOMQUALITY_NEAREST},   {1, VekZTccbTools::ZOOMQUALITY_NEAREST},
                      {1000, VekZTccbTools::ZOOMQUALITY_NEAREST}, {2, VekZTccbTools::ZOOMQUALITY_BILINEAR},
                      {3, VekZTccbTools::ZOOMQUALITY_REALZOOM}};
  // Indexed by the quality's enum value. The three rows with nearest quality write the same slot,
  // which is harmless because each was compared with its own reference first.
  std::vector<LayerPixels> byQuality(4);
  for (const Row& row : rows) {
    VekZTccb* t = Target();
    VekZBSRenderingResultElement e = Element({{m_Src, nullptr}});
    e.m_Mapping[0] = m;
    e.m_Precision[0] = static_cast<VekZBSBase::_RENDERING_PRECISION>(row.precision);
    ASSERT_EQ(0, VekFLayerRendering::RenderingFromRenderingElement(t, &e, 0, 1));
    VekZTccb* w = Target();
    ASSERT_EQ(0, VekFTccbZoom::StretchTransferEx(m_Src, w, VekZRect(m_R), &m, VekZTccbTools::ALPHABLEND_COPY,
                                                 row.quality, nullptr));
    VekZArea area;
    area.SetValidRect(VekZRectW(m_R.left, m_R.top, m_R.right, m_R.bottom));
    const uint8_t opaque = 255;
    // Passing just the alpha value leaves the colours alone. It repeats on the reference the step
    // that makes a base without a blend record opaque, over the whole rectangle.
    ASSERT_EQ(0, VekZTccbTools::FillArea(w, area, nullptr, nullptr, &opaque, nullptr, 1, nullptr, 1));
    EXPECT_EQ(All(w), All(t)) << "precision " << row.precision;
    byQuality[row.quality] = All(t);
  }
  // Shows that this mapping really tells the kernels apart; if they gave equal pixels, a wrong
  // choice of quality would go unnoticed in the loop.
  EXPECT_NE(byQuality[1], byQuality[2]);
  EXPECT_NE(byQuality[2], byQuality[3]);
}

// ---- passes over a layer ----

TEST_F(LayerRenderingTest, EmptyLayerLeavesTheTarget) {
  m_Layer = std::make_unique<VekZLayer>();
  VekZTccb* t = Own(New());
  const LayerPixels start = Random(30, 20, 1);
  Write(t, {0, 0, 30, 20}, start);
  // Keep 0 is included on purpose: even then an empty layer must not clear or fill the target. All
  // four calls work on one buffer, so a change made by an early call still shows at the end.
  for (uint8_t keep : {0, 1}) {
    ASSERT_EQ(0, VekFLayerRendering::Rendering(t, VekZRect(0, 0, 30, 20), m_Layer.get(), VekZMapping2(), keep, 0, 1));
    VekZRectList areas;
    areas.InsBottom({0, 0, 10, 10});
    areas.InsBottom({5, 5, 30, 20});
    ASSERT_EQ(0, VekFLayerRendering::Rendering(t, areas, m_Layer.get(), VekZMapping2(), keep, 0, 1));
  }
  EXPECT_EQ(start, Read(t, {0, 0, 30, 20}));
}

TEST_F(LayerRenderingTest, AreasAreDrawnLastFirst) {
  const _VEKZPIXEL32 colours[3] = {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}};
  m_Layer = std::make_unique<VekZLayer>();
  auto* object = new LayerScriptedObject;
  // The object hands out its buffers in the order it is asked, so the colour seen on an area tells
  // which request served it, and the colour at an overlap tells which area was drawn last.
  for (const _VEKZPIXEL32& c : colours) object->m_Buffers.push_back(Own(New(&c)));
  ASSERT_EQ(0, m_Layer->InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  VekZTccb* t = Own(New());
  VekZRectList areas;
  areas.InsBottom({0, 0, 20, 20});  // first area: drawn last, over the others
  areas.InsBottom({10, 0, 30, 20});
  areas.InsBottom({0, 10, 30, 30});
  ASSERT_EQ(0, VekFLayerRendering::Rendering(t, areas, m_Layer.get(), VekZMapping2(), 0, 0, 1));
  // One pass over three areas ends the object's rendering once, not once for each area.
  EXPECT_EQ(1, object->m_Exits);
  const LayerPixels got = Read(t, {0, 0, 30, 30});
  auto same = [](_VEKZPIXEL32 a, _VEKZPIXEL32 b) { return std::memcmp(&a, &b, 4) == 0; };
  EXPECT_TRUE(same(colours[0], At(got, 30, 15, 15)));  // all three meet here
  EXPECT_TRUE(same(colours[0], At(got, 30, 5, 15)));   // first over third
  EXPECT_TRUE(same(colours[1], At(got, 30, 25, 15)));  // second over third
  EXPECT_TRUE(same(colours[2], At(got, 30, 25, 25)));
}

TEST_F(LayerRenderingTest, FailingTopObjectDrawsNothingAndStaysPrepared) {
  m_Layer = std::make_unique<VekZLayer>();
  auto* object = new LayerScriptedObject;
  const _VEKZPIXEL32 red{0, 0, 255, 255};
  object->m_Buffers.push_back(Own(New(&red)));
  object->m_Status = -10409;
  ASSERT_EQ(0, m_Layer->InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  VekZTccb* t = Own(New());
  const LayerPixels start = Random(20, 20, 2);
  Write(t, {0, 0, 20, 20}, start);
  EXPECT_EQ(-10409, VekFLayerRendering::Rendering(t, VekZRect(0, 0, 20, 20), m_Layer.get(), VekZMapping2(), 0, 0, 1));
  // The error comes back unchanged, and the object is neither ended nor reset: a caller that sees
  // a failure finds it still prepared. The second call below starts from that state and must fail
  // in the same way, adding no piece to the output.
  EXPECT_EQ(0, object->m_Exits);
  EXPECT_EQ(1, object->IsRenderingPrepared());
  EXPECT_EQ(start, Read(t, {0, 0, 20, 20}));
  VekZLayer output;
  VekZRectList areas(_VEKZRECT{0, 0, 20, 20});
  EXPECT_EQ(-10409, VekFLayerRendering::RenderingToRectLayer(t, &output, areas, m_Layer.get(), VekZMapping2(), 0, 0));
  EXPECT_EQ(0, output.GetNum());
}

TEST_F(LayerRenderingTest, RectLayerPiecesGoOneThreeTwo) {
  const _VEKZPIXEL32 colours[3] = {{10, 20, 30, 255}, {40, 50, 60, 255}, {70, 80, 90, 255}};
  m_Layer = std::make_unique<VekZLayer>();
  auto* object = new LayerScriptedObject;
  // The null is the answer for the third rectangle. The pieces therefore come from rectangles 0, 1
  // and 3, which take colours 0, 1 and 2.
  object->m_Buffers = {Own(New(&colours[0])), Own(New(&colours[1])), nullptr, Own(New(&colours[2]))};
  ASSERT_EQ(0, m_Layer->InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  const _VEKZRECT rects[4] = {{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 0, 30, 10}, {0, 10, 10, 20}};
  VekZRectList areas;
  for (const _VEKZRECT& r : rects) areas.InsBottom(r);
  const _VEKZPIXEL32 clear{255, 255, 255, 0};
  VekZTccb* templ = Own(New(&clear));
  VekZLayer output;
  ASSERT_EQ(0, VekFLayerRendering::RenderingToRectLayer(templ, &output, areas, m_Layer.get(), VekZMapping2(), 0, 0));
  EXPECT_EQ(1, object->m_Exits);
  ASSERT_EQ(3, output.GetNum());  // the element without buffer makes no piece
  EXPECT_EQ(0, output.GetCurrentIndex());
  // Bottom to top: piece 1, piece 3, piece 2.
  const int32_t piece[3] = {0, 2, 1};
  const _VEKZRECT where[3] = {rects[0], rects[3], rects[1]};
  for (int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    auto* b = dynamic_cast<VekFBSBitmap*>(output.Get(k));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(VekZBSBase::kPrecisionFine3, b->GetRenderingPrecision());
    EXPECT_EQ(1, b->GetAlphaBlend());
    // Read at the rectangle's own place, since a piece keeps its pixels at the target's
    // coordinates and is not moved to the origin.
    const LayerPixels px = Read(b->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), where[k]);
    for (size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(0, std::memcmp(&px[i], &colours[piece[k]], 4));
  }
}

// ---- the line-filter bitmap object ----

TEST_F(LayerRenderingTest, LineFilterBitmapResamplesThroughTheZoom) {
  const LayerPixels px = Random(24, 20, 8);
  std::unique_ptr<VekFBSBitmap> b(Bitmap(px, 24, 20, 0, 0));
  // The resampling below runs on the duplicate, not the original, so it also proves that a copy
  // keeps the filter behaviour of its class.
  std::unique_ptr<VekFBSBitmap> d(b->Dup());
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(VekZBSBase::kBSTypeBitmap, d->GetBSType());
  EXPECT_EQ(d.get(), VekZBSBitmap::Cast(static_cast<VekZBSBase*>(d.get())));
  VekZTccb* src = b->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
  const VekZMapping2 m(1.75, _VEKZVECTOR2{0.0, 0.0});
  const VekZRect r(0, 0, 40, 34);
  // At factor 1.75 the 24 x 20 picture grows to 42 x 35, more than the 40 x 34 rectangle, so the
  // whole rectangle has picture behind it.
  for (int32_t p : {1, 2, 3}) {
    SCOPED_TRACE(p);
    VekZTccb* got = Own(New());
    ASSERT_EQ(0, d->StretchTransferEx(src, got, r, &m, static_cast<VekZBSBase::_RENDERING_PRECISION>(p)));
    VekZTccb* want = Own(New());
    ASSERT_EQ(0, VekFTccbZoom::StretchTransferEx(src, want, r, &m, VekZTccbTools::ALPHABLEND_COPY,
                                                 VekFBSBitmap::ZoomQuality(p), nullptr));
    EXPECT_EQ(Read(want, r), Read(got, r));
  }
}

// ---- the host ----

TEST_F(LayerRenderingTest, HostFitsTheLayerIntoTheDestination) {
  m_Layer = std::make_unique<VekZLayer>();
  const _VEKZPIXEL32 blue{200, 10, 10, 255};
  VekFBSBitmap* wide = Bitmap(Solid(400, 100, blue), 400, 100, 0, 0);
  ASSERT_EQ(0, m_Layer->InsertLayer(wide, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  // Remembered because the host is asked for another rendering of the same layer; afterwards the
  // caller's layer must show the old precision and still hold its one object.
  const VekZBSBase::_RENDERING_PRECISION before = m_Layer->m_RenderingPrecision;
  VekZTccb* byLayer = Own(VekXTccbHost::LayerRendering(m_Layer.get(), VekZRect(0, 0, 200, 200), VekZBSBase::kPrecisionDefault,
                                                       nullptr, 7, "thumb"));
  ASSERT_NE(nullptr, byLayer);
  EXPECT_EQ(before, m_Layer->m_RenderingPrecision);
  EXPECT_EQ(1, m_Layer->GetNum());
  VekZTccb* byObject = Own(VekXTccbHost::BSRendering(wide, VekZRect(0, 0, 200, 200), VekZBSBase::kPrecisionDefault, 7, "thumb"));
  ASSERT_NE(nullptr, byObject);
  const LayerPixels a = Read(byLayer, {0, 0, 200, 200});
  EXPECT_EQ(a, Read(byObject, {0, 0, 200, 200}));
  const _VEKZPIXEL32 clear{255, 255, 255, 0};
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      // The fit takes the smaller of 200 / 400 and 200 / 100, so 0.5. The picture becomes 200 x 50
      // and is centred: (200 - 50) / 2 = 75, which gives rows 75 to 124, with the clear colour
      // above and below.
      const _VEKZPIXEL32 want = y >= 75 && y < 125 ? blue : clear;
      const _VEKZPIXEL32 got = At(a, 200, x, y);
      ASSERT_EQ(0, std::memcmp(&want, &got, 4)) << x << "," << y;
    }
}

// A layer that cannot be copied is rendered itself (not a blank picture), its precision kept.
TEST_F(LayerRenderingTest, HostRendersALayerThatCannotBeCopied) {
  m_Layer = std::make_unique<VekZLayer>();
  const _VEKZPIXEL32 blue{200, 10, 10, 255};
  VekZTccb* image = New();
  Write(image, {0, 0, 400, 100}, Solid(400, 100, blue));
  ASSERT_EQ(0, m_Layer->InsertLayer(new LayerUndupableBitmap(image), VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr));
  // Checks the premise: if the layer could be copied, the rest would pass without testing the path
  // meant here.
  ASSERT_EQ(nullptr, m_Layer->Dup());
  // Set to a value other than the one passed to the host, so a precision that is not put back
  // becomes visible.
  m_Layer->m_RenderingPrecision = VekZBSBase::kPrecisionFine2;
  VekZTccb* got = Own(VekXTccbHost::LayerRendering(m_Layer.get(), VekZRect(0, 0, 200, 200), VekZBSBase::kPrecisionDefault,
                                                   nullptr, 7, "thumb"));
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(VekZBSBase::kPrecisionFine2, m_Layer->m_RenderingPrecision);
  const LayerPixels a = Read(got, {0, 0, 200, 200});
  const _VEKZPIXEL32 clear{255, 255, 255, 0};
  // Samples the first and last row and both sides of each picture edge, 74 and 75, 124 and 125, in
  // one column; a fit shifted by one row fails here.
  for (int32_t y : {0, 74, 75, 100, 124, 125, 199}) {
    const _VEKZPIXEL32 want = y >= 75 && y < 125 ? blue : clear;
    const _VEKZPIXEL32 p = At(a, 200, 100, y);
    EXPECT_EQ(0, std::memcmp(&want, &p, 4)) << y;
  }
}

TEST(LayerRenderingFit, MappingOfTheFit) {
  struct Row {
    VekZRect src, dst;
    double factor, ox, oy;
  };
  // In the second row the source is 20 x 40, so the factors are 5 and 2.5 and the smaller wins.
  // The width becomes 50, centred at 25, and the source origin is taken off: 25 - 10 * 2.5 = 0 and
  // 0 - 20 * 2.5 = -50.
  const Row rows[] = {
      {{0, 0, 400, 100}, {0, 0, 200, 200}, 0.5, 0, 75},
      {{10, 20, 30, 60}, {0, 0, 100, 100}, 2.5, 0, -50},  // taller: the height decides
      {{0, 0, 0, 100}, {0, 0, 200, 200}, 1, 0, 0},        // empty source: the identity
      {{0, 0, 400, 100}, {50, 50, 50, 90}, 1, 0, 0},      // empty destination
  };
  for (const Row& r : rows) {
    const VekZMapping2 m = VekXTccbHost::FitMapping(r.src, r.dst);
    EXPECT_DOUBLE_EQ(r.factor, m.GetFactor());
    EXPECT_DOUBLE_EQ(r.ox, m.GetOffset().x);
    EXPECT_DOUBLE_EQ(r.oy, m.GetOffset().y);
  }
}

}  // namespace
