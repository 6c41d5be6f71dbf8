/*
 * Changes saturation and value by hue through an equaliser that works on 8-bit colours; 32-bit
 * lines go to it directly, 48- and 64-bit lines are brought down to 8 bits and back. Open fills
 * the equaliser range by range, from a named configuration or the built-in tables, and drops
 * results kept for earlier settings. FilteringLine takes the lane tables where they can be had,
 * else FilterWide, which remembers converted colours in a large mapped table. That table passes
 * between filter objects through one spare under a lock, and a generation number in its entries
 * saves clearing it each time.
 */
#include "VekFPGE7.h"

#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "VekFPGE7Lanes.h"
#include "VekZColor.h"

namespace vekfpge7 {

// One call of a built-in configuration: saturation or value, hue bins first..last, the two
// gains at level 15 (1.0 at level 0) and the limits at levels 0 and 15.
struct Call {
  bool value;
  int32_t first, last;
  double gain1, gain2;
  int32_t limit0, limit15;
};
struct Range {
  const Call* calls;
  int32_t count;
};

// Hue is a circle: this range runs from bin 31 on to bin 0, with an entry for each bin. Bins 0 to
// 2 also occur in kRange1, so when both ranges are built in with non-zero strengths, these bins
// are configured twice, in range order.
constexpr Call kRange0[] = {
    {false, 28, 28, 0.9, 0.9, 192, 128}, {false, 29, 29, 0.85, 0.85, 192, 112}, {false, 30, 30, 0.8, 0.8, 192, 96},
    {false, 31, 31, 0.75, 0.75, 192, 80}, {false, 0, 0, 0.7, 0.7, 192, 72},     {false, 1, 1, 0.85, 0.85, 192, 144},
    {false, 2, 2, 0.95, 0.95, 192, 176},  {true, 28, 28, 0.9, 0.9, 192, 160},   {true, 29, 29, 0.8, 0.8, 192, 144},
    {true, 30, 30, 0.75, 0.75, 192, 120}, {true, 31, 31, 0.7, 0.7, 192, 96},    {true, 0, 0, 0.7, 0.7, 192, 80},
    {true, 1, 1, 0.85, 0.85, 192, 144},   {true, 2, 2, 0.95, 0.95, 192, 176}};
constexpr Call kRange1[] = {
    {false, 0, 0, 0.9, 0.9, 192, 112}, {false, 1, 1, 0.8, 0.8, 192, 80}, {false, 2, 2, 0.7, 0.7, 192, 72},
    {false, 3, 3, 0.85, 0.8, 192, 80}, {true, 0, 0, 0.95, 0.95, 192, 112}, {true, 1, 1, 0.8, 0.8, 192, 90},
    {true, 2, 2, 0.7, 0.7, 192, 80},   {true, 3, 3, 0.8, 0.8, 192, 96},    {true, 4, 4, 0.9, 0.9, 192, 112}};
constexpr Call kRange2[] = {
    {false, 2, 2, 0.95, 0.95, 128, 112}, {false, 3, 3, 0.9, 0.9, 128, 96},  {false, 4, 4, 0.8, 0.8, 128, 80},
    {false, 5, 5, 0.7, 0.7, 128, 55},    {false, 6, 6, 0.7, 0.7, 128, 55},  {false, 7, 7, 0.85, 0.85, 128, 80},
    {true, 2, 2, 0.9, 0.97, 128, 112},   {true, 3, 3, 0.8, 0.95, 128, 96},  {true, 4, 4, 0.7, 0.9, 128, 80},
    {true, 5, 5, 0.6, 0.8, 128, 55},     {true, 6, 6, 0.65, 0.8, 128, 55},  {true, 7, 7, 0.8, 0.95, 128, 80},
    {true, 8, 8, 0.9, 0.97, 128, 112}};
constexpr Call kRange3[] = {
    {false, 4, 4, 0.9, 0.9, 128, 80},     {false, 5, 5, 0.85, 0.85, 128, 70},   {false, 6, 6, 0.82, 0.82, 128, 65},
    {false, 7, 7, 0.8, 0.8, 128, 60},     {false, 8, 8, 0.77, 0.77, 128, 55},   {false, 9, 9, 0.75, 0.75, 128, 50},
    {false, 10, 10, 0.72, 0.72, 128, 45}, {false, 11, 11, 0.7, 0.7, 128, 40},   {false, 12, 12, 0.72, 0.72, 128, 45},
    {false, 13, 13, 0.75, 0.75, 128, 50}, {false, 14, 14, 0.77, 0.77, 128, 55}, {false, 15, 15, 0.85, 0.85, 128, 64},
    {true, 4, 4, 0.9, 0.97, 128, 80},     {true, 5, 5, 0.85, 0.95, 128, 70},    {true, 6, 6, 0.8, 0.92, 128, 65},
    {true, 7, 7, 0.75, 0.9, 128, 60},     {true, 8, 8, 0.72, 0.87, 128, 55},    {true, 9, 9, 0.7, 0.85, 128, 50},
    {true, 10, 10, 0.68, 0.82, 128, 45},  {true, 11, 11, 0.65, 0.8, 128, 40},   {true, 12, 12, 0.68, 0.82, 128, 45},
    {true, 13, 13, 0.7, 0.85, 128, 50},   {true, 14, 14, 0.75, 0.87, 128, 55},  {true, 15, 15, 0.85, 0.9, 128, 64}};
// The value entries hold gain1 at 1.0, the same as at level 0, so only the second gain varies with
// the level; four of them also have equal limits at both ends.
constexpr Call kRange4[] = {
    {false, 13, 13, 0.85, 0.95, 128, 96}, {false, 14, 14, 0.75, 0.85, 128, 80}, {false, 15, 15, 0.7, 0.8, 96, 64},
    {false, 16, 17, 0.65, 0.7, 96, 48},   {false, 18, 18, 0.75, 0.8, 96, 64},   {false, 19, 19, 0.8, 0.85, 128, 80},
    {false, 20, 20, 0.82, 0.9, 128, 96},  {false, 21, 21, 0.86, 0.95, 128, 112}, {true, 14, 14, 1.0, 0.9, 64, 48},
    {true, 15, 15, 1.0, 0.8, 64, 64},     {true, 16, 17, 1.0, 0.8, 64, 64},     {true, 18, 18, 1.0, 0.8, 64, 64},
    {true, 19, 19, 1.0, 0.9, 64, 64}};
constexpr Call kRange5[] = {
    {false, 16, 16, 0.75, 0.95, 144, 128}, {false, 17, 17, 0.7, 0.9, 144, 112},  {false, 18, 18, 0.65, 0.85, 144, 96},
    {false, 19, 19, 0.68, 0.82, 144, 80},  {false, 20, 20, 0.7, 0.8, 144, 55},   {false, 21, 21, 0.7, 0.75, 144, 50},
    {false, 22, 22, 0.75, 0.8, 144, 80},   {false, 23, 23, 0.8, 0.85, 144, 112}, {false, 24, 24, 0.85, 0.9, 144, 128},
    {false, 25, 25, 0.9, 0.95, 144, 144},  {true, 17, 17, 0.9, 0.9, 144, 112},   {true, 18, 18, 0.85, 0.85, 144, 96},
    {true, 19, 19, 0.8, 0.82, 144, 80},    {true, 20, 20, 0.75, 0.78, 144, 72},  {true, 21, 21, 0.7, 0.75, 144, 64},
    {true, 22, 22, 0.75, 0.78, 144, 68},   {true, 23, 23, 0.8, 0.82, 144, 72},   {true, 24, 24, 0.85, 0.9, 144, 96},
    {true, 25, 25, 0.9, 0.95, 144, 112}};
constexpr Call kRange6[] = {
    {false, 24, 24, 0.95, 0.95, 192, 112}, {false, 25, 25, 0.9, 0.9, 192, 96},   {false, 26, 26, 0.8, 0.8, 192, 80},
    {false, 27, 27, 0.8, 0.8, 192, 80},    {false, 28, 28, 0.9, 0.9, 192, 96},   {false, 29, 29, 0.95, 0.95, 192, 112},
    {true, 24, 24, 0.95, 0.95, 192, 128},  {true, 25, 25, 0.85, 0.85, 192, 120}, {true, 26, 26, 0.8, 0.8, 192, 112},
    {true, 27, 27, 0.8, 0.8, 192, 96},     {true, 28, 28, 0.9, 0.9, 192, 96},    {true, 29, 29, 0.95, 0.95, 192, 112}};

template <size_t N>
constexpr Range Of(const Call (&calls)[N]) {
  return Range{calls, static_cast<int32_t>(N)};
}
// The position is the range number, which also indexes strength and config in the record, so the
// order here must match the record's.
constexpr Range kRanges[7] = {Of(kRange0), Of(kRange1), Of(kRange2), Of(kRange3), Of(kRange4), Of(kRange5), Of(kRange6)};

// The bits of a byte spread to every third bit (bit i to bit 3 i).
constexpr uint32_t SpreadByte(uint32_t v) {
  // For example 5, binary 101, becomes 65, bits 0 and 6. The gaps of two bits take the other two
  // channels, which FilterWide shifts by 1 and 2.
  uint32_t out = 0;
  for (int i = 0; i < 8; ++i) out |= ((v >> i) & 1u) << (3 * i);
  return out;
}
struct SpreadTable {
  uint32_t v[256];
  constexpr SpreadTable() : v{} {
    for (uint32_t i = 0; i < 256; ++i) v[i] = SpreadByte(i);
  }
  constexpr uint32_t operator[](uint32_t i) const { return v[i]; }
};
constexpr SpreadTable kSpread;

}  // namespace vekfpge7

VekFPGE7::VekFPGE7() {
  MakeDefaultParam(&m_Param);
  VekFImageInfoInit(&m_Info);
}

VekFPGE7::~VekFPGE7() { ForgetCache(); }

bool VekFPGE7::UsesLanes() const { return m_LanesLimit > 0 && vekfpge7::HasSixteen(); }

void VekFPGE7::ForgetLanes() {
  m_Lanes.reset();
  m_LanesRefused = false;
}

const vekfpge7::LaneTables* VekFPGE7::Lanes() {
  // Serves is given only the two converters, so a change to the equaliser must be followed by
  // ForgetLanes, as in Open.
  if (m_Lanes != nullptr && m_Lanes->Serves(m_pIn, m_pOut)) return m_Lanes.get();
  // A failed build is remembered, or each line would try the allocation again; ForgetLanes clears
  // the mark.
  if (m_LanesRefused) return nullptr;
  if (m_Lanes == nullptr) m_Lanes.reset(new (std::nothrow) vekfpge7::LaneTables);
  // Without memory for the tables the colour table serves.
  if (m_Lanes == nullptr || !m_Lanes->Build(m_Equalizer, m_pIn, m_pOut)) {
    m_Lanes.reset();
    m_LanesRefused = true;
    return nullptr;
  }
  return m_Lanes.get();
}

int16_t VekFPGE7::Init(_VekFInfo* info) {
  if (info != nullptr) {
    info->scan = 0;
    info->param_bytes = kParamBytes;
  }
  VekZColor::Init();
  return 0;
}

int16_t VekFPGE7::Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) { return VEKF_ERR_NOT_SUPPORTED; }

int16_t VekFPGE7::MakeDefaultParam(void* param) {
  if (param == nullptr) return -1;
  _VekFPGE7Param* p = static_cast<_VekFPGE7Param*>(param);
  std::memset(p, 0, sizeof *p);
  // Ranges 1 and 2 start at strength 0, for which ApplyBuiltIn makes no calls. The cleared config
  // fields name no file, which leaves the other ranges to the built-in tables.
  const uint16_t strengths[7] = {255, 0, 0, 255, 255, 255, 255};
  std::memcpy(p->strength, strengths, sizeof strengths);
  return 0;
}

void VekFPGE7::MakeNoEffectParam(_VekFPGE7Param* p) {
  if (p != nullptr) std::memset(p, 0, sizeof *p);
}

bool VekFPGE7::IsEffective(const _VekFPGE7Param& p) {
  for (uint16_t s : p.strength)
    if (s != 0) return true;
  return false;
}

int16_t VekFPGE7::IsSupportedPixelBits(int32_t bits) {
  return bits == 32 || bits == 48 || bits == 64 ? 0 : VEKF_ERR_PIXEL_BITS;
}

void VekFPGE7::ApplyBuiltIn(VekZPGEqualizer* equalizer, int32_t range, uint16_t strength) {
  if (equalizer == nullptr || range < 0 || range >= kRanges || strength == 0) return;
  const vekfpge7::Range& r = vekfpge7::kRanges[range];
  for (int32_t i = 0; i < r.count; ++i) {
    const vekfpge7::Call& c = r.calls[i];
    if (c.value)
      equalizer->SetVconfiguration(c.first, c.last, 1.0, c.gain1, 1.0, c.gain2, c.limit0, c.limit15, strength);
    else
      equalizer->SetSconfiguration(c.first, c.last, 1.0, c.gain1, 1.0, c.gain2, c.limit0, c.limit15, strength);
  }
}

int16_t VekFPGE7::Open(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param) {
  if (src == nullptr) return -1;
  const int16_t supported = IsSupportedPixelBits(src->bits);
  if (supported != 0) return supported;
  if (param != nullptr)
    std::memcpy(&m_Param, param, sizeof m_Param);
  else
    MakeDefaultParam(&m_Param);
  m_Info = *src;
  if (dst != nullptr) *dst = *src;
  m_pGetSrcLine = func;
  for (int32_t r = 0; r < kRanges; ++r) {
    const char* path = m_Param.config[r];
    // A path that fills its 256 bytes without a NUL is not a path: the range keeps its
    // built-in configuration rather than reading past the field.
    const bool named = std::memchr(path, '\0', sizeof m_Param.config[r]) != nullptr && path[0] != '\0';
    // A configuration that gives a non-zero status falls back to the built-in range instead of
    // failing Open.
    if (!named || m_Equalizer.ReadConfiguration(path, m_Param.strength[r]) != 0)
      ApplyBuiltIn(&m_Equalizer, r, m_Param.strength[r]);
  }
  // With all strengths at 0 FilteringLine leaves the line untouched, which keeps its exact values;
  // the trip through 8 bits would round 48- and 64-bit pixels even where the equaliser changes
  // nothing.
  m_bEffective = IsEffective(m_Param) ? 1 : 0;
  ForgetCache();
  ForgetLanes();
  return 0;
}

int16_t VekFPGE7::OpenNMY(const _VekFImageInfo* src, _VekFImageInfo* dst, VekFGetLineFunc func, void* param,
                          const VekFPixel24to48* in, const VekFPixel48to24* out) {
  // The converters are kept as pointers and must outlive the filtering. Open does not touch them,
  // so they stay in use until Close or End clears them or another OpenNMY replaces them.
  m_pIn = in;
  m_pOut = out;
  return Open(src, dst, func, param);
}

int16_t VekFPGE7::GetLine(void* context, void* dst) {
  if (m_pGetSrcLine == nullptr) return -1;
  // The callback writes the source line straight into dst, which is then converted in place, so
  // dst must have room for a full source line.
  const int16_t status = m_pGetSrcLine(context, dst);
  if (status != 0) return status;
  return FilteringLine(dst, m_Info.width);
}

namespace vekfpge7 {

// The last colour table given back, kept for the next filter to take: a fresh table costs a
// page fault for every page it touches, far more than clearing one that is already there.
// With the table, the last generation its entries were written under.
std::mutex g_SpareLock;
uint32_t* g_Spare = nullptr;
uint32_t g_SpareGeneration = 0;

// Hands the spare to the caller, who then owns the mapping; clearing g_Spare under the lock keeps
// two filters from getting the same table. Without a spare it gives null and generation 0.
uint32_t* TakeSpare(uint32_t* generation) {
  const std::lock_guard<std::mutex> hold(g_SpareLock);
  uint32_t* table = g_Spare;
  *generation = g_SpareGeneration;
  g_Spare = nullptr;
  g_SpareGeneration = 0;
  return table;
}

// Keeps table as the spare (one at most): the one it replaces, if any, to be unmapped.
uint32_t* KeepSpare(uint32_t* table, uint32_t generation) {
  const std::lock_guard<std::mutex> hold(g_SpareLock);
  uint32_t* old = g_Spare;
  g_Spare = table;
  g_SpareGeneration = generation;
  return old;
}

// The generation sits in the top eight bits of an entry, so 255 is the highest it can count. 0 is
// left for cleared entries, which then match no generation in use.
constexpr uint32_t kLastGeneration = 255;

}  // namespace vekfpge7

void VekFPGE7::ReleaseSpareTable() {
  uint32_t generation = 0;
  uint32_t* const table = vekfpge7::TakeSpare(&generation);
  if (table != nullptr) munmap(table, kCacheBytes);
}

void VekFPGE7::ForgetCache() {
  if (m_Cache != nullptr) {
    // The lock is already released when the displaced table is unmapped, so other filters do not
    // wait for that.
    uint32_t* const old = vekfpge7::KeepSpare(m_Cache, m_Generation);
    if (old != nullptr) munmap(old, kCacheBytes);
  }
  m_Cache = nullptr;
  m_Generation = 0;
  m_CacheRefused = false;
}

uint32_t* VekFPGE7::Cache() {
  if (m_Cache != nullptr || m_CacheRefused) return m_Cache;
  uint32_t generation = 0;
  if (uint32_t* const spare = vekfpge7::TakeSpare(&generation); spare != nullptr) {
    // The next generation makes every entry written before stale; only when the count has
    // run out is the table cleared and counted from the start.
    if (generation >= vekfpge7::kLastGeneration) {
      // A table given back at generation 254 is used at 255 without clearing. One given back at
      // 255 is cleared and starts again at 1, since old entries would otherwise match a repeated
      // number.
      std::memset(spare, 0, kCacheBytes);
      generation = 0;
    }
    m_Cache = spare;
    m_Generation = generation + 1;
    return m_Cache;
  }
  // Anonymous pages come zeroed and take memory only once touched, so an image with few colours
  // need not fill the mapping. kCacheBytes has to cover index 0xFFFFFF, the largest key FilterWide
  // can form.
  void* table = mmap(nullptr, kCacheBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) {
    m_CacheRefused = true;
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  madvise(table, kCacheBytes, MADV_HUGEPAGE);  // only advice: without it small pages serve
#endif
  m_Cache = static_cast<uint32_t*>(table);
  m_Generation = 1;  // a fresh table is all zeros: no entry of generation 1
  return m_Cache;
}

int16_t VekFPGE7::Close() {
  // With the flag down, a later FilteringLine returns at once and leaves the pixels alone.
  m_bEffective = 0;
  ForgetCache();
  ForgetLanes();
  m_pIn = nullptr;
  m_pOut = nullptr;
  return 0;
}

int16_t VekFPGE7::End() {
  // The colour cache stays: it maps 8-bit colours to 8-bit colours and does not depend on the
  // converters cleared here, whereas the lane tables were built from them.
  ForgetLanes();
  m_pIn = nullptr;
  m_pOut = nullptr;
  return 0;
}

int16_t VekFPGE7::PixelConvert(void* pixels, int32_t count) { return FilteringLine(pixels, count); }

int16_t VekFPGE7::FilteringLineInRange(_VEKZPIXEL32* pixels, int32_t count, const _VEKZPIXEL32* mask) {
  if (m_bEffective && pixels != nullptr && count > 0) m_Equalizer.Convert(pixels, count, mask);
  return 0;
}

uint32_t VekFPGE7::ConvertColor(uint32_t* slot, const uint32_t down[3]) const {
  // The equaliser's answer for this colour: from the cache, or computed once and kept.
  if (slot != nullptr && (*slot >> 24) == m_Generation) return *slot;
  const _VEKZPIXEL24 done = m_Equalizer.Convert(
      _VEKZPIXEL24{static_cast<uint8_t>(down[0]), static_cast<uint8_t>(down[1]), static_cast<uint8_t>(down[2])});
  // One word holds both the answer and its validity: generation 3 with b 10, g 20 and r 30 is
  // stored as 0x031E140A.
  const uint32_t packed = (m_Generation << 24) | uint32_t{done.b} | (uint32_t{done.g} << 8) | (uint32_t{done.r} << 16);
  // Without memory for the block the colour is just converted directly.
  if (slot != nullptr) *slot = packed;
  return packed;
}

template <bool kTables, int32_t kWords>
void VekFPGE7::FilterWide(uint16_t* p, int32_t count) {
  // A chunk of pixels at a time: first every pixel's cache entry found and fetched ahead,
  // then the entries read (the conversion made for colours not met yet) and the pixels
  // written. Fetching ahead lets the memory of many entries come in at once.
  constexpr int32_t kChunk = 256;
  uint32_t* slots[kChunk];
  // Brings a word to 8 bits, through the converter or by dropping four bits: 2000 becomes 125.
  // From 4080 up the shift form is held at 255, since a word such as 5000 would give 312 and run
  // past the 256 entries of kSpread.
  const auto down = [this](const uint16_t* q, int k) -> uint32_t {
    return kTables ? m_pOut->Convert(k, q[k]) : (q[k] >= 4080 ? 255u : static_cast<uint32_t>(q[k] >> 4));
  };
  uint32_t* const cache = Cache();
  while (count > 0) {
    const int32_t n = count < kChunk ? count : kChunk;
    const uint16_t* q = p;
    for (int32_t i = 0; i < n; ++i, q += kWords) {
      // The colour's bits interleaved, so that near colours lie together.
      const uint32_t key = vekfpge7::kSpread[down(q, 0)] | (vekfpge7::kSpread[down(q, 1)] << 1) |
                           (vekfpge7::kSpread[down(q, 2)] << 2);
      // A null slot carries the case without a cache into the second loop, where each such pixel
      // is converted on its own.
      slots[i] = cache != nullptr ? cache + key : nullptr;
      if (cache != nullptr) __builtin_prefetch(slots[i], 0, 1);
    }
    const uint32_t* last = nullptr;
    uint32_t done = 0;
    for (int32_t i = 0; i < n; ++i, p += kWords) {
      const uint32_t* slot = slots[i];
      // Neighbours of equal colour share a slot, so done is used again without another look at the
      // table. Null slots are tested separately, because they say nothing about the colours being
      // equal.
      if (slot != last || slot == nullptr) {
        if (slot != nullptr && (*slot >> 24) == m_Generation) {
          done = *slot;
        } else {
          // Read from p before the loop below overwrites these words.
          const uint32_t colour[3] = {down(p, 0), down(p, 1), down(p, 2)};
          done = ConvertColor(slots[i], colour);
        }
        last = slot;
      }
      const uint32_t back[3] = {done & 255u, (done >> 8) & 255u, (done >> 16) & 255u};
      // Without tables 125 becomes 2007, near the middle of the values 2000 to 2015 that share it.
      // Only three words are written, so the fourth word of a 64-bit pixel keeps its value.
      for (int k = 0; k < 3; ++k)
        p[k] = kTables ? m_pIn->m_Tbl[k][back[k]] : static_cast<uint16_t>(back[k] * 16 + 7);
    }
    count -= n;
  }
}

int16_t VekFPGE7::FilteringLine(void* pixels, int32_t count) {
  if (!m_bEffective || pixels == nullptr || count <= 0) return 0;
  if (m_Info.bits == 32) return FilteringLineInRange(static_cast<_VEKZPIXEL32*>(pixels), count, nullptr);
  const int32_t words = m_Info.bits / 16;
  uint16_t* p = static_cast<uint16_t*>(pixels);
  if (UsesLanes()) {
    if (const vekfpge7::LaneTables* lanes = Lanes(); lanes != nullptr) {
      vekfpge7::FilterSixteen(*lanes, p, count, words);
      return 0;
    }
  }
  // Both converters are needed; with only one set, the plain shifts serve in both directions.
  const bool tables = m_pIn != nullptr && m_pOut != nullptr;
  if (words == 4)
    tables ? FilterWide<true, 4>(p, count) : FilterWide<false, 4>(p, count);
  else
    tables ? FilterWide<true, 3>(p, count) : FilterWide<false, 3>(p, count);
  return 0;
}
