// Line access to a rectangle of a tiled buffer. One row of blocks of the rectangle is kept
// in a private line buffer: a reader fills it from the blocks and hands out its lines; a
// writer collects lines and writes each completed row of blocks into the blocks, by plain
// copy or by a transfer mode (VekZTccb::TransferPixelBlock).
//
// Begun by VekZTccb::BeginSequentialAccess, ended by VekZTccb::EndSequentialAccess (a
// writer writes its last row of blocks then). One object belongs to one thread; the
// buffer's lock is taken per block, never held between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekZTypes.h"

class VekZColorBlend;
class VekZTccb;

class VekZTccbSequential {
 public:
  VekZTccbSequential(VekZTccb* tccb, const _VEKZRECT& rect, uint8_t write, uint8_t optimize, uint8_t compare,
                     uint32_t mode, const unsigned char* fillPixel, VekZColorBlend* blend);
  // A writer writes its last row of blocks and merges pages (optimise modes 1 and 2).
  virtual ~VekZTccbSequential();
  VekZTccbSequential(const VekZTccbSequential&) = delete;
  VekZTccbSequential& operator=(const VekZTccbSequential&) = delete;

  // Reader: the next line's first pixel, valid until the next call; null for a writer or
  // when a block cannot be read.
  unsigned char* GetLine();
  // Reader: skips up to n lines (no further than the rectangle's bottom); the number
  // skipped. A writer skips nothing: 0.
  int32_t SkipLine(int32_t n);
  // Writer: takes the next line (rectangle width x bytes per pixel bytes; null: counted as
  // set, for the fill modes and for lines made in place, see LinePlace). -10407 on a reader, -10003 without the line buffer, a block
  // write's status (the line is then not taken).
  int16_t SetLine(const void* pixels);
  // Writer: where the line k lines after the next one (k >= 0) lies in the line buffer, for
  // the caller to fill in place and then take with SetLine(nullptr). When the next line
  // starts a new row of blocks, the buffered row is written first, as SetLine would write it
  // (the valid rectangle is left to SetLine). *place is null when that line lies in a later
  // row of blocks or below the rectangle. 0, or SetLine's statuses (*place then null).
  int16_t LinePlace(int32_t k, unsigned char** place);
  // Writer: tells that the block columns first .. last - 1 of the row of blocks now buffered
  // (0 = the rectangle's first column of blocks) hold pixel (bytes per pixel bytes) on every
  // line the row takes, and that their parts of those lines are left unmade in the line
  // buffer. The row is then written as though those parts held pixel: a whole such block is
  // filled or shares the page of the block before it without its bytes being composed or
  // compared. Calls add to the row's marks; one pixel a row (a later call's pixel holds for
  // every marked column); the marks end with the row. -10407 on a reader, -10003 without the line buffer or for a column range
  // outside the row.
  int16_t SetFillBlocks(int32_t first, int32_t last, const void* pixel);
  // Writer: writes the buffered row and merges pages; the status of that write (0 when no
  // line was set). Called once by EndSequentialAccess.
  int16_t Finish();

  // Whether a writer that merges pages (optimise modes 1 and 2) lets a whole block whose
  // bytes repeat those of the whole block written just before it in the same row take that
  // block's page (the default), or writes each block on a page of its own and leaves the
  // repeats to the merging, as it did before; the same pixels and the same shared pages
  // after the merging either way. For tests and measurements; main thread only.
  static void SetShareRepeatedBlocks(bool on);
  static bool GetShareRepeatedBlocks();

  VekZTccb* m_pTccb;
  _VEKZRECT m_Rect;
  int32_t m_BlockLeft, m_BlockTop, m_BlockRight, m_BlockBottom;
  uint8_t m_bWrite;
  uint8_t m_Optimize;
  uint8_t m_bCompare;
  uint32_t m_Mode;
  const unsigned char* m_pFillPixel;
  VekZColorBlend* m_pBlend;
  int32_t m_BlockWidth, m_BlockHeight;
  int32_t m_RectWidth;
  int32_t m_BytesPerPixel;
  int32_t m_RowWidth;
  int32_t m_XOffset;
  unsigned char* m_pBuffer = nullptr;
  int32_t m_BufferedRow = 0;
  int32_t m_LinesDone = 0;

 private:
  bool AllocBuffer();
  int16_t PrepareWrite();
  int16_t ReadBlockToBuff(int32_t y);
  int16_t WriteBlockFromBuff();
  // Block (c, row) takes one more reference to page handle in place of its own page: false,
  // with nothing changed, when that cannot be done (the block is then written as usual).
  bool TakePage(int32_t c, int32_t row, int32_t handle);
  void OptimizeRect(const _VEKZRECT& rect);
  // Whether block column c (from m_BlockLeft) of the buffered row is marked to hold the fill.
  bool IsFillColumn(int32_t c) const { return m_bFillMarked && m_FillColumns[size_t(c - m_BlockLeft)] != 0; }
  bool m_bFinished = false;
  // The marks of the buffered row (one byte a block column, made at the first call) and
  // their pixel (up to 8 bytes).
  std::vector<uint8_t> m_FillColumns;
  bool m_bFillMarked = false;
  unsigned char m_FillRowPixel[8] = {};
};

// Ends a line access when it goes out of scope.
template <class T>
class VekZStTccbSequential {
 public:
  VekZStTccbSequential(T* tccb, VekZTccbSequential* seq) : m_pTccb(tccb), m_pSeq(seq) {}
  ~VekZStTccbSequential() {
    if (m_pTccb && m_pSeq) m_pTccb->EndSequentialAccess(m_pSeq);
  }
  VekZStTccbSequential(const VekZStTccbSequential&) = delete;
  VekZStTccbSequential& operator=(const VekZStTccbSequential&) = delete;
  VekZTccbSequential* Get() const { return m_pSeq; }

 private:
  T* m_pTccb;
  VekZTccbSequential* m_pSeq;
};
