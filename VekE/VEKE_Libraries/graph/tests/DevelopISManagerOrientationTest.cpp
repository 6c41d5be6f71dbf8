// A DNG file's Orientation through the develop manager: the value its queries give, and the
// developed image turned by it when the image's orientation is applied (the same samples
// stored with orientation 1, developed and turned here, are the reference).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "VekEDevelopISManager.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"
#include "TestSkip.h"
#include "TestFiles.h"

using M = VekEDevelopISManager;

namespace {

// The developed image: its size and every line of it.
struct OrientDeveloped {
  int32_t width = 0, height = 0, bytes = 0;
  std::vector<unsigned char> pixels;
};

bool OrientReadAll(VekEImageServer* server, OrientDeveloped* out) {
  if (!server) return false;
  const VekZRect rect = server->GetImageValidRect();
  out->width = rect.right - rect.left;
  out->height = rect.bottom - rect.top;
  out->bytes = server->GetPixelBytes();
  if (out->width <= 0 || out->height <= 0 || out->bytes <= 0) return false;
  return GraphReadRect(server, rect, &out->pixels);
}

class DevelopISManagerOrientation : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
    RegisterGraphStandIns();
  }
  void TearDown() override {
    ClearGraphStandIns();
    InputEnvForTests::TearDown();
  }
  // Opens a generated 12-bit DNG of 40 x 30 samples with the given Orientation value.
  std::unique_ptr<M> OpenDng(int32_t orientation) {
    const std::string name = "orientation_" + std::to_string(orientation) + ".dng";
    const std::string path = GraphFixture("make_dng.py", name, "--bits 12 --orientation " + std::to_string(orientation));
    if (path.empty()) return nullptr;
    m_Bytes.push_back(std::make_unique<std::vector<unsigned char>>(tavrintest::ReadFileBytes(path)));
    m_Storages.push_back(std::make_unique<VekZStorageMemory>(m_Bytes.back()->data(),
                                                             static_cast<uint32_t>(m_Bytes.back()->size())));
    auto manager = std::make_unique<M>();
    manager->DisableMultiThread();
    manager->DisableParallelThread();
    manager->SetCache(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF);
    VekYPathSpecA spec;
    spec.Set(("/nowhere/" + name).c_str());
    if (manager->Open(&spec, m_Storages.back().get(), 0) != 0) return nullptr;
    return manager;
  }
  // Develops with the stages in the library, the image's own orientation applied or not.
  static int16_t Develop(M* manager, uint8_t applyImageOrientation) {
    VekBRawReadParam param = manager->m_RawReadParam;
    GraphLinkedStagesParam(&param);
    manager->SetDevelopParam(&param, static_cast<M::_PIXEL_FORMAT>(48), applyImageOrientation, 1);
    return manager->Modify(manager->m_RawReadParam, 0, 0);
  }

  std::vector<std::unique_ptr<std::vector<unsigned char>>> m_Bytes;
  std::vector<std::unique_ptr<VekZStorageMemory>> m_Storages;
};

// The tag is the image's orientation; a value outside 1 to 8 is none (1). The raw data of a
// DNG are stored as the image is, with no turn of their own: the raw orientation stays 1.
TEST_F(DevelopISManagerOrientation, TheFilesOrientationIsTheImagesOrientation) {
  const struct {
    int32_t stored;  // the Orientation tag
    int32_t seen;    // the image's orientation the manager answers
  } cases[] = {{1, 1}, {3, 3}, {6, 6}, {8, 8}, {9, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("Orientation " + std::to_string(c.stored));
    const std::unique_ptr<M> manager = OpenDng(c.stored);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetOrientation(), c.seen);
    EXPECT_EQ(manager->GetRawOrientation(), 1);
    manager->Close();
  }
}

// Orientation 6: the stored image turned 90 degrees clockwise, so output (x, y) is stored
// (y, H - 1 - x). Orientation 3: a half turn, (W - 1 - x, H - 1 - y). Orientation 8: a
// quarter turn anticlockwise, (W - 1 - y, x).
TEST_F(DevelopISManagerOrientation, TheDevelopedImageIsTurnedByTheFilesOrientation) {
  const std::unique_ptr<M> upright = OpenDng(1);
  ASSERT_NE(upright, nullptr);
  ASSERT_EQ(Develop(upright.get(), 1), 0);
  OrientDeveloped reference;
  ASSERT_TRUE(OrientReadAll(upright->m_spLastIS.PeekContents(), &reference));
  const int32_t w = reference.width, h = reference.height, bytes = reference.bytes;
  ASSERT_NE(w, h);  // a turn shows in the size

  for (const int32_t orientation : {3, 6, 8}) {
    SCOPED_TRACE("Orientation " + std::to_string(orientation));
    const std::unique_ptr<M> manager = OpenDng(orientation);
    ASSERT_NE(manager, nullptr);

    // Asked not to apply the image's orientation, the manager develops the image as stored.
    ASSERT_EQ(Develop(manager.get(), 0), 0);
    OrientDeveloped stored;
    ASSERT_TRUE(OrientReadAll(manager->m_spLastIS.PeekContents(), &stored));
    EXPECT_EQ(stored.pixels, reference.pixels);

    ASSERT_EQ(Develop(manager.get(), 1), 0);
    OrientDeveloped turned;
    ASSERT_TRUE(OrientReadAll(manager->m_spLastIS.PeekContents(), &turned));
    const bool quarter = orientation != 3;
    ASSERT_EQ(turned.width, quarter ? h : w);
    ASSERT_EQ(turned.height, quarter ? w : h);
    ASSERT_EQ(turned.bytes, bytes);
    int32_t differing = 0;
    for (int32_t y = 0; y < turned.height; ++y) {
      for (int32_t x = 0; x < turned.width; ++x) {
        int32_t sx = x, sy = y;
        if (orientation == 6) sx = y, sy = h - 1 - x;
        if (orientation == 3) sx = w - 1 - x, sy = h - 1 - y;
        if (orientation == 8) sx = w - 1 - y, sy = x;
        const unsigned char* a = &turned.pixels[(static_cast<size_t>(y) * turned.width + x) * bytes];
        const unsigned char* b = &reference.pixels[(static_cast<size_t>(sy) * w + sx) * bytes];
        if (!std::equal(a, a + bytes, b)) ++differing;
      }
    }
    EXPECT_EQ(differing, 0);
    manager->Close();
  }
  upright->Close();
}

}  // namespace
