#include "VekZTccbConvert.h"

#include <algorithm>
#include <new>

#include "VekZColorConvert.h"
#include "VekZMem.h"
#include "VekZMemVirtual.h"
#include "VekZSemaphore.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

constexpr _VEKZRECT kConvertNothing{0, 0, 0, 0};

// The rectangle widened to whole blocks of both buffers (floor division, right and bottom
// exclusive); (0, 0, 0, 0) when it is empty.
_VEKZRECT ConvertRoundOutToBlocks(const _VEKZRECT& r, const VekZTccb* a, const VekZTccb* b) {
  auto down = [](int32_t v, int32_t n) { return static_cast<int64_t>(VekZTccbFloorDiv(v, n)) * n; };
  auto up = [](int32_t v, int32_t n) { return (static_cast<int64_t>(VekZTccbFloorDiv(v - 1, n)) + 1) * n; };
  const int64_t l = std::min(down(r.left, a->m_BlockWidth), down(r.left, b->m_BlockWidth));
  const int64_t t = std::min(down(r.top, a->m_BlockHeight), down(r.top, b->m_BlockHeight));
  const int64_t rt = std::max(up(r.right, a->m_BlockWidth), up(r.right, b->m_BlockWidth));
  const int64_t bt = std::max(up(r.bottom, a->m_BlockHeight), up(r.bottom, b->m_BlockHeight));
  if (l >= rt || t >= bt) return kConvertNothing;
  // Coordinates near the ends of 32 bits keep the part that fits.
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return _VEKZRECT{clamp(l), clamp(t), clamp(rt), clamp(bt)};
}

// Converts rect of the 64-bit source into the 32-bit target line by line through the
// colour converter (the target written with page merging and comparison, so unchanged
// lines cost no page). With done, rect is first widened to whole blocks of both buffers
// and done receives what was converted.
int16_t ConvertLines64to32(VekZTccb* dst, VekZTccb* src, _VEKZRECT rect, const VekZColorConvert* convert,
                           _VEKZRECT* done) {
  if (!dst || !src || !convert) return -1;
  if (src->m_BytesPerPixel != 8 || dst->m_BytesPerPixel != 4) return -1;
  if (rect.left >= rect.right && rect.top >= rect.bottom) return -1;
  if (done) rect = ConvertRoundOutToBlocks(rect, src, dst);
  if (rect.left >= rect.right || rect.top >= rect.bottom) {
    if (done) *done = rect;
    return 0;
  }
  VekZTccbSequential* reader = src->BeginSequentialAccess(rect, 0, 0, 0, 0x11);
  VekZTccbSequential* writer = dst->BeginSequentialAccess(rect, 1, 1, 1, 0x11);
  VekZStTccbSequential<VekZTccb> endReader(src, reader);
  if (!reader || !writer) {
    dst->EndSequentialAccess(writer);
    return VEKZ_ERR_TCCB_LINE_ACCESS;
  }
  const int32_t width = rect.right - rect.left;
  unsigned char* line = VekZMem::AllocTemp(static_cast<uint32_t>(width) * 4u);
  int16_t st = line ? 0 : VEKZ_ERR_NO_MEMORY;
  for (int32_t y = rect.top; st == 0 && y < rect.bottom; ++y) {
    const unsigned char* in = reader->GetLine();
    if (!in) {
      st = VEKZ_ERR_TCCB_LINE_ACCESS;
      break;
    }
    st = convert->ConvertTo32(reinterpret_cast<_VEKZPIXEL32*>(line), reinterpret_cast<const _VEKZPIXEL64*>(in), width);
    if (st == 0) st = writer->SetLine(line);
  }
  VekZMem::FreeTemp(line);
  const int16_t endSt = dst->EndSequentialAccess(writer);
  if (st == 0) st = endSt;
  if (st == 0 && done) *done = rect;
  return st;
}

}  // namespace

// ---- VekZTccbConvertBase ----

VekZTccb* VekZTccbConvertBase::CreateTccbTarget(VekZTccb* src) {
  if (!src || !src->m_pSection) return nullptr;
  // The section takes its lock, then the source's (one order, see VekZTccb.h).
  return src->m_pSection->DupTccb(kConvertNothing, src, 0, -1, 0, nullptr);
}

int16_t VekZTccbConvertBase::ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done) {
  int16_t st = -1;
  if (target && src) st = VekZTccbTools::BlockTransfer(src, rect, target, _VEKZPOINT{rect.left, rect.top});
  if (done) *done = st == 0 ? rect : kConvertNothing;
  return st;
}

VekZTccbConvertBase* VekZTccbConvertBase::Dup() const { return new (std::nothrow) VekZTccbConvertBase(*this); }

int16_t VekZTccbConvertBase::WriteTo(VekZFileFormat*) { return -1; }
int16_t VekZTccbConvertBase::ReadFrom(VekZFileFormat*) { return -1; }

// ---- VekZTccbConvert64to32 ----

VekZTccbConvert64to32::VekZTccbConvert64to32(const VekZTccbConvert64to32& other)
    : VekZTccbConvertBase(other), m_pConvert(other.m_pConvert ? other.m_pConvert->Dup() : nullptr) {}

VekZTccbConvert64to32::~VekZTccbConvert64to32() { delete m_pConvert; }

int16_t VekZTccbConvert64to32::SetConvert(const VekZColorConvert* convert) {
  delete m_pConvert;
  m_pConvert = convert ? convert->Dup() : nullptr;
  return convert && !m_pConvert ? VEKZ_ERR_NO_MEMORY : 0;
}

VekZTccb* VekZTccbConvert64to32::CreateTccbTarget(VekZTccb* src) {
  if (!src || !src->m_pSection) return nullptr;
  VekZTccbSection* section = src->m_pSection;
  VekZMemVirtual* store = section->GetStore();
  if (!store) return nullptr;
  VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
  int32_t page;
  const unsigned char* bytes;
  {
    VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
    page = src->m_DefaultPage;
    bytes = page >= 0 ? static_cast<const unsigned char*>(store->LockForReference(page)) : nullptr;
  }
  if (!bytes) return nullptr;
  _VEKZPIXEL32 colour{0, 0, 0, 255};
  if (m_pConvert) colour = m_pConvert->ConvertTo32(*reinterpret_cast<const _VEKZPIXEL64*>(bytes));
  VekZTccb* target = section->CreateTccb(4, &colour, 4, -1, 0, nullptr, -1);
  {
    VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
    store->UnlockForReference(page);
  }
  return target;
}

int16_t VekZTccbConvert64to32::ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done) {
  if (!m_pConvert) return -1;
  return ConvertLines64to32(target, src, rect, m_pConvert, done);
}

VekZTccbConvertBase* VekZTccbConvert64to32::Dup() const {
  auto* copy = new (std::nothrow) VekZTccbConvert64to32(*this);
  if (copy && m_pConvert && !copy->m_pConvert) {
    delete copy;
    return nullptr;
  }
  return copy;
}

int16_t VekZTccbConvert64to32::WriteTo(VekZFileFormat*) { return -1; }
int16_t VekZTccbConvert64to32::ReadFrom(VekZFileFormat*) { return -1; }

// ---- VekZTccbConvertElement ----

VekZTccbConvertElement::VekZTccbConvertElement(const VekZTccbConvertBase* convert) { Init(convert); }

VekZTccbConvertElement::~VekZTccbConvertElement() { delete m_pConvert; }

void VekZTccbConvertElement::Init(const VekZTccbConvertBase* convert) {
  m_RefCount = 1;
  m_pConvert = convert ? convert->Dup() : nullptr;
}

VekZTccbConvertElement* VekZTccbConvertElement::Dup() const {
  ++m_RefCount;
  return const_cast<VekZTccbConvertElement*>(this);
}

VekZTccbConvertBase* VekZTccbConvertElement::GetConvertForModify(VekZTccbConvertElement** holder) {
  if (!holder || !*holder) return nullptr;
  VekZTccbConvertElement* h = *holder;
  if (!h->m_pConvert || h->m_RefCount <= 0) return nullptr;
  if (h->m_RefCount == 1) return h->m_pConvert;
  auto* mine = new (std::nothrow) VekZTccbConvertElement(h->m_pConvert);
  if (!mine || !mine->m_pConvert) {
    delete mine;
    return nullptr;
  }
  --h->m_RefCount;
  *holder = mine;
  return mine->m_pConvert;
}

int16_t VekZTccbConvertElement::Delete(VekZTccbConvertElement* holder) {
  if (!holder || holder->m_RefCount <= 0) return -1;
  if (--holder->m_RefCount == 0) delete holder;
  return 0;
}
