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
#include "VekEImageServerTccb.h"
#include "TestSkip.h"

namespace {

class ImageServerTccbTest : public ServerEnvForTests {};

class TccbPassFilter : public VekEImageServerFilter {
 public:
  int32_t GetObjectType() const override { return 3615; }
};

// A source that counts its block reads.
class TccbCountingSource : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t OpenTccbRead(const _VEKZRECT* rect, VekZProgress* progress, _VEKZRECT* out) override {
    ++m_BlockReads;
    return MemorySourceForTests::OpenTccbRead(rect, progress, out);
  }
  int32_t m_BlockReads = 0;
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
  TccbCountingSource source(VekZRect(0, 0, 300, 200), VekEImageTypeDefine::PF_32);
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
