/*
 * Exercises the type detection that looks at a stream's leading bytes, and the progress call of
 * the importer base class. One table of signatures drives two tests, once at the start of the
 * stream and once behind 128 bytes of filler. The marker is checked along with the type, because
 * detection has to leave it where the image begins. The remaining tests cover a caller's own
 * offset, input without a match, pictures in files, and cancelling through a receiver.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMImportExport.h"

namespace {

struct DetectRow {
  const char* name;
  std::vector<uint8_t> signature;
  EImageType type;
};

const DetectRow kDetectRows[] = {
    {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, kImageType_Jpeg},
    {"tiff big-endian", {'M', 'M', 0, 42}, kImageType_Tiff},
    {"tiff little-endian", {'I', 'I', 42, 0}, kImageType_Tiff},
    {"bmp", {'B', 'M', 0x36, 0}, kImageType_Bmp},
    {"photoshop", {'8', 'B', 'P', 'S', 0, 1}, kImageType_Photoshop},
    {"gif87a", {'G', 'I', 'F', '8', '7', 'a'}, kImageType_Gif},
    {"gif89a", {'G', 'I', 'F', '8', '9', 'a'}, kImageType_Gif},
    {"flashpix", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, kImageType_FlashPix},
    {"flashpix old", {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0}, kImageType_FlashPix},
};

// Lengthens bytes to size with spaces and never cuts them. At 300 bytes both places for a
// signature, 0 and 128, lie inside the stream, and the filler matches none of the table's rows.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(std::max(bytes.size(), size), 0x20);
  return bytes;
}

TEST(ImageTypeDetection, EverySignatureAtZeroKeepsTheMarker) {
  for (const DetectRow& row : kDetectRows) {
    LDataStream s = ImageIOStream(Padded(row.signature, 300));
    EXPECT_EQ(VekMImporter::GetImageType(s), row.type) << row.name;
    EXPECT_EQ(s.GetMarker(), 0) << row.name;
  }
}

TEST(ImageTypeDetection, EverySignatureBehindA128ByteHeaderLeavesTheMarkerAt128) {
  for (const DetectRow& row : kDetectRows) {
    std::vector<uint8_t> bytes(128, 0x20);
    bytes.insert(bytes.end(), row.signature.begin(), row.signature.end());
    LDataStream s = ImageIOStream(Padded(bytes, 300));
    EXPECT_EQ(VekMImporter::GetImageType(s), row.type) << row.name;
    EXPECT_EQ(s.GetMarker(), 128) << row.name;
  }
}

TEST(ImageTypeDetection, CountsFromTheCallersMarker) {
  std::vector<uint8_t> bytes(10, 0x20);
  bytes.push_back(0xFF);
  bytes.push_back(0xD8);
  LDataStream s = ImageIOStream(Padded(bytes, 64));
  // The signature sits at 10 and the stream ends at 64, so it can only be found by counting from
  // the marker.
  s.SetMarker(10, 1);
  EXPECT_EQ(VekMImporter::GetImageType(s), kImageType_Jpeg);
  EXPECT_EQ(s.GetMarker(), 10);
}

TEST(ImageTypeDetection, UnknownShortAndEmptyStreamsGiveMinusOne) {
  // The five bytes of GIF87 are one short of that signature, while the 600 spaces reach past
  // offset 128 with nothing to match.
  const std::vector<std::vector<uint8_t>> inputs = {{}, {'B'}, {'G', 'I', 'F', '8', '7'}, std::vector<uint8_t>(600, 0x20)};
  for (const auto& input : inputs) {
    LDataStream s = ImageIOStream(input);
    EXPECT_EQ(VekMImporter::GetImageType(s), kImageType_Unknown) << input.size();
    EXPECT_EQ(s.GetMarker(), 0);
  }
}

// A picture has no signature: only a file stream with a version opcode behind the 512-byte
// file header is one; the same bytes in memory are unknown.
TEST(ImageTypeDetection, PictureOnlyFromAFileStream) {
  const std::string dir = ImageIOFolder("detect");
  struct {
    const char* name;
    std::vector<uint8_t> opcode;
    EImageType type;
  } rows[] = {
      {"version 2", {0x00, 0x11, 0x02, 0xFF}, kImageType_Pict},
      {"version 1", {0x11, 0x01, 0x01, 0x00}, kImageType_Pict},
      {"other", {0x00, 0x11, 0x01, 0xFF}, kImageType_Unknown},
  };
  for (const auto& row : rows) {
    // 512 bytes of file header, then the picture's two-byte size and eight-byte frame, put the
    // opcode at 522.
    std::vector<uint8_t> bytes(522, 0);
    bytes.insert(bytes.end(), row.opcode.begin(), row.opcode.end());
    bytes.resize(540, 0);
    const std::string path = dir + "/pict.bin";
    ImageIOWriteFile(path, bytes);
    LFileStream file(path.c_str(), fsRdPerm);
    EXPECT_EQ(VekMImporter::GetImageType(file), row.type) << row.name;
    EXPECT_EQ(file.GetMarker(), 0) << row.name;
    LDataStream memory = ImageIOStream(bytes);
    EXPECT_EQ(VekMImporter::GetImageType(memory), kImageType_Unknown) << row.name;
  }
}

class YieldProbe : public VekMImporter {
 public:
  using VekMImporter::VekMImporter;
  void Execute() override {}
};

TEST(ImporterYield, GoesOnWithoutAReceiverAndPassesTheReceiversAnswer) {
  LDataStream s;
  MemoryCanvas c;
  YieldProbe probe(s, c);
  EXPECT_TRUE(probe.Yield(1, 2));
  RecordingReceiver r;
  // Call 1 gives true and call 2 false. The Yield before SetYieldFunc reached no receiver, so it
  // is not counted.
  r.cancelAt = 2;
  probe.SetYieldFunc(&r, 77);
  EXPECT_TRUE(probe.Yield(3, 9));
  EXPECT_FALSE(probe.Yield(4, 9));
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_EQ(r.calls[0].done, 3);
  EXPECT_EQ(r.calls[0].total, 9);
  EXPECT_EQ(r.calls[0].refCon, 77);
}

}  // namespace
