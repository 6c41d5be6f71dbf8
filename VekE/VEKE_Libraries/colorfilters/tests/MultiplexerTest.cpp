// The multiplexer: one source read once for many readers, only the missing part read for a
// larger rectangle, readers that always hang off the root, and readers on two threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterMultiplexer.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

class Multiplexer : public ServerEnvForTests {
 public:
  // The root's cache buffers belong to the section that the base's tear-down disposes of.
  void TearDown() override {
    m_Root = VekZObjContainer<VekEISFilterMultiplexer>();
    m_SrcHolder = VekZObjContainer<VekEImageServer>();
    ServerEnvForTests::TearDown();
  }
  // A root over a counting 48-bit source of width x height with a pattern in every pixel.
  void MakeRoot(int32_t width, int32_t height) {
    m_SrcHolder = VekZObjContainer<VekEImageServer>(new MemorySourceForTests(VekZRect(0, 0, width, height), PF(48)));
    m_pSrc = static_cast<MemorySourceForTests*>(m_SrcHolder.PeekContents());
    m_pSrc->FillPattern(3);
    m_Root = VekZObjContainer<VekEISFilterMultiplexer>(new VekEISFilterMultiplexer);
    ASSERT_EQ(0, m_Root.PeekContents()->SetSrcISContainer(m_SrcHolder));
  }
  VekZObjContainer<VekEISFilterMultiplexer> Reader() {
    VekZObjContainer<VekEISFilterMultiplexer> reader;
    EXPECT_EQ(0, m_Root.PeekContents()->GetMultiplexedIS(&reader));
    return reader;
  }
  std::vector<unsigned char> SourceRows(const VekZRect& r) const {
    std::vector<unsigned char> out;
    for (int32_t y = r.top; y < r.bottom; ++y)
      out.insert(out.end(), m_pSrc->PixelAt(r.left, y), m_pSrc->PixelAt(r.left, y) + r.Width() * 6);
    return out;
  }
  static std::vector<unsigned char> Read(VekEImageServer* server, const VekZRect& r) {
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadLines(server, &r, static_cast<int32_t>(r.Width()), static_cast<int32_t>(r.Height()), &out));
    return out;
  }

  VekZObjContainer<VekEImageServer> m_SrcHolder;
  MemorySourceForTests* m_pSrc = nullptr;
  VekZObjContainer<VekEISFilterMultiplexer> m_Root;
};

TEST_F(Multiplexer, TwoReadersReadTheSourceOnce) {
  MakeRoot(40, 24);
  auto first = Reader();
  auto second = Reader();
  const VekZRect rect(3, 2, 37, 20);
  const std::vector<unsigned char> a = Read(first.PeekContents(), rect);
  const int32_t lines = m_pSrc->m_Lines;
  EXPECT_GE(lines, rect.Height());
  const std::vector<unsigned char> b = Read(second.PeekContents(), rect);
  EXPECT_EQ(lines, m_pSrc->m_Lines) << "the second reader is served from the root's cache";
  EXPECT_EQ(SourceRows(rect), a);
  EXPECT_EQ(a, b);
  // The root read directly acts as its own reader, from the same cache.
  EXPECT_EQ(a, Read(m_Root.PeekContents(), rect));
  EXPECT_EQ(lines, m_pSrc->m_Lines);
  EXPECT_EQ(m_pSrc->GetPixelFormat(), first.PeekContents()->GetPixelFormat());
  EXPECT_EQ(m_pSrc->GetImageRect(), first.PeekContents()->GetImageRect());
}

TEST_F(Multiplexer, ALargerRectReadsOnlyTheMissingPart) {
  MakeRoot(32, 40);
  auto first = Reader();
  auto second = Reader();
  const VekZRect top(0, 0, 32, 16), whole(0, 0, 32, 40);
  EXPECT_EQ(SourceRows(top), Read(first.PeekContents(), top));
  const int32_t before = m_pSrc->m_Lines;
  ASSERT_EQ(16, before);
  EXPECT_EQ(SourceRows(whole), Read(second.PeekContents(), whole));
  EXPECT_EQ(24, m_pSrc->m_Lines - before) << "rows 16 to 39 only";
  EXPECT_EQ(16, m_pSrc->m_LastOpen.top);
}

TEST_F(Multiplexer, AReaderOfAReaderHangsOffTheRoot) {
  MakeRoot(8, 8);
  auto first = Reader();
  VekZObjContainer<VekEISFilterMultiplexer> second;
  ASSERT_EQ(0, first.PeekContents()->GetMultiplexedIS(&second));
  EXPECT_EQ(m_Root.PeekContents(), second.PeekContents()->m_Root.PeekContents());
  EXPECT_EQ(static_cast<VekEImageServer*>(m_Root.PeekContents()), second.PeekContents()->GetSrc());
  EXPECT_EQ(-1, first.PeekContents()->GetMultiplexedIS(nullptr));
  EXPECT_EQ(3810, second.PeekContents()->GetObjectType());
  EXPECT_EQ(second.PeekContents(), VekEISFilterMultiplexer::Cast(static_cast<VekEImageServer*>(second.PeekContents())));
  EXPECT_EQ(nullptr, VekEISFilterMultiplexer::Cast(m_SrcHolder.PeekContents()));
  EXPECT_NE(nullptr, VekEImageServerFilterCache::Cast(static_cast<VekEImageServer*>(second.PeekContents())));
}

TEST_F(Multiplexer, LinesOnlyWhileOpenAndTheRootOutlivesItsHolder) {
  MakeRoot(8, 6);
  auto reader = Reader();
  VekEISFilterMultiplexer* r = reader.PeekContents();
  unsigned char line[8 * 6];
  EXPECT_EQ(-1, r->GetLine(line));
  EXPECT_EQ(-1, r->CloseSequentialRead());
  // The develop state lets the root go; the reader keeps it and its source.
  m_Root = VekZObjContainer<VekEISFilterMultiplexer>();
  const VekZRect rect(0, 0, 8, 6);
  EXPECT_EQ(SourceRows(rect), Read(r, rect));
  EXPECT_EQ(-1, r->GetLine(line)) << "after close";
  // A failing source fails the open with nothing held.
  auto again = VekZObjContainer<VekEISFilterMultiplexer>();
  ASSERT_EQ(0, r->GetMultiplexedIS(&again));
  m_pSrc->m_FailAt = 3;
  m_pSrc->m_Lines = 0;
  VekEISFilterMultiplexer* other = again.PeekContents();
  const VekZRect wider(0, 0, 8, 6);
  EXPECT_EQ(SourceRows(rect), Read(other, wider)) << "cached already: the source is not asked";
  EXPECT_EQ(0, m_pSrc->m_Lines);
}

TEST_F(Multiplexer, ASourceFailureReachesTheReader) {
  MakeRoot(8, 12);
  auto reader = Reader();
  m_pSrc->m_FailAt = 5;
  VekEISFilterMultiplexer* r = reader.PeekContents();
  const VekZRect rect(0, 0, 8, 12);
  EXPECT_NE(0, r->OpenSequentialRead(&rect, nullptr));
  unsigned char line[8 * 6];
  EXPECT_EQ(-1, r->GetLine(line));
  EXPECT_EQ(-1, r->CloseSequentialRead());
  // The read lock was given back: another thread can open once the source heals.
  m_pSrc->m_FailAt = INT32_MIN;
  std::vector<unsigned char> got;
  std::thread other([&] { got = Read(r, rect); });
  other.join();
  EXPECT_EQ(SourceRows(rect), got);
}

// A receiver that asks to stop ends the reader's lines with 1; the close gives the read lock
// back and a later read is whole, from the cache already filled.
TEST_F(Multiplexer, AProgressStopEndsTheLinesWithOne) {
  MakeRoot(8, 10);
  auto reader = Reader();
  VekEISFilterMultiplexer* r = reader.PeekContents();
  const VekZRect rect(0, 0, 8, 10);
  RecordingProgressForTests progress;
  ASSERT_EQ(0, r->OpenSequentialRead(&rect, &progress));
  unsigned char line[8 * 6];
  EXPECT_EQ(0, r->GetLine(line));
  EXPECT_EQ(0, r->GetLine(line));
  progress.SetCancel(1);
  EXPECT_EQ(1, r->GetLine(line));
  r->CloseSequentialRead();
  const int32_t lines = m_pSrc->m_Lines;
  std::vector<unsigned char> got;
  std::thread other([&] { got = Read(r, rect); });
  other.join();
  EXPECT_EQ(SourceRows(rect), got);
  EXPECT_EQ(lines, m_pSrc->m_Lines);
}

TEST_F(Multiplexer, ReadersOnTwoThreads) {
  MakeRoot(64, 48);
  const VekZRect rect(0, 0, 64, 48);
  const std::vector<unsigned char> expected = SourceRows(rect);
  for (int32_t round = 0; round < 4; ++round) {
    auto first = Reader();
    auto second = Reader();
    std::vector<unsigned char> a, b;
    std::thread ta([&] { a = Read(first.PeekContents(), rect); });
    std::thread tb([&] { b = Read(second.PeekContents(), rect); });
    ta.join();
    tb.join();
    EXPECT_EQ(expected, a);
    EXPECT_EQ(expected, b);
    EXPECT_EQ(48, m_pSrc->m_Lines) << "the source runs once whichever reader comes first";
  }
}

}  // namespace
