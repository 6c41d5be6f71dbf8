// The camera maker's getters on maker notes made in place: body numbers, gain
// normalisation, targets, presets, the calculator's tables, matrices, mode parameters, fine
// colour sets, raw values, defect kinds, tone tables and capture settings, with the values
// that promise more than a tag holds.
#include <gtest/gtest.h>

#include "MakerNoteTestSupport.h"
#include "VekZColorCIE.h"
#include "VelmorGetterTable.h"

using mntest::BE16s;
using mntest::Bytes;
using mntest::ShortTag;
using mntest::UndefTag;
typedef VekZTiffExifVelmor Velmor;

namespace {

// A maker note of the given body (model ID; 0 leaves the model tag out), the body flags
// restored after each case.
class VelmorNote : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Saved638 = Velmor::m_bValidZB638;
    m_Saved641 = Velmor::m_bValidZB641;
    VekZColorCIE::Init();
  }
  void TearDown() override {
    Velmor::SetValidZB638(m_Saved638);
    Velmor::SetValidZB641(m_Saved641);
  }
  void Body(uint32_t id) { v.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x0005, id), 0); }
  void Put(const VekZTiffExifTag& tag) { ASSERT_EQ(0, v.InsertOrReplaceMakerNoteTag(tag, 0)); }
  // A first IFD of a 64 x 48 image, for the defect lists.
  void DefectImage() {
    VekZTiffExifIFD ifd0;
    ifd0.InsertTag(mntest::LongTag(256, 64), -2);
    ifd0.InsertTag(mntest::LongTag(257, 48), -2);
    v.InsertIFD(ifd0, -1);
  }
  // A defect list entry, and a list of entries under a count word.
  static uint32_t DefectEntry(uint32_t kind, uint32_t x, uint32_t y, uint32_t n) {
    return kind << 29 | n << 24 | y << 12 | x;
  }
  static Bytes DefectList(const std::vector<uint32_t>& entries, uint32_t count) {
    Bytes b;
    mntest::PutBE32(&b, count);
    for (uint32_t e : entries) mntest::PutBE32(&b, e);
    return b;
  }

  Velmor v;
  uint8_t m_Saved638 = 0, m_Saved641 = 0;
};

}  // namespace

TEST_F(VelmorNote, BodyModelNumbers) {
  struct Row {
    uint32_t id;
    uint8_t flag638, flag641;
    int32_t body;
  } rows[] = {
      {52310, 0, 0, 1}, {52319, 0, 0, 1}, {52340, 0, 0, 2}, {52390, 0, 0, 3}, {52430, 0, 0, 4},
      {52490, 0, 0, 5}, {52510, 0, 0, 6}, {52530, 0, 0, 7}, {52539, 0, 0, 7}, {52540, 0, 0, 0},
      {52580, 1, 0, 8}, {52580, 0, 0, 0}, {52589, 1, 0, 8}, {52620, 0, 1, 9}, {52620, 1, 0, 0},
      {0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Velmor::SetValidZB638(r.flag638);
    Velmor::SetValidZB641(r.flag641);
    Body(r.id);
    Velmor::_VRW_KB_MODEL_NUMBER n;
    EXPECT_EQ(0, v.GetKBModelNumber(&n));
    EXPECT_EQ(r.body, n) << r.id;
  }
  Velmor w;
  Velmor::_VRW_KB_MODEL_NUMBER n;
  EXPECT_EQ(0, w.GetKBModelNumber(&n));
  EXPECT_EQ(-1, n);
  uint32_t id;
  EXPECT_EQ(-1, w.GetKBModelNumberReal(&id));
  w.InsertOrReplaceMakerNoteTag(ShortTag(0x0005, {52530}), 0);  // not a LONG
  EXPECT_EQ(-1, w.GetKBModelNumberReal(&id));
  // The target tests.
  Velmor::SetValidZB638(0);
  Velmor::SetValidZB641(1);
  EXPECT_TRUE(Velmor::IsTargetModel(Velmor::VRW_KB_ZB513));
  EXPECT_FALSE(Velmor::IsTargetModelAfterZB513(Velmor::VRW_KB_ZB513));
  EXPECT_FALSE(Velmor::IsTargetModel(Velmor::VRW_KB_ZB638));
  EXPECT_TRUE(Velmor::IsTargetModelAfterZB638(Velmor::VRW_KB_ZB641));
  EXPECT_FALSE(Velmor::IsTargetModel(Velmor::VRW_KB_UNKNOWN));
}

TEST_F(VelmorNote, GainsAreNormalisedToGreen) {
  struct Row {
    std::vector<uint16_t> stored;
    double red, blue, green;
  } rows[] = {
      {{16384, 8192, 8192, 12288}, 2.0, 1.5, 1.0},
      {{8192, 16384, 16384, 8192}, 0.5, 0.5, 2.0},
      {{16384, 8192, 8192}, 1.0, 1.0, 1.0},  // three values
      {{16384, 0, 0, 12288}, 1.0, 1.0, 1.0},  // no green: no ratio
  };
  for (const Row& r : rows) {
    Put(ShortTag(0x0201, r.stored));
    double red = 0, blue = 0, green = 0;
    EXPECT_EQ(0, v.GetWhiteBalance(&red, &blue, &green));
    EXPECT_DOUBLE_EQ(r.red, red);
    EXPECT_DOUBLE_EQ(r.blue, blue);
    EXPECT_DOUBLE_EQ(r.green, green);
  }
}

TEST_F(VelmorNote, TargetsAndUserSettings) {
  struct Row {
    uint16_t code;
    int16_t tint;
    double kelvin;
  } rows[] = {{0, 0, 53190}, {60000, -50, -6810}, {53190 - 5200, 30, 5200}};
  for (const Row& r : rows) {
    Put(UndefTag(0x0055, BE16s({r.code, r.tint})));
    double kelvin = 0, tint = 0;
    ASSERT_EQ(0, v.GetWBTargetCloudy(&kelvin, &tint));
    EXPECT_DOUBLE_EQ(r.kelvin, kelvin);
    EXPECT_DOUBLE_EQ(r.tint / 10000.0, tint);
  }
  double kelvin = 7, tint = 7;
  Put(UndefTag(0x0056, {1, 2, 3}));  // three bytes
  EXPECT_EQ(-1, v.GetWBTargetTungsten(&kelvin, &tint));
  EXPECT_EQ(7, kelvin);

  uint16_t setting = 1;
  Put(ShortTag(0x0050, {0}));
  ASSERT_EQ(0, v.GetSettingColorTemp(&setting));
  EXPECT_EQ(0, setting);
  Put(ShortTag(0x0050, {48190}));
  ASSERT_EQ(0, v.GetSettingColorTemp(&setting));
  EXPECT_EQ(5000, setting);
  double shift = 1;
  Put(ShortTag(0x0051, {100}));
  ASSERT_EQ(0, v.GetWBShift(&shift));
  EXPECT_EQ(0.0, shift);
  Put(ShortTag(0x0051, {0}));
  ASSERT_EQ(0, v.GetWBShift(&shift));
  EXPECT_EQ(-100.0, shift);
  Put(UndefTag(0x0052, {0xFF, 0xFF, 0xFF, 0x9C}));
  ASSERT_EQ(0, v.GetCCShift(&shift));
  EXPECT_DOUBLE_EQ(-0.01, shift);
  Velmor::_VRW_WB_ADJUSTMENT adjustment;
  ASSERT_EQ(0, v.GetWBAdjustment(&adjustment));
  EXPECT_EQ(1.016, adjustment.factors[0]);
  EXPECT_EQ(0.97, adjustment.factors[7]);
  EXPECT_EQ(0, adjustment.step1);
}

TEST_F(VelmorNote, PresetsOfBody1AndOfLaterBodies) {
  Put(UndefTag(0x0054, BE16s({53190 - 8000, 12})));
  Put(ShortTag(0x020E, {16384, 8192, 8192, 8192}));
  double r, b, g, k = 0, t = 0;
  Body(52310);
  ASSERT_EQ(0, v.GetWBPresetShady(&r, &b, &g, &k, &t));
  EXPECT_EQ(7593, k);  // the file's target is not read
  EXPECT_EQ(-0.004, t);
  EXPECT_DOUBLE_EQ(2.0, r);
  Body(52530);
  ASSERT_EQ(0, v.GetWBPresetShady(&r, &b, &g, &k, &t));
  EXPECT_EQ(8000, k);
  k = 1;
  r = 0;
  EXPECT_EQ(-1, v.GetWBPresetFine(&r, &b, &g, &k, &t));  // no target tag
  EXPECT_EQ(1.0, r);
  EXPECT_EQ(1, k);
  EXPECT_EQ(0, v.GetWBPresetFine(&r, &b, &g, nullptr, &t));
}

TEST_F(VelmorNote, GainTable) {
  auto table = [](int16_t n, std::vector<std::array<int32_t, 4>> entries, size_t pad) {
    Bytes b = BE16s({n});
    for (auto& e : entries) {
      Bytes e8 = BE16s({53190 - e[0], e[1], e[2], e[3]});
      b.insert(b.end(), e8.begin(), e8.end());
    }
    b.resize(b.size() + pad, 0);
    return b;
  };
  Velmor::_VRW_COLORTEMP_GAINTABLE t;
  // Reference 5200 K between the stored 4500 and 6000 K: merged at its place.
  Put(UndefTag(0x0221, table(5, {{5200, 30, 8192, 8192}, {3000, 0, 1, 2}, {4500, 0, 3, 4}, {6000, 0, 5, 6},
                                 {7500, 0, 7, 8}},
                             13)));
  ASSERT_EQ(0, v.GetColortempGainTable(&t));
  EXPECT_EQ(5, t.count);
  const double merged[] = {3000, 4500, 5200, 6000, 7500};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(merged[i], t.kelvins[i]) << i;
  EXPECT_EQ(1.0, t.gains[2].x);
  // A reference below every stored entry still takes its place: the table stays ascending.
  Put(UndefTag(0x0221, table(5, {{2000, 0, 8192, 8192}, {3000, 0, 1, 2}, {4500, 0, 3, 4}, {6000, 0, 5, 6},
                                 {7500, 0, 7, 8}},
                             13)));
  ASSERT_EQ(0, v.GetColortempGainTable(&t));
  EXPECT_EQ(2000, t.kelvins[0]);
  EXPECT_EQ(7500, t.kelvins[4]);
  // n = 1, 52 bytes, and a count promising more entries than stored: refused.
  Put(UndefTag(0x0221, table(1, {{5200, 0, 1, 1}}, 43)));
  EXPECT_EQ(-1, v.GetColortempGainTable(&t));
  const Bytes short52 = table(5, {{5200, 0, 1, 1}, {3000, 0, 1, 2}, {4500, 0, 3, 4}, {6000, 0, 5, 6}, {7500, 0, 7, 8}}, 10);
  ASSERT_EQ(52u, short52.size());
  Put(UndefTag(0x0221, short52));
  EXPECT_EQ(-1, v.GetColortempGainTable(&t));
  Put(UndefTag(0x0221, table(7, {{5200, 0, 1, 1}, {3000, 0, 1, 2}, {4500, 0, 3, 4}, {6000, 0, 5, 6}}, 20)));
  EXPECT_EQ(-1, v.GetColortempGainTable(&t));
}

TEST_F(VelmorNote, CalculatorFromPresetsSortsByTemperature) {
  // Body 1 without a gain table: Fine, Shady, Cloudy, Tungsten, sorted Tungsten, Fine,
  // Cloudy, Shady, and the fixed reference.
  Body(52310);
  VekZWBCalc calc;
  ASSERT_EQ(0, v.GetWBCalc(&calc));
  EXPECT_EQ(1.432129, calc.m_RefGain.x);
  EXPECT_EQ(1.044434, calc.m_RefGain.y);
  EXPECT_EQ(5200, calc.m_RefKelvin);
  EXPECT_EQ(0.003, calc.m_RefTint);
  EXPECT_EQ(-1, v.GetWBCalc(nullptr));
  // A later body takes the Fine preset (times the analog gains) as the reference; without
  // the sensor matrix there is no calculator.
  Body(52530);
  EXPECT_EQ(-1, v.GetWBCalc(&calc));
  Put(UndefTag(0x021D, BE16s({0, 0, 8192, 0, 8192, 0, 8192, 0, 0})));
  Put(ShortTag(0x020D, {12288, 8192, 8192, 9830}));
  Put(UndefTag(0x0053, BE16s({53190 - 5500, 20})));
  Put(UndefTag(0x021E, BE16s({16384, 8192, 8192, 8192})));
  VekZWBCalc later;
  ASSERT_EQ(0, v.GetWBCalc(&later));
  EXPECT_DOUBLE_EQ(1.5 * 2.0, later.m_RefGain.x);
  EXPECT_DOUBLE_EQ(9830 / 8192.0, later.m_RefGain.y);
  EXPECT_EQ(5500, later.m_RefKelvin);
  EXPECT_DOUBLE_EQ(0.002, later.m_RefTint);
}

TEST_F(VelmorNote, Matrices) {
  // Stored 0, 0, 8192, 0, 8192, 0, 8192, 0, 0: the identity with its columns reversed.
  VekZBuffer<uint8_t> bytes;
  const Bytes stored = BE16s({0, 0, 8192, 0, 8192, 0, 8192, 0, 0});
  bytes.Alloc(18);
  std::memcpy(bytes.GetPtr(), stored.data(), 18);
  VekZMatrix3 m;
  ASSERT_EQ(0, Velmor::SetMatFromUNDEFINED(&m, bytes, 0));
  EXPECT_EQ(1, m(0, 2));
  EXPECT_EQ(1, m(1, 1));
  EXPECT_EQ(1, m(2, 0));
  EXPECT_EQ(0, m(0, 0));
  EXPECT_EQ(-1, Velmor::SetMatFromUNDEFINED(&m, bytes, 1));
  // One camera matrix only: the default in both.
  Put(mntest::SShortTag(0x0203, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  _VEKZMATRIX3 a, b;
  ASSERT_EQ(0, v.GetColorMatrix(&a, &b));
  EXPECT_EQ(1.2976, VekZMatrix3(a)(0, 0));
  EXPECT_EQ(1.7783, VekZMatrix3(b)(2, 2));
  // The user's colour space selects a matrix of the right type only.
  Put(ShortTag(0x0037, {1}));
  Put(ShortTag(0x0204, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(-1, v.GetColorMatrixUserSelect(&a));
  Put(ShortTag(0x0037, {0}));
  ASSERT_EQ(0, v.GetColorMatrixUserSelect(&a));
  EXPECT_DOUBLE_EQ(9 / 8192.0, VekZMatrix3(a)(0, 0));
  EXPECT_DOUBLE_EQ(1 / 8192.0, VekZMatrix3(a)(2, 2));
  // The sensor matrix: the default for body 1 whatever the file holds; a later body needs it.
  Put(UndefTag(0x021D, stored));
  Body(52310);
  ASSERT_EQ(0, v.GetCCD2SFactor(&m));
  EXPECT_EQ(1.38218706927127, m(0, 0));
  Body(52530);
  ASSERT_EQ(0, v.GetCCD2SFactor(&m));
  EXPECT_EQ(1, m(0, 2));
  v.SearchAndDeleteMakerNoteTag(0, 0x021D);
  EXPECT_EQ(-1, v.GetCCD2SFactor(&m));
}

TEST_F(VelmorNote, FilterEffects) {
  VekZMatrix3 m;
  ASSERT_EQ(0, Velmor::GetFilterEffectMat(Velmor::VRW_KB_ZB617, static_cast<Velmor::_VRW_FILTER_EFFECT>(1), &m));
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(-0.25, m(r, 0));
    EXPECT_EQ(1.5, m(r, 1));
    EXPECT_EQ(-0.25, m(r, 2));
  }
  ASSERT_EQ(0, Velmor::GetFilterEffectMat(Velmor::VRW_KB_ZB617, static_cast<Velmor::_VRW_FILTER_EFFECT>(8), &m));
  EXPECT_EQ(-2.0, m(1, 0));
  ASSERT_EQ(0, Velmor::GetFilterEffectMat(Velmor::VRW_KB_ZB617, static_cast<Velmor::_VRW_FILTER_EFFECT>(9), &m));
  for (int k = 0; k < 9; ++k) EXPECT_EQ(0, m.At(k));
  EXPECT_EQ(-1, Velmor::GetFilterEffectMat(Velmor::VRW_KB_ZB617, static_cast<Velmor::_VRW_FILTER_EFFECT>(0), nullptr));
}

TEST_F(VelmorNote, ModeParametersAndMatrixList) {
  // Columns 128 and 7: the matrix number is filled, the unknown column skipped.
  Put(UndefTag(0x021A, BE16s({2, 128, 7, 2, 5, -1, 9, 5, 1, 9})));
  VekZBuffer<Velmor::_VRW_MODEPRM_SET> table;
  ASSERT_EQ(0, v.GetModeParam(&table));
  ASSERT_EQ(2, table.GetCount());
  EXPECT_EQ(5, table[0].modeNo);
  EXPECT_EQ(-1, table[0].colorMatrixNo);
  EXPECT_EQ(1, table[1].colorMatrixNo);
  EXPECT_EQ(0, table[1].value1);
  EXPECT_EQ(-1, table[1].value4);
  // Two matrices; the first row's matrix number -1 is skipped for the second row's.
  Bytes list = {0, 0, 0, 2};
  for (int i = 0; i < 2; ++i) {
    const Bytes m = BE16s({0, 0, 0, 0, 0, 0, 0, 0, 8192 * (i + 1)});
    list.insert(list.end(), m.begin(), m.end());
  }
  Put(UndefTag(0x021B, list));
  uint32_t count = 0;
  VekZBuffer<VekZMatrix3> matrices;
  ASSERT_EQ(0, v.GetColorMatrixList(&count, matrices));
  ASSERT_EQ(2u, count);
  VekZMatrix3 m;
  int32_t index = -1;
  ASSERT_EQ(0, Velmor::GetMatOfModePrmNo(table, 5, matrices, &m, &index));
  EXPECT_EQ(1, index);
  EXPECT_EQ(2.0, m(0, 0));
  EXPECT_EQ(-1, Velmor::GetMatOfModePrmNo(table, 6, matrices, &m, &index));
  // A count of 0 gives an empty list.
  Bytes empty(22, 0);
  Put(UndefTag(0x021B, empty));
  ASSERT_EQ(0, v.GetColorMatrixList(&count, matrices));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0, matrices.GetCount());
}

TEST_F(VelmorNote, CountsPromisingMoreThanTheValueAreRefused) {
  uint32_t count = 0;
  VekZBuffer<VekZMatrix3> matrices;
  VekZBuffer<Velmor::_VRW_MODEPRM_SET> table;
  Bytes list(22, 0);
  list[0] = 0x0E, list[1] = 0x38, list[2] = 0xE3, list[3] = 0x8F;  // 18 x count wraps in 32 bits
  Put(UndefTag(0x021B, list));
  EXPECT_EQ(-1, v.GetColorMatrixList(&count, matrices));
  EXPECT_EQ(0, matrices.GetCount());
  // 32767 columns and rows: 2 + 2k + m (2 + 2k) passes 2^31.
  Bytes modes = BE16s({32767});
  modes.resize(2 + 2 * 32767, 0);
  const Bytes rows = BE16s({32767});
  modes.insert(modes.end(), rows.begin(), rows.end());
  modes.resize(modes.size() + 64, 0);
  Put(UndefTag(0x021A, modes));
  EXPECT_EQ(-1, v.GetModeParam(&table));
  // Vivid tables: N x L wraps to 0 in 32 bits.
  Put(UndefTag(0x0403, {0, 1, 0, 0, 0, 1, 0, 0}));
  VekZBuffer<VekZBuffer<uint8_t>> tables;
  EXPECT_EQ(-1, v.GetToneTblVivid(&count, tables));
  EXPECT_EQ(65536u, count);
  EXPECT_EQ(0, tables.GetCount());
  // The largest N and L: their product needs all 64 bits.
  Put(UndefTag(0x0403, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(-1, v.GetToneTblVivid(&count, tables));
  EXPECT_EQ(0xFFFFFFFFu, count);
}

TEST_F(VelmorNote, FineColourSets) {
  Bytes fine = BE16s({2, 1, 256, 512, -256, 1, 2, 3, 1, 10, 20, 30, 40, 50, 60});
  Put(UndefTag(0x0223, fine));
  VekZBuffer<_VEKZVECTOR3> a, b;
  ASSERT_EQ(0, v.GetFineColorControl(0, &a, &b));
  ASSERT_EQ(1, a.GetCount());
  EXPECT_EQ(2.0, a[0].x);
  EXPECT_EQ(-1.0, a[0].y);
  EXPECT_EQ(1.0, a[0].z);
  EXPECT_EQ(3 / 256.0, b[0].y);
  ASSERT_EQ(0, v.GetFineColorControl(1, &a, &b));
  EXPECT_EQ(20 / 256.0, a[0].x);
  EXPECT_EQ(-1, v.GetFineColorControl(2, &a, &b));  // the index equals N
  EXPECT_EQ(-1, v.GetFineColorControl(-1, &a, &b));
  // A second set whose count would lie on the value's last byte is not read past it.
  Bytes cut = BE16s({2, 1, 256, 512, -256, 1, 2, 3});
  cut.push_back(0);
  Put(UndefTag(0x0223, cut));
  EXPECT_EQ(-1, v.GetFineColorControl(1, &a, &b));
}

TEST_F(VelmorNote, RawValues) {
  Put(ShortTag(0x003D, {8192}));
  EXPECT_EQ(1.0, v.GetDevelopGain());
  Put(ShortTag(0x003D, {16384}));
  EXPECT_EQ(2.0, v.GetDevelopGain());
  v.SearchAndDeleteMakerNoteTag(0, 0x003D);
  EXPECT_EQ(1.0, v.GetDevelopGain());
  uint16_t ob[4] = {9, 9, 9, 9};
  Put(ShortTag(0x0200, {1, 2, 3}));
  EXPECT_EQ(0, v.GetOBCorrect(ob));
  EXPECT_EQ(0, ob[3]);
  Bytes comp = BE16s({2, 512});
  comp.resize(53, 0);
  Put(UndefTag(0x0220, comp));
  Velmor::_VRW_RAW_COMPTABLE table;
  EXPECT_EQ(-1, v.GetRAWCompTable(&table));
  EXPECT_EQ(2, table.version);
  comp.pop_back();
  comp[1] = 1;
  Put(UndefTag(0x0220, comp));
  EXPECT_EQ(-1, v.GetRAWCompTable(&table));
}

TEST_F(VelmorNote, DefectKindsIntoTheStore) {
  DefectImage();
  const auto entry = DefectEntry;
  const auto list = DefectList;
  struct Row {
    uint32_t entry;
    std::vector<std::pair<int, int>> points;  // (row, column)
  } rows[] = {
      {entry(0, 5, 6, 1), {{6, 5}}},
      {entry(1, 10, 7, 3), {{7, 10}, {7, 11}, {7, 12}}},
      {entry(2, 20, 9, 2), {{9, 20}, {10, 20}}},
      {entry(3, 10, 5, 3), {{5, 10}, {5, 12}, {5, 14}}},
      {entry(4, 40, 13, 2), {{13, 40}, {15, 40}}},
      {entry(6, 5, 5, 1), {}},  // kind 6
      {entry(0, 5, 5, 0), {}},  // length 0
  };
  for (const Row& r : rows) {
    Put(UndefTag(0x0400, list({r.entry}, 1)));
    Put(UndefTag(0x0401, list({}, 0)));
    VekZPixelDefects d;
    ASSERT_EQ(0, v.Get_PixelDefects(&d));
    ASSERT_EQ(int32_t(r.points.size()), d.GetCount());
    int32_t columns[8];
    for (auto [row, column] : r.points) {
      const int32_t n = d.GetLineDefects(row, columns);
      EXPECT_NE(columns + n, std::find(columns, columns + n, column)) << row << "," << column;
    }
  }
  // A run leaving the image stops the decoding with the store's refusal; those before stay.
  Put(UndefTag(0x0400, list({entry(0, 1, 1, 1), entry(1, 62, 2, 4), entry(0, 3, 3, 1)}, 3)));
  VekZPixelDefects d;
  EXPECT_EQ(-1, v.Get_PixelDefects(&d));
  EXPECT_EQ(3, d.GetCount());  // (1, 1), (62, 2), (63, 2)
  // A count of 10 in 26 bytes decodes five entries; a count near 2^30 only what is there.
  VekZPixelDefects five;
  five.BeginRegistration(63, 47, 100);
  Bytes partial = list({entry(0, 1, 1, 1), entry(0, 2, 1, 1), entry(0, 3, 1, 1), entry(0, 4, 1, 1),
                        entry(0, 5, 1, 1)},
                       10);
  partial.resize(26);
  EXPECT_EQ(0, Velmor::DecodeDefects(&five, partial.data(), 26, 64, 48, 1));
  EXPECT_EQ(5, five.GetCount());
  VekZPixelDefects one;
  one.BeginRegistration(63, 47, 100);
  const Bytes huge = list({entry(0, 1, 1, 1)}, 0x40000001u);
  EXPECT_EQ(0, Velmor::DecodeDefects(&one, huge.data(), int32_t(huge.size()), 64, 48, 1));
  EXPECT_EQ(1, one.GetCount());
  // Missing lists.
  v.SearchAndDeleteMakerNoteTag(0, 0x0401);
  EXPECT_EQ(-1, v.Get_PixelDefects(&d));
}

// The table Get_PixelDefects fills holds the points of a table with room for the most
// defects (65536): each kind at its longest run, and lists naming more pixels than that.
TEST_F(VelmorNote, DefectTablesEqualThoseOfTheLargestRoom) {
  DefectImage();
  const auto entry = DefectEntry;
  const auto list = DefectList;
  const std::vector<uint32_t> longest = {entry(0, 1, 1, 15), entry(1, 2, 3, 15), entry(2, 40, 4, 15),
                                         entry(3, 3, 30, 15), entry(4, 50, 2, 15)};
  const std::vector<uint32_t> many(4400, entry(1, 0, 0, 15));  // 66000 pixels
  struct Case {
    const char* what;
    Bytes white, black;
  } cases[] = {
      {"longest runs", list(longest, 5), list(longest, 5)},
      {"none", list({}, 0), list({}, 0)},
      {"a count beyond the list", list(longest, 1000), list({}, 0)},
      {"more than the room", list(many, 4400), list(longest, 5)},
      {"the room filled by the second list", list(longest, 5), list(many, 4400)},
  };
  for (const Case& c : cases) {
    Put(UndefTag(0x0400, c.white));
    Put(UndefTag(0x0401, c.black));
    VekZPixelDefects largest;
    ASSERT_EQ(0, largest.BeginRegistration(63, 47, 65536));
    int16_t want = Velmor::DecodeDefects(&largest, c.white.data(), int32_t(c.white.size()), 64, 48, 1);
    if (want == 0) want = Velmor::DecodeDefects(&largest, c.black.data(), int32_t(c.black.size()), 64, 48, 1);
    largest.EndRegistration();
    VekZPixelDefects d;
    EXPECT_EQ(want, v.Get_PixelDefects(&d)) << c.what;
    ASSERT_EQ(largest.GetCount(), d.GetCount()) << c.what;
    for (int32_t i = 0; i < d.GetCount(); ++i) {
      ASSERT_EQ(largest.GetPoint(i).column, d.GetPoint(i).column) << c.what << " " << i;
      ASSERT_EQ(largest.GetPoint(i).row, d.GetPoint(i).row) << c.what << " " << i;
    }
    for (int32_t row = 0; row < 48; ++row) EXPECT_EQ(largest.GetLineDefectsNum(row), d.GetLineDefectsNum(row)) << c.what;
  }
}

TEST_F(VelmorNote, VividTables) {
  uint32_t count = 0;
  VekZBuffer<VekZBuffer<uint8_t>> tables;
  Put(UndefTag(0x0403, {0, 0, 0, 0, 0, 0, 0, 3}));  // L = 0
  EXPECT_EQ(0, v.GetToneTblVivid(&count, tables));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0, tables.GetCount());
  Bytes vivid = {0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 3, 4};
  Put(UndefTag(0x0403, vivid));
  ASSERT_EQ(0, v.GetToneTblVivid(&count, tables));
  ASSERT_EQ(2, tables.GetCount());
  EXPECT_EQ(3, tables[1][0]);
  vivid.push_back(0);  // one byte more than 8 + N x L
  Put(UndefTag(0x0403, vivid));
  EXPECT_EQ(-1, v.GetToneTblVivid(&count, tables));
}

namespace {

// One scrambled block of the given plain words.
Bytes ScrambledBlock(int16_t length, const std::vector<uint32_t>& plain, uint32_t step, uint32_t key,
                     int16_t storedWords) {
  Bytes b = {0, 0, 0, 0};
  mntest::PutBE16(&b, uint16_t(length));
  mntest::PutBE16(&b, uint16_t(storedWords));
  mntest::PutBE32(&b, step);
  mntest::PutBE32(&b, key);
  uint32_t mask = Velmor::kCompressToneMask;
  for (uint32_t w : plain) {
    mntest::PutBE32(&b, key ^ w ^ mask);
    mask -= step;
  }
  return b;
}

Bytes ScrambledTag(const std::vector<Bytes>& blocks) {
  Bytes b = BE16s({int32_t(blocks.size())});
  for (const Bytes& k : blocks) mntest::PutBE16(&b, uint16_t(k.size()));
  for (const Bytes& k : blocks) b.insert(b.end(), k.begin(), k.end());
  return b;
}

}  // namespace

TEST_F(VelmorNote, ScrambledTablesDecodeWithTheFixedMask) {
  // The mask is fixed: a golden block whose stored words are the mask itself (key 0, step
  // 1) decodes to zeros, and one with key 0xFFFFFFFF to ones.
  EXPECT_EQ(0x7E1D3A95u, Velmor::kCompressToneMask);
  Bytes golden = {0, 0, 0, 0, 0, 8, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0x7E, 0x1D, 0x3A, 0x95, 0x7E, 0x1D, 0x3A, 0x94};
  uint32_t length = 0;
  VekZBuffer<VekZBuffer<uint8_t>> tables;
  Put(UndefTag(0x0404, ScrambledTag({golden})));
  ASSERT_EQ(0, v.GetCompressToneTbl(&length, tables));
  EXPECT_EQ(8u, length);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(0, tables[0][i]);
  // Two blocks, only the first whole: both decoded, -1, and the first block's length.
  const Bytes first = ScrambledBlock(8, {0x01020304, 0x05060708}, 3, 0xABCDEF01, 2);
  const Bytes second = ScrambledBlock(12, {0x11223344}, 5, 7, 1);
  Put(UndefTag(0x0404, ScrambledTag({first, second})));
  length = 0;
  EXPECT_EQ(-1, v.GetCompressToneTbl(&length, tables));
  EXPECT_EQ(8u, length);
  ASSERT_EQ(2, tables.GetCount());
  EXPECT_EQ(0x01, tables[0][0]);
  EXPECT_EQ(0x08, tables[0][7]);
  ASSERT_EQ(12, tables[1].GetCount());
  EXPECT_EQ(0x44, tables[1][3]);
  // A negative word count cannot move the walk backwards, nor a negative length size a table.
  Bytes backwards = ScrambledBlock(8, {}, 1, 0, -100);
  backwards.resize(backwards.size() + 400, 0);
  Put(UndefTag(0x0404, ScrambledTag({backwards, first})));
  EXPECT_EQ(-1, v.GetCompressToneTbl(&length, tables));
  EXPECT_EQ(0, tables[1].GetCount());
  Put(UndefTag(0x0404, ScrambledTag({ScrambledBlock(-4, {}, 1, 0, 0)})));
  EXPECT_EQ(-1, v.GetCompressToneTbl(&length, tables));
}

TEST_F(VelmorNote, CaptureSettings) {
  struct Row {
    uint16_t stored;
    int16_t index;
    int16_t status;
    int32_t iso;
  } iso[] = {{6, 6, 0, 100}, {0, 0, 0, 25}, {24, 24, 0, 6400}, {25, 25, -1, 0}};
  for (const Row& r : iso) {
    Put(ShortTag(0x0014, {r.stored}));
    int16_t index = 0;
    int32_t speed = 0;
    EXPECT_EQ(0, v.GetISOSpeedRatingsValue(&index));
    EXPECT_EQ(r.index, index);
    EXPECT_EQ(r.status, v.GetISOSpeedRatings(&speed));
    if (r.status == 0) {
      EXPECT_EQ(r.iso, speed);
    }
  }
  int16_t a = 0, b = 0;
  Put(ShortTag(0x0009, {3}));
  ASSERT_EQ(0, v.GetImageResolution(&a, &b));
  EXPECT_EQ(3, a);
  EXPECT_EQ(-1, b);
  uint16_t area = 7;
  EXPECT_EQ(0, v.GetAutoFocusArea(&area));
  EXPECT_EQ(0, area);
  for (uint16_t code : {0xFFFE, 0xFFFF}) {
    Put(ShortTag(0x000E, {code}));
    EXPECT_EQ(0, v.GetAutoFocusArea(&area));
    EXPECT_EQ(code, area);
  }
  // Lens bytes: a third byte is the high byte of the number.
  struct Lens {
    Bytes stored;
    int32_t kind, number;
    int16_t nameStatus;
  } lenses[] = {{{4, 1, 2}, 4, 513, -2}, {{4, 21}, 4, 21, 0}, {{3, 22}, 3, 22, 0}, {{9, 1}, 9, 1, 0}, {{2, 1}, 2, 1, -2}};
  for (const Lens& l : lenses) {
    Put(mntest::ByteTag(0x003F, l.stored));
    Velmor::_VRW_35MM_LENS_KIND kind;
    uint16_t number;
    EXPECT_EQ(0, v.Get35mmLensInfo(&kind, &number));
    EXPECT_EQ(l.kind, kind);
    EXPECT_EQ(l.number, number);
    VekZString name("before");
    EXPECT_EQ(l.nameStatus, v.GetLensName(&name));
    if (l.kind > 7) {
      EXPECT_STREQ("before", name);
    }
  }
  VekZString shared1, shared2;
  ASSERT_EQ(0, Velmor::GetLensName(&shared1, Velmor::_VRW_35MM_LENS_KIND(3), uint16_t(21)));
  ASSERT_EQ(0, Velmor::GetLensName(&shared2, Velmor::_VRW_35MM_LENS_KIND(3), uint16_t(22)));
  EXPECT_STREQ(shared1, shared2);
}

TEST_F(VelmorNote, BracketAndPortraitByBody) {
  Put(ShortTag(0x0018, {3, 0x0205}));
  Put(ShortTag(0x004F, {4}));
  int16_t step = 0, value = 0;
  uint8_t flag = 9;
  Velmor::_VRW_ENBRACKET_TYPE type;
  Velmor::SetValidZB638(1);
  Body(52580);
  EXPECT_EQ(-1, v.GetBracket(&step, &flag, &type, &value));
  EXPECT_EQ(3, step);
  EXPECT_EQ(0, flag);
  Body(52530);
  ASSERT_EQ(0, v.GetBracket(&step, &flag, &type, &value));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(2, type);
  EXPECT_EQ(5, value);
  Velmor::_VRW_COMPLETION_PORTRAIT portrait;
  ASSERT_EQ(0, v.GetCompletionPortrait(&portrait));
  EXPECT_EQ(4, portrait);
  Body(52310);
  ASSERT_EQ(0, v.GetCompletionPortrait(&portrait));
  EXPECT_EQ(0, portrait);
  Body(51000);
  EXPECT_EQ(-1, v.GetCompletionPortrait(&portrait));
}
