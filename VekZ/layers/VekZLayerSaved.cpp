// The layer's saved form: a header session (13) with the layer's values and name, then
// optionally the background (256), the area (10, or 4 without its prefix) and the extension
// record (35), then one session per savable object (VekZBSList). Reading treats the run as
// hostile: the name must lie inside its session, and nothing is allocated from a count the
// rest of the container cannot hold.
#include <cstring>
#include <memory>
#include <new>

#include "VekZArea.h"
#include "VekZBlockSemaphore.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZLayer.h"
#include "VekZLayerSavedAccess.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

constexpr int32_t kLayerRecordVersion = 1;
constexpr int32_t kLayerOffVersion = 0;
constexpr int32_t kLayerOffNameOffset = 4;
constexpr int32_t kLayerOffNameLength = 8;
constexpr int32_t kLayerOffCurrent = 12;
constexpr int32_t kLayerOffReserved = 16;
constexpr int32_t kLayerOffPrecision = 20;
constexpr int32_t kLayerOffCount = 24;
constexpr int32_t kLayerSwappedWords = 7;  // offsets 0 to 24
constexpr uint32_t kLayerBackgroundEncode = 2;

void LayerPut32(unsigned char* r, int32_t at, int32_t v) { std::memcpy(r + at, &v, 4); }
int32_t LayerGet32(const unsigned char* r, int32_t at) {
  int32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}

// Holds the section's lock, then the buffer's (the tiled buffers' lock order).
class LayerBufferHold {
 public:
  explicit LayerBufferHold(VekZTccb* tccb)
      : m_pSection(tccb && tccb->m_pSection ? &tccb->m_pSection->GetLock() : nullptr),
        m_pBuffer(tccb ? &tccb->GetLock() : nullptr) {
    if (m_pSection) m_pSection->Lock();
    if (m_pBuffer) m_pBuffer->Lock();
  }
  ~LayerBufferHold() {
    if (m_pBuffer) m_pBuffer->Unlock();
    if (m_pSection) m_pSection->Unlock();
  }
  LayerBufferHold(const LayerBufferHold&) = delete;
  LayerBufferHold& operator=(const LayerBufferHold&) = delete;

 private:
  VekZBlockSemaphore* m_pSection;
  VekZBlockSemaphore* m_pBuffer;
};

// The container's positioning primitives are protected; reached through member pointers taken
// in a derived scope (the virtual dispatch stays: file or storage).
struct LayerContainerAccess : VekZFileFormat {
  static constexpr auto kGetPosition = &LayerContainerAccess::GetFilePointer;
  static constexpr auto kLength = &LayerContainerAccess::GetContainerLength;
};

int16_t LayerEndSession(VekZFileFormat* file, int16_t st) {
  const int16_t end = file->EndSession();
  return st != 0 ? st : end;
}

}  // namespace

int64_t VekZLayerSavedAccess::RemainingBytes(VekZFileFormat* file) {
  int32_t position = 0;
  if ((file->*LayerContainerAccess::kGetPosition)(&position) != 0) return -1;
  const int64_t length = (file->*LayerContainerAccess::kLength)();
  if (length < 0) return -1;
  return length > position ? length - position : 0;
}

int16_t VekZLayer::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, uint8_t withBackground,
                           VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) {
  if (file == nullptr) return -1;
  int16_t st = file->BeginSession(kSessionHeader, 0);
  if (st != 0) return st;
  unsigned char header[kHeaderRecordSize] = {};
  const int32_t nameLength = m_pName ? static_cast<int32_t>(std::strlen(m_pName)) + 1 : 0;
  LayerPut32(header, kLayerOffVersion, kLayerRecordVersion);
  LayerPut32(header, kLayerOffNameOffset, m_pName ? kHeaderRecordSize : 0);
  LayerPut32(header, kLayerOffNameLength, nameLength);
  LayerPut32(header, kLayerOffCurrent, m_CurrentLayerNo);
  LayerPut32(header, kLayerOffReserved, m_Reserved);
  LayerPut32(header, kLayerOffPrecision, m_RenderingPrecision);
  LayerPut32(header, kLayerOffCount, GetNum());
  st = file->Write(header, kHeaderRecordSize);
  if (st == 0 && m_pName) st = file->Write(m_pName, nameLength);
  if ((st = LayerEndSession(file, st)) != 0) return st;

  if (withBackground && m_pBackground && m_pBackground->m_pSection) {
    if ((st = file->BeginSession(kSessionBackground, 0)) != 0) return st;
    {
      LayerBufferHold hold(m_pBackground);
      st = m_pBackground->m_pSection->WriteTccb(m_pBackground, file, kLayerBackgroundEncode, progress, nullptr, saveTable);
    }
    if ((st = LayerEndSession(file, st)) != 0) return st;
  }
  if (m_pArea) {
    if ((st = file->BeginSession(kSessionArea, m_pArea->ClassID())) != 0) return st;
    st = m_pArea->WriteTo(static_cast<VekZRecordContainer*>(file), 1);
    if ((st = LayerEndSession(file, st)) != 0) return st;
  }
  if (m_Extra.m_Flag != 0) {
    unsigned char extra[kExtraRecordSize] = {};
    LayerPut32(extra, 0, 1);
    extra[4] = m_Extra.m_Flag;
    std::memcpy(extra + 6, &m_Extra.m_Value1, 2);
    std::memcpy(extra + 8, &m_Extra.m_Value2, 2);
    std::memcpy(extra + 12, &m_Extra.m_Value3, 4);
    std::memcpy(extra + 16, &m_Extra.m_Value4, 2);
    extra[18] = m_Extra.m_Value5;
    if ((st = file->BeginSession(kSessionExtra, 0)) != 0) return st;
    st = file->Write(extra, kExtraRecordSize);
    if ((st = LayerEndSession(file, st)) != 0) return st;
  }
  return m_BSList.WriteTo(file, kind, progress, record, saveTable, saveCreateNo);
}

int16_t VekZLayer::ReadBackground(VekZFileFormat* file, VekZProgress* progress, uint8_t readBackground,
                                  VekZTccbSaveTbl* saveTable) {
  // Without a buffer to read into, the session is passed over by the next header read.
  if (!readBackground || m_pBackground == nullptr || m_pBackground->m_pSection == nullptr) return 0;
  VekZTccb* old = m_pBackground;
  VekZTccb* fresh;
  {
    LayerBufferHold hold(old);
    fresh = old->m_pSection->ReadTccb(file, 1, -1, 0, nullptr, progress, saveTable);
  }
  DisposeBuffer(old);
  m_pBackground = fresh;  // null when the read failed, which is not reported
  return 0;
}

int16_t VekZLayer::ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t position, void* userData,
                            VekZProgress* progress, uint8_t readBackground, VekZTccbSaveTbl* saveTable,
                            uint8_t readOnMemory, uint8_t restoreCreateNo) {
  if (file == nullptr || creator == nullptr) return -1;
  const int32_t at = ResolveInsertion(position);
  if (at < 0) return kErrPosition;
  uint32_t kind = 0, version = 0;
  int32_t length = 0;
  int16_t st = file->ReadSessionHeader(&kind, &version, &length);
  if (st != 0) return st;
  if (kind == kSessionBackground) {
    ReadBackground(file, progress, readBackground, saveTable);
    if ((st = file->ReadSessionHeader(&kind, &version, &length)) != 0) return st;
  }
  if (kind == kSessionPassOver && (st = file->ReadSessionHeader(&kind, &version, &length)) != 0) return st;

  int32_t current = -2;
  int32_t count = -1;
  bool more = true;  // a header is at hand
  if (kind == kSessionHeader) {
    m_Extra = VekZLayerExtra();
    VekZFileFormatRecordStream stream(file);
    const int32_t start = stream.GetFilePointer();
    if (start < 0) return static_cast<int16_t>(start);
    const int64_t sessionEnd = stream.GetFileSize();
    unsigned char header[kHeaderRecordSize];
    if ((st = stream.Read(header, kHeaderRecordSize)) != 0) return st;
    if (file->IsNeedLBConv()) VekZFileFormat::SwapWords(reinterpret_cast<uint32_t*>(header), kLayerSwappedWords);
    if (LayerGet32(header, kLayerOffVersion) != kLayerRecordVersion) return VEKZ_ERR_FF_FORMAT;
    current = LayerGet32(header, kLayerOffCurrent);
    count = LayerGet32(header, kLayerOffCount);
    m_Reserved = LayerGet32(header, kLayerOffReserved);
    m_RenderingPrecision = static_cast<VekZBSBase::_RENDERING_PRECISION>(LayerGet32(header, kLayerOffPrecision));
    const int32_t nameOffset = LayerGet32(header, kLayerOffNameOffset);
    const int32_t nameLength = LayerGet32(header, kLayerOffNameLength);
    if (nameOffset != 0) {
      // The name lies inside its session, or the record is damaged: checked before allocating.
      if (nameOffset < 0 || nameLength < 0 || start + int64_t{nameOffset} + nameLength > sessionEnd)
        return VEKZ_ERR_FF_FORMAT;
      std::unique_ptr<char[]> name(new (std::nothrow) char[static_cast<size_t>(nameLength) + 1]);
      if (!name) return VEKZ_ERR_NO_MEMORY;
      if ((st = stream.SetFilePointer(start + nameOffset)) != 0) return st;
      if ((st = stream.Read(name.get(), nameLength)) != 0) return st;
      name[static_cast<size_t>(nameLength)] = '\0';  // a field without its zero: up to the length
      SetName(name.get());
    }
    st = file->ReadSessionHeader(&kind, &version, &length);
    if (st == 0 && kind == kSessionBackground) {
      ReadBackground(file, progress, readBackground, saveTable);
      st = file->ReadSessionHeader(&kind, &version, &length);
    }
    more = st == 0;  // the end of the file after a header: no objects follow
  }

  if (more && (kind == kSessionAreaBare || kind == kSessionArea)) {
    std::unique_ptr<VekZObject> made(VekZObject::CreateObject(version));
    auto* area = dynamic_cast<VekZArea*>(made.get());
    if (area != nullptr) {
      if ((st = area->ReadFrom(static_cast<VekZRecordContainer*>(file), kind == kSessionArea ? 1 : 0)) != 0)
        return st;
      SetArea(area->Dup());
    }
    st = file->ReadSessionHeader(&kind, &version, &length);
    more = st == 0;
    if (more && kind != kSessionExtra) {
      if ((st = file->UndoReadSessionHeader()) != 0) return st;
      more = false;
    }
  }
  if (more && kind == kSessionExtra) {
    unsigned char extra[kExtraRecordSize];
    if ((st = file->Read(extra, kExtraRecordSize)) != 0) return st;
    // Read as written, without conversion: a record of the other byte order does not read as
    // version 1 and is left alone.
    if (LayerGet32(extra, 0) == 1) {
      m_Extra.m_Flag = extra[4];
      std::memcpy(&m_Extra.m_Value1, extra + 6, 2);
      std::memcpy(&m_Extra.m_Value2, extra + 8, 2);
      std::memcpy(&m_Extra.m_Value3, extra + 12, 4);
      std::memcpy(&m_Extra.m_Value4, extra + 16, 2);
      m_Extra.m_Value5 = extra[18];
    }
  } else if (more && (st = file->UndoReadSessionHeader()) != 0) {
    return st;
  }

  // The count only limits the reading (skipped kinds count too); every object takes a session
  // of at least its header, so a count beyond what the container holds reads the same as
  // that many.
  if (count > 0) {
    const int64_t remaining = VekZLayerSavedAccess::RemainingBytes(file);
    if (remaining >= 0 && count > remaining / VekZFileFormat::kSessionHeaderSize)
      count = static_cast<int32_t>(remaining / VekZFileFormat::kSessionHeaderSize);
    if (count == 0) count = -1;
  }
  if ((st = m_BSList.ReadFrom(file, creator, at, userData, progress, count, saveTable, readOnMemory,
                              restoreCreateNo)) != 0)
    return st;
  for (int32_t i = 0; i < GetNum(); ++i) m_BSList.GetBS(i)->SetRendering25Environment(m_pRendering25Environment);
  const int32_t n = GetNum();
  if (current == -2) {
    if (n > 0) m_CurrentLayerNo = n - 1;
  } else if (current >= 0 && current < n) {
    m_CurrentLayerNo = current;
  }
  return 0;
}

int16_t VekZLayer::Optimize(VekZLayer* other, VekZTccbSaveTbl* saveTable) {
  const int32_t n = GetNum();
  if (n == 0) return 0;
  int16_t st = 0;
  for (int32_t i = 0; i < n; ++i) {
    VekZBSBase* a = m_BSList.GetBS(i);
    if (other != nullptr && other != this) {
      for (int32_t k = 0; k < other->GetNum(); ++k)
        if ((st = a->Optimize(other->m_BSList.GetBS(k), 0, saveTable)) != 0) break;
    } else {
      for (int32_t k = i + 1; k < n; ++k)
        if ((st = a->Optimize(m_BSList.GetBS(k), 0, saveTable)) != 0) break;
    }
  }
  return st;
}

int32_t VekZLayer::GetProgressTotalCountForWriteTo(uint8_t withBackground) {
  int64_t total = 0;
  if (withBackground && m_pBackground) {
    const _VEKZRECT v = m_pBackground->GetValidRect();
    if (v.bottom > v.top) total += v.bottom - v.top;
  }
  for (int32_t i = 0; i < GetNum(); ++i) {
    VekZBSBase* bs = m_BSList.GetBS(i);
    if (bs == nullptr) return -1;
    total += bs->GetProgressTotalCountForWriteTo();
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

int16_t VekZLayer::ReadImageOnMemory() {
  for (int32_t i = 0; i < GetNum(); ++i) m_BSList.GetBS(i)->ReadImageOnMemory(nullptr);
  return 0;
}
