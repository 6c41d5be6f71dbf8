// The thumbnail maker of the tool functions, in the form the writers need today: fit,
// reduce and encode, with the quality search over a byte budget. Turning the thumbnail
// (angles other than 0) is not done here yet and answers -1.
#include <algorithm>
#include <memory>

#include "VekBHJpegTools.h"
#include "VekZMapping2.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbTools.h"

namespace {

// Disposes of a thumbnail image through its section when the scope ends.
class VekBHThumbImage {
 public:
  explicit VekBHThumbImage(VekZTccb* tccb) : m_tccb(tccb) {}
  ~VekBHThumbImage() {
    if (m_tccb != nullptr) m_tccb->DisposeMySelf();
  }
  VekBHThumbImage(const VekBHThumbImage&) = delete;
  VekBHThumbImage& operator=(const VekBHThumbImage&) = delete;
  VekZTccb* Get() const { return m_tccb; }

 private:
  VekZTccb* m_tccb;
};

}  // namespace

int16_t VekBHJpegTools::MakeThumbJpegData(VekZTccb* tccb, VekZStorage& output, int32_t angle, const VekZSize* box,
                                          int32_t targetBytes, int32_t lowestQuality, int32_t highestQuality,
                                          bool centred, bool standardTables, int32_t horizontalDpi,
                                          int32_t verticalDpi, int32_t quality) {
  if (tccb == nullptr) return -1;
  const _VEKZRECT valid = tccb->GetValidRect();
  const int32_t w = valid.right - valid.left;
  const int32_t h = valid.bottom - valid.top;
  // Without a box the default follows the picture's shape; a square one takes the 200 x 150 form.
  const VekZSize size = box != nullptr ? *box : (w < h ? VekZSize(150, 200) : VekZSize(200, 150));

  // Scale to fit, centred in the box, never more than 16 times.
  double scale = 1.0;
  _VEKZVECTOR2 offset{0.0, 0.0};
  if (w > 0 && h > 0 && size.cx > 0 && size.cy > 0) {
    // The smaller ratio makes both sides fit: 3000 x 4000 in a box of 200 x 200 gives 0.05, and
    // the x offset is 100 - 75 = 25, so the picture spans 25 to 175.
    scale = std::min({static_cast<double>(size.cx) / w, static_cast<double>(size.cy) / h, 16.0});
    offset.x = size.cx * 0.5 - (static_cast<double>(valid.left) + valid.right) * scale * 0.5;
    offset.y = size.cy * 0.5 - (static_cast<double>(valid.top) + valid.bottom) * scale * 0.5;
  }
  const VekZMapping2 mapping(scale, offset);

  // Only a reduction is drawn through the mapping; a picture that already fits is duplicated at
  // its own size. The guard disposes of either one on each return below.
  VekBHThumbImage thumb(scale < 1.0 ? tccb->CreateCompatibleTccb(-1, 0, nullptr) : tccb->DupTccb(-1, 0, nullptr));
  if (thumb.Get() == nullptr) return -1;
  if (scale < 1.0) {
    const int16_t st = VekZTccbTools::StretchTransferEx(tccb, thumb.Get(), mapping.Convert(valid), &mapping, 0,
                                                        VekZTccbTools::ZOOMQUALITY_NEAREST, nullptr);
    if (st != 0) return st;
  }
  if (angle != 0) return -1;

  // A budget of 0 turns the search off: the given quality is used and the two limits are ignored.
  if (targetBytes == 0) {
    return WriteJpegData2Storage(thumb.Get(), output, quality, centred, standardTables, horizontalDpi, verticalDpi);
  }

  // Halve [lo, hi) towards the highest quality whose data fit the budget.
  int32_t lo = lowestQuality;
  int32_t hi = highestQuality;
  std::unique_ptr<VekZStorageMemoryWrite> last;
  int64_t overBudget = 1;
  int16_t status = 0;
  while (lo < hi) {
    // From 10 and 90 the first try is 50; if it fits, lo becomes 51 and the next try is 70; if
    // that is too large, hi becomes 70 and 60 follows.
    const int32_t q = lo + (hi - lo) / 2;
    last = std::make_unique<VekZStorageMemoryWrite>();
    status = WriteJpegData2Storage(thumb.Get(), *last, q, centred, standardTables, horizontalDpi, verticalDpi);
    if (status != 0) break;
    overBudget = static_cast<int64_t>(last->GetLength()) - targetBytes;
    if (overBudget == 0) break;
    if (overBudget < 0) {
      lo = q + 1;
    } else {
      hi = q;
    }
  }
  // When the last try fitted it is also the best one, so its bytes are copied without encoding
  // again.
  if (status == 0 && last != nullptr && overBudget <= 0) {
    last->SetMarker(0, STORAGE_FROM_BEGIN);
    status = output.WriteFrom(last.get(), 0, 65536);
  } else if (status == 0) {
    // The last try was too large. If lo has moved, lo - 1 is the best quality that fitted, but its
    // data were replaced by later tries and must be encoded again. If lo never moved, nothing
    // fitted, or the range was empty, and the answer is -2.
    status = lo > lowestQuality
                 ? WriteJpegData2Storage(thumb.Get(), output, lo - 1, centred, standardTables, horizontalDpi,
                                         verticalDpi)
                 : -2;
  }
  return status;
}

int16_t VekBHJpegTools::MakeThumbJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* output, int32_t angle,
                                          const VekZSize* box, int32_t targetBytes, int32_t lowestQuality,
                                          int32_t highestQuality, bool centred, bool standardTables,
                                          int32_t horizontalDpi, int32_t verticalDpi, int32_t quality) {
  if (output == nullptr) return -1;
  // Encoding goes to memory first because the buffer can be sized only once the length is known; a
  // failed encode leaves the caller's buffer as it was.
  VekZStorageMemoryWrite data;
  const int16_t status = MakeThumbJpegData(tccb, data, angle, box, targetBytes, lowestQuality, highestQuality,
                                           centred, standardTables, horizontalDpi, verticalDpi, quality);
  if (status != 0) return status;
  const int32_t length = data.GetLength();
  if (length <= 0 || output->NewFunc(length, 1) == nullptr) {
    output->DeleteFunc();
    return -1;
  }
  int32_t count = length;
  data.SetMarker(0, STORAGE_FROM_BEGIN);
  if (data.Read(output->GetPtr(), &count) != 0 || count != length) {
    // A short or failed read empties the buffer, so the caller cannot take a partial JPEG for a
    // whole one.
    output->DeleteFunc();
    return -1;
  }
  return 0;
}
