#include "VekEISInputJpegBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "VekBHJFDCT.h"
#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTools.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekEInputRows.h"
#include "VekZBlockSemaphore.h"
#include "VekZCacheMan.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZProgress.h"
#include "VekZSemaphore.h"
#include "VekZSize.h"
#include "VekZStorage.h"
#include "VekZTccb.h"
#include "VekZThreadBase.h"

namespace {

const char kJpegBaseSourceName[] = "VekE/VEKE_Libraries/VekEISInputJpegBase";
// "キャッシュキーが得られないため、グローバルキャッシュを行うことはできません。" (Shift-JIS)
#define VEKE_JPEGBASE_NO_KEY                                                                                      \
  "\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x83\x4c\x81\x5b\x82\xaa\x93\xbe\x82\xe7\x82\xea\x82\xc8\x82\xa2\x82\xbd" \
  "\x82\xdf\x81\x41\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xf0\x8d\x73" \
  "\x82\xa4\x82\xb1\x82\xc6\x82\xcd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42"
// "グローバルキャッシュへのセットに失敗しました。" (Shift-JIS)
#define VEKE_JPEGBASE_SET_FAILED                                                                                  \
  "\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xd6\x82\xcc\x83\x5a\x83\x62" \
  "\x83\x67\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42"

// The poll interval of an input waiting for another to finish the shared decode.
constexpr int32_t kJpegBaseCacheWaitMilliseconds = 10;

// A page-sharing duplicate of a buffer (none for none), held by the holder.
void JpegBaseDupInto(VekZTccb* tccb, VekZObjContainer<VekZTccb>* out) {
  out->ReleaseAndSet(tccb != nullptr ? tccb->DupTccb(-1, 0, nullptr) : nullptr);
}

// round(m x factor) as the colour formulas take it: the floor of the value plus 0.5.
int64_t JpegBaseRoundFactor(uint16_t m, double factor) { return static_cast<int64_t>(std::floor(m * factor + 0.5)); }

int16_t JpegBaseClampS16(int64_t v) {
  return static_cast<int16_t>(std::min<int64_t>(32767, std::max<int64_t>(-32768, v)));
}

}  // namespace

uint8_t VekEImageServerInputJpegBase::ms_bFancyUpsampleDefault = 0;
const int32_t VekEImageServerInputJpegBase::PyramidAblityArrary[5] = {1, 2, 4, 8, 0};

VekEImageServerInputJpegBase::VekEImageServerInputJpegBase() : m_bFancyUpsample(ms_bFancyUpsampleDefault) {}

VekEImageServerInputJpegBase::~VekEImageServerInputJpegBase() {
  // Closed here, while this class's CloseInternal is still the one that runs.
  CloseFile();
  if (m_bDecodedAccessOpen != 0) m_DecodedAccess.EndAccess(nullptr);
  m_bDecodedAccessOpen = 0;
  ReleaseDecodedImages();
  m_CacheElementLock = VekZObjContainer<VekEGlobalTccbCacheElement>::Modify();
  m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  CloseJpeg();
}

int32_t VekEImageServerInputJpegBase::GetObjectType() const { return 1200; }

const int32_t* VekEImageServerInputJpegBase::GetPyramidAbility() const { return PyramidAblityArrary; }

bool VekEImageServerInputJpegBase::IsOverheadPartialGet() const { return m_bUseDecodedCache == 0; }

bool VekEImageServerInputJpegBase::CanFastResponsePartialGet() const {
  if (m_bUseDecodedCache == 0) return VekEImageServerInputStorage::CanFastResponsePartialGet();
  return m_DecodedImage.PeekContents() != nullptr;
}

VekEImageServerInput* VekEImageServerInputJpegBase::NewMySelf() const {
  return new (std::nothrow) VekEImageServerInputJpegBase;
}

int16_t VekEImageServerInputJpegBase::SetIgnoreColorSpace(uint8_t flag) {
  m_bIgnoreColorSpace = flag;
  return 0;
}

bool VekEImageServerInputJpegBase::IsJpegFamily(int32_t type) {
  return type == 1100 || type == 1110 || type == 1200 || type == 1210 || type == 2310 || type == 2320;
}

VekEImageServerInputJpegBase* VekEImageServerInputJpegBase::Cast(VekEImageServer* server) {
  return server != nullptr && IsJpegFamily(server->GetObjectType()) ? static_cast<VekEImageServerInputJpegBase*>(server)
                                                                    : nullptr;
}

const VekEImageServerInputJpegBase* VekEImageServerInputJpegBase::Cast(const VekEImageServer* server) {
  return server != nullptr && IsJpegFamily(server->GetObjectType())
             ? static_cast<const VekEImageServerInputJpegBase*>(server)
             : nullptr;
}

void VekEImageServerInputJpegBase::ReleaseDecodedImages() {
  m_DecodedImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_SharedDecodedImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// ---- the decoder ----

int16_t VekEImageServerInputJpegBase::OpenJpeg(VekZStorage* storage) {
  CloseJpeg();
  if (storage == nullptr) return -1;
  auto fail = [this]() -> int16_t {
    CloseJpeg();
    return -1;
  };
  m_pJpegReader = new (std::nothrow) VekBHJpegReadStorage;
  if (m_pJpegReader == nullptr) return fail();
  m_pJpegReader->SetSmoothing(m_bFancyUpsample != 0);

  int32_t factor = GetNowPyramidResolutionFact();
  if (!m_pJpegReader->Open(storage, factor)) {
    // A stream the codec cannot decode reduced is read at full size when the factor was
    // chosen automatically.
    if (factor < 2 || GetPyramidAutomatic() <= 0) return fail();
    m_pJpegReader->Rewind();
    delete m_pJpegReader;
    m_pJpegReader = new (std::nothrow) VekBHJpegReadStorage;
    if (m_pJpegReader == nullptr) return fail();
    m_pJpegReader->SetSmoothing(m_bFancyUpsample != 0);
    if (!m_pJpegReader->Open(storage, 1)) return fail();
    factor = 1;
    // The input opens at full size: its factor says so too (refused, and already 1, while
    // open).
    SetPyramid(1);
  }

  m_pJpegInfo = new (std::nothrow) VEKBHJIMAGEINFO{};
  if (m_pJpegInfo == nullptr || !m_pJpegReader->GetImageInfo(m_pJpegInfo, true)) return fail();
  if (m_pJpegInfo->colorKind != kVekBHColorYCbCr && m_bIgnoreColorSpace == 0) return fail();
  if (m_pJpegInfo->width < 1 || m_pJpegInfo->height < 1) return fail();

  if (m_bWideGamut != 0) {
    m_pJpegWriter = new (std::nothrow) VekBHJYCbCr16Writer(m_pJpegInfo);
  } else {
    m_pJpegWriter = new (std::nothrow) VekBHJDIBWriter(m_pJpegInfo);
  }
  if (m_pJpegWriter == nullptr) return fail();
  // Reading the information consumed the headers; a reduced decode has read them already.
  if (factor == 1 && m_pJpegReader->Rewind() != 0) return fail();
  m_pJpegReader->SetImageWriter(m_pJpegWriter);

  // Room for a whole row at full size (a reduced row is shorter); zeros where a reduced
  // decode writes nothing.
  const int32_t n = DecodedPixelBytes();
  const int32_t width = std::max(m_pJpegInfo->width, m_pJpegInfo->outputWidth);
  if (m_LineBuffer.NewFunc(width * n, 1) == nullptr) return fail();
  std::memset(m_LineBuffer.GetPtr(), 0, static_cast<size_t>(width) * n);

  m_NextLine = 0;
  m_bDecoderOpen = 1;
  return 0;
}

int16_t VekEImageServerInputJpegBase::CloseJpeg() {
  int16_t status = -1;
  if (m_bDecoderOpen != 0 && m_pJpegReader != nullptr) {
    m_pJpegReader->Close();
    m_NextLine = -1;
    status = 0;
  }
  // The reader refers to the writer: it goes first.
  if (m_bOwnJpegReader != 0) delete m_pJpegReader;
  m_pJpegReader = nullptr;
  if (m_bOwnJpegWriter != 0) delete m_pJpegWriter;
  m_pJpegWriter = nullptr;
  if (m_bOwnJpegInfo != 0) delete m_pJpegInfo;
  m_pJpegInfo = nullptr;
  m_LineBuffer.DeleteFunc();
  m_bDecoderOpen = 0;
  return status;
}

int16_t VekEImageServerInputJpegBase::ReadLineJpeg(uint8_t* data, int32_t offset) {
  if (m_DecodedImage.PeekContents() != nullptr) {
    if (m_bDecodedAccessOpen == 0) return -1;
    return m_DecodedAccess.GetPixels(data != nullptr ? data + offset : nullptr);
  }
  if (m_bDecoderOpen == 0 || m_pJpegReader == nullptr) return -1;
  return m_pJpegReader->LRead(data) ? 0 : -1;
}

int16_t VekEImageServerInputJpegBase::Skip(int32_t count) {
  if (m_bJpegOpen == 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (ReadLineJpeg(nullptr, 0) != 0) return -1;
    ++m_NextLine;
  }
  return 0;
}

// ---- the storage input's readers ----

int16_t VekEImageServerInputJpegBase::OpenInternal(VekZStorage* storage, VekEImageTypeDefine::_PIXEL_FORMAT requested,
                                                   VekEImageTypeDefine::_PIXEL_FORMAT* format, _VEKZRECT* rect,
                                                   _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) {
  if (requested != -2 && requested != VekEImageTypeDefine::PF_32) return -1;
  if (storage == nullptr) return -1;
  if (GetPyramidAutomatic() >= 0) {
    const VekZSize size = VekBHJpegTools::GetImageSize(*storage);
    if (size.Width() < 1 || size.Height() < 1) return -1;
    SetPyramid(CalcPyramidAutomaticResolutionFact(std::max(size.Width(), size.Height())));
  }
  if (m_bJpegOpen != 0) return -1;
  m_StartMarker = static_cast<uint32_t>(storage->GetMarker());
  if (OpenJpeg(storage) != 0) return -1;

  m_bJpegOpen = 1;
  if (format != nullptr) *format = m_bWideGamut != 0 ? VekEImageTypeDefine::PF_50 : VekEImageTypeDefine::PF_32;
  if (rect != nullptr) *rect = _VEKZRECT{0, 0, m_pJpegInfo->outputWidth, m_pJpegInfo->outputHeight};
  if (minimum != nullptr) *minimum = _VEKZPIXEL64{0, 0, 0, 0};
  if (maximum != nullptr) *maximum = _VEKZPIXEL64{255, 255, 255, 255};
  if (info != nullptr) {
    VekBHJpegQuality quality;
    quality.SetQuantizetable(*m_pJpegInfo);
    info->SetJpegQuality(quality);
    info->SetPixelFormatII(29);  // a JPEG stream
  }
  return 0;
}

int16_t VekEImageServerInputJpegBase::GetLineInternal(VekZStorage* storage, void* dst,
                                                      VekEImageTypeDefine::_PIXEL_FORMAT format,
                                                      const VekZRect& imageRect, const VekZRect& seqRect,
                                                      const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                                                      int32_t line) {
  (void)storage;
  (void)minimum;
  if (m_bJpegOpen == 0) return -1;
  if (line < m_NextLine || line >= imageRect.bottom - imageRect.top) return -2;
  while (m_NextLine < line) {
    if (ReadLineJpeg(nullptr, 0) != 0) return -1;
    ++m_NextLine;
  }
  // A line without a destination is skipped: the next line read passes over it.
  if (dst == nullptr) return 0;

  const int32_t n = DecodedPixelBytes();
  const int32_t left = seqRect.left;
  const int32_t right = seqRect.right;
  uint8_t* buffer = m_LineBuffer.GetPtr();
  if (buffer == nullptr || int64_t{right} * n > m_LineBuffer.GetCount()) return -3;
  if (m_bWideGamut != 0) {
    if (format != VekEImageTypeDefine::PF_50 && format != VekEImageTypeDefine::PF_48) return -3;
    if (ReadLineJpeg(buffer, left * n) != 0) return -3;
    const int64_t mB = maximum.b, mG = maximum.g, mR = maximum.r;
    const int64_t kB = JpegBaseRoundFactor(maximum.b, 1.772), kG1 = JpegBaseRoundFactor(maximum.g, 0.3441);
    const int64_t kG2 = JpegBaseRoundFactor(maximum.g, 0.7141), kR = JpegBaseRoundFactor(maximum.r, 1.402);
    int16_t* out = static_cast<int16_t*>(dst);
    for (int32_t x = left; x < right; ++x, out += 3) {
      int16_t ycc[3];
      std::memcpy(ycc, buffer + static_cast<size_t>(x) * 6, sizeof ycc);
      const int64_t y = ycc[0], cb = ycc[1], cr = ycc[2];
      out[0] = JpegBaseClampS16((y * mB + kB * cb) / 1020);
      out[1] = JpegBaseClampS16((y * mG - kG1 * cb - kG2 * cr) / 1020);
      out[2] = JpegBaseClampS16((y * mR + kR * cr) / 1020);
    }
  } else {
    if (ReadLineJpeg(buffer, left * n) != 0) return -3;
    const uint8_t* in = buffer + static_cast<size_t>(left) * 3;
    if (format == VekEImageTypeDefine::PF_48) {
      if (TakeDecodedRow(in, right - left, maximum, static_cast<_VEKZPIXEL48*>(dst))) {
        ++m_NextLine;
        return 0;
      }
      const uint32_t m[3] = {maximum.b, maximum.g, maximum.r};
      uint16_t* out = static_cast<uint16_t*>(dst);
      if (m[0] == m[1] && m[1] == m[2] && right - left >= 64) {
        // One maximum for the three channels: the row as one run of samples.
        VekEInputScaleBytes(in, static_cast<size_t>(right - left) * 3, m[0], out);
        ++m_NextLine;
        return 0;
      }
      for (int32_t x = left; x < right; ++x, in += 3, out += 3) {
        out[0] = static_cast<uint16_t>(in[0] * m[0] / 255);
        out[1] = static_cast<uint16_t>(in[1] * m[1] / 255);
        out[2] = static_cast<uint16_t>(in[2] * m[2] / 255);
      }
    } else {
      VekEInputWidenRow(in, right - left, false, static_cast<uint8_t>(maximum.a & 0xFF), static_cast<uint8_t*>(dst));
    }
  }
  ++m_NextLine;
  return 0;
}

bool VekEImageServerInputJpegBase::TakeDecodedRow(const uint8_t* in, int32_t count, const _VEKZPIXEL64& maximum,
                                                  _VEKZPIXEL48* dst) {
  (void)in;
  (void)count;
  (void)maximum;
  (void)dst;
  return false;
}

int16_t VekEImageServerInputJpegBase::CloseInternal() {
  if (m_bDecodedAccessOpen != 0) m_DecodedAccess.EndAccess(nullptr);
  m_bDecodedAccessOpen = 0;
  const int16_t status = CloseJpeg();
  m_bJpegOpen = 0;
  m_StartMarker = 0;
  ReleaseDecodedImages();
  return status;
}

// ---- sequential reading ----

int16_t VekEImageServerInputJpegBase::FailOpenSequentialRead(int16_t status, bool storageReadOpen) {
  if (m_bDecodedAccessOpen != 0) m_DecodedAccess.EndAccess(nullptr);
  m_bDecodedAccessOpen = 0;
  CloseJpeg();
  if (storageReadOpen) VekEImageServerInputStorage::CloseSequentialRead();
  ProgressEnd2();
  LeaveGlobalCache();
  m_OpenLock.Unlock();
  return status;
}

namespace {
VekZBlockSemaphore& JpegBasePublishLock() {
  static VekZBlockSemaphore lock;
  return lock;
}
}  // namespace

int16_t VekEImageServerInputJpegBase::JoinGlobalCache(VekZProgress* progress) {
  typedef VekZObjContainer<VekEGlobalTccbCacheElement>::Modify ElementLock;
  VekZCacheManKey key;
  if (GetCacheManKey(&key, nullptr, nullptr) != 0) {
    VekZDebug::Assert(0, kJpegBaseSourceName, 318,
                      "VekEImageServerInputJpegBase::OpenSequentialRead() : " VEKE_JPEGBASE_NO_KEY, 0);
    return 0;
  }
  // One entry per file and pixel size.
  key.SetINT32(DecodedPixelBytes());
  for (;;) {
    m_CacheElementLock = ElementLock();
    m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    bool missed = false;
    {
      // A miss and the publication of the new entry are one step, or two inputs missing at
      // once would both decode (the second entry replacing the first).
      VekZStBlock<VekZBlockSemaphore> publishing(JpegBasePublishLock());
      if (m_pGlobalCache->Get(key, &m_CacheElement, &m_CacheElementLock, 1, 1, nullptr) != 0) {
        missed = true;
        // This input decodes the file and fills a new entry; others wait for it. The element
        // is marked before it is published, as it can only be locked after (publishing takes
        // its lock), so one who finds it in between waits too.
        auto* element = new VekEGlobalTccbCacheElement;
        element->m_bBeingFilled = 1;
        m_CacheElement.ReleaseAndSet(element);
        if (m_pGlobalCache->Set(key, m_CacheElement) != 0) {
          VekZDebug::Assert(0, kJpegBaseSourceName, 306,
                            "VekEImageServerInputJpegBase::OpenSequentialRead() : " VEKE_JPEGBASE_SET_FAILED, 0);
          m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
          return 0;
        }
      }
    }
    if (missed) {
      // Waits for the lock: someone who found the entry may hold it for a moment.
      m_CacheElementLock = ElementLock(m_CacheElement.LockForModify(0));
      return 0;
    }
    if (VekEGlobalTccbCacheElement* element = m_CacheElementLock.Get()) {
      VekZTccb* cached = element->m_Tccb.PeekContents();
      if (cached != nullptr) {
        // The entry is complete.
        JpegBaseDupInto(cached, &m_DecodedImage);
        JpegBaseDupInto(cached, &m_SharedDecodedImage);
        return 0;
      }
      // Its producer gave up: this input decodes instead. Before the producer took its lock
      // the element is empty but marked: wait for it then.
      if (element->m_bBeingFilled == 0) {
        element->m_bBeingFilled = 1;
        return 0;
      }
      m_CacheElementLock = ElementLock();
      m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    }
    // Another input holds the entry while it decodes.
    if (progress != nullptr && progress->IsCancel() != 0) {
      m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
      return 1;
    }
    VekZThreadBase::SleepStatic(kJpegBaseCacheWaitMilliseconds);
  }
}

void VekEImageServerInputJpegBase::LeaveGlobalCache() {
  if (VekEGlobalTccbCacheElement* element = m_CacheElementLock.Get()) {
    VekZTccb* shared = m_SharedDecodedImage.PeekContents();
    if (shared != nullptr && element->m_Tccb.PeekContents() == nullptr) JpegBaseDupInto(shared, &element->m_Tccb);
    element->m_bBeingFilled = 0;
  }
  m_CacheElementLock = VekZObjContainer<VekEGlobalTccbCacheElement>::Modify();
  m_CacheElement.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekEImageServerInputJpegBase::DecodeWholeImage(const VekZRect& rect, VekZProgress* progress,
                                                       bool* storageReadOpen) {
  VekZStorage* storage = GetStorage();
  if (storage == nullptr) return -1;
  VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(m_StartMarker), STORAGE_FROM_BEGIN);
  CloseJpeg();
  if (OpenJpeg(storage) != 0) return -1;

  VekZTccb* tccb = VekEImageBasicFunctions::CreateTccb(DecodedPixelBytes());
  if (tccb == nullptr) return -1;
  m_DecodedImage.ReleaseAndSet(tccb);

  const VekZRect image = GetImageRect();
  const int32_t height = image.bottom - image.top;
  VekZTccbPixelsIO writer;
  // Every row of the image is written (a decode that stops early drops the image), so blocks
  // inside it are not first copied from the blank page.
  int16_t status = writer.BeginAccess(tccb, 1, 1, &image, 1);
  // The image is read only after all of it has been decoded: its rows need not pass through
  // the processor's caches on the way in.
  writer.m_bStreamWrites = m_bDirectRows;
  if (status == 0) status = ProgressStart2(progress, height);
  if (status == 0) {
    VekZObjContainer<VekZProgressDivide> divide;
    GetProgressDivide(&divide);
    status = VekEImageServerInputStorage::OpenSequentialRead(&rect, divide.PeekContents());
    if (status == 0) *storageReadOpen = true;
  }
  for (int32_t y = 0; status == 0 && y < height; ++y) {
    status = Progress2(y);
    if (status != 0) break;
    const uint8_t* row = nullptr;
    // The row where the decoder holds it, or its copy in the line buffer.
    const bool read = m_bDirectRows != 0 ? m_pJpegReader->LRead(m_LineBuffer.GetPtr(), &row)
                                         : m_pJpegReader->LRead(m_LineBuffer.GetPtr());
    if (!read) {
      status = -1;
      break;
    }
    status = writer.SetPixels(row != nullptr ? row : m_LineBuffer.GetPtr());
  }
  // The last blocks are let go here: writes the store could not keep fail the decode.
  const int16_t end = writer.EndAccess(nullptr);
  if (status == 0) status = end;
  if (status != 0) {
    ReleaseDecodedImages();
    return status;
  }
  JpegBaseDupInto(tccb, &m_SharedDecodedImage);
  return 0;
}

int16_t VekEImageServerInputJpegBase::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_OpenLock.Lock();
  const VekZRect requested = CalcDefaultRect(rect, 0);

  if (m_bUseDecodedCache == 0) {
    int16_t status = VekEImageServerInputStorage::OpenSequentialRead(&requested, progress);
    if (status != 0) return FailOpenSequentialRead(status, false);
    VekZStorage* storage = GetStorage();
    status = VekZStorageTools::SeekStorage(storage, static_cast<int32_t>(m_StartMarker), STORAGE_FROM_BEGIN);
    if (status != 0) return FailOpenSequentialRead(status, true);
    CloseJpeg();
    if (OpenJpeg(storage) != 0) return FailOpenSequentialRead(-1, true);
    return 0;
  }

  const int32_t n = DecodedPixelBytes();
  VekZTccb* present = m_DecodedImage.PeekContents();
  if (present != nullptr && present->m_BytesPerPixel != n) ReleaseDecodedImages();

  if (m_pGlobalCache != nullptr) {
    const int16_t status = JoinGlobalCache(progress);
    if (status != 0) return FailOpenSequentialRead(status, false);
  }

  bool storageReadOpen = false;
  int16_t status = 0;
  if (m_DecodedImage.PeekContents() == nullptr) {
    status = DecodeWholeImage(requested, progress, &storageReadOpen);
  } else {
    status = VekEImageServerInputStorage::OpenSequentialRead(&requested, progress);
    storageReadOpen = status == 0;
  }
  if (status != 0) return FailOpenSequentialRead(status, storageReadOpen);
  LeaveGlobalCache();

  // The rows and columns read: the request within the image. Parts of the request outside
  // the image are no rows of it (the storage input answers them with the out-of-area colour).
  const VekZRect image = GetImageRect();
  _VEKZRECT area{std::max(requested.left, image.left), std::max(requested.top, image.top),
                 std::min(requested.right, image.right), std::min(requested.bottom, image.bottom)};
  const bool empty = area.right <= area.left || area.bottom <= area.top;
  if (empty) area = _VEKZRECT{0, 0, 0, 0};
  m_DecodedReadRect = area;
  if (!empty) {
    status = m_DecodedAccess.BeginAccess(m_DecodedImage.PeekContents(), 1, 0, &area, 0);
    if (status != 0) {
      ReleaseDecodedImages();
      return FailOpenSequentialRead(status, true);
    }
    m_bDecodedAccessOpen = 1;
    m_DecodedAccess.m_bPrefetchRows = m_bDirectRows;
  }
  const int64_t need = int64_t{std::max(area.right, 1)} * n;
  if (m_LineBuffer.GetCount() < need) {
    if (need > INT32_MAX || m_LineBuffer.NewFunc(static_cast<int32_t>(need), 1) == nullptr) {
      ReleaseDecodedImages();
      return FailOpenSequentialRead(-1, true);
    }
  }
  m_NextLine = area.top;
  return 0;
}

int16_t VekEImageServerInputJpegBase::CloseSequentialRead() {
  if (m_bDecodedAccessOpen != 0) m_DecodedAccess.EndAccess(nullptr);
  m_bDecodedAccessOpen = 0;
  CloseJpeg();
  const int16_t status = VekEImageServerInputStorage::CloseSequentialRead();
  ProgressEnd2();
  m_OpenLock.Unlock();
  return status;
}

// ---- handing the decoded image on ----

int16_t VekEImageServerInputJpegBase::ImportCache(VekEImageServer* other, uint8_t noWait) {
  if (m_bUseDecodedCache == 0) return VekEImageServerInputStorage::ImportCache(other, noWait);
  if (other == this) return 0;
  if (noWait != 0) {
    if (!m_OpenLock.LockNoWait()) return -1;
  } else {
    m_OpenLock.Lock();
  }
  int16_t result = -1;
  VekEImageServerInputJpegBase* source = Cast(other);
  if (m_DecodedImage.PeekContents() == nullptr && source != nullptr) {
    // A reference taken under the source's holder lock keeps the pages while they are shared.
    VekZObjContainer<VekZTccb> shared(source->m_SharedDecodedImage);
    if (shared.PeekContents() != nullptr) {
      JpegBaseDupInto(shared.PeekContents(), &m_DecodedImage);
      JpegBaseDupInto(shared.PeekContents(), &m_SharedDecodedImage);
      result = 0;
    } else {
      const bool locked = noWait != 0 ? source->m_OpenLock.LockNoWait() : (source->m_OpenLock.Lock(), true);
      if (locked) {
        VekZObjContainer<VekZTccb> decoded(source->m_DecodedImage);
        if (decoded.PeekContents() != nullptr) {
          JpegBaseDupInto(decoded.PeekContents(), &m_DecodedImage);
          JpegBaseDupInto(decoded.PeekContents(), &m_SharedDecodedImage);
          result = 0;
        }
        source->m_OpenLock.Unlock();
      }
    }
  }
  m_OpenLock.Unlock();
  return result;
}
