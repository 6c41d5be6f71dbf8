// Fixing layers and text into images: FixLayer composites a copy of a layer onto an image
// server's pixels (8-bit images in one rendering, 16-bit images merged by the objects'
// alpha), CreateBSText makes a styled-text object, FixText stamps text with an optional
// shadow through both.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "VekE.h"
#include "VekEImageServerTccb.h"
#include "VekFLayerRendering.h"
#include "VekZBSStyledText.h"
#include "VekZBlockSemaphore.h"
#include "VekZLayer.h"
#include "VekZPixel24.h"
#include "VekZStringList.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTextStyle.h"

namespace {

// A buffer made by the call, given back through its section on every way out.
struct FixTccbHolder {
  explicit FixTccbHolder(VekZTccb* t = nullptr) : tccb(t) {}
  ~FixTccbHolder() {
    if (tccb) tccb->DisposeMySelf();
  }
  FixTccbHolder(const FixTccbHolder&) = delete;
  FixTccbHolder& operator=(const FixTccbHolder&) = delete;
  VekZTccb* release() {
    VekZTccb* t = tccb;
    tccb = nullptr;
    return t;
  }
  VekZTccb* tccb;
};

// One 16-bit channel of the image under an 8-bit layer channel of alpha a (1 to 255), the
// layer channel brought to the image's scale first: the layer colour at a = 255; else the
// image moved towards it by the fraction a / 255 of the difference, rounded away from the
// image (integer arithmetic).
uint16_t FixMergeChannel(uint16_t s, uint8_t l, uint8_t a, uint16_t maximum) {
  const int64_t l16 = int64_t{l} * maximum / 255;
  if (a == 255) return static_cast<uint16_t>(l16);
  const int64_t d = l16 - s;
  if (d > 0) return static_cast<uint16_t>(s + (d * a + 254) / 255);
  if (d < 0) return static_cast<uint16_t>(s - (-d * a + 254) / 255);
  return s;
}

// Merges area of the rendered layers (4-byte) over the image's buffer (8-byte) into out
// (8-byte, a duplicate of the image's buffer). 0, or -1 when a line access or the line buffer
// cannot be had or a line cannot be read or written.
int16_t FixMerge16(VekZTccb* layers, VekZTccb* image, VekZTccb* out, const VekZRect& area,
                   const _VEKZPIXEL64& maximum) {
  if (area.IsEmpty()) return 0;
  const int64_t width = area.Width();
  std::vector<uint16_t> line;
  try {
    line.resize(static_cast<size_t>(width) * 4);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  VekZTccbSequential* l = layers->BeginSequentialAccess(area, 0, 0, 0, 0x11);
  VekZTccbSequential* s = image->BeginSequentialAccess(area, 0, 0, 0, 0x11);
  VekZTccbSequential* w = out->BeginSequentialAccess(area, 1, 0, 0, 0x11);
  int16_t status = (l && s && w) ? 0 : -1;
  for (int32_t y = area.top; status == 0 && y < area.bottom; ++y) {
    const unsigned char* lp = l->GetLine();
    const unsigned char* sp = s->GetLine();
    if (!lp || !sp) {
      status = -1;
      break;
    }
    for (int64_t x = 0; x < width; ++x) {
      const auto* L = reinterpret_cast<const _VEKZPIXEL32*>(lp) + x;
      const auto* S = reinterpret_cast<const _VEKZPIXEL64*>(sp) + x;
      uint16_t* o = &line[static_cast<size_t>(x) * 4];
      if (L->a == 0) {
        o[0] = S->b;
        o[1] = S->g;
        o[2] = S->r;
      } else {
        o[0] = FixMergeChannel(S->b, L->b, L->a, maximum.b);
        o[1] = FixMergeChannel(S->g, L->g, L->a, maximum.g);
        o[2] = FixMergeChannel(S->r, L->r, L->a, maximum.r);
      }
      o[3] = S->a;
    }
    if (w->SetLine(line.data()) != 0) status = -1;
  }
  if (l) layers->EndSequentialAccess(l);
  if (s) image->EndSequentialAccess(s);
  if (w && out->EndSequentialAccess(w) != 0 && status == 0) status = -1;
  return status;
}

VekZRect FixIntersection(const _VEKZRECT& a, const _VEKZRECT& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect(0, 0, 0, 0) : r;
}

}  // namespace

VekEImageServerTccb* VekE::FixLayer(VekEImageServerTccb* image, VekZLayer* layer, unsigned char resetMapping,
                                    unsigned char renderingFlag) {
  if (!image || !layer) return nullptr;
  const int32_t bytes = image->GetPixelBytes();
  if (bytes != 4 && bytes != 8) return nullptr;
  std::unique_ptr<VekZLayer> copy(layer->Dup());
  if (!copy) return nullptr;
  const VekZMapping2 identity;

  FixTccbHolder result;
  if (bytes == 4) {
    VekZBSBase* bitmap = image->CreateBS(nullptr, nullptr);
    if (!bitmap) return nullptr;
    const VekZRect area = bitmap->GetValidRect();
    if (resetMapping) {
      const VekZMapping2 m = bitmap->GetMapping(nullptr);
      if (m.GetFactor() > 0) bitmap->SetMapping(VekZMapping2(m.GetFactor(), _VEKZVECTOR2{0, 0}), nullptr);
    }
    if (copy->InsertLayer(bitmap, 0, nullptr, nullptr, 1, nullptr) != 0) {
      delete bitmap;
      return nullptr;
    }
    result.tccb = CreateTccb(4, nullptr, 0);
    if (!result.tccb) return nullptr;
    if (VekFLayerRendering::Rendering(result.tccb, area, copy.get(), identity, 0, 0, renderingFlag) != 0)
      return nullptr;
  } else {
    VekZTccb* src = image->GetTccb();
    if (!src || !src->m_pSection) return nullptr;
    {
      // Section first, then the buffer (the tiled buffers' lock order).
      VekZTccbSection* section = src->m_pSection;
      VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
      VekZStBlock<VekZBlockSemaphore> lock(src->GetLock());
      result.tccb = section->DupTccb(src, -1, 0, nullptr);
    }
    if (!result.tccb) return nullptr;
    const _VEKZPIXEL64 maximum = image->GetPixelMaxValue();
    const VekZRect valid = image->GetImageValidRect();
    FixTccbHolder layers(CreateTccb(4, nullptr, 0));
    if (!layers.tccb) return nullptr;
    const VekZRect area = FixIntersection(copy->CalcBSValidRect(nullptr), valid);
    if (VekFLayerRendering::Rendering(layers.tccb, area, copy.get(), identity, 1, 0, renderingFlag) != 0)
      return nullptr;
    // A merge that cannot run would hand back the image without the layer: that is a failure.
    if (FixMerge16(layers.tccb, src, result.tccb, area, maximum) != 0) return nullptr;
  }

  auto* server = new (std::nothrow) VekEImageServerTccb;
  if (!server) return nullptr;
  if (server->SetIS(image, nullptr, 1, nullptr, 0, 1, 0) != 0) {
    delete server;
    return nullptr;
  }
  // The merged pixels keep the image's scale: the server keeps its value range.
  const _VEKZPIXEL64 minimum = image->GetPixelMinValue(), maximum = image->GetPixelMaxValue();
  server->SetTccb(result.tccb, nullptr, &minimum, &maximum, nullptr, nullptr);
  if (!server->GetTccb()) {
    delete server;
    return nullptr;
  }
  return server;
}

VekZBSStyledText* VekE::CreateBSText(const VekZStringList& lines, const VekZTextStyle& style,
                                     const unsigned char& opacity) {
  VekZTccb* cache = CreateTccb(4, nullptr, 0);
  // The object keeps its raster in this buffer: without it there is no usable object.
  if (!cache) return nullptr;
  auto* text = new (std::nothrow) VekZBSStyledText(cache);
  if (!text) {
    cache->DisposeMySelf();
    return nullptr;
  }
  text->SetRasterizeSizeLimit(VekZPoint(28800, 28800));
  text->SetDisplayRasterizeSizeLimit(VekZPoint(28800, 28800));
  text->SetDisplay(1);
  text->SetAlphaBlend(1);
  text->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
  if (VekZBSColorBlend* blend = text->GetColorBlend()) {
    blend->m_pColorBlend.reset();
    blend->SetTransparentLevel(opacity);
  }
  if (VekZStyledTextDocument* document = text->GetStyledTextDocument()) {
    if (ms_invokeFunctions.setStyledTextCreator) ms_invokeFunctions.setStyledTextCreator(*document);
    document->SetCaretPosition(VekZTextPosition(0, 0, 1), nullptr);
    document->SetStyle(style);
    document->InsertString(lines);
  }
  return text;
}

VekEImageServerTccb* VekE::FixText(VekEImageServerTccb* image, const VekZPoint& position,
                                   const VekZStringList& lines, const VekZTextStyle& style,
                                   const unsigned char& opacity, const unsigned char& shadow,
                                   VekZPixel24& shadowColor, const VekZPoint& shadowOffset,
                                   unsigned char resetMapping, unsigned char renderingFlag) {
  if (!image) return nullptr;
  VekZLayer layer;
  VekZTextStyle working(style);
  working.SetPoint(style.GetPoint());
  std::unique_ptr<VekZBSStyledText> text(CreateBSText(lines, working, opacity));
  std::unique_ptr<VekZBSStyledText> shade;
  if (shadow) {
    working.SetColor_Red(shadowColor.r).SetColor_Green(shadowColor.g).SetColor_Blue(shadowColor.b);
    shade.reset(CreateBSText(lines, working, opacity));
  }
  if (!text) return nullptr;

  VekEImageServerTccb* result = nullptr;
  text->SetMapping(VekZMapping2(1.0, _VEKZVECTOR2{static_cast<double>(position.x), static_cast<double>(position.y)}),
                   nullptr);
  if (shade) {
    const _VEKZVECTOR2 at{static_cast<double>(int64_t{position.x} + shadowOffset.x),
                          static_cast<double>(int64_t{position.y} + shadowOffset.y)};
    shade->SetMapping(VekZMapping2(1.0, at), nullptr);
    if (layer.InsertLayer(shade.get(), layer.GetNum(), nullptr, nullptr, 0, nullptr) == 0) shade.release();
  }
  if (layer.InsertLayer(text.get(), layer.GetNum(), nullptr, nullptr, 0, nullptr) == 0) text.release();
  result = FixLayer(image, &layer, resetMapping, renderingFlag);
  // The layer deletes the objects it took; the holders the rest.
  layer.SetRendering25Environment(nullptr);
  return result;
}
