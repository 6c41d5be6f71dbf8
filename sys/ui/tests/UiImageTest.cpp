// Pictures found by name in the resource folder.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "UiImage.h"
#include "UiTestApp.h"
#include "TestSkip.h"

namespace {

TEST(Pictures, FoundByNameWithFallbacks) {
  uitest::App();
  std::string folder = uitest::TempFolder() + "/res";
  ASSERT_TRUE(ui::Image::Filled({6, 4}, ui::Color::Red()).SavePng(folder + "/num_p1_0.png"));
  ASSERT_TRUE(ui::Image::Filled({3, 3}, ui::Color::Green()).SavePng(folder + "/A1001.png"));
  ui::SetResourceFolder(folder);

  ui::Image digit = ui::Image::Named("num_p1_0");
  ASSERT_FALSE(digit.IsNull());
  EXPECT_EQ(digit.Width(), 6);
  EXPECT_EQ(digit.Height(), 4);
  EXPECT_EQ(digit.PixelAt(0, 0), ui::Color::Red());
  EXPECT_TRUE(ui::Image::Named("num_p1_0").SameAs(digit));  // read once, then shared

  // An "ico" picture that is only there as PNG; a name that carries its type.
  EXPECT_EQ(ui::Image::Named("A1001", "ico").Width(), 3);
  EXPECT_EQ(ui::Image::Named("A1001.ico").Width(), 3);

  ui::Image missing = ui::Image::Named("tebure_on");
  EXPECT_TRUE(missing.IsNull());
  EXPECT_EQ(missing.Width(), 0);
  ui::Image stand = ui::Image::NamedOrPlaceholder("tebure_on", "png", {20, 10});
  EXPECT_FALSE(stand.IsNull());
  EXPECT_EQ(stand.Width(), 20);

  // Names never leave the resource folder.
  EXPECT_EQ(ui::ResourcePath("../res/num_p1_0", "png"), "");
  EXPECT_EQ(ui::ResourcePath(".hidden", "png"), "");
  EXPECT_TRUE(ui::Image::Named("../res/num_p1_0").IsNull());
}

// A picture is read once per setting of the resource folder: setting the folder again, even
// to the same one, reads the file anew.
TEST(Pictures, SettingTheFolderAgainForgetsThePictures) {
  uitest::App();
  const std::string folder = uitest::TempFolder() + "/again";
  ASSERT_TRUE(ui::Image::Filled({2, 2}, ui::Color::Red()).SavePng(folder + "/dot.png"));
  ui::SetResourceFolder(folder);
  const uint64_t changes = ui::ResourceFolderChanges();
  EXPECT_EQ(ui::Image::Named("dot").PixelAt(0, 0), ui::Color::Red());
  ASSERT_TRUE(ui::Image::Filled({2, 2}, ui::Color::Green()).SavePng(folder + "/dot.png"));
  EXPECT_EQ(ui::Image::Named("dot").PixelAt(0, 0), ui::Color::Red());  // kept
  ui::SetResourceFolder(folder);
  EXPECT_EQ(ui::ResourceFolderChanges(), changes + 1);
  EXPECT_EQ(ui::Image::Named("dot").PixelAt(0, 0), ui::Color::Green());
  EXPECT_EQ(ui::ResourcePath("dot", "png"), folder + "/dot.png");
  EXPECT_EQ(ui::ResourcePath("dot", "ico"), "");
}

TEST(Pictures, FromRgbaChecksItsArguments) {
  uitest::App();
  const uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 255};
  ui::Image two = ui::Image::FromRgba(2, 1, pixels, 8);
  ASSERT_FALSE(two.IsNull());
  EXPECT_EQ(two.PixelAt(1, 0), (ui::Color{0, 0, 1, 1}));
  EXPECT_EQ(two.PixelAt(2, 0), ui::Color::Clear());  // outside
  EXPECT_TRUE(ui::Image::FromRgba(2, 1, pixels, 4).IsNull());  // rows shorter than the width
  EXPECT_TRUE(ui::Image::FromRgba(0, 1, pixels, 8).IsNull());
  EXPECT_TRUE(ui::Image::FromRgba(2, 1, nullptr, 8).IsNull());
}

}  // namespace

namespace {

// Shots and finder images arrive as JPEG files; the picture reader takes them. The JPEG is
// made by the independent encoder cjpeg from a small PPM.
TEST(Pictures, ReadsAJpegMadeByAnIndependentEncoder) {
  uitest::App();
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  std::string ppm = uitest::TempFolder() + "/grey.ppm", jpg = uitest::TempFolder() + "/grey.jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6\n16 8\n255\n");
  for (int i = 0; i < 16 * 8; ++i) std::fputc(128, f), std::fputc(128, f), std::fputc(128, f);
  std::fclose(f);
  ASSERT_EQ(std::system(("cjpeg -quality 95 -outfile " + jpg + " " + ppm).c_str()), 0);
  ui::Image image = ui::Image::FromFile(jpg);
  ASSERT_FALSE(image.IsNull());
  EXPECT_EQ(image.Width(), 16);
  EXPECT_EQ(image.Height(), 8);
  EXPECT_NEAR(image.PixelAt(8, 4).r, 128 / 255.0, 0.02);
  EXPECT_TRUE(ui::Image::FromFile(uitest::TempFolder() + "/missing.jpg").IsNull());
}

}  // namespace
