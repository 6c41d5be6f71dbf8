// The JPEG tool functions: reading into bitmaps and tiled buffers against the decoder's
// own output, the sizes, storing with its refusals and its quality, and the encoder's own
// decode of what it wrote.
#include "EncoderFixture.h"
#include "VekBHJpegTools.h"
#include "VekZTccb.h"

using namespace vekbhenc;

namespace {

// Copies the rows in memory order, so the picture is upright for a top-down bitmap, whose height
// is negative; hence the absolute value. Rows are stepped by GetLineBytes because bitmap rows are
// padded to four bytes: 77 pixels of three bytes are 231, stored as 232.
Picture DibPicture(const VekZDIB& dib) {
  Picture p;
  p.width = dib.GetWidth();
  p.height = std::abs(dib.GetHeight());
  for (int32_t y = 0; y < p.height; ++y) {
    vekbhtest::AppendBGRLine(&p, dib.GetPixelPointer() + static_cast<ptrdiff_t>(y) * dib.GetLineBytes(), p.width);
  }
  return p;
}

TEST(StoreTool, ReadJpegEqualsTheDecoder) {
  VEKBH_REQUIRE_TOOLS();
  // Subsampled baseline and full-resolution progressive. 77 x 45 is no multiple of 8 or 16, so the
  // MCUs at the right and bottom edges are partly outside the picture.
  for (const char* options : {"-quality 80 -sample 2x2", "-quality 80 -sample 1x1 -progressive"}) {
    const std::vector<uint8_t> jpeg = vekbhtest::Cjpeg(vekbhtest::PlasmaPPM(3, 77, 45), options);
    ASSERT_FALSE(jpeg.empty());
    // The line decoder's output is the reference for all three routes: storage to bitmap, storage
    // to tiles, and memory buffer to tiles. Equality is exact, with no tolerance.
    const Picture reference = vekbhtest::DecodeLines(jpeg, false);
    vekbhtest::MemoryStorage storage(jpeg);
    VekZDIB dib;
    ASSERT_EQ(VekBHJpegTools::ReadJpeg(storage, &dib, false), 0) << options;
    EXPECT_LT(dib.GetHeight(), 0);
    EXPECT_EQ(DibPicture(dib).pixels, reference.pixels) << options;

    vekbhtest::TiledStore store;
    VekZTccb* tiles = store.New();
    VekZTccb* fromBuffer = store.New();
    // A second storage, so that this read starts at the first byte again.
    vekbhtest::MemoryStorage again(jpeg);
    ASSERT_EQ(VekBHJpegTools::ReadJpeg(again, tiles, false, false), 0) << options;
    EXPECT_EQ(vekbhtest::TiledStore::Read(tiles, 77, 45).pixels, reference.pixels) << options;
    VekZBuffer<uint8_t> bytes;
    std::memcpy(bytes.Alloc(static_cast<int32_t>(jpeg.size())), jpeg.data(), jpeg.size());
    ASSERT_EQ(VekBHJpegTools::ReadJpeg(&bytes, fromBuffer, false, false), 0) << options;
    EXPECT_EQ(vekbhtest::TiledStore::Read(fromBuffer, 77, 45).pixels, reference.pixels) << options;
    store.Dispose(tiles);
    store.Dispose(fromBuffer);
  }
}

// The decoder itself can decode grey streams; it is the tool functions that turn down whatever is
// not YCbCr. A refused read gives -1, and a refused size query gives -1 x -1.
TEST(StoreTool, OnlyYCbCrIsRead) {
  VEKBH_REQUIRE_TOOLS();
  const std::string ppm = vekbhtest::PlasmaPPM(3, 40, 30);
  const std::string cmyk = vekbhtest::WorkFolder() + "/cmyk.jpg";
  ASSERT_TRUE(vekbhtest::Run("convert " + ppm + " -colorspace CMYK " + cmyk + " 2>/dev/null"));
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"grey", vekbhtest::Cjpeg(ppm, "-grayscale")},
      {"RGB", vekbhtest::Cjpeg(ppm, "-rgb")},
      {"CMYK", vekbhtest::ReadFile(cmyk)},
      {"not a JPEG", std::vector<uint8_t>(100, 0x55)},
  };
  vekbhtest::TiledStore store;
  VekZTccb* tiles = store.New();
  for (const auto& c : cases) {
    ASSERT_FALSE(c.second.empty()) << c.first;
    // One storage per call, so each call sees the stream from its beginning and a refusal cannot
    // be due to where the previous call stopped.
    vekbhtest::MemoryStorage a(c.second), b(c.second), d(c.second);
    VekZDIB dib;
    EXPECT_EQ(VekBHJpegTools::ReadJpeg(a, &dib, false), -1) << c.first;
    EXPECT_EQ(VekBHJpegTools::ReadJpeg(b, tiles, false, false), -1) << c.first;
    const VekZSize size = VekBHJpegTools::GetImageSize(d);
    EXPECT_EQ(size.Width(), -1) << c.first;
    EXPECT_EQ(size.Height(), -1) << c.first;
  }
  store.Dispose(tiles);
}

TEST(StoreTool, ImageSizeLeavesThePosition) {
  const std::vector<uint8_t> jpeg = EncodePicture(Pattern(33, 21), EncodeOptions{});
  ASSERT_GT(jpeg.size(), 2u);
  // Ten foreign bytes come before the JPEG. The size has to be read from the storage's current
  // position, as a reader starting at 0 would find 0xAA there, and the position must be 10 again
  // afterwards.
  std::vector<uint8_t> behind(10, 0xAA);
  for (uint8_t b : jpeg) behind.push_back(b);
  vekbhtest::MemoryStorage storage(behind);
  storage.SetMarker(10, STORAGE_FROM_BEGIN);
  const VekZSize size = VekBHJpegTools::GetImageSize(storage);
  EXPECT_EQ(size.Width(), 33);
  EXPECT_EQ(size.Height(), 21);
  EXPECT_EQ(storage.GetMarker(), 10);
}

TEST(StoreTool, RefusalsWriteNothing) {
  vekbhtest::TiledStore store;
  VekZTccb* tiles = store.New();
  // The tiled buffer holds a real picture, so each refusal below is caused by the parameter under
  // test.
  PutPicture(tiles, Pattern(20, 20));
  VekZBuffer<uint8_t> bigThumb;
  bigThumb.Alloc(64001);
  std::memset(bigThumb.GetPtr(), 0, 64001);
  struct Row {
    const char* what;
    int32_t quality;
    int32_t format;
    int32_t scanType;
    int32_t restartRows;
    const VekZBuffer<uint8_t>* thumbnail;
    int16_t expected;
  };
  // Each row changes one value from an accepted set: quality 75, format 0, scan type 1, no restart
  // rows, no thumbnail. Format, scan type and restart rows out of range give -2, quality gives -1,
  // and the oversized thumbnail has its own code, -1000.
  const Row rows[] = {
      {"format 8", 75, 8, 1, 0, nullptr, -2},          {"format -1", 75, -1, 1, 0, nullptr, -2},
      {"scan type 3", 75, 0, 3, 0, nullptr, -2},       {"restart rows -1", 75, 0, 1, -1, nullptr, -2},
      {"quality 101", 101, 0, 1, 0, nullptr, -1},      {"quality -1", -1, 0, 1, 0, nullptr, -1},
      {"thumbnail too large", 75, 0, 1, 0, &bigThumb, -1000},
  };
  for (const Row& r : rows) {
    VekZStorageMemoryWrite storage;
    EXPECT_EQ(VekBHJpegTools::StoreJpeg(tiles, storage, r.quality, static_cast<VekBHJPEGEncoder::JPEG_FORMAT>(r.format),
                                        nullptr, r.thumbnail, r.scanType, r.restartRows, true, true),
              r.expected)
        << r.what;
    // A refusal has to come before the first byte is written, so the caller's storage is not left
    // with half a JPEG.
    EXPECT_EQ(storage.GetLength(), 0) << r.what;
  }
  store.Dispose(tiles);
}

// Codec errors end as -1: a missing tiled buffer is no exception leaving the tool.
TEST(StoreTool, MissingImagesAndFailedEncodings) {
  // Shared by all failing stores, so one length check at the end shows that none of them wrote
  // anything.
  VekZStorageMemoryWrite storage;
  VEKBHJQUALITY q{};
  q.mode = 1;
  q.quality = 75;
  EXPECT_EQ(VekBHJpegTools::StoreJpeg(nullptr, storage, q, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, 1, 0,
                                      true, true),
            -1);
  EXPECT_EQ(VekBHJpegTools::StoreJpeg2(nullptr, storage, q, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr, nullptr, 1,
                                       0, true, true, 300),
            -1);
  EXPECT_EQ(VekBHJpegTools::WriteJpegData2Storage(nullptr, storage, 75, true, true, 72, 72), -1);
  EXPECT_EQ(VekBHJpegTools::StoreLossLessJpeg(nullptr, storage, nullptr), -1);
  vekbhtest::MemoryStorage jpeg(EncodePicture(Pattern(8, 8), EncodeOptions{}));
  // The cast gives the null pointer the type of a tiled buffer, so the tiled overload is called
  // and not the bitmap one.
  EXPECT_EQ(VekBHJpegTools::ReadJpeg(jpeg, static_cast<VekZTccb*>(nullptr), false, false), -1);
  EXPECT_EQ(storage.GetLength(), 0);
  // An encoder that fails without saying why still fails.
  EXPECT_EQ(VekBHJpegTools::EncoderResult(false, 0), -1);
  EXPECT_EQ(VekBHJpegTools::EncoderResult(false, -1002), -1002);
  EXPECT_EQ(VekBHJpegTools::EncoderResult(true, 0), 0);
}

// A tile whose page cannot be read: the reader gives its blocks as zeros and keeps the status,
// and storing the buffer fails with that status instead of writing a JPEG with a blank patch.
// Tiles locked in place (the picture on the tile grid) and copied (off it); the JFIF store and
// the bare stream.
TEST(StoreTool, UnreadableTileFailsTheStore) {
  const Picture picture = Pattern(70, 50, 3);
  const std::vector<uint8_t> bgra = BgraPixels(picture);
  for (const bool onGrid : {true, false}) {
    for (const bool bare : {false, true}) {
      const std::string label = std::string(onGrid ? "on the grid" : "off it") + (bare ? ", bare" : ", JFIF");
      // Puts both stores behind one signature, so the same checks run on the JFIF store and on the
      // bare stream.
      const auto storeTiles = [&](VekZTccb* tiles, VekZStorage& storage) {
        return bare ? VekBHJpegTools::WriteJpegData2Storage(tiles, storage, 75, true, true, 72, 72)
                    : VekBHJpegTools::StoreJpeg(tiles, storage, 75, VekBHJPEGEncoder::FORMAT_JFIF_420, nullptr,
                                                nullptr, 1, 0, true, false);
      };
      vekbhtest::TiledStore store;
      VekZTccb* tiles = store.New();
      ASSERT_NE(tiles, nullptr);
      // Both rectangles are 70 x 50; the second begins at column 13, row 5, so the picture's
      // blocks do not line up with the tiles.
      const _VEKZRECT rect = onGrid ? _VEKZRECT{0, 0, 70, 50} : _VEKZRECT{13, 5, 83, 55};
      ASSERT_EQ(tiles->SetPixel(rect, _VEKZRECT{0, 0, 70, 50}, bgra.data(), _VEKZPOINT{70, 50}), 0);
      tiles->UpdateValidRect(rect);
      // The page number is kept so that the tile can be repaired further down.
      const int32_t lost = tiles->GetBlock(1, 0);
      ASSERT_EQ(0, tiles->SetBlock(1, 0, 99999));  // a page the store does not have

      VekBHJTccbReader reader(tiles, &rect, false);
      // Setting up the reader does not report the loss; the status changes once a block of the
      // lost tile is asked for.
      EXPECT_EQ(0, reader.GetStatus()) << label;
      int32_t block[64];
      // Filled with 7, so that zeros afterwards can come only from the reader.
      std::fill(std::begin(block), std::end(block), 7);
      // The reader counts from the rectangle's corner. Subtracting rect.left keeps the request at
      // column 40 of the buffer, inside the lost tile, for both placements: 40 on the grid, 27 off
      // it.
      reader.GetImage(40 - rect.left, 8, 8, 8, 0, block);
      EXPECT_EQ(std::vector<int32_t>(64, 0), std::vector<int32_t>(block, block + 64)) << label;
      EXPECT_EQ(VEKZ_ERR_TCCB_PAGE_LOCK, reader.GetStatus()) << label;
      reader.End();

      VekZStorageMemoryWrite storage;
      // The tool passes on the reader's own status and not the general -1. The length of this
      // storage is not checked, because the loss may show up after output has begun.
      EXPECT_EQ(VEKZ_ERR_TCCB_PAGE_LOCK, storeTiles(tiles, storage)) << label;
      // The page back: the same buffer stores.
      ASSERT_EQ(0, tiles->SetBlock(1, 0, lost));
      // A new storage, so nothing from the failed attempt is mixed into the good stream.
      VekZStorageMemoryWrite again;
      EXPECT_EQ(0, storeTiles(tiles, again)) << label;
      EXPECT_GT(again.GetLength(), 0) << label;
      store.Dispose(tiles);
    }
  }
}

TEST(StoreTool, StoreThenReadKeepsQuality) {
  VEKBH_REQUIRE_TOOLS();
  const std::string ppm = vekbhtest::PhotoPPM(5);
  const Picture source = vekbhtest::ParsePNM(vekbhtest::ReadFile(ppm));
  // Makes sure the photo was parsed before its size is used for all the comparisons below.
  ASSERT_EQ(source.width, vekbhtest::kPhotoWidth);
  struct Row {
    VekBHJPEGEncoder::JPEG_FORMAT format;
    const char* sample;
  };
  // Pairs each format with the cjpeg sampling option of the same chroma resolution, so both
  // encoders discard the same amount of colour detail.
  const Row rows[] = {{VekBHJPEGEncoder::FORMAT_JFIF_420, "2x2"},
                      {VekBHJPEGEncoder::FORMAT_EXIF_422, "2x1"},
                      {VekBHJPEGEncoder::FORMAT_EXIF_444, "1x1"}};
  vekbhtest::TiledStore store;
  VekZTccb* tiles = store.New();
  PutPicture(tiles, source);
  for (const Row& r : rows) {
    VekZStorageMemoryWrite storage;
    ASSERT_EQ(VekBHJpegTools::StoreJpeg(tiles, storage, 75, r.format, nullptr, nullptr, 2, 0, true, false), 0);
    // Storing leaves the position behind the last byte written; reading has to begin at the first.
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    VekZTccb* back = store.New();
    ASSERT_EQ(VekBHJpegTools::ReadJpeg(storage, back, false, false), 0);
    const Picture ours = vekbhtest::TiledStore::Read(back, source.width, source.height);
    const Picture theirs = vekbhtest::Djpeg(vekbhtest::Cjpeg(ppm, std::string("-quality 75 -sample ") + r.sample), "-ppm");
    // Both results are measured against the source and not against each other, since two lossy
    // encoders need not agree. Ours may be at most 1.5 dB worse: if cjpeg reaches 34.0, 32.5 is
    // enough.
    EXPECT_GE(vekbhtest::Compare(ours, source).psnr, vekbhtest::Compare(theirs, source).psnr - 1.5) << r.sample;
    store.Dispose(back);
  }
  store.Dispose(tiles);
}

TEST(StoreTool, DecodedImageEqualsTheWrittenStream) {
  vekbhtest::TiledStore store;
  // 53 x 37 leaves partial blocks at the right and bottom edges in all three samplings, so the
  // padding there is compared as well.
  const Picture p = Pattern(53, 37, 8);
  for (auto format : {VekBHJPEGEncoder::FORMAT_JFIF_420, VekBHJPEGEncoder::FORMAT_JFIF_422,
                      VekBHJPEGEncoder::FORMAT_JFIF_444}) {
    VekZDIB dib;
    FillDIB(&dib, p);
    // The reader works from the bitmap's header and pixel pointer, so the bitmap has to outlive
    // the reader and the writer built on it.
    VekBHJDIBReader reader(dib.GetHeader(), dib.GetPixelPointer());
    VekBHJpegWriteStorage writer(reader);
    VekZStorageMemoryWrite storage;
    writer.Open(&storage);
    VekBHJpegQuality q;
    q.SetQualityValue(60);
    ASSERT_TRUE(writer.Compress2(q, 1, true, 0, format, nullptr, nullptr, true, false));
    VekZTccb* decoded = store.New();
    VekZTccb* read = store.New();
    VEKBHJIMAGEINFO info = writer.GetInfo();
    {
      VekBHJTccbWriter out(&info, decoded);
      // Can follow only after Compress2, as it gives out the picture as the encoder's own decoding
      // sees it. The output writer is ended and destroyed before the tiles are read.
      ASSERT_TRUE(writer.WriteDecodedImage(out));
      out.End();
    }
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    ASSERT_EQ(VekBHJpegTools::ReadJpeg(storage, read, false, false), 0);
    // What the encoder says it wrote must equal, pixel for pixel, what ReadJpeg makes of the
    // stream.
    EXPECT_EQ(vekbhtest::TiledStore::Read(decoded, p.width, p.height).pixels,
              vekbhtest::TiledStore::Read(read, p.width, p.height).pixels)
        << format;
    store.Dispose(decoded);
    store.Dispose(read);
  }
}

TEST(StoreTool, ThumbnailStreamsAndResolution) {
  vekbhtest::TiledStore store;
  VekZTccb* tiles = store.New();
  PutPicture(tiles, Pattern(40, 30));
  VekZStorageMemoryWrite bare;
  ASSERT_EQ(VekBHJpegTools::WriteJpegData2Storage(tiles, bare, 0, true, true, 200, 100), 0);
  // The bare stream has no application segment, so there is no JFIF header to carry the densities
  // 200 and 100. All quantisation tables share one DQT marker and all Huffman tables one DHT
  // marker.
  EXPECT_EQ(Markers(StorageBytes(bare)), (std::vector<int32_t>{0xD8, 0xDB, 0xC4, 0xC0, 0xDA, 0xD9}));
  VekZStorageMemoryWrite jfif;
  VEKBHJQUALITY q{};
  q.mode = 1;
  q.quality = 90;
  ASSERT_EQ(VekBHJpegTools::StoreJpeg2(tiles, jfif, q, VekBHJPEGEncoder::FORMAT_JFIF_444, nullptr, nullptr, 1, 0, true,
                                       true, 300),
            0);
  const std::vector<Segment> segs = Segments(StorageBytes(jfif));
  // Index 1 is used next, so a shorter list has to stop the test here.
  ASSERT_GE(segs.size(), 2u);
  // Segment 0 is SOI and segment 1 the JFIF header. Its payload has five bytes of identifier, two
  // of version and one of unit, so the densities start at offset 8. 300 is 1 * 256 + 44, stored
  // once for each direction.
  EXPECT_EQ(std::vector<uint8_t>(segs[1].payload.begin() + 8, segs[1].payload.begin() + 12),
            (std::vector<uint8_t>{1, 44, 1, 44}));
  store.Dispose(tiles);
}

}  // namespace
