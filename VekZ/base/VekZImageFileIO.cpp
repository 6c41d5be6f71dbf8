/*
 * Keeps the layer record that image readers and writers exchange, and uses it to look up an
 * image's size through a reader. The record owns two parallel size arrays and a set of byte
 * blocks; the setters copy data in and the getters copy it out, so no pointer to its memory is
 * handed over. Init must run before any setter, because the setters free the old pointers first.
 * The copy constructor takes over the whole record, whereas assignment transfers only a part of
 * it.
 */
#include "VekZImageFileIO.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekZStatus.h"

namespace {
bool BlockIndexOk(int32_t index) { return index >= 0 && index < VekZImageFileIOLayerInfo::kBlockCount; }
}  // namespace

void VekZImageFileIOLayerInfo::Init() {
  m_OffsetX = m_OffsetY = 0;
  m_SizeCount = 0;
  m_pWidths = m_pHeights = nullptr;
  m_ImageWidth = m_ImageHeight = 0;
  for (int32_t i = 0; i < kBlockCount; ++i) {
    m_BlockSizes[i] = 0;
    m_pBlocks[i] = nullptr;
  }
  memset(&m_Trp, 0, sizeof m_Trp);
  memset(&m_Psd, 0, sizeof m_Psd);
  m_bTrp = m_bPsd = 0;
  m_Rotate90 = 0;
}

// Init comes first because SetImageSizeCount and SetMiscInfo delete the pointers they replace,
// which would otherwise be indeterminate. Failed allocations are not reported: the size count
// becomes 0, or the block stays empty.
VekZImageFileIOLayerInfo::VekZImageFileIOLayerInfo(const VekZImageFileIOLayerInfo& other) {
  Init();
  m_Trp = other.m_Trp;
  m_Psd = other.m_Psd;
  m_OffsetX = other.m_OffsetX;
  m_OffsetY = other.m_OffsetY;
  if (SetImageSizeCount(other.m_SizeCount) == 0) {
    for (int32_t i = 0; i < m_SizeCount; ++i) {
      m_pWidths[i] = other.m_pWidths[i];
      m_pHeights[i] = other.m_pHeights[i];
    }
  }
  m_ImageWidth = other.m_ImageWidth;
  m_ImageHeight = other.m_ImageHeight;
  for (int32_t i = 0; i < kBlockCount; ++i) SetMiscInfo(i, other.m_pBlocks[i], other.m_BlockSizes[i]);
  m_bTrp = other.m_bTrp;
  m_bPsd = other.m_bPsd;
  m_Rotate90 = other.m_Rotate90;
}

VekZImageFileIOLayerInfo::~VekZImageFileIOLayerInfo() {
  delete[] m_pWidths;
  delete[] m_pHeights;
  for (unsigned char* block : m_pBlocks) delete[] block;
}

int16_t VekZImageFileIOLayerInfo::SetLayerOffset(int32_t x, int32_t y) {
  m_OffsetX = x;
  m_OffsetY = y;
  return 0;
}

int16_t VekZImageFileIOLayerInfo::GetLayerOffset(int32_t* x, int32_t* y) const {
  if (x) *x = m_OffsetX;
  if (y) *y = m_OffsetY;
  return 0;
}

// Discards the old sizes even when the new allocation fails. The count is raised only after both
// arrays exist, so a positive m_SizeCount means that both can be indexed.
int16_t VekZImageFileIOLayerInfo::SetImageSizeCount(int32_t n) {
  delete[] m_pWidths;
  delete[] m_pHeights;
  m_pWidths = m_pHeights = nullptr;
  m_SizeCount = 0;
  if (n <= 0) return 0;
  m_pWidths = new (std::nothrow) int32_t[static_cast<size_t>(n)]();
  m_pHeights = new (std::nothrow) int32_t[static_cast<size_t>(n)]();
  if (!m_pWidths || !m_pHeights) {
    // One of the two allocations may have succeeded; deleting the null one does nothing.
    delete[] m_pWidths;
    delete[] m_pHeights;
    m_pWidths = m_pHeights = nullptr;
    return VEKZ_ERR_FAILED;
  }
  m_SizeCount = n;
  return 0;
}

// The whole-image size is kept apart from the arrays, so index -1 works even when the count is 0.
int16_t VekZImageFileIOLayerInfo::SetImageSize(int32_t width, int32_t height, int32_t index) {
  if (index == -1) {
    m_ImageWidth = width;
    m_ImageHeight = height;
    return 0;
  }
  if (index < 0 || index >= m_SizeCount) return VEKZ_ERR_FAILED;
  m_pWidths[index] = width;
  m_pHeights[index] = height;
  return 0;
}

int16_t VekZImageFileIOLayerInfo::GetImageSize(int32_t* width, int32_t* height, int32_t index) const {
  int32_t w, h;
  if (index == -1) {
    w = m_ImageWidth;
    h = m_ImageHeight;
  } else if (index >= 0 && index < m_SizeCount) {
    w = m_pWidths[index];
    h = m_pHeights[index];
  } else {
    return VEKZ_ERR_FAILED;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

int32_t VekZImageFileIOLayerInfo::GetMiscInfoBufSize(int32_t index) const {
  return BlockIndexOk(index) ? m_BlockSizes[index] : 0;
}

// Copies the entire block, so out must have room for GetMiscInfoBufSize(index) bytes.
int16_t VekZImageFileIOLayerInfo::GetMiscInfo(int32_t index, void* out) const {
  if (!BlockIndexOk(index)) return VEKZ_ERR_BAD_ARGUMENT;
  if (!out) return VEKZ_ERR_FAILED;
  if (!m_pBlocks[index]) return VEKZ_ERR_BAD_ARGUMENT;
  memcpy(out, m_pBlocks[index], static_cast<size_t>(m_BlockSizes[index]));
  return 0;
}

// Frees the old block before copying, so data must not point into that same block.
int16_t VekZImageFileIOLayerInfo::SetMiscInfo(int32_t index, const void* data, int32_t size) {
  if (!BlockIndexOk(index) || size < 0) return VEKZ_ERR_BAD_ARGUMENT;
  delete[] m_pBlocks[index];
  m_pBlocks[index] = nullptr;
  // Stored before data is looked at, so a null data with size 50 leaves a block that reports 50
  // bytes but has no contents for GetMiscInfo.
  m_BlockSizes[index] = size;
  if (data && size > 0) {
    m_pBlocks[index] = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!m_pBlocks[index]) {
      m_BlockSizes[index] = 0;
      return VEKZ_ERR_FAILED;
    }
    memcpy(m_pBlocks[index], data, static_cast<size_t>(size));
  }
  return 0;
}

// Goes through the virtual getters and setters, so overrides in derived classes take part on both
// sides.
VekZImageFileIOLayerInfo& VekZImageFileIOLayerInfo::operator=(const VekZImageFileIOLayerInfo& other) {
  if (this == &other) return *this;
  int32_t x = 0, y = 0;
  other.GetLayerOffset(&x, &y);
  SetLayerOffset(x, y);
  const int32_t n = other.GetImageSizeCount();
  if (SetImageSizeCount(n) == 0) {
    for (int32_t i = 0; i < n; ++i) {
      int32_t w = 0, h = 0;
      other.GetImageSize(&w, &h, i);
      SetImageSize(w, h, i);
    }
  }
  for (int32_t i = 0; i < kBlockCount; ++i) {
    const int32_t size = other.GetMiscInfoBufSize(i);
    // An empty block in other does not clear the one here; the target keeps its own.
    if (size <= 0) continue;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
    // Blocks that have a size but no contents fail in GetMiscInfo and are passed over as well.
    if (buffer && other.GetMiscInfo(i, buffer.get()) == 0) SetMiscInfo(i, buffer.get(), size);
  }
  return *this;
}

int16_t VekZImageFileIOLayerInfo::SetTrpInfo(const CTrpLayerInfo2& info) {
  m_Trp = info;
  m_bTrp = 1;
  return 0;
}

// The flag separates "never set" from a block of zeros. A null info is allowed and merely asks
// whether one was set.
int16_t VekZImageFileIOLayerInfo::GetTrpInfo(CTrpLayerInfo2* info) const {
  if (!m_bTrp) return VEKZ_ERR_NO_DATA;
  if (info) *info = m_Trp;
  return 0;
}

int16_t VekZImageFileIOLayerInfo::SetPCDRotate90(int32_t quarterTurns) {
  m_Rotate90 = quarterTurns;
  return 0;
}

int16_t VekZImageFileIOLayerInfo::SetPsdInfo(const CPsdLayerInfo& info) {
  m_Psd = info;
  m_bPsd = 1;
  return 0;
}

int16_t VekZImageFileIOLayerInfo::GetPsdInfo(CPsdLayerInfo* info) const {
  if (!m_bPsd) return VEKZ_ERR_NO_DATA;
  if (info) *info = m_Psd;
  return 0;
}

// Makes a record of exactly this class; a derived class has to override this to keep its own
// fields.
VekZImageFileIOLayerInfo* VekZImageFileIOLayerInfo::Dup() const { return new (std::nothrow) VekZImageFileIOLayerInfo(*this); }

// The record is made and released by the reader's own pair of methods, since a derived reader may
// use its own record type. Once Open has succeeded, each way out passes through Close.
int16_t VekZImageFileIORead::GetImageSize(const char* path, int32_t* width, int32_t* height) {
  int16_t status = Open(path);
  if (status != 0) return status;
  VekZImageFileIOLayerInfo* info = CreateLayerInfo();
  if (!info) {
    Close();
    return -1;
  }
  status = ReadLayerInfo(info, 0);
  if (status == 0 && info->GetImageSizeCount() > 0) status = info->GetImageSize(width, height, 0);
  DeleteLayerInfo(info);
  Close();
  return status;
}
