/*
 * Passes each line of the base filter's sequential read through a hook, and can run such a read by
 * itself. The open fixes the rectangle, format and first line address that the hooks later
 * receive, so it must precede GetLine and the close.
 */
#include "VekEISScan.h"

#include "VekZBuffer.h"
#include "VekZProgress.h"

int16_t VekEISScan::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ScanRect = CalcDefaultRect(rect, 0);
  m_ScanFormat = GetPixelFormat();
  int16_t st = StartScanning(m_ScanRect, m_ScanFormat);
  if (st != 0) return st;
  st = VekEImageServerFilter::OpenSequentialRead(&m_ScanRect, progress);
  if (st != 0) {
    // DoScan does not close after a failed open, so the started hook is ended here.
    EndScanning(m_ScanRect, m_ScanFormat);
    return st;
  }
  m_ScanLine = m_ScanRect.top;
  return 0;
}

int16_t VekEISScan::GetLine(void* dst) {
  int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  st = ScanningLine(dst, m_ScanRect, m_ScanLine, m_ScanFormat);
  if (st != 0) return st;
  ++m_ScanLine;
  return 0;
}

int16_t VekEISScan::CloseSequentialRead() {
  EndScanning(m_ScanRect, m_ScanFormat);
  return VekEImageServerFilter::CloseSequentialRead();
}

int16_t VekEISScan::StartScanning(_VEKZRECT, VekEImageTypeDefine::_PIXEL_FORMAT) { return 0; }

int16_t VekEISScan::ScanningLine(const void*, _VEKZRECT, int32_t, VekEImageTypeDefine::_PIXEL_FORMAT) { return 0; }

int16_t VekEISScan::EndScanning(_VEKZRECT, VekEImageTypeDefine::_PIXEL_FORMAT) { return 0; }

int16_t VekEISScan::DoScan(const _VEKZRECT* rect, VekZProgress* progress) {
  _VEKZRECT r = GetImageValidRect();
  if (rect != nullptr) r = *rect;
  int16_t st = OpenSequentialRead(&r, progress);
  if (st != 0) return st;

  VekZBuffer<unsigned char> line;
  // 64-bit product: a wide rectangle of wide pixels must not wrap to a small positive size.
  const int64_t bytes = (static_cast<int64_t>(r.right) - r.left) * GetPixelBytes();
  // With 6-byte pixels, a width of 400,000,000 needs 2,400,000,000 bytes, which exceeds INT32_MAX
  // and gives -1.
  if (bytes <= 0 || bytes > INT32_MAX || line.Alloc(static_cast<int32_t>(bytes)) == nullptr) {
    st = -1;
  } else {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      // Polled before each read, so a cancel still reaches the close below.
      if (progress != nullptr && progress->IsCancel()) {
        st = 1;
        break;
      }
      st = GetLine(line.GetPtr());
      if (st != 0) break;
    }
  }
  // Runs after any successful open; its status is dropped so that st keeps the loop's result.
  CloseSequentialRead();
  return st;
}
