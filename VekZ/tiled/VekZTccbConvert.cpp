/*
 * Makes target buffers for converting tiled buffers and brings rectangles of them up to date,
 * leaving the pixel work to VekZTccbTools. A caller takes a target from CreateTccbTarget first and
 * then passes it to ConvertTccb. The 64-to-32 variant owns a duplicate of its colour converter and
 * uses it for the target's default colour as well as for the pixels. VekZTccbConvertElement lets
 * several users share one converter by a count and splits off a private copy before a change.
 */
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

}  // namespace

// ---- VekZTccbConvertBase ----

VekZTccb* VekZTccbConvertBase::CreateTccbTarget(VekZTccb* src) {
  if (!src || !src->m_pSection) return nullptr;
  // The section takes its lock, then the source's (one order, see VekZTccb.h).
  return src->m_pSection->DupTccb(kConvertNothing, src, 0, -1, 0, nullptr);
}

int16_t VekZTccbConvertBase::ConvertTccb(VekZTccb* target, VekZTccb* src, const _VEKZRECT& rect, _VEKZRECT* done) {
  int16_t st = -1;
  // The destination point is the rectangle's own top-left, so pixels keep their coordinates.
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
    // The source's lock is taken inside the section's lock and covers both reading the page number
    // and locking that page. The page stays locked for reference beyond this scope, so bytes stays
    // readable below.
    VekZStBlock<VekZBlockSemaphore> srcLock(src->GetLock());
    page = src->m_DefaultPage;
    bytes = page >= 0 ? static_cast<const unsigned char*>(store->LockForReference(page)) : nullptr;
  }
  if (!bytes) return nullptr;
  _VEKZPIXEL32 colour{0, 0, 0, 255};
  // One pixel of the default page is enough here, as the target's default colour is a single
  // pixel.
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
  return VekZTccbTools::Convert64to32(target, src, rect, m_pConvert, done);
}

VekZTccbConvertBase* VekZTccbConvert64to32::Dup() const {
  auto* copy = new (std::nothrow) VekZTccbConvert64to32(*this);
  // A constructor cannot return a status, so a failed duplicate of the colour converter shows only
  // as a missing one here.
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
  // The new holder is complete before the old count drops, so a failure leaves *holder and its
  // count as they were. From a count of 3, the old holder goes to 2 and the new one starts at 1.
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
