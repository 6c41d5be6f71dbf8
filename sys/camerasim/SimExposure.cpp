// The body's mode dial and its exposure calculation: what the metering reports in the status
// block after the dial turns or a capture setting arrives.
//
// The scene is a fixed brightness (kSceneEv100 at ISO 100). Each exposure mode decides which
// of shutter, aperture and sensitivity the photographer set and which the body calculates;
// calculated values are snapped to the nominal values of the exposure step (1/2 or 1/3 EV)
// and limited to what the shutter and the lens can do, an out-of-range value blinking as on
// the body's own display.
#include <cmath>

#include "SimState.h"

namespace camerasim {
namespace {

using St = CameraBody::State;

constexpr double kSceneEv100 = 10.0;  // 1/60 s at F5.6 and ISO 200

struct Fraction {
  int32_t n, d;
};

// Nominal shutter speeds, longest first.
constexpr Fraction kShutterThirds[] = {
    {30, 1},   {25, 1},   {20, 1},    {15, 1},    {13, 1},    {10, 1},    {8, 1},     {6, 1},   {5, 1},
    {4, 1},    {32, 10},  {25, 10},   {2, 1},     {16, 10},   {13, 10},   {1, 1},     {8, 10},  {6, 10},
    {5, 10},   {4, 10},   {3, 10},    {1, 4},     {1, 5},     {1, 6},     {1, 8},     {1, 10},  {1, 13},
    {1, 15},   {1, 20},   {1, 25},    {1, 30},    {1, 40},    {1, 50},    {1, 60},    {1, 80},  {1, 100},
    {1, 125},  {1, 160},  {1, 200},   {1, 250},   {1, 320},   {1, 400},   {1, 500},   {1, 640}, {1, 800},
    {1, 1000}, {1, 1250}, {1, 1600},  {1, 2000},  {1, 2500},  {1, 3200},  {1, 4000},
};
constexpr Fraction kShutterHalves[] = {
    {30, 1},  {20, 1},  {15, 1},  {10, 1},   {8, 1},    {6, 1},    {4, 1},    {3, 1},    {2, 1},
    {15, 10}, {1, 1},   {7, 10},  {5, 10},   {3, 10},   {1, 4},    {1, 6},    {1, 8},    {1, 10},
    {1, 15},  {1, 20},  {1, 30},  {1, 45},   {1, 60},   {1, 90},   {1, 125},  {1, 180},  {1, 250},
    {1, 350}, {1, 500}, {1, 750}, {1, 1000}, {1, 1500}, {1, 2000}, {1, 3000}, {1, 4000},
};
// Nominal apertures in tenths, widest first.
constexpr int32_t kApertureThirds[] = {14,  16,  18,  20,  22,  25,  28,  32,  35,  40,  45,  50,  56,  63,
                                       71,  80,  90,  100, 110, 130, 140, 160, 180, 200, 220, 250, 290, 320};
constexpr int32_t kApertureHalves[] = {14, 17, 20, 24, 28, 35, 40, 45, 56, 67,
                                       80, 95, 110, 130, 160, 190, 220, 270, 320};
constexpr int32_t kIsoThirds[] = {100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200};
constexpr Fraction kXSyncShutter = {1, 180};

// Bits of calcOtherExposureInfo the calculation owns.
constexpr int32_t kBlinkBoth = 1, kBlinkShutter = 2, kBlinkAperture = 4;
constexpr int32_t kShutterFixed = 0x100, kApertureFixed = 0x200;

// Time value (log2 of 1/seconds) and aperture value (2 log2 of the f-number).
double Tv(Fraction f) { return std::log2(static_cast<double>(f.d) / f.n); }
double Av(int32_t tenths) { return 2.0 * std::log2(tenths / 10.0); }
bool Valid(Fraction f) { return f.n > 0 && f.d > 0; }
double Av(Fraction f) { return 2.0 * std::log2(static_cast<double>(f.n) / f.d); }

template <class T, size_t N, class Value>
T Nearest(const T (&table)[N], double target, Value value) {
  T best = table[0];
  for (const T& t : table) {
    if (std::fabs(value(t) - target) < std::fabs(value(best) - target)) best = t;
  }
  return best;
}

// Tenths of an EV of a deviation in steps: 1/2 EV gives 5, 10, 15; 1/3 EV gives 3, 7, 10, 13.
int32_t MeterTenths(double ev, bool thirds) {
  const double steps = std::round(ev * (thirds ? 3.0 : 2.0));
  const double tenths = std::round(steps * 10.0 / (thirds ? 3.0 : 2.0));
  return static_cast<int32_t>(std::clamp(tenths, -50.0, 50.0));
}

}  // namespace

int32_t DetailsExposureModeOf(int32_t exposureMode) {
  // Shutter priority shows the set shutter, aperture priority the set aperture, the
  // shutter-and-aperture and manual modes both; bulb and X-sync only the set aperture.
  switch (exposureMode) {
    case 3: return 4;
    case 4: return 5;
    case 5: return 13;
    case 6: return 8;
    case 7:
    case 8: return 10;
    default: return exposureMode;
  }
}

void TurnModeDial(St& s, DialPosition position) {
  s.dial = position;
  const bool user = position == DialPosition::kUser;
  s.mode[kUserMode] = user ? 1 : 0;
  const int32_t mode = user ? s.userExposureMode : static_cast<int32_t>(position);
  s.mode[kCurExposureMode] = mode;
  s.mode[kDetailsExposureMode] = DetailsExposureModeOf(mode);
  Meter(s);
}

void Meter(St& s) {
  const int32_t mode = s.mode[kCurExposureMode];
  const int32_t details = s.mode[kDetailsExposureMode];
  const bool thirds = (s.mode[kExposureStep] & 1) != 0;
  const int32_t low = s.mode[kIsoLow] > 0 ? s.mode[kIsoLow] : 100;
  const int32_t high = std::max(low, s.mode[kIsoHigh] > 0 ? s.mode[kIsoHigh] : 1600);
  int32_t iso = s.mode[kIso] > 0 ? s.mode[kIso] : low;  // automatic: the lower limit
  double comp = 0.0;
  if (mode >= 1 && mode <= 5 && s.mode[kExpCompDeno] > 0) {
    comp = static_cast<double>(s.mode[kExpCompNume]) / s.mode[kExpCompDeno];
  }
  const Fraction setShutter{s.mode[kShutterNume], s.mode[kShutterDeno]};
  const Fraction setAperture{s.mode[kApertureNume], s.mode[kApertureDeno]};
  // The lens's range (a lens that reports none: F1.4 to F32).
  const Fraction open{s.ae[kAeOpenApertureNume], s.ae[kAeOpenApertureDeno]};
  const Fraction closed{s.ae[kAeMinApertureNume], s.ae[kAeMinApertureDeno]};
  const double openAv = Valid(open) ? Av(open) : Av(14);
  const double minAv = std::max(openAv, Valid(closed) ? Av(closed) : Av(320));
  const double longestTv = Tv({30, 1}), shortestTv = Tv({1, 4000});
  const double tvSet = Valid(setShutter) ? Tv(setShutter) : Tv({1, 125});
  const double avSet = Valid(setAperture) ? Av(setAperture) : Av(56);

  int32_t other = s.ae[kAeOtherInfo] & ~(kBlinkBoth | kBlinkShutter | kBlinkAperture | kShutterFixed | kApertureFixed);
  int32_t program = 0;
  bool shutterCalculated = false, apertureCalculated = false, metered = false;
  double tv = tvSet, av = avSet;
  // The exposure value the scene asks for at the sensitivity in use.
  const auto needed = [&] { return kSceneEv100 + std::log2(iso / 100.0) - comp; };
  switch (mode) {
    case 0:
    case 1:
    case 2:
      if ((mode == 1 || mode == 2) && details == 6) {  // the shutter turned in the programme
        av = needed() - tv;
        apertureCalculated = true;
        program = 6;
      } else if ((mode == 1 || mode == 2) && details == 7) {  // the aperture turned
        tv = needed() - av;
        shutterCalculated = true;
        program = 7;
      } else {
        av = std::clamp((needed() - 1.0) / 2.0, openAv, minAv);
        tv = needed() - av;
        shutterCalculated = apertureCalculated = true;
      }
      if (mode == 0) other |= kShutterFixed | kApertureFixed;
      break;
    case 3:
      av = needed() - tv;
      apertureCalculated = true;
      break;
    case 4:
      tv = needed() - av;
      shutterCalculated = true;
      break;
    case 5: {
      const double sv = tv + av - kSceneEv100 + comp;
      const double wanted = 100.0 * std::exp2(sv);
      iso = Nearest(kIsoThirds, std::log2(std::clamp(wanted, double(low), double(high))),
                    [](int32_t i) { return std::log2(double(i)); });
      if (wanted < low * 0.9 || wanted > high * 1.1) other |= kBlinkBoth;
      break;
    }
    case 6:
      metered = true;
      break;
    case 7:
      other |= kShutterFixed;
      break;
    case 8:
      tv = Tv(kXSyncShutter);
      metered = true;
      other |= kShutterFixed;
      break;
    default:
      return;  // a mode the body does not know: the last calculation stands
  }
  if (apertureCalculated && (av < openAv - 0.25 || av > minAv + 0.25)) other |= kBlinkAperture;
  if (shutterCalculated && (tv < longestTv - 0.25 || tv > shortestTv + 0.25)) other |= kBlinkShutter;
  av = std::clamp(av, openAv, minAv);
  tv = std::clamp(tv, longestTv, shortestTv);

  Fraction shutter = mode == 8 ? kXSyncShutter : Valid(setShutter) && !shutterCalculated ? setShutter
                                                                                           : Fraction{1, 125};
  if (shutterCalculated) {
    shutter = thirds ? Nearest(kShutterThirds, tv, [](Fraction f) { return Tv(f); })
                     : Nearest(kShutterHalves, tv, [](Fraction f) { return Tv(f); });
  }
  Fraction aperture = Valid(setAperture) ? setAperture : Fraction{56, 10};
  if (apertureCalculated) {
    aperture = {thirds ? Nearest(kApertureThirds, av, [](int32_t t) { return Av(t); })
                       : Nearest(kApertureHalves, av, [](int32_t t) { return Av(t); }),
                10};
  }

  s.ae[kAeCalcShutterNume] = shutter.n;
  s.ae[kAeCalcShutterDeno] = shutter.d;
  s.ae[kAeCalcApertureNume] = aperture.n;
  s.ae[kAeCalcApertureDeno] = aperture.d;
  s.ae[kAeCalcIso] = iso;
  s.ae[kAeCalcProgramMode] = program;
  s.ae[kAeOtherInfo] = other;
  s.ae[kAeMeterNume] = metered ? MeterTenths(needed() - (tv + av), thirds) : 0;
  s.ae[kAeMeterDeno] = 10;
}

}  // namespace camerasim
