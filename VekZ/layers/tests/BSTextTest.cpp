// The text layer object: the placeholder raster, the text and the cache it empties, the saved
// record (byte for byte, without text, hostile records leaving the object as it was), and the
// rendering cache: tiles rasterised once, the whole text at first, the cache factor under the
// limits, passes of the other kind, the lock of a pass, and the objects a region depends on.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LayersFixture.h"
#include "VekZBSList.h"
#include "VekZBSText.h"
#include "VekZFileFormat.h"
#include "VekZStorageMemory.h"

namespace {

// Counts what is rasterised; the valid rectangle can be set to model a text of any size.
class CountingText : public VekZBSText {
 public:
  using VekZBSText::VekZBSText;
  VekZRect GetValidRect() const override { return m_Rect; }
  int16_t Rasterize(VekZTccb* dst, const VekZRect& rect, const VekZMapping2& mapping) const override {
    m_Rasterized.push_back(rect);
    if (!m_bDraw) return 0;
    return VekZBSText::Rasterize(dst, rect, mapping);
  }
  VekZRect m_Rect{0, 0, 512, 128};
  bool m_bDraw = true;
  mutable std::vector<_VEKZRECT> m_Rasterized;
};

// The object below: records the regions it is asked about and renders one empty element.
class RecordingBelow : public VekZBSBase {
 public:
  int16_t CheckDepend(int32_t* layerNos, int32_t* count, VekZRectList* region, uint8_t, const VekZMapping2*,
                      const VekZRect*) const override {
    m_Regions.push_back(*region);
    layerNos[*count] = GetLayerNo();
    ++*count;
    return 0;
  }
  mutable std::vector<VekZRectList> m_Regions;
};

struct TextStack {
  TextStack(VekZBSBase* below, VekZBSBase* text) {
    list.m_bDeleteElements = 1;
    for (VekZBSBase* o : {below, text}) {
      if (!o) continue;
      list.InsBottom(o);
      o->SetBSList(&list);
    }
  }
  VekZBSList list;
};

class BSTextTest : public LayersTest {
 protected:
  CountingText* NewText(const char* text = "text") {
    auto* t = new CountingText(New4());
    if (text) t->SetText(reinterpret_cast<const unsigned char*>(text), 0);
    return t;
  }
  static int32_t Area(const std::vector<_VEKZRECT>& rects) {
    int64_t a = 0;
    for (const _VEKZRECT& r : rects) a += VekZRect::Area(r);
    return static_cast<int32_t>(a);
  }
};

uint32_t Pixel(const unsigned char* c) {
  uint32_t v;
  std::memcpy(&v, c, 4);
  return v;
}

TEST_F(BSTextTest, PlaceholderRaster) {
  VekZBSText text(New4());
  VekZTccb* dst = New4();
  ASSERT_EQ(0, text.Rasterize(dst, VekZRect(0, 0, 512, 128), VekZMapping2()));
  EXPECT_EQ(Pixel(VekZBSText::kInsideColor), Get(dst, 60, 20));
  EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, 60, 100));
  // The inner rectangle is (51, 12)-(461, 116); the frame is everything around it, and the
  // light part lies above the diagonal through its top-left corner.
  for (int32_t y = 0; y < 128; y += 3) {
    EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, 50, y)) << y;
    EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, 461, y)) << y;
  }
  for (int32_t x = 0; x < 512; x += 5) {
    EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, x, 11)) << x;
    EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, x, 116)) << x;
  }
  EXPECT_EQ(Pixel(VekZBSText::kInsideColor), Get(dst, 52, 12));
  EXPECT_EQ(Pixel(VekZBSText::kFrameColor), Get(dst, 52, 13));
  m_pSection->DisposeTccb(dst);
}

TEST_F(BSTextTest, TextAndItsCache) {
  VekZBSText text(New4());
  EXPECT_EQ(2, text.GetBSType());
  EXPECT_EQ(1, text.IsTextBS());
  EXPECT_EQ(1, text.IsCacheEnabled());
  EXPECT_EQ(0, text.GetTextLength());
  EXPECT_FALSE(text.HasText());
  ASSERT_EQ(0, text.SetText(reinterpret_cast<const unsigned char*>("abc"), 0));
  unsigned char out[8];
  text.GetText(out);
  EXPECT_STREQ("abc", reinterpret_cast<char*>(out));

  // A rasterised cache stays for the same bytes and goes for others.
  ASSERT_EQ(0, text.Rasterize(text.GetCacheTccb(), VekZRect(0, 0, 8, 8), VekZMapping2()));
  VekZTccb* cache = text.GetCacheTccb();
  text.SetText(reinterpret_cast<const unsigned char*>("abc"), 0);
  EXPECT_EQ(cache, text.GetCacheTccb());
  EXPECT_FALSE(VekZTccb::IsEmptyValidRect(text.GetCacheTccb()->GetValidRect()));
  text.SetText(reinterpret_cast<const unsigned char*>("abd"), 0);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(text.GetCacheTccb()->GetValidRect()));
  // An empty buffer is not replaced.
  EXPECT_EQ(1, text.InvalidateCache());

  // A dispose request for another buffer is refused; for the cache it empties it.
  VekZTccb* other = New4();
  EXPECT_EQ(1, VekZBSText::DisposeRequestFunc(&text, other));
  m_pSection->DisposeTccb(other);
  text.Rasterize(text.GetCacheTccb(), VekZRect(0, 0, 8, 8), VekZMapping2());
  EXPECT_EQ(0, VekZBSText::DisposeRequestFunc(&text, text.GetCacheTccb()));

  // A longer text after a shorter one (compared within the held bytes).
  text.SetText(reinterpret_cast<const unsigned char*>("a much longer text"), 0);
  EXPECT_EQ(18, text.GetTextLength());
  // An empty text is held: one zero byte.
  text.SetText(reinterpret_cast<const unsigned char*>(""), 0);
  EXPECT_TRUE(text.HasText());
  EXPECT_EQ(0, text.GetTextLength());
}

TEST_F(BSTextTest, CopyHasItsOwnCache) {
  CountingText* text = NewText("copy me");
  ASSERT_EQ(0, text->Rasterize(text->GetCacheTccb(), VekZRect(0, 0, 64, 64), VekZMapping2()));
  std::unique_ptr<VekZBSText> copy(static_cast<VekZBSText*>(text->VekZBSText::Dup()));
  ASSERT_NE(nullptr, copy->GetCacheTccb());
  EXPECT_NE(text->GetCacheTccb(), copy->GetCacheTccb());
  EXPECT_EQ(Get(text->GetCacheTccb(), 60, 20), Get(copy->GetCacheTccb(), 60, 20));
  EXPECT_EQ(7, copy->GetTextLength());
  // The section's request reaches the copy for its own buffer.
  EXPECT_EQ(copy.get(), copy->GetCacheTccb()->m_pDisposeUser);
  delete text;
}

// ---- saved form ----

class BSTextSavedTest : public BSTextTest {
 protected:
  // The bytes of one session holding the object's record.
  std::vector<unsigned char> Save(VekZBSText& object) {
    VekZStorageMemoryWrite out;
    VekZFileFormat_Storage file(&out);
    EXPECT_EQ(0, file.OpenForWrite(nullptr));
    EXPECT_EQ(0, file.BeginSession(3, 0));
    EXPECT_EQ(0, object.WriteTo(&file, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(0, file.EndSession());
    file.Close();
    const auto* p = static_cast<const unsigned char*>(out.GetPointer());
    return std::vector<unsigned char>(p, p + out.GetLength());
  }
  int16_t Load(const std::vector<unsigned char>& bytes, VekZBSText& object) {
    VekZStorageMemBrowse view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZFileFormat_Storage file(&view);
    uint32_t kind = 0;
    int16_t st = file.ReadSessionHeader(&kind, nullptr, nullptr);
    if (st) return st;
    return object.ReadFrom(&file, nullptr, nullptr, 0);
  }
  // Offset of the record in the bytes Save gives: the container's header and the session's.
  static size_t RecordAt(const std::vector<unsigned char>& bytes) { return bytes.size() - RecordSize(bytes); }
  static size_t RecordSize(const std::vector<unsigned char>& bytes) {
    // The session's total length sits at the start of its 20-byte header.
    for (size_t at = 0; at + 20 <= bytes.size(); ++at) {
      uint32_t total, one, kind;
      std::memcpy(&total, &bytes[at], 4);
      std::memcpy(&one, &bytes[at + 4], 4);
      std::memcpy(&kind, &bytes[at + 8], 4);
      if (one == 1 && kind == 3 && at + total == bytes.size()) return total - 20;
    }
    return 0;
  }
};

TEST_F(BSTextSavedTest, RecordByteForByte) {
  VekZBSText text(New4());
  text.SetText(reinterpret_cast<const unsigned char*>("Hello"), 0);
  text.SetName("caption");
  const std::vector<unsigned char> bytes = Save(text);
  const size_t at = RecordAt(bytes);
  ASSERT_EQ(16u + 812u + 277u + 6u, RecordSize(bytes));
  const uint32_t head[4] = {1, 16, 16 + 812 + 277, 6};
  EXPECT_EQ(0, std::memcmp(&bytes[at], head, 16));
  EXPECT_EQ(0, std::memcmp(&bytes[at + 16 + 812 + 277], "Hello", 6));

  VekZBSText back(New4());
  ASSERT_EQ(0, Load(bytes, back));
  EXPECT_EQ(5, back.GetTextLength());
  EXPECT_STREQ("caption", back.GetName());
  // The create number is written whatever the flag says.
  back.SetCreateNo(text.GetCreateNo());
  EXPECT_EQ(bytes, Save(back));
}

TEST_F(BSTextSavedTest, WithoutText) {
  VekZBSText empty(New4());
  const std::vector<unsigned char> bytes = Save(empty);
  const size_t at = RecordAt(bytes);
  ASSERT_EQ(16u + 812u + 277u, RecordSize(bytes));
  const uint32_t head[4] = {1, 16, 0, 0};
  EXPECT_EQ(0, std::memcmp(&bytes[at], head, 16));
  // Reading it keeps the reader's text.
  VekZBSText reader(New4());
  reader.SetText(reinterpret_cast<const unsigned char*>("kept"), 0);
  ASSERT_EQ(0, Load(bytes, reader));
  EXPECT_EQ(4, reader.GetTextLength());

  // An empty text is saved as its zero byte.
  VekZBSText zero(New4());
  zero.SetText(reinterpret_cast<const unsigned char*>(""), 0);
  const std::vector<unsigned char> z = Save(zero);
  uint32_t h[4];
  std::memcpy(h, &z[RecordAt(z)], 16);
  EXPECT_GT(h[2], 0u);
  EXPECT_EQ(1u, h[3]);
}

// Damaged records fail with a status and leave the reader exactly as it was.
TEST_F(BSTextSavedTest, HostileRecordsLeaveTheObject) {
  VekZBSText source(New4());
  source.SetText(reinterpret_cast<const unsigned char*>("Hostile"), 0);
  source.SetName("source");
  const std::vector<unsigned char> good = Save(source);
  const size_t at = RecordAt(good);
  struct Case {
    const char* what;
    int field;  // header word changed, -1: cut the bytes
    uint32_t value;
    int16_t status;
  };
  const Case cases[] = {
      {"version 2", 0, 2, -10708},
      {"base offset past the session", 1, 0x7FFFFFF0u, -10708},
      {"base offset inside the header", 1, 4, -10708},
      {"text length past the session", 3, 0x7FFFFFFFu, -10708},
      {"text length of zero", 3, 0, -10708},
      {"text offset past the session", 2, 0xFFFFFFF0u, -10708},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = good;
    std::memcpy(&bad[at + 4 * c.field], &c.value, 4);
    VekZBSText reader(New4());
    reader.SetText(reinterpret_cast<const unsigned char*>("mine"), 0);
    reader.SetName("reader");
    EXPECT_EQ(c.status, Load(bad, reader)) << c.what;
    EXPECT_EQ(4, reader.GetTextLength()) << c.what;
    EXPECT_STREQ("reader", reader.GetName()) << c.what;
  }
  // A text without zero byte within its length ends at that length.
  std::vector<unsigned char> unterminated = good;
  unterminated[unterminated.size() - 1] = 'X';
  VekZBSText reader(New4());
  ASSERT_EQ(0, Load(unterminated, reader));
  unsigned char out[16];
  reader.GetText(out);
  EXPECT_STREQ("HostileX", reinterpret_cast<char*>(out));
}

// ---- rendering ----

TEST_F(BSTextTest, SameRectangleRasterisesOnce) {
  CountingText* text = NewText();
  TextStack stack(nullptr, text);
  ASSERT_EQ(0, text->PrepareRendering(0));
  VekZBSRenderingResult first, second;
  ASSERT_EQ(0, text->Rendering(&first, VekZRect(10, 10, 100, 60), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1u, text->m_Rasterized.size());
  // One tile, grown by 4 pixels.
  EXPECT_EQ(VekZRect(-4, -4, 132, 132), VekZRect(text->m_Rasterized[0]));
  ASSERT_EQ(0, text->Rendering(&second, VekZRect(10, 10, 100, 60), nullptr, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(1u, text->m_Rasterized.size());
  ASSERT_EQ(1, second.GetNum());
  const VekZBSRenderingResultElement* e = second.Get(0);
  EXPECT_EQ(VekZRect(10, 10, 100, 60), VekZRect(e->m_Rect));
  EXPECT_EQ(1, e->m_Num);
  EXPECT_EQ(text->GetCacheTccb(), e->m_pTccb[0]);
  EXPECT_EQ(65536, e->m_Mapping[0].GetFactor16());
  // While the result refers to the cache, nothing takes it away.
  EXPECT_EQ(1, text->InvalidateCache());
  EXPECT_EQ(1, VekZBSText::DisposeRequestFunc(text, text->GetCacheTccb()));
  EXPECT_EQ(1, text->GetCacheRectList().GetCount());
  ASSERT_EQ(0, text->ExitRendering());
  EXPECT_EQ(0, text->InvalidateCache());
}

TEST_F(BSTextTest, HalvesThenWhole) {
  CountingText* text = NewText();
  text->m_Rect = VekZRect(0, 0, 1024, 128);
  TextStack stack(nullptr, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 512, 128), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(512, 0, 1024, 128), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(2u, text->m_Rasterized.size());
  EXPECT_EQ(VekZRect(-4, -4, 516, 132), VekZRect(text->m_Rasterized[0]));
  EXPECT_EQ(VekZRect(508, -4, 1028, 132), VekZRect(text->m_Rasterized[1]));
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 1024, 128), nullptr, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(2u, text->m_Rasterized.size());
  // A piece that straddles a rasterised tile rasterises only the missing tile.
  text->ExitRendering();
  text->m_Rect = VekZRect(0, 0, 1024, 512);
  text->InvalidateCache();
  text->m_Rasterized.clear();
  text->PrepareRendering(0);
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(50, 50, 200, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(2u, text->m_Rasterized.size());
  EXPECT_EQ(VekZRect(124, -4, 260, 132), VekZRect(text->m_Rasterized[1]));
  text->ExitRendering();
}

TEST_F(BSTextTest, CacheAllFirstRendering) {
  CountingText* text = NewText();
  text->m_Rect = VekZRect(0, 0, 600, 300);
  text->SetCacheAllFirstRendering(1);
  TextStack stack(nullptr, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(10, 10, 20, 20), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1u, text->m_Rasterized.size());
  EXPECT_EQ(VekZRect(-4, -4, 604, 304), VekZRect(text->m_Rasterized[0]));
  ASSERT_EQ(1, r.GetNum());
  EXPECT_EQ(VekZRect(0, 0, 600, 300), VekZRect(r.Get(0)->m_Rect));
  // With the cache in place, a later part is taken from it.
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(300, 200, 310, 210), nullptr, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(1u, text->m_Rasterized.size());
  EXPECT_EQ(VekZRect(300, 200, 310, 210), VekZRect(r.Get(1)->m_Rect));
  text->ExitRendering();
}

// The cache factor (output pixels per cache pixel) that the result mapping carries.
TEST_F(BSTextTest, CacheFactorUnderTheLimits) {
  struct Case {
    const char* what;
    VekZRect rect;
    double rf;
    uint8_t display;
    double inv;
  };
  const Case cases[] = {
      {"wide text, ordinary pass", VekZRect(0, 0, 100000, 500), 1.0, 0, 100000.0 / 30000},
      {"small text, ordinary pass: the minimum", VekZRect(0, 0, 200, 20), 1.0, 0, 20.0 / 64},
      {"small text, display pass: no minimum", VekZRect(0, 0, 200, 20), 1.0, 1, 1.0},
      {"wide text at rf 2: the limit divided by rf", VekZRect(0, 0, 100000, 500), 2.0, 0, 200000.0 / 30000},
      {"plain text at rf 2", VekZRect(0, 0, 1000, 500), 2.0, 0, 0.5},
  };
  for (const Case& c : cases) {
    CountingText* text = NewText();
    text->m_Rect = c.rect;
    text->m_bDraw = false;
    if (c.display)
      text->SetDisplayRasterizeResolutionFact(c.rf);
    else
      text->SetRasterizeResolutionFact(c.rf);
    TextStack stack(nullptr, text);
    text->PrepareRendering(c.display);
    VekZBSRenderingResult r;
    ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 64, 16), nullptr, VekZBSBase::kPrecisionAuto)) << c.what;
    ASSERT_EQ(1, r.GetNum()) << c.what;
    EXPECT_NEAR(c.inv, r.Get(0)->m_Mapping[0].GetFactor(), 1e-9) << c.what;
    EXPECT_NEAR(1.0 / c.inv, text->GetCacheMapping().GetFactor(), 1e-9) << c.what;
    text->ExitRendering();
  }
  // 200 x 20 gives a cache of 640 x 64 (less the last pixel that the 16.16 inverse of 3.2
  // loses).
  CountingText* small = NewText();
  small->m_Rect = VekZRect(0, 0, 200, 20);
  TextStack stack(nullptr, small);
  small->PrepareRendering(0);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, small->Rendering(&r, VekZRect(0, 0, 200, 20), nullptr, VekZBSBase::kPrecisionAuto));
  const VekZRect listed(small->GetCacheRectList().Get(0));
  EXPECT_EQ(VekZRect(0, 0, 639, 63), listed);
  EXPECT_DOUBLE_EQ(3.2, small->GetCacheMapping().GetFactor());
  small->ExitRendering();
}

TEST_F(BSTextTest, PassOfTheOtherKindEmptiesTheCache) {
  CountingText* text = NewText();
  TextStack stack(nullptr, text);
  for (uint8_t display : {0, 0, 1, 1, 0}) {
    text->PrepareRendering(display);
    VekZBSRenderingResult r;
    ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
    text->ExitRendering();
  }
  // Rasterised in the first pass, again after each switch.
  EXPECT_EQ(3u, text->m_Rasterized.size());
}

TEST_F(BSTextTest, ScaleChangeWithinAPassDropsTheListedAreas) {
  CountingText* text = NewText();
  TextStack stack(nullptr, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  const VekZMapping2 half(0.5, _VEKZVECTOR2{0, 0});
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 512, 128), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 64, 32), &half, VekZBSBase::kPrecisionAuto));
  // At the new scale, the tiles listed at the first scale hold that scale's pixels: the rest
  // of the text is rasterised again.
  const size_t before = text->m_Rasterized.size();
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 256, 64), &half, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(before + 1, text->m_Rasterized.size());
  EXPECT_EQ(VekZRect(124, -4, 260, 68), VekZRect(text->m_Rasterized.back()));
  text->ExitRendering();
}

TEST_F(BSTextTest, WithoutTextOrHiddenTheObjectsBelowRender) {
  CountingText* text = NewText(nullptr);
  TextStack stack(nullptr, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1, r.GetNum());
  EXPECT_EQ(nullptr, r.Get(0)->m_pTccb[0]);
  text->SetText(reinterpret_cast<const unsigned char*>("x"), 0);
  text->SetDisplay(0);
  VekZBSRenderingResult h;
  ASSERT_EQ(0, text->Rendering(&h, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  EXPECT_EQ(nullptr, h.Get(0)->m_pTccb[0]);
  // A rectangle beside the text is handed on whole.
  text->SetDisplay(1);
  VekZBSRenderingResult beside;
  ASSERT_EQ(0, text->Rendering(&beside, VekZRect(600, 0, 700, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1, beside.GetNum());
  EXPECT_EQ(VekZRect(600, 0, 700, 100), VekZRect(beside.Get(0)->m_Rect));
  EXPECT_EQ(nullptr, beside.Get(0)->m_pTccb[0]);
  EXPECT_TRUE(text->m_Rasterized.empty());
  text->ExitRendering();
}

// An element below that already holds 64 entries is passed on without the text.
TEST_F(BSTextTest, FullElementBelowStaysWithoutTheText) {
  class FullBelow : public VekZBSBase {
   public:
    int16_t Rendering(VekZBSRenderingResult* result, const VekZRect& area, const VekZMapping2*,
                      _RENDERING_PRECISION) const override {
      auto* e = new VekZBSRenderingResultElement;
      e->m_Rect = area;
      e->m_Num = VekZBSRenderingResultElement::kMaxEntries;
      result->InsBottom(e);
      return 0;
    }
  };
  CountingText* text = NewText();
  text->SetAlphaBlend(1);
  TextStack stack(new FullBelow, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 100, 100), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(1, r.GetNum());
  EXPECT_EQ(VekZBSRenderingResultElement::kMaxEntries, r.Get(0)->m_Num);
  EXPECT_EQ(nullptr, r.Get(0)->m_pTccb[VekZBSRenderingResultElement::kMaxEntries - 1]);
  text->ExitRendering();
}

TEST_F(BSTextTest, AlphaBlendOverWhatLiesBelow) {
  CountingText* text = NewText();
  text->SetAlphaBlend(1);
  TextStack stack(new VekZBSBase, text);
  text->PrepareRendering(0);
  VekZBSRenderingResult r;
  // Across the right edge of the text: the text over the part inside, the rest below alone.
  ASSERT_EQ(0, text->Rendering(&r, VekZRect(500, 0, 600, 50), nullptr, VekZBSBase::kPrecisionAuto));
  ASSERT_EQ(2, r.GetNum());
  EXPECT_EQ(VekZRect(500, 0, 512, 50), VekZRect(r.Get(0)->m_Rect));
  ASSERT_EQ(2, r.Get(0)->m_Num);
  EXPECT_EQ(text->GetCacheTccb(), r.Get(0)->m_pTccb[1]);
  EXPECT_EQ(text->GetColorBlend(), r.Get(0)->m_pColorBlend[1]);
  EXPECT_EQ(VekZRect(512, 0, 600, 50), VekZRect(r.Get(1)->m_Rect));
  EXPECT_EQ(1, r.Get(1)->m_Num);
  text->ExitRendering();
}

// CheckDepend over a transparent pixel (the light triangle, alpha 0) and an opaque one (the
// frame, alpha 128), with and without seeing through.
TEST_F(BSTextTest, CheckDependLooksThroughTransparentPixels) {
  struct Case {
    const char* what;
    VekZRect area;
    uint8_t seeThrough;
    bool cached;
    bool reported;
    bool belowGetsWhole;
  };
  const Case cases[] = {
      {"transparent pixel, cached", VekZRect(60, 20, 61, 21), 1, true, false, true},
      {"transparent pixel, probed", VekZRect(60, 20, 61, 21), 1, false, false, true},
      {"opaque pixel, cached", VekZRect(60, 100, 61, 101), 1, true, true, true},
      {"opaque pixel, probed", VekZRect(60, 100, 61, 101), 1, false, true, true},
      {"no see-through", VekZRect(60, 20, 61, 21), 0, true, true, false},
      {"two pixels are never probed", VekZRect(60, 20, 62, 21), 1, true, true, true},
  };
  for (const Case& c : cases) {
    CountingText* text = NewText();
    text->SetAlphaBlend(1);
    auto* below = new RecordingBelow;
    TextStack stack(below, text);
    if (c.cached) {
      text->PrepareRendering(0);
      VekZBSRenderingResult r;
      ASSERT_EQ(0, text->Rendering(&r, VekZRect(0, 0, 512, 128), nullptr, VekZBSBase::kPrecisionAuto));
      text->ExitRendering();
    }
    const size_t rasterized = text->m_Rasterized.size();
    int32_t layers[4] = {-9, -9, -9, -9};
    int32_t count = 0;
    VekZRectList region(c.area);
    ASSERT_EQ(0, text->CheckDepend(layers, &count, &region, c.seeThrough, nullptr, nullptr)) << c.what;
    if (c.reported) {
      ASSERT_EQ(2, count) << c.what;
      EXPECT_EQ(1, layers[0]) << c.what;
      EXPECT_EQ(0, layers[1]) << c.what;
    } else {
      ASSERT_EQ(1, count) << c.what;
      EXPECT_EQ(0, layers[0]) << c.what;
    }
    ASSERT_EQ(1u, below->m_Regions.size()) << c.what;
    EXPECT_EQ(c.belowGetsWhole ? 1 : 0, below->m_Regions[0].GetCount()) << c.what;
    // A cached pixel is read from the cache, not rasterised again.
    if (c.cached && c.seeThrough) {
      EXPECT_EQ(rasterized, text->m_Rasterized.size()) << c.what;
    }
  }
}

TEST_F(BSTextTest, UpdateRegionWithoutAlphaBlend) {
  CountingText* text = NewText();
  TextStack stack(nullptr, text);
  VekZRectList inside(VekZRect(10, 10, 20, 20));
  text->CalcUpdateRect(&inside, nullptr);
  EXPECT_EQ(0, inside.GetCount());
  VekZRectList across(VekZRect(-10, 0, 10, 128));
  text->CalcUpdateRect(&across, nullptr);
  ASSERT_EQ(1, across.GetCount());
  EXPECT_EQ(VekZRect(-10, 0, 0, 128), VekZRect(across.Get(0)));
  text->SetAlphaBlend(1);
  VekZRectList blended(VekZRect(10, 10, 20, 20));
  text->CalcUpdateRect(&blended, nullptr);
  EXPECT_EQ(1, blended.GetCount());
}

}  // namespace
