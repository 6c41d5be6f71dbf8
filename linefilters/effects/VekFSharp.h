// VekFSharp: sharpens or blurs 48- and 64-bit lines with a round kernel whose radius grows with
// the longer side of the whole image, so that a preview and the full image look alike. It
// builds an NxN record from its small record (_VekFSharpParam) and runs it through VekFNxN:
// a sharpen output is (centre x p - sum of the ring) / (centre - ring size), a blur output
// (centre x p + sum of the ring) / (centre + ring size), with the NxN filter's rounding.
// One object serves one pass on one thread.
#pragma once

#include <cstdint>

#include "VekFNxN.h"
#include "VekFSharpParamClass.h"

class VekFSharp : public VekFNxN {
 public:
  static constexpr int32_t kParamBytes = 256;

  VekFSharp();
  ~VekFSharp() override;

  using VekFNxN::GetLine;
  using VekFNxN::Open;

  // scan 0, param_bytes 256; the colour tables; then VekFNxN's Init. Its status.
  int16_t Init(_VekFInfo* info) override;
  // radius 96, strength 85, sharpen, thin blur from size 7, max_size 21. 0.
  int16_t MakeDefaultParam(void* param) override;
  // Builds the kernel for the source record's image size and opens VekFNxN with it: 0,
  // -30001 for a depth other than 48 or 64, -1 when the record or a line store cannot be made.
  // strength 0 or a negative radius: the NxN filter's default pass.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // {-(N / 2), -(N / 2), N - N / 2, N - N / 2} for the kernel size Open would choose.
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;

  // The kernel size and radius for a record and source (null record: the defaults).
  static int32_t KernelSize(const _VekFSharpParam& p, const _VekFImageInfo* src, double* radius);
  // Fills an NxN record (already holding the NxN defaults) with the kernel of a record.
  static void BuildKernel(const _VekFSharpParam& p, const _VekFImageInfo* src, _VekFNxNParam* nxn);

 protected:
  _VekFSharpParam m_SharpParam;
};
