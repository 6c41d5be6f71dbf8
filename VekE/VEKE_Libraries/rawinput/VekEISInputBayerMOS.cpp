/*
 * Serves rows of 16-bit Bayer samples from a Leaf container, either read straight from the storage
 * or taken from a lossless JPEG decoder. OpenInternal copies size, offset, compression, byte order
 * and colour address from the maker note into members, and the line reads rely on them. For
 * compressed data OpenSequentialRead creates the decoder, GetLineInternal advances it and
 * CloseSequentialRead deletes it. The decoder has one position, counted in m_DecodedLines, so
 * compressed lines cannot be revisited, while plain lines are found by arithmetic and may come in
 * any order.
 */
#include "VekEISInputBayerMOS.h"

#include <new>

#include "VekBHJpegTypes.h"
#include "VekBHJLossless.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorage.h"
#include "VekZString.h"
#include "VekZTiffExifLeaf.h"

VekEISInputBayerMOS::VekEISInputBayerMOS() {
  const VekZTiffExifLeaf prototype;
  SetTiffExif(&prototype);
}

// Covers an object destroyed while a compressed read is still open; after a normal close the
// pointer is already null.
VekEISInputBayerMOS::~VekEISInputBayerMOS() {
  delete m_pDecoder;
  m_pDecoder = nullptr;
}

VekEImageServerInput* VekEISInputBayerMOS::NewMySelf() const { return new (std::nothrow) VekEISInputBayerMOS(); }

// Two groups of backs have their own table of four addresses, and any other back gets 1 whatever
// the rotation. Back 7 at 270 gives 2, and back 13 at 90 gives 0.
int32_t VekEISInputBayerMOS::ColorAddressOf(int32_t backID, int32_t rotation) {
  const auto byRotation = [rotation](int32_t r0, int32_t r90, int32_t r180, int32_t r270) {
    switch (rotation) {
      case 0: return r0;
      case 90: return r90;
      case 180: return r180;
      // Of the negative angles only -90 is folded in. Others are not normalised and end in -1,
      // which makes OpenInternal keep the address it has.
      case 270:
      case -90: return r270;
      default: return -1;
    }
  };
  switch (backID) {
    case 7: case 9: case 11: case 12: case 15: return byRotation(0, 1, 3, 2);
    case 13: case 14: case 16: case 17: return byRotation(2, 0, 1, 3);
    default: return 1;
  }
}

// Ids that share a name are first reduced to one of their group, so 15 is looked up as 12 and 17
// as 13. An id outside the groups is looked up unchanged.
const char* VekEISInputBayerMOS::ModelNameOf(int32_t backID) {
  int32_t id = backID;
  switch (backID) {
    case 6: case 8: id = 6; break;
    case 7: case 12: case 15: id = 12; break;
    case 9: case 11: id = 11; break;
    case 13: case 17: id = 13; break;
    case 14: case 16: id = 14; break;
    default: break;
  }
  return VekZTiffExifLeaf::GetModelName(id);
}

// The base gets no rectangle pointer because the image rectangle is written here, from the maker
// note's size. An open without image information succeeds early and leaves the members below as
// they were.
int16_t VekEISInputBayerMOS::OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format,
                                          _VEKZRECT* imageRect, _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum,
                                          VekEImageInfo* info) {
  int16_t st = VekEISInputBayerBase::OpenInternal(storage, requested, format, nullptr, minimum, maximum, info);
  if (st != 0) return st;
  if (!info) return 0;
  const int32_t req = static_cast<int32_t>(requested);
  if (req != -2 && req != 16 && req != 17) return -1;
  if (format) *format = _PIXEL_FORMAT(17);
  const VekZTiffExif* exif = info->GetConstTiffExif();
  if (!exif || exif->GetObjectType() != VekZTiffExif::OBJTYPE_LEAF) return -1;
  const auto* note = static_cast<const VekZTiffExifLeaf*>(exif);

  const int32_t id = note->GetCameraID();
  m_Width = note->GetRawImageWidth();
  m_Height = note->GetRawImageHeight();
  if (m_Width <= 0 || m_Height <= 0) return -1;
  const VekZRect image(0, 0, m_Width, m_Height);
  if (imageRect) *imageRect = image;
  m_ValidRect = note->GetRawValidRect();
  // An empty or inverted valid area is replaced by the whole image, so callers of
  // GetImageValidRect get an area with pixels in it.
  if (m_ValidRect.right <= m_ValidRect.left || m_ValidRect.bottom <= m_ValidRect.top) m_ValidRect = image;

  {
    VekERawInfo raw;
    // Starting from the information already present keeps the fields that are not set below, since
    // SetRawInfo is handed the whole structure.
    if (const VekERawInfo* existing = info->GetRawInfo()) raw = *existing;
    raw.m_bDevelopGainValid = 1;
    raw.m_DevelopGain = 1.0;
    double r = 1.0, b = 1.0;
    // On failure both gains return to 1, whatever the call left in them, and the white balance is
    // still marked valid.
    if (note->GetWhiteBalance(&r, &b) != 0) r = b = 1.0;
    raw.m_AsShotWB.m_bValid = 1;
    raw.m_AsShotWB.m_GainR = r;
    raw.m_AsShotWB.m_GainB = b;
    raw.m_bBlackLevelValid = 1;
    for (uint16_t& level : raw.m_BlackLevel) level = 0;
    raw.m_CM[0] = VekERawInfoCM();
    raw.m_CM[0].m_bValid = 1;
    raw.m_CameraName = VekZString(ModelNameOf(id));
    if (info->SetRawInfo(&raw) != 0) return -1;
  }

  // The turn from the raw data to the picture, taken into 0 to 359 degrees: a picture angle
  // below the raw data's rotation (90 against 270) is the same right-angle turn.
  const int64_t turn = ((int64_t{note->m_RotationAngle} - note->m_RawDataRotation) % 360 + 360) % 360;
  // The remainder in C++ keeps the sign, hence the added 360: picture angle 0 against raw rotation
  // 90 gives -90, then 270.
  const int32_t orientation = VekZTiffExif::CalcOrientation(static_cast<int32_t>(turn), 0);
  info->SetRawOrientation(orientation);
  info->SetOrientation(orientation);

  // 1 is the TIFF value for uncompressed data; every other value sends the reads through the
  // lossless JPEG decoder.
  m_bCompressed = note->GetCompression(0) != 1 ? 1 : 0;
  m_RawOffset = note->GetRawImageOffset();
  m_RawByteCount = note->GetRawImageByteCounts();
  m_bByteSwap = note->IsIndeanBig() ? 1 : 0;
  const int32_t address = ColorAddressOf(id, note->m_RawDataRotation);
  if (address >= 0) m_ColorAddress = address;
  return 0;
}

int16_t VekEISInputBayerMOS::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0 || !m_bCompressed) return st;
  // Closing does not clear m_bDecoderFailed, so after one failed start this object refuses further
  // compressed reads.
  if (m_pDecoder || m_bDecoderFailed) {
    VekEISInputBayerBase::CloseSequentialRead();
    return m_pDecoder ? -4 : -3;
  }
  // The base's read is already open at this point, so each failure below must close it again.
  const auto fail = [&](int16_t status) {
    m_bDecoderFailed = 1;
    VekEISInputBayerBase::CloseSequentialRead();
    return status;
  };
  VekZStorage* storage = GetStorage();
  if (!storage) return fail(-1);
  if (m_RawOffset < 0) return fail(-1);
  // The decoder is given the storage but no offset, so the seek has to come before its Open.
  st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(m_RawOffset));
  if (st != 0) return fail(st);
  auto* decoder = new (std::nothrow) VekBHJLossLessDecoder();
  if (!decoder) return fail(-1);
  bool opened = false;
  // An exception from Open is treated like a refusal, so the decoder is deleted below instead of
  // leaking.
  try {
    opened = decoder->Open(storage, VekBHJLossLessDecoder::kDecodeLeaf, 1);
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    delete decoder;
    return fail(-1);
  }
  m_pDecoder = decoder;
  m_DecodedLines = 0;
  return 0;
}

// The pointer must be null again here, or the next compressed OpenSequentialRead would answer -4.
int16_t VekEISInputBayerMOS::CloseSequentialRead() {
  delete m_pDecoder;
  m_pDecoder = nullptr;
  return VekEISInputBayerBase::CloseSequentialRead();
}

int16_t VekEISInputBayerMOS::GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format,
                                             const VekZRect& imageRect, const VekZRect& seqRect, const _VEKZPIXEL64&,
                                             const _VEKZPIXEL64&, int32_t line) {
  if (!dst || static_cast<int32_t>(format) != 17) return -2;
  const int64_t x0 = int64_t{seqRect.left} - imageRect.left;
  const int64_t count = int64_t{seqRect.right} - seqRect.left;
  const int64_t width = int64_t{imageRect.right} - imageRect.left;
  if (count <= 0) return 0;
  if (x0 < 0 || x0 + count > width || line < 0) return -1;
  auto* out = static_cast<uint16_t*>(dst);
  if (!m_bCompressed) {
    const int64_t at = int64_t{m_RawOffset} + (int64_t{line} * width + x0) * 2;
    if (m_RawOffset < 0 || count * 2 > INT32_MAX) return -1;
    int16_t st = VekZStorageTools::SeekStorageAt(storage, 0, static_cast<uint64_t>(at));
    if (st == 0) st = VekZStorageTools::ReadStorage(storage, out, static_cast<int32_t>(count * 2));
    if (st != 0) return st;
    if (m_bByteSwap) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(out);
      // The swap works in place because both bytes of a sample are read before it is written;
      // bytes 12 34 (hex) become 0x1234.
      for (int64_t i = 0; i < count; ++i) {
        const uint16_t v = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        out[i] = v;
      }
    } else {
      const auto* bytes = reinterpret_cast<const unsigned char*>(out);
      for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(bytes[2 * i + 1] << 8 | bytes[2 * i]);
    }
    return 0;
  }
  if (!m_pDecoder) return -3;
  // Data that ends before the frame does makes the decoder throw: the read has failed and the
  // decoder, in the middle of a code, is given up (later lines answer -3).
  try {
    while (m_DecodedLines < line) {
      if (!m_pDecoder->ReadLine(nullptr, 0, -1)) return -1;
      ++m_DecodedLines;
    }
    // A line already passed, even the one just read, cannot be had again from this decoder.
    if (m_DecodedLines != line) return -1;
    if (!m_pDecoder->ReadLine(out, static_cast<int32_t>(x0), static_cast<int32_t>(count))) return -2;
  } catch (const VekBHError&) {
    delete m_pDecoder;
    m_pDecoder = nullptr;
    return -2;
  }
  ++m_DecodedLines;
  return 0;
}

VekZObjContainer<VekEImageServer> VekEISInputBayerMOS::CreateSubImageISInternal(VekZStorage* storage,
                                                                                const VekZTiffExif* container,
                                                                                _SUBIMAGE_KIND kind, int32_t n) {
  VekZObjContainer<VekEImageServer> result = VekEImageServerInputStorage::CreateSubImageISInternal(storage, container, kind, n);
  if (result.PeekContents() || !container || container->GetObjectType() != VekZTiffExif::OBJTYPE_LEAF) return result;
  // One matching bit of the joined mask 0xFF07F1 is enough; other kinds get an empty container.
  if (!(static_cast<uint32_t>(kind) & (0x000F00F1u | 0x00F00700u))) return VekZObjContainer<VekEImageServer>();
  const int32_t offset = static_cast<const VekZTiffExifLeaf*>(container)->GetJpegImageOffset();
  if (offset < 0) return VekZObjContainer<VekEImageServer>();
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  return HoldSubImageServer(CreateSubImageISFromJPEG(storage, orientation, offset, n));
}

VekZFileFormatChecker* VekEISInputBayerMOS::FukkatsuNewInstanceSelf() { return new (std::nothrow) VekEISInputBayerMOS(); }

VekZString VekEISInputBayerMOS::FukkatsuGetFileExtSelf() const { return VekZString(""); }
