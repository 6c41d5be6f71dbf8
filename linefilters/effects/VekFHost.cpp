/*
 * Turns a filter id into a parameter object, moves such objects to and from a container file, and
 * runs the filter they describe on an image. Reading and copying both go through the creator
 * table, so an id without a row there can be neither read back nor copied. A run asks the
 * parameter object for a new filter and for its record, then hands both to the installed runner.
 * That runner is the one piece of state the calls share, and it has to be installed before a valid
 * object can run.
 */
#include "VekFHost.h"

#include <memory>
#include <new>

#include "VekFBase.h"
#include "VekFCMY3ParamClass.h"
#include "VekFMetalParamClass.h"
#include "VekFKaigaParamClass.h"
#include "VekFMonoParamClass.h"
#include "VekFSepia2ParamClass.h"
#include "VekFPGE7ParamClass.h"
#include "VekFSharpParamClass.h"
#include "VekFSkinParamClass.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZStatus.h"

VekFHostRunner* VekFHost::m_pRunner = nullptr;

namespace {

// The id is the same number that WriteTo stores in the header, so changing a row's id makes stored
// objects of that class unreadable.
struct VekFHostCreatorRow {
  int32_t id;
  VekFBaseParamClass* (*create)(const VekFBaseParamClass* source);
};

template <class P>
VekFBaseParamClass* VekFHostCreate(const VekFBaseParamClass* source) {
  // Without a source the object is default-constructed, which is the form ReadFrom needs before it
  // fills the object from the file.
  if (!source) return new (std::nothrow) P;
  // The cast checks the real class of the source, so asking for id 1300 with an object of another
  // class gives null instead of a wrong copy.
  const P* typed = dynamic_cast<const P*>(source);
  return typed ? new (std::nothrow) P(*typed) : nullptr;
}

// The parameter classes by filter id; the effect filters' classes add their rows.
constexpr VekFHostCreatorRow kVekFHostCreators[] = {
    {VekFCMY3ParamClass::kFilterID, &VekFHostCreate<VekFCMY3ParamClass>},
    {VekFPGE7ParamClass::kFilterID, &VekFHostCreate<VekFPGE7ParamClass>},
    {VekFMonoParamClass::kFilterID, &VekFHostCreate<VekFMonoParamClass>},
    {VekFSepia2ParamClass::kFilterID, &VekFHostCreate<VekFSepia2ParamClass>},
    {VekFMetalParamClass::kFilterID, &VekFHostCreate<VekFMetalParamClass>},
    {VekFSharpParamClass::kFilterID, &VekFHostCreate<VekFSharpParamClass>},
    {VekFKaigaParamClass::kFilterID, &VekFHostCreate<VekFKaigaParamClass>},
    {VekFSkinParamClass::kFilterID, &VekFHostCreate<VekFSkinParamClass>},
};

}  // namespace

VekFBaseParamClass* VekFHost::FPCreator(int32_t filterID, const VekFBaseParamClass* source) {
  for (const VekFHostCreatorRow& row : kVekFHostCreators) {
    if (row.id == filterID) return row.create(source);
  }
  return nullptr;
}

VekFBaseParamClass* VekFHost::ReadFrom(VekZFileFormat* file, VekZProgress* progress) {
  if (!file) return nullptr;
  VekZFileFormatRecordStream stream(file);
  // The position is taken before the header is read, because the object's start is counted from
  // the header's first byte.
  const int32_t position = stream.GetFilePointer();
  if (position < 0) return nullptr;
  _VekFHostParamHeader header{};
  if (stream.Read(&header, static_cast<int32_t>(sizeof header)) != VEKZ_OK) return nullptr;
  if (header.version != kStoredVersion) return nullptr;
  // A header shorter than ours, or one running past the file, names nothing to read.
  if (header.header_size < kStoredHeaderSize) return nullptr;
  // The stored size decides where the object starts, so a longer header is skipped whole: position
  // 100 with size 40 reads the object from 140, not 128. The sum is made in 64 bits because a
  // large stored size would overflow 32.
  const int64_t objectStart = int64_t{position} + header.header_size;
  if (objectStart > int64_t{stream.GetFileSize()}) return nullptr;

  // The smart pointer frees the half-read object on the failure returns below; release passes it
  // to the caller once the read has succeeded.
  std::unique_ptr<VekFBaseParamClass> param(FPCreator(header.filter_id, nullptr));
  if (!param) return nullptr;
  if (stream.SetFilePointer(static_cast<int32_t>(objectStart)) != VEKZ_OK) return nullptr;
  if (param->ReadFrom(file, progress) != VEKZ_OK) return nullptr;
  return param.release();
}

int16_t VekFHost::WriteTo(const VekFBaseParamClass* param, VekZFileFormat* file, VekZProgress* progress) {
  if (!param || !file) return VEKZ_ERR_BAD_ARGUMENT;
  VekZFileFormatRecordStream stream(file);
  const int32_t position = stream.GetFilePointer();
  // A negative position is itself the error status and is passed on.
  if (position < 0) return static_cast<int16_t>(position);
  _VekFHostParamHeader header{};
  header.version = kStoredVersion;
  header.header_size = kStoredHeaderSize;
  header.filter_id = param->GetFilterID();
  const int16_t st = stream.Write(&header, static_cast<int32_t>(sizeof header));
  if (st != VEKZ_OK) return st;
  return param->WriteTo(file, progress);
}

int16_t VekFHost::ExecFilter(VekZTccb* image, const VekFBaseParamClass* param, const VekZRect* rect, void* context,
                             VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen) {
  if (!param) return -1;
  // Validity is tested before the runner, so an object that is not valid gives success even with
  // no runner installed.
  if (!param->IsValid()) return VEKZ_OK;
  if (!m_pRunner) return -1;
  // The filter and the record buffer belong to this call and are freed when it returns, so the
  // runner can use them during the run but must not keep them.
  std::unique_ptr<VekFBase> filter(param->NewFilter());
  if (!filter) return -1;
  VekZBuffer<unsigned char> record;
  if (!record.Alloc(param->GetParameterBytes())) return -1;
  const int16_t st = param->GetParameter(record.GetPtr());
  if (st != VEKZ_OK) return st;
  return m_pRunner->ExecFilter(image, filter.get(), record.GetPtr(), rect, context, progress, alphaMode, mask, widen,
                               nullptr);
}

int16_t VekFHost::ExecFilter(VekZTccb* image, const VekFPackage* package, const VekZRect* rect, void* context,
                             VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen) {
  if (!package) return -1;
  const int32_t count = package->m_List.GetNum();
  for (int32_t i = 0; i < count; ++i) {
    const auto* param = dynamic_cast<const VekFBaseParamClass*>(package->m_List.Get(i));
    if (!param) return -1;
    const int16_t st = ExecFilter(image, param, rect, context, progress, alphaMode, mask, widen);
    // The image is changed in place, so a failure at the third object leaves the work of the first
    // two in it.
    if (st != VEKZ_OK) return st;
  }
  return VEKZ_OK;
}

VekFHostRunner* VekFHost::SetRunner(VekFHostRunner* runner) {
  VekFHostRunner* before = m_pRunner;
  m_pRunner = runner;
  return before;
}
