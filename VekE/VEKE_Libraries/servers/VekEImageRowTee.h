// VekEImageRowTee: the pass-through stage through which a writer takes a source's lines as
// another reader of the source (the thumbnail's reduction) reads them, so that the picture is
// read once and never held whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "VekEImageServerFilter.h"
#include "VekELineLender.h"
#include "VekZProgress.h"

// Whether rect is a part of picture a read may take: inside it and not empty.
inline bool VekEImageRowTeeTakesPart(const _VEKZRECT* rect, const _VEKZRECT& picture) {
  return rect != nullptr && rect->left >= picture.left && rect->top >= picture.top && rect->right <= picture.right &&
         rect->bottom <= picture.bottom && rect->right > rect->left && rect->bottom > rect->top;
}

// A pass-through stage over the picture being written: one read through it (the thumbnail's
// reduction, or the writer itself) of any part of the picture reads the whole picture from the
// source once, top to bottom, and hands every line (the source's pixels, its pixel bytes each)
// on to the writer as it passes (row: the line's index from 0 and its pixels); begin is
// called when that read opens, before the lines above the part read are handed on, the lines
// below it at the close (a lender gives the writer's own place for a line the tee reads for
// itself; LendLine hands out the line read where it lies). The progress is the rendering's: started at the open, a step a line.
// A failure, also one at the close, is kept (Status). Used by one thread.
class VekEImageRowTee : public VekEImageServerFilter, public VekELineLender {
 public:
  VekEImageRowTee(VekEImageServer* src, const _VEKZRECT& picture, VekZProgress* progress,
                  std::function<int16_t()> begin, std::function<int16_t(int32_t, const unsigned char*)> row)
      : m_Picture(picture),
        m_pProgress(progress),
        m_Begin(std::move(begin)),
        m_Row(std::move(row)),
        m_PixelBytes(src != nullptr ? static_cast<size_t>(src->GetPixelBytes()) : 0) {
    SetSrc(src);
  }
  ~VekEImageRowTee() override {
    CloseSequentialRead();
    SetSrc(nullptr);
  }

  // On (default): a line the tee reads for itself (a read narrower than the picture, the
  // rows outside the part read) goes where the lender set with SetLender places that row,
  // and the row callback is given that place, so that the writer need not copy it there; off:
  // into the tee's own line, the former form. The same lines either way.
  static inline std::atomic<bool> s_bLendRows{true};
  // lend(row) is the writer's place for the row's line (the source's pixel bytes of the
  // picture's width), or null for the tee's own line. Set before the read opens.
  void SetLender(std::function<unsigned char*(int32_t)> lend) { m_Lend = std::move(lend); }

  int32_t GetObjectType() const override { return 3999; }
  // One read of a part of the picture: a rectangle outside it, an empty one or a second read
  // is refused with -1 before the source is asked.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) override {
    if (m_bOpened || !VekEImageRowTeeTakesPart(rect, m_Picture)) return -1;
    m_bOpened = true;
    m_Read = *rect;
    m_bWholeWidth = rect->left == m_Picture.left && rect->right == m_Picture.right;
    if (!m_bWholeWidth) {
      try {
        m_Line.resize(static_cast<size_t>(m_Picture.right - m_Picture.left) * m_PixelBytes);
      } catch (const std::exception&) {
        return Fail(-1);
      }
    }
    ProgressStart2(m_pProgress, m_Picture.bottom - m_Picture.top);
    m_bProgress = true;
    GetProgressDivide(&m_Divide);
    int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_Picture, m_Divide.PeekContents());
    if (st != 0) {
      m_bSourceFailed = true;
      return Fail(st);
    }
    m_bSourceOpen = true;
    st = m_Begin();
    for (int32_t y = m_Picture.top; y < rect->top && st == 0; ++y) st = PassRow(nullptr);
    return st != 0 ? Fail(st) : int16_t{0};
  }
  int16_t GetLine(void* dst) override {
    if (!m_bSourceOpen || m_Status != 0) return -1;
    const unsigned char* line = nullptr;
    const int16_t st = PassRow(m_bWholeWidth ? static_cast<unsigned char*>(dst) : nullptr, &line);
    if (st != 0) return Fail(st);
    if (!m_bWholeWidth)
      std::memcpy(dst, line + size_t(m_Read.left - m_Picture.left) * m_PixelBytes,
                  size_t(m_Read.right - m_Read.left) * m_PixelBytes);
    return 0;
  }
  // GetLine's line where the tee read it (the lender's place, else its own line); none with
  // zeros beside it.
  int16_t LendLine(const unsigned char** line, int32_t zerosBefore, int32_t zerosAfter) override {
    *line = nullptr;
    if (!m_bSourceOpen || m_Status != 0) return -1;
    if (zerosBefore != 0 || zerosAfter != 0) return 0;
    const unsigned char* passed = nullptr;
    const int16_t st = PassRow(nullptr, &passed);
    if (st != 0) return Fail(st);
    *line = passed + size_t(m_Read.left - m_Picture.left) * m_PixelBytes;
    return 0;
  }
  int16_t CloseSequentialRead() override {
    if (!m_bSourceOpen) {
      EndProgress();
      return m_Status;
    }
    int16_t st = m_Status;
    while (st == 0 && m_Rows < m_Picture.bottom - m_Picture.top) st = PassRow(nullptr);
    if (st != 0) Fail(st);
    m_bSourceOpen = false;
    const int16_t closed = VekEImageServerFilter::CloseSequentialRead();
    if (m_Status == 0 && closed != 0) {
      m_bSourceFailed = true;
      m_Status = closed;
    }
    EndProgress();
    return m_Status;
  }

  bool Opened() const { return m_bOpened; }
  bool SourceFailed() const { return m_bSourceFailed; }
  int16_t Status() const { return m_Status; }
  int32_t Rows() const { return m_Rows; }

 private:
  // The source's next line, into line (null: the lender's place for it, else the stage's
  // own), handed on to the writer; *used, when given, is where it went.
  int16_t PassRow(unsigned char* line, const unsigned char** used = nullptr) {
    if (m_Rows >= m_Picture.bottom - m_Picture.top) return -1;
    if (line == nullptr && m_Lend && s_bLendRows.load(std::memory_order_relaxed)) line = m_Lend(m_Rows);
    if (line == nullptr) {
      if (m_Line.empty()) {
        try {
          m_Line.resize(static_cast<size_t>(m_Picture.right - m_Picture.left) * m_PixelBytes);
        } catch (const std::exception&) {
          return -1;
        }
      }
      line = m_Line.data();
    }
    int16_t st = Progress2(m_Rows);
    if (st != 0) return st;
    st = VekEImageServerFilter::GetLine(line);
    if (st != 0) {
      m_bSourceFailed = true;
      return st;
    }
    st = m_Row(m_Rows, line);
    if (st == 0) ++m_Rows;
    if (used != nullptr) *used = line;
    return st;
  }
  int16_t Fail(int16_t st) {
    if (m_Status == 0) m_Status = st;
    return st;
  }
  void EndProgress() {
    if (m_bProgress) ProgressEnd2();
    m_bProgress = false;
  }

  const _VEKZRECT m_Picture;
  _VEKZRECT m_Read{0, 0, 0, 0};
  VekZProgress* m_pProgress;
  std::function<int16_t()> m_Begin;
  std::function<int16_t(int32_t, const unsigned char*)> m_Row;
  std::function<unsigned char*(int32_t)> m_Lend;
  const size_t m_PixelBytes;
  VekZObjContainer<VekZProgressDivide> m_Divide;
  std::vector<unsigned char> m_Line;  // a whole source line, when the read is narrower
  bool m_bOpened = false;
  bool m_bWholeWidth = true;
  bool m_bSourceOpen = false;
  bool m_bProgress = false;
  bool m_bSourceFailed = false;
  int16_t m_Status = 0;
  int32_t m_Rows = 0;
};

