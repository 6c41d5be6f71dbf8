/*
 * Turns the 48- or 64-bit lines of its source into 32-, 48- or 64-bit output pixels, with a colour
 * profile's after conversion in between when one is set. OpenSequentialRead sizes the line buffer,
 * hands the rate and maxima to the profile and decides which shortcuts the source allows; GetLine
 * then picks a route for each line, and CloseSequentialRead drops the pointers borrowed from the
 * source. The shortcuts fold the conversions into byte tables, built at the first line that needs
 * them and kept until their inputs change or a new read opens. Routes that bypass the base's
 * GetLine must advance m_LineAddress themselves, and only after the source has delivered the line.
 */
#include "VekEImageServerFilterBackEnd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekEByteMappedLineSource.h"
#include "VekEISThread.h"
#include "VekEImageBasicFunctions.h"
#include "VekZCacheManKey.h"
#include "VekZColorNonlinear.h"
#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"

namespace {

// Folds a whole key into another, its high word first.
void BackEndFoldKey(VekZCacheManKey* into, const VekZCacheManKey& value) {
  into->SetINT32(static_cast<int32_t>(static_cast<uint32_t>(value.m_Key >> 32)));
  into->SetINT32(static_cast<int32_t>(static_cast<uint32_t>(value.m_Key)));
}

// Rounds halves up and clamps to 16 bits: 254.5 gives 255, -3 gives 0 and 70000 gives 65535. The
// negated test also sends NaN to 0, so the cast never sees a value outside the range.
uint16_t BackEndRound(double t) {
  const double r = std::floor(t + 0.5);
  if (!(r > 0)) return 0;
  if (r > 65535) return 65535;
  return static_cast<uint16_t>(r);
}

}  // namespace

VekEImageServerFilterBackEnd::VekEImageServerFilterBackEnd() {
  m_PixelFormat = VekEImageTypeDefine::PF_32;
  m_PixelMaxValue = _VEKZPIXEL64{255, 255, 255, 255};
}

VekEImageServerFilterBackEnd::~VekEImageServerFilterBackEnd() {
  // A read left open may have given the stage's worker the line buffer to fill.
  if (m_pTrader != nullptr) m_pTrader->EndTrading();
  m_pTrader = nullptr;
}

// Lies in the 3000 to 5999 range that Cast accepts, and is also folded into this stage's cache
// key.
int32_t VekEImageServerFilterBackEnd::GetObjectType() const { return 3020; }

// A refused format leaves the current one standing. The output maximum is not touched: after the
// constructor it stays 255 per channel even when a wider format is chosen.
int16_t VekEImageServerFilterBackEnd::SetPixelFormat(VekEImageTypeDefine::_PIXEL_FORMAT format) {
  if (format != VekEImageTypeDefine::PF_32 && format != VekEImageTypeDefine::PF_48 &&
      format != VekEImageTypeDefine::PF_64) {
    return -1;
  }
  m_PixelFormat = format;
  return 0;
}

// Accepts 1 (off) or 16. GetLine reads the rate directly, but the profile receives it in
// OpenSequentialRead, so set it before the open.
int16_t VekEImageServerFilterBackEnd::SetOverSamplingRate(int32_t rate) {
  if (rate != 1 && rate != 16) return -1;
  m_OverSamplingRate = rate;
  return 0;
}

// The switch reaches the profile at the next OpenSequentialRead, which drops the profile's tables
// when the value differs.
int16_t VekEImageServerFilterBackEnd::SetFinalDitherEnable(uint8_t flag) {
  m_bFinalDither = flag;
  return 0;
}

// Returns -1 without a source, for a source that is neither 48- nor 64-bit, for an empty rectangle
// or when the line buffer cannot be had; otherwise the status of the base's open.
int16_t VekEImageServerFilterBackEnd::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_48 && format != VekEImageTypeDefine::PF_64) return -1;
  m_ReadRect = CalcDefaultRect(rect, 0);
  if (VekZRect::Width(m_ReadRect) <= 0) return -1;
  if (!AllocLineBuffer(static_cast<int32_t>(VekZRect::Width(m_ReadRect)))) return -1;
  // A thread stage as the source fills buffers of the line buffer's size and trades them for it.
  m_pTrader = nullptr;
  m_pTradedLine = nullptr;
  // The layout must be requested before the open, and SettleTradedSource withdraws it afterwards
  // even when the open failed, so the two calls stay paired around it. The whole line buffer
  // counts as one row, with the line starting at byte 0.
  VekEISThread* trader = s_bTradeLines ? LayOutTradedSource(m_LineBuffer.GetCount(), 0) : nullptr;
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
  m_pTrader = SettleTradedSource(trader, st, src->GetPixelBytes());
  if (st != 0) {
    m_LineBuffer.DeleteFunc();
    return st;
  }
  // Trading starts with this server's own buffer. After the first trade m_pTradedLine points to
  // whichever buffer holds the latest line, so m_LineBuffer's pointer no longer tells where that
  // line is.
  m_pTradedLine = m_LineBuffer.GetPtr();
  m_pPairFront = nullptr;
  m_PairTable.built = false;
  // PrepareAfterBytes recognises the profile's tables by address, not by content. Clearing the
  // flag at each open forces a rebuild, since tables refilled at the same address would otherwise
  // go unnoticed.
  m_bAfterBytesBuilt = false;
  m_bAfterBytesUsed = false;
  m_bMappedBySource = false;
  m_pByteSource = nullptr;
  // The mapped line is written straight to the caller's destination, without the base's placement
  // of a clipped line, so the read rectangle must lie wholly in the source.
  if (s_bAfterBytesFromSource && m_pTrader == nullptr && ReadLiesInSource() && format == VekEImageTypeDefine::PF_48) {
    auto* mapped = dynamic_cast<VekEByteMappedLineSource*>(GetSrc());
    if (mapped != nullptr && mapped->MapsLinesToBytes()) m_pByteSource = mapped;
  }
  if (s_bPairTable && m_pTrader == nullptr) {
    // Only the front end itself: a derived server may convert its lines otherwise.
    auto* front = dynamic_cast<VekEImageServerFilterFrontEnd*>(GetSrc());
    if (front != nullptr && typeid(*front) == typeid(VekEImageServerFilterFrontEnd)) {
      // Set before the question is asked, because PairTableApplies answers false while the pointer
      // is null; withdrawn again when the other conditions fail.
      m_pPairFront = front;
      if (!PairTableApplies()) m_pPairFront = nullptr;
    }
  }
  if (m_pProfile != nullptr) {
    // The blue maximum alone sets the profile's input scale for the three channels; a source
    // maximum set on this server takes precedence over the source's own.
    const int32_t x = m_bPixelMaxValueSrc ? m_PixelMaxValueSrc.b : src->GetPixelMaxValue().b;
    const int32_t m = m_PixelMaxValue.b;
    m_pProfile->SetPointxMax(static_cast<double>(x));
    // The over-sampled tables are built for the rate, maximum and dither switch: a change of
    // any of them drops the tables an earlier open built.
    const int32_t rate = m_OverSamplingRate == 16 ? 16 : 1;
    // Without over-sampling the profile gets -1, so changing the output maximum from 255 to 65535
    // at rate 1 keeps its tables, while the same change at rate 16 drops them.
    // GetPixelMaxValueSrcConverted also relies on the sign.
    const int32_t maximum = rate == 16 ? m : -1;
    // The comparison needs the values of the earlier open, so it has to come before the
    // assignments below.
    if (m_pProfile->m_OverSamplingRate != rate || m_pProfile->m_PixelMaxValue != maximum ||
        m_pProfile->m_FinalDitherEnable != m_bFinalDither)
      m_pProfile->DisposeCache();
    m_pProfile->m_OverSamplingRate = rate;
    m_pProfile->m_PixelMaxValue = maximum;
    m_pProfile->m_FinalDitherEnable = m_bFinalDither;
  }
  return 0;
}

// Tries the routes from the most specialised to the general one: over-sampled 48-bit in place, the
// pair table, bytes mapped by the source, then the line buffer with separate steps. A null dst
// still consumes a line but converts nothing.
int16_t VekEImageServerFilterBackEnd::GetLine(void* dst) {
  if (VekZRect::IsEmpty(m_ReadRect) || m_LineBuffer.GetPtr() == nullptr) return -1;
  // Taken before the line is fetched, because fetching advances the address; the profile needs the
  // position of the line being converted, together with its left column x0.
  const int32_t y = GetLineAddress();
  const VekEImageServer* src = GetSrc();
  const int32_t s = src != nullptr ? src->GetPixelFormat() : 0;
  const int32_t o = m_PixelFormat;
  const int32_t w = static_cast<int32_t>(VekZRect::Width(m_ReadRect));
  const int32_t x0 = m_ReadRect.left;

  // Source and output share the 48-bit layout here, so the line is read into dst and converted
  // there without the line buffer.
  if (m_pProfile != nullptr && m_OverSamplingRate > 1 && s == VekEImageTypeDefine::PF_48 &&
      o == VekEImageTypeDefine::PF_48) {
    // The profile scales to the over-sampled maximum and dithers by itself.
    const int16_t st = VekEImageServerFilter::GetLine(dst);
    if (st != 0 || dst == nullptr) return st;
    _VEKZPIXEL48* p = static_cast<_VEKZPIXEL48*>(dst);
    return m_pProfile->ConvertAfterInternal(p, w, p->b, m_pProfile->m_AfterMatrixEnable, y, x0);
  }

  // Rows outside the source rectangle go to the general route, where the base leaves them
  // unfilled. The conditions are asked again for each line because a profile or another format may
  // have been set since the open.
  if (dst != nullptr && m_pPairFront != nullptr && m_LineAddress >= m_SrcRect.top && m_LineAddress < m_SrcRect.bottom &&
      PairTableApplies())
    return GetLineThroughPairTable(dst);

  m_bMappedBySource = false;
  if (dst != nullptr && m_pByteSource != nullptr && m_pProfile != nullptr && s == VekEImageTypeDefine::PF_48 &&
      o == VekEImageTypeDefine::PF_32 && s_bAfterToBytes && m_LineAddress >= m_SrcRect.top &&
      m_LineAddress < m_SrcRect.bottom) {
    _VEKZPIXEL64 from = m_bPixelMaxValueSrc ? m_PixelMaxValueSrc : src->GetPixelMaxValue();
    if (m_OverSamplingRate > 1) from = m_PixelMaxValue;
    VekZByteChannelTables tables;
    // Nothing has been read yet when the tables cannot be had, so falling through to the general
    // route loses no line.
    if (PrepareAfterBytes(from, m_PixelMaxValue, &tables)) {
      const int16_t st = m_pByteSource->GetLineMappedToBytes(dst, tables);
      if (st != 0) return st;
      // The source delivered this line without the base's GetLine, so the address is advanced
      // here; after a failure it stays where it was.
      ++m_LineAddress;
      m_bAfterBytesUsed = true;
      m_bMappedBySource = true;
      return 0;
    }
  }

  unsigned char* line = m_LineBuffer.GetPtr();
  int16_t st = 0;
  if (m_pTrader != nullptr) {
    st = GetLineTradedFromSrc(m_pTrader, &m_pTradedLine);
    // Must be read after the trade, which puts another buffer in m_pTradedLine.
    line = m_pTradedLine;
  } else {
    st = VekEImageServerFilter::GetLine(line);
  }
  if (st != 0) return st;
  if (dst == nullptr) return 0;
  const _VEKZPIXEL64 to = m_PixelMaxValue;
  _VEKZPIXEL64 from = m_bPixelMaxValueSrc ? m_PixelMaxValueSrc : src->GetPixelMaxValue();
  if (m_pProfile != nullptr) {
    // Over-sampled values already stand on the output's scale, so the format change gets equal
    // maxima and does not scale them a second time.
    if (m_OverSamplingRate > 1) from = to;
    m_bAfterBytesUsed = false;
    // A false answer leaves both the line and dst untouched, so the full conversion below can
    // still start from the same data.
    if (s == VekEImageTypeDefine::PF_48 && o == VekEImageTypeDefine::PF_32 && s_bAfterToBytes &&
        ConvertAfterToBytes(line, dst, w, from, to)) {
      m_bAfterBytesUsed = true;
      return 0;
    }
    // The profile converts in place: the line buffer holds the converted values in the source's
    // format, and the switches below read them from there.
    if (s == VekEImageTypeDefine::PF_48) {
      _VEKZPIXEL48* p = reinterpret_cast<_VEKZPIXEL48*>(line);
      st = m_pProfile->ConvertAfterInternal(p, w, p->b, m_pProfile->m_AfterMatrixEnable, y, x0);
    } else {
      _VEKZPIXEL64* p = reinterpret_cast<_VEKZPIXEL64*>(line);
      st = m_pProfile->ConvertAfterInternal(p, w, p->b, m_pProfile->m_AfterMatrixEnable, y, x0);
    }
    if (st != 0) return st;
  }
  const _VEKZPIXEL48* l48 = reinterpret_cast<const _VEKZPIXEL48*>(line);
  const _VEKZPIXEL64* l64 = reinterpret_cast<const _VEKZPIXEL64*>(line);
  if (s == VekEImageTypeDefine::PF_48) {
    switch (o) {
      case VekEImageTypeDefine::PF_32:
        VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(l48, static_cast<_VEKZPIXEL32*>(dst), w, from, to);
        return 0;
      case VekEImageTypeDefine::PF_48:
        VekEImageBasicFunctions::ConvertPixelFormat(l48, static_cast<_VEKZPIXEL48*>(dst), w, from, to);
        return 0;
      case VekEImageTypeDefine::PF_64:
        VekEImageBasicFunctions::ConvertPixelFormat(l48, static_cast<_VEKZPIXEL64*>(dst), w, from, to);
        return 0;
      default:
        return -1;
    }
  }
  if (s == VekEImageTypeDefine::PF_64) {
    switch (o) {
      case VekEImageTypeDefine::PF_32:
        VekEImageBasicFunctions::ConvertPixelFormat(l64, static_cast<_VEKZPIXEL32*>(dst), w, from, to);
        return 0;
      case VekEImageTypeDefine::PF_64:
        VekEImageBasicFunctions::ConvertPixelFormat(l64, static_cast<_VEKZPIXEL64*>(dst), w, from, to);
        return 0;
      // A 64-bit source has no 48-bit output. The refusal comes after the line was fetched, so the
      // line address has already moved on.
      default:
        return -1;
    }
  }
  return -1;
}

// Replaces the profile's lookup and the change to 32 bits by one byte lookup per channel. Returns
// false, with dst unwritten, when PrepareAfterBytes cannot supply the tables.
bool VekEImageServerFilterBackEnd::ConvertAfterToBytes(const unsigned char* line, void* dst, int32_t w,
                                                       const _VEKZPIXEL64& from, const _VEKZPIXEL64& to) {
  VekZByteChannelTables tables;
  if (!PrepareAfterBytes(from, to, &tables)) return false;
  const uint8_t* tb = tables.b;
  const uint8_t* tg = tables.g;
  const uint8_t* tr = tables.r;
  const uint32_t t = tables.last;
  const uint16_t* p = reinterpret_cast<const uint16_t*>(line);
  unsigned char* out = static_cast<unsigned char*>(dst);
  const uint32_t alpha = uint32_t{tables.alpha} << 24;
  for (int32_t i = 0; i < w; ++i, p += 3, out += 4) {
    // Values past the table's end use its last entry: with 4096 entries, 5000 reads entry 4095.
    const uint32_t b = std::min<uint32_t>(p[0], t), g = std::min<uint32_t>(p[1], t), r = std::min<uint32_t>(p[2], t);
    // Blue 0x10, green 0x20, red 0x30 and alpha 0xFF make 0xFF302010, stored as the bytes 10 20 30
    // FF. The memcpy asks no alignment of dst.
    const uint32_t pixel = uint32_t{tb[b]} | uint32_t{tg[g]} << 8 | uint32_t{tr[r]} << 16 | alpha;
    std::memcpy(out, &pixel, 4);
  }
  return true;
}

// Runs each entry of the profile's three 16-bit tables through the 48- to 32-bit format change, so
// that one lookup does both steps. On true, out points into m_AfterByteTables and holds until the
// next rebuild; on false it is not written.
bool VekEImageServerFilterBackEnd::PrepareAfterBytes(const _VEKZPIXEL64& from, const _VEKZPIXEL64& to,
                                                     VekZByteChannelTables* out) {
  const VekZColorProfile* profile = m_pProfile;
  // The pixels are written as words of blue, green, red and alpha from the low byte up.
  if constexpr (std::endian::native != std::endian::little) return false;
  // The after conversion's lookup run alone, over whole tables (ConvertAfterInternal).
  if (profile == nullptr || profile->m_OverSamplingRate != 1 || profile->m_AfterMatrixEnable != 0 ||
      profile->m_ColorLimitLuminanceFact >= 0 || !VekZColorProfile::s_bAfterLookupRun.load(std::memory_order_relaxed) ||
      !profile->IsAfterCacheValid() || !profile->m_AfterTablesWhole.load(std::memory_order_acquire))
    return false;
  const int32_t entries = profile->m_AfterTable[0].GetCount();
  // One index limit serves the three channels, so their tables must have the same length.
  if (entries <= 0 || profile->m_AfterTable[1].GetCount() != entries || profile->m_AfterTable[2].GetCount() != entries)
    return false;
  const uint16_t* tables[3] = {profile->m_AfterTable[0].GetPtr(), profile->m_AfterTable[1].GetPtr(),
                               profile->m_AfterTable[2].GetPtr()};
  if (tables[0] == nullptr || tables[1] == nullptr || tables[2] == nullptr) return false;
  const auto equal = [](const _VEKZPIXEL64& x, const _VEKZPIXEL64& y) {
    return x.b == y.b && x.g == y.g && x.r == y.r && x.a == y.a;
  };
  // Checked for each line, so it compares just the size, the addresses and the two maxima; a
  // maximum changed during a read leads to a rebuild.
  const bool same = m_bAfterBytesBuilt && static_cast<int32_t>(m_AfterBytes.size()) == entries &&
                    std::equal(tables, tables + 3, m_AfterBytesTables) && equal(m_AfterBytesFrom, from) &&
                    equal(m_AfterBytesTo, to);
  if (!same) {
    // Each entry's three values as one 48-bit pixel, converted as the lines are.
    std::vector<_VEKZPIXEL48> values;
    try {
      values.resize(static_cast<size_t>(entries));
      m_AfterBytes.resize(static_cast<size_t>(entries));
    } catch (const std::exception&) {
      // With the flag cleared the next line tries again, while the current one takes the longer
      // route.
      m_bAfterBytesBuilt = false;
      m_AfterBytes.clear();
      return false;
    }
    for (int32_t i = 0; i < entries; ++i) values[i] = _VEKZPIXEL48{tables[0][i], tables[1][i], tables[2][i]};
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(values.data(), m_AfterBytes.data(), entries, from, to);
    std::copy(tables, tables + 3, m_AfterBytesTables);
    m_AfterBytesFrom = from;
    m_AfterBytesTo = to;
    m_bAfterBytesBuilt = true;
  }
  const uint32_t t = static_cast<uint32_t>(entries - 1);
  // The bytes are regrouped by channel, one after the other: with 4096 entries blue starts at 0,
  // green at 4096 and red at 8192.
  if (m_AfterByteTables.size() != 3 * static_cast<size_t>(entries) || !same) {
    try {
      m_AfterByteTables.resize(3 * static_cast<size_t>(entries));
    } catch (const std::exception&) {
      m_bAfterBytesBuilt = false;
      m_AfterByteTables.clear();
      return false;
    }
    for (int32_t i = 0; i < entries; ++i) {
      m_AfterByteTables[i] = m_AfterBytes[i].b;
      m_AfterByteTables[entries + i] = m_AfterBytes[i].g;
      m_AfterByteTables[2 * size_t(entries) + i] = m_AfterBytes[i].r;
    }
  }
  out->b = m_AfterByteTables.data();
  out->g = out->b + entries;
  out->r = out->g + entries;
  out->last = t;
  // The 48-bit values carry no alpha of their own, so the first entry's alpha serves the whole
  // line. It exists because an empty table was refused above.
  out->alpha = m_AfterBytes[0].a;
  return true;
}

// The table covers just the two format changes, so a profile rules it out. Input and output must
// both be 32-bit because the source line is fetched into dst and rewritten in place.
bool VekEImageServerFilterBackEnd::PairTableApplies() const {
  return m_pPairFront != nullptr && m_pProfile == nullptr && m_PixelFormat == VekEImageTypeDefine::PF_32 &&
         m_pPairFront->ReadsPlain32BitLines() && ReadLiesInSource();
}

// Fetches the line the front end would read, skips the front end's own conversion and replaces
// each byte through a 256-entry table per channel. A failed fetch returns its status and leaves
// the line address alone.
int16_t VekEImageServerFilterBackEnd::GetLineThroughPairTable(void* dst) {
  const int16_t st = m_pPairFront->GetSourceLine(dst);
  if (st != 0) return st;
  ++m_LineAddress;
  // The input and output maxima of the front end's conversion, then those of this server's. They
  // are the table's key; the third differs from the second when a source maximum was set here.
  const std::array<_VEKZPIXEL64, 4> maxima = {m_pPairFront->GetPixelMaxValueSrc(), m_pPairFront->GetPixelMaxValue(),
                                              m_bPixelMaxValueSrc ? m_PixelMaxValueSrc : m_pPairFront->GetPixelMaxValue(),
                                              m_PixelMaxValue};
  PairTable& t = m_PairTable;
  if (!t.built || std::memcmp(maxima.data(), t.maxima.data(), sizeof(maxima)) != 0) {
    // Every 8-bit value of each channel through the front end's conversion and this server's,
    // as a line of each would go.
    _VEKZPIXEL32 in[256];
    _VEKZPIXEL48 mid[256];
    _VEKZPIXEL32 out[256];
    for (uint32_t v = 0; v < 256; ++v) {
      const uint8_t b = static_cast<uint8_t>(v);
      // The same value in each channel lets one pass over 256 pixels yield the curves of blue,
      // green and red together, even where their maxima differ.
      in[v] = _VEKZPIXEL32{b, b, b, b};
    }
    VekEImageBasicFunctions::ConvertPixelFormat(in, mid, 256, maxima[0], maxima[1]);
    VekEImageBasicFunctions::ConvertPixelFormatWithoutLimit(mid, out, 256, maxima[2], maxima[3]);
    t.identity = true;
    for (uint32_t v = 0; v < 256; ++v) {
      t.b[v] = out[v].b;
      t.g[v] = out[v].g;
      t.r[v] = out[v].r;
      // Judged on the real results, so a single value that rounds differently, such as 100 coming
      // back as 99, clears it and the full lookup is used.
      t.identity = t.identity && out[v].b == v && out[v].g == v && out[v].r == v;
    }
    // The 48-bit step in the middle drops the source's alpha, so one value stands for all pixels.
    t.alpha = out[0].a;
    t.maxima = maxima;
    t.built = true;
  }
  const int32_t w = static_cast<int32_t>(VekZRect::Width(m_ReadRect));
  unsigned char* p = static_cast<unsigned char*>(dst);
  // Alpha is the top byte of the word only in little-endian order: 0x00332211 with alpha 0xFF
  // becomes 0xFF332211.
  if (t.identity && std::endian::native == std::endian::little) {
    // Blue, green and red stand; alpha, the fourth byte of each pixel, is replaced.
    const uint32_t alpha = uint32_t{t.alpha} << 24;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi32(0x00FFFFFF), alphas = _mm_set1_epi32(static_cast<int32_t>(alpha));
    // Four pixels a step, with unaligned access because dst may start anywhere. For a width of 10
    // this covers pixels 0 to 7 and the loop below does 8 and 9; without SSE2 that loop does them
    // all.
    for (; i + 4 <= w; i += 4) {
      __m128i* at = reinterpret_cast<__m128i*>(p + 4 * i);
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), alphas));
    }
#endif
    for (; i < w; ++i) {
      uint32_t word;
      std::memcpy(&word, p + 4 * i, 4);
      word = (word & 0x00FFFFFFu) | alpha;
      std::memcpy(p + 4 * i, &word, 4);
    }
    return 0;
  }
  _VEKZPIXEL32* q = static_cast<_VEKZPIXEL32*>(dst);
  // Each new pixel is built from the old bytes before it is stored, so the line can be rewritten
  // in place.
  for (int32_t i = 0; i < w; ++i) q[i] = _VEKZPIXEL32{t.b[q[i].b], t.g[q[i].g], t.r[q[i].r], t.alpha};
  return 0;
}

int16_t VekEImageServerFilterBackEnd::CloseSequentialRead() {
  // The stage's buffers, among them the line buffer traded in, go before the line buffer does.
  if (m_pTrader != nullptr) m_pTrader->EndTrading();
  m_pTrader = nullptr;
  m_pTradedLine = nullptr;
  // The source may be exchanged once the read is closed, so no pointer into it is kept beyond this
  // call.
  m_pPairFront = nullptr;
  m_pByteSource = nullptr;
  return VekEImageServerFilterFrontEnd::CloseSequentialRead();
}

// The factor multiplies the gamma already set, so calls with 2 and then 1.5 leave three times the
// first gamma. The curves, in contrast, replace those of an earlier call, and null or a count of 0
// resets them.
int16_t VekEImageServerFilterBackEnd::SetAdditionalConvert(double factor, const VekZColorNonlinear* const* curves,
                                                           int32_t count) {
  // Creating a profile also changes the route of later lines: the pair table no longer applies.
  if (m_pProfile == nullptr) {
    m_pProfile = new (std::nothrow) VekZColorProfile();
    if (m_pProfile == nullptr) return -1;
  }
  m_pProfile->SetGamma(m_pProfile->m_Gamma * factor);
  if (curves == nullptr || count <= 0) {
    m_pProfile->ResetAfterNonLinear1();
  } else if (count == 1) {
    m_pProfile->SetAfterNonLinear1(curves[0]);
  } else {
    VekZColorNonlinear product(*curves[count - 1]);
    // Multiplies from the last curve down to the first: three curves give (c2 * c1) * c0. Each
    // pointer is dereferenced, so none may be null.
    for (int32_t i = count - 2; i >= 0; --i) product = product * *curves[i];
    m_pProfile->SetAfterNonLinear1(&product);
  }
  return 0;
}

// Sends the source's maximum pixel through the profile and the format change to find the output
// value it ends up as. The profile's rate and scale are those of the last open; without a source
// the input is zero.
_VEKZPIXEL64 VekEImageServerFilterBackEnd::GetPixelMaxValueSrcConverted() const {
  const VekEImageServer* src = GetSrc();
  const _VEKZPIXEL64 s = src != nullptr ? src->GetPixelMaxValue() : _VEKZPIXEL64{0, 0, 0, 0};
  _VEKZPIXEL64 p = s;
  _VEKZPIXEL64 from = m_bPixelMaxValueSrc ? m_PixelMaxValueSrc : s;
  if (m_pProfile != nullptr) {
    // Brings the profile's result to the over-sampled maximum: with 255 over an m_PointxMax of
    // 4095, a converted 4095 becomes 255. The -1 stored at rate 1 selects a factor of 1.
    const double g = m_pProfile->m_PixelMaxValue > 0 ? m_pProfile->m_PixelMaxValue / m_pProfile->m_PointxMax : 1.0;
    const _VEKZMATRIX3 m = m_pProfile->GetAfterMatrix();
    const double in[3] = {static_cast<double>(s.b), static_cast<double>(s.g), static_cast<double>(s.r)};
    const _VEKZVECTOR3* cols[3] = {&m.v[0], &m.v[1], &m.v[2]};
    _VEKZVECTOR3 v{0, 0, 0};
    // The matrix is held by columns, so v[0] weights blue, v[1] green and v[2] red in each sum.
    v.x = cols[0]->x * in[0] + cols[1]->x * in[1] + cols[2]->x * in[2];
    v.y = cols[0]->y * in[0] + cols[1]->y * in[1] + cols[2]->y * in[2];
    v.z = cols[0]->z * in[0] + cols[1]->z * in[1] + cols[2]->z * in[2];
    const _VEKZVECTOR3 c = m_pProfile->ConvertAfterGammaToneNonLinear1(v);
    // Alpha bypasses the profile and is changed only by the format conversion below.
    p = _VEKZPIXEL64{BackEndRound(g * c.x), BackEndRound(g * c.y), BackEndRound(g * c.z), s.a};
    if (m_pProfile->m_OverSamplingRate >= 2) from = m_PixelMaxValue;
  }
  _VEKZPIXEL64 out{0, 0, 0, 0};
  VekEImageBasicFunctions::ConvertPixelFormat(&p, &out, 1, from, m_PixelMaxValue);
  return out;
}

// Extends the source's key by this stage's own, made of the object type and the profile's key. A
// failed status, a null key or a zero key is passed on with nothing folded.
int16_t VekEImageServerFilterBackEnd::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                     VekZRect* rect) const {
  const VekEImageServer* src = GetSrc();
  if (src == nullptr) return -1;
  const int16_t st = src->GetCacheManKey(key, rectKey, rect);
  if (st != 0 || key == nullptr || key->IsZero()) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  if (m_pProfile != nullptr) BackEndFoldKey(&own, m_pProfile->GetCacheManKey(0));
  BackEndFoldKey(key, own);
  // The rectangle stays as the source gave it, since a line is made from the source line at the
  // same place and needs no margin.
  if (rectKey != nullptr && !rectKey->IsZero() && rect != nullptr && !rect->IsEmpty()) BackEndFoldKey(rectKey, own);
  return 0;
}
