// Saved form of the bitmap layer object: round trips with image, mask and appendix, elements
// shared through the save table, the header's layout, version 1 and unknown
// versions, buffers the object has no place for, and the saving helpers.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "TestFiles.h"
#include "VekZBSBitmap.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZTccbElement.h"
#include "VekZTccbSaveTbl.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

constexpr size_t kData = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;

uint32_t HeaderWord(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void SetHeaderWord(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

class BSBitmapSavedTest : public LayersTest {
 protected:
  std::string Path(const char* name) const { return m_Root + "/" + name; }
  // One session holding the bodies of objects, written with one save table.
  std::vector<uint8_t> WriteObjects(const char* name, const std::vector<VekZBSBitmap*>& objects) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    if (f.OpenForWrite(&spec) != 0) {
      EXPECT_EQ(0, f.Create(&spec));
    }
    VekZTccbSaveTbl table;
    EXPECT_EQ(0, f.BeginSession(2, 0));
    for (VekZBSBitmap* bs : objects) {
      EXPECT_EQ(0, bs->BeginSaving(1));
      EXPECT_EQ(0, bs->WriteTo(&f, 0xFFFFFFFFu, nullptr, nullptr, &table, 1));
      EXPECT_EQ(0, bs->EndSaving());
    }
    EXPECT_EQ(0, f.EndSession());
    f.Close();
    return tavrintest::ReadFileBytes(Path(name));
  }
  // Reads the bodies back into objects, one after the other with one save table.
  std::vector<int16_t> ReadObjects(const char* name, const std::vector<VekZBSBitmap*>& objects) {
    std::vector<int16_t> status;
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    if (f.OpenForRead(&spec) != 0 || f.ReadSessionHeader(nullptr, nullptr, nullptr) != 0) return status;
    VekZTccbSaveTbl table;
    for (VekZBSBitmap* bs : objects) status.push_back(bs->ReadFrom(&f, nullptr, &table, 1));
    return status;
  }
  void PutFile(const char* name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(tavrintest::WriteFileBytes(Path(name), bytes));
  }
  // A bitmap over a w x h image of pattern(x, y), a mask of two pixels and, with appendix, an
  // appendix buffer of one pixel.
  template <class F>
  std::unique_ptr<VekZBSBitmap> Bitmap(int32_t w, int32_t h, F pattern, bool appendix) {
    auto bs = std::make_unique<VekZBSBitmap>(Image(w, h, pattern));
    VekZTccb* mask = bs->GetTccbForModify(VekZBSBitmap::TCCB_ACCESS_MASK);
    EXPECT_NE(nullptr, mask);
    if (mask) {
      EXPECT_EQ(0, Put(mask, 1, 1, 0xFF));
      EXPECT_EQ(0, Put(mask, 2, 3, 0x80));
    }
    if (appendix) {
      VekZTccb* a = New4();
      EXPECT_EQ(0, Put(a, 0, 0, 0x12345678));
      EXPECT_EQ(0, bs->SetTccbAppendix(a));
    }
    bs->SetName("layer");
    bs->SetMaskMode(0);
    return bs;
  }
  // An empty bitmap of this section to read into.
  std::unique_ptr<VekZBSBitmap> Blank() { return std::make_unique<VekZBSBitmap>(New4()); }
};

uint32_t Pattern(int32_t x, int32_t y) { return static_cast<uint32_t>(0xFF000000u | (x * 7) | (y << 8)); }

TEST_F(BSBitmapSavedTest, WriteReadWriteGivesIdenticalBytes) {
  for (const bool appendix : {false, true}) {
    SCOPED_TRACE(appendix ? "with appendix" : "without appendix");
    auto bs = Bitmap(150, 40, Pattern, appendix);
    const std::vector<uint8_t> first = WriteObjects("a.vek", {bs.get()});
    ASSERT_GT(first.size(), kData + VekZBSBitmap::kBodyHeaderSize);
    // The header holds the final offsets and the count (it is written twice).
    EXPECT_EQ(2u, HeaderWord(first, kData + 0));
    EXPECT_EQ(22u, HeaderWord(first, kData + 4));
    EXPECT_NE(0u, HeaderWord(first, kData + 8));
    EXPECT_EQ(appendix, HeaderWord(first, kData + 12) != 0);
    EXPECT_EQ(2u, HeaderWord(first, kData + 16));

    auto back = Blank();
    EXPECT_EQ(std::vector<int16_t>{0}, ReadObjects("a.vek", {back.get()}));
    EXPECT_STREQ("layer", back->GetName());
    VekZTccb* image = back->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
    ASSERT_NE(nullptr, image);
    for (auto [x, y] : {std::pair{0, 0}, {149, 39}, {77, 20}}) EXPECT_EQ(Pattern(x, y), Get(image, x, y));
    VekZTccb* mask = back->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_MASK);
    ASSERT_NE(nullptr, mask);
    EXPECT_EQ(0xFFu, Get(mask, 1, 1));
    EXPECT_EQ(0x80u, Get(mask, 2, 3));
    EXPECT_EQ(appendix, back->GetTccbAppendixForReference() != nullptr);
    if (appendix) {
      EXPECT_EQ(0x12345678u, Get(back->GetTccbAppendixForReference(), 0, 0));
    }

    EXPECT_EQ(first, WriteObjects("b.vek", {back.get()}));
  }
}

TEST_F(BSBitmapSavedTest, MaskBytesAndHeaderOfObjectsWithoutImage) {
  // Without buffers: a 22-byte header with both offsets 0 and count 0, then the base part.
  VekZBSBitmap empty(nullptr);
  const std::vector<uint8_t> b = WriteObjects("empty.vek", {&empty});
  ASSERT_GE(b.size(), kData + 22 + VekZBSBase::kRecordSize);
  EXPECT_EQ(0u, HeaderWord(b, kData + 8));
  EXPECT_EQ(0u, HeaderWord(b, kData + 12));
  EXPECT_EQ(0u, HeaderWord(b, kData + 16));
  EXPECT_EQ(2, static_cast<int32_t>(HeaderWord(b, kData + 22)));  // the base record's version

  // The mask's flags are the two bytes after the count and come back.
  auto bs = Bitmap(10, 10, Pattern, false);
  bs->SetMaskMode(1);
  bs->SetDisplay(0);
  bs->SetAlphaBlend(0);
  bs->SetMaskMode(0);
  const std::vector<uint8_t> m = WriteObjects("mask.vek", {bs.get()});
  EXPECT_EQ(0, m[kData + 20]);
  EXPECT_EQ(0, m[kData + 21]);
  auto back = Blank();
  EXPECT_EQ(std::vector<int16_t>{0}, ReadObjects("mask.vek", {back.get()}));
  back->SetMaskMode(1);
  EXPECT_EQ(0, back->GetDisplay());
  EXPECT_EQ(0, back->GetAlphaBlend());
}

TEST_F(BSBitmapSavedTest, ElementsSharingPagesAreWrittenOnceThroughTheSaveTable) {
  // Pages are shared by the paged encoding (kind 3), not by the line coders.
  auto a = Bitmap(200, 100, Pattern, true);
  ASSERT_EQ(0, a->SetImageEncode(3, nullptr));
  std::unique_ptr<VekZBSBitmap> copy(a->Dup());
  ASSERT_EQ(a->GetElement(0), copy->GetElement(0));
  const std::vector<uint8_t> one = WriteObjects("one.vek", {a.get()});
  const std::vector<uint8_t> bytes = WriteObjects("shared.vek", {a.get(), copy.get()});
  // The second body names the pages the first wrote: far less than a second copy of them.
  const size_t body = one.size() - kData;
  EXPECT_LT(bytes.size() - one.size(), body / 2);

  auto ra = Blank(), rb = Blank();
  EXPECT_EQ((std::vector<int16_t>{0, 0}), ReadObjects("shared.vek", {ra.get(), rb.get()}));
  for (VekZBSBitmap* r : {ra.get(), rb.get()}) {
    VekZTccb* image = r->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
    ASSERT_NE(nullptr, image);
    for (auto [x, y] : {std::pair{0, 0}, {199, 99}, {130, 64}}) EXPECT_EQ(Pattern(x, y), Get(image, x, y));
    EXPECT_EQ(0x80u, Get(r->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_MASK), 2, 3));
  }
  EXPECT_EQ(bytes, WriteObjects("shared2.vek", {ra.get(), rb.get()}));
}

TEST_F(BSBitmapSavedTest, Version1BodyOfBareBuffersIsRead) {
  // Version 1: four words, the base part, then the image and the appendix as bare buffers.
  auto model = Bitmap(30, 20, Pattern, true);
  VekZFileFormat f;
  const VekZFileSpecify spec(Path("v1.vek").c_str());
  ASSERT_EQ(0, f.Create(&spec));
  ASSERT_EQ(0, f.BeginSession(2, 0));
  VekZFileFormatRecordStream stream(&f);
  const int32_t start = stream.GetFilePointer();
  uint32_t header[4] = {1, 16, 0, 0};
  ASSERT_EQ(0, f.Write(header, 16));
  ASSERT_EQ(0, model->VekZBSBase::WriteTo(&f, 1, nullptr, nullptr, nullptr, 0));
  header[2] = static_cast<uint32_t>(stream.GetFilePointer() - start);
  VekZTccb* image = model->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE);
  ASSERT_EQ(0, m_pSection->WriteTccb(image, &f, 1, nullptr, nullptr, nullptr));
  header[3] = static_cast<uint32_t>(stream.GetFilePointer() - start);
  ASSERT_EQ(0, m_pSection->WriteTccb(model->GetTccbAppendixForReference(), &f, 1, nullptr, nullptr, nullptr));
  const int32_t end = stream.GetFilePointer();
  ASSERT_EQ(0, stream.SetFilePointer(start));
  ASSERT_EQ(0, f.Write(header, 16));
  ASSERT_EQ(0, stream.SetFilePointer(end));
  ASSERT_EQ(0, f.EndSession());
  f.Close();

  auto back = Blank();
  EXPECT_EQ(std::vector<int16_t>{0}, ReadObjects("v1.vek", {back.get()}));
  EXPECT_STREQ("layer", back->GetName());
  EXPECT_EQ(Pattern(29, 19), Get(back->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), 29, 19));
  ASSERT_NE(nullptr, back->GetTccbAppendixForReference());
  EXPECT_EQ(0x12345678u, Get(back->GetTccbAppendixForReference(), 0, 0));
  // Without an image buffer there is no section to read into.
  VekZBSBitmap none(nullptr);
  EXPECT_EQ(std::vector<int16_t>{-10707}, ReadObjects("v1.vek", {&none}));
}

TEST_F(BSBitmapSavedTest, DamagedHeadersAreRefused) {
  auto bs = Bitmap(20, 20, Pattern, true);
  const std::vector<uint8_t> good = WriteObjects("good.vek", {bs.get()});
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    int16_t status;
  };
  const Case cases[] = {
      {"version 3", 0, 3, -10708},
      {"version 0", 0, 0, -10708},
      {"base offset past the session", 4, 0x7FFFFFF0u, -10708},
      {"element offset past the session", 8, 0x10000000u, -10708},
      {"appendix offset past the session", 12, 0xFFFFFFF0u, -10708},
      {"three elements", 16, 3, -10707},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    SetHeaderWord(b, kData + c.at, c.value);
    PutFile("bad.vek", b);
    auto back = Blank();
    EXPECT_EQ(std::vector<int16_t>{c.status}, ReadObjects("bad.vek", {back.get()}));
  }
}

TEST_F(BSBitmapSavedTest, BuffersWithoutPlaceAnswer10707) {
  auto bs = Bitmap(20, 20, Pattern, true);
  WriteObjects("full.vek", {bs.get()});
  // Elements named but the object has none.
  VekZBSBitmap none(nullptr);
  none.SetName("kept");
  EXPECT_EQ(std::vector<int16_t>{-10707}, ReadObjects("full.vek", {&none}));

  // An appendix but neither an appendix element nor a current buffer: refused before the
  // object changes.
  auto noImage = Bitmap(20, 20, Pattern, true);
  noImage->SetTccb(nullptr, VekZBSBitmap::TCCB_ACCESS_IMAGE);
  noImage->SetTccb(nullptr, VekZBSBitmap::TCCB_ACCESS_MASK);
  noImage->SetTccbAppendix(nullptr);
  std::vector<uint8_t> b = WriteObjects("appendix-only.vek", {bs.get()});
  SetHeaderWord(b, kData + 8, 0);
  SetHeaderWord(b, kData + 16, 0);
  PutFile("appendix-only.vek", b);
  VekZBSBitmap target(nullptr);
  target.SetName("kept");
  EXPECT_EQ(std::vector<int16_t>{-10707}, ReadObjects("appendix-only.vek", {&target}));
  EXPECT_STREQ("kept", target.GetName());

  // With a current buffer an appendix of its pixel format is made and read.
  auto withImage = Blank();
  EXPECT_EQ(std::vector<int16_t>{0}, ReadObjects("appendix-only.vek", {withImage.get()}));
  ASSERT_NE(nullptr, withImage->GetTccbAppendixForReference());
  EXPECT_EQ(0x12345678u, Get(withImage->GetTccbAppendixForReference(), 0, 0));
}

TEST_F(BSBitmapSavedTest, OptimizeSharesEqualElementsAndHelpersCountElements) {
  auto a = Bitmap(40, 40, Pattern, false);
  auto b = Bitmap(40, 40, Pattern, false);
  ASSERT_NE(a->GetElement(0), b->GetElement(0));
  VekZBSBase other;  // another kind: nothing happens
  EXPECT_EQ(0, b->Optimize(&other, 1, nullptr));
  EXPECT_NE(a->GetElement(0), b->GetElement(0));
  EXPECT_EQ(0, b->Optimize(a.get(), 1, nullptr));
  EXPECT_EQ(a->GetElement(0), b->GetElement(0));
  EXPECT_EQ(Pattern(39, 39), Get(b->GetTccbForReference(VekZBSBitmap::TCCB_ACCESS_IMAGE), 39, 39));
  EXPECT_EQ(0, b->Optimize(static_cast<VekZTccbSaveTbl*>(nullptr)));

  // Progress counts are the elements' own.
  const int32_t expected = a->GetElement(0)->GetProgressTotalCountForWriteTo() +
                           a->GetElement(1)->GetProgressTotalCountForWriteTo();
  EXPECT_EQ(expected, a->GetProgressTotalCountForWriteTo());
  VekZBSBitmap empty(nullptr);
  EXPECT_EQ(0, empty.GetProgressTotalCountForWriteTo());
  // In-memory images: without elements 1; elements that cannot load answer their failure.
  EXPECT_EQ(1, empty.ReadImageOnMemory(nullptr));
  EXPECT_EQ(-10006, a->ReadImageOnMemory(nullptr));
  EXPECT_EQ(1, a->IsEffectiveImageEncode());
}

}  // namespace

// Reading a body into an object drops its zoom cache with what it had filled: the next
// rendering at the same zoom draws the pixels read, as a plain resampling of them.
TEST_F(BSBitmapSavedTest, ReadingIntoAnObjectLeavesNoStaleBlocksInItsCache) {
  auto saved = Bitmap(200, 100, Pattern, false);
  WriteObjects("read.vek", {saved.get()});
  auto target = Bitmap(200, 100, [](int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(x + y); }, false);
  target->EnableCache();
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  VekZBSRenderingResult warm;
  ASSERT_EQ(0, target->Rendering(&warm, VekZRect(0, 0, 100, 50), &half, VekZBSBase::kPrecisionDefault));
  ASSERT_EQ(0, target->ExitRendering());
  ASSERT_NE(nullptr, target->GetZoomCache());

  EXPECT_EQ(std::vector<int16_t>{0}, ReadObjects("read.vek", {target.get()}));
  VekZBSRenderingResult r;
  ASSERT_EQ(0, target->Rendering(&r, VekZRect(0, 0, 100, 50), &half, VekZBSBase::kPrecisionDefault));
  VekZTccb* cache = target->GetZoomCache();
  ASSERT_NE(nullptr, cache);
  VekZTccb* plain = New4();
  ASSERT_NE(nullptr, plain);
  ASSERT_EQ(0, VekZTccbTools::StretchTransferEx(saved->GetTccbForReference(0), plain, VekZRect(0, 0, 100, 50), &half, 0,
                                                0, nullptr));
  int32_t differing = 0;
  for (int32_t y = 0; y < 50; ++y)
    for (int32_t x = 0; x < 100; ++x) differing += Get(cache, x, y) != Get(plain, x, y);
  EXPECT_EQ(0, differing);
  EXPECT_EQ(0, target->ExitRendering());
  EXPECT_EQ(0, plain->DisposeMySelf());
}
