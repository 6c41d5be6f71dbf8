// VekFBuffer: the line window of the filters that need a vertical neighbourhood. For every
// output line it presents a window of n consecutive source lines (1 to 63) centred on that
// line, reading each source line once through the source callback. Above the first source
// line the window repeats line 0, below the last one it repeats the last line.
//
// A derived filter calls the window's own Open (with the height it needs) from its Open and
// the window's own GetLine from its GetLine, then computes one output line from the window.
// Derived classes that override the filter's Open or GetLine must say
// `using VekFBuffer::Open; using VekFBuffer::GetLine;` to keep the window's forms visible.
//
// The window reads through one of two callback forms: the filter's source callback
// (VekFGetLineFunc), or one that is also told which source line it is reading
// (VekFGetLineAtFunc), for filters whose work on a line depends on the line's number. When the
// window starts again (a read failed while it first filled), the numbers start again with it.
//
// Ownership: the window owns its line stores; the line pointers handed out stay valid until
// the next GetLine, Open, Close or destruction. One thread drives a window at a time.
#pragma once

#include <cstdint>

#include "VekFBase.h"
#include "VekZBuffer.h"

// Writes source line `index` (from 0, the line of the source record's rectangle) into line: 0 or
// a status. The context is what the filter handed to the window's GetLine.
typedef int16_t (*VekFGetLineAtFunc)(void* context, void* line, int32_t index);

class VekFBuffer : public VekFBase {
 public:
  static constexpr int32_t kMaxLines = 63;

  VekFBuffer();
  ~VekFBuffer() override;

  using VekFBase::GetLine;
  using VekFBase::Open;

  // Frees the line stores and empties the window; 0. Safe at any time, also twice.
  int16_t Close() override;

  // Starts a window of n lines over the source: 0; VEKF_ERR_WINDOW_LINES (-30005) for n
  // outside 1 to 63 (the window is left closed); -1 when a line store cannot be allocated.
  // Whatever the outcome, the previous pass is gone.
  virtual int16_t Open(const _VekFImageInfo* src, VekFGetLineFunc func, int32_t n);
  // The same with a callback that is told the number of each source line it reads.
  int16_t Open(const _VekFImageInfo* src, VekFGetLineAtFunc func, int32_t n);

  // Moves the window one line down and writes its n line pointers, top first, into lines.
  // The first call reads n - n / 2 source lines, each later call at most one. Returns 0 or the
  // callback's status unchanged (the count of lines read is then not advanced).
  virtual int16_t GetLine(void* context, unsigned char** lines);

 protected:
  _VekFImageInfo m_Info;                 // copy of the source record
  VekFGetLineFunc m_pGetSrcLine = nullptr;
  int32_t m_nLines = 0;                  // window height
  int32_t m_nPixelBytes = 0;             // (bits + 7) / 8 of the source
  unsigned char* m_pLine[kMaxLines];     // slot 0 is the top line
  VekZBuffer<unsigned char> m_Store[kMaxLines];
  int32_t m_nSrcLinesRead = 0;           // source lines read in this pass

 private:
  VekFGetLineAtFunc m_pGetSrcLineAt = nullptr;  // the numbered form, when Open was given it
  int16_t OpenWindow(const _VekFImageInfo* src, VekFGetLineFunc func, VekFGetLineAtFunc funcAt, int32_t n);
  // Source line `index` into line through the callback the window was opened with.
  int16_t ReadSrcLine(void* context, unsigned char* line, int32_t index) const {
    return m_pGetSrcLineAt != nullptr ? m_pGetSrcLineAt(context, line, index) : m_pGetSrcLine(context, line);
  }
  void FreeStores();
  size_t LineBytes() const;
};
