// The tetrahedral transform of scattered control colours that a 3D colour mapping owns.
// This form holds no control colours yet: the transform, its mesh construction, evaluation
// and data files arrive with the baking of mappings from control colours. Mappings read from
// stores or baked through a mesh never use it.
#pragma once

class VekZColor3DTransForm {
 public:
  VekZColor3DTransForm() = default;
  VekZColor3DTransForm(const VekZColor3DTransForm&) = delete;
  VekZColor3DTransForm& operator=(const VekZColor3DTransForm&) = delete;
};
