// CIFF heaps: reading, order, values in entries, searches, the dump, the camera records, and
// hostile heaps that must fail cleanly and cheaply.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "CiffBuilder.h"
#include "VekZCiff.h"
#include "VekZStorageMemory.h"

using namespace cifftest;

namespace {

// The storage is local to this call, so the checks made after it rest on what Read has taken into
// crw. The result is Read's status, 0 on success.
int16_t ReadCrw(VekZCRW* crw, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  return crw->Read(&storage);
}

// The codes are listed in index order with duplicates kept, so one comparison with an expected
// list checks count, order and repeated codes together.
std::vector<uint16_t> Codes(const VekZCiffIFD& ifd) {
  std::vector<uint16_t> v;
  for (int32_t i = 0; i < ifd.GetTagCount(); ++i) v.push_back(ifd.GetTagPtr(i)->GetCode());
  return v;
}

}  // namespace

TEST(Ciff, EntriesSortByCodeKeepingFileOrderOfEqualCodesInBothByteOrders) {
  for (bool big : {false, true}) {
    // The entries stand here out of code order. The sub-heap takes 28 + 2 + 10 + 4 = 44 bytes, the
    // image data then starts at 44, "first" at 66 and, after one padding byte, "second" at 72,
    // which puts the table at 78.
    const Bytes file = Crw({Entry{0x300A, {}, {Entry{0x1810, U32s({3072, 2048, 0, 90, 8, 24, 1}, big), {}}}},
                            Entry{0x2005, Bytes(22, 0x55), {}}, Entry{0x080A, Text("first"), {}},
                            Entry{0x080A, Text("second"), {}}, Entry{0x5834, U32s({0x80000170, 7}, big), {}}},
                           big);
    VekZCRW crw;
    ASSERT_EQ(0, ReadCrw(&crw, file));
    EXPECT_EQ(big ? 1 : 0, crw.IsIndeanBig());
    // The whole 16-bit code is the sort key: with bits 14-15 masked off, 0x5834 would become
    // 0x1834 and come before 0x2005.
    EXPECT_EQ((std::vector<uint16_t>{0x080A, 0x080A, 0x2005, 0x300A, 0x5834}), Codes(crw.GetRootIFD()));
    VekZBuffer<uint8_t> v;
    ASSERT_EQ(0, crw.GetRootIFD().GetTagPtr(0)->GetValue(&v));
    // The length is given because the stored text has no terminating zero.
    EXPECT_EQ("first", std::string(reinterpret_cast<const char*>(v.GetPtr()), 5));
    // The value kept in the entry: size 8 and the offset of its own 8 bytes.
    const VekZCiffTag* info = crw.GetRootIFD().GetTagPtr(4);
    EXPECT_EQ(8u, info->GetSize());
    // The table's start is worked out from the file's end: 4 bytes of table offset, 2 of entry
    // count and 5 entries of 10 bytes. The header is taken off because heap offsets count from the
    // heap's start. Here that is 160 - 4 - 2 - 50 - 26 = 78.
    const int32_t table = static_cast<int32_t>(file.size()) - 4 - 2 - 50 - int32_t{kHeaderLength};
    // The count (2), the four entries before this one (40) and its own code (2) lie between the
    // table's start and the 8 bytes, so the offset is 78 + 44 = 122.
    EXPECT_EQ(static_cast<uint32_t>(table + 2 + 40 + 2), info->GetOffset());
    _VEKCIFF_CAMERA_INFO camera;
    ASSERT_EQ(0, crw.GetCameraInfo(&camera));
    EXPECT_EQ(0x80000170u, camera.value[0]);
    EXPECT_EQ(7u, camera.value[1]);
    // Values in the file's byte order, the sub-heap searched from the root.
    _VEKCIFF_IMAGE_SPEC spec;
    ASSERT_EQ(0, crw.GetImageSpec(&spec));
    EXPECT_EQ(3072u, spec.value[0]);
    EXPECT_EQ(90u, spec.value[3]);
    // Image data and the sub-heap entry hold no value.
    EXPECT_EQ(-1, crw.GetRootIFD().GetTagPtr(2)->GetValue(&v));
    EXPECT_EQ(-1, crw.GetRootIFD().GetTagPtr(3)->GetValue(&v));
    // The raw data follows the 44-byte sub-heap in the root heap's data.
    EXPECT_EQ(int32_t{kHeaderLength} + 44, crw.GetRawImageOffset());
  }
}

TEST(Ciff, HeapEntryCountLimitAndEmptyHeaps) {
  struct Case {
    int entries;
    int16_t status;
  } cases[] = {{100, 0}, {101, -1}, {0, 0}};
  // 100 entries are the most a heap may have, and one more fails the whole read instead of
  // dropping the excess. The codes run from 0x0800 to 0x0864 at most, so none is taken for a
  // sub-heap or for a value kept in its entry.
  for (const Case& c : cases) {
    std::vector<Entry> root;
    for (int i = 0; i < c.entries; ++i) root.push_back(Entry{static_cast<uint16_t>(0x0800 + i), Text("ab"), {}});
    VekZCRW crw;
    EXPECT_EQ(c.status, ReadCrw(&crw, Crw(root))) << c.entries;
    if (c.status == 0) {
      EXPECT_EQ(c.entries, crw.GetTagCount());
    }
  }
}

TEST(Ciff, ZeroSizeAndImageEntriesHoldNoValue) {
  VekZCRW crw;
  ASSERT_EQ(0, ReadCrw(&crw, Crw({Entry{0x0810, {}, {}}, Entry{0x2005, Bytes(10, 1), {}}})));
  VekZBuffer<uint8_t> v;
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(crw.GetRootIFD().GetTagPtr(i)->HasValue());
    EXPECT_EQ(-1, crw.GetRootIFD().GetTagPtr(i)->GetValue(&v));
  }
  // Both start at 1 so that the zeros expected below prove the call writes its outputs even when
  // it returns false.
  uint32_t offset = 1;
  uint32_t size = 1;
  EXPECT_FALSE(crw.GetRootIFD().GetTagPtr(0)->IsNeedBindMemory(&offset, &size));
  EXPECT_EQ(0u, offset);
  EXPECT_EQ(0u, size);
}

TEST(Ciff, RecursiveSearchPrefersTheHeapOverItsSubHeaps) {
  VekZCRW crw;
  // The sub-heap comes first in the file, but sorting moves it to index 1, behind 0x0810. The
  // comparison of the copies below relies on that index.
  ASSERT_EQ(0, ReadCrw(&crw, Crw({Entry{0x300A, {}, {Entry{0x0810, Text("deep"), {}}, Entry{0x2005, Bytes(4, 1), {}}}},
                                  Entry{0x0810, Text("root"), {}}})));
  VekZCiffTag found;
  ASSERT_EQ(0, crw.GetRootIFD().SearchTagRecursive(&found, 0x0810));
  EXPECT_EQ(0, std::memcmp(found.GetValuePtr(), "root", 4));
  // SearchTag looks at its own heap alone, so the entry inside 0x300A is missed here and found by
  // the recursive search on the next line. A null output tag turns either search into a test for
  // presence.
  EXPECT_EQ(-1, crw.GetRootIFD().SearchTag(nullptr, 0x2005, nullptr));
  EXPECT_EQ(0, crw.GetRootIFD().SearchTagRecursive(nullptr, 0x2005));
  // Raw data only inside a sub-heap has no raw offset.
  EXPECT_EQ(-1, crw.GetRawImageOffset());
  // Copies are deep.
  VekZCRW copy(crw);
  VekZCiffTag sub;
  ASSERT_EQ(0, copy.GetRootIFD().SearchTag(&sub, 0x300A, nullptr));
  ASSERT_NE(nullptr, sub.GetSubIFD());
  // Different pointers show that the copy has a sub-heap object of its own; a shared one would tie
  // the two lifetimes together.
  EXPECT_NE(crw.GetRootIFD().GetTagPtr(1)->GetSubIFD(), copy.GetRootIFD().GetTagPtr(1)->GetSubIFD());
  EXPECT_EQ(2, sub.GetSubIFD()->GetTagCount());
}

TEST(Ciff, InsertPositions) {
  // Position -2 inserts by code, -1 appends, and 0 or above is an index. The same tag object is
  // changed and inserted again each time, so the expected lists also show that InsertTag stores a
  // copy.
  VekZCiffIFD ifd;
  VekZCiffTag t;
  for (uint16_t code : {0x30, 0x10, 0x20, 0x10}) {
    t.SetCode(code);
    t.SetSize(code);
    ASSERT_EQ(0, ifd.InsertTag(t, -2));
  }
  EXPECT_EQ((std::vector<uint16_t>{0x10, 0x10, 0x20, 0x30}), Codes(ifd));
  t.SetCode(0x99);
  // Neither -3 nor 5, which is past the end of a list of four, is a position. Both calls must
  // leave the list as it was, as the six codes checked below confirm.
  EXPECT_EQ(-1, ifd.InsertTag(t, -3));
  EXPECT_EQ(-1, ifd.InsertTag(t, 5));
  EXPECT_EQ(0, ifd.InsertTag(t, 0));
  EXPECT_EQ(0, ifd.InsertTag(t, -1));
  EXPECT_EQ((std::vector<uint16_t>{0x99, 0x10, 0x10, 0x20, 0x30, 0x99}), Codes(ifd));
  EXPECT_EQ(-1, ifd.GetTag(&t, 6));
  EXPECT_EQ(-1, ifd.GetTag(&t, -1));
}

TEST(Ciff, DumpLines) {
  // The float 0x3EC00000 has exponent 125 and mantissa 1.5, so it is 1.5 / 4 = 0.375. Its value is
  // 4 bytes long and Heap fills the entry up to 8 with zeros, hence the second number 0.000000 in
  // the dump.
  std::vector<Entry> root = {Entry{0x1029, Bytes{1, 2, 3}, {}}, Entry{0x0805, Bytes(1000, 0xAB), {}},
                             Entry{0x300A, {}, {Entry{0x5814, U32s({0x3EC00000}), {}}}}};
  VekZCRW crw;
  ASSERT_EQ(0, ReadCrw(&crw, Crw(root)));
  std::string dump;
  // The text is handed to the callback, which appends each piece to the string passed as context,
  // so the checks do not depend on how the dump is split into calls.
  crw.Dump([](const char* text, void* context) { *static_cast<std::string*>(context) += text; }, &dump);
  EXPECT_EQ(0u, dump.find("Indean = Little\nIFD (Tag Count = 3)\n"));
  // A 16-bit entry of 3 bytes prints one unit.
  EXPECT_NE(std::string::npos, dump.find("FocalInfo:Value[3] =  0201\n"));
  // 1000 bytes announced, 400 printed.
  const size_t at = dump.find("ImageType#0:Value[1000] = ");
  ASSERT_NE(std::string::npos, at);
  const std::string line = dump.substr(at, dump.find('\n', at) - at);
  // Each printed byte takes three characters, so once the prefix is removed the length gives the
  // number of bytes printed.
  EXPECT_EQ(400u * 3, line.size() - std::string("ImageType#0:Value[1000] = ").size());
  // Sub-heaps one tab deeper; a float of a code with bits 14-15 set, named without them.
  EXPECT_NE(std::string::npos, dump.find("SUB-IFD: ImageProperties\n\t(0x5814)"));
  EXPECT_NE(std::string::npos, dump.find("Measured EV?:Value[8] =  0.375000 0.000000\n"));
}

// Heaps whose numbers point outside, nest without end or fan out: each read fails quickly
// without taking memory beyond the file's size.
TEST(Ciff, HostileHeapsFailCleanly) {
  // Each case pairs a name, shown when the check fails, with a complete file. The files are all
  // built first and read in one loop at the end.
  std::vector<std::pair<std::string, Bytes>> cases;
  {
    Entry e{0x0810, Text("abcd"), {}};
    // With forceSize set, Heap writes the two fields below into the entry while the real value
    // still goes into the data.
    e.forceSize = true;
    e.size = 0xFFFFFFF0u;
    e.offset = 0;
    cases.emplace_back("huge size", Crw({e}));
    e.size = 4;
    e.offset = 0x7FFFFFF0u;
    cases.emplace_back("offset far outside", Crw({e}));
  }
  {
    // A value inside the file but outside its own sub-heap.
    Entry wide{0x0810, Text("ab"), {}};
    // The sub-heap is 2 + 2 + 10 + 4 = 18 bytes long, and the 300-byte value behind it keeps 200
    // bytes from its start inside the file. A check against the file's size would accept this
    // entry; the bound has to be the sub-heap's own length.
    wide.forceSize = true;
    wide.size = 200;
    wide.offset = 0;
    cases.emplace_back("value past its sub-heap", Crw({Entry{0x300A, {}, {wide}}, Entry{0x0811, Bytes(300, 7), {}}}));
  }
  {
    // Deeper than 16 heaps.
    Entry inner{0x0810, Text("x"), {}};
    std::vector<Entry> level = {inner};
    // Each pass wraps the list built so far in one more sub-heap, so 20 passes give 21 heaps
    // counting the root.
    for (int i = 0; i < 20; ++i) level = {Entry{0x300A, {}, level}};
    cases.emplace_back("20 levels", Crw(level));
  }
  {
    // A sub-heap that is the whole heap again: endless recursion in the file's terms.
    Bytes file = Crw({Entry{0x0810, Text("ab"), {}}, Entry{0x300A, {}, {Entry{0x0811, Text("cd"), {}}}}});
    // Point the sub-heap entry (the second in the table) at the whole root heap.
    const size_t table = file.size() - 4 - 2 - 20;
    const uint32_t rootLength = static_cast<uint32_t>(file.size() - kHeaderLength);
    Bytes patched = file;
    // Past the table's count (2), the first entry (10) and the second one's code (2) lies its size
    // field, with the offset field 4 bytes further on. The bytes go in lowest first because Crw
    // writes little-endian by default. The root heap is 46 bytes long, so 2E 00 00 00 is written.
    for (int i = 0; i < 4; ++i) patched[table + 2 + 10 + 2 + i] = static_cast<uint8_t>(rootLength >> (8 * i));
    for (int i = 0; i < 4; ++i) patched[table + 2 + 10 + 6 + i] = 0;
    cases.emplace_back("self-containing heap", patched);
  }
  {
    // Every entry a sub-heap over the same bytes, 100 wide and 16 deep.
    const Bytes file = Crw({Entry{0x0810, Text("ab"), {}}});
    std::vector<Entry> wide;
    for (int i = 0; i < 100; ++i) {
      Entry e{0x300A, {}, {}};
      e.forceSize = true;
      e.size = 0;  // patched below to the heap's own length
      e.offset = 0;
      wide.push_back(e);
    }
    // The length to be patched in is known only once the heap is built. Each empty sub-heap still
    // adds 6 bytes of data, so the heap has 600 + 2 + 1000 + 4 = 1606 bytes. Each level multiplies
    // the heaps to read by 100: 100 on the second, 10,000 on the third.
    Bytes heap = Heap(wide, false);
    const uint32_t length = static_cast<uint32_t>(heap.size());
    for (int i = 0; i < 100; ++i) {
      // Counted back from the end, this is the size field of entry i. For i = 0 it is 1606 - 4 -
      // 1000 + 2 = 604, just after the count at 600 and the code at 602. The offsets stay 0, the
      // heap's own start.
      const size_t at = heap.size() - 4 - 10 * (100 - i) + 2;
      for (int b = 0; b < 4; ++b) heap[at + b] = static_cast<uint8_t>(length >> (8 * b));
    }
    Bytes bomb(file.begin(), file.begin() + kHeaderLength);
    bomb.insert(bomb.end(), heap.begin(), heap.end());
    cases.emplace_back("fan-out", bomb);
  }
  {
    Bytes file = Crw({Entry{0x0810, Text("ab"), {}}});
    // The last four bytes of a heap hold the table's offset, which becomes 0xFFFFFFFF.
    for (int i = 0; i < 4; ++i) file[file.size() - 4 + i] = 0xFF;
    cases.emplace_back("table pointer past the end", file);
    Bytes header = Crw({Entry{0x0810, Text("ab"), {}}});
    // Bytes 2 to 5 hold the header length, so this turns 26 into 65535.
    header[2] = 0xFF;
    header[3] = 0xFF;
    cases.emplace_back("header length past the end", header);
    Bytes order = Crw({Entry{0x0810, Text("ab"), {}}});
    order[1] = 'M';
    cases.emplace_back("mixed byte-order mark", order);
    Bytes sig = Crw({Entry{0x0810, Text("ab"), {}}});
    // The signature starts at byte 6, and a change of case alone must be enough to refuse the
    // file.
    sig[6] = 'h';
    cases.emplace_back("signature", sig);
    // The damage to this file is at its end, so these ten bytes are intact and the case tests a
    // file shorter than its header.
    cases.emplace_back("short", Bytes(file.begin(), file.begin() + 10));
  }
  for (const auto& [what, file] : cases) {
    VekZCRW crw;
    EXPECT_NE(0, ReadCrw(&crw, file)) << what;
  }
}

// The record getters' length rules.
TEST(Ciff, RecordLengthRules) {
  // The file and storage go out of scope when the lambda returns, so the getters called later
  // depend on what Read kept in the object. EXPECT_EQ is used because a fatal ASSERT cannot stand
  // in a function that returns a value.
  auto read = [](std::vector<Entry> root) {
    auto crw = std::make_unique<VekZCRW>();
    Bytes file = Crw(root);
    VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
    EXPECT_EQ(0, crw->Read(&storage));
    return crw;
  };
  struct ExposureCase {
    size_t length;
    int16_t status;
    int values;
  } exposures[] = {{8, -1, 0}, {9, 0, 3}, {200, 0, 32}};
  for (const ExposureCase& c : exposures) {
    Bytes v;
    // The even bytes make 16-bit element k hold the number k. The getter leaves out element 0, so
    // output i is i + 1. Nine bytes hold four whole elements and give the values 1, 2, 3, and 200
    // bytes are cut to 32 values.
    for (size_t i = 0; i < c.length; ++i) v.push_back(i % 2 == 0 ? static_cast<uint8_t>(i / 2) : 0);
    auto crw = read({Entry{0x102A, v, {}}});
    _VEKCIFF_EXPOSURE_INFO e;
    // The preset -7 tells the outcomes apart: a failed call must leave the structure untouched,
    // and a successful one must set the elements beyond the record to 0.
    std::fill(std::begin(e.value), std::end(e.value), int16_t{-7});
    EXPECT_EQ(c.status, crw->GetExposureInfo(&e)) << c.length;
    for (int i = 0; i < 32; ++i) {
      const int16_t expected = c.status != 0 ? -7 : (i < c.values ? i + 1 : 0);
      EXPECT_EQ(expected, e.value[i]) << c.length << " element " << i;
    }
  }
  // One byte short of 66 fails the call outright instead of giving fewer rows.
  for (auto [length, rows] : {std::pair<size_t, int>{66, 8}, {65, -1}}) {
    auto crw = read({Entry{0x10A9, Bytes(length, 1), {}}});
    VekZBuffer<_VEKCIFF_WB_PARAM> wb;
    EXPECT_EQ(rows < 0 ? -1 : 0, crw->GetWBParam(&wb)) << length;
    if (rows > 0) {
      EXPECT_EQ(rows, wb.GetCount());
    }
  }
  {
    Bytes mm = Text("Canon");
    mm.push_back(0);
    const Bytes model = Text("Canon EOS D30");
    mm.insert(mm.end(), model.begin(), model.end());
    mm.push_back(0);
    auto crw = read({Entry{0x080A, mm, {}}});
    EXPECT_STREQ("Canon", crw->GetMake());
    EXPECT_STREQ("Canon EOS D30", crw->GetModel());
    // The zero is appended as a character because a literal "Canon\0" would lose it when converted
    // to a string. With nothing after the make, the model is an empty string and not null.
    auto one = read({Entry{0x080A, Text(std::string("Canon") + '\0'), {}}});
    EXPECT_STREQ("Canon", one->GetMake());
    EXPECT_STREQ("", one->GetModel());
  }
  {
    auto crw = read({Entry{0x1835, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}}});
    VekZBuffer<uint8_t> table;
    // The call reports failure for 10 bytes but still hands them over, so a caller cannot take a
    // filled buffer as a sign of success.
    EXPECT_EQ(-1, crw->GetDecorderTable(&table));
    ASSERT_EQ(10, table.GetCount());
    EXPECT_EQ(10, table[9]);
    auto four = read({Entry{0x1835, U32s({1, 0x01020304}), {}}});
    ASSERT_EQ(0, four->GetDecorderTable(&table));
    uint32_t second = 0;
    std::memcpy(&second, table.GetPtr() + 4, 4);
    EXPECT_EQ(0x01020304u, second);
  }
  for (auto [model, status, base] :
       {std::tuple<uint32_t, int16_t, uint16_t>{0x01668000, 0, 1024}, {0x01100000, -1, 0}}) {
    auto crw = read({Entry{0x5834, U32s({model, 0}), {}}});
    // The gain starts at 0 and is expected to be 0 still after the failing call.
    uint16_t gain = 0;
    EXPECT_EQ(status, crw->GetGainBase(&gain)) << std::hex << model;
    EXPECT_EQ(base, gain);
  }
  {
    // The scrambled row layout: a stored row equal to the scramble gives zeros.
    Bytes wb(168, 0);
    for (int r = 0; r < 9; ++r) {
      const Bytes row = U16s({0x0410, 0x45F3, 0x0410, 0x45F3});
      // Nine rows of four 16-bit values start at byte 96, and 96 + 9 * 8 = 168 is exactly the
      // record's length and the minimum checked below.
      std::copy(row.begin(), row.end(), wb.begin() + 96 + 8 * r);
    }
    auto crw = read({Entry{0x0032, wb, {}}, Entry{0x5834, U32s({0x01370000, 0}), {}}});
    VekZBuffer<_VEKCIFF_WB_PARAM> rows;
    ASSERT_EQ(0, crw->GetD30WBTable2(&rows));
    ASSERT_EQ(9, rows.GetCount());
    for (int r = 0; r < 9; ++r)
      for (int j = 0; j < 4; ++j) EXPECT_EQ(0, rows[r].value[j]);
    int32_t n = 0, start = 0, minimum = 0, flag = 0;
    EXPECT_EQ(0, crw->GetWBAccessParam(&n, &start, &minimum, &flag));
    EXPECT_EQ(9, n);
    EXPECT_EQ(96, start);
    EXPECT_EQ(168, minimum);
    auto unknown = read({Entry{0x5834, U32s({0x80000170, 0}), {}}});
    // A model without a known layout gives -2, a status distinct from the -1 of the other getters
    // here.
    EXPECT_EQ(-2, unknown->GetWBAccessParam(&n, &start, &minimum, &flag));
  }
}
