// Fixed-point numbers, XYZ numbers, date-times, the profile header and the tag entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "IccTestUtil.h"
#include "VekZcmsProfileHead.h"
#include "VekZcmsValue.h"

namespace {

// The bytes are copied in memory order and never swapped, because ToFLT64 takes the word as it
// lies in a profile, high byte first. On a little-endian machine {0x00, 0x01, 0x00, 0x00}
// therefore becomes 0x00000100. The argument must hold at least four bytes.
uint32_t Stored32(const Bytes& b) {
  uint32_t v;
  memcpy(&v, b.data(), 4);
  return v;
}

// Undoes Stored32, so expectations can be written as file bytes whatever the byte order of the
// machine.
Bytes BytesOf32(uint32_t stored) {
  Bytes b(4);
  memcpy(b.data(), &stored, 4);
  return b;
}

struct FixedRead {
  Bytes stored;
  double value;
};

// The word is a signed count of 1/65536 steps: 0x9C40 is 40000, which as a signed high half is
// 40000 - 65536 = -25536. A double holds each of these values exactly, so plain equality works.
TEST(IccFixed, S15Fixed16Reads) {
  const FixedRead cases[] = {
      {{0x00, 0x01, 0x00, 0x00}, 1.0},
      {{0xFF, 0xFF, 0x00, 0x00}, -1.0},
      {{0x00, 0x00, 0xFF, 0xFF}, 0.9999847412109375},
      {{0x80, 0x00, 0x00, 0x00}, -32768.0},
      {{0x9C, 0x40, 0x00, 0x00}, -25536.0},
  };
  for (const FixedRead& c : cases)
    EXPECT_EQ(VekZcmsValueS15Fixed16::ToFLT64(Stored32(c.stored)), c.value) << c.value;
}

struct FixedWrite {
  double value;
  Bytes stored;
};

// The fraction is cut off, not rounded: 0.9642 * 65536 is 63189.8 and is stored as 63189 (0xF6D5).
// The cut goes towards zero, so -0.00001 gives 0 and not -1. 40000 does not saturate; its bits are
// those that read back as -25536 above.
TEST(IccFixed, S15Fixed16Writes) {
  const FixedWrite cases[] = {
      {1.5, {0x00, 0x01, 0x80, 0x00}},  {-1.5, {0xFF, 0xFE, 0x80, 0x00}}, {-2.75, {0xFF, 0xFD, 0x40, 0x00}},
      {0.9642, {0x00, 0x00, 0xF6, 0xD5}}, {40000.0, {0x9C, 0x40, 0x00, 0x00}}, {-0.00001, {0, 0, 0, 0}},
      {NAN, {0, 0, 0, 0}},
  };
  for (const FixedWrite& c : cases) EXPECT_EQ(BytesOf32(VekZcmsValueS15Fixed16::FromFLT64(c.value)), c.stored) << c.value;
  VekZcmsValueS15Fixed16 v;
  // The assignment yields the stored value, 63189 / 65536, not the number given.
  EXPECT_EQ(v = 0.9642, 0.9641876220703125);
}

// A negative number becomes 0, but one that is too large wraps: 65536.5 keeps only its 0.5, stored
// as 0x00008000.
TEST(IccFixed, U16Fixed16Writes) {
  const FixedWrite cases[] = {
      {-2.0, {0, 0, 0, 0}}, {2.2, {0x00, 0x02, 0x33, 0x33}}, {65536.5, {0x00, 0x00, 0x80, 0x00}}};
  for (const FixedWrite& c : cases) EXPECT_EQ(BytesOf32(VekZcmsValueU16Fixed16::FromFLT64(c.value)), c.stored) << c.value;
  EXPECT_EQ(VekZcmsValueU16Fixed16::ToFLT64(Stored32({0xFF, 0xFF, 0, 0})), 65535.0);
}

TEST(IccFixed, U8Fixed8) {
  struct Case {
    double value;
    uint8_t hi, lo;
  };
  // Unlike the 32-bit kinds this one saturates at the top: 256.0 gives 0xFFFF. In range the
  // fraction is cut: 1.8 * 256 = 460.8 is stored as 460, 0x01CC.
  const Case cases[] = {{256.0, 0xFF, 0xFF}, {255.99609375, 0xFF, 0xFF}, {-0.1, 0, 0}, {2.2, 0x02, 0x33},
                        {1.8, 0x01, 0xCC}};
  for (const Case& c : cases) {
    uint16_t s = VekZcmsValueU8Fixed8::FromFLT64(c.value);
    const auto* b = reinterpret_cast<const uint8_t*>(&s);
    EXPECT_EQ(b[0], c.hi) << c.value;
    EXPECT_EQ(b[1], c.lo) << c.value;
  }
  VekZcmsValueU8Fixed8 v;
  EXPECT_EQ(v = 2.2, 2.19921875);
}

TEST(IccXYZNumber, RawWordsAndD50) {
  // The constructor takes raw words, where 65536 means 1.0.
  VekZcmsXYZNumber unit(65536, 65536, 65536);
  VekZVector3 v = unit.GetXYZ();
  EXPECT_EQ(v.x, 1.0);
  EXPECT_EQ(v.y, 1.0);
  EXPECT_EQ(v.z, 1.0);
  VekZcmsXYZNumber d50;
  d50.SetXYZ(VekZcmsXYZNumber::GetXYZD50());
  // X is 0xF6DB, not the 0xF6D5 that 0.9642 gives above, so the white point must not be replaced
  // by that rounded figure.
  const unsigned char want[12] = {0, 0, 0xF6, 0xDB, 0, 1, 0, 0, 0, 0, 0xD3, 0x3A};
  EXPECT_EQ(memcmp(&d50, want, 12), 0);
  EXPECT_EQ(d50.GetYDirect(), 0x10000u);
}

TEST(IccDateTime, DefaultZeroAndLocalTime) {
  VekZcmsValueDateTime dt;
  // The OR is 0 only when every field is 0.
  EXPECT_EQ(dt.Year() | dt.Month() | dt.Day() | dt.Hours() | dt.Minutes() | dt.Seconds(), 0);
  dt.MakeCurrentLocalTime();
  EXPECT_GE(dt.Month(), 1);
  EXPECT_LE(dt.Month(), 12);
  EXPECT_GE(dt.Year(), 2000);
  EXPECT_LE(dt.Year(), 9999);
}

TEST(IccHeader, DefaultAndAttributes) {
  VekZcmsProfileHead h, fromNull(nullptr);
  EXPECT_EQ(h.Size(), 128u);
  EXPECT_EQ(h.Magic(), 0x61637370u);
  EXPECT_EQ(h.Version() | h.DeviceClass() | h.ColorSpace() | h.Pcs() | h.Platform() | h.Flags() |
                h.Manufacturer() | h.Model() | h.AttributesH() | h.AttributesL() | h.RenderingIntent() |
                h.Creator() | h.CmmID(),
            0u);
  EXPECT_EQ(memcmp(h.bytes(), fromNull.bytes(), 128), 0);
  h.SetAttribute(1, 2);
  const unsigned char want[8] = {0, 0, 0, 1, 0, 0, 0, 2};
  // The attributes start at byte 56, high word first, each word with its high byte first.
  EXPECT_EQ(memcmp(h.bytes() + 56, want, 8), 0);
  VekZcmsXYZNumber il(1, 2, 3);
  h.SetIlluminant(il);
  EXPECT_EQ(h.Illuminant().GetZDirect(), 3u);
}

TEST(IccTagEntry, BytesOfANewEntry) {
  VekZcmsValueTag t(VekZcmsSig('d', 'e', 's', 'c'));
  EXPECT_EQ(t.Signature(), VekZcmsSig('d', 'e', 's', 'c'));
  EXPECT_EQ(t.Offset(), 0u);
  EXPECT_EQ(t.Size(), 0u);
  const unsigned char want[12] = {0x64, 0x65, 0x73, 0x63, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(static_cast<const icTag*>(t), want, 12), 0);
}

}  // namespace
