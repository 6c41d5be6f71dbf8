// The host callbacks: the facade's entry points with and without them, and the binding's own
// callbacks (buffers in the default section, the image-file reader, the picture writer).
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "VekEBSPreview.h"
#include "VekFBSBitmap.h"
#include "VekMFileUtil.h"
#include "VekXTccbHost.h"
#include "VekYFolderRegistry.h"
#include "VekYTccb.h"
#include "VekZTccb.h"
#include "tOSXFileSpec.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

TEST(FacadeCallbacks, EntryPointsWithoutCallbacks) {
  // The table is state shared by the whole process, so the test installs an empty one instead of
  // relying on what earlier tests left.
  VekE::SetInvokeFunctions(VekEInvokeFunctions());
  EXPECT_EQ(nullptr, VekE::CreateTccb(4, nullptr, 0));
  EXPECT_EQ(nullptr, VekE::CreateBSBitmap(nullptr));
  const tOSXFileSpec file;
  EXPECT_EQ(nullptr, VekE::ReadImageFile(&file, 0));
  EXPECT_EQ(0, VekE::WriteImageFile(nullptr, &file));  // nothing written, no failure
}

// The callbacks are plain function pointers without a context argument, so what they receive has
// to be passed back through a global.
int32_t g_CallbackBytes = 0;
VekZTccb* CallbackTccb(int32_t bytes) {
  g_CallbackBytes = bytes;
  return nullptr;
}
// An unusual status, which can reach the caller only if the facade passes the callback's result
// through unchanged.
int16_t CallbackWrite(VekZTccb*, const void*) { return -7; }

TEST(FacadeCallbacks, TheTableIsCopiedWholeNullsIncluded) {
  VekEInvokeFunctions functions;
  functions.createTccb = &CallbackTccb;
  functions.writeImageFile = &CallbackWrite;
  VekE::SetInvokeFunctions(functions);
  g_CallbackBytes = 0;
  const int pattern = 5;
  // The null result would look the same without a callback; the byte count recorded in the global
  // is what proves that the call arrived.
  EXPECT_EQ(nullptr, VekE::CreateTccb(6, &pattern, 4));
  EXPECT_EQ(6, g_CallbackBytes);
  EXPECT_EQ(-7, VekE::WriteImageFile(nullptr, nullptr));
  // Installing an empty table must clear both entries and not merge with the old ones. It also
  // keeps these callbacks from reaching later tests.
  VekE::SetInvokeFunctions(VekEInvokeFunctions());
  g_CallbackBytes = 0;
  EXPECT_EQ(nullptr, VekE::CreateTccb(6, nullptr, 0));
  EXPECT_EQ(0, g_CallbackBytes);
  EXPECT_EQ(0, VekE::WriteImageFile(nullptr, nullptr));
}

TEST(FacadeCallbacks, PreviewsJoinTheGlobalCacheOnlyWhileItIsOn) {
  std::unique_ptr<VekEBSPreview> plain(VekE::CreateBSPreview());
  EXPECT_EQ(nullptr, plain->GetGlobalCacheMan());
  VekE::m_bBSPreviewEnableGlobalCache = true;
  std::unique_ptr<VekEBSPreview> cached(VekE::CreateBSPreview());
  // The flag is switched off before the check, which shows that it matters only while a preview is
  // created: the preview keeps its manager afterwards. It also leaves the flag off for other
  // tests.
  VekE::m_bBSPreviewEnableGlobalCache = false;
  EXPECT_EQ(&VekE::m_BSPreviewGlobalCacheMan, cached->GetGlobalCacheMan());
}

// The binding's callbacks over a running tile host.
class FacadeGlueCallbacks : public FacadeCacheFolderTest {
 protected:
  void SetUp() override {
    FacadeCacheFolderTest::SetUp();
    VekEMacGlue::Initialize2();
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests below can
    // count on a successful Init.
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  }
  void TearDown() override {
    // The buffers go back to the default section before the base class tears down its part.
    for (VekZTccb* t : m_Buffers) VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(t);
    FacadeCacheFolderTest::TearDown();
  }
  // Registers a buffer for disposal in TearDown and passes it through. Null is accepted so that
  // failed reads can go the same way. A buffer that gets another owner must not be registered, or
  // it would be released twice.
  VekZTccb* Keep(VekZTccb* t) {
    if (t) m_Buffers.push_back(t);
    return t;
  }
  VekZTccb* Read(const std::string& path) {
    const tOSXFileSpec spec(path.c_str());
    return Keep(VekE::ReadImageFile(&spec, 0));
  }
  // A width x height buffer of the default section, pixel (x, y) = B x, G y, R x + y, A alpha.
  VekZTccb* Pattern(int32_t width, int32_t height, uint8_t alpha) {
    VekZTccb* t = Keep(VekE::CreateTccb(4, nullptr, 0));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        // The values wrap at 256, which small patterns never reach: in a 6 x 4 image the last
        // pixel (5, 3) is 5, 3, 8.
        const uint8_t px[4] = {uint8_t(x), uint8_t(y), uint8_t(x + y), alpha};
        EXPECT_EQ(0, t->SetPixel(x, y, px));
      }
    }
    return t;
  }
  // Lists the valid area row by row from the top, four bytes per pixel, so it suits only buffers
  // with 4 bytes per pixel. An empty valid area gives an empty list.
  static std::vector<uint8_t> PixelsOf(VekZTccb* t) {
    std::vector<uint8_t> out;
    const _VEKZRECT r = t->GetValidRect();
    for (int32_t y = r.top; y < r.bottom; ++y) {
      for (int32_t x = r.left; x < r.right; ++x) {
        // Starting from zeros makes a pixel that GetPixel does not fill show up as zeros instead
        // of leftover bytes.
        uint8_t px[4] = {};
        t->GetPixel(x, y, px);
        out.insert(out.end(), px, px + 4);
      }
    }
    return out;
  }
  std::vector<VekZTccb*> m_Buffers;
};

// A 24-bit bitmap file, bottom-up, pixel (x, y) = B 10 x, G 20 y, R 7.
std::string GlueTestBitmap24(int32_t width, int32_t height) {
  // Bitmap rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored as 16.
  const int32_t row = (width * 3 + 3) & ~3;
  std::string b(54 + static_cast<size_t>(row) * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, uint32_t(b.size()));
  // The pixels start behind the 14-byte file header and the 40-byte info header. The numbers are
  // written low byte first, as the format asks.
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));
  b[26] = 1;
  b[28] = 24;
  for (int32_t y = 0; y < height; ++y) {
    // The top row is stored last. With 3 rows of 16 bytes, y = 0 begins at 54 + 2 * 16 = 86.
    const size_t line = 54 + static_cast<size_t>(height - 1 - y) * row;
    for (int32_t x = 0; x < width; ++x) {
      b[line + x * 3] = char(10 * x);
      b[line + x * 3 + 1] = char(20 * y);
      b[line + x * 3 + 2] = 7;
    }
  }
  return b;
}

TEST_F(FacadeGlueCallbacks, BuffersAreMadeInTheDefaultSection) {
  VekZTccb* t = Keep(VekE::CreateTccb(8, nullptr, 0));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(8, t->m_BytesPerPixel);
}

TEST_F(FacadeGlueCallbacks, BitmapObjectsTakeTheGivenBufferOrANewOne) {
  // Not passed to Keep, because the bitmap object made from it releases it.
  VekZTccb* t = VekE::CreateTccb(4, nullptr, 0);
  ASSERT_NE(nullptr, t);
  std::unique_ptr<VekFBSBitmap> over(VekE::CreateBSBitmap(t));  // owns t from now on
  ASSERT_NE(nullptr, over);
  EXPECT_EQ(t, over->GetTccbForReference(-1));
  std::unique_ptr<VekFBSBitmap> fresh(VekE::CreateBSBitmap(nullptr));
  ASSERT_NE(nullptr, fresh);
  ASSERT_NE(nullptr, fresh->GetTccbForReference(-1));
  EXPECT_EQ(4, fresh->GetTccbForReference(-1)->m_BytesPerPixel);
}

TEST_F(FacadeGlueCallbacks, ReaderGivesOpaqueBitmapsAndKeepsTiffAlpha) {
  VekZTccb* bmp = Read(WriteFile("pattern.bmp", GlueTestBitmap24(5, 3)));
  ASSERT_NE(nullptr, bmp);
  EXPECT_EQ(4, bmp->m_BytesPerPixel);
  const _VEKZRECT r = bmp->GetValidRect();
  EXPECT_EQ(5, r.right - r.left);
  EXPECT_EQ(3, r.bottom - r.top);
  const std::vector<uint8_t> px = PixelsOf(bmp);
  for (size_t i = 0; i < px.size(); i += 4) {
    // Turns the byte index back into a pixel position: i = 28 is pixel 7, which is x = 2, y = 1 in
    // a row of 5.
    const int32_t x = int32_t(i / 4) % 5, y = int32_t(i / 4) / 5;
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(10 * x), uint8_t(20 * y), 7, 255}),
              (std::vector<uint8_t>(px.begin() + i, px.begin() + i + 4)));
  }

  // Asked for only here, since the bitmap half above needs no outside tool.
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string tif = m_Root + "/half.tif";
  ASSERT_TRUE(FacadeRun("convert -size 4x2 'xc:rgba(200,100,50,0.5)' -depth 8 '" + tif + "'"));
  VekZTccb* tiff = Read(tif);
  ASSERT_NE(nullptr, tiff);
  const std::vector<uint8_t> tp = PixelsOf(tiff);
  // 4 x 2 pixels of 4 bytes each.
  ASSERT_EQ(32u, tp.size());
  EXPECT_NE(255, tp[3]);  // the importer's alpha is kept
}

// Files of the platform's kinds made by ImageMagick read with ImageMagick's own pixels (JPEG
// within the rounding of two decoders).
TEST_F(FacadeGlueCallbacks, ReaderKindsAgainstImageMagick) {
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string source = m_Root + "/source.ppm";
  // Halving every seventh column gives sharp vertical edges, so a shifted or swapped column
  // changes the values. The width of 70 makes bitmap rows of 210 bytes, which also exercises the
  // padding to 212.
  ASSERT_TRUE(FacadeRun("convert -size 70x45 gradient:red-blue -fx 'i % 7 == 0 ? u * 0.5 : u' -depth 8 '" + source + "'"));
  struct Row {
    const char* extension;
    const char* writer;  // ImageMagick's coder (bitmaps with the 40-byte header the reader takes)
    int tolerance;
  };
  const Row rows[] = {{"png", "png", 0}, {"tif", "tiff", 0}, {"bmp", "bmp3", 0}, {"jpg", "jpeg", 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extension);
    const std::string file = m_Root + "/image." + row.extension;
    const std::string rgb = file + ".rgb";
    ASSERT_TRUE(FacadeRun("convert '" + source + "' -depth 8 -type TrueColor '" + row.writer + ":" + file + "'"));
    // The expected pixels are decoded from the written file and not taken from the source, so the
    // loss of JPEG encoding does not count against the reader.
    ASSERT_TRUE(FacadeRun("convert '" + file + "' -depth 8 'rgb:" + rgb + "'"));
    const std::vector<unsigned char> expected = tavrintest::ReadFileBytes(rgb);
    ASSERT_EQ(70u * 45u * 3u, expected.size());
    VekZTccb* image = Read(file);
    ASSERT_NE(nullptr, image);
    const _VEKZRECT r = image->GetValidRect();
    ASSERT_EQ(70, r.right - r.left);
    ASSERT_EQ(45, r.bottom - r.top);
    const std::vector<uint8_t> px = PixelsOf(image);
    int worst = 0;
    for (size_t i = 0; i < 70u * 45u; ++i) {
      // The buffer holds B, G, R, A and the raw file R, G, B, hence the index 2 - c: c = 0
      // compares byte 2 of the pixel with the red value. Only the largest difference is kept and
      // judged once per file.
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(px[i * 4 + 2 - c]) - int(expected[i * 3 + c])));
      ASSERT_EQ(255, px[i * 4 + 3]) << i;
    }
    EXPECT_LE(worst, row.tolerance);
  }
}

TEST_F(FacadeGlueCallbacks, UnreadableFilesGiveNull) {
  // The file begins with JPEG marker bytes but holds no image, so recognising the start is not
  // enough to succeed.
  EXPECT_EQ(nullptr, Read(WriteFile("noise.jpg", std::string("\xff\xd8\xff\xe0") + " not a picture")));
  EXPECT_EQ(nullptr, Read(WriteFile("empty.png", "")));
  const tOSXFileSpec missing((m_Root + "/missing.bmp").c_str());
  EXPECT_EQ(nullptr, Keep(VekE::ReadImageFile(&missing, 0)));
  EXPECT_EQ(nullptr, Keep(VekE::ReadImageFile(nullptr, 0)));
}

// The picture writer replaces its target whole: a larger file written earlier leaves nothing
// behind, and the picture reads back with the image's pixels.
TEST_F(FacadeGlueCallbacks, PictureFilesReplaceTheirTargetWhole) {
  VekZTccb* image = Pattern(6, 4, 255);
  // The old content is far larger than the new picture, so a writer that did not cut the file
  // would leave its tail behind.
  const std::string path = WriteFile("out.pict", std::string(200000, '\xab'));
  FSSpec spec;
  ASSERT_EQ(0, UnixPathToFSSpec(path.c_str(), &spec));
  ASSERT_EQ(0, VekE::WriteImageFile(image, &spec));
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 512u);
  EXPECT_LT(bytes.size(), 200000u);
  // A picture file opens with a 512-byte header before the picture data, and the writer fills it
  // with zeros.
  EXPECT_EQ(std::vector<unsigned char>(512, 0), std::vector<unsigned char>(bytes.begin(), bytes.begin() + 512));
  VekZTccb* back = Read(path);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(PixelsOf(image), PixelsOf(back));

  // A new file, and the failures.
  FSRef folder;
  int16_t vRefNum = 0;
  int32_t dirID = 0;
  ASSERT_TRUE(vekyplatform::MakeFSRef(m_Root, &folder));
  ASSERT_TRUE(VekYFolderRegistry::GetFolderNumbers(folder, &vRefNum, &dirID));
  FSSpec fresh;
  // A Pascal string: the first byte is the length, 8 for "new.pict".
  const unsigned char name[] = "\x08new.pict";
  // The status -43 says that the file does not exist yet. The spec is filled in all the same and
  // serves as the target of the next write.
  ASSERT_EQ(-43, VekMMakeFSSpec(vRefNum, dirID, name, &fresh));
  EXPECT_EQ(0, VekE::WriteImageFile(image, &fresh));
  EXPECT_TRUE(fs::exists(m_Root + "/new.pict"));
  // With the binding's writer installed, a missing image or target is an error, unlike the empty
  // table, where the same call returns 0.
  EXPECT_EQ(-10515, VekE::WriteImageFile(nullptr, &fresh));
  EXPECT_EQ(-10515, VekE::WriteImageFile(image, nullptr));
}

}  // namespace
