/*
 * Places one storage in front of another, either by plain forwarding or through a single cached
 * block. The block mirrors the inner data from m_Origin on, m_Loaded bytes of it are valid, and
 * the logical position is m_Origin + m_Position. After a block has been loaded or written back,
 * the inner marker stands just behind it, so sequential access continues by loading from that
 * marker. Changed bytes must reach the inner storage before the block is reloaded or the inner
 * storage is exchanged. The line reader takes its characters one at a time from the cache.
 */
#include "VekZStorageFilter.h"

#include <new>
#include <string>

#include "VekZStatus.h"
#include "VekZString.h"

// ---- forwarding filter ----

VekZStorageFilter::VekZStorageFilter(VekZStorage* inner) : m_pInner(inner) {
  // The count starts at the inner marker, so wrapping a storage in mid-stream keeps its position.
  if (m_pInner) m_FilterMarker = m_pInner->GetMarker();
}

int16_t VekZStorageFilter::SetMarker(int32_t offset, EStorageFrom from) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  int16_t status = m_pInner->SetMarker(offset, from);
  if (status == 0) m_FilterMarker = m_pInner->GetMarker();
  return status;
}

int32_t VekZStorageFilter::GetMarker() const { return m_pInner ? m_FilterMarker : VEKZ_ERR_NO_OBJECT; }

int16_t VekZStorageFilter::SetLength(int32_t length) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  int16_t status = m_pInner->SetLength(length);
  // Shortening may have moved the inner marker, so it is read again instead of being assumed.
  if (status == 0) m_FilterMarker = m_pInner->GetMarker();
  return status;
}

int32_t VekZStorageFilter::GetLength() const { return m_pInner ? m_pInner->GetLength() : 0; }

int16_t VekZStorageFilter::Write(const void* data, int32_t* count) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  int16_t status = m_pInner->Write(data, count);
  // Relies on the inner storage reporting in *count what it really took. After a failed call the
  // filter's marker stays as it was.
  if (status == 0) m_FilterMarker += *count;
  return status;
}

int16_t VekZStorageFilter::Read(void* buffer, int32_t* count) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  int16_t status = m_pInner->Read(buffer, count);
  if (status == 0) m_FilterMarker += *count;
  return status;
}

int16_t VekZStorageFilter::Flush() { return m_pInner ? m_pInner->Flush() : int16_t{VEKZ_ERR_NO_OBJECT}; }

uint32_t VekZStorageFilter::GetAttribute() const { return m_pInner ? m_pInner->GetAttribute() : 0; }

// ---- cache ----

VekZStorageCache::VekZStorageCache(VekZStorage* inner, int32_t cacheKiB, uint8_t autoDelete) {
  m_pInner = inner;  // the size rule -1 looks at the inner storage's length
  reserveCacheBuf(cacheKiB);
  // Cleared again so that the Flush at the start of Attach finds no inner storage and returns at
  // once, and no previous storage is seen.
  m_pInner = nullptr;
  Attach(inner, autoDelete);
}

VekZStorageCache::~VekZStorageCache() {
  if (m_pInner) {
    if (m_bAutoDelete) {
      // Changed bytes are written through the inner storage, so this has to come before the
      // delete. The block itself is freed last, because writing back reads from it.
      Flush();
      delete m_pInner;
      m_pInner = nullptr;
    } else {
      Detach();
    }
  }
  purgeCacheBuf();
}

void VekZStorageCache::purgeCacheBuf() {
  delete[] m_pCache;
  m_pCache = nullptr;
  m_Position = m_Capacity = m_Loaded = 0;
  m_bDirty = 0;
}

void VekZStorageCache::reserveCacheBuf(int32_t cacheKiB) {
  purgeCacheBuf();
  int64_t size = 0;
  if (cacheKiB > 0) {
    size = int64_t{cacheKiB} * 1024;
  } else if (cacheKiB == -1 && m_pInner) {
    size = m_pInner->GetLength();
  }
  // A size beyond 32 bits, such as 2097152 KiB (2^31 bytes), gets no block. As after a failed
  // allocation, operations then go straight to the inner storage.
  if (size < 1 || size > INT32_MAX) return;
  m_pCache = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
  if (m_pCache) m_Capacity = static_cast<int32_t>(size);
}

VekZStorage* VekZStorageCache::Attach(VekZStorage* inner, uint8_t autoDelete) {
  // Must run before m_pInner changes, or the old storage's changed bytes would have no way back to
  // it.
  Flush();
  VekZStorage* previous = m_pInner;
  m_pInner = inner;
  m_bAutoDelete = autoDelete;
  m_Origin = m_Position = m_Loaded = 0;
  m_bDirty = 0;
  if (m_pInner) LoadFromStorage();
  return previous;
}

VekZStorage* VekZStorageCache::Detach() {
  Flush();
  VekZStorage* inner = m_pInner;
  // The inner marker usually stands behind the block, not where the user is. With origin 0, 1024
  // bytes loaded and position 10, it is moved back from 1024 to 10. Without a block it already
  // agrees.
  if (inner && m_pCache) inner->SetMarker(m_Origin + m_Position, STORAGE_FROM_BEGIN);
  m_pInner = nullptr;
  m_bAutoDelete = 1;
  m_Origin = m_Position = m_Loaded = 0;
  return inner;
}

// Writes all m_Loaded bytes from m_Origin, even if one byte changed. On failure the dirty flag
// stays set, so a later call can try again. A dirty block requires an inner storage, which the
// callers check first.
bool VekZStorageCache::WriteBack() {
  if (!m_pCache || !m_bDirty) return true;
  if (m_pInner->SetMarker(m_Origin, STORAGE_FROM_BEGIN) != 0) return false;
  int32_t count = m_Loaded;
  if (m_pInner->Write(m_pCache, &count) != 0 || count != m_Loaded) return false;
  m_bDirty = 0;
  return true;
}

int16_t VekZStorageCache::Flush() {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  if (!WriteBack()) return VEKZ_ERR_STORAGE_WRITE;
  return m_pInner->Flush();
}

bool VekZStorageCache::SaveToStorage() {
  if (!m_pCache || !m_bDirty) return true;
  if (!m_pInner) return false;
  return WriteBack();
}

bool VekZStorageCache::LoadFromStorage() {
  if (!m_pInner) return false;
  if (!WriteBack()) return false;
  // Read only after the write-back, which moves the inner marker to the end of the old block: that
  // is where the next one starts.
  m_Origin = m_pInner->GetMarker();
  // A block that moved starts at its first byte, so the logical position stays true even
  // when nothing can be loaded.
  m_Position = 0;
  if (!m_pCache) return true;
  int64_t left = int64_t{m_pInner->GetLength()} - m_Origin;
  // At or past the end there is nothing to load. The false result is what readers take as the end
  // of the data.
  if (left < 1) {
    m_Loaded = 0;
    return false;
  }
  int32_t count = left < m_Capacity ? static_cast<int32_t>(left) : m_Capacity;
  int16_t status = m_pInner->Read(m_pCache, &count);
  // The end-of-data status is no failure here: it only means that the block holds what count says.
  if (status != 0 && status != VEKZ_ERR_STORAGE_EOD) {
    m_Loaded = 0;
    return false;
  }
  m_Loaded = count < 0 ? 0 : count;
  return true;
}

int32_t VekZStorageCache::GetMarker() const {
  if (m_pCache) return m_Origin + m_Position;
  return m_pInner ? m_pInner->GetMarker() : m_Marker;
}

int32_t VekZStorageCache::GetLength() const { return m_pInner ? m_pInner->GetLength() : 0; }

uint32_t VekZStorageCache::GetAttribute() const { return m_pInner ? m_pInner->GetAttribute() : 0; }

int16_t VekZStorageCache::SetLength(int32_t length) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  int16_t status = m_pInner->SetLength(length);
  if (status != 0) return status;
  VekZStorage::SetLength(length);
  // Cached bytes past the new end are not data any more.
  if (m_pCache && int64_t{m_Origin} + m_Loaded > length) {
    int64_t keep = int64_t{length} - m_Origin;
    // With origin 100, 50 bytes loaded and a new length of 120, 20 bytes stay valid, and a
    // position of 30 moves back to 20. Because WriteBack writes only m_Loaded bytes, the cut part
    // is not written out again.
    m_Loaded = keep < 0 ? 0 : static_cast<int32_t>(keep);
    if (m_Position > m_Loaded) m_Position = m_Loaded;
  }
  return 0;
}

int16_t VekZStorageCache::SetMarker(int32_t offset, EStorageFrom from) {
  const int32_t length = GetLength();
  int64_t target;
  if (!MarkerTarget(offset, from, length, GetMarker(), false, &target)) target = GetMarker();
  if (target < 0) target = 0;
  if (target > length) target = length;
  m_Marker = static_cast<int32_t>(target);
  // With origin 100 and 50 bytes loaded, target 120 just sets the position to 20 and needs no
  // transfer. Target 150 is outside, since no loaded byte lies there, and leads to a reload.
  if (m_pCache && target >= m_Origin && target < int64_t{m_Origin} + m_Loaded) {
    m_Position = static_cast<int32_t>(target - m_Origin);
    return 0;
  }
  if (!m_pInner) return VEKZ_ERR_STORAGE_SEEK;
  if (!WriteBack()) return VEKZ_ERR_STORAGE_READ;
  int16_t status = m_pInner->SetMarker(m_Marker, STORAGE_FROM_BEGIN);
  if (status != 0) return status;
  // Failing to load at the very end of the data is normal, so it counts as an error only when
  // bytes exist at the new origin.
  if (!LoadFromStorage() && m_pCache && m_Origin < length) return VEKZ_ERR_STORAGE_READ;
  return 0;
}

int32_t VekZStorageCache::GetC() {
  if (m_pCache) {
    // The block is used up, so the next one is loaded. A load can succeed and still bring no
    // bytes, hence the extra test of m_Loaded.
    if (m_Position >= m_Loaded && (!LoadFromStorage() || m_Loaded <= 0)) return -1;
    return m_pCache[m_Position++];
  }
  unsigned char c;
  int32_t count = 1;
  if (Read(&c, &count) != 0 || count != 1) return -1;
  return c;
}

int16_t VekZStorageCache::Read(void* buffer, int32_t* count) {
  if (!m_pInner) return VEKZ_ERR_STORAGE_READ;
  if (!m_pCache) return m_pInner->Read(buffer, count);
  if (*count < 1) return VEKZ_ERR_STORAGE_EOD;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  int32_t done = 0;
  while (done < *count) {
    // A request may span blocks: for 10 bytes with 4 left in the block, 4 are copied, the next
    // block is loaded and 6 follow. Running out of data ends the loop, and what was copied so far
    // still counts as success.
    if (m_Position >= m_Loaded && (!LoadFromStorage() || m_Loaded <= 0)) break;
    int32_t piece = m_Loaded - m_Position;
    if (piece > *count - done) piece = *count - done;
    for (int32_t i = 0; i < piece; ++i) out[done + i] = m_pCache[m_Position + i];
    m_Position += piece;
    done += piece;
  }
  if (done == 0) {
    *count = 0;
    return VEKZ_ERR_STORAGE_EOD;
  }
  *count = done;
  return 0;
}

int16_t VekZStorageCache::Write(const void* data, int32_t* count) {
  if (!m_pInner) return VEKZ_ERR_NO_OBJECT;
  if (!m_pCache) return m_pInner->Write(data, count);
  const unsigned char* in = static_cast<const unsigned char*>(data);
  for (int32_t i = 0; i < *count; ++i) {
    // Compared with the capacity and not with m_Loaded, so writing can run on past the loaded
    // bytes and extend the data within the block. The load below first writes the full block back.
    if (m_Position >= m_Capacity) {
      // The full block goes back; the next one is loaded where it ended. Past the end of
      // the inner storage's data there is no next block to write into.
      if (!LoadFromStorage()) {
        *count = i;
        return VEKZ_ERR_STORAGE_WRITE;
      }
    }
    m_pCache[m_Position++] = in[i];
    // Appended bytes must count as loaded, or WriteBack would leave them out: 10 loaded bytes and
    // 5 more written at position 10 give 15.
    if (m_Loaded < m_Position) m_Loaded = m_Position;
    m_bDirty = 1;
  }
  return 0;
}

// ---- text-line reader ----

int32_t VekZStorageStrIO::ms_nBufAllocLength = 32;

int32_t VekZStorageStrIO::GetString(VekZString* line) {
  int32_t c;
  do {
    c = GetC();
    // Only line ends, zero bytes or nothing at all were left, so there is no line and the caller's
    // string is untouched.
    if (c < 0) return 0;
  } while (c == '\r' || c == '\n' || c == 0);
  std::string text;
  // The end byte is consumed but not stored; for CR LF the LF is skipped by the next call. "ab",
  // CR, LF, LF, "cd" therefore gives "ab" and then "cd". A last line without an end byte is
  // returned too, since GetC's -1 also stops the loop.
  for (; c > 0 && c != '\r' && c != '\n'; c = GetC()) text.push_back(static_cast<char>(c));
  if (line) *line = text.c_str();
  return 1;
}
