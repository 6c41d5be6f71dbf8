// Hostile bytes as a transform data file (an ini document of the sections SRC_PT, DST_PT,
// OBJ_PT, BOR_PT and WEIGHT): whatever is read must evaluate without a crash. Point sets that
// would be rebuilt are kept small, since the rebuild's cost grows with the fifth power of the
// point count.
#include <cstddef>
#include <cstdint>

#include "VekZColor3DTransForm.h"
#include "VekZIniFileIO.h"
#include "VekZStorageMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  VekZStorageMemBrowse view(data, static_cast<uint32_t>(size));
  VekZIniFileIO doc;
  if (doc.Read(&view) != 0) return 0;
  const VekZIniFileIOSection* first = doc.GetSection(0);
  int32_t count = 0;
  if (first && first->SearchINT32S("SRC_CNT", &count, 1) == 1 && count > (doc.GetSectionNum() < 5 ? 9 : 256))
    return 0;
  VekZColor3DTransForm tf;
  if (tf.Read3DTransFormDocument(doc) != 0) return 0;
  VekZVector3 out;
  const double probes[] = {-1e6, -20.5, 0.0, 1.0 / 3.0, 64.0, 127.5, 255.0, 300.125, 1e9};
  for (double x : probes)
    for (double y : probes) {
      tf.TransForm(VekZVector3(x, y, 255.0 - x), &out);
      tf.TransForm(VekZVector3(y, x, y), &out);
    }
  for (int32_t i = 0; i < tf.m_srcPt.GetNum() && i < 64; ++i) tf.TransForm(*tf.m_srcPt.GetValue(i), &out);
  tf.CalcWeightPtOut();
  tf.TransForm(tf.m_weightIn, &out);
  return 0;
}
