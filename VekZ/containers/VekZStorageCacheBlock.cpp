/*
 * Serves reads of a storage from a list of block copies kept in order of last use, and passes
 * writes straight on to the filter beneath. Read walks the blocks a request touches: a cached one
 * is copied out and moved to the head, another is loaded through the filter and, memory
 * permitting, inserted there. Write calls the filter first, then patches or drops the copies
 * concerned. A block number stays unique in the list only because callers of InsertNewCache search
 * before they insert.
 */
#include "VekZStorageCacheBlock.h"

#include <cstring>
#include <new>

#include "VekZStatus.h"

// ---- element ----

VekZStorageCacheBlockElement::VekZStorageCacheBlockElement(const VekZStorageCacheBlockElement& other)
    : VekZListElement(), m_Bytes(other.m_Bytes), m_BlockIndex(other.m_BlockIndex) {}

// Only the bytes and the index are taken over; the element keeps its own list links, so one that
// is linked in a list stays where it is.
VekZStorageCacheBlockElement& VekZStorageCacheBlockElement::operator=(const VekZStorageCacheBlockElement& other) {
  if (this != &other) {
    m_Bytes = other.m_Bytes;
    m_BlockIndex = other.m_BlockIndex;
  }
  return *this;
}

int16_t VekZStorageCacheBlockElement::New(const void* data, int32_t blockIndex, int32_t len) {
  if (len <= 0 || !m_Bytes.Alloc(len)) return -1;
  std::memcpy(m_Bytes.GetPtr(), data, static_cast<size_t>(len));
  m_BlockIndex = blockIndex;
  return 0;
}

int32_t VekZStorageCacheBlockElement::Delete() {
  m_BlockIndex = -1;
  return m_Bytes.DeleteFunc();
}

int16_t VekZStorageCacheBlockElement::Read(void* dst, int32_t len, int32_t offset) const {
  // The sum is formed in 64 bits, so an offset near INT32_MAX cannot wrap round and pass the
  // check.
  if (offset < 0 || len < 0 || int64_t{offset} + len > m_Bytes.GetCount()) return -1;
  std::memcpy(dst, m_Bytes.GetPtr() + offset, static_cast<size_t>(len));
  return 0;
}

int16_t VekZStorageCacheBlockElement::Write(const void* src, int32_t len, int32_t offset) {
  if (offset < 0 || len < 0 || int64_t{offset} + len > m_Bytes.GetCount()) return -1;
  std::memcpy(m_Bytes.GetPtr() + offset, src, static_cast<size_t>(len));
  return 0;
}

// ---- cache ----

VekZStorageCacheBlock::VekZStorageCacheBlock(VekZStorage* inner, int32_t blockSize, int32_t maxBlocks)
    : VekZStorageFilter(inner), m_BlockSize(blockSize > 0 ? blockSize : 1), m_MaxBlocks(maxBlocks) {
  m_Cache.m_bDeleteElements = 1;
}

int16_t VekZStorageCacheBlock::InvalidateCache() {
  m_Cache.DelAll();
  m_Scratch.DeleteFunc();
  return 0;
}

int32_t VekZStorageCacheBlock::SearchCache(int32_t blockIndex) {
  for (int32_t i = 0, n = m_Cache.GetNum(); i < n; ++i) {
    if (At(i)->GetBlockIndex() == blockIndex) return i;
  }
  return -1;
}

int16_t VekZStorageCacheBlock::MoveCacheTop(int32_t position) {
  if (position < 0 || position >= m_Cache.GetNum()) return VEKZ_ERR_LIST_NO_INSERT_POS;
  if (position == 0) return 0;
  m_Cache.InsTop(m_Cache.Detach(position));
  return 0;
}

int16_t VekZStorageCacheBlock::InsertNewCache(int32_t blockIndex, const void* data) {
  return InsertNewCache(blockIndex, data, m_BlockSize);
}

int16_t VekZStorageCacheBlock::InsertNewCache(int32_t blockIndex, const void* data, int32_t len) {
  // Evicting comes before allocating. The second test covers a limit of 0 or less with an empty
  // list: there is nothing to delete, and the new block still goes in, so such a cache holds one
  // block.
  if (m_Cache.GetNum() >= m_MaxBlocks && m_Cache.GetNum() > 0) m_Cache.DelBottom();
  auto* e = new (std::nothrow) VekZStorageCacheBlockElement;
  if (!e) return -1;
  m_Cache.InsTop(e);
  // The element is already linked at this point, so a failed copy is undone through the list,
  // which owns and deletes it.
  if (e->New(data, blockIndex, len) != 0) {
    m_Cache.DelTop();
    return -1;
  }
  return 0;
}

int16_t VekZStorageCacheBlock::Read(void* dst, int32_t* count) {
  if (!count) return -1;
  const int32_t n = *count;
  if (n <= 0) return VekZStorageFilter::Read(dst, count);
  auto* out = static_cast<unsigned char*>(dst);
  const int64_t pos = GetMarker();
  if (!m_pInner || pos < 0) {
    *count = 0;
    return -1;
  }
  const int64_t bs = m_BlockSize;
  const int64_t first = pos / bs;
  const int64_t last = (pos + n - 1) / bs;
  int64_t done = 0;
  // off and end are bounds within the block. With block size 16, marker 10 and count 30, block 0
  // gives its bytes 10 to 15, block 1 all 16 and block 2 its first 8.
  for (int64_t b = first; b <= last; ++b) {
    const int64_t off = b == first ? pos - b * bs : 0;
    const int64_t end = b == last ? pos + n - b * bs : bs;
    const int64_t len = end - off;
    const int32_t block = static_cast<int32_t>(b);

    int32_t k = SearchCache(block);
    if (k >= 0) {
      const VekZStorageCacheBlockElement* e = At(k);
      if (e->GetLength() >= end) {
        e->Read(out + done, static_cast<int32_t>(len), static_cast<int32_t>(off));
        if (k != 0) MoveCacheTop(k);
        done += len;
        continue;
      }
      // Holds fewer bytes than wanted (the short end of the storage, which may have grown
      // since): read it again.
      DropAt(k);
    }

    // A block wanted whole is read straight into the caller's buffer and cached from there,
    // without a detour through the scratch buffer.
    if (off == 0 && end == bs) {
      if (SetMarker(static_cast<int32_t>(pos + done), STORAGE_FROM_BEGIN) != 0) break;
      int32_t r = m_BlockSize;
      int16_t status = VekZStorageFilter::Read(out + done, &r);
      if (status != 0 && status != VEKZ_ERR_STORAGE_EOD) break;
      if (r > 0) InsertNewCache(block, out + done, r);
      if (r > 0) done += r;
      if (r < m_BlockSize) break;
      continue;
    }

    if (!m_Scratch.GetPtr()) m_Scratch.Alloc(m_BlockSize);
    if (m_Scratch.GetPtr()) {
      if (SetMarker(static_cast<int32_t>(pos + done - off), STORAGE_FROM_BEGIN) != 0) break;
      int32_t r = m_BlockSize;
      int16_t status = VekZStorageFilter::Read(m_Scratch.GetPtr(), &r);
      if (status != 0 && status != VEKZ_ERR_STORAGE_EOD) break;
      if (r > 0) InsertNewCache(block, m_Scratch.GetPtr(), r);
      if (r <= off) break;
      // With 100 bytes of storage, block size 64, marker 90 and count 30, block 1 delivers r = 36
      // and off is 26, so 10 bytes are copied and the loop ends.
      const int64_t got = r < end ? r - off : len;
      std::memcpy(out + done, m_Scratch.GetPtr() + off, static_cast<size_t>(got));
      done += got;
      if (r < end) break;
      continue;
    }

    // Without scratch memory only the wanted bytes are read, and nothing is cached.
    if (SetMarker(static_cast<int32_t>(pos + done), STORAGE_FROM_BEGIN) != 0) break;
    int32_t r = static_cast<int32_t>(len);
    if (VekZStorageFilter::Read(out + done, &r) != 0) break;
    done += r;
    if (r < len) break;
  }
  *count = static_cast<int32_t>(done);
  if (done > 0) {
    // Hits leave the marker alone and block loads may carry it past the request, so it is set to
    // the byte after the last one delivered.
    SetMarker(static_cast<int32_t>(pos + done), STORAGE_FROM_BEGIN);
    return 0;
  }
  SetMarker(static_cast<int32_t>(pos), STORAGE_FROM_BEGIN);
  return -1;
}

int16_t VekZStorageCacheBlock::Write(const void* src, int32_t* count) {
  if (!count) return -1;
  const int64_t pos = GetMarker();
  int16_t status = VekZStorageFilter::Write(src, count);
  if (status != 0) return status;
  const int32_t n = *count;
  if (n <= 0 || pos < 0) return 0;
  auto* in = static_cast<const unsigned char*>(src);
  const int64_t bs = m_BlockSize;
  const int64_t first = pos / bs;
  const int64_t last = (pos + n - 1) / bs;
  int64_t done = 0;
  for (int64_t b = first; b <= last; ++b) {
    const int64_t off = b == first ? pos - b * bs : 0;
    const int64_t end = b == last ? pos + n - b * bs : bs;
    const int64_t len = end - off;
    const int32_t block = static_cast<int32_t>(b);
    int32_t k = SearchCache(block);
    if (k >= 0) {
      VekZStorageCacheBlockElement* e = At(k);
      if (e->GetLength() >= end) {
        e->Write(in + done, static_cast<int32_t>(len), static_cast<int32_t>(off));
        if (m_bCacheLRUOnWrite && k != 0) MoveCacheTop(k);
      } else {
        // The copy ends before the written range does, so it cannot take all the new bytes; the
        // next read loads the block afresh.
        DropAt(k);
      }
    } else if (off == 0 && end == bs && m_bCacheOnWrite) {
      // Only a wholly written block can be cached from src, since the other bytes of a partly
      // written one are not at hand.
      InsertNewCache(block, in + done, m_BlockSize);
    }
    done += len;
  }
  return 0;
}
