// VekEImageServerFilterF: a line filter (VekFBase) as an image server. The filter is opened
// over the read rectangle, pulls its source lines through GetLineFunc (the filter base's
// pass-through reading) and produces one output line per GetLine; it is closed with the read.
// The pixel description is the source's.
//
// Ownership: the filter and its parameter block stay the caller's and must outlive the reads.
// Statuses: 0, -1 (no filter, no source), the filter's or the source's status.
// Threads: the filter base's read lock from open to close; the filter runs on the
// consumer's thread and its callback re-enters the host there.
#pragma once

#include <cstdint>

#include "VekEImageServerFilter.h"

class VekFBase;

class VekEImageServerFilterF : public VekEImageServerFilter {
 public:
  VekEImageServerFilterF() = default;
  ~VekEImageServerFilterF() override;

  int32_t GetObjectType() const override;
  // 0; -1 without a filter; the filter base's open status; the filter's Init or Open status
  // (everything opened is closed again, the filter gets Close and End).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The filter's next line: -1 without a filter, else its GetLine status.
  int16_t GetLine(void* dst) override;
  // -1 without a source, else the source's close status; the filter is closed and ended in
  // both cases.
  int16_t CloseSequentialRead() override;
  // A filter set refuses a source of pixel bits it does not support, with its status (the
  // previous source stays). A null source is always taken.
  int16_t SetSrc(VekEImageServer* src) override;

  // A filter refuses the source's pixel bits with its status (nothing changes); else filter
  // and parameter are stored. 0.
  virtual int16_t SetFilter(VekFBase* filter, void* param);

  // The filter's line callback: the next source line of the host (context) into buffer (null:
  // skipped); -1 for a null context.
  static int16_t GetLineFunc(void* context, void* buffer);

  VekFBase* m_pFilter = nullptr;  // not owned
  void* m_pFilterParam = nullptr;  // not owned
};
