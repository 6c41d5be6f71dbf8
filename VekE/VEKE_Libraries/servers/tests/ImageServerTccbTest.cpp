// The tiled-buffer server: adopting buffers with their description, rendering another chain
// as delivered or turned by an orientation, and serving the buffer by line and by block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerFilterBackEnd.h"
#include "VekEImageServerTccb.h"
#include "TestSkip.h"

namespace {

class ImageServerTccbTest : public ServerEnvForTests {};

class TccbPassFilter : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3615; }
};

// The server's pixels over its image rectangle, by block (its buffer) and by line.
void TccbServedPixels(VekEImageServerTccb* server, std::vector<unsigned char>* byBlock,
                      std::vector<unsigned char>* byLine) {
  const VekZRect r = server->GetImageRect();
  ASSERT_NE(server->GetTccb(), nullptr);
  *byBlock = ServerEnvForTests::ReadTccb(server->GetTccb(), r);
  ASSERT_EQ(ServerEnvForTests::ReadLines(server, nullptr, static_cast<int32_t>(r.Width()),
                                         static_cast<int32_t>(r.Height()), byLine),
            0);
}

TEST_F(ImageServerTccbTest, AdoptedBufferDescriptions) {
  const struct {
    int32_t bytes;
    int32_t format;
    uint16_t max;
  } cases[] = {{4, 32, 255}, {8, 64, 65535}, {3, 0, 0}, {2, 16, 0}};
  for (const auto& c : cases) {
    VekZTccb* mine = MakeTccb(c.bytes, nullptr, 0);
    ASSERT_NE(mine, nullptr);
    const uint64_t pixel = 0x0102030405060708ull;
    mine->SetPixel(2, 3, &pixel);
    VekEImageServerTccb server;
    EXPECT_EQ(server.SetTccb(mine, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(server.GetPixelFormat(), c.format) << c.bytes;
    EXPECT_EQ(server.GetPixelMaxValue().g, c.max) << c.bytes;
    EXPECT_EQ(server.GetPixelMaxValue().a, c.max) << c.bytes;
    EXPECT_EQ(server.GetPixelMinValue().r, 0);
    EXPECT_EQ(server.GetImageRect(), mine->GetValidRect());
    EXPECT_NE(server.GetTccb(), mine);  // the server works on its own copy
    EXPECT_EQ(m_pSection->GetTccbNum(), 2);
    VekEImageServer::DisposeTccbLocked(mine);
  }
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

TEST_F(ImageServerTccbTest, DescriptionWithoutBuffer) {
  VekEImageServerTccb server;
  EXPECT_EQ(server.GetPixelFormat(), -1);
  const _VEKZRECT r{1, 2, 30, 40};
  const _VEKZPIXEL64 max{4087, 4087, 4087, 0};
  const VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_48;
  const VekZBV2TypeDefine::_COLORADDRESS address = VekZBV2TypeDefine::CA_B;
  EXPECT_EQ(server.SetTccb(nullptr, &r, nullptr, &max, &format, &address), 0);
  EXPECT_EQ(server.GetImageRect(), r);
  EXPECT_EQ(server.GetTccb(), nullptr);
  EXPECT_EQ(server.GetPixelFormat(), 48);
  EXPECT_EQ(server.GetPixelBytes(), 6);
  EXPECT_EQ(server.GetColorAddress(), 3);
  EXPECT_EQ(server.OpenSequentialRead(nullptr, nullptr), -1);
  // Without a format and without a buffer the format stays.
  server.SetTccb(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(server.GetPixelFormat(), 48);
  EXPECT_TRUE(server.GetImageRect().IsEmpty());
  EXPECT_EQ(server.GetObjectType(), 120);

  _VEKZRECT out{};
  EXPECT_EQ(server.OpenTccbRead(nullptr, nullptr, &out), 0);
  EXPECT_EQ(out, server.GetImageRect());
  const _VEKZRECT asked{5, 5, 9, 9};
  EXPECT_EQ(server.OpenTccbRead(&asked, nullptr, &out), 0);
  EXPECT_EQ(out, asked);
  EXPECT_EQ(server.CloseTccbRead(), 0);
}

TEST_F(ImageServerTccbTest, DescriptionOnlyCopy) {
  MemorySourceForTests source(VekZRect(4, 6, 44, 36), VekEImageTypeDefine::PF_48);
  source.m_Max = {4087, 4087, 4087, 0};
  source.GetImageInfoPtr()->SetOrientation(6);
  VekEImageServerTccb server;
  ASSERT_EQ(server.SetIS(&source, nullptr, 0, nullptr, 0, 1, 1), 0);
  EXPECT_EQ(server.GetImageRect(), VekZRect(0, 0, 40, 30));  // moved to the origin
  EXPECT_EQ(server.GetPixelFormat(), 48);
  EXPECT_EQ(server.GetPixelMaxValue().b, 4087);
  EXPECT_EQ(server.GetImageInfoPtr()->GetOrientation(), 6);
  ASSERT_NE(server.GetTccb(), nullptr);
  EXPECT_EQ(server.GetTccb()->m_BytesPerPixel, 4);
  EXPECT_EQ(source.m_Opens, 0);
  EXPECT_EQ(m_pSection->GetTccbNum(), 1);

  EXPECT_EQ(server.SetIS(nullptr, nullptr, 1, nullptr, 0, 1, 0), -1);
  VekEHostServices::SetImageInfoPrototype(nullptr);
  MemorySourceForTests bare(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  EXPECT_EQ(server.SetIS(&bare, nullptr, 1, nullptr, 0, 1, 0), -1);  // no record
}

TEST_F(ImageServerTccbTest, ChainReadByLineAndByBlockGivesTheSourcePixels) {
  MemorySourceForTests* source = new MemorySourceForTests(VekZRect(0, 0, 131, 77), VekEImageTypeDefine::PF_64);
  source->FillPattern(7);
  const VekZMapping2 half(2.0, _VEKZVECTOR2{0.0, 0.0});
  source->SetMappingToOrgResolution(half);
  TccbPassFilter filter;
  filter.SetSrcISContainer(VekZObjContainer<VekEImageServer>(source));
  VekEImageServerTccb server;
  ASSERT_EQ(server.SetIS(&filter, nullptr, 1, nullptr, 0, 1, 0), 0);  // the block path
  EXPECT_EQ(server.GetImageRect(), VekZRect(0, 0, 131, 77));
  EXPECT_EQ(server.GetMappingToOrgResolution().GetFactor(), 2.0);
  std::vector<unsigned char> byBlock, byLine;
  TccbServedPixels(&server, &byBlock, &byLine);
  EXPECT_EQ(byBlock, source->m_Pixels);
  EXPECT_EQ(byLine, source->m_Pixels);

  // A null line moves on.
  ASSERT_EQ(server.OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(server.GetLine(nullptr), 0);
  std::vector<unsigned char> second(131 * 8);
  EXPECT_EQ(server.GetLine(second.data()), 0);
  EXPECT_EQ(std::memcmp(second.data(), source->PixelAt(0, 1), second.size()), 0);
  EXPECT_EQ(server.CloseSequentialRead(), 0);
}

TEST_F(ImageServerTccbTest, RectanglePastTheSourceThroughAFilter) {
  MemorySourceForTests source(VekZRect(0, 0, 20, 10), VekEImageTypeDefine::PF_32);
  source.FillPattern(3);
  TccbPassFilter filter;
  filter.SetSrc(&source);
  VekEImageServerTccb server;
  const _VEKZRECT past{-3, -2, 25, 10};
  ASSERT_EQ(server.SetIS(&filter, &past, 1, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(server.GetImageRect(), past);
  const std::vector<unsigned char> got = ReadTccb(server.GetTccb(), past);
  for (int32_t y = past.top; y < past.bottom; ++y)
    for (int32_t x = past.left; x < past.right; ++x) {
      const unsigned char* p = &got[(static_cast<size_t>(y - past.top) * 28 + (x - past.left)) * 4];
      if (x >= 0 && x < 20 && y >= 0) {
        ASSERT_EQ(std::memcmp(p, source.PixelAt(x, y), 4), 0) << x << "," << y;
      } else {
        // Columns beside the source and rows above it are never written: the block read's
        // line keeps its initial zeros there.
        ASSERT_EQ(p[0] | p[1] | p[2] | p[3], 0) << x << "," << y;
      }
    }
}

TEST_F(ImageServerTccbTest, TurnedCopies) {
  BlockCountingSourceForTests source(VekZRect(0, 0, 300, 200), VekEImageTypeDefine::PF_32);
  source.FillPattern();
  VekEImageServerTccb server;
  ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, 6, 0), 0);
  EXPECT_EQ(server.GetImageRect(), VekZRect(0, 0, 200, 300));
  EXPECT_EQ(server.GetImageInfoPtr()->GetOrientation(), 1);
  EXPECT_EQ(source.m_BlockReads, 0);
  // Orientation 6: source row 0 is the rightmost column, top to bottom.
  uint32_t p = 0;
  server.GetTccb()->GetPixel(199, 0, &p);
  EXPECT_EQ(std::memcmp(&p, source.PixelAt(0, 0), 4), 0);
  server.GetTccb()->GetPixel(199, 299, &p);
  EXPECT_EQ(std::memcmp(&p, source.PixelAt(299, 0), 4), 0);

  // The record's orientation 3 combined with 1: turned by 180 degrees.
  source.GetImageInfoPtr()->SetOrientation(3);
  ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 1, 1, 0), 0);
  EXPECT_EQ(server.GetImageRect(), VekZRect(0, 0, 300, 200));
  server.GetTccb()->GetPixel(299, 199, &p);
  EXPECT_EQ(std::memcmp(&p, source.PixelAt(0, 0), 4), 0);

  // Move to the origin of a rectangle that starts there: the block path.
  source.GetImageInfoPtr()->SetOrientation(1);
  ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, 1, 1), 0);
  EXPECT_EQ(source.m_BlockReads, 1);
}

TEST_F(ImageServerTccbTest, LineCopyRefusesPixelSizesItCannotTurn) {
  const struct {
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    int32_t orientation;
  } cases[] = {
      {VekEImageTypeDefine::PF_48, 8},  // 6 bytes
      {VekEImageTypeDefine::PF_24, 6},  // 3 bytes
      {VekEImageTypeDefine::PF_16, 6},  // 2 bytes: refused too, not answered 0 without pixels
      {VekEImageTypeDefine::PF_BV1X, 3},
  };
  for (const auto& c : cases) {
    MemorySourceForTests earlier(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_32);
    VekEImageServerTccb server;
    ASSERT_EQ(server.SetIS(&earlier, nullptr, 1, nullptr, 0, 1, 0), 0);
    VekZTccb* held = server.GetTccb();
    MemorySourceForTests source(VekZRect(0, 0, 5, 3), c.format);
    EXPECT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, c.orientation, 0), -1) << c.format;
    EXPECT_EQ(server.GetTccb(), held) << c.format;  // the earlier pixels stay
    EXPECT_EQ(source.m_Opens, 0);
  }
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

// A 6-byte source's block read widens its pixels to 8 bytes (alpha from the maximum); the
// server keeps the source's format and hands out lines at that format's size, as every
// reader of its lines sizes them.
TEST_F(ImageServerTccbTest, SixBytePixelsServedByLineAtTheirFormatsSize) {
  const struct {
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    VekZRect area;
  } cases[] = {
      {VekEImageTypeDefine::PF_48, VekZRect(0, 0, 37, 11)},
      {VekEImageTypeDefine::PF_48, VekZRect(-5, 3, 1, 4)},  // one line, left of the origin
      {VekEImageTypeDefine::PF_LAB, VekZRect(4, 2, 300, 9)},  // past one tile's width
  };
  for (const auto& c : cases) {
    MemorySourceForTests source(c.area, c.format);
    source.FillPattern(static_cast<uint32_t>(c.area.Width()));
    source.m_Max = {4095, 4095, 4095, 777};
    VekEImageServerTccb server;
    ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, 1, 0), 0) << c.format;  // the block path
    EXPECT_EQ(server.GetPixelFormat(), c.format);
    EXPECT_EQ(server.GetPixelBytes(), 6);
    ASSERT_NE(server.GetTccb(), nullptr);
    EXPECT_EQ(server.GetTccb()->m_BytesPerPixel, 8);
    _VEKZPIXEL64 wide{};
    server.GetTccb()->GetPixel(c.area.right - 1, c.area.bottom - 1, &wide);
    _VEKZPIXEL48 last{};
    std::memcpy(&last, source.PixelAt(c.area.right - 1, c.area.bottom - 1), 6);
    EXPECT_EQ(wide.b, last.b);
    EXPECT_EQ(wide.r, last.r);
    EXPECT_EQ(wide.a, 777);

    // Each line lands in a buffer of exactly its format's size, followed by a guard.
    const size_t lineBytes = static_cast<size_t>(c.area.Width()) * 6;
    std::vector<unsigned char> line(lineBytes + 16, 0xA5);
    ASSERT_EQ(server.OpenSequentialRead(nullptr, nullptr), 0);
    for (int32_t y = c.area.top; y < c.area.bottom; ++y) {
      ASSERT_EQ(server.GetLine(line.data()), 0) << y;
      ASSERT_EQ(std::memcmp(line.data(), source.PixelAt(c.area.left, y), lineBytes), 0) << c.format << " " << y;
      for (size_t i = lineBytes; i < line.size(); ++i) ASSERT_EQ(line[i], 0xA5) << c.format << " " << y;
    }
    EXPECT_EQ(server.CloseSequentialRead(), 0);

    // A null line moves on; a rectangle inside the picture starts where it says.
    const _VEKZRECT inner{c.area.left + 1, c.area.top, c.area.right, c.area.bottom};
    if (VekZRect::IsEmpty(inner) || inner.bottom - inner.top < 2) continue;
    ASSERT_EQ(server.OpenSequentialRead(&inner, nullptr), 0);
    EXPECT_EQ(server.GetLine(nullptr), 0);
    ASSERT_EQ(server.GetLine(line.data()), 0);
    EXPECT_EQ(std::memcmp(line.data(), source.PixelAt(inner.left, inner.top + 1), lineBytes - 6), 0);
    EXPECT_EQ(server.CloseSequentialRead(), 0);
  }
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

// Stored pixels wider than the format's (other than 6-byte pixels stored widened) would
// overrun a reader's line: such a read is refused.
TEST_F(ImageServerTccbTest, StoredPixelsWiderThanTheFormatAreNotServedByLine) {
  // The description of a 16-bit picture over the empty 4-byte buffer.
  MemorySourceForTests bayer(VekZRect(0, 0, 9, 5), VekEImageTypeDefine::PF_16);
  VekEImageServerTccb described;
  ASSERT_EQ(described.SetIS(&bayer, nullptr, 0, nullptr, 0, 1, 0), 0);
  ASSERT_EQ(described.GetTccb()->m_BytesPerPixel, 4);
  EXPECT_EQ(described.OpenSequentialRead(nullptr, nullptr), -1);

  // An 8-byte buffer given as 32-bit pixels.
  VekZTccb* mine = MakeTccb(8, nullptr, 0);
  ASSERT_NE(mine, nullptr);
  const _VEKZRECT r{0, 0, 6, 2};
  const VekEImageTypeDefine::_PIXEL_FORMAT narrow = VekEImageTypeDefine::PF_32;
  VekEImageServerTccb labelled;
  labelled.SetTccb(mine, &r, nullptr, nullptr, &narrow, nullptr);
  EXPECT_EQ(labelled.OpenSequentialRead(nullptr, nullptr), -1);
  // The same buffer as 48-bit pixels is served, narrowed.
  const VekEImageTypeDefine::_PIXEL_FORMAT six = VekEImageTypeDefine::PF_48;
  labelled.SetTccb(mine, &r, nullptr, nullptr, &six, nullptr);
  std::vector<unsigned char> lines;
  EXPECT_EQ(ReadLines(&labelled, nullptr, 6, 2, &lines), 0);
  EXPECT_EQ(lines.size(), 6u * 2 * 6);
  VekEImageServer::DisposeTccbLocked(mine);
}

// Stored pixels narrower than the format's would fill only the front of a reader's line and
// leave the rest as it was: the description of a 48- or 64-bit picture over the empty 4-byte
// buffer, or a 4-byte buffer given as wide pixels, is refused by line. The description of a
// 32-bit picture still reads, as zeros.
TEST_F(ImageServerTccbTest, StoredPixelsNarrowerThanTheFormatAreNotServedByLine) {
  typedef VekEImageTypeDefine TD;
  const struct {
    bool described;  // the description of a source; else a 4-byte buffer given the format
    TD::_PIXEL_FORMAT format;
    int16_t opens;
  } cases[] = {{true, TD::PF_48, -1}, {true, TD::PF_64, -1}, {true, TD::PF_32, 0},
               {false, TD::PF_48, -1}, {false, TD::PF_64, -1}};
  VekZTccb* mine = MakeTccb(4, nullptr, 0);
  ASSERT_NE(mine, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + (c.described ? " described" : " given"));
    MemorySourceForTests source(VekZRect(0, 0, 7, 3), c.format);
    source.FillPattern(3);
    const _VEKZRECT r{0, 0, 7, 3};
    VekEImageServerTccb server;
    if (c.described) {
      ASSERT_EQ(server.SetIS(&source, nullptr, 0, nullptr, 0, 1, 0), 0);
    } else {
      server.SetTccb(mine, &r, nullptr, nullptr, &c.format, nullptr);
    }
    ASSERT_EQ(server.GetTccb()->m_BytesPerPixel, 4);
    std::vector<unsigned char> line(static_cast<size_t>(7 * server.GetPixelBytes()), 0xAB);
    const int16_t opened = server.OpenSequentialRead(nullptr, nullptr);
    EXPECT_EQ(opened, c.opens);
    if (opened != 0) continue;
    EXPECT_EQ(server.GetLine(line.data()), 0);
    EXPECT_EQ(server.CloseSequentialRead(), 0);
    EXPECT_EQ(line, std::vector<unsigned char>(line.size(), 0));
  }
  VekEImageServer::DisposeTccbLocked(mine);
}

// The converted copy a thumbnail of a 48-bit picture is made from: the back end reads the
// served lines at the source's size and gives what it gives over the source itself.
TEST_F(ImageServerTccbTest, BackEndOverASixByteServerMatchesTheSource) {
  MemorySourceForTests source(VekZRect(0, 0, 29, 13), VekEImageTypeDefine::PF_48);
  source.FillPattern(5);
  source.m_Max = {65535, 65535, 65535, 65535};
  VekEImageServerTccb server;
  ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, 1, 0), 0);
  std::vector<unsigned char> fromSource, fromServer;
  for (VekEImageServer* src : {static_cast<VekEImageServer*>(&source), static_cast<VekEImageServer*>(&server)}) {
    VekEImageServerFilterBackEnd back;
    back.SetAutoProfileBySrc(0);
    ASSERT_EQ(back.SetPixelFormat(VekEImageTypeDefine::PF_32), 0);
    ASSERT_EQ(back.SetSrc(src), 0);
    ASSERT_EQ(ReadLines(&back, nullptr, 29, 13, src == &source ? &fromSource : &fromServer), 0);
    back.SetSrc(nullptr);
  }
  EXPECT_EQ(fromServer, fromSource);
}

TEST_F(ImageServerTccbTest, FailingLineKeepsTheEarlierBuffer) {
  MemorySourceForTests source(VekZRect(0, 0, 7, 9), VekEImageTypeDefine::PF_64);
  source.m_FailAt = 4;
  VekEImageServerTccb server;
  EXPECT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, 5, 0), -7);
  EXPECT_EQ(server.GetTccb(), nullptr);
  EXPECT_EQ(source.m_Closes, 1);
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
  RecordingProgressForTests cancelling;
  cancelling.SetCancel(1);
  source.m_FailAt = INT32_MIN;
  EXPECT_EQ(server.SetIS(&source, nullptr, 1, &cancelling, 0, 5, 0), 1);
}

// ---- every orientation against a numpy model ----

// A Python with numpy: the one on the path, else the system's.
std::string TccbNumpyPython() {
  return tavrintest::NumpyPythonPath();
}

// The upright image of a stored one: how each orientation lays the stored rows out.
const char* const kTccbModel = R"(
import sys, numpy as np
w, h, nbytes = (int(v) for v in sys.argv[1:4])
a = np.fromfile(sys.argv[4], dtype=np.uint32 if nbytes == 4 else np.uint64).reshape(h, w)
out = {1: a, 2: a[:, ::-1], 3: a[::-1, ::-1], 4: a[::-1, :], 5: a.T,
       6: np.rot90(a, -1), 7: np.rot90(a, -1)[::-1, :], 8: np.rot90(a, 1)}
for o, b in out.items():
    np.ascontiguousarray(b).tofile(sys.argv[5] + str(o))
)";

TEST_F(ImageServerTccbTest, EveryOrientationMatchesTheModel) {
  const std::string python = TccbNumpyPython();
  if (python.empty()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian package python3-numpy)");
  const std::string script = m_Root + "/model.py";
  std::ofstream(script) << kTccbModel;
  const VekZRect area(5, 3, 42, 26);  // 37 x 23, away from the origin
  for (int32_t bytes : {4, 8}) {
    MemorySourceForTests source(area, bytes == 4 ? VekEImageTypeDefine::PF_32 : VekEImageTypeDefine::PF_64);
    source.FillPattern(static_cast<uint32_t>(bytes));
    const std::string in = m_Root + "/in.raw", want = m_Root + "/want.raw";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(source.m_Pixels.data()), static_cast<std::streamsize>(source.m_Pixels.size()));
    const std::string command = python + " " + script + " 37 23 " + std::to_string(bytes) + " " + in + " " + want;
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (int32_t o = 1; o <= 8; ++o) {
      std::ifstream wantFile(want + std::to_string(o), std::ios::binary);
      const std::vector<unsigned char> expected((std::istreambuf_iterator<char>(wantFile)),
                                                std::istreambuf_iterator<char>());
      for (uint8_t move : {0, 1}) {
        VekEImageServerTccb server;
        ASSERT_EQ(server.SetIS(&source, nullptr, 1, nullptr, 0, o, move), 0) << o;
        const bool swapped = o >= 5;
        const VekZRect turned(move ? 0 : area.left, move ? 0 : area.top,
                              (move ? 0 : area.left) + (swapped ? 23 : 37), (move ? 0 : area.top) + (swapped ? 37 : 23));
        EXPECT_EQ(server.GetImageRect(), turned) << o << " move " << +move;
        std::vector<unsigned char> byBlock, byLine;
        TccbServedPixels(&server, &byBlock, &byLine);
        EXPECT_EQ(byBlock, expected) << "orientation " << o << " move " << +move << " bytes " << bytes;
        EXPECT_EQ(byLine, expected) << "orientation " << o << " move " << +move << " bytes " << bytes;
      }
    }
  }
}

}  // namespace
