// Bitmap objects in a container written by an independent generator (tools/fixtures/
// make_layer_objects.py) in either byte order: the list reads the same numbers, names and
// flags from both, and the same pixels of the image and mask elements (saved in raw lines,
// coded lines and coded blocks with back references); an appendix in the other byte order
// fails its version check and is dropped.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "TestNpy.h"
#include "TestSkip.h"
#include "VekZBSAppendix.h"
#include "VekZBSBitmap.h"
#include "VekZBSList.h"
#include "VekZFileFormat.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"

namespace {

// A bitmap object with empty image (four bytes a pixel) and mask (one byte) buffers in the
// section, for the elements read to replace.
VekZBSBase* GeneratedBitmapCreator(uint32_t kind, VekZFileFormat*, void* section) {
  if (kind != 2) return nullptr;
  auto* s = static_cast<VekZTccbSection*>(section);
  auto* b = new VekZBSBitmap(s->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
  b->SetTccb(s->CreateTccb(1, nullptr, 0, -1, 1, nullptr), VekZBSBitmap::TCCB_ACCESS_MASK);
  return b;
}

// The valid rectangles of the buffers the generator saves (its BUFFERS); their pixels are in
// the arrays it writes beside the container.
struct GeneratedBuffer {
  int32_t object, kind, bytesPerPixel;
  _VEKZRECT valid;
  const char* pixels;
};
const GeneratedBuffer kGeneratedBuffers[] = {
    {0, VekZBSBitmap::TCCB_ACCESS_IMAGE, 4, {-5, 3, 96, 23}, "0.image"},
    {0, VekZBSBitmap::TCCB_ACCESS_MASK, 1, {2, 1, 52, 11}, "0.mask"},
    {1, VekZBSBitmap::TCCB_ACCESS_IMAGE, 4, {0, 0, 40, 5}, "1.image"},
};

struct GeneratedObject {
  const char* name;  // null: none
  double x, y, factor;
  VekZBSBase::_RENDERING_PRECISION precision, displayPrecision;
  uint8_t display, alpha;
  int32_t group;
  double resolution, displayResolution;
  VekZPoint limit, displayLimit, limitMin, displayLimitMin;
  uint32_t encodeKind;
  int32_t createNo;
  uint8_t transparency, threshold;
  int32_t alphaMode;
  uint8_t maskDisplay, maskAlpha;
};

// What make_layer_objects.py writes (its OBJECTS). The second object's create number is not
// asked to be restored: it keeps a fresh one.
const GeneratedObject kGenerated[] = {
    {"Ebene eins", 12.5, -3.25, 1.5, VekZBSBase::kPrecisionFine2, VekZBSBase::kPrecisionFine3, 1, 1, 7, 2.0, 0.5,
     {4000, 3000}, {2000, 1000}, {100, 90}, {10, 20}, 1, 4242, 200, 9, 1, 0, 1},
    {nullptr, -640.0, 480.0, 0.25, VekZBSBase::kPrecisionDefault, VekZBSBase::kPrecisionDefault, 0, 0, -1, 16.0, 0.1,
     {128, 129}, {30000, 30000}, {64, 64}, {0, 0}, 2, -1, 128, 0, 0, 1, 0},
};

}  // namespace

// Each case has the generator write its files, in both byte orders, into the case's folder.
class GeneratedContainerTest : public LayersTest {
 protected:
  void SetUp() override {
    TAVRIN_ASSERT_RUNS(LayersTest::SetUp());
    TAVRIN_REQUIRE_TOOLS("python3");
  }

  // Runs the generator with options ("" or "--list ") in one byte order ("--little" or
  // "--big") into *path, <stem><order>.vek in the case's folder, and opens the file in f: it
  // reads as written in that order. Called through TAVRIN_ASSERT_RUNS.
  void Generate(const char* stem, const char* options, const char* order, std::string* path, VekZFileFormat* f) {
    *path = m_Root + "/" + stem + order + ".vek";
    const std::string command = "python3 '" + std::string(TAVRIN_SOURCE_DIR) +
                                "/tools/fixtures/make_layer_objects.py' " + options + "--out '" + *path + "' " + order;
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    const VekZFileSpecify spec(path->c_str());
    ASSERT_EQ(0, f->OpenForRead(&spec));
    EXPECT_EQ(std::string(order) == "--big" ? 1 : 0, f->IsNeedLBConv());
  }
};

TEST_F(GeneratedContainerTest, BothByteOrdersReadTheSameObjects) {
  for (const char* order : {"--little", "--big"}) {
    SCOPED_TRACE(order);
    const bool big = std::string(order) == "--big";
    std::string path;
    VekZFileFormat f;
    TAVRIN_ASSERT_RUNS(Generate("objects", "", order, &path, &f));
    VekZBSList list;
    list.m_bDeleteElements = 1;
    ASSERT_EQ(0, list.ReadFrom(&f, GeneratedBitmapCreator, 0, m_pSection, nullptr, 0, nullptr, 0, 1));
    f.Close();
    ASSERT_EQ(2, list.GetNum());
    for (int32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      const GeneratedObject& g = kGenerated[i];
      auto* b = VekZBSBitmap::Cast(list.GetBS(i));
      ASSERT_NE(nullptr, b);
      if (g.name) {
        EXPECT_STREQ(g.name, b->GetName());
      } else {
        EXPECT_EQ(nullptr, b->GetName());
      }
      const VekZMapping2 m = b->GetMapping(nullptr);
      EXPECT_DOUBLE_EQ(g.factor, m.GetFactor());
      EXPECT_DOUBLE_EQ(g.x, m.GetOffset().x);
      EXPECT_DOUBLE_EQ(g.y, m.GetOffset().y);
      EXPECT_EQ(g.precision, b->GetRenderingPrecision());
      EXPECT_EQ(g.displayPrecision, b->GetDisplayRenderingPrecision());
      EXPECT_EQ(g.display, b->GetDisplay());
      EXPECT_EQ(g.alpha, b->GetAlphaBlend());
      EXPECT_EQ(g.group, b->GetGroupNo());
      EXPECT_DOUBLE_EQ(g.resolution, b->GetRasterizeResolutionFact());
      EXPECT_DOUBLE_EQ(g.displayResolution, b->GetDisplayRasterizeResolutionFact());
      VekZPoint p;
      ASSERT_EQ(0, b->GetRasterizeSizeLimit(&p));
      EXPECT_TRUE(p.x == g.limit.x && p.y == g.limit.y) << p.x << "," << p.y;
      ASSERT_EQ(0, b->GetDisplayRasterizeSizeLimit(&p));
      EXPECT_TRUE(p.x == g.displayLimit.x && p.y == g.displayLimit.y) << p.x << "," << p.y;
      ASSERT_EQ(0, b->GetRasterizeSizeLimitMin(&p));
      EXPECT_TRUE(p.x == g.limitMin.x && p.y == g.limitMin.y) << p.x << "," << p.y;
      ASSERT_EQ(0, b->GetDisplayRasterizeSizeLimitMin(&p));
      EXPECT_TRUE(p.x == g.displayLimitMin.x && p.y == g.displayLimitMin.y) << p.x << "," << p.y;
      EXPECT_EQ(g.encodeKind, b->GetImageEncode(nullptr));
      if (g.createNo >= 0) {
        EXPECT_EQ(g.createNo, b->GetCreateNo());
      }
      const VekZBSColorBlend* blend = b->GetColorBlend();
      EXPECT_EQ(g.transparency, blend->m_TransparentLevel);
      EXPECT_EQ(g.threshold, blend->m_Threshold);
      EXPECT_EQ(g.alphaMode, blend->m_AlphaMode);
      b->SetMaskMode(1);
      EXPECT_EQ(g.maskDisplay, b->GetDisplay());
      EXPECT_EQ(g.maskAlpha, b->GetAlphaBlend());
    }
    const VekZBSAppendix* appendix = list.GetBS(0)->GetBSAppendix();
    if (big) {
      EXPECT_EQ(nullptr, appendix);
    } else {
      ASSERT_NE(nullptr, appendix);
      EXPECT_EQ(5, appendix->m_Value);
      char data[3] = {};
      ASSERT_EQ(0, appendix->GetDataBlock(data, 3));
      EXPECT_EQ(std::string("abc"), std::string(data, 3));
    }
    EXPECT_EQ(nullptr, list.GetBS(1)->GetBSAppendix());

    for (const GeneratedBuffer& g : kGeneratedBuffers) {
      SCOPED_TRACE(g.pixels);
      VekZTccb* t = VekZBSBitmap::Cast(list.GetBS(g.object))->GetTccbForReference(g.kind);
      ASSERT_NE(nullptr, t);
      EXPECT_EQ(g.bytesPerPixel, t->m_BytesPerPixel);
      const _VEKZRECT valid = t->GetValidRect();
      EXPECT_TRUE(valid.left == g.valid.left && valid.top == g.valid.top && valid.right == g.valid.right &&
                  valid.bottom == g.valid.bottom)
          << valid.left << "," << valid.top << "," << valid.right << "," << valid.bottom;
      const tavrintest::NpyU16 want = tavrintest::ReadNpyU16(path + "." + g.pixels + ".npy");
      const int32_t width = g.valid.right - g.valid.left, height = g.valid.bottom - g.valid.top;
      ASSERT_EQ(2u, want.shape.size());
      ASSERT_EQ(static_cast<size_t>(height), want.shape[0]);
      ASSERT_EQ(static_cast<size_t>(width * g.bytesPerPixel), want.shape[1]);
      int32_t wrong = 0;
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
          uint8_t pixel[4] = {};
          ASSERT_EQ(0, t->GetPixel(g.valid.left + x, g.valid.top + y, pixel));
          for (int32_t c = 0; c < g.bytesPerPixel; ++c)
            if (pixel[c] != want.at(y, x * g.bytesPerPixel + c) && ++wrong <= 5)
              ADD_FAILURE() << "pixel (" << g.valid.left + x << ", " << g.valid.top + y << ") byte " << c << ": "
                            << int{pixel[c]} << " for " << want.at(y, x * g.bytesPerPixel + c);
        }
      EXPECT_EQ(0, wrong);
    }
    // The second object has no mask in the file: its mask buffer stays empty.
    VekZTccb* mask = VekZBSBitmap::Cast(list.GetBS(1))->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_MASK);
    ASSERT_NE(nullptr, mask);
    const _VEKZRECT empty = mask->GetValidRect();
    EXPECT_TRUE(empty.left == 0 && empty.top == 0 && empty.right == 0 && empty.bottom == 0);
  }
}

// The same objects wrapped by the generator in a layer-list run: the list and layer headers of
// either byte order read the same values; the first layer's extension record is read from the
// little-endian writer only (its version word does not read as 1 in the other order), and the
// objects' create numbers move above the running counter in their order.
TEST_F(GeneratedContainerTest, BothByteOrdersReadTheSameLayerList) {
  for (const char* order : {"--little", "--big"}) {
    SCOPED_TRACE(order);
    const bool big = std::string(order) == "--big";
    std::string path;
    VekZFileFormat f;
    TAVRIN_ASSERT_RUNS(Generate("list", "--list ", order, &path, &f));
    VekZLayerList list;
    VekZBSBase::m_CreateCnt.store(5000);
    ASSERT_EQ(0, list.ReadFrom(&f, GeneratedBitmapCreator, -2, m_pSection, nullptr, nullptr, nullptr, 0));
    f.Close();
    ASSERT_EQ(2, list.GetNum());
    EXPECT_EQ(0, list.m_ReservedByte);
    const VekZLayer* first = list.Get(0);
    const VekZLayer* second = list.Get(1);
    EXPECT_STREQ("Ebene", first->GetName());
    EXPECT_EQ(0, first->m_CurrentLayerNo);
    EXPECT_EQ(77, first->m_Reserved);
    EXPECT_EQ(VekZBSBase::kPrecisionFine3, first->m_RenderingPrecision);
    EXPECT_EQ(nullptr, second->GetName());
    EXPECT_EQ(-1, second->m_CurrentLayerNo);  // -1 in the file leaves the layer's own
    EXPECT_EQ(-9, second->m_Reserved);
    EXPECT_EQ(VekZBSBase::kPrecisionAuto, second->m_RenderingPrecision);
    if (big) {
      EXPECT_EQ(0, first->GetExtra().m_Flag);
    } else {
      EXPECT_EQ(3, first->GetExtra().m_Flag);
      EXPECT_EQ(0x1111, first->GetExtra().m_Value1);
      EXPECT_EQ(0x2222, first->GetExtra().m_Value2);
      EXPECT_EQ(0x33333333u, first->GetExtra().m_Value3);
      EXPECT_EQ(0x4444, first->GetExtra().m_Value4);
      EXPECT_EQ(0x55, first->GetExtra().m_Value5);
    }
    ASSERT_EQ(1, first->GetNum());
    ASSERT_EQ(1, second->GetNum());
    EXPECT_STREQ("Ebene eins", first->Get(0)->GetName());
    EXPECT_EQ(nullptr, second->Get(0)->GetName());
    EXPECT_EQ(-1, second->Get(0)->GetGroupNo());
    // 4242 restored, the other a fresh number from 5000 on: both move above the counter as it
    // stands after the read, keeping their order.
    const int32_t a = first->Get(0)->GetCreateNo(), b = second->Get(0)->GetCreateNo();
    EXPECT_GE(std::min(a, b), 5002);
    EXPECT_EQ(std::max(a, b) + 1, VekZBSBase::m_CreateCnt.load());
    EXPECT_LT(a, b);
  }
}
