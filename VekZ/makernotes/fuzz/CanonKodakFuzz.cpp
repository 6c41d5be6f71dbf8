// Fuzzes the CIFF reader, the CRW validity check, Canon's container (read, getters, the CR2
// check, the first-bytes checks) and Kodak's DCR and KDC containers on one input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZCiff.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifCanon.h"
#include "VekZTiffExifKodak.h"

namespace {

// Drives the Canon and Kodak readers with one fuzzer input and drops the values their getters hand
// back, so a run shows something only by crashing, hanging or tripping a sanitizer.
// LLVMFuzzerTestOneInput gives each standalone block its own storage view and container, which
// keeps one parse from influencing the next. The CRW getters run only after a call that returned
// 0, while the Canon getters run whatever Read returned. The first-bytes checks share one short
// buffer copied from the start of the input.
void CrwFuzzGetters(VekZCRW& crw) {
  _VEKCIFF_CAMERA_INFO camera;
  _VEKCIFF_EXPOSURE_INFO exposure;
  _VEKCIFF_SHOT_INFO shot;
  _VEKCIFF_FOCAL_INFO focal;
  _VEKCIFF_CENSOR_INFO censor;
  _VEKCIFF_CENSOR_INFO2 censor2;
  _VEKCIFF_D30_WB_TABLE d30;
  _VEKCIFF_IMAGE_SPEC spec;
  VekZBuffer<_VEKCIFF_WB_PARAM> rows;
  VekZBuffer<uint16_t> words;
  VekZBuffer<uint8_t> bytes;
  uint32_t u32;
  uint16_t u16;
  int32_t a, b, c, d;
  VekZSize size;
  crw.GetCameraInfo(&camera);
  crw.GetExposureInfo(&exposure);
  crw.GetShotInfo(&shot);
  crw.GetFocalInfo(&focal);
  crw.GetCensorInfo(&censor);
  crw.GetCensorInfo2(&censor2);
  crw.GetDateTime(&u32);
  crw.GetCustomFunc(&words);
  crw.GetCustomColorTemp(&u16);
  crw.GetColorSpace(&u16);
  crw.GetGainBase(&u16);
  crw.GetWBParam(&rows);
  crw.GetD30WBTable(&d30);
  crw.GetD30WBTable2(&rows);
  crw.GetWBAccessParam(&a, &b, &c, &d);
  crw.GetImageSpec(&spec);
  crw.GetImageSize(&size);
  crw.GetDecorderTable(&bytes);
  crw.GetMake();
  crw.GetModel();
  crw.GetRawImageOffset();
  crw.GetScreennailJpegOffset();
  crw.GetThumbnailJpegOffset();
  crw.GetRawImageWidth();
  crw.GetRawImageHeight();
  // The callback throws the text away; the call is there to run the dump's walk over the parsed
  // data.
  crw.Dump([](const char*, void*) {}, nullptr);
  // Runs the copy constructor on parsed data and then two destructors, which would expose memory
  // owned twice.
  VekZCRW copy(crw);
}

// Has to cope with a container whose Read failed, since the caller does not check. Each getter
// therefore also meets missing or partly read tags.
void CanonFuzzGetters(const VekZTiffExifCanon& e) {
  _VEKCIFF_CAMERA_INFO camera;
  _VEKCIFF_EXPOSURE_INFO exposure;
  _VEKCIFF_SHOT_INFO shot;
  _VEKCIFF_FOCAL_INFO focal;
  _VEKCIFF_CENSOR_INFO censor;
  _VEKCIFF_CENSOR_INFO2 censor2;
  _VEKCIFF_D30_WB_TABLE d30;
  _VEKTIFFEXICCANON_DEV_PARAM dev;
  VekZBuffer<_VEKCIFF_WB_PARAM> rows;
  VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM> rows24;
  VekZBuffer<_VEKTIFFEXIFCANON_WB_PARAM_CR2> rowsCR2;
  VekZBuffer<_VEKTIFFEXIFCANON_COLOR_MATRIX_PARAM> matrix;
  VekZBuffer<uint16_t> words;
  VekZBuffer<uint32_t> longs;
  VekZBuffer<uint8_t> bytes;
  VekZRect rect;
  VekZSize size;
  VekZString text;
  int32_t i32;
  uint16_t u16;
  e.GetThumbnailJpegOffset();
  e.GetScreennailJpegOffset();
  e.GetRawImageOffset();
  e.GetRawImageWidth();
  e.GetRawImageHeight();
  e.GetImageSize(&size);
  e.GetDecorderTable(&bytes);
  e.GetRawLosslessJpegOffset();
  e.GetMakerNoteModel();
  e.GetCensorInfo(&censor);
  e.GetCensorInfo2(&censor2);
  e.GetExposureInfo(&exposure);
  e.GetCR2SplitInfo(&words);
  e.GetShotInfo(&shot);
  e.GetFocalInfo(&focal);
  // The element type of the buffer selects the overload, so these three calls run three different
  // functions.
  e.GetWBParam(&rows);
  e.GetWBParam(&rows24);
  e.GetWBParam(&rowsCR2);
  e.GetCameraInfo(&camera);
  e.GetColorSpace(&i32);
  e.GetD30WBTable(&d30);
  e.GetD30WBTable2(&rows);
  e.GetGainBase(&u16);
  e.GetColorMatrix(&matrix);
  e.GetDevelopParam(&dev);
  e.GetTrimmingRect(&rect);
  e.GetCunstomFunctionInfo(&longs);
  e.IsHighlightPriority();
  e.IssRAW();
  e.GetLensName(&text);
  e.GetColorSpace4Develop();
  e.Dump([](const char*, void*) {}, nullptr);
  // The parameter is const, so the maker note is written from a copy. This also shows whether a
  // copied container holds all that writing needs.
  VekZTiffExifCanon copy(e);
  VekZBuffer<uint8_t> out;
  copy.MakeMakerNote(&out, 0);
}

}  // namespace

// libFuzzer calls this many times in one process, so nothing may be kept between calls. The input
// belongs to the fuzzer and is only read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 4 MiB (4194304 bytes) are skipped, which bounds the time per run and keeps the
  // narrowing casts below exact.
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZCRW crw;
    if (crw.Read(&storage) == 0) CrwFuzzGetters(crw);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZCRW crw;
    int32_t length = 0;
    // Reaches the getters by way of the validity check instead of Read, so they also see the
    // object in the state the check leaves.
    if (crw.IsValidCRW(&storage, &length) == 0) CrwFuzzGetters(crw);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifCanon canon;
    canon.Read(&storage);
    CanonFuzzGetters(canon);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifCanon canon;
    int32_t length = 0;
    canon.IsValidCR2(&storage, &length);
  }
  VekZBuffer<uint8_t> first;
  // An input of 100 bytes gives a head of 100 and one of 5000 gives 512. An empty input gives 0
  // and skips the checks, so memcpy never sees it.
  const int32_t head = static_cast<int32_t>(size < 512 ? size : 512);
  if (head > 0 && first.Alloc(head)) {
    std::memcpy(first.GetPtr(), data, static_cast<size_t>(head));
    VekZTiffExifCanon::PreCheckCR2(first);
    VekZTiffExifCanon::PreCheckCRW(first);
    VekZTiffExifCanon::PreCheckCanonRawTIFF(first);
    VekZTiffExifKodak::PreCheckDCR(first);
    VekZTiffExifKodakKDC::PreCheckKDC(first);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifKodak kodak;
    // Here the getters do depend on a successful read, unlike the KDC block below, which asks for
    // offsets and colour space whatever IsValidKDC returned.
    if (kodak.Read(&storage) == 0) {
      kodak.GetCameraID();
      kodak.GetOutputImageWidth();
      kodak.GetOutputImageHeight();
    }
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifKodakKDC kdc;
    int32_t length = 0;
    kdc.IsValidKDC(&storage, &length);
    VekZBuffer<uint32_t> offsets;
    kdc.GetSubStripOffsetsKDC(&offsets);
    kdc.GetColorSpace4Develop();
  }
  return 0;
}
