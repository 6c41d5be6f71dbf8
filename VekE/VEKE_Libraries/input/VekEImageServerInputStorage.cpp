/*
 * Runs the life of an image read from a storage: an open has the derived reader describe the
 * image, a sequential read fixes a window, and each GetLine passes one row number to that reader.
 * m_bOpen gates the reading calls and is set only when an open has fully succeeded. OpenFile adds
 * a file storage owned by the input around Open, which merely borrows its storage. The window and
 * current line are shared by all reads of one input, so they belong to whoever holds the read
 * lock.
 */
#include "VekEImageServerInputStorage.h"

#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekYPerformanceProfiler.h"
#include "VekZFile.h"
#include "VekZStorage.h"

namespace {

// The two branches of GetLine, timed while profiling is on ("... 処理時間").
VekYPerformanceProfiler& StorageInputLineProfile() {
  // Built on the first call and then shared by all inputs, so its timings are totals over them.
  static VekYPerformanceProfiler s_Profile(
      "VekEImageServerInputStorage::GetLine() : GetLineInternal() \x8F\x88\x97\x9D\x8E\x9E\x8A\xD4");
  return s_Profile;
}

VekYPerformanceProfiler& StorageInputFillProfile() {
  static VekYPerformanceProfiler s_Profile(
      "VekEImageServerInputStorage::GetLine() : FillOutOfAreaColor() \x8F\x88\x97\x9D\x8E\x9E\x8A\xD4");
  return s_Profile;
}

}  // namespace

VekEImageServerInputStorage::VekEImageServerInputStorage() = default;

VekEImageServerInputStorage::~VekEImageServerInputStorage() {
  // Close runs CloseInternal, which belongs to the derived reader that is already gone here:
  // derived inputs close themselves in their own destructors. What is left is the file.
  if (m_bOpen != 0) {
    m_bOpen = 0;
    m_pStorage = nullptr;
  }
  if (m_pStorageFile != nullptr) {
    m_pStorageFile->Close();
    delete m_pStorageFile;
    m_pStorageFile = nullptr;
  }
}

bool VekEImageServerInputStorage::VekZObjContentsAutomaticFinalize() {
  // The derived reader is still whole at this point, so the virtual CloseInternal inside Close
  // reaches it; in the destructor it no longer would.
  CloseFile();
  return VekEImageServerInput::VekZObjContentsAutomaticFinalize();
}

int32_t VekEImageServerInputStorage::GetObjectType() const { return OT_INPUT_STORAGE; }

// The sequential read below uses m_ImageRect directly. A derived class that reports another
// rectangle here must therefore also clip in its own OpenSequentialRead.
VekZRect VekEImageServerInputStorage::GetImageRect() const { return m_ImageRect; }

VekEImageServerInput::_PIXEL_FORMAT VekEImageServerInputStorage::GetPixelFormat() const { return m_PixelFormat; }

int32_t VekEImageServerInputStorage::GetPixelBits() const { return 8 * GetPixelBytes(); }

int32_t VekEImageServerInputStorage::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(m_PixelFormat);
}

_VEKZPIXEL64 VekEImageServerInputStorage::GetPixelMinValue() const { return m_MinValue; }

_VEKZPIXEL64 VekEImageServerInputStorage::GetPixelMaxValue() const { return m_MaxValue; }

int16_t VekEImageServerInputStorage::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_bOpen == 0) return -1;
  // Locked before the window is touched, because another thread's read may still be using it. The
  // same thread gets through a second time, and its new window then replaces the first.
  m_SeqReadLock.Lock();
  VekZRect window = m_ImageRect;
  if (rect != nullptr) {
    window.left = rect->left > window.left ? rect->left : window.left;
    window.top = rect->top > window.top ? rect->top : window.top;
    window.right = rect->right < window.right ? rect->right : window.right;
    window.bottom = rect->bottom < window.bottom ? rect->bottom : window.bottom;
    // For an image of 100 by 80, a request of -10, 20, 50, 200 becomes 0, 20, 50, 80. A request
    // wholly outside becomes all zeros, with width and height 0.
    if (window.right <= window.left || window.bottom <= window.top) window = VekZRect();
  }
  m_SeqRect = window;
  m_CurrentLine = m_SeqRect.top;
  const int16_t st = ProgressStart(progress, static_cast<int32_t>(m_SeqRect.Height()));
  if (st != 0) {
    // A refused start leaves no read to close, so the lock is given back here; otherwise other
    // threads would wait forever.
    m_SeqReadLock.Unlock();
    return st;
  }
  return 0;
}

int16_t VekEImageServerInputStorage::GetLine(void* dst) {
  if (m_bOpen == 0) return -1;
  const int32_t width = static_cast<int32_t>(m_SeqRect.Width());
  int16_t st;
  // A null destination skips the line: nothing is written, the reader is still asked.
  if (m_CurrentLine < m_ImageRect.top) {
    // Clipping keeps a window inside the image, so this happens when an empty window starts at row
    // 0 and the image starts lower. The current line does not advance, and repeated calls answer
    // the same.
    if (dst != nullptr) FillOutOfAreaColor(dst, m_PixelFormat, width);
    return -1;
  }
  if (m_CurrentLine >= m_SeqRect.bottom) {
    VekYPerformanceProfiler& profile = StorageInputFillProfile();
    profile.Enter();
    // Reading past the window succeeds and still advances, so a caller may ask for more rows than
    // the window has.
    st = dst != nullptr ? FillOutOfAreaColor(dst, m_PixelFormat, width) : 0;
    profile.Exit();
  } else {
    // Reported before the row is read and counted from the window's top: row 20 of a window
    // starting at 20 reports 0. A nonzero status skips the read.
    st = Progress(m_CurrentLine - m_SeqRect.top);
    if (st == 0) {
      VekYPerformanceProfiler& profile = StorageInputLineProfile();
      profile.Enter();
      st = GetLineInternal(m_pStorage, dst, m_PixelFormat, m_ImageRect, m_SeqRect, m_MinValue, m_MaxValue,
                           m_CurrentLine);
      profile.Exit();
    }
  }
  if (st != 0) return st;
  ++m_CurrentLine;
  return 0;
}

int16_t VekEImageServerInputStorage::CloseSequentialRead() {
  if (m_bOpen == 0) return -1;
  // Cleared while the lock is still held, since the next thread sets its own window as soon as it
  // gets in.
  m_SeqRect = VekZRect();
  const int16_t st = ProgressEnd();
  // Given back whatever ProgressEnd answered. It must be the thread that opened the read that gets
  // here.
  m_SeqReadLock.Unlock();
  return st;
}

int16_t VekEImageServerInputStorage::SetPyramid(int32_t factor) {
  if (m_bOpen != 0) return -1;
  return VekEImageServerInput::SetPyramid(factor);
}

int16_t VekEImageServerInputStorage::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                    VekZRect* rect) const {
  (void)rect;
  if (m_bOpen == 0 || key == nullptr || m_CacheKey.IsZero()) return -1;
  *key = m_CacheKey;
  if (rectKey != nullptr) *rectKey = VekZCacheManKey();
  // The rectangle argument is the caller's constant input here; there is nothing to clear.
  return 0;
}

VekZObjContainer<VekEImageServer> VekEImageServerInputStorage::CreateSubImageIS(_SUBIMAGE_KIND kind, int32_t n) {
  const VekEImageInfo* info = GetImageInfoPtr();
  if (m_bOpen == 0 || info == nullptr) return VekZObjContainer<VekEImageServer>();
  return CreateSubImageISInternal(m_pStorage, info->GetConstTiffExif(), kind, n);
}

int16_t VekEImageServerInputStorage::OpenFile(const void* file, _PIXEL_FORMAT format, uint8_t) {
  CloseFile();
  // Fetched after CloseFile, because Close replaces the installed record. What is read into it
  // reaches the opened image through the duplicate made in Open.
  VekEImageInfo* info = GetImageInfoPtr();
  if (info != nullptr) info->ReadAdditionalInfo(const_cast<void*>(file));
  m_pStorageFile = VekEImageBasicFunctions::CreateStorageFile(file, 1);
  if (m_pStorageFile == nullptr) {
    CloseFile();
    return -1;
  }
  int16_t st = m_pStorageFile->Open(VekZFile::OPEN_PERM_READ);
  if (st != 0) {
    CloseFile();
    return st;
  }
  st = Open(m_pStorageFile, format);
  if (st != 0) {
    CloseFile();
    return st;
  }
  return 0;
}

int16_t VekEImageServerInputStorage::CloseFile() {
  // Must come before the storage is deleted, because CloseInternal may still use it. Its status is
  // dropped: -1 here may just mean that nothing was open.
  Close();
  if (m_pStorageFile != nullptr) {
    m_pStorageFile->Close();
    delete m_pStorageFile;
    m_pStorageFile = nullptr;
  }
  return 0;
}

int16_t VekEImageServerInputStorage::Open(VekZStorage* storage, _PIXEL_FORMAT format) {
  if (m_bOpen != 0 || storage == nullptr) return -1;
  const VekEImageInfo* prototype = GetImageInfoPtr();
  if (prototype == nullptr) return -1;
  // The reader fills a duplicate, so a failed open leaves the installed record as it was.
  VekEImageInfo* dup = prototype->Dup();
  if (dup == nullptr) return -1;
  const int16_t st =
      OpenInternal(storage, format, &m_PixelFormat, &m_ImageRect, &m_MinValue, &m_MaxValue, dup);
  if (st == 0) {
    dup->MakeUpImageInfo();
    if (s_bAdoptOpenedRecord.load(std::memory_order_relaxed)) {
      AdoptImageInfo(dup);
      // Ownership has passed on, and the null makes the delete below harmless. In the other branch
      // the duplicate stays with this method and is deleted there.
      dup = nullptr;
    } else {
      VekEImageServer::SetImageInfo(dup);
    }
    m_pStorage = storage;
    // A storage without a key leaves a zero key, which GetCacheManKey turns into -1.
    if (storage->GetCacheManKey(&m_CacheKey) != 0) m_CacheKey = VekZCacheManKey();
    // Set last, so that the calls testing it refuse until the description, storage and key are all
    // in place.
    m_bOpen = 1;
  }
  delete dup;
  return st;
}

int16_t VekEImageServerInputStorage::Close() {
  if (m_bOpen == 0) return -1;
  // Waits until no other thread holds a sequential read of this input.
  m_SeqReadLock.Lock();
  // Released at once, as the lock serves only as a wait. A read opened by the calling thread
  // itself does not block, because the lock is recursive.
  m_SeqReadLock.Unlock();
  // Runs while the description and storage are still set. The reset below follows even when it
  // fails, so the input ends closed and a second Close answers -1.
  const int16_t st = CloseInternal();
  VekEImageServer::SetImageInfo(nullptr);
  m_ImageRect = VekZRect();
  m_PixelFormat = VekEImageTypeDefine::PF_UNKNOWN;
  m_MinValue = _VEKZPIXEL64{0, 0, 0, 0};
  m_MaxValue = _VEKZPIXEL64{0, 0, 0, 0};
  m_pStorage = nullptr;
  m_bOpen = 0;
  return st;
}

VekZStorage* VekEImageServerInputStorage::GetStorage() { return m_pStorage; }

VekZStorage* VekEImageServerInputStorage::GetInputStoragePtr() { return m_pStorage; }

int16_t VekEImageServerInputStorage::SetPixelMaxValue(const _VEKZPIXEL64& maximum) {
  // Passed to the reader from the next row on. It lasts until the next open or close, both of
  // which overwrite it.
  m_MaxValue = maximum;
  return 0;
}

bool VekEImageServerInputStorage::IsCastableObjectType(int32_t t) {
  switch (t) {
    case 1010:
    case 1100:
    case 1110:
    case 1200:
    case 1210:
    case 1300:
    case 2400:
    case 2401:
      return true;
    default:
      break;
  }
  // The listed codes come first because 2401 would fail this test. Of the rest, 1720 is a multiple
  // of ten but falls between two ranges and is refused, as is 1840.
  if (t % 10 != 0) return false;
  return (t >= 1600 && t <= 1710) || (t >= 1730 && t <= 1760) || (t >= 1800 && t <= 1830) ||
         (t >= 2010 && t <= 2170);
}

VekEImageServerInputStorage* VekEImageServerInputStorage::Cast(VekEImageServer* server) {
  if (server == nullptr || !IsCastableObjectType(server->GetObjectType())) return nullptr;
  // The type code names the class; the conversion checks it, so that a server answering a
  // storage input's code without being one is not taken for one.
  return dynamic_cast<VekEImageServerInputStorage*>(server);
}

const VekEImageServerInputStorage* VekEImageServerInputStorage::Cast(const VekEImageServer* server) {
  if (server == nullptr || !IsCastableObjectType(server->GetObjectType())) return nullptr;
  return dynamic_cast<const VekEImageServerInputStorage*>(server);
}
