// VekETradedLineSource: a stage that can hand its lines to a pipeline thread stage
// (VekEISThread) by trading buffers instead of copying each line out. The thread stage lends
// the open read a few buffers of its own FIFO's layout; the stage computes its lines into
// them, and each line is handed out by giving the thread stage the buffer that holds it in
// exchange for the free buffer the thread stage would have filled.
//
// Every buffer lent or traded belongs to the thread stage's read: the stage forgets them at
// its close and at its next open, and never touches one it has handed out.
#pragma once

#include <cstdint>

class VekETradedLineSource {
 public:
  virtual ~VekETradedLineSource() = default;

  // For the open read: the buffers it would take to hand every line out by trade, each of
  // rowBytes bytes with the line from byte offset on; 0 when it hands its lines out by copy.
  virtual int32_t TradedLinesWanted(int32_t rowBytes, int32_t offset) const = 0;
  // Lends the open read count buffers of that layout (count as TradedLinesWanted answered).
  // True when it took them; false: its lines are copied (GetLine).
  virtual bool TakeTradedLines(unsigned char* const* buffers, int32_t count, int32_t rowBytes, int32_t offset) = 0;
  // After TakeTradedLines: the next line as GetLine gives it, *row (a free buffer of the
  // layout) taken and replaced by the buffer that holds the line from the layout's offset on.
  // GetLine's statuses; *row is left as it was on a failure.
  virtual int16_t GetLineTradedOut(unsigned char** row) = 0;
  // The thread stage is about to free the buffers of its read (those lent and those traded in):
  // a stage that may still write into them (a worker of its own running ahead of the lines
  // handed out) stops every such write first. The read's later lines may fail. By default
  // nothing: every line is written inside GetLineTradedOut.
  virtual void ReturnTradedLines() {}
};
