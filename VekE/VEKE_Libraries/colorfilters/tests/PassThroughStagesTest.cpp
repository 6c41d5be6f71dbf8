// The pass-through stages: Nop through the row window, the full-size valid rectangle and the
// served image rectangle; and the neighbourhood base's spans and thread split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterFullSize.h"
#include "VekEISFilterImageRect.h"
#include "VekEISFilterNop.h"
#include "VekERegion.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// Every pixel format with a known size.
const PF kPassFormats[] = {
    VekEImageTypeDefine::PF_16,      VekEImageTypeDefine::PF_BAYER,   VekEImageTypeDefine::PF_24,
    VekEImageTypeDefine::PF_32,      VekEImageTypeDefine::PF_BAYER_SR, VekEImageTypeDefine::PF_48,
    VekEImageTypeDefine::PF_50,      VekEImageTypeDefine::PF_54,      VekEImageTypeDefine::PF_64,
    VekEImageTypeDefine::PF_LAB,     VekEImageTypeDefine::PF_LUV,     VekEImageTypeDefine::PF_BV10P,
    VekEImageTypeDefine::PF_BV15P,   VekEImageTypeDefine::PF_BV16P,   VekEImageTypeDefine::PF_BV16SRP,
    VekEImageTypeDefine::PF_BV1X,    VekEImageTypeDefine::PF_BV1XSR,  VekEImageTypeDefine::PF_CNRP,
    VekEImageTypeDefine::PF_CNRH,    VekEImageTypeDefine::PF_CNR2P,   VekEImageTypeDefine::PF_CNR2SRP,
    VekEImageTypeDefine::PF_CNR2H,   VekEImageTypeDefine::PF_CNR2SRH,
};

// A memory source with a valid rectangle of its own and a cache key.
class KeyedSourceForPassTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  VekZRect GetImageValidRect() const override { return m_Valid.IsEmpty() ? m_Rect : m_Valid; }
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key != nullptr) key->SetINT32(0x5151);
    if (rectKey != nullptr && !rectKey->IsZero()) rectKey->SetINT32(0x2727);
    // As a stage with a reach of one pixel would.
    if (rect != nullptr && !rect->IsEmpty()) *rect = VekZRect(rect->left - 1, rect->top - 1, rect->right + 1, rect->bottom + 1);
    return 0;
  }
  VekZRect m_Valid;
};

// The source's pixels of rect, row by row.
std::vector<unsigned char> PassSourcePixels(const MemorySourceForTests& src, const VekZRect& rect) {
  const int32_t bytes = src.GetPixelBytes();
  std::vector<unsigned char> out;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const unsigned char* p = src.PixelAt(x, y);
      out.insert(out.end(), p, p + bytes);
    }
  return out;
}

// Opens, reads and closes rect (null: the stage's default), every line into one array.
int16_t PassReadAll(VekEImageServer* stage, const _VEKZRECT* rect, const VekZRect& shape, std::vector<unsigned char>* out) {
  return ServerEnvForTests::ReadLines(stage, rect, static_cast<int32_t>(shape.Width()),
                                      static_cast<int32_t>(shape.Height()), out);
}

class PassThroughFormats : public ::testing::TestWithParam<PF> {};

TEST_P(PassThroughFormats, EveryStageHandsOnTheSourceBytes) {
  const VekZRect image(3, 5, 3 + 13, 5 + 9);
  KeyedSourceForPassTests src(image, GetParam());
  src.FillPattern(static_cast<uint32_t>(GetParam()));
  ASSERT_GT(src.GetPixelBytes(), 0);

  VekEISFilterNop nop;
  VekEISFilterFullSize full;
  VekEISFilterImageRect rect;
  VekEImageServerFilter* stages[] = {&nop, &full, &rect};
  for (VekEImageServerFilter* stage : stages) {
    SCOPED_TRACE(stage->GetObjectType());
    ASSERT_EQ(0, stage->SetSrc(&src));
    EXPECT_EQ(GetParam(), stage->GetPixelFormat());
    EXPECT_EQ(src.GetPixelBytes(), stage->GetPixelBytes());
    std::vector<unsigned char> got;
    ASSERT_EQ(0, PassReadAll(stage, nullptr, image, &got));
    EXPECT_EQ(PassSourcePixels(src, image), got);
    // A part of the image, away from its edges and touching them.
    for (const VekZRect part : {VekZRect(6, 7, 11, 10), VekZRect(3, 5, 5, 14), VekZRect(14, 12, 16, 14)}) {
      ASSERT_EQ(0, PassReadAll(stage, &part, part, &got));
      EXPECT_EQ(PassSourcePixels(src, part), got) << part.left << "," << part.top;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, PassThroughFormats, ::testing::ValuesIn(kPassFormats));

TEST(PassThroughStages, DescriptionsAndKeys) {
  KeyedSourceForPassTests src(VekZRect(0, 0, 40, 30), VekEImageTypeDefine::PF_48);
  src.m_Valid = VekZRect(4, 2, 36, 28);
  src.m_Max = {4095, 4095, 4095, 65535};

  VekEISFilterNop nop;
  VekEISFilterFullSize full;
  VekEISFilterImageRect rect;
  EXPECT_EQ(3615, nop.GetObjectType());
  EXPECT_EQ(3610, full.GetObjectType());
  EXPECT_EQ(3620, rect.GetObjectType());
  ASSERT_EQ(0, nop.SetSrc(&src));
  ASSERT_EQ(0, full.SetSrc(&src));
  ASSERT_EQ(0, rect.SetSrc(&src));

  // Full size: the whole image is valid.
  EXPECT_EQ(VekZRect(0, 0, 40, 30), full.GetImageRect());
  EXPECT_EQ(VekZRect(0, 0, 40, 30), full.GetImageValidRect());
  EXPECT_EQ(4095, full.GetPixelMaxValue().g);

  // Image rectangle: none, zero width, zero height give the source's; a rectangle inside is
  // served while the valid rectangle stays the source's.
  EXPECT_EQ(VekZRect(0, 0, 40, 30), rect.GetImageRect());
  const _VEKZRECT flat{5, 5, 5, 20}, low{5, 5, 20, 5};
  for (const _VEKZRECT& r : {flat, low}) {
    EXPECT_EQ(0, rect.SetImageRect(&r));
    EXPECT_EQ(VekZRect(0, 0, 40, 30), rect.GetImageRect());
  }
  const _VEKZRECT inside{8, 6, 30, 21};
  EXPECT_EQ(0, rect.SetImageRect(&inside));
  EXPECT_EQ(VekZRect(inside), rect.GetImageRect());
  EXPECT_EQ(VekZRect(4, 2, 36, 28), rect.GetImageValidRect());
  EXPECT_EQ(0, rect.SetImageRect(nullptr));
  EXPECT_EQ(VekZRect(0, 0, 40, 30), rect.GetImageRect());

  // Keys: Nop and the image rectangle are the source's; full size is not cacheable.
  VekZCacheManKey srcKey, srcRectKey(9);
  VekZRect srcRect(0, 0, 10, 10);
  ASSERT_EQ(0, src.GetCacheManKey(&srcKey, &srcRectKey, &srcRect));
  for (VekEImageServerFilter* stage : {static_cast<VekEImageServerFilter*>(&nop), static_cast<VekEImageServerFilter*>(&rect)}) {
    VekZCacheManKey key, rectKey(9);
    VekZRect keyRect(0, 0, 10, 10);
    EXPECT_EQ(0, stage->GetCacheManKey(&key, &rectKey, &keyRect));
    EXPECT_EQ(srcKey, key);
    EXPECT_EQ(srcRectKey, rectKey);
    // The source's growth of the changed rectangle is handed on as it is.
    EXPECT_EQ(srcRect, static_cast<const _VEKZRECT&>(keyRect));
  }
  VekZCacheManKey key;
  EXPECT_EQ(-1, full.GetCacheManKey(&key, nullptr, nullptr));

  // Without a source the reads fail with the base's -1.
  VekEISFilterNop lone;
  EXPECT_EQ(-1, lone.OpenSequentialRead(nullptr, nullptr));
  VekZCacheManKey loneKey;
  EXPECT_EQ(-1, lone.GetCacheManKey(&loneKey, nullptr, nullptr));
}

TEST(PassThroughStages, ImageRectangleLinesAreTheSourcesPixelsAtTheSameCoordinates) {
  MemorySourceForTests src(VekZRect(0, 0, 20, 12), VekEImageTypeDefine::PF_32);
  src.FillPattern(7);
  VekEISFilterImageRect stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  const _VEKZRECT served{4, 3, 15, 10};
  stage.SetImageRect(&served);
  // The default read is the source's valid rectangle; an explicit read of the served one
  // gives the source's pixels there.
  std::vector<unsigned char> got;
  ASSERT_EQ(0, PassReadAll(&stage, &served, VekZRect(served), &got));
  EXPECT_EQ(PassSourcePixels(src, VekZRect(served)), got);
  // Columns beyond the source stay as the caller's line held them.
  const _VEKZRECT wider{15, 3, 24, 4};
  std::vector<unsigned char> line(9 * 4, 0xEE);
  ASSERT_EQ(0, stage.OpenSequentialRead(&wider, nullptr));
  ASSERT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(0, std::memcmp(line.data(), src.PixelAt(15, 3), 5 * 4));
  for (size_t i = 5 * 4; i < line.size(); ++i) EXPECT_EQ(0xEE, line[i]) << i;
}

TEST(PassThroughStages, NopSkipsLinesWithoutABuffer) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 6), VekEImageTypeDefine::PF_48);
  src.FillPattern(3);
  VekEISFilterNop nop;
  ASSERT_EQ(0, nop.SetSrc(&src));
  ASSERT_EQ(0, nop.OpenSequentialRead(nullptr, nullptr));
  std::vector<unsigned char> line(8 * 6);
  EXPECT_EQ(0, nop.GetLine(nullptr));
  EXPECT_EQ(0, nop.GetLine(nullptr));
  ASSERT_EQ(0, nop.GetLine(line.data()));
  EXPECT_EQ(0, std::memcmp(line.data(), src.PixelAt(0, 2), line.size()));
  EXPECT_EQ(0, nop.CloseSequentialRead());
}

// A read of the source's whole valid rectangle passes each line straight from the source,
// which is read over that rectangle alone; other reads go through the window, which reads the
// source over the rectangle widened by one within the image; with the switch off every read
// does. The lines the reader gets, lines skipped on the way, and a source failing part way
// (the same status; the window, a line ahead, fails one line sooner) are the same either way.
TEST(PassThroughStages, NopPassesAWholeReadStraightFromItsSource) {
  struct Case {
    VekZRect valid;  // empty: the image
    bool whole;      // the read is of the valid rectangle (else the part below)
    int32_t failAt;  // the source's failing row, or none
    bool skips;      // every third line skipped
    bool passes;     // the switch on reads the source over the read's rectangle
  };
  const VekZRect image(0, 0, 40, 30);
  const VekZRect part(10, 6, 30, 20);
  const Case cases[] = {
      {VekZRect(4, 2, 36, 28), true, INT32_MIN, false, true}, {VekZRect(), true, INT32_MIN, false, true},
      {VekZRect(4, 2, 36, 28), true, INT32_MIN, true, true},  {VekZRect(4, 2, 36, 28), true, 11, false, true},
      {VekZRect(4, 2, 36, 28), true, 2, false, true},         {VekZRect(4, 2, 36, 28), false, INT32_MIN, false, false},
      {VekZRect(0, 0, 40, 1), true, INT32_MIN, false, false},
  };
  struct Restore {
    ~Restore() { VekEISFilterNop::s_bWholeReadsPassThrough = true; }
  } restore;
  for (const PF format : {VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_48}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << " valid " << c.valid.left << "," << c.valid.top << " "
                                      << c.valid.right << "," << c.valid.bottom << (c.whole ? " whole" : " part")
                                      << " failing at " << c.failAt << (c.skips ? " skipping" : ""));
      struct Read {
        std::vector<unsigned char> lines;
        int32_t given = 0;
        int16_t status = 0;
        VekZRect opened;
      } reads[2];
      for (const int on : {0, 1}) {
        VekEISFilterNop::s_bWholeReadsPassThrough = on != 0;
        KeyedSourceForPassTests src(image, format);
        src.FillPattern(static_cast<uint32_t>(format) + 5);
        src.m_Valid = c.valid;
        src.m_FailAt = c.failAt;
        VekEISFilterNop nop;
        ASSERT_EQ(0, nop.SetSrc(&src));
        const VekZRect read = c.whole ? src.GetImageValidRect() : part;
        const _VEKZRECT asked = read;
        const size_t lineBytes = static_cast<size_t>(read.Width()) * src.GetPixelBytes();
        Read& r = reads[on];
        ASSERT_EQ(0, nop.OpenSequentialRead(c.whole ? nullptr : &asked, nullptr));
        r.opened = src.m_LastOpen;
        std::vector<unsigned char> line(lineBytes);
        for (int32_t y = 0; y < read.Height(); ++y) {
          const bool skip = c.skips && y % 3 == 1;
          std::fill(line.begin(), line.end(), 0xA5);
          r.status = nop.GetLine(skip ? nullptr : line.data());
          if (r.status != 0) break;
          ++r.given;
          if (skip) continue;
          EXPECT_EQ(PassSourcePixels(src, VekZRect(read.left, read.top + y, read.right, read.top + y + 1)), line)
              << "row " << y;
          r.lines.insert(r.lines.end(), line.begin(), line.end());
        }
        const int16_t closed = nop.CloseSequentialRead();
        if (r.status == 0) {
          EXPECT_EQ(0, closed);
        }
        EXPECT_EQ(1, src.m_Opens);
        EXPECT_EQ(1, src.m_Closes);
        // The window reads the rectangle widened by one, within the image.
        const VekZRect widened(std::max(image.left, read.left - 1), std::max(image.top, read.top - 1),
                               std::min(image.right, read.right + 1), std::min(image.bottom, read.bottom + 1));
        EXPECT_EQ(on != 0 && c.passes ? read : widened, r.opened);
        if (c.failAt == INT32_MIN) {
          EXPECT_EQ(0, r.status);
          EXPECT_EQ(read.Height(), r.given);
        } else {
          EXPECT_EQ(-7, r.status);
        }
      }
      EXPECT_EQ(reads[0].status, reads[1].status);
      const size_t common = std::min(reads[0].lines.size(), reads[1].lines.size());
      EXPECT_TRUE(std::equal(reads[0].lines.begin(), reads[0].lines.begin() + static_cast<std::ptrdiff_t>(common),
                             reads[1].lines.begin()));
      if (c.failAt == INT32_MIN) {
        EXPECT_EQ(reads[0].lines, reads[1].lines);
      } else {
        EXPECT_LE(reads[1].given - reads[0].given, c.passes ? 1 : 0);
      }
    }
  }
}

// Inside an access region the region's pixels are copied (the copy keeps the frame's whole
// rows; what lies beside the region is not read from the source and is left undefined).
TEST(PassThroughStages, NopCopiesTheRegionsPixels) {
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  MemorySourceForTests src(VekZRect(0, 0, 20, 10), VekEImageTypeDefine::PF_16);
  src.FillPattern(11);
  VekEISFilterNop nop;
  ASSERT_EQ(0, nop.SetSrc(&src));
  VekZPolygon2 square;
  for (const auto& p : {std::pair<double, double>{5.0, 2.0}, {12.0, 2.0}, {12.0, 7.0}, {5.0, 7.0}})
    square.InsBottom({p.first, p.second});
  VekERegion region(square);
  ASSERT_EQ(0, nop.SetAccessRegion(&region));

  ASSERT_EQ(0, nop.OpenSequentialRead(nullptr, nullptr));
  for (int32_t y = 0; y < 10; ++y) {
    std::vector<uint16_t> line(20, 0xABCD);
    ASSERT_EQ(0, nop.GetLine(line.data()));
    int32_t spans[8];
    const int32_t n = nop.CalcAccessRegionCrossPoint(y, spans, 8, nullptr);
    for (int32_t i = 0; i + 1 < n; i += 2)
      for (int32_t x = spans[i]; x <= spans[i + 1]; ++x) {
        uint16_t want = 0;
        std::memcpy(&want, src.PixelAt(x, y), 2);
        EXPECT_EQ(want, line[x]) << x << "," << y;
      }
  }
  EXPECT_EQ(0, nop.CloseSequentialRead());
  nop.SetAccessRegion(nullptr);
  VekZGlobalFlags::m_bSupportVekERegion = 0;
}

// A neighbourhood stage of thread ability 2: the vertical sum of three rows, split over the
// calling thread and the worker.
class SumStageForPassTests : public VekEISFilterNxNBase {
 public:
  ~SumStageForPassTests() override { EndOneShotThread(); }
  int32_t GetObjectType() const override { return 3997; }
  int32_t GetMaxThreadAbility() const override { return 2; }
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override {
    *marginX = 1;
    *marginY = 1;
    ++m_Starts;
    return m_StartStatus;
  }
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32*, int32_t flag,
                        int32_t threads) override {
    uint16_t* out = static_cast<uint16_t*>(dst);
    const uint16_t* up = reinterpret_cast<const uint16_t*>(rows[-1]);
    const uint16_t* mid = reinterpret_cast<const uint16_t*>(rows[0]);
    const uint16_t* down = reinterpret_cast<const uint16_t*>(rows[1]);
    m_Calls[flag != 0 ? 1 : 0].fetch_add(1);
    ForEachItem(flag, threads, [&](int32_t i) {
      out[i] = static_cast<uint16_t>(up[i] + mid[i] + down[i] + mid[i - 1] + mid[i + 1]);
    });
    return 0;
  }
  int16_t EndFiltering() override {
    ++m_Ends;
    return 0;
  }
  int16_t m_StartStatus = 0;
  int32_t m_Starts = 0, m_Ends = 0;
  std::atomic<int32_t> m_Calls[2] = {0, 0};
};

TEST(NeighbourhoodBase, TwoThreadsGiveTheLinesOfOne) {
  MemorySourceForTests src(VekZRect(0, 0, 61, 17), VekEImageTypeDefine::PF_16);
  src.FillPattern(5);
  std::vector<unsigned char> one, two;
  for (int32_t threads : {1, 2}) {
    SumStageForPassTests stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    int32_t used = 0;
    stage.SetUseThreadNum(threads, &used);
    ASSERT_EQ(threads, used);
    ASSERT_EQ(0, PassReadAll(&stage, nullptr, VekZRect(0, 0, 61, 17), threads == 1 ? &one : &two));
    EXPECT_EQ(1, stage.m_Starts);
    EXPECT_EQ(1, stage.m_Ends);
    EXPECT_EQ(17, stage.m_Calls[0].load());
    EXPECT_EQ(threads == 2 ? 17 : 0, stage.m_Calls[1].load());
  }
  EXPECT_EQ(one, two);
}

TEST(NeighbourhoodBase, AFailingStartFailsTheOpen) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 8), VekEImageTypeDefine::PF_16);
  SumStageForPassTests stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  stage.m_StartStatus = -5;
  EXPECT_EQ(-5, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, src.m_Opens);
  EXPECT_EQ(0, stage.m_Ends);
  stage.m_StartStatus = 0;
  EXPECT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(1, stage.m_Ends);

  // A window the source cannot give (an image without pixels) fails the open; the stage is not
  // asked to end a read that never began (its next open starts it again).
  MemorySourceForTests thin(VekZRect(0, 0, 0, 8), VekEImageTypeDefine::PF_16);
  SumStageForPassTests other;
  ASSERT_EQ(0, other.SetSrc(&thin));
  EXPECT_EQ(-1, other.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(1, other.m_Starts);
  EXPECT_EQ(0, other.m_Ends);
}

// A block read of the Nop through its window takes each row in place from the window: the
// stored pixels, the status, the rectangle stored and the source's lines are those of the rows
// copied out through GetLine. A block read of the whole image passing the source's lines
// through (the switch on) stores the same.
class NopBlockRead : public ServerEnvForTests {
 public:
  struct Outcome {
    int16_t status = 0;
    VekZRect stored;
    std::vector<unsigned char> pixels;
    int32_t lines = 0, opens = 0, closes = 0;
    bool inPlace = false;
  };
  static Outcome Read(MemorySourceForTests* src, const VekZRect& rect, uint8_t handOut, bool passes = false) {
    const uint8_t saved = VekEISFilterNxNBase::s_bHandOutRows;
    VekEISFilterNxNBase::s_bHandOutRows = handOut;
    VekEISFilterNop::s_bWholeReadsPassThrough = passes;
    src->m_Lines = src->m_Opens = src->m_Closes = 0;
    VekEISFilterNop nop;
    Outcome o;
    if (nop.SetSrc(src) != 0) return o;
    // What the read decides, seen through a read of its own.
    if (nop.OpenSequentialRead(&rect, nullptr) == 0) {
      o.inPlace = nop.HandsOutRows();
      nop.CloseSequentialRead();
    }
    src->m_Lines = src->m_Opens = src->m_Closes = 0;
    _VEKZRECT out{0, 0, 0, 0};
    o.status = nop.OpenTccbRead(&rect, nullptr, &out);
    o.stored = out;
    if (nop.GetTccb() != nullptr && !o.stored.IsEmpty()) o.pixels = ReadTccb(nop.GetTccb(), o.stored);
    nop.CloseTccbRead();
    o.lines = src->m_Lines;
    o.opens = src->m_Opens;
    o.closes = src->m_Closes;
    VekEISFilterNxNBase::s_bHandOutRows = saved;
    VekEISFilterNop::s_bWholeReadsPassThrough = true;
    return o;
  }
};

TEST_F(NopBlockRead, RowsInPlaceAreTheRowsCopiedOut) {
  struct Case {
    const char* what;
    VekZRect image;
    VekZRect rect;  // empty: the whole image
    PF format;
    int32_t failAt;
  };
  std::vector<Case> cases;
  for (int32_t w = 1; w <= 17; ++w) cases.push_back({"width", VekZRect(0, 0, w, 5), VekZRect(), VekEImageTypeDefine::PF_64, INT32_MIN});
  for (int32_t w : {3, 7, 13})
    cases.push_back({"odd width, two-byte pixels", VekZRect(0, 0, w, 9), VekZRect(), VekEImageTypeDefine::PF_16, INT32_MIN});
  const VekZRect off(11, 7, 11 + 13, 7 + 9);
  cases.push_back({"first rows", off, VekZRect(11, 7, 24, 9), VekEImageTypeDefine::PF_32, INT32_MIN});
  cases.push_back({"last rows", off, VekZRect(11, 14, 24, 16), VekEImageTypeDefine::PF_32, INT32_MIN});
  cases.push_back({"one row", off, VekZRect(13, 10, 20, 11), VekEImageTypeDefine::PF_64, INT32_MIN});
  cases.push_back({"off the origin, inside", off, VekZRect(14, 9, 19, 13), VekEImageTypeDefine::PF_64, INT32_MIN});
  // Six-byte pixels are widened to eight as they are stored.
  cases.push_back({"six-byte pixels", off, VekZRect(12, 8, 21, 15), VekEImageTypeDefine::PF_48, INT32_MIN});
  cases.push_back({"rows above and below the image", off, VekZRect(12, 4, 20, 19), VekEImageTypeDefine::PF_64, INT32_MIN});
  cases.push_back({"columns beside the image", off, VekZRect(8, 8, 27, 12), VekEImageTypeDefine::PF_16, INT32_MIN});
  cases.push_back({"the source fails part way", off, VekZRect(), VekEImageTypeDefine::PF_64, 11});
  cases.push_back({"the source fails at the first row", off, VekZRect(), VekEImageTypeDefine::PF_64, 7});
  cases.push_back({"the source fails at the last row", off, VekZRect(), VekEImageTypeDefine::PF_64, 15});

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " " << c.image.Width() << "x" << c.image.Height());
    MemorySourceForTests src(c.image, c.format);
    src.FillPattern(static_cast<uint32_t>(c.image.Width()) * 31u + 7u);
    src.m_FailAt = c.failAt;
    const VekZRect rect = c.rect.IsEmpty() ? c.image : c.rect;
    const Outcome copied = Read(&src, rect, 0);
    const Outcome inPlace = Read(&src, rect, 1);
    const Outcome passed = Read(&src, rect, 1, true);
    EXPECT_FALSE(copied.inPlace);
    EXPECT_TRUE(inPlace.inPlace);
    EXPECT_EQ(copied.status, passed.status);
    EXPECT_EQ(copied.opens, passed.opens);
    EXPECT_EQ(copied.closes, passed.closes);
    if (c.failAt == INT32_MIN) {
      EXPECT_EQ(copied.stored, passed.stored);
      EXPECT_EQ(copied.pixels, passed.pixels);
    } else if (!passed.stored.IsEmpty()) {
      // Without the window's row ahead the rows up to the failing one are stored.
      EXPECT_EQ(c.failAt, passed.stored.bottom);
      if (c.format != VekEImageTypeDefine::PF_48) {
        EXPECT_EQ(PassSourcePixels(src, passed.stored), passed.pixels);
      }
    }
    EXPECT_EQ(copied.status, inPlace.status);
    EXPECT_EQ(copied.stored, inPlace.stored);
    EXPECT_EQ(copied.pixels, inPlace.pixels);
    EXPECT_EQ(copied.lines, inPlace.lines);
    EXPECT_EQ(copied.opens, inPlace.opens);
    EXPECT_EQ(copied.closes, inPlace.closes);
    if (c.failAt == INT32_MIN) {
      EXPECT_EQ(0, inPlace.status);
      EXPECT_EQ(rect, inPlace.stored);
      // Inside the image the rows are the source's own pixels (six-byte ones are widened).
      if (VekZRect::Contains(c.image, rect) && c.format != VekEImageTypeDefine::PF_48) {
        EXPECT_EQ(PassSourcePixels(src, rect), inPlace.pixels);
      }
    } else {
      // Only the rows before the one above the failing row are stored (the window reads one
      // row ahead); none when the first row fails.
      EXPECT_EQ(std::max(c.image.top, c.failAt - 1), inPlace.stored.bottom);
    }
  }
}

// With monitoring, or in a stage whose rows are its own, the rows go through the stage's line;
// a whole read passing the source's lines through has no window to hand rows out of.
TEST_F(NopBlockRead, OnlyTheWindowsOwnRowsAreHandedOut) {
  MemorySourceForTests src(VekZRect(0, 0, 12, 6), VekEImageTypeDefine::PF_16);
  src.FillPattern(9);
  VekEISFilterNop nop;
  ASSERT_EQ(0, nop.SetSrc(&src));
  struct Restore {
    ~Restore() { VekEISFilterNop::s_bWholeReadsPassThrough = true; }
  } restore;
  ASSERT_EQ(0, nop.OpenSequentialRead(nullptr, nullptr));
  EXPECT_FALSE(nop.HandsOutRows());
  const unsigned char* none = nullptr;
  EXPECT_EQ(-1, nop.GetRowInPlace(&none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(0, nop.CloseSequentialRead());
  VekEISFilterNop::s_bWholeReadsPassThrough = false;
  ASSERT_EQ(0, nop.OpenSequentialRead(nullptr, nullptr));
  EXPECT_TRUE(nop.HandsOutRows());
  const unsigned char* row = nullptr;
  ASSERT_EQ(0, nop.GetRowInPlace(&row));
  ASSERT_NE(nullptr, row);
  EXPECT_EQ(0, std::memcmp(row, src.PixelAt(0, 0), 12 * 2));
  std::vector<unsigned char> line(12 * 2);
  ASSERT_EQ(0, nop.GetLine(line.data()));
  EXPECT_EQ(0, std::memcmp(line.data(), src.PixelAt(0, 1), line.size()));
  ASSERT_EQ(0, nop.GetRowInPlace(&row));
  EXPECT_EQ(0, std::memcmp(row, src.PixelAt(0, 2), 12 * 2));
  EXPECT_EQ(0, nop.CloseSequentialRead());

  nop.SetMonitoring(1);
  ASSERT_EQ(0, nop.OpenSequentialRead(nullptr, nullptr));
  EXPECT_FALSE(nop.HandsOutRows());
  EXPECT_EQ(-1, nop.GetRowInPlace(&row));
  EXPECT_EQ(nullptr, row);
  EXPECT_EQ(0, nop.CloseSequentialRead());
  nop.SetMonitoring(0);

  // A stage that does not say its rows are the window's.
  MemorySourceForTests src16(VekZRect(0, 0, 12, 6), VekEImageTypeDefine::PF_16);
  SumStageForPassTests sum;
  ASSERT_EQ(0, sum.SetSrc(&src16));
  ASSERT_EQ(0, sum.OpenSequentialRead(nullptr, nullptr));
  EXPECT_FALSE(sum.HandsOutRows());
  EXPECT_EQ(0, sum.CloseSequentialRead());
}

}  // namespace
