// Oriented runs over a tiled buffer. A caller's run is n pixels in a row; run k, pixel i
// is buffer pixel start + i * pixel step + k * run step, the steps given by the Exif
// orientation (1 to 8), so that the caller's side is the stored image and the buffer holds
// it upright. The blocks a run crosses stay locked while the following runs stay in them.
//
// One object belongs to one thread; block locks take the buffer's lock briefly.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZTccb.h"
#include "VekZTypes.h"

class VekZLayer;

class VekZTccbPixelsIO {
 public:
  enum _CONVERT_METHOD : int32_t { CONVERT_KEEP_ORIGIN = 0, CONVERT_ORIGIN_ZERO = 1 };

  VekZTccbPixelsIO() = default;
  ~VekZTccbPixelsIO();
  VekZTccbPixelsIO(const VekZTccbPixelsIO&) = delete;
  VekZTccbPixelsIO& operator=(const VekZTccbPixelsIO&) = delete;

  // Point form: runs of n pixels from (x, y). 0, or -1 (null buffer, n <= 0, orientation
  // outside 1..8).
  int16_t BeginAccess(VekZTccb* tccb, int32_t x, int32_t y, int32_t n, int32_t orientation, uint8_t write,
                      uint8_t whole);
  // Rectangle form over rect (null: the valid rectangle): h runs of w pixels for
  // orientations 1 to 4, w runs of h for 5 to 8. 0 or -1.
  int16_t BeginAccess(VekZTccb* tccb, int32_t orientation, uint8_t write, const _VEKZRECT* rect, uint8_t whole);
  // Reader: copies the current run into dst (null: skips it) and moves on. -1 on a writer
  // or after a failed lock, -10403 or a store status.
  int16_t GetPixels(void* dst);
  // Writer: copies src into the current run (null: touches it only) and moves on. A block
  // whose writes the store could not keep when it was let go (no page left for it) fails the
  // call that lets it go, with the store's status; the access then takes no more runs.
  int16_t SetPixels(const void* src);
  // Locks (or keeps) the blocks of the current run; the byte offsets of its first pixel in
  // its block and of where it enters each further block.
  int16_t LockPixelBlocks(int32_t* firstOffset, int32_t* entryOffset);
  // Ends the held locks, keeping the array: 0, -1 when nothing is held, or the status of
  // writes the store could not keep.
  int16_t UnlockPixelBlocks();
  // Ends the access; a writer's touched rectangle widens the buffer's valid rectangle and
  // is reported (a reader reports all zero). 0, or the status of the first writes of this
  // access that the store could not keep.
  int16_t EndAccess(_VEKZRECT* rect);

  // The area's rectangle after the orientation (5 to 8 exchange width and height); method
  // 1 moves it to the origin.
  static _VEKZRECT ConvertRect(const _VEKZRECT& rect, int32_t orientation, int32_t method);
  // Copies src's area (null: its valid rectangle) into dst through the orientation: with
  // direction set dst receives the stored form of the upright source, with it clear the
  // upright form of a source stored with the orientation. 0, -1, a run's status, or the
  // status of the last writes the store could not keep.
  static int16_t TransferImage(VekZTccb* dst, VekZTccb* src, int32_t orientation, const _VEKZRECT* rect,
                               int32_t method, uint8_t direction);
  // Self-tests over the layer's current object, which must be a bitmap object with a buffer
  // (else -1): for each orientation 1 to 8 a copy of the object named "OR=<o>" over a new
  // buffer of the source's section, inserted above the current object. ForSet reads the
  // source line by line and writes the runs through the orientation; ForGet reads the runs
  // through the orientation and writes lines. The first failure is answered. Defined with
  // the layers (VekZ/layers), which this folder cannot reach.
  static int16_t TestFuncForSet(VekZLayer* layer);
  static int16_t TestFuncForGet(VekZLayer* layer);

  VekZTccb* m_pTccb = nullptr;
  int32_t m_X = 0, m_Y = 0;
  int32_t m_BlockWidth = 0, m_BlockHeight = 0;
  int32_t m_RunLength = 0;
  int32_t m_BlocksPerRun = 0;
  VekZTccbPixelBlock* m_pBlocks = nullptr;  // owned, m_BlocksPerRun entries once allocated
  int32_t m_HeldBlocks = 0;                 // entries of m_pBlocks locked now
  int32_t m_StepX = 0, m_StepY = 0;
  int32_t m_BytesPerPixel = 0;
  int32_t m_ByteStep = 0;
  int32_t m_FirstCount = 0, m_MiddleCount = 0, m_LastCount = 0;
  int32_t m_RunStepX = 0, m_RunStepY = 0;
  _VEKZRECT m_AccessRect{0, 0, 0, 0};
  uint8_t m_bWrite = 0;
  uint8_t m_bWhole = 1;
  _VEKZRECT m_Touched{0, 0, 0, 0};
  _VEKZRECT m_Inside{0, 0, 0, 0};
  // Set after BeginAccess; both end with the access. Neither changes a byte that is moved.
  // Writer: row runs go into their blocks with streaming stores, which pass the processor's
  // caches by, for fills far larger than the caches whose pixels are not read again soon.
  // The stores are fenced before any block is let go.
  uint8_t m_bStreamWrites = 0;
  // Reader of row runs: while a run is copied out of its blocks, the rows ahead of it in the
  // same blocks are asked for (pages lie anywhere in the pool, and a row crosses more of
  // them than the processor's own prefetching follows).
  uint8_t m_bPrefetchRows = 0;
  // Reader of row runs from left to right within a rectangle (BeginAccess with one): when a
  // run enters a block row, the rows of it that the rectangle still reads are copied out of
  // their blocks block by block, each block's page read from start to end, into rows kept for
  // the access; the runs of that block row are then copied from there. The same bytes; a
  // block row too wide to keep in 4 MiB is read run by run as before. Only for a buffer that
  // nothing writes during the access (the kept rows are not read again).
  uint8_t m_bStageBlockRows = 0;
  // Reader: 1 locks and gives back the blocks of a run one at a time, the former form; 0 (the
  // default) takes them as one run (VekZTccb::LockPixelBlocksForReference). Kept across
  // accesses.
  uint8_t m_bBlockByBlock = 0;
  // Class-wide, read without a lock: the streamed writes' runs and the block rows' copies into
  // the kept rows move their 16-byte pieces in line, without a call per block row (a block's
  // row is a few cache lines). 0 calls memcpy for each, the former form. The same bytes.
  static std::atomic<uint8_t> m_sInlineRunCopies;
  // Class-wide, read without a lock: while m_bStageBlockRows copies a block's rows, the next
  // block's same row is asked for with each (a block row's pages read in step with the copy,
  // none evicted before its turn). 0 asks for the whole next block before each block's
  // copy, the former form. A hint only: the same bytes.
  static std::atomic<uint8_t> m_sStagePrefetchInStep;
  int32_t m_LocksTaken = 0;  // block locks taken so far (for tests and tuning)
  int32_t m_NoCopyLocks = 0;  // of them, locks without the old contents

 private:
  // Column runs (orientations 5 to 8) cross every block of a block column one pixel row at a
  // time. They are moved a block column at a time through a batch of up to a block width of
  // runs: a writer collects runs and writes them when its blocks change or the batch is
  // full; a reader reads the runs of its block column ahead. Each block is then visited once
  // per batch instead of once per run.
  bool BatchReady();
  template <bool kToBlock>
  void MoveBatch(int32_t runs);
  // Lets the held blocks go: 0, or the first status of a block whose writes were lost.
  int16_t ReleaseHeld(uint8_t modified);
  template <bool kToBuffer>
  void Copy(unsigned char* caller, int32_t firstOffset, int32_t entryOffset);

  // m_bStageBlockRows: the rows of block row m_StageBlockY from image row m_StageTop.
  bool StageBlockRows(int32_t firstOffset, int32_t entryOffset);
  unsigned char* m_pStage = nullptr;  // owned
  int32_t m_StageBlockY = 0, m_StageTop = 0, m_StageRows = 0;

  unsigned char* m_pBatch = nullptr;  // owned: m_BatchCapacity runs of m_RunLength pixels
  int32_t m_BatchCapacity = 0;        // 0: no batch (rows, or not yet or not to be had)
  bool m_bBatchTried = false;
  int32_t m_BatchRuns = 0;             // writer: runs waiting; reader: runs read ahead
  int32_t m_BatchNext = 0;             // reader: the next of them to hand out
  int32_t m_BatchFirst = 0, m_BatchEntry = 0;  // block offsets of the batch's first run
  int16_t m_LostWrites = 0;  // the first status of writes the store could not keep
};
