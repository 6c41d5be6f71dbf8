// Palette reduction: a full-colour image to a palette of at most 256 colours.
//
// The object never touches pixels: a read callback delivers the three channel bytes of a
// position and its weight (negative: failure, 0: skipped by the scans, 0x7FFF: to become the
// transparent colour), a write callback stores a palette index at a position. Colours are
// compared in a gamma space of N1 x N2 x N3 levels with the L1 distance color_len; a cube of
// 8 x 8 x 8 buckets keeps each bucket's palette entries in a chain.
//
// One reduction, in order: construct; SetGamma, SetParam, SetPalette (colours fixed in
// advance) as wanted; SetFunc or SetFunc2; PreScan; ScanHist over the image; Scan over the
// image (the first Scan shares the palette out between the buckets); Decolor; GetPalette.
// One object serves one image and one thread at a time; it takes no lock.
//
// Statuses: 0; -10801 a callback missing, -10802 the read callback failed, -10803 a palette
// index above 255, -10804 an unknown entry kind, -10805 the write callback failed, or the
// negative value of a notifier with a result (it stops the phase). Work done before a
// failure stays done.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZDecolor {
 public:
  typedef int32_t (*ReadFunc)(int32_t x, int32_t y, int32_t* c1, int32_t* c2, int32_t* c3);
  typedef int32_t (*WriteFunc)(int32_t x, int32_t y, int32_t index);
  typedef void (*ProgressFunc)(int32_t phase, int32_t percent);
  typedef int32_t (*ProgressFunc2)(int32_t phase, int32_t percent);

  enum : int32_t { kTransparentWeight = 0x7FFF, kWeightLimit = 0xE000, kNoPair = 0x7FFFFFFF };

  // One palette entry: kind 0 free, 1 seed, 2 reserved, 3 found by the scan, 4 merged into
  // another (reusable), 5 transparent; its colour in gamma space (kinds 2 and 5: the bytes
  // given to SetPalette); the sum of the weights merged into it; the next entry of its
  // bucket's chain (-1 at the end).
  struct _PAL_BODY {
    int32_t kind;
    int32_t c1, c2, c3;
    uint32_t weight;
    int32_t next;
  };
  // One bucket of the colour cube.
  struct _PAL_HIST {
    uint32_t count;  // weighted pixel count; its damped value after the preparation
    int32_t quota;   // entries the bucket may hold
    int32_t entries; // entries linked to it
    int32_t mergeDistance;
    int32_t head;    // first entry of the chain, -1 when empty
  };

  // Gamma 1.5 with 4096 levels per channel, quantisation 0, kernel 2, strength 90,
  // threshold 0, no callbacks, every entry free, the histogram as PreScan leaves it.
  VekZDecolor();
  virtual ~VekZDecolor() = default;

  // The forward and reverse tables of each channel; level counts clamped to 256..4096.
  void SetGamma(double g1, double g2, double g3, int32_t n1, int32_t n2, int32_t n3);
  // Strength 0..100, threshold 0..50, quantisation 0..3 (else 0), kernel 0..2 (else 2). 0.
  int16_t SetParam(int32_t strength, int32_t threshold, int32_t quantisation, int32_t kernel);
  // Callbacks; the write callback may be null for the scans. SetFunc installs a notifier
  // without result, SetFunc2 one with a result; neither clears the other (when both are set
  // only the one without result is called). 0.
  int16_t SetFunc(ReadFunc read, WriteFunc write, ProgressFunc notify);
  int16_t SetFunc2(ReadFunc read, WriteFunc write, ProgressFunc2 notify);
  // Entry index becomes the colour (red to channel 1, green 2, blue 3) with kind 0, 1, 2 or
  // 5. -10803, -10804, or -1 for a null colour.
  int16_t SetPalette(int32_t index, const _VEKZPIXEL32* colour, uint8_t kind);
  // Writes the 256 entries (alpha 0; free entries black). 256 (0 for a null output).
  int32_t GetPalette(_VEKZPIXEL32* out) const;
  // The transparent index (lowest entry of kind 5) and an empty histogram. 0.
  int16_t PreScan();
  // Weighted histogram of the image's colours (phase 0).
  int16_t ScanHist(int32_t width, int32_t height);
  // Builds the palette from the image (phase 1); the first call prepares the quotas.
  int16_t Scan(int32_t width, int32_t height);
  // Maps every pixel to an index and writes it (phase 2): with error diffusion when the
  // strength is not 0.
  int16_t Decolor(int32_t width, int32_t height);
  int16_t DecolorNearest(int32_t width, int32_t height);
  int16_t DecolorOptimize(int32_t width, int32_t height);
  // Index of the entry nearest to a gamma-space colour (0 when there is none).
  int32_t GetNearest(int32_t c1, int32_t c2, int32_t c3) const;

  // Entry index's colour as the output quantisation measures the error against it.
  void QuantisedColour(int32_t index, int32_t* q) const;

  static int32_t color_len(int32_t a1, int32_t a2, int32_t a3, int32_t b1, int32_t b2, int32_t b3);
  // Merges a colour of the given weight into an entry (weights saturate).
  static void add_weight(_PAL_BODY* entry, int32_t c1, int32_t c2, int32_t c3, uint32_t weight);
  int32_t get_min_length(const _PAL_HIST* bucket) const;
  // Each entry of the chain absorbs the later kind-3 entries within the merge distance;
  // the last one absorbed, or -1.
  int32_t compress(_PAL_HIST* bucket);
  static void make_gamma_tbl(int32_t* table, double gamma, int32_t scale);
  static void make_Rgamma_tbl(int32_t* table, double gamma, int32_t last);

  int32_t m_prepared = 0;
  uint32_t m_dampedTotal = 0;
  int32_t m_freeCount = 0;
  int32_t m_transparentIndex = -1;
  _PAL_BODY m_entries[256];
  _PAL_HIST m_hist[8][8][8];
  int32_t m_F1[256], m_F2[256], m_F3[256];
  int32_t m_R1[4096], m_R2[4096], m_R3[4096];
  int32_t m_N1 = 4096, m_N2 = 4096, m_N3 = 4096;
  int32_t m_quantisation = 0;
  int32_t m_kernel = 2;
  int32_t m_strength = 90;
  int32_t m_threshold = 0;
  ReadFunc m_read = nullptr;
  WriteFunc m_write = nullptr;
  ProgressFunc m_notify = nullptr;
  ProgressFunc2 m_notify2 = nullptr;

 private:
  _PAL_HIST& BucketOf(int32_t c1, int32_t c2, int32_t c3) {
    return m_hist[c1 * 8 / m_N1][c2 * 8 / m_N2][c3 * 8 / m_N3];
  }
  // Reads a pixel and maps its clamped bytes forward; the weight.
  int32_t ReadMapped(int32_t x, int32_t y, int32_t* p1, int32_t* p2, int32_t* p3) const;
  // Calls the notifier; a negative answer of the one with a result stops the phase.
  int32_t Notify(int32_t phase, int32_t percent) const;
  void Prepare();
  void HandOut(uint32_t* sum, bool onlyEmpty);
};
