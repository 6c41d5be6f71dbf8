// Thumbnails (read from Exif IFD1 and JFXX, made from tiled images, DCF, the replacement
// thumbnail of a rotated JPEG) and black borders.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekBHJpegTools.h"
#include "VekZMapping2.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"
#include "VekZTiffExif.h"

namespace {

// The scale and offsets must come from the same ThumbFitInto result as dstRect, because the
// mapping is built from them alone. The code of StretchTransferEx is passed on, and callers take 0
// as success.
int16_t ThumbDefaultZoom(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double scale, int32_t xOffset,
                         int32_t yOffset, int32_t quality) {
  const VekZMapping2 mapping(scale, _VEKZVECTOR2{static_cast<double>(xOffset), static_cast<double>(yOffset)});
  return VekZTccbTools::StretchTransferEx(src, dst, dstRect, &mapping, 0, quality, nullptr);
}

// Quarter turns only; angle counter-clockwise in degrees (90, 180, 270).
bool ThumbDefaultRotate(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, double angle) {
  const _VEKZRECT v = src->GetValidRect();
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  // Both 0 and 360 give turn 0 and are refused, so a caller has to skip the call when there is
  // nothing to turn, as MakeThumbJpegData does.
  const int32_t turn = static_cast<int32_t>(std::lround(angle)) % 360;
  if (w <= 0 || h <= 0 || (turn != 90 && turn != 180 && turn != 270)) return false;
  // A quarter turn swaps the sides: a 160 x 120 source needs a destination of exactly 120 x 160.
  // Other sizes are refused because the pixels are copied one to one, without scaling.
  const int32_t ow = turn == 180 ? w : h, oh = turn == 180 ? h : w;
  if (dstRect.right - dstRect.left != ow || dstRect.bottom - dstRect.top != oh) return false;
  std::vector<uint32_t> in(static_cast<size_t>(w) * h), out(in.size());
  if (src->GetPixel(v, _VEKZRECT{0, 0, w, h}, in.data(), _VEKZPOINT{w, h}) != 0) return false;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int32_t ox, oy;
      // The loops walk the source and compute where each pixel lands. For a source 4 wide and 3
      // high turned clockwise, (0, 0) goes to (2, 0), the top right corner, and (3, 2) goes to (0,
      // 3), the bottom left one.
      if (turn == 270) {  // clockwise 90
        ox = h - 1 - y;
        oy = x;
      } else if (turn == 180) {
        ox = w - 1 - x;
        oy = h - 1 - y;
      } else {  // counter-clockwise 90
        ox = y;
        oy = w - 1 - x;
      }
      out[static_cast<size_t>(oy) * ow + ox] = in[static_cast<size_t>(y) * w + x];
    }
  }
  if (dst->SetPixel(dstRect, _VEKZRECT{0, 0, ow, oh}, out.data(), _VEKZPOINT{ow, oh}) != 0) return false;
  dst->UpdateValidRect(dstRect);
  return true;
}

// Atomic because thumbnail calls on other threads may load a pointer while SetThumbnailTransforms
// stores a new one. Both start at a default and are never set to null, so callers invoke the
// loaded pointer without a check.
std::atomic<VekBHJpegTools::ThumbZoomFunc> g_thumbZoom{&ThumbDefaultZoom};
std::atomic<VekBHJpegTools::ThumbRotateFunc> g_thumbRotate{&ThumbDefaultRotate};

// A new empty tiled image of the source's pixel kind in its section; null on failure.
VekZTccb* ThumbNewLike(VekZTccb* src) {
  if (!src || !src->m_pSection) return nullptr;
  VekZStBlock<VekZBlockSemaphore> lock(src->GetLock());
  return src->m_pSection->CreateTccb(src->m_BytesPerPixel, nullptr, 0, -1, 0, nullptr);
}

// Gives the image back to the section that made it; null is accepted, which lets ThumbImage be
// destroyed while still empty.
void ThumbDispose(VekZTccb* t) {
  if (t && t->m_pSection) t->m_pSection->DisposeTccb(t);
}

// Owns one tiled image and disposes of it on every way out, early returns and exceptions included.
// Do not copy it: both copies would dispose of the same image.
struct ThumbImage {
  VekZTccb* tccb = nullptr;
  ~ThumbImage() { ThumbDispose(tccb); }
};

// The fit of a rectangle into a box: the scale (at most 16), its 16.16 form, the rounded
// offsets and the destination rectangle.
struct ThumbFit {
  double scale = 1.0;
  int64_t fixed = 65536;
  int32_t xOffset = 0;
  int32_t yOffset = 0;
  _VEKZRECT dst{0, 0, 0, 0};
};

// Centres the rectangle in the box. The offsets bring the middle of v onto the middle of the box,
// and dst is then mapped with the 16.16 scale. An empty rectangle or box keeps scale 1 and zero
// offsets.
ThumbFit ThumbFitInto(const _VEKZRECT& v, int32_t W, int32_t H) {
  ThumbFit f;
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  if (w > 0 && h > 0 && W > 0 && H > 0) {
    f.scale = std::min(std::min(static_cast<double>(W) / w, static_cast<double>(H) / h), 16.0);
    f.xOffset = static_cast<int32_t>(std::floor(W * 0.5 - (v.left + v.right) * f.scale * 0.5 + 0.5));
    f.yOffset = static_cast<int32_t>(std::floor(H * 0.5 - (v.top + v.bottom) * f.scale * 0.5 + 0.5));
  }
  f.fixed = static_cast<int64_t>(std::floor(f.scale * 65536 + 0.5));
  auto map = [&](int32_t c) { return static_cast<int32_t>((int64_t{c} * f.fixed) >> 16); };
  f.dst.left = map(v.left) + f.xOffset;
  f.dst.top = map(v.top) + f.yOffset;
  // When reducing, the last source pixel is mapped and 1 added, so that truncation cannot drop the
  // last column. 4000 x 3000 into 160 x 120 gives fixed 2621: mapping 4000 would give 159, but
  // mapping 3999 gives 159, plus 1 is 160. When enlarging, the edge itself is mapped: 100 x 50
  // into the same box gives scale 1.6 and dst (0, 20, 160, 100).
  if (f.fixed <= 65536) {
    f.dst.right = map(v.right - 1) + f.xOffset + 1;
    f.dst.bottom = map(v.bottom - 1) + f.yOffset + 1;
  } else {
    f.dst.right = map(v.right) + f.xOffset;
    f.dst.bottom = map(v.bottom) + f.yOffset;
  }
  return f;
}

// Opens a JPEG held in memory, requires YCbCr, reports its size and decodes it into tccb.
int16_t ThumbDecode(const uint8_t* bytes, int32_t length, VekZTccb* tccb, VekZSize* size) {
  if (!bytes || length <= 0) return -1;
  VekZStorageMemBrowse storage(bytes, static_cast<uint32_t>(length));
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  if (!decoder.Open(&storage, 1) || !decoder.GetImageInfo(&info, false)) return -1;
  if (decoder.Rewind() != 0 || info.colorKind != kVekBHColorYCbCr) return -1;
  // The size is stored before decoding, so a caller without a tiled image gets it at little cost,
  // and it is set even when the decoding below fails.
  if (size) *size = VekZSize(info.width, info.height);
  if (!tccb) return 0;
  VekBHJTccbWriter writer(&info, tccb);
  const bool ok = decoder.Decompress(writer, false, false);
  writer.End();
  // The writer's status goes before the decoder's answer, so that a tiled image that could not
  // keep its pixels is reported with its own code and not as a plain -1.
  if (writer.Status()) return writer.Status();
  return ok ? 0 : -1;
}

// Reads a band of pixels (32-bit records) and walks it from the edge inwards. rows: the
// band is `depth` rows (else columns).
int32_t ThumbDarkLines(VekZTccb* tccb, int32_t depth, int32_t threshold, bool rows, bool fromStart) {
  if (!tccb || depth <= 0) return 0;
  const _VEKZRECT v = tccb->GetValidRect();
  _VEKZRECT band = v;
  if (rows) {
    if (fromStart) band.bottom = v.top + depth;
    else band.top = v.bottom - depth;
  } else {
    if (fromStart) band.right = v.left + depth;
    else band.left = v.right - depth;
  }
  const int32_t bw = band.right - band.left, bh = band.bottom - band.top;
  if (bw <= 0 || bh <= 0) return 0;
  std::vector<_VEKZPIXEL32> px(static_cast<size_t>(bw) * bh);
  if (tccb->GetPixel(band, _VEKZRECT{0, 0, bw, bh}, px.data(), _VEKZPOINT{bw, bh}) != 0) return 0;
  auto dark = [&](int32_t x, int32_t y) {
    const _VEKZPIXEL32& p = px[static_cast<size_t>(y) * bw + x];
    return p.b <= threshold && p.g <= threshold && p.r <= threshold;
  };
  const int32_t lines = rows ? bh : bw, across = rows ? bw : bh;
  int32_t count = 0;
  for (int32_t i = 0; i < lines; ++i) {
    const int32_t line = fromStart ? i : lines - 1 - i;
    for (int32_t j = 0; j < across; ++j) {
      if (!(rows ? dark(j, line) : dark(line, j))) return count;
    }
    ++count;
  }
  return count;
}

}  // namespace

void VekBHJpegTools::SetThumbnailTransforms(ThumbZoomFunc zoom, ThumbRotateFunc rotate) {
  g_thumbZoom = zoom ? zoom : &ThumbDefaultZoom;
  g_thumbRotate = rotate ? rotate : &ThumbDefaultRotate;
}

int16_t VekBHJpegTools::ReadJpegThumbnail(VekZStorage& storage, VekZTccb* tccb, VekZSize* size) {
  try {
    const int32_t start = storage.GetMarker();
    {
      VekZTiffExif exif;
      exif.SetCustomize(1);
      VekZBuffer<uint8_t> bytes;
      // Once IFD1 yields a JPEG, its decoding result is final: a broken Exif thumbnail gives an
      // error and does not fall back to JFXX.
      if (exif.Read(&storage) == 0 && exif.GetIFD1JpegImage(&bytes) == 0) {
        return ThumbDecode(bytes.GetPtr(), bytes.GetCount(), tccb, size);
      }
    }
    // The Exif reading may have moved the position, and the decoder has to start at the beginning
    // of the same JPEG.
    storage.SetMarker(start, STORAGE_FROM_BEGIN);
    VekBHJpegReadStorage reader;
    if (!reader.Open(&storage, 1)) return -1;
    VekZBuffer<unsigned char> jfxx;
    if (!reader.GetMarker(kVekBHMarkerAPP0, &jfxx, "JFXX")) return -1;
    // Only extension 0x10 holds a JPEG; 0x11 and 0x13 are palette and RGB thumbnails.
    if (jfxx.GetCount() <= 6 || jfxx.GetPtr()[5] != 0x10) return -1;
    // The segment data starts with the five bytes of "JFXX" and its zero, then the extension code
    // at index 5, so the embedded JPEG begins at index 6.
    return ThumbDecode(jfxx.GetPtr() + 6, jfxx.GetCount() - 6, tccb, size);
  } catch (...) {
    return -1;
  }
}

// Works in three steps: reduce or copy the picture into an image of its own, turn that one if
// asked, then encode it. The caller's picture is not altered. With a byte budget the quality
// argument is ignored and a binary search over the quality range takes its place.
int16_t VekBHJpegTools::MakeThumbJpegData(VekZTccb* tccb, VekZStorage& storage, int32_t angle, const VekZSize* box,
                                          int32_t targetBytes, int32_t lowQuality, int32_t highQuality, bool centred,
                                          bool standardTables, int32_t horizontalDpi, int32_t verticalDpi,
                                          int32_t quality) {
  if (!tccb) return -1;
  try {
    const _VEKZRECT v = tccb->GetValidRect();
    const int32_t w = v.right - v.left, h = v.bottom - v.top;
    int32_t W = 200, H = 150;
    if (box) {
      W = box->cx;
      H = box->cy;
    } else if (h > w) {
      W = 150;
      H = 200;
    }
    const ThumbFit fit = ThumbFitInto(v, W, H);
    ThumbImage scaled, turned;
    VekZTccb* thumb;
    if (fit.scale < 1.0) {
      scaled.tccb = ThumbNewLike(tccb);
      if (!scaled.tccb) return -1;
      const int16_t zoomed = g_thumbZoom.load()(tccb, scaled.tccb, fit.dst, fit.scale, fit.xOffset, fit.yOffset, 1);
      if (zoomed != 0) return zoomed;
      // The encoder reads the valid rectangle of the image, so it has to match what the zoom
      // filled.
      scaled.tccb->UpdateValidRect(fit.dst);
    } else {
      // Never enlarged: the thumbnail is a full copy of the picture.
      VekZStBlock<VekZBlockSemaphore> lock(tccb->GetLock());
      scaled.tccb = tccb->m_pSection ? tccb->m_pSection->DupTccb(tccb, -1, 0, nullptr) : nullptr;
      if (!scaled.tccb) return -1;
    }
    thumb = scaled.tccb;
    if (angle != 0) {
      turned.tccb = ThumbNewLike(tccb);
      if (!turned.tccb) return -1;
      const _VEKZRECT tv = thumb->GetValidRect();
      const int32_t tw = tv.right - tv.left, th = tv.bottom - tv.top;
      const _VEKZRECT dst = angle == 180 ? tv : _VEKZRECT{0, 0, th, tw};
      // The angle here is clockwise but the turn function counts counter-clockwise, hence 90 is
      // passed as 270. ThumbDefaultRotate sets the valid rectangle of its result itself; nothing
      // is done here for an installed function.
      if (!g_thumbRotate.load()(thumb, turned.tccb, dst, 360.0 - angle)) return -1;
      thumb = turned.tccb;
    }
    if (targetBytes == 0) {
      return WriteJpegData2Storage(thumb, storage, quality, centred, standardTables, horizontalDpi, verticalDpi);
    }
    int32_t lo = lowQuality, hi = highQuality;
    std::unique_ptr<VekZStorageMemoryWrite> last;
    int64_t d = 1;
    // Binary search that relies on the stream growing with the quality. Qualities below lo are
    // known to fit the budget, those from hi on are too large or outside the range. An exact hit
    // ends it at once.
    while (lo < hi) {
      const int32_t q = lo + (hi - lo) / 2;
      last.reset(new VekZStorageMemoryWrite);
      const int16_t r = WriteJpegData2Storage(thumb, *last, q, centred, standardTables, horizontalDpi, verticalDpi);
      if (r != 0) return r;
      d = int64_t{last->GetLength()} - targetBytes;
      if (d == 0) break;
      if (d < 0) lo = q + 1;
      else hi = q;
    }
    // The last trial fits, so it is also the best one found and its bytes are copied instead of
    // encoding again.
    if (last && d <= 0) {
      last->SetMarker(0, STORAGE_FROM_BEGIN);
      return storage.WriteFrom(last.get(), 0, 65536) == 0 ? 0 : -1;
    }
    // The last trial was too large, but lo - 1 was tried earlier and fitted; its stream is gone
    // and is made again. With the range 90 to 94, 92 fits, 93 does not, and the loop ends with lo
    // at 93, so 92 is encoded. If lo never moved, no quality fits, or the range was empty, and the
    // answer is -2.
    if (lo > lowQuality) {
      return WriteJpegData2Storage(thumb, storage, lo - 1, centred, standardTables, horizontalDpi, verticalDpi);
    }
    return -2;
  } catch (...) {
    return -1;
  }
}

// Encodes into memory first, since the buffer can be sized only when the stream length is known.
// If the encoding fails the buffer is left as it was; if the copy fails it is emptied.
int16_t VekBHJpegTools::MakeThumbJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* buffer, int32_t angle,
                                          const VekZSize* box, int32_t targetBytes, int32_t lowQuality,
                                          int32_t highQuality, bool centred, bool standardTables,
                                          int32_t horizontalDpi, int32_t verticalDpi, int32_t quality) {
  if (!buffer) return -1;
  VekZStorageMemoryWrite memory;
  memory.SetEstimateSize(65536);
  const int16_t r = MakeThumbJpegData(tccb, memory, angle, box, targetBytes, lowQuality, highQuality, centred,
                                      standardTables, horizontalDpi, verticalDpi, quality);
  if (r != 0) return r;
  const int32_t n = memory.GetLength();
  if (n <= 0 || !buffer->NewFunc(n, 1)) {
    buffer->DeleteFunc();
    return -1;
  }
  memory.SetMarker(0, STORAGE_FROM_BEGIN);
  int32_t count = n;
  if (memory.Read(buffer->GetPtr(), &count) != 0 || count != n) {
    buffer->DeleteFunc();
    return -1;
  }
  return 0;
}

int16_t VekBHJpegTools::MakeDCFThumbJpegData(VekZTccb* tccb, VekZBuffer<uint8_t>* buffer) {
  if (!tccb) return -1;
  try {
    const ThumbFit fit = ThumbFitInto(tccb->GetValidRect(), 160, 120);
    ThumbImage image;
    image.tccb = ThumbNewLike(tccb);
    if (!image.tccb) return -1;
    const _VEKZPIXEL32 black{0, 0, 0, 255};
    // The black frame has to be filled before the zoom, which then draws only inside fit.dst. A
    // 3000 x 2000 picture covers rows 7 to 113, leaving 7 black rows above and 6 below.
    int16_t r = VekZTccbTools::FillArea(image.tccb, _VEKZRECT{0, 0, 160, 120}, &black);
    if (r != 0) return r;
    r = g_thumbZoom.load()(tccb, image.tccb, fit.dst, fit.scale, fit.xOffset, fit.yOffset, 2);
    if (r != 0) return r;
    const VekZSize box(160, 120);
    // The range 90 to 91 holds the single quality 90, so the search makes one trial and answers -2
    // if it exceeds 60000 bytes. The closing 75 is not used, as a budget is given.
    return MakeThumbJpegData(image.tccb, buffer, 0, &box, 60000, 90, 91, false, true, 72, 72, 75);
  } catch (...) {
    return -1;
  }
}

int16_t VekBHJpegTools::CreateThumbnailInternal(VekZStorage& src, VekZBuffer<uint8_t>& out, int32_t angle,
                                                int32_t kind, VekZTccb* tccb) {
  try {
    const int32_t start = src.GetMarker();
    ThumbImage image;
    VekZSize size(0, 0);
    int16_t found;
    // Bit 1 of kind selects the source. Kinds 1 and 4 decode the embedded thumbnail into the
    // image; kind 2 asks for its size alone, because the pixels will come from the main image.
    if (!(kind & 2)) {
      image.tccb = ThumbNewLike(tccb);
      if (!image.tccb) return -1;
      found = ReadJpegThumbnail(src, image.tccb, &size);
    } else {
      found = ReadJpegThumbnail(src, nullptr, &size);
    }
    // A file without a usable thumbnail is no error: the answer is 0 and out is not touched, so
    // the caller has to look at the buffer to tell whether one was made.
    if (found != 0 || size.cx <= 0 || size.cy <= 0) return 0;
    src.SetMarker(start, STORAGE_FROM_BEGIN);
    if (kind & 2) {
      VekBHJpegReadStorage decoder;
      if (!decoder.Open(&src, 1)) return -1;
      VEKBHJIMAGEINFO info;
      if (!decoder.GetImageInfo(&info, false) || info.colorKind != kVekBHColorYCbCr) return 0;
      if (decoder.Rewind() != 0) return -1;
      image.tccb = ThumbNewLike(tccb);
      if (!image.tccb) return -1;
      VekBHJTccbWriter writer(&info, image.tccb);
      // The reduced decoding is chosen when the main image is at least as large as the thumbnail.
      // At 1/8 size a 4000 x 3000 picture arrives as 500 x 375 and is then zoomed by 0.32 to 160 x
      // 120.
      const bool shrink = info.width >= size.cx && info.height >= size.cy;
      const bool ok = decoder.Decompress(writer, shrink, false);
      writer.End();
      if (writer.Status()) return writer.Status();
      if (!ok) return -1;
    }
    // The box bounds the picture before it is turned: kinds 1 and 2 keep the embedded
    // size, so that the turned thumbnail is its turn; kind 4 fits its widened frame into the
    // turned box, so that the result keeps the embedded frame.
    const bool quarter = angle == 90 || angle == 270;
    VekZSize box = (kind == 4 && quarter) ? VekZSize(size.cy, size.cx) : size;
    if (kind == 4 && quarter) {
      const int32_t w = size.cx, h = size.cy;
      const double r = static_cast<double>(h) / w;
      if (h > w) {
        const int32_t N = static_cast<int32_t>(std::floor(r * h)), p = (N - w) / 2;
        image.tccb->UpdateValidRect(_VEKZRECT{-p, 0, N - p, h});
      } else if (w > h) {
        // A thumbnail of 160 x 120 gives M 213 and p 46, so the valid rectangle grows to (0, -46,
        // 160, 167). Fitted into the 120 x 160 box at scale 0.75 it fills the box, and the quarter
        // turn brings it back to 160 x 120. The picture stays in the middle with margins on both
        // sides.
        const int32_t M = static_cast<int32_t>(std::floor(w / r)), p = (M - h) / 2;
        image.tccb->UpdateValidRect(_VEKZRECT{0, -p, w, M - p});
      }
    }
    VekZStorageMemoryWrite memory;
    // A budget of 0 means that the fixed quality 75 applies and the range 1 to 100 is ignored.
    // Whatever code comes back is reported as -3.
    if (MakeThumbJpegData(image.tccb, memory, angle, &box, 0, 1, 100, true, false, 72, 72, 75) != 0) return -3;
    const int32_t n = memory.GetLength();
    memory.SetMarker(0, STORAGE_FROM_BEGIN);
    int32_t count = n;
    if (n <= 0 || !out.NewFunc(n, 1) || memory.Read(out.GetPtr(), &count) != 0 || count != n) {
      out.DeleteFunc();
      return -2;
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t VekBHJpegTools::CheckBlackBorder(VekZTccb* tccb, int32_t depth, int32_t threshold, uint8_t fromTop) {
  return ThumbDarkLines(tccb, depth, threshold, true, fromTop != 0);
}

int32_t VekBHJpegTools::CheckBlackBorder2(VekZTccb* tccb, int32_t depth, int32_t threshold, uint8_t fromLeft) {
  return ThumbDarkLines(tccb, depth, threshold, false, fromLeft != 0);
}

// RemoveBlackBorder passes 2 * (depth - 1), so half equals the depth it searched. Two full bands
// are accepted as they are. Otherwise the narrower one must reach half / 2, and bands more than 1
// apart are both cut to the narrower: with excess 54, half is 28, so 10 and 27 are refused, while
// 20 and 27 become 20 and 20.
bool VekBHJpegTools::JudgeBorder(int32_t& a, int32_t& b, int32_t excess) {
  const int32_t half = excess / 2 + 1, m = std::min(a, b);
  if (a == half && b == half) return true;
  if (m < half / 2) return false;
  if (std::abs(a - b) > 1) a = b = m;
  return true;
}

VekZTccb* VekBHJpegTools::RemoveBlackBorder(VekZTccb* tccb, VekZSize aspect, int32_t threshold) {
  if (!tccb) return nullptr;
  const _VEKZRECT v = tccb->GetValidRect();
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  if (w <= 0 || h <= 0) return nullptr;
  // Without a usable aspect both stay 0, so the row branch below runs with a depth of half the
  // height plus 1 and the columns are not searched.
  int32_t cw = 0, ch = 0;
  if (aspect.cx >= 1 && aspect.cy >= 1) {
    const double A = static_cast<double>(aspect.cx) / aspect.cy, own = static_cast<double>(w) / h;
    if (A < own) {
      cw = static_cast<int32_t>(std::floor(A * h));
      ch = h;
    } else if (A > own) {
      cw = w;
      ch = static_cast<int32_t>(std::floor(w / A));
    } else {
      cw = w;
      ch = h;
    }
  }
  _VEKZRECT crop = v;
  if (ch < h) {
    // One line more than the expected bar is read, which shows whether the dark area goes on past
    // it. For 640 x 480 and an aspect of 3:2, ch is 426 and depth 28; bars of 27 rows on both
    // sides leave rows 27 to 452.
    const int32_t depth = (h - ch) / 2 + 1;
    int32_t top = CheckBlackBorder(tccb, depth, threshold, 1), bottom = 0;
    if (top > 0) bottom = CheckBlackBorder(tccb, depth, threshold, 0);
    if (top <= 0 || bottom <= 0 || !JudgeBorder(top, bottom, 2 * (depth - 1))) return nullptr;
    crop = _VEKZRECT{v.left, v.top + top, v.right, v.bottom - bottom};
  } else if (cw < w) {
    const int32_t depth = (w - cw) / 2 + 1;
    int32_t left = CheckBlackBorder2(tccb, depth, threshold, 1), right = 0;
    if (left > 0) right = CheckBlackBorder2(tccb, depth, threshold, 0);
    if (left <= 0 || right <= 0 || !JudgeBorder(left, right, 2 * (depth - 1))) return nullptr;
    crop = _VEKZRECT{v.left + left, v.top, v.right - right, v.bottom};
  } else {
    return nullptr;
  }
  // A picture dark throughout leaves no rectangle to copy.
  if (crop.right <= crop.left || crop.bottom <= crop.top) return nullptr;
  VekZTccb* out = ThumbNewLike(tccb);
  if (!out) return nullptr;
  if (VekZTccbTools::BlockTransfer(tccb, crop, out, _VEKZPOINT{0, 0}) != 0) {
    // The new image is not yet owned by anyone else, so it has to be disposed of here when the
    // copy fails.
    ThumbDispose(out);
    return nullptr;
  }
  return out;
}
