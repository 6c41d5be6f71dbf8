// Baking a 3D colour mapping's lattice through a mesh transform of XYZ sample pairs.
#include <new>

#include "VekZColor3DMapping.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZMeshTransform.h"

namespace {

// A transform-space value (0..255) as a node value: 0 .. 32767.
uint16_t MeshBakeNodeValue(double value) {
  // 255 becomes 20000 and 128 becomes 10039 (10039.2 truncated). The limits are tested on the
  // double, because converting an out-of-range double to an integer is undefined. The cap of 32767
  // takes effect from a value of about 417.8.
  const double t = value * 20000.0 / 255.0;
  uint32_t q;
  if (t < 0) q = 0;
  else if (t > 65535.0) q = 65535;
  else q = static_cast<uint32_t>(t);
  return static_cast<uint16_t>(q >= 32768 ? 32767 : q);
}

VekZVector3 MeshBakeScaled(const VekZVector3& v, double s) { return VekZVector3(v.x * s, v.y * s, v.z * s); }

VekZVector3 MeshBakeLab(const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white) {
  _VEKZVECTOR3 lab{};
  VekZColorCIE::XYZ2LAB(&lab, xyz, white);
  return VekZVector3(lab);
}

}  // namespace

int16_t VekZColor3DMapping::SetMapping2(const VekZVector3& origin, const VekZListTemplate<VekZVector3>& a,
                                        const VekZListTemplate<VekZVector3>& b, const VekZMatrix3& xyzToRgb,
                                        const VekZVector3& white, uint8_t lab,
                                        VekZObjContainer<VekZMeshTransform3D>* meshOut, uint8_t auxiliaryPoints) {
  VekZColor3DLut* lut = m_spLut.PeekContents();
  if (!lut || !lut->IsValid()) return -1;
  // Pairs are matched by position; the surplus of the longer list is ignored.
  const int32_t m = a.GetNum() < b.GetNum() ? a.GetNum() : b.GetNum();
  if (m <= 1) return -1;
  VekZMatrix3 inverse;
  // Only the L*a*b* branch uses the inverse, but a singular matrix is refused in both modes.
  if (xyzToRgb.RevAllowance(&inverse) != 0) return -1;
  VekZBuffer<VekZVector3> sources, destinations;
  // Room for the original pair and up to three derived ones.
  const int32_t capacity = auxiliaryPoints ? 4 * m : m;
  if (!sources.Alloc(capacity) || !destinations.Alloc(capacity)) return -1;
  // If the white's second component comes out as 100, the scale is 2.55 and that component becomes
  // 255.
  const double scale = 255.0 / xyzToRgb.Mul(white)[1];

  VekZVector3 centre;
  int32_t s = m;
  if (!lab) {
    centre = origin;
    for (int32_t i = 0; i < m; ++i) {
      sources[i] = MeshBakeScaled(xyzToRgb.Mul(*a.GetValue(i)), scale);
      destinations[i] = MeshBakeScaled(xyzToRgb.Mul(*b.GetValue(i)), scale);
    }
  } else {
    centre = MeshBakeLab(origin, white);
    for (int32_t i = 0; i < m; ++i) {
      sources[i] = MeshBakeLab(*a.GetValue(i), white);
      destinations[i] = MeshBakeLab(*b.GetValue(i), white);
    }
    if (auxiliaryPoints) {
      const double t = VekZMath::m_allowance;
      // The originals keep slots 0 to m - 1; derived pairs are appended from s = m on. Only the
      // source colour decides whether a pair is skipped.
      for (int32_t i = 0; i < m; ++i) {
        const VekZVector3 p = sources[i];
        const VekZVector3 q = destinations[i];
        if (-t <= p.x && p.x <= t) continue;                                // black
        if (-t <= p.y && p.y <= t && -t <= p.z && p.z <= t) continue;       // neutral
        // Source and destination get the same factors. A source of (50, 20, -10) adds (25, 20,
        // -10), (75, 20, -10) and (50, 10, -5).
        sources[s] = VekZVector3(0.5 * p.x, p.y, p.z);
        destinations[s++] = VekZVector3(0.5 * q.x, q.y, q.z);
        sources[s] = VekZVector3(1.5 * p.x, p.y, p.z);
        destinations[s++] = VekZVector3(1.5 * q.x, q.y, q.z);
        sources[s] = VekZVector3(p.x, 0.5 * p.y, 0.5 * p.z);
        destinations[s++] = VekZVector3(q.x, 0.5 * q.y, 0.5 * q.z);
      }
    }
  }
  // Two plain pairs stop here, while two chromatic pairs with derived ones reach 2 + 6 = 8
  // samples.
  if (s <= 2) return -1;

  VekZMeshTransform3D* made = new (std::nothrow) VekZMeshTransform3D();
  VekZObjContainer<VekZMeshTransform3D> mesh(made);
  if (!made) return -1;
  int16_t status = made->SetSamples(centre, sources.GetPtr(), destinations.GetPtr(), s);
  if (status != 0) return status;

  const int32_t n = lut->m_Division;
  const double step = 255.0 / n;
  // The lattice has n + 2 nodes per axis. With n = 50 the step is 5.1, so node 50 lies at 255 and
  // node 51 beyond full scale at 260.1.
  for (int32_t i = 0; i <= n + 1; ++i) {
    for (int32_t j = 0; j <= n + 1; ++j) {
      for (int32_t k = 0; k <= n + 1; ++k) {
        const VekZVector3 v(i * step, j * step, k * step);
        VekZVector3 o;
        if (!lab) {
          status = made->Convert(v, &o);
          if (status != 0) return status;
        } else {
          // The scale is undone before the inverse matrix, as the nodes are scaled RGB. The colour
          // then goes through XYZ and L*a*b* to the mesh and back the same way, ending with the
          // scale applied again.
          const VekZVector3 xyz = MeshBakeScaled(inverse.Mul(v), 1.0 / scale);
          VekZVector3 mapped;
          status = made->Convert(MeshBakeLab(xyz, white), &mapped);
          if (status != 0) return status;
          _VEKZVECTOR3 xyzOut{};
          VekZColorCIE::LAB2XYZ(&xyzOut, mapped, white);
          o = MeshBakeScaled(xyzToRgb.Mul(xyzOut), scale);
        }
        _VEKZPIXEL48 node;
        node.b = MeshBakeNodeValue(o.z);
        node.g = MeshBakeNodeValue(o.y);
        node.r = MeshBakeNodeValue(o.x);
        lut->SetLutPt(i, j, k, node);
      }
    }
  }
  if (meshOut) meshOut->ReleaseAndSet(mesh);
  return 0;
}
