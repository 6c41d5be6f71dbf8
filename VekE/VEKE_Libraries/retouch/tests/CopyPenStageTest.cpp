// The copy-pen stage over an in-memory source: its blends read through the cache, its keys
// and changed areas, and the base stage's fixed copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "ServerTestSupport.h"
#include "VekEISFilterCopyPen.h"

namespace {

using copypen_model::Rec;
using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;

VekZPixelCopyParam MakeTable(const std::vector<Rec>& records) {
  VekZPixelCopyElmList list;
  copypen_model::AppendTo(list, records);
  auto* table = new Table;
  EXPECT_EQ(0, table->Import(list, 1));
  return VekZPixelCopyParam(table);
}

// A source with a fixed cache key that can offer a reusable earlier output.
class KeyedSource : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* reuseKey, VekZRect* area) const override {
    if (key) *key = VekZCacheManKey(m_Key);
    if (reuseKey) *reuseKey = VekZCacheManKey(m_ReuseKey);
    if (area) *area = m_Area;
    return 0;
  }
  uint64_t m_Key = 0x0123456789ABCDEFull;
  uint64_t m_ReuseKey = 0;
  VekZRect m_Area{0, 0, 0, 0};
};

class CopyPenStage : public ServerEnvForTests {
 protected:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    VekEISFilterCopyPen::m_sDiffMode = 0;
    VekEISFilterCopyPen::m_sPlainBlend = 0;
  }
  void TearDown() override {
    VekEISFilterCopyPen::m_sDiffMode = 0;
    VekEISFilterCopyPen::m_sPlainBlend = 0;
    m_Stage = VekZObjContainer<VekEISFilterCopyPen>();
    m_Source = VekZObjContainer<VekEImageServer>();
    ServerEnvForTests::TearDown();
  }
  // A patterned source of the size and format and a stage on it with the table.
  VekEISFilterCopyPen* MakeStage(const VekZRect& rect, VekEImageTypeDefine::_PIXEL_FORMAT format,
                                 const VekZPixelCopyParam& table, int32_t factor = 1) {
    auto* source = new KeyedSource(rect, format);
    source->FillPattern();
    m_pSource = source;
    m_Source.ReleaseAndSet(static_cast<VekEImageServer*>(source));
    auto* stage = new VekEISFilterCopyPen;
    m_Stage.ReleaseAndSet(stage);
    EXPECT_EQ(0, stage->SetSrcISContainer(m_Source));
    EXPECT_EQ(0, stage->SetPixelCopyParam(table, VekZPixelCopyParam(), factor));
    return stage;
  }
  // Channel ch of the source's pixel (x, y).
  uint16_t Src(int32_t x, int32_t y, int ch) const {
    uint16_t v;
    std::memcpy(&v, m_pSource->PixelAt(x, y) + 2 * ch, 2);
    return v;
  }
  std::vector<unsigned char> Read(const VekZRect& rect) {
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadLines(m_Stage.PeekContents(), &rect, static_cast<int32_t>(rect.Width()),
                           static_cast<int32_t>(rect.Height()), &out));
    return out;
  }
  static uint16_t At(const std::vector<unsigned char>& lines, const VekZRect& rect, int32_t x, int32_t y, int ch) {
    uint16_t v;
    std::memcpy(&v, lines.data() + ((y - rect.top) * rect.Width() + (x - rect.left)) * 6 + 2 * ch, 2);
    return v;
  }
  // Sets channel ch of a source pixel.
  void SetSrc(int32_t x, int32_t y, int ch, uint16_t v) {
    std::memcpy(const_cast<unsigned char*>(m_pSource->PixelAt(x, y)) + 2 * ch, &v, 2);
  }

  KeyedSource* m_pSource = nullptr;
  VekZObjContainer<VekEImageServer> m_Source;
  VekZObjContainer<VekEISFilterCopyPen> m_Stage;
};

// Each case: one target at (60, 20) with its sources, and the value expected per channel
// from the source pixels s[k] and the target's own value t.
TEST_F(CopyPenStage, Blends) {
  struct Case {
    const char* name;
    std::vector<copypen_model::Src> sources;
  };
  const Case cases[] = {
      {"whole weight takes the source", {{5, 7, 4096}}},
      {"half weight is the floored mean", {{5, 7, 2048}}},
      {"weights over 4096 drop the target and clip", {{5, 7, 3000}, {130, 90, 2000}}},
      {"negative weight clips at 0", {{5, 7, -4096}}},
      // A table from outside may carry any 16-bit weight: sums beyond 32 bits still clip.
      {"largest weights clip at 65535", {{130, 90, 32767}, {131, 90, 32767}}},
  };
  const VekZRect image(0, 0, 192, 170);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStage(image, VekEImageTypeDefine::PF_48, MakeTable({{60, 20, c.sources}}));
    SetSrc(130, 90, 1, 65535);  // bright sources
    SetSrc(131, 90, 1, 65535);
    const std::vector<unsigned char> out = Read(image);
    for (int ch = 0; ch < 3; ++ch) {
      int64_t sum = 0, weights = 0;
      for (const auto& s : c.sources) {
        sum += int64_t{s.w} * Src(s.x, s.y, ch);
        weights += s.w;
      }
      if (weights < 4096) sum += (4096 - weights) * Src(60, 20, ch);
      const int64_t want = std::clamp<int64_t>(sum >> 12, 0, 65535);
      EXPECT_EQ(want, At(out, image, 60, 20, ch)) << ch;
    }
    if (c.sources.size() == 2) {
      EXPECT_EQ(65535, At(out, image, 60, 20, 1));
    }
    if (c.sources[0].w == 4096) {
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Src(5, 7, ch), At(out, image, 60, 20, ch));
    }
    // Every other pixel is the source's.
    for (int32_t y = 0; y < image.bottom; ++y) {
      for (int32_t x = 0; x < image.right; ++x) {
        if (x == 60 && y == 20) continue;
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(Src(x, y, ch), At(out, image, x, y, ch)) << x << "," << y;
      }
    }
  }
}

TEST_F(CopyPenStage, TwoRecordsForOneTargetReadTheSource) {
  // The second record reads (70, 20) from the source, not the first record's blend there.
  const VekZRect image(0, 0, 96, 85);
  MakeStage(image, VekEImageTypeDefine::PF_48,
            MakeTable({{70, 20, {{3, 3, 4096}}}, {71, 20, {{70, 20, 4096}}}, {71, 20, {{70, 20, 2048}}}}));
  const std::vector<unsigned char> out = Read(image);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(Src(3, 3, ch), At(out, image, 70, 20, ch));
    // The later record blends half over the result of the first.
    EXPECT_EQ((2048 * Src(70, 20, ch) + 2048 * Src(70, 20, ch)) >> 12, At(out, image, 71, 20, ch));
  }
}

TEST_F(CopyPenStage, EightBytePixelsAndUntouchedRectangles) {
  {
    const VekZRect image(0, 0, 96, 85);
    MakeStage(image, VekEImageTypeDefine::PF_64, MakeTable({{10, 10, {{3, 3, 4096}}}}));
    std::vector<unsigned char> out;
    ASSERT_EQ(0, ReadLines(m_Stage.PeekContents(), &image, 96, 85, &out));
    EXPECT_EQ(m_pSource->m_Pixels, out);
  }
  // A rectangle that touches no block with records, and one that leaves out the target of
  // its block: both come back as the source gave them.
  const VekZRect image(0, 0, 192, 170);
  MakeStage(image, VekEImageTypeDefine::PF_48, MakeTable({{10, 10, {{100, 100, 4096}}}}));
  for (const VekZRect part : {VekZRect(48, 85, 192, 170), VekZRect(0, 11, 48, 85), VekZRect(11, 0, 40, 40)}) {
    const std::vector<unsigned char> out = Read(part);
    for (int32_t y = part.top; y < part.bottom; ++y)
      for (int32_t x = part.left; x < part.right; ++x)
        for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(Src(x, y, ch), At(out, part, x, y, ch)) << x << "," << y;
  }
}

// Targets across the block edges at x 96 and y 85 (blocks (1, 0), (2, 0), (1, 1), (2, 1)),
// their sources 50 right and 95 down, across the edge at x 144 into blocks (2, 2) and (3, 2),
// which hold no target; weights run through the extremes. Read whole, the fill takes those
// sources from its own buffer; read in strips, it copies their blocks from the source first.
// Both must give the model's blend of the source pixels.
TEST_F(CopyPenStage, SourcesReadFromTheFillMatchPulledSources) {
  const int16_t weights[] = {4096, 0, 2048, 5000, 32767, -32768, 1, 4095, -1};
  struct Case {
    const char* name;
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    bool sourceAmongTargets;  // block (2, 1) also reads targets of block (1, 1), blended first
  };
  const Case cases[] = {
      {"sources only in blocks without targets", VekEImageTypeDefine::PF_48, false},
      {"one block also reads among the targets", VekEImageTypeDefine::PF_48, true},
      {"8-byte pixels are left as they are", VekEImageTypeDefine::PF_64, false},
  };
  const VekZRect image(0, 0, 240, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rec> records;
    int32_t i = 0;
    for (int32_t y = 80; y < 90; ++y) {
      for (int32_t x = 88; x < 104; ++x, ++i) {
        Rec r{x, y, {{x + 50, y + 95, weights[i % 9]}}};
        if (c.sourceAmongTargets && x >= 96 && y >= 85) r.sources.push_back({x - 8, y, weights[(i + 4) % 9]});
        records.push_back(r);
      }
    }
    const VekZPixelCopyParam table = MakeTable(records);
    const bool blends = c.format == VekEImageTypeDefine::PF_48;
    const int32_t bytes = blends ? 6 : 8;
    std::vector<unsigned char> whole, strips;
    VekEISFilterCopyPen* stage = MakeStage(image, c.format, table);
    ASSERT_EQ(0, ReadLines(stage, &image, 240, 255, &whole));
    if (!c.sourceAmongTargets) {
      // Nothing was copied into the manager's source image.
      EXPECT_FALSE(stage->GetManager()->IsValidOnCacheTccb(VekZPoint(2, 2)));
      EXPECT_FALSE(stage->GetManager()->IsValidOnCacheTccb(VekZPoint(3, 2)));
    }
    stage = MakeStage(image, c.format, table);
    for (int32_t top = 0; top < image.bottom; top += 17) {
      const VekZRect strip(0, top, 240, std::min<int32_t>(top + 17, image.bottom));
      std::vector<unsigned char> part;
      ASSERT_EQ(0, ReadLines(stage, &strip, 240, static_cast<int32_t>(strip.Height()), &part)) << top;
      strips.insert(strips.end(), part.begin(), part.end());
    }
    if (blends) {
      EXPECT_TRUE(stage->GetManager()->IsValidOnCacheTccb(VekZPoint(2, 2)));
    }
    ASSERT_EQ(whole.size(), strips.size());
    EXPECT_TRUE(whole == strips);

    std::vector<unsigned char> model = m_pSource->m_Pixels;
    ASSERT_EQ(model.size(), static_cast<size_t>(240 * 255 * bytes));
    for (const Rec& r : records) {
      if (!blends) break;
      int64_t weightSum = 0;
      int64_t sum[3] = {0, 0, 0};
      for (const auto& s : r.sources) {
        for (int ch = 0; ch < 3; ++ch) sum[ch] += int64_t{s.w} * Src(s.x, s.y, ch);
        weightSum += s.w;
      }
      for (int ch = 0; ch < 3; ++ch) {
        if (weightSum < 4096) sum[ch] += (4096 - weightSum) * Src(r.x, r.y, ch);
        const uint16_t v = static_cast<uint16_t>(std::clamp<int64_t>(sum[ch] >> 12, 0, 65535));
        std::memcpy(model.data() + (static_cast<size_t>(r.y) * 240 + r.x) * 6 + 2 * ch, &v, 2);
      }
    }
    for (int32_t y = 0; y < image.bottom; ++y)
      for (int32_t x = 0; x < image.right; ++x) {
        const size_t at = (static_cast<size_t>(y) * 240 + x) * bytes;
        ASSERT_EQ(0, std::memcmp(model.data() + at, whole.data() + at, bytes)) << x << "," << y;
      }
  }
}

// Sources scattered over blocks without targets that the whole read leaves in the cache
// buffer (blocks (2..4, 1..2) of an image of odd size, so that its last tiles and blocks are
// partial), in no order, so that consecutive sources jump across the buffer's 32 x 21 tiles
// and the copy-pen blocks, with one to three sources a target, weights at the extremes,
// sources at 0 and 65535, and targets blended twice. Read whole, the fill reads those sources
// where the cache holds them; read in strips, it pulls them into the manager's source image.
// Both must equal the blend of the source's pixels, record by record, exactly.
TEST_F(CopyPenStage, ScatteredSourcesInTheCacheBlendExactly) {
  const int16_t weights[] = {4096, 0, 2048, 5000, 32767, -32768, 1, 4095, -1, 1365};
  const VekZRect image(0, 0, 251, 263);
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % n);
  };
  std::vector<Rec> records;
  for (int32_t y = 3; y < 84; y += 2) {
    for (int32_t x = 1; x < 96; x += 1 + next(3)) {
      const int32_t blends = next(7) == 0 ? 2 : 1;
      for (int32_t k = 0; k < blends; ++k) {
        Rec r{x, y, {}};
        const int32_t count = 1 + next(3);
        for (int32_t i = 0; i < count; ++i)
          r.sources.push_back({96 + next(144), 85 + next(170), weights[next(10)]});
        records.push_back(r);
      }
    }
  }
  const VekZPixelCopyParam table = MakeTable(records);
  // Source channels at the extremes, the same ones for each new source.
  auto extremes = [this]() {
    uint32_t at = 777;
    for (int32_t i = 0; i < 400; ++i) {
      at = at * 1664525u + 1013904223u;
      const uint32_t v = at >> 8;
      SetSrc(96 + static_cast<int32_t>(v % 144), 85 + static_cast<int32_t>(v / 144 % 170),
             static_cast<int>(v / 24480 % 3), v / 73440 % 2 ? 65535 : 0);
    }
  };
  VekEISFilterCopyPen* stage = MakeStage(image, VekEImageTypeDefine::PF_48, table);
  extremes();

  std::vector<unsigned char> model = m_pSource->m_Pixels;
  for (const Rec& r : records) {
    unsigned char* target = model.data() + (static_cast<size_t>(r.y) * 251 + r.x) * 6;
    int64_t weightSum = 0;
    int64_t sum[3] = {0, 0, 0};
    for (const auto& src : r.sources) {
      for (int ch = 0; ch < 3; ++ch) sum[ch] += int64_t{src.w} * Src(src.x, src.y, ch);
      weightSum += src.w;
    }
    for (int ch = 0; ch < 3; ++ch) {
      uint16_t own;
      std::memcpy(&own, target + 2 * ch, 2);
      if (weightSum < 4096) sum[ch] += (4096 - weightSum) * own;
      const uint16_t v = static_cast<uint16_t>(std::clamp<int64_t>(sum[ch] >> 12, 0, 65535));
      std::memcpy(target + 2 * ch, &v, 2);
    }
  }

  auto expectModel = [&model](const std::vector<unsigned char>& out) {
    ASSERT_EQ(model.size(), out.size());
    for (int32_t y = 0; y < 263; ++y)
      for (int32_t x = 0; x < 251; ++x) {
        const size_t at = (static_cast<size_t>(y) * 251 + x) * 6;
        ASSERT_EQ(0, std::memcmp(model.data() + at, out.data() + at, 6)) << x << "," << y;
      }
  };

  std::vector<unsigned char> whole;
  ASSERT_EQ(0, ReadLines(stage, &image, 251, 263, &whole));
  // The sources were read from the cache buffer: nothing was copied for them.
  EXPECT_FALSE(stage->GetManager()->IsValidOnCacheTccb(VekZPoint(3, 2)));
  {
    SCOPED_TRACE("whole");
    expectModel(whole);
  }

  stage = MakeStage(image, VekEImageTypeDefine::PF_48, table);
  extremes();
  std::vector<unsigned char> strips;
  for (int32_t top = 0; top < image.bottom; top += 41) {
    const VekZRect strip(0, top, 251, std::min<int32_t>(top + 41, image.bottom));
    std::vector<unsigned char> part;
    ASSERT_EQ(0, ReadLines(stage, &strip, 251, static_cast<int32_t>(strip.Height()), &part)) << top;
    strips.insert(strips.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(stage->GetManager()->IsValidOnCacheTccb(VekZPoint(3, 2)));
  SCOPED_TRACE("strips");
  expectModel(strips);
}

// The blending loop against the record-by-record form it replaced (m_sPlainBlend): the same
// bytes for every case, read whole (sources read in place from the fill, with the third
// channel damped) and in strips (sources pulled into the manager's source image).
TEST_F(CopyPenStage, BlockBlendEqualsThePlainForm) {
  const int16_t weights[] = {4096, 0, 2048, 5000, 32767, -32768, 1, 4095, -1, 1365};
  uint32_t seed = 99;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % n);
  };
  // Targets of blocks (0..2, 0..1) with one to three sources each.
  auto scattered = [&](int32_t sx0, int32_t sxn, int32_t sy0, int32_t syn) {
    std::vector<Rec> records;
    for (int32_t y = 0; y < 170; y += 1 + next(4)) {
      for (int32_t x = 0; x < 144; x += 1 + next(5)) {
        Rec r{x, y, {}};
        for (int32_t i = 1 + next(3); i > 0; --i)
          r.sources.push_back({sx0 + next(sxn), sy0 + next(syn), weights[next(10)]});
        records.push_back(r);
        if (next(9) == 0) records.push_back(r);  // blended twice
      }
    }
    return records;
  };
  struct Case {
    const char* name;
    std::vector<Rec> records;
  };
  std::vector<Case> cases;
  // Sources in blocks without targets, across their 32 x 21 tiles and 48 x 85 blocks.
  cases.push_back({"sources where the fill holds them", scattered(144, 107, 170, 87)});
  // Sources among the targets, in block row and column 0 and at negative positions: the
  // manager's source image.
  cases.push_back({"sources among the targets", scattered(-20, 200, -10, 270)});
  // Strokes: the sources of neighbouring targets are neighbours, across the edges of the
  // buffer's 32 x 21 tiles and of the 48 x 85 blocks, in blocks without targets.
  std::vector<Rec> stroke1, stroke2;
  for (int32_t y = 80; y < 111; ++y) {
    for (int32_t x = 0; x < 144; ++x) {
      stroke1.push_back({x, y, {{x + 100, y + 100, 3072}}});
      stroke2.push_back({x, y, {{x + 100, y + 101, 2048}, {x + 101, y + 100, 1024}}});
    }
  }
  cases.push_back({"a stroke of one-source targets", stroke1});
  cases.push_back({"a stroke of two-source targets", stroke2});
  // Records of a block out of raster order (a list already in block order is not sorted):
  // a record above the current line is passed over; targets on the block edges.
  cases.push_back({"records out of line order and on block edges",
                   {{47, 84, {{200, 200, 4096}}},
                    {0, 0, {{201, 200, 4096}}},
                    {47, 0, {{202, 201, 2048}}},
                    {48, 85, {{203, 202, 3000}, {250, 254, 1096}}},
                    {95, 169, {{204, 203, 4096}}},
                    {48, 86, {{205, 204, 1}}}}});
  const VekZRect image(0, 0, 251, 263);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VekZPixelCopyParam table = MakeTable(c.records);
    // Whole with the third channel damped, and in strips without.
    for (const auto& [diff, strip] : {std::pair<uint8_t, int32_t>{1, 263}, {0, 33}}) {
      SCOPED_TRACE(testing::Message() << "diff " << int{diff} << ", strips of " << strip);
      VekEISFilterCopyPen::m_sDiffMode = diff;
      std::vector<unsigned char> forms[2];
      for (const uint8_t plain : {0, 1}) {
        VekEISFilterCopyPen::m_sPlainBlend = plain;
        VekEISFilterCopyPen* stage = MakeStage(image, VekEImageTypeDefine::PF_48, table);
        SetSrc(210, 220, 1, 65535);
        SetSrc(5, 5, 0, 0);
        for (int32_t top = 0; top < image.bottom; top += strip) {
          const VekZRect part(0, top, 251, std::min<int32_t>(top + strip, image.bottom));
          std::vector<unsigned char> lines;
          ASSERT_EQ(0, ReadLines(stage, &part, 251, static_cast<int32_t>(part.Height()), &lines)) << top;
          forms[plain].insert(forms[plain].end(), lines.begin(), lines.end());
        }
      }
      ASSERT_EQ(forms[1].size(), forms[0].size());
      EXPECT_TRUE(forms[0] != m_pSource->m_Pixels);  // something was blended
      for (size_t at = 0; at < forms[0].size(); at += 6)
        ASSERT_EQ(0, std::memcmp(forms[1].data() + at, forms[0].data() + at, 6))
            << "pixel " << at / 6 % 251 << "," << at / 6 / 251;
    }
  }
}

TEST_F(CopyPenStage, DiffModeDampsTheThirdChannel) {
  const VekZRect image(0, 0, 96, 85);
  MakeStage(image, VekEImageTypeDefine::PF_48, MakeTable({{20, 20, {{3, 3, 4096}}}}));
  SetSrc(3, 3, 2, 65535);
  VekEISFilterCopyPen::m_sDiffMode = 1;
  const std::vector<unsigned char> out = Read(image);
  EXPECT_EQ(47103, At(out, image, 20, 20, 2));
  EXPECT_EQ(Src(3, 3, 0), At(out, image, 20, 20, 0));
  EXPECT_EQ(Src(3, 3, 1), At(out, image, 20, 20, 1));
}

TEST_F(CopyPenStage, ChangedAreaAtHalfSize) {
  // The tables differ in block (2, 1) only: (96, 85, 144, 170), at factor 2 (48, 42, 72, 85).
  const std::vector<Rec> common = {{10, 10, {{3, 3, 4096}}}};
  std::vector<Rec> before = common, after = common;
  before.push_back({100, 90, {{5, 5, 4096}}});
  after.push_back({100, 90, {{6, 5, 4096}}});
  const VekZPixelCopyParam previous = MakeTable(before), current = MakeTable(after);
  const struct {
    int32_t factor;
    _VEKZRECT area;
  } cases[] = {{1, {96, 85, 144, 170}}, {2, {48, 42, 72, 85}}, {3, {32, 28, 48, 57}}};
  for (const auto& c : cases) {
    VekEISFilterCopyPen stage;
    ASSERT_EQ(0, stage.SetPixelCopyParam(current, previous, c.factor));
    const _VEKZRECT got = stage.GetChangedArea();
    EXPECT_EQ(c.area.left, got.left) << c.factor;
    EXPECT_EQ(c.area.top, got.top) << c.factor;
    EXPECT_EQ(c.area.right, got.right) << c.factor;
    EXPECT_EQ(c.area.bottom, got.bottom) << c.factor;
    EXPECT_EQ(copypen_model::Fold32(previous.PeekContents()->m_Key.m_Key, c.factor), stage.GetPreviousKey().m_Key);
    EXPECT_EQ(copypen_model::Fold32(current.PeekContents()->m_Key.m_Key, c.factor), stage.GetKey().m_Key);
  }
  // Without previous strokes the previous key is 0 and the area stays as it was.
  VekEISFilterCopyPen stage;
  ASSERT_EQ(0, stage.SetPixelCopyParam(current, VekZPixelCopyParam(), 2));
  EXPECT_TRUE(stage.GetPreviousKey().IsZero());
  EXPECT_TRUE(VekZRect::IsEmpty(stage.GetChangedArea()));
}

TEST_F(CopyPenStage, CacheKeys) {
  using copypen_model::Fold64;
  const VekZRect image(0, 0, 192, 170);
  const std::vector<Rec> before = {{10, 10, {{3, 3, 4096}}}, {100, 90, {{5, 5, 4096}}}};
  std::vector<Rec> after = before;
  after[1].sources[0].x = 6;
  const VekZPixelCopyParam previous = MakeTable(before), current = MakeTable(after);
  VekEISFilterCopyPen* stage = MakeStage(image, VekEImageTypeDefine::PF_48, current, 2);
  const uint64_t s = stage->GetKey().m_Key, src = m_pSource->m_Key;

  // No previous strokes: the stage's key folded into both keys.
  m_pSource->m_ReuseKey = 0x77;
  VekZCacheManKey key, reuse;
  VekZRect area(1, 2, 3, 4);
  ASSERT_EQ(0, stage->GetCacheManKey(&key, &reuse, &area));
  EXPECT_EQ(Fold64(src, s), key.m_Key);
  EXPECT_EQ(Fold64(0x77, s), reuse.m_Key);

  // One stroke changed, the source unchanged: the previous strokes' output is reusable
  // outside the changed blocks.
  ASSERT_EQ(0, stage->SetPixelCopyParam(current, previous, 2));
  const uint64_t p = stage->GetPreviousKey().m_Key;
  ASSERT_NE(0u, p);
  m_pSource->m_ReuseKey = 0;
  ASSERT_EQ(0, stage->GetCacheManKey(&key, &reuse, &area));
  EXPECT_EQ(Fold64(src, stage->GetKey().m_Key), key.m_Key);
  EXPECT_EQ(Fold64(src, p), reuse.m_Key);
  EXPECT_EQ(VekZRect(48, 42, 72, 85), area);

  // The source changed too: its reuse key with the previous strokes, both areas together.
  m_pSource->m_ReuseKey = 0x99;
  m_pSource->m_Area = VekZRect(0, 0, 10, 10);
  ASSERT_EQ(0, stage->GetCacheManKey(&key, &reuse, &area));
  EXPECT_EQ(Fold64(0x99, p), reuse.m_Key);
  EXPECT_EQ(VekZRect(0, 0, 72, 85), area);

  // The base stage folds its type and gives a changed source's whole image to compute again.
  VekEISFilterCopyPenBase base;
  ASSERT_EQ(0, base.SetSrcISContainer(m_Source));
  ASSERT_EQ(0, base.GetCacheManKey(&key, &reuse, &area));
  EXPECT_EQ(copypen_model::Fold32(copypen_model::Fold32(src, 3840), 0), key.m_Key);
  EXPECT_TRUE(reuse.IsZero());
  EXPECT_EQ(VekZRect(0, 0, 192, 170), area);
}

// A receiver that asks to stop once the source has delivered the fill's pixels, while the
// stage works on them.
class CancelAfterSourceRead : public VekZProgress {
 public:
  explicit CancelAfterSourceRead(const MemorySourceForTests* source) : m_pSource(source) {}
  uint8_t IsCancel() override { return m_pSource->m_Closes >= 1 ? 1 : 0; }
  const MemorySourceForTests* m_pSource;
};

TEST_F(CopyPenStage, StoppedFillIsNotKept) {
  // A fill stopped before its strokes were blended does not count as done: the next read
  // blends them.
  const VekZRect image(0, 0, 96, 85);
  MakeStage(image, VekEImageTypeDefine::PF_48, MakeTable({{60, 20, {{5, 7, 4096}}}}));
  CancelAfterSourceRead progress(m_pSource);
  const _VEKZRECT r = image;
  if (m_Stage.PeekContents()->OpenSequentialRead(&r, &progress) == 0) {
    std::vector<unsigned char> line(96 * 6);
    for (int32_t y = 0; y < 85; ++y) m_Stage.PeekContents()->GetLine(line.data());
    m_Stage.PeekContents()->CloseSequentialRead();
  }
  const std::vector<unsigned char> out = Read(image);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Src(5, 7, ch), At(out, image, 60, 20, ch)) << ch;
}

TEST_F(CopyPenStage, BaseCopiesTheUpperLeftThirdIntoTheMiddle) {
  const VekZRect image(0, 0, 300, 300);
  auto* source = new KeyedSource(image, VekEImageTypeDefine::PF_48);
  source->FillPattern();
  m_pSource = source;
  m_Source.ReleaseAndSet(static_cast<VekEImageServer*>(source));
  VekZObjContainer<VekEISFilterCopyPenBase> base(new VekEISFilterCopyPenBase);
  ASSERT_EQ(0, base.PeekContents()->SetSrcISContainer(m_Source));
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadLines(base.PeekContents(), &image, 300, 300, &out));
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      const bool middle = x >= 100 && x < 200 && y >= 100 && y < 200;
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(middle ? Src(x - 100, y - 100, ch) : Src(x, y, ch), At(out, image, x, y, ch)) << x << "," << y;
    }
}

}  // namespace
