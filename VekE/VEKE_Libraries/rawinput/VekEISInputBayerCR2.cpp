/*
 * Decodes CR2 sensor data with a lossless JPEG decoder and serves it row by row. The camera id
 * decides between two paths: line cameras go on to the raw TIFF input's line reading, while cached
 * cameras decode the whole image once into m_DecodedImage and read rows through m_PixelReader.
 * OpenSequentialRead takes m_DecodeLock and a successful read keeps it until CloseSequentialRead,
 * so each successful open needs a close. ImportCache lets another input duplicate the finished
 * image instead of decoding it again.
 */
#include "VekEISInputBayerCR2.h"

#include <algorithm>
#include <new>

#include "VekBHJLossless.h"
#include "VekBHJpegTypes.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageInfo.h"
#include "VekERawInputChecks.h"
#include "VekZColorCIE.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExif.h"

namespace {

// Ids in this list are read line by line; those in the next list are decoded whole. An id in
// neither list follows the container flag in IsCachedCamera.
constexpr uint32_t kLineCameras[] = {0x80000174u, 0x80000175u};
constexpr uint32_t kWholeCameras[] = {0x80000169u, 0x80000188u, 0x80000189u, 0x80000190u,
                                      0x80000213u, 0x80000232u, 0x80000234u, 0x80000236u};

bool CR2Listed(uint32_t id, const uint32_t* first, const uint32_t* last) { return std::find(first, last, id) != last; }

// A page-sharing duplicate of a buffer (none for none), held by the holder; made under the
// buffer's own lock.
void CR2DupInto(VekZTccb* tccb, VekZObjContainer<VekZTccb>* out) {
  out->ReleaseAndSet(tccb ? tccb->DupTccb(-1, 0, nullptr) : nullptr);
}

// Double k (0..8) of a matrix in its stored order: column by column.
double& CR2MatrixAt(_VEKZMATRIX3& m, int32_t k) {
  // Index 5, for example, is v[1].z: the second column, third row.
  _VEKZVECTOR3& v = m.v[k / 3];
  return k % 3 == 0 ? v.x : (k % 3 == 1 ? v.y : v.z);
}

}  // namespace

VekEISInputBayerCR2::VekEISInputBayerCR2() = default;

VekEISInputBayerCR2::~VekEISInputBayerCR2() {
  // The reader works on the decoded buffer, so its access ends before the buffer is released.
  EndPixelReader();
  ReleaseDecodedImages();
}

VekEImageServerInput* VekEISInputBayerCR2::NewMySelf() const { return new (std::nothrow) VekEISInputBayerCR2(); }

VekEISInputBayerCR2* VekEISInputBayerCR2::Cast(VekEImageServer* server) {
  // The object type is compared first, which makes the static_cast valid; a null server gives
  // null.
  return server && server->GetObjectType() == OT_INPUT_BAYER_CR2 ? static_cast<VekEISInputBayerCR2*>(server) : nullptr;
}

const VekEISInputBayerCR2* VekEISInputBayerCR2::Cast(const VekEImageServer* server) {
  return server && server->GetObjectType() == OT_INPUT_BAYER_CR2 ? static_cast<const VekEISInputBayerCR2*>(server)
                                                                 : nullptr;
}

VekZBV2TypeDefine::_COLORADDRESS VekEISInputBayerCR2::GetColorAddress() const {
  return VekZBV2TypeDefine::_COLORADDRESS(m_CameraInfo.value[0] == 0x80000188u ? 2 : 0);
}

int32_t VekEISInputBayerCR2::DecodeTypeOf(uint32_t id, bool smallRaw) {
  // The order matters: ids named before the small-raw test keep their layout whatever the flag
  // says. Id 0x80000169 comes after it, so it gives kDecodeSRAW for a small raw and
  // kDecodeCR2Halves otherwise.
  if (CR2Listed(id, std::begin(kLineCameras), std::end(kLineCameras))) return VekBHJLossLessDecoder::kDecodeCR2Lines;
  if (id == 0x80000188u) return VekBHJLossLessDecoder::kDecodeCR2ThreeSlices;
  if (id == 0x80000189u || id == 0x80000213u || id == 0x80000232u || id == 0x80000234u || id == 0x80000236u)
    return VekBHJLossLessDecoder::kDecodeCR2Halves;
  if (smallRaw) return VekBHJLossLessDecoder::kDecodeSRAW;
  return id == 0x80000169u ? VekBHJLossLessDecoder::kDecodeCR2Halves : VekBHJLossLessDecoder::kDecodeCR2Slices;
}

bool VekEISInputBayerCR2::IsCachedCamera(uint32_t id, bool cr2Container) {
  if (CR2Listed(id, std::begin(kWholeCameras), std::end(kWholeCameras))) return true;
  if (CR2Listed(id, std::begin(kLineCameras), std::end(kLineCameras))) return false;
  return cr2Container;
}

bool VekEISInputBayerCR2::IsCached() const { return IsCachedCamera(m_CameraInfo.value[0], m_bCR2 != 0); }

bool VekEISInputBayerCR2::IsOverheadPartialGet() const { return !IsCached(); }

bool VekEISInputBayerCR2::CanFastResponsePartialGet() const {
  if (!IsCached()) return VekEISInputBayerCanonRawTiff::CanFastResponsePartialGet();
  // The temporary holder takes its own reference for the test, instead of peeking into a member
  // that another thread may swap.
  return VekZObjContainer<VekZTccb>(m_DecodedImage).PeekContents() != nullptr;
}

int32_t VekEISInputBayerCR2::GetPixelMaxValueStatus(double* factor) const {
  if (factor) *factor = 1.0;
  return m_PixelMaxStatus;
}

void VekEISInputBayerCR2::EndPixelReader() {
  if (m_bPixelReaderActive) m_PixelReader.EndAccess(nullptr);
  m_bPixelReaderActive = false;
}

void VekEISInputBayerCR2::ReleaseDecodedImages() {
  m_DecodedImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_SharedImage.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// ---- opening ----

int16_t VekEISInputBayerCR2::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  // Reset before each open, so that a low-ISO file opened earlier does not leave its status 1
  // behind.
  m_PixelMaxStatus = 2;
  const int16_t st =
      VekEISInputBayerCRW::OpenInternal(storage, requested, format, imageRect, minimum, maximum, info);
  if (st != 0 || !info) return st;
  const VekZTiffExif* exif = info->GetConstTiffExif();
  const int32_t iso = exif ? exif->GetExifISOSpeedRatings() : -1;
  // A missing container gives -1 and is excluded by iso > 0. ISO 50 sets the maximum to 3150,
  // while ISO 100 keeps the one from the base open.
  if (iso > 0 && iso < 100 && m_CameraInfo.value[0] != 0x80000169u) {
    m_PixelMaxStatus = 1;
    if (maximum) *maximum = _VEKZPIXEL64{3150, 3150, 3150, 3150};
  }
  return 0;
}

int16_t VekEISInputBayerCR2::CloseInternal() {
  EndPixelReader();
  VekEISInputBayerCRW::CloseInternal();
  ReleaseDecodedImages();
  return 0;
}

// ---- sequential reading ----

int16_t VekEISInputBayerCR2::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  // Taken before any shared state is touched. Every failing path below must unlock once, and every
  // successful one must end in HoldReadLevel, which leaves the lock held.
  m_DecodeLock.Lock();
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) {
    m_DecodeLock.Unlock();
    return st;
  }
  // Undoes a read that got as far as the decoder. It calls the base's close, not this class's,
  // because m_ReadLockLevels has not been raised yet and the lock is released directly. Status -2
  // is passed through unchanged.
  const auto fail = [&](int16_t status) {
    EndPixelReader();
    ReleaseDecodedImages();
    m_Decoder.reset();
    VekEISInputBayerBase::CloseSequentialRead();
    m_DecodeLock.Unlock();
    return status;
  };
  const uint32_t id = m_CameraInfo.value[0];
  VekZStorage* storage = GetInputStoragePtr();
  st = storage ? VekZStorageTools::SeekStorage(storage, m_RawOffset, STORAGE_FROM_BEGIN) : int16_t{-1};
  if (st != 0) {
    VekEISInputBayerBase::CloseSequentialRead();
    m_DecodeLock.Unlock();
    return st;
  }
  m_Decoder.reset(new (std::nothrow) VekBHJLossLessDecoder());
  bool opened = false;
  // The decoder can throw VekBHError. Catching it here turns it into a status, so the lock is
  // given back instead of staying held.
  try {
    opened = m_Decoder && m_Decoder->Open(storage,
                                          static_cast<VekBHJLossLessDecoder::DECODE_TYPE>(DecodeTypeOf(id, m_bsRAW)), 1);
  } catch (const VekBHError&) {
    opened = false;
  }
  if (!opened) {
    m_Decoder.reset();
    VekEISInputBayerBase::CloseSequentialRead();
    m_DecodeLock.Unlock();
    return -1;
  }
  m_LineCounter = 0;
  // Line cameras stop here: the open decoder, placed at the raw data, is used row by row.
  if (!IsCached()) return HoldReadLevel();

  // An image from an earlier read or from ImportCache is reused, so the decode below is skipped.
  if (!m_DecodedImage.PeekContents()) {
    VekZTccb* tccb = VekEImageBasicFunctions::CreateTccb(m_bsRAW ? 6 : 2);
    if (!tccb) return fail(-1);
    // The holder owns the buffer from here on, so fail can release it when the slice layout or the
    // decode fails.
    m_DecodedImage.ReleaseAndSet(tccb);
    // The slice layout: slice count = first value + 1, slice width = second value. Without
    // it a sliced image cannot be laid out; the other layouts do not use it.
    if (m_CR2SplitInfo.GetCount() >= 2) {
      m_Decoder->m_sliceCount = int32_t{m_CR2SplitInfo[0]} + 1;
      m_Decoder->m_sliceWidth = m_CR2SplitInfo[1];
    } else if (m_Decoder->m_decodeType == VekBHJLossLessDecoder::kDecodeCR2Slices) {
      return fail(-1);
    }
    bool decoded = false;
    try {
      decoded = m_Decoder->ReadImage(tccb, progress);
    } catch (const VekBHError&) {
      decoded = false;
    }
    if (!decoded) return fail(-2);
    // The shared duplicate is made after a successful decode. ImportCache can therefore use it
    // without waiting for the decode lock.
    CR2DupInto(tccb, &m_SharedImage);
  }

  // The rows read: the request within the image, as the storage input cuts it.
  const VekZRect image = GetImageRect();
  VekZRect area = image;
  if (rect) {
    area = VekZRect(std::max(rect->left, image.left), std::max(rect->top, image.top),
                    std::min(rect->right, image.right), std::min(rect->bottom, image.bottom));
  }
  // An empty intersection still counts as a successful read, but no pixel access begins, so each
  // row request returns -1.
  if (area.right <= area.left || area.bottom <= area.top) {
    m_NextDecodedRow = 0;
    return HoldReadLevel();
  }
  const _VEKZRECT access = area;
  st = m_PixelReader.BeginAccess(m_DecodedImage.PeekContents(), 1, 0, &access, 1);
  if (st != 0) return fail(st);
  // Set after BeginAccess has succeeded, so EndPixelReader ends just an access that was begun.
  m_bPixelReaderActive = true;
  m_NextDecodedRow = area.top;
  return HoldReadLevel();
}

int16_t VekEISInputBayerCR2::HoldReadLevel() {
  // An atomic count rather than a thread id records the held lock, since a different thread may
  // close the read.
  m_ReadLockLevels.fetch_add(1);
  return 0;
}

int16_t VekEISInputBayerCR2::CloseSequentialRead() {
  // The reader and decoder are ended while the lock is still held, before another read can start
  // using them.
  EndPixelReader();
  m_Decoder.reset();
  const int16_t st = VekEISInputBayerBase::CloseSequentialRead();
  // The level a read took, given back whichever thread ends the read.
  int32_t levels = m_ReadLockLevels.load();
  // Lowers the count by one but never below 0; a failed exchange reloads levels and tries again. A
  // close without an open read finds 0 and does not unlock.
  while (levels > 0 && !m_ReadLockLevels.compare_exchange_weak(levels, levels - 1)) {
  }
  if (levels > 0) m_DecodeLock.Unlock();
  return st;
}

int16_t VekEISInputBayerCR2::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect,
                                             const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum, int32_t line) {
  if (!IsCached())
    return VekEISInputBayerCanonRawTiff::GetLineInternal(storage, dst, format, imageRect, seqRect, minimum, maximum,
                                                         line);
  const int32_t row = m_NextDecodedRow++;
  VekZTccb* tccb = m_DecodedImage.PeekContents();
  if (!tccb || !m_bPixelReaderActive) return -1;
  const _VEKZRECT valid = tccb->GetValidRect();
  if (line != row) {
    // The row is passed over: the pixel reader moves past it too, so that the next row
    // delivers its own samples.
    if (row >= valid.top && row < valid.bottom) m_PixelReader.GetPixels(nullptr);
    return -1;
  }
  if (line < valid.top || line >= valid.bottom) return -1;
  const int16_t st = m_PixelReader.GetPixels(dst);
  // Just small raws need the offset removed, so other images return the samples as they were read.
  if (st != 0 || !dst || !m_bsRAW) return st;
  // The decoded small raw holds signed samples (the colour conversion can fall below 0): a
  // negative one is below 512 too, not a large unsigned value.
  uint16_t* p = static_cast<uint16_t*>(dst);
  // Three samples per pixel: a 100-pixel rectangle has 300 values to correct.
  const int64_t samples = (int64_t{seqRect.right} - seqRect.left) * 3;
  for (int64_t i = 0; i < samples; ++i) {
    // A stored 65520 is read as -16 and becomes 0, a stored 700 becomes 188, and 512 becomes 0.
    const int32_t v = static_cast<int16_t>(p[i]);
    p[i] = v < 512 ? uint16_t{0} : static_cast<uint16_t>(v - 512);
  }
  return 0;
}

// ---- taking over a decoded image ----

int16_t VekEISInputBayerCR2::ImportCache(VekEImageServer* server, uint8_t noWait) {
  // Importing from itself reports success without checking that an image exists.
  if (server == this) return 0;
  VekEISInputBayerCR2* source = Cast(server);
  if (!source || VekZObjContainer<VekZTccb>(m_DecodedImage).PeekContents()) return -1;
  // DupTccb makes each duplicate under the source buffer's own lock.
  const auto take = [&](VekZTccb* from) {
    CR2DupInto(from, &m_DecodedImage);
    CR2DupInto(from, &m_SharedImage);
  };
  // A reference taken under the source's holder lock keeps the pages while they are copied.
  VekZObjContainer<VekZTccb> shared(source->m_SharedImage);
  if (VekZTccb* copy = shared.PeekContents()) {
    take(copy);
    return 0;
  }
  // Without a shared duplicate, the source may be in the middle of a decode, and its lock must be
  // held before m_DecodedImage is looked at.
  if (noWait) {
    if (!source->m_DecodeLock.LockNoWait()) return -1;
  } else {
    source->m_DecodeLock.Lock();
  }
  int16_t result = -1;
  // Under the lock the image is either complete or absent, because a failed decode releases it
  // before unlocking.
  VekZObjContainer<VekZTccb> decoded(source->m_DecodedImage);
  if (VekZTccb* image = decoded.PeekContents()) {
    take(image);
    result = 0;
  }
  source->m_DecodeLock.Unlock();
  return result;
}

// ---- colour profile ----

int16_t VekEISInputBayerCR2::MakeUpColorProfile(VekZColorProfile* profile, int32_t, double level) {
  if (!profile) return -1;
  int16_t st = profile->SetEnvironment(1.0, level, nullptr, 100.0, 1.0, 1.0, 1.0);
  if (st != 0) return st;
  // Entries 0, 3 and 6 add up to 1, as do 1, 4, 7 and 2, 5, 8. Read column by column, each matrix
  // row therefore sums to 1, and equal channel values stay equal.
  static const double kCamera[9] = {1.26990173577654,  -0.0372212875645085, 0.093335758068493,
                                    -0.358494406086555, 1.11279964805197,    -0.0671749037980081,
                                    0.0885926703100164, -0.07557836048746,   0.973839145729515};
  _VEKZMATRIX3 s = VekZColorCIE::GetsRGB2VEKRGB();
  double p[9];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      // With both matrices stored column by column, this is the product s x kCamera: index a is
      // the column and b the row of the result.
      p[3 * a + b] = CR2MatrixAt(s, b) * kCamera[3 * a] + CR2MatrixAt(s, 3 + b) * kCamera[3 * a + 1] +
                     CR2MatrixAt(s, 6 + b) * kCamera[3 * a + 2];
    }
  }
  _VEKZMATRIX3 front{};
  // Reversing the nine entries reverses rows and columns together. Entry 1 (column 0, row 1) takes
  // p[7] (column 2, row 1), and the centre entry 4 stays in place.
  for (int n = 0; n < 9; ++n) CR2MatrixAt(front, n) = p[8 - n];
  return profile->SetFrontMatrix(&front);
}

// ---- format checker ----

VekZFileFormatChecker* VekEISInputBayerCR2::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerCR2(); }

VekZString VekEISInputBayerCR2::FukkatsuGetFileExtSelf() const { return VekZString("CR2"); }

uint8_t VekEISInputBayerCR2::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  // The length 10 must match the value that FukkatsuGetPreCheckBytesSelf returns in the header.
  return vekerawinput::PreCheckFirstBytes(bytes, 10, &VekZTiffExifCanon::PreCheckCR2);
}

uint8_t VekEISInputBayerCR2::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  return vekerawinput::CheckWholeFile<VekZTiffExifCanon>(storage, value, &VekZTiffExifCanon::IsValidCR2);
}
