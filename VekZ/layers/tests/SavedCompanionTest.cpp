// Saved forms of the colour-blend record and the appendix: round trips, the older and the
// foreign-byte-order forms, and damaged records.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SavedFileFixture.h"
#include "VekZBSAppendix.h"
#include "VekZBSColorBlend.h"
#include "VekZFileFormat.h"

namespace {

using SavedCompanionTest = SavedFileTest;

// Covers the stored bytes of two small records that accompany a layer object, and how their
// readers treat bytes that were changed. The tests write an object into a one-session file, check
// bytes at offsets from kData, where the session's data begins, and read the file back into
// another object. For foreign or damaged input they patch the byte vector, store it with Put and
// read that. Objects that must survive a refused read are checked against the values they had
// before it.
TEST_F(SavedCompanionTest, ColorBlendRoundTrips) {
  struct Case {
    uint8_t level, threshold;
    int32_t alphaMode;
  } cases[] = {{255, 0, 0}, {128, 0, 0}, {200, 100, 1}};
  for (const Case& c : cases) {
    VekZBSColorBlend cb;
    cb.m_AlphaMode = c.alphaMode;
    cb.m_Threshold = c.threshold;
    cb.SetTransparentLevel(c.level);
    const std::vector<uint8_t> first = Write("a", [&](VekZFileFormat* f) { return cb.WriteTo(f); });
    // The length is 277 in each case, whether or not the object has a lookup table.
    ASSERT_EQ(kData + 277, first.size());
    EXPECT_EQ(2, first[kData]);
    EXPECT_EQ(c.level, first[kData + 1]);
    int32_t mode;
    std::memcpy(&mode, &first[kData + 12], 4);
    // Level 255 with alpha mode 0 is stored as 4097. The cases 128/0 and 200/1 both give 4098.
    EXPECT_EQ(c.level == 255 && c.alphaMode == 0 ? 4097 : 4098, mode);

    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "a"));
    VekZBSColorBlend back;
    ASSERT_EQ(0, back.ReadFrom(&f));
    EXPECT_EQ(c.level, back.m_TransparentLevel);
    EXPECT_EQ(c.threshold, back.m_Threshold);
    EXPECT_EQ(c.alphaMode, back.m_AlphaMode);
    // The table must be present or absent on both sides before its 1024 bytes are compared.
    ASSERT_EQ(cb.m_pColorBlend != nullptr, back.m_pColorBlend != nullptr);
    if (cb.m_pColorBlend) {
      EXPECT_EQ(0, std::memcmp(cb.m_pColorBlend->GetAlphaLUT(), back.m_pColorBlend->GetAlphaLUT(), 1024));
    }
    f.Close();
    // Writing the object that was read and comparing whole files also catches fields that the
    // checks above do not name.
    EXPECT_EQ(first, Write("b", [&](VekZFileFormat* f) { return back.WriteTo(f); }));
  }
}

TEST_F(SavedCompanionTest, ColorBlendOtherByteOrderAndOlderForms) {
  VekZBSColorBlend cb;
  cb.m_AlphaMode = 1;
  cb.m_Threshold = 100;
  cb.SetTransparentLevel(200);
  std::vector<uint8_t> bytes = Write("le", [&](VekZFileFormat* f) { return cb.WriteTo(f); });
  // The same container as a big-endian machine writes it: header words, session header
  // words and the record's four 32-bit fields reversed.
  ToBigEndianContainer(bytes, {VekZFileFormat::kFileHeaderSize});
  for (size_t at : {4u, 8u, 12u, 16u}) Swap32(bytes, kData + at);
  Put("be", bytes);
  {
    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "be"));
    // Shows that the reversed header was recognised, so the values below really come through the
    // converting path.
    ASSERT_TRUE(f.IsNeedLBConv());
    VekZBSColorBlend back;
    ASSERT_EQ(0, back.ReadFrom(&f));
    EXPECT_EQ(200, back.m_TransparentLevel);
    EXPECT_EQ(100, back.m_Threshold);
    EXPECT_EQ(1, back.m_AlphaMode);
    ASSERT_NE(nullptr, back.m_pColorBlend);
    EXPECT_EQ(4098u, back.m_pColorBlend->GetMode());
  }
  // Version 0: one byte, nothing changes; the next byte is read after it.
  {
    std::vector<uint8_t> v0 = Write("v0", [](VekZFileFormat* f) {
      const uint8_t b[2] = {0, 0x5A};
      return f->Write(b, 2);
    });
    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "v0"));
    VekZBSColorBlend back;
    // 77 differs from the starting level 255, so a reader that reset the object would be noticed.
    back.SetTransparentLevel(77);
    ASSERT_EQ(0, back.ReadFrom(&f));
    EXPECT_EQ(77, back.m_TransparentLevel);
    uint8_t next = 0;
    ASSERT_EQ(0, f.Read(&next, 1));
    EXPECT_EQ(0x5A, next);
  }
  // A size field below the record's own length is refused and changes nothing.
  {
    std::vector<uint8_t> shortSize = Write("short", [&](VekZFileFormat* f) { return cb.WriteTo(f); });
    // 20 is less than the 277 bytes of the record.
    const int32_t size = 20;
    std::memcpy(&shortSize[kData + 8], &size, 4);
    Put("short", shortSize);
    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "short"));
    VekZBSColorBlend back;
    EXPECT_EQ(-10708, back.ReadFrom(&f));
    // 255 and a null table are the state of a new object, so neither the saved level 200 nor its
    // table got through.
    EXPECT_EQ(255, back.m_TransparentLevel);
    EXPECT_EQ(nullptr, back.m_pColorBlend);
  }
}

TEST_F(SavedCompanionTest, AppendixRoundTripsAndRefusesDamage) {
  VekZBSAppendix a;
  a.m_Value = 7;
  const std::string text = "caller data";
  a.SetDataBlock(text.data(), static_cast<int32_t>(text.size()));
  const std::vector<uint8_t> first = Write("ap", [&](VekZFileFormat* f) { return a.WriteTo(f, 1); });
  // 12 bytes of header and 11 of text: 23 bytes after kData.
  ASSERT_EQ(kData + 12 + text.size(), first.size());
  {
    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "ap"));
    VekZBSAppendix back;
    ASSERT_EQ(0, back.ReadFrom(&f));
    EXPECT_EQ(7, back.m_Value);
    std::string got(text.size(), '\0');
    ASSERT_EQ(0, back.GetDataBlock(got.data(), static_cast<int32_t>(got.size())));
    EXPECT_EQ(text, got);
    EXPECT_EQ(first, Write("ap2", [&](VekZFileFormat* f) { return back.WriteTo(f, 1); }));
  }
  struct Case {
    const char* what;
    int32_t version, length;
    // 0 here does not mean success. It stands for some nonzero status whose exact value is left
    // open.
    int16_t want;
  } cases[] = {
      {"another version", 2, 11, -10708},
      {"a length past the end of the file", 1, 0x7FFFFFF0, 0},  // the file's read status
      {"a length just past the data", 1, 12, 0},
      {"a negative length", 1, -5, -10708},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = first;
    std::memcpy(&bytes[kData], &c.version, 4);
    // The file holds 11 data bytes, so a length of 12 asks for one byte more than there is.
    std::memcpy(&bytes[kData + 8], &c.length, 4);
    Put("bad", bytes);
    VekZFileFormat f;
    ASSERT_TRUE(Open(&f, "bad"));
    VekZBSAppendix held;
    const uint8_t old[3] = {9, 8, 7};
    held.SetDataBlock(old, 3);
    const int16_t st = held.ReadFrom(&f);
    if (c.want) {
      EXPECT_EQ(c.want, st) << c.what;
    } else {
      EXPECT_NE(0, st) << c.what;
    }
    // What the object held is not lost.
    EXPECT_EQ(-1, held.m_Value) << c.what;
    // The file's value is 7 and this object's was left at its initial -1, so the check above would
    // show a header stored before the data had been read. The three bytes show that the old block
    // was not replaced either.
    uint8_t out[3] = {};
    EXPECT_EQ(0, held.GetDataBlock(out, 3)) << c.what;
    EXPECT_EQ(0, std::memcmp(out, old, 3)) << c.what;
  }
}

}  // namespace
