/*
 * Converts source lines to 32-bit pixels through a shared colour transform. SetSrc remembers the
 * source's format, and that field then decides which line buffer the open allocates and which
 * conversion GetLine calls. For each line, GetLine takes its own reference to the transform, reads
 * the source into the buffer and converts from there into the caller's memory. The cache key
 * describes the transform by its effect on one colour, so it needs no identity from the transform
 * itself.
 */
#include "VekEISFilterCmsTransform.h"

#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"

namespace {

// Profiler labels are CP932 bytes: "... 処理時間" (processing time).

// The probe colour whose conversion stands for the transform in the cache key.
constexpr _VEKZPIXEL32 kCmsProbeColor{0xC0, 0x76, 0x76, 0xFF};

// Enters a profiler section for the scope of one conversion and counts its pixels.
class StCmsProfile {
 public:
  // Entered here and left in the destructor, so the section is closed on whichever way the scope
  // ends.
  explicit StCmsProfile(VekYPerformanceProfiler& section) : m_section(section) { m_section.Enter(); }
  ~StCmsProfile() { m_section.Exit(); }
  void Count(int32_t n) {
    if (n > 0) m_section.AddLoopCount(n);
  }

 private:
  VekYPerformanceProfiler& m_section;
};

}  // namespace

VekEISFilterCmsTransform::~VekEISFilterCmsTransform() {
  m_Transform.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_Line32.DeleteFunc();
  m_Line48.DeleteFunc();
}

int32_t VekEISFilterCmsTransform::GetPixelBits() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBits(VekEImageTypeDefine::PF_32);
}

int32_t VekEISFilterCmsTransform::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(VekEImageTypeDefine::PF_32);
}

_VEKZPIXEL64 VekEISFilterCmsTransform::GetPixelMinValue() const { return _VEKZPIXEL64{0, 0, 0, 0}; }

_VEKZPIXEL64 VekEISFilterCmsTransform::GetPixelMaxValue() const { return _VEKZPIXEL64{255, 255, 255, 255}; }

int16_t VekEISFilterCmsTransform::SetCmsTransform(VekZObjContainer<VekZcmsTransform> transform) {
  m_Transform = transform;
  return 0;
}

int16_t VekEISFilterCmsTransform::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  const int32_t format = src->GetPixelFormat();
  if (format != VekEImageTypeDefine::PF_32 && format != VekEImageTypeDefine::PF_48) return -1;
  const int16_t st = VekEImageServerFilter::SetSrc(src);
  // Stored only once the base has taken the source, because the open and GetLine go by this field
  // and do not ask the source again.
  if (st == 0) m_SrcPixelFormat = format;
  return st;
}

int16_t VekEISFilterCmsTransform::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_ReadRect = CalcDefaultRect(rect, 0);
  const int64_t width = VekZRect::Width(m_ReadRect);
  // An empty or too wide rectangle becomes a count of 0; the -1 for it rests on the null test of
  // the line below.
  const int32_t count = width > 0 && width <= INT32_MAX ? static_cast<int32_t>(width) : 0;
  void* line = nullptr;
  if (m_SrcPixelFormat == VekEImageTypeDefine::PF_32) {
    line = m_Line32.NewFunc(count, 1);
  } else if (m_SrcPixelFormat == VekEImageTypeDefine::PF_48) {
    // Without a transform nothing could turn the 6-byte pixels into the caller's 4-byte ones.
    if (m_Transform.PeekContents() == nullptr) return -1;
    line = m_Line48.NewFunc(count, 1);
  } else {
    return -1;
  }
  if (line == nullptr) return -1;
  // The base is opened last, so the failures above can return without having anything to close.
  return VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
}

int16_t VekEISFilterCmsTransform::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_Line32.DeleteFunc();
  m_Line48.DeleteFunc();
  return st;
}

int16_t VekEISFilterCmsTransform::GetLine(void* dst) {
  if (dst == nullptr) return VekEImageServerFilter::GetLine(nullptr);
  // Our own reference for the call, so the object outlives it whatever happens to the member.
  const VekZObjContainer<VekZcmsTransform> held(m_Transform);
  VekZcmsTransform* transform = held.PeekContents();
  if (transform == nullptr) {
    // Only 4-byte source pixels fit the caller's line as they are.
    if (m_SrcPixelFormat != VekEImageTypeDefine::PF_32) return -1;
    return VekEImageServerFilter::GetLine(dst);
  }

  // The same rectangle sized the buffer at the open, so n matches its length; the caller's line
  // must hold n 4-byte pixels.
  const int32_t n = static_cast<int32_t>(VekZRect::Width(m_ReadRect));
  _VEKZPIXEL32* out = static_cast<_VEKZPIXEL32*>(dst);
  uint8_t ok = 0;
  if (m_SrcPixelFormat == VekEImageTypeDefine::PF_32) {
    if (m_Line32.GetPtr() == nullptr) return -1;
    const int16_t st = VekEImageServerFilter::GetLine(m_Line32.GetPtr());
    if (st != 0) return st;
    // Being static, the profiler is built once and shared by all stages of this class. Timing
    // starts after the source line has arrived, so the source's own work is not counted.
    static VekYPerformanceProfiler s_profile32("VekEISFilterCmsTransform::GetLine() : 32BPP -> 32BPP \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
    StCmsProfile timing(s_profile32);
    ok = transform->TransformPixels32(m_Line32.GetPtr(), out, n);
    timing.Count(n);
  } else {
    if (m_Line48.GetPtr() == nullptr) return -1;
    const int16_t st = VekEImageServerFilter::GetLine(m_Line48.GetPtr());
    if (st != 0) return st;
    static VekYPerformanceProfiler s_profile48("VekEISFilterCmsTransform::GetLine() : 48BPP -> 32BPP \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
    StCmsProfile timing(s_profile48);
    ok = transform->TransformPixels48(m_Line48.GetPtr(), out, n);
    timing.Count(n);
  }
  // The transform reports success as nonzero, the reverse of the stage statuses, so the result is
  // turned round here.
  return ok != 0 ? 0 : -1;
}

int16_t VekEISFilterCmsTransform::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                 VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  const VekZObjContainer<VekZcmsTransform> held(m_Transform);
  if (VekZcmsTransform* transform = held.PeekContents()) {
    _VEKZPIXEL32 probed{0, 0, 0, 0};
    transform->TransformPixels32(&kCmsProbeColor, &probed, 1);
    // Packs the three colours into one number and leaves alpha out: b 192, g 118, r 118 give 192 +
    // 30208 + 7733248 = 7763648. Without a transform only the object type enters the key, which
    // keeps unconverted lines apart from converted ones.
    own.SetINT32(probed.b + 256 * probed.g + 65536 * probed.r);
  }
  key->SetKey(own);
  // The margins are 0 because each output pixel depends on just the source pixel at its own
  // position.
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}
