// Baking a mapping's lattice from its tetrahedral transform of control colours (transform
// space 0 .. 255 per component; nodes on the node scale, capped at 32767).
#include <cmath>

#include "VekZColor3DMapping.h"

namespace {

// A transform-space value on the node scale: truncated, 0 below, 65535 above, then capped at
// 32767 (a value that is not a number bakes 0).
uint16_t BakeNodeValue(double v) {
  const double t = v * 20000.0 / 255.0;
  uint32_t q = 0;
  if (t < 0.0 || t != t) {
    q = 0;
  } else if (t > 65535.0) {
    q = 65535;
  } else {
    q = static_cast<uint32_t>(t);
  }
  return static_cast<uint16_t>(q >= 32768 ? 32767 : q);
}

}  // namespace

int16_t VekZColor3DMapping::SetMapping(const VekZListTemplate<VekZVector3>& src, const VekZListTemplate<VekZVector3>& dst,
                                       uint8_t searchFlag, uint8_t bake) {
  int32_t status = m_TransForm.SetTransForm(src, dst);
  if (status != 0) return static_cast<int16_t>(status);
  status = m_TransForm.CalcTransForm(searchFlag);
  if (status == 0 && bake) return CalcMapping();
  return static_cast<int16_t>(status);
}

int16_t VekZColor3DMapping::CalcMapping() {
  VekZColor3DLut* lut = m_spLut.PeekContents();
  if (!lut || !lut->IsValid()) return -1;
  const int32_t n = lut->m_Division;
  const double s = 255.0 / n;
  for (int32_t i = 0; i <= n + 1; ++i)
    for (int32_t j = 0; j <= n + 1; ++j)
      for (int32_t k = 0; k <= n + 1; ++k) {
        VekZVector3 out;
        if (m_TransForm.TransForm(VekZVector3(i * s, j * s, k * s), &out) == VekZColor3DTransForm::kErrNotMapped)
          return VekZColor3DTransForm::kErrNotMapped;
        _VEKZPIXEL48 node;
        node.b = BakeNodeValue(out.z);
        node.g = BakeNodeValue(out.y);
        node.r = BakeNodeValue(out.x);
        lut->SetLutPt(i, j, k, node);
      }
  return 0;
}

int16_t VekZColor3DMapping::Read3DTransFormData(const char* path, uint8_t bake) {
  const int32_t status = m_TransForm.Read3DTransFormData(path);
  if (status != 0 || !bake) return static_cast<int16_t>(status);
  return CalcMapping();
}

int16_t VekZColor3DMapping::Save3DTransFormData(const char* path) const {
  return static_cast<int16_t>(m_TransForm.Save3DTransFormData(path));
}
