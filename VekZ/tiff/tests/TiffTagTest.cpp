// Tags: field sizes, setters, single values with their caps, binding from and writing to
// 12-byte entries in both byte orders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "VekZString.h"
#include "VekZTiffExifTag.h"

namespace {

// An entry in the given byte order.
_VEKZTIFFEXIF_IFDENTRY TagEntryBytes(bool big, uint16_t tag, uint16_t type, uint32_t count, const uint8_t value[4]) {
  // The number, type and count are converted to the requested order, but the four value bytes are
  // copied as they come, so the caller must supply them in that order already.
  _VEKZTIFFEXIF_IFDENTRY e;
  VekZTiffExifBasicFunctions::Cnv_INT16UToShort(e.tag, tag, big);
  VekZTiffExifBasicFunctions::Cnv_INT16UToShort(e.type, type, big);
  VekZTiffExifBasicFunctions::Cnv_INT32UToLong(e.count, count, big);
  std::memcpy(e.value, value, 4);
  return e;
}

// Writes the tag's value in two calls: with a null buffer the tag only reports the size it needs,
// then it fills a buffer of that size.
std::vector<uint8_t> Written(const VekZTiffExifTag& tag, bool big) {
  int32_t size = 0;
  tag.MakeWriteImageMemory(nullptr, &size, big);
  // The filler is not zero, so a padding byte that the tag failed to write would be noticed by the
  // layout test.
  std::vector<uint8_t> out(static_cast<size_t>(size), 0xEE);
  EXPECT_EQ(0, tag.MakeWriteImageMemory(out.data(), nullptr, big));
  return out;
}

}  // namespace

TEST(TiffTag, FieldBytesFollowTheTypeTable) {
  // Indexed by the type number. 0 and 14 lie just outside the valid types and must give -1; 13,
  // the IFD type, takes 4 bytes like a LONG.
  const int32_t expected[15] = {-1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, -1};
  for (int32_t type = 0; type <= 14; ++type) EXPECT_EQ(expected[type], VekZTiffExifTag::GetFieldBytes(type)) << type;
}

TEST(TiffTag, AsciiCountsTheTerminatingZero) {
  VekZTiffExifTag tag;
  // Even an empty text occupies one byte, the zero, so the count is 1 and never 0 after this
  // setter succeeds.
  ASSERT_EQ(0, tag.SetASCII(270, ""));
  EXPECT_EQ(1u, tag.GetCount());
  EXPECT_EQ(0, tag.GetValuePtr()[0]);
  ASSERT_EQ(0, tag.SetASCII(270, VekZString("abc")));
  EXPECT_EQ(4u, tag.GetCount());
  EXPECT_EQ(VekZTiffExifTypeDefine::FT_ASCII, tag.GetFieldType());
  VekZString text;
  ASSERT_EQ(0, tag.GetASCII(&text));
  EXPECT_STREQ("abc", text);
}

TEST(TiffTag, NowDateTimeIsTheExifForm) {
  VekZTiffExifTag tag;
  ASSERT_EQ(0, tag.SetASCII_NowDateTime(306));
  // 19 characters of the form "YYYY:MM:DD HH:MM:SS" and the final zero. The time itself differs
  // from run to run, so only the count and some fixed positions are checked.
  EXPECT_EQ(20u, tag.GetCount());
  const char* t = reinterpret_cast<const char*>(tag.GetValuePtr());
  EXPECT_EQ(':', t[4]);
  EXPECT_EQ(' ', t[10]);
  EXPECT_EQ(0, t[19]);
}

TEST(TiffTag, FailedSettersAndGettersChangeNothingUsable) {
  VekZTiffExifTag tag;
  // A known good state, so that the checks after each failing setter can tell what was kept and
  // what was lost.
  ASSERT_EQ(0, tag.SetSHORT(274, 6));
  VekZBuffer<uint16_t> empty;
  EXPECT_EQ(-1, tag.SetSHORT(300, empty));  // empty buffer: nothing changes
  EXPECT_EQ(274, tag.GetTagNo());
  EXPECT_EQ(1u, tag.GetCount());
  EXPECT_EQ(-1, tag.SetLONG(301, static_cast<const uint32_t*>(nullptr), 0));
  EXPECT_EQ(0u, tag.GetCount());  // a failed allocation leaves count 0, number and type
  EXPECT_EQ(274, tag.GetTagNo());
  VekZBuffer<uint32_t> longs;
  // With its count at 0 the tag has nothing to hand out: the getter fails and the caller's buffer
  // stays unallocated.
  EXPECT_EQ(-1, tag.GetLONG(&longs));
  EXPECT_EQ(nullptr, longs.GetPtr());
}

TEST(TiffTag, TypedGettersAcceptTheirTypes) {
  VekZTiffExifTag tag;
  VekZBuffer<uint32_t> u32;
  VekZBuffer<double> f64;
  ASSERT_EQ(0, tag.SetSHORT(279, 500));
  // GetLONG does not widen a SHORT, while GetINT32U does; a caller that accepts either type needs
  // the latter.
  EXPECT_EQ(-1, tag.GetLONG(&u32));
  ASSERT_EQ(0, tag.GetINT32U(&u32));
  EXPECT_EQ(500u, u32[0]);
  ASSERT_EQ(0, tag.SetSRATIONAL(37380, -3, 2));
  // The rational is divided out, -3/2 = -1.5. GetINT32U refuses the same tag instead of rounding
  // it.
  ASSERT_EQ(0, tag.GetFLT64(&f64));
  EXPECT_DOUBLE_EQ(-1.5, f64[0]);
  EXPECT_EQ(-1, tag.GetINT32U(&u32));
}

// One value and what both forms of GetSingleValue must make of it. The element is written
// big-endian from a, so a type shorter than four bytes sits in the upper bytes: the SSHORT -2 is
// given as 0xFFFE0000.
struct SingleCase {
  const char* name;
  int32_t type;
  uint32_t a, b;  // the raw element (a) or the numerator and denominator
  // When this is -1, longValue is not looked at; the test then checks that the output was left
  // alone.
  int16_t longStatus;
  int32_t longValue;
  double doubleValue;
};

class TiffTagSingle : public ::testing::TestWithParam<SingleCase> {};

// Builds a one-element tag of the case's type by binding big-endian bytes.
static VekZTiffExifTag MakeSingle(const SingleCase& c) {
  uint8_t bytes[8];
  VekZTiffExifBasicFunctions::Cnv_INT32UToLong(bytes, c.a, 1);
  VekZTiffExifBasicFunctions::Cnv_INT32UToLong(bytes + 4, c.b, 1);
  if (c.type == VekZTiffExifTypeDefine::FT_DOUBLE) {
    double d;
    uint64_t bits = (uint64_t{c.a} << 32) | c.b;
    std::memcpy(&d, &bits, 8);
    VekZTiffExifBasicFunctions::Cnv_FLT64ToDouble(bytes, d, 1);
  }
  // The first binding uses a zero value only to learn where the value lives. An 8-byte type does
  // not fit the entry, so HasValue is false and the bytes come through BindMemory; a shorter type
  // already has its value and must be bound again from an entry with the real bytes.
  const uint8_t zero[4] = {0, 0, 0, 0};
  _VEKZTIFFEXIF_IFDENTRY e = TagEntryBytes(true, 1000, static_cast<uint16_t>(c.type), 1, zero);
  VekZTiffExifTag tag;
  EXPECT_EQ(0, tag.BindIFDEntry(&e, 8, 1));
  if (!tag.HasValue()) {
    EXPECT_EQ(0, tag.BindMemory(bytes, 1));
  } else {
    // 4 bytes or less: bound from the entry; rebind with the real bytes.
    _VEKZTIFFEXIF_IFDENTRY e2 = TagEntryBytes(true, 1000, static_cast<uint16_t>(c.type), 1, bytes);
    EXPECT_EQ(0, tag.BindIFDEntry(&e2, 8, 1));
  }
  return tag;
}

TEST_P(TiffTagSingle, LongAndDoubleForms) {
  const SingleCase& c = GetParam();
  VekZTiffExifTag tag = MakeSingle(c);
  // A marker that no case expects, used to see that a failed call does not write its output.
  int32_t l = 12345;
  EXPECT_EQ(c.longStatus, tag.GetSingleValue(&l, 0));
  if (c.longStatus == 0) {
    EXPECT_EQ(c.longValue, l);
  } else {
    EXPECT_EQ(12345, l);
  }
  double d = 0;
  // The double form succeeds even where the long form fails: 0/0 reports -10000000000.0 with
  // status 0.
  EXPECT_EQ(0, tag.GetSingleValue(&d, 0));
  EXPECT_DOUBLE_EQ(c.doubleValue, d);
  EXPECT_EQ(-1, tag.GetSingleValue(&d, 1));  // past the count
}

constexpr uint32_t kFloat275 = 0x40300000;   // 2.75f
constexpr uint32_t kFloatM275 = 0xC0300000;  // -2.75f
constexpr uint32_t kFloatHuge = 0x5F000000;  // 2^63

// Fractions are cut toward zero: 3/2 gives 1 and -2.75 gives -2. In the double form rationals are
// capped at plus or minus 1e9, so 4000000000/2 reads 2000000000 as a long but 1000000000.0 as a
// double. INT32_MIN/-1 is 2^31, one more than an int32 holds, and gives INT32_MAX. Floats have no
// such cap: 2^63 survives as a double and gives INT32_MIN as a long. An unsigned LONG of
// 0xFFFFFFFF turns into -1 as a long but keeps 4294967295.0 as a double.
INSTANTIATE_TEST_SUITE_P(
    Caps, TiffTagSingle,
    ::testing::Values(SingleCase{"rational_0_0", 5, 0, 0, -1, 0, -10000000000.0},
                      SingleCase{"rational_3_2", 5, 3, 2, 0, 1, 1.5},
                      SingleCase{"rational_4e9_2", 5, 4000000000u, 2, 0, 2000000000, 1000000000.0},
                      SingleCase{"srational_m3_2", 10, uint32_t(-3), 2, 0, -1, -1.5},
                      SingleCase{"srational_m2e9_1", 10, uint32_t(-2000000000), 1, 0, -2000000000, -1000000000.0},
                      SingleCase{"srational_min_m1", 10, 0x80000000u, uint32_t(-1), 0, INT32_MAX, 1000000000.0},
                      SingleCase{"float_2_75", 11, kFloat275, 0, 0, 2, 2.75},
                      SingleCase{"float_m2_75", 11, kFloatM275, 0, 0, -2, -2.75},
                      SingleCase{"float_huge", 11, kFloatHuge, 0, 0, INT32_MIN, 9223372036854775808.0},
                      SingleCase{"sshort", 8, 0xFFFE0000u, 0, 0, -2, -2.0},
                      SingleCase{"long_big", 4, 0xFFFFFFFFu, 0, 0, -1, 4294967295.0},
                      SingleCase{"slong", 9, 0xFFFFFFFFu, 0, 0, -1, -1.0}),
    [](const ::testing::TestParamInfo<SingleCase>& i) { return std::string(i.param.name); });

TEST(TiffTag, IfdTypedTagIsRefusedAsSingleValueOnly) {
  // Big-endian 0x20, that is 32. The single-value getter refuses type 13, while the buffer getters
  // read it like a LONG.
  const uint8_t value[4] = {0, 0, 0, 0x20};
  _VEKZTIFFEXIF_IFDENTRY e = TagEntryBytes(true, 34665, 13, 1, value);
  VekZTiffExifTag tag;
  ASSERT_EQ(0, tag.BindIFDEntry(&e, 8, 1));
  int32_t l = 0;
  EXPECT_EQ(-1, tag.GetSingleValue(&l, 0));
  VekZBuffer<uint32_t> u;
  EXPECT_EQ(0, tag.GetLONG(&u));
  EXPECT_EQ(0x20u, u[0]);
  EXPECT_EQ(0, tag.GetINT32U(&u));
  VekZBuffer<double> d;
  EXPECT_EQ(0, tag.GetFLT64(&d));
  EXPECT_EQ(32.0, d[0]);
}

// One value size and where it must end up: up to four bytes stay in the entry, anything longer is
// written elsewhere and the entry holds its offset.
struct TagLayoutCase {
  const char* name;
  int32_t type;
  uint32_t count;
  bool inEntry;
  // Never below 4, the size of the entry's value field, and always even: 5 bytes out of line are
  // written as 6.
  int32_t writeSize;
};

class TiffTagLayout : public ::testing::TestWithParam<TagLayoutCase> {};

TEST_P(TiffTagLayout, InlineOrOutOfLine) {
  const TagLayoutCase& c = GetParam();
  std::vector<uint8_t> bytes(c.count * static_cast<uint32_t>(VekZTiffExifTag::GetFieldBytes(c.type)), 'a');
  VekZTiffExifTag tag;
  if (c.type == VekZTiffExifTypeDefine::FT_ASCII) {
    // The count includes the terminating zero, so the last byte is cleared and SetASCII sees count
    // - 1 letters.
    bytes.back() = 0;
    ASSERT_EQ(0, tag.SetASCII(270, reinterpret_cast<const char*>(bytes.data())));
  } else {
    ASSERT_EQ(0, tag.SetUNDEFINED(37500, bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  // Starts at -1 because the size must be reported in both cases, also when the function returns
  // false for a value held in the entry.
  int32_t size = -1;
  EXPECT_EQ(!c.inEntry, tag.IsNeedMakeWriteImageMemory(&size));
  EXPECT_EQ(c.writeSize, size);
  _VEKZTIFFEXIF_IFDENTRY e;
  // 0x1234 stands for the place where the value would be written. It must appear in the entry only
  // for an out-of-line value; otherwise the field holds the value's own bytes.
  ASSERT_EQ(0, tag.MakeWriteImageIFDEntry(&e, 0x1234, 1));
  if (c.inEntry) {
    EXPECT_EQ(0, std::memcmp(e.value, bytes.data(), bytes.size()));
  } else {
    EXPECT_EQ(0x1234u, VekZTiffExifBasicFunctions::Cnv_LongToINT32U(e.value, 1));
    std::vector<uint8_t> out = Written(tag, true);
    ASSERT_EQ(static_cast<size_t>(c.writeSize), out.size());
    if (out.size() > bytes.size()) {
      EXPECT_EQ(0, out.back());  // padded with a zero byte
    }
  }
}

// The cases lie around the four-byte limit: three letters and the zero just fit, and five letters
// with the zero take 6 bytes without padding. Five undefined bytes are the one odd size, which
// brings in the padding check.
INSTANTIATE_TEST_SUITE_P(Sizes, TiffTagLayout,
                         ::testing::Values(TagLayoutCase{"ascii3", 2, 4, true, 4},
                                           TagLayoutCase{"undefined4", 7, 4, true, 4},
                                           TagLayoutCase{"ascii5", 2, 6, false, 6},
                                           TagLayoutCase{"undefined5", 7, 5, false, 6}),
                         [](const ::testing::TestParamInfo<TagLayoutCase>& i) { return std::string(i.param.name); });

TEST(TiffTag, ShortBytesInBothOrders) {
  VekZTiffExifTag tag;
  // The two bytes differ, so a wrong order cannot go unnoticed. In both orders the SHORT takes the
  // first two bytes of the value field and the rest is zero.
  ASSERT_EQ(0, tag.SetSHORT(274, 0x0102));
  _VEKZTIFFEXIF_IFDENTRY e;
  ASSERT_EQ(0, tag.MakeWriteImageIFDEntry(&e, 0, 1));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 0, 0}), std::vector<uint8_t>(e.value, e.value + 4));
  ASSERT_EQ(0, tag.MakeWriteImageIFDEntry(&e, 0, 0));
  EXPECT_EQ((std::vector<uint8_t>{2, 1, 0, 0}), std::vector<uint8_t>(e.value, e.value + 4));
  // The last write was little-endian, so the low byte of tag number 274 (0x0112) comes first.
  EXPECT_EQ(0x0112, e.tag[0] | (e.tag[1] << 8));
}

// A FLOAT follows the byte order; the bytes of tag 33723 never do.
TEST(TiffTag, FloatAndIptcAcrossByteOrders) {
  struct Case {
    uint16_t tag;
    uint16_t type;
    bool reversed;
  } cases[] = {{1001, 11, true}, {33723, 4, false}, {1002, 4, true}};
  const uint8_t little[4] = {0x00, 0x00, 0x30, 0x40};  // 2.75f little-endian
  // Each tag is bound from little-endian bytes and written big-endian, which must reverse the four
  // bytes unless the tag is exempt. The exempt one is declared as LONG like tag 1002, so it is the
  // tag number and not the type that decides.
  for (const Case& c : cases) {
    _VEKZTIFFEXIF_IFDENTRY e = TagEntryBytes(false, c.tag, c.type, 1, little);
    VekZTiffExifTag tag;
    ASSERT_EQ(0, tag.BindIFDEntry(&e, 20, 0)) << c.tag;
    // The entry is bound as lying at position 20, and its value field starts after tag, type and
    // count: 20 + 2 + 2 + 4 = 28.
    EXPECT_EQ(28u, tag.GetValueOffset());
    std::vector<uint8_t> big = Written(tag, true);
    std::vector<uint8_t> expected(little, little + 4);
    if (c.reversed) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(expected, big) << c.tag;
    if (c.type == 11) {
      // Read back from the big-endian bytes: the same number.
      _VEKZTIFFEXIF_IFDENTRY b = TagEntryBytes(true, c.tag, c.type, 1, big.data());
      VekZTiffExifTag again;
      ASSERT_EQ(0, again.BindIFDEntry(&b, 20, 1));
      double d = 0;
      ASSERT_EQ(0, again.GetSingleValue(&d, 0));
      EXPECT_EQ(2.75, d);
    }
  }
}

TEST(TiffTag, BindingRefusesUnknownTypesAndUnholdableCounts) {
  const uint8_t value[4] = {0, 0, 0, 8};
  // An unknown type is accepted only while its count is 0. 0x20000000 elements of 8 bytes make
  // 2^32 bytes, which wraps to 0 in 32 bits, and 0x10000000 make 2^31, one more than INT32_MAX;
  // both are refused. 0x7FFFFFFF single bytes just fit and bind, but without a value yet.
  struct Case {
    uint16_t type;
    uint32_t count;
    int16_t status;
  } cases[] = {{99, 0, 0}, {99, 1, -1}, {0, 3, -1}, {12, 0x20000000, -1}, {5, 0x10000000, -1}, {1, 0x7FFFFFFF, 0}};
  for (const auto& c : cases) {
    _VEKZTIFFEXIF_IFDENTRY e = TagEntryBytes(true, 300, c.type, c.count, value);
    VekZTiffExifTag tag;
    EXPECT_EQ(c.status, tag.BindIFDEntry(&e, 8, 1)) << c.type << " " << c.count;
    if (c.status == 0) {
      EXPECT_FALSE(tag.HasValue());
    }
  }
}

TEST(TiffTag, BindMemoryOnlyOnce) {
  const uint8_t value[4] = {0, 5, 0, 0};
  _VEKZTIFFEXIF_IFDENTRY e = TagEntryBytes(true, 274, 3, 1, value);
  VekZTiffExifTag tag;
  ASSERT_EQ(0, tag.BindIFDEntry(&e, 8, 1));
  // The SHORT was already taken from the entry, so a second source for the value is refused.
  EXPECT_EQ(-1, tag.BindMemory(value, 1));
  uint32_t offset = 7, bytes = 7;
  // The outputs start at 7 to show that the offset is not written when there is nothing left to
  // bind.
  EXPECT_FALSE(tag.IsNeedBindMemory(&offset, &bytes));
  EXPECT_EQ(7u, offset);
}
