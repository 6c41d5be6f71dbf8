// Typed buffer ownership and the line FIFO between a producer and a consumer thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "VekZBuffer.h"
#include "VekZFIFOPixelLine.h"
#include "VekZMem.h"
#include "VekZStatus.h"
#include "VekZTypes.h"

namespace {
std::vector<int> g_events;  // construction (+i) and destruction (-i) order of Tracked

struct Tracked {
  static int s_next;
  int id;
  Tracked() : id(s_next++) { g_events.push_back(id); }
  ~Tracked() { g_events.push_back(-id - 100); }
  Tracked& operator=(const Tracked&) { return *this; }
};
int Tracked::s_next = 0;
}  // namespace

TEST(VekZBuffer, OwnershipTable) {
  struct Case {
    const char* name;
    uint8_t own;
    int32_t first, second;
    bool secondNull;
  } cases[] = {
      {"owned_then_empty", 1, 5, 0, true},
      {"owned_twice", 1, 5, 5, false},
      {"owned_negative", 1, 5, -3, true},
  };
  for (const Case& c : cases) {
    VekZBuffer<int> buffer;
    EXPECT_EQ(buffer.GetOwn(), 1) << c.name;
    ASSERT_NE(buffer.NewFunc(c.first, c.own), nullptr) << c.name;
    int* second = buffer.NewFunc(c.second, 1);
    EXPECT_EQ(second == nullptr, c.secondNull) << c.name;
    EXPECT_EQ(buffer.GetCount(), c.secondNull ? 0 : c.second) << c.name;
    EXPECT_EQ(buffer.GetOwn(), 1) << c.name;
  }
}

TEST(VekZBuffer, ArrayNotOwnedIsNeverFreed) {
  int* first;
  int* second;
  {
    VekZBuffer<int> buffer;
    first = buffer.NewFunc(3, 0);
    first[0] = 7;
    second = buffer.NewFunc(2, 0);  // forgets the first array without freeing it
    EXPECT_EQ(first[0], 7);
  }
  // The address sanitizer reports a double free here if the buffer freed either array.
  delete[] first;
  delete[] second;
}

TEST(VekZBuffer, DeleteFuncAndLinkedSlot) {
  VekZBuffer<char> buffer;
  EXPECT_EQ(buffer.DeleteFunc(), -1);
  char* slot = nullptr;
  buffer.LinkSlot(&slot);
  EXPECT_NE(buffer.Alloc(8), nullptr);
  EXPECT_EQ(slot, buffer.GetPtr());
  EXPECT_EQ(buffer.DeleteFunc(), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(buffer.GetCount(), 0);

  // An owner that cleared its slot has taken the array over: the buffer must not free it.
  char* taken = buffer.Alloc(8);
  slot = nullptr;
  EXPECT_EQ(buffer.DeleteFunc(), 0);
  EXPECT_EQ(buffer.GetPtr(), nullptr);
  delete[] taken;
}

TEST(VekZBuffer, CopiesAreDeepAndSelfAssignmentIsANoOp) {
  VekZBuffer<int> a;
  int* p = a.Alloc(3);
  for (int i = 0; i < 3; ++i) p[i] = i + 1;
  VekZBuffer<int> b(a);
  EXPECT_NE(b.GetPtr(), a.GetPtr());
  EXPECT_EQ(b[2], 3);
  VekZBuffer<int>& alias = a;
  a = alias;
  EXPECT_EQ(a.GetPtr(), p);
  VekZBuffer<int> empty;
  VekZBuffer<int> copyOfEmpty(empty);
  EXPECT_EQ(copyOfEmpty.GetPtr(), nullptr);
  EXPECT_EQ(copyOfEmpty.GetOwn(), 1);
}

namespace {
struct PlainRecord {  // a plain element wider than a byte, without padding
  double value;
  int32_t tag;
  int16_t rest[2];
};

template <class T, class Make>
void ExpectCopiesEqual(const char* name, int32_t count, Make make) {
  VekZBuffer<T> source;
  T* p = source.Alloc(count);
  ASSERT_NE(p, nullptr) << name;
  for (int32_t i = 0; i < count; ++i) p[i] = make(i);
  VekZBuffer<T> built(source);
  VekZBuffer<T> assigned;
  assigned.Alloc(count / 2 + 1);  // a different size before the assignment
  assigned = source;
  for (const VekZBuffer<T>* copy : {&built, &assigned}) {
    ASSERT_EQ(copy->GetCount(), count) << name;
    ASSERT_NE(copy->GetPtr(), p) << name;
    for (int32_t i = 0; i < count; ++i) {
      ASSERT_EQ(std::memcmp(&(*copy)[i], &p[i], sizeof(T)), 0) << name << " element " << i;
    }
  }
}
}  // namespace

// Every element of every size of plain type is copied, the last ones included.
TEST(VekZBuffer, CopiesCarryEveryElement) {
  for (int32_t count : {1, 7, 4099}) {
    ExpectCopiesEqual<uint8_t>("bytes", count, [](int32_t i) { return uint8_t(i * 37 + 1); });
    ExpectCopiesEqual<int32_t>("ints", count, [](int32_t i) { return i * 7919 - 3; });
    ExpectCopiesEqual<PlainRecord>("records", count, [](int32_t i) {
      return PlainRecord{i * 0.5, i, {int16_t(-i), int16_t(i >> 3)}};
    });
  }
}

// Class elements are copied by their own assignment: deep copies of their own.
TEST(VekZBuffer, ClassElementsCopiedByAssignment) {
  struct Named {
    std::string text;
  };
  VekZBuffer<Named> source;
  Named* p = source.Alloc(3);
  for (int i = 0; i < 3; ++i) p[i].text = std::string(40, char('a' + i));  // on the heap
  VekZBuffer<Named> copy(source);
  p[0].text = "changed";
  ASSERT_EQ(copy.GetCount(), 3);
  EXPECT_EQ(copy[0].text, std::string(40, 'a'));
  EXPECT_EQ(copy[2].text, std::string(40, 'c'));
  EXPECT_NE(copy[1].text.data(), p[1].text.data());
}

TEST(VekZBuffer, ClassElementsInOrder) {
  g_events.clear();
  Tracked::s_next = 0;
  {
    VekZBuffer<Tracked> buffer;
    buffer.Alloc(3);
  }
  EXPECT_EQ(g_events, (std::vector<int>{0, 1, 2, -102, -101, -100}));
}

// --- line FIFO ------------------------------------------------------------------------------

TEST(VekZFIFOPixelLine, CycleOfFourLines) {
  VekZFIFOPixelLine<unsigned char> fifo(4, 16);
  unsigned char* lines[5] = {};
  for (int i = 0; i < 4; ++i) ASSERT_EQ(fifo.StartModify(&lines[i]), 0);
  EXPECT_EQ(fifo.StartModify(&lines[4]), 1);  // no free line until the consumer releases one
  // Lines come out in the order of EndModify, not of StartModify.
  lines[2][0] = 2;
  lines[0][0] = 0;
  EXPECT_EQ(fifo.EndModify(lines[2]), 0);
  EXPECT_EQ(fifo.EndModify(lines[0]), 0);
  unsigned char stranger[16];
  EXPECT_EQ(fifo.EndModify(stranger), -1);
  EXPECT_EQ(fifo.GetFilledNum(), 2);
  EXPECT_EQ(fifo.GetFilledLine(0)[0], 2);
  EXPECT_EQ(fifo.GetFilledLine(1)[0], 0);
  EXPECT_EQ(fifo.GetFilledLine(2), nullptr);
  EXPECT_EQ(fifo.EndReference(3), -1);  // only two filled: nothing moves
  EXPECT_EQ(fifo.GetFilledNum(), 2);
  EXPECT_EQ(fifo.EndReference(0), 0);
  EXPECT_EQ(fifo.EndReference(1), 0);
  EXPECT_EQ(fifo.StartModify(&lines[4]), 0);
  EXPECT_EQ(lines[4], lines[2]);  // the released line is reused
}

// The consumer trades its own buffer for the oldest filled line: cut from a block, the line
// is handed over and the given buffer serves the producer from then on; a line the FIFO
// allocated for itself is copied instead and stays the FIFO's. Nothing moves without a filled
// line or a buffer.
TEST(VekZFIFOPixelLine, ExchangeHandsOverBlockLinesAndCopiesOwnLines) {
  for (const uint8_t oneBlock : {uint8_t{1}, uint8_t{0}}) {
    VekZFIFOPixelLine<unsigned char> fifo(0, 0);
    fifo.m_bOneBlock = oneBlock;
    ASSERT_EQ(0, fifo.Reset(4, 16));
    ASSERT_EQ(oneBlock != 0, fifo.InSmallBlock() || fifo.InOneBlock());
    unsigned char own[2][16];
    std::memset(own, 0xEE, sizeof own);
    unsigned char* mine = own[0];
    EXPECT_EQ(-1, fifo.ExchangeOldestFilled(&mine));  // nothing filled
    EXPECT_EQ(own[0], mine);
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    ASSERT_EQ(0, fifo.StartModify(&a));
    ASSERT_EQ(0, fifo.StartModify(&b));
    std::memset(a, 1, 16);
    std::memset(b, 2, 16);
    ASSERT_EQ(0, fifo.EndModify(a));
    ASSERT_EQ(0, fifo.EndModify(b));
    unsigned char* none = nullptr;
    EXPECT_EQ(-1, fifo.ExchangeOldestFilled(&none));
    EXPECT_EQ(-1, fifo.ExchangeOldestFilled(nullptr));
    EXPECT_EQ(2, fifo.GetFilledNum());
    // Oldest first.
    ASSERT_EQ(0, fifo.ExchangeOldestFilled(&mine));
    EXPECT_EQ(1, fifo.GetFilledNum());
    EXPECT_EQ(oneBlock ? a : own[0], mine);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(1, mine[i]) << i;
    // The released line is the next one the producer gets: the given buffer, or its own.
    unsigned char* next = nullptr;
    ASSERT_EQ(0, fifo.StartModify(&next));
    EXPECT_EQ(oneBlock ? own[0] : a, next);
    unsigned char* second = own[1];
    ASSERT_EQ(0, fifo.ExchangeOldestFilled(&second));
    for (int i = 0; i < 16; ++i) ASSERT_EQ(2, second[i]) << i;
    EXPECT_EQ(0, fifo.GetFilledNum());
    EXPECT_EQ(0, fifo.EndModify(next));  // a traded-in buffer is found again by its address
    EXPECT_EQ(1, fifo.GetFilledNum());
    EXPECT_EQ(next, fifo.GetFilledLine(0));
    EXPECT_EQ(0, fifo.Reset(0, 0));  // the given buffers are not freed (they are the test's)
  }
}

// The producer trades the line it writes for a buffer of its own: cut from a block, the given
// buffer takes the line's place, EndModify hands it to the consumer and the line is the
// producer's from then on; a line the FIFO allocated for itself, a line not being written and a
// null buffer move nothing.
TEST(VekZFIFOPixelLine, ProducerExchangeHandsItsBufferOverForBlockLinesOnly) {
  for (const uint8_t oneBlock : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(int{oneBlock});
    VekZFIFOPixelLine<unsigned char> fifo(0, 0);
    fifo.m_bOneBlock = oneBlock;
    ASSERT_EQ(0, fifo.Reset(2, 16));
    unsigned char own[16];
    std::memset(own, 7, sizeof own);
    unsigned char* line = nullptr;
    ASSERT_EQ(0, fifo.StartModify(&line));
    EXPECT_EQ(-1, fifo.ExchangeModifying(line, nullptr));
    EXPECT_EQ(-1, fifo.ExchangeModifying(own, own));  // not a line being written
    if (oneBlock == 0) {
      EXPECT_EQ(-1, fifo.ExchangeModifying(line, own));
      EXPECT_EQ(-1, fifo.EndModify(own));
      EXPECT_EQ(0, fifo.EndModify(line));
      EXPECT_EQ(line, fifo.GetFilledLine(0));
      continue;
    }
    ASSERT_EQ(0, fifo.ExchangeModifying(line, own));
    EXPECT_EQ(-1, fifo.EndModify(line));  // the line is no longer the FIFO's
    ASSERT_EQ(0, fifo.EndModify(own));
    EXPECT_EQ(1, fifo.GetFilledNum());
    EXPECT_EQ(own, fifo.GetFilledLine(0));
    EXPECT_EQ(0, fifo.EndReference(1));
    // The given buffer serves the producer again once released.
    unsigned char* first = nullptr;
    unsigned char* second = nullptr;
    ASSERT_EQ(0, fifo.StartModify(&first));
    ASSERT_EQ(0, fifo.StartModify(&second));
    EXPECT_TRUE(first == own || second == own);
    EXPECT_NE(line, first);
    EXPECT_NE(line, second);
    EXPECT_EQ(0, fifo.Reset(0, 0));  // the given buffer is not freed (it is the test's)
  }
}

TEST(VekZFIFOPixelLine, EitherSideEndsTheExchange) {
  {
    VekZFIFOPixelLine<_VEKZPIXEL48> fifo(4, 8);
    _VEKZPIXEL48* line;
    ASSERT_EQ(fifo.StartModify(&line), 0);
    EXPECT_EQ(fifo.EndModify(nullptr), 0);  // the producer gives up
    EXPECT_EQ(fifo.GetModifyingNum(), 0);
    EXPECT_EQ(fifo.StartModify(&line), VEKZ_ERR_FIFO_ENDED);
    EXPECT_EQ(fifo.GetFilledNum(), VEKZ_ERR_FIFO_ENDED);
    EXPECT_EQ(fifo.Reset(4, 8), 0);
    EXPECT_EQ(fifo.StartModify(&line), 0);
  }
  {
    VekZFIFOPixelLine<unsigned char> fifo(2, 8);
    EXPECT_EQ(fifo.EndReference(-1), 0);  // the consumer gives up
    unsigned char* line;
    EXPECT_EQ(fifo.StartModify(&line), VEKZ_ERR_FIFO_ENDED);
    EXPECT_EQ(line, nullptr);
  }
}

TEST(VekZFIFOPixelLine, LinesWithoutStorage) {
  VekZFIFOPixelLine<unsigned char> empty(3, 0);
  unsigned char* line;
  EXPECT_EQ(empty.StartModify(&line), -1);
  EXPECT_EQ(empty.GetFreeNum(), 3);
  VekZFIFOPixelLine<unsigned char> negative(3, 1);
  EXPECT_EQ(negative.Reset(3, -1), -1);
  EXPECT_EQ(negative.GetFreeNum(), 0);
  EXPECT_EQ(negative.StartModify(&line), 1);
}

namespace {
// A sample whose fifth construction fails, as an allocation would.
struct FlakySample {
  static int s_made;
  FlakySample() {
    if (++s_made == 5) throw std::bad_alloc();
  }
};
int FlakySample::s_made = 0;
}  // namespace

TEST(VekZFIFOPixelLine, ALineThatCannotBeMadeEndsTheSetUp) {
  FlakySample::s_made = 0;
  VekZFIFOPixelLine<FlakySample> fifo(8, 2);  // lines 1 and 2 take four samples; line 3 fails
  EXPECT_EQ(fifo.GetFreeNum(), 2);  // the failed element is freed (the leak checker watches)
  FlakySample::s_made = 0;
  EXPECT_EQ(fifo.Reset(2, 2), 0);
  FlakySample::s_made = 0;
  EXPECT_EQ(fifo.Reset(3, 2), -1);
  EXPECT_EQ(fifo.GetFreeNum(), 2);
}

TEST(VekZBuffer, ReferredArrayIsNeitherOwnedNorFreed) {
  int outside[4] = {1, 2, 3, 4};
  int* slot = nullptr;
  VekZBuffer<int> buffer;
  buffer.LinkSlot(&slot);
  ASSERT_NE(buffer.Alloc(8), nullptr);
  buffer.Refer(outside, 4);  // the owned array is freed first (the leak checker watches)
  EXPECT_EQ(buffer.GetPtr(), outside);
  EXPECT_EQ(slot, outside);
  EXPECT_EQ(buffer.GetCount(), 4);
  EXPECT_EQ(buffer.GetOwn(), 0);
  buffer.Refer(nullptr, 4);
  EXPECT_EQ(buffer.GetCount(), 0);
  EXPECT_EQ(slot, nullptr);
}

namespace {
// Three rounds through a FIFO of n lines of s samples: every line written with its round,
// line and sample numbers, read back in order by the consumer side. Checks that the lines
// are distinct, do not overlap and hold s samples, and that lines from one block (answered in
// block) start on 64 bytes, the first on a large page; those of a block of the heap (answered
// in small) on 64 bytes.
template <class T>
std::vector<unsigned char> FifoRounds(uint8_t oneBlock, int32_t n, int32_t s, bool* block, bool* small = nullptr) {
  VekZFIFOPixelLine<T> fifo(0, 0);
  fifo.m_bOneBlock = oneBlock;
  EXPECT_EQ(fifo.Reset(n, s), 0);
  std::vector<unsigned char> read;
  std::vector<T*> lines(static_cast<size_t>(n));
  for (int round = 0; round < 3; ++round) {
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(fifo.StartModify(&lines[i]), 0);
      unsigned char* bytes = reinterpret_cast<unsigned char*>(lines[i]);
      for (size_t b = 0; b < sizeof(T) * static_cast<size_t>(s); ++b)
        bytes[b] = static_cast<unsigned char>(round * 31 + i * 7 + b * 13);
    }
    std::vector<T*> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
      EXPECT_GE(reinterpret_cast<uintptr_t>(sorted[i]), reinterpret_cast<uintptr_t>(sorted[i - 1] + s));
    // Handed over in reverse: the consumer sees the order of EndModify.
    for (int32_t i = n - 1; i >= 0; --i) EXPECT_EQ(fifo.EndModify(lines[i]), 0);
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(fifo.GetFilledLine(0));
      read.insert(read.end(), bytes, bytes + sizeof(T) * static_cast<size_t>(s));
      EXPECT_EQ(fifo.EndReference(1), 0);
    }
  }
  *block = fifo.InOneBlock();
  if (small != nullptr) *small = fifo.InSmallBlock();
  if (fifo.InSmallBlock()) {
    for (T* line : lines) EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % 64, 0u);
  }
  if (*block) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(*std::min_element(lines.begin(), lines.end())) % VekZMem::kLargePage, 0u);
    for (T* line : lines) EXPECT_EQ(reinterpret_cast<uintptr_t>(line) % 64, 0u);
  }
  return read;
}
}  // namespace

// Lines cut from one large-paged block carry what separate lines carry: plain samples of one
// and two bytes below, at and above a large page together (line sizes off 64 bytes too, which
// count rounded up to 64 bytes), and 6-byte pixels, which never share a block; a FIFO is
// reset from one size to the other.
TEST(VekZFIFOPixelLine, OneBlockLinesEqualSeparateLines) {
  struct Case {
    int32_t n, s;
    bool block;
  };
  const Case bytes[] = {{4, 100, false}, {1, 2097152, true}, {1, 2097151, true}, {1, 2097088, false},
                        {34, 61681, true}, {69, 72000, true}, {3, 1, false}};
  for (const Case& c : bytes) {
    bool blockOn = false, blockOff = true;
    const std::vector<unsigned char> on = FifoRounds<unsigned char>(1, c.n, c.s, &blockOn);
    const std::vector<unsigned char> off = FifoRounds<unsigned char>(0, c.n, c.s, &blockOff);
    EXPECT_TRUE(on == off) << c.n << " x " << c.s;
    EXPECT_EQ(blockOn, c.block) << c.n << " x " << c.s;
    EXPECT_FALSE(blockOff) << c.n << " x " << c.s;
  }
  bool block = false;
  bool off = false;
  EXPECT_TRUE(FifoRounds<uint16_t>(1, 40, 30001, &block) == FifoRounds<uint16_t>(0, 40, 30001, &off));
  EXPECT_TRUE(block);
  EXPECT_FALSE(off);
  EXPECT_TRUE(FifoRounds<_VEKZPIXEL48>(1, 40, 12000, &block) == FifoRounds<_VEKZPIXEL48>(0, 40, 12000, &off));
  EXPECT_FALSE(block);
  VekZFIFOPixelLine<unsigned char> fifo(40, 72000);
  EXPECT_EQ(fifo.Reset(3, 10), 0);
  EXPECT_FALSE(fifo.InOneBlock());
  EXPECT_EQ(fifo.Reset(50, 72000), 0);
  EXPECT_TRUE(fifo.InOneBlock());
  EXPECT_EQ(fifo.GetFreeNum(), 50);
}

namespace {
// Sets the FIFOs' small-block switch of one sample type for a scope.
template <class T>
struct SmallBlockSwitch {
  explicit SmallBlockSwitch(uint8_t on) : was(VekZFIFOPixelLine<T>::s_bSmallBlock) {
    VekZFIFOPixelLine<T>::s_bSmallBlock = on;
  }
  ~SmallBlockSwitch() { VekZFIFOPixelLine<T>::s_bSmallBlock = was; }
  uint8_t was;
};

// One FIFO reset through a row of sizes, growing and shrinking, to none and back, and large
// enough for a large-paged block: at each size the status, the free count, the kind of
// block, and the bytes of three rounds through the lines (as FifoRounds, one round here).
// A producer that gives up in the middle of a round leaves its lines to the next Reset.
// Each size's outcome: the Reset's status, the free count, large-paged block, small block.
using ResetOutcome = std::array<int, 4>;
std::vector<unsigned char> FifoResets(uint8_t smallBlock, std::vector<ResetOutcome>* kinds) {
  SmallBlockSwitch<unsigned char> use(smallBlock);
  struct Size {
    int32_t n, s;
  };
  const Size sizes[] = {{6, 100},   {10, 300},     {4, 50},  {0, 0},  {6, 100}, {3, 1},
                        {2, 4096},  {40, 61681},   {5, 64},  {7, 63}, {3, 0},   {6, 100}};
  VekZFIFOPixelLine<unsigned char> fifo(4, 10);
  std::vector<unsigned char> read;
  int step = 0;
  for (const Size& z : sizes) {
    ++step;
    const int16_t st = fifo.Reset(z.n, z.s);
    kinds->push_back({st, fifo.GetFreeNum(), fifo.InOneBlock() ? 1 : 0, fifo.InSmallBlock() ? 1 : 0});
    if (z.s <= 0) continue;
    std::vector<unsigned char*> lines(static_cast<size_t>(z.n));
    for (int32_t i = 0; i < z.n; ++i) {
      EXPECT_EQ(fifo.StartModify(&lines[i]), 0);
      for (int32_t b = 0; b < z.s; ++b) lines[i][b] = static_cast<unsigned char>(step * 17 + i * 5 + b);
    }
    if (step == 5) {
      EXPECT_EQ(fifo.EndModify(lines[0]), 0);
      EXPECT_EQ(fifo.EndModify(nullptr), 0);  // the rest given up
      kinds->push_back({fifo.GetModifyingNum(), fifo.GetFilledNum(), 0, 0});
      continue;
    }
    for (int32_t i = 0; i < z.n; ++i) EXPECT_EQ(fifo.EndModify(lines[i]), 0);
    for (int32_t i = 0; i < z.n; ++i) {
      const unsigned char* line = fifo.GetFilledLine(0);
      read.insert(read.end(), line, line + z.s);
      EXPECT_EQ(fifo.EndReference(1), 0);
    }
  }
  return read;
}
}  // namespace

// Lines below a large page cut from one block of the heap, their elements one array, carry
// what separate lines carry: plain samples of one and two bytes, line sizes off 64 bytes and
// on them, one line and many, and 6-byte pixels, which never share a block.
TEST(VekZFIFOPixelLine, SmallBlockLinesEqualSeparateLines) {
  struct Case {
    int32_t n, s;
    bool small;
  };
  const Case bytes[] = {{4, 100, true}, {1, 1, true}, {6, 64, true}, {3, 65, true},
                        {1, 2097088, true}, {1, 2097152, false}, {34, 61681, false}};
  for (const Case& c : bytes) {
    bool blockOn = false, smallOn = false, blockOff = false, smallOff = true;
    std::vector<unsigned char> on, off;
    {
      SmallBlockSwitch<unsigned char> use(1);
      on = FifoRounds<unsigned char>(1, c.n, c.s, &blockOn, &smallOn);
    }
    {
      SmallBlockSwitch<unsigned char> use(0);
      off = FifoRounds<unsigned char>(1, c.n, c.s, &blockOff, &smallOff);
    }
    EXPECT_TRUE(on == off) << c.n << " x " << c.s;
    EXPECT_EQ(smallOn, c.small) << c.n << " x " << c.s;
    EXPECT_FALSE(smallOff) << c.n << " x " << c.s;
    EXPECT_EQ(blockOn, blockOff) << c.n << " x " << c.s;
  }
  bool block = false, small = false, smallOff = true;
  std::vector<unsigned char> on, off;
  {
    SmallBlockSwitch<uint16_t> use(1);
    on = FifoRounds<uint16_t>(1, 5, 333, &block, &small);
  }
  {
    SmallBlockSwitch<uint16_t> use(0);
    off = FifoRounds<uint16_t>(1, 5, 333, &block, &smallOff);
  }
  EXPECT_TRUE(on == off);
  EXPECT_TRUE(small);
  EXPECT_FALSE(smallOff);
  EXPECT_TRUE(FifoRounds<_VEKZPIXEL48>(1, 5, 100, &block, &small) ==
              FifoRounds<_VEKZPIXEL48>(0, 5, 100, &block, &smallOff));
  EXPECT_FALSE(small);
  // Without m_bOneBlock no block of either kind.
  SmallBlockSwitch<unsigned char> use(1);
  FifoRounds<unsigned char>(0, 4, 100, &block, &small);
  EXPECT_FALSE(small);
}

TEST(VekZFIFOPixelLine, SmallBlockResetsEqualSeparateResets) {
  std::vector<ResetOutcome> kindsOn, kindsOff;
  const std::vector<unsigned char> on = FifoResets(1, &kindsOn);
  const std::vector<unsigned char> off = FifoResets(0, &kindsOff);
  EXPECT_TRUE(on == off);
  ASSERT_EQ(kindsOn.size(), kindsOff.size());
  for (size_t i = 0; i < kindsOn.size(); ++i) {
    // The outcomes differ in the small block alone: taken by the sizes below a large page
    // that make lines (not by no lines, lines without storage or the 40 x 61681 of the
    // large-paged block), never without the switch.
    EXPECT_EQ(kindsOn[i][0], kindsOff[i][0]) << i;
    EXPECT_EQ(kindsOn[i][1], kindsOff[i][1]) << i;
    EXPECT_EQ(kindsOn[i][2], kindsOff[i][2]) << i;
    EXPECT_EQ(kindsOff[i][3], 0) << i;
  }
  const std::vector<int> smallAt = {1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1};
  ASSERT_EQ(kindsOn.size(), smallAt.size());
  for (size_t i = 0; i < smallAt.size(); ++i) EXPECT_EQ(kindsOn[i][3], smallAt[i]) << i;
  EXPECT_EQ(kindsOn[8], (ResetOutcome{0, 40, 1, 0}));
  // One line handed over, the rest given up: nothing being written, the exchange ended.
  EXPECT_EQ(kindsOn[5], (ResetOutcome{0, VEKZ_ERR_FIFO_ENDED, 0, 0}));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIFO_TEST_ASAN 1
#endif
#endif

// A line of a shared block is guarded as a line of its own would be: a write one byte past
// its end is caught (address-sanitizing builds only; elsewhere nothing guards either form).
TEST(VekZFIFOPixelLine, SmallBlockLineOverrunIsCaught) {
#ifdef FIFO_TEST_ASAN
  SmallBlockSwitch<unsigned char> use(1);
  for (int32_t s : {100, 64, 1}) {
    EXPECT_DEATH(
        {
          VekZFIFOPixelLine<unsigned char> fifo(3, s);
          unsigned char* line = nullptr;
          fifo.StartModify(&line);
          volatile unsigned char* past = line + s;
          *past = 1;
        },
        "use-after-poison|heap-buffer-overflow")
        << s;
  }
#else
  GTEST_SKIP() << "needs the address-sanitizing build";
#endif
}

TEST(VekZFIFOPixelLine, ProducerAndConsumerThreads) {
  constexpr int kLines = 3000;
  constexpr int kWidth = 32;
  VekZFIFOPixelLine<unsigned char> fifo(4, kWidth);
  auto wait = [](int& rounds) {
    if (rounds++ == 0)
      VekZYield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  };
  std::thread producer([&] {
    for (int y = 0; y < kLines; ++y) {
      unsigned char* line = nullptr;
      int rounds = 0;
      int16_t status;
      while ((status = fifo.StartModify(&line)) == 1) wait(rounds);
      if (status != 0) return;
      for (int x = 0; x < kWidth; ++x) line[x] = static_cast<unsigned char>(y + x);
      fifo.EndModify(line);
    }
  });
  std::vector<unsigned char> got;
  for (int y = 0; y < kLines; ++y) {
    int rounds = 0;
    int32_t filled;
    while ((filled = fifo.GetFilledNum()) == 0) wait(rounds);
    ASSERT_GT(filled, 0);
    const unsigned char* line = fifo.GetFilledLine(0);
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(line[x], static_cast<unsigned char>(y + x)) << y;
    ASSERT_EQ(fifo.EndReference(1), 0);
  }
  producer.join();
  EXPECT_EQ(fifo.GetFreeNum(), 4);
}

TEST(VekZFIFOPixelLine, ConsumerStopsTheProducer) {
  VekZFIFOPixelLine<unsigned char> fifo(2, 4);
  std::thread producer([&] {
    for (;;) {
      unsigned char* line;
      int16_t status = fifo.StartModify(&line);
      if (status == 1) {
        VekZYield();
        continue;
      }
      if (status != 0) {
        EXPECT_EQ(status, VEKZ_ERR_FIFO_ENDED);
        return;
      }
      fifo.EndModify(line);
    }
  });
  while (fifo.GetFilledNum() < 2) VekZYield();
  EXPECT_EQ(fifo.EndReference(-1), 0);
  producer.join();
  EXPECT_EQ(fifo.GetFilledNum(), VEKZ_ERR_FIFO_ENDED);
}
