// The format checker: the defaults recognise nothing, and the full test keeps the value of
// its last success.
#include <gtest/gtest.h>

#include <memory>

#include "VekZFileFormatChecker.h"
#include "VekZStorageMemory.h"

namespace {

// Recognises storages whose first byte is 'Q', reporting the storage's length as its value.
class QCheckerForTests : public VekZFileFormatChecker {
 public:
  // Counts destructions so a test can see that deleting through a base pointer runs this
  // destructor.
  ~QCheckerForTests() override { ++s_Destroyed; }
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override { return new QCheckerForTests(); }
  VekZString FukkatsuGetFileExtSelf() const override { return VekZString("QQQ"); }
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 1; }
  // Reads bytes[0] without a length, so the caller must hand over at least the one byte announced
  // above.
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override { return bytes[0] == 'Q' ? 1 : 0; }
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override {
    unsigned char first = 0;
    int32_t count = 1;
    // Rewinds first, so the result does not depend on where an earlier reader left the marker.
    storage.SetMarker(0, STORAGE_FROM_BEGIN);
    // count goes in as the bytes wanted and is compared again after the read, so a short read is
    // refused like a failed one.
    if (storage.Read(&first, &count) != 0 || count != 1 || first != 'Q') return 0;
    // Written only once the byte has matched; every refusal returns before touching value.
    value = static_cast<uint64_t>(storage.GetLength());
    return 1;
  }
  // Shared by all instances in the process, so tests must compare it with an earlier reading, not
  // with a fixed number.
  static inline int s_Destroyed = 0;
};

TEST(FormatCheckerTest, DefaultsRecogniseNothing) {
  VekZFileFormatChecker checker;
  // A little-endian TIFF header with its first directory at offset 8: a real signature, which the
  // base class must still not recognise.
  const unsigned char bytes[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  VekZStorageMemBrowse storage(bytes, sizeof(bytes));
  EXPECT_EQ(nullptr, checker.FukkatsuNewInstance());
  EXPECT_EQ(0, checker.FukkatsuGetFileExt().GetLength());
  EXPECT_EQ(0, checker.FukkatsuGetPreCheckBytes());
  EXPECT_EQ(0, checker.FukkatsuPreCheck(bytes));
  EXPECT_EQ(0, checker.FukkatsuCheck(storage));
  EXPECT_EQ(0u, checker.GetCheckValue());
}

TEST(FormatCheckerTest, FailingCheckKeepsTheEarlierValue) {
  QCheckerForTests checker;
  const unsigned char good[] = {'Q', 1, 2, 3, 4};
  const unsigned char bad[] = {'X', 1, 2};
  VekZStorageMemBrowse goodStorage(good, sizeof(good));
  VekZStorageMemBrowse badStorage(bad, sizeof(bad));
  EXPECT_TRUE(checker.FukkatsuGetFileExt() == "QQQ");
  EXPECT_EQ(1, checker.FukkatsuGetPreCheckBytes());
  EXPECT_EQ(1, checker.FukkatsuPreCheck(good));
  EXPECT_EQ(0, checker.FukkatsuPreCheck(bad));
  EXPECT_EQ(1, checker.FukkatsuCheck(goodStorage));
  EXPECT_EQ(5u, checker.GetCheckValue());
  EXPECT_EQ(0, checker.FukkatsuCheck(badStorage));
  // Still the 5 of the good storage: neither cleared to 0 nor replaced by the bad storage's
  // length, 3.
  EXPECT_EQ(5u, checker.GetCheckValue());
}

TEST(FormatCheckerTest, NewInstancesAreDistinctAndDeleteWhole) {
  QCheckerForTests checker;
  std::unique_ptr<VekZFileFormatChecker> a(checker.FukkatsuNewInstance());
  std::unique_ptr<VekZFileFormatChecker> b(checker.FukkatsuNewInstance());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), &checker);
  const int before = QCheckerForTests::s_Destroyed;
  a.reset();
  // Exactly one more, since b and checker are still alive here.
  EXPECT_EQ(before + 1, QCheckerForTests::s_Destroyed);
}

}  // namespace
