// Preview pyramids read from files: a JPEG's pyramid drawn by the tile host, at full size
// against the level and djpeg's decode, and at a tenth against the coarsest level zoomed straight
// by the stretch transfer under the same mapping; the sub-images of the camera's VRW, JPEG and
// DNG files as further levels.
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "InputTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSizes.h"
#include "TestSkip.h"
#include "VekE.h"
#include "VekEBSPreview.h"
#include "VekEMacGlue.h"
#include "VekEImageServerTccb.h"
#include "VekFBSBitmap.h"
#include "VekFTccbZoom.h"
#include "VekXTccbHost.h"
#include "VekYPathSpec.h"
#include "VekZBSColorBlend.h"
#include "VekZBlockSemaphore.h"
#include "VekZRectList.h"
#include "VekZSemaphore.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace {

// The picture: 2400 x 1600, in the sanitizer builds half of that (the level of factor 8 still
// wider than a block of the cache).
constexpr int32_t kPreviewRenderW = tavrintest::FullOrSmall(2400, 1200);
constexpr int32_t kPreviewRenderH = tavrintest::FullOrSmall(1600, 800);

std::string PreviewRenderDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_preview_render_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

bool PreviewRenderRun(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A cjpeg file of the size from a picture with detail in every block (gradients and a fine
// pattern), so that a misplaced or stale cache block shows; its path, empty on failure.
std::string PreviewRenderJpeg(const std::string& name, int width, int height) {
  const std::string dir = PreviewRenderDir();
  const std::string ppm = dir + "/" + name + ".ppm";
  {
    std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        out << static_cast<char>(x * 255 / width) << static_cast<char>(y * 255 / height)
            << static_cast<char>(((x / 3) ^ (y / 5)) * 37 & 255);
  }
  const std::string path = dir + "/" + name;
  if (!PreviewRenderRun("cjpeg -quality 90 -outfile '" + path + "' '" + ppm + "'")) return "";
  return path;
}

// The 4-byte pixels of a rectangle of a buffer, row by row.
std::vector<uint8_t> PreviewRenderPixels(VekZTccb* tccb, const VekZRect& rect) {
  std::vector<uint8_t> out;
  const size_t row = static_cast<size_t>(rect.Width()) * 4;
  VekZTccbSequential* reader = tccb->BeginSequentialAccess(rect, 0);
  if (reader == nullptr) return out;
  out.reserve(row * rect.Height());
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    const unsigned char* line = reader->GetLine();
    if (line == nullptr) {
      out.clear();
      break;
    }
    out.insert(out.end(), line, line + row);
  }
  tccb->EndSequentialAccess(reader);
  return out;
}

// The facade over the running tile host (the Mac binding's start-up), so that the host's layer
// rendering and the JPEG input share its default section.
class FacadePreviewRender : public FacadeCacheFolderTest {
 protected:
  void SetUp() override {
    FacadeCacheFolderTest::SetUp();
    VekEMacGlue::Initialize2();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  }
  static VekZObjContainer<VekEBSPreview> Read(const std::string& file, uint32_t mode) {
    VekYPathSpecA path;
    path.Set(file.c_str());
    VekZObjContainer<VekEBSPreview> preview;
    EXPECT_EQ(0, VekE::ReadPreview(&preview, &path, mode, nullptr, 0,
                                   static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), 0,
                                   VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
    return preview;
  }
};

// The full-size level read whole, copied as the cache copies what a server made; null on
// failure.
VekZTccb* PreviewRenderLevel(VekEImageServer* level) {
  const _VEKZRECT r = level->GetImageValidRect();
  if (level->OpenTccbRead(&r, nullptr, nullptr) != 0) return nullptr;
  VekZTccb* copy = nullptr;
  if (VekZTccb* read = level->GetTccb()) {
    VekZStBlock<VekZBlockSemaphore> lock(read->GetLock());
    copy = read->DupTccb(-1, -1, nullptr);
  }
  level->CloseTccbRead();
  return copy;
}

// Full size: the composite is the full-size level exactly, though the cache made it up from a
// block in the middle first and the rest around it; and it is the picture as djpeg decodes it
// without smoothing, within the codec's own rounding.
TEST_F(FacadePreviewRender, FullSizeIsTheDecodedPicture) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg");
  const int32_t w = kPreviewRenderW, h = kPreviewRenderH;
  const std::string file = PreviewRenderJpeg("full.jpg", w, h);
  ASSERT_FALSE(file.empty());
  tavrintest::Pnm8 reference;
  ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("djpeg -nosmooth -pnm '" + file + "'", &reference));
  ASSERT_EQ(w, reference.width);
  ASSERT_EQ(h, reference.height);
  ASSERT_EQ(3, reference.channels);

  VekZObjContainer<VekEBSPreview> preview = Read(file, 0x001F0000);
  ASSERT_NE(nullptr, preview.PeekContents());
  ASSERT_EQ(4, preview.PeekContents()->GetPyramidCount());
  VekZObjContainer<VekZTccb> whole(PreviewRenderLevel(preview.PeekContents()->GetImageServerPtr(0)));
  ASSERT_NE(nullptr, whole.PeekContents());
  const std::vector<uint8_t> level = PreviewRenderPixels(whole.PeekContents(), VekZRect(0, 0, w, h));
  ASSERT_EQ(size_t(w) * h * 4, level.size());
  {
    VekZObjContainer<VekZTccb> image;
    VekZMapping2 m;
    ASSERT_EQ(0, preview.PeekContents()->GetImage(&image, &m, VekZRectList(VekZRect(w / 2, h / 2, w / 2 + 10, h / 2 + 10)),
                                                  VekZBSBase::kPrecisionDefault));
  }

  VekZTccb* drawn =
      VekXTccbHost::BSRendering(preview.PeekContents(), VekZRect(0, 0, w, h), VekZBSBase::kPrecisionDefault, 1, nullptr);
  ASSERT_NE(nullptr, drawn);
  const std::vector<uint8_t> pixels = PreviewRenderPixels(drawn, VekZRect(0, 0, w, h));
  drawn->DisposeMySelf();
  ASSERT_EQ(size_t(w) * h * 4, pixels.size());
  size_t differ = 0, translucent = 0;
  int worst = 0;
  size_t worstAt = 0, above1 = 0;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    for (int c = 0; c < 3; ++c) {  // blue, green, red against red, green, blue
      if (pixels[i * 4 + c] != level[i * 4 + c]) ++differ;
      const int d = std::abs(int(pixels[i * 4 + c]) - int(reference.samples[i * 3 + 2 - c]));
      if (d > 1) ++above1;
      if (d > worst) {
        worst = d;
        worstAt = i;
      }
    }
    if (pixels[i * 4 + 3] != 255) ++translucent;
  }
  EXPECT_EQ(0u, differ);
  EXPECT_EQ(0u, translucent);
  // The codec's transform and colour conversion round as djpeg's do: within a level.
  EXPECT_LE(worst, 1) << "at (" << worstAt % w << ", " << worstAt / w << ")";
  EXPECT_EQ(0u, above1);
}

// A tenth: the level of factor 8 drawn from the cache, which made it up in blocks (one first,
// the rest when the whole picture is drawn), exactly as the stretch transfer draws that level
// read whole, for each zoom quality.
TEST_F(FacadePreviewRender, ATenthIsTheCoarsestLevelZoomed) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string file = PreviewRenderJpeg("tenth.jpg", kPreviewRenderW, kPreviewRenderH);
  ASSERT_FALSE(file.empty());
  VekZObjContainer<VekEBSPreview> preview = Read(file, 0x001F0000);
  ASSERT_NE(nullptr, preview.PeekContents());
  ASSERT_EQ(4, preview.PeekContents()->GetPyramidCount());
  VekEImageServer* level = preview.PeekContents()->GetImageServerPtr(3);
  ASSERT_NE(nullptr, level);
  ASSERT_EQ(8.0, level->GetMappingToOrgResolution().GetFactor());
  const VekZRect levelRect = level->GetImageValidRect();
  ASSERT_EQ(VekZRect(0, 0, kPreviewRenderW / 8, kPreviewRenderH / 8), levelRect);

  // The level read whole, copied as the cache copies what a server made.
  VekZObjContainer<VekZTccb> whole;
  {
    const _VEKZRECT r = levelRect;
    ASSERT_EQ(0, level->OpenTccbRead(&r, nullptr, nullptr));
    VekZTccb* read = level->GetTccb();
    ASSERT_NE(nullptr, read);
    VekZStBlock<VekZBlockSemaphore> lock(read->GetLock());
    whole.ReleaseAndSet(read->DupTccb(-1, -1, nullptr));
  }
  ASSERT_EQ(0, level->CloseTccbRead());
  ASSERT_NE(nullptr, whole.PeekContents());

  const VekZRect dst(0, 0, kPreviewRenderW / 10, kPreviewRenderH / 10);
  const VekZMapping2 toDisplay = VekXTccbHost::FitMapping(preview.PeekContents()->GetImageRect(), dst);
  ASSERT_EQ(0.1, toDisplay.GetFactor());
  const VekZMapping2 mapping = level->GetMappingToOrgResolution() * toDisplay;

  // One block of the level first: the top-left display corner.
  {
    VekZObjContainer<VekZTccb> image;
    VekZMapping2 m = toDisplay;
    ASSERT_EQ(0, preview.PeekContents()->GetImage(&image, &m, VekZRectList(VekZRect(0, 0, 8, 8)),
                                                  VekZBSBase::kPrecisionDefault));
    ASSERT_NE(nullptr, image.PeekContents());
    const VekZBSPreviewBaseCache* record =
        preview.PeekContents()->GetCachePair().PeekContents()->m_Cache[0].PeekContents();
    ASSERT_NE(nullptr, record);
    EXPECT_FALSE(VekZRectList::IsInsideRect(record->m_ValidRectList, levelRect));
  }

  const VekZBSColorBlend* blend = preview.PeekContents()->GetColorBlend();
  static const _VEKZPIXEL32 kClearWhite{255, 255, 255, 0};
  for (const auto precision : {VekZBSBase::kPrecisionDefault, VekZBSBase::kPrecisionFine2,
                               VekZBSBase::kPrecisionFine3}) {
    SCOPED_TRACE(precision);
    VekZTccb* drawn = VekXTccbHost::BSRendering(preview.PeekContents(), dst, precision, 1, nullptr);
    ASSERT_NE(nullptr, drawn);
    const std::vector<uint8_t> got = PreviewRenderPixels(drawn, dst);
    drawn->DisposeMySelf();

    VekZTccb* expected = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, &kClearWhite, 4, -1, 1, nullptr);
    ASSERT_NE(nullptr, expected);
    ASSERT_EQ(0, VekFTccbZoom::StretchTransferEx(whole.PeekContents(), expected, dst, &mapping,
                                                 VekZTccbTools::ALPHABLEND_OVER, VekFBSBitmap::ZoomQuality(precision),
                                                 blend ? blend->m_pColorBlend.get() : nullptr));
    const std::vector<uint8_t> want = PreviewRenderPixels(expected, dst);
    expected->DisposeMySelf();
    ASSERT_EQ(size_t(dst.Width()) * dst.Height() * 4, want.size());
    ASSERT_EQ(want.size(), got.size());
    size_t differ = 0, first = want.size();
    for (size_t i = 0; i < want.size(); ++i)
      if (want[i] != got[i]) {
        ++differ;
        first = std::min(first, i);
      }
    EXPECT_EQ(0u, differ) << "first at (" << first / 4 % dst.Width() << ", " << first / 4 / dst.Width() << ")";
  }
  const VekZBSPreviewBaseCache* record =
      preview.PeekContents()->GetCachePair().PeekContents()->m_Cache[0].PeekContents();
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(VekZRectList::IsInsideRect(record->m_ValidRectList, levelRect));
}

// The sub-image roads of ReadPreview on the camera's files: the IFD 2 image of a VRW file (bit
// 0x100, for that kind only), the embedded preview (bit 2: the maker note's screennail of the
// camera's JPEG, the private maker note's of its DNG), the IFD 1 thumbnail (bit 1). Each level
// is centred on the main image, which comes first; the order is IFD 2, preview, thumbnail.
TEST_F(FacadePreviewRender, SubImagesOfTheCamerasFiles) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  struct File {
    const char* name;
    const char* arguments;
  };
  const File files[] = {{"shot.VRW", ""},
                        {"shot.JPG", "--jpeg --width 1280 --height 960"},
                        {"shot.dng", "--dng private --dng-jpeg"}};
  for (const File& f : files) {
    ASSERT_TRUE(PreviewRenderRun(InputGeneratorCommand("make_vrw.py", PreviewRenderDir() + "/" + f.name, f.arguments)))
        << f.name;
  }
  struct Row {
    const char* file;
    uint8_t developGraph;
    uint32_t mode;
    std::vector<VekZRect> levels;  // valid rectangles, the main image first
  };
  const VekZRect vrw(8, 4, 56, 44), ifd2(0, 0, 640, 480), thumbnail(0, 0, 160, 120);
  const VekZRect jpeg(0, 0, 1280, 960), dng(0, 0, 64, 48);
  const Row rows[] = {
      {"shot.VRW", 0, 0x00010000, {vrw}},
      {"shot.VRW", 0, 0x00010100, {vrw, ifd2}},
      {"shot.VRW", 1, 0x00010100, {vrw, ifd2}},
      {"shot.VRW", 0, 0x00010001, {vrw, thumbnail}},
      {"shot.VRW", 0, 0x00010002, {vrw}},  // no screennail in its maker note
      {"shot.VRW", 0, 0x00010103, {vrw, ifd2, thumbnail}},
      {"shot.JPG", 0, 0x00010100, {jpeg}},  // IFD 2 is asked of VRW files only
      {"shot.JPG", 0, 0x00010002, {jpeg, ifd2}},
      {"shot.JPG", 0, 0x00030103, {jpeg, VekZRect(0, 0, 640, 480), ifd2, thumbnail}},
      {"shot.dng", 1, 0x00010002, {dng, ifd2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " mode " + std::to_string(r.mode) + " graph " + std::to_string(r.developGraph));
    VekYPathSpecA path;
    path.Set((PreviewRenderDir() + "/" + r.file).c_str());
    VekZObjContainer<VekEBSPreview> preview;
    ASSERT_EQ(0, VekE::ReadPreview(&preview, &path, r.mode, nullptr, 0,
                                   static_cast<VekZTiffExifTypeDefine::_ORIENTATION>(1), r.developGraph,
                                   VekZObjContainer<VekZcmsTransform>(), -1.0, -1.0));
    ASSERT_NE(nullptr, preview.PeekContents());
    ASSERT_EQ(int32_t(r.levels.size()), preview.PeekContents()->GetPyramidCount());
    const VekZRect main = r.levels[0];
    for (size_t i = 0; i < r.levels.size(); ++i) {
      SCOPED_TRACE(i);
      VekEImageServer* level = preview.PeekContents()->GetImageServerPtr(int32_t(i));
      ASSERT_NE(nullptr, level);
      const VekZRect v = level->GetImageValidRect();
      EXPECT_EQ(r.levels[i], v);
      const VekZMapping2 m = level->GetMappingToOrgResolution();
      const double scale = std::max(double(main.Width()) / v.Width(), double(main.Height()) / v.Height());
      EXPECT_DOUBLE_EQ(i == 0 ? 1.0 : scale, m.GetFactor());
      EXPECT_NEAR((main.left + main.right) / 2.0, m.GetOffset().x + m.GetFactor() * (v.left + v.right) / 2.0, 1e-9);
      EXPECT_NEAR((main.top + main.bottom) / 2.0, m.GetOffset().y + m.GetFactor() * (v.top + v.bottom) / 2.0, 1e-9);
    }
  }
}

}  // namespace
