// The fast path against djpeg: Decompress2 into tiled buffers at full size and at 1/2, 1/4
// and 1/8, and reduced lines after Open with a reduction.
#include "JpegFixture.h"

using namespace vekbhtest;

namespace {

struct ReducedCase {
  int32_t width, height;
  const char* options;
};

const ReducedCase kReducedCases[] = {{kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -sample 1x1"},
                                     {kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -sample 2x1"},
                                     {kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -sample 1x2"},
                                     {kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -sample 2x2"},
                                     {kPhotoWidth, kPhotoHeight, "-baseline -quality 90 -grayscale"},
                                     {kPhotoWidth, kPhotoHeight, "-baseline -quality 75 -restart 3B"},
                                     {17, 15, "-baseline -quality 90 -sample 2x2"},
                                     {7, 9, "-baseline -quality 50 -sample 1x1"},
                                     {256, 128, "-baseline -quality 100 -sample 2x2"}};

Picture MaybeGrey(const Picture& ours, const Picture& ref) { return ref.channels == 1 ? ToGrey(ours) : ours; }

TEST(DecodeReduced, FullSizeIntoTilesMatchesDjpeg) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  double worstPsnr = 99;
  int32_t worstMax = 0;
  for (const ReducedCase& c : kReducedCases) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(11, c.width, c.height), c.options);
    ASSERT_FALSE(jpeg.empty());
    const Picture ref = Djpeg(jpeg, "-nosmooth -ppm");
    VekZTccb* t = tiles.New();
    ASSERT_NE(nullptr, t);
    {
      // In place over borrowed memory.
      MemoryStorage storage(jpeg);
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_TRUE(decoder.m_borrowed);
      EXPECT_TRUE(decoder.Decompress2(8, nullptr, t, 1, false)) << c.options;
    }
    std::vector<uint8_t> alpha;
    const Picture ours = MaybeGrey(TiledStore::Read(t, c.width, c.height, &alpha), ref);
    {
      // Through a child buffer refilled from the storage: the same pixels.
      VekZTccb* t2 = tiles.New();
      VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_FALSE(decoder.m_borrowed);
      EXPECT_TRUE(decoder.Decompress2(8, nullptr, t2, 1, false)) << c.options;
      EXPECT_EQ(TiledStore::Read(t, c.width, c.height).pixels, TiledStore::Read(t2, c.width, c.height).pixels);
      tiles.Dispose(t2);
    }
    const Difference d = Compare(ours, ref);
    EXPECT_TRUE(d.sameSize) << c.options;
    // The full-size pixels are the line decoder's: its bounds.
    EXPECT_GE(d.psnr, 49.5) << c.width << "x" << c.height << " " << c.options;
    EXPECT_LE(d.maxDiff, 1) << c.width << "x" << c.height << " " << c.options;
    worstPsnr = std::min(worstPsnr, d.psnr);
    worstMax = std::max(worstMax, d.maxDiff);
    EXPECT_EQ(std::vector<uint8_t>(alpha.size(), 255), alpha);
    const _VEKZRECT valid = t->GetValidRect();
    EXPECT_EQ(c.width, valid.right);
    EXPECT_EQ(c.height, valid.bottom);
    tiles.Dispose(t);
  }
  std::printf("worst PSNR %.2f dB, largest difference %d\n", worstPsnr, worstMax);
}

TEST(DecodeReduced, FullSizeTilesAndBitmapsEqualTheLineDecoder) {
  VEKBH_REQUIRE_TOOLS();
  struct Case {
    int32_t width, height;
    std::string options;
  };
  // Sizes that leave partial MCUs at the right and bottom edges; every layout of the fast
  // path, restart markers, a quality whose coefficients reach far, and every colour layout
  // with a quantiser of its own for each component.
  const std::string own = "-baseline " + ThreeQuantisers();
  const Case cases[] = {{37, 29, "-baseline -quality 90 -sample 1x1"},  {37, 29, "-baseline -quality 90 -sample 2x1"},
                        {37, 29, "-baseline -quality 90 -sample 1x2"},  {37, 29, "-baseline -quality 90 -sample 2x2"},
                        {37, 29, "-baseline -quality 90 -grayscale"},   {130, 67, "-baseline -quality 98 -sample 2x2"},
                        {130, 67, "-baseline -quality 60 -sample 2x1"}, {9, 17, "-baseline -quality 75 -restart 1B"},
                        {kPhotoWidth, kPhotoHeight, "-baseline -quality 95 -sample 2x2"},
                        {37, 29, own + " -sample 1x1"},  {37, 29, own + " -sample 2x1"},
                        {37, 29, own + " -sample 1x2"},  {37, 29, own + " -sample 2x2"}};
  TiledStore tiles;
  for (const Case& c : cases) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(23, c.width, c.height), c.options);
    ASSERT_FALSE(jpeg.empty()) << c.options;
    bool ok = false;
    const Picture lines = DecodeLines(jpeg, false, &ok);
    ASSERT_TRUE(ok) << c.options;
    VekZTccb* t = tiles.New();
    ASSERT_NE(nullptr, t);
    VekZDIB bitmap;
    for (bool intoTiles : {true, false}) {
      MemoryStorage storage(jpeg);
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      EXPECT_TRUE(decoder.Decompress2(8, intoTiles ? nullptr : &bitmap, intoTiles ? t : nullptr, 1, false))
          << c.options;
    }
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.options;
    EXPECT_EQ(lines.pixels, TiledStore::Read(t, c.width, c.height).pixels) << what;
    EXPECT_EQ(lines.pixels, ReadBitmap(bitmap, c.width, c.height).pixels) << what;
    tiles.Dispose(t);
  }
}

// The full-size units converted whole, tiles locked without the default page's copy, and
// blocks decoded by direct calls and cleared by vector stores, hold the bytes of the former
// row-by-row conversion into copied tiles through the former calls (all three off), and of
// the fast forms with the blocks' former calls alone (m_leanBlocks off), in tiled buffers
// (every byte of every tile the picture touches, alpha and the padding beyond the picture
// included, over a fill pattern that shows what is left unwritten) and in bitmaps: every
// layout, sizes that are no multiple of the MCU or of the 32-pixel tile, restart markers, a
// restart marker misnumbered (MCUs skipped by the resynchronisation), streams cut short,
// entropy-coded bytes damaged (blocks that fail part way), over a buffer that already holds
// a picture, and a store with too few pages for the picture's tiles; the answers too.
TEST(DecodeReduced, WholeUnitsHoldTheRowByRowBytes) {
  VEKBH_REQUIRE_TOOLS();
  struct Case {
    int32_t width, height;
    std::string options;
    double keep;       // the share of the stream decoded (1: whole)
    int32_t maxPages;  // the store's pages
    int32_t renumber = 0;  // the restart marker given another number (from 1), so that decoding resynchronises
    bool over = false;     // decoded over a buffer that holds another picture
    int32_t damage = 0;    // entropy-coded bytes changed, spread over the scan's second half
  };
  const std::string own = "-baseline " + ThreeQuantisers();
  const Case cases[] = {{37, 29, "-baseline -quality 90 -sample 2x2", 1, 1 << 16},
                        {37, 29, "-baseline -quality 90 -sample 2x1", 1, 1 << 16},
                        {37, 29, "-baseline -quality 90 -sample 1x2", 1, 1 << 16},
                        {37, 29, "-baseline -quality 90 -sample 1x1", 1, 1 << 16},
                        {37, 29, "-baseline -quality 90 -grayscale", 1, 1 << 16},
                        {64, 32, "-baseline -quality 100 -sample 2x2", 1, 1 << 16},
                        {130, 67, "-baseline -quality 75 -sample 2x2 -restart 1", 1, 1 << 16},
                        {130, 67, "-baseline -quality 75 -sample 2x1 -restart 2", 1, 1 << 16},
                        {130, 67, "-baseline -quality 90 -sample 2x2", 0.6, 1 << 16},
                        {130, 67, "-baseline -quality 90 -sample 2x1 -restart 1", 0.5, 1 << 16},
                        {77, 50, "-baseline -quality 90 -grayscale", 0.4, 1 << 16},
                        {130, 67, "-baseline -quality 75 -sample 2x2 -restart 1", 1, 1 << 16, 3},
                        {130, 67, "-baseline -quality 75 -sample 2x1 -restart 1", 1, 1 << 16, 9},
                        {130, 67, "-baseline -quality 90 -sample 2x2", 0.6, 1 << 16, 0, true},
                        {130, 67, "-baseline -quality 75 -sample 2x2 -restart 1", 1, 1 << 16, 3, true},
                        {256, 256, "-baseline -quality 90 -sample 2x2", 1, 8},
                        {256, 256, "-baseline -quality 90 -grayscale", 1, 8},
                        {130, 67, "-baseline -quality 90 -sample 2x2", 1, 1 << 16, 0, false, 12},
                        {130, 67, "-baseline -quality 90 -sample 2x1 -restart 1", 1, 1 << 16, 0, false, 12},
                        {130, 67, "-baseline -quality 90 -sample 1x2", 1, 1 << 16, 0, false, 12},
                        {130, 67, "-baseline -quality 90 -sample 1x1", 1, 1 << 16, 0, false, 12},
                        {130, 67, "-baseline -quality 90 -grayscale", 1, 1 << 16, 0, false, 12},
                        {130, 67, "-baseline -quality 100 -sample 2x2 -restart 2", 1, 1 << 16, 0, false, 40},
                        {130, 67, own + " -sample 2x2", 1, 1 << 16},
                        {130, 67, own + " -sample 2x1 -restart 1", 1, 1 << 16, 0, false, 12},
                        {130, 67, own + " -sample 1x1", 1, 1 << 16}};
  const std::vector<uint8_t> stale = Cjpeg(PlasmaPPM(97, 320, 320), "-baseline -quality 50 -sample 1x1");
  ASSERT_FALSE(stale.empty());
  int32_t damagedFailed = 0;  // damaged streams that both decodes report failed
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.options + " keep " +
                             std::to_string(c.keep) + " pages " + std::to_string(c.maxPages) + (c.over ? " over a picture" : "") +
                             " damage " + std::to_string(c.damage);
    std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(31, c.width, c.height), c.options);
    ASSERT_FALSE(jpeg.empty()) << what;
    jpeg.resize(static_cast<size_t>(static_cast<double>(jpeg.size()) * c.keep));
    if (c.damage > 0) {
      // The scan's data begin behind the SOS segment; its second half up to the last two
      // bytes (EOI) is changed at evenly spread places.
      size_t data = 0;
      for (size_t i = 0; i + 3 < jpeg.size() && data == 0; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) data = i + 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
      }
      ASSERT_GT(data, 0u) << what;
      ASSERT_LT(data + 64, jpeg.size()) << what;
      const size_t from = data + (jpeg.size() - 2 - data) / 2, span = jpeg.size() - 2 - from;
      for (int32_t k = 0; k < c.damage; ++k) jpeg[from + span * static_cast<size_t>(k) / c.damage] ^= 0x5B;
    }
    for (size_t i = 0, seen = 0; c.renumber && i + 1 < jpeg.size(); ++i) {
      if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7 && ++seen == static_cast<size_t>(c.renumber)) {
        jpeg[i + 1] = static_cast<uint8_t>(0xD0 + (jpeg[i + 1] - 0xD0 + 5) % 8);
        break;
      }
    }
    // Forms: 0 all three off, 1 all on, 2 all on but the blocks' former calls.
    std::vector<uint8_t> tiled[3], bitmaps[3];
    bool answers[3][2] = {};
    auto setForm = [](VekBHJpegReadStorage& decoder, int32_t form) {
      decoder.m_wholeUnits = decoder.m_freshTiles = form != 0;
      decoder.m_leanBlocks = form == 1;
    };
    // One bitmap for both forms, its block made by a first decode and filled with a pattern
    // before each (a failed MCU's pixels are not written).
    VekZDIB bitmap;
    {
      MemoryStorage storage(jpeg);
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1)) << what;
      decoder.Decompress2(8, &bitmap, nullptr, 1, false);
    }
    for (int32_t form = 0; form < 3; ++form) {
      TiledStore tiles(4096, c.maxPages);
      {
        // The store's pages first hold another picture's pixels, so that a page handed out
        // for a tile holds neither zeros nor this picture's pixels.
        VekZTccb* other = tiles.New();
        ASSERT_NE(nullptr, other) << what;
        MemoryStorage storage(stale);
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(&storage, 1)) << what;
        decoder.Decompress2(8, nullptr, other, 1, false);
        tiles.Dispose(other);
      }
      VekZTccb* t = tiles.New(0x5A6B7C8D);
      ASSERT_NE(nullptr, t) << what;
      if (c.over) {
        MemoryStorage storage(stale);
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(&storage, 1)) << what;
        ASSERT_TRUE(decoder.Decompress2(8, nullptr, t, 1, false)) << what;
      }
      {
        MemoryStorage storage(jpeg);
        VekBHJpegReadStorage decoder;
        setForm(decoder, form);
        ASSERT_TRUE(decoder.Open(&storage, 1)) << what;
        answers[form][0] = decoder.Decompress2(8, nullptr, t, 1, false);
      }
      // Every tile the picture touches, whole.
      const int32_t tw = t->m_BlockWidth, th = t->m_BlockHeight;
      const int32_t w = (c.width + tw - 1) / tw * tw, h = (c.height + th - 1) / th * th;
      tiled[form].assign(static_cast<size_t>(w) * h * 4, 0);
      const _VEKZRECT r{0, 0, w, h};
      const _VEKZPOINT size{w, h};
      if (t->GetPixel(r, r, tiled[form].data(), size) != 0) tiled[form].clear();
      const _VEKZRECT valid = t->GetValidRect();
      tiled[form].insert(tiled[form].end(), reinterpret_cast<const uint8_t*>(&valid),
                          reinterpret_cast<const uint8_t*>(&valid) + sizeof(valid));
      tiles.Dispose(t);
      ASSERT_TRUE(bitmap.IsAlive() && bitmap.GetPixelPointer()) << what;
      const int32_t rows = bitmap.GetHeight() < 0 ? -bitmap.GetHeight() : bitmap.GetHeight();
      const size_t bytes = static_cast<size_t>(rows) * bitmap.GetLineBytes();
      uint8_t* const pixels = bitmap.GetPixelPointer();
      std::memset(pixels, 0x5A, bytes);
      MemoryStorage storage(jpeg);
      VekBHJpegReadStorage decoder;
      setForm(decoder, form);
      ASSERT_TRUE(decoder.Open(&storage, 1)) << what;
      answers[form][1] = decoder.Decompress2(8, &bitmap, nullptr, 1, false);
      ASSERT_EQ(pixels, bitmap.GetPixelPointer()) << what << ": the bitmap's block is reused";
      bitmaps[form].assign(pixels, pixels + bytes);
    }
    for (int32_t former : {0, 2}) {
      EXPECT_TRUE(tiled[former] == tiled[1]) << what << ", form " << former;
      EXPECT_TRUE(bitmaps[former] == bitmaps[1]) << what << ", form " << former;
      EXPECT_EQ(answers[former][0], answers[1][0]) << what << ", form " << former;
      EXPECT_EQ(answers[former][1], answers[1][1]) << what << ", form " << former;
    }
    if (c.damage > 0 && !answers[1][0] && !answers[1][1]) ++damagedFailed;
    // The whole, undamaged streams decode; the store short of pages fails.
    if (c.keep == 1 && c.renumber == 0 && !c.over && c.damage == 0) {
      EXPECT_EQ(c.maxPages > 64, answers[1][0]) << what;
    }
  }
  // Damage need not break a block, but here it does in several streams: blocks failed part
  // way were compared.
  EXPECT_GE(damagedFailed, 2);
}

TEST(DecodeReduced, ReducedLinesAndTilesMatchDjpegScale) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  double worst[9] = {99, 99, 99, 99, 99, 99, 99, 99, 99};
  for (const ReducedCase& c : kReducedCases) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(11, c.width, c.height), c.options);
    ASSERT_FALSE(jpeg.empty());
    for (int32_t reduction : {2, 4, 8}) {
      const Picture ref = Djpeg(jpeg, "-scale 1/" + std::to_string(reduction) + " -dct int -nosmooth -ppm");
      ASSERT_GT(ref.width, 0);
      const int32_t w = std::min(ref.width, c.width / reduction), h = std::min(ref.height, c.height / reduction);
      if (w == 0 || h == 0) continue;
      bool ok = false;
      const Picture lines = MaybeGrey(DecodeReduced(jpeg, reduction, &ok), ref);
      EXPECT_TRUE(ok) << reduction << " " << c.options;
      bool borrowedOk = false;
      EXPECT_EQ(lines.pixels, MaybeGrey(DecodeReduced(jpeg, reduction, &borrowedOk, true), ref).pixels);
      EXPECT_TRUE(borrowedOk);
      const Difference dl = Compare(Crop(lines, w, h), Crop(ref, w, h));
      EXPECT_TRUE(dl.sameSize);
      // Grey at 1/8 is exact to one level; colour reductions average (and at 1/8 take chroma
      // from DC alone) where djpeg scales its transforms, so they are held to frozen bounds,
      // lower for pictures of a few pixels where one chroma value is a large share.
      const bool tiny = c.width < 64;
      const double bound = reduction == 2 ? (tiny ? 31.0 : 39.5) : reduction == 4 ? (tiny ? 22.0 : 35.5) : (tiny ? 15.5 : 30.0);
      EXPECT_GE(dl.psnr, bound) << reduction << " " << c.width << "x" << c.height << " " << c.options;
      if (ref.channels == 1 && reduction == 8) {
        EXPECT_LE(dl.maxDiff, 1) << c.width << "x" << c.height << " " << c.options;
      }
      worst[reduction] = std::min(worst[reduction], dl.psnr);

      VekZTccb* t = tiles.New();
      VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
      VekBHJpegReadStorage decoder;
      ASSERT_TRUE(decoder.Open(&storage, 1));
      // The depth that Open chooses for the reduction.
      EXPECT_TRUE(decoder.Decompress2(reduction <= 4 ? 6 : 4, nullptr, t, reduction, false))
          << reduction << " " << c.options;
      const Picture tiled = MaybeGrey(TiledStore::Read(t, w, h), ref);
      // The tiled buffer holds what the lines hold.
      EXPECT_EQ(Crop(lines, w, h).pixels, tiled.pixels) << reduction << " " << c.options;
      tiles.Dispose(t);
      if (reduction <= 4) {
        // Every coefficient kept (depth 8) at a reduction: within the same bound.
        VekZTccb* t8 = tiles.New();
        VekZStorageMemBrowse storage8(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
        VekBHJpegReadStorage decoder8;
        ASSERT_TRUE(decoder8.Open(&storage8, 1));
        EXPECT_TRUE(decoder8.Decompress2(8, nullptr, t8, reduction, false)) << reduction << " " << c.options;
        const Difference d8 = Compare(MaybeGrey(TiledStore::Read(t8, w, h), ref), Crop(ref, w, h));
        EXPECT_GE(d8.psnr, bound) << "depth 8, " << reduction << " " << c.width << "x" << c.height << " " << c.options;
        tiles.Dispose(t8);
      }
    }
  }
  std::printf("worst PSNR at 1/2 %.2f, 1/4 %.2f, 1/8 %.2f dB\n", worst[2], worst[4], worst[8]);
}


TEST(DecodeReduced, BitmapsHoldWhatTilesHold) {
  VEKBH_REQUIRE_TOOLS();
  TiledStore tiles;
  VekZDIB reused;  // decoded into again and again: its block is reused when large enough
  for (const ReducedCase& c : kReducedCases) {
    const std::vector<uint8_t> jpeg = Cjpeg(PlasmaOrPhotoPPM(11, c.width, c.height), c.options);
    for (int32_t scale : {1, 2, 4, 8}) {
      const int32_t depth = scale == 1 ? 8 : scale == 8 ? 0 : 6;
      VekZTccb* t = tiles.New();
      int32_t outW = 0, outH = 0;
      {
        MemoryStorage storage(jpeg);
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(&storage, 1));
        EXPECT_TRUE(decoder.Decompress2(depth, nullptr, t, scale, false)) << scale << " " << c.options;
      }
      for (VekZDIB* dib : {static_cast<VekZDIB*>(nullptr), &reused}) {
        VekZDIB fresh;
        VekZDIB& bitmap = dib ? *dib : fresh;
        MemoryStorage storage(jpeg);
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(&storage, 1));
        EXPECT_TRUE(decoder.Decompress2(depth, &bitmap, nullptr, scale, false)) << scale << " " << c.options;
        outW = decoder.GetInfo().outputWidth;
        outH = decoder.GetInfo().outputHeight;
        ASSERT_TRUE(bitmap.IsAlive());
        EXPECT_EQ(-outH, bitmap.GetHeight()) << "top-down, output height";
        EXPECT_GE(bitmap.GetWidth(), outW);
        EXPECT_EQ(24, bitmap.GetBitCount());
        EXPECT_EQ(TiledStore::Read(t, outW, outH).pixels, ReadBitmap(bitmap, outW, outH).pixels)
            << scale << " " << c.width << "x" << c.height << " " << c.options;
      }
      tiles.Dispose(t);
    }
  }
}

}  // namespace
