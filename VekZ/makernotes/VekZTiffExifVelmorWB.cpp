// The camera maker's white balance: as-shot, preset and analog gains, preset targets, the
// user's settings, the colour-temperature gain table and the calculator built from them.
#include <cstring>
#include <utility>

#include "VekZColorCIE.h"
#include "VekZEndian.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

// The eight presets in their shared order: gains tag, target tag, default kelvin and tint
// (body 1 and unknown bodies).
struct VelmorWBPresetRow {
  uint16_t gainsTag;
  uint16_t targetTag;
  double kelvin;
  double tint;
};
enum : int32_t { kWBFine, kWBShady, kWBCloudy, kWBTungsten, kWBFLDaylight, kWBFLDaytimeWhite, kWBFLWhite, kWBFlash };
constexpr VelmorWBPresetRow kVelmorWBPresets[8] = {
    {0x020D, 0x0053, 5295, -0.0023}, {0x020E, 0x0054, 7593, -0.004}, {0x020F, 0x0055, 6188, -0.0034},
    {0x0210, 0x0056, 2785, 0.0047},  {0x0211, 0x0057, 5988, 0.0568}, {0x0212, 0x0058, 4913, 0.0097},
    {0x0213, 0x0059, 4201, 0.0105},  {0x0214, 0x005A, 5402, 0.0},
};

// Green level and the red and blue ratios of R, G1, G2, B in 1/8192; false for a zero
// green, which has no ratios.
bool VelmorRatios(uint32_t r, uint32_t g1, uint32_t g2, uint32_t b, double* red, double* blue, double* green) {
  const double g = (double(g1) + double(g2)) / 16384.0;
  if (g <= 0) return false;
  if (green) *green = g;
  if (red) *red = (r / 8192.0) / g;
  if (blue) *blue = (b / 8192.0) / g;
  return true;
}

void VelmorNeutral(double* red, double* blue, double* green) {
  if (red) *red = 1.0;
  if (blue) *blue = 1.0;
  if (green) *green = 1.0;
}

double VelmorKelvinOf(uint16_t code) { return double(int32_t{53190} - int32_t{code}); }

// One 8-byte gain-table entry.
void VelmorGainEntry(const uint8_t* p, double* kelvin, double* tint, double* gainR, double* gainB) {
  *kelvin = VelmorKelvinOf(VekZEndianBig::GetWORD(p));
  *tint = static_cast<int16_t>(VekZEndianBig::GetWORD(p + 2)) / 10000.0;
  *gainR = VekZEndianBig::GetWORD(p + 4) / 8192.0;
  *gainB = VekZEndianBig::GetWORD(p + 6) / 8192.0;
}

}  // namespace

int16_t VekZTiffExifVelmor::GetGains(uint16_t number, double* red, double* blue, double* green) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(number, FT_SHORT, 4);
  uint16_t v[4];
  if (tag) std::memcpy(v, tag->GetValuePtr(), sizeof v);
  if (!tag || !VelmorRatios(v[0], v[1], v[2], v[3], red, blue, green)) VelmorNeutral(red, blue, green);
  return 0;
}

int16_t VekZTiffExifVelmor::GetWhiteBalance(double* r, double* b, double* g) const { return GetGains(0x0201, r, b, g); }
int16_t VekZTiffExifVelmor::GetWhiteBalanceFine(double* r, double* b, double* g) const {
  return GetGains(0x020D, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceShady(double* r, double* b, double* g) const {
  return GetGains(0x020E, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceCloudy(double* r, double* b, double* g) const {
  return GetGains(0x020F, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceTungsten(double* r, double* b, double* g) const {
  return GetGains(0x0210, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceFLDaylight(double* r, double* b, double* g) const {
  return GetGains(0x0211, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceFLDaytimeWhite(double* r, double* b, double* g) const {
  return GetGains(0x0212, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceFLWhite(double* r, double* b, double* g) const {
  return GetGains(0x0213, r, b, g);
}
int16_t VekZTiffExifVelmor::GetWhiteBalanceFlash(double* r, double* b, double* g) const {
  return GetGains(0x0214, r, b, g);
}

int16_t VekZTiffExifVelmor::GetWBAnalog(double* red, double* blue, double* green) const {
  const VekZTiffExifTag* tag = IsTargetModelAfterZB513(GetBody()) ? FindMakerNoteTag(0x021E, FT_UNDEFINED, 8) : nullptr;
  if (tag) {
    const uint8_t* p = tag->GetValuePtr();
    if (VelmorRatios(VekZEndianBig::GetWORD(p), VekZEndianBig::GetWORD(p + 2), VekZEndianBig::GetWORD(p + 4),
                     VekZEndianBig::GetWORD(p + 6), red, blue, green))
      return 0;
  }
  VelmorNeutral(red, blue, green);
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBTargetPreset(uint16_t number, double* kelvin, double* tint) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(number, FT_UNDEFINED, 4);
  if (!tag) return -1;
  const uint8_t* p = tag->GetValuePtr();
  if (kelvin) *kelvin = VelmorKelvinOf(VekZEndianBig::GetWORD(p));
  if (tint) *tint = static_cast<int16_t>(VekZEndianBig::GetWORD(p + 2)) / 10000.0;
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBTargetFine(double* k, double* t) const { return GetWBTargetPreset(0x0053, k, t); }
int16_t VekZTiffExifVelmor::GetWBTargetShady(double* k, double* t) const { return GetWBTargetPreset(0x0054, k, t); }
int16_t VekZTiffExifVelmor::GetWBTargetCloudy(double* k, double* t) const { return GetWBTargetPreset(0x0055, k, t); }
int16_t VekZTiffExifVelmor::GetWBTargetTungsten(double* k, double* t) const {
  return GetWBTargetPreset(0x0056, k, t);
}
int16_t VekZTiffExifVelmor::GetWBTargetFLDaylight(double* k, double* t) const {
  return GetWBTargetPreset(0x0057, k, t);
}
int16_t VekZTiffExifVelmor::GetWBTargetFLDaytimeWhite(double* k, double* t) const {
  return GetWBTargetPreset(0x0058, k, t);
}
int16_t VekZTiffExifVelmor::GetWBTargetFLWhite(double* k, double* t) const { return GetWBTargetPreset(0x0059, k, t); }
int16_t VekZTiffExifVelmor::GetWBTargetFlash(double* k, double* t) const { return GetWBTargetPreset(0x005A, k, t); }

int16_t VekZTiffExifVelmor::GetWBPreset(int32_t preset, double* red, double* blue, double* green, double* kelvin,
                                        double* tint) const {
  const VelmorWBPresetRow& row = kVelmorWBPresets[preset];
  const bool later = IsTargetModelAfterZB513(GetBody());
  GetGains(row.gainsTag, red, blue, green);
  if (!kelvin || !tint) return 0;
  if (later) return GetWBTargetPreset(row.targetTag, kelvin, tint);
  *kelvin = row.kelvin;
  *tint = row.tint;
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBPresetFine(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBFine, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetShady(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBShady, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetCloudy(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBCloudy, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetTungsten(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBTungsten, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetFLDaylight(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBFLDaylight, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetFLDaytimeWhite(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBFLDaytimeWhite, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetFLWhite(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBFLWhite, r, b, g, k, t);
}
int16_t VekZTiffExifVelmor::GetWBPresetFlash(double* r, double* b, double* g, double* k, double* t) const {
  return GetWBPreset(kWBFlash, r, b, g, k, t);
}

int16_t VekZTiffExifVelmor::GetSettingColorTemp(uint16_t* kelvin) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0050, FT_SHORT, 1);
  if (!tag || !kelvin) return -1;
  uint16_t v;
  std::memcpy(&v, tag->GetValuePtr(), sizeof v);
  *kelvin = v == 0 ? 0 : static_cast<uint16_t>(53190u - v);
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBShift(double* shift) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0051, FT_SHORT, 1);
  if (!tag || !shift) return -1;
  uint16_t v;
  std::memcpy(&v, tag->GetValuePtr(), sizeof v);
  *shift = double(v) - 100.0;
  return 0;
}

int16_t VekZTiffExifVelmor::GetCCShift(double* shift) const {
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0052, FT_UNDEFINED, 4);
  if (!tag || !shift) return -1;
  *shift = static_cast<int32_t>(VekZEndianBig::GetDWORD(tag->GetValuePtr())) / 10000.0;
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBAdjustment(_VRW_WB_ADJUSTMENT* out, VekZBuffer<uint8_t>* bytes) const {
  static const double kDefaults[8] = {1.016, 0.981, 0.984, 1.019, 1.04, 1.03, 0.975, 0.97};
  if (!out) return -1;
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0222, FT_UNDEFINED, 18);
  if (!tag) {
    std::memcpy(out->factors, kDefaults, sizeof kDefaults);
    out->step1 = out->step2 = 0;
    return 0;
  }
  const uint8_t* p = tag->GetValuePtr();
  for (int i = 0; i < 8; ++i) out->factors[i] = static_cast<int16_t>(VekZEndianBig::GetWORD(p + 2 * i)) / 8192.0;
  out->step1 = static_cast<int8_t>(p[16]);
  out->step2 = static_cast<int8_t>(p[17]);
  if (bytes) {
    const int32_t n = tag->GetValueBytes();
    if (bytes->Alloc(n)) std::memcpy(bytes->GetPtr(), p, static_cast<size_t>(n));
  }
  return 0;
}

int16_t VekZTiffExifVelmor::GetColortempGainTable(_VRW_COLORTEMP_GAINTABLE* out) const {
  if (!out) return -1;
  const VekZTiffExifTag* tag = FindMakerNoteTag(0x0221, FT_UNDEFINED, 53);
  if (!tag) return -1;
  const uint8_t* p = tag->GetValuePtr();
  const int16_t n = static_cast<int16_t>(VekZEndianBig::GetWORD(p));
  if (n < 2) return -1;
  // n - 1 stored entries of 8 bytes behind the count and the reference entry.
  if (8 * int64_t{n} + 2 > tag->GetValueBytes()) return -1;
  if (!out->kelvins.Alloc(n) || !out->tints.Alloc(n) || !out->gains.Alloc(n)) return -1;
  out->count = n;
  VelmorGainEntry(p + 2, &out->refKelvin, &out->refTint, &out->refGainR, &out->refGainB);
  int32_t filled = 0;
  bool merged = false;
  auto put = [&](double kelvin, double tint, double gainR, double gainB) {
    out->kelvins[filled] = kelvin;
    out->tints[filled] = tint;
    out->gains[filled] = {gainR, gainB};
    ++filled;
  };
  for (int32_t j = 0; j < n - 1 && filled < n; ++j) {
    double kelvin, tint, gainR, gainB;
    VelmorGainEntry(p + 10 + 8 * j, &kelvin, &tint, &gainR, &gainB);
    if (filled > 0 && out->kelvins[filled - 1] < out->refKelvin && out->refKelvin < kelvin) {
      put(out->refKelvin, out->refTint, out->refGainR, out->refGainB);
      merged = true;
    }
    if (filled < n) put(kelvin, tint, gainR, gainB);
  }
  // The reference did not fall strictly between two stored temperatures: it takes its
  // place in temperature order among the stored entries, so the table stays ascending.
  if (!merged && filled < n) {
    int32_t at = filled;
    while (at > 0 && out->kelvins[at - 1] > out->refKelvin) {
      out->kelvins[at] = out->kelvins[at - 1];
      out->tints[at] = out->tints[at - 1];
      out->gains[at] = out->gains[at - 1];
      --at;
    }
    out->kelvins[at] = out->refKelvin;
    out->tints[at] = out->refTint;
    out->gains[at] = {out->refGainR, out->refGainB};
  }
  return 0;
}

int16_t VekZTiffExifVelmor::GetWBCalc(VekZWBCalc* calc) const {
  if (!calc) return -1;
  const bool later = IsTargetModelAfterZB513(GetBody());
  double analogR = 1.0, analogB = 1.0, analogG = 1.0;
  GetWBAnalog(&analogR, &analogB, &analogG);
  VekZMatrix3 sensor;
  if (GetCCD2SFactor(&sensor) != 0) return -1;
  _VEKZVECTOR2 prims[3];
  const int16_t status = VekZColorCIE::sRGB2vRGB(prims, sensor);
  if (status != 0) return status;

  _VRW_COLORTEMP_GAINTABLE table;
  if (GetColortempGainTable(&table) == 0) {
    for (int32_t i = 0; i < table.count; ++i) {
      table.gains[i].x *= analogR;
      table.gains[i].y *= analogB;
    }
    const _VEKZVECTOR2 ref = {table.refGainR * analogR, table.refGainB * analogB};
    return calc->Init(ref, table.refKelvin, table.refTint, prims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      table.count, table.gains.GetPtr(), table.kelvins.GetPtr(), table.tints.GetPtr());
  }

  // The presets as the table: Fine, Shady, Cloudy, Tungsten, and for a later body the three
  // fluorescent lights (never Flash).
  const int32_t count = later ? 7 : 4;
  _VEKZVECTOR2 gains[7];
  double kelvins[7], tints[7];
  for (int32_t i = 0; i < count; ++i) {
    // A later body without the preset's target keeps the preset's default light.
    kelvins[i] = kVelmorWBPresets[i].kelvin;
    tints[i] = kVelmorWBPresets[i].tint;
    double green = 1.0;
    GetWBPreset(i, &gains[i].x, &gains[i].y, &green, &kelvins[i], &tints[i]);
    gains[i].x *= analogR;
    gains[i].y *= analogB;
  }
  int32_t fine = kWBFine;
  for (int32_t i = 0; i < count - 1; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      if (!(kelvins[j] < kelvins[i])) continue;
      std::swap(kelvins[i], kelvins[j]);
      std::swap(tints[i], tints[j]);
      std::swap(gains[i], gains[j]);
      if (fine == i)
        fine = j;
      else if (fine == j)
        fine = i;
    }
  }
  _VEKZVECTOR2 ref = {1.432129, 1.044434};
  double refKelvin = 5200, refTint = 0.003;
  if (later) {
    ref = gains[fine];
    refKelvin = kelvins[fine];
    refTint = tints[fine];
  }
  return calc->Init(ref, refKelvin, refTint, prims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, count, gains,
                    kelvins, tints);
}
