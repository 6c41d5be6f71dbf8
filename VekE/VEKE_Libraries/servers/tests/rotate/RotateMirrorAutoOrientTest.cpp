// The automatic stage of the rotate and mirror server against an independent tool: TIFF
// files of an 8-bit and a 16-bit image, tagged with each Exif orientation by exiftool, come
// out upright as ImageMagick's "convert -auto-orient" makes them. The pixels are read with
// libtiff, the orientation through the library's TIFF/Exif container.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "RotateMirrorTiffFiles.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"

namespace {

// The server's lines (32-bit B, G, R, A or 48-bit B, G, R) as red, green, blue.
AutoOrientImage AutoOrientFromLines(const std::vector<unsigned char>& lines, int32_t w, int32_t h, int32_t bits) {
  AutoOrientImage out;
  out.width = w;
  out.height = h;
  out.bits = bits;
  out.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    for (int c = 0; c < 3; ++c) {
      out.rgb[i * 3 + c] = bits == 8 ? lines[i * 4 + (2 - c)]
                                     : reinterpret_cast<const uint16_t*>(lines.data())[i * 3 + (2 - c)];
    }
  }
  return out;
}

class RotateMirrorAutoOrientTest : public ServerEnvForTests {};

TEST_F(RotateMirrorAutoOrientTest, EqualsConvertAutoOrientForEveryCode) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "convert", "compare");
  const std::string dir = m_Root + "/orient";
  std::filesystem::create_directories(dir);

  // The images, and their files tagged with each code by one exiftool process (a Perl
  // program: its start costs more than the tagging).
  std::vector<AutoOrientImage> images;
  std::string arguments;
  auto base = [&dir](int32_t bits, int32_t code) { return dir + "/b" + std::to_string(bits) + "o" + std::to_string(code); };
  for (int32_t bits : {8, 16}) {
    AutoOrientImage image;
    image.width = bits == 8 ? 37 : 29;
    image.height = bits == 8 ? 23 : 18;
    image.bits = bits;
    uint32_t noise = 99u + static_cast<uint32_t>(bits);
    for (int32_t i = 0; i < image.width * image.height * 3; ++i) {
      noise = noise * 1103515245u + 12345u;
      image.rgb.push_back(static_cast<uint16_t>(bits == 8 ? (noise >> 16) & 0xFF : (noise >> 8) & 0xFFFF));
    }
    for (int32_t code = 1; code <= 8; ++code) {
      const std::string tagged = base(bits, code) + ".tif";
      ASSERT_TRUE(AutoOrientWrite(tagged, image));
      arguments += "-q\n-overwrite_original\n-Orientation#=" + std::to_string(code) + "\n" + tagged + "\n-execute\n";
    }
    images.push_back(image);
  }
  {
    std::ofstream list(dir + "/tag.args");
    list << arguments;
  }
  std::string log;
  ASSERT_EQ(0, AutoOrientRun("exiftool -@ '" + dir + "/tag.args'", &log)) << log;

  for (const AutoOrientImage& image : images) {
    const int32_t bits = image.bits;
    for (int32_t code = 1; code <= 8; ++code) {
      SCOPED_TRACE("bits " + std::to_string(bits) + " orientation " + std::to_string(code));
      const std::string tagged = base(bits, code) + ".tif", reference = base(bits, code) + "-ref.tif",
                        ours = base(bits, code) + "-ours.tif";
      ASSERT_EQ(0, AutoOrientRun("convert '" + tagged + "' -auto-orient -depth " + std::to_string(bits) +
                                     " -compress none '" + reference + "'",
                                 &log))
          << log;

      // The orientation through the container into the source's record.
      std::ifstream in(tagged, std::ios::binary);
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
      VekZTiffExif exif;
      ASSERT_EQ(0, exif.Read(&storage));
      const VekEImageTypeDefine::_PIXEL_FORMAT format = bits == 8 ? VekEImageTypeDefine::PF_32 : VekEImageTypeDefine::PF_48;
      MemorySourceForTests src(VekZRect(0, 0, image.width, image.height), format);
      VekEImageInfo* info = src.GetImageInfoPtr();
      ASSERT_NE(nullptr, info);
      info->SetTiffExif(&exif);
      ASSERT_EQ(0, info->MakeUpImageInfo());
      ASSERT_EQ(code, info->GetOrientation());

      AutoOrientImage stored;
      ASSERT_TRUE(AutoOrientRead(tagged, &stored));
      for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = stored.rgb[i * 3 + c];
          if (bits == 8) {
            src.m_Pixels[i * 4 + (2 - c)] = static_cast<unsigned char>(v);
            src.m_Pixels[i * 4 + 3] = 255;
          } else {
            reinterpret_cast<uint16_t*>(src.m_Pixels.data())[i * 3 + (2 - c)] = v;
          }
        }
      }

      VekEImageServerFilterRotateMirror rm;
      ASSERT_EQ(0, rm.SetAutoRotateMirrorBySrc(1));
      ASSERT_EQ(0, rm.SetSrc(&src));
      const VekZRect d = rm.GetImageRect();
      std::vector<unsigned char> lines;
      ASSERT_EQ(0, ReadLines(&rm, nullptr, static_cast<int32_t>(d.Width()), static_cast<int32_t>(d.Height()), &lines));
      const AutoOrientImage got = AutoOrientFromLines(lines, static_cast<int32_t>(d.Width()),
                                                      static_cast<int32_t>(d.Height()), bits);

      AutoOrientImage want;
      ASSERT_TRUE(AutoOrientRead(reference, &want));
      EXPECT_EQ(want.width, got.width);
      EXPECT_EQ(want.height, got.height);
      EXPECT_TRUE(want.rgb == got.rgb);

      // And the tool's own judgement of the two files.
      ASSERT_TRUE(AutoOrientWrite(ours, got));
      ASSERT_EQ(0, AutoOrientRun("compare -metric AE '" + ours + "' '" + reference + "' null:", &log)) << log;
      EXPECT_EQ("0", log.substr(0, log.find_first_of(" \n")));
    }
  }
}

}  // namespace
