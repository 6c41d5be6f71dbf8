// Maker-note containers derived for a TIFF, among them those whose copy leaves out the maker
// note's IFD pointers (Olympus' long form, Nikon's preview IFD): the strip table points behind
// the container as it is written, so every row is read where the writer puts it. ImageMagick
// reads the rows of the written file back.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MakerNoteTestSupport.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"

namespace {

constexpr int32_t kStripsWidth = 7, kStripsHeight = 5;

// The sample of column x, row y, channel c of the rows put behind the container.
uint8_t StripsSample(int32_t x, int32_t y, int32_t c) { return static_cast<uint8_t>(1 + y * 40 + x * 3 + c); }

// The generated file's container derived for an 8-bit RGB TIFF and written, with the rows the
// TIFF writer puts behind it: its strips start where the container ends, one row after another,
// and ImageMagick reads every row back as written.
template <class Container>
void ExpectStripsBehindTheContainer(const std::string& dir, const std::string& name, const std::string& arguments,
                                    bool judge) {
  SCOPED_TRACE(name);
  ASSERT_TRUE(mntest::MakeFixtureWith("make_makernotes.py", dir, name, arguments));
  Container source;
  ASSERT_EQ(0, mntest::ReadInto(&source, tavrintest::ReadFileBytes(dir + "/" + name)));
  std::unique_ptr<VekZTiffExif> copy(source.DupForTIFF(kStripsWidth, kStripsHeight, 8, 3, nullptr, nullptr, 72, 72, 0,
                                                       0, nullptr, 0, 1, 0, 0x0221, 0, nullptr));
  ASSERT_TRUE(copy);
  mntest::Bytes file = mntest::WriteDerived(copy.get(), true);
  ASSERT_FALSE(file.empty());
  VekZBuffer<uint32_t> offsets, counts;
  ASSERT_EQ(0, copy->GetStripOffsets(&offsets, 0));
  ASSERT_EQ(0, copy->GetStripByteCounts(&counts, 0));
  ASSERT_EQ(kStripsHeight, offsets.GetCount());
  ASSERT_EQ(kStripsHeight, counts.GetCount());
  const uint32_t rowBytes = kStripsWidth * 3;
  for (int32_t y = 0; y < kStripsHeight; ++y) {
    EXPECT_EQ(file.size() + y * rowBytes, offsets[y]) << "row " << y;
    EXPECT_EQ(rowBytes, counts[y]) << "row " << y;
  }
  for (int32_t y = 0; y < kStripsHeight; ++y)
    for (int32_t x = 0; x < kStripsWidth; ++x)
      for (int32_t c = 0; c < 3; ++c) file.push_back(StripsSample(x, y, c));
  const std::string path = dir + "/" + name + ".tif";
  tavrintest::WriteFileBytes(path, file);
  if (!judge) return;
  tavrintest::Pnm8 read;
  ASSERT_TRUE(tavrintest::ReadPnm8FromCommand("convert '" + path + "[0]' -strip -depth 8 ppm:-", &read));
  ASSERT_EQ(kStripsWidth, read.width);
  ASSERT_EQ(kStripsHeight, read.height);
  ASSERT_EQ(3, read.channels);
  int32_t wrong = 0;
  for (int32_t y = 0; y < kStripsHeight; ++y)
    for (int32_t x = 0; x < kStripsWidth; ++x)
      for (int32_t c = 0; c < 3; ++c)
        if (read.samples[size_t((y * kStripsWidth + x) * 3 + c)] != StripsSample(x, y, c)) ++wrong;
  EXPECT_EQ(0, wrong) << "samples ImageMagick reads otherwise than written";
}

}  // namespace

TEST(MakerNoteDerivedTiff, StripsStartBehindTheWrittenContainer) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const bool judge = tavrintest::HasTool("convert");
  const std::string dir = mntest::TempDir("derived-strips");
  ExpectStripsBehindTheContainer<VekZTiffExifOlympus>(dir, "long.orf", "orf --form long", judge);
  ExpectStripsBehindTheContainer<VekZTiffExifOlympus>(dir, "short.orf", "orf --form short", judge);
  ExpectStripsBehindTheContainer<VekZTiffExifOlympus>(dir, "long-big.orf", "orf --form long --big", judge);
  ExpectStripsBehindTheContainer<VekZTiffExifNikon>(dir, "nikon.nef", "nef", judge);
  ExpectStripsBehindTheContainer<VekZTiffExifNikon>(dir, "bare.nef", "nef --layout bare --little", judge);
  if (!judge) TAVRIN_REQUIRE_TOOLS("convert");
}
