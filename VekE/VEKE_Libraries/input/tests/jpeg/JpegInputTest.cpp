// The JPEG input and its base: files made by cjpeg read line by line, streaming and through
// the decoded-image cache, against the codec's whole-image decode; reduced reads against
// djpeg -scale; the colour-space check; two inputs of one file sharing one decode through the
// global cache (also from two threads); taking over another input's decoded image; read
// rectangles reaching outside the image; JPEG streams inside TIFF files read through the TIFF
// input base.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestFolders.h"
#include "TestSizes.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekEHostServices.h"
#include "VekEISInputJpeg.h"
#include "VekEImageServerInputTiff.h"
#include "VekEImageInfo.h"
#include "VekZCacheMan.h"
#include "VekZDebug.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

// ---- fixtures made by the tools ----

#define JPEG_INPUT_REQUIRE_TOOLS() TAVRIN_REQUIRE_TOOLS("cjpeg", "djpeg", "convert")

const std::string& JpegInputFolder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/veke-input-jpeg-XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

// cjpeg with options over a plasma picture of w x h: the file's path (empty on failure).
std::string JpegInputMake(const std::string& name, int32_t w, int32_t h, const std::string& options) {
  const std::string ppm = JpegInputFolder() + "/plasma-" + std::to_string(w) + "x" + std::to_string(h) + ".ppm";
  const std::string out = JpegInputFolder() + "/" + name + ".jpg";
  if (!std::filesystem::exists(ppm)) {
    std::system(("convert -seed 7 -size " + std::to_string(w) + "x" + std::to_string(h) +
                 " plasma:fractal -depth 8 ppm:" + ppm + " 2>/dev/null")
                    .c_str());
  }
  if (std::system(("cjpeg " + options + " " + ppm + " > " + out + " 2>/dev/null").c_str()) != 0) return {};
  return out;
}

// The large picture of the reduction and sharing cases: 641 x 483 in the plain build, under
// the sanitizers a 163 x 139 crop from the middle of it (the same detail per pixel, so the
// same quality bounds hold), still several MCU rows and columns and partial MCUs at 1/8.
constexpr int32_t kJpegInputBigWidth = tavrintest::FullOrSmall(641, 163);
constexpr int32_t kJpegInputBigHeight = tavrintest::FullOrSmall(483, 139);

std::string JpegInputMakeBig(const std::string& name, const std::string& options) {
  if (!tavrintest::kSanitizerBuild) return JpegInputMake(name, 641, 483, options);
  const std::string full = JpegInputFolder() + "/plasma-641x483.ppm";
  const std::string ppm = JpegInputFolder() + "/plasma-crop.ppm";
  const std::string out = JpegInputFolder() + "/" + name + ".jpg";
  if (!std::filesystem::exists(ppm)) {
    std::system(("convert -seed 7 -size 641x483 plasma:fractal -depth 8 ppm:" + full + " 2>/dev/null && convert " +
                 full + " -crop " + std::to_string(kJpegInputBigWidth) + "x" + std::to_string(kJpegInputBigHeight) +
                 "+" + std::to_string((641 - kJpegInputBigWidth) / 2) + "+" +
                 std::to_string((483 - kJpegInputBigHeight) / 2) + " +repage -depth 8 ppm:" + ppm + " 2>/dev/null")
                    .c_str());
  }
  if (std::system(("cjpeg " + options + " " + ppm + " > " + out + " 2>/dev/null").c_str()) != 0) return {};
  return out;
}

// An RGB picture (3 bytes a pixel, red first).
struct JpegInputPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// djpeg's decode of the file as RGB.
JpegInputPicture JpegInputDjpeg(const std::string& path, const std::string& options) {
  JpegInputPicture p;
  const std::string out = path + ".ppm";
  if (std::system(("djpeg " + options + " -ppm " + path + " > " + out + " 2>/dev/null").c_str()) != 0) return p;
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(out);
  int maxval = 0, consumed = 0;
  char magic[3] = {};
  const std::string header(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 64)));
  if (std::sscanf(header.c_str(), "%2s %d %d %d%n", magic, &p.width, &p.height, &maxval, &consumed) != 4)
    return JpegInputPicture{};
  const bool greyFile = std::string(magic) == "P5";
  if (bytes.size() < static_cast<size_t>(consumed) + 1 + static_cast<size_t>(p.width) * p.height * (greyFile ? 1 : 3))
    return JpegInputPicture{};
  const bool grey = std::string(magic) == "P5";
  const uint8_t* pixels = bytes.data() + consumed + 1;
  for (int64_t i = 0; i < int64_t{p.width} * p.height; ++i) {
    for (int c = 0; c < 3; ++c) p.rgb.push_back(grey ? pixels[i] : pixels[3 * i + c]);
  }
  return p;
}

// ---- the environment the inputs need ----

std::atomic<VekZTccbSection*> g_JpegInputSection{nullptr};
std::atomic<int32_t> g_JpegInputBuffersMade{0};

VekZTccb* JpegInputMakeTccb(int32_t bytes, const void* pattern, int32_t length) {
  ++g_JpegInputBuffersMade;
  VekZTccbSection* section = g_JpegInputSection.load();
  return section != nullptr ? section->CreateTccb(bytes, pattern, length, -1, 1, nullptr) : nullptr;
}

// A server of another family (the PSD input's type).
class StubForImport : public VekEImageServer {
 public:
  int32_t GetObjectType() const override { return 1300; }
  VekZRect GetImageRect() const override { return VekZRect(0, 0, 4, 4); }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_32; }
  int32_t GetPixelBits() const override { return 32; }
  int32_t GetPixelBytes() const override { return 4; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{255, 255, 255, 255}; }
};

// The JPEG input with the decoded-image cache switched on, as the develop inputs use it.
class JpegInputCached : public VekEImageServerInputJpeg {
 public:
  explicit JpegInputCached(uint8_t directRows = 1) {
    m_bUseDecodedCache = 1;
    m_bDirectRows = directRows;
  }
  bool HasDecodedImage() const { return m_DecodedImage.PeekContents() != nullptr; }
};

// The same with 16-bit YCbCr decoding, as the JPEG develop input reads.
class JpegInputWide : public VekEImageServerInputJpeg {
 public:
  explicit JpegInputWide(bool cached) {
    m_bWideGamut = 1;
    m_bUseDecodedCache = cached ? 1 : 0;
  }
};

class JpegInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string store = JpegInputFolder() + "/store-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(0, m_Manager.Init(4096, 4096, nullptr));
    m_pStore = m_Manager.Create(64, VekZFileSpecify(store.c_str()), nullptr, 64, 4096);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
    g_JpegInputSection.store(m_pSection);
    VekEHostServices::Factories factories;
    factories.createTccb = &JpegInputMakeTccb;
    VekEHostServices::SetFactories(factories);
    VekEHostServices::SetImageInfoPrototype(&m_Prototype);
    VekEHostServices::SetTiffExifPrototype(&m_ExifPrototype);
    g_JpegInputBuffersMade = 0;
    s_Reports.clear();
    VekZDebug::SetAssertFunc(&JpegInputTest::Report);
  }
  void TearDown() override {
    VekZDebug::SetAssertFunc(nullptr);
    m_GlobalCache.DelAll();
    VekEHostServices::SetImageInfoPrototype(nullptr);
    VekEHostServices::SetTiffExifPrototype(nullptr);
    VekEHostServices::SetFactories(VekEHostServices::Factories{});
    g_JpegInputSection.store(nullptr);
    delete m_pSection;
    m_Manager.End();
  }

  // The codec's whole-image decode of the file (every scan, then every pixel) as RGB.
  static JpegInputPicture WholeDecode(const std::string& path) {
    JpegInputPicture p;
    const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBHJpegReadStorage decoder;
    VEKBHJIMAGEINFO info{};
    if (!decoder.Open(&storage, 1) || !decoder.GetImageInfo(&info, false)) return p;
    decoder.Rewind();
    VekZTccb* tccb = JpegInputMakeTccb(4, nullptr, 0);
    {
      VekBHJTccbWriter writer(&info, tccb);
      EXPECT_TRUE(decoder.Decompress(writer, false, false));
      writer.End();
    }
    p.width = info.width;
    p.height = info.height;
    for (int32_t y = 0; y < p.height; ++y) {
      for (int32_t x = 0; x < p.width; ++x) {
        uint8_t bgra[4];
        tccb->GetPixel(x, y, bgra);
        p.rgb.insert(p.rgb.end(), {bgra[2], bgra[1], bgra[0]});
      }
    }
    tccb->DisposeMySelf();
    return p;
  }

  // Reads rect (null: all) of an open input as 32-bit lines: the lines as RGB of the
  // window's width, and the alpha bytes.
  static int16_t ReadRGB(VekEImageServer* input, const _VEKZRECT* rect, JpegInputPicture* out,
                         std::vector<uint8_t>* alpha = nullptr) {
    const VekZRect image = input->GetImageRect();
    VekZRect window = rect != nullptr ? VekZRect(*rect) : image;
    window = VekZRect(std::max(window.left, image.left), std::max(window.top, image.top),
                      std::min(window.right, image.right), std::min(window.bottom, image.bottom));
    out->width = static_cast<int32_t>(std::max<int64_t>(0, window.Width()));
    out->height = static_cast<int32_t>(std::max<int64_t>(0, window.Height()));
    out->rgb.clear();
    int16_t status = input->OpenSequentialRead(rect, nullptr);
    if (status != 0) return status;
    std::vector<uint8_t> line(static_cast<size_t>(out->width) * 4 + 4);
    for (int32_t y = 0; y < out->height && status == 0; ++y) {
      status = input->GetLine(line.data());
      for (int32_t x = 0; x < out->width; ++x) {
        out->rgb.insert(out->rgb.end(), {line[4 * x + 2], line[4 * x + 1], line[4 * x]});
        if (alpha != nullptr) alpha->push_back(line[4 * x + 3]);
      }
    }
    const int16_t close = input->CloseSequentialRead();
    return status != 0 ? status : close;
  }

  static JpegInputPicture Crop(const JpegInputPicture& p, const _VEKZRECT& r) {
    JpegInputPicture c;
    c.width = r.right - r.left;
    c.height = r.bottom - r.top;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* row = p.rgb.data() + (static_cast<size_t>(y) * p.width + r.left) * 3;
      c.rgb.insert(c.rgb.end(), row, row + static_cast<size_t>(c.width) * 3);
    }
    return c;
  }

  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
  VekEImageInfo m_Prototype;
  VekZTiffExif m_ExifPrototype;
  VekZCacheMan<VekEGlobalTccbCacheElement> m_GlobalCache;

  // Every assertion report: its source and line.
  static VekZDebug::_ASSERT_RETCODE Report(const char* path, int32_t line, const char* message) {
    (void)message;
    s_Reports.push_back(std::string(path) + ":" + std::to_string(line));
    return VekZDebug::ASSERT_RET_CONTINUE;
  }
  static inline std::vector<std::string> s_Reports;
};

// A file storage opened for reading, as the facade makes them.
struct JpegInputFile {
  explicit JpegInputFile(const std::string& path) : spec(path.c_str()), storage(VekZFileSpecify4html(spec)) {
    opened = storage.Open(VekZFile::OPEN_PERM_READ) == 0;
  }
  ~JpegInputFile() { storage.Close(); }
  tOSXFileSpec spec;
  VekZStorageFile storage;
  bool opened = false;
};

struct JpegInputCase {
  const char* name;
  const char* options;
  bool grey;
};

const JpegInputCase kJpegInputCases[] = {
    {"s420", "-baseline -quality 88 -sample 2x2", false},
    {"s422", "-baseline -quality 88 -sample 2x1", false},
    {"s444", "-baseline -quality 88 -sample 1x1", false},
    {"progressive", "-quality 85 -progressive", false},
    {"restart", "-baseline -quality 80 -restart 2", false},
    {"grey", "-baseline -quality 90 -grayscale", true},
};

TEST_F(JpegInputTest, LinesEqualTheWholeImageDecode) {
  JPEG_INPUT_REQUIRE_TOOLS();
  for (const JpegInputCase& c : kJpegInputCases) {
    SCOPED_TRACE(c.name);
    const std::string path = JpegInputMake(c.name, 97, 61, c.options);
    ASSERT_FALSE(path.empty());
    const JpegInputPicture whole = WholeDecode(path);
    ASSERT_EQ(97, whole.width);
    for (bool cached : {false, true}) {
      SCOPED_TRACE(cached ? "decoded-image cache" : "streaming");
      JpegInputFile file(path);
      ASSERT_TRUE(file.opened);
      VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
      VekEImageServerInputJpeg* input = holder.PeekContents();
      if (c.grey) input->SetIgnoreColorSpace(1);
      ASSERT_EQ(0, input->Open(&file.storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2)));
      EXPECT_EQ(VekEImageTypeDefine::PF_32, input->GetPixelFormat());
      EXPECT_EQ(VekZRect(0, 0, 97, 61), input->GetImageRect());
      EXPECT_EQ(29, input->GetImageInfoPtr()->GetPixelFormatII());

      JpegInputPicture lines;
      std::vector<uint8_t> alpha;
      ASSERT_EQ(0, ReadRGB(input, nullptr, &lines, &alpha));
      EXPECT_EQ(whole.rgb, lines.rgb);
      EXPECT_EQ(std::vector<uint8_t>(alpha.size(), 255), alpha);

      // A window inside the image, read again (streaming starts the decoder afresh).
      const _VEKZRECT window{10, 7, 90, 60};
      ASSERT_EQ(0, ReadRGB(input, &window, &lines));
      EXPECT_EQ(Crop(whole, window).rgb, lines.rgb);

      EXPECT_EQ(-1, input->Close());  // the read stopped the decoder
    }
  }
}

// Rows written into the decoded image from where the decoder holds them, with streaming
// stores, and read with the rows ahead asked for, give the lines and statuses of the former
// copies through the line buffer: every subsampling, grey, progressive and restart streams,
// a single pixel, partial MCUs on both edges, the large picture whole and at a half (whose
// reduced rows are still copied), a window inside the image, and streams cut short or with
// bytes of their coded data changed.
TEST_F(JpegInputTest, DirectRowsEqualTheFormerCopies) {
  JPEG_INPUT_REQUIRE_TOOLS();
  struct Stream {
    std::string name;
    std::string path;
    int32_t factor;
  };
  std::vector<Stream> streams;
  for (const JpegInputCase& c : kJpegInputCases) {
    streams.push_back({c.name, JpegInputMake(c.name, 97, 61, c.options), 1});
  }
  streams.push_back({"one pixel", JpegInputMake("direct-1x1", 1, 1, kJpegInputCases[0].options), 1});
  streams.push_back({"17x9", JpegInputMake("direct-17x9", 17, 9, kJpegInputCases[0].options), 1});
  const std::string big = JpegInputMakeBig("direct-big", "-baseline -quality 92 -sample 2x2");
  streams.push_back({"big", big, 1});
  streams.push_back({"big at a half", big, 2});
  const std::vector<uint8_t> whole = tavrintest::ReadFileBytes(streams[0].path);
  ASSERT_GT(whole.size(), 400u);
  for (const size_t cut : {whole.size() / 2, whole.size() - 40}) {
    const std::string path = JpegInputFolder() + "/direct-cut-" + std::to_string(cut) + ".jpg";
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    ASSERT_TRUE(tavrintest::WriteFileBytes(path, part));
    streams.push_back({"cut at " + std::to_string(cut), path, 1});
  }
  for (const size_t at : {whole.size() / 2, whole.size() * 3 / 4}) {
    std::vector<uint8_t> bad = whole;
    if (bad[at] == 0xFF || bad[at - 1] == 0xFF) continue;
    bad[at] ^= 0x5A;
    const std::string path = JpegInputFolder() + "/direct-byte-" + std::to_string(at) + ".jpg";
    ASSERT_TRUE(tavrintest::WriteFileBytes(path, bad));
    streams.push_back({"byte " + std::to_string(at) + " changed", path, 1});
  }
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.path.empty());
    const bool grey = s.name == "grey";
    const _VEKZRECT window{10, 7, 90, 60};
    JpegInputPicture lines[2][2];
    int16_t status[2][2] = {};
    for (int direct : {0, 1}) {
      JpegInputFile file(s.path);
      ASSERT_TRUE(file.opened);
      VekZObjContainer<VekEImageServerInputJpeg> holder(new JpegInputCached(static_cast<uint8_t>(direct)));
      VekEImageServerInputJpeg* input = holder.PeekContents();
      if (grey) input->SetIgnoreColorSpace(1);
      ASSERT_EQ(0, input->SetPyramid(s.factor));
      ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
      status[direct][0] = ReadRGB(input, nullptr, &lines[direct][0]);
      status[direct][1] = ReadRGB(input, &window, &lines[direct][1]);
      input->Close();
    }
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k == 0 ? "whole" : "window");
      EXPECT_EQ(status[0][k], status[1][k]);
      EXPECT_EQ(lines[0][k].width, lines[1][k].width);
      EXPECT_EQ(lines[0][k].height, lines[1][k].height);
      EXPECT_TRUE(lines[0][k].rgb == lines[1][k].rgb);
    }
    if (s.name == "big") {
      EXPECT_EQ(0, status[1][0]);
    }
  }
}

// A line asked for without a destination is skipped: nothing is written and the next line
// is the image's next row, streaming or from the decoded image.
TEST_F(JpegInputTest, ALineWithoutDestinationIsSkipped) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const JpegInputCase& c = kJpegInputCases[0];
  const std::string path = JpegInputMake(c.name, 97, 61, c.options);
  ASSERT_FALSE(path.empty());
  const JpegInputPicture whole = WholeDecode(path);
  ASSERT_EQ(97, whole.width);
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "decoded-image cache" : "streaming");
    JpegInputFile file(path);
    ASSERT_TRUE(file.opened);
    VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
    VekEImageServerInputJpeg* input = holder.PeekContents();
    if (c.grey) input->SetIgnoreColorSpace(1);
    ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
    ASSERT_EQ(0, input->OpenSequentialRead(nullptr, nullptr));
    ASSERT_EQ(0, input->GetLine(nullptr));
    std::vector<uint8_t> line(97 * 4);
    ASSERT_EQ(0, input->GetLine(line.data()));
    for (int32_t x = 0; x < 97; ++x) {
      const uint8_t* want = whole.rgb.data() + (97 + static_cast<size_t>(x)) * 3;
      ASSERT_EQ(want[0], line[4 * x + 2]) << x;
      ASSERT_EQ(want[1], line[4 * x + 1]) << x;
      ASSERT_EQ(want[2], line[4 * x]) << x;
    }
    input->CloseSequentialRead();
  }
}

TEST_F(JpegInputTest, SixteenBitLinesScaleToTheMaximum) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const JpegInputPicture whole = WholeDecode(path);
  // Channels of their own maxima, and one maximum for all (read as one run of samples).
  const _VEKZPIXEL64 maxima[] = {{4095, 1000, 65535, 7}, {4095, 4095, 4095, 4095}, {65535, 65535, 65535, 7}};
  for (int32_t round = 0; round < 6; ++round) {
    const bool cached = round % 2 != 0;
    const _VEKZPIXEL64 maximum = maxima[round / 2];
    SCOPED_TRACE(std::to_string(maximum.b) + "," + std::to_string(maximum.g) + "," + std::to_string(maximum.r) +
                 (cached ? ", cached" : ""));
    JpegInputFile file(path);
    VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
    VekEImageServerInputJpeg* input = holder.PeekContents();
    ASSERT_EQ(0, input->Open(&file.storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2)));
    input->SetPixelMaxValue(maximum);
    // The reader's own line operation in format 48, at row 30 after rows 0 to 29.
    const VekZRect image = input->GetImageRect();
    ASSERT_EQ(0, input->OpenSequentialRead(nullptr, nullptr));
    std::vector<uint16_t> wide(97 * 3);
    ASSERT_EQ(0, input->GetLineInternal(input->GetStorage(), wide.data(), VekEImageTypeDefine::PF_48, image, image,
                                        _VEKZPIXEL64{0, 0, 0, 0}, maximum, 30));
    for (int32_t x = 0; x < 97; ++x) {
      const uint8_t* rgb = whole.rgb.data() + (30 * 97 + x) * 3;
      ASSERT_EQ(rgb[2] * maximum.b / 255, wide[3 * x]) << x;
      ASSERT_EQ(rgb[1] * maximum.g / 255, wide[3 * x + 1]) << x;
      ASSERT_EQ(rgb[0] * maximum.r / 255, wide[3 * x + 2]) << x;
    }
    // The input cannot go back.
    EXPECT_EQ(-2, input->GetLineInternal(input->GetStorage(), wide.data(), VekEImageTypeDefine::PF_48, image, image,
                                         _VEKZPIXEL64{0, 0, 0, 0}, maximum, 5));
    EXPECT_EQ(-2, input->GetLineInternal(input->GetStorage(), wide.data(), VekEImageTypeDefine::PF_48, image, image,
                                         _VEKZPIXEL64{0, 0, 0, 0}, maximum, 61));
    EXPECT_EQ(0, input->CloseSequentialRead());
    // The decoder was stopped with the read: closing finds none.
    EXPECT_EQ(-1, input->Close());
    EXPECT_EQ(nullptr, input->GetStorage());
    EXPECT_EQ(VekEImageTypeDefine::PF_UNKNOWN, input->GetPixelFormat());
  }
}

// Wide-gamut lines: a neutral grey gives equal channels at Y x m / 1020; colour pictures
// agree with the 8-bit lines to within the rounding of the two conversions.
TEST_F(JpegInputTest, WideGamutLinesFromSixteenBitYCbCr) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string colour = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const JpegInputPicture whole = WholeDecode(colour);
  const std::string greyPpm = JpegInputFolder() + "/grey128.ppm";
  ASSERT_EQ(0, std::system(("convert -size 40x24 xc:'rgb(128,128,128)' -depth 8 ppm:" + greyPpm).c_str()));
  const std::string neutral = JpegInputFolder() + "/grey128.jpg";
  ASSERT_EQ(0, std::system(("cjpeg -quality 95 -sample 2x2 " + greyPpm + " > " + neutral).c_str()));
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "decoded-image cache" : "streaming");
    {
      JpegInputFile file(neutral);
      VekZObjContainer<JpegInputWide> holder(new JpegInputWide(cached));
      JpegInputWide* input = holder.PeekContents();
      ASSERT_EQ(0, input->Open(&file.storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(-2)));
      EXPECT_EQ(VekEImageTypeDefine::PF_50, input->GetPixelFormat());
      input->SetPixelMaxValue(_VEKZPIXEL64{4095, 4095, 4095, 4095});
      ASSERT_EQ(0, input->OpenSequentialRead(nullptr, nullptr));
      std::vector<int16_t> line(40 * 3);
      for (int32_t y = 0; y < 24; ++y) {
        ASSERT_EQ(0, input->GetLine(line.data()));
        for (int32_t x = 0; x < 40; ++x) {
          ASSERT_EQ(line[3 * x], line[3 * x + 1]) << x << "," << y;
          ASSERT_EQ(line[3 * x], line[3 * x + 2]) << x << "," << y;
          ASSERT_NEAR(128 * 4095 / 255, line[3 * x], 4095 / 255) << x << "," << y;
        }
      }
      EXPECT_EQ(0, input->CloseSequentialRead());
    }
    JpegInputFile file(colour);
    VekZObjContainer<JpegInputWide> holder(new JpegInputWide(cached));
    JpegInputWide* input = holder.PeekContents();
    ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
    const VekZRect image = input->GetImageRect();
    ASSERT_EQ(0, input->OpenSequentialRead(nullptr, nullptr));
    std::vector<int16_t> line(97 * 3);
    int worst = 0;
    for (int32_t y = 0; y < 61; ++y) {
      // Format 48 carries the same signed layout; formats without it are refused.
      ASSERT_EQ(-3, input->GetLineInternal(input->GetStorage(), line.data(), VekEImageTypeDefine::PF_32, image, image,
                                           _VEKZPIXEL64{0, 0, 0, 0}, input->GetPixelMaxValue(), y));
      ASSERT_EQ(0, input->GetLineInternal(input->GetStorage(), line.data(), y % 2 ? VekEImageTypeDefine::PF_48
                                                                                  : VekEImageTypeDefine::PF_50,
                                          image, image, _VEKZPIXEL64{0, 0, 0, 0}, input->GetPixelMaxValue(), y));
      for (int32_t x = 0; x < 97; ++x) {
        const uint8_t* rgb = whole.rgb.data() + (static_cast<size_t>(y) * 97 + x) * 3;
        const int16_t want[3] = {rgb[2], rgb[1], rgb[0]};
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(std::clamp<int>(line[3 * x + c], 0, 255) - want[c]));
      }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(0, input->CloseSequentialRead());
  }
}

TEST_F(JpegInputTest, FormatsAndColourSpacesRefused) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string colour = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const std::string grey = JpegInputMake("grey", 97, 61, "-baseline -quality 90 -grayscale");
  const std::string rgb = JpegInputMake("rgb", 97, 61, "-baseline -quality 90 -rgb");
  struct Row {
    const std::string* path;
    int32_t format;
    uint8_t ignore;
    int32_t automatic;
    int16_t want;
  } rows[] = {
      {&colour, 48, 0, -1, -1},  {&colour, 64, 0, -1, -1}, {&colour, 32, 0, -1, 0}, {&colour, -2, 0, 100, 0},
      {&grey, -2, 0, -1, -1},    {&grey, -2, 1, -1, 0},    {&grey, -2, 1, 100, -1},  // the size query sees no YCbCr
      {&rgb, 32, 0, -1, -1},     {&rgb, 32, 1, -1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(*r.path + " format " + std::to_string(r.format) + " ignore " + std::to_string(r.ignore) +
                 " automatic " + std::to_string(r.automatic));
    JpegInputFile file(*r.path);
    VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
    holder.PeekContents()->SetIgnoreColorSpace(r.ignore);
    holder.PeekContents()->SetPyramidAutomatic(r.automatic);
    EXPECT_EQ(r.want, holder.PeekContents()->Open(&file.storage, static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(r.format)));
  }
  // A file that is no JPEG stream.
  const uint8_t junk[64] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02};
  VekZStorageMemBrowse storage(junk, sizeof junk);
  VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
  EXPECT_EQ(-1, holder.PeekContents()->Open(&storage, VekEImageTypeDefine::PF_32));
}

// Colour pictures reduced at 1/2, 1/4 and 1/8 stay within the bounds the codec's reduced
// decoding holds against djpeg -scale; grey at 1/8 within one level.
TEST_F(JpegInputTest, PyramidAgainstDjpegScale) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const JpegInputCase cases[] = {kJpegInputCases[0], kJpegInputCases[1], kJpegInputCases[2], kJpegInputCases[4],
                                 kJpegInputCases[5]};
  for (const JpegInputCase& c : cases) {
    const std::string path = JpegInputMakeBig(std::string(c.name) + "-big", c.options);
    for (int32_t factor : {2, 4, 8}) {
      SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(factor));
      const JpegInputPicture ref = JpegInputDjpeg(path, "-scale 1/" + std::to_string(factor) + " -dct int -nosmooth");
      ASSERT_GT(ref.width, 0);
      for (bool cached : {false, true}) {
        JpegInputFile file(path);
        VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
        VekEImageServerInputJpeg* input = holder.PeekContents();
        if (c.grey) input->SetIgnoreColorSpace(1);
        ASSERT_EQ(0, input->SetPyramid(factor));
        ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
        EXPECT_EQ(factor, input->GetNowPyramidResolutionFact());
        JpegInputPicture ours;
        ASSERT_EQ(0, ReadRGB(input, nullptr, &ours));
        const int32_t w = std::min(ref.width, kJpegInputBigWidth / factor);
        const int32_t h = std::min(ref.height, kJpegInputBigHeight / factor);
        ASSERT_GE(ours.width, w);
        ASSERT_GE(ours.height, h);
        double sum = 0;
        int worst = 0;
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w * 3; ++x) {
            const int d = ours.rgb[(static_cast<size_t>(y) * ours.width) * 3 + x] - ref.rgb[(static_cast<size_t>(y) * ref.width) * 3 + x];
            sum += d * d;
            worst = std::max(worst, std::abs(d));
          }
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / (w * h * 3.0), 1e-9));
        const double bound = factor == 2 ? 39.5 : factor == 4 ? 35.5 : 30.0;
        EXPECT_GE(psnr, bound);
        if (c.grey && factor == 8) {
          EXPECT_LE(worst, 1);
        }
        input->Close();
      }
    }
  }
}

// At 1/8 the codec reports the width of its whole MCUs, which for a picture narrower than
// two pixels is wider than the picture: the line is read within the decoder's row.
TEST_F(JpegInputTest, NarrowPicturesAtAnEighth) {
  JPEG_INPUT_REQUIRE_TOOLS();
  for (const char* sampling : {"2x2", "2x1", "1x1"}) {
    SCOPED_TRACE(sampling);
    const std::string path = JpegInputMake(std::string("narrow") + sampling, 1, 19,
                                           std::string("-baseline -quality 90 -sample ") + sampling);
    ASSERT_FALSE(path.empty());
    for (bool cached : {false, true}) {
      JpegInputFile file(path);
      VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
      VekEImageServerInputJpeg* input = holder.PeekContents();
      ASSERT_EQ(0, input->SetPyramid(8));
      ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
      JpegInputPicture lines;
      EXPECT_EQ(0, ReadRGB(input, nullptr, &lines));
      EXPECT_GE(lines.width, 1);
      input->Close();
    }
  }
}

TEST_F(JpegInputTest, ReducedDecodeFallsBackOnlyWhenAutomatic) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMakeBig("progressive-big", "-quality 85 -progressive");
  const int32_t automatic = tavrintest::FullOrSmall(100, 40);
  // Reduced sizes are those of djpeg -scale 1/N: rounded up.
  const int32_t quarterWidth = (kJpegInputBigWidth + 3) / 4, quarterHeight = (kJpegInputBigHeight + 3) / 4;
  {
    // Progressive streams are reduced through the codec's general decoder.
    JpegInputFile file(path);
    VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
    ASSERT_EQ(0, holder.PeekContents()->SetPyramid(2));
    EXPECT_EQ(0, holder.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(VekZRect(0, 0, (kJpegInputBigWidth + 1) / 2, (kJpegInputBigHeight + 1) / 2),
              holder.PeekContents()->GetImageRect());
  }
  {
    // Automatic: 641 / 4 >= 100 (163 / 4 >= 40) asks for 1/4.
    JpegInputFile file(path);
    VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
    VekEImageServerInputJpeg* input = holder.PeekContents();
    input->SetPyramidAutomatic(automatic);
    ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(VekZRect(0, 0, quarterWidth, quarterHeight), input->GetImageRect());
    EXPECT_EQ(4, input->GetNowPyramidResolutionFact());
    JpegInputPicture ours;
    ASSERT_EQ(0, ReadRGB(input, nullptr, &ours));
    EXPECT_EQ(quarterWidth, ours.width);
    EXPECT_EQ(quarterHeight, ours.height);
  }
  {
    // A baseline stream takes the automatic factor.
    JpegInputFile file(JpegInputMakeBig("s420-big", kJpegInputCases[0].options));
    VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
    holder.PeekContents()->SetPyramidAutomatic(automatic);
    ASSERT_EQ(0, holder.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(4, holder.PeekContents()->GetNowPyramidResolutionFact());
    EXPECT_EQ(VekZRect(0, 0, quarterWidth, quarterHeight), holder.PeekContents()->GetImageRect());
  }
}

// A rectangle reaching left of and above the image reads the image's part of it at its own
// columns; one wholly outside reads rows of no pixels.
TEST_F(JpegInputTest, RectanglesReachingOutsideTheImage) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMake("s444", 97, 61, kJpegInputCases[2].options);
  const JpegInputPicture whole = WholeDecode(path);
  const _VEKZRECT rects[] = {{-8, -5, 90, 61}, {-1, 0, 97, 61}, {0, -3, 50, 40}, {-20, -20, 120, 80}, {40, 20, 200, 70}};
  for (bool cached : {false, true}) {
    for (const _VEKZRECT& r : rects) {
      SCOPED_TRACE(std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                   std::to_string(r.bottom) + (cached ? " cached" : " streaming"));
      JpegInputFile file(path);
      VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
      ASSERT_EQ(0, holder.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_32));
      JpegInputPicture lines;
      ASSERT_EQ(0, ReadRGB(holder.PeekContents(), &r, &lines));
      const _VEKZRECT inside{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, 97), std::min(r.bottom, 61)};
      EXPECT_EQ(Crop(whole, inside).rgb, lines.rgb);
    }
    JpegInputFile file(path);
    VekZObjContainer<VekEImageServerInputJpeg> holder(cached ? new JpegInputCached : new VekEImageServerInputJpeg);
    VekEImageServerInputJpeg* input = holder.PeekContents();
    ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
    const _VEKZRECT outside{-50, -40, -10, -2};
    ASSERT_EQ(0, input->OpenSequentialRead(&outside, nullptr));
    uint8_t pixel[4] = {9, 9, 9, 9};
    EXPECT_EQ(0, input->GetLine(pixel));
    EXPECT_EQ(9, pixel[0]);  // a row of no pixels
    EXPECT_EQ(0, input->CloseSequentialRead());
  }
}

TEST_F(JpegInputTest, TwoInputsOfOneFileDecodeItOnce) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const JpegInputPicture whole = WholeDecode(path);
  g_JpegInputBuffersMade = 0;
  JpegInputFile fileA(path), fileB(path);
  VekZObjContainer<JpegInputCached> a(new JpegInputCached), b(new JpegInputCached);
  a.PeekContents()->SetGlobalCache(&m_GlobalCache);
  b.PeekContents()->SetGlobalCache(&m_GlobalCache);
  ASSERT_EQ(0, a.PeekContents()->Open(&fileA.storage, VekEImageTypeDefine::PF_32));
  ASSERT_EQ(0, b.PeekContents()->Open(&fileB.storage, VekEImageTypeDefine::PF_32));
  JpegInputPicture la, lb;
  ASSERT_EQ(0, ReadRGB(a.PeekContents(), nullptr, &la));
  EXPECT_EQ(1, g_JpegInputBuffersMade.load());
  ASSERT_EQ(0, ReadRGB(b.PeekContents(), nullptr, &lb));
  EXPECT_EQ(1, g_JpegInputBuffersMade.load());
  EXPECT_EQ(whole.rgb, la.rgb);
  EXPECT_EQ(whole.rgb, lb.rgb);
  EXPECT_TRUE(b.PeekContents()->CanFastResponsePartialGet());
  EXPECT_FALSE(b.PeekContents()->IsOverheadPartialGet());

  // After both inputs closed, a third one of the same file still finds the decode.
  a.PeekContents()->Close();
  b.PeekContents()->Close();
  JpegInputFile fileC(path);
  VekZObjContainer<JpegInputCached> c(new JpegInputCached);
  c.PeekContents()->SetGlobalCache(&m_GlobalCache);
  ASSERT_EQ(0, c.PeekContents()->Open(&fileC.storage, VekEImageTypeDefine::PF_32));
  const _VEKZRECT window{5, 5, 50, 40};
  JpegInputPicture lc;
  ASSERT_EQ(0, ReadRGB(c.PeekContents(), &window, &lc));
  EXPECT_EQ(Crop(whole, window).rgb, lc.rgb);
  EXPECT_EQ(1, g_JpegInputBuffersMade.load());

  // Without a key (a memory storage) the input decodes alone and stores nothing.
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  VekZStorageMemBrowse memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZObjContainer<JpegInputCached> d(new JpegInputCached);
  d.PeekContents()->SetGlobalCache(&m_GlobalCache);
  ASSERT_EQ(0, d.PeekContents()->Open(&memory, VekEImageTypeDefine::PF_32));
  JpegInputPicture ld;
  ASSERT_EQ(0, ReadRGB(d.PeekContents(), nullptr, &ld));
  EXPECT_EQ(whole.rgb, ld.rgb);
  EXPECT_EQ(2, g_JpegInputBuffersMade.load());
  EXPECT_EQ(1, m_GlobalCache.GetCount());
  EXPECT_EQ(std::vector<std::string>{"VekE/VEKE_Libraries/VekEISInputJpegBase:318"}, s_Reports);
}

// A decode that fails leaves nothing behind: no half image in the cache entry, the entry
// free for the next input (which decodes the file itself), the input's lock free.
TEST_F(JpegInputTest, AFailedDecodeLeavesTheEntryToTheNextInput) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  JpegInputFile fileA(path), fileB(path);
  VekZObjContainer<JpegInputCached> a(new JpegInputCached), b(new JpegInputCached);
  a.PeekContents()->SetGlobalCache(&m_GlobalCache);
  b.PeekContents()->SetGlobalCache(&m_GlobalCache);
  ASSERT_EQ(0, a.PeekContents()->Open(&fileA.storage, VekEImageTypeDefine::PF_32));
  ASSERT_EQ(0, b.PeekContents()->Open(&fileB.storage, VekEImageTypeDefine::PF_32));
  // No tiled-buffer service: the decode cannot start.
  VekEHostServices::SetFactories(VekEHostServices::Factories{});
  EXPECT_EQ(-1, a.PeekContents()->OpenSequentialRead(nullptr, nullptr));
  EXPECT_FALSE(a.PeekContents()->CanFastResponsePartialGet());
  EXPECT_EQ(1, m_GlobalCache.GetCount());
  {
    // Another thread can close the input: no read is left open.
    std::thread closer([&] { EXPECT_EQ(-1, a.PeekContents()->Close()); });
    closer.join();
  }
  VekEHostServices::Factories factories;
  factories.createTccb = &JpegInputMakeTccb;
  VekEHostServices::SetFactories(factories);
  g_JpegInputBuffersMade = 0;
  JpegInputPicture lines;
  ASSERT_EQ(0, ReadRGB(b.PeekContents(), nullptr, &lines));
  EXPECT_EQ(WholeDecode(path).rgb, lines.rgb);
  EXPECT_EQ(2, g_JpegInputBuffersMade.load());  // b's decode and the reference's
  // b's decode was stored: a third input takes it.
  JpegInputFile fileC(path);
  VekZObjContainer<JpegInputCached> c(new JpegInputCached);
  c.PeekContents()->SetGlobalCache(&m_GlobalCache);
  ASSERT_EQ(0, c.PeekContents()->Open(&fileC.storage, VekEImageTypeDefine::PF_32));
  ASSERT_EQ(0, ReadRGB(c.PeekContents(), nullptr, &lines));
  EXPECT_EQ(2, g_JpegInputBuffersMade.load());
}

TEST_F(JpegInputTest, TwoThreadsShareOneDecode) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMakeBig("restart-big", kJpegInputCases[4].options);
  const JpegInputPicture whole = WholeDecode(path);
  for (int round = 0; round < 3; ++round) {
    m_GlobalCache.DelAll();
    g_JpegInputBuffersMade = 0;
    JpegInputPicture results[2];
    int16_t statuses[2] = {-99, -99};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        JpegInputFile file(path);
        VekZObjContainer<JpegInputCached> input(new JpegInputCached);
        input.PeekContents()->SetGlobalCache(&m_GlobalCache);
        statuses[t] = input.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_32);
        if (statuses[t] == 0) statuses[t] = ReadRGB(input.PeekContents(), nullptr, &results[t]);
        input.PeekContents()->Close();
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, statuses[0]);
    EXPECT_EQ(0, statuses[1]);
    EXPECT_EQ(whole.rgb, results[0].rgb);
    EXPECT_EQ(whole.rgb, results[1].rgb);
    EXPECT_EQ(1, g_JpegInputBuffersMade.load());
  }
}

TEST_F(JpegInputTest, ImportCacheTakesOverADecodedImage) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string path = JpegInputMake("s422", 97, 61, kJpegInputCases[1].options);
  const JpegInputPicture whole = WholeDecode(path);
  JpegInputFile fileA(path), fileB(path);
  VekZObjContainer<JpegInputCached> a(new JpegInputCached), b(new JpegInputCached);
  ASSERT_EQ(0, a.PeekContents()->Open(&fileA.storage, VekEImageTypeDefine::PF_32));
  ASSERT_EQ(0, b.PeekContents()->Open(&fileB.storage, VekEImageTypeDefine::PF_32));
  EXPECT_EQ(0, b.PeekContents()->ImportCache(b.PeekContents(), 1));
  // Nothing decoded yet.
  EXPECT_EQ(-1, b.PeekContents()->ImportCache(a.PeekContents(), 1));
  JpegInputPicture la;
  ASSERT_EQ(0, ReadRGB(a.PeekContents(), nullptr, &la));
  g_JpegInputBuffersMade = 0;
  EXPECT_EQ(0, b.PeekContents()->ImportCache(a.PeekContents(), 1));
  EXPECT_TRUE(b.PeekContents()->HasDecodedImage());
  // Already holding one.
  EXPECT_EQ(-1, b.PeekContents()->ImportCache(a.PeekContents(), 0));
  JpegInputPicture lb;
  ASSERT_EQ(0, ReadRGB(b.PeekContents(), nullptr, &lb));
  EXPECT_EQ(whole.rgb, lb.rgb);
  EXPECT_EQ(0, g_JpegInputBuffersMade.load());
  // Not of the JPEG family; and an input streaming has no cache to fill.
  VekZObjContainer<JpegInputCached> c(new JpegInputCached);
  StubForImport stub;
  EXPECT_EQ(-1, c.PeekContents()->ImportCache(&stub, 1));
  VekZObjContainer<VekEImageServerInputJpeg> plain(new VekEImageServerInputJpeg);
  EXPECT_EQ(-1, plain.PeekContents()->ImportCache(a.PeekContents(), 1));
}

TEST_F(JpegInputTest, ExifSegmentsReachTheImageInformation) {
  JPEG_INPUT_REQUIRE_TOOLS();
  TAVRIN_REQUIRE_TOOLS("exiftool");
  const std::string plain = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const std::string tagged = JpegInputFolder() + "/tagged.jpg";
  std::filesystem::copy_file(plain, tagged, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(0, std::system(("exiftool -q -overwrite_original -Orientation#=6 -Make=Testmaker " + tagged + " >/dev/null 2>&1").c_str()));
  VekZObjContainer<VekEImageServerInputJpeg> holder(new VekEImageServerInputJpeg);
  VekEImageServerInputJpeg* input = holder.PeekContents();
  {
    JpegInputFile file(tagged);
    ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(6, input->GetImageInfoPtr()->GetOrientation());
    EXPECT_NE(nullptr, input->GetImageInfoPtr()->GetConstTiffExif());
    JpegInputPicture lines;
    ASSERT_EQ(0, ReadRGB(input, nullptr, &lines));
    EXPECT_EQ(WholeDecode(plain).rgb, lines.rgb);
    input->Close();
  }
  {
    // A damaged Exif segment: the file opens with the metadata the server had (the tagged
    // file's, read by the open before).
    std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(plain);
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x16, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F,
                            1, 2, 3, 4, 5, 6, 7, 8};
    bytes.insert(bytes.begin() + 2, app1, app1 + sizeof app1);
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(0, input->Open(&storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(6, input->GetImageInfoPtr()->GetOrientation());
    JpegInputPicture lines;
    ASSERT_EQ(0, ReadRGB(input, nullptr, &lines));
    EXPECT_EQ(WholeDecode(plain).rgb, lines.rgb);
    input->Close();
  }
}

// ---- JPEG streams inside TIFF files ----

// How the TIFF points at its JPEG stream.
enum class JpegInTiffKind {
  kStrips,       // compression 7, YCbCr, the stream as the one strip
  kOldStyle,     // compression 6, the stream as the one strip
  kInterchange,  // JPEGInterchangeFormat and its length
};

// A TIFF of one IFD around a whole JPEG stream (tables included), which lies after a few
// bytes of padding so that its offset is not the header's end.
std::vector<uint8_t> JpegInTiffWrap(const std::vector<uint8_t>& jpeg, int32_t width, int32_t height, int32_t samples,
                                    int32_t photometric, JpegInTiffKind kind, bool bigEndian) {
  std::vector<uint8_t> out;
  const auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
      out.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  out.push_back(bigEndian ? 'M' : 'I');
  out.push_back(bigEndian ? 'M' : 'I');
  put(42, 2);
  const uint32_t streamAt = 13;
  uint32_t ifdAt = streamAt + static_cast<uint32_t>(jpeg.size());
  ifdAt += ifdAt & 1;
  put(ifdAt, 4);
  out.insert(out.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  out.resize(ifdAt, 0);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<Entry> entries = {{256, 4, static_cast<uint32_t>(width)},
                                {257, 4, static_cast<uint32_t>(height)},
                                {258, 3, 8},
                                {259, 3, kind == JpegInTiffKind::kStrips ? 7u : kind == JpegInTiffKind::kOldStyle ? 6u : 1u},
                                {262, 3, static_cast<uint32_t>(photometric)}};
  if (kind != JpegInTiffKind::kInterchange) entries.push_back({273, 4, streamAt});
  entries.push_back({277, 3, static_cast<uint32_t>(samples)});
  entries.push_back({278, 4, static_cast<uint32_t>(height)});
  if (kind != JpegInTiffKind::kInterchange) entries.push_back({279, 4, static_cast<uint32_t>(jpeg.size())});
  if (kind == JpegInTiffKind::kInterchange) {
    entries.push_back({513, 4, streamAt});
    entries.push_back({514, 4, static_cast<uint32_t>(jpeg.size())});
  }
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    put(1, 4);
    if (e.type == 3) {
      put(e.value, 2);
      put(0, 2);
    } else {
      put(e.value, 4);
    }
  }
  put(0, 4);
  return out;
}

// The TIFF input base as the TIFF develop input uses it: with the decoded-image cache.
class TiffBaseCached : public VekEImageServerInputTiffBase {
 public:
  TiffBaseCached() { m_bUseDecodedCache = 1; }
};

// A TIFF written next to the JPEG file: its bytes and path.
std::string JpegInTiffWrite(const std::string& jpegPath, const std::string& name, int32_t width, int32_t height,
                            int32_t samples, int32_t photometric, JpegInTiffKind kind, bool bigEndian) {
  const std::vector<uint8_t> tiff =
      JpegInTiffWrap(tavrintest::ReadFileBytes(jpegPath), width, height, samples, photometric, kind, bigEndian);
  const std::string path = JpegInputFolder() + "/" + name + ".tif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()),
                                              static_cast<std::streamsize>(tiff.size()));
  return path;
}

// Describes the first IFD of the file to a TIFF input base: SetTiffInfo's status.
int16_t JpegInTiffDescribe(VekZStorage* storage, VekEImageServerInputTiffBase* input) {
  VekZTiffExif exif;
  storage->SetMarker(0, STORAGE_FROM_BEGIN);
  if (exif.Read(storage) != 0) return -100;
  return input->SetTiffInfo(exif.GetConstIFDPtr(nullptr, 0), exif.GetTiffHeaderOffset(), exif.IsIndeanBig());
}

// Every way a TIFF can hold a JPEG stream, in both byte orders, streaming and through the
// decoded-image cache: the lines equal the codec's decode of the stream itself; the plain
// TIFF input reads all but JPEG-compressed strips.
TEST_F(JpegInputTest, JpegInsideTiffReadsAsTheStream) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const struct {
    const char* name;
    JpegInTiffKind kind;
    bool bigEndian;
  } kinds[] = {
      {"strips-II", JpegInTiffKind::kStrips, false},
      {"strips-MM", JpegInTiffKind::kStrips, true},
      {"oldstyle-II", JpegInTiffKind::kOldStyle, false},
      {"interchange-MM", JpegInTiffKind::kInterchange, true},
  };
  const JpegInputCase cases[] = {kJpegInputCases[0], kJpegInputCases[1], kJpegInputCases[2], kJpegInputCases[3],
                                 kJpegInputCases[4]};
  for (const JpegInputCase& c : cases) {
    const std::string jpeg = JpegInputMake(c.name, 97, 61, c.options);
    ASSERT_FALSE(jpeg.empty());
    const JpegInputPicture whole = WholeDecode(jpeg);
    ASSERT_EQ(97, whole.width);
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(c.name) + " " + k.name);
      const std::string path = JpegInTiffWrite(jpeg, std::string(c.name) + "-" + k.name, 97, 61, 3, 6, k.kind, k.bigEndian);
      for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "decoded-image cache" : "streaming");
        JpegInputFile file(path);
        ASSERT_TRUE(file.opened);
        VekZObjContainer<VekEImageServerInputTiffBase> holder(cached ? new TiffBaseCached
                                                                     : new VekEImageServerInputTiffBase);
        VekEImageServerInputTiffBase* input = holder.PeekContents();
        ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, input));
        ASSERT_EQ(0, input->Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
        EXPECT_EQ(VekEImageTypeDefine::PF_32, input->GetPixelFormat());
        EXPECT_EQ(VekZRect(0, 0, 97, 61), input->GetImageRect());
        EXPECT_EQ(29, input->GetImageInfoPtr()->GetPixelFormatII());
        JpegInputPicture lines;
        ASSERT_EQ(0, ReadRGB(input, nullptr, &lines));
        EXPECT_EQ(whole.rgb, lines.rgb);
        const _VEKZRECT window{10, 7, 90, 60};
        ASSERT_EQ(0, ReadRGB(input, &window, &lines));
        EXPECT_EQ(Crop(whole, window).rgb, lines.rgb);
        input->Close();
      }

      JpegInputFile file(path);
      VekZObjContainer<VekEImageServerInputTiff> tiff(new VekEImageServerInputTiff);
      if (k.kind == JpegInTiffKind::kStrips) {
        EXPECT_EQ(-1, tiff.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
        continue;
      }
      ASSERT_EQ(0, tiff.PeekContents()->Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
      ASSERT_NE(nullptr, tiff.PeekContents()->GetImageInfoPtr()->GetTiffExif());
      JpegInputPicture lines;
      ASSERT_EQ(0, ReadRGB(tiff.PeekContents(), nullptr, &lines));
      EXPECT_EQ(whole.rgb, lines.rgb);
      tiff.PeekContents()->Close();
    }
  }
}

// A JPEG stream offers the codec's factors 1, 2, 4 and 8 (no others), and each reduced read
// equals the JPEG input's read of the same stream at that factor.
TEST_F(JpegInputTest, JpegInsideTiffPyramid) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string jpeg = JpegInputMake("s420-tiffpyramid", 203, 157, kJpegInputCases[0].options);
  ASSERT_FALSE(jpeg.empty());
  const std::string path = JpegInTiffWrite(jpeg, "pyramid", 203, 157, 3, 6, JpegInTiffKind::kStrips, false);
  {
    JpegInputFile file(path);
    VekEImageServerInputTiffBase input;
    ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, &input));
    std::vector<int32_t> factors;
    for (const int32_t* f = input.GetPyramidAbility(); *f != 0; ++f) factors.push_back(*f);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 8}), factors);
    EXPECT_NE(0, input.SetPyramid(3));
  }
  for (int32_t factor : {2, 4, 8}) {
    SCOPED_TRACE("1/" + std::to_string(factor));
    JpegInputFile plainFile(jpeg);
    VekEImageServerInputJpeg plain;
    ASSERT_EQ(0, plain.SetPyramid(factor));
    ASSERT_EQ(0, plain.Open(&plainFile.storage, VekEImageTypeDefine::PF_32));
    JpegInputPicture expected;
    ASSERT_EQ(0, ReadRGB(&plain, nullptr, &expected));
    const VekZRect reduced = plain.GetImageRect();
    plain.Close();

    JpegInputFile file(path);
    VekEImageServerInputTiffBase input;
    ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, &input));
    ASSERT_EQ(0, input.SetPyramid(factor));
    ASSERT_EQ(0, input.Open(&file.storage, VekEImageTypeDefine::PF_32));
    EXPECT_EQ(factor, input.GetNowPyramidResolutionFact());
    EXPECT_EQ(reduced, input.GetImageRect());
    JpegInputPicture lines;
    ASSERT_EQ(0, ReadRGB(&input, nullptr, &lines));
    EXPECT_EQ(expected.rgb, lines.rgb);
    input.Close();
  }
  // Chosen automatically from the larger side, as previews inside raw files are opened.
  JpegInputFile file(path);
  VekEImageServerInputTiffBase input;
  input.SetPyramidAutomatic(60);
  ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, &input));
  ASSERT_EQ(0, input.Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_GT(input.GetNowPyramidResolutionFact(), 1);
  JpegInputPicture lines;
  EXPECT_EQ(0, ReadRGB(&input, nullptr, &lines));
  input.Close();
}

// A grey stream (old-style JPEG, grey photometric) opens only with the colour-space check off,
// and then reads as the stream's decode; streams cut inside their headers or not JPEG at all
// fail to open with a status, and a stream cut short reads without leaving the file.
TEST_F(JpegInputTest, JpegInsideTiffColourSpaceAndDamage) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string grey = JpegInputMake("grey-tiff", 97, 61, "-baseline -quality 90 -grayscale");
  ASSERT_FALSE(grey.empty());
  const std::string path = JpegInTiffWrite(grey, "grey", 97, 61, 1, 1, JpegInTiffKind::kOldStyle, false);
  for (uint8_t ignore : {0, 1}) {
    SCOPED_TRACE(ignore != 0 ? "colour space ignored" : "colour space checked");
    JpegInputFile file(path);
    VekEImageServerInputTiffBase input;
    ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, &input));
    input.SetIgnoreColorSpace(ignore);
    if (ignore == 0) {
      EXPECT_EQ(-1, input.Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
      continue;
    }
    ASSERT_EQ(0, input.Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE));
    JpegInputPicture lines;
    ASSERT_EQ(0, ReadRGB(&input, nullptr, &lines));
    EXPECT_EQ(WholeDecode(grey).rgb, lines.rgb);
    input.Close();
  }
  // A grey stream as JPEG-compressed strips is no layout the base reads.
  {
    JpegInputFile file(JpegInTiffWrite(grey, "grey-strips", 97, 61, 1, 1, JpegInTiffKind::kStrips, false));
    VekEImageServerInputTiffBase input;
    EXPECT_EQ(-1, JpegInTiffDescribe(&file.storage, &input));
  }

  const std::string colour = JpegInputMake("s420", 97, 61, kJpegInputCases[0].options);
  const std::vector<uint8_t> stream = tavrintest::ReadFileBytes(colour);
  ASSERT_GT(stream.size(), 400u);
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 300);
  std::vector<uint8_t> notJpeg(stream.size(), 0x5A);
  const struct {
    const char* fault;
    std::vector<uint8_t> tiff;
    uint32_t length;  // the stream cut to this many bytes, the IFD kept; 0: whole
    bool mustFail;
  } damaged[] = {
      {"a stream cut short", JpegInTiffWrap(cut, 97, 61, 3, 6, JpegInTiffKind::kStrips, false), 0, false},
      {"bytes that are no JPEG stream", JpegInTiffWrap(notJpeg, 97, 61, 3, 6, JpegInTiffKind::kOldStyle, false), 0, true},
      {"a stream cut inside its headers", JpegInTiffWrap(stream, 97, 61, 3, 6, JpegInTiffKind::kInterchange, true), 40,
       true},
  };
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.fault);
    std::vector<uint8_t> bytes = d.tiff;
    // The IFD lies after the stream: keep it, drop the stream's bytes after the first 40.
    if (d.length != 0) bytes.erase(bytes.begin() + 13 + d.length, bytes.begin() + 13 + static_cast<std::ptrdiff_t>(stream.size()));
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekEImageServerInputTiffBase input;
    if (d.length != 0) {
      // The IFD moved forward: point the header at it again.
      const uint32_t ifdAt = static_cast<uint32_t>(bytes.size()) - (2 + 9 * 12 + 4);
      const uint8_t be[4] = {static_cast<uint8_t>(ifdAt >> 24), static_cast<uint8_t>(ifdAt >> 16),
                             static_cast<uint8_t>(ifdAt >> 8), static_cast<uint8_t>(ifdAt)};
      std::memcpy(bytes.data() + 4, be, 4);
    }
    const int16_t described = JpegInTiffDescribe(&storage, &input);
    ASSERT_EQ(0, described);
    const int16_t opened = input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE);
    if (d.mustFail) {
      EXPECT_NE(0, opened);
    } else if (opened == 0) {
      // The codec reads a cut entropy stream as far as it goes: the lines are read to the end
      // without leaving the file's bytes.
      JpegInputPicture lines;
      ReadRGB(&input, nullptr, &lines);
      input.Close();
    }
  }
}

// libtiff writes JPEG-compressed strips as abbreviated streams whose tables lie in the
// JPEGTables tag: the first strip alone is no stream the codec can decode. Its header opens,
// but no line is delivered as if the image had been read: the read ends with a status.
TEST_F(JpegInputTest, JpegInsideTiffLibtiffStripsRefused) {
  JPEG_INPUT_REQUIRE_TOOLS();
  TAVRIN_REQUIRE_TOOLS("tiffcp");
  const std::string source = JpegInputFolder() + "/libtiff-source.tif";
  const std::string path = JpegInputFolder() + "/libtiff-jpeg.tif";
  ASSERT_EQ(0, std::system(("convert -seed 7 -size 40x40 plasma:fractal -depth 8 " + source + " 2>/dev/null").c_str()));
  for (const char* rows : {"16", "48"}) {
    SCOPED_TRACE(std::string("rows per strip ") + rows);
    ASSERT_EQ(0, std::system(("tiffcp -c jpeg -r " + std::string(rows) + " " + source + " " + path).c_str()));
    JpegInputFile file(path);
    VekEImageServerInputTiffBase input;
    ASSERT_EQ(0, JpegInTiffDescribe(&file.storage, &input));
    if (input.Open(&file.storage, VekEImageTypeDefine::PF_CHOOSE) == 0) {
      JpegInputPicture lines;
      EXPECT_NE(0, ReadRGB(&input, nullptr, &lines));
      input.Close();
    }
  }
}

// A TIFF input's decoded JPEG stream is one of the JPEG family's: a JPEG input of the same
// stream takes it over, and the TIFF input takes over the JPEG input's, without decoding.
TEST_F(JpegInputTest, JpegInsideTiffSharesItsDecodedImage) {
  JPEG_INPUT_REQUIRE_TOOLS();
  const std::string jpeg = JpegInputMake("s444", 97, 61, kJpegInputCases[2].options);
  const std::string path = JpegInTiffWrite(jpeg, "import", 97, 61, 3, 6, JpegInTiffKind::kStrips, true);
  const JpegInputPicture whole = WholeDecode(jpeg);
  for (bool tiffFirst : {true, false}) {
    SCOPED_TRACE(tiffFirst ? "the TIFF input decodes" : "the JPEG input decodes");
    JpegInputFile tiffFile(path), jpegFile(jpeg);
    VekZObjContainer<TiffBaseCached> tiff(new TiffBaseCached);
    VekZObjContainer<JpegInputCached> plain(new JpegInputCached);
    EXPECT_EQ(tiff.PeekContents(), VekEImageServerInputJpegBase::Cast(tiff.PeekContents()));
    ASSERT_EQ(0, JpegInTiffDescribe(&tiffFile.storage, tiff.PeekContents()));
    ASSERT_EQ(0, tiff.PeekContents()->Open(&tiffFile.storage, VekEImageTypeDefine::PF_32));
    ASSERT_EQ(0, plain.PeekContents()->Open(&jpegFile.storage, VekEImageTypeDefine::PF_32));
    VekEImageServerInputJpegBase* first = tiffFirst ? static_cast<VekEImageServerInputJpegBase*>(tiff.PeekContents())
                                                    : plain.PeekContents();
    VekEImageServerInputJpegBase* second = tiffFirst ? static_cast<VekEImageServerInputJpegBase*>(plain.PeekContents())
                                                     : tiff.PeekContents();
    JpegInputPicture lines;
    ASSERT_EQ(0, ReadRGB(first, nullptr, &lines));
    EXPECT_EQ(whole.rgb, lines.rgb);
    g_JpegInputBuffersMade = 0;
    ASSERT_EQ(0, second->ImportCache(first, 0));
    ASSERT_EQ(0, ReadRGB(second, nullptr, &lines));
    EXPECT_EQ(whole.rgb, lines.rgb);
    EXPECT_EQ(0, g_JpegInputBuffersMade.load());
  }
}

}  // namespace
