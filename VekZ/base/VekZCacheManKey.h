// VekZCacheManKey: the 64-bit key under which the keyed caches keep a reusable result.
//
// Whoever produces a result folds every parameter that influences it, in a fixed order, into
// the key; equal parameter sequences give equal keys, and the caches compare only the 64-bit
// values. The key is a hash, not an encoding: two sequences that fold alike share an entry.
// A fold never leaves the value 0, so 0 stays free to mean "no key".
//
// The key also has a 13-character text over a 32-letter alphabet, which names the files of
// the file-backed cache.
//
// No lock: a key is built and read by one thread at a time; the caches copy keys into their
// entries under their own lock.
#pragma once

#include <cstdint>

class VekZString;
class VekZFilterObject1D;
class VekZCacheManKey;

// A value of a layer above the key that folds itself into a key (the per-channel non-linear
// correction of the colour classes): the key calls up through this, and the fold lives with
// the value's own class.
template <class T>
concept VekZCacheKeyFoldable = requires(const T& value, VekZCacheManKey& key) { value.FoldInto(key); };

class VekZCacheManKey {
 public:
  // The text alphabet: the digits 2 to 9, then the capital letters without I and O;
  // character i stands for the 5-bit group value i.
  static const char s_CharSet[33];
  // Characters of the text form.
  static constexpr int32_t kKeyTextLength = 13;

  VekZCacheManKey() = default;
  explicit VekZCacheManKey(uint64_t value) : m_Key(value) {}
  VekZCacheManKey(const VekZCacheManKey&) = default;
  VekZCacheManKey& operator=(const VekZCacheManKey&) = default;
  virtual ~VekZCacheManKey() = default;

  // The basic fold of one 32-bit value (its two's-complement pattern): rotate the value left
  // by 31 bits, exclusive-or v into the low 32 bits, and replace a result of 0 by
  // 0x1234567800000000. Every integer, flag (1 or 0) and character (widened with its sign)
  // that users fold goes through it.
  void SetINT32(int32_t v) {
    uint64_t k = (m_Key << 31) | (m_Key >> 33);
    k ^= static_cast<uint32_t>(v);
    m_Key = k != 0 ? k : kZeroReplacement;
  }
  // Folds a whole key: its low 32 bits, then its high 32 bits, each as an integer.
  void SetKey(const VekZCacheManKey& other) {
    SetINT32(static_cast<int32_t>(static_cast<uint32_t>(other.m_Key)));
    SetINT32(static_cast<int32_t>(static_cast<uint32_t>(other.m_Key >> 32)));
  }
  // Folds a double: a value within a relative 1e-10 of an integer folds as that integer
  // (saturated to 32 bits); any other folds its 6-digit binary mantissa (floor(m * 1e6),
  // 0.5 <= |m| < 1) and then its power-of-two exponent, so values that differ only beyond
  // that mantissa give the same key.
  void SetFLT64(double x);
  // Folds a kernel of more than one tap with a divisor above 0: the divisor, the centre
  // index, then every tap. Any other kernel leaves the key unchanged.
  void SetFilterObject1D(const VekZFilterObject1D& filter);
  // Folds a per-channel non-linear correction (a VekZColorNonlinear): the points (x, then y,
  // as doubles) of its blue, green and red curves, each as a tone curve stores it. Unchanged
  // when no curve has more than one point. The correction's FoldInto does the folding.
  template <VekZCacheKeyFoldable NonLinear>
  void SetNonLinear(const NonLinear& nonLinear) {
    nonLinear.FoldInto(*this);
  }

  // The 13-character text, most significant group first (the first character stands for the
  // top 4 bits only).
  VekZString GetKeyNoString() const;
  // Sets the value from the first 13 characters of a text written by GetKeyNoString. -1 for
  // a null text, fewer than 13 characters or a character outside the alphabet (exact case);
  // the key then keeps its value. 0 on success.
  int16_t SetKeyNoString(const char* text);
  // The text into a buffer of at least 14 bytes (terminated); no allocation.
  void GetKeyText(char out[kKeyTextLength + 1]) const;

  bool IsZero() const { return m_Key == 0; }
  bool operator==(const VekZCacheManKey& other) const { return m_Key == other.m_Key; }
  bool operator!=(const VekZCacheManKey& other) const { return m_Key != other.m_Key; }

  // The value; 0 means no key.
  uint64_t m_Key = 0;

 private:
  static constexpr uint64_t kZeroReplacement = uint64_t{0x12345678} << 32;
};
