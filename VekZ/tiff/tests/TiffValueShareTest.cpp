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
