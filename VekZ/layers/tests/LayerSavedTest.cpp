// The saved forms of a layer and of a layer list: round trips to identical bytes, the header's
// name fields, background, area and extension record, create-number renumbering, and damaged
// runs (names longer than their session, counts the container cannot hold, create numbers
// that would pass the 32-bit range).
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "TestFiles.h"
#include "VekZArea.h"
#include "VekZBSBitmap.h"
#include "VekZFileFormat.h"
#include "VekZLayer.h"
#include "VekZLayerList.h"
#include "VekZObject.h"
#include "VekZStatus.h"
#include "VekZTccbSection.h"

namespace {

constexpr size_t LskFirstData = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;

VekZTccbSection* Lsg_pSection = nullptr;

// The host's creator for the bitmap session kind; every other kind is declined.
VekZBSBase* LsBitmapCreator(uint32_t session, VekZFileFormat*, void*) {
  if (session != 2) return nullptr;
  return new VekZBSBitmap(Lsg_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr));
}

// The same, taking no create number from the running counter (the numbers then read as if
// the whole file were read at the counter's value).
VekZBSBase* LsQuietCreator(uint32_t session, VekZFileFormat* file, void* data) {
  const int32_t before = VekZBSBase::m_CreateCnt.load();
  VekZBSBase* bs = LsBitmapCreator(session, file, data);
  VekZBSBase::m_CreateCnt.store(before);
  return bs;
}

// The host's object creator, which knows the area class.
class LsAreaCreator : public VekZObject {
 public:
  uint32_t ClassID() const override { return 0x54455354; }
  VekZObject* CreateFromData(uint32_t classID) override {
    return classID == VekZArea::kClassID ? new VekZArea : nullptr;
  }
};

class LayerSavedTest : public LayersTest {
 protected:
  void SetUp() override {
    LayersTest::SetUp();
    Lsg_pSection = m_pSection;
    m_pOldCreator = VekZObject::SetCreator(&m_Creator);
  }
  void TearDown() override {
    VekZObject::SetCreator(m_pOldCreator);
    LayersTest::TearDown();
  }
  LsAreaCreator m_Creator;
  VekZObject* m_pOldCreator = nullptr;
  std::string Path(const char* name) const { return m_Root + "/" + name; }

  template <class W>
  std::vector<uint8_t> WriteFile(const char* name, W write) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    if (f.OpenForWrite(&spec) != 0) {
      EXPECT_EQ(0, f.Create(&spec));
    }
    EXPECT_EQ(0, write(&f));
    f.Close();
    return tavrintest::ReadFileBytes(Path(name));
  }
  template <class R>
  int16_t ReadFile(const char* name, R read) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    if (int16_t st = f.OpenForRead(&spec); st != 0) return st;
    const int16_t st = read(&f);
    f.Close();
    return st;
  }
  int16_t ReadBytes(const std::vector<uint8_t>& bytes, VekZLayer* layer, uint8_t readBackground = 0) {
    EXPECT_TRUE(tavrintest::WriteFileBytes(Path("in.vek"), bytes));
    return ReadFile("in.vek", [&](VekZFileFormat* f) {
      return layer->ReadFrom(f, LsBitmapCreator, -2, nullptr, nullptr, readBackground, nullptr, 0, 1);
    });
  }

  VekZBSBitmap* Bitmap(uint32_t seed, const char* name) {
    auto* b = new VekZBSBitmap(Image(20, 12, [seed](int32_t x, int32_t y) { return seed * 0x01010101u ^ (x * 31 + y); }));
    b->SetName(name);
    return b;
  }
  // A layer with every part the saved form carries.
  void FillWhole(VekZLayer* layer) {
    layer->SetName("A");
    layer->m_Reserved = 0x1234;
    layer->m_RenderingPrecision = VekZBSBase::kPrecisionFine2;
    ASSERT_EQ(0, layer->InsertLayer(Bitmap(1, "one"), -2, nullptr, nullptr, 0, nullptr));
    ASSERT_EQ(0, layer->InsertLayer(Bitmap(2, "two"), -2, nullptr, nullptr, 0, nullptr));
    layer->m_CurrentLayerNo = 0;
    layer->m_pBackground = Image(30, 20, [](int32_t x, int32_t y) { return 0xFF000000u | (x << 8) | y; });
    auto* area = new VekZArea;
    area->SetValidRect(VekZRectW(1.5, 2.5, 30.25, 40.75));
    layer->SetArea(area);
    VekZLayerExtra extra;
    extra.m_Flag = 3;
    extra.m_Value1 = 0x1111;
    extra.m_Value2 = 0x2222;
    extra.m_Value3 = 0x33333333;
    extra.m_Value4 = 0x4444;
    extra.m_Value5 = 0x55;
    layer->SetExtra(extra);
  }
  VekZTccb* EmptyBackground() { return m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, New4(), 0, -1, 0, nullptr); }
};

int32_t LsAt32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST_F(LayerSavedTest, AWholeLayerRoundTripsByteForByte) {
  VekZLayer layer;
  FillWhole(&layer);
  auto write = [](VekZLayer* l) {
    // Create numbers saved and restored: the objects' records then match too.
    return [l](VekZFileFormat* f) { return l->WriteTo(f, 0xFFFFFFFFu, nullptr, 1, nullptr, nullptr, 1); };
  };
  const std::vector<uint8_t> first = WriteFile("first.vek", write(&layer));
  // The header: version 1, the one-letter name at 36 with its zero (length 2), then its bytes.
  ASSERT_GT(first.size(), LskFirstData + 38);
  EXPECT_EQ(13, LsAt32(first, LskFirstData - 12));
  EXPECT_EQ(1, LsAt32(first, LskFirstData + 0));
  EXPECT_EQ(36, LsAt32(first, LskFirstData + 4));
  EXPECT_EQ(2, LsAt32(first, LskFirstData + 8));
  EXPECT_EQ(0, LsAt32(first, LskFirstData + 12));
  EXPECT_EQ(0x1234, LsAt32(first, LskFirstData + 16));
  EXPECT_EQ(2, LsAt32(first, LskFirstData + 20));
  EXPECT_EQ(2, LsAt32(first, LskFirstData + 24));
  EXPECT_EQ('A', first[LskFirstData + 36]);
  EXPECT_EQ(0, first[LskFirstData + 37]);

  VekZLayer back;
  back.m_pBackground = EmptyBackground();
  ASSERT_EQ(0, ReadBytes(first, &back, 1));
  EXPECT_STREQ("A", back.GetName());
  ASSERT_EQ(2, back.GetNum());
  EXPECT_STREQ("two", back.Get(1)->GetName());
  EXPECT_EQ(0, back.m_CurrentLayerNo);
  EXPECT_EQ(VekZBSBase::kPrecisionFine2, back.m_RenderingPrecision);
  ASSERT_NE(nullptr, back.GetArea());
  EXPECT_TRUE(*layer.GetArea() == *back.GetArea());
  EXPECT_EQ(0x33333333u, back.GetExtra().m_Value3);
  EXPECT_EQ(0x55, back.GetExtra().m_Value5);
  ASSERT_NE(nullptr, back.m_pBackground);
  // Without the host's compressor the background keeps its alpha lines only.
  EXPECT_EQ(0xFF000000u, Get(back.m_pBackground, 7, 9) & 0xFF000000u);
  const _VEKZRECT v = back.m_pBackground->GetValidRect();
  EXPECT_TRUE(v.left == 0 && v.top == 0 && v.right == 30 && v.bottom == 20);
  const std::vector<uint8_t> second = WriteFile("second.vek", write(&back));
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], second[i]) << "byte " << i;

  // Without a creator that knows the area's class the area session is passed over; the
  // extension record after it is still read.
  VekZObject::SetCreator(nullptr);
  VekZLayer noArea;
  ASSERT_EQ(0, ReadBytes(first, &noArea));
  EXPECT_EQ(nullptr, noArea.GetArea());
  EXPECT_EQ(0x4444, noArea.GetExtra().m_Value4);
  EXPECT_EQ(2, noArea.GetNum());
  VekZObject::SetCreator(&m_Creator);

  // Without a name both fields are 0 and no name bytes follow; without the background flag
  // no session 256 is written.
  VekZLayer bare;
  ASSERT_EQ(0, bare.InsertLayer(Bitmap(3, "x"), -2, nullptr, nullptr, 0, nullptr));
  bare.m_pBackground = New4();
  const std::vector<uint8_t> plain = WriteFile("bare.vek", [&](VekZFileFormat* f) {
    return bare.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr, 0);
  });
  EXPECT_EQ(0, LsAt32(plain, LskFirstData + 4));
  EXPECT_EQ(0, LsAt32(plain, LskFirstData + 8));
  EXPECT_EQ(20 + 36, LsAt32(plain, LskFirstData - 20));  // the session's size with its header
  EXPECT_EQ(2, LsAt32(plain, LskFirstData + 36 + 8));     // the next session is the object's
}

TEST_F(LayerSavedTest, ReadingAddsToTheLayerAndKeepsItsPosition) {
  VekZLayer layer;
  FillWhole(&layer);
  layer.m_CurrentLayerNo = 5;  // beyond the objects: the reader keeps its own
  const std::vector<uint8_t> bytes = WriteFile("a.vek", [&](VekZFileFormat* f) {
    return layer.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr, 0);
  });
  VekZLayer into;
  ASSERT_EQ(0, into.InsertLayer(Bitmap(9, "mine"), -2, nullptr, nullptr, 0, nullptr));
  into.m_CurrentLayerNo = 0;
  ASSERT_EQ(0, ReadBytes(bytes, &into));
  ASSERT_EQ(3, into.GetNum());
  EXPECT_STREQ("mine", into.Get(0)->GetName());
  EXPECT_STREQ("one", into.Get(1)->GetName());
  EXPECT_EQ(0, into.m_CurrentLayerNo);
  EXPECT_EQ(nullptr, into.m_pBackground);  // not asked for
  EXPECT_EQ(-21000, ReadFile("a.vek", [&](VekZFileFormat* f) {
              return into.ReadFrom(f, LsBitmapCreator, 7, nullptr, nullptr, 0, nullptr, 0, 0);
            }));
  // A run without a header session: the top object becomes current.
  const std::vector<uint8_t> objectsOnly = WriteFile("objects.vek", [&](VekZFileFormat* f) {
    return layer.GetBSList()->WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0);
  });
  VekZLayer fresh;
  ASSERT_EQ(0, ReadBytes(objectsOnly, &fresh));
  EXPECT_EQ(2, fresh.GetNum());
  EXPECT_EQ(1, fresh.m_CurrentLayerNo);
  // A layer without objects at the end of the file: the object reader's end status.
  VekZLayer empty("e");
  const std::vector<uint8_t> none = WriteFile("none.vek", [&](VekZFileFormat* f) {
    return empty.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr, 0);
  });
  VekZLayer e2;
  EXPECT_EQ(VEKZ_ERR_FILE_READ, ReadBytes(none, &e2));
  EXPECT_STREQ("e", e2.GetName());
}

// Saved runs are hostile input: a name longer than its session is refused before anything is
// allocated for it; a name without its zero is taken up to its length.
TEST_F(LayerSavedTest, NameFieldsAreCheckedAgainstTheirSession) {
  VekZLayer layer("Sky");
  ASSERT_EQ(0, layer.InsertLayer(Bitmap(1, "one"), -2, nullptr, nullptr, 0, nullptr));
  const std::vector<uint8_t> good = WriteFile("n.vek", [&](VekZFileFormat* f) {
    return layer.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr, 0);
  });
  struct Case {
    int32_t offset, length;
    int16_t status;
    const char* name;
  } cases[] = {
      {36, 4, 0, "Sky"},
      {36, 3, 0, "Sky"},                       // no zero within the length
      {36, 5, VEKZ_ERR_FF_FORMAT, nullptr},    // one past the session
      {36, 0x7FFFFFF0, VEKZ_ERR_FF_FORMAT, nullptr},
      {0x7FFFFFF0, 4, VEKZ_ERR_FF_FORMAT, nullptr},
      {-8, 4, VEKZ_ERR_FF_FORMAT, nullptr},
      {36, -1, VEKZ_ERR_FF_FORMAT, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + LskFirstData + 4, &c.offset, 4);
    std::memcpy(b.data() + LskFirstData + 8, &c.length, 4);
    VekZLayer back;
    EXPECT_EQ(c.status, ReadBytes(b, &back)) << c.offset << ' ' << c.length;
    if (c.name) {
      EXPECT_STREQ(c.name, back.GetName());
    } else {
      EXPECT_EQ(nullptr, back.GetName());
    }
  }
  // Another record version.
  std::vector<uint8_t> b = good;
  b[LskFirstData] = 2;
  VekZLayer back;
  EXPECT_EQ(VEKZ_ERR_FF_FORMAT, ReadBytes(b, &back));
}

TEST_F(LayerSavedTest, AListRoundTripsAndRenumbersItsObjects) {
  VekZLayerList list;
  auto* top = list.NewLayer("top");
  auto* bottom = list.NewLayer(nullptr);
  ASSERT_EQ(0, list.InsTop(top, 1, nullptr));
  ASSERT_EQ(0, list.InsBottom(bottom, 1, nullptr));
  EXPECT_EQ(top, list.Get(0));
  EXPECT_EQ(bottom, list.Get(1));
  auto* stray = new VekZLayer;
  EXPECT_EQ(-10202, list.Ins(stray, 3, 0, nullptr));
  EXPECT_EQ(-10202, list.Ins(stray, -1, 0, nullptr));
  EXPECT_EQ(0, list.Ins(stray, 2, 0, nullptr));  // at the count: appended
  EXPECT_EQ(0, list.Remove(stray));
  EXPECT_EQ(-1, list.Remove(stray));
  delete stray;
  // Create numbers 7, 9 in the top layer and 8 in the bottom one.
  const int32_t numbers[] = {7, 9, 8};
  VekZBSBitmap* objects[3];
  for (int32_t k = 0; k < 3; ++k) {
    objects[k] = Bitmap(static_cast<uint32_t>(k + 1), ("o" + std::to_string(k)).c_str());
    objects[k]->SetCreateNo(numbers[k]);
    ASSERT_EQ(0, (k < 2 ? top : bottom)->InsertLayer(objects[k], -2, nullptr, nullptr, 0, nullptr));
  }
  list.m_ReservedByte = 0x5A;
  list.m_ReservedWord = 0xBEEF;
  EXPECT_EQ(0, list.BeginSaving(1));
  const std::vector<uint8_t> bytes = WriteFile("list.vek", [&](VekZFileFormat* f) {
    return list.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr);
  });
  EXPECT_EQ(0, list.EndSaving());
  EXPECT_EQ(14, LsAt32(bytes, LskFirstData - 12));
  EXPECT_EQ(1, LsAt32(bytes, LskFirstData));
  EXPECT_EQ(2, LsAt32(bytes, LskFirstData + 4));
  EXPECT_EQ(0x5A, bytes[LskFirstData + 8]);

  VekZBSBase::m_CreateCnt.store(100);
  VekZLayerList back;
  ASSERT_EQ(0, ReadFile("list.vek", [&](VekZFileFormat* f) {
              return back.ReadFrom(f, LsQuietCreator, -2, nullptr, nullptr, nullptr, nullptr, 0);
            }));
  ASSERT_EQ(2, back.GetNum());
  EXPECT_STREQ("top", back.Get(0)->GetName());
  ASSERT_EQ(2, back.Get(0)->GetNum());
  ASSERT_EQ(1, back.Get(1)->GetNum());
  EXPECT_EQ(100, back.Get(0)->Get(0)->GetCreateNo());
  EXPECT_EQ(102, back.Get(0)->Get(1)->GetCreateNo());
  EXPECT_EQ(101, back.Get(1)->Get(0)->GetCreateNo());
  EXPECT_EQ(103, VekZBSBase::m_CreateCnt.load());
  EXPECT_EQ(0, back.m_ReservedByte);  // cleared by a read that succeeds
  EXPECT_EQ(0, back.m_ReservedWord);
  // Written again with the same numbers, the bytes are the same.
  for (int32_t k = 0; k < 3; ++k) (k < 2 ? back.Get(0)->Get(k) : back.Get(1)->Get(0))->SetCreateNo(numbers[k]);
  back.m_ReservedByte = 0x5A;
  back.m_ReservedWord = 0xBEEF;
  EXPECT_EQ(bytes, WriteFile("again.vek", [&](VekZFileFormat* f) {
              return back.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr);
            }));
}

TEST_F(LayerSavedTest, AListWithATemplateReadsBackgroundsIntoItsSection) {
  VekZLayerList list;
  auto* with = list.NewLayer("with");
  auto* without = list.NewLayer("without");
  ASSERT_EQ(0, list.InsBottom(with, 0, nullptr));
  ASSERT_EQ(0, list.InsBottom(without, 0, nullptr));
  with->m_pBackground = Image(8, 8, [](int32_t x, int32_t y) { return 0xFF000000u + x * 8 + y; });
  ASSERT_EQ(0, with->InsertLayer(Bitmap(1, "a"), -2, nullptr, nullptr, 0, nullptr));
  ASSERT_EQ(0, without->InsertLayer(Bitmap(2, "b"), -2, nullptr, nullptr, 0, nullptr));
  WriteFile("t.vek", [&](VekZFileFormat* f) { return list.WriteTo(f, 0xFFFFFFFFu, nullptr, 1, nullptr, nullptr); });
  VekZTccb* templ = New4();
  VekZLayerList back;
  ASSERT_EQ(0, ReadFile("t.vek", [&](VekZFileFormat* f) {
              return back.ReadFrom(f, LsBitmapCreator, 0, nullptr, nullptr, templ, nullptr, 0);
            }));
  ASSERT_EQ(2, back.GetNum());
  ASSERT_NE(nullptr, back.Get(0)->m_pBackground);
  EXPECT_EQ(m_pSection, back.Get(0)->m_pBackground->m_pSection);
  const _VEKZRECT v = back.Get(0)->m_pBackground->GetValidRect();
  EXPECT_TRUE(v.left == 0 && v.top == 0 && v.right == 8 && v.bottom == 8);
  EXPECT_EQ(nullptr, back.Get(1)->m_pBackground);
}

// Damaged list runs: a layer count the rest of the container cannot hold is refused before a
// layer is made; a count of 0 reads nothing and leaves the counter; a layer without objects
// answers -1 after the layers are in.
TEST_F(LayerSavedTest, DamagedListRunsAreRefused) {
  VekZLayerList list;
  auto* layer = list.NewLayer("only");
  ASSERT_EQ(0, list.InsTop(layer, 0, nullptr));
  ASSERT_EQ(0, layer->InsertLayer(Bitmap(1, "a"), -2, nullptr, nullptr, 0, nullptr));
  const std::vector<uint8_t> good = WriteFile("l.vek", [&](VekZFileFormat* f) {
    return list.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr);
  });
  auto read = [&](const std::vector<uint8_t>& b, VekZLayerList* into) {
    EXPECT_TRUE(tavrintest::WriteFileBytes(Path("in.vek"), b));
    return ReadFile("in.vek", [&](VekZFileFormat* f) {
      return into->ReadFrom(f, LsBitmapCreator, -2, nullptr, nullptr, nullptr, nullptr, 0);
    });
  };
  struct Case {
    int32_t count;
    int16_t status;
    int32_t layers;
  } cases[] = {
      {1, 0, 1},
      {0, 0, 0},
      {2, -1, 1},  // the second layer reads the end of the file: no objects... its read fails
      {100000, VEKZ_ERR_FF_FORMAT, 0},
      {INT32_MAX, VEKZ_ERR_FF_FORMAT, 0},
      {-5, VEKZ_ERR_FF_FORMAT, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + LskFirstData + 4, &c.count, 4);
    VekZLayerList back;
    const int32_t counter = VekZBSBase::m_CreateCnt.load();
    const int16_t st = read(b, &back);
    if (c.count == 2) {
      EXPECT_NE(0, st);
    } else {
      EXPECT_EQ(c.status, st) << c.count;
    }
    EXPECT_EQ(c.layers, back.GetNum()) << c.count;
    if (c.count == 0) {
      EXPECT_EQ(counter, VekZBSBase::m_CreateCnt.load());
    }
  }
  // A declined session after the list header: each layer reads nothing, so a count the file
  // could not hold must not make layer after layer.
  std::vector<uint8_t> declined(good.begin(), good.begin() + LskFirstData + VekZLayerList::kHeaderRecordSize);
  const uint32_t foreign[5] = {20, 1, 999, 0, 20};
  declined.insert(declined.end(), reinterpret_cast<const uint8_t*>(foreign),
                  reinterpret_cast<const uint8_t*>(foreign) + 20);
  const int32_t many = 100000;
  std::memcpy(declined.data() + LskFirstData + 4, &many, 4);
  VekZLayerList back;
  EXPECT_EQ(VEKZ_ERR_FF_FORMAT, read(declined, &back));
  EXPECT_EQ(0, back.GetNum());
  const int32_t one = 1;
  std::memcpy(declined.data() + LskFirstData + 4, &one, 4);
  EXPECT_EQ(-1, read(declined, &back));  // a layer read without objects
  EXPECT_EQ(1, back.GetNum());
}

// Create numbers are renumbered in 64 bits: a result past INT32_MAX is refused, nothing moved.
TEST_F(LayerSavedTest, RenumberingPastTheRangeIsRefused) {
  VekZLayerList list;
  auto* layer = list.NewLayer("l");
  ASSERT_EQ(0, list.InsTop(layer, 0, nullptr));
  const int32_t numbers[] = {INT32_MIN + 3, 10};
  for (int32_t k = 0; k < 2; ++k) {
    VekZBSBitmap* b = Bitmap(static_cast<uint32_t>(k + 1), "n");
    b->SetCreateNo(numbers[k]);
    ASSERT_EQ(0, layer->InsertLayer(b, -2, nullptr, nullptr, 0, nullptr));
  }
  WriteFile("r.vek", [&](VekZFileFormat* f) { return list.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr); });
  struct Case {
    int32_t counter;
    int16_t status;
  } cases[] = {{100, -1}, {0, -1}, {INT32_MAX - 20, -1}};
  for (const Case& c : cases) {
    VekZBSBase::m_CreateCnt.store(c.counter);
    VekZLayerList back;
    EXPECT_EQ(c.status, ReadFile("r.vek", [&](VekZFileFormat* f) {
                return back.ReadFrom(f, LsQuietCreator, 0, nullptr, nullptr, nullptr, nullptr, 0);
              }));
    EXPECT_EQ(c.counter, VekZBSBase::m_CreateCnt.load());
    ASSERT_EQ(1, back.GetNum());
    EXPECT_EQ(numbers[0], back.Get(0)->Get(0)->GetCreateNo());
    EXPECT_EQ(numbers[1], back.Get(0)->Get(1)->GetCreateNo());
  }
  // Just inside the range: the last number is INT32_MAX - 1 and the counter INT32_MAX.
  layer->Get(0)->SetCreateNo(0);
  WriteFile("r2.vek", [&](VekZFileFormat* f) { return list.WriteTo(f, 0xFFFFFFFFu, nullptr, 0, nullptr, nullptr); });
  VekZBSBase::m_CreateCnt.store(INT32_MAX - 11);
  VekZLayerList back;
  ASSERT_EQ(0, ReadFile("r2.vek", [&](VekZFileFormat* f) {
              return back.ReadFrom(f, LsQuietCreator, 0, nullptr, nullptr, nullptr, nullptr, 0);
            }));
  EXPECT_EQ(INT32_MAX - 1, back.Get(0)->Get(1)->GetCreateNo());
  EXPECT_EQ(INT32_MAX, VekZBSBase::m_CreateCnt.load());
  VekZBSBase::m_CreateCnt.store(1000);
}

// A paged image (encode type 3) that breaks off after its first block: the blocks read before
// the break are given back with the buffer, whether it was an object's image (the read fails)
// or the background (the layer reads without it). Intact runs give every page back too once
// the layer is gone.
TEST_F(LayerSavedTest, APagedImageBrokenPartWayGivesItsPagesBack) {
  // Two blocks side by side (32 x 32 pixels each), of different pixels so that neither is a
  // back reference to the other.
  auto twoBlocks = [this] { return Image(64, 32, [](int32_t x, int32_t y) { return 0xFF000000u | (x << 8) | y; }); };
  // The first saved buffer of encode type 3 from `from` on: its header's position.
  auto pagedHeader = [](const std::vector<uint8_t>& b, size_t from) -> size_t {
    const int32_t head[6] = {1, 4, 32, 32, 3, 48};
    for (size_t at = from; at + 48 <= b.size(); ++at)
      if (std::memcmp(b.data() + at, head, sizeof head) == 0 && LsAt32(b, at + 40) == 3) return at;
    return 0;
  };
  struct Case {
    const char* what;
    bool background;
    bool broken;
    int16_t status;
  } cases[] = {
      {"object image, intact", false, false, 0},
      {"object image, broken", false, true, -1},
      {"background, intact", true, false, 0},
      {"background, broken", true, true, 0},  // a background that fails to read is left out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = WriteFile("paged.vek", [&](VekZFileFormat* f) {
      VekZLayer layer;
      if (c.background) {
        // The picture in front of the layer, read as its background.
        VekZTccb* picture = twoBlocks();
        int16_t st = f->BeginSession(256, 0);
        if (st == 0) st = m_pSection->WriteTccb(picture, f, 3, nullptr, nullptr, nullptr);
        const int16_t ended = f->EndSession();
        picture->DisposeMySelf();
        if (st != 0 || ended != 0) return st != 0 ? st : ended;
        EXPECT_EQ(0, layer.InsertLayer(Bitmap(1, "x"), -2, nullptr, nullptr, 0, nullptr));
      } else {
        EXPECT_EQ(0, layer.InsertLayer(new VekZBSBitmap(twoBlocks()), -2, nullptr, nullptr, 0, nullptr));
      }
      return layer.WriteTo(f, 3, nullptr, 0, nullptr, nullptr, 0);
    });
    std::vector<uint8_t> b = bytes;
    const size_t S = pagedHeader(b, LskFirstData);
    ASSERT_NE(0u, S);
    // The second block's size word: past the first block's size word and code.
    const size_t first = S + static_cast<size_t>(LsAt32(b, S + 44));
    ASSERT_LT(first + 4, b.size());
    const size_t second = first + 4 + static_cast<size_t>(LsAt32(b, first));
    ASSERT_LT(second + 4, b.size());
    if (c.broken) std::memset(b.data() + second, 0, 4);

    const int32_t before = m_pStore->GetAllocatedCount();
    {
      VekZLayer back;
      back.m_pBackground = New4();
      EXPECT_EQ(c.status, ReadBytes(b, &back, 1));
      EXPECT_EQ(c.background || !c.broken ? 1 : 0, back.GetNum());
      if (c.background) {
        EXPECT_EQ(c.broken, back.m_pBackground == nullptr);
      }
    }
    EXPECT_EQ(before, m_pStore->GetAllocatedCount());
  }
}
