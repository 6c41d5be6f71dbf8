// The develop manager's white-balance, brightness and colour-matrix calculations: they turn
// the source a develop-parameter record names (the user's numbers, the camera's values in
// the raw information, or both) into the numbers the chain needs.
#include "VekEDevelopISManager.h"
#include "VekERawInfo.h"

namespace {

// The camera preset of a white-balance method: 4/5 the first further preset, 10 + 2k and
// 11 + 2k preset k, 26/27 and 28/29 the next two; whether the user's gains are applied on
// top. -1 for a method without preset.
int32_t WBPresetOfMethod(int32_t method, bool* fine) {
  *fine = (method & 1) != 0;
  if (method == 4 || method == 5) return VekERawInfo::WBP_FURTHER_1;
  // Two neighbouring methods share a preset: 12 and 13 both give (13 - 10) / 2 = 1 in integer
  // division, and only the odd one applies the user's gains.
  if (method >= 10 && method <= 25) return (method - 10) / 2;
  if (method == 26 || method == 27) return VekERawInfo::WBP_FURTHER_2;
  if (method == 28 || method == 29) return VekERawInfo::WBP_FURTHER_3;
  return -1;
}

// Element (i, j) of a parameter matrix kept as columns.
double ColumnMatrixAt(const _VEKZMATRIX3& m, int i, int j) {
  // The vector index is the column and the member is the row, so element (0, 2) is m.v[2].x.
  const _VEKZVECTOR3& c = m.v[j];
  return i == 0 ? c.x : i == 1 ? c.y : c.z;
}

void SetColumnMatrixAt(_VEKZMATRIX3* m, int i, int j, double value) {
  _VEKZVECTOR3& c = m->v[j];
  (i == 0 ? c.x : i == 1 ? c.y : c.z) = value;
}

_VEKZMATRIX3 IdentityMatrix() { return _VEKZMATRIX3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// A camera matrix (row-major) as columns.
_VEKZMATRIX3 CameraMatrix(const VekERawInfoCM& cm) {
  // Element 5 of the row-major camera matrix is row 1, column 2, and lands in out.v[2].y.
  _VEKZMATRIX3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) SetColumnMatrixAt(&out, i, j, cm.m_Matrix[i * 3 + j]);
  return out;
}

// R·M: the camera matrix on the left.
_VEKZMATRIX3 CameraTimes(const VekERawInfoCM& cm, const _VEKZMATRIX3& m) {
  // The product goes into a matrix of its own, because m is still being read while the elements
  // are formed.
  _VEKZMATRIX3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += cm.m_Matrix[i * 3 + k] * ColumnMatrixAt(m, k, j);
      SetColumnMatrixAt(&out, i, j, sum);
    }
  return out;
}

}  // namespace

// Combines the user's gains with those of the camera as the method asks. The outputs are written
// only on success, and either may be null.
int16_t VekEDevelopISManager::CalcWB(double* gainR, double* gainB, const VekBRawReadParam* param,
                                     const VekERawInfo* rawInfo) {
  if (!param) return -1;
  double r = 1.0, b = 1.0;
  const int32_t method = param->GetWhiteBalance(&r, &b, nullptr, nullptr);
  switch (method) {
    case 0:
      // Whatever GetWhiteBalance wrote into r and b is discarded for this method.
      r = b = 1.0;
      break;
    case 1:
      if (rawInfo && rawInfo->m_AsShotWB.m_bValid) {
        r = rawInfo->m_AsShotWB.m_GainR;
        b = rawInfo->m_AsShotWB.m_GainB;
      } else {
        // Missing camera values are not an error here; the gains stay neutral.
        r = b = 1.0;
      }
      break;
    case 2:
      break;
    case 3:
      // The user's gains act on top of the camera's: 1.1 with an as-shot gain of 2.0 gives 2.2.
      // Without valid camera values the user's gains stand alone.
      if (rawInfo && rawInfo->m_AsShotWB.m_bValid) {
        r *= rawInfo->m_AsShotWB.m_GainR;
        b *= rawInfo->m_AsShotWB.m_GainB;
      }
      break;
    default: {
      bool fine = false;
      const int32_t preset = WBPresetOfMethod(method, &fine);
      // A preset has no fallback, unlike the as-shot methods: an unknown method, missing raw
      // information or an invalid preset is an error.
      if (preset < 0 || !rawInfo) return -1;
      const VekERawInfoWB& wb = rawInfo->m_WBPreset[preset].m_WB;
      if (!wb.m_bValid) return -1;
      r = fine ? r * wb.m_GainR : wb.m_GainR;
      b = fine ? b * wb.m_GainB : wb.m_GainB;
      break;
    }
  }
  if (gainR) *gainR = r;
  if (gainB) *gainB = b;
  return 0;
}

// Splits the brightness into the user's part and the camera's part. In every method gain equals
// requested times exposure; with u = 2 and e = 1.5, method 3 gives 3, 2 and 1.5.
int16_t VekEDevelopISManager::CalcBrightness(double* gain, double* requested, double* exposure,
                                             const VekBRawReadParam* param, const VekERawInfo* rawInfo) {
  if (!param) return -1;
  double u = 1.0;
  const int32_t method = param->GetBrightness(&u, nullptr);
  // A camera without a valid develop gain counts as 1.0, so methods 1 and 3 still work without raw
  // information.
  const double e = (rawInfo && rawInfo->m_bDevelopGainValid) ? rawInfo->m_DevelopGain : 1.0;
  double g = 1.0, q = 1.0, x = 1.0;
  switch (method) {
    case 0:
      break;
    case 1:
      g = e;
      x = e;
      break;
    case 2:
      g = u;
      q = u;
      break;
    case 3:
      g = e * u;
      q = u;
      x = e;
      break;
    default:
      return -1;
  }
  if (gain) *gain = g;
  if (requested) *requested = q;
  if (exposure) *exposure = x;
  return 0;
}

// Chooses matrix, gamma and colour space from the user's values, the camera's matrices or both. A
// colour space of -1 means that none is named.
int16_t VekEDevelopISManager::CalcMatrix(_VEKZMATRIX3* matrix, double* gamma,
                                         VekEImageTypeDefine::_COLORSPACE* colorSpace, const VekBRawReadParam* param,
                                         const VekERawInfo* rawInfo) {
  if (!param) return -1;
  _VEKZMATRIX3 m = IdentityMatrix();
  double g = 1.0;
  VekBRawReadTypeDefine::_COLORSPACE target = VekBRawReadTypeDefine::CS_NONE;
  const int32_t method = param->GetColorSpace(&m, &g, &target, nullptr);
  // The camera matrices A to J in record order.
  auto entry = [rawInfo](int32_t index) -> const VekERawInfoCM* {
    return (rawInfo && rawInfo->m_CM[index].m_bValid) ? &rawInfo->m_CM[index] : nullptr;
  };
  _VEKZMATRIX3 outM{};
  double outG = 2.2;
  int32_t outCS = -1;
  switch (method) {
    case 0:
      outM = IdentityMatrix();
      outG = g;
      outCS = -1;
      break;
    case 1:
    case 100: {
      // Method 1 is method 100 with the user's matrix and gamma made neutral, so both can share
      // the code below.
      if (method == 1) {
        m = IdentityMatrix();
        g = 1.0;
      }
      const VekERawInfoCM* a = entry(0);
      outM = a ? CameraTimes(*a, m) : m;
      outG = 2.2 * g;
      // A non-null a implies that rawInfo is non-null, which is why it can be read without a test
      // of its own.
      outCS = (a && rawInfo->m_bDevelopColorSpaceValid) ? rawInfo->m_DevelopColorSpace : -1;
      break;
    }
    case 2:
      outM = m;
      outG = g;
      // Only the values 0 to 2 are passed on; others become -1.
      outCS = (target >= 0 && target <= 2) ? static_cast<int32_t>(target) : -1;
      break;
    case 101:
    case 10:
    case 102:
    case 11: {
      const bool fromH = method == 101 || method == 10;
      const VekERawInfoCM* cm = entry(fromH ? 7 : 8);
      if (!cm) return -1;
      // Methods 10 and 11 use the camera's matrix alone, while 101 and 102 put it to the left of
      // the user's matrix and multiply the gamma: a user gamma of 1.1 gives 2.42.
      if (method == 10 || method == 11) {
        outM = CameraMatrix(*cm);
        outG = 2.2;
      } else {
        outM = CameraTimes(*cm, m);
        outG = 2.2 * g;
      }
      outCS = fromH ? 0 : 1;
      break;
    }
    case 12:
    case 103: {
      const VekERawInfoCM* j = entry(9);
      if (!j) return -1;
      outM = CameraMatrix(*j);
      outG = 2.2;
      outCS = 2;
      break;
    }
    case 500: case 501: case 502: case 503: case 504: case 505: {
      const VekERawInfoCM* cm = entry(1 + (method - 500));  // B to G
      outM = cm ? CameraMatrix(*cm) : IdentityMatrix();
      outG = 2.2;
      // The lowest bit of the offset picks the colour space: 500, 502 and 504 give 0, the odd ones
      // 1.
      outCS = cm ? ((method - 500) & 1) : -1;
      break;
    }
    default:
      return -1;
  }
  if (matrix) *matrix = outM;
  if (gamma) *gamma = outG;
  if (colorSpace) *colorSpace = static_cast<VekEImageTypeDefine::_COLORSPACE>(outCS);
  return 0;
}
