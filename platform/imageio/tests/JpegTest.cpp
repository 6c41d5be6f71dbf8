/*
 * Checks JPEG reading and writing against the cjpeg and djpeg tools, and with cut, empty, garbage
 * and cancelled runs that need no reference picture. The import tests put file bytes in a memory
 * stream, run the importer into a MemoryCanvas and compare the canvas with what djpeg decodes from
 * the same file. The export tests go the other way: a filled canvas is written by the exporter
 * and, by way of a PPM, by cjpeg, and the two files must agree byte for byte. Outcomes are read as
 * codes through ImageIOCodeOf, where 0 is success.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ImageIOTestSupport.h"
#include "VekMJpeg.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// A memory stream that records the size of every write and can refuse writes.
class PieceStream : public LDataStream {
 public:
  // The size is recorded before the refusal, so a refused write counts in pieces too. With
  // failAfter at 1 the first write passes and the second returns ioErr with a count of 0; at -1
  // nothing is refused.
  OSErr PutBytes(const void* buffer, int32_t& inOutCount) override {
    pieces.push_back(inOutCount);
    if (failAfter >= 0 && int(pieces.size()) > failAfter) {
      inOutCount = 0;
      return ioErr;
    }
    return LDataStream::PutBytes(buffer, inOutCount);
  }
  std::vector<int32_t> pieces;
  int failAfter = -1;
};

ExceptionCode ImportJpeg(const std::vector<uint8_t>& bytes, MemoryCanvas& c, RecordingReceiver* r = nullptr) {
  LDataStream s = ImageIOStream(bytes);
  VekMImporter_Jpeg importer(s, c);
  if (r) importer.SetYieldFunc(r, 4);
  return ImageIOCodeOf([&] { importer.Execute(); });
}

// The pixels of a binary PPM or PGM as red, green, blue.
std::vector<uint8_t> JpegPnmRGB(const std::vector<uint8_t>& pnm) {
  if (pnm.size() < 3 || pnm[0] != 'P') return {};
  const bool grey = pnm[1] == '5';
  // Starts behind the two magic bytes. Each turn skips white space and one word, so three turns
  // pass the width, the height and the largest value.
  size_t at = 2;
  int fields = 0;
  while (fields < 3 && at < pnm.size()) {
    while (at < pnm.size() && std::isspace(pnm[at])) ++at;
    while (at < pnm.size() && !std::isspace(pnm[at])) ++at;
    ++fields;
  }
  // Just one byte separates the header from the pixels. Skipping all white space here would eat
  // pixels whose value happens to be 10 or 32.
  ++at;
  std::vector<uint8_t> out;
  for (; at < pnm.size(); ++at) {
    if (grey) {
      // A grey file has one byte a pixel; it is tripled to match the three bytes that the canvas
      // gives.
      out.insert(out.end(), {pnm[at], pnm[at], pnm[at]});
    } else {
      out.push_back(pnm[at]);
    }
  }
  return out;
}

std::vector<uint8_t> JpegPPM(const MemoryCanvas& c) {
  const std::string header = "P6\n" + std::to_string(c.GetWidth()) + " " + std::to_string(c.GetHeight()) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  const std::vector<uint8_t> rgb = c.RGB();
  out.insert(out.end(), rgb.begin(), rgb.end());
  return out;
}

TEST(JpegImport, CjpegFilesDecodeLikeDjpeg) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "convert");
  const std::string dir = ImageIOFolder("jpeg_import");
  ASSERT_EQ(ImageIORunCommand("convert -seed 2 -size 97x61 plasma:fractal -depth 8 PPM:" + dir + "/src.ppm"), 0);
  struct {
    const char* name;
    const char* options;
  } rows[] = {
      {"grey", "-grayscale"},
      {"420", "-sample 2x2"},
      {"444", "-sample 1x1 -quality 95"},
      {"progressive", "-progressive"},
      {"restarts", "-restart 1"},
  };
  for (const auto& row : rows) {
    const std::string path = dir + "/" + row.name + ".jpg";
    ASSERT_EQ(ImageIORunCommand("cjpeg " + std::string(row.options) + " -outfile " + path + " " + dir + "/src.ppm"), 0)
        << row.name;
    MemoryCanvas c;
    RecordingReceiver r;
    ASSERT_EQ(ImportJpeg(tavrintest::ReadFileBytes(path), c, &r), 0) << row.name;
    EXPECT_EQ(c.RGB(), JpegPnmRGB(ImageIOCaptureBytes("djpeg -pnm " + path))) << row.name;
    ASSERT_FALSE(r.calls.empty());
    EXPECT_EQ(r.calls.back().done, 61) << row.name;
    EXPECT_EQ(r.calls.back().total, 61) << row.name;
  }
}

TEST(JpegImport, CutEmptyAndFourComponentStreams) {
  MemoryCanvas c;
  c.Initialize(300, 200);
  c.Fill(4);
  LDataStream out;
  VekMExporter_Jpeg(c, out, 90).Execute();
  std::vector<uint8_t> file = out.GetBytesVector();
  ASSERT_GT(file.size(), 8192u);
  MemoryCanvas cut;
  // A file that breaks off still imports with code 0 and keeps its full height, while empty input
  // and bytes that are no JPEG give code 1.
  EXPECT_EQ(ImportJpeg(std::vector<uint8_t>(file.begin(), file.begin() + 4096), cut), 0);
  EXPECT_EQ(cut.GetHeight(), 200u);
  MemoryCanvas empty;
  EXPECT_EQ(ImportJpeg({}, empty), 1);
  MemoryCanvas garbage;
  EXPECT_EQ(ImportJpeg(std::vector<uint8_t>(100, 0x41), garbage), 1);
  TAVRIN_REQUIRE_TOOLS("convert");
  const std::string path = ImageIOFolder("jpeg_cmyk") + "/cmyk.jpg";
  ASSERT_EQ(ImageIORunCommand("convert -size 16x8 xc:orange -colorspace CMYK JPEG:" + path), 0);
  MemoryCanvas cmyk;
  EXPECT_EQ(ImportJpeg(tavrintest::ReadFileBytes(path), cmyk), 1);
  // Refused before the canvas got a size.
  EXPECT_EQ(cmyk.initializeCount, 0);
}

TEST(JpegImport, CancelReleasesTheDecoder) {
  MemoryCanvas c;
  c.Initialize(40, 30);
  c.Fill(1);
  LDataStream out;
  VekMExporter_Jpeg(c, out, 75).Execute();
  MemoryCanvas back;
  LDataStream s = ImageIOStream(out.GetBytesVector());
  VekMImporter_Jpeg importer(s, back);
  // Cancel at the third row.
  struct ThirdRow : VekMCallBackReceiver {
    // False asks for the cancel, here when row 3 of 30 is reported.
    bool ReceiveCallBack(int32_t done, int32_t total, int32_t) override { return !(total == 30 && done == 3); }
  } third;
  importer.SetYieldFunc(&third, 0);
  EXPECT_EQ(ImageIOCodeOf([&] { importer.Execute(); }), kPPErrAssert);
}

TEST(JpegExport, ByteIdenticalToCjpeg) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg");
  MemoryCanvas c;
  c.Initialize(83, 45);
  c.Fill(6);
  const std::string dir = ImageIOFolder("jpeg_export");
  ImageIOWriteFile(dir + "/src.ppm", JpegPPM(c));
  struct {
    int quality;
    bool progressive;
  } rows[] = {{75, false}, {30, false}, {100, false}, {100, true}, {60, true}};
  for (const auto& row : rows) {
    PieceStream out;
    VekMExporter_Jpeg exporter(c, out, row.quality);
    exporter.SetProgressive(row.progressive);
    RecordingReceiver r;
    exporter.SetYieldFunc(&r, 0);
    exporter.Execute();
    const std::string cjpeg = "cjpeg -quality " + std::to_string(row.quality) + (row.progressive ? " -progressive" : "") +
                              " " + dir + "/src.ppm";
    EXPECT_EQ(out.GetBytesVector(), ImageIOCaptureBytes(cjpeg)) << cjpeg;
    // One report a row, counted from 1: 45 rows end with done at 45.
    ASSERT_EQ(r.calls.size(), 45u);
    EXPECT_EQ(r.calls.back().done, 45);
    // Every piece but the last is 4096 bytes.
    ASSERT_FALSE(out.pieces.empty());
    for (size_t i = 0; i + 1 < out.pieces.size(); ++i) EXPECT_EQ(out.pieces[i], 4096) << i;
    EXPECT_LE(out.pieces.back(), 4096);
    // A progressive file carries SOF2, a baseline file SOF0.
    const std::vector<uint8_t>& b = out.GetBytesVector();
    bool sof0 = false, sof2 = false;
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      // Inside the coded scan data a 0xFF is followed by a zero or a restart marker, so these
      // pairs do not turn up there by chance.
      sof0 |= b[i] == 0xFF && b[i + 1] == 0xC0;
      sof2 |= b[i] == 0xFF && b[i + 1] == 0xC2;
    }
    EXPECT_EQ(sof2, row.progressive);
    EXPECT_EQ(sof0, !row.progressive);
  }
}

TEST(JpegExport, FailedWriteIsCodeOneAndCancelIsAsrt) {
  MemoryCanvas c;
  c.Initialize(200, 200);
  c.Fill(2);
  PieceStream out;
  // Lets one 4096-byte piece through; the stream keeps it after the second is refused.
  out.failAfter = 1;
  EXPECT_EQ(ImageIOCodeOf([&] { VekMExporter_Jpeg(c, out, 90).Execute(); }), 1);
  EXPECT_EQ(out.GetBytesVector().size(), 4096u);
  LDataStream out2;
  RecordingReceiver r;
  r.cancelAt = 3;
  VekMExporter_Jpeg exporter(c, out2, 90);
  exporter.SetYieldFunc(&r, 0);
  EXPECT_EQ(ImageIOCodeOf([&] { exporter.Execute(); }), kPPErrAssert);
  // The cancelled third report is the last one.
  EXPECT_EQ(r.calls.size(), 3u);
}

}  // namespace
