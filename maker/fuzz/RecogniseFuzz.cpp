// The recognisers of the maker's files on hostile bytes, as a file and through the TIFF
// directory helpers at every base the recognisers use.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "TestFolders.h"
#include "VekE.h"
#include "VekEVelmor.h"
#include "VekZFile.h"
#include "VekZStorage.h"
#include "tOSXFileSpec.h"

// Each input is written to one file for this process. The recognisers read it by path, then it is
// opened as storage, where the byte order and IFD 0 offset found at a base feed the two tag
// lookups. Their results are dropped, as the run only looks for crashes and memory errors.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const std::string made = "/tmp/maker-recognise-fuzz-" + std::to_string(getpid());
    tavrintest::RemoveWhenProcessEnds(made);
    return made;
  }();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return 0;
  if (size) std::fwrite(data, 1, size, out);
  std::fclose(out);
  tOSXFileSpec spec(path.c_str());
  (void)VekEVelmor::IsVRW(&spec);
  (void)VekEVelmor::IsDNGofVELMOR(&spec);
  VekZStorageFile* storage = VekE::CreateStorageFile(&spec, 1);
  if (storage && storage->Open(VekZFile::OPEN_PERM_READ) == 0) {
    // A base without a readable IFD 0 is skipped, so base 12 is still tried when base 0 fails.
    for (uint32_t base : {0u, 12u}) {
      uint8_t order = 0;
      uint32_t ifd = 0, offset = 0;
      if (VekE::GetOffsetIFD0(storage, base, &order, &ifd) != 0) continue;
      (void)VekEVelmor::GetOffsetMaker(storage, base, ifd, order, &offset);
      (void)VekEVelmor::GetOffsetDNGPrivateData(storage, base, ifd, order, &offset);
    }
    storage->Close();
  }
  delete storage;
  return 0;
}
