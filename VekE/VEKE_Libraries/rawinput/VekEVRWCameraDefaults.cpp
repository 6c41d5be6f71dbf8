/*
 * Turns the camera's recorded settings into explicit develop parameters. Apply reads the maker
 * note into a CameraValues and copies the incoming record; each step then reads the request from
 * the copy and writes its result to the record. The finishing mode is settled first, since it
 * picks the mode set, the matrix and the step offsets. ApplyColor follows because it may select a
 * mode set that the saturation and contrast steps then use. A contrast request ends as tone
 * curves, and the contrast curves with their sharing switch are the state that outlives a call.
 */
#include "VekEVRWCameraDefaults.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "VekBRawReadParam.h"
#include "VekZCnvPolyLine.h"
#include "VekZWBCalc.h"

namespace {

using Velmor = VekZTiffExifVelmor;

// Rows of the fixed finishing matrices, in the order of the kF.. constants.
constexpr double kVRWFixedMatrices[7][9] = {
    {1.41796875, -0.3203125, -0.0078125, -0.33203125, 1.484375, -0.6484375, -0.0859375, -0.1640625, 1.65625},
    {1.375, -0.3203125, -0.0078125, -0.25390625, 1.55078125, -0.68359375, -0.12109375, -0.23046875, 1.69140625},
    {1.41015625, -0.359375, -0.1171875, -0.32421875, 1.5546875, -0.578125, -0.0859375, -0.1953125, 1.6953125},
    {1.5546875, -0.34375, 0.0, -0.37890625, 1.5625, -0.69921875, -0.17578125, -0.21875, 1.69921875},
    {1.6015625, -0.3828125, -0.109375, -0.4609375, 1.56640625, -0.58984375, -0.140625, -0.18359375, 1.69921875},
    {1.2421875, -0.51953125, -0.01171875, -0.17578125, 1.6875, -0.8125, -0.06640625, -0.16796875, 1.82421875},
    {1.265625, -0.5703125, -0.12890625, -0.234375, 1.70703125, -0.69921875, -0.03125, -0.13671875, 1.828125},
};

// Indexed by camera level: level 2 gives 2, level 5 gives -3. VRWAdjustedStep accepts only -2 to
// 2, so levels 5 and 6 leave a step as it was.
constexpr int32_t kVRWLevelOffsets[7] = {-2, 0, 2, -1, 1, -3, 3};
// k = -3 .. 9
constexpr int32_t kVRWSaturationPercents[13] = {70, 75, 80, 85, 90, 95, 100, 109, 118, 127, 136, 145, 154};
// Indexed by k + 3. Apply passes the record's step plus 4, so step 0 without an offset reads k =
// 4: a factor of 1.125 here and 109 percent in the saturation table.
constexpr double kVRWContrastFactors[13] = {0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.125, 1.25, 1.5, 1.7, 1.9, 2.1};
// steps -4 .. 4; 0 stands for no entry
constexpr int32_t kVRWSharpnessA[9] = {0, 0, 115, 271, 388, 543, 660, 816, 972};
// From step -3 to 2 this holds what table A holds two steps higher: step 0 gives 660 here and 388
// in A.
constexpr int32_t kVRWSharpnessB[9] = {154, 271, 388, 543, 660, 816, 972, 1087, 1243};

// One row serves every ISO speed from its own value up to the next higher row.
struct VRWIsoLevels {
  int32_t iso;
  double minLevel;
  int32_t maxLevel;
};
// The rows must stay in falling ISO order, because SharpnessLevels stops at the first one that the
// speed reaches.
constexpr VRWIsoLevels kVRWIsoLevels[] = {{1600, 20.0, 80}, {1000, 15.0, 75}, {800, 10.0, 70}, {500, 7.5, 68},
                                          {400, 2.5, 63},   {250, 1.5, 62},   {200, 1.0, 61},  {125, 0.5, 61}};

// A step k adjusted by a fixed offset or by a mode set's level.
int32_t VRWAdjustedStep(int32_t k, bool fixedOffsets, int32_t fixedOffset, const Velmor::_VRW_MODEPRM_SET* set,
                        int16_t level, Velmor::_VRW_KB_MODEL_NUMBER model) {
  // Fixed offsets take precedence: the mode set's level is not looked at when they are on. An
  // offset outside -2 to 2 is ignored, not clamped.
  if (fixedOffsets) {
    if (fixedOffset >= -2 && fixedOffset <= 2) k += fixedOffset;
    return k;
  }
  // A set's level counts only for bodies that IsTargetModelAfterZB638 does not name. Callers pass
  // level -1 when there is no set, which also leaves k unchanged.
  int32_t offset = 0;
  if (set && level >= 0 && !Velmor::IsTargetModelAfterZB638(model) &&
      VekEVRWCameraDefaults::LevelOffset(level, &offset) && offset >= -2 && offset <= 2) {
    k += offset;
  }
  return k;
}

// n must be at least 2, since the spacing divides by n - 1.
bool VRWIdentityCurve(VekZCnvPolyLine* out, int32_t n) {
  std::vector<_VEKZVECTOR2> points(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) points[i] = {i / double(n - 1), i / double(n - 1)};
  return out->SetPoint(points.data(), n, 0) == 0;
}

// Spreads n byte values over the curve's range; the caller vouches that v holds that many.
bool VRWTableCurve(VekZCnvPolyLine* out, const uint8_t* v, int32_t n) { return out->SetByteTable(v, n) == 0; }

// Whether the curve step takes its contrast curve from the process's made curves.
std::atomic<bool> s_ShareContrastCurves{true};

// The contrast curves of the curve step, made once a process: the factor comes from a
// table, so every record asks for one of a few curves of 4088 samples. Each is kept whole
// and handed out as a copy sharing its points; a copy that is changed later takes its own.
class ContrastCurves {
 public:
  // Lookup and storing lock separately, so a curve is computed without blocking other threads. Two
  // threads that miss the same factor at once may both make and store it; that costs a second
  // slot, and either entry answers later lookups.
  static void Get(double f, VekZCnvPolyLine* out) {
    static ContrastCurves curves;
    // Comparing bits demands exactly the same double, which holds for factors read from the
    // constant table.
    const uint64_t key = std::bit_cast<uint64_t>(f);
    {
      std::lock_guard<std::mutex> hold(curves.m_lock);
      for (const Entry& e : curves.m_entries) {
        if (e.used && e.key == key) {
          out->Share(e.curve);
          return;
        }
      }
    }
    VekZCnvPolyLine made;
    const int16_t status = Make(f, &made);
    // Handed out even when Make failed, so the caller sees the same outcome as on the path without
    // sharing.
    out->Share(made);
    if (status != 0) return;  // not kept: the next record tries again, as it did before
    std::lock_guard<std::mutex> hold(curves.m_lock);
    // The slots are filled in a ring: once all 16 are in use, the next curve replaces the oldest.
    Entry& e = curves.m_entries[curves.m_next];
    curves.m_next = (curves.m_next + 1) % curves.m_entries.size();
    e.key = key;
    e.used = true;
    e.curve.Share(made);
  }
  static int16_t Make(double f, VekZCnvPolyLine* out) { return out->MakeContrastCurve(4087, f, 0.461, 1.0); }

 private:
  struct Entry {
    uint64_t key = 0;  // the factor's bits
    bool used = false;
    VekZCnvPolyLine curve;
  };
  std::mutex m_lock;
  std::array<Entry, 16> m_entries;  // more than the table's factors
  size_t m_next = 0;
};

}  // namespace

// Relaxed order is enough because the flag guards no other data. A curve step reads it once at its
// start, so a change takes effect from the next step on.
void VekEVRWCameraDefaults::SetShareContrastCurves(bool share) {
  s_ShareContrastCurves.store(share, std::memory_order_relaxed);
}

// ---- rule tables ----

bool VekEVRWCameraDefaults::LevelOffset(int32_t level, int32_t* offset) {
  // Levels outside the table have no offset.
  if (level < 0 || level > 6) return false;
  *offset = kVRWLevelOffsets[level];
  return true;
}

// Outside -3 to 9 the answer is the neutral 100, not the nearest end of the table.
int32_t VekEVRWCameraDefaults::SaturationPercent(int32_t k) {
  return (k >= -3 && k <= 9) ? kVRWSaturationPercents[k + 3] : 100;
}

// As with saturation, a k outside the table gives the neutral factor 1.0.
double VekEVRWCameraDefaults::ContrastFactor(int32_t k) { return (k >= -3 && k <= 9) ? kVRWContrastFactors[k + 3] : 1.0; }

int32_t VekEVRWCameraDefaults::SharpnessAmount(bool useA, int32_t step) {
  if (step < -4 || step > 4) return 0;
  return useA ? kVRWSharpnessA[step + 4] : kVRWSharpnessB[step + 4];
}

// The speed is rounded down to a row: ISO 640 takes the row for 500, giving 7.5 and 68. Below 125
// no row matches and the closing values 0.0 and 60 apply.
void VekEVRWCameraDefaults::SharpnessLevels(int32_t iso, double* minLevel, int32_t* maxLevel) {
  for (const auto& row : kVRWIsoLevels) {
    if (iso >= row.iso) {
      *minLevel = row.minLevel;
      *maxLevel = row.maxLevel;
      return;
    }
  }
  *minLevel = 0.0;
  *maxLevel = 60;
}

// Up to 1024 the result is half the amount, capped at 325: 543 gives 271 and 972 gives 325. Above
// that the sloped line is capped by the half: for 1087 the line gives 1006, so the half, 543, is
// returned. The divisions are integer ones.
int32_t VekEVRWCameraDefaults::SharpnessFactorForMinus(int32_t amount) {
  if (amount <= 1024) return std::min(amount / 2, 325);
  return std::min((300 * amount - 307200) / 3072 + 1000, amount / 2);
}

VekEVRWCameraDefaults::Finishing VekEVRWCameraDefaults::FinishingOf(Model model, int16_t p, int32_t portraitCompletion,
                                                                    int32_t program) {
  Finishing f;
  // With p = -1 the camera's own settings decide: no portrait completion gives mode 0, otherwise
  // programs 5 to 9 give modes 2 to 6 and other programs mode 1. fixedOffsets stays false, so the
  // mode set's levels can still shift the steps.
  if (p == -1) {
    if (portraitCompletion == 0) {
      f.mode = 0;
    } else {
      switch (program) {
        case 5: f.mode = 2; break;
        case 6: f.mode = 3; break;
        case 7: f.mode = 4; break;
        case 8: f.mode = 5; break;
        case 9: f.mode = 6; break;
        default: f.mode = 1; break;
      }
    }
    return f;
  }
  // For other bodies, model 7 among them, and for p outside the known range, p itself becomes the
  // mode, again without fixed offsets.
  if (model < 1 || model > 6 || p < -1 || p > 19) {
    f.mode = p;
    return f;
  }
  switch (p) {
    // These two return before fixed offsets are switched on, so the mode set's levels still apply
    // to them.
    case 0:
    case 1:
      f.mode = p;
      return f;
    case 3:
    case 9:
      f.contrastOffset = 2;
      f.mode = 1;
      break;
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      f.contrastOffset = 1;
      f.mode = 1;
      break;
    case 16:
    case 18:
    case 19:
      f.mode = p;
      break;
    case 17:
      f.contrastOffset = 2;
      f.mode = 17;
      break;
    default:  // 2, 4, 5, 6, 7
      f.mode = 1;
      break;
  }
  // The explicit choices that get here ignore the mode set's levels. saturationOffset stays 0, so
  // only contrast may move: p = 3 turns contrast step 0 into k = 6, a factor of 1.5.
  f.fixedOffsets = true;
  return f;
}

// The index is not checked; pass one of the kF constants.
VekZMatrix3 VekEVRWCameraDefaults::FixedMatrix(int32_t which) {
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = kVRWFixedMatrices[which][3 * r + c];
  return m;
}

// ---- colour ----

void VekEVRWCameraDefaults::ApplyColor(VekBRawReadParam* param, const VekBRawReadParam& old, const CameraValues& camera,
                                       int32_t finishingMode, const ModeSet** set, int32_t filterNumber) {
  // These stand if GetColorSpace writes nothing. The method it returns decides below which matrix
  // is used and whether the record is changed at all.
  VekZMatrix3 m = VekZMatrix3::m_unit;
  double gamma = 1.0;
  VekBRawReadTypeDefine::_COLORSPACE target = VekBRawReadTypeDefine::CS_NONE;
  VekBRawReadTypeDefine::_COLORSPACE input = VekBRawReadTypeDefine::CS_NONE;
  const int32_t cs = old.GetColorSpace(&m, &gamma, &target, &input);
  const Model model = camera.model;
  const VekZBuffer<VekZMatrix3>& list = camera.matrixList;
  const VekZMatrix3& S = camera.s2Adobe;
  VekZMatrix3 m1 = camera.m1;
  VekZMatrix3 m2 = camera.m2;
  const int32_t sets = camera.modeSets.GetCount();

  // A mode set names its matrix by index into the camera's list. The second matrix is replaced
  // only for method 102, the one that always uses it; otherwise it stays as the camera recorded
  // it.
  if (*set) {
    int32_t index = (*set)->colorMatrixNo;
    // In mode 19 the filter number moves the index on: matrix number 4 with filter 2 reads entry
    // 7.
    if (finishingMode == 19) index = static_cast<int16_t>(filterNumber + (*set)->colorMatrixNo) + 1;
    // A negative or too large index reads no matrix.
    if (index >= 0 && index < list.GetCount()) {
      m1 = list[index];
      if (cs == 102) m2 = list[index] * S;
    }
  } else {
    // Without a set, the mode and the body choose the matrix. A combination not handled here keeps
    // the camera's own m1 and m2.
    switch (finishingMode) {
      case 19: {
        VekZMatrix3 a;
        if (model == 1) {
          a = camera.m1;
        } else if (model >= 2 && model <= 7) {
          int32_t row = -1;
          // A row found here also becomes the caller's mode set, so that its levels and tone table
          // number serve the later steps.
          if (Velmor::GetMatOfModePrmNo(camera.modeSets, 0, list, &a, &row) == 0 && row >= 0 && row < sets) {
            *set = &camera.modeSets[row];
          } else {
            a = VekZMatrix3();
          }
        }
        VekZMatrix3 f;
        Velmor::GetFilterEffectMat(model, static_cast<Velmor::_VRW_FILTER_EFFECT>(filterNumber), &f);
        // The filter's matrix multiplies from the right, and S comes after both in the second
        // matrix; the order matters because matrix products do not commute.
        m1 = a * f;
        if (cs == 102) m2 = a * f * S;
        break;
      }
      case 18:
        if (model >= 1 && model <= 6) m1 = FixedMatrix(kF18a);
        if (model == 7) m1 = FixedMatrix(kF18b);
        // No set matched mode 18, so the first recorded one stands in for the steps that follow;
        // the matrix still comes from the fixed table.
        if (model >= 2 && model <= 7 && sets > 0) *set = &camera.modeSets[0];
        if (cs == 11 || cs == 102) m2 = m1 * S;
        break;
      case 1:
        if (model == 1) {
          m1 = FixedMatrix(kF1);
          if (cs == 102) m2 = m1 * S;
        }
        break;
      case 16:
      case 17:
        if (model == 1) {
          m1 = FixedMatrix(finishingMode == 16 ? kF16a : kF17a);
          if (cs == 102) m2 = m1 * S;
        } else if (model == 7) {
          m1 = FixedMatrix(finishingMode == 16 ? kF16b : kF17b);
          if (sets > 0) *set = &camera.modeSets[0];
          if (cs == 102) m2 = m1 * S;
        }
        break;
      default:
        break;
    }
  }

  // The matrices and the written code belong together: m1 goes with code 0, m2 with code 1.
  // Methods 1, 100 and 103 to 199 follow the camera's setting, while 101 forces the first pair and
  // 102 the second. Methods 100 to 102 also multiply by the record's own matrix.
  const bool cameraSecond = camera.cameraColorSpace != 0;
  const VekZMatrix3& mc = cameraSecond ? m2 : m1;
  VekZMatrix3 result;
  int32_t code;
  if (cs == 1 || (cs >= 103 && cs <= 199)) {
    result = mc;
    code = cameraSecond ? 1 : 0;
  } else if (cs == 100) {
    result = mc * m;
    code = cameraSecond ? 1 : 0;
  } else if (cs == 101) {
    result = m1 * m;
    code = 0;
  } else if (cs == 102) {
    result = m2 * m;
    code = 1;
  } else {
    // The colour space stays untouched for other methods, but *set may already have been changed
    // above, and the caller goes on with it.
    return;
  }
  const int32_t toneMethod = old.GetTone(nullptr, nullptr, nullptr);
  // Called with null pointers just to learn the method. Outside the three methods named here the
  // gamma is taken relative to 2.2, so a gamma of 2.2 is written as 1.0.
  if (toneMethod != 20000 && toneMethod != 20001 && toneMethod != 20002) gamma /= 2.2;
  const auto codeCS = static_cast<VekBRawReadTypeDefine::_COLORSPACE>(code);
  param->SetColorSpace(VekBRawReadParam::COLORSPACE_MATRIX, &result, &gamma, &codeCS, &input);
}

// ---- tone curves ----

bool VekEVRWCameraDefaults::CameraToneCurve(const CameraValues& camera, int32_t finishingMode, const ModeSet* set,
                                            VekZCnvPolyLine* out) {
  // Newer maker notes use only the compressed tables and fall back to the identity, never to the
  // older tables. Older ones try the set's vivid table, then the single tone table, then the
  // identity.
  if (camera.newerToneTables) {
    if (!camera.compressedRead) return VRWIdentityCurve(out, 4096);
    // Without a set, mode 0 reads table 0 and the other modes read table 1.
    const int32_t index = set ? set->value129 : (finishingMode != 0 ? 1 : 0);
    // An index outside the list, or a table shorter than 4096 values, gives the identity.
    if (index < 0 || index >= camera.compressedTables.GetCount() ||
        camera.compressedTables[index].GetCount() < 4096) {
      return VRWIdentityCurve(out, 4096);
    }
    return VRWTableCurve(out, camera.compressedTables[index].GetPtr(), 4096);
  }
  if (set && set->value129 >= 0 && set->value129 < camera.vividTables.GetCount()) {
    const VekZBuffer<uint8_t>& vivid = camera.vividTables[set->value129];
    // One value spans no range of x: such a table is passed over.
    if (vivid.GetCount() > 1) return VRWTableCurve(out, vivid.GetPtr(), vivid.GetCount());
  }
  if (camera.hasToneTable) return VRWTableCurve(out, camera.toneTable, 4096);
  return VRWIdentityCurve(out, 4096);
}

void VekEVRWCameraDefaults::ApplyToneCurves(VekBRawReadParam* param, const VekBRawReadParam& old,
                                            const CameraValues& camera, double f, int32_t finishingMode,
                                            const ModeSet* set) {
  // Read once, so that the choice of curve and the entry handling below agree even if the switch
  // is changed meanwhile.
  const bool share = s_ShareContrastCurves.load(std::memory_order_relaxed);
  VekZCnvPolyLine contrast;
  if (share) {
    ContrastCurves::Get(f, &contrast);
  } else {
    ContrastCurves::Make(f, &contrast);
  }
  VekZCnvPolyLine t;
  // False only when the curve object refuses the points or table; the second tone curve is then
  // left as it is.
  const bool made = CameraToneCurve(camera, finishingMode, set, &t);
  if (made) param->SetTone2(VekBRawReadParam::TONE2_CURVE, &t, nullptr);

  // Filled whole by GetTone below.
  std::unique_ptr<uint16_t[]> tables(new uint16_t[3 * VekBRawReadParam::kToneEntries]);
  // The three tables lie one after another in the single allocation.
  uint16_t* t1 = tables.get();
  uint16_t* t2 = t1 + VekBRawReadParam::kToneEntries;
  uint16_t* t3 = t2 + VekBRawReadParam::kToneEntries;
  const int32_t method = old.GetTone(t1, t2, t3);
  const auto type0 = static_cast<VekBRawReadParam::_UTONE_TYPE>(0);
  const auto type1 = static_cast<VekBRawReadParam::_UTONE_TYPE>(1);
  const auto utone1 = static_cast<VekBRawReadParam::_UTONE_METHOD>(1);
  // The record has tables of its own, so contrast is folded into them: each new curve is the old
  // table read at the contrast curve's output. If contrast maps 0.25 to 0.2, the new curve at 0.25
  // takes the table's value at 0.2.
  if (method == VekBRawReadParam::TONE_CAMERA) {
    constexpr int32_t kMax = VekBRawReadParam::kToneMax;
    VekZCnvPolyLine u[3];
    const uint16_t* source[3] = {t1, t2, t3};
    std::vector<_VEKZVECTOR2> points(kMax + 1);
    // The table entry each sample reads, the same for the three tables.
    const auto entryOf = [&](int32_t i) {
      // Adding 0.5 before floor rounds to the nearest entry, and the clamp keeps the index inside
      // the table if the curve yields a value outside 0 to 1.
      const double c = std::floor(contrast.Convert(i / double(kMax), 0) * kMax + 0.5);
      return c < 0 ? 0 : (c > kMax ? kMax : static_cast<int32_t>(c));
    };
    std::vector<int32_t> entries;
    // Worked out ahead, the entries need one conversion per sample instead of three.
    if (share) {
      entries.resize(kMax + 1);
      for (int32_t i = 0; i <= kMax; ++i) entries[i] = entryOf(i);
    }
    for (int k = 0; k < 3; ++k) {
      for (int32_t i = 0; i <= kMax; ++i) {
        const int32_t j = share ? entries[i] : entryOf(i);
        points[i] = {i / double(kMax), source[k][j] / double(kMax)};
      }
      u[k].SetPoint(points.data(), kMax + 1, 0);
    }
    // The first curve slot stays empty because contrast is already inside the three curves, which
    // go in with the third table first.
    param->SetUTone(utone1, 0, nullptr, type0, &u[2], type0, &u[1], type0, &u[0], type0);
  } else if (made) {
    // Without tables of its own, the record gets the contrast curve in the first slot and nothing
    // in the other three. This is skipped if no camera tone curve could be made.
    param->SetUTone(utone1, 0, &contrast, type0, nullptr, type1, nullptr, type1, nullptr, type1);
  }
}

// ---- the whole operation ----

bool VekEVRWCameraDefaults::Applies(const VekZTiffExifVelmor* mn) {
  if (!mn) return false;
  Model model = VekZTiffExifVelmor::VRW_KB_NONE;
  // The model starts as VRW_KB_NONE, so it has a defined value even if the getter does not write
  // one.
  mn->GetKBModelNumber(&model);
  if (!Velmor::IsTargetModel(model)) return false;
  Velmor::_VRW_COMPLETION_PORTRAIT portrait = Velmor::VRW_COMPLETION_PORTRAIT_NONE;
  if (mn->GetCompletionPortrait(&portrait) != 0) return false;
  if (mn->GetExifISOSpeedRatings() < 0) return false;
  if (mn->GetColorSpaceUserSelect() == -1) return false;
  if (model == 2) {
    using Getter = int16_t (Velmor::*)(double*, double*, double*, double*, double*) const;
    // Only the status of each preset counts here; the values read are dropped. A single failure
    // makes the whole note unusable for body 2.
    static const Getter kPresets[] = {&Velmor::GetWBPresetFine,         &Velmor::GetWBPresetCloudy,
                                      &Velmor::GetWBPresetShady,        &Velmor::GetWBPresetFLDaylight,
                                      &Velmor::GetWBPresetFLWhite,      &Velmor::GetWBPresetFLDaytimeWhite,
                                      &Velmor::GetWBPresetTungsten,     &Velmor::GetWBPresetFlash};
    for (Getter g : kPresets) {
      double r, b, gr, k = 0.0, t = 0.0;
      if ((mn->*g)(&r, &b, &gr, &k, &t) != 0) return false;
    }
  }
  return true;
}

int16_t VekEVRWCameraDefaults::Apply(VekBRawReadParam* param, const VekEImageInfo* /*info*/,
                                     const VekZTiffExifVelmor* mn, const VekZWBCalc* calc) {
  // All refusals happen here, before the first write, which is why -1 leaves the record unchanged.
  // The settings Applies has checked are read again below without looking at their status.
  if (!param || !Applies(mn)) return -1;
  CameraValues camera;
  mn->GetKBModelNumber(&camera.model);
  const Model model = camera.model;
  Velmor::_VRW_COMPLETION_PORTRAIT portrait = Velmor::VRW_COMPLETION_PORTRAIT_NONE;
  mn->GetCompletionPortrait(&portrait);
  const int32_t iso = mn->GetExifISOSpeedRatings();
  camera.cameraColorSpace = mn->GetColorSpaceUserSelect();

  Velmor::_VRW_EXPOSURESET_MODE exposureMode;
  Velmor::_VRW_EXPOSURESET_PROG program;
  Velmor::_VRW_EXPOSURESET_STEP exposureStep;
  mn->GetExposureSetting(&exposureMode, &program, &exposureStep);
  // With 1.0 as the start value, a gain that is not read leaves the later division without effect.
  double aR = 1.0, aB = 1.0, aG = 1.0;
  mn->GetWBAnalog(&aR, &aB, &aG);
  mn->GetColorMatrix(&camera.m1, &camera.m2);
  camera.hasToneTable = mn->GetToneTbl(camera.toneTable) == 0;
  // A list that cannot be read is cut to length zero, so the later checks against its count pass
  // it over. For bodies outside this group the lists are not read at all.
  if (Velmor::IsTargetModelAfterZB513(model)) {
    uint32_t count = 0;
    if (mn->GetColorMatrixList(&count, camera.matrixList) != 0) camera.matrixList.Alloc(0);
    if (mn->GetS2AdobeFactor(&camera.s2Adobe) != 0) camera.s2Adobe = VekZMatrix3();
    // The list's own count is used, not the stored one: the two may differ.
    if (mn->GetToneTblVivid(&count, camera.vividTables) != 0) camera.vividTables.Alloc(0);
    if (mn->GetModeParam(&camera.modeSets) != 0) camera.modeSets.Alloc(0);
  }
  Velmor::_VRW_MAKERNOTE_VER version;
  if (mn->GetMakerNoteVersion(&version) == 0 && (version.ver[0] == 3 || version.ver[0] == 4)) {
    // Set even if the tables then fail to read; CameraToneCurve answers that case with the
    // identity instead of the older tables.
    camera.newerToneTables = true;
    uint32_t length = 0;
    camera.compressedRead = mn->GetCompressToneTbl(&length, camera.compressedTables) == 0;
  }

  // Copied before the first write, because the setters below replace the methods and values that
  // later steps still have to ask for.
  const VekBRawReadParam old(*param);

  // White balance from a temperature.
  double gainR = 1.0, gainB = 1.0, kelvin = 5500.0, tint = 0.0;
  // Only a temperature request is converted; other white balance methods stay as they are. The
  // camera's analog gain is divided out: 2.0 with an analog gain of 1.25 becomes 1.6, and a zero
  // gain is skipped.
  if (old.GetWhiteBalance(&gainR, &gainB, &kelvin, &tint) == VekBRawReadParam::WB_TEMPERATURE) {
    if (calc && calc->Kelvin2WB(&gainR, &gainB, kelvin, tint) == 0) {
      if (aR != 0.0) gainR /= aR;
      if (aB != 0.0) gainB /= aB;
    } else {
      // Resets both gains, which still hold whatever the getter or a failed conversion left in
      // them.
      gainR = gainB = 1.0;
    }
    param->SetWhiteBalance(VekBRawReadParam::WB_GAINS, &gainR, &gainB, nullptr, nullptr);
  }

  // Finishing mode, mode set and filter number.
  const Finishing finishing = FinishingOf(model, old.GetCameraParam(), portrait, program);
  const ModeSet* set = nullptr;
  // The first set with the mode's number wins. With an empty list or no match set stays null, and
  // ApplyColor chooses by mode and body.
  for (int32_t i = 0; i < camera.modeSets.GetCount(); ++i) {
    if (camera.modeSets[i].modeNo == finishing.mode) {
      set = &camera.modeSets[i];
      break;
    }
  }
  int32_t filterNumber = set ? set->value5 : 0;
  // In mode 19 the record's own filter choice, if within 0 to 8, overrides the one stored in the
  // set.
  if (finishing.mode == 19) {
    const int16_t p2 = old.GetCameraParam2();
    if (p2 >= 0 && p2 <= 8) filterNumber = p2;
  }

  // Has to run before saturation and contrast, since it may point set at a mode set whose levels
  // they read.
  ApplyColor(param, old, camera, finishing.mode, &set, filterNumber);

  // Saturation.
  int32_t saturation = 0, satStep = 0;
  if (old.GetSaturation(&saturation, nullptr, &satStep) == VekBRawReadParam::SAT_STEP) {
    // Step 0 with a set level of 2 gives k = 4 + 2 = 6, which is 127 percent.
    const int32_t k = VRWAdjustedStep(satStep + 4, finishing.fixedOffsets, finishing.saturationOffset, set,
                                      set ? set->value1 : -1, model);
    param->SetSaturation(VekBRawReadParam::SAT_PERCENT, SaturationPercent(k), nullptr, 0);
  }

  // Sharpness.
  int32_t sharpStep = 0;
  // Only a step request is turned into amounts; sharpness given by another method is kept.
  if (old.GetSharpnessF(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        &sharpStep) == VekBRawReadParam::SHARP_STEP) {
    // Model 1 uses table A in each mode, the later bodies only in mode 0.
    const bool useA = model == 1 || (Velmor::IsTargetModelAfterZB513(model) && finishing.mode == 0);
    const int32_t amount = SharpnessAmount(useA, sharpStep);
    double minLevel = 0.0;
    int32_t maxLevel = 60;
    SharpnessLevels(iso, &minLevel, &maxLevel);
    const int32_t filterSize = 5, factorNR = 256, factorHigh = -128, dotRemove = 1, antiChroma = 64;
    const uint8_t autoNoise = 0;
    const int32_t forMinus = SharpnessFactorForMinus(amount);
    param->SetSharpnessF(static_cast<VekBRawReadParam::_SHARPNESS_METHOD>(11), &amount, &filterSize, &minLevel,
                         &maxLevel, &factorNR, &factorHigh, &dotRemove, &autoNoise, &forMinus, &antiChroma, nullptr);
  }

  // Contrast, carried by the curves.
  int32_t contrastStep = 0;
  if (old.GetContrast(nullptr, nullptr, nullptr, &contrastStep) == VekBRawReadParam::CONTRAST_STEP) {
    // The record's contrast goes back to its default so that it is not applied on top of the
    // curves. Other contrast methods skip this block, and with it the camera tone curve.
    param->SetContrast(VekBRawReadParam::CONTRAST_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    const int32_t k = VRWAdjustedStep(contrastStep + 4, finishing.fixedOffsets, finishing.contrastOffset, set,
                                      set ? set->value2 : -1, model);
    ApplyToneCurves(param, old, camera, ContrastFactor(k), finishing.mode, set);
  }

  // Colour limit.
  int32_t low = 0, high = 0;
  // low and high pass through unchanged; just the method is new, and a record without clipping
  // keeps its colour limit.
  if (old.GetColorClipEX(&low, &high)) {
    param->SetColorLimit(static_cast<VekBRawReadParam::_COLORLIMIT>(2), &low, &high, nullptr, nullptr);
  }

  // Brightness from the optical black.
  uint16_t ob[4] = {0, 0, 0, 0};
  mn->GetOBCorrect(ob);
  // The largest of the four values counts for the whole image. Zero, also the start value, leaves
  // the brightness alone.
  const uint16_t black = *std::max_element(ob, ob + 4);
  if (black > 0) {
    double brightness = 1.0, second = 0.0;
    old.GetBrightness(&brightness, &second);
    // Scales by the share of the range left above black: a black of 273 gives 3822 / 4095, about
    // 0.933.
    brightness *= (4095.0 - black) / 4095.0;
    param->SetBrightness(VekBRawReadParam::BRIGHTNESS_BOTH, &brightness, &second);
  }
  return 0;
}
