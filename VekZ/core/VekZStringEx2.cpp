/*
 * Implements shared text with copy on write for a single-thread and a locked string class from one
 * template. Text is edited through Assign or Append, which look at the element's reference count
 * while holding the string's lock and write in place only when no other holder exists. Formatting
 * and length-prefixed text end in those two, while GetBuffer and ReleaseBuffer prepare a private
 * element and then put it in place.
 */
#include "VekZStringEx2.h"

#include <cstring>

#include "VekZFormat.h"

// constinit sets these holders up at compile time, so strings constructed during static
// initialisation elsewhere can already use them.
constinit VekZObjContainerST<VekZStringEx2Element> VekZStringEx2ST::m_spStringEmpty;
constinit VekZObjContainer<VekZStringEx2Element> VekZStringEx2::m_spStringEmpty;

namespace {
// Creation of the two shared empty elements is serialised, so that strings of any thread
// find one element (a single-thread string may live on any thread).
constinit VekZSemaphore s_semInit;

// Stops at INT32_MAX - 1 so that the length plus a terminator still fits an int32_t.
int32_t ClampLength(size_t len) { return len < static_cast<size_t>(INT32_MAX) ? static_cast<int32_t>(len) : INT32_MAX - 1; }
}  // namespace

template <class D, class H>
void VekZStringEx2Base<D, H>::Init() {
  VekZStBlock<VekZSemaphore> lock(s_semInit);
  if (!D::m_spStringEmpty.PeekContents()) D::m_spStringEmpty.ReleaseAndSet(new Element(""));
}

template <class D, class H>
VekZStringEx2Base<D, H>::VekZStringEx2Base() {
  ShowEmpty();
}

template <class D, class H>
VekZStringEx2Base<D, H>::VekZStringEx2Base(const char* s) {
  m_spString.ReleaseAndSet(new Element(s));
}

template <class D, class H>
VekZStringEx2Base<D, H>::VekZStringEx2Base(const char* s, int32_t n) {
  m_spString.ReleaseAndSet(new Element(s, n));
}

template <class D, class H>
VekZStringEx2Base<D, H>::VekZStringEx2Base(const VekZStringEx2Base& other) : VekZObjContents() {
  m_spString.ReleaseAndSet(other.m_spString);
}

template <class D, class H>
VekZStringEx2Base<D, H>& VekZStringEx2Base<D, H>::operator=(const VekZStringEx2Base& other) {
  m_spString.ReleaseAndSet(other.m_spString);
  return *this;
}

// The static holder keeps its own reference, so a string showing the empty element sees a count of
// at least 2 and never writes into it.
template <class D, class H>
void VekZStringEx2Base<D, H>::ShowEmpty() {
  Init();
  m_spString.ReleaseAndSet(D::m_spStringEmpty);
}

template <class D, class H>
void VekZStringEx2Base<D, H>::Assign(const char* s, int32_t len) {
  // Held until the end, so that nobody can take another reference through this string between the
  // count check and the write.
  auto lock = m_spString.LockForModify(0);
  auto* e = static_cast<Element*>(lock.GetContents());
  if (e && e->GetRefCount() == 1) {
    e->ReplaceString(s, len);  // a failed growth keeps the old text
  } else {
    lock.SetContents(new Element(s, len));
  }
}

template <class D, class H>
void VekZStringEx2Base<D, H>::Append(const char* s, int32_t len) {
  auto lock = m_spString.LockForModify(0);
  auto* e = static_cast<Element*>(lock.GetContents());
  if (!e) return;
  if (e->GetRefCount() >= 2) {
    auto* copy = new Element(*e, e->GetCapacity());
    lock.SetContents(copy);  // s stays readable: the shared element keeps its other holders
    e = copy;
  }
  e->AppendString(s, len);
}

template <class D, class H>
D& VekZStringEx2Base<D, H>::operator=(const char* s) {
  if (!s)
    ShowEmpty();
  else
    Assign(s, ClampLength(strlen(s)));
  return static_cast<D&>(*this);
}

template <class D, class H>
void VekZStringEx2Base<D, H>::SetString(const char* s, int32_t n) {
  if (!s || n <= 0) {
    ShowEmpty();
    return;
  }
  Assign(s, n);
}

template <class D, class H>
D& VekZStringEx2Base<D, H>::operator+=(const char* s) {
  if (s) Append(s, ClampLength(strlen(s)));
  return static_cast<D&>(*this);
}

template <class D, class H>
D& VekZStringEx2Base<D, H>::operator+=(const D& other) {
  // A reference of our own keeps other's element alive and unchanged while it is appended
  // (also when other is this string).
  H held;
  held.ReleaseAndSet(other.m_spString);
  auto* e = static_cast<const Element*>(held.PeekContents());
  // When "ab" is appended to itself, held raises the count to 2, so Append copies the element and
  // reads the old "ab" to give "abab".
  if (e) Append(e->GetText(), e->GetLength());
  return static_cast<D&>(*this);
}

template <class D, class H>
void VekZStringEx2Base<D, H>::CopyFromPStr(const unsigned char* p) {
  if (!p || p[0] == 0) {
    ShowEmpty();
    return;
  }
  Assign(reinterpret_cast<const char*>(p + 1), p[0]);
}

template <class D, class H>
void VekZStringEx2Base<D, H>::FormatV(const char* format, va_list args) {
  // Being static in a template member, the scratch space and its semaphore exist once per string
  // class and are shared by its strings; AppendFormatV has its own pair.
  static char s_scratch[kVekZFormatScratchBytes];
  static constinit VekZSemaphore s_sem;
  VekZFormatInScratch(s_sem, s_scratch, sizeof s_scratch, format, args,
                      [this](const char* text, int n) { Assign(text, n); });
}

template <class D, class H>
void VekZStringEx2Base<D, H>::AppendFormatV(const char* format, va_list args) {
  static char s_scratch[kVekZFormatScratchBytes];
  static constinit VekZSemaphore s_sem;
  VekZFormatInScratch(s_sem, s_scratch, sizeof s_scratch, format, args,
                      [this](const char* text, int n) { Append(text, n); });
}

template <class D, class H>
void VekZStringEx2Base<D, H>::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

template <class D, class H>
void VekZStringEx2Base<D, H>::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatV(format, args);
  va_end(args);
}

template <class D, class H>
char* VekZStringEx2Base<D, H>::GetBuffer(int32_t n) {
  // INT32_MAX is refused because n + 1 below would overflow.
  if (n < 0 || n == INT32_MAX) return nullptr;
  Element* fresh;
  {
    auto lock = m_spString.LockForReference(0);
    auto* e = static_cast<const Element*>(lock.GetContents());
    fresh = new Element(*e, n + 1);
  }
  if (!fresh->GetData()) {
    delete fresh;
    return nullptr;
  }
  m_spBuffer.ReleaseAndSet(fresh);
  return fresh->GetData();
}

template <class D, class H>
void VekZStringEx2Base<D, H>::ReleaseBuffer(int32_t n) {
  auto* e = static_cast<Element*>(m_spBuffer.PeekContents());
  if (!e) return;
  e->SetLength(n);
  m_spString.ReleaseAndSet(m_spBuffer);
  // Dropping the second reference leaves the string as sole holder, so later edits can stay in
  // place, and a repeated ReleaseBuffer does nothing.
  m_spBuffer.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
}

// The lock ends on return, so the pointer holds only while this string keeps the element
// unchanged; an append that grows the text replaces the array.
template <class D, class H>
const char* VekZStringEx2Base<D, H>::TextLocked() const {
  auto lock = m_spString.LockForReference(0);
  auto* e = static_cast<const Element*>(lock.GetContents());
  return e ? e->GetText() : "";
}

template <class D, class H>
int32_t VekZStringEx2Base<D, H>::GetLength() const {
  auto lock = m_spString.LockForReference(0);
  auto* e = static_cast<const Element*>(lock.GetContents());
  return e ? e->GetLength() : 0;
}

template <class D, class H>
D VekZStringEx2Base<D, H>::Left(int32_t n) const {
  return Mid(0, n);
}

template <class D, class H>
D VekZStringEx2Base<D, H>::Right(int32_t n) const {
  if (n <= 0) return D();
  auto lock = m_spString.LockForReference(0);
  auto* e = static_cast<const Element*>(lock.GetContents());
  int32_t len = e ? e->GetLength() : 0;
  int32_t k = n < len ? n : len;
  if (k == 0) return D();
  return D(e->GetText() + len - k, k);
}

template <class D, class H>
D VekZStringEx2Base<D, H>::Mid(int32_t first) const {
  if (first <= 0) return static_cast<const D&>(*this);  // shares the element
  return Mid(first, INT32_MAX - 1);
}

template <class D, class H>
D VekZStringEx2Base<D, H>::Mid(int32_t first, int32_t n) const {
  if (n <= 0) return D();
  if (first < 0) first = 0;
  auto lock = m_spString.LockForReference(0);
  auto* e = static_cast<const Element*>(lock.GetContents());
  int32_t len = e ? e->GetLength() : 0;
  int32_t start = first < len ? first : len;
  // Comparing with len - start avoids the overflow that first + n could cause. For "hello", Mid(3,
  // 10) has start 3 and k 2, giving "lo"; Mid(9, 2) has start 5 and k 0.
  int32_t k = n < len - start ? n : len - start;
  if (k == 0) return D();
  return D(e->GetText() + start, k);
}

// The member definitions live in this source file, so other files link against these
// instantiations; another pair of string class and holder needs its own line here.
template class VekZStringEx2Base<VekZStringEx2ST, VekZObjContainerST<VekZStringEx2Element>>;
template class VekZStringEx2Base<VekZStringEx2, VekZObjContainer<VekZStringEx2Element>>;

namespace {
// The result serves only for comparing identities: the lock is gone on return, so it must not be
// dereferenced.
const VekZObjContents* HeldBy(const VekZObjContainerBase& holder) {
  return holder.LockForReference(0, 1, 0).GetContents();
}
}  // namespace

VekZStringEx2::operator const char*() const {
  // The two handed-out holders keep the last two returned texts referenced, so a change of
  // the string copies the text instead of writing into what a reader may still be reading.
  if (HeldBy(m_spReturned) != HeldBy(m_spString)) {
    // The older text must move down before the new one takes its place. After reads that returned
    // A, B and C, the two holders keep C and B, and their reference to A is gone.
    m_spReturnedPrev.ReleaseAndSet(m_spReturned);
    m_spReturned.ReleaseAndSet(m_spString);
  }
  // The text comes from the handed-out holder: its element is never changed in place, also
  // when another thread changes the string meanwhile.
  auto lock = m_spReturned.LockForReference(0);
  auto* e = static_cast<const VekZStringEx2Element*>(lock.GetContents());
  return e ? e->GetText() : "";
}
