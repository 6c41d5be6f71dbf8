// Fuzzes Leaf's MOS container (read, block walk, XMP merge, getters, dump) and Sigma's X3F
// container (read, the validity scan, the first-bytes check, the CAMF look-ups and the dump)
// on one input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "VekZStorageMemory.h"
#include "VekZTiffExifLeaf.h"
#include "VekZTiffExifSigma.h"

// Parses one input as a Leaf MOS and a Sigma X3F file, then hands the same bytes straight to the
// text and CAMF helpers. The direct calls matter because random input seldom gets through a whole
// container to reach them. Each container has its own storage view and object, and results are not
// examined.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifLeaf leaf;
    leaf.Read(&storage);
    leaf.GetRawImageOffset();
    leaf.GetRawImageByteCounts();
    leaf.GetColorSpace4Develop();
    leaf.Dump([](const char*, void*) {}, nullptr);
    VekZTiffExifLeaf copy(leaf);
    copy.GetCameraID();
  }
  {
    VekZListTemplate<long> values;
    // Fuzzer input has no terminating zero, so the length is passed and has to bound the parse.
    VekZTiffExifLeaf::Str2INT32SList(reinterpret_cast<const char*>(data), static_cast<int32_t>(n), &values);
    VekZString text;
    VekZTiffExifLeaf::MakeParamStr(&text, data, static_cast<int32_t>(n));
  }
  // Shared by two callers: one passes the CAMF data the X3F reader produced, the other the raw
  // input. The fixed names give the look-ups something to search for.
  auto probeCamf = [](const VekZBuffer<uint8_t>& camf) {
    VekZTiffExifSigma::GetCamfileParam(camf, "Sensor", "Gain");
    VekZListTemplate<uint32_t> values;
    VekZListTemplate<int32_t> dims;
    VekZTiffExifSigma::GetCamfileMatrix(camf, "Matrix3", &values, &dims);
  };
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifSigma sigma;
    sigma.Read(&storage);
    double r = 0, b = 0;
    sigma.GetWhiteBalance(&r, &b);
    // Runs even after a failed Read, so the look-ups also meet whatever CAMF data such a read
    // leaves.
    probeCamf(sigma.GetCamfData());
    sigma.Dump([](const char*, void*) {}, nullptr);
    VekZTiffExifSigma copy(sigma);
    copy.GetRawOffset();
  }
  {
    VekZStorageMemBrowse storage(data, n);
    VekZTiffExifSigma sigma;
    int32_t length = 0;
    sigma.IsValidX3F(&storage, &length);
  }
  VekZBuffer<uint8_t> bytes;
  // An empty input is skipped, so PreCheckX3F and the look-ups get at least one byte here.
  if (size > 0 && bytes.Alloc(static_cast<int32_t>(n))) {
    std::memcpy(bytes.GetPtr(), data, size);
    VekZTiffExifSigma::PreCheckX3F(bytes);
    probeCamf(bytes);
  }
  return 0;
}
