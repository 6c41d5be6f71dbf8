// IPTC datasets and records, Photoshop image resources, and the APP13 payload built from
// them: byte layouts, size limits, hostile blocks, and what independent tools read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "TiffTestSupport.h"
#include "VekZIptcRecord.h"
#include "VekZJpegAppContainer.h"
#include "VekZPSImageResource.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExif.h"
#include "TestFiles.h"

namespace iptctest {

using tifftest::Bytes;

// Joins the parts in the order given, so that a test can spell out an expected block from smaller
// ones.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Builds the short form by hand, independently of the writer under test. The length has two bytes,
// high byte first, and its top bit marks the extended form, so the value must stay below 32768
// bytes. Record 2, dataset 120 and "hi" give 1C 02 78 00 02 68 69.
Bytes Dataset(uint8_t record, uint8_t dataset, const Bytes& value) {
  Bytes b{0x1C, record, dataset, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// The unique_ptr frees an element that the test keeps for itself; a test that hands one to
// VekZIptcRecord::Add releases it in the same expression.
std::unique_ptr<VekZIptcElem> Elem(uint8_t record, uint8_t dataset, const Bytes& value) {
  auto e = std::make_unique<VekZIptcElem>();
  e->SetRecordNo(record);
  e->SetDataSetNo(dataset);
  e->SetData(value.data(), static_cast<int32_t>(value.size()));
  return e;
}

// Null gives empty bytes, so a search that finds nothing shows up as a failed comparison instead
// of a crash.
Bytes ValueOf(const VekZIptcElem* e) { return e ? Bytes(e->GetData(), e->GetData() + e->GetLength()) : Bytes{}; }

Bytes RecordBytes(const VekZIptcRecord& r) {
  VekZBuffer<uint8_t> out;
  // A failed write gives the same empty result as a record without datasets, so comparing two
  // results means something only when one is known to hold data.
  if (r.WriteTo(out) != 0) return {};
  return Bytes(out.GetPtr(), out.GetPtr() + out.GetCount());
}

// An "8BIM" block as the tools write it.
Bytes Resource(uint16_t id, const std::string& name, const Bytes& data) {
  Bytes b = Str("8BIM");
  b.insert(b.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
  // The name is stored with a one-byte length in front and no terminating zero, which limits it to
  // 255 bytes.
  b.push_back(static_cast<uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  // Length byte and name together must take an even number of bytes: "AB" takes 3 and gets a pad,
  // "ABC" takes 4 and gets none, and an empty name becomes two zero bytes.
  if ((name.size() + 1) & 1) b.push_back(0);
  // The size field holds the data length without the pad byte: 5 data bytes are announced as 5 but
  // occupy 6.
  const uint32_t s = static_cast<uint32_t>(data.size());
  b.insert(b.end(), {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
  b.insert(b.end(), data.begin(), data.end());
  if (s & 1) b.push_back(0);
  return b;
}

// "record:dataset=value" lines of a record, sorted.
std::string DatasetLines(const VekZIptcRecord& r) {
  std::vector<std::string> lines;
  for (int32_t i = 0; i < r.GetIPTCCount(); ++i) {
    const VekZIptcElem* e = r.NthTag(i);
    std::string v(reinterpret_cast<const char*>(e->GetData()), static_cast<size_t>(e->GetLength()));
    // The two bytes of dataset 2:0 are a number, high byte first, which exiv2 prints in decimal.
    // Bytes 0 and 4 become "2:0=4", so the lines can be compared as text.
    if (e->GetRecordNo() == 2 && e->GetDataSetNo() == 0 && e->GetLength() == 2)
      v = std::to_string((e->GetData()[0] << 8) | e->GetData()[1]);
    lines.push_back(std::to_string(e->GetRecordNo()) + ":" + std::to_string(e->GetDataSetNo()) + "=" + v);
  }
  // Sorting makes the comparison independent of dataset order, while repeated datasets such as
  // keywords still give one line each.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The same lines from exiv2 -pi, for the datasets the tests use.
std::string Exiv2DatasetLines(const std::string& out) {
  // Output lines with other keys are dropped. DatasetLines has no such filter, so a test that uses
  // a further dataset needs a row here or the two texts will differ.
  static const std::pair<const char*, const char*> kNames[] = {{"Iptc.Envelope.ModelVersion", "1:0"},
                                                               {"Iptc.Application2.RecordVersion", "2:0"},
                                                               {"Iptc.Application2.Keywords", "2:25"},
                                                               {"Iptc.Application2.Caption", "2:120"},
                                                               {"Iptc.Application2.City", "2:90"}};
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key, type, count;
    // The first three words are key, type and count; what is left of the line is the value, which
    // may contain blanks. "Iptc.Application2.Caption String 17 Boats at the quay" ends as
    // "2:120=Boats at the quay".
    f >> key >> type >> count;
    std::string value;
    std::getline(f, value);
    // Strips the blanks between the count and the value. For an empty value the search gives npos,
    // which erases nothing harmful.
    value.erase(0, value.find_first_not_of(' '));
    for (const auto& n : kNames)
      if (key == n.first) lines.push_back(std::string(n.second) + "=" + value);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

}  // namespace iptctest

using iptctest::Bytes;
using iptctest::Cat;
using iptctest::Dataset;
using iptctest::Str;

// --- the containers under both ---

TEST(IptcHolder, GrowsByTenAndRemovesInPlace) {
  VekZIptcRecord r;
  // Add returns the index of the new element, and release() hands the pointer over to the record.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(i, r.Add(iptctest::Elem(2, uint8_t(i), Str("v")).release()));
  EXPECT_EQ(10, r.GetCapacity());
  // The eleventh element no longer fits the first ten places, so the capacity goes up by another
  // ten.
  EXPECT_EQ(10, r.Add(iptctest::Elem(2, 10, Str("v")).release()));
  EXPECT_EQ(20, r.GetCapacity());
  // Eleven elements become ten, so the last valid index is now 9 and both following calls lie
  // outside.
  r.RemoveAt(0);
  r.RemoveAt(11);  // outside: ignored
  r.RemoveAt(-1);
  EXPECT_EQ(10, r.GetIPTCCount());
  // Removing one element closes the gap but does not give capacity back.
  EXPECT_EQ(20, r.GetCapacity());
  // Dataset 0 is gone and the later ones moved down by one, so index 0 now holds dataset 1.
  EXPECT_EQ(1, r.NthTag(0)->GetDataSetNo());
  EXPECT_EQ(nullptr, r.NthTag(10));
  // The copy must own its elements: emptying the source below, which also drops its capacity to 0,
  // leaves the ten in the copy.
  VekZIptcRecord copy(r);
  EXPECT_EQ(iptctest::RecordBytes(r), iptctest::RecordBytes(copy));
  r.RemoveAll();
  EXPECT_EQ(0, r.GetCapacity());
  EXPECT_EQ(10, copy.GetIPTCCount());
}

TEST(IptcHolder, ContainerBlockIsZeroTerminated) {
  VekZContainer c;
  ASSERT_EQ(0, c.SetData("abc", 3));
  EXPECT_EQ(3, c.GetLength());
  // Index 3 lies one past the reported length but still inside the allocation, because the
  // container keeps a zero byte behind its data.
  EXPECT_EQ(0, c.GetData()[3]);
  EXPECT_STREQ("abc", reinterpret_cast<const char*>(c.GetData()));
  // A block of length 0 still has that one readable zero byte, and duplicating it gives an object
  // of length 0, not null.
  ASSERT_EQ(0, c.allocBuf(0));
  EXPECT_EQ(0, c.GetData()[0]);
  std::unique_ptr<VekZContainer> dup(c.Dup());
  ASSERT_TRUE(dup);
  EXPECT_EQ(0, dup->GetLength());
}

// --- datasets ---

// The length forms: each row writes a value of a given size, checks the header bytes and
// total, and reads the dataset back.
struct IptcSizeCase {
  const char* name;
  int32_t length;
  Bytes header;  // bytes 3 .. of the dataset up to the value
  // Marker, record and dataset number take 3 bytes, followed by the header bytes above and the
  // value: a value of 32768 bytes gives 3 + 4 + 32768 = 32775.
  int32_t total;
};

class IptcDatasetSizes : public ::testing::TestWithParam<IptcSizeCase> {};

TEST_P(IptcDatasetSizes, WriteAndReadBack) {
  const IptcSizeCase& k = GetParam();
  Bytes value(static_cast<size_t>(k.length));
  // 13 is odd, so the pattern repeats after 256 bytes and not sooner; a value read back a few
  // bytes out of place would not compare equal.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 13 + 1);
  auto e = iptctest::Elem(2, 120, value);
  EXPECT_EQ(k.total, e->TotalLength());
  // Counts the length bytes that follow the two-byte field. The short form has none (2 - 2 = 0),
  // and a value of 65536 bytes has three (5 - 2).
  EXPECT_EQ(int32_t(k.header.size()) - 2, e->BytesOfSize());
  // The extra byte is a guard: it must still be 0xEE after a write that fills the room exactly.
  Bytes out(static_cast<size_t>(k.total) + 1, 0xEE);
  // With one byte too few the whole dataset is refused, and this has to happen before the marker
  // byte is stored.
  EXPECT_EQ(-1, e->WriteToMemory(out.data(), k.total - 1));
  EXPECT_EQ(0xEE, out[0]);  // nothing written
  ASSERT_EQ(k.total, e->WriteToMemory(out.data(), k.total));
  EXPECT_EQ(0xEE, out[static_cast<size_t>(k.total)]);
  EXPECT_EQ(Bytes({0x1C, 2, 120}), Bytes(out.begin(), out.begin() + 3));
  EXPECT_EQ(k.header, Bytes(out.begin() + 3, out.begin() + 3 + static_cast<std::ptrdiff_t>(k.header.size())));
  VekZIptcElem back;
  // The reader returns the number of bytes it used, here the same total the writer returned, which
  // is what lets a record step on to its next dataset.
  ASSERT_EQ(k.total, back.ReadFromMemory(out.data(), k.total));
  EXPECT_EQ(value, iptctest::ValueOf(&back));
  EXPECT_EQ(120, back.GetDataSetNo());
}

// The rows sit on both sides of each change of form. 32767 is the largest length with the top bit
// clear; 32768 switches to 0x80 plus a count and needs two length bytes, 65536 needs three and
// 16777216 needs four.
INSTANTIATE_TEST_SUITE_P(
    Forms, IptcDatasetSizes,
    ::testing::Values(IptcSizeCase{"empty", 0, {0, 0}, 5}, IptcSizeCase{"short_32767", 32767, {0x7F, 0xFF}, 32772},
                      IptcSizeCase{"extended_32768", 32768, {0x80, 0x02, 0x80, 0x00}, 32775},
                      IptcSizeCase{"extended_65535", 65535, {0x80, 0x02, 0xFF, 0xFF}, 65542},
                      IptcSizeCase{"extended_65536", 65536, {0x80, 0x03, 0x01, 0x00, 0x00}, 65544},
                      IptcSizeCase{"extended_16777216", 16777216, {0x80, 0x04, 0x01, 0x00, 0x00, 0x00}, 16777225}),
    [](const ::testing::TestParamInfo<IptcSizeCase>& i) { return std::string(i.param.name); });

TEST(IptcDataset, ExtendedLengthOfFourBytes) {
  // The length 00 01 00 00 would fit in three bytes, which is what the writer uses. The reader
  // must take the leading zero as well: 3 + 2 + 4 header bytes and 65536 value bytes.
  Bytes b = {0x1C, 2, 202, 0x80, 0x04, 0x00, 0x01, 0x00, 0x00};
  b.resize(b.size() + 65536, 0x5A);
  VekZIptcElem e;
  EXPECT_EQ(65536 + 9, e.ReadFromMemory(b.data(), int32_t(b.size())));
  EXPECT_EQ(65536, e.GetLength());
  // An extended form with no length bytes is an empty value of 5 bytes.
  const Bytes zero = {0x1C, 2, 5, 0x80, 0x00};
  EXPECT_EQ(5, e.ReadFromMemory(zero.data(), 5));
  EXPECT_EQ(0, e.GetLength());
}

TEST(IptcDataset, StringAndWordValues) {
  VekZIptcElem e;
  // An empty string is a valid value: the dataset is then its 5 header bytes and nothing else.
  ASSERT_EQ(0, e.SetString(""));
  EXPECT_EQ(5, e.TotalLength());
  // Words are stored high byte first whatever the byte order of the machine, and each setter
  // replaces the value set before it.
  ASSERT_EQ(0, e.SetWord(0x0102));
  EXPECT_EQ(Bytes({1, 2}), iptctest::ValueOf(&e));
  // The value is the four letters alone, without the terminating zero of the C string.
  ASSERT_EQ(0, e.SetString("City"));
  EXPECT_EQ(Str("City"), iptctest::ValueOf(&e));
}

// Hostile blocks: reading stops at a dataset that does not fit the block, keeping the
// datasets before it, and reads nothing outside the block (the sanitizer builds check the
// latter: each block is copied into a buffer of its own length).
struct IptcHostileCase {
  const char* name;
  Bytes block;
  // In these rows the status is -1 when the first dataset cannot be read, and 0 for an empty block
  // or once one dataset has been read, even if a later one is broken.
  int32_t status;
  int32_t count;
};

class IptcHostileBlocks : public ::testing::TestWithParam<IptcHostileCase> {};

TEST_P(IptcHostileBlocks, StopWithTheDatasetsRead) {
  const IptcHostileCase& k = GetParam();
  std::unique_ptr<uint8_t[]> exact(new uint8_t[k.block.size() ? k.block.size() : 1]);
  // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
  if (!k.block.empty()) std::memcpy(exact.get(), k.block.data(), k.block.size());
  VekZIptcRecord r;
  // The record starts with one dataset so that the counts also show that reading discards the old
  // contents, on failure too: every -1 row expects 0 left.
  r.Add(iptctest::Elem(9, 9, Str("old")).release());
  EXPECT_EQ(k.status, r.ReadFromMemory(exact.get(), int32_t(k.block.size())));
  EXPECT_EQ(k.count, r.GetIPTCCount());
}

// "value_past_end" announces 4 bytes and has 2. "five_length_bytes" asks for more length bytes
// than the four the reader takes. "huge_extended_length" gives 0xFFFFFFFF, which does not fit in
// an int32_t. The zeros in "zero_padding" are no marker and so end the record without an error.
INSTANTIATE_TEST_SUITE_P(
    Blocks, IptcHostileBlocks,
    ::testing::Values(
        IptcHostileCase{"empty_block", {}, 0, 0}, IptcHostileCase{"no_marker", {0x1D, 2, 5, 0, 0}, -1, 0},
        IptcHostileCase{"header_cut", {0x1C, 2, 5, 0}, -1, 0},
        IptcHostileCase{"value_past_end", {0x1C, 2, 5, 0, 4, 'a', 'b'}, -1, 0},
        IptcHostileCase{"length_bytes_past_end", {0x1C, 2, 5, 0x80, 0x04, 0x00, 0x01}, -1, 0},
        IptcHostileCase{"five_length_bytes", {0x1C, 2, 5, 0x80, 0x05, 0, 0, 0, 0, 1, 'x'}, -1, 0},
        IptcHostileCase{"huge_extended_length", {0x1C, 2, 5, 0x80, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, -1, 0},
        IptcHostileCase{"second_overruns", Cat({Dataset(2, 5, Str("ok")), Bytes{0x1C, 2, 6, 0x7F, 0xFF, 'x'}}), 0, 1},
        IptcHostileCase{"second_header_cut", Cat({Dataset(2, 5, Str("ok")), Bytes{0x1C, 2}}), 0, 1},
        IptcHostileCase{"zero_padding", Cat({Dataset(2, 5, Str("ok")), Dataset(2, 25, Str("kw")), Bytes{0, 0, 0}}),
                        0, 2}),
    [](const ::testing::TestParamInfo<IptcHostileCase>& i) { return std::string(i.param.name); });

// --- records ---

TEST(IptcRecord, SearchFromAnIndex) {
  VekZIptcRecord r;
  r.Add(iptctest::Elem(2, 25, Str("a")).release());
  r.Add(iptctest::Elem(2, 120, Str("c")).release());
  r.Add(iptctest::Elem(2, 25, Str("b")).release());
  // The search begins behind the given index, and any negative index means from the start. Passing
  // the last hit back in therefore finds the next one: -5 gives 0, and 0 gives 2.
  EXPECT_EQ(0, r.SearchPos(2, 25, -5));
  EXPECT_EQ(2, r.SearchPos(2, 25, 0));
  EXPECT_EQ(-1, r.SearchPos(2, 25, 2));  // after the last index
  // Record and dataset number must both match; 2:25 exists but 1:25 does not.
  EXPECT_EQ(-1, r.SearchPos(1, 25, -1));
  EXPECT_EQ(Str("c"), iptctest::ValueOf(r.Search(2, 120)));
  EXPECT_EQ(nullptr, r.Search(3, 0));
}

TEST(IptcRecord, WritingIntoBytesWordsAndSmallRooms) {
  VekZIptcRecord empty;
  VekZBuffer<uint8_t> bytes;
  EXPECT_EQ(0, empty.WriteTo(bytes));
  EXPECT_EQ(0, bytes.GetCount());
  // Null is accepted here because there is nothing to write and no room is claimed.
  EXPECT_EQ(0, empty.WriteToMemory(nullptr, 0));

  VekZIptcRecord r;
  r.Add(iptctest::Elem(2, 0, Bytes{0, 4}).release());
  r.Add(iptctest::Elem(2, 120, Str("caption")).release());  // 7 + 12 = 19 bytes in all
  const Bytes expected = Cat({Dataset(2, 0, Bytes{0, 4}), Dataset(2, 120, Str("caption"))});
  EXPECT_EQ(expected, iptctest::RecordBytes(r));
  Bytes room(10, 0xEE);
  // The first dataset takes 7 of the 10 bytes and the second needs 12. Writing goes dataset by
  // dataset, so on -1 the buffer may already hold a part of the record.
  EXPECT_EQ(-1, r.WriteToMemory(room.data(), 10));
  EXPECT_EQ(Dataset(2, 0, Bytes{0, 4}), Bytes(room.begin(), room.begin() + 7));  // the first stays
  EXPECT_EQ(0xEE, room[7]);

  // Words: the bytes in memory order, the spare byte zero; read back through the padding.
  VekZBuffer<uint32_t> words;
  ASSERT_EQ(0, r.WriteTo(words));
  // 19 bytes rounded up to whole words are 5 words, or 20 bytes.
  ASSERT_EQ(5, words.GetCount());
  const uint8_t* w = reinterpret_cast<const uint8_t*>(words.GetPtr());
  EXPECT_EQ(expected, Bytes(w, w + 19));
  EXPECT_EQ(0, w[19]);
  VekZIptcRecord back;
  // The spare zero byte is no dataset marker, so reading stops there with success and no extra
  // dataset appears.
  ASSERT_EQ(0, back.ReadFrom(words));
  EXPECT_EQ(expected, iptctest::RecordBytes(back));
}

// Tag 33723 as BYTE and as LONG: written, read and written again, byte for byte.
TEST(IptcRecord, TiffTagRoundTripsByteEqual) {
  for (uint8_t asLong : {0, 1}) {
    SCOPED_TRACE(asLong ? "LONG" : "BYTE");
    VekZTiffExif e;
    e.InsertIFD(VekZTiffExifIFD(), -1);
    e.InsertOrReplaceTag(tifftest::Tag(256, 3), 0);
    VekZIptcRecord r;
    r.Add(iptctest::Elem(1, 90, Bytes{0x1B, 0x25, 0x47}).release());
    // 23 is no multiple of 4 on purpose, so the LONG form has to pad while the BYTE form does not.
    r.Add(iptctest::Elem(2, 120, Str("odd length")).release());  // 8 + 15 = 23 bytes
    ASSERT_EQ(0, e.SetIPTCRecord(&r));
    e.SetIPTCRecordLONG(asLong);
    Bytes first = tifftest::WriteBytes(&e);
    VekZTiffExif back;
    ASSERT_EQ(0, tifftest::ReadBytes(&back, first));
    // The flag of a new container can only come from the field type in the file, so this shows
    // that the type survives the trip.
    EXPECT_EQ(asLong, back.IsIPTCRecordLONG());
    // The call hands out a record that the caller must free.
    std::unique_ptr<VekZIptcRecord> got(back.GetIPTCRecord());
    ASSERT_TRUE(got);
    EXPECT_EQ(iptctest::RecordBytes(r), iptctest::RecordBytes(*got));
    // A second write must not add padding to the padding already read, nor lose it.
    EXPECT_EQ(first, tifftest::WriteBytes(&back));
    VekZTiffExifTag t;
    ASSERT_EQ(0, back.SearchTag(&t, 0, 33723, nullptr));
    // The count is in units of the field type: 23 bytes as BYTE, or 6 LONGs holding 24 bytes.
    EXPECT_EQ(asLong ? 6u : 23u, t.GetCount());
  }
}

// --- Photoshop image resources ---

struct PSLayoutCase {
  const char* name;
  std::string resourceName;
  int32_t dataBytes;
  // Offset of the four-byte size field: 4 signature bytes, 2 id bytes and the padded name. An
  // empty name takes 2, which gives 8; "AB" takes 4, which gives 10.
  int32_t sizeAt;
  // The size field's offset, its 4 bytes and the data rounded up to even: 8 + 4 + 6 = 18 for 5
  // data bytes without a name.
  int32_t total;
};

class PSResourceLayout : public ::testing::TestWithParam<PSLayoutCase> {};

TEST_P(PSResourceLayout, WritesAndReadsTheBlock) {
  const PSLayoutCase& k = GetParam();
  VekZPSImageResourceElem e;
  e.SetID(0x0404);
  e.SetName(k.resourceName.c_str());
  Bytes data(static_cast<size_t>(k.dataBytes), 0x77);
  e.SetData(data.data(), k.dataBytes);
  EXPECT_EQ(k.total, e.TotalLength());
  // The header runs up to the end of the size field, where the data begin.
  EXPECT_EQ(k.sizeAt + 4, e.HeaderLength());
  Bytes out(static_cast<size_t>(k.total), 0xEE);
  EXPECT_EQ(-1, e.WriteToMemory(out.data(), k.total - 1));
  // Success is 0 here, unlike VekZIptcElem::WriteToMemory, which returns the bytes written.
  ASSERT_EQ(0, e.WriteToMemory(out.data(), k.total));
  EXPECT_EQ(iptctest::Resource(0x0404, k.resourceName, data), out);
  // The lowest byte of the size field must show the data length without its pad: 5, not 6.
  EXPECT_EQ(uint8_t(k.dataBytes), out[static_cast<size_t>(k.sizeAt) + 3]);
  VekZPSImageResourceElem back;
  // The bytes used include the pad, so the next block would start right at this offset.
  EXPECT_EQ(k.total, back.ReadFromMemory(out.data(), uint32_t(out.size())));
  EXPECT_EQ(k.resourceName, std::string(static_cast<const char*>(back.GetName())));
  EXPECT_EQ(k.dataBytes, back.GetLength());
}

// The names cover an odd and an even length as well as 255, the largest the length byte can hold:
// 4 + 2 + 256 = 262 for the size field's offset.
INSTANTIATE_TEST_SUITE_P(Names, PSResourceLayout,
                         ::testing::Values(PSLayoutCase{"empty_name_odd_data", "", 5, 8, 18},
                                           PSLayoutCase{"name_AB", "AB", 4, 10, 18},
                                           PSLayoutCase{"name_ABC", "ABC", 0, 10, 14},
                                           PSLayoutCase{"name_255", std::string(255, 'n'), 2, 262, 268}),
                         [](const ::testing::TestParamInfo<PSLayoutCase>& i) { return std::string(i.param.name); });

// Hostile sections: a block is kept only when whole; sizes that would wrap in 32 bits and
// names that reach past the section start no block.
struct PSHostileCase {
  const char* name;
  Bytes section;
  // As with datasets, these rows give -1 when the first block is unusable and 0 once a whole block
  // has been kept.
  int32_t status;
  int32_t count;
};

class PSResourceHostile : public ::testing::TestWithParam<PSHostileCase> {};

TEST_P(PSResourceHostile, KeepsOnlyWholeBlocks) {
  const PSHostileCase& k = GetParam();
  // The array has exactly the length of the section, whereas a vector could have spare capacity
  // that hides a read past the end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[k.section.size() ? k.section.size() : 1]);
  if (!k.section.empty()) std::memcpy(exact.get(), k.section.data(), k.section.size());
  VekZPSImageResource set;
  EXPECT_EQ(k.status, set.ReadFromMemory(exact.get(), int32_t(k.section.size())));
  EXPECT_EQ(k.count, set.GetSize());
}

// In "size_wraps_32_bits" the size 0xFFFFFFF8 plus the 12 header bytes would be 4 in 32-bit
// arithmetic and seem to fit the 14 bytes present. "name_past_end" claims 200 name bytes where 5
// follow, and "six_bytes" ends before the name length.
INSTANTIATE_TEST_SUITE_P(
    Sections, PSResourceHostile,
    ::testing::Values(
        PSHostileCase{"two_blocks", Cat({iptctest::Resource(0x03ED, "", Str("abcd")),
                                         iptctest::Resource(0x0404, "x", Str("abc"))}),
                      0, 2},
        // The last block's odd data lack their pad byte: still whole.
        PSHostileCase{"last_pad_missing", Cat({iptctest::Resource(0x03ED, "", Str("abcd")),
                                               Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}}),
                      0, 2},
        PSHostileCase{"size_wraps_32_bits", Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 'a', 'b'}, -1, 0},
        PSHostileCase{"size_past_end", Bytes{'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 9, 'a', 'b'}, -1, 0},
        PSHostileCase{"name_past_end", Bytes{'8', 'B', 'I', 'M', 4, 4, 200, 'a', 'b', 'c', 'd', 'e'}, -1, 0},
        PSHostileCase{"six_bytes", Bytes{'8', 'B', 'I', 'M', 4, 4}, -1, 0},
        PSHostileCase{"other_signature", Bytes{'8', 'B', 'I', 'X', 4, 4, 0, 0, 0, 0, 0, 0}, -1, 0},
        PSHostileCase{"second_bad", Cat({iptctest::Resource(0x0404, "", Str("ab")), Bytes{'8', 'B', 'I', 'M', 0, 1, 0}}),
                      0, 1}),
    [](const ::testing::TestParamInfo<PSHostileCase>& i) { return std::string(i.param.name); });

TEST(PSResource, ReadFromAStorage) {
  // The block takes 12 header bytes and 8 for the 7-byte dataset and its pad. With the stray 0xAA
  // behind it the section has 21 bytes.
  const Bytes section = Cat({iptctest::Resource(0x0404, "", Dataset(2, 120, Str("hi"))), Bytes{0xAA}});
  VekZStorageMemBrowse s(section.data(), uint32_t(section.size()));
  VekZPSImageResource set;
  // The set starts with one element, so the size of 0 after the next read shows that reading no
  // bytes empties it; the storage position stays at 0.
  set.Add(new VekZPSImageResourceElem);
  EXPECT_EQ(0, set.Read(&s, 0));
  EXPECT_EQ(0, set.GetSize());
  EXPECT_EQ(0, s.GetMarker());
  EXPECT_EQ(-1, set.Read(&s, -1));
  EXPECT_EQ(-1, set.Read(&s, int32_t(section.size()) + 1));  // more than the storage holds
  // Asks for 20 of the 21 bytes, which is the whole block without the stray byte.
  EXPECT_EQ(0, set.Read(&s, int32_t(section.size()) - 1));
  EXPECT_EQ(1, set.GetSize());
  std::unique_ptr<VekZIptcRecord> r(set.GetIptcRecord());
  ASSERT_TRUE(r);
  EXPECT_EQ(Str("hi"), iptctest::ValueOf(r->Search(2, 120)));
}

TEST(PSResource, IptcBlockInTheSet) {
  VekZPSImageResource set;
  VekZBuffer<uint8_t> out;
  // The buffer holds three elements beforehand to show that a refused write leaves the caller's
  // buffer as it was.
  out.Alloc(3);
  EXPECT_EQ(-1, set.WriteToMemoryJpeg(&out));
  EXPECT_EQ(3, out.GetCount());  // untouched
  EXPECT_EQ(nullptr, set.GetIptcRecord());

  VekZIptcRecord r;
  // The odd data length brings in the pad byte: 14 prefix bytes, 12 header bytes, 5 data bytes and
  // 1 pad give the 32 checked below.
  r.Add(iptctest::Elem(2, 5, Bytes{}).release());  // 5 data bytes
  ASSERT_EQ(0, set.SetIptcRecord(&r));
  ASSERT_EQ(0, set.WriteToMemoryJpeg(&out));
  ASSERT_EQ(32, out.GetCount());
  EXPECT_EQ(Cat({Bytes(VekZPSImageResource::s_JpegHeader, VekZPSImageResource::s_JpegHeader + 14),
                 iptctest::Resource(0x0404, "", Dataset(2, 5, Bytes{}))}),
            Bytes(out.GetPtr(), out.GetPtr() + 32));
  // This form leaves out the 14-byte JPEG prefix: 32 - 14 = 18.
  ASSERT_EQ(0, set.WriteToMemory(&out));
  EXPECT_EQ(18, out.GetCount());

  // Null removes only the first IPTC block.
  VekZPSImageResource two;
  // Null with length 0 counts as an empty section, not as an error.
  ASSERT_EQ(0, two.ReadFromMemory(nullptr, 0));
  const Bytes section = Cat({iptctest::Resource(0x0404, "", Dataset(2, 5, Str("first"))),
                             iptctest::Resource(0x0404, "", Dataset(2, 5, Str("second")))});
  ASSERT_EQ(0, two.ReadFromMemory(section.data(), int32_t(section.size())));
  ASSERT_EQ(0, two.SetIptcRecord(nullptr));
  // With the first 0x0404 block gone, GetIptcRecord finds the second one, so a caller that wants
  // no IPTC data at all must repeat the call.
  ASSERT_EQ(1, two.GetSize());
  std::unique_ptr<VekZIptcRecord> left(two.GetIptcRecord());
  EXPECT_EQ(Str("second"), iptctest::ValueOf(left->Search(2, 5)));
  // Data holding no dataset still give a record, an empty one.
  const Bytes junk = iptctest::Resource(0x0404, "", Str("zz"));
  // A null record therefore means that the set has no IPTC block, while an empty one means that
  // the block held nothing readable.
  ASSERT_EQ(0, two.ReadFromMemory(junk.data(), int32_t(junk.size())));
  std::unique_ptr<VekZIptcRecord> none(two.GetIptcRecord());
  ASSERT_TRUE(none);
  EXPECT_EQ(0, none->GetIPTCCount());
}

// --- APP13 ---

// Payload sizes around the APP13 limit: one dataset of L bytes makes a payload of
// 14 + 12 + (L + 7) rounded up to even.
struct App13Case {
  const char* name;
  // Both rows are above 32767 bytes, so the dataset header is the extended one of 7 bytes.
  int32_t valueBytes;
  int16_t status;
  int32_t payload;
};

class JpegApp13Limits : public ::testing::TestWithParam<App13Case> {};

TEST_P(JpegApp13Limits, RefusesOnlyTheNewBlock) {
  const App13Case& k = GetParam();
  VekZTiffExif e;
  VekZIptcRecord r;
  r.Add(iptctest::Elem(2, 120, Bytes(static_cast<size_t>(k.valueBytes), 'c')).release());
  ASSERT_EQ(0, e.SetIPTCRecord(&r));
  VekZJpegAppContainer c;
  // The earlier block is there to be kept: a refused payload leaves it alone, and an accepted one
  // is appended behind it at index 1.
  ASSERT_EQ(0, c.SetAppData(13, "earlier", 7, nullptr));
  EXPECT_EQ(k.status, c.SetApp13From(&e));
  ASSERT_EQ(k.status == 0 ? 2 : 1, c.GetAppDataCount(13));
  if (k.status == 0) {
    VekZBuffer<uint8_t> p;
    ASSERT_EQ(0, c.GetAppData(13, &p, 1));
    EXPECT_EQ(k.payload, p.GetCount());
  }
}

// 65497 + 7 = 65504 is even and gives 14 + 12 + 65504 = 65530. 65499 + 7 = 65506 gives 65532, one
// byte over the limit of 65531.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegApp13Limits,
                         ::testing::Values(App13Case{"payload_65530", 65497, 0, 65530},
                                           App13Case{"payload_65532", 65499, -1, 0}),
                         [](const ::testing::TestParamInfo<App13Case>& i) { return std::string(i.param.name); });

TEST(JpegApp13, WithoutRecordEmptiesApp13) {
  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.SetAppData(13, "earlier", 7, nullptr));
  VekZTiffExif e;
  // A container without a record and a null container both count as "no IPTC data": the list is
  // emptied and the call succeeds.
  EXPECT_EQ(0, c.SetApp13From(&e));
  EXPECT_EQ(0, c.GetAppDataCount(13));
  ASSERT_EQ(0, c.SetAppData(13, "earlier", 7, nullptr));
  EXPECT_EQ(0, c.SetApp13From(nullptr));
  EXPECT_EQ(0, c.GetAppDataCount(13));
}

// Our APP13 in a cjpeg file as exiv2 and exiftool read it; exiftool's APP13 as we read it.
TEST(JpegApp13, IptcAgreesWithIndependentTools) {
  TIFFTEST_REQUIRE_TOOL("cjpeg", "libjpeg-turbo-progs");
  TIFFTEST_REQUIRE_TOOL("exiftool", "libimage-exiftool-perl");
  TIFFTEST_REQUIRE_TOOL("exiv2", "exiv2");
  const std::string dir = tifftest::TempDir("iptc_tools");
  const Bytes jpeg = tifftest::OddJpeg(dir, 16, 8);
  ASSERT_FALSE(jpeg.empty());

  VekZIptcRecord r;
  r.Add(iptctest::Elem(2, 0, Bytes{0, 4}).release());
  r.Add(iptctest::Elem(2, 25, Str("harbour")).release());
  // The keyword is repeated on purpose, since both values must come through as separate datasets.
  r.Add(iptctest::Elem(2, 25, Str("night")).release());
  r.Add(iptctest::Elem(2, 120, Str("Boats at the quay")).release());
  VekZTiffExif e;
  ASSERT_EQ(0, e.SetIPTCRecord(&r));
  VekZJpegAppContainer c;
  ASSERT_EQ(0, c.CreateApp0JFIF());
  ASSERT_EQ(0, c.SetApp13From(&e));
  Bytes out = {0xFF, 0xD8};
  for (int32_t m : {0, 13}) {
    VekZBuffer<uint8_t> p;
    ASSERT_EQ(0, c.GetAppData(m, &p, 0));
    // The JPEG length field counts its own two bytes but not the marker: the 14-byte JFIF payload
    // is written with length 16.
    const int32_t len = p.GetCount() + 2;
    out.insert(out.end(), {0xFF, uint8_t(0xE0 + m), uint8_t(len >> 8), uint8_t(len)});
    out.insert(out.end(), p.GetPtr(), p.GetPtr() + p.GetCount());
  }
  // Starts behind the start-of-image marker and steps over the APPn segments of the cjpeg file, so
  // that the segments written above are the only ones.
  size_t at = 2;
  while (jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  const std::string ours = dir + "/ours.jpg";
  tavrintest::WriteFileBytes(ours, out);
  EXPECT_EQ(iptctest::DatasetLines(r), iptctest::Exiv2DatasetLines(tifftest::Shell("exiv2 -pi '" + ours + "' 2>&1")));
  std::string json = tifftest::Shell("exiftool -j -G1 '" + ours + "'");
  EXPECT_EQ("Boats at the quay", tifftest::JsonValue(json, "IPTC:Caption-Abstract"));
  EXPECT_EQ("", tifftest::JsonValue(json, "ExifTool:Warning"));

  const std::string theirs = dir + "/theirs.jpg";
  tavrintest::WriteFileBytes(theirs, jpeg);
  int code = 0;
  // Now the other direction: exiftool builds the APP13 segment itself, with two keywords, and
  // overwrites the file in place.
  tifftest::Shell("exiftool -q -overwrite_original -IPTC:Caption-Abstract='Quay' -IPTC:Keywords=one "
                  "-IPTC:Keywords=two -IPTC:City=Kiel '" + theirs + "'",
                  &code);
  ASSERT_EQ(0, code);
  VekZTiffExif read;
  ASSERT_EQ(0, tifftest::ReadBytes(&read, tavrintest::ReadFileBytes(theirs)));
  std::unique_ptr<VekZIptcRecord> got(read.GetIPTCRecord());
  ASSERT_TRUE(got);
  EXPECT_EQ(iptctest::Exiv2DatasetLines(tifftest::Shell("exiv2 -pi '" + theirs + "' 2>&1")), iptctest::DatasetLines(*got));
  // Two empty texts would also compare equal above; finding the city shows that datasets were
  // really read.
  EXPECT_NE(nullptr, got->Search(2, 90));
}
