// Thumbnails read from JPEG files (Exif IFD1 written by exiftool, JFXX), made from tiled
// images (fitting, turning, the quality search, DCF), the replacement thumbnail of a
// rotation, and black borders.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JpegFixture.h"
#include "VekBHJpegTools.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"
#include "TestSkip.h"

namespace {

using vekbhtest::Cjpeg;
using vekbhtest::Djpeg;
using vekbhtest::PlasmaPPM;
using vekbhtest::ReadFile;
using vekbhtest::TiledStore;
using vekbhtest::WorkFolder;
using vekbhtest::WriteFile;

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEKBH_REQUIRE_TOOLS();
    store = std::make_unique<TiledStore>();
  }
  void TearDown() override {
    for (VekZTccb* t : made) store->Dispose(t);
    VekBHJpegTools::SetThumbnailTransforms(nullptr, nullptr);
  }
  // A uniform picture of w x h (blue, green, red, alpha 255).
  VekZTccb* Uniform(int32_t w, int32_t h, uint32_t bgra = 0xFF4080C0u) {
    VekZTccb* t = store->New(bgra);
    t->UpdateValidRect(_VEKZRECT{0, 0, w, h});
    made.push_back(t);
    return t;
  }
  // A decoded plasma picture.
  VekZTccb* Plasma(int32_t w, int32_t h) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(21, w, h), "-quality 95");
    VekZTccb* t = store->New();
    made.push_back(t);
    VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    EXPECT_EQ(VekBHJpegTools::ReadJpeg(storage, t, false, false), 0);
    return t;
  }
  static VekZSize SizeOf(const VekZBuffer<uint8_t>& b) {
    VekZStorageMemBrowse storage(b.GetPtr(), static_cast<uint32_t>(b.GetCount()));
    return VekBHJpegTools::GetImageSize(storage);
  }
  std::unique_ptr<TiledStore> store;
  std::vector<VekZTccb*> made;
};

_VEKZRECT g_zoomRect;
int16_t ThumbnailTestZoom(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& rect, double, int32_t, int32_t, int32_t) {
  g_zoomRect = rect;
  const uint32_t grey = 0xFF808080u;
  return VekZTccbTools::FillArea(dst, rect, &grey);
}

// 3000 x 2000 fits 200 x 134 at (0, 8) in the default box; a small picture is not enlarged;
// 90 degrees turns the thumbnail.
TEST_F(ThumbnailTest, FittingAndTurning) {
  VekBHJpegTools::SetThumbnailTransforms(&ThumbnailTestZoom, nullptr);
  VekZBuffer<uint8_t> out;
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(Uniform(3000, 2000), &out, 0, nullptr, 0, 0, 0, true, false, 72, 72, 75), 0);
  EXPECT_EQ(g_zoomRect.left, 0);
  EXPECT_EQ(g_zoomRect.top, 8);
  EXPECT_EQ(g_zoomRect.right, 200);
  EXPECT_EQ(g_zoomRect.bottom, 142);
  EXPECT_EQ(SizeOf(out).cx, 200);
  EXPECT_EQ(SizeOf(out).cy, 134);
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(Uniform(3000, 2000), &out, 90, nullptr, 0, 0, 0, true, false, 72, 72, 75), 0);
  EXPECT_EQ(SizeOf(out).cx, 134);
  EXPECT_EQ(SizeOf(out).cy, 200);
  VekBHJpegTools::SetThumbnailTransforms(nullptr, nullptr);
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(Uniform(100, 80), &out, 0, nullptr, 0, 0, 0, true, false, 72, 72, 75), 0);
  EXPECT_EQ(SizeOf(out).cx, 100);
  EXPECT_EQ(SizeOf(out).cy, 80);
  // A turned thumbnail holds the turned picture.
  VekZTccb* plasma = Plasma(64, 48);
  VekZBuffer<uint8_t> straight, turned;
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &straight, 0, nullptr, 0, 0, 0, true, false, 72, 72, 95), 0);
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &turned, 90, nullptr, 0, 0, 0, true, false, 72, 72, 95), 0);
  const vekbhtest::Picture a = Djpeg(std::vector<uint8_t>(straight.GetPtr(), straight.GetPtr() + straight.GetCount()), "");
  const vekbhtest::Picture b = Djpeg(std::vector<uint8_t>(turned.GetPtr(), turned.GetPtr() + turned.GetCount()), "");
  ASSERT_EQ(b.width, 48);
  ASSERT_EQ(b.height, 64);
  // Pixel (x, y) of the picture lands at (47 - y, x) under a clockwise quarter turn: each
  // thumbnail lies close to the picture it was made from, and to the other one.
  std::vector<uint8_t> bgra(64 * 48 * 4);
  const _VEKZRECT whole{0, 0, 64, 48};
  ASSERT_EQ(plasma->GetPixel(whole, whole, bgra.data(), _VEKZPOINT{64, 48}), 0);
  int64_t error = 0, straightError = 0, turnedError = 0;
  for (int32_t y = 8; y < 40; ++y) {
    for (int32_t x = 8; x < 56; ++x) {
      const int32_t red = bgra[(y * 64 + x) * 4 + 2];
      error += std::abs(a.pixels[(y * 64 + x) * 3] - b.pixels[(x * 48 + (47 - y)) * 3]);
      straightError += std::abs(a.pixels[(y * 64 + x) * 3] - red);
      turnedError += std::abs(b.pixels[(x * 48 + (47 - y)) * 3] - red);
    }
  }
  std::printf("mean red difference: straight %.2f, turned %.2f, between them %.2f\n", straightError / (32.0 * 48),
              turnedError / (32.0 * 48), error / (32.0 * 48));
  EXPECT_LT(straightError / (32 * 48), 4);
  EXPECT_LT(turnedError / (32 * 48), 4);
  EXPECT_LT(error / (32 * 48), 5);
}

// The quality search over [lo, hi): hi is never tried; an unreachable budget gives -2.
TEST_F(ThumbnailTest, QualitySearch) {
  VekZTccb* plasma = Plasma(180, 120);
  VekZBuffer<uint8_t> q89, searched, q61;
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &q89, 0, nullptr, 0, 0, 0, true, false, 72, 72, 89), 0);
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &searched, 0, nullptr, 1 << 20, 61, 90, true, false, 72, 72, 0), 0);
  EXPECT_EQ(searched.GetCount(), q89.GetCount());
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &q61, 0, nullptr, 0, 0, 0, true, false, 72, 72, 61), 0);
  EXPECT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &searched, 0, nullptr, q61.GetCount() - 1, 61, 90, true, false, 72,
                                              72, 0),
            -2);
  // A budget between: the result fits it and the next quality would not.
  const int32_t budget = (q61.GetCount() + q89.GetCount()) / 2;
  ASSERT_EQ(VekBHJpegTools::MakeThumbJpegData(plasma, &searched, 0, nullptr, budget, 61, 90, true, false, 72, 72, 0), 0);
  EXPECT_LE(searched.GetCount(), budget);
  EXPECT_GT(searched.GetCount(), q61.GetCount());
}

// DCF: 160 x 120 with the picture in the middle on black.
TEST_F(ThumbnailTest, DcfThumbnail) {
  VekZBuffer<uint8_t> out;
  ASSERT_EQ(VekBHJpegTools::MakeDCFThumbJpegData(Uniform(300, 100, 0xFFF0F0F0u), &out), 0);
  const vekbhtest::Picture p = Djpeg(std::vector<uint8_t>(out.GetPtr(), out.GetPtr() + out.GetCount()), "");
  ASSERT_EQ(p.width, 160);
  ASSERT_EQ(p.height, 120);
  EXPECT_LT(p.pixels[(10 * 160 + 80) * 3], 20);   // above the picture
  EXPECT_GT(p.pixels[(60 * 160 + 80) * 3], 220);  // the picture
  EXPECT_LT(p.pixels[(110 * 160 + 80) * 3], 20);  // below it
}

// IFD1 written by exiftool and JFXX extension 0x10 are read; 0x11 and 0x13 are not.
TEST_F(ThumbnailTest, EmbeddedThumbnailsAreRead) {
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const std::vector<uint8_t> small = Cjpeg(PlasmaPPM(22, 40, 30), "");
  const std::vector<uint8_t> main = Cjpeg(PlasmaPPM(23, 96, 64), "");
  const std::string thumb = WorkFolder() + "/thumb.jpg", path = WorkFolder() + "/withthumb.jpg";
  WriteFile(thumb, small);
  WriteFile(path, main);
  ASSERT_TRUE(vekbhtest::Run("exiftool -q -overwrite_original -Make=T \"-ThumbnailImage<=" + thumb + "\" " + path));
  const std::vector<uint8_t> tagged = ReadFile(path);
  VekZStorageMemBrowse storage(tagged.data(), static_cast<uint32_t>(tagged.size()));
  VekZSize size;
  VekZTccb* t = store->New();
  made.push_back(t);
  ASSERT_EQ(VekBHJpegTools::ReadJpegThumbnail(storage, t, &size), 0);
  EXPECT_EQ(size.cx, 40);
  EXPECT_EQ(size.cy, 30);
  EXPECT_TRUE(TiledStore::Read(t, 40, 30).pixels == Djpeg(small, "").pixels ||
              vekbhtest::Compare(TiledStore::Read(t, 40, 30), Djpeg(small, "-nosmooth -dct float")).psnr > 40);
  for (uint8_t code : {0x10, 0x11, 0x13}) {
    SCOPED_TRACE(code);
    // SOI, the JFIF header of cjpeg, then the JFXX extension, then the rest.
    const size_t jfifEnd = 4 + ((main[4] << 8) | main[5]);
    std::vector<uint8_t> jpeg(main.begin(), main.begin() + static_cast<std::ptrdiff_t>(jfifEnd));
    const size_t len = 2 + 6 + small.size();
    const uint8_t head[] = {0xFF, 0xE0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 'J', 'F', 'X', 'X', 0, code};
    jpeg.insert(jpeg.end(), head, head + sizeof head);
    jpeg.insert(jpeg.end(), small.begin(), small.end());
    jpeg.insert(jpeg.end(), main.begin() + static_cast<std::ptrdiff_t>(jfifEnd), main.end());
    VekZStorageMemBrowse s(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekZSize got;
    EXPECT_EQ(VekBHJpegTools::ReadJpegThumbnail(s, nullptr, &got), code == 0x10 ? 0 : -1);
    if (code == 0x10) {
      EXPECT_EQ(got.cx, 40);
    }
  }
  // Rotate with a new thumbnail: the IFD1 thumbnail of the result is the turned one.
  VekZStorageMemBrowse src(tagged.data(), static_cast<uint32_t>(tagged.size()));
  VekZStorageMemoryWrite dst;
  ASSERT_EQ(VekBHJpegTools::Rotate(src, dst, 90, t, true, nullptr, nullptr, false, true, 1), 0);
  const std::vector<uint8_t> rotated(dst.GetPointer(), dst.GetPointer() + dst.GetLength());
  VekZStorageMemBrowse again(rotated.data(), static_cast<uint32_t>(rotated.size()));
  ASSERT_EQ(VekBHJpegTools::ReadJpegThumbnail(again, nullptr, &size), 0);
  EXPECT_EQ(size.cx, 30);
  EXPECT_EQ(size.cy, 40);
  // Kind 4 keeps the embedded frame, the turned picture centred in it.
  src.SetMarker(0, STORAGE_FROM_BEGIN);
  VekZStorageMemoryWrite framed;
  ASSERT_EQ(VekBHJpegTools::Rotate(src, framed, 90, t, true, nullptr, nullptr, false, true, 4), 0);
  const std::vector<uint8_t> kept(framed.GetPointer(), framed.GetPointer() + framed.GetLength());
  VekZStorageMemBrowse third(kept.data(), static_cast<uint32_t>(kept.size()));
  ASSERT_EQ(VekBHJpegTools::ReadJpegThumbnail(third, nullptr, &size), 0);
  EXPECT_EQ(size.cx, 40);
  EXPECT_EQ(size.cy, 30);
}

TEST_F(ThumbnailTest, BlackBorders) {
  VekZTccb* black = Uniform(40, 30, 0xFF000000u);
  EXPECT_EQ(VekBHJpegTools::CheckBlackBorder(black, 7, 16, 1), 7);
  EXPECT_EQ(VekBHJpegTools::CheckBlackBorder2(black, 9, 16, 0), 9);
  const uint32_t red = 0xFF300000u;
  black->SetPixel(5, 0, &red);
  EXPECT_EQ(VekBHJpegTools::CheckBlackBorder(black, 7, 16, 1), 0);
  EXPECT_EQ(VekBHJpegTools::CheckBlackBorder(black, 7, 16, 0), 7);
  struct Row {
    int32_t a, b, n;
    bool result;
    int32_t a2, b2;
  } rows[] = {{10, 7, 20, true, 7, 7}, {2, 9, 20, false, 2, 9}, {11, 11, 20, true, 11, 11}, {8, 9, 20, true, 8, 9}};
  for (const Row& r : rows) {
    int32_t a = r.a, b = r.b;
    EXPECT_EQ(VekBHJpegTools::JudgeBorder(a, b, r.n), r.result);
    EXPECT_EQ(a, r.a2);
    EXPECT_EQ(b, r.b2);
  }
  // A 4:3 picture letterboxed in 16:9: the bands go.
  VekZTccb* boxed = Uniform(160, 90, 0xFF000000u);
  const uint32_t grey = 0xFF808080u;
  ASSERT_EQ(VekZTccbTools::FillArea(boxed, _VEKZRECT{20, 0, 140, 90}, &grey), 0);
  VekZTccb* cropped = VekBHJpegTools::RemoveBlackBorder(boxed, VekZSize(4, 3), 16);
  ASSERT_NE(cropped, nullptr);
  made.push_back(cropped);
  const _VEKZRECT v = cropped->GetValidRect();
  EXPECT_EQ(v.right - v.left, 120);
  EXPECT_EQ(v.bottom - v.top, 90);
  EXPECT_EQ(VekBHJpegTools::RemoveBlackBorder(Uniform(160, 90), VekZSize(4, 3), 16), nullptr);
}

}  // namespace
