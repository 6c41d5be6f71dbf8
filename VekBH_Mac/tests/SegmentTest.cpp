// Marker segments and streams built byte by byte: frame, table and scan headers with the
// refusals that keep the decoding chain inside its buffers, JFIF densities, the stream
// helpers, restart markers that jump or never come, and the fast path's refusals.
#include <algorithm>
#include <array>

#include "JpegFixture.h"

using namespace vekbhtest;

namespace {

// A decoder whose working read buffer holds the given bytes.
struct SegmentDecoder : VekBHJpegReadStorage {
  // Works on a copy, so the vector may be a temporary such as the result of Seg. The spare byte
  // keeps the allocation non-empty for an empty stream, whose data pointer may be null and must
  // not reach memcpy; the buffer is told the true size, without that byte.
  explicit SegmentDecoder(const std::vector<uint8_t>& bytes) {
    uint8_t* copy = new uint8_t[bytes.size() + 1];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    m_readBuffer = new VekBHJReadSimpleBuffer(copy, static_cast<int32_t>(bytes.size()));
  }
  // Keeps each percentage in order, so a test can look at the last one.
  bool ReportProgression(int32_t percent) override {
    reported.push_back(percent);
    return true;
  }
  std::vector<int32_t> reported;
};

// Turns the outcome of f into a comparable pair: the code and kind of a VekBHError, or {0, -1}
// when nothing was thrown. Exceptions of other types pass through and fail the test.
template <class F>
std::pair<int32_t, int32_t> SegmentRaised(F f) {
  try {
    f();
  } catch (const VekBHError& e) {
    return {e.m_code, e.m_kind};
  }
  return {0, -1};
}

// A segment: length field and body.
std::vector<uint8_t> Seg(std::vector<uint8_t> body) {
  // The length field counts its own two bytes: the ten-byte scan body used below gives 12, written
  // 00 0C, high byte first. It has 16 bits, so a body may have at most 65533 bytes.
  const size_t n = body.size() + 2;
  body.insert(body.begin(), {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  return body;
}

// Height comes before width in a frame header, the reverse of the parameter order. Each component
// is {identifier, sampling factors, quantisation table}, with the horizontal factor in the high
// four bits: 0x21 is 2 across and 1 down.
std::vector<uint8_t> SofBody(int32_t w, int32_t h, std::vector<std::array<int, 3>> comps) {
  std::vector<uint8_t> b = {8, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                            static_cast<uint8_t>(w), static_cast<uint8_t>(comps.size())};
  for (const auto& c : comps) b.insert(b.end(), {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
  return b;
}

TEST(Segments, FrameHeaderGeometry) {
  // The largest factors are 2 x 2, so an MCU covers 16 x 16 pixels and holds 4 + 1 + 1 = 6 blocks.
  // 100 / 16 and 75 / 16 round up to 7 and 5. A divisor is the largest factor over the component's
  // own: 2 / 2 = 1 for the first component, 2 / 1 = 2 for the others.
  SegmentDecoder d(Seg(SofBody(100, 75, {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}})));
  d.ReadSOF();
  const VEKBHJPEGINFO& in = d.GetInfo();
  EXPECT_EQ(6, in.mcu.blocks);
  EXPECT_EQ(1, in.components[0].hDivisor);
  EXPECT_EQ(2, in.components[1].hDivisor);
  EXPECT_EQ(2, in.components[2].vDivisor);
  EXPECT_EQ(7, in.mcu.mcusPerRow);
  EXPECT_EQ(5, in.mcu.mcuRows);
  // No table has been read here: the 2 comes from the components, which name tables 0 and 1.
  EXPECT_EQ(2, in.quantTableCount);
  EXPECT_EQ(kVekBHColorYCbCr, in.colorKind);
}

TEST(Segments, FramesTheChainCannotHoldAreRefused) {
  // Each body breaks one rule and keeps the neighbouring ones. 0x22, 0x22, 0x12 and 0x11 add up to
  // 4 + 4 + 2 + 1 = 11 blocks, one above the ten JPEG allows. 0x14 with 0x41 has just 8 blocks,
  // but the largest factors span 4 x 4. 0x31 with 0x21 has 5 blocks, but 3 / 2 is no whole
  // divisor. Five components of one block each stay below the block limit too.
  struct Case {
    std::vector<uint8_t> body;
    const char* why;
  } cases[] = {
      {SofBody(16, 16, {{1, 0x01, 0}}), "horizontal factor 0"},
      {SofBody(16, 16, {{1, 0x10, 0}}), "vertical factor 0"},
      {SofBody(0, 16, {{1, 0x11, 0}}), "width 0"},
      {SofBody(16, 0, {{1, 0x11, 0}}), "height 0"},
      {SofBody(16, 16, {}), "no component"},
      {SofBody(16, 16, {{1, 0x22, 0}, {2, 0x22, 0}, {3, 0x12, 0}, {4, 0x11, 0}}), "11 blocks per MCU"},
      {SofBody(16, 16, {{1, 0x14, 0}, {2, 0x41, 0}}), "an MCU of 4 x 4 blocks"},
      {SofBody(16, 16, {{1, 0x31, 0}, {2, 0x21, 0}}), "factor 2 does not divide 3"},
      {SofBody(16, 16, {{1, 0x11, 3}}), "quantisation table 3"},
      {SofBody(16, 16, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}), "five components"},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, so no frame state carries over from the one before.
    SegmentDecoder d(Seg(c.body));
    EXPECT_EQ(std::make_pair(4097, 0), SegmentRaised([&] { d.ReadSOF(); })) << c.why;
  }
}

TEST(Segments, TableReaders) {
  // One segment with two tables: a byte with the precision in its high and the table number in its
  // low four bits, then 64 values, and the same again. Entry 63 of table 1 is the last byte of the
  // segment, so reading it as 3 shows that the reader went through both tables.
  std::vector<uint8_t> dqt = {0x00};
  dqt.insert(dqt.end(), 64, 2);
  dqt.push_back(0x01);
  dqt.insert(dqt.end(), 64, 3);
  SegmentDecoder d(Seg(dqt));
  d.ReadDQT();
  EXPECT_EQ(1, d.GetInfo().quantTableCount);
  EXPECT_EQ(3, d.GetInfo().quantTables[1][63]);

  // A body starts with the class (0 for DC, 1 for AC) and table number in one byte, followed by 16
  // counts, one per code length. One bit allows just two codes, so three of length 1 cannot exist.
  // In the last case 200 codes of 15 bits and 200 of 16 would fit the code space, but 400 symbols
  // are more than the 256 a byte can name.
  struct Bad {
    std::vector<uint8_t> body;
    int32_t code;
    const char* why;
  } bad[] = {{{0x20}, 4100, "class 2"},
             {{0x04}, 4099, "table 4"},
             {{0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, 4100, "three codes of length 1"},
             {{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200}, 4100, "400 symbols"}};
  for (const Bad& b : bad) {
    std::vector<uint8_t> body = b.body;
    // With 400 bytes added, even the case that announces 400 symbols has them all in the segment.
    // The refusal therefore comes from the header values and not from a segment that ends too
    // early.
    body.resize(body.size() + 400, 7);
    SegmentDecoder t(Seg(body));
    EXPECT_EQ(std::make_pair(b.code, 0), SegmentRaised([&] { t.ReadDHT(); })) << b.why;
    // Refused before anything is stored or expanded.
    EXPECT_EQ(0, t.GetInfo().dcTables[0].counts[0]) << b.why;
    // Index 15 is the count for length 16, where the last case has its 200; the three codes of
    // length 1 would show at index 0 of the DC table.
    EXPECT_EQ(0, t.GetInfo().acTables[0].counts[15]) << b.why;
    EXPECT_FALSE(t.m_dcDecodeTables[0].IsExpanded()) << b.why;
    EXPECT_FALSE(t.m_acDecodeTables[0].IsExpanded()) << b.why;
    EXPECT_EQ(0, t.GetInfo().dcTableCount + t.GetInfo().acTableCount) << b.why;
  }
}

TEST(Segments, ScanHeadersAndTheirGeometry) {
  // The frame numbers its components 0, 1, 2 while the scan names 1, 2, 3, so selector 3 matches
  // no component.
  const std::vector<uint8_t> sof = Seg(SofBody(100, 75, {{0, 0x22, 0}, {1, 0x11, 0}, {2, 0x11, 0}}));
  const std::vector<uint8_t> sos = Seg({3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  std::vector<uint8_t> bytes = sof;
  bytes.insert(bytes.end(), sos.begin(), sos.end());
  {
    SegmentDecoder d(bytes);
    d.ReadSOF();
    VEKBHJPEGINFO::SCANINFO scan{};
    // The header is read in stream order from the same buffer: the scan can be matched with
    // components only after ReadSOF has stored them.
    EXPECT_EQ(8196, SegmentRaised([&] { d.ReadSOS(&scan); }).first);
  }
  {
    SegmentDecoder d(bytes);
    // With this flag the same bytes are accepted.
    d.m_relativeSelectors = true;
    d.ReadSOF();
    VEKBHJPEGINFO::SCANINFO scan{};
    d.ReadSOS(&scan);
    // The scan's components form a bit mask, bit 0 for the first one: 7 is all three.
    EXPECT_EQ(7, scan.components);
  }
  // This decoder has a frame and no scan header; the scans are made by hand and given to
  // MakeMCUInfo directly. Their fields are first coefficient, last coefficient, Ah, Al and the
  // component mask.
  SegmentDecoder d(sof);
  d.ReadSOF();
  VEKBHJPEGINFO::MCUINFO own{};
  struct Case {
    VEKBHJPEGINFO::SCANINFO scan;
    int32_t code;
    const char* why;
  } cases[] = {{{1, 70, 0, 0, 2}, 8194, "band past coefficient 63"},
               {{5, 3, 0, 0, 2}, 8194, "reversed band"},
               {{1, 5, 14, 0, 2}, 8194, "Ah 14"},
               {{1, 5, 0, 14, 2}, 8194, "Al 14"},
               {{0, 63, 0, 0, 3}, 0, "two of three components (interleaved in the frame's MCU)"},
               {{0, 63, 0, 0, 0}, 8194, "no component"},
               {{1, 63, 13, 13, 2}, 0, "Ah and Al 13"}};
  // The decoder and the result are shared by all cases, so a refused scan must not spoil the next
  // one. Code 0 means that nothing was thrown; 13 is the largest Ah and Al let through.
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, SegmentRaised([&] { d.MakeMCUInfo(c.scan, &own); }).first) << c.why;
  }
  // Mask 2 is the second component alone, so the scan's MCU is a single block. The component is 50
  // x 38 samples (100 / 2, and 75 / 2 rounded up), which makes 7 x 5 blocks: the same grid as the
  // frame's MCUs here.
  const VEKBHJPEGINFO::MCUINFO* one = d.MakeMCUInfo(VEKBHJPEGINFO::SCANINFO{0, 63, 0, 0, 2}, &own);
  EXPECT_EQ(1, one->blocks);
  EXPECT_EQ(1, one->compBlocks[1]);
  EXPECT_EQ(0, one->compBlocks[0]);
  EXPECT_EQ(7, one->mcusPerRow);
  EXPECT_EQ(5, one->mcuRows);
  // With all components the answer is a pointer to the frame's own MCU description, not to the
  // caller's structure.
  EXPECT_EQ(&d.GetInfo().mcu, d.MakeMCUInfo(VEKBHJPEGINFO::SCANINFO{0, 63, 0, 0, 7}, &own));
}

TEST(Segments, JfifDensitiesAndStreamHelpers) {
  std::vector<uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 2, 2, 0, 118, 0, 236, 0, 0};
  SegmentDecoder j(Seg(jfif));
  VekBHJReadMarker seg(j.m_readBuffer);
  EXPECT_TRUE(j.ReadJFIFAPP0(seg));
  // The unit byte 2 means dots per centimetre: 118 * 2.54 = 299.72 and 236 * 2.54 = 599.44,
  // rounded to the nearest whole dot per inch.
  EXPECT_EQ(300, j.GetInfo().xDensity);
  EXPECT_EQ(599, j.GetInfo().yDensity);
  // In order: EOI found, with its two bytes counted in the 4; EOI already pending, so nothing is
  // skipped; 40 bytes of data against a limit of 10; another marker, 0xC4, before any EOI; data
  // that ends without a marker. The first case skips 4 bytes under limit 0, so 0 sets no limit.
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t pending;
    int32_t limit, answer;
  } cases[] = {{{0x12, 0x34, 0xFF, 0xD9}, 0, 0, 4},
               {{0x12}, 0xD9, 0, 0},
               {std::vector<uint8_t>(40, 0x55), 0, 10, -3},
               {{0x12, 0xFF, 0xC4, 0, 0}, 0, 0, -3},
               {{0x12, 0x34}, 0, 0, -1}};
  for (const Case& c : cases) {
    SegmentDecoder s(c.bytes);
    // Set by hand, as if the marker had been met by an earlier read.
    s.m_readBuffer->m_pendingMarker = c.pending;
    EXPECT_EQ(c.answer, s.SkipHaffmanDataUntilEOI(c.limit));
  }
  SegmentDecoder p({});
  p.Progress(25856);
  ASSERT_FALSE(p.reported.empty());
  // Just the last report is checked; it must be exactly 100.
  EXPECT_EQ(100, p.reported.back());
}

// A stream of w x h grey pixels, quantiser 16, DC table '0' -> size 1, AC table '0' -> EOB;
// restart interval dri; the entropy-coded bytes as given.
std::vector<uint8_t> GreyStream(int32_t w, int32_t h, int32_t dri, const std::vector<uint8_t>& data, bool progressive = false,
                                std::vector<uint8_t> sosTail = {0, 63, 0}, bool tables = true, uint8_t tableByte = 0) {
  std::vector<uint8_t> s = {0xFF, 0xD8, 0xFF, 0xDB};
  std::vector<uint8_t> dqt = {0};
  dqt.insert(dqt.end(), 64, 16);
  const std::vector<uint8_t> q = Seg(dqt);
  s.insert(s.end(), q.begin(), q.end());
  s.insert(s.end(), {0xFF, static_cast<uint8_t>(progressive ? 0xC2 : 0xC0)});
  const std::vector<uint8_t> sof = Seg(SofBody(w, h, {{1, 0x11, 0}}));
  s.insert(s.end(), sof.begin(), sof.end());
  // Without tables the stream still has a frame and a scan, and the scan then names tables the
  // stream never defines.
  if (tables) s.insert(s.end(), {0xFF, 0xC4});
  // Each table has one code of length 1, which is '0'. A block then takes three bits: '0' for DC
  // size 1, one value bit (1 for +1, 0 for -1) and '0' for EOB. 0x5F is 0101 1111, DC +1 and then
  // ones as padding; 0x1F is 0001 1111, DC -1.
  std::vector<uint8_t> dht = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                              0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> h2 = Seg(dht);
  if (tables) s.insert(s.end(), h2.begin(), h2.end());
  if (dri) {
    // The length 4 covers itself and the two-byte interval. An interval of 0 leaves the segment
    // out.
    s.insert(s.end(), {0xFF, 0xDD, 0, 4, static_cast<uint8_t>(dri >> 8), static_cast<uint8_t>(dri)});
  }
  s.insert(s.end(), {0xFF, 0xDA});
  std::vector<uint8_t> sos = {1, 1, tableByte};
  sos.insert(sos.end(), sosTail.begin(), sosTail.end());
  const std::vector<uint8_t> sosSeg = Seg(sos);
  s.insert(s.end(), sosSeg.begin(), sosSeg.end());
  // Nothing is stuffed or added between intervals: restart markers are the caller's to place.
  s.insert(s.end(), data.begin(), data.end());
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

TEST(Segments, ResynchronisationPastTheLastMCUStoresNothingThere) {
  // Four MCUs, one per interval. MCU 1's data is lost and its marker reads RST7: the decoder
  // takes it as the end of interval 7, past the image. The data behind it (DC -1) must not
  // land on MCU 0 (DC +1).
  const std::vector<uint8_t> data = {0x5F, 0xFF, 0xD0, 0xFF, 0xD7, 0x1F, 0xFF, 0xD2, 0x5F};
  const std::vector<uint8_t> jpeg = GreyStream(32, 8, 1, data);
  bool ok = false;
  const Picture p = DecodeLines(jpeg, false, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(32u * 8 * 3, p.pixels.size());
  // DC +1 times quantiser 16 is 16, an eighth of it is 2, and 128 + 2 = 130. Had the -1 behind
  // RST7 landed here, the pixels would differ.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(130, p.pixels[x * 3]) << x;
}

TEST(Segments, DensitiesDefaultWithoutJfif) {
  const std::vector<uint8_t> jpeg = GreyStream(16, 16, 0, std::vector<uint8_t>(8, 0x5F));
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  ASSERT_TRUE(decoder.Open(&storage, 1));
  VEKBHJIMAGEINFO info;
  ASSERT_TRUE(decoder.GetImageInfo(&info, false));
  EXPECT_EQ(72, info.xDensity);
  EXPECT_EQ(72, info.yDensity);
  EXPECT_EQ(kVekBHMarkerSOF0, info.sofMarker);
  // GetImageInfo has read into the stream, so decoding has to start over.
  decoder.Rewind();
  VekBHJDummyWriter writer;
  EXPECT_TRUE(decoder.Decompress(writer, false, false));
  // The two defaults differ: the image info gives 72 for a missing density, while the decoder's
  // own info holds 96 after decoding.
  EXPECT_EQ(96, decoder.GetInfo().xDensity);
  EXPECT_EQ(VekBHJPEGDecoder::kStateFinished, decoder.GetState());
}

TEST(Segments, RestartMarkersThatNeverCome) {
  // 64 x 64 grey pixels are 64 MCUs with an interval of 1, but the data has no 0xFF byte, so the
  // first marker after the scan header is the EOI.
  std::vector<uint8_t> data(160, 0x5F);
  const std::vector<uint8_t> jpeg = GreyStream(64, 64, 1, data);
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  ASSERT_TRUE(decoder.Open(&storage, 1));
  VekBHJDummyWriter writer;
  EXPECT_FALSE(decoder.Decompress(writer, false, false));
  EXPECT_EQ(VekBHJPEGDecoder::kStateFailed, decoder.GetState());
}

TEST(Segments, HostileScansAndFramesDecodeSafely) {
  struct Case {
    bool progressive;
    std::vector<uint8_t> tail;
    const char* why;
  } cases[] = {{true, {1, 70, 0}, "band to 70"},
               {true, {9, 3, 0}, "reversed band"},
               {true, {1, 63, 0xEE}, "Ah and Al 14"},
               {true, {0, 0, 0x0F}, "DC point transform 15"},
               {false, {0, 63, 0}, "plain scan"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> jpeg = GreyStream(24, 24, 0, std::vector<uint8_t>(40, 0x5F), c.progressive, c.tail);
    // 0x57 names DC table 5 and AC table 7.
    for (uint8_t tableByte : {uint8_t{0x00}, uint8_t{0x57}}) {
      // Without any DHT the scan names tables that were never defined (0, or 5 and 7).
      const std::vector<uint8_t> bare =
          GreyStream(24, 24, 0, std::vector<uint8_t>(40, 0x5F), c.progressive, c.tail, false, tableByte);
      // The general decoder drops the scan and goes on; the fast path refuses it.
      DecodeLines(bare, false);
      TiledStore tiles;
      // The storage and decoder live in an inner block, so they are gone before the tiled buffer
      // is disposed of.
      VekZTccb* t = tiles.New();
      {
        VekZStorageMemBrowse storage(bare.data(), static_cast<uint32_t>(bare.size()));
        VekBHJpegReadStorage decoder;
        ASSERT_TRUE(decoder.Open(&storage, 1));
        EXPECT_FALSE(decoder.Decompress2(8, nullptr, t, 1, false)) << c.why;
      }
      tiles.Dispose(t);
    }
    bool ok = false;
    DecodeLines(jpeg, false, &ok);
    VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    VekBHJDummyWriter writer;
    // The results are left unchecked, since these scans may be decoded or dropped. What counts is
    // that both passes return without a crash or an exception.
    decoder.Decompress(writer, false, false);
    decoder.Rewind();
    decoder.Decompress(writer, true, false);
    SUCCEED() << c.why;
  }
}

// A decoder opened again on another stream takes none of the Huffman tables of the stream it
// read before: a scan whose stream defines no table (a count of zero), or not the tables it
// names, is dropped by the general decoder (the picture stays mid-grey) and refused by the
// fast path, as on a fresh decoder.
TEST(Segments, ScanTakesNoTableFromTheStreamReadBefore) {
  const std::vector<uint8_t> data(8, 0x5F);
  const std::vector<uint8_t> full = GreyStream(8, 8, 0, data);
  const std::vector<uint8_t> bare = GreyStream(8, 8, 0, data, false, {0, 63, 0}, false);
  // The same stream with its DC and AC tables defined as number 1; the scan names number 0.
  std::vector<uint8_t> others = full;
  const uint8_t dhtMarker[] = {0xFF, 0xC4};
  // In this stream the first FF C4 is the DHT marker. From it, offsets 0 to 1 are the marker, 2 to
  // 3 the length, and 4 the class and number of the DC table. That table takes 1 + 16 + 1 = 18
  // bytes, so the AC table's byte is at 22.
  const auto dht = std::search(others.begin(), others.end(), std::begin(dhtMarker), std::end(dhtMarker));
  ASSERT_NE(others.end(), dht);
  dht[4] = 0x01;
  dht[22] = 0x11;
  struct Case {
    const char* what;
    const std::vector<uint8_t>* stream;
  } cases[] = {{"no table defined", &bare}, {"other tables defined", &others}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VekBHJpegReadStorage decoder;
    int32_t pixel[2] = {-1, -1};
    bool fast[2] = {false, false};
    // Pass 0 fills the decoder's tables from the full stream, pass 1 opens the same decoder on the
    // stream that lacks them. The storage lasts for one pass, so Close has to come before the pass
    // ends.
    for (int32_t pass = 0; pass < 2; ++pass) {
      const std::vector<uint8_t>& stream = pass == 0 ? full : *c.stream;
      VekZStorageMemBrowse storage(stream.data(), static_cast<uint32_t>(stream.size()));
      ASSERT_TRUE(decoder.Open(&storage, 1));
      VEKBHJIMAGEINFO info;
      ASSERT_TRUE(decoder.GetImageInfo(&info, false));
      decoder.Rewind();
      VekBHJDIBWriter writer(&info);
      EXPECT_TRUE(decoder.Decompress(writer, false, false));
      std::vector<uint8_t> line(8 * 3);
      ASSERT_TRUE(writer.LRead(line.data()));
      pixel[pass] = line[0];
      TiledStore tiles;
      VekZTccb* t = tiles.New();
      decoder.Rewind();
      fast[pass] = decoder.Decompress2(8, nullptr, t, 1, false);
      tiles.Dispose(t);
      ASSERT_TRUE(decoder.Close());
    }
    EXPECT_EQ(130, pixel[0]);
    EXPECT_TRUE(fast[0]);
    // With the scan dropped no coefficient arrives, and the block stays at 128; 130 would mean
    // that the old tables had been used.
    EXPECT_EQ(128, pixel[1]);
    EXPECT_FALSE(fast[1]);
  }
}

TEST(Segments, FastPathRefusals) {
  VEKBH_REQUIRE_TOOLS();
  // Every component 2 x 1: 4:4:4 divisors but six blocks per MCU.
  const std::vector<uint8_t> sixBlocks =
      Cjpeg(PlasmaPPM(3, 64, 32), "-baseline -quality 80 -sample 2x1,2x1,2x1");
  ASSERT_FALSE(sixBlocks.empty());
  TiledStore tiles;
  VekZTccb* t = tiles.New();
  // Each reduction gets its own storage and decoder, so a refusal cannot influence the next round.
  for (int32_t reduction : {1, 2, 8}) {
    VekZStorageMemBrowse storage(sixBlocks.data(), static_cast<uint32_t>(sixBlocks.size()));
    VekBHJpegReadStorage decoder;
    ASSERT_TRUE(decoder.Open(&storage, 1));
    // The fast path refuses it; reduced tiles and lines come from the general decoder instead.
    EXPECT_EQ(reduction > 1, decoder.Decompress2(8, nullptr, t, reduction, false)) << reduction;
    VekZStorageMemBrowse storage2(sixBlocks.data(), static_cast<uint32_t>(sixBlocks.size()));
    VekBHJpegReadStorage lines;
    if (reduction > 1) {
      EXPECT_TRUE(lines.Open(&storage2, reduction)) << reduction;
    }
  }
  tiles.Dispose(t);
  // Tiles of 8 x 8 pixels cannot hold the 16 x 16 MCUs of 4:2:0 at full size; 1/2 fits.
  TiledStore small(256);
  // Blocks of 8 x 8 pixels at four bytes each make the 256 given to the store.
  VekZTccb* s = small.New();
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(8, s->m_BlockWidth);
  const std::vector<uint8_t> yuv420 = Cjpeg(PlasmaPPM(3, 64, 32), "-baseline -quality 80 -sample 2x2");
  VekZStorageMemBrowse storage(yuv420.data(), static_cast<uint32_t>(yuv420.size()));
  VekBHJpegReadStorage decoder;
  ASSERT_TRUE(decoder.Open(&storage, 1));
  EXPECT_FALSE(decoder.Decompress2(8, nullptr, s, 1, false));
  // The refused attempt leaves the decoder open; after a rewind it can be used again. At 1/2 a 16
  // x 16 MCU becomes 8 x 8 and fills one tile.
  decoder.Rewind();
  EXPECT_TRUE(decoder.Decompress2(8, nullptr, s, 2, false));
  small.Dispose(s);
}

}  // namespace
