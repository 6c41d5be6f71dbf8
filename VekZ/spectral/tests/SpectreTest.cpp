// Sampled spectra: grid and guards, evaluation, mixed-grid arithmetic, XYZ, the observer
// table, and the ini, storage, text and graph forms.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "VekZColorSpectre.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"

using spectraltest::StorageText;

namespace {

// Computes each value from its index instead of adding up, so rounding does not accumulate. With
// by = 0 it gives a constant.
std::vector<double> Ramp(int n, double first, double by) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = first + by * i;
  return v;
}

}  // namespace

// Shows the storage layout the other tests rely on: the given values lie between two zero guards
// one step outside the range, and evaluation interpolates through them.
TEST(SpectreBase, SetKeepsGuardsAndEvaluates) {
  VekZColorSpectreObject s;
  const auto v = Ramp(81, 1.0, 0.5);
  ASSERT_EQ(s.Set(380, 780, 5, v.data()), 0);
  // 81 values plus the guards at 375 and 785 nm.
  EXPECT_EQ(s.GetSamples().GetCount(), 83);
  EXPECT_EQ(s.GetSamples()[0], 0.0);
  EXPECT_EQ(s.GetSamples()[82], 0.0);
  // With v[0] = 1, v[1] = 1.5 and v[80] = 41, 382.5 nm gives 1.25, while the tapers give 0.5 at
  // 377.5 nm and 20.5 at 782.5 nm. The wavelength just above 380 nm must snap to the sample, since
  // interpolating there would miss v[0] by about 2e-9. NAN gives 0.
  const struct {
    double w, want;
  } cases[] = {{380, v[0]}, {780, v[80]}, {782.5, v[80] / 2}, {785, 0}, {375, 0}, {377.5, v[0] / 2},
               {382.5, (v[0] + v[1]) / 2}, {380 * (1 + 5e-11), v[0]}, {300, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(s.Get(c.w), c.want) << c.w;

  // No values: zeros on the same grid.
  ASSERT_EQ(s.Set(380, 780, 5, nullptr), 0);
  EXPECT_EQ(s.GetSamples().GetCount(), 83);
  EXPECT_EQ(s.Get(500), 0.0);

  // A default light is zero everywhere, XYZ included.
  const VekZColorSpectreLight light;
  EXPECT_EQ(light.GetSamples().GetCount(), 3);
  EXPECT_EQ(light.Get(380), 0.0);
  const VekZVector3 xyz = light;
  EXPECT_EQ(xyz.x, 0.0);
  EXPECT_EQ(xyz.y, 0.0);
  EXPECT_EQ(xyz.z, 0.0);
}

// The count behind grids and stored spectra; 0 stands for a range that cannot be sampled.
TEST(SpectreBase, SampleCountRule) {
  // 380 to 780 nm gives 400 / 5 + 1 = 81. A real remainder adds a sample, so 781 gives 82, but an
  // excess of 1e-12 is taken as rounding. Equal limits give 1. Reversed limits, a zero step, NAN
  // and a count of 1e15, too large for the result type, give 0.
  const struct {
    double lower, upper, step;
    int32_t want;
  } cases[] = {{375, 785, 5, 83}, {380, 780, 5, 81}, {380, 781, 5, 82}, {380, 780 + 1e-12, 5, 81},
               {380, 380, 5, 1},  {380, 370, 5, 0},  {380, 780, 0, 0},  {0, 1e12, 1e-3, 0},
               {NAN, 1, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(VekZColorSpectreBase::CalcSampleCount(c.lower, c.upper, c.step), c.want) << c.lower << " " << c.upper;
}

// A result covers the ranges of both operands at the finer step, and each operand counts as 0
// beyond its guards.
TEST(SpectreBase, ArithmeticOnMixedGrids) {
  VekZColorSpectreObject a, b, sum;
  const auto va = Ramp(81, 0.1, 0.01);
  const auto vb = Ramp(31, 2.0, 1.0);
  ASSERT_EQ(a.Set(380, 780, 5, va.data()), 0);
  ASSERT_EQ(b.Set(400, 700, 10, vb.data()), 0);
  ASSERT_EQ(VekZColorSpectreBase::Add(&sum, a, b), 0);
  // a brings the range 380 to 780 nm and the 5 nm step; b, with 400 to 700 nm at 10 nm, lies
  // inside it.
  EXPECT_EQ(sum.GetFirstWaveLength(), 380);
  EXPECT_EQ(sum.GetLastWaveLength(), 780);
  EXPECT_EQ(sum.GetStep(), 5);
  EXPECT_EQ(sum.GetSamples().GetCount(), 83);
  // The guard of b is at 390 nm, so its taper from 0 to 2 adds 1 at 395 nm.
  EXPECT_DOUBLE_EQ(sum.Get(395), a.Get(395) + vb[0] / 2);  // half of b's first value
  EXPECT_DOUBLE_EQ(sum.Get(385), a.Get(385));              // nothing of b below 390 nm
  EXPECT_DOUBLE_EQ(sum.Get(550), a.Get(550) + b.Get(550));
  // Above 700 nm b falls from 32 to 0 at 710 nm, which adds 16 at 705 nm.
  EXPECT_DOUBLE_EQ(sum.Get(705), a.Get(705) + vb[30] / 2);

  VekZColorSpectreObject diff;
  ASSERT_EQ(VekZColorSpectreBase::Sub(&diff, a, b), 0);
  EXPECT_DOUBLE_EQ(diff.Get(600), a.Get(600) - b.Get(600));

  // The destination may be an operand.
  VekZColorSpectreObject self = a;
  // The operand must not be overwritten while it is still being read; the result has to equal the
  // sum built in a separate object.
  ASSERT_EQ(VekZColorSpectreBase::Add(&self, self, b), 0);
  EXPECT_DOUBLE_EQ(self.Get(550), sum.Get(550));
  EXPECT_EQ(VekZColorSpectreBase::Add(nullptr, a, b), -1);

  // Products of distant ranges: zero except where the guard tapers meet.
  const struct {
    // The first spectrum ends at 500 nm with its guard at 505. Started at 505, the second has its
    // guard at 500, so at both shared grid points one factor is 0. Started at 502.5, it is already
    // 0.5 at 500 nm, where the first is still 1.
    double secondStart;
    bool anyNonZero;
  } distant[] = {{600, false}, {510, false}, {505, false}, {502.5, true}};
  for (const auto& c : distant) {
    VekZColorSpectreObject lo, hi, prod;
    const auto ones = Ramp(21, 1.0, 0.0);
    ASSERT_EQ(lo.Set(400, 500, 5, ones.data()), 0);
    ASSERT_EQ(hi.Set(c.secondStart, c.secondStart + 100, 5, ones.data()), 0);
    ASSERT_EQ(VekZColorSpectreBase::Mul(&prod, lo, hi), 0);
    bool nonZero = false;
    // The 0.5 nm steps also look between the samples, where a value could come only from a sample
    // that is not 0.
    for (double w = 380; w <= 720; w += 0.5) nonZero |= prod.Get(w) != 0.0;
    EXPECT_EQ(nonZero, c.anyNonZero) << c.secondStart;
  }

  // Operators: object x object is an object, object x light a light; scaling drops the name.
  VekZColorSpectreLight light;
  ASSERT_EQ(light.Set(380, 780, 5, va.data()), 0);
  light.SetName("lamp");
  const VekZColorSpectreLight reflected = a * light;
  EXPECT_DOUBLE_EQ(reflected.Get(500), a.Get(500) * light.Get(500));
  light *= 2.0;
  // The scaled light is no longer the one the name described.
  EXPECT_STREQ(light.GetName(), "");
  // Index 24 is 380 + 24 * 5 = 500 nm, so the value is 2 * 0.34 = 0.68.
  EXPECT_DOUBLE_EQ(light.Get(500), 2 * va[24]);
  const VekZColorSpectreObject both = a + b;
  EXPECT_DOUBLE_EQ(both.Get(550), sum.Get(550));
  EXPECT_DOUBLE_EQ((a * a).Get(500), a.Get(500) * a.Get(500));
  // The mean of the ramp from 0.1 to 0.9 is 0.5. Counting the two zero guards would give 40.5 /
  // 83, about 0.488.
  EXPECT_DOUBLE_EQ(VekZColorSpectreBase::Avg(a), (va.front() + va.back()) / 2);
}

TEST(SpectreBase, NormalizeAndNormalDistribution) {
  VekZColorSpectreObject s;
  const double v[] = {0.5, 1, 2};
  ASSERT_EQ(s.Set(400, 410, 5, v), 0);
  // The result is false although 2 is above 1: large values alone do not make Normalize report a
  // change.
  EXPECT_FALSE(s.Normalize());
  const double n[] = {-0.5, 1, -2};
  ASSERT_EQ(s.Set(400, 410, 5, n), 0);
  // Negative values are cut to 0, not mirrored, and true reports that this happened.
  EXPECT_TRUE(s.Normalize());
  EXPECT_EQ(s.Get(400), 0.0);
  EXPECT_EQ(s.Get(405), 1.0);
  EXPECT_EQ(s.Get(410), 0.0);

  s.SetName("kept");
  ASSERT_EQ(s.SetNormalDistribution(500, 20, false, 380, 780, 5), 0);
  // Unlike scaling, filling in a bell leaves the name in place.
  EXPECT_STREQ(s.GetName(), "kept");
  EXPECT_EQ(s.Get(500), 1.0);
  // 520 nm is one sigma from the centre, where the bell is exp(-0.5), about 0.607.
  EXPECT_NEAR(s.Get(520), std::exp(-0.5), 1e-15);
  ASSERT_EQ(s.SetNormalDistribution(578, 10, true, 380, 780, 5), 0);
  // With the flag set, distance is measured in reciprocal wavelength. g is about -21.18, so the
  // exponent is -448.7 / 200 and the value about 0.106; the plain distance of 22 nm would give
  // about 0.089.
  const double g = (1.0 / 600 - 1.0 / 578) * 333900;
  EXPECT_NEAR(s.Get(600), std::exp(-g * g / 200), 1e-15);
}

// The observer covers 360 to 830 nm, both limits included. It stops abruptly there, without the
// tapers that sampled spectra have.
TEST(SpectreXYZ, ObserverTableAndInterpolation) {
  const VekZVector3 at555 = VekZColorSpectreBasicFunctions::GetSpectreXYZ(555);
  EXPECT_EQ(at555.x, 0.5120501);
  EXPECT_EQ(at555.y, 1.0);
  EXPECT_EQ(at555.z, 0.005749999);
  const VekZVector3 at360 = VekZColorSpectreBasicFunctions::GetSpectreXYZ(360);
  EXPECT_EQ(at360.x, 0.0001299);
  EXPECT_EQ(at360.y, 0.000003917);
  EXPECT_EQ(at360.z, 0.0006061);
  const VekZVector3 at830 = VekZColorSpectreBasicFunctions::GetSpectreXYZ(830);
  // 5e-10 is half a unit in the ninth decimal, which allows for a table entry rounded at that
  // place.
  EXPECT_NEAR(at830.x, 0.000001251, 5e-10);
  EXPECT_NEAR(at830.y, 0.000000452, 5e-10);
  EXPECT_EQ(at830.z, 0.0);
  // NAN is a float, and the braced list needs a single element type, hence the cast.
  for (double w : {359.9, 830.1, -1.0, static_cast<double>(NAN)}) {
    const VekZVector3 zero = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    EXPECT_EQ(zero.z, 0.0);
  }
  const VekZVector3 at560 = VekZColorSpectreBasicFunctions::GetSpectreXYZ(560);
  // 557.5 nm is midway between two table rows, so each component must be the mean of its
  // neighbours.
  const VekZVector3 mid = VekZColorSpectreBasicFunctions::GetSpectreXYZ(557.5);
  EXPECT_DOUBLE_EQ(mid.x, (at555.x + at560.x) / 2);
  EXPECT_DOUBLE_EQ(mid.y, (at555.y + at560.y) / 2);
  EXPECT_DOUBLE_EQ(mid.z, (at555.z + at560.z) / 2);
}

// The 5 nm table equals the published CSV, and its 10 nm rows equal an independent copy of
// the observer (python3-colormath) exactly.
TEST(SpectreXYZ, ObserverMatchesPublishedTables) {
  const auto rows = spectraltest::ReadCsv("cie1931_2deg_5nm.csv");
  // 360 to 830 nm at 5 nm gives 470 / 5 + 1 = 95 rows.
  TAVRIN_ASSERT_RUNS(spectraltest::RequireRows(rows, 95));
  for (const auto& r : rows) {
    const VekZVector3 v = VekZColorSpectreBasicFunctions::GetSpectreXYZ(r[0]);
    EXPECT_EQ(v.x, r[1]) << r[0];
    EXPECT_EQ(v.y, r[2]) << r[0];
    EXPECT_EQ(v.z, r[3]) << r[0];
  }
  // k from 2 to 49 gives 360 to 830 nm at 10 nm. repr prints enough digits to restore each double,
  // which the exact comparison below needs.
  const auto colormath = spectraltest::RunPython(
      "import colormath.spectral_constants as s\n"
      "for k in range(2, 50):\n"
      "    print(340 + 10 * k, repr(float(s.STDOBSERV_X2[k])), repr(float(s.STDOBSERV_Y2[k])), "
      "repr(float(s.STDOBSERV_Z2[k])))\n");
  // 48 rows of four numbers, the wavelength first. Another count means that the script gave no
  // complete table.
  if (colormath.size() != 48 * 4) {
    TAVRIN_SKIP_OR_FAIL("python3-colormath is missing (Debian package python3-colormath)");
  }
  for (size_t k = 0; k < 48; ++k) {
    const double w = colormath[4 * k];
    const VekZVector3 v = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    EXPECT_EQ(v.x, colormath[4 * k + 1]) << w;
    EXPECT_EQ(v.y, colormath[4 * k + 2]) << w;
    EXPECT_EQ(v.z, colormath[4 * k + 3]) << w;
  }
}

TEST(SpectreForms, IniRoundTripsRangeSamplesAndName) {
  VekZColorSpectreLight s;
  // Multiples of sqrt(2) added to 1/3 have no short decimal form, so digits lost in the text would
  // show.
  const auto v = Ramp(81, 1.0 / 3.0, std::sqrt(2.0));
  ASSERT_EQ(s.Set(380, 780, 5, v.data()), 0);
  s.SetName("D65 like");
  VekZIniFileIOSection section;
  ASSERT_EQ(s.Write(&section), 0);
  // A light is written and an object read back, so the stored form does not depend on the kind of
  // spectrum.
  VekZColorSpectreObject back;
  ASSERT_EQ(back.Read(&section), 0);
  EXPECT_STREQ(back.GetName(), "D65 like");
  EXPECT_EQ(back.GetFirstWaveLength(), 380);
  EXPECT_EQ(back.GetLastWaveLength(), 780);
  EXPECT_EQ(back.GetStep(), 5);
  ASSERT_EQ(back.GetSamples().GetCount(), 83);
  for (int i = 0; i < 83; ++i) {
    const double want = s.GetSamples()[i];
    // The text carries 15 significant digits, which can change a value by a few parts in 1e15;
    // exact equality would be too strict.
    EXPECT_NEAR(back.GetSamples()[i], want, std::fabs(want) * 1e-14) << i;
  }

  // The storage form is one section "SPECTRE" with the keys in order.
  VekZStorageMemoryWrite storage;
  ASSERT_EQ(s.Write(&storage), 0);
  const std::string text = StorageText(storage);
  EXPECT_EQ(text.rfind("[SPECTRE]", 0), 0u) << text;
  // The stored range includes the guards, so it runs from 375 to 785 nm, although the getters
  // above report 380 and 780. The samples start with their count, 83, and the zero guard.
  const size_t name = text.find("NAME="), start = text.find("WAVELENGTH_START=375"),
               end = text.find("WAVELENGTH_END=785"), step = text.find("WAVELENGTH_STEP=5"),
               samples = text.find("SPECTRE=83,0,0.333333333333333,");
  // npos is the largest size_t, so a missing earlier key already breaks one of the comparisons;
  // only the last needs a test of its own.
  EXPECT_TRUE(name < start && start < end && end < step && step < samples && samples != std::string::npos) << text;
  VekZStorageMemBrowse view(storage.GetPointer(), static_cast<uint32_t>(storage.GetLength()));
  VekZColorSpectreLight again;
  ASSERT_EQ(again.Read(&view), 0);
  EXPECT_EQ(again.GetSamples().GetCount(), 83);
  EXPECT_STREQ(again.GetName(), "D65 like");
}

TEST(SpectreForms, IniReadRefusesMissingKeysAndDisagreeingCounts) {
  // The range in the text includes the guards: 375 to 385 nm at 5 nm means three samples, matching
  // "3,0,1,0". Swapped limits with a step of -5 would also work out as three, so the sign needs
  // its own check. An unsamplable range passes only with a count of 0, because the two counts then
  // agree.
  const struct {
    const char* text;
    int16_t want;
    const char* reason;
  } cases[] = {
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nWAVELENGTH_STEP=5\nSPECTRE=3,0,1,0\n", 0, "good, no name"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nSPECTRE=3,0,1,0\n", -1, "no step"},
      {"[S]\nWAVELENGTH_END=385\nWAVELENGTH_STEP=5\nSPECTRE=3,0,1,0\n", -1, "no start"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nWAVELENGTH_STEP=5\n", -1, "no samples"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nWAVELENGTH_STEP=5\nSPECTRE=3,0,1\n", -1, "fewer fields"},
      // The count must be the range's: a short array would be indexed through the range.
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=785\nWAVELENGTH_STEP=5\nSPECTRE=3,0,1,0\n", -1, "count below range"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nWAVELENGTH_STEP=5\nSPECTRE=4,0,1,0,0\n", -1, "count above range"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=385\nWAVELENGTH_STEP=0\nSPECTRE=3,0,1,0\n", -1, "zero step"},
      {"[S]\nWAVELENGTH_START=385\nWAVELENGTH_END=375\nWAVELENGTH_STEP=-5\nSPECTRE=3,0,1,0\n", -1, "negative step"},
      {"[S]\nWAVELENGTH_START=0\nWAVELENGTH_END=1e300\nWAVELENGTH_STEP=1e-300\nSPECTRE=0\n", 0, "no samples at all"},
      {"[S]\nWAVELENGTH_START=0\nWAVELENGTH_END=1e9\nWAVELENGTH_STEP=1\nSPECTRE=3,0,1,0\n", -1, "huge range"},
      {"[S]\nWAVELENGTH_START=375\nWAVELENGTH_END=inf\nWAVELENGTH_STEP=5\nSPECTRE=3,0,1,0\n", -1, "infinite end"},
  };
  for (const auto& c : cases) {
    VekZStorageMemBrowse view(c.text, static_cast<uint32_t>(std::strlen(c.text)));
    VekZIniFileIO doc;
    ASSERT_EQ(doc.Read(&view), 0) << c.reason;
    VekZColorSpectreObject s;
    // The preset name tells the outcomes apart: a refused read keeps it, while a good read without
    // a NAME key clears it.
    s.SetName("before");
    EXPECT_EQ(s.Read(doc.GetSection(0)), c.want) << c.reason;
    if (c.want != 0) {
      EXPECT_STREQ(s.GetName(), "before") << c.reason;
      // The 3 samples of a fresh object are still there, so nothing was stored before the text was
      // found to be bad.
      EXPECT_EQ(s.GetSamples().GetCount(), 3) << c.reason;
    } else {
      EXPECT_STREQ(s.GetName(), "") << c.reason;
      // The getters leave out the guards, so one step is added at each end to get back the stored
      // range.
      EXPECT_EQ(s.GetSamples().GetCount(), VekZColorSpectreBase::CalcSampleCount(s.GetFirstWaveLength() - s.GetStep(),
                                                                                  s.GetLastWaveLength() + s.GetStep(),
                                                                                  s.GetStep()));
    }
  }
  VekZColorSpectreObject s;
  // The casts choose between the two overloads; a bare nullptr would fit both.
  EXPECT_EQ(s.Read(static_cast<const VekZIniFileIOSection*>(nullptr)), -1);
  EXPECT_EQ(s.Read(static_cast<VekZStorage*>(nullptr)), -1);
  const char* other = "[OTHER]\nA=1\n";
  VekZStorageMemBrowse view(other, static_cast<uint32_t>(std::strlen(other)));
  EXPECT_EQ(s.Read(&view), -1);
}

TEST(SpectreForms, SeveralSpectraInOneStorage) {
  VekZColorSpectreObject in[2];
  const double one[] = {1};
  const double two[] = {0.25, 0.5};
  // Equal limits are valid and hold a single value between its guards.
  ASSERT_EQ(in[0].Set(400, 400, 5, one), 0);
  in[0].SetName("first");
  // This spectrum stays unnamed and uses another grid, so anything carried over from the first
  // would show.
  ASSERT_EQ(in[1].Set(500, 510, 10, two), 0);
  VekZStorageMemoryWrite storage;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::Write(&storage, in, 2), 0);
  const std::string text = StorageText(storage);
  EXPECT_NE(text.find("[SPECTRE000]"), std::string::npos);
  EXPECT_NE(text.find("[SPECTRE001]"), std::string::npos);
  // The unnamed spectrum after a named one writes no NAME line.
  EXPECT_EQ(text.find("NAME=", text.find("[SPECTRE001]")), std::string::npos) << text;

  VekZColorSpectreObject out[3];
  VekZStorageMemBrowse view(storage.GetPointer(), static_cast<uint32_t>(storage.GetLength()));
  // The array has room for three, but the result is the number actually read.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::Read(&view, out, 3), 2);
  EXPECT_STREQ(out[0].GetName(), "first");
  EXPECT_EQ(out[1].Get(510), 0.5);
  // Read returns a count, so a missing storage is 0 spectra; Write returns a status, so it answers
  // -1.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::Read(nullptr, out, 3), 0);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::Write(nullptr, in, 2), -1);
  VekZStorageMemoryWrite empty;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::Write(&empty, in, 0), -1);
}

// The limits are printed without the guards, but the last line lists every stored sample, so two
// values give four fields.
TEST(SpectreForms, TabSeparatedText) {
  VekZColorSpectreObject s;
  const double v[] = {0.5, 0.25};
  ASSERT_EQ(s.Set(400, 405, 5, v), 0);
  EXPECT_STREQ(static_cast<const char*>(s.FormatStringTabSeparated(nullptr)),
               "Name\t\nWaveLengthStart\t400\nWaveLengthEnd\t405\nWaveLengthStep\t  5.0\n0\t0.5\t0.25\t0\n");
  s.SetName("n");
  // The format applies to the samples only; the wavelength lines look the same as with the default
  // format.
  EXPECT_STREQ(static_cast<const char*>(s.FormatStringTabSeparated("%.2f")),
               "Name\tn\nWaveLengthStart\t400\nWaveLengthEnd\t405\nWaveLengthStep\t  5.0\n0.00\t0.50\t0.25\t0.00\n");
}

// With zeros for all arguments the graph takes range and step from the spectrum, and the guards
// get no rows.
TEST(SpectreForms, Graph) {
  VekZColorSpectreObject s;
  const double v[] = {0.5, 1.0, 0.25};
  ASSERT_EQ(s.Set(400, 410, 5, v), 0);
  s.SetName("g");
  // Bars are scaled to the largest value, which fills 46 columns: 0.5 gives 23 dashes and 0.25
  // gives 11.5, drawn as 12. The half-scale mark in column 24 becomes a plus sign once a bar
  // passes it.
  const std::string want =
      "Name\tg\n"
      "               \tグラフ区間\t定義区間\n"
      "WaveLengthStart\t     400  \t   400  \n"
      "WaveLengthEnd\t     410  \t   410  \n"
      "WaveLengthStep\t       5.0\t     5.0\n"
      "波長 \t値\t                       +                 1.000|\n"
      "400.0\t  0.500\t-----------------------|                      |\n"
      "405.0\t  1.000\t-----------------------+----------------------|\n"
      "410.0\t  0.250\t------------           |                      |\n";
  EXPECT_EQ(std::string(static_cast<const char*>(s.MakeUpGraph(0, 0, 0))), want);

  VekZColorSpectreObject zero;
  // With all values 0 there is no maximum to scale by; the header must show 0.000 and no bar may
  // appear.
  ASSERT_EQ(zero.Set(400, 405, 5, nullptr), 0);
  const std::string graph = static_cast<const char*>(zero.MakeUpGraph(0, 0, 0));
  EXPECT_NE(graph.find("  0.000|\n"), std::string::npos) << graph;
  EXPECT_EQ(graph.find('-'), std::string::npos) << graph;
}
