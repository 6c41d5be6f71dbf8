#include "VekZIptcRecord.h"

#include <cstring>
#include <new>

VekZIptcRecord* VekZIptcRecord::Dup() const {
  auto* copy = new (std::nothrow) VekZIptcRecord(*this);
  if (copy && copy->m_Bytes.GetCount() != m_Bytes.GetCount()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int16_t VekZIptcRecord::ReadFrom(const VekZBuffer<uint8_t>& bytes) {
  m_Bytes = bytes;
  return m_Bytes.GetCount() == bytes.GetCount() ? 0 : -1;
}

int16_t VekZIptcRecord::ReadFrom(const VekZBuffer<uint32_t>& words) {
  m_Bytes.DeleteFunc();
  if (words.GetCount() <= 0) return 0;
  const int64_t n = int64_t{words.GetCount()} * 4;
  if (n > INT32_MAX) return -1;
  uint8_t* p = m_Bytes.Alloc(static_cast<int32_t>(n));
  if (!p) return -1;
  // The words hold the stream's bytes in the order they were stored.
  std::memcpy(p, words.GetPtr(), static_cast<size_t>(n));
  return 0;
}

int32_t VekZIptcRecord::GetIPTCCount() const {
  const uint8_t* p = m_Bytes.GetPtr();
  const int64_t n = m_Bytes.GetCount();
  int64_t i = 0;
  int32_t count = 0;
  while (i + 5 <= n && p[i] == 0x1C) {
    uint32_t length = (uint32_t{p[i + 3]} << 8) | p[i + 4];
    int64_t head = 5;
    if (length & 0x8000) {
      // Extended dataset: the low bits give the number of length bytes that follow.
      const uint32_t k = length & 0x7FFF;
      if (k > 4 || i + 5 + k > n) break;
      length = 0;
      for (uint32_t j = 0; j < k; ++j) length = (length << 8) | p[i + 5 + j];
      head += k;
    }
    if (i + head + length > n) break;
    ++count;
    i += head + length;
  }
  return count;
}

int16_t VekZIptcRecord::WriteTo(VekZBuffer<uint8_t>* out) const {
  if (!out || m_Bytes.GetCount() <= 0) return -1;
  *out = m_Bytes;
  return out->GetCount() == m_Bytes.GetCount() ? 0 : -1;
}

int16_t VekZIptcRecord::WriteTo(VekZBuffer<uint32_t>* out) const {
  if (!out || m_Bytes.GetCount() <= 0) return -1;
  const int32_t words = (m_Bytes.GetCount() + 3) / 4;
  uint32_t* p = out->Alloc(words);
  if (!p) return -1;
  std::memset(p, 0, size_t(words) * 4);
  std::memcpy(p, m_Bytes.GetPtr(), static_cast<size_t>(m_Bytes.GetCount()));
  return 0;
}
