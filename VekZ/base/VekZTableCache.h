// VekZTableCache: a small, bounded store of built tables, shared by every user in the process.
//
// A table that depends only on a few settings (a lookup table of a tone curve, a colour
// transform, a conversion cache) is built once for those settings and handed out again to
// whoever asks with the same settings. The key is exactly what the table is built from: the
// builder appends every input value to a VekZTableCacheKey (doubles by their bit patterns, so
// 0 and -0 or two not-a-numbers never pass for each other); two keys match only when equal
// value for value, never by a hash alone.
//
// Values are handles to tables that never change once built (a shared pointer, an object
// container): the store copies a handle out under its lock, and the table itself is read
// without one. At most `capacity` entries are kept; a new entry drops the least recently used.
// A builder looks up, builds on a miss outside the lock, then stores: two threads missing at
// once both build (equal tables), and the later store replaces the earlier under the same key.
//
// Threads: every member is safe from any thread (one mutex per store).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

class VekZTableCacheKey {
 public:
  void Add(int64_t v) { Append(&v, sizeof v); }
  void Add(double v) { Append(&v, sizeof v); }
  // count doubles at once (a curve's points: count x and y in turn).
  void Add(const double* v, size_t count) { Append(v, count * sizeof(double)); }
  // count 16-bit values at once, four to a word (the last word padded with zeros: a key that
  // adds such values adds their count too).
  void Add(const uint16_t* v, size_t count) {
    Append(v, count * sizeof(uint16_t));
    PadWord();
  }
  // count bytes at once, eight to a word (the last word padded with zeros: a key that adds
  // such values adds their count too).
  void Add(const uint8_t* v, size_t count) {
    Append(v, count);
    PadWord();
  }
  // Room for words more values, so that a long key is allocated once.
  void Reserve(size_t words) { m_Bytes.reserve(m_Bytes.size() + words * kWordBytes); }
  bool operator==(const VekZTableCacheKey& other) const { return m_Bytes == other.m_Bytes; }
  // The key's length in 64-bit words.
  size_t Size() const { return m_Bytes.size() / kWordBytes; }

  // On (the default): values are copied onto the key's end in one step. Off: the key is
  // first lengthened with zeros and the values copied over them, the way the word keys grew
  // before (the same keys).
  static inline std::atomic<bool> s_bAppendByCopy{true};

 private:
  static constexpr size_t kWordBytes = 8;
  void Append(const void* v, size_t bytes) {
    if (bytes == 0) return;
    const unsigned char* from = static_cast<const unsigned char*>(v);
    if (s_bAppendByCopy.load(std::memory_order_relaxed)) {
      m_Bytes.insert(m_Bytes.end(), from, from + bytes);
    } else {
      const size_t at = m_Bytes.size();
      m_Bytes.resize(at + bytes);
      std::memcpy(m_Bytes.data() + at, from, bytes);
    }
  }
  // Zeros up to the next whole word.
  void PadWord() { m_Bytes.resize((m_Bytes.size() + kWordBytes - 1) / kWordBytes * kWordBytes); }

  std::vector<unsigned char> m_Bytes;  // the key's words, byte for byte: always whole words
};

template <class Value>
class VekZTableCache {
 public:
  explicit VekZTableCache(size_t capacity) : m_Capacity(capacity > 0 ? capacity : 1) {}
  VekZTableCache(const VekZTableCache&) = delete;
  VekZTableCache& operator=(const VekZTableCache&) = delete;

  // True with *out set to the stored handle when key is present (it becomes the most recent).
  bool Find(const VekZTableCacheKey& key, Value* out) {
    std::lock_guard<std::mutex> guard(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
      if (it->first == key) {
        m_Entries.splice(m_Entries.begin(), m_Entries, it);
        *out = m_Entries.front().second;
        return true;
      }
    }
    return false;
  }

  // Stores value under key (replacing an entry of the same key) as the most recent; the least
  // recent entries beyond the capacity are dropped (their tables live on with their holders).
  // Memory shortage leaves the store as it was: the caller keeps its own handle either way.
  void Put(const VekZTableCacheKey& key, const Value& value) noexcept {
    try {
      std::list<std::pair<VekZTableCacheKey, Value>> fresh;
      fresh.emplace_back(key, value);
      std::lock_guard<std::mutex> guard(m_Lock);
      m_Entries.remove_if([&key](const std::pair<VekZTableCacheKey, Value>& e) { return e.first == key; });
      m_Entries.splice(m_Entries.begin(), fresh);
      while (m_Entries.size() > m_Capacity) m_Entries.pop_back();
    } catch (...) {
    }
  }

  // *out from the entry of key, or, on a miss, from make(out) (built outside the lock, kept when
  // it answers true); false when make failed.
  template <class Make>
  bool FindOrMake(const VekZTableCacheKey& key, Value* out, Make make) {
    if (Find(key, out)) return true;
    if (!make(out)) return false;
    Put(key, *out);
    return true;
  }

  // Drops every entry.
  void Clear() {
    std::list<std::pair<VekZTableCacheKey, Value>> dropped;
    std::lock_guard<std::mutex> guard(m_Lock);
    dropped.swap(m_Entries);
  }

  size_t Size() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Entries.size();
  }
  size_t Capacity() const { return m_Capacity; }

 private:
  const size_t m_Capacity;
  mutable std::mutex m_Lock;
  std::list<std::pair<VekZTableCacheKey, Value>> m_Entries;  // most recent first
};
