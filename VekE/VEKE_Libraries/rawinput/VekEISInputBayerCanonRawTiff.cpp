/*
 * Reads the sensor data of these raw TIFF files as a lossless JPEG stream and recognises such
 * files by decoding them. OpenSequentialRead seeks to the raw data, opens the decoder there and
 * sets the line counter to 0; GetLineInternal then draws rows from it, and CloseSequentialRead
 * drops it. The decoder cannot go back, so m_LineCounter must match the row it will deliver next.
 * The format check works apart from this state, with decoders of its own, and derives the file
 * length from where the decoded streams end.
 */
#include "VekEISInputBayerCanonRawTiff.h"

#include <cctype>
#include <cstring>
#include <new>

#include "VekBHJLossless.h"
#include "VekBHJpegTypes.h"
#include "VekERawInputChecks.h"
#include "VekZDIB.h"
#include "VekZStorage.h"
#include "VekZString.h"

namespace {

// The decoder's skip to the end-of-image marker after its coded data; the position just
// behind it (the storage marker less what the decoder's buffer still holds), or -1. More than
// the marker's two bytes before it means coded bytes after the last line: refused.
template <class Decoder>
int64_t RawTiffEndOfStream(VekZStorage& storage, Decoder& decoder) {
  const int32_t skipped = decoder.SkipHaffmanDataUntilEOI(10);
  if (skipped < 0 || skipped > 2) return -1;
  return int64_t{storage.GetMarker()} - decoder.GetBufferRemainBytes(true);
}

}  // namespace

VekEISInputBayerCanonRawTiff::VekEISInputBayerCanonRawTiff() = default;

// Defined here, where the decoder's type is complete; the header only declares it, which is not
// enough for unique_ptr to delete it.
VekEISInputBayerCanonRawTiff::~VekEISInputBayerCanonRawTiff() { m_Decoder.reset(); }

VekEImageServerInput* VekEISInputBayerCanonRawTiff::NewMySelf() const {
  return new (std::nothrow) VekEISInputBayerCanonRawTiff();
}

bool VekEISInputBayerCanonRawTiff::IsEOS1DModel(const VekZString& model) {
  static const char kFamily[] = "Canon EOS-1D";
  const char* text = static_cast<const char*>(model);
  if (!text) return false;
  // Compares 12 characters and stops at a terminator, so a shorter name is not read past its end.
  // "Canon EOS-1Ds" passes; "Canon EOS 10D" fails at index 9, where a space meets the hyphen.
  for (size_t i = 0; i < sizeof kFamily - 1; ++i) {
    if (text[i] == '\0') return false;
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(kFamily[i])))
      return false;
  }
  return true;
}

// ---- sequential reading ----

int16_t VekEISInputBayerCanonRawTiff::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  int16_t st = VekEISInputBayerBase::OpenSequentialRead(rect, progress);
  if (st != 0) return st;
  VekZStorage* storage = GetInputStoragePtr();
  st = storage ? VekZStorageTools::SeekStorage(storage, m_RawOffset, STORAGE_FROM_BEGIN) : int16_t{-1};
  if (st != 0) {
    // The base read is already open here, so a failed seek has to close it again before the status
    // goes back.
    VekEISInputBayerBase::CloseSequentialRead();
    return st;
  }
  m_Decoder.reset(new (std::nothrow) VekBHJLossLessDecoder());
  bool opened = false;
  try {
    opened = m_Decoder && m_Decoder->Open(storage, VekBHJLossLessDecoder::kDecodeCanonTiff, 1);
  } catch (const VekBHError&) {
    opened = false;
  }
  if (opened) {
    m_LineCounter = 0;
    return 0;
  }
  m_Decoder.reset();
  VekEISInputBayerBase::CloseSequentialRead();
  return -1;
}

int16_t VekEISInputBayerCanonRawTiff::CloseSequentialRead() {
  m_Decoder.reset();
  return VekEISInputBayerBase::CloseSequentialRead();
}

bool VekEISInputBayerCanonRawTiff::ReadDecoderLine(uint16_t* dst, int32_t first, int32_t count) {
  if (!m_Decoder) return false;
  try {
    // A plain false leaves the decoder in place; only an exception gives it up, after which
    // further calls fail at the test above.
    return m_Decoder->ReadLine(dst, first, count);
  } catch (const VekBHError&) {
    // The stream cannot go on: the decoder is given up.
    m_Decoder.reset();
    return false;
  }
}

int16_t VekEISInputBayerCanonRawTiff::GetLineFromDecoder(void* dst, const VekZRect& imageRect, const VekZRect& seqRect,
                                                         int32_t line) {
  // Nothing is decoded for a null dst and the counter stays behind; the loop below makes up for
  // the row on the next call.
  if (!dst) return 0;
  if (!m_Decoder || !m_LineBuffer.GetPtr()) return -1;
  while (m_LineCounter < line) {
    if (!ReadDecoderLine(nullptr, 0, -1)) return -1;
    ++m_LineCounter;
  }
  if (m_LineCounter != line) return -1;
  // Columns count from the left edge of the image; the 64-bit differences cannot overflow before
  // the range test.
  const int64_t first = int64_t{seqRect.left} - imageRect.left;
  const int64_t count = int64_t{seqRect.right} - seqRect.left;
  if (first < 0 || count < 0 || first + count > INT32_MAX) return -1;
  if (!ReadDecoderLine(static_cast<uint16_t*>(dst), static_cast<int32_t>(first), static_cast<int32_t>(count)))
    return -1;
  ++m_LineCounter;
  return 0;
}

int16_t VekEISInputBayerCanonRawTiff::GetLineInternal(VekZStorage*, void* dst, _PIXEL_FORMAT,
                                                      const VekZRect& imageRect, const VekZRect& seqRect,
                                                      const _VEKZPIXEL64&, const _VEKZPIXEL64&, int32_t line) {
  return GetLineFromDecoder(dst, imageRect, seqRect, line);
}

// ---- sub-images ----

VekZObjContainer<VekEImageServer> VekEISInputBayerCanonRawTiff::CreateSubImageISInternal(
    VekZStorage* storage, const VekZTiffExif* container, _SUBIMAGE_KIND kind, int32_t n) {
  if (!container || container->GetObjectType() != VekZTiffExif::OBJTYPE_CANON) return {};
  const auto* note = static_cast<const VekZTiffExifCanon*>(container);
  const uint32_t bits = static_cast<uint32_t>(kind);
  int32_t index = -1;
  // The thumbnail mask is tested first, so a kind with bits of both masks gets the thumbnail
  // directory.
  if (bits & 0x000F00F1u) index = note->IsCR2() ? 1 : 0;
  else if (bits & 0x00F00700u) index = note->IsCR2() ? 0 : -1;
  if (index < 0) return {};
  const auto orientation = static_cast<_ORIENTATION>(VekZTiffExif::ConvOrientation(container->GetOrientation(0), 1));
  int32_t headerOffset = 0;
  const VekZTiffExifIFD* ifd = container->GetConstIFDPtr(&headerOffset, index);
  if (!ifd) return {};
  return HoldSubImageServer(CreateSubImageISFromIFD(storage, orientation, ifd, headerOffset,
                                                    container->IsIndeanBig(), n, static_cast<_PIXEL_FORMAT>(-2)));
}

// ---- format checker ----

VekZFileFormatChecker* VekEISInputBayerCanonRawTiff::FukkatsuNewInstanceSelf() {
  return new (std::nothrow) VekEISInputBayerCanonRawTiff();
}

VekZString VekEISInputBayerCanonRawTiff::FukkatsuGetFileExtSelf() const { return VekZString("TIF"); }

uint8_t VekEISInputBayerCanonRawTiff::FukkatsuPreCheckSelf(const unsigned char* bytes) {
  return vekerawinput::PreCheckFirstBytes(bytes, 512, &VekZTiffExifCanon::PreCheckCanonRawTIFF);
}

uint8_t VekEISInputBayerCanonRawTiff::FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) {
  const int64_t start = storage.GetMarker();
  VekZTiffExifCanon note;
  if (note.Read(&storage) != 0) return 0;
  VekZString model;
  if (note.GetModel(&model, 0) != 0 || !IsEOS1DModel(model)) return 0;
  VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM> table;
  if (note.GetWBParam(&table) != 0) return 0;

  int64_t dataEnd = 0;
  const int32_t offset = note.GetRawImageOffset();
  if (offset >= 1 && note.GetRawImageWidth() >= 1 && note.GetRawImageHeight() >= 1) {
    if (storage.SetMarker(offset, STORAGE_FROM_BEGIN) != 0) return 0;
    VekBHJLossLessDecoder decoder;
    try {
      if (!decoder.Open(&storage, VekBHJLossLessDecoder::kDecodeCanonTiff, 1)) return 0;
      // The line count comes from the stream itself, not from the TIFF tags. All lines must be
      // consumed before the end marker can be looked for.
      const int32_t lines = decoder.GetImageSize(nullptr, nullptr).cy;
      for (int32_t y = 0; y < lines; ++y) {
        if (!decoder.ReadLine(nullptr, 0, -1)) return 0;
      }
      dataEnd = RawTiffEndOfStream(storage, decoder);
    } catch (const VekBHError&) {
      return 0;
    }
    if (dataEnd < 0) return 0;
  }

  const int32_t preview = note.GetScreennailJpegOffset();
  // Only a preview behind the raw stream can move the data end; one that starts before it is not
  // decoded at all.
  if (preview > dataEnd) {
    if (storage.SetMarker(preview, STORAGE_FROM_BEGIN) != 0) return 0;
    VekBHJpegReadStorage jpeg;
    try {
      VekZDIB dib;
      if (jpeg.Open(&storage, 1) && jpeg.Decompress2(8, &dib, nullptr, 8, false)) {
        const int64_t end = RawTiffEndOfStream(storage, jpeg);
        // A preview that decodes but has no proper end refuses the file, whereas one that fails to
        // decode is passed over.
        if (end < 0) return 0;
        dataEnd = end;
      }
    } catch (const VekBHError&) {
      // A preview that cannot be decoded leaves the data end where it was.
    }
  }

  // Rounds up to 16: 1000 bytes become 1015 / 16 * 16 = 1008. With neither stream found and start
  // 0 the result is 0, which the next test refuses.
  const int64_t length = (dataEnd - start + 15) / 16 * 16;
  if (length < 1 || start + length - 1 > INT32_MAX) return 0;
  uint8_t last = 0;
  // Reading the last byte proves that the rounded length lies inside the file; value is written
  // only after that.
  if (storage.SetMarker(static_cast<int32_t>(start + length - 1), STORAGE_FROM_BEGIN) != 0 ||
      storage.Read_INT8U(&last) != 0)
    return 0;
  value = static_cast<uint64_t>(length);
  return 1;
}
