// Layered-document files: the header, the sections, the row table of the composite image
// and its rows (raw and PackBits), damaged and hostile files; files written by ImageMagick
// read equal to ImageMagick's own separation, IPTC keywords written by exiftool found.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestClocks.h"
#include "TiffTestSupport.h"
#include "VekZIptcRecord.h"
#include "VekZPSFile.h"
#include "TestSkip.h"
#include "TestFiles.h"

using tifftest::Bytes;
using tifftest::Shell;

namespace {

// A file of the given header fields and sections; image data as given.
struct PsdBuilder {
  uint16_t channels = 3;
  uint32_t height = 2;
  uint32_t width = 3;
  uint16_t depth = 8;
  uint16_t mode = 3;
  uint16_t version = 1;
  const char* signature = "8BPS";
  Bytes colourMode, resources, layers;
  uint16_t compression = 0;
  Bytes data;

  Bytes Build() const {
    tifftest::Builder b(true);
    b.text(signature, 4).u16(version);
    for (int i = 0; i < 6; ++i) b.u8(0);
    b.u16(channels).u32(height).u32(width).u16(depth).u16(mode);
    for (const Bytes* section : {&colourMode, &resources, &layers}) {
      b.u32(static_cast<uint32_t>(section->size()));
      b.b.insert(b.b.end(), section->begin(), section->end());
    }
    b.u16(compression);
    b.b.insert(b.b.end(), data.begin(), data.end());
    return b.b;
  }
};

// A storage that remembers the largest read asked of it.
class PsdCountingStorage : public VekZStorageMemBrowse {
 public:
  PsdCountingStorage(const void* block, uint32_t length) : VekZStorageMemBrowse(block, length) {}
  int16_t Read(void* buffer, int32_t* count) override {
    if (count && *count > largest) largest = *count;
    return VekZStorageMemBrowse::Read(buffer, count);
  }
  int32_t largest = 0;
};

struct PsdOpened {
  Bytes bytes;
  std::unique_ptr<VekZStorageMemBrowse> storage;
  VekZPSFile file;
  int16_t status = -99;
};

std::unique_ptr<PsdOpened> PsdOpen(const Bytes& bytes) {
  auto o = std::make_unique<PsdOpened>();
  o->bytes = bytes;
  o->storage = std::make_unique<VekZStorageMemBrowse>(o->bytes.data(), static_cast<uint32_t>(o->bytes.size()));
  o->status = o->file.Read(o->storage.get());
  return o;
}

// One row, or {} with the status through status.
Bytes PsdRow(PsdOpened& o, int32_t channel, int32_t row, int16_t* status = nullptr) {
  uint8_t* p = nullptr;
  const int16_t s = o.file.ReadLine(o.storage.get(), channel, row, p);
  if (status) *status = s;
  if (s != 0) {
    EXPECT_EQ(nullptr, p);
    return {};
  }
  Bytes r(p, p + static_cast<size_t>(o.file.ImageWidth()) * (o.file.Depth() / 8));
  delete[] p;
  return r;
}

}  // namespace

TEST(TiffPsd, HeaderChecks) {
  VekZPSFileHead fresh;
  EXPECT_TRUE(fresh.IsValid());
  EXPECT_EQ(1, fresh.Version());
  fresh.SetImageWidth(0x01020304);
  EXPECT_EQ(0x01020304u, fresh.ImageWidth());
  EXPECT_EQ(0x01, fresh.GetHead().columns[0]);

  VEKZPHOTOSHOPFILEHEAD record = {};
  std::memcpy(record.signature, "8BPX", 4);
  record.version[1] = 1;
  record.channels[1] = 4;
  VekZPSFileHead wrong(record);
  EXPECT_FALSE(wrong.IsValid());
  EXPECT_EQ(0, wrong.NumberOfChannel());
  wrong = record;
  EXPECT_EQ(4, wrong.NumberOfChannel());

  struct Case {
    const char* what;
    PsdBuilder b;
    int16_t status;
  } cases[] = {
      {"version 2", [] { PsdBuilder b; b.version = 2; return b; }(), -1},
      {"other signature", [] { PsdBuilder b; b.signature = "8BIM"; return b; }(), -1},
      {"depth 1", [] { PsdBuilder b; b.depth = 1; return b; }(), -1},
      {"depth 32", [] { PsdBuilder b; b.depth = 32; return b; }(), -1},
      {"compression 2", [] { PsdBuilder b; b.compression = 2; return b; }(), -1},
      {"compression 3", [] { PsdBuilder b; b.compression = 3; return b; }(), -1},
      {"no channels", [] { PsdBuilder b; b.channels = 0; b.data.assign(18, 0); return b; }(), -1},
      {"no rows", [] { PsdBuilder b; b.height = 0; return b; }(), -1},
      {"plain", [] { PsdBuilder b; b.data.assign(18, 7); return b; }(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, PsdOpen(c.b.Build())->status) << c.what;
  PsdBuilder zip;
  zip.compression = 2;
  EXPECT_EQ(2, PsdOpen(zip.Build())->file.Compression());
  // Fewer than 26 bytes.
  Bytes head = PsdBuilder().Build();
  head.resize(25);
  EXPECT_EQ(-1, PsdOpen(head)->status);
}

TEST(TiffPsd, LayerInfoHead) {
  VekZPSLayerInfo info;
  struct Case {
    Bytes bytes;
    int32_t length, result;
  } cases[] = {
      {{0, 0, 0, 8, 0, 2}, 8, 6},  {{0, 0, 0, 9, 0, 2}, 8, 0}, {{0, 0, 0, 0}, 4, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 4, 4}, {{0, 0}, 2, 0},  // fewer than the 4 length bytes: nothing read
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, info.Read(c.bytes.data(), c.length)) << c.length;
  EXPECT_EQ(0, info.Read(nullptr, 8));
}

TEST(TiffPsd, RawRowsAndSections) {
  PsdBuilder b;
  b.colourMode = {1, 2, 3, 4, 5};
  b.layers = {9, 9};
  for (int i = 0; i < 18; ++i) b.data.push_back(static_cast<uint8_t>(i));
  auto o = PsdOpen(b.Build());
  ASSERT_EQ(0, o->status);
  EXPECT_EQ(3, o->file.ImageWidth());
  EXPECT_EQ(2, o->file.ImageHeight());
  EXPECT_EQ(3, o->file.ColorMode());
  EXPECT_EQ(0, o->file.GetImageResource().GetSize());
  EXPECT_EQ((Bytes{9, 10, 11}), PsdRow(*o, 1, 1));
  EXPECT_EQ((Bytes{0, 1, 2}), PsdRow(*o, 0, 0));
  EXPECT_EQ((Bytes{15, 16, 17}), PsdRow(*o, 2, 1));
  // Channel 1, row 1 lies 26 + 12 + 5 + 0 + 2 + 2 + 9 bytes into the file.
  o->storage->SetMarker(0, STORAGE_FROM_BEGIN);
  PsdRow(*o, 1, 1);
  EXPECT_EQ(26 + 12 + 5 + 0 + 2 + 2 + 9 + 3, o->storage->GetMarker());

  // A section of length 0 and an empty resource section.
  PsdBuilder empty;
  empty.data.assign(18, 0);
  EXPECT_EQ(0, PsdOpen(empty.Build())->status);
}

// Lengths from the file are compared with what it holds before anything is read: a
// section that claims 2 GiB fails at once, without a read (or an allocation) of its size.
TEST(TiffPsd, SectionLengthsAreCheckedFirst) {
  for (int section = 0; section < 3; ++section) {
    Bytes bytes = PsdBuilder().Build();
    const size_t at = 26 + 4 * static_cast<size_t>(section);
    bytes[at] = 0x7F;
    bytes[at + 1] = 0xFF;
    bytes[at + 2] = 0xFF;
    bytes[at + 3] = 0x00;
    PsdCountingStorage storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZPSFile file;
    EXPECT_EQ(-1, file.Read(&storage)) << section;
    EXPECT_LE(storage.largest, static_cast<int32_t>(bytes.size())) << section;
  }
  // A whole section is moved past, not read.
  PsdBuilder b;
  b.colourMode.assign(768, 1);
  b.layers.assign(1000, 2);
  b.data.assign(18, 0);
  const Bytes bytes = b.Build();
  PsdCountingStorage storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZPSFile file;
  ASSERT_EQ(0, file.Read(&storage));
  EXPECT_LT(storage.largest, 768);
}

// The row table and the row size are priced before memory is taken: sizes whose products
// leave the 32-bit range or the file are refused at once.
TEST(TiffPsd, RowTableAndRowSizeAreChecked) {
  struct Case {
    const char* what;
    uint16_t channels;
    uint32_t height, width;
    uint16_t depth, compression;
  } cases[] = {
      {"row bytes past 32 bits", 1, 1, 0x7FFFFFFF, 16, 0},
      {"width past 31 bits", 1, 1, 0x80000000u, 8, 1},
      {"rows beyond the file, raw", 56, 2000000, 1, 8, 0},
      {"count table beyond the file", 56, 2000000, 1, 8, 1},
      {"height past 31 bits", 1, 0x80000001u, 1, 8, 0},
      {"no pixels in a row", 1, 2, 0, 8, 0},
  };
  for (const Case& c : cases) {
    PsdBuilder b;
    b.channels = c.channels;
    b.height = c.height;
    b.width = c.width;
    b.depth = c.depth;
    b.compression = c.compression;
    b.data.assign(64, 0);
    // Processor time of this thread: a loaded machine does not stretch it.
    const double start = tavrintest::ThreadCpuSeconds();
    auto o = PsdOpen(b.Build());
    const double ms = (tavrintest::ThreadCpuSeconds() - start) * 1000;
    EXPECT_EQ(-1, o->status) << c.what;
    EXPECT_LT(ms, 50 * tifftest::kTimeScale) << c.what;
    int16_t status = 0;
    PsdRow(*o, 0, 0, &status);
    EXPECT_EQ(-1, status) << c.what;
  }
}

TEST(TiffPsd, RowIndicesAreChecked) {
  PsdBuilder b;
  b.data.assign(18, 5);
  auto o = PsdOpen(b.Build());
  ASSERT_EQ(0, o->status);
  for (auto cr : {std::pair<int32_t, int32_t>{3, 0}, {-1, 0}, {0, 2}, {0, -1}, {65535, 65535}}) {
    int16_t status = 0;
    EXPECT_TRUE(PsdRow(*o, cr.first, cr.second, &status).empty());
    EXPECT_EQ(-1, status) << cr.first << "," << cr.second;
  }
  // Before a successful Read there are no rows.
  VekZPSFile none;
  uint8_t* p = nullptr;
  EXPECT_EQ(-1, none.ReadLine(o->storage.get(), 0, 0, p));
}

TEST(TiffPsd, PackBits) {
  VekZPSFile f;
  struct Case {
    Bytes packed;
    size_t room;
    Bytes out;
  } cases[] = {
      {{0x02, 0x41, 0x42, 0x43, 0xFE, 0x44}, 6, {0x41, 0x42, 0x43, 0x44, 0x44, 0x44}},
      {{0x02, 0x41, 0x42, 0x43, 0xFE, 0x44}, 4, {0x41, 0x42, 0x43, 0x44}},
      {{0x41}, 3, {0, 0, 0}},                           // a lone byte is ignored
      {{0x05, 0x41, 0x42}, 6, {0x41, 0x42, 0, 0, 0, 0}},  // a literal run cut short
      {{0x80, 0xFF, 0x07}, 2, {7, 7}},                  // -128 is no run
      {{0x81, 0x09}, 200, Bytes(128, 9)},               // the longest repeat run
  };
  for (const Case& c : cases) {
    Bytes out(c.room, 0);
    f.UnpackBits(out.data(), static_cast<int32_t>(out.size()), c.packed.data(), static_cast<int32_t>(c.packed.size()));
    Bytes want = c.out;
    want.resize(c.room, 0);
    EXPECT_EQ(want, out);
  }
}

TEST(TiffPsd, PackedRows) {
  // Two channels of one 16-bit row of width 3 (6 bytes), the second row of count 0x8000
  // would be 32768 bytes: its data are missing, and the row is refused.
  PsdBuilder b;
  b.channels = 2;
  b.height = 1;
  b.width = 3;
  b.depth = 16;
  b.compression = 1;
  b.data = {0x00, 0x05, 0x80, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};
  auto o = PsdOpen(b.Build());
  ASSERT_EQ(0, o->status);
  // Bytes the packed data do not reach are zero, whatever the memory held before.
  for (int i = 0; i < 50; ++i) {
    uint8_t* junk = new uint8_t[6];
    std::memset(junk, 0xAA, 6);
    delete[] junk;
    EXPECT_EQ((Bytes{1, 2, 3, 4, 0, 0}), PsdRow(*o, 0, 0));
  }
  int16_t status = 0;
  PsdRow(*o, 1, 0, &status);
  EXPECT_EQ(-1, status);
  // The packed count is unsigned: 0x8000 is 32768 bytes.
  PsdBuilder big;
  big.channels = 1;
  big.height = 1;
  big.width = 40000;
  big.compression = 1;
  big.data = {0x80, 0x00};
  for (int i = 0; i < 32768 / 2; ++i) {
    big.data.push_back(0xFF);  // two bytes each: a repeat run of two
    big.data.push_back(static_cast<uint8_t>(i));
  }
  auto o2 = PsdOpen(big.Build());
  ASSERT_EQ(0, o2->status);
  const Bytes row = PsdRow(*o2, 0, 0);
  ASSERT_EQ(40000u, row.size());
  EXPECT_EQ(0x01, row[3]);
  EXPECT_EQ(static_cast<uint8_t>(16383), row[32767]);
  EXPECT_EQ(0, row[32768]);

  // A row far longer than its packed bytes could give (two bytes give at most 128) is
  // refused rather than made of zeros at the size the header claims.
  PsdBuilder wide;
  wide.channels = 1;
  wide.height = 1;
  wide.width = 1000000;
  wide.compression = 1;
  wide.data = {0x00, 0x02, 0x81, 0x05};
  auto o3 = PsdOpen(wide.Build());
  ASSERT_EQ(0, o3->status);
  PsdRow(*o3, 0, 0, &status);
  EXPECT_EQ(-1, status);

  // A table of counts cut short fails the read.
  PsdBuilder cut;
  cut.channels = 3;
  cut.height = 4;
  cut.compression = 1;
  cut.data = {0, 1, 0, 1};
  EXPECT_EQ(-1, PsdOpen(cut.Build())->status);
}

TEST(TiffPsd, TruncatedFilesEndWithAStatus) {
  PsdBuilder b;
  b.resources = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 0};
  b.colourMode = {1, 2};
  for (int i = 0; i < 18; ++i) b.data.push_back(static_cast<uint8_t>(i));
  const Bytes full = b.Build();
  for (size_t n = 0; n < full.size(); ++n) {
    auto o = PsdOpen(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
    if (o->status != 0) continue;
    // The rows the file holds are read; the others end with a status.
    for (int32_t c = 0; c < 3; ++c)
      for (int32_t r = 0; r < 2; ++r) {
        int16_t status = 0;
        PsdRow(*o, c, r, &status);
        EXPECT_TRUE(status == 0 || status < 0);
      }
  }
}

// --- files of ImageMagick and exiftool ---

namespace {

// ImageMagick's separation of the composite image: each channel's rows, big-endian.
Bytes Separation(const std::string& path, int depth) {
  const std::string out = path + ".sep";
  Shell("convert '" + path + "[0]' -separate -depth " + std::to_string(depth) + " -endian MSB 'gray:" + out + "' 2>&1");
  return tavrintest::ReadFileBytes(out);
}

}  // namespace

TEST(TiffPsdTools, ImageMagickFilesReadAsItsSeparation) {
  TAVRIN_REQUIRE_TOOLS("convert");
  int code = 0;
  const std::string dir = tifftest::TempDir("psd_imagemagick");
  struct Case {
    const char* name;
    const char* make;
    int depth;
    int channels;
    int mode;
    int compression;
  } cases[] = {
      {"rgb8rle", "-size 37x23 gradient:red-blue -depth 8 -compress RLE", 8, 3, 3, 1},
      {"rgb8raw", "-size 37x23 gradient:red-blue -depth 8 -compress None", 8, 3, 3, 0},
      {"rgb16rle", "-size 37x23 gradient:red-blue -depth 16 -compress RLE", 16, 3, 3, 1},
      {"rgb16raw", "-size 37x23 gradient:red-blue -depth 16 -compress None", 16, 3, 3, 0},
      {"grey8", "-size 37x23 gradient:white-black -colorspace Gray -depth 8 -compress RLE", 8, 1, 1, 1},
      {"grey16", "-size 37x23 gradient:white-black -colorspace Gray -depth 16 -compress None", 16, 1, 1, 0},
      {"cmyk8", "-size 37x23 gradient:red-blue -colorspace CMYK -depth 8 -compress RLE", 8, 4, 4, 1},
      {"layers", "-size 37x23 gradient:red-blue \\( -size 37x23 plasma:fractal -seed 3 \\) \\( -size 37x23 xc:green \\)"
                 " -depth 8 -compress RLE",
       8, 3, 3, 1},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name + ".psd";
    Shell(std::string("convert ") + c.make + " -alpha off '" + path + "' 2>&1", &code);
    ASSERT_EQ(0, code) << c.name;
    const Bytes sep = Separation(path, c.depth);
    auto o = PsdOpen(tavrintest::ReadFileBytes(path));
    ASSERT_EQ(0, o->status) << c.name;
    EXPECT_EQ(37, o->file.ImageWidth());
    EXPECT_EQ(23, o->file.ImageHeight());
    EXPECT_EQ(c.depth, o->file.Depth()) << c.name;
    EXPECT_EQ(c.channels, o->file.NumberOfChannel()) << c.name;
    EXPECT_EQ(c.mode, o->file.ColorMode()) << c.name;
    EXPECT_EQ(c.compression, o->file.Compression()) << c.name;
    const size_t rowBytes = 37 * static_cast<size_t>(c.depth / 8);
    ASSERT_GE(sep.size(), rowBytes * 23 * static_cast<size_t>(c.channels)) << c.name;
    size_t wrong = 0;
    for (int32_t ch = 0; ch < c.channels; ++ch)
      for (int32_t r = 0; r < 23; ++r) {
        Bytes row = PsdRow(*o, ch, r);
        ASSERT_EQ(rowBytes, row.size()) << c.name;
        // The file holds CMYK inks inverted (0 is full ink); the separation gives inks.
        if (c.mode == 4)
          for (uint8_t& v : row) v = static_cast<uint8_t>(255 - v);
        if (std::memcmp(row.data(), sep.data() + (static_cast<size_t>(ch) * 23 + r) * rowBytes, rowBytes) != 0)
          ++wrong;
      }
    EXPECT_EQ(0u, wrong) << c.name;
  }
}

TEST(TiffPsdTools, ExiftoolKeywordsAreFound) {
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TAVRIN_REQUIRE_TOOLS("convert");
  int code = 0;
  const std::string dir = tifftest::TempDir("psd_exiftool");
  const std::string path = dir + "/keywords.psd";
  Shell("convert -size 9x5 gradient:red-blue -alpha off -depth 8 -compress RLE '" + path +
            "' && exiftool -q -overwrite_original -IPTC:Keywords=alpha -IPTC:Keywords=beta '" + path + "' 2>&1",
        &code);
  ASSERT_EQ(0, code);
  auto o = PsdOpen(tavrintest::ReadFileBytes(path));
  ASSERT_EQ(0, o->status);
  std::unique_ptr<VekZIptcRecord> iptc(o->file.GetImageResource().GetIptcRecord());
  ASSERT_TRUE(iptc);
  std::vector<std::string> keywords;
  for (int32_t at = iptc->SearchPos(2, 25, -1); at >= 0; at = iptc->SearchPos(2, 25, at)) {
    const VekZIptcElem* e = iptc->NthTag(at);
    keywords.emplace_back(reinterpret_cast<const char*>(e->GetData()), static_cast<size_t>(e->GetLength()));
  }
  EXPECT_EQ((std::vector<std::string>{"alpha", "beta"}), keywords);
  // The rows are still there after the resources exiftool rewrote.
  EXPECT_EQ(9u, PsdRow(*o, 0, 4).size());
}
