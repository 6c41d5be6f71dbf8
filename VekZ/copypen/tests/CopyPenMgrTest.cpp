// The copy-pen manager: preparation from a list or a table, the source map and its five
// block readers over a private source image, and the cursor over a block's element records.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZPixelCopyMgr.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

using copypen_model::AppendTo;
using copypen_model::Rec;
using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;

namespace {

VekZObjContainer<VekZPixelCopyElmList> MakeList(const std::vector<Rec>& records) {
  auto* list = new VekZPixelCopyElmList;
  AppendTo(*list, records);
  return VekZObjContainer<VekZPixelCopyElmList>(list);
}

VekZPixelCopyParam MakeTable(const std::vector<Rec>& records, int32_t factor = 1) {
  VekZPixelCopyElmList list;
  AppendTo(list, records);
  auto* table = new Table;
  EXPECT_EQ(0, table->Import(list, factor));
  return VekZPixelCopyParam(table);
}

// Positions on and beside the block edges, negative ones included.
constexpr int32_t kEdgePositions[] = {-49, -48, -47, -1, 0, 1, 47, 48, 84, 85, 95, 96, 143, 169, 170, 300};

// A fixed sequence of numbers below n, for generated tables.
struct EdgeCaseRandom {
  uint32_t seed;
  int32_t operator()(uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((seed >> 8) % n);
  }
};

// Both managers list the same source blocks for every target block, in the same order, and
// size their source maps alike.
void ExpectSameSourceBlocks(const VekZPixelCopyMgr& want, const VekZPixelCopyMgr& got) {
  EXPECT_EQ(want.GetMapColumns(), got.GetMapColumns());
  EXPECT_EQ(want.GetMapRows(), got.GetMapRows());
  ASSERT_EQ(want.GetMaxBlockIndex(), got.GetMaxBlockIndex());
  for (int32_t b = 0; b <= want.GetMaxBlockIndex(); ++b) {
    const VekZPixelCopyMgr::VekZPixelCopySrcBlock* w = want.GetSrcBlock(b);
    const VekZPixelCopyMgr::VekZPixelCopySrcBlock* g = got.GetSrcBlock(b);
    ASSERT_EQ(w == nullptr, g == nullptr) << b;
    if (!w) continue;
    ASSERT_EQ(w->GetNum(), g->GetNum()) << b;
    for (int32_t i = 0; i < w->GetNum(); ++i) {
      EXPECT_EQ(w->GetValue(i)->x, g->GetValue(i)->x) << b << " " << i;
      EXPECT_EQ(w->GetValue(i)->y, g->GetValue(i)->y) << b << " " << i;
    }
  }
}

// A paged store and a section in a private folder, and a buffer of three 16-bit channels.
class CopyPenMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VekZPixelCopyMgr::m_sPlainScan = 0;
    char pattern[] = "/tmp/vekz-copypen-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(4096, 64, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
    m_pTccb = m_pSection->CreateTccb(6, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, m_pTccb);
  }
  void TearDown() override {
    VekZPixelCopyMgr::m_sPlainScan = 0;
    m_Mgr.reset();  // its source image goes back to the section first
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }

  VekZPixelCopyMgr& Mgr() {
    if (!m_Mgr) m_Mgr = std::make_unique<VekZPixelCopyMgr>();
    return *m_Mgr;
  }
  // The pixel value the tests write at (x, y) into the source image.
  static void Pixel(int32_t x, int32_t y, uint16_t out[3]) {
    out[0] = static_cast<uint16_t>(x);
    out[1] = static_cast<uint16_t>(y);
    out[2] = static_cast<uint16_t>(x * 7 + y);
  }
  // Fills one source block of the manager's source image and marks it read.
  void FillSourceBlock(VekZPixelCopyMgr& mgr, int32_t column, int32_t row) {
    VekZTccb* src = mgr.GetSourceTccb();
    ASSERT_NE(nullptr, src);
    for (int32_t y = row * 85; y < row * 85 + 85; ++y) {
      for (int32_t x = column * 48; x < column * 48 + 48; ++x) {
        uint16_t p[3];
        Pixel(x, y, p);
        ASSERT_EQ(0, src->SetPixel(x, y, p));
      }
    }
    ASSERT_EQ(0, mgr.UpdateCacheTccbBlock(VekZPoint(column, row)));
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
  VekZTccb* m_pTccb = nullptr;
  std::unique_ptr<VekZPixelCopyMgr> m_Mgr;
};

}  // namespace

TEST_F(CopyPenMgrTest, MapColumnsHoldTheLargestSource) {
  struct Case {
    int32_t sx, sy, columns, rows;
  } cases[] = {{48, 0, 2, 1}, {0, 0, 1, 1}, {47, 85, 2, 2}, {96, 84, 3, 2}};
  for (const Case& c : cases) {
    for (int fromList = 0; fromList < 2; ++fromList) {
      VekZPixelCopyMgr mgr;
      const std::vector<Rec> records = {{5, 5, {{c.sx, c.sy, 4096}}}};
      if (fromList) {
        mgr.Set(MakeList(records), 1);
      } else {
        mgr.Set(MakeTable(records), 1);
      }
      ASSERT_EQ(0, mgr.Initialize());
      EXPECT_EQ(c.columns, mgr.GetMapColumns()) << c.sx << " list " << fromList;
      EXPECT_EQ(c.rows, mgr.GetMapRows()) << c.sy << " list " << fromList;
      EXPECT_FALSE(mgr.IsValidOnCacheTccb(mgr.CalcBlock(c.sx, c.sy)));
    }
  }
}

TEST_F(CopyPenMgrTest, ListAndTableGiveTheSameWorkingTable) {
  const std::vector<Rec> records = {{3, 10, {{40, 40, 4096}}}, {50, 10, {{2, 11, 2048}, {200, 90, 2048}}},
                                    {20, 100, {{1, 1, 4096}}}};
  for (int32_t factor : {1, 2}) {
    VekZPixelCopyMgr fromList, fromTable;
    fromList.Set(MakeList(records), factor);
    fromTable.Set(MakeTable(records), factor);
    ASSERT_EQ(0, fromList.Initialize());
    ASSERT_EQ(0, fromTable.Initialize());
    EXPECT_EQ(1, fromList.IsInitialized());
    const Table reference = *MakeTable(records, factor).PeekContents();
    EXPECT_EQ(reference.m_Key.m_Key, fromList.GetWorkingTable().m_Key.m_Key) << "factor " << factor;
    EXPECT_EQ(reference.m_Key.m_Key, fromTable.GetWorkingTable().m_Key.m_Key) << factor;
    EXPECT_EQ(reference.m_Columns, fromTable.GetWorkingTable().m_Columns);
    // The parameter keeps the table it was given.
    EXPECT_NE(nullptr, fromTable.GetPixelCopyParam().PeekContents());
  }
  // Source blocks of target block (1, 0) at full size: (0, 0) and (4, 1), each once.
  VekZPixelCopyMgr mgr;
  mgr.Set(MakeList({{50, 10, {{2, 11, 2048}, {200, 90, 2048}}}, {51, 10, {{3, 3, 4096}}}}), 1);
  ASSERT_EQ(0, mgr.Initialize());
  const VekZPixelCopyMgr::VekZPixelCopySrcBlock* blocks = mgr.GetSrcBlock(mgr.GetBlockIndex(1, 0));
  ASSERT_NE(nullptr, blocks);
  ASSERT_EQ(2, blocks->GetNum());
  EXPECT_EQ(0, blocks->GetValue(0)->x);
  EXPECT_EQ(0, blocks->GetValue(0)->y);
  EXPECT_EQ(4, blocks->GetValue(1)->x);
  EXPECT_EQ(1, blocks->GetValue(1)->y);
  EXPECT_EQ(nullptr, mgr.GetSrcBlock(mgr.GetBlockIndex(0, 0)));
}

// Many target blocks whose sources sit on and beside block edges (negative positions
// included) and often fall in the block the previous target block's last source fell in:
// the table path finds the same source-block lists, in the same order, and the same map as
// the list path, which registers every source.
TEST_F(CopyPenMgrTest, ListAndTableFindTheSameSourceBlocks) {
  const auto& edges = kEdgePositions;
  EdgeCaseRandom next{99};
  std::vector<Rec> records;
  copypen_model::Src last{0, 0, 4096};
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      if (next(5) == 0) continue;  // a block without targets
      for (int32_t y = row * 85 + next(3); y < row * 85 + 85; y += 1 + next(30)) {
        for (int32_t x = column * 48 + next(3); x < column * 48 + 48; x += 1 + next(20)) {
          Rec r{x, y, {}};
          const int32_t count = 1 + next(3);
          for (int32_t i = 0; i < count; ++i) {
            switch (next(3)) {
              case 0: last = {edges[next(16)], edges[next(16)], 4096}; break;
              case 1: last = {last.x + next(3) - 1, last.y + next(3) - 1, 2048}; break;
              default: break;  // the source before again
            }
            r.sources.push_back(last);
          }
          records.push_back(r);
        }
      }
    }
  }
  VekZPixelCopyMgr fromList, fromTable;
  fromList.Set(MakeList(records), 1);
  fromTable.Set(MakeTable(records), 1);
  ASSERT_EQ(0, fromList.Initialize());
  ASSERT_EQ(0, fromTable.Initialize());
  ExpectSameSourceBlocks(fromList, fromTable);
  int32_t lists = 0;
  for (int32_t b = 0; b <= fromList.GetMaxBlockIndex(); ++b) lists += fromList.GetSrcBlock(b) ? 1 : 0;
  EXPECT_GT(lists, 6);
}

// Preparing from a table passes over runs of records that change no source-block list; the
// lists and the source map must be those of working through every record (m_sPlainScan).
TEST_F(CopyPenMgrTest, TableScanEqualsThePlainScan) {
  const auto& edges = kEdgePositions;
  EdgeCaseRandom next{7};
  struct Case {
    const char* name;
    std::vector<Rec> records;
    int32_t factor;
  };
  std::vector<Case> cases;
  // Rows of one-source targets whose sources run along a row 100 pixels to the left, across
  // source blocks, as a stroke gives them.
  std::vector<Rec> stroke;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 130; x < 230; ++x) stroke.push_back({x, y, {{x - 100, y, 3072}}});
  cases.push_back({"a stroke", stroke, 1});
  cases.push_back({"a stroke at half size", stroke, 2});
  // Sources that stay in one block for a while, then jump (to the block before as well),
  // edge positions, one to three a target, and the largest position early or late.
  std::vector<Rec> jumps;
  copypen_model::Src last{60, 100, 4096};
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t column = 0; column < 4; ++column) {
      for (int32_t y = row * 85 + next(3); y < row * 85 + 85; y += 1 + next(9)) {
        for (int32_t x = column * 48 + next(3); x < column * 48 + 48; x += 1 + next(6)) {
          Rec r{x, y, {}};
          for (int32_t i = 1 + next(3); i > 0; --i) {
            switch (next(8)) {
              case 0: last = {edges[next(16)], edges[next(16)], 4096}; break;
              case 1: last = {last.x - 48, last.y, 1024}; break;
              case 2: last = {last.x + 48, last.y + 85, 1024}; break;
              default: last = {last.x + 1, last.y, 2048}; break;
            }
            r.sources.push_back(last);
          }
          jumps.push_back(r);
        }
      }
    }
  }
  cases.push_back({"sources that stay and jump", jumps, 1});
  // Targets without sources, and a target block left and entered again between records.
  cases.push_back({"targets without sources, blocks left and entered again",
                   {{0, 0, {}}, {1, 0, {{500, 300, 4096}}}, {2, 0, {}}, {47, 84, {{5, 5, 1}}}, {50, 0, {}},
                    {51, 1, {{-3, 400, 4096}}}, {49, 84, {{700, 2, 4096}, {700, 3, 4096}}}},
                   1});
  // The largest source position only in records that change no list (the map grows a
  // column at x 96 and a row at y 86).
  cases.push_back({"the largest source in a one-source record passed over",
                   {{10, 10, {{48, 85, 4096}}}, {11, 10, {{90, 120, 4096}}}, {12, 10, {{49, 86, 4096}}}},
                   1});
  cases.push_back({"the largest source in a two-source record passed over",
                   {{10, 10, {{48, 85, 4096}}}, {11, 10, {{49, 85, 2048}, {90, 120, 2048}}}}, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VekZPixelCopyParam table = MakeTable(c.records, 1);
    VekZPixelCopyMgr plain, quick;
    VekZPixelCopyMgr::m_sPlainScan = 1;
    plain.Set(table, c.factor);
    ASSERT_EQ(0, plain.Initialize());
    VekZPixelCopyMgr::m_sPlainScan = 0;
    quick.Set(table, c.factor);
    ASSERT_EQ(0, quick.Initialize());
    ExpectSameSourceBlocks(plain, quick);
  }
}

TEST_F(CopyPenMgrTest, NothingToInitialiseFrom) {
  VekZPixelCopyMgr mgr;
  EXPECT_EQ(-1, mgr.Initialize());
  EXPECT_EQ(0, mgr.IsInitialized());
  // A list out of block order cannot be prepared directly.
  VekZPixelCopyMgr unordered;
  unordered.Set(MakeList({{60, 0, {}}, {0, 0, {}}, {61, 0, {}}}), 1);
  EXPECT_EQ(-1, unordered.Initialize());
  EXPECT_EQ(0, unordered.IsInitialized());
}

TEST_F(CopyPenMgrTest, BlockAccess) {
  VekZPixelCopyMgr& mgr = Mgr();
  mgr.Set(MakeTable({{50, 10, {{2, 11, 4096}}}, {60, 12, {{3, 4, 1000}, {5, 6, 3096}}}}), 1);
  ASSERT_EQ(0, mgr.Initialize());
  int32_t count = -5;
  EXPECT_EQ(-2, mgr.CloseBlockAccess());
  EXPECT_EQ(-1, mgr.OpenBlockAccess(0, &count));  // no source image yet
  ASSERT_EQ(0, mgr.PrepareSourceCacheTccb(m_pTccb));
  const int32_t columns = mgr.GetWorkingTable().m_Columns;
  EXPECT_EQ(-1, mgr.GetBlockIndex(columns, 0));
  EXPECT_EQ(-1, mgr.OpenBlockAccess(mgr.GetMaxBlockIndex() + 1, &count));
  EXPECT_EQ(-1, mgr.OpenBlockAccess(-1, &count));
  EXPECT_EQ(-997, mgr.OpenBlockAccess(mgr.GetBlockIndex(0, 0), &count));
  ASSERT_EQ(0, mgr.OpenBlockAccess(mgr.GetBlockIndex(1, 0), &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(-2, mgr.OpenBlockAccess(mgr.GetBlockIndex(1, 0), &count));
  const VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK* r = mgr.GetNextPixelCopyData();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(50, r->x);
  EXPECT_EQ(10, r->y);
  EXPECT_EQ(1, r->count);
  EXPECT_EQ(4096, r->Sources()[0].weight);
  r = mgr.GetNextPixelCopyData();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(60, r->x);
  ASSERT_EQ(2, r->count);
  EXPECT_EQ(5, r->Sources()[1].x);
  EXPECT_EQ(3096, r->Sources()[1].weight);
  EXPECT_EQ(nullptr, mgr.GetNextPixelCopyData());
  EXPECT_EQ(0, mgr.CloseBlockAccess());
  EXPECT_EQ(-2, mgr.CloseBlockAccess());
}

TEST_F(CopyPenMgrTest, SourcePixelsThroughTheReaders) {
  // One target block reads from six source blocks in one block row.
  std::vector<copypen_model::Src> sources;
  for (int32_t c = 0; c < 6; ++c) sources.push_back({c * 48 + 1, 2, 600});
  VekZPixelCopyMgr& mgr = Mgr();
  mgr.Set(MakeTable({{0, 0, sources}}), 1);
  ASSERT_EQ(0, mgr.Initialize());
  ASSERT_EQ(0, mgr.PrepareSourceCacheTccb(m_pTccb));
  ASSERT_NE(nullptr, mgr.GetSourceTccb());
  EXPECT_NE(m_pTccb, mgr.GetSourceTccb());
  EXPECT_EQ(6, mgr.GetSourceTccb()->m_BytesPerPixel);

  // A block never read gives -1 and copies nothing.
  uint16_t got[3] = {0xABCD, 0xABCD, 0xABCD};
  EXPECT_EQ(-1, mgr.GetSrcPixel(1, 2, got));
  EXPECT_EQ(0xABCD, got[0]);
  EXPECT_EQ(-1, mgr.GetSrcPixel(6 * 48, 0, got));  // outside the map

  for (int32_t c = 0; c < 6; ++c) FillSourceBlock(mgr, c, 0);
  EXPECT_EQ(-1, mgr.UpdateCacheTccbBlock(VekZPoint(0, 0)));  // already read
  EXPECT_TRUE(mgr.IsValidOnCacheTccb(VekZPoint(5, 0)));
  int32_t n = 0;
  ASSERT_EQ(0, mgr.OpenBlockAccess(mgr.GetBlockIndex(0, 0), &n));

  // Two pixels of one block: the first read records reader 1, the second uses it without
  // locking again.
  uint16_t want[3];
  ASSERT_EQ(0, mgr.GetSrcPixel(1, 2, got));
  Pixel(1, 2, want);
  EXPECT_EQ(0, std::memcmp(want, got, 6));
  ASSERT_EQ(0, mgr.GetSrcPixel(2, 2, got));
  Pixel(2, 2, want);
  EXPECT_EQ(0, std::memcmp(want, got, 6));
  EXPECT_EQ(1, mgr.GetMapByte(0));
  EXPECT_EQ(1, mgr.GetReader(1)->m_LockCount);

  // Six blocks in turn: readers 1 to 5 go to blocks 0 to 4; the sixth takes reader 1 (least
  // recently used) and block 0's byte goes back to 0.
  for (int32_t c = 1; c < 6; ++c) {
    ASSERT_EQ(0, mgr.GetSrcPixel(static_cast<int16_t>(c * 48 + 3), 5, got));
    Pixel(c * 48 + 3, 5, want);
    EXPECT_EQ(0, std::memcmp(want, got, 6)) << c;
  }
  EXPECT_EQ(0, mgr.GetMapByte(0));
  for (int32_t c = 1; c < 5; ++c) EXPECT_EQ(c + 1, mgr.GetMapByte(c));
  EXPECT_EQ(1, mgr.GetMapByte(5));
  EXPECT_EQ(5, mgr.GetReader(1)->m_MapPos);

  // Block 1 (reader 2) read again moves reader 2 to the end; block 0 then takes reader 3,
  // the least recently used.
  ASSERT_EQ(0, mgr.GetSrcPixel(50, 0, got));
  ASSERT_EQ(0, mgr.GetSrcPixel(0, 0, got));
  EXPECT_EQ(3, mgr.GetMapByte(0));
  EXPECT_EQ(0, mgr.GetMapByte(2));
  EXPECT_EQ(0, mgr.CloseBlockAccess());
  EXPECT_EQ(nullptr, mgr.GetReader(1)->m_pPixel);  // no block stays locked
}
