// The global tile-cache element's file: the layout byte for byte, pixel-exact round trips,
// hostile files refused before anything is made, writes that replace the file whole, and the
// file-backed cache reading an element back through it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "VekECacheMan.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekYPathSpec.h"
#include "VekYPerformanceProfiler.h"
#include "VekZStringEx.h"
#include "VekZTccbPixelsIO.h"
#include "TestFiles.h"

namespace {

// Builds elements over pixel buffers with a known pattern, sends them through Write and Read, and
// compares the raw file bytes and the restored pixels with what went in. The fixture supplies both
// directions: MakeElement produces good elements, while Compose and PutInt produce files of the
// same form with chosen faults. IntAt decodes the integers of a written file without using the
// reader under test. The holders own the elements, and the tests only look at them through
// PeekContents. Each case works on its own file name under m_Root, and the last one reaches the
// file through the cache instead.
typedef VekZObjContainer<VekEGlobalTccbCacheElement> ElementHolder;

class GlobalTccbCacheElementTest : public ServerEnvForTests {
 protected:
  // Names the same file as TextOf does for an equal name: this form goes to the element's Write
  // and Read, the string form to the helpers that look at or plant raw bytes.
  VekYPathSpecA PathOf(const std::string& name) const {
    VekYPathSpecA path;
    path.Set((m_Root + "/" + name).c_str());
    return path;
  }
  std::string TextOf(const std::string& name) const { return m_Root + "/" + name; }

  // A new buffer of that pixel size whose pixels in rect are a pattern that differs at every
  // byte; the element holds it with the given valid area.
  VekEGlobalTccbCacheElement* MakeElement(int32_t bytes, const std::vector<_VEKZRECT>& area) {
    // The caller must put the returned element into a holder. An empty area still gives an element
    // with a pixel buffer, which is how a write with nothing valid is tested.
    auto* element = new VekEGlobalTccbCacheElement;
    VekZTccb* tccb = MakeTccb(bytes, nullptr, 0);
    element->m_Tccb.ReleaseAndSet(tccb);
    for (const _VEKZRECT& r : area) {
      // Rectangles are entered and painted in the order given, so where two overlap the later
      // one's pixels stay in the buffer.
      element->m_ValidArea.InsBottom(r);
      VekZTccbPixelsIO io;
      EXPECT_EQ(0, io.BeginAccess(tccb, 1, 1, &r, 1));
      std::vector<unsigned char> row(static_cast<size_t>(r.right - r.left) * bytes);
      for (int32_t y = r.top; y < r.bottom; ++y) {
        // Stepping by 7 alone would repeat every 256 bytes, as 7 * 256 is a multiple of 256; the i
        // >> 8 term changes the values from byte 256 of a row on. The 131 per row makes a row
        // stored at the wrong height show up.
        for (size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<unsigned char>((y * 131u + (r.left * bytes + i) * 7u) ^ (i >> 8));
        EXPECT_EQ(0, io.SetPixels(row.data()));
      }
      io.EndAccess(nullptr);
    }
    return element;
  }

  static int32_t IntAt(const std::vector<unsigned char>& bytes, size_t offset) {
    // Lowest byte first. The top byte is made unsigned before the shift, since a value of 128 or
    // more moved up 24 bits does not fit a signed int. The offset is not checked, so the caller
    // must know that four bytes follow it.
    return static_cast<int32_t>(bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                                static_cast<uint32_t>(bytes[offset + 3]) << 24);
  }
  static void PutInt(std::vector<unsigned char>* bytes, int32_t v) {
    // Shifting the unsigned value gives negative numbers their two's complement bytes: -3 becomes
    // FD FF FF FF.
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  // A file of the element form: n, bytes per pixel, then (left, right, top, bottom, pixel
  // bytes) records; pixel bytes are as many as given.
  struct Record {
    // The file's order, with right before top, unlike _VEKZRECT's left, top, right, bottom.
    int32_t left, right, top, bottom;
    // Independent of the rectangle, so that a record can promise more pixels than follow it.
    size_t pixelBytes;
  };
  static std::vector<unsigned char> Compose(int32_t n, int32_t bytes, const std::vector<Record>& records) {
    std::vector<unsigned char> out;
    PutInt(&out, n);
    PutInt(&out, bytes);
    for (const Record& r : records) {
      PutInt(&out, r.left);
      PutInt(&out, r.right);
      PutInt(&out, r.top);
      PutInt(&out, r.bottom);
      out.resize(out.size() + r.pixelBytes, 0x5A);
    }
    return out;
  }
};

TEST_F(GlobalTccbCacheElementTest, ExampleElementHasItsLayoutAndReadsBackPixelExact) {
  ElementHolder source(MakeElement(6, {_VEKZRECT{0, 0, 256, 128}}));
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Write(PathOf("example"), source.PeekContents()));

  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(TextOf("example"));
  // 8 bytes of header, 16 of rectangle and 196608 of pixels, 196632 in all. It is an assertion
  // because the fixed offsets below need those bytes to exist.
  ASSERT_EQ(static_cast<size_t>(8 + 16 + 128 * 256 * 6), bytes.size());
  EXPECT_EQ(1, IntAt(bytes, 0));
  EXPECT_EQ(6, IntAt(bytes, 4));
  // left, right, top, bottom
  EXPECT_EQ(0, IntAt(bytes, 8));
  // The 256 here and the 0 at offset 16 tell this order from left, top, right, bottom.
  EXPECT_EQ(256, IntAt(bytes, 12));
  EXPECT_EQ(0, IntAt(bytes, 16));
  EXPECT_EQ(128, IntAt(bytes, 20));
  const _VEKZRECT whole{0, 0, 256, 128};
  const std::vector<unsigned char> pixels = ReadTccb(source.PeekContents()->m_Tccb.PeekContents(), whole);
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), bytes.begin() + 24));

  ElementHolder read;
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Read(PathOf("example"), &read));
  VekEGlobalTccbCacheElement* element = read.PeekContents();
  ASSERT_NE(nullptr, element);
  ASSERT_EQ(1, element->m_ValidArea.GetCount());
  const _VEKZRECT r = element->m_ValidArea.Get(0);
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(0, r.top);
  EXPECT_EQ(256, r.right);
  EXPECT_EQ(128, r.bottom);
  ASSERT_NE(nullptr, element->m_Tccb.PeekContents());
  EXPECT_EQ(6, element->m_Tccb.PeekContents()->m_BytesPerPixel);
  EXPECT_EQ(pixels, ReadTccb(element->m_Tccb.PeekContents(), whole));

  // Both operations are timed under their own sections.
  VekZStringEx report;
  VekYPerformanceProfiler::AllReport(&report);
  const std::string text(static_cast<const char*>(report));
  EXPECT_NE(std::string::npos, text.find("VekEGlobalTccbCacheElement::Write() : "));
  EXPECT_NE(std::string::npos, text.find("VekEGlobalTccbCacheElement::Read() : "));
}

TEST_F(GlobalTccbCacheElementTest, OverlappingRectanglesAreStoredOnceAndTheirUnionRestored) {
  const std::vector<_VEKZRECT> area{{10, 5, 90, 45}, {50, 30, 140, 80}, {-20, -8, 0, 4}};
  ElementHolder source(MakeElement(4, area));
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Write(PathOf("overlap"), source.PeekContents()));

  VekZRectList united;
  VekZRectList::Unite(&united, source.PeekContents()->m_ValidArea);
  int64_t unionPixels = 0;
  // The sum is the area of the union only if the united rectangles do not overlap. Here it is 3200
  // + 4500 - 600 + 240 = 7340 pixels; storing the three as given would take 7940.
  for (int32_t i = 0; i < united.GetCount(); ++i) unionPixels += VekZRect::Area(united.Get(i));
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(TextOf("overlap"));
  // The count is taken from the file, because how the union is cut into rectangles is not fixed by
  // this test.
  const int32_t n = IntAt(bytes, 0);
  EXPECT_EQ(static_cast<size_t>(8 + 16 * n + unionPixels * 4), bytes.size());

  ElementHolder read;
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Read(PathOf("overlap"), &read));
  VekEGlobalTccbCacheElement* element = read.PeekContents();
  ASSERT_NE(nullptr, element);
  for (const _VEKZRECT& r : area) {
    EXPECT_TRUE(VekZRectList::IsInsideRect(element->m_ValidArea, r));
    EXPECT_EQ(ReadTccb(source.PeekContents()->m_Tccb.PeekContents(), r), ReadTccb(element->m_Tccb.PeekContents(), r));
  }
  // What the bounding rectangle covers beyond the three originals. Without this check a read that
  // declared the whole bounding rectangle valid would pass.
  VekZRectList outside(VekZRectList::CalcIncludeRect(element->m_ValidArea));
  for (const _VEKZRECT& r : area) outside.ExcludeRect(r);
  for (int32_t i = 0; i < outside.GetCount(); ++i)
    EXPECT_FALSE(VekZRectList::IsInsideRect(element->m_ValidArea, outside.Get(i)));
}

// Each malformed file is refused with -1, the holder keeps what it held and no pixel is read.
TEST_F(GlobalTccbCacheElementTest, HostileFilesAreRefusedAndLeaveTheHolder) {
  // Several faults show only in wider arithmetic: INT32_MAX - INT32_MIN wraps to -1 in 32 bits,
  // and 65536 * 65536 * 8 is 2^35, which wraps to 0.
  const struct {
    const char* fault;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"no rectangles", Compose(0, 4, {})},
      {"a negative count", Compose(-3, 4, {{0, 1, 0, 1, 4}})},
      {"a count beyond what the file can hold", Compose(1000, 4, {{0, 1, 0, 1, 4}})},
      {"a count of 2^31 - 1", Compose(INT32_MAX, 4, {{0, 1, 0, 1, 4}})},
      {"no pixel size", Compose(1, 0, {{0, 1, 0, 1, 0}})},
      {"a negative pixel size", Compose(1, -4, {{0, 1, 0, 1, 4}})},
      {"a pixel larger than a page", Compose(1, 1 << 20, {{0, 1, 0, 1, 1 << 20}})},
      {"a negative width", Compose(1, 4, {{10, 2, 0, 1, 32}})},
      {"a negative height", Compose(1, 4, {{0, 2, 5, 1, 32}})},
      {"an empty rectangle", Compose(1, 4, {{3, 3, 0, 4, 0}})},
      {"a width that overflows 32 bits", Compose(1, 4, {{INT32_MIN, INT32_MAX, 0, 1, 64}})},
      {"rows x width x pixel that overflow 32 bits", Compose(1, 8, {{0, 65536, 0, 65536, 64}})},
      {"pixels cut short", Compose(1, 4, {{0, 16, 0, 16, 16 * 16 * 4 - 1}})},
      {"a second record cut inside its rectangle", [] {
         // The second record has 8 of its 16 rectangle bytes. The file's 48 bytes would hold the
         // header and two bare rectangles (40), so comparing the count with the file's length
         // alone does not catch it.
         std::vector<unsigned char> b = Compose(2, 4, {{0, 2, 0, 2, 16}});
         PutInt(&b, 0);
         PutInt(&b, 2);
         return b;
       }()},
      {"a header cut short", std::vector<unsigned char>{1, 0, 0, 0, 4, 0}},
      {"records far apart", Compose(2, 4, {{0, 1, 0, 1, 4}, {INT32_MAX - 1, INT32_MAX, INT32_MAX - 1, INT32_MAX, 4}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    tavrintest::WriteFileBytes(TextOf("hostile"), c.bytes);
    // A fresh element for each case; its address shows afterwards whether the holder was touched.
    auto* kept = new VekEGlobalTccbCacheElement;
    ElementHolder holder(kept);
    EXPECT_EQ(-1, VekEGlobalTccbCacheElement::Read(PathOf("hostile"), &holder));
    EXPECT_EQ(kept, holder.PeekContents());
  }
  EXPECT_EQ(-1, VekEGlobalTccbCacheElement::Read(PathOf("hostile"), nullptr));
  ElementHolder none;
  // Only failure is required for an absent file, not a particular status.
  EXPECT_NE(0, VekEGlobalTccbCacheElement::Read(PathOf("missing"), &none));
  EXPECT_EQ(nullptr, none.PeekContents());
}

// A write replaces the file whole: a refused write leaves the earlier file readable, a shorter
// element leaves no bytes of a longer earlier file, and no temporary file stays behind.
TEST_F(GlobalTccbCacheElementTest, WritesReplaceTheFileWhole) {
  ElementHolder large(MakeElement(4, {_VEKZRECT{0, 0, 64, 64}, _VEKZRECT{100, 0, 164, 64}}));
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Write(PathOf("entry"), large.PeekContents()));
  const std::vector<unsigned char> before = tavrintest::ReadFileBytes(TextOf("entry"));

  // Refused writes touch nothing.
  EXPECT_EQ(-1, VekEGlobalTccbCacheElement::Write(PathOf("entry"), nullptr));
  // No pixel buffer at all; the next one has a buffer but no valid rectangle.
  ElementHolder bare(new VekEGlobalTccbCacheElement);
  EXPECT_EQ(-1, VekEGlobalTccbCacheElement::Write(PathOf("entry"), bare.PeekContents()));
  ElementHolder empty(MakeElement(4, {}));
  EXPECT_EQ(-1, VekEGlobalTccbCacheElement::Write(PathOf("entry"), empty.PeekContents()));
  EXPECT_EQ(before, tavrintest::ReadFileBytes(TextOf("entry")));
  ElementHolder read;
  EXPECT_EQ(0, VekEGlobalTccbCacheElement::Read(PathOf("entry"), &read));

  ElementHolder small(MakeElement(4, {_VEKZRECT{0, 0, 8, 8}}));
  ASSERT_EQ(0, VekEGlobalTccbCacheElement::Write(PathOf("entry"), small.PeekContents()));
  // 280 bytes, against more than 32768 in the earlier file, so leftover bytes would show in the
  // size.
  EXPECT_EQ(static_cast<size_t>(8 + 16 + 8 * 8 * 4), tavrintest::ReadFileBytes(TextOf("entry")).size());

  int32_t files = 0;
  // Counts names that contain the entry's name, so a leftover temporary file is noticed if its
  // name is built from it.
  for (const auto& item : std::filesystem::directory_iterator(m_Root))
    if (item.path().filename().string().find("entry") != std::string::npos) ++files;
  EXPECT_EQ(1, files);
}

// The file-backed global cache writes an entry through the element and, after it was evicted,
// answers its key from the file.
TEST_F(GlobalTccbCacheElementTest, FileBackedCacheReadsTheElementBack) {
  VekECacheMan<VekEGlobalTccbCacheElement> cache;
  VekYPathSpecDirA folder;
  folder.Set((m_Root + "/").c_str());
  ASSERT_EQ(0, cache.SetFileStore("Tile", folder, 1));
  VekZCacheManKey key;
  key.SetINT32(3800);
  const _VEKZRECT r{0, 0, 40, 30};
  ElementHolder source(MakeElement(8, {r}));
  ASSERT_EQ(0, cache.Set(key, source));
  // Must come before DelAll: once the cache is emptied, the file is the only place Get can find
  // the entry.
  ASSERT_EQ(0, cache.WriteCachedObject(0, 0));
  ASSERT_EQ(0, cache.DelAll());

  ElementHolder found;
  // Declared after found, so it is destroyed first, while the holder it refers to still exists.
  VekZObjContainer<VekEGlobalTccbCacheElement>::Modify lock;
  ASSERT_EQ(0, cache.Get(key, &found, &lock, 1, 1, nullptr));
  ASSERT_NE(nullptr, found.PeekContents());
  EXPECT_EQ(found.PeekContents(), lock.Get());
  // source still keeps the first element alive, so its address cannot have been reused; a
  // different pointer proves that a new object was made.
  EXPECT_NE(source.PeekContents(), found.PeekContents());
  EXPECT_EQ(ReadTccb(source.PeekContents()->m_Tccb.PeekContents(), r),
            ReadTccb(found.PeekContents()->m_Tccb.PeekContents(), r));
}

}  // namespace
