// Sections and the manager: buffer list positions, temporary buffers, the ".tcs" index
// (golden bytes, hostile files) and closing then reopening a section.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZStatus.h"
#include "VekZTccbManager.h"
#include "TestFiles.h"

namespace {

// Gives each test a directory of its own and a freshly initialised manager, so section files of
// one test cannot be met by another.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vekz-tiled-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(64 * 4096, nullptr, 0, 4096));
  }
  void TearDown() override {
    // The manager ends before its directory is removed. The error_code overload then reports a
    // failed removal without throwing out of the teardown.
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  VekZFileSpecify Spec(const std::string& name = "x") const { return VekZFileSpecify((m_Root + "/" + name).c_str()); }
  std::vector<unsigned char> FileBytes(const std::string& name) const {
    return tavrintest::ReadFileBytes(m_Root + "/" + name);
  }
  void WriteFile(const std::string& name, const std::vector<unsigned char>& bytes) const {
    tavrintest::WriteFileBytes(m_Root + "/" + name, bytes);
  }

  std::string m_Root;
  VekZTccbManager m_Manager;
};

TEST_F(ManagerTest, SectionNamesThatCannotNameFilesAreRefused) {
  // These two stand on either side of the length limit: 511 characters are accepted and 512
  // refused. Of the names made of dots, "." and ".." are refused while "..." is an ordinary name.
  const std::string longest(511, 'a'), tooLong(512, 'a');
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"", false},         {".", false},         {"..", false},        {"a/b", false},
               {"../up", false},    {tooLong.c_str(), false}, {longest.c_str(), true}, {"...", true},
               {"Section 1", true}};
  for (const Case& c : cases) {
    VekZTccbSection* s = m_Manager.Create(4096, c.name, Spec(), nullptr, 4096);
    EXPECT_EQ(c.ok, s != nullptr) << c.name;
    if (s) {
      // An accepted section is disposed at once, so every case starts with no section in the
      // manager.
      EXPECT_EQ(0, m_Manager.Dispose(s));
    }
  }
  EXPECT_EQ(nullptr, m_Manager.Create(4096, nullptr, Spec(), nullptr, 4096));
  EXPECT_EQ(nullptr, m_Manager.Open("..", Spec(), nullptr, 4096));
  // The path resolves to the parent of the test's directory, where a refused name must not have
  // left a store file.
  EXPECT_FALSE(std::filesystem::exists(m_Root + "/../.vm0"));
}

// The expected steps fit pages / 64 held between 1 and 1024: 6400 gives 100, 127 gives 1, 128
// gives 2, and 524288 would give 8192 but stops at 1024. Zero and negative counts still give 1, so
// a step is never empty.
TEST(TccbManagerGrowth, StepFromReserve) {
  struct Case {
    int32_t pages, step;
  } cases[] = {{524288, 1024}, {1, 1}, {0, 1}, {-5, 1}, {6400, 100}, {65536, 1024}, {127, 1}, {128, 2}};
  for (const Case& c : cases) EXPECT_EQ(c.step, VekZTccbManager::GrowthStep(c.pages)) << c.pages;
}

TEST_F(ManagerTest, ListPositionsAndLookups) {
  VekZTccbSection* s = m_Manager.Create(0, "S", Spec(), nullptr, 4096 * 64);
  ASSERT_NE(nullptr, s);
  // Position -1 means the last one, here the only section. Position 1 is already past the end, and
  // lookup by name is case-sensitive.
  EXPECT_EQ(s, m_Manager.GetSection(-1));
  EXPECT_EQ(s, m_Manager.GetSection("S"));
  EXPECT_EQ(nullptr, m_Manager.GetSection(1));
  EXPECT_EQ(nullptr, m_Manager.GetSection("s"));

  VekZTccb* a = s->CreateTccb(4, nullptr, 0, -1, 1, "a");
  VekZTccb* b = s->CreateTccb(4, nullptr, 0, 1, 2, "b");
  // With two buffers listed, position 3 would leave a gap and is refused. Position 0 then puts c
  // in front, making the list c, a, b.
  EXPECT_EQ(nullptr, s->CreateTccb(4, nullptr, 0, 3, 3, "c"));
  VekZTccb* c = s->CreateTccb(4, nullptr, 0, 0, 3, "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(3, s->GetTccbNum());
  EXPECT_EQ(c, s->GetTccb(0));
  EXPECT_EQ(b, s->GetTccb(-1));
  EXPECT_EQ(nullptr, s->GetTccb(3));

  // The duplicate keeps the id and name of its source: the 0 and "other" passed here do not show
  // up in it, nor does the 9 passed below.
  VekZTccb* d = s->DupTccb(a, -1, 0, "other");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(1, d->m_ID);
  EXPECT_STREQ("a", d->m_pName);
  VekZTccb* e = s->DupTccb(nullptr, -1, 9, nullptr);  // the last buffer, d
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(1, e->m_ID);
  EXPECT_STREQ("a", e->m_pName);
  // The section's own address serves as a pointer that is in no buffer list; it has to be refused
  // by status, without being used as a buffer.
  EXPECT_EQ(VEKZ_ERR_TCCB_NOT_LISTED, s->DisposeTccb(reinterpret_cast<VekZTccb*>(s)));
}

// Shared between a test and its callback: the ids in the order they were asked, and the one id
// that agrees to go.
struct Asked {
  std::vector<int32_t> order;
  int32_t agreeAt;
};

// A non-zero return refuses and lets the request move on to the next buffer. The agreeing buffer
// is disposed here by the callback itself, and the status of that becomes the answer.
int16_t AskToGo(void* user, VekZTccb* t) {
  auto* asked = static_cast<Asked*>(user);
  asked->order.push_back(t->m_ID);
  if (t->m_ID != asked->agreeAt) return 1;
  return t->m_pSection->DisposeTccb(t);
}

TEST_F(ManagerTest, TemporaryBuffersAreAskedOldestFirst) {
  VekZTccbSection* s = m_Manager.Create(0, "S", Spec(), nullptr, 4096 * 64);
  ASSERT_NE(nullptr, s);
  Asked asked{{}, 3};
  VekZTccb* plain = s->CreateTccb(4, nullptr, 0, -1, 100, nullptr);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(0, s->CountTemporaryTccb());
  // A buffer without a dispose function is not temporary, so there is nobody to ask and the
  // request returns 1.
  EXPECT_EQ(1, s->RequestDisposeTccb());
  // Made in the order 1, 2, 3 but listed 3, 1, 2.
  for (int32_t id : {1, 2, 3}) {
    VekZTccb* t = s->CreateTccb(4, nullptr, 0, id == 3 ? 0 : -1, id, nullptr);
    ASSERT_NE(nullptr, t);
    // Setting the function is what makes the buffer count as temporary; the user pointer comes
    // back as the callback's first argument.
    t->m_pDisposeFunc = AskToGo;
    t->m_pDisposeUser = &asked;
  }
  EXPECT_EQ(3, s->CountTemporaryTccb());
  // Buffers 1 and 2 refuse and 3 agrees, so the request succeeds. Going by list position would
  // have asked 3 first and stopped there.
  EXPECT_EQ(0, s->RequestDisposeTccb());
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), asked.order);
  EXPECT_EQ(2, s->CountTemporaryTccb());
  asked.order.clear();
  // The id that agrees is gone now, so both remaining buffers are asked, both refuse, and the
  // request reports 1.
  EXPECT_EQ(1, s->RequestDisposeTccb());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), asked.order);
}

TEST_F(ManagerTest, IndexFileBytes) {
  VekZTccbSection* s = m_Manager.Create(0, "Golden", Spec(), nullptr, 4096 * 64);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(0, s->FlushAll());
  // An index without buffers is just two little-endian words, version 1 and count 0.
  EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}), FileBytes("Golden.tcs"));

  VekZTccb* t = s->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  const uint32_t px = 0xFF00FF00;
  ASSERT_EQ(0, t->SetPixel(0, 0, &px));
  // Block numbers round down: x = -33 lies in column -2, not -1, and y = 40 in row 1. The valid
  // rectangle grows to left -33, top 0, right 1, bottom 41, with right and bottom exclusive.
  ASSERT_EQ(0, t->SetPixel(-33, 40, &px));
  ASSERT_EQ(0, s->WriteTCSFile(nullptr));
  // struct.pack('<ii', 1, 1) + struct.pack('<10i', 4, 32, 32, 0, -33, 0, 1, 41, 0, 2)
  //   + struct.pack('<iii', 0, 1, 1) + struct.pack('<iii', -2, 1, 2)
  const std::vector<unsigned char> want = {
      0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xdf, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xfe, 0xff, 0xff, 0xff, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  EXPECT_EQ(want, FileBytes("Golden.tcs"));
}

TEST_F(ManagerTest, CloseThenOpenGivesTheSameBuffers) {
  VekZTccbSection* s = m_Manager.Create(4096 * 4, "Kept", Spec(), nullptr, 4096 * 256);
  ASSERT_NE(nullptr, s);
  const unsigned char grey[4] = {128, 128, 128, 255};
  VekZTccb* a = s->CreateTccb(4, grey, 4, -1, 1, nullptr);
  VekZTccb* b = s->CreateTccb(8, nullptr, 0, -1, 2, nullptr);
  ASSERT_TRUE(a && b);
  for (int32_t y = -40; y < 70; y += 3)
    for (int32_t x = -50; x < 90; x += 7) {
      // The y range spans less than 7919, so every written pixel gets a different value. The shift
      // by 20 spreads it over both halves of the 8-byte pixel, and b swaps the axes so that its
      // rectangle differs from a's.
      const uint32_t v = static_cast<uint32_t>(x * 7919 + y);
      ASSERT_EQ(0, a->SetPixel(x, y, &v));
      const uint64_t w = static_cast<uint64_t>(v) << 20;
      ASSERT_EQ(0, b->SetPixel(y, x, &w));
    }
  VekZTccb* c = a->DupTccb(-1, 0, nullptr);  // shares every page
  ASSERT_NE(nullptr, c);
  // The rectangles are copied out now because the buffer pointers must not be used once the
  // section is closed.
  const _VEKZRECT va = a->GetValidRect(), vb = b->GetValidRect();
  ASSERT_EQ(0, m_Manager.Close(s));
  EXPECT_EQ(0, m_Manager.GetSectionNum());

  s = m_Manager.Open("Kept", Spec(), nullptr, 4096 * 256);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(3, s->GetTccbNum());
  // Buffers are found again by position: all three were appended, so the order is a, b and the
  // duplicate.
  a = s->GetTccb(0);
  b = s->GetTccb(1);
  c = s->GetTccb(2);
  EXPECT_EQ(0, std::memcmp(&va, &a->m_ValidRect, sizeof va));
  EXPECT_EQ(0, std::memcmp(&vb, &b->m_ValidRect, sizeof vb));
  EXPECT_EQ(8, b->m_BytesPerPixel);
  for (int32_t y = -40; y < 70; y += 3)
    for (int32_t x = -50; x < 90; x += 7) {
      uint32_t v = 0, vc = 0;
      uint64_t w = 0;
      ASSERT_EQ(0, a->GetPixel(x, y, &v));
      ASSERT_EQ(0, c->GetPixel(x, y, &vc));
      ASSERT_EQ(0, b->GetPixel(y, x, &w));
      ASSERT_EQ(static_cast<uint32_t>(x * 7919 + y), v);
      ASSERT_EQ(v, vc);
      ASSERT_EQ(static_cast<uint64_t>(v) << 20, w);
    }
  uint32_t v = 0;
  // Column -49 falls between the written columns -50 and -43, so the default colour must show:
  // bytes 128, 128, 128, 255 read as the little-endian word 0xFF808080.
  ASSERT_EQ(0, a->GetPixel(-49, -40, &v));
  EXPECT_EQ(0xFF808080u, v);
  // Writing the reopened copy leaves the original alone (pages still shared and counted).
  const uint32_t one = 1;
  ASSERT_EQ(0, c->SetPixel(-50, -40, &one));
  ASSERT_EQ(0, a->GetPixel(-50, -40, &v));
  EXPECT_EQ(static_cast<uint32_t>(-50 * 7919 - 40), v);
}

// A section over a store whose index file is given as bytes.
class HostileIndexTest : public TccbTest {
 protected:
  int16_t OpenWith(const std::vector<unsigned char>& bytes) {
    {
      // The inner scope closes the stream, so the bytes are in the file before Open reads it.
      // Truncating drops what the previous case left behind.
      std::ofstream out(m_Root + "/Bad.tcs", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return m_pSection->Open("Bad", VekZFileSpecify((m_Root + "/Bad").c_str()));
  }
};

// Writes each value as four little-endian bytes. The 64-bit parameter takes 0x7fffffff and -1
// alike, and -1 becomes four 0xff bytes.
std::vector<unsigned char> Words(std::initializer_list<int64_t> words) {
  std::vector<unsigned char> out;
  for (int64_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(w) >> (8 * i)));
  return out;
}

TEST_F(HostileIndexTest, BadFilesLeaveTheSectionEmptyAndClosed) {
  // The words are version and buffer count, then ten per buffer: pixel size, block width and
  // height, default page, the four rectangle edges, first row and row count. Each row follows as
  // first column, entry count and page handles. A first row of 0x7fffffff with 2 rows would run
  // past the 32-bit range.
  struct Case {
    const char* fault;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"version 2", Words({2, 0})},
      {"short header", Words({1})},
      {"count past the end", Words({1, 1})},
      {"huge count", Words({1, 0x7fffffff})},
      {"negative count", Words({1, -1})},
      {"pixel size 0", Words({1, 1, 0, 32, 32, 0, 0, 0, 0, 0, 0, 0})},
      {"pixel larger than a page", Words({1, 1, 8192, 1, 1, 0, 0, 0, 0, 0, 0, 0})},
      {"block width not the page's", Words({1, 1, 4, 64, 32, 0, 0, 0, 0, 0, 0, 0})},
      {"rows past the end", Words({1, 1, 4, 32, 32, 0, 0, 0, 1, 1, 0, 5})},
      {"negative rows", Words({1, 1, 4, 32, 32, 0, 0, 0, 1, 1, 0, -1})},
      {"rows past the last row", Words({1, 1, 4, 32, 32, 0, 0, 0, 1, 1, 0x7fffffff, 2, 0, 0, 0, 0})},
      {"entries past the end", Words({1, 1, 4, 32, 32, 0, 0, 0, 1, 1, 0, 1, 0, 100, 1})},
      {"entries past the last column", Words({1, 1, 4, 32, 32, 0, 0, 0, 1, 1, 0, 1, 0x7fffffff, 2, 1, 1})},
      {"second buffer cut short", Words({1, 2, 4, 32, 32, 0, 0, 0, 1, 1, 0, 0, 4})},
  };
  for (const Case& c : cases) {
    // All cases share one section object, so a failed Open must also leave it fit for the next
    // Open.
    EXPECT_EQ(VEKZ_ERR_TCCB_INDEX_VERSION, OpenWith(c.bytes)) << c.fault;
    EXPECT_EQ(0, m_pSection->IsOpen()) << c.fault;
    EXPECT_EQ(0, m_pSection->GetTccbNum()) << c.fault;
  }
  // A whole file with a dead handle opens; reading the page fails cleanly.
  ASSERT_EQ(0, OpenWith(Words({1, 1, 4, 32, 32, 12345, 0, 0, 1, 1, 0, 1, 0, 1, 999})));
  ASSERT_EQ(1, m_pSection->GetTccbNum());
  uint32_t v;
  // Pixel (0, 0) lies in the one listed block and goes to handle 999. Pixel (100, 0) lies in
  // column 3, outside the table, and falls back to the default page 12345; neither handle can be
  // locked.
  EXPECT_EQ(VEKZ_ERR_TCCB_PAGE_LOCK, m_pSection->GetTccb(0)->GetPixel(0, 0, &v));
  EXPECT_EQ(VEKZ_ERR_TCCB_PAGE_LOCK, m_pSection->GetTccb(0)->GetPixel(100, 0, &v));
}

}  // namespace
