#include "VekFBuffer.h"

#include <cstring>
#include <limits>

VekFBuffer::VekFBuffer() {
  VekFImageInfoInit(&m_Info);
  for (unsigned char*& p : m_pLine) p = nullptr;
}

VekFBuffer::~VekFBuffer() { FreeStores(); }

void VekFBuffer::FreeStores() {
  for (int32_t i = 0; i < kMaxLines; ++i) {
    m_Store[i].DeleteFunc();
    m_pLine[i] = nullptr;
  }
}

size_t VekFBuffer::LineBytes() const {
  return static_cast<size_t>(m_Info.width) * static_cast<size_t>(m_nPixelBytes);
}

int16_t VekFBuffer::Close() {
  FreeStores();
  return 0;
}

int16_t VekFBuffer::Open(const _VekFImageInfo* src, VekFGetLineFunc func, int32_t n) {
  return OpenWindow(src, func, nullptr, n);
}

int16_t VekFBuffer::Open(const _VekFImageInfo* src, VekFGetLineAtFunc func, int32_t n) {
  return OpenWindow(src, nullptr, func, n);
}

int16_t VekFBuffer::OpenWindow(const _VekFImageInfo* src, VekFGetLineFunc func, VekFGetLineAtFunc funcAt,
                               int32_t n) {
  // Done before the checks, so that a refused height or a null src leaves m_pLine[0] null and
  // GetLine answers -1.
  FreeStores();
  if (n < 1 || n > kMaxLines) return VEKF_ERR_WINDOW_LINES;
  if (src == nullptr) return -1;
  m_Info = *src;
  m_pGetSrcLine = func;
  m_pGetSrcLineAt = funcAt;
  m_nLines = n;
  m_nPixelBytes = (m_Info.bits + 7) / 8;
  m_nSrcLinesRead = 0;
  // A line larger than a store can count is one that cannot be allocated.
  const int64_t bytes = int64_t{m_Info.width} * m_nPixelBytes;
  if (bytes <= 0 || bytes > std::numeric_limits<int32_t>::max()) return -1;
  for (int32_t i = 0; i < n; ++i) {
    m_pLine[i] = m_Store[i].NewFunc(static_cast<int32_t>(bytes), 1);
    if (m_pLine[i] == nullptr) return -1;
  }
  return 0;
}

int16_t VekFBuffer::GetLine(void* context, unsigned char** lines) {
  const int32_t n = m_nLines;
  if (n < 1 || m_pLine[0] == nullptr || (m_pGetSrcLine == nullptr && m_pGetSrcLineAt == nullptr)) return -1;
  const size_t bytes = LineBytes();
  if (m_nSrcLinesRead == 0) {
    // The first fill reads from line 0 on, also after an earlier first fill failed.
    int16_t status = ReadSrcLine(context, m_pLine[0], 0);
    if (status != 0) return status;
    int32_t read = 1;
    for (int32_t i = 1; i <= n / 2; ++i) std::memcpy(m_pLine[i], m_pLine[0], bytes);
    for (int32_t i = n / 2 + 1; i < n; ++i) {
      // A source shorter than the lower half of the window repeats its last line.
      if (read >= m_Info.height) {
        std::memcpy(m_pLine[i], m_pLine[i - 1], bytes);
        continue;
      }
      status = ReadSrcLine(context, m_pLine[i], read);
      if (status != 0) {
        m_nSrcLinesRead = 0;  // the pass starts again at its first line
        return status;
      }
      ++read;
    }
    m_nSrcLinesRead = read;
  } else {
    unsigned char* leaving = m_pLine[0];
    if (m_nSrcLinesRead < m_Info.height) {
      const int16_t status = ReadSrcLine(context, leaving, m_nSrcLinesRead);
      // Pointers and count are still unchanged here, so the next call asks for the same source
      // line again.
      if (status != 0) return status;
      ++m_nSrcLinesRead;
    } else {
      // With n = 1 both are the same store, and memcpy must not be given overlapping memory.
      if (leaving != m_pLine[n - 1]) std::memcpy(leaving, m_pLine[n - 1], bytes);
    }
    for (int32_t i = 1; i < n; ++i) m_pLine[i - 1] = m_pLine[i];
    m_pLine[n - 1] = leaving;
  }
  if (lines != nullptr)
    for (int32_t i = 0; i < n; ++i) lines[i] = m_pLine[i];
  return 0;
}
