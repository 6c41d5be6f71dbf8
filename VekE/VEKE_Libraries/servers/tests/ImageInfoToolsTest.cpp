// The image information record against a JPEG tagged by exiftool, and its written tags read
// back by exiftool.
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekZBuffer.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// Has cjpeg make a small JPEG, has exiftool tag it, and reads the tags through the image
// information record, checking orientation and colour space. The record then builds an Exif
// container for writing, whose bytes the test wraps by hand in an APP1 segment placed in front of
// the cjpeg stream stripped of its own application segments. exiftool must list the written tags
// in that second file. Each step uses the file or object left by the one before it, so most steps
// end the test at once when they fail.
typedef std::vector<uint8_t> InfoToolBytes;

// Returns what the command prints on standard output and puts the wait status from pclose in
// *code, so 0 means a normal exit with status 0. A pipe that cannot be opened gives -1 and an
// empty string.
std::string InfoToolRun(const std::string& command, int* code) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    *code = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  *code = pclose(pipe);
  return out;
}

const char* InfoToolSoftware() { return "Tavrin 1.0"; }

TEST(ImageInfoTools, ExifOfATaggedJpegAndTheTagsWrittenBack) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_servers_info_" + std::to_string(getpid());
  int code = 0;
  InfoToolRun("mkdir -p '" + dir + "'", &code);
  tavrintest::RemoveWhenProcessEnds(dir);
  const std::string ppm = dir + "/in.ppm", jpeg = dir + "/in.jpg";
  {
    // The inner scope closes the stream, so all 768 sample bytes are on disk before cjpeg opens
    // the file.
    std::ofstream out(ppm, std::ios::binary | std::ios::trunc);
    out << "P6\n16 16\n255\n";
    for (int i = 0; i < 16 * 16 * 3; ++i) out.put(static_cast<char>(i & 0xFF));
  }
  InfoToolRun("cjpeg -outfile '" + jpeg + "' '" + ppm + "'", &code);
  ASSERT_EQ(code, 0);
  // The # after the tag name makes exiftool take 6 as the stored number instead of looking it up
  // as a description.
  InfoToolRun("exiftool -q -overwrite_original -Orientation#=6 -InteropIndex=R03 '" + jpeg + "'", &code);
  ASSERT_EQ(code, 0);

  InfoToolBytes bytes = tavrintest::ReadFileBytes(jpeg);
  ASSERT_GT(bytes.size(), 4u);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZTiffExif exif;
  ASSERT_EQ(exif.Read(&storage), 0);

  // The name function is installed only while the record is constructed. The "Tavrin 1.0" expected
  // in the written file therefore depends on the name being taken at that point.
  VekEHostServices::SetSoftwareNameFunc(InfoToolSoftware);
  VekEImageInfo info;
  VekEHostServices::SetSoftwareNameFunc(nullptr);
  info.SetTiffExif(&exif);
  EXPECT_EQ(info.MakeUpImageInfo(), 0);
  EXPECT_EQ(info.GetOrientation(), 6);
  EXPECT_EQ(info.GetColorSpace(), 1);

  // The written container: Software, DateTime and Orientation in IFD 0.
  info.SetOrientationForWrite(info.GetOrientation());
  VekZObjContainer<VekZTiffExif> holder;
  ASSERT_EQ(info.CreateTiffExifForWrite(&holder), 0);
  VekZTiffExif* written = static_cast<VekZTiffExif*>(holder.PeekContents());
  ASSERT_NE(written, nullptr);
  VekZBuffer<uint8_t> block;
  ASSERT_EQ(written->Write(&block), 0);
  InfoToolBytes out(bytes.begin(), bytes.begin() + 2);
  // An APP1 length counts its own two bytes and the six of "Exif\0\0", but not the marker: a block
  // of 100 bytes gives 108, stored as 00 6C. The casts keep 16 bits, so the block may have at most
  // 65527 bytes.
  const size_t length = static_cast<size_t>(block.GetCount()) + 8;
  const uint8_t app1[] = {0xFF, 0xE1, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), app1, app1 + sizeof(app1));
  out.insert(out.end(), block.GetPtr(), block.GetPtr() + block.GetCount());
  // The rest of the cjpeg stream after its own APP segments.
  size_t at = 2;
  // Each step adds 2 for the marker, which the length leaves out: an APP0 of length 16 moves the
  // offset from 2 to 20. The first condition keeps the two length bytes inside the data.
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] >= 0xE0 && bytes[at + 1] <= 0xEF) {
    at += 2 + ((static_cast<size_t>(bytes[at + 2]) << 8) | bytes[at + 3]);
  }
  // A segment length running past the end would leave the offset outside the data, and the
  // iterator built from it below would be invalid.
  ASSERT_LE(at, bytes.size());
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  const std::string outPath = dir + "/out.jpg";
  {
    std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
  // The expected strings depend on these options: -G1 prints the [IFD0] prefix, -n prints the
  // orientation as 6 instead of words, and -a keeps duplicate tags.
  const std::string text = InfoToolRun("exiftool -a -G1 -n '" + outPath + "'", &code);
  ASSERT_EQ(code, 0);
  EXPECT_NE(text.find("[IFD0]          Software                        : Tavrin 1.0"), std::string::npos) << text;
  EXPECT_NE(text.find("[IFD0]          Modify Date"), std::string::npos) << text;
  EXPECT_NE(text.find("[IFD0]          Orientation                     : 6"), std::string::npos) << text;
}

}  // namespace
