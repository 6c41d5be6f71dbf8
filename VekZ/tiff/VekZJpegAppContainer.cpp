/*
 * Builds and keeps the payloads of JPEG application segments, one list of blocks per marker index.
 * Metadata from an Exif container is given its identifying prefix and appended through SetAppData,
 * which checks the size first; for APP13 the resource writer fills an empty block in place and the
 * size is checked afterwards. A setter called without data empties the marker's whole list, so
 * order matters: the Exif stream goes into APP1 before the XMP packet that shares the marker.
 */
#include "VekZJpegAppContainer.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekZIptcRecord.h"
#include "VekZPSImageResource.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"

namespace {

constexpr int32_t kAppMarkerApp0 = 0;
constexpr int32_t kAppMarkerApp1 = 1;
constexpr int32_t kAppMarkerApp2 = 2;
constexpr int32_t kAppMarkerApp13 = 13;
constexpr uint16_t kAppTagXMLPacket = 700;
constexpr uint8_t kAppExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
// "ICC_PROFILE", its zero, chunk 1 of 1.
constexpr uint8_t kAppIccPrefix[14] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};

// A prefix buffer over constant bytes; the buffer does not own them.
class AppConstPrefix {
 public:
  // The bytes are copied into m_Buffer, so the source need not outlive this object. A failed
  // allocation shows only as a null Get().
  AppConstPrefix(const uint8_t* bytes, int32_t count) {
    m_Buffer.Alloc(count);
    if (m_Buffer.GetPtr()) std::memcpy(m_Buffer.GetPtr(), bytes, static_cast<size_t>(count));
  }
  // Null when the bytes could not be had: the caller then fails.
  const VekZBuffer<uint8_t>* Get() const { return m_Buffer.GetPtr() ? &m_Buffer : nullptr; }

 private:
  VekZBuffer<uint8_t> m_Buffer;
};

}  // namespace

// One segment payload, linked into its marker's list, which owns it.
class VekZJpegAppContainer::Block : public VekZListElement {
 public:
  VekZBuffer<uint8_t> m_Data;
};

const uint8_t VekZJpegAppContainer::_JFIFAPP0[14] = {'J', 'F', 'I', 'F', 0, 0x01, 0x01, 0x01, 0x00, 0x60, 0x00, 0x60, 0x00, 0x00};
const char VekZJpegAppContainer::s_XmpNamespace[29] = "http://ns.adobe.com/xap/1.0/";

VekZJpegAppContainer::VekZJpegAppContainer() {
  // The lists own their blocks, so a block handed to InsBottom must not be freed anywhere else.
  for (VekZList& list : m_Lists) list.m_bDeleteElements = 1;
}

VekZJpegAppContainer::~VekZJpegAppContainer() {
  for (int32_t n = kMarkerCount - 1; n >= 0; --n) m_Lists[n].DelAll();
}

VekZJpegAppContainer::Block* VekZJpegAppContainer::GetBlock(int32_t marker, int32_t block) const {
  if (!IsMarker(marker) || block < 0 || block >= m_Lists[marker].GetNum()) return nullptr;
  return static_cast<Block*>(m_Lists[marker].Get(block));
}

int32_t VekZJpegAppContainer::GetAppDataCount(int32_t marker) const {
  return IsMarker(marker) ? m_Lists[marker].GetNum() : -1;
}

int16_t VekZJpegAppContainer::GetAppData(int32_t marker, VekZBuffer<uint8_t>* out, int32_t block) const {
  if (!IsMarker(marker) || !out) return -1;
  // A caller can count block up from 0 and stop at the first 1 without asking for the count.
  if (block < 0 || block >= m_Lists[marker].GetNum()) return 1;
  const Block* b = GetBlock(marker, block);
  const int32_t n = b->m_Data.GetCount();
  if (n > kMaxPayload) return -1;
  // Resizing the block's own buffer could discard the very bytes that are to be copied.
  if (out == &b->m_Data) return 0;
  if (n == 0) {
    out->Alloc(0, out->GetOwn());
    return 0;
  }
  uint8_t* p = out->Alloc(n, out->GetOwn());
  if (!p) return -1;
  std::memcpy(p, b->m_Data.GetPtr(), static_cast<size_t>(n));
  return 0;
}

VekZBuffer<uint8_t>* VekZJpegAppContainer::CreateEmptyAppData(int32_t marker, int32_t& blockIndex) {
  if (!IsMarker(marker)) return nullptr;
  Block* b = new (std::nothrow) Block;
  if (!b) return nullptr;
  // The new block is the last one, so InsBottom's result less one serves as its index.
  blockIndex = m_Lists[marker].InsBottom(b) - 1;
  return &b->m_Data;
}

int16_t VekZJpegAppContainer::SetAppData(int32_t marker, const void* data, int32_t length,
                                         const VekZBuffer<uint8_t>* prefix) {
  if (!IsMarker(marker)) return -1;
  // The prefix plays no part here: a prefix without data clears the marker and does not make a
  // block.
  if (!data || length <= 0) {
    m_Lists[marker].DelAll();
    return 0;
  }
  const int32_t head = prefix ? prefix->GetCount() : 0;
  // Summed in 64 bits because length comes straight from the caller and a 32-bit sum could
  // overflow before it is compared.
  if (int64_t{head} + length > kMaxPayload) return -1;
  std::unique_ptr<Block> b(new (std::nothrow) Block);
  if (!b) return -1;
  uint8_t* p = b->m_Data.Alloc(head + length);
  if (!p) return -1;
  if (head > 0) std::memcpy(p, prefix->GetPtr(), static_cast<size_t>(head));
  std::memcpy(p + head, data, static_cast<size_t>(length));
  // Ownership passes to the list only once the bytes are complete; on the failure paths above the
  // block is freed and the list is unchanged.
  m_Lists[marker].InsBottom(b.release());
  return 0;
}

int16_t VekZJpegAppContainer::DeleteAppData(int32_t marker, int32_t block) {
  if (!IsMarker(marker)) return -3;
  // Tested before the range check, which would answer -2 for it.
  if (block == -1) {
    m_Lists[marker].DelAll();
    return 0;
  }
  if (block < 0 || block >= m_Lists[marker].GetNum()) return -2;
  m_Lists[marker].Del(block);
  return 0;
}

int16_t VekZJpegAppContainer::CreateApp0JFIF() {
  return SetAppData(kAppMarkerApp0, _JFIFAPP0, static_cast<int32_t>(sizeof(_JFIFAPP0)), nullptr);
}

int16_t VekZJpegAppContainer::SetApp1FromTiffHeader(const void* stream, int32_t length) {
  if (!stream || length <= 0) {
    m_Lists[kAppMarkerApp1].DelAll();
    return 0;
  }
  // 65525 plus the 6 prefix bytes is 65531, exactly kMaxPayload, so SetAppData would refuse the
  // same streams. The test here also drops the older APP1 blocks, which SetAppData would keep.
  if (length > kMaxExifStream) {
    m_Lists[kAppMarkerApp1].DelAll();
    return -1;
  }
  AppConstPrefix prefix(kAppExifPrefix, static_cast<int32_t>(sizeof(kAppExifPrefix)));
  if (!prefix.Get()) return -1;
  return SetAppData(kAppMarkerApp1, stream, length, prefix.Get());
}

int16_t VekZJpegAppContainer::SetXmpMetadata(const VekZBuffer<uint8_t>& packet) {
  // sizeof counts the terminating zero, so 29 bytes go in front and a packet of up to 65502 bytes
  // fits.
  AppConstPrefix prefix(reinterpret_cast<const uint8_t*>(s_XmpNamespace), static_cast<int32_t>(sizeof(s_XmpNamespace)));
  if (!prefix.Get()) return -1;
  return SetAppData(kAppMarkerApp1, packet.GetPtr(), packet.GetCount(), prefix.Get());
}

int16_t VekZJpegAppContainer::SetApp1From(const VekZTiffExif* exif) {
  if (!exif) {
    m_Lists[kAppMarkerApp1].DelAll();
    return 0;
  }
  // The caller's container stays as it is: the copy loses its XMP tag and is written.
  std::unique_ptr<VekZTiffExif> copy(exif->Dup());
  if (!copy) return -1;
  VekZBuffer<uint8_t> xmp;
  VekZTiffExifTag tag;
  if (copy->SearchTag(&tag, 0, kAppTagXMLPacket, nullptr) == 0 && tag.GetValueBytes() > 0) {
    if (!xmp.Alloc(tag.GetValueBytes())) return -1;
    // Saved before the tag is deleted, so that xmp does not depend on the container's memory.
    std::memcpy(xmp.GetPtr(), tag.GetValuePtr(), static_cast<size_t>(tag.GetValueBytes()));
    copy->SearchAndDeleteTag(0, kAppTagXMLPacket);
  }
  VekZBuffer<uint8_t> stream;
  // With the packet taken out, only the rest of the stream counts towards kMaxExifStream.
  int16_t status = copy->Write(&stream);
  if (status != 0) return status;
  status = SetApp1FromTiffHeader(stream.GetPtr(), stream.GetCount());
  // An empty xmp must be skipped: SetXmpMetadata would treat it as a request to clear and remove
  // the Exif block just appended. A packet that is too long gives -1 while the Exif block stays.
  if (status == 0 && xmp.GetCount() > 0) status = SetXmpMetadata(xmp);
  return status;
}

int16_t VekZJpegAppContainer::SetApp2FromICCProfile(const void* profile, int32_t length) {
  if (!profile || length <= 0) {
    m_Lists[kAppMarkerApp2].DelAll();
    return 0;
  }
  // 65517 plus 14 prefix bytes is again 65531. A profile of 65518 bytes is refused, because a
  // profile is not split over several chunks here.
  if (length > kMaxICCProfile) {
    m_Lists[kAppMarkerApp2].DelAll();
    return -1;
  }
  AppConstPrefix prefix(kAppIccPrefix, static_cast<int32_t>(sizeof(kAppIccPrefix)));
  if (!prefix.Get()) return -1;
  return SetAppData(kAppMarkerApp2, profile, length, prefix.Get());
}

int16_t VekZJpegAppContainer::SetApp2FromICCProfile(const VekZBuffer<uint8_t>* profile) {
  if (!profile) return SetApp2FromICCProfile(nullptr, 0);
  return SetApp2FromICCProfile(profile->GetPtr(), profile->GetCount());
}

int16_t VekZJpegAppContainer::SetApp2From(const VekZTiffExif* exif) {
  return SetApp2FromICCProfile(exif ? exif->GetICCProfile() : nullptr);
}

int16_t VekZJpegAppContainer::SetApp13From(const VekZTiffExif* exif) {
  std::unique_ptr<VekZIptcRecord> record(exif ? exif->GetIPTCRecord() : nullptr);
  if (!record) {
    m_Lists[kAppMarkerApp13].DelAll();
    return 0;
  }
  VekZPSImageResource resources;
  int16_t status = resources.SetIptcRecord(record.get());
  if (status != 0) return status;
  int32_t index = -1;
  // The block is in the list before its size is known, so index is kept to take it out again if
  // writing fails.
  VekZBuffer<uint8_t>* payload = CreateEmptyAppData(kAppMarkerApp13, index);
  if (!payload) return -1;
  status = resources.WriteToMemoryJpeg(payload);
  // 65531 bytes pass and 65532 do not, which matches kMaxPayload; GetAppData would refuse a longer
  // block.
  if (status == 0 && payload->GetCount() >= kApp13Limit) status = -1;
  if (status != 0) m_Lists[kAppMarkerApp13].Del(index);
  return status;
}
