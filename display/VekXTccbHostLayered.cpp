// The layered readings of PSD and TRP files through the reader hook, and the thumbnails of
// the layer files.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#include <climits>
#include <memory>
#include <new>

#include "VekFBSBitmap.h"
#include "VekXTccbHost.h"
#include "VekXTccbHostFilesInternal.h"
#include "VekZBSBitmap.h"
#include "VekZBSColorBlend.h"
#include "VekZColorBlend.h"
#include "VekZImageFileIO.h"
#include "VekZLayer.h"
#include "VekZRect.h"
#include "VekZTccb.h"
#include "VekZTccbSequential.h"

namespace vekxfiles {

namespace {
const VekZRect kThumbnailRect(0, 0, 200, 200);
}

VekZTccb* RenderThumbnail(VekZBSBase* object) {
  return VekXTccbHost::BSRendering(object, kThumbnailRect, VekZBSBase::kPrecisionDefault, 0, nullptr);
}

VekZTccb* RenderThumbnail(VekZLayer* layer) {
  return VekXTccbHost::LayerRendering(layer, kThumbnailRect, VekZBSBase::kPrecisionDefault, nullptr, 0, nullptr);
}

}  // namespace vekxfiles

namespace {

// A reader instance of the hook, opened on path, with its layer record; all given back by
// the destructor.
struct LayeredReader {
  // m_Status tells the callers whether the reader is usable: it is 0 only when the hook gave a
  // reader, the path opened, a layer record was made and the layer count is above 0. Without a
  // record the count becomes -1, so both cases end in the same error.
  explicit LayeredReader(const char* path) {
    VekZImageFileIORead* hook = static_cast<VekZImageFileIORead*>(VekXTccbHost::m_pImageFileIORead);
    m_pHook = hook;
    m_pReader = hook ? hook->CreateReader() : nullptr;
    if (m_pReader == nullptr) {
      m_Status = VekXTccbHost::kErrImageRead;
      return;
    }
    m_Status = m_pReader->Open(path);
    if (m_Status != 0) return;
    m_bOpen = true;
    m_pInfo = m_pReader->CreateLayerInfo();
    m_Count = m_pInfo ? m_pReader->GetLayerCount() : -1;
    if (m_pInfo == nullptr || m_Count <= 0) m_Status = VekXTccbHost::kErrImageRead;
  }
  // Gives back in reverse order of acquisition: the record and the open file both need m_pReader,
  // so the reader itself goes last. m_bOpen keeps Close from running after an Open that failed.
  ~LayeredReader() {
    if (m_pInfo) m_pReader->DeleteLayerInfo(m_pInfo);
    if (m_bOpen) m_pReader->Close();
    if (m_pReader) m_pHook->DeleteReader(m_pReader);
  }
  LayeredReader(const LayeredReader&) = delete;
  LayeredReader& operator=(const LayeredReader&) = delete;

  // A new bitmap object holding layer i's lines, or null with *status set.
  VekZBSBitmap* ReadObject(int32_t i, const void* pattern, int32_t bytesPerPixel, int32_t patternLength,
                           uint8_t optimize, int16_t* status) {
    static const unsigned char kClear[4] = {0, 0, 0, 0};
    // The object has 4 bytes per pixel, so the caller's pattern is used only when it has that size
    // too; with bytesPerPixel 3, for example, the four zero bytes of kClear stand in for it.
    const bool own = bytesPerPixel == 4 && pattern != nullptr;
    VekZBSBitmap* object =
        VekXTccbHost::CreateBSBitmap(nullptr, 4, own ? pattern : kClear, own ? patternLength : 4, 0, nullptr);
    if (object == nullptr) {
      *status = VekXTccbHost::kErrImageRead;
      return nullptr;
    }
    int32_t w = 0, h = 0, x = 0, y = 0;
    // Size and offset come from m_pInfo, not from i, so the caller must have run ReadLayerInfo for
    // the same i just before.
    m_pInfo->GetImageSize(&w, &h, -1);
    m_pInfo->GetLayerOffset(&x, &y);
    *status = 0;
    // A layer without area still yields an object, with status 0. Each file layer thus gets its
    // object, which keeps file indices and layer positions equal.
    if (w > 0 && h > 0) {
      VekZTccb* tccb = object->GetTccbForModify(-1);
      // The right and bottom edges are summed in 64 bits so that the range test sees the true
      // value: x = 2147483600 with w = 100 gives 2147483700, above INT32_MAX, and the layer is
      // refused.
      const int64_t r = static_cast<int64_t>(x) + w, b = static_cast<int64_t>(y) + h;
      if (tccb == nullptr || r > INT32_MAX || b > INT32_MAX) {
        *status = VekXTccbHost::kErrImageRead;
      } else if ((*status = m_pReader->BeginReadLines(8 * tccb->m_BytesPerPixel, i, -1)) == 0) {
        VekZTccbSequential* seq = tccb->BeginSequentialAccess(
            _VEKZRECT{x, y, static_cast<int32_t>(r), static_cast<int32_t>(b)}, 1, optimize);
        if (seq == nullptr) {
          *status = VEKZ_ERR_TCCB_LINE_ACCESS;
        } else {
          // Declared in the inner block, so this guard is destroyed before EndReadLines is
          // reached, also when a line fails and the loop stops early.
          VekZStTccbSequential<VekZTccb> end(tccb, seq);
          for (int32_t row = 0; row < h && *status == 0; ++row) {
            const void* line = m_pReader->ReadLine();
            if (line == nullptr || seq->SetLine(line) != 0) *status = VekXTccbHost::kErrImageRead;
          }
        }
        // Runs after every BeginReadLines that returned 0, whether or not the sequential access or
        // the lines succeeded; after a failed BeginReadLines it is skipped.
        m_pReader->EndReadLines();
      }
    }
    if (*status != 0) {
      delete object;
      return nullptr;
    }
    return object;
  }

  VekZImageFileIORead* m_pHook = nullptr;
  VekZImageFileIORead* m_pReader = nullptr;
  VekZImageFileIOLayerInfo* m_pInfo = nullptr;
  int32_t m_Count = 0;
  int16_t m_Status = 0;
  bool m_bOpen = false;
};

// The colour-blend mode of a PSD blend key.
uint32_t PsdBlendMode(const unsigned char* key) {
  // Keys are compared as exactly four bytes, so the input needs no terminator and the trailing
  // space in "div " and "mul " counts. A key outside the table gets 0x1002, the mode new blend
  // objects here start with.
  static const struct {
    char key[5];
    uint32_t mode;
  } kModes[] = {{"dark", 0x100A}, {"diff", 0x200C}, {"div ", 0x2008}, {"hLit", 0x1007},
                {"idiv", 0x4009}, {"lite", 0x100B}, {"mul ", 0x1003}, {"over", 0x1005},
                {"sLit", 0x1006}, {"scrn", 0x1004}, {"smud", 0x100D}};
  for (const auto& m : kModes)
    if (std::memcmp(key, m.key, 4) == 0) return m.mode;
  return 0x1002;
}

// Takes object over in both cases: after a failed insertion it is already deleted, so the caller
// must not touch it again.
int16_t InsertTop(VekZLayer* layer, VekZBSBitmap* object) {
  object->SetAlphaBlend(1);
  object->SetRenderingPrecision(VekZBSBase::kPrecisionFine3);
  const int16_t status = layer->InsertLayer(object, VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr);
  if (status != 0) delete object;
  return status;
}

}  // namespace

namespace vekxfiles {

// The name the bottom layer of a PSD file with several layers is given (it is hidden).
static const char kPsdBackgroundName[] = "Background";

// Layers are inserted in file order, each on top of the last. An error returns at once and leaves
// the layers inserted so far in layer.
int16_t ReadLayeredPsd(VekZLayer* layer, const char* path, const void* pattern, int32_t bytesPerPixel,
                       int32_t patternLength, uint8_t optimize, uint8_t psdSettings) {
  LayeredReader in(path);
  if (in.m_Status != 0) return in.m_Status;
  for (int32_t i = 0; i < in.m_Count; ++i) {
    int16_t status = in.m_pReader->ReadLayerInfo(in.m_pInfo, i);
    if (status != 0) return status;
    // Bytes 4 to 7 of this record are used as the blend key and byte 8 as the opacity; it is
    // filled and read only when psdSettings is set.
    CPsdLayerInfo psd{};
    if (psdSettings) in.m_pInfo->GetPsdInfo(&psd);
    VekZBSBitmap* object = in.ReadObject(i, pattern, bytesPerPixel, patternLength, optimize, &status);
    if (object == nullptr) return status;
    // The only layer of a one-layer file is left out here and keeps its display state.
    if (i == 0 && in.m_Count > 1) {
      object->SetName(kPsdBackgroundName);
      object->SetDisplay(0);
    }
    if (psdSettings && i > 0) {
      // The opacity first (it brings the blend object in line), then the mode of the key.
      VekZBSColorBlend* holder = object->GetColorBlend();
      holder->SetTransparentLevel(psd.m_Bytes[8]);
      if (!holder->m_pColorBlend) holder->m_pColorBlend.reset(new (std::nothrow) VekZColorBlend(0x1002));
      if (holder->m_pColorBlend) holder->m_pColorBlend->SetMode(PsdBlendMode(psd.m_Bytes + 4));
    }
    status = InsertTop(layer, object);
    if (status != 0) return status;
    // The test makes sure the index exists before it becomes current. Reading 3 layers into an
    // empty one, 2 < GetNum() first holds after the third insertion, which selects the top layer.
    if (in.m_Count - 1 < layer->GetNum()) layer->m_CurrentLayerNo = in.m_Count - 1;
  }
  return 0;
}

namespace {

// TRP records: word 0 stacking key, 1 display kind, bytes 12 to 43 the name, 11 a layer to
// hide, 12 the layer whose content becomes the appendix, 13 transparency, 14 layer kind.
constexpr int32_t kTrpMaskKind = 2;

struct TrpRecords {
  std::vector<CTrpLayerInfo2> records;
  // Bytes rather than bool, because std::swap in the sort needs real references to the elements,
  // which vector<bool> does not give.
  std::vector<uint8_t> has;
  // The index comes from the file, so the range is tested before either vector is read. Negative
  // values such as -1 and layers without a record are simply no mask.
  bool IsMask(int32_t i) const {
    return i >= 0 && i < int32_t(has.size()) && has[size_t(i)] && records[size_t(i)].m_Words[14] == kTrpMaskKind;
  }
};

VekZBSBitmap* BitmapAt(VekZLayer* layer, int32_t p) { return VekZBSBitmap::Cast(layer->Get(p)); }

void SetBlendMode(VekZBSBase* object, uint32_t mode) {
  VekZBSColorBlend* holder = object->GetColorBlend();
  if (!holder->m_pColorBlend) holder->m_pColorBlend.reset(new (std::nothrow) VekZColorBlend(0x1002));
  if (holder->m_pColorBlend) holder->m_pColorBlend->SetMode(mode);
}

// Step 2 of the TRP reading on the object at p, with the records of the file's layers.
void ApplyTrpRecord(VekZLayer* layer, int32_t p, const TrpRecords& trp) {
  // Here p is both the file index of the record and the position in layer, which holds only before
  // the sort.
  const CTrpLayerInfo2& r = trp.records[size_t(p)];
  VekZBSBitmap* object = BitmapAt(layer, p);
  if (object == nullptr) return;
  // One byte more than the 32 copied, so a name that fills its whole field is still terminated.
  char name[33] = {};
  std::memcpy(name, reinterpret_cast<const unsigned char*>(r.m_Words) + 12, 32);
  object->SetName(name);
  object->SetDisplay(1);
  // Each kind is accepted plain or with 0xFF00 added: 0 hides the object, 2 sets the mode that
  // PsdBlendMode gives "mul ", 3 the one it gives "lite". Other kinds stay displayed with their
  // mode unchanged.
  const int32_t kind = r.m_Words[1];
  if (kind == 0 || kind == 0xFF00) object->SetDisplay(0);
  if (kind == 2 || kind == 0xFF02) SetBlendMode(object, 0x1003);
  if (kind == 3 || kind == 0xFF03) SetBlendMode(object, 0x100B);
  VekZTccb* tccb = object->GetTccbForModify(-1);
  if (tccb == nullptr) return;
  // Selects what ConvertAlphaForTRP works from: -4 the pixel at the top left of the valid
  // rectangle, -3 and -2 a fixed colour, an index of a mask layer that layer's pixels. Other
  // values, -1 among them, leave the buffer as it is.
  const int32_t transparency = r.m_Words[13];
  if (transparency == -4) {
    const _VEKZRECT v = tccb->GetValidRect();
    _VEKZPIXEL32 corner{};
    if (tccb->GetPixel(v.left, v.top, &corner) == 0) ConvertAlphaForTRP(tccb, corner);
  } else if (transparency == -3) {
    ConvertAlphaForTRP(tccb, _VEKZPIXEL32{255, 255, 255, 255});
  } else if (transparency == -2) {
    ConvertAlphaForTRP(tccb, _VEKZPIXEL32{0, 0, 0, 255});
  } else if (trp.IsMask(transparency)) {
    VekZBSBitmap* mask = BitmapAt(layer, transparency);
    if (mask != nullptr) {
      mask->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
      ConvertAlphaForTRP(tccb, mask->GetTccbForReference(-1), 0);
    }
  }
  // Comes after the transparency step, since the copy is converted against tccb in its final
  // state. The copy covers the object's valid rectangle, not the mask's, and is disposed of here
  // if the object does not accept it.
  if (trp.IsMask(r.m_Words[12])) {
    VekZBSBitmap* mask = BitmapAt(layer, r.m_Words[12]);
    VekZTccb* maskTccb = mask ? mask->GetTccbForReference(-1) : nullptr;
    if (maskTccb != nullptr) {
      VekZTccb* copy = nullptr;
      {
        // The lock is held only while the mask's buffer is duplicated; the conversion below works
        // on the private copy.
        VekZStBlock<VekZBlockSemaphore> lock(maskTccb->GetLock());
        copy = VekXTccbHost::m_pTccbSectionDefault->DupTccb(tccb->GetValidRect(), maskTccb, 0, -1, 0, nullptr);
      }
      if (copy != nullptr) {
        ConvertAlphaForTRP(copy, tccb, 3);
        if (object->SetTccbAppendix(copy) != 0) VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(copy);
      }
    }
  }
  if (trp.IsMask(r.m_Words[11])) {
    if (VekZBSBase* hidden = layer->Get(r.m_Words[11])) {
      hidden->SetDisplay(0);
      hidden->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
    }
  }
}

int32_t StackKey(const TrpRecords& trp, int32_t p) {
  // A layer without a record has no key; it sorts above every keyed layer.
  return trp.has[size_t(p)] ? trp.records[size_t(p)].m_Words[0] : INT32_MAX;
}

}  // namespace

int16_t ReadLayeredTrp(VekZLayer* layer, const char* path, const void* pattern, int32_t bytesPerPixel,
                       int32_t patternLength, uint8_t optimize) {
  LayeredReader in(path);
  if (in.m_Status != 0) return in.m_Status;
  TrpRecords trp;
  trp.records.resize(size_t(in.m_Count));
  trp.has.resize(size_t(in.m_Count));
  // Must be 0 for file index j to equal position j, on which ApplyTrpRecord and the sort rely.
  const int32_t first = layer->GetNum();
  for (int32_t j = 0; j < in.m_Count; ++j) {
    int16_t status = in.m_pReader->ReadLayerInfo(in.m_pInfo, j);
    if (status != 0) return status;
    trp.has[size_t(j)] = in.m_pInfo->GetTrpInfo(&trp.records[size_t(j)]) == 0;
    VekZBSBitmap* object = in.ReadObject(j, pattern, bytesPerPixel, patternLength, optimize, &status);
    if (object == nullptr) return status;
    status = InsertTop(layer, object);
    if (status != 0) return status;
  }
  if (first != 0) return VekZLayer::kErrPosition;  // the readers give a new, empty layer
  // All records are applied before any layer moves, because words 11 to 13 name layers by file
  // index.
  for (int32_t p = 0; p < in.m_Count; ++p)
    if (trp.has[size_t(p)]) ApplyTrpRecord(layer, p, trp);
  // Stacking keys ascend from the bottom.
  for (int32_t k = 0; k < in.m_Count; ++k)
    for (int32_t l = k + 1; l < in.m_Count; ++l) {
      // Exchanges positions k and l when the upper key is smaller. For A B C with k = 0 and l = 2,
      // the first move gives C A B and the second C B A; neighbours need only the first. The
      // records are swapped along so that index p keeps describing the layer at p.
      if (StackKey(trp, l) >= StackKey(trp, k)) continue;
      layer->MoveLayer(l, k, nullptr, nullptr);
      if (l != k + 1) layer->MoveLayer(k + 1, l, nullptr, nullptr);
      std::swap(trp.records[size_t(k)], trp.records[size_t(l)]);
      std::swap(trp.has[size_t(k)], trp.has[size_t(l)]);
    }
  // Appendices become mask objects just above their objects, grouped with them.
  for (int32_t p = layer->GetNum() - 1; p >= 0; --p) {
    // Going from the top down, an insertion at p + 1 shifts only layers already visited, so the
    // positions still to come stay valid.
    VekZBSBitmap* object = BitmapAt(layer, p);
    if (object == nullptr || !object->GetDisplay()) continue;
    VekZTccb* appendix = object->GetTccbAppendixForReference();
    if (appendix == nullptr) continue;
    VekZTccb* copy = VekXTccbHost::m_pTccbSectionDefault->DupTccb(appendix, -1, 0, nullptr);
    if (copy == nullptr) continue;
    VekZBSBitmap* mask = VekXTccbHost::CreateBSBitmap(copy, 4, nullptr, 0, 0, nullptr);
    // Until the mask object exists the copy belongs to this function, and the object still has its
    // appendix.
    if (mask == nullptr) {
      VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(copy);
      continue;
    }
    object->SetTccbAppendix(nullptr);
    char name[256];
    std::snprintf(name, sizeof(name), "%sのDマスク",
                  object->GetName() ? object->GetName() : "");
    mask->SetName(name);
    mask->SetRenderingPrecision(VekZBSBase::kPrecisionFine2);
    mask->SetAlphaBlend(1);
    SetBlendMode(mask, 0x1003);
    // Finds the highest group number in use, afresh for each pair because the previous pair raised
    // it. If that is 4, object and mask both get 5; if no number is above -1, they get 0.
    int32_t group = -1;
    for (int32_t q = 0; q < layer->GetNum(); ++q) group = std::max(group, layer->Get(q)->GetGroupNo());
    if (layer->InsertLayer(mask, p + 1, nullptr, nullptr, 0, nullptr) != 0) {
      delete mask;
      continue;
    }
    object->SetGroupNo(group + 1);
    mask->SetGroupNo(group + 1);
  }
  // InsertTop switched alpha blending on for every object; the bottom one is known only after the
  // sort, so it is switched off here.
  if (layer->GetNum() > 0) layer->Get(0)->SetAlphaBlend(0);
  return 0;
}

}  // namespace vekxfiles
