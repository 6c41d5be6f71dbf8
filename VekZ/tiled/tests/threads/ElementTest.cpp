// Tiled-buffer elements and converters: copy on modify, the converted-rectangle cache, the
// converters (plain copy, 64 to 32 bits through a colour converter), the element record in
// a container file with shared buffers, equality for saving, and damaged records.
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <iterator>
#include <vector>

#include "../TccbFixture.h"
#include "VekZColorConvert.h"
#include "VekZFileFormat.h"
#include "VekZProgress.h"
#include "VekZStatus.h"
#include "VekZTccbConvert.h"
#include "VekZTccbElement.h"
#include "VekZTccbSaveTbl.h"
#include "TestFiles.h"

namespace {

// All four edges must match, so two empty rectangles at different places count as different. Tests
// use it to pin the exact rectangle a converter or cache reports.
bool ElemSameRect(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A copying converter that records the rectangles it is asked for.
class ElemCountingConvert : public VekZTccbConvertBase {
 public:
  // The log is borrowed, so it must outlive the converter and its duplicates, including one held
  // by an element.
  explicit ElemCountingConvert(std::vector<_VEKZRECT>* log) : m_pLog(log) {}
  int16_t ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done) override {
    // Logged before the copy is tried, so a request counts even if the conversion then fails.
    m_pLog->push_back(rect);
    return VekZTccbConvertBase::ConvertTccb(target, src, rect, done);
  }
  // The duplicate writes to the same log. ConvertHolderSplitsOnModify shows that a holder keeps a
  // converter other than the one passed in, so a separate log would miss the element's
  // conversions.
  VekZTccbConvertBase* Dup() const override { return new ElemCountingConvert(m_pLog); }
  std::vector<_VEKZRECT>* m_pLog;
};

// Fixture for elements over buffers of m_pSection. WriteFile and ReadFile put records through a
// real container file, while Bytes, Word, SetWord and PutBytes let a test inspect or alter that
// file between the two.
class ElementTest : public TccbTest {
 protected:
  // A 4-byte buffer with distinct pixels over rect.
  VekZTccb* Picture(const _VEKZRECT& rect, uint32_t seed = 1, int32_t bytesPerPixel = 4) {
    // Eight bytes cover the default pixel of both the 4-byte and the 8-byte buffers.
    const unsigned char fill[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    VekZTccb* t = m_pSection->CreateTccb(bytesPerPixel, fill, 8, -1, 2, "element");
    if (!t) return nullptr;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
      for (int32_t x = rect.left; x < rect.right; ++x) {
        // Multiplying by an odd constant modulo 2^32 maps different keys to different words, and
        // 13 and 257 share no factor, so pixels repeat only for rectangles at least 258 wide and
        // 14 high. The XOR keeps them distinct and makes two seeds differ at each position, which
        // the equality tests need.
        const uint32_t v = (static_cast<uint32_t>(x * 13 + y * 257) * 2654435761u) ^ seed;
        unsigned char px[8];
        std::memcpy(px, &v, 4);
        // The word is stored twice to fill an 8-byte pixel; a 4-byte buffer has its whole value in
        // the first half.
        std::memcpy(px + 4, &v, 4);
        if (t->SetPixel(x, y, px)) return nullptr;
      }
    return t;
  }
  // Row by row from the top, so two lists compare equal only if the pixels match position for
  // position. The rectangle may reach past the valid area, where the default pixel is read.
  static std::vector<uint32_t> Pixels(VekZTccb* t, const _VEKZRECT& r) {
    std::vector<uint32_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) out.push_back(Get(t, x, y));
    return out;
  }
  std::string Path(const char* name) const { return m_Root + "/" + name; }
  std::vector<unsigned char> Bytes(const char* name) const {
    return tavrintest::ReadFileBytes(Path(name));
  }
  void PutBytes(const char* name, const std::vector<unsigned char>& bytes) const {
    tavrintest::WriteFileBytes(Path(name), bytes);
  }
  // File offset of the first record in a file made by WriteFile: the record follows directly after
  // the file header and the one session header.
  static constexpr size_t kS = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;
  // Copies the bytes because the offset need not be aligned for a uint32_t. There is no bounds
  // check, so the caller must make sure that at + 4 lies within the data.
  static uint32_t Word(const std::vector<unsigned char>& b, size_t at) {
    uint32_t w;
    std::memcpy(&w, b.data() + at, 4);
    return w;
  }
  static void SetWord(std::vector<unsigned char>* b, size_t at, uint32_t w) { std::memcpy(b->data() + at, &w, 4); }
  // Writes the elements' records into one kind-1 session with one table.
  int16_t WriteFile(const char* name, const std::vector<VekZTccbElement*>& elements, uint32_t type) {
    // The first failure sticks in st: later elements and EndSession are skipped, but the file is
    // still closed. A caller that expects WriteTo to fail and still wants a finished session must
    // write the file itself.
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    int16_t st = f.OpenForWrite(&spec);
    if (st) return st;
    VekZTccbSaveTbl table;
    st = f.BeginSession(1, 0);
    for (VekZTccbElement* e : elements)
      if (st == 0) st = e->WriteTo(&f, type, nullptr, nullptr, 0, &table, 0, 0);
    if (st == 0) st = f.EndSession();
    f.Close();
    return st;
  }
  // Reads one record after the other into the elements, one table for all.
  std::vector<int16_t> ReadFile(const char* name, const std::vector<VekZTccbElement*>& into,
                                std::vector<VekZTccbElement*>* shared = nullptr, uint8_t deferred = 0) {
    VekZFileFormat f;
    const VekZFileSpecify spec(Path(name).c_str());
    std::vector<int16_t> out;
    // An unreadable file or session header gives an empty list, which differs from a list holding
    // a status. Callers therefore compare the whole list or check its size first.
    if (f.OpenForRead(&spec) || f.ReadSessionHeader(nullptr, nullptr, nullptr)) return out;
    // The table lives across the loop, because a later record can refer to a buffer that an
    // earlier one brought in.
    VekZTccbSaveTbl table;
    for (VekZTccbElement* e : into) {
      VekZTccbElement* s = nullptr;
      // Passing the address of s changes what a back reference does: the reader reports the
      // element it found there instead of giving e a buffer that shares pages.
      out.push_back(e->ReadFrom(&f, 1, -1, 0, nullptr, nullptr, &table, shared ? &s : nullptr, deferred));
      if (shared) shared->push_back(s);
    }
    f.Close();
    return out;
  }
  // An element over an empty buffer of the section, to read into.
  VekZTccbElement* Blank() { return new VekZTccbElement(New4()); }
};

// ---- converters ----

TEST_F(ElementTest, BaseConverterCopiesExactlyTheRectangle) {
  VekZTccb* src = Picture({-20, -10, 60, 50});
  ASSERT_NE(nullptr, src);
  VekZTccbConvertBase base;
  VekZTccb* target = base.CreateTccbTarget(src);
  ASSERT_NE(nullptr, target);
  EXPECT_EQ(src->m_DefaultPage, target->m_DefaultPage);
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(target->GetValidRect()));
  const _VEKZRECT r{-5, 3, 41, 29};
  // Starts as a non-empty rectangle that differs from r, so the check below proves the converter
  // wrote it.
  _VEKZRECT done{1, 1, 1, 1};
  ASSERT_EQ(0, base.ConvertTccb(target, src, r, &done));
  EXPECT_TRUE(ElemSameRect(r, done));
  EXPECT_EQ(Pixels(src, r), Pixels(target, r));
  EXPECT_EQ(Get(src, -6, 3) == Get(target, -6, 3), false);  // just outside stays default
  // A failing copy reports nothing converted.
  VekZTccb* eight = Picture({0, 0, 4, 4}, 1, 8);
  done = r;
  EXPECT_NE(0, base.ConvertTccb(eight, src, r, &done));
  EXPECT_TRUE(ElemSameRect(_VEKZRECT{0, 0, 0, 0}, done));
  EXPECT_EQ(-1, base.WriteTo(nullptr));
  EXPECT_EQ(-1, base.ReadFrom(nullptr));
}

TEST_F(ElementTest, SixtyFourToThirtyTwoBitConverter) {
  VekZTccb* src = Picture({-40, -20, 70, 45}, 5, 8);
  ASSERT_NE(nullptr, src);
  // The 8-byte source has blocks 32 wide and 16 high; the expected rectangles further down depend
  // on this.
  ASSERT_EQ(32, src->m_BlockWidth);
  ASSERT_EQ(16, src->m_BlockHeight);
  // Without a colour converter: opaque black target, every conversion refused.
  VekZTccbConvert64to32 bare;
  VekZTccb* black = bare.CreateTccbTarget(src);
  ASSERT_NE(nullptr, black);
  EXPECT_EQ(4, black->m_BytesPerPixel);
  EXPECT_EQ(0xFF000000u, Get(black, 1000, 1000));
  _VEKZRECT done{7, 7, 7, 7};
  EXPECT_EQ(-1, bare.ConvertTccb(black, src, {0, 0, 10, 10}, &done));
  // Unlike the failing base copy, which empties done, this refusal leaves the caller's rectangle
  // as it was.
  EXPECT_TRUE(ElemSameRect(_VEKZRECT{7, 7, 7, 7}, done));

  VekZColorConvert colour;
  // Maps the 16-bit range 0 to 65535 onto 0 to 255; alpha has its own scale and is set separately.
  ASSERT_EQ(0, colour.SetFrontGammaScale(1.0, 0, 65535, 0, 255));
  ASSERT_EQ(0, colour.SetScaleA(0, 65535, 0, 255));
  VekZTccbConvert64to32 conv;
  ASSERT_EQ(0, conv.SetConvert(&colour));
  // Conversions run through the duplicate, which shows that Dup carries the colour converter
  // along. Without it the calls below would be refused like those of bare.
  std::unique_ptr<VekZTccbConvertBase> copy(conv.Dup());
  ASSERT_NE(nullptr, copy);
  VekZTccb* target = copy->CreateTccbTarget(src);
  ASSERT_NE(nullptr, target);
  _VEKZPIXEL64 def;
  // The point lies far outside the picture, so this reads the source's default pixel. The target's
  // default must be that pixel converted, or unconverted areas would show the wrong colour.
  ASSERT_EQ(0, src->GetPixel(5000, 5000, &def));
  const _VEKZPIXEL32 defWant = colour.ConvertTo32(def);
  uint32_t defWord;
  std::memcpy(&defWord, &defWant, 4);
  EXPECT_EQ(defWord, Get(target, 5000, 5000));
  struct Case {
    // Asking for 3 to 10 gives 0 to 32 in both directions: a 16-high source block would end at 16,
    // but the target's block reaches 32. Negative edges round away from zero, so -40 becomes -64
    // and -1 becomes -32, while an exclusive edge of 0 stays 0.
    _VEKZRECT ask, want;  // want: rounded out to 32-wide blocks and 16- and 32-high blocks
  } cases[] = {
      {{3, 3, 10, 10}, {0, 0, 32, 32}},
      {{-40, -20, 70, 45}, {-64, -32, 96, 64}},
      {{31, 15, 33, 17}, {0, 0, 64, 32}},
      {{-1, -1, 0, 0}, {-32, -32, 0, 0}},
  };
  for (const Case& c : cases) {
    done = {0, 0, 0, 0};
    ASSERT_EQ(0, copy->ConvertTccb(target, src, c.ask, &done));
    EXPECT_TRUE(ElemSameRect(c.want, done)) << done.left << "," << done.top << "," << done.right << "," << done.bottom;
    // Steps of 7 and 5 share no factor with the block sizes, so the samples fall on varying
    // positions within the blocks without testing each pixel.
    for (int32_t y = c.want.top; y < c.want.bottom; y += 7)
      for (int32_t x = c.want.left; x < c.want.right; x += 5) {
        _VEKZPIXEL64 p;
        ASSERT_EQ(0, src->GetPixel(x, y, &p));
        const _VEKZPIXEL32 w = colour.ConvertTo32(p);
        uint32_t word;
        std::memcpy(&word, &w, 4);
        ASSERT_EQ(word, Get(target, x, y)) << x << "," << y;
      }
  }
  // Unsuitable pixel sizes.
  VekZTccb* four = Picture({0, 0, 4, 4});
  // First a source with 4-byte pixels, then a target with 8-byte pixels; the converter accepts
  // neither.
  EXPECT_EQ(-1, conv.ConvertTccb(target, four, {0, 0, 4, 4}, &done));
  EXPECT_EQ(-1, conv.ConvertTccb(src, src, {0, 0, 4, 4}, &done));
}

TEST_F(ElementTest, ConvertHolderSplitsOnModify) {
  VekZTccbConvertBase base;
  auto* h = new VekZTccbConvertElement(&base);
  // The holder works on its own duplicate, so the caller's converter on the stack is not tied to
  // the holder's lifetime.
  EXPECT_NE(&base, h->GetConvertForReference());
  VekZTccbConvertElement* mine = h;
  // With one reference there is nobody to protect: the converter comes back as it is and mine
  // keeps pointing to h.
  EXPECT_EQ(h->GetConvertForReference(), VekZTccbConvertElement::GetConvertForModify(&mine));
  EXPECT_EQ(h, mine);
  VekZTccbConvertElement* other = h->Dup();
  EXPECT_EQ(2, h->GetRefCount());
  // Now h is shared, so mine is redirected to a new holder with a private converter and gives up
  // its reference to h. That is why both counts end at 1, and why mine and other are each deleted
  // once.
  VekZTccbConvertBase* priv = VekZTccbConvertElement::GetConvertForModify(&mine);
  EXPECT_NE(h, mine);
  EXPECT_NE(h->GetConvertForReference(), priv);
  EXPECT_EQ(1, h->GetRefCount());
  EXPECT_EQ(1, mine->GetRefCount());
  EXPECT_EQ(0, VekZTccbConvertElement::Delete(mine));
  EXPECT_EQ(0, VekZTccbConvertElement::Delete(other));
  EXPECT_EQ(-1, VekZTccbConvertElement::Delete(nullptr));
}

// ---- copy on modify ----

TEST_F(ElementTest, SharedElementSplitsOnFirstWrite) {
  const _VEKZRECT r{0, 0, 70, 40};
  VekZTccb* t = Picture(r);
  ASSERT_NE(nullptr, t);
  auto* e = new VekZTccbElement(t);
  VekZTccbElement* holder = e;
  // Sole owner: same buffer, dirty.
  e->SetDirtyFlg(0);
  EXPECT_EQ(t, VekZTccbElement::GetTccbForModify(&holder));
  EXPECT_EQ(e, holder);
  EXPECT_EQ(1, e->GetDirtyFlg());

  std::vector<_VEKZRECT> log;
  ElemCountingConvert counting(&log);
  ASSERT_EQ(0, e->SetTccbConvert(&counting));
  // A null rectangle asks for the whole valid area, which leaves one rectangle in the converted
  // region.
  ASSERT_NE(nullptr, e->GetConvertedTccbForReferece(nullptr));
  ASSERT_EQ(1, e->GetConvertedRegion().GetCount());

  VekZTccbElement* other = e->Dup();
  ASSERT_EQ(2, e->GetRefCount());
  e->SetDirtyFlg(0);
  // This counts the section's buffers, not pages. It is the base for the +2 after the split and
  // the -2 after the last release.
  const int32_t pages = m_pSection->GetTccbNum();
  // The call moves holder to a new element and takes its reference away from e, which stays with
  // other. A caller must go on with the updated holder, since e still stands for the unmodified
  // image.
  VekZTccb* mine = VekZTccbElement::GetTccbForModify(&holder);
  ASSERT_NE(nullptr, mine);
  EXPECT_NE(t, mine);
  EXPECT_NE(e, holder);
  EXPECT_EQ(1, holder->GetRefCount());
  EXPECT_EQ(1, e->GetRefCount());
  EXPECT_EQ(1, holder->GetDirtyFlg());
  EXPECT_EQ(0, e->GetDirtyFlg());
  EXPECT_EQ(t, e->GetTccbForReference());
  // The buffer and the converted buffer are duplicated sharing pages; the converter is shared.
  EXPECT_EQ(pages + 2, m_pSection->GetTccbNum());
  // Equal block handles show that the duplicate costs no pixel copy until one side writes.
  EXPECT_EQ(t->GetBlock(1, 0), mine->GetBlock(1, 0));
  EXPECT_EQ(e->GetTccbConvertForReference(), holder->GetTccbConvertForReference());
  EXPECT_NE(e->GetConvertedTccb(), holder->GetConvertedTccb());
  EXPECT_EQ(1, holder->GetConvertedRegion().GetCount());
  EXPECT_TRUE(ElemSameRect(e->GetConvertedRegion().Get(0), holder->GetConvertedRegion().Get(0)));
  // A write through the new element leaves the old one's pixels alone.
  const std::vector<uint32_t> before = Pixels(t, r);
  // This write has to give mine a page of its own; writing to the shared page would change t as
  // well, which the comparison with before would reveal.
  ASSERT_EQ(0, Put(mine, 5, 5, 0xABCDEF01u));
  EXPECT_EQ(before, Pixels(t, r));
  EXPECT_EQ(0xABCDEF01u, Get(mine, 5, 5));
  // A private converter for the new element splits the conversion holder.
  VekZTccbConvertBase* conv = VekZTccbElement::GetTccbConvertForModify(&holder);
  EXPECT_NE(nullptr, conv);
  EXPECT_NE(e->GetTccbConvertForReference(), conv);

  // Drops the new element with its buffer and its converted buffer, so the count falls from pages
  // + 2 back to pages.
  EXPECT_EQ(0, VekZTccbElement::Delete(holder));
  EXPECT_EQ(pages, m_pSection->GetTccbNum());
  EXPECT_EQ(other, e);
  EXPECT_EQ(0, VekZTccbElement::Delete(e));  // the last sharer: t and its converted buffer go
  EXPECT_EQ(pages - 2, m_pSection->GetTccbNum());
  EXPECT_EQ(-1, VekZTccbElement::Delete(nullptr));
  // No buffer: nothing to modify.
  VekZTccbElement none(nullptr);
  VekZTccbElement* noneHolder = &none;
  EXPECT_EQ(nullptr, VekZTccbElement::GetTccbForModify(&noneHolder));
}

// ---- converted-rectangle cache ----

TEST_F(ElementTest, ConvertedImageIsConvertedOncePerArea) {
  VekZTccb* t = Picture({0, 0, 100, 80});
  ASSERT_NE(nullptr, t);
  VekZTccbElement e(t);
  EXPECT_EQ(t, e.GetConvertedTccbForReferece(nullptr));  // no conversion: the buffer itself
  // The result 1 means that no converted buffer was discarded, which is also the answer when none
  // exists; 0 means it was thrown away.
  EXPECT_EQ(1, e.InvalidateConvertedTccb(nullptr));      // nothing converted yet
  std::vector<_VEKZRECT> log;
  ElemCountingConvert counting(&log);
  e.SetTccbConvert(&counting);
  const _VEKZRECT first{10, 10, 50, 50};
  VekZTccb* c = e.GetConvertedTccbForReferece(&first);
  ASSERT_NE(nullptr, c);
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ(Pixels(t, first), Pixels(c, first));
  // Inside the region: nothing converted.
  const _VEKZRECT inside{20, 20, 30, 30};
  EXPECT_EQ(c, e.GetConvertedTccbForReferece(&inside));
  EXPECT_EQ(1u, log.size());
  // Overlapping: the uncovered pieces only, four around the region's rectangle.
  log.clear();
  const _VEKZRECT around{0, 0, 60, 60};
  EXPECT_EQ(c, e.GetConvertedTccbForReferece(&around));
  EXPECT_EQ(4u, log.size());
  int64_t area = 0;
  // The pieces must not overlap: 60 * 60 less the cached 40 * 40 leaves 2000 pixels, and a pixel
  // converted twice would raise the sum.
  for (const _VEKZRECT& p : log) area += int64_t{p.right - p.left} * (p.bottom - p.top);
  EXPECT_EQ(60 * 60 - 40 * 40, area);
  EXPECT_EQ(Pixels(t, around), Pixels(c, around));
  // Invalidation: outside keeps everything, a part keeps the rest, the whole discards.
  const int32_t n = m_pSection->GetTccbNum();
  const _VEKZRECT outside{200, 200, 210, 210};
  EXPECT_EQ(1, e.InvalidateConvertedTccb(&outside));
  // Removes a corner from the region but keeps the buffer. The next request for the larger area
  // then converts just these 5 by 5 pixels.
  const _VEKZRECT part{0, 0, 5, 5};
  EXPECT_EQ(1, e.InvalidateConvertedTccb(&part));
  log.clear();
  EXPECT_EQ(c, e.GetConvertedTccbForReferece(&around));
  ASSERT_EQ(1u, log.size());
  EXPECT_TRUE(ElemSameRect(part, log[0]));
  // Covers the whole region, so nothing valid is left and the converted buffer goes. The pointer c
  // must not be used after this.
  const _VEKZRECT all{-1000, -1000, 1000, 1000};
  EXPECT_EQ(0, e.InvalidateConvertedTccb(&all));
  EXPECT_EQ(nullptr, e.GetConvertedTccb());
  EXPECT_EQ(n - 1, m_pSection->GetTccbNum());
}

// A request that converts nothing (a rectangle empty in one direction, rounded out by the
// 64-bit converter to nothing) records nothing, so invalidating any area discards the
// converted buffer again.
TEST_F(ElementTest, EmptyConversionRecordsNothing) {
  VekZTccb* t = Picture({0, 0, 40, 40}, 3, 8);
  ASSERT_NE(nullptr, t);
  VekZTccbElement e(t);
  VekZColorConvert colour;
  VekZTccbConvert64to32 conv;
  conv.SetConvert(&colour);
  e.SetTccbConvert(&conv);
  // Ten wide but zero high: rounding out 0 to 0 still gives no rows. The request returns a
  // converted buffer all the same.
  const _VEKZRECT flat{0, 0, 10, 0};
  ASSERT_NE(nullptr, e.GetConvertedTccbForReferece(&flat));
  EXPECT_EQ(0, e.GetConvertedRegion().GetCount());
  const _VEKZRECT some{0, 0, 1, 1};
  // With no rectangle recorded, nothing of the region remains whatever area is named, so the
  // result is 0.
  EXPECT_EQ(0, e.InvalidateConvertedTccb(&some));
  EXPECT_EQ(nullptr, e.GetConvertedTccb());
}

// ---- saved form ----

TEST_F(ElementTest, RecordsRoundTripInEveryEncodeType) {
  // world extends past r on each side, by 13 and 10 at the left and top and 20 and 15 at the right
  // and bottom, so the comparison also covers default pixels around the saved area.
  const _VEKZRECT r{-37, -20, 70, 45}, world{-50, -30, 90, 60};
  for (uint32_t type : {0u, 1u, 3u}) {
    VekZTccb* t = Picture(r, type + 11);
    ASSERT_NE(nullptr, t);
    VekZTccbElement e(t);
    ASSERT_EQ(0, WriteFile("element.vek", {&e}, type)) << type;
    const std::vector<unsigned char> bytes = Bytes("element.vek");
    // The record header is four words: the number 1, the offset from the record's start to the
    // saved form, the size of the whole record, and the size of the saved form. Here the form
    // follows the 16-byte header directly.
    EXPECT_EQ(1u, Word(bytes, kS));
    EXPECT_EQ(16u, Word(bytes, kS + 4));
    EXPECT_EQ(bytes.size() - kS, Word(bytes, kS + 8));
    EXPECT_EQ(bytes.size() - kS - 16, Word(bytes, kS + 12));
    VekZTccbElement* back = Blank();
    // Counted after Blank, so an unchanged number means that the buffer read in took the place of
    // the blank one.
    const int32_t n = m_pSection->GetTccbNum();
    ASSERT_EQ(std::vector<int16_t>{0}, ReadFile("element.vek", {back})) << type;
    EXPECT_EQ(n, m_pSection->GetTccbNum());  // the blank buffer was replaced
    VekZTccb* b = back->GetTccbForReference();
    EXPECT_EQ(Pixels(t, world), Pixels(b, world)) << type;
    EXPECT_TRUE(ElemSameRect(r, b->GetValidRect()));
    EXPECT_EQ(type, back->GetSavedEncoding());
    EXPECT_TRUE(ElemSameRect(r, back->GetSavedArea()));
    // The position is absolute in the file, whereas the offset word in the record is relative to
    // the record.
    EXPECT_EQ(kS + 16, back->GetDataPosition());
    EXPECT_EQ(static_cast<int32_t>(bytes.size() - kS - 16), back->GetStoredSize());
    EXPECT_EQ(0, back->GetDirtyFlg());
    EXPECT_EQ(1, back->IsLoaded());
    // A loaded element counts one progress step per full 4096 stored bytes; 10000 bytes would give
    // 2.
    EXPECT_EQ(back->GetStoredSize() >> 12, back->GetProgressTotalCountForWriteTo());
    EXPECT_EQ(1, back->InvalidateCache());  // read in full: never both on file and loaded
    VekZTccbElement::Delete(back);
  }
}

TEST_F(ElementTest, DeferredReadLeavesTheImageInTheFile) {
  VekZTccb* t = Picture({0, 0, 50, 30});
  VekZTccbElement e(t);
  ASSERT_EQ(0, WriteFile("deferred.vek", {&e}, 1));
  VekZTccbElement* back = Blank();
  VekZTccb* blank = back->GetTccbForReference();
  ASSERT_EQ(std::vector<int16_t>{0}, ReadFile("deferred.vek", {back}, nullptr, 1));
  // The element still holds its blank buffer after a deferred read, so the record was accepted
  // without its pixels being taken in.
  EXPECT_EQ(blank, back->GetTccbForReference());
  EXPECT_EQ(1, back->IsOnFile());
  EXPECT_FALSE(back->IsExistOnMemory());
  // ReadFile has already closed its file here, and the image is not loaded on demand: the call
  // ends with this status.
  EXPECT_EQ(-10006, back->ReadTccbIfNot());
  VekZTccbElement::Delete(back);
}

TEST_F(ElementTest, ElementWithoutBufferAndOtherVersions) {
  VekZTccbElement none(nullptr);
  EXPECT_EQ(0, none.GetProgressTotalCountForWriteTo());
  {
    // Written by hand because WriteTo reports -1 for an element without a buffer although it does
    // put a record out. WriteFile would stop at that status and not end the session.
    VekZFileFormat f;
    const VekZFileSpecify spec(Path("none.vek").c_str());
    ASSERT_EQ(0, f.OpenForWrite(&spec));
    ASSERT_EQ(0, f.BeginSession(1, 0));
    EXPECT_EQ(-1, none.WriteTo(&f, 3, nullptr, nullptr, 0, nullptr, 0, 0));
    ASSERT_EQ(0, f.EndSession());
    f.Close();
  }
  std::vector<unsigned char> bytes = Bytes("none.vek");
  // The record is a bare 16-byte header: the first word is still 1, while offset and both sizes
  // are zero.
  ASSERT_EQ(kS + 16, bytes.size());
  EXPECT_EQ(1u, Word(bytes, kS));
  EXPECT_EQ(0u, Word(bytes, kS + 4) | Word(bytes, kS + 8) | Word(bytes, kS + 12));
  VekZTccbElement* back = Blank();
  VekZTccb* blank = back->GetTccbForReference();
  // A record without an image is no error. The element keeps the buffer it had and counts as
  // dirty, unlike after a real read.
  EXPECT_EQ(std::vector<int16_t>{0}, ReadFile("none.vek", {back}));
  EXPECT_EQ(blank, back->GetTccbForReference());
  EXPECT_EQ(1, back->GetDirtyFlg());
  // Any change to the first word alone is enough for this: with 2 in place of 1 the reader answers
  // with the format error.
  SetWord(&bytes, kS, 2);
  PutBytes("none.vek", bytes);
  EXPECT_EQ(std::vector<int16_t>{VEKZ_ERR_FF_FORMAT}, ReadFile("none.vek", {back}));
  VekZTccbElement::Delete(back);
}

// A record whose offset points before it names a buffer saved earlier in the file: the
// reader finds it through the save table and shares its pages.
TEST_F(ElementTest, RecordsReferringBackShareTheBuffer) {
  VekZTccb* t = Picture({0, 0, 64, 64});
  VekZTccbElement e(t);
  ASSERT_EQ(0, WriteFile("shared.vek", {&e}, 3));
  std::vector<unsigned char> bytes = Bytes("shared.vek");
  const uint32_t length = Word(bytes, kS + 12);
  // Second record right after the first: offset back to the first buffer's saved form.
  const size_t second = bytes.size();
  // The offset counts from the second record to the first saved form. With a form of 1000 bytes
  // the second record starts 1016 after the first, so the offset is 16 - 1016 = -1000, stored as
  // 0xFFFFFC18. The total of 16 covers the header alone, since no pixels follow.
  const uint32_t words[4] = {1, static_cast<uint32_t>(int64_t{16} - int64_t(second - kS)), 16, length};
  bytes.insert(bytes.end(), reinterpret_cast<const unsigned char*>(words),
               reinterpret_cast<const unsigned char*>(words) + 16);
  // The first word of the session header is the session's length. It must grow by the 16 bytes
  // added, or the second record would lie outside the session.
  SetWord(&bytes, VekZFileFormat::kFileHeaderSize, Word(bytes, VekZFileFormat::kFileHeaderSize) + 16);
  PutBytes("shared.vek", bytes);

  VekZTccbElement* a = Blank();
  VekZTccbElement* b = Blank();
  ASSERT_EQ((std::vector<int16_t>{0, 0}), ReadFile("shared.vek", {a, b}));
  VekZTccb* ta = a->GetTccbForReference();
  VekZTccb* tb = b->GetTccbForReference();
  // Two separate buffers with the same block handles: the second element can be modified without
  // touching the first.
  ASSERT_NE(ta, tb);
  for (int32_t by = 0; by < 2; ++by)
    for (int32_t bx = 0; bx < 2; ++bx) EXPECT_EQ(ta->GetBlock(bx, by), tb->GetBlock(bx, by));
  EXPECT_EQ(length, static_cast<uint32_t>(b->GetStoredSize()));
  EXPECT_EQ(0, b->GetDirtyFlg());
  // With the out-parameter the reader hands the element found instead.
  VekZTccbElement* c = Blank();
  VekZTccbElement* d = Blank();
  VekZTccb* dBlank = d->GetTccbForReference();
  std::vector<VekZTccbElement*> shared;
  ASSERT_EQ((std::vector<int16_t>{0, 0}), ReadFile("shared.vek", {c, d}, &shared));
  // The first record carries its own image, so nothing is handed over. The second one yields c,
  // and d is left with its blank buffer.
  EXPECT_EQ(nullptr, shared[0]);
  EXPECT_EQ(c, shared[1]);
  EXPECT_EQ(dBlank, d->GetTccbForReference());
  for (VekZTccbElement* x : {a, b, c, d}) VekZTccbElement::Delete(x);
}

// Damaged records end with an error status and leave no buffer behind.
TEST_F(ElementTest, DamagedRecordsAreRefused) {
  VekZTccb* t = Picture({0, 0, 40, 40});
  VekZTccbElement e(t);
  ASSERT_EQ(0, WriteFile("good.vek", {&e}, 1));
  const std::vector<unsigned char> good = Bytes("good.vek");
  // Each case either replaces one word of a good file or, if cut is not zero, shortens the file;
  // at and word are then ignored.
  struct Case {
    const char* what;
    size_t at;
    uint32_t word;
    size_t cut;  // non-zero: the file ends there
  } cases[] = {
      {"offset past the session", kS + 4, 0x00100000u, 0},
      {"offset before the file", kS + 4, 0x80000000u, 0},
      {"offset into the record header", kS + 4, 4, 0},
      {"total past the session", kS + 8, 0x7FFFFFF0u, 0},
      {"saved form cut short", 0, 0, good.size() - 40},
      {"header cut short", 0, 0, kS + 10},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = good;
    if (c.cut) {
      bad.resize(c.cut);  // the session ends there too
      // The length runs from the start of the session header, so the file header is subtracted.
      // With it adjusted, the damage lies in the record and not in a session longer than the file.
      SetWord(&bad, VekZFileFormat::kFileHeaderSize, static_cast<uint32_t>(c.cut - VekZFileFormat::kFileHeaderSize));
    } else
      SetWord(&bad, c.at, c.word);
    PutBytes("bad.vek", bad);
    VekZTccbElement* back = Blank();
    // Taken after Blank, so a buffer created during the failed read and not released again would
    // show as a higher count.
    const int32_t n = m_pSection->GetTccbNum();
    const std::vector<int16_t> st = ReadFile("bad.vek", {back});
    ASSERT_EQ(1u, st.size()) << c.what;
    EXPECT_NE(0, st[0]) << c.what;
    EXPECT_EQ(n, m_pSection->GetTccbNum()) << c.what;
    VekZTccbElement::Delete(back);
  }
}

TEST_F(ElementTest, EqualImagesAreJudgedEqualAfterMerging) {
  const _VEKZRECT r{-10, 0, 70, 50};
  // a and b get the same pixels but pages of their own, while the other seed makes c differ at
  // each pixel.
  VekZTccbElement a(Picture(r, 9)), b(Picture(r, 9)), c(Picture(r, 10));
  EXPECT_EQ(1, VekZTccbElement::OptimizeAndJudgeEqual(&a, &a, 0, nullptr));
  EXPECT_EQ(0, VekZTccbElement::OptimizeAndJudgeEqual(&a, nullptr, 0, nullptr));
  EXPECT_NE(a.GetTccbForReference()->GetBlock(0, 0), b.GetTccbForReference()->GetBlock(0, 0));
  EXPECT_EQ(1, VekZTccbElement::OptimizeAndJudgeEqual(&a, &b, 0, nullptr));
  // Judging also changes the elements: pages of equal content are merged, so the handles that
  // differed before the call are now the same.
  EXPECT_EQ(a.GetTccbForReference()->GetBlock(0, 0), b.GetTccbForReference()->GetBlock(0, 0));
  EXPECT_EQ(0, VekZTccbElement::OptimizeAndJudgeEqual(&a, &c, 0, nullptr));
  // Empty images: equal exactly when their default pages are one page (pages of equal
  // content are merged first).
  const uint32_t grey = 0x80808080u;
  VekZTccb* empty = New4();
  // f is a duplicate and shares the default page of d, while g has a default pixel of its own.
  VekZTccbElement d(empty), f(empty->DupTccb(-1, 0, nullptr)), g(New4(&grey, 4));
  EXPECT_EQ(1, VekZTccbElement::OptimizeAndJudgeEqual(&d, &f, 0, nullptr));
  EXPECT_EQ(0, VekZTccbElement::OptimizeAndJudgeEqual(&d, &g, 0, nullptr));
  // An empty image still counts one step. An image built in memory counts its rows, 50 for a, and
  // not its stored size as a loaded one does.
  EXPECT_EQ(1, d.GetProgressTotalCountForWriteTo());
  EXPECT_EQ(r.bottom - r.top, a.GetProgressTotalCountForWriteTo());
}

// Buffers of two sections: their stores number pages alike, so equal handles must not make
// two different images equal (one of them would not be saved).
TEST_F(ElementTest, BuffersOfTwoSectionsAreNeverEqual) {
  VekZMemVirtual* store = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Other.tmp").c_str()), nullptr, 64, 1024);
  ASSERT_NE(nullptr, store);
  auto* other = new VekZTccbSection(store);
  const _VEKZRECT r{0, 0, 40, 40};
  VekZTccbSection* mine = m_pSection;
  VekZTccb* ta = Picture(r, 1);
  // Picture creates its buffers in m_pSection, so the member is switched for one call. It is put
  // back before the assertion, which could leave the test early.
  m_pSection = other;
  VekZTccb* tb = Picture(r, 2);
  m_pSection = mine;
  ASSERT_TRUE(ta && tb);
  ASSERT_EQ(ta->m_DefaultPage, tb->m_DefaultPage);  // the same numbers in two stores
  ASSERT_EQ(ta->GetBlock(0, 0), tb->GetBlock(0, 0));
  {
    VekZTccbElement a(ta), b(tb);
    EXPECT_EQ(0, VekZTccbElement::OptimizeAndJudgeEqual(&a, &b, 0, nullptr));
    EXPECT_NE(Get(ta, 3, 3), Get(tb, 3, 3));
  }
  // The section works on the store, so it goes first and the store is disposed of after it.
  delete other;
  m_Manager.Dispose(store);
}

TEST_F(ElementTest, FileNamesAndCopies) {
  struct Case {
    const char* path;
    // Just a trailing ".tmp" in lower case is cut off; other names come back unchanged, and ".tmp"
    // alone leaves an empty string.
    const char* want;
  } cases[] = {{"/a/b.tmp", "/a/b"}, {".tmp", ""}, {"a.t", "a.t"}, {"/a/b.TMP", "/a/b.TMP"}, {"/a/b.vek", "/a/b.vek"}};
  for (const Case& c : cases)
    EXPECT_STREQ(c.want, static_cast<const char*>(VekZTccbElement::MakeTempFileToSaveFile(c.path))) << c.path;
  EXPECT_STREQ("", static_cast<const char*>(VekZTccbElement::MakeTempFileToSaveFile(nullptr)));

  std::vector<unsigned char> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  PutBytes("image.bin", data);
  const std::string image = Path("image.bin");
  VekZDateTime when;
  ASSERT_EQ(0, when.SetFileLastModifiedDateTime(image.c_str()));
  VekZDateTime other;
  // A time 100 units earlier than the file's own, so a copy that demands it must be refused.
  other.SetValue(when.GetValue() - 100);
  // Left without a value, it places no demand on the file's time, as the second copy shows.
  VekZDateTime any;
  VekZFileFormat f;
  const VekZFileSpecify spec(Path("copy.vek").c_str());
  ASSERT_EQ(0, f.OpenForWrite(&spec));
  ASSERT_EQ(0, f.BeginSession(1, 0));
  EXPECT_EQ(0, VekZTccbElement::CopyImageFile(image.c_str(), 3, 66000, &f, when));
  EXPECT_EQ(0, VekZTccbElement::CopyImageFile(image.c_str(), 0, 10, &f, any));
  EXPECT_EQ(-1, VekZTccbElement::CopyImageFile(image.c_str(), 0, 10, &f, other));
  // 69990 + 20 is 10 bytes past the end of the 70000-byte file, so the range is refused.
  EXPECT_EQ(-1, VekZTccbElement::CopyImageFile(image.c_str(), 69990, 20, &f, any));
  EXPECT_EQ(-1, VekZTccbElement::CopyImageFile(Path("missing").c_str(), 0, 10, &f, any));
  ASSERT_EQ(0, f.EndSession());
  f.Close();
  const std::vector<unsigned char> copied = Bytes("copy.vek");
  // A lower bound, because just the two successful copies are checked: 66000 bytes followed
  // directly by 10 more.
  ASSERT_GE(copied.size(), kS + 66010);
  EXPECT_TRUE(std::equal(data.begin() + 3, data.begin() + 66003, copied.begin() + kS));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 10, copied.begin() + kS + 66000));
}

}  // namespace

namespace {

// Saving an element takes the section's lock before its buffer's, as every path that holds
// a buffer's lock while it calls the section does: a thread duplicating the same buffer
// meanwhile (section, then buffer) never waits for it the other way round.
TEST_F(ElementTest, SavingWhileTheSectionDuplicatesKeepsOneLockOrder) {
  VekZTccb* t = Picture({0, 0, 64, 64});
  VekZTccbElement e(t);
  std::atomic<bool> stop{false};
  std::atomic<int32_t> dups{0};
  // The lambdas use t, e and the counters by reference, so both threads must have ended before
  // this function returns.
  std::thread other([&] {
    while (!stop.load()) {
      VekZTccb* d = m_pSection->DupTccb(t, -1, 0, nullptr);
      if (d) d->DisposeMySelf();
      dups.fetch_add(1);
    }
  });
  auto saving = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200; ++i)
      if (WriteFile("locks.vek", {&e}, 3) != 0) return false;
    return true;
  });
  // A deadlock would block a plain get() for good; the time limit turns it into a reportable
  // failure.
  const bool finished = saving.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  stop = true;
  if (!finished) {
    ADD_FAILURE() << "saving and duplicating wait for each other";
    // Returning would not help: the future of std::async waits for its task when destroyed, and
    // destroying a thread that was not joined ends the program through std::terminate.
    std::_Exit(1);  // the threads cannot be joined
  }
  other.join();
  EXPECT_TRUE(saving.get());
  // Without at least one duplication the two lock paths would not have run side by side, and the
  // result would prove nothing.
  EXPECT_GT(dups.load(), 0);
}

}  // namespace
