// The text layer object's record: a 16-byte header (version 1, base offset 16, text offset and
// length with the zero byte; both 0 without text), the base record, then the text. Nothing of
// the cache is saved.
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "VekZBSAppendix.h"
#include "VekZBSText.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

namespace {

void PutHeader(unsigned char* h, uint32_t textOffset, uint32_t textLength) {
  const uint32_t v[4] = {1, VekZBSText::kHeaderSize, textOffset, textLength};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) h[4 * i + b] = static_cast<unsigned char>(v[i] >> (8 * b));
}

uint32_t GetHeader(const unsigned char* h, int i, bool bigEndian) {
  uint32_t v = 0;
  for (int b = 0; b < 4; ++b) v |= uint32_t{h[4 * i + b]} << (bigEndian ? 8 * (3 - b) : 8 * b);
  return v;
}

}  // namespace

int16_t VekZBSText::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress,
                            VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t p0 = stream.GetFilePointer();
  if (p0 < 0) return static_cast<int16_t>(p0);
  unsigned char header[kHeaderSize];
  PutHeader(header, 0, 0);
  int16_t st = file->Write(header, kHeaderSize);
  if (st == 0) st = VekZBSBase::WriteTo(file, kind, progress, record, saveTable, saveCreateNo);
  if (st) return st;
  if (m_pText) {
    const int32_t p1 = stream.GetFilePointer();
    if (p1 < 0) return static_cast<int16_t>(p1);
    const uint32_t length = static_cast<uint32_t>(GetTextLength()) + 1;
    PutHeader(header, static_cast<uint32_t>(p1 - p0), length);
    if ((st = file->Write(m_pText, static_cast<int32_t>(length))) != 0) return st;
  }
  const int32_t p2 = stream.GetFilePointer();
  if (p2 < 0) return static_cast<int16_t>(p2);
  if ((st = stream.SetFilePointer(p0)) != 0) return st;
  if ((st = file->Write(header, kHeaderSize)) != 0) return st;
  return stream.SetFilePointer(p2);
}

int16_t VekZBSText::ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable,
                             uint8_t restoreCreateNo) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t p0 = stream.GetFilePointer();
  if (p0 < 0) return static_cast<int16_t>(p0);
  const int64_t end = stream.GetFileSize();
  unsigned char header[kHeaderSize];
  int16_t st = stream.Read(header, kHeaderSize);
  if (st) return st;
  // The header is in the writer's byte order, as the base record is.
  const bool swap = file->IsNeedLBConv();
  const bool bigEndian = swap != (std::endian::native == std::endian::big);
  const uint32_t version = GetHeader(header, 0, bigEndian), baseOffset = GetHeader(header, 1, bigEndian);
  const uint32_t textOffset = GetHeader(header, 2, bigEndian), textLength = GetHeader(header, 3, bigEndian);
  if (version != 1) return VEKZ_ERR_FF_FORMAT;
  // Everything the record points at lies inside the session, checked before it is read.
  if (baseOffset < kHeaderSize || p0 + int64_t{baseOffset} >= end) return VEKZ_ERR_FF_FORMAT;
  const bool hasText = textOffset != 0;
  if (hasText && (textLength == 0 || textOffset < kHeaderSize || p0 + int64_t{textOffset} + textLength > end))
    return VEKZ_ERR_FF_FORMAT;

  // The text first, into a scratch copy, so that a failure changes nothing.
  std::unique_ptr<unsigned char[]> text;
  if (hasText) {
    text.reset(new (std::nothrow) unsigned char[size_t{textLength} + 1]);
    if (!text) return VEKZ_ERR_NO_MEMORY;
    if ((st = stream.SetFilePointer(static_cast<int32_t>(p0 + textOffset))) != 0) return st;
    if ((st = stream.Read(text.get(), static_cast<int32_t>(textLength))) != 0) return st;
    // The text ends at its first zero byte, and never beyond the bytes read.
    text[textLength] = 0;
  }

  // The base reader may give the object an appendix before a damaged colour blend fails it:
  // the appendix is put back then.
  std::unique_ptr<VekZBSAppendix> keptAppendix;
  if (m_pAppendix) {
    keptAppendix.reset(m_pAppendix->Dup());
    if (!keptAppendix) return VEKZ_ERR_NO_MEMORY;
  }
  if ((st = stream.SetFilePointer(static_cast<int32_t>(p0 + baseOffset))) != 0) return st;
  if ((st = VekZBSBase::ReadFrom(file, progress, saveTable, restoreCreateNo)) != 0) {
    SetBSAppendix(keptAppendix.release());
    return st;
  }
  if (!hasText) return 0;
  return SetText(text.get(), 1);
}
