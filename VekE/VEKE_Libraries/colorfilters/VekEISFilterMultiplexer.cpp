/*
 * Lets several readers draw on one source through a single tiled cache. Opening a read goes
 * through ReadAndGetCache, which fills the root's cache and returns a duplicate of its buffer;
 * GetLine then takes its lines from that duplicate. A non-null m_Duplicate marks a read as open,
 * and GetLine, the close and the destructor test it. A successful open keeps m_MuxReadLock until
 * the close.
 */
#include "VekEISFilterMultiplexer.h"

#include <new>

#include "VekZProgress.h"

VekEISFilterMultiplexer::~VekEISFilterMultiplexer() {
  // The reader works on the duplicate's buffer, so its access ends before the buffer is let go.
  if (m_Duplicate.PeekContents() != nullptr) m_Reader.EndAccess(nullptr);
  m_Duplicate.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  m_Root.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

int16_t VekEISFilterMultiplexer::GetMultiplexedIS(VekZObjContainer<VekEISFilterMultiplexer>* holder) {
  if (holder == nullptr) return -1;
  // Every reader hangs directly off the root.
  if (VekEISFilterMultiplexer* root = m_Root.PeekContents()) return root->GetMultiplexedIS(holder);
  VekEISFilterMultiplexer* made = new (std::nothrow) VekEISFilterMultiplexer;
  if (made == nullptr) return -1;
  // The local holder owns the new reader: released on a failed link.
  VekZObjContainer<VekEISFilterMultiplexer> reader(made);
  // m_Root makes the new object a reader: from here its own ReadAndGetCache and GetMultiplexedIS
  // go to this root.
  made->m_Root.ReleaseAndSet(this);
  const int16_t st = made->SetSrcISContainer(VekZObjContainer<VekEImageServer>(this));
  if (st == 0) holder->ReleaseAndSet(reader);
  return st;
}

int16_t VekEISFilterMultiplexer::ReadAndGetCache(const _VEKZRECT& rect, VekZProgress* progress,
                                                 VekZObjContainer<VekZTccb>* holder) {
  if (holder == nullptr) return -1;
  VekEISFilterMultiplexer* target = m_Root.PeekContents() != nullptr ? m_Root.PeekContents() : this;
  target->m_FillLock.Lock();
  // Reads from the source only what the root's cache does not hold yet.
  int16_t st = target->OpenTccbRead(&rect, progress, nullptr);
  if (st != 0) {
    target->m_FillLock.Unlock();
    return st;
  }
  VekZTccb* tccb = target->GetTccb();
  // Duplicated while the block read is open and the fill lock held, so no other reader's fill
  // comes in between.
  VekZTccb* dup = tccb != nullptr ? tccb->DupTccb(-1, 0, nullptr) : nullptr;
  holder->ReleaseAndSet(dup);
  st = dup != nullptr ? 0 : -1;
  target->CloseTccbRead();
  target->m_FillLock.Unlock();
  return st;
}

int16_t VekEISFilterMultiplexer::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_MuxReadLock.Lock();
  const VekZRect readRect = CalcDefaultRect(rect, 0);
  const _VEKZRECT r{readRect.left, readRect.top, readRect.right, readRect.bottom};
  // One step per line: top 10 and bottom 50 give 40, and GetLine reports 0 to 39. The 64-bit
  // subtraction keeps extreme edges from overflowing.
  ProgressStart2(progress, static_cast<int32_t>(static_cast<int64_t>(r.bottom) - r.top));
  VekZObjContainer<VekZProgressDivide> divide;
  GetProgressDivide(&divide);
  int16_t st = ReadAndGetCache(r, divide.PeekContents(), &m_Duplicate);
  if (st == 0) {
    st = m_Reader.BeginAccess(m_Duplicate.PeekContents(), 1, 0, &r, 0);
    if (st == 0) {
      m_LineCounter = 0;
      m_FilteringRect = r;
      return 0;
    }
    // Left set, the duplicate would make GetLine and the close take this failed open for an open
    // read.
    m_Duplicate.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  }
  m_MuxReadLock.Unlock();
  ProgressEnd2();
  return st;
}

int16_t VekEISFilterMultiplexer::GetLine(void* dst) {
  if (m_Duplicate.PeekContents() == nullptr) return -1;
  const int16_t st = m_Reader.GetPixels(dst);
  if (st != 0) return st;
  return Progress2(m_LineCounter++);
}

int16_t VekEISFilterMultiplexer::CloseSequentialRead() {
  int16_t result = -1;
  if (m_Duplicate.PeekContents() != nullptr) {
    const int16_t access = m_Reader.EndAccess(nullptr);
    const int16_t end = ProgressEnd2();
    m_Duplicate.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    // Both ends run whatever the first returns; the reader's failure outranks the progress status.
    result = access != 0 ? access : end;
  }
  m_MuxReadLock.Unlock();
  return result;
}

VekEISFilterMultiplexer* VekEISFilterMultiplexer::Cast(VekEImageServer* server) {
  // The static_cast checks nothing itself, so it relies on 3810 being returned by this class
  // alone.
  return server != nullptr && server->GetObjectType() == 3810 ? static_cast<VekEISFilterMultiplexer*>(server)
                                                              : nullptr;
}

const VekEISFilterMultiplexer* VekEISFilterMultiplexer::Cast(const VekEImageServer* server) {
  return server != nullptr && server->GetObjectType() == 3810 ? static_cast<const VekEISFilterMultiplexer*>(server)
                                                              : nullptr;
}
