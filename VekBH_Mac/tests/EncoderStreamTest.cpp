// The encoder's streams: segment orders byte by byte, the layouts, restart intervals,
// progressive scripts, failures, and a grid of formats, scripts, tables, restarts and sizes
// judged by djpeg and jpeginfo against cjpeg's quality.
#include <map>
#include <optional>

#include "EncoderFixture.h"
#include "PhotoFixture.h"
#include "VekBHJCoefReader.h"
#include "VekBHJFDCT.h"
#include "VekBHJSimd.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTools.h"
#include "VekZCRC32.h"
#include "VekZJpegAppContainer.h"
#include "TestSkip.h"

using namespace vekbhenc;

namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

const Segment* FindSegment(const std::vector<Segment>& segs, int32_t marker, int32_t nth = 0) {
  for (const Segment& s : segs) {
    if (s.marker == marker && nth-- == 0) return &s;
  }
  return nullptr;
}

// A storage that refuses every write with its own status.
class RefusingStorage : public VekZStorageMemoryWrite {
 public:
  int16_t Write(const void*, int32_t* count) override {
    *count = 0;
    return -10650;
  }
};

TEST(EncoderSegments, JfifQuality75Format0) {
  std::vector<uint8_t> s = EncodePicture(Pattern(16, 16), EncodeOptions{});
  ASSERT_FALSE(s.empty());
  const std::vector<Segment> segs = Segments(s);
  EXPECT_EQ(Markers(s), (std::vector<int32_t>{0xD8, 0xE0, 0xFE, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
  // The fixture's bitmaps say 96 dots per inch.
  EXPECT_EQ(segs[1].payload, Bytes({'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 96, 0, 96, 0, 0}));
  EXPECT_EQ(std::string(segs[2].payload.begin(), segs[2].payload.end()), "VEK JpegLibrary");
  ASSERT_EQ(segs[3].payload.size(), 65u);
  EXPECT_EQ(segs[3].payload[0], 0);
  EXPECT_EQ(segs[4].payload[0], 1);
  // Quality 75: K.1's 16 becomes 8, K.2's 17 becomes 9.
  EXPECT_EQ(segs[3].payload[1], 8);
  EXPECT_EQ(segs[4].payload[1], 9);
  EXPECT_EQ(segs[5].payload, Bytes({8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_EQ(segs[6].payload[0], 0x00);
  EXPECT_EQ(segs[7].payload[0], 0x10);
  EXPECT_EQ(segs[8].payload[0], 0x01);
  EXPECT_EQ(segs[9].payload[0], 0x11);
  EXPECT_EQ(segs[10].payload, Bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST(EncoderSegments, StandardTablesAreAnnexK) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  // cjpeg writes the Annex K tables unless asked to optimise.
  const std::string ppm = vekbhtest::WorkFolder() + "/annexk.ppm";
  vekbhtest::Picture p = Pattern(16, 16);
  std::string header = "P6\n16 16\n255\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  file.insert(file.end(), p.pixels.begin(), p.pixels.end());
  vekbhtest::WriteFile(ppm, file);
  const std::vector<uint8_t> theirs = vekbhtest::Cjpeg(ppm, "-baseline -quality 75");
  ASSERT_FALSE(theirs.empty());
  std::map<int, std::vector<uint8_t>> want;
  for (const Segment& g : Segments(theirs)) {
    if (g.marker == 0xC4) want[g.payload[0]] = g.payload;
  }
  const std::vector<Segment> ours = Segments(EncodePicture(p, EncodeOptions{}));
  int seen = 0;
  for (const Segment& g : ours) {
    if (g.marker != 0xC4) continue;
    ++seen;
    EXPECT_EQ(g.payload, want[g.payload[0]]) << "table class and index " << int{g.payload[0]};
  }
  EXPECT_EQ(seen, 4);
}

TEST(EncoderSegments, Format16WithoutContainerIsExif) {
  EncodeOptions o;
  o.format = VekBHJPEGEncoder::FORMAT_EXIF_420;
  std::vector<uint8_t> s = EncodePicture(Pattern(16, 16), o);
  EXPECT_EQ(Markers(s), (std::vector<int32_t>{0xD8, 0xE1, 0xDB, 0xC4, 0xC0, 0xDA, 0xD9}));
  const std::vector<Segment> segs = Segments(s);
  EXPECT_EQ(std::vector<uint8_t>(segs[1].payload.begin(), segs[1].payload.begin() + 6), Bytes({'E', 'x', 'i', 'f', 0, 0}));
  EXPECT_EQ(segs[2].payload.size(), 130u);
  EXPECT_EQ(segs[2].payload[65], 1);
  // Four tables, each a class-and-index byte, 16 counts and its symbols.
  EXPECT_EQ(segs[3].payload.size(), size_t{4 * 17 + 12 + 12 + 162 + 162});
}

TEST(EncoderSegments, FrameComponentsByFormat) {
  struct Row {
    VekBHJPEGEncoder::JPEG_FORMAT format;
    std::vector<uint8_t> components;
  };
  const Row rows[] = {
      {VekBHJPEGEncoder::FORMAT_JFIF_420, Bytes({1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})},
      {VekBHJPEGEncoder::FORMAT_JFIF_422, Bytes({1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1})},
      {VekBHJPEGEncoder::FORMAT_JFIF_444, Bytes({1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1})},
  };
  for (const Row& r : rows) {
    EncodeOptions o;
    o.format = r.format;
    const std::vector<Segment> segs = Segments(EncodePicture(Pattern(24, 20), o));
    const Segment* sof = FindSegment(segs, 0xC0);
    ASSERT_NE(sof, nullptr) << r.format;
    EXPECT_EQ(std::vector<uint8_t>(sof->payload.begin() + 6, sof->payload.end()), r.components) << r.format;
  }
}

TEST(EncoderSegments, ScanType4WritesTenScansAndTheirTables) {
  EncodeOptions o;
  o.scanType = 4;
  const std::vector<uint8_t> s = EncodePicture(Pattern(40, 24), o);
  const std::vector<Segment> segs = Segments(s);
  ASSERT_NE(FindSegment(segs, 0xC2), nullptr);
  EXPECT_EQ(FindSegment(segs, 0xC0), nullptr);
  // The table classes written in front of each scan.
  std::vector<std::vector<int>> tablesBefore(1);
  std::vector<std::vector<uint8_t>> sos;
  for (const Segment& g : segs) {
    if (g.marker == 0xC4) tablesBefore.back().push_back(g.payload[0]);
    if (g.marker == 0xDA) {
      sos.push_back(g.payload);
      tablesBefore.emplace_back();
    }
  }
  ASSERT_EQ(sos.size(), 10u);
  EXPECT_EQ(tablesBefore[0], (std::vector<int>{0x00, 0x01}));  // DC first scan: DC tables only
  EXPECT_EQ(sos[5], Bytes({1, 1, 0x00, 1, 63, 0x21}));          // (1, 63, 2, 1) of Y
  EXPECT_EQ(tablesBefore[5], (std::vector<int>{0x10}));        // no DC table
  EXPECT_EQ(sos[6], Bytes({3, 1, 0x00, 2, 0x10, 3, 0x10, 0, 0, 0x10}));
  EXPECT_TRUE(tablesBefore[6].empty());  // DC refinement: no tables
}

TEST(EncoderSegments, RestartEveryMcuRow) {
  EncodeOptions o;
  o.restartRows = 1;
  const std::vector<uint8_t> s = EncodePicture(Pattern(32, 32), o);
  const std::vector<Segment> segs = Segments(s);
  const Segment* dri = FindSegment(segs, 0xDD);
  ASSERT_NE(dri, nullptr);
  EXPECT_EQ(dri->payload, Bytes({0, 2}));
  const std::vector<int32_t> m = Markers(s);
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(std::vector<int32_t>(m.end() - 4, m.end()), (std::vector<int32_t>{0xDA, 0xD0, 0xD1, 0xD9}));
}

TEST(EncoderSegments, Quality5KeepsEightBitTables) {
  EncodeOptions o;
  o.quality = 5;
  const std::vector<Segment> segs = Segments(EncodePicture(Pattern(16, 16), o));
  int tables = 0;
  for (const Segment& g : segs) {
    if (g.marker != 0xDB) continue;
    ++tables;
    EXPECT_EQ(g.payload.size(), 65u);
    EXPECT_EQ(g.payload[0] & 0xF0, 0);
    EXPECT_EQ(g.payload[64], 255);  // K.2's 99 x 10 capped
  }
  EXPECT_EQ(tables, 2);
  EXPECT_NE(FindSegment(segs, 0xC0), nullptr);
}

TEST(EncoderSegments, BareLayout) {
  EncodeOptions o;
  o.format = VekBHJPEGEncoder::FORMAT_BARE_422;
  EXPECT_EQ(Markers(EncodePicture(Pattern(16, 16), o)), (std::vector<int32_t>{0xD8, 0xDB, 0xC4, 0xC0, 0xDA, 0xD9}));
}

// The bare layout declares its restart interval: restart markers without DRI are refused by
// every decoder.
TEST(EncoderSegments, BareLayoutWithRestartsWritesItsInterval) {
  EncodeOptions o;
  o.format = VekBHJPEGEncoder::FORMAT_BARE_422;
  o.restartRows = 1;
  const std::vector<uint8_t> s = EncodePicture(Pattern(48, 40), o);
  const std::vector<int32_t> m = Markers(s);
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(m.begin(), m.begin() + 3), (std::vector<int32_t>{0xD8, 0xDD, 0xDB}));
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const ToolRun r = RunOnStream(s, "djpeg -ppm");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(EncoderFailures, RefusedSettingsWriteNothing) {
  struct Row {
    const char* what;
    int32_t format;
    int32_t scanType;
    int32_t restartRows;
    int32_t quality;
    int16_t status;
  };
  const Row rows[] = {
      {"format 3", 3, 1, 0, 75, -1001},
      {"format 64", 64, 2, 0, 75, -1001},
      {"scan type 3", 0, 3, 0, 75, -1001},
      {"scan type 0", 0, 0, 0, 75, -1001},
      {"negative restart rows", 0, 1, -1, 75, -1001},
      {"restart interval past 16 bits", 0, 1, 70000, 75, -1001},
  };
  for (const Row& r : rows) {
    VekZDIB dib;
    FillDIB(&dib, Pattern(16, 16));
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite storage;
    ASSERT_TRUE(writer.Open(&storage));
    VekBHJpegQuality q;
    q.SetQualityValue(r.quality);
    EXPECT_FALSE(writer.Compress2(q, r.scanType, true, r.restartRows,
                                  static_cast<VekBHJPEGEncoder::JPEG_FORMAT>(r.format), nullptr, nullptr, true, true))
        << r.what;
    EXPECT_EQ(writer.GetStatus(), r.status) << r.what;
    EXPECT_EQ(storage.GetLength(), 0) << r.what;
  }
}

TEST(EncoderFailures, QualityRecordThumbnailAndStorage) {
  VekZDIB dib;
  FillDIB(&dib, Pattern(16, 16));
  {
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite storage;
    writer.Open(&storage);
    VEKBHJQUALITY q{};
    q.mode = 3;
    EXPECT_FALSE(writer.Compress2(q, 1, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, true));
    EXPECT_EQ(writer.GetStatus(), -1001);
    VekZBuffer<uint8_t> thumb;
    thumb.Alloc(64001);
    q.mode = 1;
    q.quality = 75;
    EXPECT_FALSE(writer.Compress2(q, 1, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, &thumb, true, true));
    EXPECT_EQ(writer.GetStatus(), -1000);
    EXPECT_EQ(storage.GetLength(), 0);
  }
  {
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VekBHJpegWriteStorage writer(reader);
    RefusingStorage storage;
    writer.Open(&storage);
    VekBHJpegQuality q;
    q.SetQualityValue(75);
    EXPECT_FALSE(writer.Compress2(q, 1, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, true));
    EXPECT_EQ(writer.GetStatus(), -10650);
  }
}

// A picture no frame can hold is refused before anything is written: a SOF keeps 16 bits of
// each size, and an empty picture has no MCU.
TEST(EncoderFailures, PicturesNoFrameCanHold) {
  struct Row {
    int32_t width, height;
  };
  for (const Row r : {Row{70000, 2}, Row{3, 65536}}) {
    VekZDIB dib;
    ASSERT_TRUE(dib.Create(r.width, -r.height, 24));
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite storage;
    writer.Open(&storage);
    VekBHJpegQuality q;
    q.SetQualityValue(75);
    EXPECT_FALSE(writer.Compress2(q, 1, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, true))
        << r.width << "x" << r.height;
    EXPECT_EQ(writer.GetStatus(), -1);
    EXPECT_EQ(storage.GetLength(), 0);
  }
}

// Writing later answers what writing answered.
TEST(EncoderFailures, WriteJpegImageReportsAFailedWrite) {
  VekZDIB dib;
  FillDIB(&dib, Pattern(16, 16));
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  EXPECT_FALSE(writer.WriteJPEGImage());  // nothing prepared
  RefusingStorage storage;
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(75);
  ASSERT_TRUE(writer.Compress2(q, 2, false, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, false));
  EXPECT_FALSE(writer.WriteJPEGImage());
  EXPECT_EQ(writer.GetStatus(), -10650);
}

// Cancelling while the coefficients are computed writes nothing; cancelling in a scan
// leaves a stream ended with EOI and answers false.
class CancellingWriter : public VekBHJpegWriteStorage {
 public:
  CancellingWriter(VekBHJImageReader& reader, int32_t stopAt) : VekBHJpegWriteStorage(reader), m_stopAt(stopAt) {}
  bool ReportProgression(int32_t step) override {
    m_steps.push_back(step);
    return static_cast<int32_t>(m_steps.size()) < m_stopAt;
  }
  int32_t m_stopAt;
  std::vector<int32_t> m_steps;
};

// A quality-75 4:2:0 encode of the 160 x 160 pattern with fixed tables, cancelled at progress
// step stopAt (computed as the scan reaches each row when oneRound): the answer, the stream
// and the progress steps.
struct CancelledEncode {
  bool ok = false;
  std::vector<uint8_t> stream;
  std::vector<int32_t> steps;
};
CancelledEncode EncodeCancelledAt(int32_t stopAt, bool oneRound) {
  VekZDIB dib;
  FillDIB(&dib, Pattern(160, 160));
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  CancellingWriter writer(reader, stopAt);
  VekZStorageMemoryWrite storage;
  writer.Open(&storage);
  VekBHJpegQuality q;
  q.SetQualityValue(75);
  CancelledEncode r;
  r.ok = writer.Compress2(q, 1, true, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, true, oneRound);
  r.stream = StorageBytes(storage);
  r.steps = writer.m_steps;
  return r;
}

TEST(EncoderFailures, CancelByProgress) {
  // 600 blocks and two passes of 100 MCUs: progress values 1..15 while computing, 16..20
  // while writing.
  for (int32_t stopAt : {1, 19}) {
    const CancelledEncode writer = EncodeCancelledAt(stopAt, false);
    EXPECT_FALSE(writer.ok);
    const std::vector<uint8_t>& s = writer.stream;
    if (stopAt == 1) {
      EXPECT_TRUE(s.empty());
    } else {
      ASSERT_GE(s.size(), 2u);
      EXPECT_EQ(s[s.size() - 2], 0xFF);
      EXPECT_EQ(s.back(), 0xD9);
    }
    for (size_t i = 1; i < writer.steps.size(); ++i) EXPECT_GT(writer.steps[i], writer.steps[i - 1]);
  }
}

// With fixed tables a sequential scan computes each row of MCUs as it writes it: a cancel
// at any step leaves a stream ended with EOI and answers false, the steps rising as before
// (600 blocks and 100 MCUs: 20 values).
TEST(EncoderFailures, CancelWhileWritingRowByRow) {
  for (int32_t stopAt : {1, 7, 19, 100}) {
    const CancelledEncode writer = EncodeCancelledAt(stopAt, true);
    EXPECT_EQ(writer.ok, stopAt > 20) << stopAt;
    const std::vector<uint8_t>& s = writer.stream;
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], 0xFF);
    EXPECT_EQ(s.back(), 0xD9);
    ASSERT_FALSE(writer.steps.empty());
    EXPECT_EQ(writer.steps.back(), std::min(stopAt, 20));
    for (size_t i = 1; i < writer.steps.size(); ++i) EXPECT_EQ(writer.steps[i], writer.steps[i - 1] + 1);
  }
}

// The flat blocks found a block row at a time (VekBHJCoefReadBuffer::s_bFlatMasks) against each
// block tested in turn and against every block transformed: the same stream and the same
// progress values, also for an encode cancelled part way, over a picture whose flat cells (of
// a few colours, runs of one to five cells between noise) make runs of every length between
// flat blocks; every sampling, one scan and several, fixed and counted tables.
TEST(EncoderRows, FlatMasksKeepTheStreamAndTheProgress) {
  using F = VekBHJPEGEncoder;
  const F::JPEG_FORMAT formats[] = {F::FORMAT_JFIF_420, F::FORMAT_JFIF_422, F::FORMAT_JFIF_444};
  Picture p = Pattern(1040, 48, 3);
  for (int32_t cx = 0; cx * 16 < p.width; ++cx) {
    if ((cx * 7) % 6 >= 3) continue;  // runs of noise cells between the flat ones
    const uint8_t colour[3] = {static_cast<uint8_t>(cx % 3 * 100), 60, static_cast<uint8_t>(cx % 2 * 200)};
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = cx * 16; x < std::min(p.width, cx * 16 + 16); ++x)
        if ((y / 16 + cx) % 4 != 0) std::memcpy(&p.pixels[(static_cast<size_t>(y) * p.width + x) * 3], colour, 3);
  }
  VekZDIB dib;
  FillDIB(&dib, p);
  struct Restore {
    ~Restore() {
      VekBHJCoefReadBuffer::s_bFlatBlocks = true;
      VekBHJCoefReadBuffer::s_bFlatMasks = true;
    }
  } restore;
  int32_t cases = 0;
  for (F::JPEG_FORMAT format : formats) {
    for (int32_t scanType : {1, 4}) {
      for (bool standard : {true, false}) {
        for (int32_t stopAt : {1 << 30, 11}) {
          CancelledEncode forms[3];
          for (int32_t form = 0; form < 3; ++form) {
            VekBHJCoefReadBuffer::s_bFlatBlocks = form != 2;
            VekBHJCoefReadBuffer::s_bFlatMasks = form == 0;
            VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
            CancellingWriter writer(reader, stopAt);
            VekZStorageMemoryWrite storage;
            writer.Open(&storage);
            VekBHJpegQuality q;
            q.SetQualityValue(85);
            CancelledEncode& r = forms[form];
            r.ok = writer.Compress2(q, scanType, true, 0, format, nullptr, nullptr, true, standard);
            writer.Close();
            r.stream = StorageBytes(storage);
            r.steps = writer.m_steps;
          }
          const std::string what = "format " + std::to_string(format) + " scans " + std::to_string(scanType) +
                                   (standard ? " fixed" : " counted") + " tables, stop at " + std::to_string(stopAt);
          ASSERT_FALSE(forms[0].steps.empty()) << what;
          if (stopAt > 11) {
            ASSERT_TRUE(forms[0].ok) << what;
            ASSERT_GE(forms[0].stream.size(), 2u) << what;
          }
          for (int32_t form = 1; form < 3; ++form) {
            EXPECT_EQ(forms[0].ok, forms[form].ok) << what << " form " << form;
            EXPECT_TRUE(tavrintest::WithoutWrittenTimes(forms[0].stream) ==
                        tavrintest::WithoutWrittenTimes(forms[form].stream))
                << what << " form " << form;
            EXPECT_EQ(forms[0].steps, forms[form].steps) << what << " form " << form;
          }
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 3 * 2 * 2 * 2);
}

// The scans' counted walk (VekBHJPEGEncoder::s_bCountedWalk) against the former one, which
// divides for each block and unit: the same stream and the same progress values, for every
// sampling, one and several scans (the progressive ones single-component), restarts, fixed
// and counted tables, pictures of one pixel, odd sizes and several MCU rows, and a walk
// cancelled part way (fixed tables: the rows computed as the scan reaches them).
TEST(EncoderRows, CountedWalkEqualsTheFormerWalk) {
  using F = VekBHJPEGEncoder;
  const F::JPEG_FORMAT formats[] = {F::FORMAT_JFIF_420, F::FORMAT_JFIF_422, F::FORMAT_JFIF_444, F::FORMAT_EXIF_422};
  const int32_t sizes[][2] = {{1, 1}, {17, 33}, {67, 45}, {160, 96}};
  int32_t cases = 0;
  for (size_t f = 0; f < 4; ++f) {
    for (int32_t scanType : {1, 2, 4}) {
      for (bool standard : {true, false}) {
        const auto& size = sizes[(f + static_cast<size_t>(scanType)) % 4];
        const int32_t restartRows = (scanType + static_cast<int32_t>(f)) % 3;
        for (int32_t stopAt : {1 << 30, 7}) {
          const Picture p = Pattern(size[0], size[1], static_cast<uint32_t>(f * 5 + scanType));
          VekZDIB dib;
          FillDIB(&dib, p);
          CancelledEncode both[2];
          for (bool counted : {true, false}) {
            const bool was = F::s_bCountedWalk;
            F::s_bCountedWalk = counted;
            VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
            CancellingWriter writer(reader, stopAt);
            VekZStorageMemoryWrite storage;
            writer.Open(&storage);
            VekBHJpegQuality q;
            q.SetQualityValue(80);
            CancelledEncode& r = both[counted ? 0 : 1];
            r.ok = writer.Compress2(q, scanType, true, restartRows, formats[f], nullptr, nullptr, true, standard);
            writer.Close();
            r.stream = StorageBytes(storage);
            r.steps = writer.m_steps;
            F::s_bCountedWalk = was;
          }
          const std::string what = "format " + std::to_string(formats[f]) + " scans " + std::to_string(scanType) +
                                   (standard ? " fixed" : " counted") + " tables, restarts " +
                                   std::to_string(restartRows) + ", " + std::to_string(size[0]) + " x " +
                                   std::to_string(size[1]) + ", stop at " + std::to_string(stopAt);
          EXPECT_EQ(both[0].ok, both[1].ok) << what;
          EXPECT_EQ(both[0].ok, static_cast<int32_t>(both[0].steps.size()) < stopAt) << what;
          if (stopAt > 7) {
            ASSERT_GE(both[0].stream.size(), 2u) << what;
          }
          EXPECT_TRUE(tavrintest::WithoutWrittenTimes(both[0].stream) == tavrintest::WithoutWrittenTimes(both[1].stream)) << what;
          EXPECT_EQ(both[0].steps, both[1].steps) << what;
          EXPECT_FALSE(both[0].steps.empty()) << what;
          ++cases;
        }
      }
    }
  }
  EXPECT_EQ(cases, 4 * 3 * 2 * 2);
  // The scan written as the rows come, one or several MCU rows a call, with restarts.
  for (size_t f = 0; f < 4; ++f) {
    for (int32_t band : {1, 3}) {
      const Picture p = Pattern(83, 77, static_cast<uint32_t>(f + 11));
      VekZDIB dib;
      FillDIB(&dib, p);
      std::vector<uint8_t> scans[2];
      for (bool counted : {true, false}) {
        const bool was = F::s_bCountedWalk;
        F::s_bCountedWalk = counted;
        VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
        VekBHJpegWriteStorage writer(reader);
        VekZStorageMemoryWrite scan;
        ASSERT_TRUE(writer.Open(&scan));
        VekBHJpegQuality q;
        q.SetQualityValue(85);
        ASSERT_TRUE(writer.BeginRows(q, band == 1 ? 2 : 0, formats[f], true));
        for (int32_t row = 0; row < writer.McuRows(); row += band)
          ASSERT_TRUE(writer.WriteRows(std::min(band, writer.McuRows() - row)));
        ASSERT_TRUE(writer.EndRows());
        writer.Close();
        scans[counted ? 0 : 1] = StorageBytes(scan);
        F::s_bCountedWalk = was;
      }
      ASSERT_GT(scans[0].size(), 100u);
      EXPECT_TRUE(tavrintest::WithoutWrittenTimes(scans[0]) == tavrintest::WithoutWrittenTimes(scans[1])) << "rows as they come, format " << formats[f] << " band " << band;
    }
  }
}

// Resolutions: horizontal in xDensity, the JFIF X density and the Exif XResolution.
TEST(EncoderSegments, UnequalResolutionsKeepTheirDirection) {
  VekZDIB dib;
  FillDIB(&dib, Pattern(16, 16));
  dib.GetHeader()->bmiHeader.biXPelsPerMeter = 11811;  // 300 dpi
  dib.GetHeader()->bmiHeader.biYPelsPerMeter = 3937;   // 100 dpi
  for (auto format : {VekBHJPEGEncoder::FORMAT_JFIF_420, VekBHJPEGEncoder::FORMAT_EXIF_420}) {
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VEKBHJIMAGEINFO info{};
    reader.GetImageInfo(&info);
    EXPECT_EQ(info.xDensity, 300);
    EXPECT_EQ(info.yDensity, 100);
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite storage;
    writer.Open(&storage);
    VekBHJpegQuality q;
    q.SetQualityValue(75);
    ASSERT_TRUE(writer.Compress2(q, 1, true, 0, format, nullptr, nullptr, true, true));
    const std::vector<uint8_t> s = StorageBytes(storage);
    if (format == VekBHJPEGEncoder::FORMAT_JFIF_420) {
      const std::vector<Segment> segs = Segments(s);
      const Segment* app0 = FindSegment(segs, 0xE0);
      ASSERT_NE(app0, nullptr);
      EXPECT_EQ(std::vector<uint8_t>(app0->payload.begin() + 8, app0->payload.begin() + 12), Bytes({1, 44, 0, 100}));
    } else if (tavrintest::HasTool("exiftool")) {
      const ToolRun r = RunOnStream(s, "exiftool -s -s -s -XResolution -YResolution");
      EXPECT_EQ(r.out, "300\n100\n");
    }
    // Our decoder reads them back the same way.
    VekZStorageMemBrowse browse(s.data(), static_cast<uint32_t>(s.size()));
    VekBHJpegReadStorage decoder;
    VEKBHJIMAGEINFO back{};
    ASSERT_TRUE(decoder.Open(&browse, 1) && decoder.GetImageInfo(&back, false));
    EXPECT_EQ(back.xDensity, 300);
    EXPECT_EQ(back.yDensity, 100);
  }
  TAVRIN_REQUIRE_TOOLS("exiftool");
}

TEST(EncoderTools, CommentAndExifAreValid) {
  TAVRIN_REQUIRE_TOOLS("rdjpgcom", "exiftool");
  EXPECT_EQ(RunOnStream(EncodePicture(Pattern(20, 20), EncodeOptions{}), "rdjpgcom").out, "VEK JpegLibrary\n");
  // A small complete JPEG as thumbnail, in the JFXX segment and in IFD1.
  EncodeOptions t;
  t.format = VekBHJPEGEncoder::FORMAT_BARE_422;
  const std::vector<uint8_t> thumbBytes = EncodePicture(Pattern(16, 12, 3), t);
  VekZBuffer<uint8_t> thumb;
  std::memcpy(thumb.Alloc(static_cast<int32_t>(thumbBytes.size())), thumbBytes.data(), thumbBytes.size());
  for (auto format : {VekBHJPEGEncoder::FORMAT_EXIF_422, VekBHJPEGEncoder::FORMAT_EXIF_420,
                      VekBHJPEGEncoder::FORMAT_EXIF_444, VekBHJPEGEncoder::FORMAT_JFIF_420}) {
    EncodeOptions o;
    o.format = format;
    o.thumbnail = &thumb;
    const std::vector<uint8_t> s = EncodePicture(Pattern(64, 48), o);
    ASSERT_FALSE(s.empty());
    if (format != VekBHJPEGEncoder::FORMAT_JFIF_420) {
      const ToolRun v = RunOnStream(s, "exiftool -validate -warning -a -s -s -s");
      EXPECT_EQ(v.out, "OK\n") << "format " << format << ": " << v.out;
    }
    const ToolRun r = RunOnStream(s, "exiftool -b -ThumbnailImage");
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.end()), thumbBytes) << "format " << format;
  }
}

// The grid: every variant of a format decodes to the same pixels, djpeg and jpeginfo find
// nothing to complain about, and the quality is cjpeg's less 1.5 dB at most. A case for
// each format, so that their hundreds of tool runs spread over the program's shards.
struct GridFormat {
  VekBHJPEGEncoder::JPEG_FORMAT format;
  const char* sample;
  const char* name;
};

class EncoderGridVariants : public ::testing::TestWithParam<GridFormat> {};

TEST_P(EncoderGridVariants, ToolsAcceptEveryVariant) {
  VEKBH_REQUIRE_TOOLS();
  TAVRIN_REQUIRE_TOOLS("jpeginfo");
  const GridFormat& f = GetParam();
  const int32_t sizes[][2] = {{1, 1}, {17, 15}, {vekbhtest::kPhotoWidth, vekbhtest::kPhotoHeight}};
  for (const auto& size : sizes) {
    const std::string ppm = vekbhtest::PlasmaOrPhotoPPM(11, size[0], size[1]);
    const Picture source = vekbhtest::ParsePNM(vekbhtest::ReadFile(ppm));
    ASSERT_EQ(source.width, size[0]);
    const Picture theirs = vekbhtest::Djpeg(vekbhtest::Cjpeg(ppm, std::string("-quality 75 -sample ") + f.sample), "-ppm");
    const double floor = vekbhtest::Compare(theirs, source).psnr - 1.5;
    Picture first;
    for (int32_t scanType : {1, 2, 4}) {
      for (bool standard : {true, false}) {
        for (int32_t restartRows : {0, 1}) {
          EncodeOptions o;
          o.format = f.format;
          o.scanType = scanType;
          o.standardTables = standard;
          o.restartRows = restartRows;
          const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " format " +
                                   std::to_string(f.format) + " scan " + std::to_string(scanType) +
                                   (standard ? " standard" : " optimised") + " restart " + std::to_string(restartRows);
          const std::vector<uint8_t> s = EncodePicture(source, o);
          ASSERT_FALSE(s.empty()) << what;
          const ToolRun d = RunOnStream(s, "djpeg -ppm");
          EXPECT_EQ(d.status, 0) << what;
          EXPECT_EQ(d.err, "") << what;
          const ToolRun j = RunOnStream(s, "jpeginfo -c");
          EXPECT_EQ(j.status, 0) << what;
          EXPECT_EQ(j.out.substr(j.out.find_last_not_of(" \n") - 1, 2), "OK") << what << ": " << j.out;
          const Picture ours = vekbhtest::ParsePNM(std::vector<uint8_t>(d.out.begin(), d.out.end()));
          if (first.pixels.empty()) {
            first = ours;
            std::printf("PSNR %s: %.2f dB, cjpeg %.2f dB\n", what.c_str(), vekbhtest::Compare(ours, source).psnr,
                        floor + 1.5);
            EXPECT_GE(vekbhtest::Compare(ours, source).psnr, floor) << what;
          } else {
            EXPECT_EQ(ours.pixels, first.pixels) << what;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EncoderGridVariants,
                         ::testing::Values(GridFormat{VekBHJPEGEncoder::FORMAT_JFIF_420, "2x2", "jfif420"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_JFIF_422, "2x1", "jfif422"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_JFIF_444, "1x1", "jfif444"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_EXIF_422, "2x1", "exif422"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_BARE_422, "2x1", "bare422"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_EXIF_420, "2x2", "exif420"},
                                           GridFormat{VekBHJPEGEncoder::FORMAT_EXIF_444, "1x1", "exif444"}),
                         [](const ::testing::TestParamInfo<GridFormat>& info) { return std::string(info.param.name); });

// The three JFIF layouts with cjpeg's -sample for each.
struct JfifFormat {
  VekBHJPEGEncoder::JPEG_FORMAT format;
  const char* sample;
};
const JfifFormat kJfifFormats[] = {{VekBHJPEGEncoder::FORMAT_JFIF_420, "2x2"},
                                   {VekBHJPEGEncoder::FORMAT_JFIF_422, "2x1"},
                                   {VekBHJPEGEncoder::FORMAT_JFIF_444, "1x1"}};

// With the default quantiser and the dividing one the encoder loses no more than cjpeg at
// any size: the readers' edge padding, the chroma averaging and the colour conversion cost
// nothing against it.
TEST(EncoderGrid, RoundingQuantisersMatchCjpegAtEverySize) {
  VEKBH_REQUIRE_TOOLS();
  const int32_t sizes[][2] = {{1, 1}, {2, 3}, {17, 15}, {9, 33}, {vekbhtest::kPhotoWidth, vekbhtest::kPhotoHeight}};
  for (const auto& size : sizes) {
    const std::string ppm = vekbhtest::PlasmaOrPhotoPPM(11, size[0], size[1]);
    const Picture source = vekbhtest::ParsePNM(vekbhtest::ReadFile(ppm));
    ASSERT_EQ(source.width, size[0]);
    for (const JfifFormat& f : kJfifFormats) {
      const std::string what = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " " + f.sample;
      const Picture theirs = vekbhtest::Djpeg(vekbhtest::Cjpeg(ppm, std::string("-quality 75 -sample ") + f.sample), "-ppm");
      const double cjpeg = vekbhtest::Compare(theirs, source).psnr;
      for (int32_t mode : {0, 1}) {
        EncodeOptions o;
        o.format = f.format;
        std::vector<uint8_t> s;
        {
          QuantiserGuard quantiser(mode);
          s = EncodePicture(source, o);
        }
        ASSERT_FALSE(s.empty()) << what << " quantiser " << mode;
        const Picture ours = vekbhtest::Djpeg(s, "-ppm");
        const double psnr = vekbhtest::Compare(ours, source).psnr;
        std::printf("PSNR quantiser %d %s: %.2f dB, cjpeg %.2f dB\n", mode, what.c_str(), psnr, cjpeg);
        EXPECT_GE(psnr, cjpeg - 0.25) << what << " quantiser " << mode;
      }
    }
  }
}

// A natural-looking generated picture: plasma gradients with Gaussian noise over them, the
// texture of a photograph's fine detail (cached by its arguments).
std::string NoisyPlasmaPPM(int32_t seed, int32_t w, int32_t h) {
  const std::string path = vekbhtest::WorkFolder() + "/noisy-plasma-" + std::to_string(seed) + "-" +
                           std::to_string(w) + "x" + std::to_string(h) + ".ppm";
  if (!std::filesystem::exists(path)) {
    vekbhtest::Run("convert -seed " + std::to_string(seed) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                   " plasma:fractal +noise Gaussian -depth 8 ppm:" + path + " 2>/dev/null");
  }
  return path;
}

// At equal quantisation tables (the DQT segments compared byte for byte) and equal chroma
// sampling the encoder loses no more than cjpeg: the default quantiser and the two others,
// through either reader, give a PSNR within 0.05 dB of cjpeg's, and every channel within
// 0.1 dB. A quantiser that truncated toward zero would leave every coefficient's error
// between 0 and a whole quantum instead of within half a one: smaller files, and 3 to 4 dB
// lost at quality 90.
void ExpectCjpegQualityAtEqualTables(const std::string& ppm) {
  const Picture source = vekbhtest::ParsePNM(vekbhtest::ReadFile(ppm));
  ASSERT_GT(source.width, 0) << ppm;
  const auto tables = [](const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> all;
    for (const Segment& g : Segments(jpeg)) {
      if (g.marker == 0xDB) all.insert(all.end(), g.payload.begin(), g.payload.end());
    }
    return all;
  };
  // The sampling factors of the frame's components.
  const auto sampling = [](const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> factors;
    for (const Segment& g : Segments(jpeg)) {
      if ((g.marker == 0xC0 || g.marker == 0xC1 || g.marker == 0xC2) && g.payload.size() >= 6) {
        for (size_t i = 6; i + 1 < g.payload.size(); i += 3) factors.push_back(g.payload[i + 1]);
      }
    }
    return factors;
  };
  vekbhtest::TiledStore store;
  VekZTccb* tiles = store.New();
  ASSERT_NE(tiles, nullptr);
  PutPicture(tiles, source);
  for (const JfifFormat& f : kJfifFormats) {
    const std::vector<uint8_t> reference = vekbhtest::Cjpeg(ppm, std::string("-quality 90 -optimize -sample ") + f.sample);
    ASSERT_FALSE(reference.empty()) << f.sample;
    const vekbhtest::Difference cjpeg = vekbhtest::Compare(vekbhtest::Djpeg(reference, "-ppm"), source);
    ASSERT_TRUE(cjpeg.sameSize) << f.sample;
    // -1: the encoder's default, whatever it is; then the two others by name.
    for (int32_t mode : {-1, 1, 2}) {
      for (bool tiled : {false, true}) {
        const std::string what = std::string(f.sample) +
                                 (mode < 0 ? " default quantiser" : " quantiser " + std::to_string(mode)) +
                                 (tiled ? " tiled reader" : " bitmap reader");
        std::vector<uint8_t> s;
        {
          std::optional<QuantiserGuard> quantiser;
          if (mode >= 0) quantiser.emplace(mode);
          if (tiled) {
            VekZStorageMemoryWrite storage;
            ASSERT_EQ(VekBHJpegTools::StoreJpeg(tiles, storage, 90, f.format, nullptr, nullptr, 1, 0, true, false), 0)
                << what;
            s = StorageBytes(storage);
          } else {
            EncodeOptions o;
            o.quality = 90;
            o.format = f.format;
            o.standardTables = false;
            s = EncodePicture(source, o);
            // The chroma reduced by the reader as it converts, or by the coefficient reader
            // from whole rows: the same bytes.
            VekBHJCoefReadBuffer::s_bHalvedRows = false;
            const std::vector<uint8_t> former = EncodePicture(source, o);
            VekBHJCoefReadBuffer::s_bHalvedRows = true;
            EXPECT_TRUE(tavrintest::WithoutWrittenTimes(former) == tavrintest::WithoutWrittenTimes(s)) << what << " rows reduced by the coefficient reader";
            // The Huffman coder's zigzag terms gathered one by one: the same bytes.
            VekBHJHuffmanEncoder::s_bVectorZigzag = false;
            const std::vector<uint8_t> gathered = EncodePicture(source, o);
            VekBHJHuffmanEncoder::s_bVectorZigzag = true;
            EXPECT_TRUE(tavrintest::WithoutWrittenTimes(gathered) == tavrintest::WithoutWrittenTimes(s)) << what << " zigzag terms gathered one by one";
            // The transform, quantiser and zigzag scan in their AVX2 forms where the AVX-512
            // forms wrote s: the same bytes.
            if (VekBHJSimd::WideAvailable()) {
              VekBHJSimd::s_bWideForms = false;
              const std::vector<uint8_t> narrow = EncodePicture(source, o);
              VekBHJSimd::s_bWideForms = true;
              EXPECT_TRUE(tavrintest::WithoutWrittenTimes(narrow) == tavrintest::WithoutWrittenTimes(s)) << what << " AVX2 forms";
            }
          }
        }
        ASSERT_FALSE(s.empty()) << what;
        EXPECT_EQ(tables(s), tables(reference)) << what;
        EXPECT_EQ(sampling(s), sampling(reference)) << what;
        const vekbhtest::Difference ours = vekbhtest::Compare(vekbhtest::Djpeg(s, "-ppm"), source);
        ASSERT_TRUE(ours.sameSize) << what;
        std::printf("PSNR %s: %.3f dB (R %.2f G %.2f B %.2f), cjpeg %.3f dB (R %.2f G %.2f B %.2f); "
                    "%zu bytes, cjpeg %zu\n",
                    what.c_str(), ours.psnr, ours.channelPsnr[0], ours.channelPsnr[1], ours.channelPsnr[2], cjpeg.psnr,
                    cjpeg.channelPsnr[0], cjpeg.channelPsnr[1], cjpeg.channelPsnr[2], s.size(), reference.size());
        EXPECT_GE(ours.psnr, cjpeg.psnr - 0.05) << what;
        for (int32_t c = 0; c < 3; ++c) {
          EXPECT_GE(ours.channelPsnr[c], cjpeg.channelPsnr[c] - 0.1) << what << " channel " << c;
        }
      }
    }
  }
  store.Dispose(tiles);
}

TEST(EncoderQuality, MatchesCjpegAtEqualTablesOnThePhotograph) {
  VEKBH_REQUIRE_PHOTO();
  const int32_t w = tavrintest::FullOrSmall(vekbhtest::kCameraPhotoWidth, 240);
  const int32_t h = tavrintest::FullOrSmall(vekbhtest::kCameraPhotoHeight, 160);
  const std::string ppm = vekbhtest::CameraPhotoCropPPM(w, h);
  ASSERT_FALSE(ppm.empty());
  ExpectCjpegQualityAtEqualTables(ppm);
}

TEST(EncoderQuality, MatchesCjpegAtEqualTablesOnANoisyPicture) {
  VEKBH_REQUIRE_TOOLS();
  ExpectCjpegQualityAtEqualTables(
      NoisyPlasmaPPM(4, tavrintest::FullOrSmall(960, 200), tavrintest::FullOrSmall(640, 136)));
}

}  // namespace

namespace {

// Streams fixed byte for byte (CRC-32 of the whole stream): a faster path must write the
// same bytes.
TEST(EncoderGolden, StreamsStayByteExact) {
  struct Row {
    int32_t format, scanType, restartRows;
    bool standard, centred;
    uint32_t crc;
  };
  const Row rows[] = {
      {0, 1, 0, true, true, 0xB2121F25},   {0, 1, 1, false, true, 0x0A12B834}, {1, 2, 0, true, false, 0xF685CD42},
      {2, 4, 0, false, true, 0xB77F844D},  {16, 4, 1, true, true, 0x110E15F5}, {8, 2, 1, false, false, 0xA8FF83C4},
  };
  const Picture p = Pattern(67, 45, 21);
  for (const Row& r : rows) {
    EncodeOptions o;
    o.format = static_cast<VekBHJPEGEncoder::JPEG_FORMAT>(r.format);
    o.scanType = r.scanType;
    o.restartRows = r.restartRows;
    o.standardTables = r.standard;
    o.centred = r.centred;
    o.quality = 85;
    std::vector<uint8_t> s = EncodePicture(p, o);
    if (r.format == 16) {
      // The Exif segment carries the date of writing: only what follows it is fixed.
      const std::vector<Segment> segs = Segments(s);
      s.erase(s.begin(), s.begin() + 4 + static_cast<ptrdiff_t>(segs[1].payload.size()) + 2);
    }
    EXPECT_EQ(VekZCRC32::CalcCRC32(s.data(), static_cast<int32_t>(s.size())), r.crc) << r.format << " " << r.scanType;
  }
}

}  // namespace

namespace {

// The bitmap reader, noting the lowest line (exclusive) any request reached.
class LineNotingReader : public VekBHJImageReader {
 public:
  explicit LineNotingReader(VekBHJImageReader& inner) : m_inner(inner) {}
  void GetImage(int32_t x, int32_t y, int32_t width, int32_t height, int32_t component, int32_t* out) override {
    m_reached = std::max(m_reached, y + height);
    m_inner.GetImage(x, y, width, height, component, out);
  }
  bool GetImageInfo(VEKBHJIMAGEINFO* info) override { return m_inner.GetImageInfo(info); }
  bool GetRows(int32_t y, int32_t rows, int32_t width, int32_t* const* planes) override {
    m_reached = std::max(m_reached, y + rows);
    return m_inner.GetRows(y, rows, width, planes);
  }
  VekBHJImageReader& m_inner;
  int32_t m_reached = 0;
};

struct RowsCase {
  int32_t w, h;
  VekBHJPEGEncoder::JPEG_FORMAT format;
  int32_t restartRows;
  int32_t band;  // MCU rows a WriteRows
  bool thumbnail;
};

}  // namespace

// The scan written as the rows come and the head written after it into another storage give
// the one-pass stream of Compress2 byte for byte: sizes of one pixel, odd and not multiples
// of the MCU, every layout and sampling, restarts, bands of one and more MCU rows, with and
// without a thumbnail; no band reads a line below it. djpeg reads the head and the scan put
// together.
TEST(EncoderRows, HeadWrittenAfterTheScanIsTheOnePassStream) {
  using F = VekBHJPEGEncoder;
  const RowsCase cases[] = {
      {1, 1, F::FORMAT_JFIF_420, 0, 1, false},  {1, 1, F::FORMAT_EXIF_422, 0, 1, true},
      {7, 5, F::FORMAT_EXIF_444, 1, 1, false},  {17, 33, F::FORMAT_EXIF_420, 0, 1, true},
      {17, 33, F::FORMAT_JFIF_420, 1, 2, true}, {64, 48, F::FORMAT_JFIF_444, 0, 3, false},
      {101, 67, F::FORMAT_EXIF_422, 2, 1, true}, {101, 67, F::FORMAT_BARE_422, 1, 4, false},
      {64, 48, F::FORMAT_JFIF_422, 0, 100, false},
  };
  const std::vector<uint8_t> thumbBytes = EncodePicture(Pattern(16, 12, 5), EncodeOptions{});
  ASSERT_FALSE(thumbBytes.empty());
  std::vector<uint8_t> judged;
  VekZBuffer<uint8_t> thumb;
  ASSERT_NE(nullptr, thumb.Alloc(static_cast<int32_t>(thumbBytes.size())));
  std::copy(thumbBytes.begin(), thumbBytes.end(), thumb.GetPtr());
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format) +
                 " restart " + std::to_string(c.restartRows) + " band " + std::to_string(c.band));
    const Picture p = Pattern(c.w, c.h, 3);
    EncodeOptions o;
    o.format = c.format;
    o.restartRows = c.restartRows;
    o.thumbnail = c.thumbnail ? &thumb : nullptr;
    const std::vector<uint8_t> whole = EncodePicture(p, o);
    ASSERT_FALSE(whole.empty());

    VekZDIB dib;
    FillDIB(&dib, p);
    VekBHJDIBReader bitmap(dib.GetHeader(), dib.GetPixelPointer());
    LineNotingReader reader(bitmap);
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite scan;
    ASSERT_TRUE(writer.Open(&scan));
    VekBHJpegQuality q;
    q.SetQualityValue(o.quality);
    ASSERT_TRUE(writer.BeginRows(q, c.restartRows, c.format, true));
    EXPECT_EQ(0, reader.m_reached);
    const int32_t rows = writer.McuRows();
    ASSERT_EQ((c.h + writer.McuHeight() - 1) / writer.McuHeight(), rows);
    for (int32_t done = 0; done < rows;) {
      const int32_t n = std::min(c.band, rows - done);
      ASSERT_TRUE(writer.WriteRows(n));
      done += n;
      EXPECT_LE(reader.m_reached, done * writer.McuHeight());
    }
    EXPECT_FALSE(writer.WriteRows(1));
    ASSERT_TRUE(writer.EndRows());
    ASSERT_TRUE(writer.Close());
    VekZStorageMemoryWrite head;
    ASSERT_TRUE(writer.Open(&head));
    ASSERT_TRUE(writer.WriteHead(nullptr, o.thumbnail));
    writer.Close();
    std::vector<uint8_t> joined = StorageBytes(head);
    const std::vector<uint8_t> rest = StorageBytes(scan);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_TRUE(whole == joined) << whole.size() << " against " << joined.size();
    if (c.w == 101 && c.format == F::FORMAT_EXIF_422) judged = joined;
  }
  TAVRIN_REQUIRE_TOOLS("djpeg");
  const Picture decoded = DjpegPicture(judged);
  EXPECT_EQ(101, decoded.width);
  EXPECT_EQ(67, decoded.height);
}

// The rows' calls out of order fail with the codec's status and write nothing more: rows
// before BeginRows, an end before the last row, rows past it, a head before BeginRows and a
// thumbnail too large for the head.
TEST(EncoderRows, CallsOutOfOrderFail) {
  const Picture p = Pattern(40, 24, 2);
  VekZDIB dib;
  FillDIB(&dib, p);
  VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
  VekBHJpegWriteStorage writer(reader);
  VekZStorageMemoryWrite storage;
  ASSERT_TRUE(writer.Open(&storage));
  EXPECT_FALSE(writer.WriteRows(1));
  EXPECT_EQ(VekBHJPEGEncoder::kStatusCodecError, writer.GetStatus());
  EXPECT_FALSE(writer.WriteHead(nullptr, nullptr));
  EXPECT_EQ(0, storage.GetLength());
  VekBHJpegQuality q;
  q.SetQualityValue(90);
  ASSERT_TRUE(writer.BeginRows(q, 0, VekBHJPEGEncoder::FORMAT_JFIF_420, true));
  ASSERT_EQ(2, writer.McuRows());
  ASSERT_TRUE(writer.WriteRows(1));
  EXPECT_FALSE(writer.EndRows());
  EXPECT_FALSE(writer.WriteRows(2));
  const int32_t written = storage.GetLength();
  ASSERT_TRUE(writer.WriteRows(1));
  EXPECT_GT(storage.GetLength(), written);
  ASSERT_TRUE(writer.EndRows());
  EXPECT_FALSE(writer.EndRows());
  VekZBuffer<uint8_t> large;
  ASSERT_NE(nullptr, large.Alloc(VekBHJPEGEncoder::kMaxThumbnailBytes + 1));
  const int32_t ended = storage.GetLength();
  EXPECT_FALSE(writer.WriteHead(nullptr, &large));
  EXPECT_EQ(VekBHJPEGEncoder::kStatusThumbnailTooLarge, writer.GetStatus());
  EXPECT_EQ(ended, storage.GetLength());
}

// A picture whose lines come a band at a time (the band reader, each band filled just before
// its rows of MCUs are written) gives the stream the tiled buffer's reader gives over the same
// pixels: sizes of one pixel, odd and not multiples of the MCU or of the 32-pixel tiles, the
// three samplings. A request outside the band is zeros and the reader's failure.
TEST(EncoderRows, BandReaderIsTheTiledBuffersReader) {
  using F = VekBHJPEGEncoder;
  const struct {
    int32_t w, h;
    F::JPEG_FORMAT format;
  } cases[] = {{1, 1, F::FORMAT_EXIF_420}, {17, 33, F::FORMAT_EXIF_422}, {101, 67, F::FORMAT_EXIF_420},
               {101, 67, F::FORMAT_JFIF_444}, {40, 16, F::FORMAT_EXIF_444}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " format " + std::to_string(c.format));
    const Picture p = Pattern(c.w, c.h, 7);
    VekBHJpegQuality q;
    q.SetQualityValue(90);
    TiledStore tiles;
    VekZTccb* t = tiles.New();
    PutPicture(t, p);
    std::vector<uint8_t> tiled;
    {
      VekBHJTccbReader reader(t, nullptr, false);
      VekBHJpegWriteStorage writer(reader);
      VekZStorageMemoryWrite storage;
      ASSERT_TRUE(writer.Open(&storage));
      ASSERT_TRUE(writer.Compress2(q, 1, true, 0, c.format, nullptr, nullptr, true, true));
      reader.End();
      writer.Close();
      tiled = StorageBytes(storage);
    }
    const std::vector<uint8_t> bgra = BgraPixels(p);
    VekBHJBandReader band(c.w, c.h, 16);
    VekBHJpegWriteStorage writer(band);
    VekZStorageMemoryWrite scan;
    ASSERT_TRUE(writer.Open(&scan));
    ASSERT_TRUE(writer.BeginRows(q, 0, c.format, true));
    const int32_t mh = writer.McuHeight();
    for (int32_t row = 0; row < writer.McuRows(); ++row) {
      band.SetBandTop(row * mh);
      for (int32_t y = row * mh; y < std::min(c.h, (row + 1) * mh); ++y)
        std::memcpy(band.Line(y), bgra.data() + size_t(y) * c.w * 4, size_t(c.w) * 4);
      ASSERT_TRUE(writer.WriteRows(1));
    }
    ASSERT_TRUE(writer.EndRows());
    writer.Close();
    EXPECT_EQ(0, band.GetStatus());
    VekZStorageMemoryWrite head;
    ASSERT_TRUE(writer.Open(&head));
    ASSERT_TRUE(writer.WriteHead(nullptr, nullptr));
    std::vector<uint8_t> joined = StorageBytes(head);
    const std::vector<uint8_t> rest = StorageBytes(scan);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_TRUE(tiled == joined) << tiled.size() << " against " << joined.size();
    // A band without rows of its own, its lines placed in the caller's runs of 32 lines (two
    // runs in turn, lines 48 bytes apart beyond their width, the other run written over with
    // other bytes as each run starts): the same stream.
    {
      VekBHJBandReader placed(c.w, c.h, 16, false);
      EXPECT_EQ(nullptr, placed.Line(0)) << "no rows before they are placed";
      const size_t stride = size_t(c.w) * 4 + 48;
      std::vector<uint8_t> runs[2] = {std::vector<uint8_t>(stride * 32, 0x5A), std::vector<uint8_t>(stride * 32, 0x5A)};
      VekBHJpegWriteStorage placedWriter(placed);
      VekZStorageMemoryWrite placedScan;
      ASSERT_TRUE(placedWriter.Open(&placedScan));
      ASSERT_TRUE(placedWriter.BeginRows(q, 0, c.format, true));
      const int32_t pmh = placedWriter.McuHeight();
      for (int32_t row = 0; row < placedWriter.McuRows(); ++row) {
        placed.SetBandTop(row * pmh);
        for (int32_t y = row * pmh; y < std::min(c.h, (row + 1) * pmh); ++y) {
          std::vector<uint8_t>& run = runs[(y / 32) % 2];
          if (y % 32 == 0) {
            std::fill(runs[(y / 32 + 1) % 2].begin(), runs[(y / 32 + 1) % 2].end(), uint8_t{0xA5});
            placed.PlaceRows(run.data() + 16, y, 32, stride);
          }
          ASSERT_EQ(run.data() + 16 + size_t(y % 32) * stride, placed.Line(y));
          std::memcpy(placed.Line(y), bgra.data() + size_t(y) * c.w * 4, size_t(c.w) * 4);
        }
        ASSERT_TRUE(placedWriter.WriteRows(1));
      }
      ASSERT_TRUE(placedWriter.EndRows());
      placedWriter.Close();
      EXPECT_EQ(0, placed.GetStatus());
      VekZStorageMemoryWrite placedHead;
      ASSERT_TRUE(placedWriter.Open(&placedHead));
      ASSERT_TRUE(placedWriter.WriteHead(nullptr, nullptr));
      std::vector<uint8_t> placedJoined = StorageBytes(placedHead);
      const std::vector<uint8_t> placedRest = StorageBytes(placedScan);
      placedJoined.insert(placedJoined.end(), placedRest.begin(), placedRest.end());
      EXPECT_TRUE(tiled == placedJoined) << tiled.size() << " against " << placedJoined.size();
    }
  }
  // The block form: every component's samples of blocks inside, at the right and bottom
  // edges and past them, as the tiled buffer's reader gives them.
  {
    const Picture p = Pattern(101, 67, 9);
    TiledStore tiles;
    VekZTccb* t = tiles.New();
    PutPicture(t, p);
    VekBHJTccbReader tiled(t, nullptr, false);
    VekBHJBandReader band(101, 67, 67);
    const std::vector<uint8_t> bgra = BgraPixels(p);
    for (int32_t y = 0; y < 67; ++y) std::memcpy(band.Line(y), bgra.data() + size_t(y) * 101 * 4, 101 * 4);
    const int32_t at[][2] = {{8, 8}, {96, 8}, {8, 64}, {96, 64}, {104, 0}};
    for (const auto& xy : at) {
      for (int32_t c = 0; c < 3; ++c) {
        std::vector<int32_t> a(256, -1), b(256, -2);
        tiled.GetImage(xy[0], xy[1], 16, 16, c, a.data());
        band.GetImage(xy[0], xy[1], 16, 16, c, b.data());
        EXPECT_TRUE(a == b) << xy[0] << "," << xy[1] << " component " << c;
      }
    }
    tiled.End();
    EXPECT_EQ(0, band.GetStatus());
  }
  VekBHJBandReader band(20, 40, 8);
  band.SetBandTop(8);
  EXPECT_EQ(nullptr, band.Line(7));
  EXPECT_EQ(nullptr, band.Line(16));
  ASSERT_NE(nullptr, band.Line(15));
  std::vector<int32_t> planes(3 * 16 * 8, 7);
  int32_t* rows[3] = {planes.data(), planes.data() + 128, planes.data() + 256};
  EXPECT_TRUE(band.GetRows(0, 8, 16, rows));
  EXPECT_EQ(-1, band.GetStatus());
  EXPECT_EQ(0, planes[0]);
  // Rows placed in the caller's storage: a band row outside them is no line, and a request
  // reaching past them is zeros and the reader's failure.
  std::vector<uint8_t> run(size_t(20) * 4 * 4, 9);
  VekBHJBandReader placed(20, 40, 8, false);
  placed.SetBandTop(8);
  placed.PlaceRows(run.data(), 8, 4, 80);
  EXPECT_EQ(run.data() + 3 * 80, placed.Line(11));
  EXPECT_EQ(nullptr, placed.Line(12));
  std::fill(planes.begin(), planes.end(), 7);
  EXPECT_TRUE(placed.GetRows(8, 8, 16, rows));
  EXPECT_EQ(-1, placed.GetStatus());
  EXPECT_EQ(0, planes[0]);
}
