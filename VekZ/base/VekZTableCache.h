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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

class VekZTableCacheKey {
 public:
  void Add(int64_t v) { m_Words.push_back(static_cast<uint64_t>(v)); }
  void Add(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    m_Words.push_back(bits);
  }
  // count doubles at once (a curve's points: count x and y in turn).
  void Add(const double* v, size_t count) {
    const size_t at = m_Words.size();
    m_Words.resize(at + count);
    if (count > 0) std::memcpy(m_Words.data() + at, v, count * sizeof(double));
  }
  // count 16-bit values at once, four to a word (the last word padded with zeros: a key that
  // adds such values adds their count too).
  void Add(const uint16_t* v, size_t count) {
    const size_t at = m_Words.size();
    m_Words.resize(at + (count + 3) / 4);
    for (size_t i = 0; i < count; ++i) m_Words[at + i / 4] |= uint64_t{v[i]} << (16 * (i % 4));
  }
  // count bytes at once, eight to a word (the last word padded with zeros: a key that adds
  // such values adds their count too).
  void Add(const uint8_t* v, size_t count) {
    const size_t at = m_Words.size();
    m_Words.resize(at + (count + 7) / 8);
    if (count > 0) std::memcpy(m_Words.data() + at, v, count);
  }
  // Room for words more values, so that a long key is allocated once.
  void Reserve(size_t words) { m_Words.reserve(m_Words.size() + words); }
  bool operator==(const VekZTableCacheKey& other) const { return m_Words == other.m_Words; }
  size_t Size() const { return m_Words.size(); }

 private:
  std::vector<uint64_t> m_Words;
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
