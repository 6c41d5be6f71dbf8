// The default sub-image search over real camera files and small made-up containers: the
// IFD 1 JPEG thumbnail against djpeg's decode of exiftool's extract, its orientation and
// rotation, kinds the file does not hold, and uncompressed thumbnails whose bytes do or do not
// hold the pixels their size announces.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEImageInfo.h"
#include "VekEImageServerFilterRotateMirror.h"
#include "VekZBuffer.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifMinolta.h"
#include "VekZTiffExifNikon.h"
#include "VekZTiffExifOlympus.h"
#include "TestSkip.h"
#include "TestFiles.h"

namespace {

typedef VekZObjContainer<VekEImageServer> SubImageSearchHolder;

// An RGB picture, three bytes a pixel, red first.
struct SubImageSearchPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// djpeg's decode (no fancy upsampling, its default integer DCT) of the thumbnail exiftool extracts from the
// file; empty when either tool fails.
SubImageSearchPicture SubImageSearchReference(const std::string& file, const std::string& work) {
  SubImageSearchPicture p;
  const std::string jpg = work + "/thumbnail.jpg", ppm = work + "/thumbnail.ppm";
  if (std::system(("exiftool -b -ThumbnailImage '" + file + "' > " + jpg + " 2>/dev/null").c_str()) != 0) return p;
  if (std::system(("djpeg -nosmooth -ppm " + jpg + " > " + ppm + " 2>/dev/null").c_str()) != 0) return p;
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(ppm);
  int maxval = 0, consumed = 0;
  char magic[3] = {};
  const std::string header(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 64)));
  if (std::sscanf(header.c_str(), "%2s %d %d %d%n", magic, &p.width, &p.height, &maxval, &consumed) != 4 ||
      std::string(magic) != "P6" || maxval != 255) {
    return SubImageSearchPicture{};
  }
  const size_t size = static_cast<size_t>(p.width) * p.height * 3;
  if (bytes.size() < static_cast<size_t>(consumed) + 1 + size) return SubImageSearchPicture{};
  p.rgb.assign(bytes.begin() + consumed + 1, bytes.begin() + consumed + 1 + static_cast<std::ptrdiff_t>(size));
  return p;
}

// Every line of a server in format 32 (blue, green, red, alpha), turned into red-first RGB.
SubImageSearchPicture SubImageSearchReadAll(VekEImageServer* server) {
  SubImageSearchPicture p;
  const VekZRect rect = server->GetImageRect();
  p.width = rect.Width();
  p.height = rect.Height();
  EXPECT_EQ(VekEImageTypeDefine::PF_32, server->GetPixelFormat());
  if (server->OpenSequentialRead(nullptr, nullptr) != 0) return SubImageSearchPicture{};
  std::vector<uint8_t> line(static_cast<size_t>(p.width) * 4);
  for (int32_t y = 0; y < p.height; ++y) {
    if (server->GetLine(line.data()) != 0) {
      server->CloseSequentialRead();
      return SubImageSearchPicture{};
    }
    for (int32_t x = 0; x < p.width; ++x) {
      p.rgb.push_back(line[4 * x + 2]);
      p.rgb.push_back(line[4 * x + 1]);
      p.rgb.push_back(line[4 * x]);
    }
  }
  server->CloseSequentialRead();
  return p;
}

// Finds an entry of IFD 0 in a little-endian TIFF: its position, or 0 when absent.
size_t SubImageSearchFindTag(const std::vector<unsigned char>& tiff, uint16_t tag) {
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(tiff[at] | tiff[at + 1] << 8); };
  if (tiff.size() < 8 || tiff[0] != 'I') return 0;
  const size_t ifd = u16(4) | u16(6) << 16;
  if (ifd + 2 > tiff.size()) return 0;
  const uint32_t count = u16(ifd);
  for (uint32_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= tiff.size(); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) == tag) return entry;
  }
  return 0;
}

// Rewrites the value of a SHORT tag of IFD 0; false when absent.
bool SubImageSearchPatchShortTag(std::vector<unsigned char>* tiff, uint16_t tag, uint16_t value) {
  const size_t entry = SubImageSearchFindTag(*tiff, tag);
  if (entry == 0 || (*tiff)[entry + 2] != 3) return false;
  (*tiff)[entry + 8] = static_cast<unsigned char>(value);
  (*tiff)[entry + 9] = static_cast<unsigned char>(value >> 8);
  return true;
}

// Gives an entry of IFD 0 another tag number.
void SubImageSearchRetagShort(std::vector<unsigned char>* tiff, uint16_t tag, uint16_t to) {
  const size_t entry = SubImageSearchFindTag(*tiff, tag);
  if (entry == 0) return;
  (*tiff)[entry] = static_cast<unsigned char>(to);
  (*tiff)[entry + 1] = static_cast<unsigned char>(to >> 8);
}

class SubImageSearchTest : public InputEnvForTests {
 protected:
  // The bytes of a shared camera file (a skip, or a failure under CI, when it is missing: call
  // through TAVRIN_ASSERT_RUNS).
  void LoadCameraFile(const std::string& name) {
    m_Path = InputRawTestDataDir() + "/" + name;
    TAVRIN_REQUIRE_FILE(m_Path);
    m_Bytes = tavrintest::ReadFileBytes(m_Path);
    ASSERT_FALSE(m_Bytes.empty()) << m_Path;
    // The cut file's SubIFDs (330) point past its end, which fails the container's reading:
    // the tag becomes an unassigned one (331), leaving the IFD chain the search reads.
    SubImageSearchRetagShort(&m_Bytes, 330, 331);
  }
  static std::unique_ptr<VekZStorageMemBrowse> NewStorage(const std::vector<unsigned char>& bytes) {
    return std::make_unique<VekZStorageMemBrowse>(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::string m_Path;
  std::vector<unsigned char> m_Bytes;
  // Closed: the storage form needs no open input. Made after the environment installs the
  // Exif prototype that the search duplicates.
  std::unique_ptr<PatternInputForTests> m_pInput;
  void SetUp() override {
    InputEnvForTests::SetUp();
    m_pInput = std::make_unique<PatternInputForTests>();
  }
  void TearDown() override {
    m_pInput.reset();
    InputEnvForTests::TearDown();
  }
};

TEST_F(SubImageSearchTest, IFD1JpegThumbnailEqualsDjpegOfTheExtractedThumbnail) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "djpeg");
  // With customised reading the container holds the thumbnail's bytes, which are decoded
  // into a tiled buffer; without it the thumbnail is read through IFD 1 from the storage.
  const struct {
    const char* file;
    int32_t orientation;  // IFD 0's, as exiftool reads it
    uint8_t customize;
    bool copied;
  } rows[] = {
      {"arw-sony-zv-e10-truncated.arw", 6, 1, true},
      {"arw-sony-zv-e10-truncated.arw", 6, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.file << " customised " << int(row.customize));
    TAVRIN_ASSERT_RUNS(LoadCameraFile(row.file));
    ASSERT_NE(nullptr, m_pInput->GetTiffExifPtr());
    m_pInput->GetTiffExifPtr()->SetCustomize(row.customize);
    const SubImageSearchPicture want = SubImageSearchReference(m_Path, m_Root);
    ASSERT_GT(want.width, 0);
    VekZStorageMemBrowse storage(m_Bytes.data(), static_cast<uint32_t>(m_Bytes.size()));
    SubImageSearchHolder sub = m_pInput->CreateSubImageIS(&storage, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1);
    VekEImageServer* server = sub.PeekContents();
    ASSERT_NE(nullptr, server);
    // A copied thumbnail needs neither the storage nor the stream any more.
    EXPECT_EQ(row.copied, server->GetObjectType() != VekEImageServerInput::OT_INPUT_JPEG) << server->GetObjectType();
    ASSERT_NE(nullptr, server->GetImageInfoPtr());
    EXPECT_EQ(row.orientation, server->GetImageInfoPtr()->GetOrientation());
    EXPECT_NE(nullptr, server->GetImageInfoPtr()->GetConstTiffExif());
    const SubImageSearchPicture got = SubImageSearchReadAll(server);
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    // The JPEG decoder's agreement with djpeg: no sample more than a level apart, dark ones
    // included (this camera's stream once came out up to 4 darker near black).
    int worst = 0;
    double squares = 0;
    for (size_t i = 0; i < want.rgb.size(); ++i) {
      const int d = std::abs(int{want.rgb[i]} - int{got.rgb[i]});
      worst = std::max(worst, d);
      squares += double(d) * d;
    }
    EXPECT_LE(worst, 1);
    const double mse = squares / static_cast<double>(want.rgb.size());
    EXPECT_TRUE(mse == 0 || 10 * std::log10(255.0 * 255.0 / mse) >= 49.5) << "mse " << mse;
  }
}

TEST_F(SubImageSearchTest, ThumbnailTurnsUprightByItsOrientation) {
  TAVRIN_ASSERT_RUNS(LoadCameraFile("arw-sony-zv-e10-truncated.arw"));
  const auto upright = VekZTiffExifTypeDefine::_ORIENTATION(1);
  // The search reads the container from the storage's position: every call gets a storage
  // of its own (a sub-image read from the storage keeps using it).
  std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(m_Bytes);
  SubImageSearchHolder plain = m_pInput->CreateSubImageIS(storage.get(), VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1);
  ASSERT_NE(nullptr, plain.PeekContents());
  const VekZRect stored = plain.PeekContents()->GetImageRect();

  // The file says 6 (a quarter turn clockwise): the rotate flag puts a rotate-and-mirror
  // stage over the thumbnail; without it the thumbnail comes as stored.
  std::unique_ptr<VekZStorageMemBrowse> storage2 = NewStorage(m_Bytes);
  SubImageSearchHolder turned;
  ASSERT_EQ(0, m_pInput->CreateSubImageISWithRotate(&turned, storage2.get(), VekEImageTypeDefine::SIK_IFD1_THUMBNAIL,
                                                    -1, 1, upright));
  ASSERT_NE(nullptr, turned.PeekContents());
  ASSERT_EQ(3520, turned.PeekContents()->GetObjectType());
  EXPECT_EQ(6, static_cast<VekEImageServerFilterRotateMirror*>(turned.PeekContents())->GetOrientation());
  EXPECT_EQ(stored.Height(), turned.PeekContents()->GetImageRect().Width());
  EXPECT_EQ(stored.Width(), turned.PeekContents()->GetImageRect().Height());

  std::unique_ptr<VekZStorageMemBrowse> storage3 = NewStorage(m_Bytes);
  SubImageSearchHolder asStored;
  ASSERT_EQ(0, m_pInput->CreateSubImageISWithRotate(&asStored, storage3.get(), VekEImageTypeDefine::SIK_IFD1_THUMBNAIL,
                                                    -1, 0, upright));
  ASSERT_NE(nullptr, asStored.PeekContents());
  EXPECT_NE(3520, asStored.PeekContents()->GetObjectType());
  EXPECT_EQ(stored.Width(), asStored.PeekContents()->GetImageRect().Width());

  // An orientation outside 1 to 8 in IFD 0 counts as upright.
  std::vector<unsigned char> nineBytes = m_Bytes;
  ASSERT_TRUE(SubImageSearchPatchShortTag(&nineBytes, 274, 9));
  std::unique_ptr<VekZStorageMemBrowse> patched = NewStorage(nineBytes);
  SubImageSearchHolder nine;
  ASSERT_EQ(0, m_pInput->CreateSubImageISWithRotate(&nine, patched.get(), VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1,
                                                    1, upright));
  ASSERT_NE(nullptr, nine.PeekContents());
  EXPECT_EQ(1, nine.PeekContents()->GetImageInfoPtr()->GetOrientation());
  EXPECT_NE(3520, nine.PeekContents()->GetObjectType());
}

TEST_F(SubImageSearchTest, KindsTheFileDoesNotHoldFindNothing) {
  TAVRIN_ASSERT_RUNS(LoadCameraFile("arw-sony-zv-e10-truncated.arw"));
  // The file has an IFD 1 thumbnail but no IFD 2, and no maker-note preview the search reads.
  const int32_t kinds[] = {VekEImageTypeDefine::SIK_IFD2, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, 0xF0};
  for (int32_t kind : kinds) {
    SCOPED_TRACE(kind);
    std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(m_Bytes);
    EXPECT_EQ(nullptr, m_pInput->CreateSubImageIS(storage.get(), static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(kind), -1)
                           .PeekContents());
  }
  // The same storage finds the thumbnail it holds.
  std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(m_Bytes);
  EXPECT_NE(nullptr, m_pInput->CreateSubImageIS(storage.get(), static_cast<VekEImageTypeDefine::_SUBIMAGE_KIND>(
                                                                   VekEImageTypeDefine::SIK_IFD1_THUMBNAIL | 0x1000), -1)
                         .PeekContents());
}

// A little-endian TIFF of three IFDs: IFD 0 holds only the orientation, IFD 1 only a width,
// IFD 2 an uncompressed 8-bit RGB image of 3 x 2 pixels whose bytes are `pixels`.
std::vector<unsigned char> SubImageSearchThreeIFDTiff(uint16_t orientation, const std::vector<unsigned char>& pixels) {
  std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) {
    t.push_back(static_cast<unsigned char>(v));
    t.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);
  };
  // IFD 0 at 8, IFD 1 at 26, IFD 2 at 44 with nine entries; then the bits and the pixels.
  put16(1);
  entry(274, 3, 1, orientation);
  put32(26);
  put16(1);
  entry(256, 4, 1, 1);
  put32(44);
  const uint32_t bitsAt = 44 + 2 + 9 * 12 + 4, pixelsAt = bitsAt + 6;
  put16(9);
  entry(256, 4, 1, 3);
  entry(257, 4, 1, 2);
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, pixelsAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, 2);
  entry(279, 4, 1, static_cast<uint32_t>(pixels.size()));
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  t.insert(t.end(), pixels.begin(), pixels.end());
  return t;
}

TEST_F(SubImageSearchTest, ImageOfIFD2IsReadFromTheStorage) {
  std::vector<unsigned char> pixels(3 * 2 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 13 + 5);
  const std::vector<unsigned char> tiff = SubImageSearchThreeIFDTiff(3, pixels);
  std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(tiff);
  SubImageSearchHolder sub = m_pInput->CreateSubImageIS(storage.get(), VekEImageTypeDefine::SIK_IFD2, -1);
  ASSERT_NE(nullptr, sub.PeekContents());
  // Read from the storage by a TIFF input, with IFD 0's orientation.
  EXPECT_EQ(VekEImageServerInput::OT_INPUT_TIFF, sub.PeekContents()->GetObjectType());
  EXPECT_EQ(3, sub.PeekContents()->GetImageInfoPtr()->GetOrientation());
  const SubImageSearchPicture got = SubImageSearchReadAll(sub.PeekContents());
  EXPECT_EQ(3, got.width);
  EXPECT_EQ(2, got.height);
  EXPECT_EQ(pixels, got.rgb);
  // IFD 1 describes no image the search can open.
  std::unique_ptr<VekZStorageMemBrowse> again = NewStorage(tiff);
  EXPECT_EQ(nullptr, m_pInput->CreateSubImageIS(again.get(), VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1).PeekContents());
}

// A NEF whose maker-note preview IFD (tag 0x0011) holds an uncompressed 3 x 2 RGB picture,
// made by the maker-note fixture generator: the maker-note preview search finds it.
TEST_F(SubImageSearchTest, NikonPreviewIFDIsTheMakerNotePreview) {
  TAVRIN_REQUIRE_TOOLS("python3");
  char folder[] = "/tmp/tavrin_subimage_nef_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/preview.nef";
  const std::string command = "python3 '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_makernotes.py' --out '" + path + "' nef --little --preview-rgb";
  const bool made = std::system(command.c_str()) == 0;
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  ASSERT_TRUE(made) << command;
  std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(bytes);
  VekZTiffExifNikon nikon;
  ASSERT_EQ(0, nikon.Read(storage.get()));
  SubImageSearchHolder sub =
      m_pInput->CreateSubImageISInternal(storage.get(), &nikon, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, -1);
  ASSERT_NE(nullptr, sub.PeekContents());
  const SubImageSearchPicture got = SubImageSearchReadAll(sub.PeekContents());
  EXPECT_EQ(3, got.width);
  EXPECT_EQ(2, got.height);
  std::vector<unsigned char> expected;
  for (int i = 0; i < 18; ++i) expected.push_back(static_cast<unsigned char>(i * 13 + 5));
  EXPECT_EQ(expected, got.rgb);
  // The same file read by the plain container has no maker-note preview.
  VekZTiffExif plain;
  std::unique_ptr<VekZStorageMemBrowse> again = NewStorage(bytes);
  ASSERT_EQ(0, plain.Read(again.get()));
  EXPECT_EQ(nullptr, m_pInput->CreateSubImageISInternal(again.get(), &plain, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, -1)
                         .PeekContents());
}

// The Olympus maker-note thumbnail and the Minolta and Epson maker-note previews are JPEGs
// held in the container; each is found by its own kind only.
TEST_F(SubImageSearchTest, OlympusThumbnailAndEpsonPreviewComeFromTheMakerNote) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  char folder[] = "/tmp/tavrin_subimage_mn_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string ppm = std::string(folder) + "/in.ppm", jpg = std::string(folder) + "/out.jpg";
  {
    std::string image = "P6\n16 8\n255\n";
    for (int i = 0; i < 16 * 8; ++i) image += std::string{char(200), char(40), char(90)};
    tavrintest::WriteFileBytes(ppm, std::vector<unsigned char>(image.begin(), image.end()));
  }
  const bool made = std::system(("cjpeg -quality 95 -outfile '" + jpg + "' '" + ppm + "'").c_str()) == 0;
  const std::vector<unsigned char> jpeg = tavrintest::ReadFileBytes(jpg);
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  ASSERT_TRUE(made && !jpeg.empty());
  const std::vector<unsigned char> none(16, 0);
  std::unique_ptr<VekZStorageMemBrowse> storage = NewStorage(none);

  VekZTiffExifOlympus olympus;
  VekZTiffExifTag thumb;
  ASSERT_EQ(0, thumb.SetUNDEFINED(0x0100, jpeg.data(), int32_t(jpeg.size())));
  ASSERT_EQ(0, olympus.InsertOrReplaceMakerNoteTag(thumb, 0));
  VekZTiffExifEpson epson;
  std::vector<unsigned char> stored = jpeg;
  stored[0] = 0;  // the camera stores the first byte as 0
  VekZTiffExifTag preview;
  ASSERT_EQ(0, preview.SetBYTE(0x0280, stored.data(), int32_t(stored.size())));
  ASSERT_EQ(0, epson.InsertOrReplaceMakerNoteTag(preview, 0));
  VekZTiffExifMinolta minolta;
  VekZTiffExifTag embedded;
  ASSERT_EQ(0, embedded.SetUNDEFINED(0x0081, stored.data(), int32_t(stored.size())));
  ASSERT_EQ(0, minolta.InsertOrReplaceMakerNoteTag(embedded, 0));
  const struct {
    const char* what;
    const VekZTiffExif* container;
    VekEImageTypeDefine::_SUBIMAGE_KIND found, other;
  } rows[] = {
      {"Olympus", &olympus, VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW},
      {"Minolta", &minolta, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL},
      {"Epson", &epson, VekEImageTypeDefine::SIK_MAKERNOTE_PREVIEW, VekEImageTypeDefine::SIK_MAKERNOTE_THUMBNAIL},
  };
  for (const auto& r : rows) {
    SubImageSearchHolder sub = m_pInput->CreateSubImageISInternal(storage.get(), r.container, r.found, -1);
    ASSERT_NE(nullptr, sub.PeekContents()) << r.what;
    const SubImageSearchPicture got = SubImageSearchReadAll(sub.PeekContents());
    EXPECT_EQ(16, got.width) << r.what;
    EXPECT_EQ(8, got.height) << r.what;
    ASSERT_FALSE(got.rgb.empty()) << r.what;
    EXPECT_NEAR(200, got.rgb[0], 4) << r.what;
    EXPECT_NEAR(40, got.rgb[1], 4) << r.what;
    EXPECT_EQ(nullptr, m_pInput->CreateSubImageISInternal(storage.get(), r.container, r.other, -1).PeekContents())
        << r.what;
  }
}

TEST_F(SubImageSearchTest, UncompressedThumbnailNeedsAllItsPixels) {
  const int32_t w = 5, h = 3;
  std::vector<unsigned char> pixels(w * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37 + 11);
  // Nothing in the storage the IFD could be read from instead.
  unsigned char tiny[4] = {};
  VekZStorageMemBrowse storage(tiny, sizeof(tiny));
  const struct {
    int32_t bytes;
    bool found;
  } rows[] = {
      {w * h * 3, true},
      {w * h * 3 - 1, false},  // one byte short of the last pixel
      {w * 3, false},          // a single row
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    VekZTiffExif container;
    ASSERT_EQ(0, container.InsertIFD(VekZTiffExifIFD(), -1));
    VekZBuffer<uint8_t> thumbnail;
    ASSERT_NE(nullptr, thumbnail.Alloc(row.bytes));
    std::copy(pixels.begin(), pixels.begin() + row.bytes, thumbnail.GetPtr());
    ASSERT_EQ(0, container.SetIFD1UncompressedImage(&thumbnail, w, h, -1, -1));
    SubImageSearchHolder sub =
        m_pInput->CreateSubImageISInternal(&storage, &container, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1);
    ASSERT_EQ(row.found, sub.PeekContents() != nullptr);
    if (!row.found) continue;
    const SubImageSearchPicture got = SubImageSearchReadAll(sub.PeekContents());
    EXPECT_EQ(w, got.width);
    EXPECT_EQ(h, got.height);
    EXPECT_EQ(pixels, got.rgb);
  }
}

TEST_F(SubImageSearchTest, MakersRefuseWhatTheyCannotOpen) {
  const int32_t w = 4, h = 2;
  std::vector<unsigned char> pixels(w * h * 3, 200);
  VekZStorageMemBrowse storage(pixels.data(), static_cast<uint32_t>(pixels.size()));
  const auto upright = VekZTiffExifTypeDefine::_ORIENTATION(1);
  // Uncompressed: the storage must hold width x height x 3 bytes.
  std::unique_ptr<VekEImageServerInput> whole(
      VekEImageServerInputStorage::CreateSubImageISFromUncompressed(&storage, VekZTiffExifTypeDefine::_ORIENTATION(3),
                                                                    w, h, 0, -1));
  ASSERT_NE(nullptr, whole);
  EXPECT_EQ(3, whole->GetImageInfoPtr()->GetOrientation());
  EXPECT_EQ(VekZRect(0, 0, w, h), whole->GetImageRect());
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromUncompressed(&storage, upright, w, h + 1, 0, -1));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromUncompressed(&storage, upright, 0, h, 0, -1));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromUncompressed(nullptr, upright, w, h, 0, -1));
  // JPEG: bytes that are no stream, an offset outside the storage.
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromJPEG(&storage, upright, 0, -1));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromJPEG(&storage, upright, -5, -1));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromJPEG(nullptr, upright, 0, -1));
  // IFD: none, or one that describes no image.
  VekZTiffExifIFD empty;
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromIFD(&storage, upright, nullptr, 0, 0, -1,
                                                                          VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::CreateSubImageISFromIFD(&storage, upright, &empty, 0, 0, -1,
                                                                          VekEImageTypeDefine::PF_CHOOSE));
}

}  // namespace
