// A read-only storage over a byte block, for the tests and fuzzers of the line reader and
// of length-prefixed strings. It can announce a length longer than its data, as a broken
// or hostile storage would, and serves a PowerPlant-style stream interface as well.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "VekZStatus.h"
#include "VekZStorage.h"

class TestMemoryStorage : public VekZStorage {
 public:
  explicit TestMemoryStorage(std::string bytes, int32_t announcedExtra = 0) : m_Bytes(std::move(bytes)) {
    m_Length = static_cast<int32_t>(m_Bytes.size()) + announcedExtra;
  }
  // A storage that does not know its length (no STORAGE_ATTR_LENGTH).
  void HideLength() { m_bHideLength = true; }
  uint32_t GetAttribute() const override { return m_bHideLength ? 0x23u : 227u; }
  int16_t Write(const void* data, int32_t* count) override {
    m_Bytes.replace(static_cast<size_t>(m_Marker), std::min(m_Bytes.size() - static_cast<size_t>(m_Marker), static_cast<size_t>(*count)),
                    static_cast<const char*>(data), static_cast<size_t>(*count));
    m_Marker += *count;
    m_Length = std::max(m_Length, m_Marker);
    return 0;
  }
  int16_t Read(void* buffer, int32_t* count) override {
    int32_t have = static_cast<int32_t>(m_Bytes.size()) - m_Marker;
    if (have <= 0) {
      *count = 0;
      return VEKZ_ERR_STORAGE_EOD;
    }
    int32_t n = std::min(*count, have);
    memcpy(buffer, m_Bytes.data() + m_Marker, static_cast<size_t>(n));
    m_Marker += n;
    *count = n;
    return 0;
  }
  // Stream interface: 0 when all n bytes were transferred.
  int32_t ReadBlock(void* buffer, int32_t n) {
    int32_t count = n;
    return Read(buffer, &count) == 0 && count == n ? 0 : -39;
  }
  int32_t WriteBlock(const void* data, int32_t n) {
    m_Bytes.append(static_cast<const char*>(data), static_cast<size_t>(n));
    m_Length = static_cast<int32_t>(m_Bytes.size());
    return 0;
  }
  const std::string& Bytes() const { return m_Bytes; }

 private:
  std::string m_Bytes;
  bool m_bHideLength = false;
};
