#include "VekZMeshTransform.h"

#include <vector>

#include "VekZAlloc.h"
#include "VekZGeom.h"
#include "VekZMath.h"
#include "VekZMatrixN.h"

template <class V, int N>
int16_t VekZMeshTransformBase<V, N>::SetSamples(const V& centre, const V* sources,
                                                const V* destinations, int32_t count) {
  if (count == 1 || count == 2 || count < 0) return kVekZFailed;
  m_sources.Alloc(0);
  m_destinations.Alloc(0);
  if (count == 0) {
    m_centre = V();
    return VEKZ_OK;
  }
  if (!m_sources.Alloc(count) || !m_destinations.Alloc(count)) {
    m_sources.Alloc(0);
    return kVekZFailed;
  }
  m_centre = centre;
  for (int32_t i = 0; i < count; ++i) {
    for (int a = 0; a < N; ++a) {
      m_sources[i][a] = sources[i][a] - centre[a];
      m_destinations[i][a] = destinations[i][a] - centre[a];
    }
  }
  return VEKZ_OK;
}

template <class V, int N>
double VekZMeshTransformBase<V, N>::CalcWeight(const V& a, const V& b) const {
  double d2 = 0.0;
  for (int k = 0; k < N; ++k) d2 += (a[k] - b[k]) * (a[k] - b[k]);
  if (d2 >= -VekZMath::m_allowance && d2 <= VekZMath::m_allowance) return 1e10;
  return 1.0 / d2;
}

template <class V, int N>
int16_t VekZMeshTransformBase<V, N>::Convert(const V& in, V* out) const {
  const int32_t n = m_sources.GetCount();
  if (n < 3) {
    *out = in;
    return VEKZ_OK;
  }
  if (!m_sources.GetPtr() || !m_destinations.GetPtr() || m_destinations.GetCount() != n)
    return kVekZFailed;
  V v;
  for (int a = 0; a < N; ++a) v[a] = in[a] - m_centre[a];
  std::vector<double> w;
  if (!VekZTryAssign(w, static_cast<size_t>(n))) return kVekZFailed;
  for (int32_t i = 0; i < n; ++i) {
    w[i] = CalcWeight(v, m_sources[i]);
    if (w[i] >= 1e10) {
      for (int a = 0; a < N; ++a) (*out)[a] = m_destinations[i][a] + m_centre[a];
      return VEKZ_OK;
    }
  }
  VekZMatrixN k(n, N);
  for (int32_t i = 0; i < n; ++i)
    for (int a = 0; a < N; ++a) k(i, a) = w[i] * m_sources[i][a];
  VekZMatrixN p;
  const int16_t st = k.CalcRightPseudoInverse(&p);  // (K^T K)^-1 K^T, N x n
  if (st != VEKZ_OK) return st;
  V r;
  for (int a = 0; a < N; ++a) r[a] = 0.0;
  for (int32_t j = 0; j < n; ++j) {
    double y = 0.0;
    for (int a = 0; a < N; ++a) y += p(a, j) * v[a];
    for (int a = 0; a < N; ++a) r[a] += y * w[j] * m_destinations[j][a];
  }
  for (int a = 0; a < N; ++a) (*out)[a] = r[a] + m_centre[a];
  return VEKZ_OK;
}

template class VekZMeshTransformBase<VekZVector3, 3>;
