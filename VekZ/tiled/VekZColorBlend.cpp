/*
 * Builds the lookup tables for blending bytes and composes 32-bit pixels over each other. A set-up
 * stores the mode, gets its channel tables through SetTable and adds a full-opacity alpha table if
 * there is none. SetTable first asks a process-wide store, guarded by a mutex, for a finished
 * table; on a miss it computes one from the operation's results and leaves a copy there. Tables
 * may borrow another's bytes, so the owner has to be filled first and must keep its buffer while
 * borrowers use it. The pixel composition works from the two alphas alone and reads none of these
 * tables.
 */
#include "VekZColorBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "VekZDiv.h"

namespace {
constexpr uint32_t kBlendTableSize = 65536;
constexpr uint32_t kBlendRangeSize = 256;
constexpr uint32_t kBlendAlphaBytes = 256 * 4;

// Blend tables depend on the operation and the destination range only. The process keeps
// each operation's clamped results (entry d * 256 + s) once built, and the tables it made
// last, so that blend set-ups with the same mode and ranges copy instead of computing.
class BlendTables {
 public:
  static BlendTables& Get() {
    static BlendTables tables;
    return tables;
  }

  // The operation's results, built on first use; null without memory. The operations
  // without a case of their own (the source unchanged) share one table.
  const unsigned char* Operation(uint32_t op) {
    // Folding the other operations to 0 also keeps the index inside the 20 entries: 16, 18 and 200
    // all use entry 0.
    const bool own = (op >= 3 && op <= 15) || op == 17 || op == 19;
    if (!own) op = 0;
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::unique_ptr<unsigned char[]>& t = m_Operations[op];
    // Filled under the lock, so a second thread waits for the complete table. An entry is not
    // replaced once set, which lets callers read the returned pointer after the lock is gone.
    if (!t) {
      t.reset(new (std::nothrow) unsigned char[kBlendTableSize]);
      if (!t) return nullptr;
      // The clamp matters because some operations leave the byte range: operation 17 with d = 200
      // and s = 100 gives 510, stored as 255.
      for (int32_t d = 0; d < 256; ++d)
        for (int32_t s = 0; s < 256; ++s)
          t[d * 256 + s] = static_cast<unsigned char>(std::clamp(VekZColorBlend::Operate(op, d, s), 0, 255));
    }
    return t.get();
  }

  // Copies a kept table of op and range (null: none) into table; false when none is kept.
  bool Find(unsigned char* table, uint32_t op, const unsigned char* range) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Clock;
    for (Slot& k : m_Slots) {
      // A null range and a range of 255s give equal tables but count as different keys.
      if (k.table && k.op == op && k.hasRange == (range != nullptr) &&
          (!range || std::memcmp(k.range, range, kBlendRangeSize) == 0)) {
        k.used = m_Clock;
        // Copied while the lock is held, since Keep may overwrite this slot for another thread.
        std::memcpy(table, k.table.get(), kBlendTableSize);
        return true;
      }
    }
    return false;
  }

  // Keeps a copy of table in place of the least recently used one.
  void Keep(const unsigned char* table, uint32_t op, const unsigned char* range) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Slot* oldest = &m_Slots[0];
    // Empty slots have used = 0 and the clock starts at 1 for filled ones, so empty slots are
    // taken before any kept table is dropped.
    for (Slot& k : m_Slots)
      if (k.used < oldest->used) oldest = &k;
    if (!oldest->table) oldest->table.reset(new (std::nothrow) unsigned char[kBlendTableSize]);
    // Without memory nothing is kept; the caller's own table is already complete.
    if (!oldest->table) return;
    std::memcpy(oldest->table.get(), table, kBlendTableSize);
    oldest->op = op;
    oldest->hasRange = range != nullptr;
    if (range) std::memcpy(oldest->range, range, kBlendRangeSize);
    oldest->used = ++m_Clock;
  }

 private:
  struct Slot {
    std::unique_ptr<unsigned char[]> table;
    uint32_t op = 0;
    bool hasRange = false;
    unsigned char range[kBlendRangeSize] = {};
    uint64_t used = 0;
  };
  std::mutex m_Mutex;
  uint64_t m_Clock = 0;
  Slot m_Slots[8];
  std::unique_ptr<unsigned char[]> m_Operations[20];
};
}  // namespace

// ---- VekZLookUpTable ----

bool VekZLookUpTable::Init(uint32_t n) {
  // Keeping a buffer of the right size also keeps the pointers of tables that borrow it valid; a
  // different size frees it through End.
  if (m_ownBuffer && m_length == n) {
    m_data = m_ownBuffer;
    return true;
  }
  End();
  if (n == 0) return true;
  m_ownBuffer = new (std::nothrow) unsigned char[n];
  if (!m_ownBuffer) return false;
  m_data = m_ownBuffer;
  m_length = n;
  return true;
}

// Takes the pointer and length as they are now. A later End or resize of the other table is not
// passed on, so the borrower has to be set again.
void VekZLookUpTable::Handle(const VekZLookUpTable& other) {
  if (&other == this) return;
  End();
  m_data = other.m_data;
  m_length = other.m_length;
}

bool VekZLookUpTable::Copy(const VekZLookUpTable& other) {
  if (&other == this) return true;
  if (!other.m_data) {
    End();
    return true;
  }
  if (!Init(other.m_length)) return false;
  std::memcpy(m_data, other.m_data, m_length);
  return true;
}

void VekZLookUpTable::End() {
  // Only owned bytes are freed; a borrowed pointer is just forgotten.
  delete[] m_ownBuffer;
  m_ownBuffer = nullptr;
  m_data = nullptr;
  m_length = 0;
}

// ---- VekZColorBlend ----

int32_t VekZColorBlend::Operate(uint32_t op, int32_t b, int32_t g) {
  // Here b is the destination and g the source. Divisions truncate and some results fall outside
  // 0..255, so the table builders clamp them.
  switch (op) {
    case 3: return b * g / 255;
    case 4: return 255 - (255 - b) * (255 - g) / 255;
    // The halves meet at the middle: b = 127 and b = 128 both give g, and b = 255 gives 255.
    case 5: return b >= 128 ? g + (255 - g) * (b - 128) / 127 : b * g / 127;
    case 6: {
      // The exponent runs from 2 at g = 0 through 1 at g = 128 to 0.5 at g = 255, so a low source
      // darkens and a high one lightens. For b = 128 and g = 0 the result is 64.
      const double e = g <= 128 ? (128.0 - g) / 128.0 : (128.0 - g) / 127.0;
      return static_cast<int32_t>(255.0 * std::pow(b / 255.0, std::pow(2.0, e)));
    }
    case 7: return g >= 128 ? g + (255 - g) * (b - 128) / 127 : b * g / 127;
    // The source value that would make the divisor zero is handled apart: 0 stays 0, anything
    // above becomes 255.
    case 8: return g == 255 ? (b > 0 ? 255 : 0) : 255 * b / (255 - g);
    case 9: return g == 0 ? (b == 255 ? 255 : 0) : (255 * (b + g) - 65025) / g;
    case 10: return std::min(b, g);
    case 11: return std::max(b, g);
    case 12: return std::abs(g - b);
    case 13: return b + g * (255 - 2 * b) / 255;
    case 14: return std::min(b + g, 255);
    case 15: return std::max(b - g, 0);
    case 17: return g == 0 ? 255 : 255 * b / g;
    case 19: return b ^ g;
    default: return g;
  }
}

void VekZColorBlend::SetTable(unsigned char* table, uint32_t mode, const unsigned char*, const unsigned char* dstRange) {
  if (!table || (mode & kNoBlend)) return;
  const uint32_t op = mode & 0xFF;
  BlendTables& kept = BlendTables::Get();
  if (kept.Find(table, op, dstRange)) return;
  const unsigned char* results = kept.Operation(op);
  for (int32_t b = 0; b < 256; ++b) {
    const int32_t e = dstRange ? dstRange[b] : 255;
    unsigned char* row = table + b * 256;
    // At e = 255 the weighted mean is the operation's result itself, so the row is copied whole.
    if (results && e == 255) {
      std::memcpy(row, results + b * 256, 256);
      continue;
    }
    // At e = 0 the source has no effect: the whole row holds the destination value.
    if (e == 0) {
      std::memset(row, b, 256);
      continue;
    }
    for (int32_t g = 0; g < 256; ++g) {
      // Without memory for the shared results each entry is computed here, so the table still
      // comes out complete. With e = 128, b = 100 and o = 200 the entry is 38300 / 255 = 150.
      const int32_t o = results ? results[b * 256 + g] : std::clamp(Operate(op, b, g), 0, 255);
      // A weighted mean of two bytes: within 0..255.
      row[g] = static_cast<unsigned char>((e * o + (255 - e) * b) / 255);
    }
  }
  kept.Keep(table, op, dstRange);
}

bool VekZColorBlend::Init(uint32_t mode) {
  m_Mode = mode;
  if (mode == 0x1000) return true;
  // The blue table needs its buffer before green and red borrow it; SetTable below then fills all
  // three at once.
  if (!m_lut[0].Init(kBlendTableSize)) return false;
  m_lut[1].Handle(m_lut[0]);
  m_lut[2].Handle(m_lut[0]);
  if (!m_srcRange[0].Init(kBlendRangeSize)) return false;
  std::memset(m_srcRange[0].GetData(), 255, kBlendRangeSize);
  for (int32_t c = 1; c < 3; ++c) m_srcRange[c].Handle(m_srcRange[0]);
  for (int32_t c = 0; c < 3; ++c) m_dstRange[c].Handle(m_srcRange[0]);
  m_dstRange[0].End();  // a plain set-up keeps no blue destination range
  SetTable(m_lut[0].GetData(), mode, nullptr, nullptr);
  // An alpha table set before this call is kept.
  if (!m_lut[3].GetData()) return InitAlphaLUT(static_cast<uint8_t>(255));
  return true;
}

bool VekZColorBlend::InitIndividualRange(uint32_t mode, const unsigned char* srcB, const unsigned char* srcG,
                                         const unsigned char* srcR, const unsigned char* dstB,
                                         const unsigned char* dstG, const unsigned char* dstR) {
  m_Mode = mode;
  if (mode & kNoBlend) return false;
  const unsigned char* src[3] = {srcB, srcG, srcR};
  const unsigned char* dst[3] = {dstB, dstG, dstR};
  for (int32_t c = 0; c < 3; ++c) {
    // Equal ranges are kept once and shared.
    auto keep = [&](VekZLookUpTable* tables, const unsigned char* const* given) -> bool {
      // Looks for an equal range among the channels already done, so the lowest channel with given
      // bytes owns them and later ones borrow.
      for (int32_t k = 0; k < c; ++k)
        if (given[k] && given[c] && std::memcmp(given[k], given[c], kBlendRangeSize) == 0 && tables[k].GetData()) {
          tables[c].Handle(tables[k]);
          return true;
        }
      if (!given[c]) {
        tables[c].End();
        return true;
      }
      if (!tables[c].Init(kBlendRangeSize)) return false;
      std::memcpy(tables[c].GetData(), given[c], kBlendRangeSize);
      return true;
    };
    if (!keep(m_srcRange, src) || !keep(m_dstRange, dst)) return false;
    // Unlike Init, each channel owns its table here. For channels with equal destination ranges,
    // SetTable can copy the table it has just kept.
    if (!m_lut[c].Init(kBlendTableSize)) return false;
    SetTable(m_lut[c].GetData(), mode, m_srcRange[c].GetData(), m_dstRange[c].GetData());
  }
  if (!m_lut[3].GetData()) return InitAlphaLUT(static_cast<uint8_t>(255));
  return true;
}

bool VekZColorBlend::InitAlphaLUT(uint8_t opacity) {
  if (!m_lut[3].Init(kBlendAlphaBytes)) return false;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  // With opacity 128, entry 200 is 32897 * 100 = 3289700; with 255 the last entry is 8388735, the
  // full value.
  for (uint32_t i = 0; i < 256; ++i) a[i] = kAlphaStep * (i * opacity / 255);
  return true;
}

bool VekZColorBlend::InitAlphaLUT(int32_t kind, int32_t threshold, int32_t value) {
  if (kind == 0) return InitAlphaLUT(static_cast<uint8_t>(std::clamp(value, 0, 255)));
  if (kind != 1) return true;
  if (!m_lut[3].Init(kBlendAlphaBytes)) return false;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  const uint32_t v = kAlphaStep * static_cast<uint32_t>(std::clamp(value, 0, 255));
  // With threshold 127, entries 0..127 are 0 and 128..255 get the value. A negative threshold
  // gives all entries the value, 255 or more gives none.
  for (int32_t i = 0; i < 256; ++i) a[i] = i > threshold ? v : 0;
  return true;
}

bool VekZColorBlend::InitAlphaLUT(const VekZLookUpTable* table) {
  // A longer table is accepted, but only its first 1024 bytes are used.
  if (!table || !table->GetData() || table->GetLength() < kBlendAlphaBytes) return false;
  if (!m_lut[3].Init(kBlendAlphaBytes)) return false;
  auto* a = reinterpret_cast<uint32_t*>(m_lut[3].GetData());
  std::memcpy(a, table->GetData(), kBlendAlphaBytes);
  // Opacities above full would overflow the blend's 32-bit products.
  for (int32_t i = 0; i < 256; ++i) a[i] = std::min(a[i], static_cast<uint32_t>(kAlphaFull));
  return true;
}

bool VekZColorBlend::End() {
  // The mode and the ranges stay. As the alpha table goes too, the next set-up makes the default
  // one again.
  for (VekZLookUpTable& t : m_lut) t.End();
  return true;
}

const unsigned char* VekZColorBlend::GetSrcRange(int32_t channel) const {
  return channel >= 0 && channel < 3 ? m_srcRange[channel].GetData() : nullptr;
}

const unsigned char* VekZColorBlend::GetDstRange(int32_t channel) const {
  return channel >= 0 && channel < 3 ? m_dstRange[channel].GetData() : nullptr;
}

int32_t VekZColorBlend::BlendWithAlpha(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int32_t count) const {
  if (!src || !dst) return 0;
  for (int32_t i = 0; i < count; ++i) ComposeOver(src[i], dst[i]);
  return 1;
}

void VekZColorBlend::ComposeOver(const _VEKZPIXEL32& s, _VEKZPIXEL32& d) {
  const int32_t sa = s.a, da = d.a;
  if (sa == 0) return;
  // An opaque source hides the destination, and a destination with alpha 0 adds no colour; both
  // take the source pixel whole, alpha included.
  if (sa == 255 || da == 0) {
    d = s;
    return;
  }
  if (da == 255) {
    d.b = static_cast<uint8_t>((d.b * (255 - sa) + s.b * sa) / 255);
    d.g = static_cast<uint8_t>((d.g * (255 - sa) + s.g * sa) / 255);
    d.r = static_cast<uint8_t>((d.r * (255 - sa) + s.r * sa) / 255);
    return;
  }
  // The result alpha times 255, above 0 because both alphas are. The weights wd and ws add up to
  // exactly ra, so each colour is a mean and stays in a byte. With both alphas 128, ra = 48896, wd
  // = 16256 and ws = 32640: colours 100 and 200 give 166, and the alpha becomes 191.
  const int32_t ra = (sa + da) * 255 - sa * da;
  VekZDivExact div;
  div.SetDiv(ra);
  const int32_t wd = da * (255 - sa), ws = sa * 255;
  d.b = static_cast<uint8_t>(div.Div(d.b * wd + s.b * ws));
  d.g = static_cast<uint8_t>(div.Div(d.g * wd + s.g * ws));
  d.r = static_cast<uint8_t>(div.Div(d.r * wd + s.r * ws));
  d.a = static_cast<uint8_t>(ra / 255);
}
