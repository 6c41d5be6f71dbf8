// Decoder behaviour over real files: smoothing, 4:2:0 units against upsampled planes, the tiled
// writer against line pulling, lossless copies, refused kinds, a damaged restart interval and
// truncated data.
#include "JpegFixture.h"
#include "VekBHJpegTools.h"

using namespace vekbhtest;

namespace {

// Whole decode through Decompress into a tiled buffer (tiled image writer).
Picture DecodeIntoTiles(TiledStore& tiles, const std::vector<uint8_t>& jpeg, bool smooth, bool* ok,
                        std::vector<uint8_t>* alpha = nullptr) {
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  *ok = decoder.Open(&storage, 1) && decoder.GetImageInfo(&info, false);
  if (!*ok) return {};
  decoder.Rewind();
  decoder.SetSmoothing(smooth);
  VekZTccb* t = tiles.New(0x11223344);
  Picture p;
  {
    VekBHJTccbWriter writer(&info, t);
    *ok = decoder.Decompress(writer, false, false) && decoder.GetState() == VekBHJPEGDecoder::kStateFinished;
  }
  p = TiledStore::Read(t, info.width, info.height, alpha);
  tiles.Dispose(t);
  return p;
}

// 4:2:0 pictures decoded by units whose chroma is widened in registers equal the former
// decode through upsampled planes, byte for byte, and so do units converted two rows a call in
// place of whole: sizes below one unit, partial units at the right and bottom edges, several
// unit rows, a quantiser of its own for each component; 4:2:2 is not taken by them.
TEST(DecodeBehaviour, Units420EqualThePlanesUpsampledFirst) {
  VEKBH_REQUIRE_TOOLS();
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {7, 9}, {16, 16}, {17, 15}, {33, 40}, {45, 37}, {kPhotoWidth, kPhotoHeight}};
  const std::string own = ThreeQuantisers() + " -sample 2x2";
  for (const std::string& options : {std::string("-quality 85 -sample 2x2"), own, std::string("-quality 85 -sample 2x1")}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(options + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(3, size.w, size.h), "-baseline " + options);
      ASSERT_FALSE(jpeg.empty());
      bool ok = false, okPlanes = false, okPairs = false;
      const Picture units = DecodeLines(jpeg, false, &ok);
      const Picture planes = DecodeLines(jpeg, false, &okPlanes, false);
      const Picture pairs = DecodeLines(jpeg, false, &okPairs, true, true, false, false);
      ASSERT_TRUE(ok);
      ASSERT_TRUE(okPlanes);
      ASSERT_TRUE(okPairs);
      ASSERT_EQ(size.w, units.width);
      ASSERT_EQ(size.h, units.height);
      ASSERT_TRUE(units.width == planes.width && units.height == planes.height && units.pixels == planes.pixels);
      ASSERT_TRUE(units.width == pairs.width && units.height == pairs.height && units.pixels == pairs.pixels);
    }
  }
}

TEST(DecodeBehaviour, SmoothingAgainstDjpegFancyUpsampling) {
  VEKBH_REQUIRE_TOOLS();
  double worst = 99;
  for (const char* sampling : {"2x1", "1x2", "2x2"}) {
    const std::vector<uint8_t> jpeg = Cjpeg(PhotoPPM(5), std::string("-baseline -quality 90 -sample ") + sampling);
    const Picture ref = Djpeg(jpeg, "-dct float -ppm");
    bool ok = false;
    const Picture smooth = DecodeLines(jpeg, true, &ok);
    ASSERT_TRUE(ok);
    const Difference d = Compare(smooth, ref);
    // Our filter treats every chroma block alone (edges replicated), djpeg's crosses them.
    EXPECT_GE(d.psnr, 41.0) << sampling;
    worst = std::min(worst, d.psnr);
    // Smoothing does change the picture, and brings it nearer djpeg's than replication.
    const Difference plain = Compare(DecodeLines(jpeg, false), ref);
    EXPECT_GT(d.psnr, plain.psnr) << sampling;
  }
  std::printf("worst PSNR with smoothing %.2f dB\n", worst);
}

TEST(DecodeBehaviour, TiledWriterEqualsLinePulling) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  for (const char* options : {"-baseline -quality 90 -sample 2x2", "-baseline -quality 80 -sample 2x1",
                              "-baseline -quality 80 -grayscale", "-quality 90 -progressive",
                              "-quality 70 -progressive -sample 1x2"}) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(8, 301, 97), options);
    bool ok = false;
    std::vector<uint8_t> alpha;
    const Picture tiled = DecodeIntoTiles(tiles, jpeg, false, &ok, &alpha);
    EXPECT_TRUE(ok) << options;
    const Picture lines = DecodeLines(jpeg, false);
    EXPECT_EQ(lines.pixels, tiled.pixels) << options;
    // A grey picture through the unit path keeps the buffer's alpha; colour writes 255.
    const bool grey = std::string(options).find("grayscale") != std::string::npos;
    const bool progressive = std::string(options).find("progressive") != std::string::npos;
    const uint8_t expectAlpha = (grey && !progressive) ? 0x11 : 255;
    EXPECT_EQ(std::vector<uint8_t>(alpha.size(), expectAlpha), alpha) << options;
  }
}

TEST(DecodeBehaviour, LosslessCopiesDecodeToIdenticalPixels) {
  VEKBH_REQUIRE_TOOLS();
  const std::vector<uint8_t> base = Cjpeg(PlasmaPPM(9, 333, 211), "-baseline -quality 85 -sample 2x2");
  const Picture reference = DecodeLines(base, false);
  ASSERT_FALSE(reference.pixels.empty());
  for (const char* options : {"-progressive", "-optimize", "-restart 2", "-restart 1B"}) {
    const std::vector<uint8_t> copy = Jpegtran(base, options);
    ASSERT_FALSE(copy.empty()) << options;
    bool ok = false;
    const Picture p = DecodeLines(copy, false, &ok);
    EXPECT_TRUE(ok) << options;
    EXPECT_EQ(reference.pixels, p.pixels) << options;
  }
}

TEST(DecodeBehaviour, ArithmeticAndExtendedFramesAreRefusedButSized) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  struct Case {
    const char* options;
    int32_t sof;
  } cases[] = {{"-arithmetic -quality 80", 0xC9}, {"-quality 1", 0xC1}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(4, 120, 80), c.options);
    ASSERT_FALSE(jpeg.empty()) << c.options;
    VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    VEKBHJIMAGEINFO info;
    EXPECT_TRUE(decoder.GetImageInfo(&info, false)) << c.options;
    EXPECT_EQ(c.sof, info.sofMarker);
    if (c.sof == 0xC1) {
      EXPECT_EQ(120, info.width);
      EXPECT_EQ(80, info.height);
    }
    decoder.Rewind();
    VekBHJDIBWriter writer(&info);
    EXPECT_FALSE(decoder.Decompress(writer, false, false)) << c.options;
    EXPECT_EQ(VekBHJPEGDecoder::kStateFailed, decoder.GetState()) << c.options;
    VekZTccb* t = tiles.New();
    EXPECT_FALSE(decoder.Decompress2(8, nullptr, t, 1, false)) << c.options;
    EXPECT_EQ(VekBHJPEGDecoder::kStateFailed, decoder.GetState()) << c.options;
    tiles.Dispose(t);
  }
}

// Offsets of the restart markers in a stream.
std::vector<size_t> RestartOffsets(const std::vector<uint8_t>& jpeg) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7) at.push_back(i);
  }
  return at;
}

TEST(DecodeBehaviour, GarbledRestartIntervalLeavesTheOthersExact) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  // 4:4:4, 8 x 8 MCUs, one MCU row per interval of 16 MCUs: rows are intervals.
  const std::vector<uint8_t> clean = Cjpeg(PlasmaPPM(12, 128, 128), "-baseline -quality 90 -sample 1x1 -restart 16B");
  const std::vector<size_t> rst = RestartOffsets(clean);
  ASSERT_GE(rst.size(), 10u);
  struct Damage {
    size_t interval;
    bool whole;  // all its data lost, or the second half
  } damages[] = {{3, true}, {7, false}, {9, true}};
  for (const Damage& dmg : damages) {
    const size_t interval = dmg.interval;
    // Interval `interval` lies between RST(interval-1) and RST(interval); its data is cut out.
    const size_t from = dmg.whole ? rst[interval - 1] + 2 : (rst[interval - 1] + 2 + rst[interval]) / 2;
    std::vector<uint8_t> bad(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(from));
    bad.insert(bad.end(), clean.begin() + static_cast<std::ptrdiff_t>(rst[interval]), clean.end());
    const Picture ref = DecodeLines(clean, false);
    const Picture lines = DecodeLines(bad, false);
    ASSERT_EQ(ref.pixels.size(), lines.pixels.size());
    Picture fast;
    for (bool borrow : {false, true}) {
      bool okTiles = false;
      VekZTccb* t = tiles.New();
      {
        VekZStorageMemBrowse browse(bad.data(), static_cast<uint32_t>(bad.size()));
        MemoryStorage memory(bad);
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(borrow ? static_cast<VekZStorage*>(&memory) : &browse, 1));
        okTiles = decoder.Decompress2(8, nullptr, t, 1, false);
      }
      const Picture got = TiledStore::Read(t, 128, 128);
      tiles.Dispose(t);
      EXPECT_FALSE(okTiles) << "the fast path reports the lost MCUs";
      if (borrow) {
        EXPECT_EQ(fast.pixels, got.pixels) << "in place and through a buffer alike";
      }
      fast = got;
    }
    Picture fastRef;
    {
      VekZTccb* t2 = tiles.New();
      VekZStorageMemBrowse storage(clean.data(), static_cast<uint32_t>(clean.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_TRUE(decoder.Decompress2(8, nullptr, t2, 1, false));
      fastRef = TiledStore::Read(t2, 128, 128);
      tiles.Dispose(t2);
    }
    const size_t row = 128 * 3 * 8;
    for (size_t r = 0; r < 16; ++r) {
      if (r == interval) continue;
      EXPECT_TRUE(std::equal(ref.pixels.begin() + r * row, ref.pixels.begin() + (r + 1) * row, lines.pixels.begin() + r * row))
          << "MCU row " << r << " after losing " << interval;
      EXPECT_TRUE(std::equal(fastRef.pixels.begin() + r * row, fastRef.pixels.begin() + (r + 1) * row,
                             fast.pixels.begin() + r * row))
          << "fast path, MCU row " << r << " after losing " << interval;
    }
  }
}

TEST(DecodeBehaviour, TruncatedFilesFailWithoutCrashing) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  for (const char* options : {"-baseline -quality 90 -sample 2x2", "-quality 90 -progressive", "-restart 1 -quality 60"}) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(13, 97, 61), options);
    for (size_t cut : {size_t{2}, size_t{20}, jpeg.size() / 3, jpeg.size() / 2, jpeg.size() - 3}) {
      const std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
      VekZStorageMemBrowse storage(part.data(), static_cast<uint32_t>(part.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      VEKBHJIMAGEINFO info;
      decoder.GetImageInfo(&info, false);
      info.width = info.outputWidth = 97;
      info.height = info.outputHeight = 61;
      decoder.Rewind();
      VekBHJDummyWriter writer;
      EXPECT_FALSE(decoder.Decompress(writer, false, false)) << options << " cut " << cut;
      EXPECT_EQ(VekBHJPEGDecoder::kStateFailed, decoder.GetState()) << options << " cut " << cut;
      bool ok = true;
      DecodeLines(part, false, &ok);
      EXPECT_FALSE(ok) << options << " cut " << cut;
      for (bool borrow : {false, true}) {
        VekZTccb* t = tiles.New();
        {
          VekZStorageMemBrowse browse(part.data(), static_cast<uint32_t>(part.size()));
          MemoryStorage memory(part);
          VekBHJpegReadStorage fast;
          ASSERT_TRUE(fast.Open(borrow ? static_cast<VekZStorage*>(&memory) : &browse, 1));
          EXPECT_FALSE(fast.Decompress2(8, nullptr, t, 1, false)) << options << " cut " << cut;
        }
        tiles.Dispose(t);
        for (int32_t reduction : {2, 8}) {
          bool reducedOk = true;
          DecodeReduced(part, reduction, &reducedOk, borrow);
          EXPECT_FALSE(reducedOk) << options << " cut " << cut << " reduction " << reduction;
        }
      }
    }
  }
}

TEST(DecodeBehaviour, EighthSizeWritesEveryLine) {
  VEKBH_REQUIRE_TOOLS();
  // Two MCU rows of 16 lines: four output lines at 1/8 for 4:2:0 and 4:4:0 alike.
  for (const char* sampling : {"2x2", "1x2"}) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(15, 64, 32), std::string("-baseline -quality 90 -sample ") + sampling);
    const Picture ref = Djpeg(jpeg, "-scale 1/8 -nosmooth -ppm");
    TiledStore tiles;
    VekZTccb* t = tiles.New(0);
    {
      VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_TRUE(decoder.Decompress2(0, nullptr, t, 8, false)) << sampling;
      EXPECT_EQ(4, decoder.GetInfo().outputHeight);
    }
    EXPECT_EQ(4, t->GetValidRect().bottom) << sampling;
    std::vector<uint8_t> alpha;
    const Picture tiled = TiledStore::Read(t, 8, 4, &alpha);
    EXPECT_EQ(std::vector<uint8_t>(alpha.size(), 255), alpha) << sampling;
    // The last line carries the bottom blocks' values, as djpeg's does.
    const Difference d = Compare(Crop(tiled, 8, 4), Crop(ref, 8, 4));
    EXPECT_GE(d.psnr, 22.0) << sampling;
    tiles.Dispose(t);
    bool ok = false;
    const Picture lines = DecodeReduced(jpeg, 8, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Crop(tiled, 8, 4).pixels, Crop(lines, 8, 4).pixels) << sampling;
  }
}

TEST(DecodeBehaviour, DCOnlyDecodeIntoLines) {
  VEKBH_REQUIRE_TOOLS();
  for (const char* options : {"-baseline -quality 90 -sample 2x2", "-quality 90 -progressive -sample 1x1",
                              "-baseline -quality 90 -grayscale"}) {
    const std::vector<uint8_t> jpeg = Cjpeg(PhotoPPM(16), options);
    VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    decoder.m_scale = 8;  // sizes the 1/8 output
    VEKBHJIMAGEINFO info;
    ASSERT_TRUE(decoder.VekBHJPEGDecoder::GetImageInfo(&info, false));
    decoder.Rewind();
    // The whole 1/8 picture arrives as one rectangle, taller than 16 lines.
    VekBHJDIBWriter writer(&info);
    ASSERT_TRUE(decoder.Decompress(writer, true, false)) << options;
    Picture ours;
    ours.width = info.outputWidth;
    std::vector<uint8_t> line(static_cast<size_t>(info.outputWidth) * 3);
    while (writer.LRead(line.data())) {
      AppendBGRLine(&ours, line.data(), info.outputWidth);
      ++ours.height;
    }
    EXPECT_EQ(info.outputHeight, ours.height) << options;
    const Picture ref = Djpeg(jpeg, "-scale 1/8 -nosmooth -ppm");
    const int32_t w = std::min(ref.width, ours.width), h = std::min(ref.height, ours.height);
    const Picture mine = ref.channels == 1 ? ToGrey(ours) : ours;
    const Difference d = Compare(Crop(mine, w, h), Crop(ref, w, h));
    EXPECT_GE(d.psnr, ref.channels == 1 ? 45.0 : 30.0) << options;
  }
}

TEST(DecodeBehaviour, FastPathReleasesItsOutputWhenAScanBreaksOff) {
  VEKBH_REQUIRE_TOOLS();
  std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(17, 128, 64), "-baseline -quality 90 -sample 2x2");
  // The entropy-coded data breaks off in the middle with a table segment.
  jpeg.resize(jpeg.size() * 2 / 3);
  jpeg.insert(jpeg.end(), {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xD9});
  TiledStore tiles;
  VekZTccb* t = tiles.New();
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  ASSERT_TRUE(decoder.Open(&storage, 1));
  decoder.Decompress2(8, nullptr, t, 1, false);
  // While the decoder still lives, what was decoded is already valid and no tile is held.
  EXPECT_GT(t->GetValidRect().bottom, 0);
  VekZTccbPixelBlock pb;
  EXPECT_EQ(0, t->LockPixelBlockForModify(&pb, 0, 0, 0));
  t->UnlockPixelBlock(&pb, 0);
}

// A decode into a tiled buffer whose store has no page left for a written block fails: the
// pixels are not there, so no success may be reported. 64 pages of 32 x 32 pixels hold a
// quarter of a 512 x 512 picture; a 128 x 128 one fits and decodes whole.
TEST(DecodeBehaviour, ADecodeTheTiledStoreCannotKeepFails) {
  VEKBH_REQUIRE_TOOLS();
  for (const char* options : {"-baseline -quality 90 -sample 2x2", "-quality 80 -progressive"}) {
    const std::vector<uint8_t> big = Cjpeg(PlasmaPPM(23, 512, 512), options);
    {
      TiledStore tiles(4096, 64);
      VekZTccb* t = tiles.New(0x11223344);
      ASSERT_NE(nullptr, t);
      VekZStorageMemBrowse storage(big.data(), static_cast<uint32_t>(big.size()));
      VekBHJpegReadStorage decoder;
      VEKBHJIMAGEINFO info;
      ASSERT_TRUE(decoder.Open(&storage, 1) && decoder.GetImageInfo(&info, false)) << options;
      decoder.Rewind();
      int16_t status = 0;
      {
        // The writer ends (and lets its last block go) before the buffer is disposed of.
        VekBHJTccbWriter writer(&info, t);
        decoder.Decompress(writer, false, false);
        writer.End();
        status = writer.Status();
      }
      EXPECT_NE(0, status) << options << ": 256 blocks decoded into 64 pages reported whole";
      tiles.Dispose(t);
    }
    {
      TiledStore tiles(4096, 64);
      VekZTccb* t = tiles.New();
      ASSERT_NE(nullptr, t);
      VekZStorageMemBrowse storage(big.data(), static_cast<uint32_t>(big.size()));
      EXPECT_NE(0, VekBHJpegTools::ReadJpeg(storage, t, false, false)) << options;
      tiles.Dispose(t);
    }
    if (std::string(options).find("-baseline") != std::string::npos) {
      // The fast path writes the blocks itself.
      TiledStore tiles(4096, 64);
      VekZTccb* t = tiles.New();
      ASSERT_NE(nullptr, t);
      VekZStorageMemBrowse storage(big.data(), static_cast<uint32_t>(big.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_FALSE(decoder.Decompress2(8, nullptr, t, 1, false)) << options;
      tiles.Dispose(t);
    }
    const std::vector<uint8_t> small = Cjpeg(PlasmaPPM(23, 128, 128), options);
    TiledStore tiles(4096, 64);
    VekZTccb* t = tiles.New();
    ASSERT_NE(nullptr, t);
    VekZStorageMemBrowse storage(small.data(), static_cast<uint32_t>(small.size()));
    EXPECT_EQ(0, VekBHJpegTools::ReadJpeg(storage, t, false, false)) << options;
    const Picture ref = Djpeg(small, "-ppm");
    EXPECT_GE(Compare(TiledStore::Read(t, 128, 128), ref).psnr, 30.0) << options;
    tiles.Dispose(t);
    if (std::string(options).find("-baseline") != std::string::npos) {
      VekZTccb* fast = tiles.New();
      ASSERT_NE(nullptr, fast);
      VekZStorageMemBrowse again(small.data(), static_cast<uint32_t>(small.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&again, 1));
      EXPECT_TRUE(decoder.Decompress2(8, nullptr, fast, 1, false)) << options;
      EXPECT_GE(Compare(TiledStore::Read(fast, 128, 128), ref).psnr, 30.0) << options;
      tiles.Dispose(fast);
    }
  }
}

}  // namespace

namespace {

// Where the first scan's entropy-coded data begins (behind the SOS segment), or 0.
size_t EntropyStart(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 2; i + 3 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + ((static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3]);
  }
  return 0;
}

// A stream and damaged forms of it: cut short in four places, bytes of the coded data
// changed, markers and a fill byte put inside it (the stream alone when its coded data is
// not found or shorter than 16 bytes).
struct Damaged {
  std::string what;
  std::vector<uint8_t> bytes;
};

std::vector<Damaged> DamagedStreams(const std::vector<uint8_t>& jpeg) {
  std::vector<Damaged> cases = {{"whole", jpeg}};
  const size_t start = EntropyStart(jpeg);
  if (start == 0 || start + 16 >= jpeg.size()) return cases;
  const size_t coded = jpeg.size() - 2 - start;
  for (const size_t cut : {start + 1, start + coded / 3, start + 2 * coded / 3, jpeg.size() - 3}) {
    cases.push_back({"cut at " + std::to_string(cut),
                     std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut))});
  }
  for (const size_t at : {start + 5, start + coded / 4, start + coded / 2, start + coded - 4}) {
    for (const uint8_t x : {uint8_t{0x01}, uint8_t{0x5A}, uint8_t{0xFF}}) {
      std::vector<uint8_t> bad = jpeg;
      if (bad[at] == 0xFF || bad[at - 1] == 0xFF) continue;  // a stuffed byte or a marker's code
      bad[at] ^= x;
      cases.push_back({"byte " + std::to_string(at) + " ^ " + std::to_string(x), bad});
    }
  }
  for (const uint8_t marker : {uint8_t{0xD9}, uint8_t{0xD3}, uint8_t{0xC4}, uint8_t{0xE1}, uint8_t{0xFF}}) {
    const size_t at = start + coded / 3;
    std::vector<uint8_t> bad = jpeg;
    if (bad[at - 1] == 0xFF) continue;
    const std::vector<uint8_t> inserted =
        marker == 0xFF ? std::vector<uint8_t>{0xFF, 0xFF, 0xD5} : std::vector<uint8_t>{0xFF, marker};
    bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    cases.push_back({"marker " + std::to_string(marker) + " inside", bad});
  }
  return cases;
}

}  // namespace

// Baseline blocks decoded two AC codes a look-up give the pixels, the lines delivered and the
// outcome of one code a look-up, on whole streams and on damaged ones: cut short, bytes
// changed in the coded data, markers and fill bytes put inside it. Streams of several sizes,
// qualities (100 gives the long codes and values), subsamplings, grey, optimised tables and
// restart intervals.
TEST(DecodeBehaviour, PairedCodesReadEveryStreamAsSingleCodes) {
  VEKBH_REQUIRE_TOOLS();
  const struct {
    int32_t w, h;
    const char* options;
  } streams[] = {{45, 37, "-baseline -quality 95 -sample 1x1"},
                 {97, 61, "-baseline -quality 75 -sample 2x2"},
                 {64, 48, "-baseline -quality 50 -sample 2x1 -restart 1"},
                 {33, 40, "-baseline -quality 100 -sample 2x2"},
                 {40, 24, "-baseline -quality 85 -grayscale"},
                 {kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -sample 2x2 -optimize -restart 2"}};
  for (const auto& stream : streams) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(5, stream.w, stream.h), stream.options);
    ASSERT_FALSE(jpeg.empty());
    const std::vector<Damaged> cases = DamagedStreams(jpeg);
    ASSERT_GT(cases.size(), 1u);
    for (const Damaged& c : cases) {
      SCOPED_TRACE(std::string(stream.options) + " " + std::to_string(stream.w) + "x" + std::to_string(stream.h) + ", " +
                   c.what);
      bool okPairs = false, okSingle = false;
      const Picture pairs = DecodeLines(c.bytes, false, &okPairs, true, true);
      const Picture single = DecodeLines(c.bytes, false, &okSingle, true, false);
      ASSERT_EQ(okSingle, okPairs);
      ASSERT_EQ(single.width, pairs.width);
      ASSERT_EQ(single.height, pairs.height);
      ASSERT_TRUE(single.pixels == pairs.pixels);
    }
  }
}

// Lines taken where the writer holds them equal the lines copied out, and end where they
// end, on whole and damaged streams: subsamplings 4:4:4, 4:2:2 and 4:2:0 (with and without
// smoothing), grey, progressive, restart intervals, qualities 50 to 100, a single pixel and
// sizes that leave partial MCUs on both edges.
TEST(DecodeBehaviour, LinesInPlaceEqualCopiedLines) {
  VEKBH_REQUIRE_TOOLS();
  const struct {
    int32_t w, h;
    const char* options;
    bool smooth;
  } streams[] = {{1, 1, "-baseline -quality 90 -sample 2x2", false},
                 {45, 37, "-baseline -quality 95 -sample 1x1", false},
                 {97, 61, "-baseline -quality 75 -sample 2x2", false},
                 {97, 61, "-baseline -quality 75 -sample 2x2", true},
                 {64, 48, "-baseline -quality 50 -sample 2x1 -restart 1", false},
                 {33, 40, "-baseline -quality 100 -sample 2x2", false},
                 {40, 24, "-baseline -quality 85 -grayscale", false},
                 {71, 53, "-quality 85 -progressive", false},
                 {97, 61, "-baseline -quality 90 -sample 2x2 -optimize -restart 2", false}};
  for (const auto& stream : streams) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaPPM(9, stream.w, stream.h), stream.options);
    ASSERT_FALSE(jpeg.empty());
    const std::vector<Damaged> cases = DamagedStreams(jpeg);
    for (const Damaged& c : cases) {
      SCOPED_TRACE(std::string(stream.options) + (stream.smooth ? " smoothed " : " ") + std::to_string(stream.w) + "x" +
                   std::to_string(stream.h) + ", " + c.what);
      bool okInPlace = false, okCopied = false;
      const Picture inPlace = DecodeLines(c.bytes, stream.smooth, &okInPlace, true, true, true);
      const Picture copied = DecodeLines(c.bytes, stream.smooth, &okCopied, true, true, false);
      ASSERT_EQ(okCopied, okInPlace);
      ASSERT_EQ(copied.width, inPlace.width);
      ASSERT_EQ(copied.height, inPlace.height);
      ASSERT_TRUE(copied.pixels == inPlace.pixels);
    }
  }
}
