// The profile container over profiles made by the tests: loading, lazy reading, editing,
// layout and writing, and a table of hostile profiles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "IccTestUtil.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZcmsCurve.h"
#include "VekZcmsElement.h"
#include "VekZcmsElementsFixed.h"
#include "VekZcmsProfile.h"
#include "VekZcmsText.h"

Bytes MakeProfile(const std::vector<std::pair<uint32_t, Bytes>>& tags) {
  Bytes p(132 + 12 * tags.size(), 0);
  Put32(p, 36, VekZcmsSig('a', 'c', 's', 'p'));
  Put32(p, 128, static_cast<uint32_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) {
    size_t at = p.size();
    Put32(p, 132 + 12 * i, tags[i].first);
    Put32(p, 136 + 12 * i, static_cast<uint32_t>(at));
    Put32(p, 140 + 12 * i, static_cast<uint32_t>(tags[i].second.size()));
    p.insert(p.end(), tags[i].second.begin(), tags[i].second.end());
    p.resize((p.size() + 3) & ~size_t{3}, 0);
  }
  Put32(p, 0, static_cast<uint32_t>(p.size()));
  return p;
}

namespace {

constexpr uint32_t kDesc = VekZcmsSig('d', 'e', 's', 'c');
constexpr uint32_t kCprt = VekZcmsSig('c', 'p', 'r', 't');
constexpr uint32_t kRTRC = VekZcmsSig('r', 'T', 'R', 'C');
constexpr uint32_t kWtpt = VekZcmsSig('w', 't', 'p', 't');
constexpr uint32_t kChrm = VekZcmsSig('c', 'h', 'r', 'm');

Bytes TextTag(const char* s) {
  VekZcmsElementText t;
  t.SetText(s);
  Bytes b(t.GetSize());
  t.WriteNativeData(b.data(), t.GetSize());
  return b;
}

Bytes DescTag(const char* s) {
  VekZcmsValueTextDescription d;
  d.SetDesc(s);
  Bytes b = Tag(kDesc, 8);
  b.insert(b.end(), d.m_pData, d.m_pData + d.TotalBytes());
  return b;
}

Bytes XyzTag(uint32_t x) {
  Bytes b = Tag(VekZcmsSig('X', 'Y', 'Z', ' '), 20);
  Put32(b, 8, x);
  return b;
}

Bytes Gamma22() {
  Bytes b = Tag(VekZcmsSig('c', 'u', 'r', 'v'), 14);
  Put32(b, 8, 1);
  Put16(b, 12, 0x0233);
  return b;
}

// A type without an element class, of an odd size.
Bytes Chrm() {
  Bytes b = Tag(kChrm, 13);
  for (size_t i = 8; i < 13; ++i) b[i] = static_cast<unsigned char>(0xA0 + i);
  return b;
}

Bytes Raw(const VekZcmsProfile& p, int32_t i) {
  uint32_t size = 0;
  std::unique_ptr<unsigned char[]> b(p.GetNthElement(i, size));
  return b ? Bytes(b.get(), b.get() + size) : Bytes{};
}

TEST(IccProfileData, Loading) {
  Bytes p = MakeProfile({{kCprt, TextTag("x")}});
  // Only what the declared size says is taken; the source's marker ends behind it.
  Bytes twice = p;
  twice.insert(twice.end(), p.begin(), p.end());
  VekZStorageMemBrowse view(twice.data(), static_cast<uint32_t>(twice.size()));
  VekZcmsProfileData d;
  ASSERT_TRUE(d.loadStorage(view));
  EXPECT_EQ(view.GetMarker(), static_cast<int32_t>(p.size()));
  EXPECT_EQ(d.Length(), p.size());
  std::unique_ptr<VekZcmsProfileData> dup(d.Dup());
  ASSERT_EQ(dup->Length(), p.size());
  EXPECT_EQ(memcmp(dup->Bytes(), p.data(), p.size()), 0);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes longer = p;
  Put32(longer, 0, static_cast<uint32_t>(p.size() + 1));
  Bytes tiny = p;
  Put32(tiny, 0, 3);
  const Case refused[] = {{"four bytes", Bytes(p.begin(), p.begin() + 4)},
                          {"declared size beyond the bytes", longer},
                          {"declared size below 4", tiny}};
  for (const Case& c : refused) {
    VekZcmsProfileData r(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(r.Bytes(), nullptr) << c.what;
    VekZcmsProfile prof;
    EXPECT_FALSE(prof.Open(new VekZcmsProfileData(r))) << c.what;
  }
  VekZcmsProfile prof;
  EXPECT_FALSE(prof.Open(new VekZcmsProfileData(nullptr, 200)));
  EXPECT_FALSE(prof.Open(nullptr));
}

TEST(IccProfile, ReadingLoadedTags) {
  Bytes p = MakeProfile({{kDesc, DescTag("a profile")}, {kCprt, TextTag("free")}, {kChrm, Chrm()}});
  auto prof = OpenBytes(p);
  ASSERT_TRUE(prof);
  EXPECT_EQ(prof->CountElement(), 3u);
  EXPECT_EQ(prof->GetElementTag(0), 0u);
  EXPECT_EQ(prof->GetElementTag(1), prof->GetElementTagSignature(0));
  EXPECT_EQ(prof->GetElementTag(4), 0u);
  EXPECT_FALSE(prof->HasTag(0));
  VekZString s("keep");
  EXPECT_TRUE(prof->ReadTagString(kDesc, s));
  EXPECT_EQ(std::string(s), "a profile");
  EXPECT_TRUE(prof->ReadTagString(kCprt, s));
  EXPECT_EQ(std::string(s), "free");
  EXPECT_FALSE(prof->ReadTagString(kChrm, s));
  EXPECT_EQ(std::string(s), "free");
  EXPECT_EQ(prof->GetElement(kChrm), nullptr);
  EXPECT_EQ(Raw(*prof, 2), Chrm());
  uint32_t size = 123;
  EXPECT_EQ(prof->GetNthElement(3, size), nullptr);
  EXPECT_EQ(size, 123u);
  EXPECT_EQ(prof->GetNthElement(-1, size), nullptr);
}

struct MlucRecord {
  uint16_t language, country;
  std::u16string text;
};

// An 'mluc' of the records, strings behind the record table.
Bytes MlucTag(const std::vector<MlucRecord>& records) {
  Bytes b = Tag(VekZcmsSig('m', 'l', 'u', 'c'), 16 + 12 * records.size());
  Put32(b, 8, static_cast<uint32_t>(records.size()));
  Put32(b, 12, 12);
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t r = 16 + 12 * i;
    Put16(b, r, records[i].language);
    Put16(b, r + 2, records[i].country);
    Put32(b, r + 4, static_cast<uint32_t>(2 * records[i].text.size()));
    Put32(b, r + 8, static_cast<uint32_t>(b.size()));
    for (char16_t c : records[i].text) Put16(b, b.size(), static_cast<uint16_t>(c));
  }
  return b;
}

// Version 4 descriptions are 'mluc' tags: their English string (en/US first), else the
// first, in ASCII.
TEST(IccProfile, MultiLocalizedTextsAreRead) {
  constexpr uint16_t en = 0x656E, de = 0x6465, fr = 0x6672, US = 0x5553, GB = 0x4742, DE = 0x4445;
  struct Case {
    const char* what;
    Bytes tag;
    const char* text;
  };
  Bytes hostileCount = MlucTag({{de, DE, u"nur eins"}});
  Put32(hostileCount, 8, 0xFFFFFFFF);
  const Case cases[] = {
      {"en/US among others", MlucTag({{de, DE, u"Beschreibung"}, {en, GB, u"Colour"}, {en, US, u"Color"}}), "Color"},
      {"en without US", MlucTag({{de, DE, u"Beschreibung"}, {en, GB, u"Colour"}, {fr, 0x4652, u"Couleur"}}),
       "Colour"},
      {"no English: the first", MlucTag({{fr, 0x4652, u"Couleur"}, {de, DE, u"Farbe"}}), "Couleur"},
      {"outside ASCII", MlucTag({{en, US, u"Caf\u00e9 \U0001F600!"}}), "Caf? ?!"},
      {"no records", MlucTag({}), ""},
      {"a count far beyond the records", hostileCount, "nur eins"},
  };
  for (const Case& c : cases) {
    auto prof = OpenBytes(MakeProfile({{kDesc, c.tag}, {kCprt, c.tag}}));
    ASSERT_TRUE(prof) << c.what;
    for (uint32_t sig : {kDesc, kCprt}) {
      VekZString s("before");
      EXPECT_TRUE(prof->ReadTagString(sig, s)) << c.what;
      EXPECT_EQ(std::string(s), c.text) << c.what;
    }
  }
}

TEST(IccProfile, TagTypesAndEmptyElements) {
  EXPECT_EQ(VekZcmsProfile::TagTypeFor(VekZcmsSig('n', 'c', 'o', 'l')), 0xFFFFFFFFu);
  EXPECT_EQ(VekZcmsProfile::TagTypeFor(VekZcmsSig('t', 'e', 'c', 'h')), VekZcmsSig('s', 'i', 'g', ' '));
  VekZcmsProfile p;
  EXPECT_EQ(p.CreateElement(kDesc), nullptr);
  std::unique_ptr<VekZcmsElement> c(p.CreateElement(kRTRC));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->TagType(), VekZcmsSig('c', 'u', 'r', 'v'));
  EXPECT_EQ(c->GetSize(), 12u);
}

TEST(IccProfile, EmptyProfileWrites132Bytes) {
  VekZcmsProfile p;
  Bytes w = Write(p);
  ASSERT_EQ(w.size(), 132u);
  VekZcmsProfileHead def;
  def.SetSize(132);
  EXPECT_EQ(memcmp(w.data(), def.bytes(), 128), 0);
  EXPECT_EQ(Get32(w.data() + 128), 0u);
}

// Three TRC tags pointing at one curve, a 'desc' behind them; the header carries a profile
// ID unless id is false.
Bytes SharedCurves(bool id) {
  Bytes p = MakeProfile({{kRTRC, Gamma22()}, {kRTRC, Gamma22()}, {kRTRC, Gamma22()}, {kDesc, DescTag("shared")}});
  for (int i = 0; i < 3; ++i) {
    Put32(p, 132 + 12 * i, VekZcmsSig("rgb"[i], 'T', 'R', 'C'));
    Put32(p, 136 + 12 * i, 180);
  }
  // The desc moves right behind the one curve.
  const uint32_t descAt = Get32(p.data() + 172), descSize = Get32(p.data() + 176);
  Bytes desc(p.begin() + descAt, p.begin() + descAt + descSize);
  p.resize(196);
  Put32(p, 172, 196);
  p.insert(p.end(), desc.begin(), desc.end());
  p.resize((p.size() + 3) & ~size_t{3}, 0);
  Put32(p, 0, static_cast<uint32_t>(p.size()));
  if (id) memset(p.data() + 84, 0x5A, 16);
  return p;
}

// The offsets of the written table.
std::vector<uint32_t> Offsets(const Bytes& w) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < Get32(w.data() + 128); ++i) out.push_back(Get32(w.data() + 136 + 12 * i));
  return out;
}

TEST(IccProfile, SharedDataIsWrittenOnce) {
  const Bytes source = SharedCurves(false);
  auto prof = OpenBytes(source);
  ASSERT_TRUE(prof);
  // Unchanged: the same bytes, the curve once.
  EXPECT_EQ(Write(*prof), source);
  // A copy keeps the sharing.
  VekZcmsProfile copy(*prof);
  EXPECT_EQ(Write(copy), source);
  // Replacing one of the tags moves all into owned buffers: the other two still share, the
  // new curve gets a block of its own.
  VekZcmsElementCurve linear(nullptr, 0);
  ASSERT_TRUE(prof->SetElement(VekZcmsSig('g', 'T', 'R', 'C'), &linear));
  const Bytes w = Write(*prof);
  ASSERT_EQ(w.size(), source.size() + 12);
  const std::vector<uint32_t> at = Offsets(w);
  EXPECT_EQ(at[0], at[2]);
  EXPECT_NE(at[0], at[1]);
  auto again = OpenBytes(w);
  ASSERT_TRUE(again);
  for (int i : {0, 2}) EXPECT_EQ(Raw(*again, i), Gamma22());
  EXPECT_EQ(Raw(*again, 1), Raw(*prof, 1));
  EXPECT_EQ(Raw(*again, 3), DescTag("shared"));
  // Replacing the first of the sharing tags leaves the other one its data.
  ASSERT_TRUE(again->SetElement(kRTRC, &linear));
  EXPECT_EQ(Raw(*again, 2), Gamma22());
  const Bytes w2 = Write(*again);
  auto third = OpenBytes(w2);
  ASSERT_TRUE(third);
  EXPECT_EQ(Raw(*third, 2), Gamma22());
  EXPECT_EQ(Raw(*third, 0), Raw(*third, 1));
}

// The written ID is brought up to date: it follows the bytes, not the flags, the rendering
// intent or the stale ID of the source; a zero ID stays zero.
TEST(IccProfile, ProfileIdFollowsTheWrittenBytes) {
  auto withId = OpenBytes(SharedCurves(true));
  auto without = OpenBytes(SharedCurves(false));
  ASSERT_TRUE(withId && without);
  const Bytes none(16, 0), stale(16, 0x5A);
  const Bytes plain = Write(*without);
  EXPECT_EQ(Bytes(plain.begin() + 84, plain.begin() + 100), none);
  const Bytes first = Write(*withId);
  const Bytes id(first.begin() + 84, first.begin() + 100);
  EXPECT_NE(id, none);
  EXPECT_NE(id, stale);
  // The header copy holds what was written; writing again gives the same bytes.
  std::unique_ptr<VekZcmsProfileHead> head(withId->GetHeader());
  EXPECT_EQ(Bytes(head->ProfileID(), head->ProfileID() + 16), id);
  EXPECT_EQ(Write(*withId), first);
  // Other flags and intent: the same ID.
  head->SetFlags(3);
  head->SetRenderingIntent(1);
  withId->SetHeader(*head);
  const Bytes flagged = Write(*withId);
  EXPECT_EQ(Bytes(flagged.begin() + 84, flagged.begin() + 100), id);
  EXPECT_EQ(Get32(flagged.data() + 44), 3u);
  // Other bytes: another ID.
  VekZcmsElementText cprt;
  cprt.SetText("changed");
  ASSERT_TRUE(withId->SetElement(kCprt, &cprt));
  const Bytes changed = Write(*withId);
  EXPECT_NE(Bytes(changed.begin() + 84, changed.begin() + 100), id);
  EXPECT_NE(Bytes(changed.begin() + 84, changed.begin() + 100), none);
}

TEST(IccProfile, AppendKeepsLoadedTagsAndReplaceKeepsEveryTag) {
  Bytes p = MakeProfile({{kDesc, DescTag("d")}, {kChrm, Chrm()}, {kWtpt, XyzTag(0x10000)}});
  auto prof = OpenBytes(p);
  ASSERT_TRUE(prof);
  VekZcmsElementText cprt;
  cprt.SetText("new");
  ASSERT_TRUE(prof->SetElement(kCprt, &cprt));
  EXPECT_EQ(prof->CountElement(), 4u);
  EXPECT_EQ(prof->GetElementTagSignature(3), kCprt);
  // Replacing a loaded tag moves every tag into owned buffers, keeping the order and the
  // bytes of a tag without an element class.
  VekZcmsElementXYZ white;
  white.SetY(1.0);
  ASSERT_TRUE(prof->SetElement(kWtpt, &white));
  ASSERT_EQ(prof->CountElement(), 4u);
  const uint32_t order[] = {kDesc, kChrm, kWtpt, kCprt};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(prof->GetElementTagSignature(i), order[i]);
  EXPECT_EQ(Raw(*prof, 1), Chrm());
  EXPECT_EQ(Raw(*prof, 0), DescTag("d"));
  std::unique_ptr<VekZcmsElement> w(prof->GetElement(kWtpt));
  EXPECT_EQ(static_cast<VekZcmsElementXYZ*>(w.get())->Y(), 1.0);
  // And it all writes and opens again.
  Bytes out = Write(*prof);
  auto again = OpenBytes(out);
  ASSERT_TRUE(again);
  EXPECT_EQ(Raw(*again, 1), Chrm());
  VekZString s;
  EXPECT_TRUE(again->ReadTagString(kCprt, s));
  EXPECT_EQ(std::string(s), "new");
}

TEST(IccProfile, RefusedBytesAreKeptAsTheyWere) {
  // A 'view' of 40 bytes (refused by its class, which would make a default one) and an
  // 'XYZ ' of two numbers survive a replacement and a copy byte for byte.
  Bytes view = Tag(VekZcmsSig('v', 'i', 'e', 'w'), 40);
  view[20] = 0x55;
  Bytes xyz2 = Tag(VekZcmsSig('X', 'Y', 'Z', ' '), 32);
  xyz2[31] = 0x77;
  Bytes p = MakeProfile({{VekZcmsSig('v', 'i', 'e', 'w'), view}, {VekZcmsSig('r', 'X', 'Y', 'Z'), xyz2},
                         {kCprt, TextTag("old")}});
  auto prof = OpenBytes(p);
  ASSERT_TRUE(prof);
  VekZcmsProfile copy(*prof);
  VekZcmsElementText cprt;
  cprt.SetText("new");
  ASSERT_TRUE(prof->SetElement(kCprt, &cprt));
  for (VekZcmsProfile* q : {prof.get(), &copy}) {
    ASSERT_EQ(q->CountElement(), 3u);
    EXPECT_EQ(Raw(*q, 0), view);
    EXPECT_EQ(Raw(*q, 1), xyz2);
  }
  // The caller's refused bytes are not replaced by a default element.
  EXPECT_FALSE(prof->SetElement(VekZcmsSig('v', 'i', 'e', 'w'), view.data(), 40));
  EXPECT_EQ(Raw(*prof, 0), view);
  Bytes good = Tag(VekZcmsSig('v', 'i', 'e', 'w'), 36);
  good[35] = 1;
  EXPECT_TRUE(prof->SetElement(VekZcmsSig('v', 'i', 'e', 'w'), good.data(), 36));
  EXPECT_EQ(Raw(*prof, 0), good);
  EXPECT_EQ(good[0], 'v');  // still the caller's
}

TEST(IccProfile, AddElementTwiceAndHeader) {
  VekZcmsProfile p;
  VekZcmsElementText a, b;
  a.SetText("a");
  b.SetText("b");
  ASSERT_TRUE(p.AddElement(kCprt, &a));
  ASSERT_TRUE(p.AddElement(kCprt, &b));
  EXPECT_EQ(p.CountElement(), 2u);
  VekZString s;
  p.ReadTagString(kCprt, s);
  EXPECT_EQ(std::string(s), "a");
  VekZcmsElementText empty(nullptr, 0);
  delete[] empty.Detach(nullptr);
  EXPECT_FALSE(p.AddElement(kCprt, &empty));
  EXPECT_FALSE(p.SetElement(kCprt, &empty));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(p.AddElement(VekZcmsSig('t', 'g', 'x', static_cast<char>('A' + i)), &a));
  EXPECT_EQ(p.CountElement(), 27u);
  VekZcmsProfileHead h;
  h.SetVersion(0x02100000);
  p.SetHeader(h);
  Bytes w = Write(p);
  auto again = OpenBytes(w);
  ASSERT_TRUE(again);
  std::unique_ptr<VekZcmsProfileHead> got(static_cast<const VekZcmsProfile&>(*again).GetHeader());
  EXPECT_EQ(got->Version(), 0x02100000u);
  EXPECT_EQ(got->Size(), w.size());
  EXPECT_EQ(again->CountElement(), 27u);
}

TEST(IccProfile, PadAfterTheLastLoadedTagIsZero) {
  // A profile that ends right behind an odd-sized tag.
  Bytes p = MakeProfile({{kChrm, Chrm()}});
  p.resize(p.size() - 3);
  Put32(p, 0, static_cast<uint32_t>(p.size()));
  auto prof = OpenBytes(p);
  ASSERT_TRUE(prof);
  Bytes w = Write(*prof);
  ASSERT_EQ(w.size(), 144u + 16);
  EXPECT_EQ(Bytes(w.begin() + 144, w.begin() + 157), Chrm());
  EXPECT_EQ(Bytes(w.begin() + 157, w.end()), Bytes(3, 0));
}

// Each row: one fault of a hostile profile that must make Open fail.
TEST(IccProfile, HostileProfiles) {
  const Bytes good = MakeProfile({{kCprt, TextTag("ok")}, {kRTRC, Gamma22()}});
  struct Case {
    const char* fault;
    void (*spoil)(Bytes&);
  };
  const Case cases[] = {
      {"declared size below 132", [](Bytes& b) { Put32(b, 0, 131); }},
      {"declared size beyond the data", [](Bytes& b) { Put32(b, 0, static_cast<uint32_t>(b.size() + 4)); }},
      {"tag count 0xFFFFFFFF", [](Bytes& b) { Put32(b, 128, 0xFFFFFFFF); }},
      {"tag table one entry past the end",
       [](Bytes& b) { Put32(b, 128, static_cast<uint32_t>((b.size() - 132) / 12 + 1)); }},
      {"entry offset past the end", [](Bytes& b) { Put32(b, 136, static_cast<uint32_t>(b.size())); }},
      {"entry size one past the end",
       [](Bytes& b) { Put32(b, 140, static_cast<uint32_t>(b.size()) - Get32(b.data() + 136) + 1); }},
      {"offset + size wraps in 32 bits", [](Bytes& b) { Put32(b, 140, 0xFFFFFFFF - Get32(b.data() + 136) + 2); }},
      {"offset 0xFFFFFFFF", [](Bytes& b) { Put32(b, 148, 0xFFFFFFFF); }},
      {"size 0xFFFFFFFF", [](Bytes& b) { Put32(b, 152, 0xFFFFFFFF); }},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.spoil(b);
    EXPECT_FALSE(OpenBytes(b)) << c.fault;
  }
  // The bounds themselves are fine: a tag that ends exactly at the end, a full table.
  Bytes edge = good;
  Put32(edge, 152, static_cast<uint32_t>(edge.size()) - Get32(edge.data() + 148));
  EXPECT_TRUE(OpenBytes(edge));
  Bytes header(132, 0);
  Put32(header, 0, 132);
  EXPECT_TRUE(OpenBytes(header));
  Bytes shortOne(131, 0);
  Put32(shortOne, 0, 131);
  EXPECT_FALSE(OpenBytes(shortOne));
}

}  // namespace
