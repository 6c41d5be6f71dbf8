/*
 * Reduces an image, read and written pixel by pixel through callbacks, to indices into a 256-entry
 * palette. Colours are compared in gamma-mapped levels; an 8 x 8 x 8 histogram over those levels
 * holds, per bucket, a pixel weight, a quota of entries and the head of a chain through m_entries.
 * PreScan clears the histogram, ScanHist fills it, Scan turns counts into quotas and builds
 * entries, and Decolor maps pixels through the same chains. Gamma, parameters and given entries
 * belong before PreScan, since the passes fix mapped colours, merge distances and the transparent
 * index from them.
 */
#include "VekZDecolor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VekZStatus.h"

namespace {
// A double table value as an integer in 0..hi (NaN and negative values give 0).
inline int32_t DecolorToLevel(double v, int32_t hi) {
  if (!(v >= 0.0)) return 0;
  // Held before the cast, since converting a double beyond the range of int32_t is undefined.
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

inline uint32_t DecolorSatAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

inline int32_t DecolorByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Error sums are kept within this bound so that no product of the diffusion overflows.
constexpr int32_t kDecolorSumLimit = 1 << 24;
}  // namespace

VekZDecolor::VekZDecolor() {
  SetGamma(1.5, 1.5, 1.5, 4096, 4096, 4096);
  // PreScan below reads the kinds, so the entries must be free (kind 0) and unlinked first.
  for (_PAL_BODY& e : m_entries) e = _PAL_BODY{0, 0, 0, 0, 0, -1};
  // The histogram starts as PreScan leaves it, so that a scan without PreScan reads no
  // undefined counts or chains.
  PreScan();
}

// ---- tables and parameters ----

void VekZDecolor::make_gamma_tbl(int32_t* table, double gamma, int32_t scale) {
  // Levels are rounded but never below i. With gamma 1.5 and scale 4095, byte 128 gives 0.3556 x
  // 4095 = 1456; with scale 255 it would give 91, so 128 stands.
  for (int32_t i = 0; i < 256; ++i)
    table[i] = std::max(i, DecolorToLevel(std::pow(i / 255.0, gamma) * scale + 0.5, std::max(scale, 0)));
}

void VekZDecolor::make_Rgamma_tbl(int32_t* table, double gamma, int32_t last) {
  // Reverses make_gamma_tbl, held to at most j to match that table's floor: with gamma 1.5, level
  // 1456 of last 4095 comes back as byte 128, and with last 255 the table is the identity.
  for (int32_t j = 0; j <= last; ++j)
    table[j] = std::min(j, DecolorToLevel(std::pow(static_cast<double>(j) / last, 1.0 / gamma) * 255 + 0.5, 255));
}

// Entries already set and a filled histogram are not remapped, so this comes before SetPalette and
// the scans. The minimum of 256 levels also keeps the reverse table's division by last away from
// zero.
void VekZDecolor::SetGamma(double g1, double g2, double g3, int32_t n1, int32_t n2, int32_t n3) {
  m_N1 = std::clamp(n1, 256, 4096);
  m_N2 = std::clamp(n2, 256, 4096);
  m_N3 = std::clamp(n3, 256, 4096);
  make_gamma_tbl(m_F1, g1, m_N1 - 1);
  make_gamma_tbl(m_F2, g2, m_N2 - 1);
  make_gamma_tbl(m_F3, g3, m_N3 - 1);
  make_Rgamma_tbl(m_R1, g1, m_N1 - 1);
  make_Rgamma_tbl(m_R2, g2, m_N2 - 1);
  make_Rgamma_tbl(m_R3, g3, m_N3 - 1);
}

// Out-of-range values are replaced, not refused; the unsigned casts send negative selectors to the
// fallback too. PreScan copies the threshold into the buckets' merge distances, so a later change
// reaches only GetNearest and the diffusion.
int16_t VekZDecolor::SetParam(int32_t strength, int32_t threshold, int32_t quantisation, int32_t kernel) {
  m_strength = std::clamp(strength, 0, 100);
  m_threshold = std::clamp(threshold, 0, 50);
  m_quantisation = static_cast<uint32_t>(quantisation) >= 4 ? 0 : quantisation;
  m_kernel = static_cast<uint32_t>(kernel) >= 3 ? 2 : kernel;
  return 0;
}

int16_t VekZDecolor::SetFunc(ReadFunc read, WriteFunc write, ProgressFunc notify) {
  m_read = read;
  m_write = write;
  m_notify = notify;
  return 0;
}

int16_t VekZDecolor::SetFunc2(ReadFunc read, WriteFunc write, ProgressFunc2 notify) {
  m_read = read;
  m_write = write;
  m_notify2 = notify;
  return 0;
}

// Kind 0 leaves the entry free for Scan, kind 1 makes it a starting colour that Prepare links into
// its bucket, and kind 5 marks the transparent index that PreScan looks up.
int16_t VekZDecolor::SetPalette(int32_t index, const _VEKZPIXEL32* colour, uint8_t kind) {
  if (static_cast<uint32_t>(index) > 255) return VEKZ_ERR_PAL_INDEX;
  if (kind != 0 && kind != 1 && kind != 2 && kind != 5) return VEKZ_ERR_PAL_KIND;
  if (!colour) return -1;
  _PAL_BODY& e = m_entries[index];
  if (kind == 2 || kind == 5) {
    // Reported as given: these kinds are never matched, so they keep the bytes themselves.
    e.c1 = colour->r;
    e.c2 = colour->g;
    e.c3 = colour->b;
  } else {
    e.c1 = m_F1[colour->r];
    e.c2 = m_F2[colour->g];
    e.c3 = m_F3[colour->b];
  }
  e.kind = kind;
  return 0;
}

int32_t VekZDecolor::GetPalette(_VEKZPIXEL32* out) const {
  if (!out) return 0;
  for (int32_t i = 0; i < 256; ++i) {
    const _PAL_BODY& e = m_entries[i];
    const int32_t kind = e.kind & 0xFF;
    if (kind == 0) {
      out[i] = _VEKZPIXEL32{0, 0, 0, 0};
    } else if (kind == 2 || kind == 5) {
      out[i] = _VEKZPIXEL32{static_cast<uint8_t>(e.c3), static_cast<uint8_t>(e.c2), static_cast<uint8_t>(e.c1), 0};
    } else {
      // The clamp keeps the colours inside the reverse tables if SetGamma has lowered the level
      // counts since they were stored.
      const int32_t c1 = std::clamp(e.c1, 0, m_N1 - 1), c2 = std::clamp(e.c2, 0, m_N2 - 1),
                    c3 = std::clamp(e.c3, 0, m_N3 - 1);
      out[i] = _VEKZPIXEL32{static_cast<uint8_t>(m_R3[c3]), static_cast<uint8_t>(m_R2[c2]),
                            static_cast<uint8_t>(m_R1[c1]), 0};
    }
  }
  return 256;
}

// ---- helpers ----

int32_t VekZDecolor::color_len(int32_t a1, int32_t a2, int32_t a3, int32_t b1, int32_t b2, int32_t b3) {
  return std::abs(a1 - b1) + std::abs(a2 - b2) + std::abs(a3 - b3);
}

// Moves the entry to the weighted mean, rounded to nearest: weight 3 at level 100 joined by weight
// 1 at 200 gives (300 + 200 + 2) / 4 = 125. An entry of weight 0, as Prepare leaves them, takes
// the new colour whole.
void VekZDecolor::add_weight(_PAL_BODY* entry, int32_t c1, int32_t c2, int32_t c3, uint32_t weight) {
  const uint64_t w = entry->weight, t = w + weight;
  // Past kWeightLimit the colour stays put while the weight still grows to its saturation; a total
  // of 0 would divide by zero.
  if (t != 0 && t <= kWeightLimit) {
    entry->c1 = static_cast<int32_t>((w * entry->c1 + uint64_t{weight} * c1 + t / 2) / t);
    entry->c2 = static_cast<int32_t>((w * entry->c2 + uint64_t{weight} * c2 + t / 2) / t);
    entry->c3 = static_cast<int32_t>((w * entry->c3 + uint64_t{weight} * c3 + t / 2) / t);
  }
  entry->weight = t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
}

int32_t VekZDecolor::get_min_length(const _PAL_HIST* bucket) const {
  int32_t best = kNoPair;
  for (int32_t i = bucket->head; i >= 0; i = m_entries[i].next)
    for (int32_t j = m_entries[i].next; j >= 0; j = m_entries[j].next) {
      const _PAL_BODY &a = m_entries[i], &b = m_entries[j];
      // Pairs without a kind 3 entry do not count, because compress absorbs only kind 3.
      if (a.kind != 3 && b.kind != 3) continue;
      best = std::min(best, color_len(a.c1, a.c2, a.c3, b.c1, b.c2, b.c3));
    }
  return best;
}

// Lets live entries absorb later kind 3 entries within the merge distance; returns the last one
// absorbed, or -1. Absorbed entries turn to kind 4 but stay linked, so Scan can reuse their slots
// without touching the chain or the entry count.
int32_t VekZDecolor::compress(_PAL_HIST* bucket) {
  int32_t last = -1;
  for (int32_t i = bucket->head; i >= 0; i = m_entries[i].next) {
    _PAL_BODY& a = m_entries[i];
    if (a.kind != 1 && a.kind != 3) continue;  // an absorbed entry absorbs nothing
    for (int32_t j = a.next; j >= 0; j = m_entries[j].next) {
      _PAL_BODY& b = m_entries[j];
      if (b.kind != 3 || color_len(a.c1, a.c2, a.c3, b.c1, b.c2, b.c3) > bucket->mergeDistance) continue;
      // The entry moves as it absorbs, so the next distance is measured from the new mean.
      add_weight(&a, b.c1, b.c2, b.c3, b.weight);
      b.kind = 4;
      last = j;
    }
  }
  return last;
}

int32_t VekZDecolor::ReadMapped(int32_t x, int32_t y, int32_t* p1, int32_t* p2, int32_t* p3) const {
  int32_t b1 = 0, b2 = 0, b3 = 0;
  const int32_t w = m_read(x, y, &b1, &b2, &b3);
  // A callback's value outside a byte must not index past the tables.
  *p1 = m_F1[DecolorByte(b1)];
  *p2 = m_F2[DecolorByte(b2)];
  *p3 = m_F3[DecolorByte(b3)];
  return w;
}

// Nonzero only when m_notify2 answers below zero before 100 percent. m_notify, when set, is called
// instead and cannot stop a pass.
int32_t VekZDecolor::Notify(int32_t phase, int32_t percent) const {
  if (m_notify) {
    m_notify(phase, percent);
    return 0;
  }
  if (m_notify2) {
    const int32_t answer = m_notify2(phase, percent);
    if (answer < 0 && percent < 100) return answer;
  }
  return 0;
}

// ---- histogram and palette scan ----

int16_t VekZDecolor::PreScan() {
  // The first entry of kind 5 wins; with none, -1 makes the mapping passes treat transparent
  // pixels as ordinary colours.
  m_transparentIndex = -1;
  for (int32_t i = 0; i < 256; ++i)
    if ((m_entries[i].kind & 0xFF) == 5) {
      m_transparentIndex = i;
      break;
    }
  for (auto& plane : m_hist)
    for (auto& row : plane)
      for (_PAL_HIST& h : row) h = _PAL_HIST{0, 0, 0, m_threshold, -1};
  return 0;
}

int16_t VekZDecolor::ScanHist(int32_t width, int32_t height) {
  if (!m_read) return VEKZ_ERR_PAL_NO_READER;
  if (int32_t st = Notify(0, 0)) return static_cast<int16_t>(st);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t p1, p2, p3;
      const int32_t w = ReadMapped(x, y, &p1, &p2, &p3);
      if (w < 0) return VEKZ_ERR_PAL_READ;
      if (w == kTransparentWeight) continue;
      _PAL_HIST& h = BucketOf(p1, p2, p3);
      h.count = DecolorSatAdd(h.count, static_cast<uint32_t>(w));
    }
    // Within the loop the percentage stays below 100, so a request to stop is heard after each
    // row.
    if (int32_t st = Notify(0, static_cast<int32_t>(int64_t{100} * y / height))) return static_cast<int16_t>(st);
  }
  Notify(0, 100);
  return 0;
}

// Gives one more entry each to the fullest buckets until the quotas reach m_freeCount, at most one
// per bucket and call. The selection sort runs only as far as there are entries to give.
void VekZDecolor::HandOut(uint32_t* sum, bool onlyEmpty) {
  std::vector<_PAL_HIST*> list;
  list.reserve(512);
  for (auto& plane : m_hist)
    for (auto& row : plane)
      for (_PAL_HIST& h : row)
        if (h.count != 0 && (!onlyEmpty || h.quota == 0)) list.push_back(&h);
  const size_t m = list.size();
  for (size_t p = 0; p + 1 < m; ++p) {
    size_t best = p;
    for (size_t j = p + 1; j < m; ++j)
      if (list[j]->count > list[best]->count) best = j;
    std::swap(list[p], list[best]);
    if (*sum >= static_cast<uint32_t>(m_freeCount)) return;
    ++list[p]->quota;
    ++*sum;
  }
}

void VekZDecolor::Prepare() {
  m_dampedTotal = 0;
  for (auto& plane : m_hist)
    for (auto& row : plane)
      for (_PAL_HIST& h : row) {
        if (h.count == 0) continue;
        // The power favours rare colours: counts of 1000 and 10 become 125 and 5, a ratio of 25
        // instead of 100. A nonzero count stays at least 1.
        const double damped = std::trunc(std::pow(static_cast<double>(h.count), 0.7));
        h.count = damped >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(damped);
        m_dampedTotal = DecolorSatAdd(m_dampedTotal, h.count);
      }
  m_freeCount = 0;
  for (_PAL_BODY& e : m_entries) {
    if ((e.kind & 0xFF) == 0) ++m_freeCount;
    e.weight = 0;
  }
  uint32_t sum = 0;
  for (auto& plane : m_hist)
    for (auto& row : plane)
      for (_PAL_HIST& h : row) {
        // Shares round down, so they cannot add up to more than the free entries. With 10 free and
        // counts 125 and 5 they are 9 and 0; the first HandOut then gives the second bucket the
        // last entry.
        h.quota = m_dampedTotal == 0
                      ? 0
                      : static_cast<int32_t>(static_cast<uint64_t>(m_freeCount) * h.count / m_dampedTotal);
        sum += static_cast<uint32_t>(h.quota);
      }
  for (int32_t i = 0; i < 256; ++i) {
    _PAL_BODY& e = m_entries[i];
    const int32_t kind = e.kind & 0xFF;
    if (kind == 1) {
      const int32_t c1 = std::clamp(e.c1, 0, m_N1 - 1), c2 = std::clamp(e.c2, 0, m_N2 - 1),
                    c3 = std::clamp(e.c3, 0, m_N3 - 1);
      _PAL_HIST& h = BucketOf(c1, c2, c3);
      e.next = h.head;
      h.head = i;
      // A given colour adds to the quota without being counted in sum, which covers free entries
      // only. Its bucket no longer counts as empty for the first HandOut.
      ++h.quota;
      ++h.entries;
    } else if (kind != 0 && kind != 2 && kind != 5) {
      e.kind = 2;
    }
  }
  if (sum < static_cast<uint32_t>(m_freeCount)) HandOut(&sum, true);
  if (sum < static_cast<uint32_t>(m_freeCount)) HandOut(&sum, false);
  // Keeps a repeated Scan from damping the counts and linking the entries a second time.
  m_prepared = 1;
}

int16_t VekZDecolor::Scan(int32_t width, int32_t height) {
  if (!m_read) return VEKZ_ERR_PAL_NO_READER;
  if (!m_prepared) Prepare();
  if (int32_t st = Notify(1, 0)) return static_cast<int16_t>(st);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t p1, p2, p3;
      const int32_t w = ReadMapped(x, y, &p1, &p2, &p3);
      if (w == 0 || w == kTransparentWeight) continue;
      if (w < 0) return VEKZ_ERR_PAL_READ;
      const uint32_t weight = static_cast<uint32_t>(w);
      _PAL_HIST& h = BucketOf(p1, p2, p3);
      // Such a pixel shapes no entry; GetNearest later finds it one in a neighbouring bucket or
      // the whole palette.
      if (h.quota == 0) continue;
      int32_t best = -1, bestLen = 0, merged = -1;
      for (int32_t i = h.head; i >= 0; i = m_entries[i].next) {
        const _PAL_BODY& e = m_entries[i];
        if (e.kind == 1 || e.kind == 3) {
          const int32_t d = color_len(e.c1, e.c2, e.c3, p1, p2, p3);
          if (d <= h.mergeDistance && (best < 0 || d < bestLen)) best = i, bestLen = d;
        } else if (e.kind == 4) {
          merged = i;
        }
      }
      // Leaves next alone: a reused slot is already linked in this bucket, and a free one is
      // linked after the call.
      auto become = [&](int32_t i) {
        _PAL_BODY& e = m_entries[i];
        e.kind = 3;
        e.c1 = p1;
        e.c2 = p2;
        e.c3 = p3;
        e.weight = weight;
      };
      if (best >= 0) {
        add_weight(&m_entries[best], p1, p2, p3, weight);
      } else if (h.entries < h.quota) {
        int32_t free = -1;
        for (int32_t i = 0; i < 256 && free < 0; ++i)
          if (m_entries[i].kind == 0) free = i;
        // The palette is full. Cutting the quota to what the bucket holds spares its later pixels
        // this search.
        if (free < 0) {
          h.quota = h.entries;
          continue;
        }
        become(free);
        m_entries[free].next = h.head;
        h.head = free;
        ++h.entries;
      } else if (merged >= 0) {
        become(merged);
      } else if (h.quota <= 1) {
        // A single entry has no partner to merge with, so the pixel is averaged in however far
        // away it is.
        if (h.head >= 0) add_weight(&m_entries[h.head], p1, p2, p3, weight);
      } else {
        // The new distance stays with the bucket. If its closest pair is two kind 3 entries 40
        // apart, they merge, the freed slot takes this pixel, and later pixels within 40 of an
        // entry join it. If nothing is absorbed, the pixel is left out.
        h.mergeDistance = get_min_length(&h);
        const int32_t last = compress(&h);
        if (last >= 0) become(last);
      }
    }
    if (int32_t st = Notify(1, static_cast<int32_t>(int64_t{100} * y / height))) return static_cast<int16_t>(st);
  }
  Notify(1, 100);
  return 0;
}

// ---- mapping ----

int32_t VekZDecolor::GetNearest(int32_t c1, int32_t c2, int32_t c3) const {
  // Diffused sums can lie outside the levels, while the bucket index needs 0 .. N - 1: level 1456
  // of 4096 falls in bucket 1456 x 8 / 4096 = 2.
  c1 = std::clamp(c1, 0, m_N1 - 1);
  c2 = std::clamp(c2, 0, m_N2 - 1);
  c3 = std::clamp(c3, 0, m_N3 - 1);
  const int32_t i1 = c1 * 8 / m_N1, i2 = c2 * 8 / m_N2, i3 = c3 * 8 / m_N3;
  int32_t best = -1, bestLen = 0;
  // Kind 4 entries still in the chain count too; they keep their colours, and GetPalette reports
  // them.
  for (int32_t i = m_hist[i1][i2][i3].head; i >= 0; i = m_entries[i].next) {
    const _PAL_BODY& e = m_entries[i];
    const int32_t d = color_len(e.c1, e.c2, e.c3, c1, c2, c3);
    if (d == 0) return i;
    if (best < 0 || d < bestLen) best = i, bestLen = d;
  }
  if (best >= 0 && bestLen <= m_threshold) return best;
  // Takes up to three buckets per channel: index 0 gives 0 .. 2, index 7 gives 6 .. 7. A closer
  // entry within the threshold ends the search at once, so the result is close but not necessarily
  // the closest.
  const int32_t s1 = std::max(i1 - 1, 0), s2 = std::max(i2 - 1, 0), s3 = std::max(i3 - 1, 0);
  for (int32_t a = s1; a <= std::min(s1 + 2, 7); ++a)
    for (int32_t b = s2; b <= std::min(s2 + 2, 7); ++b)
      for (int32_t c = s3; c <= std::min(s3 + 2, 7); ++c) {
        if (a == i1 && b == i2 && c == i3) continue;
        for (int32_t i = m_hist[a][b][c].head; i >= 0; i = m_entries[i].next) {
          const _PAL_BODY& e = m_entries[i];
          const int32_t d = color_len(e.c1, e.c2, e.c3, c1, c2, c3);
          if (best >= 0 && d >= bestLen) continue;
          if (d <= m_threshold) return i;
          best = i, bestLen = d;
        }
      }
  if (best >= 0) return best;
  // Reached only when all the chains searched above are empty.
  for (int32_t i = 0; i < 256; ++i) {
    const _PAL_BODY& e = m_entries[i];
    if (e.kind != 1 && e.kind != 3) continue;
    const int32_t d = color_len(e.c1, e.c2, e.c3, c1, c2, c3);
    if (best >= 0 && d >= bestLen) continue;
    if (d <= m_threshold) return i;
    best = i, bestLen = d;
  }
  return best < 0 ? 0 : best;
}

int16_t VekZDecolor::Decolor(int32_t width, int32_t height) {
  if (!m_read || !m_write) return VEKZ_ERR_PAL_NO_READER;
  return m_strength != 0 ? DecolorOptimize(width, height) : DecolorNearest(width, height);
}

int16_t VekZDecolor::DecolorNearest(int32_t width, int32_t height) {
  if (!m_read || !m_write) return VEKZ_ERR_PAL_NO_READER;
  if (int32_t st = Notify(2, 0)) return static_cast<int16_t>(st);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t p1, p2, p3;
      const int32_t w = ReadMapped(x, y, &p1, &p2, &p3);
      if (w < 0) return VEKZ_ERR_PAL_READ;
      const int32_t index =
          w == kTransparentWeight && m_transparentIndex >= 0 ? m_transparentIndex : GetNearest(p1, p2, p3);
      if (m_write(x, y, index) != 0) return VEKZ_ERR_PAL_WRITE;
    }
    if (int32_t st = Notify(2, static_cast<int32_t>(int64_t{100} * y / height))) return static_cast<int16_t>(st);
  }
  Notify(2, 100);
  return 0;
}

// Gives the colour the diffusion measures its error against. With quantisation 1 to 3 the low bits
// of the byte values are cut, so their loss is diffused too: under mask 0xF8, byte 135 becomes 128
// and is mapped forward again.
void VekZDecolor::QuantisedColour(int32_t index, int32_t* q) const {
  const _PAL_BODY& e = m_entries[index];
  if (m_quantisation == 0) {
    q[0] = e.c1, q[1] = e.c2, q[2] = e.c3;
    return;
  }
  static const int32_t masks[4][3] = {{0xFF, 0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}, {0xF8, 0xF8, 0xF8}, {0xF0, 0xF0, 0xF0}};
  const int32_t* m = masks[m_quantisation];
  q[0] = m_F1[m_R1[std::clamp(e.c1, 0, m_N1 - 1)] & m[0]];
  q[1] = m_F2[m_R2[std::clamp(e.c2, 0, m_N2 - 1)] & m[1]];
  q[2] = m_F3[m_R3[std::clamp(e.c3, 0, m_N3 - 1)] & m[2]];
}

// Diffuses errors with a single row of columns. Until the second loop reaches a column, its sum is
// this row's pixel plus the errors received; afterwards it collects the error for the row below.
int16_t VekZDecolor::DecolorOptimize(int32_t width, int32_t height) {
  if (!m_read || !m_write) return VEKZ_ERR_PAL_NO_READER;
  struct Column {
    int32_t sum[3];
    int32_t weight;
  };
  // Value-initialised, so the first row starts without error.
  std::unique_ptr<Column[]> cols(new (std::nothrow) Column[width > 0 ? static_cast<size_t>(width) : 1]());
  if (!cols) return VEKZ_ERR_NO_MEMORY;
  if (int32_t st = Notify(2, 0)) return static_cast<int16_t>(st);
  const bool transparent = m_transparentIndex >= 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      int32_t p[3];
      const int32_t w = ReadMapped(x, y, &p[0], &p[1], &p[2]);
      if (w < 0) return VEKZ_ERR_PAL_READ;
      Column& c = cols[x];
      // Kept for the second loop, because a row is read in full before any of it is written.
      c.weight = w;
      if (w == kTransparentWeight && transparent) continue;
      for (int32_t k = 0; k < 3; ++k) c.sum[k] = std::clamp(c.sum[k] + p[k], -kDecolorSumLimit, kDecolorSumLimit);
    }
    int32_t carry[3] = {0, 0, 0};
    for (int32_t x = 0; x < width; ++x) {
      Column& c = cols[x];
      if (c.weight == kTransparentWeight && transparent) {
        if (m_write(x, y, m_transparentIndex) != 0) return VEKZ_ERR_PAL_WRITE;
        // A transparent pixel interrupts the diffusion: the errors that have reached it are
        // dropped.
        c.sum[0] = c.sum[1] = c.sum[2] = 0;
        carry[0] = carry[1] = carry[2] = 0;
        continue;
      }
      const int32_t index = GetNearest(c.sum[0], c.sum[1], c.sum[2]);
      if (m_write(x, y, index) != 0) return VEKZ_ERR_PAL_WRITE;
      int32_t q[3];
      QuantisedColour(index, q);
      for (int32_t k = 0; k < 3; ++k) {
        int64_t e = int64_t{c.sum[k]} - q[k];
        // Errors within the threshold are not passed on; others are scaled by the strength, so 200
        // at strength 50 passes on 100.
        if (e >= -m_threshold && e <= m_threshold) e = 0;
        e = e * m_strength / 100;
        int64_t right = 0, below = 0, belowLeft = 0, belowRight = 0;
        // The last part takes what the divisions leave: 5 splits into 2 and 3 with kernel 0, and
        // 100 into 37, 37 and 26 with kernel 1. Kernel 2 splits 34 into 10, 10, 7 and 7.
        switch (m_kernel) {
          case 0:
            right = e / 2;
            below = e - e / 2;
            break;
          case 1:
            right = below = 10 * e / 27;
            belowRight = e - 2 * (10 * e / 27);
            break;
          default:
            right = below = 10 * e / 34;
            belowLeft = 7 * e / 34;
            belowRight = e - 27 * e / 34;
            break;
        }
        auto bound = [](int64_t v) {
          return static_cast<int32_t>(std::clamp<int64_t>(v, -kDecolorSumLimit, kDecolorSumLimit));
        };
        // Here the column switches to the next row. The part for below right waits in carry for
        // one step, because column x + 1 still holds this row's sum, which this assignment would
        // otherwise overwrite.
        c.sum[k] = bound(below + carry[k]);
        // At the right edge the parts meant for column x + 1 are dropped, as carry starts again
        // from zero on each row.
        if (x + 1 < width) cols[x + 1].sum[k] = bound(cols[x + 1].sum[k] + right);
        if (x > 0 && belowLeft != 0) cols[x - 1].sum[k] = bound(cols[x - 1].sum[k] + belowLeft);
        carry[k] = bound(belowRight);
      }
    }
    if (int32_t st = Notify(2, static_cast<int32_t>(int64_t{100} * y / height))) return static_cast<int16_t>(st);
  }
  Notify(2, 100);
  return 0;
}
