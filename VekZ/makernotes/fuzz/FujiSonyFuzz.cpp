// Fuzzes Fuji's RAF container (read, playback blocks, getters, the validity and first-bytes
// checks), Sony's SR2 and ARW containers and Phase One's raw TIFF container on one input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZMapAnalize.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifFuji.h"
#include "VekZTiffExifPhaseOne.h"
#include "VekZTiffExifSony.h"

// Sends one input through the Fuji, Sony and Phase One containers, each standalone parse with its
// own storage view and object so that no state carries over. Results of reads and checks are
// ignored on purpose of reach: the getters that follow also meet containers that were filled only
// in part. Besides whole files, the input serves as a bare playback block and, cut to its first
// bytes, as material for the first-bytes checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 4 MiB bounds the time per run and lets the size fit the int32_t that Alloc takes.
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifFuji fuji;
    fuji.Read(&storage);
    fuji.GetDynamicRangeSetting();
    fuji.GetDynamicRangeSettingValue();
    fuji.GetColorSpace4Develop();
    fuji.GetCompatibleCodeID();
    VekZMapAnalize map;
    fuji.MakeDumpMapping(&map);
    // The getter below runs on the copy, so it depends on what the copy constructor carried over.
    VekZTiffExifFuji copy(fuji);
    copy.GetExtRawImageLength();
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifFuji fuji;
    int32_t length = 0;
    fuji.IsValidRAF(&storage, &length);
  }
  {
    VekZBuffer<uint8_t> block;
    // The whole input stands in for a playback block, which reaches this parser without a valid
    // RAF file around it. An empty input is left out.
    if (size > 0 && block.Alloc(static_cast<int32_t>(n))) {
      std::memcpy(block.GetPtr(), data, size);
      // The record starts zeroed, so fields the parser does not fill have a defined value.
      _VEKZTIFFEXIFFUJI_PLAYBACK_PARAM record{};
      VekZTiffExifFuji::ReadPlayBackParam(&record, block);
    }
  }
  VekZBuffer<uint8_t> first;
  // At most 512 bytes are copied; a shorter input gives a shorter buffer, which tests the checks
  // on truncated headers.
  const int32_t head = static_cast<int32_t>(size < 512 ? size : 512);
  if (head > 0 && first.Alloc(head)) {
    std::memcpy(first.GetPtr(), data, static_cast<size_t>(head));
    VekZTiffExifFuji::PreCheckRAF(first);
    VekZTiffExifSony::PreCheckSR2(first);
    VekZTiffExifSonyARW::PreCheckARW(first);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifSony sr2;
    int32_t length = 0;
    sr2.IsValidSR2(&storage, &length);
    // Asked of the object IsValidSR2 has worked on, whether or not it accepted the input.
    sr2.GetRawImageWidth();
    sr2.GetRowsPerStrip(0);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifSonyARW arw;
    arw.Read(&storage);
    double a = 0, b = 0;
    arw.GetWhiteBalance(&a, &b);
    arw.GetRawImageWidth();
    arw.GetRawImageHeight();
    arw.GetCameraID();
    arw.Dump([](const char*, void*) {}, nullptr);
    VekZMapAnalize map;
    arw.MakeDumpMapping(&map);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifSonyARW arw;
    int32_t length = 0;
    arw.IsValidARW(&storage, &length);
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifPhaseOne phaseOne;
    phaseOne.Read(&storage);
    double a = 0, b = 0;
    phaseOne.GetWhiteBalance(&a, &b);
    VekZRect valid;
    phaseOne.GetRawValidImageRect(&valid);
    int32_t address = 0;
    phaseOne.GetColorAddress(&address);
    phaseOne.Dump([](const char*, void*) {}, nullptr);
  }
  return 0;
}
