// The pixel-run access's self-tests (VekZTccbPixelsIO::TestFuncForSet, TestFuncForGet): they
// show each orientation of the current bitmap object as a further object of its layer, so
// they live with the layers.
#include <cstdio>
#include <new>

#include "VekZBSBitmap.h"
#include "VekZLayer.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"

namespace {

// One orientation: a new buffer like the source's, filled by fill(source, target, valid
// rectangle, target rectangle), over a copy of the object inserted above the current one.
template <class Fill>
int16_t PixelsIOSelfTest(VekZLayer* layer, Fill fill) {
  // The source object is fetched once, before the loop, so all eight copies derive from it and not
  // from a copy inserted earlier. Copies inserted before a failure stay in the layer.
  if (layer == nullptr) return -1;
  auto* bitmap = VekZBSBitmap::Cast(layer->Get(VekZLayer::kPosCurrent));
  VekZTccb* src = bitmap ? bitmap->GetTccbForReference(-1) : nullptr;
  if (src == nullptr || src->m_pSection == nullptr) return -1;
  const _VEKZRECT v = src->GetValidRect();
  const int32_t w = v.right - v.left, h = v.bottom - v.top;
  if (w <= 0 || h <= 0) return -1;
  for (int32_t o = 1; o <= 8; ++o) {
    VekZTccb* dst = src->m_pSection->DupTccb(_VEKZRECT{0, 0, 0, 0}, src, 0, -1, src->m_ID, src->m_pName);
    if (dst == nullptr) return -1;
    // Orientations 5 to 8 exchange the axes: a source 30 wide and 20 high needs a target rectangle
    // 20 wide and 30 high.
    const _VEKZRECT r = o > 4 ? _VEKZRECT{0, 0, h, w} : _VEKZRECT{0, 0, w, h};
    int16_t st = fill(src, dst, v, r, o);
    // The object is duplicated only after a successful fill. Until SetTccb succeeds, dst is still
    // owned here and must be disposed of separately from the copy.
    VekZBSBitmap* copy = st == 0 ? static_cast<VekZBSBitmap*>(bitmap->Dup()) : nullptr;
    if (copy == nullptr) {
      dst->DisposeMySelf();
      return st != 0 ? st : -1;
    }
    if ((st = copy->SetTccb(dst, -1)) != 0) {
      dst->DisposeMySelf();
      delete copy;
      return st;
    }
    char name[16];
    std::snprintf(name, sizeof name, "OR=%d", o);
    copy->SetName(name);
    if ((st = layer->InsertLayer(copy, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 0, nullptr)) != 0) {
      delete copy;  // and its buffer with it
      return st;
    }
  }
  return 0;
}

}  // namespace

// Tests the writing side: source lines are read in plain order, top to bottom, and the writer,
// opened on dst with orientation o, turns them. The loop therefore runs over the source's height,
// not the target's.
int16_t VekZTccbPixelsIO::TestFuncForSet(VekZLayer* layer) {
  return PixelsIOSelfTest(layer, [](VekZTccb* src, VekZTccb* dst, const _VEKZRECT& v, const _VEKZRECT& r,
                                    int32_t o) -> int16_t {
    VekZTccbPixelsIO writer;
    int16_t st = writer.BeginAccess(dst, o, 1, &r, 1);
    if (st != 0) return st;
    VekZTccbSequential* reader = src->BeginSequentialAccess(v, 0);
    if (reader == nullptr) {
      writer.EndAccess(nullptr);
      return -1;
    }
    for (int32_t y = v.top; st == 0 && y < v.bottom; ++y) {
      const unsigned char* line = reader->GetLine();
      st = line ? writer.SetPixels(line) : -1;
    }
    src->EndSequentialAccess(reader);
    // Both accesses are ended even after an error, and the first error is the one reported.
    const int16_t end = writer.EndAccess(nullptr);
    return st != 0 ? st : end;
  });
}

// The mirror case: the reader, opened on src with orientation o, delivers lines already turned,
// and these are stored in dst in plain order.
int16_t VekZTccbPixelsIO::TestFuncForGet(VekZLayer* layer) {
  return PixelsIOSelfTest(layer, [](VekZTccb* src, VekZTccb* dst, const _VEKZRECT& v, const _VEKZRECT& r,
                                    int32_t o) -> int16_t {
    VekZTccbPixelsIO reader;
    int16_t st = reader.BeginAccess(src, o, 0, &v, 1);
    if (st != 0) return st;
    VekZTccbSequential* writer = dst->BeginSequentialAccess(r, 1);
    if (writer == nullptr) {
      reader.EndAccess(nullptr);
      return -1;
    }
    // One target line. For orientations 5 to 8 its length in pixels is the source's height, hence
    // r and not v.
    auto* line = new (std::nothrow) unsigned char[static_cast<size_t>(r.right - r.left) * src->m_BytesPerPixel];
    // A failed allocation skips the loop but still passes through the ending of both accesses.
    if (line == nullptr) st = -1;
    for (int32_t y = r.top; st == 0 && y < r.bottom; ++y) {
      st = reader.GetPixels(line);
      if (st == 0) st = writer->SetLine(line);
    }
    delete[] line;
    reader.EndAccess(nullptr);
    const int16_t end = dst->EndSequentialAccess(writer);
    return st != 0 ? st : end;
  });
}
