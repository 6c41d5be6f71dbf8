// Update of a table block by block: replaced, removed and added block records, the grid
// after it, and the lists it refuses (the table then stays as it was).
#include <vector>

#include <gtest/gtest.h>

#include "CopyPenModel.h"
#include "VekZPixelCopyMgr.h"

using copypen_model::AppendTo;
using copypen_model::Build;
using copypen_model::BlockHash;
using copypen_model::Key;
using copypen_model::Rec;
using Table = VekZPixelCopyMgr::VekZPixelCopyFastAccess;
using Interface = VekZPixelCopyMgr::VekZPixelCopyInterface;
using PackSource = VekZPixelCopyMgr::_VEKZPIXELCOPY_PACK_SOURCE;

namespace {


// The host's side: interfaces over items it owns.
class Host {
 public:
  // A block's new records (none: the block loses its record); (x, y) names the block.
  void Block(int32_t x, int32_t y, const std::vector<Rec>& records) {
    // Entry i of m_Items belongs to entry i of m_Blocks, so both vectors grow once per call, even
    // when records is empty.
    auto& items = m_Items.emplace_back();
    for (const Rec& r : records) {
      // The item stores a raw pointer to this list. Allocating each list on its own keeps that
      // address fixed while m_Sources grows.
      auto& sources = m_Sources.emplace_back(new VekZListTemplate<PackSource>);
      for (const auto& s : r.sources) {
        sources->InsBottom(PackSource{static_cast<int16_t>(s.x), static_cast<int16_t>(s.y), static_cast<int16_t>(s.w)});
      }
      Interface::_ITEM item;
      item.x = static_cast<int16_t>(r.x);
      item.y = static_cast<int16_t>(r.y);
      item.sources = sources.get();
      items.push_back(item);
    }
    Interface f;
    f.x = x;
    f.y = y;
    m_Blocks.push_back(f);
  }
  // Call this once per Host, after the last Block: each call appends every block to m_List again.
  // The item pointers are filled in here, when the item vectors have stopped growing. The returned
  // list and all it points to belong to the Host, which must outlive the Update call.
  const VekZListTemplate<Interface>* List() {
    for (size_t i = 0; i < m_Blocks.size(); ++i) {
      m_Blocks[i].items = m_Items[i].empty() ? nullptr : m_Items[i].data();
      // The size counts bytes, not items. A block without records gets a null pointer and size 0,
      // which asks for its removal.
      m_Blocks[i].itemsSize = static_cast<int32_t>(m_Items[i].size() * sizeof(Interface::_ITEM));
      m_List.InsBottom(m_Blocks[i]);
    }
    return &m_List;
  }

 private:
  std::vector<Interface> m_Blocks;
  std::vector<std::vector<Interface::_ITEM>> m_Items;
  std::vector<std::unique_ptr<VekZListTemplate<PackSource>>> m_Sources;
  VekZListTemplate<Interface> m_List;
};

// With blocks of 48 x 85 targets these lie in blocks (0, 0), (1, 0) and (0, 1), so the list is
// already in raster order.
const Rec kA{10, 20, {{5, 6, 4096}}}, kB{60, 20, {{1, 1, 2048}, {2, 2, 2048}}}, kC{10, 100, {{3, 3, 4096}}};

}  // namespace

TEST(CopyPenUpdate, RemovesABlockRecord) {
  Table t = Build({kA, kB, kC});
  Host host;
  host.Block(50, 0, {});  // block (1, 0)
  EXPECT_EQ(0, t.Update(host.List()));
  EXPECT_EQ(2, t.m_BlockRecords);
  EXPECT_EQ(2, t.m_ElmRecords);
  EXPECT_EQ(Key({{kA}, {kC}}), t.m_Key.m_Key);
  EXPECT_EQ(-1, t.GetEntry(1, 0));
  EXPECT_EQ(0, t.Compare(Build({kA, kC})));
  // Each of the two blocks left takes a 16-byte head and one record: 6 bytes plus 6 for its single
  // source.
  EXPECT_EQ(16 + 12 + 16 + 12, t.GetStreamSize());
}

TEST(CopyPenUpdate, ReplacesAndAddsRecords) {
  Table t = Build({kA, kB, kC});
  t.m_BaseKey = VekZCacheManKey(77);
  t.m_ChangedArea = _VEKZRECT{1, 2, 3, 4};
  const Rec a2{11, 21, {{7, 7, 1000}}}, d{200, 300, {{0, 0, 4096}}};
  Host host;
  host.Block(0, 0, {kA, a2});
  host.Block(200, 300, {d});  // block (4, 3), beyond the grid: it grows
  EXPECT_EQ(0, t.Update(host.List()));
  EXPECT_EQ(Key({{kA, a2}, {kB}, {kC}, {d}}), t.m_Key.m_Key);
  EXPECT_EQ(BlockHash({kA, a2}), t.GetBlockHash(t.GetEntry(0, 0)));
  // The grown grid ends at the last used block: column 4 and row 3 give 5 x 4. Build would give 6
  // x 5 for the same targets, because its rule rounds up before adding one.
  EXPECT_EQ(5, t.m_Columns);
  EXPECT_EQ(4, t.m_Rows);
  EXPECT_EQ(5 * 4, t.m_Table.GetCount());
  EXPECT_EQ(4, t.m_BlockRecords);
  EXPECT_EQ(5, t.m_ElmRecords);
  // The base key and the changed area stay.
  EXPECT_EQ(77u, t.m_BaseKey.m_Key);
  EXPECT_EQ((_VEKZRECT{1, 2, 3, 4}), t.m_ChangedArea);
}

TEST(CopyPenUpdate, KeepsTheRowStrideWhenTheLastColumnEmpties) {
  const Rec far{150, 20, {{0, 0, 4096}}};  // block (3, 0)
  Table t = Build({kA, far});
  // Build gives (150 + 47) / 48 + 1 = 5 columns and (20 + 84) / 85 + 1 = 2 rows, hence 10 table
  // entries.
  const int32_t columns = t.m_Columns;
  Host host;
  host.Block(150, 0, {});
  EXPECT_EQ(0, t.Update(host.List()));
  EXPECT_EQ(columns, t.m_Columns);
  EXPECT_EQ(columns * 2, t.m_Table.GetCount());  // the grid's two rows, columns wide
  EXPECT_EQ(0, t.GetEntry(0, 0));
  // m_Rows drops to the last used row plus one, while the table keeps its 10 entries. The row
  // count therefore can't be used to derive the table's size here.
  EXPECT_EQ(1, t.m_Rows);
}

TEST(CopyPenUpdate, RemovingTheOnlyRecordEmptiesTheTable) {
  Table t = Build({kA});
  Host host;
  host.Block(10, 20, {});
  EXPECT_EQ(0, t.Update(host.List()));
  // Losing the last record leaves no grid at all, unlike a table built from an empty list, which
  // has one column and one row.
  EXPECT_EQ(nullptr, t.GetStream());
  EXPECT_EQ(0, t.m_Table.GetCount());
  EXPECT_EQ(0, t.m_Columns);
  EXPECT_EQ(0, t.m_Rows);
  EXPECT_EQ(0, t.m_Key.m_Key);
  EXPECT_TRUE(t.IsEmpty());
}

TEST(CopyPenUpdate, RefusedLists) {
  struct Case {
    const char* what;
    void (*make)(Host&);
  } cases[] = {
      {"blocks out of raster order", [](Host& h) {
         h.Block(50, 0, {{60, 0, {{1, 1, 4096}}}});
         h.Block(0, 0, {{1, 0, {{1, 1, 4096}}}});
       }},
      {"one block twice", [](Host& h) {
         h.Block(0, 0, {{1, 0, {{1, 1, 4096}}}});
         h.Block(0, 0, {{2, 0, {{1, 1, 4096}}}});
       }},
      {"an item without sources", [](Host& h) { h.Block(0, 0, {{1, 0, {}}}); }},
      {"a target outside its block", [](Host& h) { h.Block(0, 0, {{48, 0, {{1, 1, 4096}}}}); }},
 {"a block named twice, the first without items", [](Host& h) {
         // A block without items still counts as named, so the second mention is refused just as
         // when both carry items.
         h.Block(0, 0, {});
         h.Block(0, 0, {{2, 0, {{1, 1, 4096}}}});
       }},
      {"a block left of the grid", [](Host& h) { h.Block(-48, 0, {{-48, 0, {{1, 1, 4096}}}}); }},
  };
  for (const Case& c : cases) {
    Table t = Build({kA, kB, kC});
    // Comparing the stream's address as well as the key shows that a refused list leaves the old
    // stream in place, not an equal rebuilt one.
    const unsigned char* stream = t.GetStream();
    const uint64_t key = t.m_Key.m_Key;
    Host host;
    c.make(host);
    EXPECT_EQ(-1, t.Update(host.List())) << c.what;
    EXPECT_EQ(stream, t.GetStream()) << c.what;
    EXPECT_EQ(key, t.m_Key.m_Key) << c.what;
    EXPECT_EQ(3, t.m_BlockRecords) << c.what;
  }
  Table t = Build({kA});
  // A null list is no error: it returns 0 and changes nothing.
  EXPECT_EQ(0, t.Update(nullptr));
  EXPECT_EQ(Key({{kA}}), t.m_Key.m_Key);
}

TEST(CopyPenUpdate, BlockBeyondTheGridWithoutItems) {
  // Block (7, 0) lies beyond the 3-column grid; by its number 7 it would alias block (1, 2)
  // of a 3-column grid. It is passed over, and the block after it is still reached.
  const Rec far{60, 180, {{0, 0, 4096}}};  // block (1, 2)
  Table t = Build({kA, far});
  ASSERT_EQ(3, t.m_Columns);
  Host host;
  host.Block(7 * 48, 0, {});
  host.Block(0, 100, {kC});
  EXPECT_EQ(0, t.Update(host.List()));
  // Had block (7, 0) been taken for entry 2 * 3 + 1 = 7, far would have been removed. Its presence
  // after kC shows that it was not.
  EXPECT_EQ(Key({{kA}, {kC}, {far}}), t.m_Key.m_Key);
  EXPECT_EQ(3, t.m_BlockRecords);
}

TEST(CopyPenUpdate, BuildsFromAnEmptyTable) {
  Table t;
  Host host;
  host.Block(60, 0, {kB});
  host.Block(10, 100, {kC});
  EXPECT_EQ(0, t.Update(host.List()));
  // Compare goes by the key, so the tables match although their grids differ: Build gives 3 rows
  // for target row 100, Update gives 2.
  EXPECT_EQ(0, t.Compare(Build({kB, kC})));
  // The first column and first row are separate minima: column 0 comes from block (0, 1), row 0
  // from block (1, 0).
  EXPECT_EQ(0, t.m_FirstColumn);  // block (0, 1)
  EXPECT_EQ(0, t.m_FirstRow);
  EXPECT_EQ(2, t.m_Rows);
}
