// VekEImageServerFilterBackEnd: the converter at the end of a develop chain. It takes 16-bit
// working lines (48 or 64 bits), applies the after part of the held colour profile (with
// optional over-sampling and final dither) and scales the result to the output format (32,
// 48 or 64 bits) and its maximum (32 bits and 255 after construction).
//
// Statuses as the front end's. Threads: as the front end's.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "VekEImageServerFilterFrontEnd.h"
#include "VekZByteChannelTables.h"

class VekEByteMappedLineSource;
class VekEISThread;
class VekZColorNonlinear;

class VekEImageServerFilterBackEnd : public VekEImageServerFilterFrontEnd {
 public:
  VekEImageServerFilterBackEnd();
  ~VekEImageServerFilterBackEnd() override;

  int32_t GetObjectType() const override;
  // 32, 48 or 64: 0; anything else -1.
  int16_t SetPixelFormat(VekEImageTypeDefine::_PIXEL_FORMAT format) override;
  // -1 without a source or for a source format other than 48 and 64, for an empty rectangle
  // or no memory; the filter base's status. Writes the over-sampling and dither settings into
  // the profile.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The next source line through the profile's after part and scaled (null: pulled and
  // skipped). -1 without an open read or for a format pair it cannot convert.
  int16_t GetLine(void* dst) override;
  // Ends the lines traded with the source, then closes as the front end does.
  int16_t CloseSequentialRead() override;
  // The source's key with this server's object type and profile key folded in: 0, -1
  // without a source, or the source's status.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // ---- added slots ----
  // The source's maximum as it leaves this server. Without a profile it is taken as the
  // identity: the source's maximum scaled to the output maximum.
  virtual _VEKZPIXEL64 GetPixelMaxValueSrcConverted() const;
  // Multiplies the profile's gamma by factor (a default profile is made when none is held)
  // and sets its second after non-linear stage to the product of the curves (none: reset).
  // 0, or -1 when no profile can be made.
  virtual int16_t SetAdditionalConvert(double factor, const VekZColorNonlinear* const* curves, int32_t count);

  // ---- not virtual ----
  // 1 or 16: 0; anything else -1, nothing changes.
  int16_t SetOverSamplingRate(int32_t rate);
  int16_t SetFinalDitherEnable(uint8_t flag);

  int32_t m_OverSamplingRate = 1;
  uint8_t m_bFinalDither = 0;

  // 1: with a pipeline thread stage as the source, the line buffer is traded for the stage's
  // filled buffer instead of the line being copied out of it (the bytes are the same); 0:
  // every line is copied. Read at the open.
  static inline uint8_t s_bTradeLines = 1;
  // True while the open read trades its lines with its source.
  bool TradesLines() const { return m_pTrader != nullptr; }

  // 1: a back end giving 32-bit lines straight from a front end (no other stage between), with
  // neither holding a profile and the read wholly in the front end's source, has that source's
  // lines written into the destination and maps each 8-bit value through one table per channel
  // built from the two conversions themselves, so each value comes out as the pair makes it
  // (the same bytes; where the tables are the identity only alpha is written); 0: the front end
  // converts each line to 16 bits and this server converts it back. Read at the open.
  static inline uint8_t s_bPairTable = 1;
  // True while the open read maps its lines through the pair's tables.
  bool MapsThroughPairTable() const { return m_pPairFront != nullptr; }

  // 1: 48-bit lines to 32-bit ones through a profile whose after conversion is its three
  // tables alone (over-sampling rate 1, no matrix, no colour limit, the lookup run's form,
  // the tables whole) are mapped straight into the destination through one table of 32-bit
  // pixels for every table entry, built once a read from the two conversions themselves (each
  // entry the after tables' values as the 48 -> 32 conversion converts them), so each value
  // comes out as the pair makes it; 0: the line converted in place, then to 32 bits. The same
  // bytes. Read at each line.
  static inline uint8_t s_bAfterToBytes = 1;
  // True when the last line came through the after tables' bytes.
  bool MappedThroughAfterBytes() const { return m_bAfterBytesUsed; }

  // 1: with the after tables' bytes above, a source that maps its own lines to bytes
  // (VekEByteMappedLineSource: the reverse L*u*v* stage), the read wholly in it and no lines
  // traded, hands each line over already mapped through those tables, its 48-bit line never
  // stored nor read back here; 0: the source's 48-bit line, then the tables. The same bytes.
  // Read at the open.
  static inline uint8_t s_bAfterBytesFromSource = 1;
  // True when the last line came mapped from the source.
  bool MappedBySource() const { return m_bMappedBySource; }

 private:
  // The pair's result for every 8-bit value of blue, green and red and the alpha it writes,
  // for the four maxima it was built from (front end's source and own, this server's source
  // and own); identity when every table gives each value back.
  struct PairTable {
    std::array<uint8_t, 256> b{}, g{}, r{};
    uint8_t alpha = 0;
    bool built = false;
    bool identity = false;
    std::array<_VEKZPIXEL64, 4> maxima{};
  };
  // True when the next line can come through the pair's tables (checked at each line).
  bool PairTableApplies() const;
  // The next line through the pair's tables into dst (not null).
  int16_t GetLineThroughPairTable(void* dst);

  // The 48-bit line at line through the after tables' bytes into dst: false (nothing written)
  // where that form does not apply.
  bool ConvertAfterToBytes(const unsigned char* line, void* dst, int32_t w, const _VEKZPIXEL64& from,
                           const _VEKZPIXEL64& to);
  // The byte tables of the after conversion for the maxima from and to, made when missing:
  // false where that form does not apply.
  bool PrepareAfterBytes(const _VEKZPIXEL64& from, const _VEKZPIXEL64& to, VekZByteChannelTables* tables);
  // Every after-table entry's 32-bit pixel, for the tables and maxima it was built from; made
  // again at each open.
  std::vector<_VEKZPIXEL32> m_AfterBytes;
  std::vector<uint8_t> m_AfterByteTables;
  const uint16_t* m_AfterBytesTables[3] = {nullptr, nullptr, nullptr};
  _VEKZPIXEL64 m_AfterBytesFrom{}, m_AfterBytesTo{};
  bool m_bAfterBytesBuilt = false;
  bool m_bAfterBytesUsed = false;
  // The source that maps the open read's lines to bytes, else null.
  VekEByteMappedLineSource* m_pByteSource = nullptr;
  bool m_bMappedBySource = false;

  // The front end the open read maps its lines from, else null.
  VekEImageServerFilterFrontEnd* m_pPairFront = nullptr;
  PairTable m_PairTable;
  // The source thread stage while the read trades lines with it, else null; the buffer that
  // holds the current line then (the line buffer, or one of the stage's it was traded for).
  VekEISThread* m_pTrader = nullptr;
  unsigned char* m_pTradedLine = nullptr;
};
