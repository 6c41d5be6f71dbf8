// Tag values held in common by copies: every copy form (tag, IFD, container, the output
// derivations) gives the same tags and written bytes as copies that take their own values,
// and a change made through one copy is never seen through another.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TiffTestSupport.h"

using tifftest::Ascii;
using tifftest::Builder;
using tifftest::Bytes;
using tifftest::Long;
using tifftest::Rational;
using tifftest::Tag;
using tifftest::Undefined;

namespace {

// Sets the copy form for one test and restores the default after it.
class ShareSwitch {
 public:
  explicit ShareSwitch(bool share) : m_Former(VekZTiffExifTag::s_bShareValues) {
    VekZTiffExifTag::s_bShareValues = share;
  }
  ~ShareSwitch() { VekZTiffExifTag::s_bShareValues = m_Former; }

 private:
  bool m_Former;
};

// The tags of one IFD as text: number, type, count, value offset and value bytes.
std::string Describe(const VekZTiffExifIFD& ifd) {
  std::string out;
  for (int32_t t = 0; t < ifd.GetTagCount(); ++t) {
    const VekZTiffExifTag* tag = ifd.GetConstTagPtr(t);
    out += " " + std::to_string(tag->GetTagNo()) + "/" + std::to_string(tag->GetFieldType()) + "/" +
           std::to_string(tag->GetCount()) + "@" + std::to_string(tag->GetValueOffset()) + "=";
    for (int32_t b = 0; b < tag->GetValueBytes(); ++b) out += std::to_string(tag->GetValuePtr()[b]) + ",";
  }
  return out + "\n";
}

// Every tag of every IFD set.
std::string Describe(const VekZTiffExif& e) {
  typedef int16_t (VekZTiffExif::*Getter)(VekZTiffExifIFD*, int32_t) const;
  typedef int32_t (VekZTiffExif::*Counter)() const;
  const struct {
    const char* name;
    Getter get;
    Counter count;
  } sets[] = {{"ifd", &VekZTiffExif::GetIFD, &VekZTiffExif::GetIFDCount},
              {"exif", &VekZTiffExif::GetExifIFD, &VekZTiffExif::GetExifIFDCount},
              {"io", &VekZTiffExif::GetIOIFD, &VekZTiffExif::GetIOIFDCount},
              {"sub", &VekZTiffExif::GetSubIFD, &VekZTiffExif::GetSubIFDCount},
              {"gps", &VekZTiffExif::GetGPSIFD, &VekZTiffExif::GetGPSIFDCount}};
  std::string out;
  for (const auto& set : sets) {
    for (int32_t i = 0; i < (e.*set.count)(); ++i) {
      VekZTiffExifIFD ifd;
      EXPECT_EQ(0, (e.*set.get)(&ifd, i));
      out += std::string(set.name) + std::to_string(i) + ":" + Describe(ifd);
    }
  }
  return out;
}

// A little-endian file: IFD0 with values in and out of the entries (text, rationals, a SHORT
// array), the Exif IFD behind its pointer with a maker-like UNDEFINED block.
Bytes ReadFixture() {
  Builder b(false);
  b.header(8);
  // IFD0 at 8: 6 entries, then the next-IFD offset; values from 86.
  b.u16(6);
  b.entry(256, 4, 1, 64);
  b.entry(258, 3, 3, 86);
  b.shortEntry(274, 6);
  b.entry(271, 2, 6, 92);
  b.entry(282, 5, 1, 98);
  b.entry(34665, 4, 1, 106);
  b.u32(0);
  b.pad(86);
  b.u16(8).u16(8).u16(8);
  b.text("Maker", 6);
  b.u32(300).u32(1);
  // Exif IFD at 106: two entries.
  b.u16(2);
  b.entry(33434, 5, 1, 136);
  b.entry(37500, 7, 10, 144);
  b.u32(0);
  b.pad(136);
  b.u32(1).u32(60);
  b.text("NOTE\0\1\2\3\4\5", 10);
  return b.b;
}

std::unique_ptr<VekZTiffExif> BuiltSource() {
  auto e = std::make_unique<VekZTiffExif>();
  VekZTiffExifIFD ifd0;
  const uint16_t rgb[3] = {8, 8, 8};
  VekZTiffExifTag bits;
  bits.SetSHORT(258, rgb, 3);
  for (auto t : {Long(256, 640), Long(257, 480), bits, Tag(259, 1), Tag(262, 2), Ascii(271, "Maker"),
                 Ascii(272, "Body"), Tag(274, 6), Rational(282, 300, 1), Rational(283, 300, 1), Tag(296, 2),
                 Ascii(305, "Dev")})
    ifd0.InsertTag(t, -2);
  e->InsertIFD(ifd0, -1);
  VekZTiffExifIFD exif;
  for (auto t : {Rational(33434, 1, 60), Undefined(36864, "0230", 4), Tag(40961, 1), Long(40962, 640),
                 Undefined(37500, "a maker note", 12)})
    exif.InsertTag(t, -2);
  e->InsertExifIFD(exif, -1);
  VekZTiffExifIFD gps;
  gps.InsertTag(Undefined(0, "\2\3\0\0", 4), -2);
  e->InsertGPSIFD(gps, -1);
  return e;
}

struct CopyCase {
  const char* name;
  std::function<VekZTiffExif*(const VekZTiffExif&)> copy;
};

const CopyCase kCopies[] = {
    {"CopyConstructor", [](const VekZTiffExif& s) { return new VekZTiffExif(s); }},
    {"Assignment",
     [](const VekZTiffExif& s) {
       auto* e = new VekZTiffExif;
       *e = s;
       return e;
     }},
    {"Dup", [](const VekZTiffExif& s) { return s.Dup(); }},
    {"DupForJPEG",
     [](const VekZTiffExif& s) { return s.DupForJPEG(100, 50, -1, -1, -1, -1, nullptr, 0, 1, 0, 2, 0x0221, nullptr); }},
    {"DupForTIFF",
     [](const VekZTiffExif& s) {
       return s.DupForTIFF(64, 32, 16, 3, nullptr, nullptr, 72, 72, -1, -1, nullptr, 0, 1, 0, 0x0221, 1, nullptr);
     }},
};

// What one copy form gives from a source: its tags, its written bytes, and the source's
// tags and bytes after the copy was changed through every setter road.
struct Outcome {
  std::string copyTags;
  Bytes copyBytes;
  std::string sourceTagsAfter;
  Bytes sourceBytesAfter;
  std::string changedCopyTags;
};

Outcome CopyAndChange(const CopyCase& c, VekZTiffExif* source, bool share) {
  ShareSwitch form(share);
  Outcome o;
  std::unique_ptr<VekZTiffExif> copy(c.copy(*source));
  EXPECT_NE(nullptr, copy) << c.name;
  if (!copy) return o;
  o.copyTags = Describe(*copy);
  o.copyBytes = tifftest::WriteBytes(copy.get());
  // Changes through the copy: replaced values, a replaced text, a deleted tag.
  EXPECT_EQ(0, copy->ReplaceOrientation(3, 0)) << c.name;
  EXPECT_EQ(0, copy->InsertOrReplaceSoftware("Other", 0)) << c.name;
  EXPECT_EQ(0, copy->InsertOrReplaceTag(Ascii(271, "Changed"), 0)) << c.name;
  o.changedCopyTags = Describe(*copy);
  copy.reset();
  o.sourceTagsAfter = Describe(*source);
  o.sourceBytesAfter = tifftest::WriteBytes(source);
  return o;
}

}  // namespace

class TiffValueShare : public ::testing::TestWithParam<CopyCase> {};

// Built and read sources alike: the shared form gives what the former copies give, and
// neither the copy's writing nor its changes reach the source.
TEST_P(TiffValueShare, CopiesEqualTheFormerCopiesAndKeepTheirChanges) {
  const CopyCase& c = GetParam();
  VekZTiffExif read;
  ASSERT_EQ(0, tifftest::ReadBytes(&read, ReadFixture()));
  std::vector<VekZTiffExif*> sources = {BuiltSource().release(), &read};
  std::unique_ptr<VekZTiffExif> built(sources[0]);
  for (VekZTiffExif* source : sources) {
    const Bytes sourceBytes = tifftest::WriteBytes(source);
    ASSERT_FALSE(sourceBytes.empty());
    const std::string sourceTagsWritten = Describe(*source);
    const Outcome former = CopyAndChange(c, source, false);
    const Outcome shared = CopyAndChange(c, source, true);
    EXPECT_FALSE(former.copyBytes.empty()) << c.name;
    EXPECT_EQ(former.copyTags, shared.copyTags) << c.name;
    EXPECT_EQ(former.copyBytes, shared.copyBytes) << c.name;
    EXPECT_EQ(former.changedCopyTags, shared.changedCopyTags) << c.name;
    EXPECT_NE(shared.copyTags, shared.changedCopyTags) << c.name;
    EXPECT_EQ(sourceTagsWritten, shared.sourceTagsAfter) << c.name;
    EXPECT_EQ(sourceBytes, shared.sourceBytesAfter) << c.name;
    EXPECT_EQ(sourceTagsWritten, former.sourceTagsAfter) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, TiffValueShare, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// One tag and its copy, changed on either side by each road that gives a tag a new value:
// the other keeps its bytes. The shared form holds one block until then; the former form
// never does.
TEST(TiffValueShareTag, AChangeOnEitherSideLeavesTheOther) {
  struct Change {
    const char* name;
    std::function<void(VekZTiffExifTag*)> apply;
  };
  const uint16_t shorts[2] = {1, 2};
  const _VEKZTIFFEXIF_IFDENTRY entry = {{1, 1}, {3, 0}, {1, 0, 0, 0}, {9, 0, 0, 0}};
  const Change changes[] = {
      {"SetASCII", [](VekZTiffExifTag* t) { t->SetASCII(271, "other"); }},
      {"SetSHORTs", [&](VekZTiffExifTag* t) { t->SetSHORT(258, shorts, 2); }},
      {"SetUNDEFINED", [](VekZTiffExifTag* t) { t->SetUNDEFINED(37500, "xyz", 3); }},
      {"BindIFDEntry", [&](VekZTiffExifTag* t) { t->BindIFDEntry(&entry, 8, 0); }},
      {"Assignment", [](VekZTiffExifTag* t) { *t = Ascii(272, "Z"); }},
      {"Move", [](VekZTiffExifTag* t) { *t = VekZTiffExifTag(); }},
  };
  for (bool share : {false, true}) {
    ShareSwitch form(share);
    for (const Change& change : changes) {
      for (bool changeCopy : {false, true}) {
        VekZTiffExifTag a = Undefined(37500, "maker note!", 11);
        VekZTiffExifTag b(a);
        VekZTiffExifTag c;
        c = a;
        EXPECT_EQ(share, a.GetValuePtr() == b.GetValuePtr()) << change.name;
        EXPECT_EQ(share, a.GetValuePtr() == c.GetValuePtr()) << change.name;
        change.apply(changeCopy ? &b : &a);
        const VekZTiffExifTag& kept = changeCopy ? a : b;
        for (const VekZTiffExifTag* t : {&kept, static_cast<const VekZTiffExifTag*>(&c)}) {
          ASSERT_EQ(11, t->GetValueBytes()) << change.name << " share " << share;
          EXPECT_EQ("maker note!", std::string(reinterpret_cast<const char*>(t->GetValuePtr()), 11)) << change.name;
          EXPECT_EQ(37500, t->GetTagNo()) << change.name;
        }
      }
    }
    // A tag moved from holds nothing after; the one moved to holds its bytes alone.
    VekZTiffExifTag from = Undefined(37500, "moved", 5);
    VekZTiffExifTag to(std::move(from));
    EXPECT_FALSE(from.HasValue());
    EXPECT_EQ(0, from.GetValueBytes());
    ASSERT_EQ(5, to.GetValueBytes());
    EXPECT_EQ("moved", std::string(reinterpret_cast<const char*>(to.GetValuePtr()), 5));
    VekZTiffExifTag again = Ascii(271, "x");
    again = std::move(to);
    EXPECT_EQ(2, to.GetValueBytes());
    EXPECT_EQ(5, again.GetValueBytes());
  }
}

// --- values read into one block per IFD ---

namespace {

// Reads with the values laid out in one block or each alone; the status, tags and bytes.
struct ReadOutcome {
  int16_t status = 0;
  std::string tags;
  Bytes written;
};

ReadOutcome ReadIn(const Bytes& bytes, bool oneBlock) {
  const bool former = VekZTiffExifIFD::s_bOneValueBlock;
  VekZTiffExifIFD::s_bOneValueBlock = oneBlock;
  ReadOutcome o;
  VekZTiffExif e;
  e.SetCustomize(1);
  o.status = tifftest::ReadBytes(&e, bytes);
  o.tags = Describe(e);
  if (o.status == 0) o.written = tifftest::WriteBytes(&e);
  VekZTiffExifIFD::s_bOneValueBlock = former;
  return o;
}

// The fixture with the value of entry `which` of IFD0 pointing at `offset`.
Bytes WithValueAt(int which, uint32_t offset) {
  Bytes b = ReadFixture();
  const size_t at = 10 + 12 * static_cast<size_t>(which) + 8;
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(offset >> (8 * k));
  return b;
}

// The fixture with IFD0's entry `which` given an unknown type.
Bytes WithBadType(int which) {
  Bytes b = ReadFixture();
  b[10 + 12 * static_cast<size_t>(which) + 2] = 99;
  return b;
}

}  // namespace

// Hand-made streams (whole, a value past the end, a bad entry, a large value beside small
// ones, big-endian) and the shared camera files: the same status, tags and written bytes.
TEST(TiffValueBlock, ReadsEqualReadsOfOneAllocationAValue) {
  Builder big(true);
  big.header(8).u16(3).entry(271, 2, 9, 50).entry(274, 3, 1, 0x00030000).entry(37500, 7, 300, 60).u32(0);
  big.pad(50).text("BigMaker", 9).pad(60);
  for (int i = 0; i < 300; ++i) big.u8(static_cast<uint8_t>(i * 7));
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"fixture", ReadFixture()},
      {"value past the end", WithValueAt(3, 4000)},
      {"value at a negative position", WithValueAt(1, 0xFFFFFFF0u)},
      {"unknown type", WithBadType(2)},
      {"big-endian with a large value", big.b},
  };
  const std::string raw = tavrintest::TestDataPath("raw/");
  std::string missing;
  for (const char* name : {"cr2-canon-eos-350d-stripped.cr2", "nef-nikon-d70-stripped.nef",
                           "dng-canon-eos-350d-stripped.dng", "arw-sony-zv-e10-truncated.arw"}) {
    Bytes bytes = tavrintest::ReadFileBytes(raw + name);
    if (bytes.empty())
      missing += std::string(" ") + raw + name;
    else
      inputs.emplace_back(name, std::move(bytes));
  }
  for (const auto& [name, bytes] : inputs) {
    const ReadOutcome alone = ReadIn(bytes, false);
    const ReadOutcome block = ReadIn(bytes, true);
    EXPECT_EQ(alone.status, block.status) << name;
    EXPECT_EQ(alone.tags, block.tags) << name;
    EXPECT_EQ(alone.written, block.written) << name;
  }
  EXPECT_EQ(0, ReadIn(inputs[0].second, true).status);
  EXPECT_NE(0, ReadIn(inputs[1].second, true).status);
  EXPECT_NE(std::string::npos, ReadIn(inputs[4].second, true).tags.find("37500/7/300@60=0,7,14,"));
  if (!missing.empty()) TAVRIN_SKIP_OR_FAIL("the test files" + missing + " are missing (the shared test data)");
}

// The values of one read IFD lie apart in its block: each tag's bytes are its own, and a
// tag given a new value, or copied and let go, leaves every other value as read.
TEST(TiffValueBlock, ValuesOfOneBlockStayApart) {
  VekZTiffExifIFD::s_bOneValueBlock = true;
  VekZTiffExif e;
  ASSERT_EQ(0, tifftest::ReadBytes(&e, ReadFixture()));
  const VekZTiffExifIFD* ifd0 = e.GetConstIFDPtr(nullptr, 0);
  ASSERT_NE(nullptr, ifd0);
  const std::string before = Describe(*ifd0);
  std::vector<std::pair<const uint8_t*, const uint8_t*>> spans;
  for (int32_t t = 0; t < ifd0->GetTagCount(); ++t) {
    const VekZTiffExifTag* tag = ifd0->GetConstTagPtr(t);
    if (tag->HasValue()) spans.emplace_back(tag->GetValuePtr(), tag->GetValuePtr() + tag->GetValueBytes());
  }
  ASSERT_GE(spans.size(), 5u);
  // Each value starts 8-aligned, as a value of its own does.
  for (const auto& span : spans) EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(span.first) % 8);
  for (size_t i = 0; i < spans.size(); ++i)
    for (size_t j = i + 1; j < spans.size(); ++j)
      EXPECT_TRUE(spans[i].second <= spans[j].first || spans[j].second <= spans[i].first) << i << " " << j;
  {
    VekZTiffExifIFD copy = *ifd0;
    EXPECT_EQ(0, copy.InsertOrReplaceTag(Ascii(271, "Another maker")));
  }
  EXPECT_EQ(0, e.InsertOrReplaceTag(Ascii(271, "A longer maker text"), 0));
  EXPECT_EQ(0, e.ReplaceOrientation(1, 0));
  const std::string after = Describe(*e.GetConstIFDPtr(nullptr, 0));
  EXPECT_NE(before, after);
  // Every tag but the two changed reads as before.
  VekZTiffExif fresh;
  ASSERT_EQ(0, tifftest::ReadBytes(&fresh, ReadFixture()));
  EXPECT_EQ(0, fresh.InsertOrReplaceTag(Ascii(271, "A longer maker text"), 0));
  EXPECT_EQ(0, fresh.ReplaceOrientation(1, 0));
  EXPECT_EQ(Describe(*fresh.GetConstIFDPtr(nullptr, 0)), after);
}
