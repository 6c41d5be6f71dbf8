// Saved form of the layer object record and of the object list: round trips, the record's
// byte layout, the other byte order, version 1, values the setters refuse, damaged records,
// and the list's sessions, insert positions, declined and skipped sessions.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SavedFileFixture.h"
#include "VekZBSAppendix.h"
#include "VekZBSBase.h"
#include "VekZBSList.h"
#include "VekZFileFormat.h"
#include "VekZImageFileIO.h"

namespace {


// Exercises saving and loading of layer objects, first singly and then as a list. Furnish gives an
// object settings that differ from the defaults, WriteTo stores it, a test may patch bytes at
// known offsets, and ReadObject loads the result into a new object. Look takes a snapshot through
// the getters and ExpectSame compares two of them, so a test states its expectation as a snapshot
// with a few fields altered. The list tests use KindObject and Creator to choose which sessions
// become objects and to see the order in which they are read.
constexpr size_t kRecord = VekZBSBase::kRecordSize;
// Length of the colour-blend record that follows the object record. An appendix, if there is one,
// starts at kRecord + kBlend.
constexpr size_t kBlend = 277;

// Copies the bytes instead of casting the pointer, since a field need not be aligned in the
// vector. The value is taken in the machine's own byte order.
int32_t At32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
void Set32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); }
void SetDouble(std::vector<uint8_t>& b, size_t at, double v) { std::memcpy(&b[at], &v, 8); }

// An object of any kind; counts the Optimize calls it gets, with the other's create number.
class KindObject : public VekZBSBase {
 public:
  // Without an argument the object is of the plain base kind, as the list test uses for its
  // placeholder entries.
  explicit KindObject(_BSTYPE type = kBSTypeBase) : m_Type(type) {}
  _BSTYPE GetBSType() const override { return m_Type; }
  using VekZBSBase::Optimize;
  int16_t Optimize(VekZBSBase* other, uint8_t, VekZTccbSaveTbl*) override {
    // Stores numbers instead of pointers, so the log can be compared by value. A null partner is
    // logged as -1.
    m_OptimizedWith.push_back(other ? other->GetCreateNo() : -1);
    return 0;
  }
  _BSTYPE m_Type;
  std::vector<int32_t> m_OptimizedWith;
};

// Every setting of the record given values other than the defaults.
void Furnish(VekZBSBase* bs, const std::string& name, bool appendix) {
  // An empty name is passed as null, so the case without a name is covered as well.
  bs->SetName(name.empty() ? nullptr : name.c_str());
  // 2.5, 3.25 and -7.5 are exact in binary, so the snapshots can be compared for equality without
  // a tolerance.
  bs->SetMapping(VekZMapping2(2.5, _VEKZVECTOR2{3.25, -7.5}), nullptr);
  bs->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
  bs->SetDisplayRenderingPrecision(VekZBSBase::kPrecisionFine3);
  bs->SetDisplay(0);
  bs->SetAlphaBlend(1);
  bs->SetGroupNo(7);
  ASSERT_EQ(0, bs->SetRasterizeResolutionFact(2.0));
  ASSERT_EQ(0, bs->SetDisplayRasterizeResolutionFact(0.5));
  ASSERT_EQ(0, bs->SetRasterizeSizeLimit(VekZPoint(4000, 3000)));
  ASSERT_EQ(0, bs->SetDisplayRasterizeSizeLimit(VekZPoint(2000, 1000)));
  // The minimums 64 x 32 and 16 x 8 are accepted although they are below 128, so the lower bound
  // of 128 on the size limits does not hold for them.
  ASSERT_EQ(0, bs->SetRasterizeSizeLimitMin(VekZPoint(64, 32)));
  ASSERT_EQ(0, bs->SetDisplayRasterizeSizeLimitMin(VekZPoint(16, 8)));
  VekZImageFileIOLayerInfo info;
  const int32_t quality = 90;
  // Four bytes under number 2. The round-trip test finds the 90 again at offset 600 of the record.
  ASSERT_EQ(0, info.SetMiscInfo(2, &quality, 4));
  ASSERT_EQ(0, bs->SetImageEncode(2, &info));
  bs->GetColorBlend()->SetTransparentLevel(128);
  if (appendix) {
    auto* a = new VekZBSAppendix();
    const char data[] = "appendix data";
    // sizeof counts the closing zero, so the block has 14 bytes: 13 characters and the zero.
    a->SetDataBlock(data, sizeof(data));
    bs->SetBSAppendix(a);
  }
}

// The fields of the record that a read sets, as the object answers them.
struct Seen {
  std::string name;
  double factor, ox, oy, rasterFact, displayRasterFact;
  int32_t precision, displayPrecision, group, limitX, limitY, dLimitX, dLimitY, minX, minY, dMinX, dMinY;
  uint8_t display, alphaBlend, level;
  uint32_t encode;
  int32_t quality;
  bool appendix;
};

// Goes through the getters, so it shows what a caller would see and not how the record is laid
// out. The snapshot holds its own copy of the name and outlives the object, which lets a test pass
// a temporary.
Seen Look(const VekZBSBase& bs) {
  Seen s{};
  // A null name and an empty one both become "", because a string cannot be built from null.
  s.name = bs.GetName() ? bs.GetName() : "";
  const VekZMapping2 m = bs.GetMapping(nullptr);
  s.factor = m.GetFactor();
  s.ox = m.GetOffset().x;
  s.oy = m.GetOffset().y;
  s.rasterFact = bs.GetRasterizeResolutionFact();
  s.displayRasterFact = bs.GetDisplayRasterizeResolutionFact();
  s.precision = bs.GetRenderingPrecision();
  s.displayPrecision = bs.GetDisplayRenderingPrecision();
  s.group = bs.GetGroupNo();
  VekZPoint p;
  bs.GetRasterizeSizeLimit(&p);
  s.limitX = p.x, s.limitY = p.y;
  bs.GetDisplayRasterizeSizeLimit(&p);
  s.dLimitX = p.x, s.dLimitY = p.y;
  bs.GetRasterizeSizeLimitMin(&p);
  s.minX = p.x, s.minY = p.y;
  bs.GetDisplayRasterizeSizeLimitMin(&p);
  s.dMinX = p.x, s.dMinY = p.y;
  s.display = bs.GetDisplay();
  s.alphaBlend = bs.GetAlphaBlend();
  s.level = bs.GetColorBlend()->m_TransparentLevel;
  s.encode = bs.GetImageEncode(nullptr);
  // -1 marks a quality that is absent or not four bytes long, and differs from the 90 that Furnish
  // sets.
  s.quality = -1;
  const VekZImageFileIOLayerInfo* info = bs.GetImageEncodeRecord();
  // GetMiscInfo is given no buffer length, so the stored size is compared with the four bytes of
  // s.quality first.
  if (info && info->GetMiscInfoBufSize(2) == 4) info->GetMiscInfo(2, &s.quality);
  // Just the presence is noted. The round-trip test compares the contents itself.
  s.appendix = bs.GetBSAppendix() != nullptr;
  return s;
}

// Compares field by field, so a failure names the setting that differs. A setting added to Seen
// must be added here and in Look as well, or it goes unchecked.
void ExpectSame(const Seen& a, const Seen& b) {
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.factor, b.factor);
  EXPECT_EQ(a.ox, b.ox);
  EXPECT_EQ(a.oy, b.oy);
  EXPECT_EQ(a.rasterFact, b.rasterFact);
  EXPECT_EQ(a.displayRasterFact, b.displayRasterFact);
  EXPECT_EQ(a.precision, b.precision);
  EXPECT_EQ(a.displayPrecision, b.displayPrecision);
  EXPECT_EQ(a.group, b.group);
  EXPECT_EQ(a.limitX, b.limitX);
  EXPECT_EQ(a.limitY, b.limitY);
  EXPECT_EQ(a.dLimitX, b.dLimitX);
  EXPECT_EQ(a.dLimitY, b.dLimitY);
  EXPECT_EQ(a.minX, b.minX);
  EXPECT_EQ(a.minY, b.minY);
  EXPECT_EQ(a.dMinX, b.dMinX);
  EXPECT_EQ(a.dMinY, b.dMinY);
  EXPECT_EQ(a.display, b.display);
  EXPECT_EQ(a.alphaBlend, b.alphaBlend);
  EXPECT_EQ(a.level, b.level);
  EXPECT_EQ(a.encode, b.encode);
  EXPECT_EQ(a.quality, b.quality);
  EXPECT_EQ(a.appendix, b.appendix);
}

class SavedObjectTest : public SavedFileTest {
 protected:
  // Reads the first session of the file into the object.
  int16_t ReadObject(VekZBSBase* into, const char* name, uint8_t restore = 0) {
    VekZFileFormat f;
    // -1 means the container itself could not be opened. It differs from the 0 and -10708 that the
    // tests expect, so a broken container cannot pass for a refused record.
    if (!Open(&f, name)) return -1;
    return into->ReadFrom(&f, nullptr, nullptr, restore);
  }
};

}  // namespace

// Writes an object, checks the layout at fixed offsets, reads it back and writes it again. The
// snapshots compare the settings, and the two byte vectors also cover parts of the record that
// Look does not show.
TEST_F(SavedObjectTest, RecordsRoundTripByteForByte) {
  struct Case {
    std::string name;
    bool appendix;
    int32_t appendixAt;  // expected at offset 556
  } cases[] = {
      {"", false, 0},
      {"Layer 1", true, static_cast<int32_t>(kRecord + kBlend)},
      {std::string(600, 'n'), false, 0},
      {std::string(600, 'a'), true, static_cast<int32_t>(kRecord + kBlend)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    VekZBSBase original;
    Furnish(&original, c.name, c.appendix);
    const std::vector<uint8_t> first =
        Write("first", [&](VekZFileFormat* f) { return original.WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0); });
    ASSERT_GE(first.size(), kData + kRecord + kBlend);
    EXPECT_EQ(2, At32(first, kData));
    // The record's size field. The damage test sets it to 400, to -812 and to a size past the
    // session.
    EXPECT_EQ(812, At32(first, kData + 4));
    EXPECT_EQ(c.appendixAt, At32(first, kData + 556));
    EXPECT_EQ(90, At32(first, kData + 600));
    // At most 511 bytes of the name, then zeros.
    const size_t stored = std::min<size_t>(c.name.size(), 511);
    EXPECT_EQ(c.name.substr(0, stored), std::string(reinterpret_cast<const char*>(&first[kData + 8]), stored));
    // The name field covers offsets 8 to 519. "Layer 1" fills 8 to 14 and leaves zeros from 15 on;
    // the 600-byte names fill 8 to 518, which leaves the one zero at 519.
    for (size_t i = kData + 8 + stored; i < kData + 520; ++i) ASSERT_EQ(0, first[i]) << i;
    // The colour blend follows the record; the appendix follows the colour blend.
    EXPECT_EQ(2, first[kData + kRecord]);
    if (c.appendix) {
      EXPECT_EQ(1, At32(first, kData + kRecord + kBlend));
    }
    // With an appendix the file grows by 26 bytes: its 12-byte header and the 14 bytes of data.
    EXPECT_EQ(kData + kRecord + kBlend + (c.appendix ? 12 + 14 : 0), first.size());

    VekZBSBase back;
    ASSERT_EQ(0, ReadObject(&back, "first"));
    Seen expected = Look(original);
    // The 600-byte names come back with 511 bytes, so the expectation is cut in the same way.
    // Shorter names are not changed by this.
    expected.name = expected.name.substr(0, 511);
    ExpectSame(expected, Look(back));
    if (c.appendix) {
      char data[14] = {};
      ASSERT_EQ(0, back.GetBSAppendix()->GetDataBlock(data, 14));
      EXPECT_STREQ("appendix data", data);
    }
    const std::vector<uint8_t> second =
        Write("second", [&](VekZFileFormat* f) { return back.WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0); });
    // The create numbers differ; the rest is the same.
    std::vector<uint8_t> a = first, b = second;
    Set32(a, kData + 608, 0);
    Set32(b, kData + 608, 0);
    EXPECT_EQ(a, b);
  }
}

// Turns a file written on this machine into the foreign order by reversing the numeric fields,
// then expects the same settings. The name and the single-byte fields are left out of the lists
// because they have no byte order.
TEST_F(SavedObjectTest, TheOtherByteOrderReadsTheSameValuesAndDropsItsAppendix) {
  VekZBSBase original;
  Furnish(&original, "big end", true);
  std::vector<uint8_t> bytes =
      Write("le", [&](VekZFileFormat* f) { return original.WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0); });
  ToBigEndianContainer(bytes, {VekZFileFormat::kFileHeaderSize});
  for (size_t at : {0u, 4u, 544u, 552u, 556u, 576u, 580u, 584u, 588u, 592u, 596u, 600u, 608u, 612u, 616u, 620u, 624u})
    Swap32(bytes, kData + at);
  // Doubles are reversed over their full eight bytes; two separate 4-byte swaps would leave the
  // halves in the wrong places.
  for (size_t at : {520u, 528u, 536u, 560u, 568u}) Swap64(bytes, kData + at);
  for (size_t at : {4u, 8u, 12u, 16u}) Swap32(bytes, kData + kRecord + at);
  // A big-endian writer's appendix: its words in that order, which the reader does not reverse.
  for (size_t at : {0u, 4u, 8u}) Swap32(bytes, kData + kRecord + kBlend + at);
  Put("be", bytes);
  VekZBSBase back;
  ASSERT_EQ(0, ReadObject(&back, "be"));
  Seen expected = Look(original);
  // The appendix's version word 1, left unreversed, reads as 16777216, which is not a known
  // version. The appendix is dropped while the read still succeeds.
  expected.appendix = false;
  ExpectSame(expected, Look(back));
}

TEST_F(SavedObjectTest, VersionOneAndRefusedValuesKeepThePresentSettings) {
  VekZBSBase original;
  Furnish(&original, "v", false);
  const std::vector<uint8_t> good =
      Write("good", [&](VekZFileFormat* f) { return original.WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0); });
  // The defaults of a new object. A field that a read leaves alone must still have its value from
  // here.
  const Seen fresh = Look(VekZBSBase());

  // Version 1: the fields up to the appendix position are read, the others keep their values.
  {
    std::vector<uint8_t> v1 = good;
    // Just the version word changes. The later fields still hold the furnished values, so a reader
    // that went on past the version 1 part would be caught.
    Set32(v1, kData, 1);
    Put("v1", v1);
    VekZBSBase back;
    ASSERT_EQ(0, ReadObject(&back, "v1"));
    // Starts from the defaults and takes over what version 1 carries. The display precision,
    // resolution factors, limits and encoding therefore stay at their defaults.
    Seen expected = fresh;
    const Seen saved = Look(original);
    expected.name = saved.name;
    expected.factor = saved.factor, expected.ox = saved.ox, expected.oy = saved.oy;
    expected.precision = saved.precision, expected.group = saved.group;
    // The level is not in the object record but in the colour blend behind it, which is read for
    // version 1 too.
    expected.display = saved.display, expected.alphaBlend = saved.alphaBlend, expected.level = saved.level;
    ExpectSame(expected, Look(back));
  }
  // Values the setters refuse keep the object's: factors outside 0.1 to 16 or not a number,
  // limits below 128, a mapping factor not above 0.
  struct Bad {
    const char* what;
    // Offset within the record, which also selects the field that the checks below expect at its
    // default.
    size_t at;
    double value;
    // Chooses between an 8-byte and a 4-byte patch. The wrong width would spill into the next
    // field or change just half of this one.
    bool isDouble;
  } bads[] = {
      {"mapping factor 0", 536, 0.0, true},
      {"mapping factor negative", 536, -2.0, true},
      {"mapping factor NaN", 536, std::numeric_limits<double>::quiet_NaN(), true},
      {"resolution factor 50", 560, 50.0, true},
      {"resolution factor NaN", 560, std::numeric_limits<double>::quiet_NaN(), true},
      {"display resolution factor 0.01", 568, 0.01, true},
      {"size limit x 100", 580, 100, false},
      {"display size limit y -5", 592, -5, false},
  };
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.what);
    std::vector<uint8_t> b = good;
    if (bad.isDouble)
      SetDouble(b, kData + bad.at, bad.value);
    else
      Set32(b, kData + bad.at, static_cast<int32_t>(bad.value));
    Put("bad", b);
    VekZBSBase back;
    // A refused value does not fail the read; the status is 0 and the rest of the record is taken.
    ASSERT_EQ(0, ReadObject(&back, "bad"));
    const Seen seen = Look(back), saved = Look(original);
    // The mapping is taken or refused as a whole. With a bad factor at 536 the saved offset 3.25
    // is not used either, although its own bytes are good.
    if (bad.at == 536) {
      EXPECT_EQ(fresh.factor, seen.factor);
      EXPECT_EQ(fresh.ox, seen.ox);
    } else {
      EXPECT_EQ(saved.factor, seen.factor);
    }
    // One field stays at its default and its neighbours are still read. With 50 at offset 560 the
    // resolution factor is the default, while the display factor at 568 comes back as 0.5.
    EXPECT_EQ(bad.at == 560 ? fresh.rasterFact : saved.rasterFact, seen.rasterFact);
    EXPECT_EQ(bad.at == 568 ? fresh.displayRasterFact : saved.displayRasterFact, seen.displayRasterFact);
    EXPECT_EQ(bad.at == 580 ? fresh.limitX : saved.limitX, seen.limitX);
    EXPECT_EQ(bad.at == 592 ? fresh.dLimitY : saved.dLimitY, seen.dLimitY);
  }
  // A name field without a zero byte keeps its first 511 bytes.
  {
    std::vector<uint8_t> b = good;
    // Fills the whole field, offsets 8 to 519, and leaves the mapping's doubles from 520 on as
    // they were.
    std::memset(&b[kData + 8], 'z', 512);
    Put("noz", b);
    VekZBSBase back;
    ASSERT_EQ(0, ReadObject(&back, "noz"));
    EXPECT_EQ(std::string(511, 'z'), back.GetName());
  }
}

// Changes one 32-bit word per case. Damage to the record's version or size refuses the object,
// while damage that concerns the appendix costs just the appendix and the status stays 0.
TEST_F(SavedObjectTest, DamagedRecordsAreRefusedOrReadWithoutTheirAppendix) {
  VekZBSBase original;
  Furnish(&original, "damaged", true);
  const std::vector<uint8_t> good =
      Write("good", [&](VekZFileFormat* f) { return original.WriteTo(f, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0); });
  struct Case {
    const char* what;
    // Counted from the start of the record. kRecord + kBlend reaches the appendix's version word,
    // and 8 more its length.
    size_t at;
    int32_t value;
    int16_t status;
    bool appendix;
  } cases[] = {
      {"version 3", 0, 3, -10708, false},
      {"version 0", 0, 0, -10708, false},
      {"size past the session", 4, 1 << 20, -10708, false},
      {"size below the fields", 4, 400, -10708, false},
      {"negative size", 4, -812, -10708, false},
      {"appendix past the session", 556, 1 << 20, 0, false},
      {"appendix before the record", 556, -40, 0, false},
      {"appendix longer than the session", kRecord + kBlend + 8, 1 << 24, 0, false},
      {"appendix of another version", kRecord + kBlend, 2, 0, false},
      {"intact", 0, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Begins again from the undamaged bytes, so cases do not add up. The last case writes version
    // 2 over version 2 and shows that the appendix does arrive when nothing is wrong.
    std::vector<uint8_t> b = good;
    Set32(b, kData + c.at, c.value);
    Put("case", b);
    VekZBSBase back;
    // A marker that differs from the saved name "damaged". If it is still there after a refusal,
    // the name had not been stored before the record was turned down.
    back.SetName("before");
    EXPECT_EQ(c.status, ReadObject(&back, "case"));
    EXPECT_EQ(c.appendix, back.GetBSAppendix() != nullptr);
    if (c.status != 0) {
      EXPECT_STREQ("before", back.GetName());
    }
  }
}

TEST_F(SavedObjectTest, AnAppendixDoesNotReachIntoTheNextSession) {
  VekZBSBase original;
  Furnish(&original, "first", true);
  const std::string path = Path("two");
  {
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.Create(&spec));
    // Two equal sessions back to back, so that real bytes follow the first appendix and a read
    // beyond its session would not run into the end of the file.
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(0, f.BeginSession(2, 0));
      ASSERT_EQ(0, original.WriteTo(&f, 0, nullptr, nullptr, nullptr, 0));
      ASSERT_EQ(0, f.EndSession());
    }
    f.Close();
  }
  // The first appendix's length grown by the whole second session: its bytes lie there.
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  // The first word of a session header is the session's length with the header included.
  const int32_t session = At32(bytes, VekZFileFormat::kFileHeaderSize);
  const size_t lengthAt = kData + kRecord + kBlend + 8;
  // The length was 14. Adding a whole session makes the data end exactly at the end of the file,
  // so a check against the file size would accept it and just a check against the session's end
  // refuses it.
  Set32(bytes, lengthAt, At32(bytes, lengthAt) + session);
  Put("two", bytes);
  VekZBSBase back;
  ASSERT_EQ(0, ReadObject(&back, "two"));
  // The appendix is left out and the object itself is kept, as the status 0 and the name show.
  EXPECT_EQ(nullptr, back.GetBSAppendix());
  EXPECT_STREQ("first", back.GetName());
}

// Tries the four combinations of the writer's flag and the reader's flag.
TEST_F(SavedObjectTest, CreateNumbersComeBackOnlyWhenSavedAndAskedFor) {
  for (uint8_t saved : {0, 1}) {
    for (uint8_t restore : {0, 1}) {
      VekZBSBase original;
      original.SetCreateNo(4711);
      Write("cn", [&](VekZFileFormat* f) { return original.WriteTo(f, 0, nullptr, nullptr, nullptr, saved); });
      VekZBSBase back;
      // Noted before the read, because the read may replace it.
      const int32_t own = back.GetCreateNo();
      ASSERT_EQ(0, ReadObject(&back, "cn", restore));
      // Saving without restoring, or restoring without saving, leaves the object its own number.
      // The casts make the flags print as digits, since a uint8_t would be streamed as a
      // character.
      EXPECT_EQ(saved && restore ? 4711 : own, back.GetCreateNo()) << int(saved) << int(restore);
    }
  }
}

namespace {

// Makes text objects for session 3, bitmap-kind objects for session 2, and declines the rest.
VekZBSBase* Creator(uint32_t session, VekZFileFormat*, void* made) {
  KindObject* bs = session == 2   ? new KindObject(VekZBSBase::kBSTypeBitmap)
                   : session == 3 ? new KindObject(VekZBSBase::kBSTypeText)
                                  : nullptr;
  // Counts the objects made, not the calls; a declined session leaves the count as it is. The
  // pointer is the one given to ReadFrom and must point to an int.
  if (bs) ++*static_cast<int*>(made);
  return bs;
}

// Gives the names from index 0 on, with "" for a null name, so that contents and order can be
// checked in one comparison.
std::vector<std::string> Names(const VekZBSList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.GetNum(); ++i) names.push_back(list.GetBS(i)->GetName() ? list.GetBS(i)->GetName() : "");
  return names;
}

}  // namespace

// Saves a list of five objects, adds two empty sessions, and reads the file three times: by
// headers alone, into a list that already has entries, and with a maximum count.
TEST_F(SavedObjectTest, ListsWriteASessionPerSavedKindAndReadThemInOrder) {
  VekZBSList saved;
  saved.m_bDeleteElements = 1;
  const VekZBSBase::_BSTYPE kinds[] = {VekZBSBase::kBSTypeBitmap, VekZBSBase::kBSTypeMask, VekZBSBase::kBSTypeText,
                                       VekZBSBase::kBSTypeStyledText, VekZBSBase::kBSTypeBitmap};
  const char* names[] = {"bitmap", "mask", "text", "styled", "bitmap 2"};
  for (int i = 0; i < 5; ++i) {
    auto* bs = new KindObject(kinds[i]);
    bs->SetName(names[i]);
    saved.InsBottom(bs);
  }
  const std::string path = Path("list");
  {
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.Create(&spec));
    // The list opens and closes its sessions itself, so there is no BeginSession around this call.
    ASSERT_EQ(0, saved.WriteTo(&f, 0, nullptr, nullptr, nullptr, 0));
    // A session the creator declines, then one it passes over, after the objects.
    ASSERT_EQ(0, f.BeginSession(256, 0));
    ASSERT_EQ(0, f.EndSession());
    ASSERT_EQ(0, f.BeginSession(5, 0));
    ASSERT_EQ(0, f.EndSession());
    f.Close();
  }
  // Kinds 1, 2, 1 are saved (sessions 2, 3, 2); the mask and the styled text are not.
  {
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.OpenForRead(&spec));
    std::vector<uint32_t> sessions;
    uint32_t kind = 0;
    while (f.ReadSessionHeader(&kind, nullptr, nullptr) == 0) sessions.push_back(kind);
    // Going from header to header passes over the data between them, so this shows the session
    // kinds in file order without reading an object.
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 2, 256, 5}), sessions);
  }
  // Insert position 0 into a list of three: the read objects come first, in file order. The
  // declined session is left to the caller; the one of kind 256 is passed over.
  {
    VekZBSList list;
    list.m_bDeleteElements = 1;
    for (const char* n : {"x", "y", "z"}) {
      auto* bs = new KindObject();
      bs->SetName(n);
      list.InsBottom(bs);
    }
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.OpenForRead(&spec));
    int made = 0;
    // The sixth argument is the maximum count, and 0 sets no limit. The next block passes 1 there.
    EXPECT_EQ(0, list.ReadFrom(&f, Creator, 0, &made, nullptr, 0, nullptr, 0, 0));
    // Sessions 2, 3 and 2 gave objects. Sessions 256 and 5 add nothing to the count.
    EXPECT_EQ(3, made);
    // The insert position moves on with each object: "bitmap" goes to 0, "text" to 1 and "bitmap
    // 2" to 2, which pushes "x" to 3. A fixed position 0 would reverse the three.
    EXPECT_EQ((std::vector<std::string>{"bitmap", "text", "bitmap 2", "x", "y", "z"}), Names(list));
    EXPECT_EQ(&list, list.GetBS(0)->GetBSList());
    // Each new object was offered the ones read before it in this call.
    auto* third = static_cast<KindObject*>(list.GetBS(2));
    // "x", "y" and "z" were in the list already and were not offered, so their numbers are absent.
    EXPECT_EQ((std::vector<int32_t>{list.GetBS(0)->GetCreateNo(), list.GetBS(1)->GetCreateNo()}), third->m_OptimizedWith);
    uint32_t kind = 0;
    ASSERT_EQ(0, f.ReadSessionHeader(&kind, nullptr, nullptr));
    // The header of session 5 can be read here, so the list gave the file back positioned before
    // it and not after it.
    EXPECT_EQ(5u, kind);
    // From the end of the file: nothing read.
    EXPECT_EQ(-10516, list.ReadFrom(&f, Creator, 0, &made, nullptr, 0, nullptr, 0, 0));
    // Three old entries and three read ones; the failed read added none.
    EXPECT_EQ(6, list.GetNum());
  }
  // A maximum count, and an insert position beyond the end.
  {
    VekZBSList list;
    list.m_bDeleteElements = 1;
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.OpenForRead(&spec));
    int made = 0;
    EXPECT_EQ(0, list.ReadFrom(&f, Creator, 0, &made, nullptr, 1, nullptr, 0, 0));
    // Reading stops after the first object, although the file goes on with "text".
    EXPECT_EQ((std::vector<std::string>{"bitmap"}), Names(list));
    // Position 5 in a list of one is refused with a status of its own, not moved to the end.
    EXPECT_EQ(-10202, list.ReadFrom(&f, Creator, 5, &made, nullptr, 0, nullptr, 0, 0));
    EXPECT_EQ(1, list.GetNum());
  }
}

TEST_F(SavedObjectTest, AListReadThatFailsPartWayKeepsTheObjectsReadBefore) {
  VekZBSList saved;
  saved.m_bDeleteElements = 1;
  for (const char* n : {"one", "two"}) {
    auto* bs = new KindObject(VekZBSBase::kBSTypeBitmap);
    bs->SetName(n);
    saved.InsBottom(bs);
  }
  const std::string path = Path("fail");
  {
    VekZFileFormat f;
    const VekZFileSpecify spec(path.c_str());
    ASSERT_EQ(0, f.Create(&spec));
    ASSERT_EQ(0, saved.WriteTo(&f, 0, nullptr, nullptr, nullptr, 0));
    f.Close();
  }
  // The second object's record gets an unknown version.
  std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(path);
  // Adds the first session's length to the file header size to get the second session's header,
  // then steps over that header to the version word of its record.
  const size_t second = VekZFileFormat::kFileHeaderSize + At32(bytes, VekZFileFormat::kFileHeaderSize) +
                        VekZFileFormat::kSessionHeaderSize;
  Set32(bytes, second, 9);
  Put("fail", bytes);
  VekZBSList list;
  list.m_bDeleteElements = 1;
  VekZFileFormat f;
  const VekZFileSpecify spec(path.c_str());
  ASSERT_EQ(0, f.OpenForRead(&spec));
  int made = 0;
  // The status of the failing object is passed on, even though one object had been read before it.
  EXPECT_EQ(-10708, list.ReadFrom(&f, Creator, 0, &made, nullptr, 0, nullptr, 0, 0));
  // The creator runs before the record is read, so the second object was made and counted, yet the
  // list below holds just "one".
  EXPECT_EQ(2, made);
  EXPECT_EQ((std::vector<std::string>{"one"}), Names(list));
}
