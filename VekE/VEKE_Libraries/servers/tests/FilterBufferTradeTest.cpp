// A row window over a pipeline thread stage: the window trades its free rows for the stage's
// filled buffers (laid out as window rows) instead of copying each line out of them. Every
// window row is held to the padded-image model with trading and with copying, over reads of
// different widths on the same stage, a source that fails part way, a window that goes
// without closing and a consumer that reads the stage's lines plainly afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FilterBufferModel.h"
#include "ServerTestSupport.h"
#include "VekEISThread.h"

namespace {

// Restores the trading switch at the end of a case.
class TradeSwitchForTests {
 public:
  explicit TradeSwitchForTests(uint8_t on) : m_Was(VekEImageServerFilterBuffer::s_bTradeRows) {
    VekEImageServerFilterBuffer::s_bTradeRows = on;
  }
  ~TradeSwitchForTests() { VekEImageServerFilterBuffer::s_bTradeRows = m_Was; }

 private:
  uint8_t m_Was;
};

// Every window of every output row of the request, concatenated (as PullWindow gives them).
std::vector<unsigned char> ModelWindows(const MemorySourceForTests& src, const _VEKZRECT& request, int32_t h, int32_t v,
                                        const std::optional<uint16_t>& outPixel) {
  std::vector<unsigned char> want;
  for (int32_t y = request.top; y < request.bottom; ++y)
    for (int32_t wy = y - v; wy <= y + v; ++wy)
      for (int32_t x = request.left - h; x < request.right + h; ++x) {
        const std::vector<unsigned char> p = ExpectedWindowPixel(src, x, wy, outPixel);
        want.insert(want.end(), p.begin(), p.end());
      }
  return want;
}

// Reads every window of the request; the status of the first pull that fails.
int16_t ReadWindows(WindowProbeForTests* window, const _VEKZRECT& request, std::vector<unsigned char>* out) {
  out->clear();
  int16_t st = window->OpenSequentialRead(&request, nullptr);
  if (st != 0) return st;
  std::vector<unsigned char> one;
  for (int32_t y = request.top; y < request.bottom && st == 0; ++y) {
    st = window->PullWindow(&one);
    out->insert(out->end(), one.begin(), one.end());
  }
  const int16_t closed = window->CloseSequentialRead();
  return st != 0 ? st : closed;
}

struct TradeCase {
  const char* name;
  VekZRect image;
  std::vector<_VEKZRECT> requests;  // read one after another by the same window and stage
  int32_t marginX, marginY;
  std::optional<uint16_t> outPixel;
  int32_t fifo;  // the stage's FIFO size
};

class FilterBufferTradeTest : public ::testing::TestWithParam<TradeCase> {};

// Each read's windows equal the model, traded or copied; the stage trades only with the
// switch on, and the source is opened and closed once a read.
TEST_P(FilterBufferTradeTest, WindowsOverAThreadStageMatchThePaddedImage) {
  const TradeCase& c = GetParam();
  for (const uint8_t on : {uint8_t{1}, uint8_t{0}}) {
    TradeSwitchForTests trade(on);
    MemorySourceForTests src(c.image, VekEImageTypeDefine::PF_48);
    src.FillPattern(5);
    VekEISThread stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.SetFIFOSize(c.fifo));
    WindowProbeForTests window;
    ASSERT_EQ(0, window.SetSrc(&stage));
    ASSERT_EQ(0, window.SetBufferSize(c.marginX, c.marginY));
    // The model's out-of-area pixel: its first two bytes given, the rest zero.
    unsigned char outPixel[8] = {};
    if (c.outPixel) {
      std::memcpy(outPixel, &*c.outPixel, 2);
      window.SetOutOfPixelValue(outPixel);
    }
    int32_t reads = 0;
    for (const _VEKZRECT& r : c.requests) {
      std::vector<unsigned char> got;
      ASSERT_EQ(0, window.OpenSequentialRead(&r, nullptr));
      EXPECT_EQ(on != 0, window.TradesRows()) << "trade " << int(on);
      ASSERT_EQ(0, window.CloseSequentialRead());
      ASSERT_EQ(0, ReadWindows(&window, r, &got)) << "trade " << int(on) << " read " << reads;
      EXPECT_EQ(ModelWindows(src, r, window.m_MarginX, window.m_MarginY, c.outPixel), got)
          << "trade " << int(on) << " read " << reads;
      ++reads;
    }
    EXPECT_EQ(src.m_Opens, src.m_Closes);
    EXPECT_EQ(0, window.m_BufferReadLock.GetCount());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FilterBufferTradeTest,
    ::testing::Values(
        TradeCase{"Whole", {0, 0, 23, 19}, {{0, 0, 23, 19}}, 2, 2, std::nullopt, 256},
        // The stage's four buffers go round many times: each comes back as a window row whose
        // margins hold another row's pixels, and must be filled again.
        TradeCase{"FourBuffers", {0, 0, 23, 19}, {{0, 0, 23, 19}}, 3, 1, std::nullopt, 4},
        TradeCase{"OutOfAreaPixel", {0, 0, 23, 19}, {{0, 0, 23, 19}}, 2, 3, uint16_t{0xBEEF}, 8},
        // Rows above and below the image are the window's own; the first and last image rows
        // are traded.
        TradeCase{"AboveAndBelowTheImage", {0, 0, 23, 19}, {{2, -3, 20, 22}}, 1, 1, std::nullopt, 8},
        // Wider, narrower and wider again on the same stage: the buffers are laid out anew at
        // every open.
        TradeCase{"WidthChangesBetweenReads",
                  {0, 0, 41, 17},
                  {{0, 0, 41, 17}, {5, 2, 12, 15}, {0, 0, 41, 17}, {30, 0, 41, 9}},
                  2,
                  2,
                  std::nullopt,
                  16},
        TradeCase{"OneColumnImage", {0, 0, 1, 9}, {{0, 0, 1, 9}}, 2, 2, std::nullopt, 8},
        TradeCase{"OffOrigin", {5, 7, 29, 21}, {{5, 7, 29, 21}, {9, 10, 20, 18}}, 2, 2, std::nullopt, 8}),
    [](const ::testing::TestParamInfo<TradeCase>& info) { return std::string(info.param.name); });

// On one processor the stage passes its lines through, so the window copies them (it has no
// buffers to trade); with the stage's switch off it trades as on several processors. The
// windows equal the model either way, inside the image and past it.
TEST(FilterBufferTradeOneProcessorTest, APassedThroughStageIsCopiedWithTheSameWindows) {
  OneProcessorForTests pin;
  ASSERT_TRUE(pin.Pinned());
  TradeSwitchForTests trade(1);
  const _VEKZRECT requests[] = {{0, 0, 23, 19}, {2, -3, 20, 22}};
  const bool before = VekEISThread::s_bPassThroughOnOneProcessor;
  for (const bool pass : {false, true}) {
    VekEISThread::s_bPassThroughOnOneProcessor = pass;
    MemorySourceForTests src(VekZRect(0, 0, 23, 19), VekEImageTypeDefine::PF_48);
    src.FillPattern(5);
    VekEISThread stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.SetFIFOSize(4));
    WindowProbeForTests window;
    ASSERT_EQ(0, window.SetSrc(&stage));
    ASSERT_EQ(0, window.SetBufferSize(2, 2));
    for (const _VEKZRECT& r : requests) {
      ASSERT_EQ(0, window.OpenSequentialRead(&r, nullptr));
      EXPECT_EQ(!pass, window.TradesRows()) << "passed through " << pass;
      ASSERT_EQ(0, window.CloseSequentialRead());
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ReadWindows(&window, r, &got));
      EXPECT_EQ(ModelWindows(src, r, window.m_MarginX, window.m_MarginY, std::nullopt), got)
          << "passed through " << pass << " top " << r.top;
    }
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
  VekEISThread::s_bPassThroughOnOneProcessor = before;
}

class FilterBufferTradeStageTest : public ::testing::Test {
 protected:
  FilterBufferTradeStageTest() : m_Src(VekZRect(0, 0, 31, 40), VekEImageTypeDefine::PF_48) {
    m_Src.FillPattern(9);
    m_Stage.SetSrc(&m_Src);
    m_Stage.SetFIFOSize(8);
  }
  MemorySourceForTests m_Src;
  VekEISThread m_Stage;
  TradeSwitchForTests m_Trade{1};
};

// A source that fails part way fails the window's read (the stop status from then on, also
// when the failed row's status was the stage's stop status); the next read of the same window
// and stage trades again and is whole.
TEST_F(FilterBufferTradeStageTest, ASourceFailingPartWayFailsTheReadAndTheNextOneIsWhole) {
  WindowProbeForTests window;
  window.SetSrc(&m_Stage);
  window.SetBufferSize(2, 2);
  const _VEKZRECT all{0, 0, 31, 40};
  m_Src.m_FailAt = 21;
  ASSERT_EQ(0, window.OpenSequentialRead(&all, nullptr));
  ASSERT_TRUE(window.TradesRows());
  std::vector<unsigned char> one;
  const std::vector<unsigned char> want = ModelWindows(m_Src, all, 2, 2, std::nullopt);
  const size_t windowBytes = want.size() / 40;
  int16_t st = 0;
  int32_t y = 0;
  for (; y < 40; ++y) {
    st = window.PullWindow(&one);
    if (st != 0) break;
    ASSERT_EQ(0, std::memcmp(want.data() + y * windowBytes, one.data(), windowBytes)) << "row " << y;
  }
  // Row 19 needs source row 21; the stage stops its lines once its worker has failed, which
  // may be sooner (the rows it had filled are not handed on).
  EXPECT_LE(y, 19);
  EXPECT_NE(0, st);
  // Every later pull fails with the stop status, whatever status the failed row had.
  EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, window.PullWindow(&one));
  EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, window.PullWindow(&one));
  window.CloseSequentialRead();

  m_Src.m_FailAt = INT32_MIN;
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ReadWindows(&window, all, &got));
  EXPECT_EQ(want, got);
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

// A window that goes without closing its read takes its rows back from the stage first: the
// stage's worker, still filling buffers ahead, never writes into a row that is gone (the
// address-sanitizing build checks it). The stage then serves a plain consumer unchanged.
TEST_F(FilterBufferTradeStageTest, AWindowGoneWithoutClosingLeavesTheStageWhole) {
  {
    auto window = std::make_unique<WindowProbeForTests>();
    window->SetSrc(&m_Stage);
    window->SetBufferSize(1, 1);
    ASSERT_EQ(0, window->OpenSequentialRead(nullptr, nullptr));
    ASSERT_TRUE(window->TradesRows());
    std::vector<unsigned char> one;
    for (int32_t y = 0; y < 12; ++y) ASSERT_EQ(0, window->PullWindow(&one));
    window.reset();
  }
  EXPECT_FALSE(m_Stage.TradesLines());
  m_Stage.CloseSequentialRead();
  m_Src.m_FailAt = INT32_MIN;
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 31, 40, &got));
  EXPECT_EQ(m_Src.m_Pixels, got);
}

// A plain consumer of a stage whose buffers were laid out for a window gets the lines' own
// bytes: GetLine copies the line from its place in the buffer.
TEST_F(FilterBufferTradeStageTest, GetLineOfATradedLayoutCopiesTheLineItself) {
  const int32_t bytes = m_Src.GetPixelBytes();
  m_Stage.SetTradedLayout((31 + 6) * bytes, 3 * bytes);
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  m_Stage.SetTradedLayout(0, 0);
  EXPECT_TRUE(m_Stage.TradesLines());
  std::vector<unsigned char> line(static_cast<size_t>(31) * bytes + 1, 0xA5);
  for (int32_t y = 0; y < 40; ++y) {
    ASSERT_EQ(0, m_Stage.GetLine(line.data()));
    ASSERT_EQ(0, std::memcmp(line.data(), m_Src.PixelAt(0, y), line.size() - 1)) << y;
    ASSERT_EQ(0xA5, line.back()) << y;
  }
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
  EXPECT_FALSE(m_Stage.TradesLines());
  // A layout the line does not fit in is not taken.
  m_Stage.SetTradedLayout(31 * bytes, bytes);
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_FALSE(m_Stage.TradesLines());
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
}

}  // namespace
