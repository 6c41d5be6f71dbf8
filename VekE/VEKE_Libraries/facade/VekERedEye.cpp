// The red-eye entries: 8-bit buffers corrected directly, 16-bit ones through an 8-bit copy,
// and a server whose buffer is corrected into a new server.
#include <memory>
#include <new>
#include <vector>

#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekFTccbRedEye.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

namespace {

// Accepts null, so the clean-up paths can call it without testing first.
void DisposeTile(VekZTccb* t) {
  if (t) t->DisposeMySelf();
}

// rect of the 16-bit result rewritten from the corrected 8-bit copy: each of blue, green and
// red as c x maximum / 255 (floored); the alpha stays the result's own. 0 or -1.
int16_t WriteBack16(VekZTccb* corrected, VekZTccb* result, const VekZRect& rect, const _VEKZPIXEL64& maximum) {
  const int32_t width = rect.right - rect.left;
  // An empty rectangle counts as success: the result then stays a plain duplicate of the 16-bit
  // buffer.
  if (width <= 0 || rect.bottom <= rect.top) return 0;
  VekZTccbSequential* reader = corrected->BeginSequentialAccess(rect, 0, 0, 0, 0x11);
  // The result's own pixels of the rectangle, for their alpha.
  std::vector<_VEKZPIXEL64> line(static_cast<size_t>(width));
  VekZTccbSequential* writer = result->BeginSequentialAccess(rect, 1, 0, 0, 0x11);
  // If only one access could be begun, the loop is skipped but that access is still ended below.
  int16_t status = (reader && writer) ? 0 : -1;
  for (int32_t y = rect.top; status == 0 && y < rect.bottom; ++y) {
    const unsigned char* src = reader->GetLine();
    if (!src ||
        result->GetPixel(_VEKZRECT{rect.left, y, rect.right, y + 1}, _VEKZRECT{0, 0, width, 1}, line.data(),
                         _VEKZPOINT{width, 1}) != 0) {
      status = -1;
      break;
    }
    for (int32_t x = 0; x < width; ++x) {
      const _VEKZPIXEL32* p = reinterpret_cast<const _VEKZPIXEL32*>(src) + x;
      // With a maximum of 4095, 255 gives 4095 and 128 gives 524160 / 255 = 2055. The largest
      // product, 255 x 65535, fits in 32 bits.
      line[x].b = static_cast<uint16_t>(p->b * maximum.b / 255);
      line[x].g = static_cast<uint16_t>(p->g * maximum.g / 255);
      line[x].r = static_cast<uint16_t>(p->r * maximum.r / 255);
    }
    if (writer->SetLine(line.data()) != 0) status = -1;
  }
  if (reader) corrected->EndSequentialAccess(reader);
  // Ending the write access can fail too, and that failure must reach the caller, who then
  // discards the result.
  if (writer && result->EndSequentialAccess(writer) != 0) status = -1;
  return status;
}

}  // namespace

// Chosen by bytes per pixel: 4 is corrected directly, 8 goes through an 8-bit copy, and others are
// refused with -1. On the 8-byte path *out is set only on success.
int16_t VekE::CorrectRedEye(VekZTccb* tccb, VekZRect rect, VekZTccb** out) {
  if (!tccb || !out) return -1;
  if (tccb->m_BytesPerPixel == 4) return VekFTccbRedEye::Correct(tccb, rect, out);
  if (tccb->m_BytesPerPixel != 8) return -1;

  std::unique_ptr<VekEImageServerTccb> serving(new (std::nothrow) VekEImageServerTccb);
  if (!serving) return -1;
  // The server is needed only because Convert08Channel takes a server and not a buffer; it also
  // supplies the maximum for scaling back.
  serving->SetTccb(tccb, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::unique_ptr<VekEImageServerTccb> copy(Convert08Channel(serving.get(), nullptr));
  if (!copy || !copy->GetTccb()) return -1;
  VekZTccb* corrected = nullptr;
  const int16_t status = VekFTccbRedEye::Correct(copy->GetTccb(), rect, &corrected);
  if (status != 0) return status;
  if (!corrected) return -1;
  // Starting from a duplicate keeps full 16-bit precision outside the rectangle, since WriteBack16
  // rewrites only the pixels inside it.
  VekZTccb* result = tccb->DupTccb(-1, 0, nullptr);
  if (!result) {
    DisposeTile(corrected);
    return -1;
  }
  const int16_t written = WriteBack16(corrected, result, rect, serving->GetPixelMaxValue());
  DisposeTile(corrected);
  if (written != 0) {
    DisposeTile(result);
    return -1;
  }
  *out = result;
  return 0;
}

VekEImageServerTccb* VekE::CorrectRedEye(VekEImageServerTccb* server, const VekZRect& rect) {
  if (!server) return nullptr;
  const VekZRect valid = server->GetImageValidRect();
  if (server->OpenTccbRead(&valid, nullptr, nullptr) != 0) return nullptr;
  VekZTccb* served = server->GetTccb();
  // Duplicated while the server is open for reading, so the correction can run after CloseTccbRead
  // without keeping the server open.
  VekZTccb* dup = served ? served->DupTccb(-1, 0, nullptr) : nullptr;
  server->CloseTccbRead();
  if (!dup) return nullptr;
  VekZTccb* corrected = nullptr;
  const int16_t status = CorrectRedEye(dup, rect, &corrected);
  DisposeTile(dup);
  if (status != 0) return nullptr;
  auto* result = new (std::nothrow) VekEImageServerTccb;
  if (result) {
    const _VEKZPIXEL64 minimum = server->GetPixelMinValue(), maximum = server->GetPixelMaxValue();
    // SetIS must come before SetTccb: it fills the new server from the uncorrected source, and
    // SetTccb then puts the corrected buffer in its place with the same valid rectangle and pixel
    // range.
    if (result->SetIS(server, nullptr, 1, nullptr, 0, 1, 0) != 0) {
      delete result;
      result = nullptr;
    } else {
      result->SetTccb(corrected, &valid, &minimum, &maximum, nullptr, nullptr);
      // SetTccb's outcome is judged by whether the server now has a buffer; one without is
      // discarded and null returned.
      if (!result->GetTccb()) {
        delete result;
        result = nullptr;
      }
    }
  }
  DisposeTile(corrected);
  return result;
}
