/*
 * Splits a storage into text lines from a buffered window holding the bytes from m_WindowStart up
 * to m_WindowEnd. ReadString scans from m_Position; once that leaves the window, ReadToBuffer
 * loads a new one there, and a line that spans windows is gathered piece by piece. A refill can
 * leave the storage's own marker ahead of what was consumed, so the storage must outlive the
 * reader, whose destructor sets the marker back.
 */
#include "VekZStorageReader.h"

#include "VekZStorage.h"
#include "VekZStringEx2.h"

int32_t VekZStorageReader::m_DefaultBufferingBytes = 4096;

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

VekZStorageReader::VekZStorageReader(VekZStorage* storage)
    : m_pStorage(storage), m_BufferSize(m_DefaultBufferingBytes > 0 ? m_DefaultBufferingBytes : 4096) {
  if (m_pStorage) m_Position = m_pStorage->GetMarker();
  // An empty window makes the first ReadString fill the buffer.
  m_WindowStart = m_WindowEnd = m_Position;
}

VekZStorageReader::~VekZStorageReader() {
  if (m_pStorage) m_pStorage->SetMarker(m_Position, STORAGE_FROM_BEGIN);
}

int16_t VekZStorageReader::ReadToBuffer() {
  if (!m_pStorage) return -1;
  int64_t left = int64_t{m_pStorage->GetLength()} - m_Position;
  if (left <= 0 || m_Position < 0) return -1;
  if (m_Buffer.GetCount() < m_BufferSize && !m_Buffer.Alloc(m_BufferSize)) return -1;
  // Seeks on every refill, since SetPosition changes only m_Position and not the storage's marker.
  int16_t status = VekZStorageTools::SeekStorage(m_pStorage, m_Position, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  int32_t n = left < m_BufferSize ? static_cast<int32_t>(left) : m_BufferSize;
  status = VekZStorageTools::ReadStorage(m_pStorage, m_Buffer.GetPtr(), n);
  if (status != 0) return status;
  m_WindowStart = m_Position;
  m_WindowEnd = m_Position + n;
  return 0;
}

bool VekZStorageReader::SetPosition(int32_t position) {
  const bool inWindow = position >= m_WindowStart && position < m_WindowEnd;
  if (!inWindow && (!m_pStorage || position < 0 || position > m_pStorage->GetLength())) return false;
  m_Position = position;
  return true;
}

bool VekZStorageReader::Advance(int32_t n) {
  int64_t next = int64_t{m_Position} + n;
  if (next > m_WindowEnd && next > m_pStorage->GetLength()) return false;
  m_Position = static_cast<int32_t>(next);
  return true;
}

int16_t VekZStorageReader::ReadString(VekZStringEx2ST* line) {
  if (!m_pStorage || !line) return -1;
  VekZStringEx2ST text;
  bool started = false;  // some bytes of the line were taken from an earlier window
  for (;;) {
    if (!InWindow() && ReadToBuffer() != 0) {
      // When the storage ends or fails in mid-line, the pieces gathered so far are returned as the
      // last line.
      if (!started) return -1;
      *line = text;
      return 0;
    }
    const char* p = m_Buffer.GetPtr() + (m_Position - m_WindowStart);
    const int32_t avail = m_WindowEnd - m_Position;
    int32_t k = 0;
    while (k < avail && !IsLineEnd(p[k])) ++k;
    if (k == avail) {
      // No line end in the window: keep the piece and read on.
      text.Append(p, avail);
      started = true;
      if (!Advance(avail)) return -1;
      continue;
    }
    if (k > 0) text.Append(p, k);
    const char end = p[k];
    if (k + 1 < avail) {
      // CR LF and LF CR are one line end; two equal bytes end two lines.
      Advance(k + 1 + (IsLineEnd(p[k + 1]) && p[k + 1] != end ? 1 : 0));
    } else if (Advance(k + 1) && !InWindow() && ReadToBuffer() == 0) {
      // The line end was the last byte of its window, so a second byte belonging to it shows only
      // after a refill: with CR closing one window and LF opening the next, the LF is skipped
      // here. If the refill fails, the finished line is still returned.
      char next = m_Buffer[m_Position - m_WindowStart];
      if (IsLineEnd(next) && next != end) Advance(1);
    }
    *line = text;
    return 0;
  }
}
