// The input base's defaults and the storage input's open/close protocol, sequential window,
// line errors, cache key, pyramid refusal and Cast.
#include <atomic>
#include <chrono>
#include <thread>

#include "InputTestSupport.h"
#include "VekEImageInfo.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"

namespace {

class InputBaseTest : public InputEnvForTests {
 protected:
  // Only something to open: the tests compare lines with PatternByte, not with these zeros.
  unsigned char m_Bytes[16] = {};
  VekZStorageMemBrowse m_Storage{m_Bytes, sizeof(m_Bytes)};
};

// Records the arguments OpenFile receives.
class OpenFileRecorderForTests : public PatternInputForTests {
 public:
  // Reports success without opening anything, so a test sees just what the caller passed on.
  int16_t OpenFile(const void* file, _PIXEL_FORMAT format, uint8_t flag) override {
    m_File = file;
    m_Format = format;
    m_Flag = flag;
    return 0;
  }
  const void* m_File = nullptr;
  int32_t m_Format = 0;
  // Starts at a value other than the expected 1, so a call that never arrives is noticed.
  int32_t m_Flag = -1;
};

TEST_F(InputBaseTest, DefaultsOfTheInputBase) {
  PatternInputForTests input;
  // Starts away from 1.0, so the check below proves that the call writes the factor even when it
  // answers 0.
  double factor = 5.0;
  EXPECT_EQ(0, input.IsNeedScanMax(&factor));
  EXPECT_EQ(1.0, factor);
  EXPECT_EQ(0, input.IsNeedScanMax(nullptr));
  EXPECT_TRUE(input.IsOverheadPartialGet());
  // Sub-image 0 is accepted on an input that has no others, while 1 is refused.
  EXPECT_EQ(0, input.SetIntermediateSubImageNo(0));
  EXPECT_EQ(-1, input.SetIntermediateSubImageNo(1));
  EXPECT_EQ(-1, input.GetIntermediateSubImageNo(VekEImageTypeDefine::SIK_IFD1_THUMBNAIL));
  EXPECT_EQ(-1, input.GetExtractedSubImage(nullptr, VekEImageTypeDefine::SIK_IFD1_THUMBNAIL));
  EXPECT_EQ(-1, input.GetLinearizationCurve(nullptr, nullptr));
  EXPECT_EQ(0, input.ModifyIndivisualParam(nullptr));
  EXPECT_EQ(0, input.SetGlobalCache(nullptr));
  EXPECT_EQ(0, input.m_bDSMode);
  // Closed: nothing to read, and no sub-image from an input that is not open.
  EXPECT_EQ(-1, input.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(-1, input.GetLine(nullptr));
  EXPECT_EQ(-1, input.CloseSequentialRead());
  EXPECT_EQ(-1, input.Close());
  EXPECT_EQ(nullptr, input.CreateSubImageIS(VekEImageTypeDefine::SIK_IFD1_THUMBNAIL, -1).PeekContents());
  EXPECT_EQ(1010, input.GetObjectType());
  EXPECT_EQ(-1, input.GetPixelFormat());
  EXPECT_EQ(0, input.GetPixelBytes());
}

TEST_F(InputBaseTest, SetImageInfoFromOutsideIsRefusedAndChangesNothing) {
  PatternInputForTests input;
  ASSERT_NE(nullptr, input.GetImageInfoPtr());
  // 3 and 6 differ from each other, so the last check can tell the input's own record from the
  // refused one.
  input.GetImageInfoPtr()->SetOrientation(3);
  VekEImageInfo other;
  other.SetOrientation(6);
  EXPECT_EQ(-1, input.SetImageInfo(&other));
  EXPECT_EQ(3, input.GetImageInfoPtr()->GetOrientation());
}

TEST_F(InputBaseTest, ActiveRectangleNeedsWidthAndHeightOfOne) {
  struct Row {
    VekZRect active;
    bool kept;
  } rows[] = {
      {{2, 2, 2, 5}, false},  // width 0
      {{2, 2, 5, 2}, false},  // height 0
      {{5, 5, 2, 2}, false},  // negative
      {{2, 2, 3, 3}, true},   // 1 x 1
      {{-4, -4, 100, 100}, true},  // not checked against the image
  };
  PatternInputForTests input;
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  for (const Row& row : rows) {
    // The call returns 0 even for a rectangle it does not keep. A caller learns the outcome only
    // by reading the rectangle back, which then gives the whole image.
    EXPECT_EQ(0, input.SetImageActiveRect(&row.active));
    const VekZRect got = input.GetImageActiveRect();
    const VekZRect want = row.kept ? row.active : input.GetImageRect();
    EXPECT_EQ(want.left, got.left);
    EXPECT_EQ(want.top, got.top);
    EXPECT_EQ(want.right, got.right);
    EXPECT_EQ(want.bottom, got.bottom);
  }
  // The rectangle survives Close; null clears it.
  ASSERT_EQ(0, input.Close());
  // -4 comes from the last row of the table, so that row must stay last or this value must change
  // with it.
  EXPECT_EQ(-4, input.GetImageActiveRect().left);
  EXPECT_EQ(0, input.SetImageActiveRect(nullptr));
  EXPECT_TRUE(input.m_ActiveRect.IsEmpty());
}

TEST_F(InputBaseTest, OpenPathPassesFlagOne) {
  OpenFileRecorderForTests input;
  VekYPathSpecA path;
  // The file need not exist: the recorder's OpenFile takes the place of the real open.
  ASSERT_EQ(0, path.Set("/tmp/some-picture.tif"));
  EXPECT_EQ(0, input.OpenPath(path, VekEImageTypeDefine::PF_48));
  EXPECT_EQ(1, input.m_Flag);
  EXPECT_EQ(48, input.m_Format);
  EXPECT_NE(nullptr, input.m_File);
}

TEST_F(InputBaseTest, OpenAndCloseProtocol) {
  PatternInputForTests input;
  EXPECT_EQ(-1, input.Open(nullptr, VekEImageTypeDefine::PF_CHOOSE));
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(&m_Storage, input.GetStorage());
  EXPECT_EQ(&m_Storage, input.GetInputStoragePtr());
  EXPECT_EQ(32, input.GetPixelFormat());
  EXPECT_EQ(4, input.GetPixelBytes());
  EXPECT_EQ(32, input.GetPixelBits());
  EXPECT_EQ(8, input.GetImageRect().right);
  // A second open is refused and leaves the first as it was.
  EXPECT_EQ(-1, input.Open(&m_Storage, VekEImageTypeDefine::PF_48));
  EXPECT_EQ(32, input.GetPixelFormat());
  // m_Opens counts the calls that reach the reader, so the second open was turned away before it
  // got there.
  EXPECT_EQ(1, input.m_Opens);
  // No pyramid while open.
  EXPECT_EQ(-1, input.SetPyramid(1));
  // The reader's close status is handed back, but it does not keep the input open: format,
  // rectangle and storage are all reset below, and the pyramid can be set again.
  input.m_CloseStatus = -33;
  EXPECT_EQ(-33, input.Close());
  EXPECT_EQ(-1, input.GetPixelFormat());
  EXPECT_TRUE(input.GetImageRect().IsEmpty());
  EXPECT_EQ(nullptr, input.GetStorage());
  EXPECT_EQ(0, input.SetPyramid(1));
  // A failing reader leaves the input closed with its status.
  input.m_OpenStatus = -10605;
  EXPECT_EQ(-10605, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  // Close refuses an input that is not open, which shows that the failed open left nothing to
  // close.
  EXPECT_EQ(-1, input.Close());
}

TEST_F(InputBaseTest, OpenWithoutImageInformationIsRefused) {
  // Without a prototype the input has no record for the open to fill, so Open fails before the
  // reader is called and m_Opens stays 0.
  VekEHostServices::SetImageInfoPrototype(nullptr);
  PatternInputForTests input;
  EXPECT_EQ(-1, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(0, input.m_Opens);
}

TEST_F(InputBaseTest, PixelMaximumSetWhileClosedIsReplacedByTheOpen) {
  PatternInputForTests input;
  // The values differ by channel; r is the third, hence the 3 below. The open then overwrites it
  // with the reader's own maximum, so a maximum meant to last must be set after the open.
  EXPECT_EQ(0, input.SetPixelMaxValue(_VEKZPIXEL64{1, 2, 3, 4}));
  EXPECT_EQ(3, input.GetPixelMaxValue().r);
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(255, input.GetPixelMaxValue().r);
}

// Reads the window of rect line by line: every row, then rows past the bottom.
struct WindowRow {
  const char* what;
  VekZRect image;
  // False passes a null pointer instead of request, which asks for the whole image.
  bool withRect;
  VekZRect request;
  // The expected window in image coordinates: the larger left and top, the smaller right and
  // bottom. Image {4, 3, 12, 9} with request {0, 0, 6, 5} gives {4, 3, 6, 5}. Without any overlap
  // it is all zeros, not an empty rectangle at the request's place.
  VekZRect window;
};

TEST_F(InputBaseTest, SequentialWindowIsTheImageClippedToTheRequest) {
  const WindowRow rows[] = {
      {"no request", {0, 0, 8, 6}, false, {}, {0, 0, 8, 6}},
      {"inside", {0, 0, 8, 6}, true, {2, 1, 5, 4}, {2, 1, 5, 4}},
      {"reaching out", {0, 0, 8, 6}, true, {-3, -2, 20, 3}, {0, 0, 8, 3}},
      {"wholly outside", {0, 0, 8, 6}, true, {10, 10, 12, 12}, {0, 0, 0, 0}},
      {"image off the origin", {4, 3, 12, 9}, true, {0, 0, 6, 5}, {4, 3, 6, 5}},
  };
  for (const WindowRow& row : rows) {
    SCOPED_TRACE(row.what);
    PatternInputForTests input;
    // Has to be set before Open, which takes the image rectangle from the reader.
    input.m_Rect = row.image;
    ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
    ASSERT_EQ(0, input.OpenSequentialRead(row.withRect ? &row.request : nullptr, nullptr));
    EXPECT_EQ(row.window.left, input.m_SeqRect.left);
    EXPECT_EQ(row.window.top, input.m_SeqRect.top);
    EXPECT_EQ(row.window.right, input.m_SeqRect.right);
    EXPECT_EQ(row.window.bottom, input.m_SeqRect.bottom);
    const int32_t width = static_cast<int32_t>(row.window.Width());
    // Four spare bytes after the pixels act as a guard against writing too far. They also keep the
    // buffer from being empty when the window's width is 0.
    std::vector<unsigned char> line(static_cast<size_t>(width) * 4 + 4, 0xEE);
    for (int32_t y = row.window.top; y < row.window.bottom; ++y) {
      // The buffer begins at the window's left column, not the image's: line[0] holds the pixel at
      // x = window.left, and the first call delivers row window.top.
      ASSERT_EQ(0, input.GetLine(line.data()));
      for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 4; ++c)
          ASSERT_EQ(PatternInputForTests::PatternByte(row.window.left + x, y, c), line[x * 4 + c]);
    }
    // Past the bottom: the out-of-area colour, and the line still advances.
    const int32_t before = input.m_CurrentLine;
    // Refilled so that the zeros checked below must have been written by GetLine and cannot be
    // left over from the last row.
    std::fill(line.begin(), line.end(), 0xEE);
    if (row.window.IsEmpty() && row.image.top > 0) {
      // A window of zeros lies above an image that starts lower: the line is refused.
      EXPECT_EQ(-1, input.GetLine(line.data()));
    } else {
      EXPECT_EQ(0, input.GetLine(line.data()));
      // Reading past the bottom succeeds and moves on, so a caller has to count the rows itself;
      // the status does not announce the end.
      EXPECT_EQ(before + 1, input.m_CurrentLine);
      for (int32_t i = 0; i < width * 4; ++i) ASSERT_EQ(0, line[i]);
    }
    EXPECT_EQ(0xEE, line[static_cast<size_t>(width) * 4]);  // nothing beyond the window's width
    EXPECT_EQ(0, input.CloseSequentialRead());
    EXPECT_TRUE(input.m_SeqRect.IsEmpty());
  }
}

TEST_F(InputBaseTest, FailingLineIsAskedForAgain) {
  PatternInputForTests input;
  input.m_FailAt = 2;
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  ASSERT_EQ(0, input.OpenSequentialRead(nullptr, nullptr));
  std::vector<unsigned char> line(8 * 4);
  EXPECT_EQ(0, input.GetLine(line.data()));
  EXPECT_EQ(0, input.GetLine(line.data()));
  EXPECT_EQ(-7, input.GetLine(line.data()));
  // A failed line does not advance the position, so the next GetLine asks for the same line and
  // the caller may retry.
  EXPECT_EQ(2, input.m_CurrentLine);
  EXPECT_EQ(-7, input.GetLine(line.data()));
  // No line has this number, so the reader stops failing.
  input.m_FailAt = INT32_MIN;
  EXPECT_EQ(0, input.GetLine(line.data()));
  // The retry delivers row 2 itself; the failures did not cause a row to be skipped.
  EXPECT_EQ(line[0], PatternInputForTests::PatternByte(0, 2, 0));
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 2, 2}), input.m_Lines);
  EXPECT_EQ(0, input.CloseSequentialRead());
}

// A receiver that cancels at its n-th report.
class CancellingProgressForTests : public VekZProgress {
 public:
  explicit CancellingProgressForTests(int32_t at) : m_At(at) {}
  // Counts the queries and keeps answering 1 once the limit is reached: with m_At = 2 the first
  // query returns 0, the second and later ones 1.
  uint8_t IsCancel() override { return ++m_Calls >= m_At ? 1 : 0; }
  int32_t m_At, m_Calls = 0;
};

TEST_F(InputBaseTest, CancelThroughProgressKeepsTheLine) {
  PatternInputForTests input;
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  CancellingProgressForTests progress(2);
  ASSERT_EQ(0, input.OpenSequentialRead(nullptr, &progress));
  std::vector<unsigned char> line(8 * 4);
  int16_t st = 0;
  int32_t lines = 0;
  while (lines < 6 && (st = input.GetLine(line.data())) == 0) ++lines;
  // A nonzero status shows that the cancel ended the loop, not the limit of six lines. How many
  // lines came before it is left open.
  EXPECT_NE(0, st);
  EXPECT_EQ(lines, input.m_CurrentLine);
  // The reader was called only for the lines that were delivered, so the cancelled line never
  // reached it.
  EXPECT_EQ(static_cast<size_t>(lines), input.m_Lines.size());
  input.CloseSequentialRead();
}

TEST_F(InputBaseTest, CacheKeyComesFromTheStorage) {
  PatternInputForTests input;
  VekZCacheManKey key;
  EXPECT_EQ(-1, input.GetCacheManKey(&key, nullptr, nullptr));  // closed
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(-1, input.GetCacheManKey(&key, nullptr, nullptr));  // a view without a key
  input.Close();
  // The key is given to the storage while the input is closed; the open that follows finds it
  // there.
  m_Storage.SetCacheManKey(VekZCacheManKey(0x1234));
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  // Starts as a nonzero key, so IsZero below proves that the call cleared it.
  VekZCacheManKey second(77);
  // The first key is required: null is refused even though the storage now has a key to give.
  EXPECT_EQ(-1, input.GetCacheManKey(nullptr, &second, nullptr));
  ASSERT_EQ(0, input.GetCacheManKey(&key, &second, nullptr));
  EXPECT_EQ(VekZCacheManKey(0x1234), key);
  EXPECT_TRUE(second.IsZero());
}

// A server that answers one object type.
class TypedServerForTests : public StubServerForTests {};

TEST_F(InputBaseTest, CastAcceptsTheStorageInputsTheFacadeAsksForSubImages) {
  const int32_t accepted[] = {1010, 1100, 1110, 1200, 1210, 1300, 1600, 1650, 1710, 1730, 1760,
                              1800, 1830, 2010, 2090, 2170, 2400, 2401};
  const int32_t refused[] = {0, 120, 1000, 1500, 1510, 1520, 1605, 1720, 1770, 1840, 2000, 2015, 2180, 2300,
                             2310, 2320, 2500};
  PatternInputForTests input;
  // This check looks at the type number alone; Cast, below, also looks at the object.
  for (int32_t t : accepted) EXPECT_TRUE(VekEImageServerInputStorage::IsCastableObjectType(t)) << t;
  for (int32_t t : refused) EXPECT_FALSE(VekEImageServerInputStorage::IsCastableObjectType(t)) << t;
  EXPECT_EQ(&input, VekEImageServerInputStorage::Cast(static_cast<VekEImageServer*>(&input)));
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::Cast(static_cast<VekEImageServer*>(nullptr)));
  // A server of an accepted type that is no storage input is not taken for one.
  TypedServerForTests other;
  // 1210 is in the accepted list, so the number passes and the null result must come from the
  // check of the object's class.
  other.m_Type = 1210;
  EXPECT_EQ(nullptr, VekEImageServerInputStorage::Cast(static_cast<VekEImageServer*>(&other)));
  const VekEImageServer* constInput = &input;
  EXPECT_EQ(&input, VekEImageServerInputStorage::Cast(constInput));
}

TEST_F(InputBaseTest, CloseWaitsForAnotherThreadsRead) {
  PatternInputForTests input;
  ASSERT_EQ(0, input.Open(&m_Storage, VekEImageTypeDefine::PF_CHOOSE));
  // The handshake: the reader sets 1 once it is inside a sequential read, and the main thread sets
  // 2 just before it calls Close.
  std::atomic<int> stage{0};
  std::atomic<bool> readerClosed{false};
  std::thread reader([&] {
    ASSERT_EQ(0, input.OpenSequentialRead(nullptr, nullptr));
    std::vector<unsigned char> line(8 * 4);
    input.GetLine(line.data());
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    // Gives the main thread time to enter Close while the read is still open; without the pause
    // the reader could finish first and nothing would have to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    input.GetLine(line.data());
    // Set before CloseSequentialRead, because Close may return as soon as the read ends. Set
    // afterwards, the flag could still be false when the main thread checks it.
    readerClosed.store(true);
    input.CloseSequentialRead();
  });
  while (stage.load() != 1) std::this_thread::yield();
  stage.store(2);
  EXPECT_EQ(0, input.Close());
  // Close returned only after the reader gave its lock back.
  EXPECT_TRUE(readerClosed.load());
  EXPECT_EQ(1, input.m_Closes);
  // Both lines reached the reader, so the pending Close did not cut off the second one.
  EXPECT_EQ(2u, input.m_Lines.size());
  reader.join();
}

}  // namespace
