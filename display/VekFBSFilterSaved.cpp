// The filter object's own saved form: a 28-byte header (version, bitmap offset, filter offset,
// 16 zero bytes; 32-bit words in the writer's byte order, read without conversion), the bitmap
// body, then the parameter object as the filter host writes it.
#include <cstring>
#include <memory>

#include "VekFBSFilter.h"
#include "VekFBaseParamClass.h"
#include "VekFHost.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

namespace {

// The parameter word stays 0 when no filter is set; ReadFrom takes 0 as "none", which cannot clash
// with a real offset because the header itself lies at 0.
enum : int32_t { kFilterVersion = 0, kFilterBitmapAt = 4, kFilterParamAt = 8 };

void PutFilterWord(unsigned char* header, int32_t at, uint32_t v) { std::memcpy(header + at, &v, 4); }

uint32_t FilterWord(const unsigned char* header, int32_t at) {
  uint32_t v;
  std::memcpy(&v, header + at, 4);
  return v;
}

}  // namespace

int16_t VekFBSFilter::WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress,
                              VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  unsigned char header[kFilterHeaderSize] = {};
  PutFilterWord(header, kFilterVersion, 1);
  PutFilterWord(header, kFilterBitmapAt, kFilterHeaderSize);
  // The first write only reserves the header's bytes: where the parameter object starts is known
  // once the bitmap body is out, so the finished header is written over this one at the end.
  int16_t st = file->Write(header, kFilterHeaderSize);
  if (st) return st;
  if ((st = VekFBSFilterBitmapBase::WriteTo(file, kind, progress, record, saveTable, 0)) != 0) return st;
  if (m_pFilter) {
    const int32_t at = stream.GetFilePointer();
    if (at < 0) return static_cast<int16_t>(at);
    // Offsets count from the start of this record, so it can lie anywhere in the file: a start of
    // 1000 and a position of 5000 store 4000.
    PutFilterWord(header, kFilterParamAt, static_cast<uint32_t>(at - start));
    if ((st = VekFHost::WriteTo(m_pFilter, file, progress)) != 0) return st;
  }
  const int32_t end = stream.GetFilePointer();
  if (end < 0) return static_cast<int16_t>(end);
  if ((st = stream.SetFilePointer(start)) != 0) return st;
  if ((st = file->Write(header, kFilterHeaderSize)) != 0) return st;
  // The position goes back behind the record, so that whatever the caller writes next does not
  // land on the bitmap body.
  return stream.SetFilePointer(end);
}

int16_t VekFBSFilter::ReadFrom(VekZFileFormat* file, VekZProgress* progress, VekZTccbSaveTbl* saveTable) {
  if (!file) return -1;
  VekZFileFormatRecordStream stream(file);
  const int32_t start = stream.GetFilePointer();
  if (start < 0) return static_cast<int16_t>(start);
  const int64_t sessionEnd = stream.GetFileSize();
  unsigned char header[kFilterHeaderSize] = {};
  int16_t st = stream.Read(header, kFilterHeaderSize);
  if (st) return st;
  if (FilterWord(header, kFilterVersion) != 1) return VEKZ_ERR_FF_FORMAT;
  // Offsets are checked against the session before the position moves: a hostile offset
  // must not send the readers outside it.
  const auto inside = [&](uint32_t offset) {
    // The first test keeps the later cast to int32_t from turning negative, and the 64-bit sum
    // cannot wrap. An offset equal to the end passes here and is left to the reader.
    return offset <= 0x7FFFFFFFu && int64_t{start} + int64_t{offset} <= sessionEnd;
  };
  const uint32_t bitmapAt = FilterWord(header, kFilterBitmapAt);
  const uint32_t paramAt = FilterWord(header, kFilterParamAt);
  if (!inside(bitmapAt)) return VEKZ_ERR_FF_FORMAT;
  if ((st = stream.SetFilePointer(start + static_cast<int32_t>(bitmapAt))) != 0) return st;
  if ((st = VekFBSFilterBitmapBase::ReadFrom(file, progress, saveTable, 0)) != 0) return st;

  // Cleared before the parameter word is looked at, so a record without one leaves no filter from
  // earlier; a bitmap failure above returns before this.
  SetFilter(nullptr);
  if (paramAt == 0) return 0;
  if (!inside(paramAt)) return VEKZ_ERR_FF_FORMAT;
  if ((st = stream.SetFilePointer(start + static_cast<int32_t>(paramAt))) != 0) return st;
  // The pointer keeps ownership through the SetFilter call, and the object read is deleted on
  // return.
  std::unique_ptr<VekFBaseParamClass> read(VekFHost::ReadFrom(file, progress));
  if (!read) return -1;
  return SetFilter(read.get());
}
