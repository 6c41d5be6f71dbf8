#include "VekZColorMatrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <ctime>

#include "VekZColor.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"

namespace {

double& CmRef(_VEKZMATRIX3& m, int r, int c) { return static_cast<VekZMatrix3&>(m)(r, c); }
double CmAt(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }

// Hue of blue, green, red on a 0 to 1 scale (red 0, green 1/3, blue 2/3); a grey has hue 0.
double HueOfBGR(double b, double g, double r) {
  double h = 0, s = 0, v = 0;
  VekZColor::BGR2HSV_FLT64(b, g, r, &h, &s, &v);
  return h;
}

double CmDistance(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

double CmLength(const _VEKZVECTOR3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// The components of a library-order colour back in natural X, Y, Z.
VekZVector3 CmNaturalXYZ(const _VEKZVECTOR3& v, const VekZMatrix3* toXYZ) {
  if (toXYZ) return toXYZ->Mul(v);
  return VekZVector3(v.z, v.y, v.x);
}

}  // namespace

VekZColorMatrix::VekZColorMatrix() {
  m_Weight = {std::bit_cast<double>(uint64_t{0x3FD5555555555555}), std::bit_cast<double>(uint64_t{0x3FD5555555555557}),
              std::bit_cast<double>(uint64_t{0x3FD5555555555555})};
}

VekZColorMatrix::VekZColorMatrix(const VekZColorMatrix& other) { *this = other; }

VekZColorMatrix& VekZColorMatrix::operator=(const VekZColorMatrix& other) {
  if (this == &other) return *this;
  m_EstimateMethod = other.m_EstimateMethod;
  m_Weight = other.m_Weight;
  m_Colors = other.m_Colors;
  m_CalcMethod = other.m_CalcMethod;
  m_ClippingLevel = other.m_ClippingLevel;
  m_FactTH = other.m_FactTH;
  m_IdenCnt = other.m_IdenCnt;
  m_Alive = other.m_Alive;
  m_TimeLimit = other.m_TimeLimit;
  m_ResultMatrix = other.m_ResultMatrix;
  m_ResultError = other.m_ResultError;
  m_bCalculated = other.m_bCalculated;
  m_LastImprovement = other.m_LastImprovement;
  return *this;
}

int16_t VekZColorMatrix::SetCalcMethod(_CALC_METHOD method) {
  if (method != m_CalcMethod) {
    m_CalcMethod = method;
    m_bCalculated = 0;
  }
  return 0;
}

int16_t VekZColorMatrix::SetIdenCnt(int32_t generations) {
  if (generations != m_IdenCnt) {
    m_IdenCnt = generations;
    m_bCalculated = 0;
  }
  return 0;
}

int16_t VekZColorMatrix::SetAlive(int32_t survivors) {
  if (survivors != m_Alive) {
    m_Alive = survivors;
    m_bCalculated = 0;
  }
  return 0;
}

int16_t VekZColorMatrix::SetFactTH(double amplitude) {
  if (!(amplitude == m_FactTH)) {
    m_FactTH = amplitude;
    m_bCalculated = 0;
  }
  return 0;
}

int16_t VekZColorMatrix::SetClippingLevel(double level) {
  if (!(level > 0)) return -1;
  if (level != m_ClippingLevel) {
    m_ClippingLevel = level;
    m_bCalculated = 0;
  }
  return 0;
}

int16_t VekZColorMatrix::SetEstimateMethod(_ESTIMATE_METHOD method, const _VEKZVECTOR3* weights) {
  if (method != m_EstimateMethod) {
    m_EstimateMethod = method;
    m_bCalculated = 0;
  }
  const _VEKZVECTOR3 w = weights ? *weights : _VEKZVECTOR3{1, 1, 1};
  if (!(CmDistance(m_Weight, w) <= CmLength(m_Weight) * VekZMath::m_allowance)) {
    m_Weight = w;
    m_bCalculated = 0;
  }
  return 0;
}

VekZColorMatrix::_ESTIMATE_METHOD VekZColorMatrix::GetEstimateMethod(_VEKZVECTOR3* weights) const {
  if (weights) *weights = m_Weight;
  return m_EstimateMethod;
}

int16_t VekZColorMatrix::SetColorMatching(const _VEKZCOLORMATRIX_COLORS* colors, int32_t count) {
  m_Colors.DeleteFunc();
  if (count < 1 || !colors || !m_Colors.NewFunc(count, 1)) return -1;
  for (int32_t i = 0; i < count; ++i) m_Colors[i] = colors[i];
  m_bCalculated = 0;
  return 0;
}

int16_t VekZColorMatrix::GetColorMatching(_VEKZCOLORMATRIX_COLORS* colors) const {
  if (m_Colors.GetCount() < 1 || !colors) return -1;
  for (int32_t i = 0; i < m_Colors.GetCount(); ++i) colors[i] = m_Colors[i];
  return 0;
}

int16_t VekZColorMatrix::NormalizeMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& in, _CALC_METHOD method) {
  if (!out) return -1;
  if (method < 1 || method > 3) {
    *out = in;
    return 0;
  }
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = CmAt(in, i, 0) + CmAt(in, i, 1) + CmAt(in, i, 2);
  if (!(r[0] > 0) || !(r[1] > 0) || !(r[2] > 0)) return -1;
  const double m = (r[0] + r[1] + r[2]) / 3;
  _VEKZMATRIX3 result = in;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double& e = CmRef(result, i, j);
      if (method == 1) {
        e = e * (m / r[i]);
      } else if (method == 2) {
        e = e / m;
      } else {
        e = e / r[i];
      }
    }
  }
  *out = result;
  return 0;
}

double VekZColorMatrix::CalcColorDiff(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) const {
  if (m_EstimateMethod != 0 && m_EstimateMethod != 1) return 0;
  double d = m_Weight.x * std::fabs(a.x - b.x) + m_Weight.y * std::fabs(a.y - b.y) + m_Weight.z * std::fabs(a.z - b.z);
  if (m_EstimateMethod == 1) {
    double dh = HueOfBGR(a.x, a.y, a.z) - HueOfBGR(b.x, b.y, b.z);
    if (dh < -0.5) {
      dh += 1;
    } else if (dh >= 0.5) {
      dh -= 1;
    }
    d += std::fabs(dh) * 255 * 3 * 10;
  }
  return d;
}

double VekZColorMatrix::CalcColorDiff2(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b, const _VEKZVECTOR3* whitePoint,
                                       const VekZMatrix3* toXYZ) const {
  const double w0 = m_Weight.x, w1 = m_Weight.y, w2 = m_Weight.z;
  switch (m_EstimateMethod) {
    case 0:
    case 1: {
      const double d = CalcColorDiff(a, b);
      return d * d;
    }
    case 2: {
      auto chroma = [](const _VEKZVECTOR3& v, double* c1, double* c2) {
        const double s = v.x + v.y + v.z;
        if (std::fabs(s) <= VekZMath::m_allowance) {
          *c1 = *c2 = 1.0 / 3;
        } else {
          *c1 = v.y / s;
          *c2 = v.z / s;
        }
      };
      double a1, a2, b1, b2;
      chroma(a, &a1, &a2);
      chroma(b, &b1, &b2);
      const double d2 = w0 * (a2 - b2), d1 = w1 * (a1 - b1);
      return d2 * d2 + d1 * d1;
    }
    default:
      break;
  }
  if (m_EstimateMethod < 3 || m_EstimateMethod > 7) return 0;
  const VekZVector3 xa = CmNaturalXYZ(a, toXYZ), xb = CmNaturalXYZ(b, toXYZ);
  if (m_EstimateMethod == 3) {
    _VEKZVECTOR3 ua = {0, 0, 0}, ub = {0, 0, 0};
    VekZColorCIE::XYZ2uvY1976(&ua, xa);
    VekZColorCIE::XYZ2uvY1976(&ub, xb);
    const double du = w0 * (ua.x - ub.x), dv = w1 * (ua.y - ub.y);
    return du * du + dv * dv;
  }
  const _VEKZVECTOR3 white = whitePoint ? *whitePoint : _VEKZVECTOR3(CmNaturalXYZ({255, 255, 255}, toXYZ));
  _VEKZVECTOR3 pa = {0, 0, 0}, pb = {0, 0, 0};
  if (m_EstimateMethod <= 5) {
    VekZColorCIE::XYZ2LUV(&pa, xa, white);
    VekZColorCIE::XYZ2LUV(&pb, xb, white);
  } else {
    VekZColorCIE::XYZ2LAB(&pa, xa, white);
    VekZColorCIE::XYZ2LAB(&pb, xb, white);
  }
  const double dL = pa.x - pb.x, d1 = pa.y - pb.y, d2 = pa.z - pb.z;
  if (m_EstimateMethod == 4 || m_EstimateMethod == 6) return w0 * dL * dL + w1 * d1 * d1 + w2 * d2 * d2;
  const double dC = std::sqrt(pa.y * pa.y + pa.z * pa.z) - std::sqrt(pb.y * pb.y + pb.z * pb.z);
  const double dH2 = d1 * d1 + d2 * d2 - dC * dC;
  if (m_EstimateMethod == 5) return w0 * dL * dL + w1 * dC * dC + w2 * dH2;
  // Method 7: chroma and hue weighed by the quadrant of the target's a*, b*.
  const double ta = pb.y, tb = pb.z;
  double wC, wH;
  if (ta > 0 && tb > 0) {
    wC = w1;
    wH = w2;
  } else if (tb > 0) {
    wC = 0.25 * w1;
    wH = w2;
  } else if (ta >= 0 || std::isnan(ta)) {
    wC = 0.25 * w1;
    wH = 6.25 * w2;
  } else {
    wC = 2.25 * w1;
    wH = w2 / 6.25;
  }
  return w0 * dL * dL + wC * dC * dC + wH * dH2;
}

double VekZColorMatrix::EstimateMatrix(const _VEKZMATRIX3& m, const _VEKZCOLORMATRIX_COLORS* colors, int32_t count,
                                       const _VEKZVECTOR3* whitePoint, const VekZMatrix3* toXYZ) const {
  if (count < 1 || !colors) return std::nan("");
  const VekZMatrix3 M(m);
  const double clip = m_ClippingLevel;
  double sum = 0, weights = 0;
  for (int32_t i = 0; i < count; ++i) {
    const _VEKZCOLORMATRIX_COLORS& c = colors[i];
    VekZVector3 e = M.Mul({c.source[0], c.source[1], c.source[2]});
    auto clipped = [clip](double v) { return v >= 0 ? (v > clip ? clip : v) : 0.0; };
    const _VEKZVECTOR3 est = {clipped(e.x), clipped(e.y), clipped(e.z)};
    const double d = CalcColorDiff2(est, {c.target[0], c.target[1], c.target[2]}, whitePoint, toXYZ);
    sum += d * c.weight;
    weights += c.weight;
  }
  return sum / weights;
}

int16_t VekZColorMatrix::CalcOneMatrix(_VEKZMATRIX3* out, const _VEKZCOLORMATRIX_COLORS& a,
                                       const _VEKZCOLORMATRIX_COLORS& b, const _VEKZCOLORMATRIX_COLORS& c) const {
  const VekZMatrix3 S({a.source[0], a.source[1], a.source[2]}, {b.source[0], b.source[1], b.source[2]},
                      {c.source[0], c.source[1], c.source[2]});
  const VekZMatrix3 T({a.target[0], a.target[1], a.target[2]}, {b.target[0], b.target[1], b.target[2]},
                      {c.target[0], c.target[1], c.target[2]});
  VekZMatrix3 inverse;
  const int16_t status = S.Rev(&inverse);
  if (status != 0) return status;
  return NormalizeMatrix(out, T * inverse, m_CalcMethod);
}

int16_t VekZColorMatrix::CombineMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& a, const _VEKZMATRIX3& b) const {
  VekZMatrix3 mean;
  for (int k = 0; k < 9; ++k) mean.At(k) = (VekZMatrix3(a).At(k) + VekZMatrix3(b).At(k)) * 0.5;
  return NormalizeMatrix(out, mean, m_CalcMethod);
}

int16_t VekZColorMatrix::TotsuzenHeniMatrix(_VEKZMATRIX3* m) const {
  if (!m) return -1;
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = CmAt(*m, i, 0) + CmAt(*m, i, 1) + CmAt(*m, i, 2);
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const double u = Draw() / 2147483647.0;
      CmRef(*m, i, j) += 2 * m_FactTH * r[i] * (u - 0.5);
    }
  }
  return NormalizeMatrix(m, *m, m_CalcMethod);
}

int16_t VekZColorMatrix::CalcMatrix(const _VEKZVECTOR3* whitePoint, const VekZMatrix3* toXYZ) const {
  const time_t start = time(nullptr);
  // Every search starts the generator afresh, so one platform always gives one result.
  m_Random.seed(0);
  const int32_t n = m_Colors.GetCount();
  const _VEKZCOLORMATRIX_COLORS* colors = m_Colors.GetPtr();
  if (n < 3 || !colors) return -1;
  const int64_t triples = int64_t{n} * (n - 1) * (n - 2) / 6;
  const int64_t A = m_Alive;
  if (A < 1) return -1;
  const int64_t cells = std::max(A + A * (A - 1) / 2, triples);
  if (cells > 2147483647) return -1;
  VekZBuffer<_VEKZCOLORMATRIX_CELL> population, parents;
  if (!population.NewFunc(static_cast<int32_t>(cells), 1) || !parents.NewFunc(static_cast<int32_t>(A), 1)) return -1;
  _VEKZCOLORMATRIX_CELL* cell = population.GetPtr();
  _VEKZCOLORMATRIX_CELL* parent = parents.GetPtr();

  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      for (int32_t k = j + 1; k < n; ++k) {
        if (CalcOneMatrix(&cell[m].matrix, colors[i], colors[j], colors[k]) == 0) ++m;
      }
    }
  }
  if (m == 0) return -1;
  if (m == 1) {
    m_ResultMatrix = cell[0].matrix;
    m_ResultError = EstimateMatrix(cell[0].matrix, colors, n, whitePoint, toXYZ);
    return 0;
  }
  double best = 0;
  for (int32_t g = 0;; ++g) {
    for (int32_t i = 0; i < m; ++i) cell[i].error = EstimateMatrix(cell[i].matrix, colors, n, whitePoint, toXYZ);
    const int32_t S = static_cast<int32_t>(std::min<int64_t>(m, A));
    for (int32_t k = 0; k < S; ++k) {
      for (int32_t j = k + 1; j < m; ++j) {
        if (cell[j].error < cell[k].error) std::swap(cell[j], cell[k]);
      }
    }
    if (g == 0 || cell[0].error != best) {
      m_LastImprovement = g;
      best = cell[0].error;
    }
    if (g >= m_IdenCnt) break;
    if (m_TimeLimit >= 0 && static_cast<int64_t>(difftime(time(nullptr), start)) >= m_TimeLimit) break;
    for (int32_t k = 0; k < S; ++k) parent[k] = cell[k];
    for (int32_t k = S / 2; k < S; ++k) TotsuzenHeniMatrix(&parent[k].matrix);
    int32_t w = S;
    for (int32_t a = 0; a < S; ++a) {
      for (int32_t b = a + 1; b < S; ++b) CombineMatrix(&cell[w++].matrix, parent[a].matrix, parent[b].matrix);
    }
    m = w;
  }
  m_ResultMatrix = cell[0].matrix;
  m_ResultError = cell[0].error;
  return 0;
}

int16_t VekZColorMatrix::GetColorMatrix(_VEKZMATRIX3* matrix, double* error, const _VEKZVECTOR3* whitePoint,
                                        const VekZMatrix3* toXYZ, const _VEKZVECTOR2* primaries) const {
  if (!m_bCalculated) {
    const int16_t status = CalcMatrix(whitePoint, toXYZ);
    if (status != 0) return status;
    m_bCalculated = 1;
  }
  int16_t status = 0;
  if (!toXYZ) {
    if (matrix) *matrix = m_ResultMatrix;
  } else {
    _VEKZVECTOR2 prims[3], white;
    VekZColorCIE::GetsRGB(prims, &white);
    if (whitePoint) {
      _VEKZVECTOR2 w;
      if (VekZColorCIE::XYZ2xy(&w, *whitePoint) == 0) white = w;
    }
    if (primaries) {
      for (int i = 0; i < 3; ++i) prims[i] = primaries[i];
    }
    const _VEKZVECTOR2 axes[3] = {{1, 0}, {0, 1}, {0, 0}};
    _VEKZMATRIX3 C;
    status = VekZColorCIE::CalcColorMatrix(&C, axes, white, prims, white);
    if (status == 0 && matrix) {
      _VEKZMATRIX3 out;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
          double s = 0;
          for (int k = 0; k < 3; ++k) s += CmAt(C, 2 - i, 2 - k) * CmAt(m_ResultMatrix, k, j);
          CmRef(out, i, j) = s;
        }
      }
      *matrix = out;
    }
  }
  if (error) *error = std::sqrt(m_ResultError);
  return status;
}
