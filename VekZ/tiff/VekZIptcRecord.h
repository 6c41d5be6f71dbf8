// The IPTC record a container carries (tag 33723 of a TIFF file, the IPTC resource of a
// JPEG's Photoshop segment). For now the record keeps the IPTC-IIM dataset stream as raw
// bytes; the dataset model replaces this class.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"

class VekZIptcRecord {
 public:
  VekZIptcRecord() = default;
  VekZIptcRecord(const VekZIptcRecord&) = default;
  VekZIptcRecord& operator=(const VekZIptcRecord&) = default;

  // A new copy (the caller owns it), null on failure.
  VekZIptcRecord* Dup() const;
  // Takes the dataset stream from bytes, or from 32-bit words holding the bytes as stored.
  // 0; -1 when memory cannot be had (the record is then empty).
  int16_t ReadFrom(const VekZBuffer<uint8_t>& bytes);
  int16_t ReadFrom(const VekZBuffer<uint32_t>& words);
  // The number of datasets: tag markers (0x1C) met while stepping over each dataset's
  // header and length; the walk stops at the first byte that starts no dataset.
  int32_t GetIPTCCount() const;
  // The dataset stream as bytes, or as 32-bit words whose last one is padded with zeros.
  int16_t WriteTo(VekZBuffer<uint8_t>* out) const;
  int16_t WriteTo(VekZBuffer<uint32_t>* out) const;
  const VekZBuffer<uint8_t>& GetBytes() const { return m_Bytes; }

 private:
  VekZBuffer<uint8_t> m_Bytes;
};
