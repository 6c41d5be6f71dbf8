/*
 * Edits a stack of owned objects and answers questions about it. Positions from callers, except
 * the list given for grouping, pass through one of two resolvers, after which the edits work on
 * plain indices. Copying, joining, duplicating and moving all insert through InsertLayer, which
 * links the object, hands it the environment and sets its pointer back to the list; Detach clears
 * that pointer again. Redraw areas are computed while the object is linked, so after an insertion
 * but before a removal. Rendering and the dependency test enter at the top object.
 */
#include "VekZLayer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "VekZArea.h"
#include "VekZMapping2.h"
#include "VekZMath.h"
#include "VekZMem.h"
#include "VekZRectList.h"
#include "VekZRendering25Environment.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"

namespace {

// The result comes from new[] and belongs to the caller, who frees it with delete[]. The length
// includes the zero byte: "ab" takes 3 bytes.
char* LayerCopyName(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const size_t n = std::strlen(name) + 1;
  char* copy = new char[n];
  std::memcpy(copy, name, n);
  return copy;
}

// Both extents must be positive, so an empty or inverted rectangle does not count.
bool LayerRectCounts(const _VEKZRECT& r) { return r.right - r.left > 0 && r.bottom - r.top > 0; }

// Widens u by r; u starts out as "nothing yet".
void LayerUnite(_VEKZRECT* u, bool* any, const _VEKZRECT& r) {
  // The first rectangle is taken whole. Merging it with the zero start value would pull in the
  // origin: (10, 10, 20, 20) would grow to (0, 0, 20, 20).
  if (!*any) {
    *u = r;
    *any = true;
    return;
  }
  u->left = std::min(u->left, r.left);
  u->top = std::min(u->top, r.top);
  u->right = std::max(u->right, r.right);
  u->bottom = std::max(u->bottom, r.bottom);
}

}  // namespace

// The layer itself deletes the objects, in its destructor, so the list is told not to.
VekZLayer::VekZLayer() { m_BSList.m_bDeleteElements = 0; }

VekZLayer::VekZLayer(const char* name) : VekZLayer() { m_pName = LayerCopyName(name); }

// The bases are default-constructed, so the copy takes nothing of the source's own place in a
// list.
VekZLayer::VekZLayer(const VekZLayer& other) : VekZListElement(), VekZObjContents() {
  m_BSList.m_bDeleteElements = 0;
  // Set before the loop, because InsertLayer hands the layer's current environment to each
  // duplicate.
  SetRendering25Environment(other.m_pRendering25Environment);
  for (int32_t i = 0; i < other.GetNum(); ++i) {
    const VekZBSBase* src = other.m_BSList.GetBS(i);
    VekZBSBase* dup = src ? src->Dup() : nullptr;
    if (dup == nullptr) {
      // The loop goes on after a failure; the cleared flag is what makes Dup throw the copy away.
      m_bValid = 0;
      continue;
    }
    // Behind a failed duplicate the position lies past the end: such a copy is discarded by
    // Dup anyway, so the duplicate goes at once.
    if (InsertLayer(dup, i, nullptr, nullptr, 1, nullptr) != 0) delete dup;
  }
  m_CurrentLayerNo = other.m_CurrentLayerNo;
  m_pArea = other.m_pArea ? other.m_pArea->Dup() : nullptr;
  m_RenderingPrecision = other.m_RenderingPrecision;
  m_pName = LayerCopyName(other.m_pName);
  m_Reserved = other.m_Reserved;
  // Only a buffer with a section can be duplicated, since the section does the work; otherwise the
  // copy's background stays null.
  if (VekZTccb* bg = other.m_pBackground; bg != nullptr && bg->m_pSection != nullptr)
    m_pBackground = bg->m_pSection->DupTccb(bg, -1, 0, nullptr);
  m_Extra = other.m_Extra;
}

VekZLayer::~VekZLayer() {
  // The list's top is the layer's bottom, position 0, so this loop runs upwards through the stack.
  while (VekZListElement* e = m_BSList.DetachTop()) {
    auto* bs = static_cast<VekZBSBase*>(e);
    bs->SetBSList(nullptr);
    delete bs;
  }
  delete[] m_pName;
  DisposeBuffer(m_pBackground);
  delete m_pArea;
  // The objects are gone by now, so this only gives back the layer's count of the environment.
  SetRendering25Environment(nullptr);
}

VekZLayer* VekZLayer::Dup() const {
  VekZLayer* copy = new (std::nothrow) VekZLayer(*this);
  if (copy != nullptr && copy->m_bValid == 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

void VekZLayer::DisposeBuffer(VekZTccb* tccb) {
  if (tccb == nullptr) return;
  if (tccb->DisposeMySelf() != 0) delete tccb;  // a buffer of no section
}

void VekZLayer::SetName(const char* name) {
  // The copy is made before the old name is freed, so passing the layer's own GetName() pointer
  // works.
  char* copy = LayerCopyName(name);
  delete[] m_pName;
  m_pName = copy;
}

void VekZLayer::SetArea(VekZArea* area) {
  // Without this test, setting the area already held would delete it and keep a dangling pointer.
  if (area == m_pArea) return;
  delete m_pArea;
  m_pArea = area;
}

// ---- positions ----

int32_t VekZLayer::ResolveExisting(int32_t position) const {
  // With 5 objects and current 2, -1 gives 2, -2 gives 4 and -3 gives 3. An empty layer turns -2
  // into -1, and the final range test also catches a current number that no longer names an
  // object.
  const int32_t n = GetNum();
  int32_t p = position;
  if (position == kPosCurrent) p = m_CurrentLayerNo;
  else if (position == kPosTop) p = n - 1;
  else if (position == kPosAboveCurrent) p = m_CurrentLayerNo < 0 ? -1 : m_CurrentLayerNo + 1;
  return p >= 0 && p < n ? p : -1;
}

int32_t VekZLayer::ResolveInsertion(int32_t position) const {
  // Unlike ResolveExisting, n itself is valid here. With 5 objects and current 2, -2 gives 5 and
  // -3 gives 3; without a current object -1 fails while -3 gives 0.
  const int32_t n = GetNum();
  int32_t p = position;
  if (position == kPosCurrent) p = m_CurrentLayerNo;
  else if (position == kPosTop) p = n;
  else if (position == kPosAboveCurrent) p = m_CurrentLayerNo < 0 ? 0 : m_CurrentLayerNo + 1;
  return p >= 0 && p <= n ? p : -1;
}

VekZBSBase* VekZLayer::Get(int32_t position) const {
  const int32_t p = ResolveExisting(position);
  return p < 0 ? nullptr : m_BSList.GetBS(p);
}

int32_t VekZLayer::NextGroupNo() const {
  // Starting at -1 makes the first group number 0 when no object is grouped.
  int32_t highest = -1;
  for (int32_t i = 0; i < GetNum(); ++i)
    if (const VekZBSBase* bs = m_BSList.GetBS(i)) highest = std::max(highest, bs->GetGroupNo());
  return highest + 1;
}

VekZBSBase* VekZLayer::Detach(int32_t p) {
  auto* bs = static_cast<VekZBSBase*>(m_BSList.Detach(p));
  if (bs != nullptr) bs->SetBSList(nullptr);
  return bs;
}

void VekZLayer::ReportUpdate(int32_t p, VekZRectList* update, const VekZMapping2* mapping) const {
  if (update == nullptr) return;
  const VekZBSBase* at = p >= 0 && p < GetNum() ? m_BSList.GetBS(p) : nullptr;
  // A list of its own lets the object above widen the area without touching rectangles the caller
  // has already collected.
  VekZRectList temporary(at ? static_cast<_VEKZRECT>(at->GetValidRectOnBS(mapping)) : _VEKZRECT{0, 0, 0, 0});
  if (const VekZBSBase* above = p + 1 < GetNum() ? m_BSList.GetBS(p + 1) : nullptr)
    above->CalcUpdateRect(&temporary, mapping);
  for (int32_t i = 0; i < temporary.GetCount(); ++i) update->InsBottom(temporary.Get(i));
}

// ---- edits ----

int16_t VekZLayer::InsertLayer(VekZBSBase* object, int32_t position, VekZRectList* update,
                               const VekZMapping2* mapping, uint8_t optimize, VekZTccbSaveTbl* saveTable) {
  if (object == nullptr) return -1;
  const int32_t at = ResolveInsertion(position);
  if (at < 0) return kErrPosition;
  // Runs before the object is linked, so it is compared only with the others and a failure leaves
  // the list as it was.
  if (optimize) {
    for (int32_t i = 0; i < GetNum(); ++i)
      if (const int16_t st = object->Optimize(m_BSList.GetBS(i), 0, saveTable); st != 0) return st;
  }
  if (const int16_t st = m_BSList.Ins(object, at); st != 0) return st;
  object->SetRendering25Environment(m_pRendering25Environment);
  object->SetBSList(&m_BSList);
  ReportUpdate(at, update, mapping);
  return 0;
}

int16_t VekZLayer::JoinFrom(VekZLayer* other, int32_t position, VekZRectList* update, const VekZMapping2* mapping) {
  if (other == nullptr) return -1;
  const int32_t at = ResolveInsertion(position);
  if (at < 0) return kErrPosition;
  // Taken once, before objects arrive and raise the highest number. If the highest group here is
  // 3, the offset is 4 and the other layer's groups 0 and 1 become 4 and 5; ungrouped objects stay
  // ungrouped.
  const int32_t offset = NextGroupNo();
  const int32_t count = other->GetNum();
  for (int32_t k = 0; k < count; ++k) {
    // Taking from the bottom while inserting at at + k keeps the order.
    VekZBSBase* bs = other->Detach(0);
    if (bs == nullptr) return kErrNoObject;
    if (bs->GetGroupNo() >= 0) bs->SetGroupNo(bs->GetGroupNo() + offset);
    if (const int16_t st = InsertLayer(bs, at + k, update, mapping, 1, nullptr); st != 0) {
      // Neither layer holds it now: it goes back to the bottom of the other layer's rest.
      other->m_BSList.InsTop(bs);
      bs->SetBSList(&other->m_BSList);
      return st;
    }
  }
  return 0;
}

int16_t VekZLayer::DupLayer(int32_t source, int32_t position, VekZRectList* update, const VekZMapping2* mapping) {
  const int32_t from = ResolveExisting(source);
  // Both positions are checked before the duplicate is made, so a bad one costs nothing.
  if (from < 0 || ResolveInsertion(position) < 0) return kErrPosition;
  VekZBSBase* dup = m_BSList.GetBS(from)->Dup();
  if (dup == nullptr) return -1;
  dup->SetNewCreateNo();
  const int16_t st = InsertLayer(dup, position, update, mapping, 1, nullptr);
  // A failed insertion leaves the object with its caller, which is this method.
  if (st != 0) delete dup;
  return st;
}

int16_t VekZLayer::DeleteLayer(int32_t position, VekZRectList* update, const VekZMapping2* mapping) {
  const int32_t p = ResolveExisting(position);
  if (p < 0) return kErrPosition;
  // Leaving the group first lets UnGroupingLayer count this object as a member, so a partner left
  // alone is ungrouped too.
  if (m_BSList.GetBS(p)->GetGroupNo() >= 0) UnGroupingLayer(p);
  ReportUpdate(p, update, mapping);
  VekZBSBase* bs = Detach(p);
  if (bs == nullptr) return kErrNoObject;
  delete bs;
  const int32_t n = GetNum();
  // The current object slides down when one below it goes: current 3 becomes 2 after deleting 1.
  // Deleting the current top object, 4 of 5, leaves 3.
  if (p < m_CurrentLayerNo) {
    --m_CurrentLayerNo;
  } else {
    // Either rule alone: -1 becomes 0 even in a layer left empty.
    if (m_CurrentLayerNo < 0) m_CurrentLayerNo = 0;
    else if (m_CurrentLayerNo > n - 1) m_CurrentLayerNo = n - 1;
  }
  return 0;
}

int16_t VekZLayer::DeleteLayerAll(VekZRectList* update, const VekZMapping2* mapping) {
  const int32_t n = GetNum();
  // The count is fixed beforehand, and position 0 is deleted each time because the rest move down.
  for (int32_t k = 0; k < n; ++k) {
    VekZRectList temporary;
    const int16_t st = update ? DeleteLayer(0, &temporary, mapping) : DeleteLayer(0, nullptr, nullptr);
    if (update)
      for (int32_t i = 0; i < temporary.GetCount(); ++i) update->InsBottom(temporary.Get(i));
    if (st != 0) return st;
  }
  return 0;
}

int16_t VekZLayer::MoveLayer(int32_t from, int32_t to, VekZRectList* update, const VekZMapping2* mapping) {
  const int32_t f = ResolveExisting(from);
  const int32_t t = ResolveExisting(to);
  if (f < 0 || t < 0) return kErrPosition;
  if (f == t) return 0;
  ReportUpdate(f, update, mapping);
  VekZBSBase* bs = Detach(f);
  if (bs == nullptr) return kErrNoObject;
  // The index t needs no correction for the gap: moving 1 to 3 among 5 objects inserts at 3 in the
  // remaining 4, just above the object that was at 3.
  const int16_t st = InsertLayer(bs, t, update, mapping, 1, nullptr);
  if (st != 0) {
    // Put back where it was, so that the object stays in the layer.
    m_BSList.Ins(bs, f);
    bs->SetBSList(&m_BSList);
    return st;
  }
  if (f == m_CurrentLayerNo) m_CurrentLayerNo = t;
  return 0;
}

int16_t VekZLayer::GroupingLayer(const int32_t* positions, int32_t count) {
  const int32_t g = NextGroupNo();
  if (count <= 0 || positions == nullptr) return 1;
  const int32_t n = GetNum();
  bool needed = false;
  // -2 means no group seen yet. It cannot clash with a group, because negative numbers count as
  // ungrouped.
  int32_t first = -2;
  // This pass only checks, so a bad position is answered before any group has changed.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t p = positions[k];
    if (p < 0 || p >= n) return kErrPosition;
    const int32_t h = m_BSList.GetBS(p)->GetGroupNo();
    if (h < 0) needed = true;
    else if (first == -2) first = h;
    else if (h != first) needed = true;
  }
  if (!needed) return 1;
  // The new number lies above all existing ones, so relabelling cannot merge in a group nobody
  // listed. With groups 0, 0, -1 and positions 0 and 2, g is 1 and all three objects end in group
  // 1.
  for (int32_t k = 0; k < count; ++k) {
    VekZBSBase* bs = m_BSList.GetBS(positions[k]);
    const int32_t h = bs->GetGroupNo();
    if (h >= 0) {
      for (int32_t i = 0; i < n; ++i)
        if (VekZBSBase* o = m_BSList.GetBS(i); o->GetGroupNo() == h) o->SetGroupNo(g);
    } else {
      bs->SetGroupNo(g);
    }
  }
  return 0;
}

int16_t VekZLayer::UnGroupingLayer(int32_t position) {
  const int32_t p = ResolveExisting(position);
  if (p < 0) return kErrPosition;
  VekZBSBase* bs = m_BSList.GetBS(p);
  const int32_t h = bs->GetGroupNo();
  if (h < 0) return 0;
  int32_t members = 0;
  for (int32_t i = 0; i < GetNum(); ++i)
    if (m_BSList.GetBS(i)->GetGroupNo() == h) ++members;
  // No group of one is left behind: with two members both become -1, with three only this object
  // leaves.
  if (members <= 2) {
    for (int32_t i = 0; i < GetNum(); ++i)
      if (VekZBSBase* o = m_BSList.GetBS(i); o->GetGroupNo() == h) o->SetGroupNo(-1);
  } else {
    bs->SetGroupNo(-1);
  }
  return 0;
}

// ---- questions ----

VekZRect VekZLayer::CalcBSValidRect(const VekZMapping2* mapping) const {
  return CalcBSValidRectGroup(INT32_MIN, mapping);
}

VekZRect VekZLayer::CalcBSValidRectGroup(int32_t group, const VekZMapping2* mapping) const {
  _VEKZRECT u{0, 0, 0, 0};
  bool any = false;
  for (int32_t i = 0; i < GetNum(); ++i) {
    const VekZBSBase* bs = m_BSList.GetBS(i);
    // INT32_MIN: every object (CalcBSValidRect).
    if (bs == nullptr || (group != INT32_MIN && bs->GetGroupNo() != group)) continue;
    const _VEKZRECT r = bs->GetValidRectOnBS(mapping);
    if (LayerRectCounts(r)) LayerUnite(&u, &any, r);
  }
  if (u.left >= u.right || u.top >= u.bottom) u = _VEKZRECT{0, 0, 0, 0};
  return VekZRect(u);
}

VekZRectW VekZLayer::CalcBSValidRectWGroup(int32_t group, const VekZMapping2* mapping) const {
  VekZRectW u;
  bool any = false;
  for (int32_t i = 0; i < GetNum(); ++i) {
    const VekZBSBase* bs = m_BSList.GetBS(i);
    if (bs == nullptr || bs->GetGroupNo() != group) continue;
    const VekZRect r = bs->GetValidRect();
    const VekZMapping2 m = bs->GetMapping(mapping);
    // Edges are scaled and shifted as doubles without rounding: left 10 with factor 0.5 and offset
    // 3 gives 8.
    const double f = m.GetFactor();
    const _VEKZVECTOR2 o = m.GetOffset();
    const VekZRectW w(r.left * f + o.x, r.top * f + o.y, r.right * f + o.x, r.bottom * f + o.y);
    // Written as a negated test so that a NaN extent is skipped as well.
    if (!(w.right - w.left > VekZMath::m_allowance && w.bottom - w.top > VekZMath::m_allowance)) continue;
    if (!any) {
      u = w;
      any = true;
      continue;
    }
    u.left = std::min(u.left, w.left);
    u.top = std::min(u.top, w.top);
    u.right = std::max(u.right, w.right);
    u.bottom = std::max(u.bottom, w.bottom);
  }
  if (u.left >= u.right || u.top >= u.bottom) u = VekZRectW();
  return u;
}

uint8_t VekZLayer::CheckDependAt(const VekZRectList* region, uint8_t flag, int32_t position,
                                 const VekZMapping2* mapping, bool upperOnly) const {
  // An invalid position gives -1, so every object number from 0 up then counts as another object
  // and as one above.
  const int32_t p = ResolveExisting(position);
  const int32_t n = GetNum();
  if (n == 0) return 0;
  const uint32_t bytes = static_cast<uint32_t>(n) * sizeof(int32_t);
  auto* numbers = reinterpret_cast<int32_t*>(VekZMem::AllocTemp(bytes));
  if (numbers == nullptr) return 0;
  int32_t count = 0;
  // The objects' dependency test takes the region as a working list; hand it a copy.
  VekZRectList working;
  if (region != nullptr) working = *region;
  m_BSList.GetBS(n - 1)->CheckDepend(numbers, &count, &working, flag, mapping, nullptr);
  uint8_t answer = 0;
  // The second bound keeps reads inside the n entries allocated. If the numbers are 0 and 2 and p
  // is 2, IsDepend answers 1 through object 0, while IsDependUpper answers 0.
  for (int32_t k = 0; k < count && k < n; ++k) {
    if (upperOnly ? numbers[k] > p : numbers[k] != p) {
      answer = 1;
      break;
    }
  }
  VekZMem::FreeTemp(numbers);
  return answer;
}

uint8_t VekZLayer::IsDepend(const VekZRectList* region, uint8_t flag, int32_t position,
                            const VekZMapping2* mapping) const {
  return CheckDependAt(region, flag, position, mapping, false);
}

uint8_t VekZLayer::IsDependUpper(const VekZRectList* region, uint8_t flag, int32_t position,
                                 const VekZMapping2* mapping) const {
  return CheckDependAt(region, flag, position, mapping, true);
}

// ---- environment and rendering ----

int16_t VekZLayer::SetRendering25Environment(const VekZRendering25Environment* environment) {
  // The const is cast away because holding the environment changes its reference count.
  auto* e = const_cast<VekZRendering25Environment*>(environment);
  // The new count is taken before the old one goes back: setting the environment the layer
  // already holds must not free it on the way.
  if (e != nullptr) ++e->m_RefCount;
  if (m_pRendering25Environment != nullptr) VekZRendering25Environment::Delete(m_pRendering25Environment);
  m_pRendering25Environment = e;
  for (int32_t i = 0; i < GetNum(); ++i)
    if (const int16_t st = m_BSList.GetBS(i)->SetRendering25Environment(e); st != 0) return st;
  return 0;
}

int16_t VekZLayer::PrepareRendering(uint8_t forDisplay) const {
  const int32_t n = GetNum();
  return n == 0 ? 0 : m_BSList.GetBS(n - 1)->PrepareRendering(forDisplay);
}

int16_t VekZLayer::ExitRendering() const {
  const int32_t n = GetNum();
  return n == 0 ? 0 : m_BSList.GetBS(n - 1)->ExitRendering();
}
