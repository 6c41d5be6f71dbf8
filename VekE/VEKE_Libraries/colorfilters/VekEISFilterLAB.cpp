/*
 * Converts lines between 48-bit BGR and a perceptual 48-bit form, with the direction taken from
 * the source's format. A caller links the source, sets any maximum values and then calls
 * SetRGBMetrics or SetBGRMetrics, which obtain the converter; opening a read without one fails.
 * Each GetLine pulls a source line into a buffer made at open and converts it into the caller's
 * line. VekEISFilterUCS follows the same path with its own converter, buffer and rectangle, and
 * can also trade line buffers with a thread stage or map converted lines directly to bytes.
 */
#include "VekEISFilterLAB.h"

#include <algorithm>
#include <cmath>

#include "VekEISThread.h"
#include "VekEImageBasicFunctions.h"
#include "VekYPerformanceProfiler.h"
#include "VekZMath.h"

namespace lab_stage {

// The two formats swap: 48 gives the perceptual one and the perceptual one gives 48. The answer 0
// means no source or a format that cannot be converted, and SetSrc and the opens test for it.
int32_t FormatOf(const VekEImageServer* src, int32_t perceptual) {
  if (src == nullptr) return 0;
  const int32_t f = src->GetPixelFormat();
  if (f == 48) return perceptual;
  if (f == perceptual) return 48;
  return 0;
}

double ColumnLength(const _VEKZVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// True when every column of m lies within the library's tolerance of the last one.
bool SameMetrics(const _VEKZMATRIX3& last, const _VEKZMATRIX3& m) {
  // The tolerance is relative to the length of the last column, so a zero column matches only
  // another zero column. The negated comparison also makes a NaN count as different, which leads
  // to a new request.
  for (int c = 0; c < 3; ++c) {
    const _VEKZVECTOR3 d{last.v[c].x - m.v[c].x, last.v[c].y - m.v[c].y, last.v[c].z - m.v[c].z};
    if (!(ColumnLength(d) <= VekZMath::m_allowance * ColumnLength(last.v[c]))) return false;
  }
  return true;
}

// Pairs Enter with Exit through the scope, so that the section is also left when the server call
// returns or throws.
struct ProfiledSection {
  explicit ProfiledSection(VekYPerformanceProfiler& s) : section(s) { section.Enter(); }
  ~ProfiledSection() { section.Exit(); }
  ProfiledSection(const ProfiledSection&) = delete;
  ProfiledSection& operator=(const ProfiledSection&) = delete;
  VekYPerformanceProfiler& section;
};

// The converter request shared by both stages: nothing new for an equal matrix and maximum.
template <typename Conv, typename Server>
int16_t Request(VekZObjContainer<Conv>* holder, _VEKZMATRIX3* last, int32_t* lastMax, const _VEKZMATRIX3& m,
                int32_t workMax, Server server, VekYPerformanceProfiler& section) {
  // The maximum must match as well as the matrix, so a changed maximum with the same matrix still
  // asks the server for a converter.
  if (SameMetrics(*last, m) && workMax == *lastMax) return 0;
  const ProfiledSection timed(section);
  *last = m;
  *lastMax = workMax;
  return server(holder, m, workMax);
}

}  // namespace lab_stage

// ---- VekEISFilterLAB ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterLAB::GetPixelFormat() const {
  return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(lab_stage::FormatOf(GetSrc(), PerceptualFormat()));
}

int32_t VekEISFilterLAB::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(GetPixelFormat());
}

int16_t VekEISFilterLAB::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  // A refused source returns before the base is called, which leaves the present link in place.
  if (lab_stage::FormatOf(src, PerceptualFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilterLAB::SetPixelMaxValue(const _VEKZPIXEL64& value) {
  // The fourth channel is stored without being compared.
  if (value.b != value.g || value.g != value.r) return -1;
  m_MaxValue = value;
  return 0;
}

int16_t VekEISFilterLAB::SetPixelMaxValueSrc(const _VEKZPIXEL64* value) {
  if (value != nullptr) {
    m_MaxValueSrc = *value;
    m_bMaxValueSrc = true;
  } else {
    m_bMaxValueSrc = false;
  }
  return 0;
}

_VEKZPIXEL64 VekEISFilterLAB::GetPixelMaxValueSrc() const {
  if (m_bMaxValueSrc) return m_MaxValueSrc;
  const VekEImageServer* src = GetSrc();
  return src != nullptr ? src->GetPixelMaxValue() : _VEKZPIXEL64{0, 0, 0, 0};
}

// Converting back, the BGR side is this stage's output, so its own maximum counts; converting
// forward it is the source's, or the override. A maximum of 4000, 4095, 4095 gives 4095.
int32_t VekEISFilterLAB::WorkingMax() const {
  const VekEImageServer* src = GetSrc();
  const _VEKZPIXEL64 v =
      src != nullptr && src->GetPixelFormat() == PerceptualFormat() ? GetPixelMaxValue() : GetPixelMaxValueSrc();
  return std::max({static_cast<int32_t>(v.b), static_cast<int32_t>(v.g), static_cast<int32_t>(v.r)});
}

// The working maximum is read at this moment. After a change of source or maximum this must be
// called again, because opening a read only looks at the converter already held.
int16_t VekEISFilterLAB::SetRGBMetrics(const _VEKZMATRIX3& m) {
  if (GetSrc() == nullptr) return 0;
  static VekYPerformanceProfiler section("VekEISFilterLAB::SetRGBMetrics()");
  return lab_stage::Request(&m_Conv, &m_MetricsLast, &m_WorkMaxLast, m, WorkingMax(),
                            &VekZColorLABServer::GetLABConv, section);
}

int16_t VekEISFilterLAB::SetBGRMetrics(const _VEKZMATRIX3& m) {
  // Element (row r, column c) becomes element (2 - r, 2 - c): columns reversed, and each
  // column's rows reversed.
  _VEKZMATRIX3 r{};
  // For example, row 0, column 0 of the result comes from row 2, column 2 of m, and the centre
  // element stays. The call that follows is virtual, so in VekEISFilterUCS it reaches that class's
  // own converter.
  for (int c = 0; c < 3; ++c) r.v[c] = _VEKZVECTOR3{m.v[2 - c].z, m.v[2 - c].y, m.v[2 - c].x};
  return SetRGBMetrics(r);
}

int16_t VekEISFilterLAB::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_Conv.PeekContents() == nullptr) return -1;
  if (lab_stage::FormatOf(GetSrc(), PerceptualFormat()) == 0) return -1;
  m_ReadRect = CalcDefaultRect(rect, 0);
  // The width is computed in 64 bits so that far-apart edges cannot overflow before the range
  // check.
  const int64_t width = static_cast<int64_t>(m_ReadRect.right) - m_ReadRect.left;
  if (width <= 0 || width > INT32_MAX || m_Line.Alloc(static_cast<int32_t>(width)) == nullptr) {
    m_Line.DeleteFunc();
    return -1;
  }
  return VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
}

int16_t VekEISFilterLAB::GetLine(void* dst) {
  // A skipped line still advances the source but needs neither the buffer nor the converter.
  if (dst == nullptr) return VekEImageServerFilter::GetLine(nullptr);
  const VekZColorLAB* conv = m_Conv.PeekContents();
  if (conv == nullptr || m_Line.GetPtr() == nullptr) return -1;
  const int16_t st = VekEImageServerFilter::GetLine(m_Line.GetPtr());
  if (st != 0) return st;
  const int32_t n = m_ReadRect.right - m_ReadRect.left;
  // Both directions read through the same buffer, as the source pixels have 48 bits either way;
  // only the pointer types differ.
  if (GetSrc()->GetPixelFormat() == 48) return conv->Convert(m_Line.GetPtr(), static_cast<_VEKZPIXEL48LAB*>(dst), n);
  return conv->Rconvert(reinterpret_cast<const _VEKZPIXEL48LAB*>(m_Line.GetPtr()), static_cast<_VEKZPIXEL48*>(dst),
                        n);
}

int16_t VekEISFilterLAB::CloseSequentialRead() {
  // The source's read ends before the buffer it wrote into is freed, and its status is the one
  // returned.
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_Line.DeleteFunc();
  return st;
}

int16_t VekEISFilterLAB::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  own.SetINT32(m_MaxValue.b);
  own.SetINT32(m_MaxValue.g);
  own.SetINT32(m_MaxValue.r);
  // The override is folded in only while it is set, so switching it on or off changes the key even
  // when the numbers are equal.
  if (m_bMaxValueSrc) {
    own.SetINT32(m_MaxValueSrc.b);
    own.SetINT32(m_MaxValueSrc.g);
    own.SetINT32(m_MaxValueSrc.r);
  }
  key->SetKey(own);
  // The growth is zero because the stage reads just the rectangle it serves.
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}

// ---- VekEISFilterUCS ----

VekEImageTypeDefine::_PIXEL_FORMAT VekEISFilterUCS::GetPixelFormat() const {
  return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(lab_stage::FormatOf(GetSrc(), PerceptualFormat()));
}

int32_t VekEISFilterUCS::GetPixelBytes() const {
  return VekEImageBasicFunctions::PixelFormat2PixelBytes(GetPixelFormat());
}

// The base's check asks the virtual PerceptualFormat, so here it accepts 48 and 560.
int16_t VekEISFilterUCS::SetSrc(VekEImageServer* src) { return VekEISFilterLAB::SetSrc(src); }

// Same steps as the base, but with this class's own holder and last request; the base's m_Conv is
// never filled here, which is why the open and line methods are overridden too.
int16_t VekEISFilterUCS::SetRGBMetrics(const _VEKZMATRIX3& m) {
  if (GetSrc() == nullptr) return 0;
  static VekYPerformanceProfiler section("VekEISFilterUCS::SetRGBMetrics()");
  return lab_stage::Request(&m_UcsConv, &m_UcsMetricsLast, &m_UcsWorkMaxLast, m, WorkingMax(),
                            &VekZColorUCSServer::GetUCSConv, section);
}

int16_t VekEISFilterUCS::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  if (m_UcsConv.PeekContents() == nullptr) return -1;
  if (lab_stage::FormatOf(GetSrc(), PerceptualFormat()) == 0) return -1;
  m_UcsReadRect = CalcDefaultRect(rect, 0);
  const int64_t width = static_cast<int64_t>(m_UcsReadRect.right) - m_UcsReadRect.left;
  if (width <= 0 || width > INT32_MAX || m_UcsLine.Alloc(static_cast<int32_t>(width)) == nullptr) {
    m_UcsLine.DeleteFunc();
    return -1;
  }
  // A thread stage as the source fills buffers of the line's size and trades them for it.
  m_pTrader = nullptr;
  m_pTradedLine = nullptr;
  // Trading is laid out before the source opens, with the byte length of one line, and settled
  // afterwards with the open's status. A null trader means that lines are copied.
  VekEISThread* trader =
      s_bTradeLines ? LayOutTradedSource(width * static_cast<int64_t>(sizeof(_VEKZPIXEL48)), 0) : nullptr;
  const int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_UcsReadRect, progress);
  m_pTrader = SettleTradedSource(trader, st, static_cast<int32_t>(sizeof(_VEKZPIXEL48)));
  if (st != 0) {
    m_UcsLine.DeleteFunc();
    return st;
  }
  // The stage's own buffer is the first one offered in trade.
  m_pTradedLine = reinterpret_cast<unsigned char*>(m_UcsLine.GetPtr());
  return 0;
}

int16_t VekEISFilterUCS::TakeSourceLine(const _VEKZPIXEL48** line) {
  *line = m_UcsLine.GetPtr();
  if (m_pTrader != nullptr) {
    // The call swaps the pointer: the buffer used for the previous line goes to the thread stage
    // and a filled one comes back. A line obtained here is therefore valid only until the next
    // call.
    const int16_t st = GetLineTradedFromSrc(m_pTrader, &m_pTradedLine);
    if (st != 0) return st;
    *line = reinterpret_cast<const _VEKZPIXEL48*>(m_pTradedLine);
    return 0;
  }
  return VekEImageServerFilter::GetLine(m_UcsLine.GetPtr());
}

int16_t VekEISFilterUCS::GetLine(void* dst) {
  if (dst == nullptr) return VekEImageServerFilter::GetLine(nullptr);
  const VekZColorUCS* conv = m_UcsConv.PeekContents();
  // The buffer exists only between a successful open and the close, so a null pointer means that
  // no read is open.
  if (conv == nullptr || m_UcsLine.GetPtr() == nullptr) return -1;
  const _VEKZPIXEL48* line = nullptr;
  const int16_t st = TakeSourceLine(&line);
  if (st != 0) return st;
  const int32_t n = m_UcsReadRect.right - m_UcsReadRect.left;
  if (GetSrc()->GetPixelFormat() == 48)
    return conv->ConvertHS_ASM(line, static_cast<_VEKZPIXEL48UCS*>(dst), n);
  return conv->RconvertHS(reinterpret_cast<const _VEKZPIXEL48UCS*>(line), static_cast<_VEKZPIXEL48*>(dst), n);
}

// The buffer test stands for an open read, so the answer can change with each open, close or new
// converter; ask again after opening.
bool VekEISFilterUCS::MapsLinesToBytes() const {
  const VekEImageServer* src = GetSrc();
  const VekZColorUCS* conv = m_UcsConv.PeekContents();
  return src != nullptr && src->GetPixelFormat() == PerceptualFormat() && conv != nullptr &&
         m_UcsLine.GetPtr() != nullptr && conv->MapsToBytesInLanes();
}

int16_t VekEISFilterUCS::GetLineMappedToBytes(void* dst, const VekZByteChannelTables& tables) {
  const VekZColorUCS* conv = m_UcsConv.PeekContents();
  // Unlike GetLine, a null dst is refused here instead of skipping a line. These checks come
  // before TakeSourceLine, so a refused call uses up no source line.
  if (dst == nullptr || conv == nullptr || m_UcsLine.GetPtr() == nullptr ||
      GetSrc()->GetPixelFormat() != PerceptualFormat())
    return -1;
  const _VEKZPIXEL48* line = nullptr;
  const int16_t st = TakeSourceLine(&line);
  if (st != 0) return st;
  const int32_t n = m_UcsReadRect.right - m_UcsReadRect.left;
  // Lines come from the same TakeSourceLine as in GetLine, so both calls advance one shared
  // sequence.
  return conv->RconvertHSToBytes(reinterpret_cast<const _VEKZPIXEL48UCS*>(line), dst, n, tables);
}

int16_t VekEISFilterUCS::CloseSequentialRead() {
  // The thread stage's buffers, among them the line buffer traded in, go before the line
  // buffer does.
  if (m_pTrader != nullptr) m_pTrader->EndTrading();
  m_pTrader = nullptr;
  m_pTradedLine = nullptr;
  // After EndTrading no thread stage holds m_UcsLine's memory, so it can be freed once the
  // source's read is closed.
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_UcsLine.DeleteFunc();
  return st;
}
