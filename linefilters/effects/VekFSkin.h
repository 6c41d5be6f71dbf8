// VekFSkin: skin smoothing for portraits, on 48- and 64-bit lines (16-bit words on the 12-bit
// scale, B, G, R and alpha). Every pixel moves towards the skin-weighted mean colour of a disc
// whose radius follows the longer side of the whole image; texture in the disc (the summed
// left-neighbour differences) lowers the strength, which then runs through a strength curve.
// Optionally the hue, saturation and value of skin colours are shifted afterwards, weighted by
// their skin likelihood. On 64-bit lines the effect can instead be emitted as a layer: the
// smoothed colour with the effect's strength as alpha.
//
// The window holds one _VekFSkinPixel per source pixel (the skin weights, weighted channels and
// texture term are worked out once, when the line enters the window); the disc's sums are
// carried along the line through the NxN filter's difference kernel or its entry lists.
// One object serves one pass on one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekFNxN.h"
#include "VekFPixel.h"
#include "VekZBuffer.h"
#include "VekZTypes.h"

// The skin record (260 bytes, stored in filter layers; little-endian).
struct _VekFSkinParam {
  int32_t radius;            // disc radius in 1/16384 of the whole image's longer side
  int32_t tone;              // > 0 more saturation, less value for skin; < 0 the opposite
  int32_t hue_shift;         // added to the 8-bit hue, modulo 256
  int32_t smoothing;         // 0 .. 50: texture penalty factor (50 - smoothing) and strength curve
  uint8_t sparse_rows;       // leave every second kernel row out from sparse_from_size on
  uint8_t reserved1[3];
  int32_t sparse_from_size;
  int32_t max_size;          // largest kernel size, 3 .. 63
  uint8_t layer_output;      // 64-bit lines: the effect as colour plus alpha
  uint8_t reserved2[231];
};
static_assert(sizeof(_VekFSkinParam) == 260, "the skin record is 260 bytes");
static_assert(offsetof(_VekFSkinParam, sparse_from_size) == 20 && offsetof(_VekFSkinParam, layer_output) == 28,
              "the skin record's stored layout");

// One window pixel (18 bytes).
#pragma pack(push, 1)
struct _VekFSkinPixel {
  uint16_t blue, green, red, alpha;
  uint16_t blue_w, green_w, red_w;  // channel x smooth_weight >> 8
  uint16_t activity;                // |difference| to the left neighbour, summed over B, G, R
  uint8_t smooth_weight;            // skin weight of the mean
  uint8_t tone_weight;              // skin weight of the colour adjustment
};
#pragma pack(pop)
static_assert(sizeof(_VekFSkinPixel) == 18, "a skin window pixel is 18 bytes");

class VekFSkin : public VekFNxN {
 public:
  static constexpr int32_t kParamBytes = 260;

  VekFSkin();
  ~VekFSkin() override;

  using VekFBuffer::GetLine;
  using VekFBuffer::Open;

  // scan 0, param_bytes 260; the colour tables and the 1.8 gamma. 0.
  int16_t Init(_VekFInfo* info) override;
  int16_t MakeDefaultParam(void* param) override;
  // -30001 for a depth other than 48 or 64, -10003 without memory for a source line, else the
  // window's status. A null record is the default one.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // One output line in the source depth: 0, or the window's status (nothing written then).
  int16_t GetLine(void* context, void* dst) override;
  int16_t Close() override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  // The kernel's reach for this source and record: {-half, -half, half + 1, half + 1}.
  _VEKZRECT GetFilterEffectPixelArea(const _VekFImageInfo* src, const void* param) override;

  // The curves: hue table[i] = (shift + i) & 255; the value curve from c through c + k at k to
  // c + 255, bent by b / 50 + 1 (k = a + c in 0 .. 255); the saturation curve is (a, b, b).
  static void MakeUpTblH(int32_t* table, int32_t shift);
  // The arguments are taken in 64 bits: records are stored values, and their products with
  // the curve factors do not fit 32 bits for every record.
  static void MakeUpTblS(int32_t* table, int64_t a, int64_t b);
  static void MakeUpTblV(int32_t* table, int64_t a, int64_t b, int64_t c);

  // The kernel size Open chooses for the whole image's longer side and the record (max_size
  // limited to 3 .. 63 in *p), and the disc's radius in pixels.
  static int32_t KernelSize(int32_t longerSide, _VekFSkinParam* p, double* radius);

  // The variant GetLine runs for the last Open.
  enum Variant : int32_t {
    k48Differencial = 0,
    k48SuperHighSpeed = 1,
    k48MostHighSpeed = 2,
    k64Differencial = 3,
    k64SuperHighSpeed = 4,
  };
  Variant CurrentVariant() const;

  // Read by tests: the tables and the disc of the last Open.
  _VekFSkinParam m_SkinParam{};
  int32_t m_TblH[256] = {};
  int32_t m_TblS[256] = {};
  int32_t m_TblV[256] = {};
  int32_t m_TblStrength[256] = {};
  uint8_t m_AdjustColour = 0;
  const _VekFNxNParam& KernelParam() const { return m_Param; }

 protected:
  static int16_t VekFSkinGetLineFunc(void* filter, void* line);

  void Filtering48Differencial(unsigned char** rows, void* dst);
  void Filtering48SuperHighSpeed(unsigned char** rows, void* dst);
  void Filtering48MostHighSpeed(unsigned char** rows, void* dst);
  void Filtering64Differencial(unsigned char** rows, void* dst);
  void Filtering64SuperHighSpeed(unsigned char** rows, void* dst);

  _VekFImageInfo m_SrcInfo{};
  VekFGetLineFunc m_SrcFunc = nullptr;
  void* m_Context = nullptr;
  VekFPixel48to24 m_Gamma;
  VekZBuffer<_VEKZPIXEL64> m_Line;

 private:
  template <int Sums, bool Fast, bool Wide>
  void FilterLine(unsigned char** rows, uint16_t* out);
};
