// The library's shared copy-on-write strings.
//
// A string holds one reference to a text element (VekZStringEx2Element) that any number of
// strings may share: a copy adds a reference, a change copies the element first when it is
// shared and edits it in place when this string is its only holder. All empty strings share
// one static empty element. VekZStringEx2 guards each of its holders with a spin lock and may
// be shared between threads; VekZStringEx2ST takes no holder locks and belongs to one thread
// at a time. Formatting is bounded; a result of any length is kept whole.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "VekZObjContainer.h"
#include "VekZStringEx2Element.h"

// The operations both string classes share; Holder is the locked or the single-thread
// holder of an element. Derived names the string class (the type of Left, Right, Mid).
template <class Derived, class Holder>
class VekZStringEx2Base : public VekZObjContents {
 public:
  typedef VekZStringEx2Element Element;

  // Creates the class's shared empty element when it does not exist yet.
  static void Init();
  // Does nothing: spare capacity is never given back.
  static void FreeExtra() {}

  // printf-style formatting; the result becomes (or is appended to) the text.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  void AppendFormatV(const char* format, va_list args);

  // s (null: the shared empty element).
  Derived& operator=(const char* s);
  // At most n bytes of s; s null or n <= 0 gives the empty text. An unshared element takes
  // exactly n bytes (a zero inside them stays and counts); a new element stops at a zero.
  void SetString(const char* s, int32_t n);
  Derived& operator+=(const char* s);
  // Appends n bytes of s (s may point into this text).
  void Append(const char* s, int32_t n);
  // Appends other's text; appending a string to itself doubles it.
  Derived& operator+=(const Derived& other);
  // Length-prefixed text (one length byte): its n bytes, the shared empty element for 0.
  void CopyFromPStr(const unsigned char* p);

  // A private copy of the text with room for n bytes and a terminator, for direct writing;
  // null for n < 0. ReleaseBuffer (n: the new length, n < 0: up to the first zero) makes it
  // the string's text; other holders of the old text never see the writes.
  char* GetBuffer(int32_t n);
  char* GetBufferSetLength(int32_t n) { return GetBuffer(n); }
  void ReleaseBuffer(int32_t n = -1);

  Derived Left(int32_t n) const;
  Derived Right(int32_t n) const;
  Derived Mid(int32_t first) const;
  Derived Mid(int32_t first, int32_t n) const;

  int32_t GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  // The element shown (for inspection: its count tells whether it is shared).
  const Element* GetElement() const { return static_cast<const Element*>(m_spString.PeekContents()); }

 protected:
  VekZStringEx2Base();
  explicit VekZStringEx2Base(const char* s);
  VekZStringEx2Base(const char* s, int32_t n);
  VekZStringEx2Base(const VekZStringEx2Base& other);
  VekZStringEx2Base& operator=(const VekZStringEx2Base& other);
  ~VekZStringEx2Base() override = default;

  void ShowEmpty();
  // Replaces the text by len bytes of s: in place when unshared (exactly len bytes), else a
  // new element (up to a zero within them).
  void Assign(const char* s, int32_t len);
  const char* TextLocked() const;

  Holder m_spString;  // the element shown; never empty once constructed
  Holder m_spBuffer;  // the private element between GetBuffer and ReleaseBuffer
};

// The single-thread shared string.
class VekZStringEx2ST : public VekZStringEx2Base<VekZStringEx2ST, VekZObjContainerST<VekZStringEx2Element>> {
  typedef VekZStringEx2Base<VekZStringEx2ST, VekZObjContainerST<VekZStringEx2Element>> Base;

 public:
  static VekZObjContainerST<VekZStringEx2Element> m_spStringEmpty;

  VekZStringEx2ST() = default;
  VekZStringEx2ST(const char* s) : Base(s) {}
  VekZStringEx2ST(const char* s, int32_t n) : Base(s, n) {}
  VekZStringEx2ST(const VekZStringEx2ST&) = default;
  VekZStringEx2ST& operator=(const VekZStringEx2ST&) = default;
  using Base::operator=;
  using Base::operator+=;

  operator const char*() const { return TextLocked(); }
};

// The multi-thread shared string. A text pointer obtained by read access stays valid until
// two further read accesses have returned newer texts.
class VekZStringEx2 : public VekZStringEx2Base<VekZStringEx2, VekZObjContainer<VekZStringEx2Element>> {
  typedef VekZStringEx2Base<VekZStringEx2, VekZObjContainer<VekZStringEx2Element>> Base;

 public:
  static VekZObjContainer<VekZStringEx2Element> m_spStringEmpty;

  VekZStringEx2() = default;
  VekZStringEx2(const char* s) : Base(s) {}
  VekZStringEx2(const char* s, int32_t n) : Base(s, n) {}
  VekZStringEx2(const VekZStringEx2& other) : Base(other) {}
  VekZStringEx2& operator=(const VekZStringEx2& other) {
    Base::operator=(other);
    return *this;
  }
  using Base::operator=;
  using Base::operator+=;

  operator const char*() const;

 private:
  // Elements whose texts the last two read accesses returned.
  mutable VekZObjContainer<VekZStringEx2Element> m_spReturned;
  mutable VekZObjContainer<VekZStringEx2Element> m_spReturnedPrev;
};
