// The colour chart's scan of a tiled buffer: kept beside the tiled buffers, so that the
// colour core does not know them.
#include "VekZColorChart.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

int16_t VekZColorChart::ScanFromTccb(VekZTccb* tccb, const VekZVector2* scanArea, const VekZColorProfile* profile) {
  if (!tccb) return -1;
  const _VEKZRECT valid = tccb->GetValidRect();
  VekZTccbSequential* seq = tccb->BeginSequentialAccess(valid, 0, 0, 0, 0x11, nullptr, nullptr);
  if (!seq) return -1;
  int16_t status = BeginLineScan(VekZRect(valid), scanArea, 8 * tccb->m_BytesPerPixel, profile);
  if (status == 0) {
    for (int32_t y = valid.top; y < valid.bottom && status == 0; ++y) {
      // An unreadable block gives no line: the scan stops there with -1.
      const unsigned char* line = seq->GetLine();
      status = line ? ScanLine(line) : int16_t{-1};
    }
    EndLineScan();
  }
  tccb->EndSequentialAccess(seq);
  return status;
}
