#include "VekEGlobalTccbCacheElement.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "VekEImageBasicFunctions.h"
#include "VekYFileGuard.h"
#include "VekYPathSpec.h"
#include "VekYPerformanceProfiler.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

// Enters a profiler section for the life of the object.
class StGlobalTccbElementProfile {
 public:
  explicit StGlobalTccbElementProfile(VekYPerformanceProfiler& section) : m_Section(section) { m_Section.Enter(); }
  ~StGlobalTccbElementProfile() { m_Section.Exit(); }
  StGlobalTccbElementProfile(const StGlobalTccbElementProfile&) = delete;
  StGlobalTccbElementProfile& operator=(const StGlobalTccbElementProfile&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
};

// A file storage that closes its file when it goes.
struct GlobalTccbElementStorageDeleter {
  void operator()(VekZStorageFile* storage) const {
    if (storage->IsOpen()) storage->Close();
    delete storage;
  }
};
typedef std::unique_ptr<VekZStorageFile, GlobalTccbElementStorageDeleter> GlobalTccbElementStorage;

// The largest block map a read may make: block rows x (block columns + 8) of the bounding
// rectangle of every record, the 8 standing for a row's own bookkeeping. A real element is
// part of one image and needs far less; far-apart records of a hostile file would otherwise
// make a small file cost gigabytes of map.
constexpr int64_t kGlobalTccbElementMaxMapEntries = int64_t{1} << 24;

// One record as checked before anything is read: its rectangle and where its pixels start.
struct GlobalTccbElementRecord {
  _VEKZRECT rect;
  int32_t rowBytes;
};

}  // namespace

VekEGlobalTccbCacheElement::~VekEGlobalTccbCacheElement() { m_Tccb.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr)); }

int16_t VekEGlobalTccbCacheElement::Write(const VekYPathSpecA& path, VekEGlobalTccbCacheElement* element) {
  if (element == nullptr) return -1;
  // A reference of our own: the buffer stays alive whatever happens to the element's holder.
  VekZObjContainer<VekZTccb> tccbHolder(element->m_Tccb);
  VekZTccb* tccb = tccbHolder.PeekContents();
  if (tccb == nullptr) return -1;

  VekYPathSpecA target(path);
  const std::string targetText = target.GetOSXFSObject().GetFullPathUTF8String();
  std::string tempText;
  OSErr openError = 0;
  // The descriptor holds the temporary file's lock until the file is in place or removed: a
  // later writer in the folder clears it only once this process is gone.
  const int tempLock = vekyplatform::OpenTempBeside(targetText, &tempText, &openError);
  if (tempLock < 0) return openError != 0 ? openError : -1;

  static VekYPerformanceProfiler s_Profile(
      "VekEGlobalTccbCacheElement::Write() : "
      "\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x83\x89\x83\x43\x83\x67"
      "\x8e\x9e\x8a\xd4");
  int16_t status = 0;
  {
    StGlobalTccbElementProfile profile(s_Profile);
    const VekZFileSpecify tempSpec(tempText.c_str());
    GlobalTccbElementStorage storage(VekZStorageTools::CreateStorageFile(&tempSpec.GetMacFileSpec()));
    if (!storage) {
      status = -1;
    } else {
      // The temporary file exists and is empty: opened as it stands.
      status = storage->Open(VekZFile::OPEN_PERM_READWRITE);
    }
    VekZRectList united;
    std::vector<_VEKZRECT> rects;
    if (status == 0) {
      VekZRectList::Unite(&united, element->m_ValidArea);
      // The union of an empty area is one empty rectangle: no record stands for it.
      for (int32_t i = 0; i < united.GetCount(); ++i) {
        const _VEKZRECT r = united.Get(i);
        if (r.right > r.left && r.bottom > r.top) rects.push_back(r);
      }
      status = storage->Write_INT32S(static_cast<int32_t>(rects.size()));
    }
    if (status == 0) status = storage->Write_INT32S(tccb->m_BytesPerPixel);
    if (status == 0 && rects.empty()) status = -1;

    std::vector<unsigned char> row;
    for (size_t i = 0; status == 0 && i < rects.size(); ++i) {
      const _VEKZRECT& r = rects[i];
      if ((status = storage->Write_INT32S(r.left)) != 0) break;
      if ((status = storage->Write_INT32S(r.right)) != 0) break;
      if ((status = storage->Write_INT32S(r.top)) != 0) break;
      if ((status = storage->Write_INT32S(r.bottom)) != 0) break;
      const int64_t rowBytes = (static_cast<int64_t>(r.right) - r.left) * tccb->m_BytesPerPixel;
      if (rowBytes > INT32_MAX) {
        status = -1;
        break;
      }
      if (row.size() < static_cast<size_t>(rowBytes)) row.resize(static_cast<size_t>(rowBytes));
      VekZTccbPixelsIO access;
      if ((status = access.BeginAccess(tccb, 1, 0, &r, 0)) != 0) break;
      for (int32_t y = r.top; y < r.bottom && status == 0; ++y) {
        status = access.GetPixels(row.data());
        if (status == 0) status = VekZStorageTools::WriteStorage(storage.get(), row.data(), static_cast<int32_t>(rowBytes));
      }
      access.EndAccess(nullptr);
    }
    if (status == 0) status = storage->VekZFile::Flush();
    if (storage && storage->IsOpen()) {
      const int16_t closed = storage->Close();
      if (status == 0) status = closed;
    }
  }
  if (status != 0) {
    unlink(tempText.c_str());
    close(tempLock);
    return status;
  }
  status = vekyplatform::CommitTempOver(tempText, targetText);
  close(tempLock);
  return status;
}

int16_t VekEGlobalTccbCacheElement::Read(const VekYPathSpecA& path,
                                         VekZObjContainer<VekEGlobalTccbCacheElement>* holder) {
  if (holder == nullptr) return -1;
  VekYPathSpecA source(path);
  GlobalTccbElementStorage storage(VekZStorageTools::CreateStorageFile(&source.GetOSXFSObject()));
  if (!storage) return -1;
  int16_t status = storage->Open(VekZFile::OPEN_PERM_READ);
  if (status != 0) return status;

  static VekYPerformanceProfiler s_Profile(
      "VekEGlobalTccbCacheElement::Read() : "
      "\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x83\x8a\x81\x5b\x83\x68"
      "\x8e\x9e\x8a\xd4");
  StGlobalTccbElementProfile profile(s_Profile);

  const int64_t length = storage->GetLength();
  int32_t n = 0;
  int32_t bytesPerPixel = 0;
  if (storage->Read_INT32S(&n) != 0 || n <= 0) return -1;
  if (storage->Read_INT32S(&bytesPerPixel) != 0 || bytesPerPixel <= 0) return -1;
  // Every record takes at least its 16 bytes of rectangle.
  if (static_cast<int64_t>(n) > (length - 8) / 16) return -1;

  // First pass: every rectangle checked against the bytes that follow it, nothing read but
  // the rectangles.
  std::vector<GlobalTccbElementRecord> records;
  records.reserve(static_cast<size_t>(n));
  int64_t position = 8;
  _VEKZRECT bound{0, 0, 0, 0};
  for (int32_t i = 0; i < n; ++i) {
    int32_t v[4];  // left, right, top, bottom
    for (int32_t& value : v)
      if (storage->Read_INT32S(&value) != 0) return -1;
    const _VEKZRECT r{v[0], v[2], v[1], v[3]};
    if (r.right <= r.left || r.bottom <= r.top) return -1;
    const int64_t width = static_cast<int64_t>(r.right) - r.left;
    const int64_t height = static_cast<int64_t>(r.bottom) - r.top;
    const int64_t rowBytes = width * bytesPerPixel;
    if (rowBytes > INT32_MAX) return -1;
    position += 16;
    // rowBytes < 2^31 and height < 2^32: no overflow.
    const int64_t bytes = rowBytes * height;
    if (bytes > length - position) return -1;
    position += bytes;
    if (position > INT32_MAX) return -1;
    if (storage->SetMarker(static_cast<int32_t>(position), STORAGE_FROM_BEGIN) != 0) return -1;
    records.push_back(GlobalTccbElementRecord{r, static_cast<int32_t>(rowBytes)});
    if (i == 0) {
      bound = r;
    } else {
      if (r.left < bound.left) bound.left = r.left;
      if (r.top < bound.top) bound.top = r.top;
      if (r.right > bound.right) bound.right = r.right;
      if (r.bottom > bound.bottom) bound.bottom = r.bottom;
    }
  }

  VekZObjContainer<VekZTccb> tccbHolder(VekEImageBasicFunctions::CreateTccb(bytesPerPixel));
  VekZTccb* tccb = tccbHolder.PeekContents();
  if (tccb == nullptr) return -1;
  // A pixel larger than a page gives no block; the map of far-apart records is priced.
  if (tccb->m_BlockWidth <= 0 || tccb->m_BlockHeight <= 0) return -1;
  {
    const int64_t columns = VekZTccbCeilDiv(bound.right, tccb->m_BlockWidth) -
                            static_cast<int64_t>(VekZTccbFloorDiv(bound.left, tccb->m_BlockWidth));
    const int64_t rows = VekZTccbCeilDiv(bound.bottom, tccb->m_BlockHeight) -
                         static_cast<int64_t>(VekZTccbFloorDiv(bound.top, tccb->m_BlockHeight));
    if (rows * (columns + 8) > kGlobalTccbElementMaxMapEntries) return -1;
  }

  // Second pass: the pixels.
  VekZRectList area;
  std::vector<unsigned char> row;
  position = 8;
  for (const GlobalTccbElementRecord& record : records) {
    const _VEKZRECT& r = record.rect;
    position += 16;
    if ((status = storage->SetMarker(static_cast<int32_t>(position), STORAGE_FROM_BEGIN)) != 0) return status;
    area.InsBottom(r);
    if (row.size() < static_cast<size_t>(record.rowBytes)) row.resize(static_cast<size_t>(record.rowBytes));
    VekZTccbPixelsIO access;
    if ((status = access.BeginAccess(tccb, 1, 1, &r, 1)) != 0) return status;
    for (int32_t y = r.top; y < r.bottom && status == 0; ++y) {
      status = VekZStorageTools::ReadStorage(storage.get(), row.data(), record.rowBytes);
      if (status == 0) status = access.SetPixels(row.data());
    }
    // The last blocks are let go here: writes the store could not keep fail the load.
    const int16_t end = access.EndAccess(nullptr);
    if (status == 0) status = end;
    if (status != 0) return status;
    position += static_cast<int64_t>(record.rowBytes) * (static_cast<int64_t>(r.bottom) - r.top);
  }

  auto* element = new VekEGlobalTccbCacheElement;
  element->m_ValidArea = area;
  element->m_Tccb = tccbHolder;
  holder->ReleaseAndSet(element);
  return 0;
}
