// The host's layer rendering: layers and single layer objects made into new tiled buffers of
// the default section (layer images, thumbnails).
#include <memory>
#include <new>

#include "VekFLayerRendering.h"
#include "VekXTccbHost.h"
#include "VekZLayer.h"
#include "VekZTccb.h"

namespace {

// Owns a buffer until it is handed out: an early return gives it back to its section.
struct TccbHolder {
  VekZTccb* tccb;
  ~TccbHolder() {
    if (tccb) tccb->DisposeMySelf();
  }
  VekZTccb* Release() {
    VekZTccb* t = tccb;
    tccb = nullptr;
    return t;
  }
};

}  // namespace

VekZMapping2 VekXTccbHost::FitMapping(const VekZRect& src, const VekZRect& dst) {
  const double sw = static_cast<double>(int64_t{src.right} - src.left);
  const double sh = static_cast<double>(int64_t{src.bottom} - src.top);
  const double dw = static_cast<double>(int64_t{dst.right} - dst.left);
  const double dh = static_cast<double>(int64_t{dst.bottom} - dst.top);
  if (!(sw > 0 && sh > 0 && dw > 0 && dh > 0)) return VekZMapping2();
  double scale = dw / sw < dh / sh ? dw / sw : dh / sh;
  if (scale < 0) scale = 0;
  if (scale > 1e10) scale = 1e10;
  if (!(scale > 0)) return VekZMapping2();
  const double h = scale / 2;
  const double ox = (static_cast<double>(dst.left) + dst.right) * 0.5 - (static_cast<double>(src.left) + src.right) * h;
  const double oy = (static_cast<double>(dst.top) + dst.bottom) * 0.5 - (static_cast<double>(src.top) + src.bottom) * h;
  return VekZMapping2(scale, _VEKZVECTOR2{ox, oy});
}

VekZTccb* VekXTccbHost::LayerRendering(const VekZLayer* layer, const VekZRect& dst, _RENDERING_PRECISION precision,
                                       const VekZRect* src, int32_t id, const char* name) {
  if (!m_pTccbSectionDefault) return nullptr;
  static const _VEKZPIXEL32 kClearWhite{255, 255, 255, 0};
  TccbHolder buffer{m_pTccbSectionDefault->CreateTccb(4, &kClearWhite, 4, -1, id, name)};
  if (!buffer.tccb) return nullptr;
  // The layer itself stays as it is: its copy takes the precision and the rendering pass.
  std::unique_ptr<VekZLayer> copy(layer ? layer->Dup() : nullptr);
  if (!copy) return buffer.Release();
  const VekZRect from = src ? *src : copy->CalcBSValidRect(nullptr);
  const VekZMapping2 mapping = FitMapping(from, dst);
  const _RENDERING_PRECISION kept = copy->m_RenderingPrecision;
  copy->m_RenderingPrecision = precision;
  const int16_t st = VekFLayerRendering::Rendering(buffer.tccb, dst, copy.get(), mapping, 1, 0, 1);
  copy->m_RenderingPrecision = kept;
  if (st != 0) return nullptr;
  return buffer.Release();
}

VekZTccb* VekXTccbHost::BSRendering(const VekZBSBase* object, const VekZRect& dst, _RENDERING_PRECISION precision,
                                    int32_t id, const char* name) {
  if (!object) return nullptr;
  VekZBSBase* copy = object->Dup();
  if (!copy) return nullptr;
  copy->SetDisplay(1);
  std::unique_ptr<VekZLayer> layer(new (std::nothrow) VekZLayer);
  if (!layer || layer->InsertLayer(copy, VekZLayer::kPosAboveCurrent, nullptr, nullptr, 1, nullptr) != 0) {
    delete copy;  // not taken: still ours
    return nullptr;
  }
  return LayerRendering(layer.get(), dst, precision, nullptr, id, name);
}
