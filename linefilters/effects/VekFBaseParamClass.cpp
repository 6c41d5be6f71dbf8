/*
 * Keeps a filter's parameter record as a plain block of bytes and copies, compares and stores it
 * without knowing its fields. The size comes from GetParameterBytes and the defaults from a
 * temporary filter object. Copying, comparing and writing fetch the bytes through GetParameter,
 * which builds the defaults on first use, so an object that was never set behaves as one holding
 * defaults. ReadFrom ends in SetParameter, which cuts the stored record to the current size.
 */
#include "VekFBaseParamClass.h"

#include <cstring>
#include <memory>
#include <new>

#include "VekFBase.h"
#include "VekFHost.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

// The size is asked of source because a virtual call on the object under construction would not
// reach its subclass yet. A source without a record is copied without one, leaving the defaults to
// be built on demand.
VekFBaseParamClass::VekFBaseParamClass(const VekFBaseParamClass& source)
    : VekZListElement(source), m_bValid(source.m_bValid) {
  if (!source.m_pParam) return;
  const int32_t n = source.GetParameterBytes();
  unsigned char* record = m_Param.Alloc(n);
  if (record && source.GetParameter(record) == VEKZ_OK) {
    m_pParam = record;
  } else {
    m_Param.DeleteFunc();
  }
}

VekFBaseParamClass::~VekFBaseParamClass() {
  // m_pParam only points into this buffer, so it is cleared, not freed.
  m_Param.DeleteFunc();
  m_pParam = nullptr;
}

// The filter exists just for this call; dst must have room for GetParameterBytes bytes.
int16_t VekFBaseParamClass::MakeDefaultRecord(void* dst) const {
  std::unique_ptr<VekFBase> filter(NewFilter());
  if (!filter) return VEKZ_ERR_NO_MEMORY;
  return filter->MakeDefaultParam(dst);
}

int16_t VekFBaseParamClass::GetParameter(void* dst) const {
  const int32_t n = GetParameterBytes();
  if (n < 1) return -1;
  if (!m_pParam) {
    // The defaults are built in a local buffer and swapped in only on success, so a failure leaves
    // the object without a record and the next call tries again. This const method can therefore
    // write to the object.
    VekZBuffer<unsigned char> fresh;
    unsigned char* record = fresh.Alloc(n);
    if (!record) return VEKZ_ERR_NO_MEMORY;
    const int16_t st = MakeDefaultRecord(record);
    if (st != VEKZ_OK) return st;
    m_Param.Swap(fresh);
    m_pParam = record;
  }
  std::memcpy(dst, m_pParam, static_cast<size_t>(n));
  return VEKZ_OK;
}

// Copies exactly GetParameterBytes bytes, so src must hold that many. Pointers inside the record
// are copied as they are, not what they point at.
int16_t VekFBaseParamClass::SetParameter(const void* src) {
  const int32_t n = GetParameterBytes();
  if (n < 1) return -1;
  if (!m_pParam) {
    m_pParam = m_Param.Alloc(n);
    if (!m_pParam) return VEKZ_ERR_NO_MEMORY;
  }
  std::memcpy(m_pParam, src, static_cast<size_t>(n));
  return VEKZ_OK;
}

// The subclass is not known here, so the host creates the copy by filter ID, with this object as
// the model.
VekFBaseParamClass* VekFBaseParamClass::Dup() const { return VekFHost::FPCreator(GetFilterID(), this); }

int16_t VekFBaseParamClass::WriteTo(VekZFileFormat* file, VekZProgress*) const {
  if (!file) return VEKZ_ERR_BAD_ARGUMENT;
  VekZFileFormatRecordStream stream(file);
  const int32_t position = stream.GetFilePointer();
  if (position < 0) return static_cast<int16_t>(position);
  const int32_t n = GetParameterBytes();
  if (n < 1) return -1;
  VekZBuffer<unsigned char> record;
  if (!record.Alloc(n)) return -1;
  // The record is fetched before the header is written, so a failure here leaves nothing half
  // written.
  int16_t st = GetParameter(record.GetPtr());
  if (st != VEKZ_OK) return st;

  _VekFBaseParamHeader header{};
  header.version = kStoredVersion;
  header.header_size = kStoredHeaderSize;
  header.param_bytes = n;
  header.valid = m_bValid;
  st = stream.Write(&header, static_cast<int32_t>(sizeof header));
  if (st == VEKZ_OK) st = stream.Write(record.GetPtr(), n);
  return st;
}

int16_t VekFBaseParamClass::ReadFrom(VekZFileFormat* file, VekZProgress*) {
  if (!file) return VEKZ_ERR_BAD_ARGUMENT;
  VekZFileFormatRecordStream stream(file);
  const int32_t position = stream.GetFilePointer();
  if (position < 0) return static_cast<int16_t>(position);
  _VekFBaseParamHeader header{};
  int16_t st = stream.Read(&header, static_cast<int32_t>(sizeof header));
  if (st != VEKZ_OK) return st;
  if (header.version != kStoredVersion) return VEKZ_ERR_FF_FORMAT;
  m_bValid = header.valid;

  // Price the record before allocating it: the header must be a whole one and the record must
  // lie in what is left of the file, so hostile sizes cannot make us allocate gigabytes.
  const int32_t stored = header.param_bytes;
  if (header.header_size < kStoredHeaderSize || stored < 1) return -1;
  // The record is located by the stored header size, so a longer header is accepted and its extra
  // bytes are passed over. The sum is 64-bit so it cannot wrap.
  const int64_t recordStart = int64_t{position} + header.header_size;
  if (recordStart > INT32_MAX || recordStart + stored > int64_t{stream.GetFileSize()}) return -1;

  const int32_t own = GetParameterBytes();
  if (own < 1) return -1;
  VekZBuffer<unsigned char> record;
  // Room for the larger of the two sizes: a longer stored record is read whole and its tail
  // dropped by SetParameter, while a shorter one leaves space for defaults.
  if (!record.Alloc(stored > own ? stored : own)) return -1;
  st = stream.SetFilePointer(static_cast<int32_t>(recordStart));
  if (st == VEKZ_OK) st = stream.Read(record.GetPtr(), stored);
  if (st != VEKZ_OK) return st;
  if (stored < own) {
    // An older, shorter record: the filter's defaults for the fields it lacks.
    VekZBuffer<unsigned char> defaults;
    if (!defaults.Alloc(own)) return VEKZ_ERR_NO_MEMORY;
    st = MakeDefaultRecord(defaults.GetPtr());
    if (st != VEKZ_OK) return st;
    // With 120 bytes stored and 128 expected, bytes 120 to 127 come from the defaults.
    std::memcpy(record.GetPtr() + stored, defaults.GetPtr() + stored, static_cast<size_t>(own - stored));
  }
  return SetParameter(record.GetPtr());
}

// Compares raw bytes, so records differing only in padding or in the sign of a zero count as
// different. Failing to allocate or fetch a record also gives false.
bool VekFBaseParamClass::operator==(const VekFBaseParamClass& other) const {
  if (m_bValid != other.m_bValid || GetFilterID() != other.GetFilterID()) return false;
  const int32_t n = GetParameterBytes();
  if (n != other.GetParameterBytes()) return false;
  if (n < 1) return true;
  VekZBuffer<unsigned char> mine, theirs;
  if (!mine.Alloc(n) || !theirs.Alloc(n)) return false;
  if (GetParameter(mine.GetPtr()) != VEKZ_OK || other.GetParameter(theirs.GetPtr()) != VEKZ_OK) return false;
  return std::memcmp(mine.GetPtr(), theirs.GetPtr(), static_cast<size_t>(n)) == 0;
}
