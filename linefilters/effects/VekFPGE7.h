// VekFPGE7: adjusts saturation and brightness of seven colour ranges, each with its own
// strength (0 off, 255 full), through the hue, saturation and value equaliser. Each range has
// a built-in configuration that a configuration file named in the record can replace. Works
// on 32-, 48- and 64-bit lines pixel by pixel (48- and 64-bit at 8-bit precision), so callers
// may filter in place. The equaliser builds up over the ranges of one Open: make a new filter
// for every pass. One object serves one pass on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VekFBase.h"
#include "VekFPGE7ParamClass.h"
#include "VekFPixel.h"
#include "VekZPGEqualizer.h"

namespace vekfpge7 {
class LaneTables;
}

class VekFPGE7 : public VekFBase {
 public:
  static constexpr int32_t kParamBytes = 2062;
  static constexpr int32_t kRanges = 7;

  VekFPGE7();
  ~VekFPGE7() override;

  // scan 0, param_bytes 2062; the colour tables. 0.
  int16_t Init(_VekFInfo* info) override;
  // -30002.
  int16_t Scan(const _VekFImageInfo* src, VekFGetLineFunc func, void* context, void* param, int32_t option) override;
  // Strengths 255, 0, 0, 255, 255, 255, 255; no paths. 0.
  int16_t MakeDefaultParam(void* param) override;
  // Configures the equaliser range by range (a file, else the built-in configuration): 0 or
  // -30001. A path without a NUL in its 256 bytes counts as empty.
  int16_t Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) override;
  // Keeps the two converters (not owned) for 48- and 64-bit lines, then Open.
  int16_t OpenNMY(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
                  const VekFPixel24to48* in, const VekFPixel48to24* out);
  // The source line straight into dst, then filtered in place: 0 or the callback's status.
  int16_t GetLine(void* context, void* dst) override;
  // Not effective, converters forgotten. 0.
  int16_t Close() override;
  int16_t End() override;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  uint8_t IsPixelConvert() override { return 1; }
  int16_t PixelConvert(void* pixels, int32_t count) override;

  int16_t FilteringLine(void* pixels, int32_t count);
  // 32-bit pixels through the equaliser with a mask line or null (when effective). 0.
  int16_t FilteringLineInRange(_VEKZPIXEL32* pixels, int32_t count, const _VEKZPIXEL32* mask);

  static bool IsEffective(const _VekFPGE7Param& p);
  static void MakeNoEffectParam(_VekFPGE7Param* p);
  // Range r's built-in configuration applied to an equaliser with a strength.
  static void ApplyBuiltIn(VekZPGEqualizer* equalizer, int32_t range, uint16_t strength);

  // A filter gives its colour table back when it is done with it (Open, Close, destruction);
  // the last one given back is kept for the next filter that needs one. This unmaps it.
  static void ReleaseSpareTable();

  bool GetEffective() const { return m_bEffective != 0; }
  const VekZPGEqualizer& GetEqualizer() const { return m_Equalizer; }

 protected:
  _VekFPGE7Param m_Param;
  _VekFImageInfo m_Info;
  VekFGetLineFunc m_pGetSrcLine = nullptr;
  VekZPGEqualizer m_Equalizer;
  uint8_t m_bEffective = 0;
  const VekFPixel24to48* m_pIn = nullptr;
  const VekFPixel48to24* m_pOut = nullptr;

  // The sixteen-pixel form of 48- and 64-bit lines (VekFPGE7Lanes.h), used where the
  // processor has it: its tables are built at the first wide line after Open and dropped with
  // the configuration (Open, Close, End). m_LanesLimit 0 keeps the filter on the colour table.
  uint8_t m_LanesLimit = 1;
  std::unique_ptr<vekfpge7::LaneTables> m_Lanes;
  bool m_LanesRefused = false;
  // The tables for the present configuration and converters, or null (not to be had).
  const vekfpge7::LaneTables* Lanes();
  void ForgetLanes();

 public:
  // Whether wide lines go through the sixteen-pixel form.
  bool UsesLanes() const;

 private:
  // Results of the single-pixel conversion by colour, valid for the equaliser of the current
  // Open, indexed by the colour's bits interleaved (blue lowest), so that near colours lie
  // together: 2^24 entries taken at the first wide line, the table the last filter gave back
  // (cleared) or else fresh address space (as large pages where the system has them), and
  // given back when the filter is done with it. An entry holds the converted blue, green and
  // red in its low 24 bits and, once computed, the table's generation in its top 8 bits: each
  // filter that takes the table counts the generation on (1 to 255), so the entries of earlier
  // filters are stale without clearing 64 MB; the table is cleared only when the count wraps.
  // Null: not taken yet, or (m_CacheRefused) not to be had.
  static constexpr size_t kCacheBytes = sizeof(uint32_t) << 24;
  uint32_t* m_Cache = nullptr;
  uint32_t m_Generation = 0;
  bool m_CacheRefused = false;
  // The cache, taken when needed: null without one.
  uint32_t* Cache();
  // The packed answer (blue, green, red, generation) of the colour with these 8-bit values, from
  // its cache entry or converted and kept there (null: no cache, converted only).
  uint32_t ConvertColor(uint32_t* slot, const uint32_t down[3]) const;
  void ForgetCache();
  template <bool kTables, int32_t kWords>
  void FilterWide(uint16_t* p, int32_t count);
};
