// Reads hostile bytes through the spectrum readers: one spectrum from a storage, several from
// one document, and a spectrum from each section of whatever document the bytes hold. What
// was read must evaluate, combine, format and write back without a crash.
#include <cstddef>
#include <cstdint>

#include "VekZColorSpectre.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"

namespace {

void ExerciseSpectre(const VekZColorSpectreBase& s) {
  const double first = s.GetFirstWaveLength(), last = s.GetLastWaveLength();
  for (double w : {first - s.GetStep(), first, (first + last) / 2, last, last + s.GetStep() / 2, 555.0})
    (void)s.Get(w);
  (void)VekZColorSpectreBase::Avg(s);
  // Work proportional to the samples only: the readers tie the count to the range.
  if (s.GetSamples().GetCount() > 4096) return;
  VekZColorSpectreLight light(s);
  (void)static_cast<VekZVector3>(light);
  (void)s.FormatStringTabSeparated(nullptr);
  VekZColorSpectreBase sum;
  VekZColorSpectreBase::Add(&sum, s, s);
  VekZStorageMemoryWrite out;
  s.Write(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZColorSpectreBase s;
    if (s.Read(&view) == 0) ExerciseSpectre(s);
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZColorSpectreObject spectra[3];
    const int32_t n = VekZColorSpectreBasicFunctions::Read(&view, spectra, 3);
    for (int32_t i = 0; i < n; ++i) ExerciseSpectre(spectra[i]);
  }
  {
    VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
    VekZIniFileIO ini;
    if (ini.Read(&view) == 0)
      for (int32_t i = 0; i < ini.GetSectionNum() && i < 8; ++i) {
        VekZColorSpectreLight s;
        if (s.Read(ini.GetSection(i)) == 0) ExerciseSpectre(s);
      }
  }
  return 0;
}
