// Intrusive lists: cursor walks, insert and delete with cursor upkeep, sorted search, typed,
// locked and pointer lists, and the string list.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

#include "VekZList.h"
#include "VekZListMT.h"
#include "VekZListSorted.h"
#include "VekZPtrArray.h"
#include "VekZStatus.h"
#include "VekZStringList.h"

namespace {
struct Item : VekZListElement {
  explicit Item(int v) : value(v) {}
  int value;
};

// A list of n items valued 0..n-1, with the delete flag set so the list frees them.
struct Numbers : VekZList {
  explicit Numbers(int n) {
    m_bDeleteElements = 1;
    for (int i = 0; i < n; ++i) InsBottom(new Item(i));
  }
  int At(int32_t index) const {
    auto* e = static_cast<Item*>(Get(index));
    return e ? e->value : -1;
  }
  std::vector<int> Values() const {
    std::vector<int> v;
    for (VekZListElement* e = m_Anchor.m_pNext; e != &m_Anchor; e = e->m_pNext) v.push_back(static_cast<Item*>(e)->value);
    return v;
  }
  // Puts the cursor on an index without the fast path.
  void SetCursor(int32_t index) {
    m_CacheIndex = -1;
    GetInternal(index);
  }
};

struct CursorCase {
  int32_t cursorBefore;  // -1: no cursor
  int32_t index;
  int valueExpected;     // -1: null
  int32_t cursorAfter;
};

void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << "cursor " << c.cursorBefore << ", index " << c.index;
}
class ListCursor : public ::testing::TestWithParam<CursorCase> {};
}  // namespace

TEST_P(ListCursor, GetInternalOnTen) {
  const CursorCase& c = GetParam();
  Numbers list(10);
  if (c.cursorBefore >= 0) list.SetCursor(c.cursorBefore);
  auto* e = static_cast<Item*>(list.GetInternal(c.index));
  EXPECT_EQ(e ? e->value : -1, c.valueExpected);
  EXPECT_EQ(list.GetCacheIndex(), c.cursorAfter);
  if (list.GetCacheIndex() >= 0) {
    EXPECT_EQ(static_cast<Item*>(list.GetCacheElement())->value, list.GetCacheIndex());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ListCursor,
                         ::testing::Values(CursorCase{-1, 7, 7, 7},    // backward from the anchor
                                           CursorCase{-1, 2, 2, 2},    // forward from the anchor
                                           CursorCase{7, 8, 8, 8},     // the last element, no shorter walk
                                           CursorCase{8, 0, 0, 8},     // first element at once, cursor kept
                                           CursorCase{8, 9, 9, 8},     // last element at once, cursor kept
                                           CursorCase{4, 3, 3, 3},     // one step back from the cursor
                                           CursorCase{4, 2, 2, 2},     // tie: from the first element
                                           CursorCase{8, 3, 3, 3},     // from the first (3) not the cursor (5)
                                           CursorCase{5, 5, 5, 5},     // the cursor itself
                                           CursorCase{4, -1, -1, 4},   // out of range leaves the cursor
                                           CursorCase{4, 10, -1, 4},
                                           CursorCase{-1, 10, -1, -1}));

TEST(VekZList, EmptyList) {
  Numbers list(0);
  EXPECT_EQ(list.Get(0), nullptr);
  EXPECT_EQ(list.GetCacheIndex(), -1);
  EXPECT_EQ(list.DelTop(), 0);
  EXPECT_EQ(list.DelBottom(), 0);
  EXPECT_EQ(list.GetNum(), 0);
}

TEST(VekZList, WalkingInOrderLeavesTheCursorOnTheLast) {
  Numbers list(6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(list.At(i), i);
  EXPECT_EQ(list.GetCacheIndex(), 5);
  EXPECT_EQ(list.At(6), -1);
}

namespace {
enum class Op { Ins, Del, DelTop, DelBottom, Detach };
struct EditCase {
  const char* name;
  int32_t cursorBefore;
  Op op;
  int32_t index;
  int32_t result;  // Ins: status; Del...: 1/0
  std::vector<int> valuesAfter;
  int32_t cursorAfter;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
class ListEdit : public ::testing::TestWithParam<EditCase> {};
}  // namespace

TEST_P(ListEdit, KeepsOrderAndCursor) {
  const EditCase& c = GetParam();
  Numbers list(5);
  if (c.cursorBefore >= 0) list.SetCursor(c.cursorBefore);
  int32_t result = 0;
  switch (c.op) {
    case Op::Ins: {
      auto* e = new Item(99);
      result = list.Ins(e, c.index);
      if (result != 0) delete e;
      break;
    }
    case Op::Del: result = list.Del(c.index); break;
    case Op::DelTop: result = list.DelTop(); break;
    case Op::DelBottom: result = list.DelBottom(); break;
    case Op::Detach: {
      VekZListElement* e = list.Detach(c.index);
      result = e != nullptr;
      if (e) {
        EXPECT_EQ(e->m_pNext, e);  // an unlinked element links to itself
      }
      delete e;
      break;
    }
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(list.Values(), c.valuesAfter);
  EXPECT_EQ(list.GetNum(), static_cast<int32_t>(c.valuesAfter.size()));
  EXPECT_EQ(list.GetCacheIndex(), c.cursorAfter);
  if (c.cursorAfter >= 0) {
    // The cursor still names its element: reading its index answers the same element.
    auto* cached = static_cast<Item*>(list.GetCacheElement());
    EXPECT_EQ(cached->value, c.valuesAfter[static_cast<size_t>(c.cursorAfter)]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListEdit,
    ::testing::Values(
        EditCase{"InsAtFrontMovesCursorUp", 4, Op::Ins, 0, 0, {99, 0, 1, 2, 3, 4}, 5},
        EditCase{"InsAtCountAppends", 2, Op::Ins, 5, 0, {0, 1, 2, 3, 4, 99}, 2},
        EditCase{"InsBeyondEndRefused", 2, Op::Ins, 6, VEKZ_ERR_LIST_NO_INSERT_POS, {0, 1, 2, 3, 4}, 2},
        EditCase{"InsBeforeCursor", 3, Op::Ins, 2, 0, {0, 1, 99, 2, 3, 4}, 1},
        EditCase{"InsAfterCursor", 1, Op::Ins, 3, 0, {0, 1, 2, 99, 3, 4}, 2},
        EditCase{"DelCursorMovesItBack", 3, Op::Del, 3, 1, {0, 1, 2, 4}, 2},
        EditCase{"DelFirstCursorElement", 0, Op::Del, 0, 1, {1, 2, 3, 4}, -1},
        EditCase{"DelBeforeCursor", 3, Op::Del, 1, 1, {0, 2, 3, 4}, 0},
        EditCase{"DelMissing", 3, Op::Del, 7, 0, {0, 1, 2, 3, 4}, 3},
        EditCase{"DelTopShiftsCursor", 3, Op::DelTop, 0, 1, {1, 2, 3, 4}, 2},
        EditCase{"DelTopOfCursorZero", 0, Op::DelTop, 0, 1, {1, 2, 3, 4}, -1},
        EditCase{"DelBottomOnCursorInvalidates", 4, Op::DelBottom, 0, 1, {0, 1, 2, 3}, -1},
        EditCase{"DelBottomKeepsEarlierCursor", 2, Op::DelBottom, 0, 1, {0, 1, 2, 3}, 2},
        EditCase{"DetachMiddle", 2, Op::Detach, 2, 1, {0, 1, 3, 4}, 1}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

TEST(VekZList, ReadingOnAfterInsertBeforeTheCursorStepsOnce) {
  Numbers list(5);
  list.At(0);
  list.At(1);
  auto* e = new Item(99);
  ASSERT_EQ(list.Ins(e, 0), 0);
  EXPECT_EQ(list.GetCacheIndex(), 2);
  EXPECT_EQ(list.At(3), 2);  // the fast path: one step from the cursor
  EXPECT_EQ(list.GetCacheIndex(), 3);
}

namespace {
struct Keyed : VekZListElement {
  explicit Keyed(uint64_t k) : key(k) {}
  uint64_t key;
  uint64_t GetSortKey() const { return key; }
};
}  // namespace

TEST(VekZListSorted, LowerBoundSearch) {
  VekZListSorted<VekZList, Keyed, uint64_t> list;
  for (uint64_t k : {30u, 10u, 20u, 20u}) list.Insert(new Keyed(k));
  std::vector<uint64_t> keys;
  for (int32_t i = 0; i < list.GetNum(); ++i) keys.push_back(list.GetElement(i)->key);
  EXPECT_EQ(keys, (std::vector<uint64_t>{10, 20, 20, 30}));
  struct {
    uint64_t key;
    int32_t pos;
    bool found;
  } cases[] = {{20, 1, true}, {25, 3, false}, {5, 0, false}, {40, 4, false}, {10, 0, true}, {30, 3, true}};
  for (auto& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(list.Search(c.key, &found), c.pos) << c.key;
    EXPECT_EQ(found, c.found) << c.key;
  }
  // Keys compare as unsigned values.
  list.Insert(new Keyed(0x8000000000000000ull));
  EXPECT_EQ(list.Search(0x7FFFFFFFFFFFFFFFull), 4);
}

TEST(VekZListTemplate, OwnsAndCopiesItsValues) {
  VekZListTemplate<std::string> list;
  list.InsBottom("b");
  list.InsTop("a");
  EXPECT_EQ(list.Ins("c", 2), 0);
  EXPECT_EQ(list.Ins("x", 9), VEKZ_ERR_LIST_NO_INSERT_POS);
  ASSERT_EQ(list.GetNum(), 3);
  VekZListTemplate<std::string> copy(list);
  *copy.GetValue(1) = "changed";
  EXPECT_EQ(*list.GetValue(1), "b");
  EXPECT_EQ(*copy.GetValue(2), "c");
  EXPECT_EQ(copy.GetValue(3), nullptr);
  EXPECT_EQ(list.InsBottom(copy), 3);
  EXPECT_EQ(list.GetNum(), 6);
  // The destructors free every element (the address sanitizer checks for leaks).
}

TEST(VekZListMT, ConcurrentAppendsAllArrive) {
  VekZListPtrMT<Item> list;
  std::vector<Item> items;
  items.reserve(2000);
  for (int i = 0; i < 2000; ++i) items.emplace_back(i);
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) list.InsBottom(&items[static_cast<size_t>(i)]);
  });
  std::thread b([&] {
    for (int i = 1000; i < 2000; ++i) list.InsBottom(&items[static_cast<size_t>(i)]);
  });
  a.join();
  b.join();
  EXPECT_EQ(list.GetNum(), 2000);
  list.Get(5);
  list.Remove(list.Get(3));
  EXPECT_EQ(list.GetCacheIndex(), -1);
  EXPECT_EQ(list.GetNum(), 1999);
  // The owner empties the list; the list deletes nothing of its own.
  while (list.DetachTop()) {
  }
  EXPECT_EQ(list.DetachTop(), nullptr);
}

namespace {
// Moves the listed items (by value) of a locked list of n to the top one after another, the
// cursor first put on cursorAt (-1: none); the count inserted, then the cursor (index and
// item), then the order and count.
std::vector<int> MovedToTop(int n, int32_t cursorAt, const std::vector<int>& moves) {
  VekZListPtrMT<Item> list;
  std::vector<Item> items;
  items.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) items.emplace_back(i);
  for (Item& item : items) list.InsBottom(&item);
  if (cursorAt >= 0) list.Get(cursorAt);
  std::vector<int> out;
  out.push_back(list.MoveEachToTop(int32_t(moves.size()),
                                   [&](int32_t i) { return &items[static_cast<size_t>(moves[static_cast<size_t>(i)])]; }));
  const int32_t cursor = list.GetCacheIndex();
  out.push_back(cursor);
  // The item under the cursor, read before Get moves it.
  out.push_back(cursor >= 0 ? list.Get(cursor)->value : -1);
  for (int32_t i = 0; i < list.GetNum(); ++i) out.push_back(list.Get(i)->value);
  out.push_back(list.GetNum());
  while (list.DetachTop()) {
  }
  return out;
}
}  // namespace

TEST(VekZListMT, MoveEachToTopInPlaceAsStepByStep) {
  struct Case {
    int n;
    int32_t cursorAt;
    std::vector<int> moves;
  };
  const std::vector<Case> cases = {
      {1, -1, {0, 0}},                 // the only item, already the top
      {1, 0, {0}},
      {2, -1, {1}},                    // the last item over the first
      {5, -1, {0, 0, 0}},              // the top again and again: the cursor set once
      {5, 3, {0}},                     // the top with a cursor elsewhere: left as it was
      {5, 3, {4, 2}},                  // moves clear the cursor
      {5, -1, {4, 3, 3}},              // a move, then the new top again: the cursor comes back
      {6, 2, {5, 4, 3, 2, 1, 0}},      // every item, the order reversed
      {6, -1, {1, 5, 1, 0, 5, 5, 2}},  // repeats in between
      {6, 4, {}},                      // nothing
  };
  for (const Case& c : cases) {
    VekZListMT::SetMoveLinksDirect(false);
    const std::vector<int> former = MovedToTop(c.n, c.cursorAt, c.moves);
    VekZListMT::SetMoveLinksDirect(true);
    const std::vector<int> direct = MovedToTop(c.n, c.cursorAt, c.moves);
    EXPECT_EQ(former, direct) << "n " << c.n << ", cursor " << c.cursorAt << ", moves " << c.moves.size();
  }
  // The table reaches a cleared cursor, one set by the moves and one left alone.
  VekZListMT::SetMoveLinksDirect(true);
  EXPECT_EQ(-1, MovedToTop(5, 3, {4, 2})[1]);
  EXPECT_EQ((std::vector<int>{2, 0, 3, 3, 4, 0, 1, 2, 5}), MovedToTop(5, -1, {4, 3, 3}));
  EXPECT_EQ(3, MovedToTop(5, 3, {0})[1]);
}

TEST(VekZPtrArray, ArrayInterface) {
  int p, q, r;
  VekZPtrArray array;
  EXPECT_EQ(array.Add(&q), 0);
  array.InsertAt(0, &p, 3);
  EXPECT_EQ(array.GetSize(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array.GetAt(i), &p);
  EXPECT_EQ(array.GetAt(3), &q);
  array.InsertAt(9, &r, 1);  // index - 1 names no entry
  EXPECT_EQ(array.GetSize(), 4);
  EXPECT_EQ(array.GetAt(7), nullptr);
  array.SetAt(7, &r);
  array.SetAt(1, &r);
  EXPECT_EQ(array.GetAt(1), &r);

  array.GetAt(2);
  array.RemoveAt(2);  // the cursor's own entry: the cursor moves to the one before
  EXPECT_EQ(array.GetCacheIndex(), 1);
  EXPECT_EQ(array.GetAt(2), &q);
  EXPECT_EQ(array.GetSize(), 3);

  VekZPtrArray copy(array);
  VekZPtrArray& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.GetSize(), 3);
  VekZPtrArray other;
  other.Add(&q);
  copy = other;
  EXPECT_EQ(copy.GetSize(), 1);
  EXPECT_EQ(copy.GetAt(0), &q);
}

TEST(VekZPtrArray, SortsWithTheCallersComparison) {
  int values[] = {5, 3, 9, 1};
  VekZPtrArray array;
  for (int& v : values) array.Add(&v);
  array.Sort([](void* a, void* b, int32_t sign) { return sign * (*static_cast<int*>(a) - *static_cast<int*>(b)); }, -1);
  std::vector<int> sorted;
  for (int32_t i = 0; i < array.GetSize(); ++i) sorted.push_back(*static_cast<int*>(array.GetAt(i)));
  EXPECT_EQ(sorted, (std::vector<int>{9, 5, 3, 1}));
}

TEST(VekZStringList, InsertReadAndDelete) {
  VekZStringList list;
  EXPECT_EQ(list.Ins("x", 1), VEKZ_ERR_LIST_NO_INSERT_POS);
  EXPECT_EQ(list.GetNum(), 0);
  EXPECT_EQ(list.Ins("a", 0), 0);
  list.InsBottom("b");
  list.InsBottom("c");
  EXPECT_STREQ(static_cast<const VekZStringList&>(list).Get(1), "b");
  EXPECT_EQ(list.Del(1), 1);
  EXPECT_STREQ(static_cast<const VekZStringList&>(list).Get(1), "c");
  EXPECT_EQ(list.Set(5, "z"), 0);
  EXPECT_EQ(list.Set(0, VekZString("A")), 1);
  EXPECT_STREQ(list[0], "A");
  EXPECT_EQ(list.Ins(VekZString("end"), 2), 0);

  VekZStringList copy(list);
  copy[0] = "changed";
  EXPECT_STREQ(list[0], "A");
  EXPECT_EQ(copy.GetNum(), 3);
  EXPECT_STREQ(copy[2], "end");

  VekZStringList empty;
  EXPECT_EQ(empty.DelTop(), 0);
  EXPECT_EQ(empty.DelBottom(), 0);
}
