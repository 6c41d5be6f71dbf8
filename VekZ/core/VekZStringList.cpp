/*
 * Stores each text in an element of its own, made by newElement, and hands that element to the
 * underlying list.
 */
#include "VekZStringList.h"

VekZStringList::VekZStringList(const VekZStringList& other) : VekZList() {
  for (int32_t i = 0, n = other.GetNum(); i < n; ++i) VekZList::InsBottom(newElement(other.get(i)->m_String));
}

VekZStringList::~VekZStringList() { DelAll(); }

VekZStringListElement* VekZStringList::newElement(const VekZString& s) {
  VekZString copy(s);  // read under s's lock
  // The element's constructor takes a plain pointer; copy is local, so no other thread can change
  // the text while it is read.
  return new VekZStringListElement(copy);
}

int16_t VekZStringList::Ins(const VekZString& s, int32_t index) {
  VekZStringListElement* e = newElement(s);
  int16_t status = VekZList::Ins(e, index);
  // On failure the list has not taken the element, so it must be deleted here.
  if (status != 0) delete e;
  return status;
}

int16_t VekZStringList::Ins(const char* s, int32_t index) { return Ins(VekZString(s), index); }

int32_t VekZStringList::InsTop(const char* s) {
  VekZList::InsTop(newElement(VekZString(s)));
  return 1;
}

int32_t VekZStringList::InsBottom(const char* s) {
  VekZList::InsBottom(newElement(VekZString(s)));
  return 1;
}

int32_t VekZStringList::Set(int32_t index, const VekZString& s) {
  VekZStringListElement* e = get(index);
  if (!e) return 0;
  e->m_String = s;  // both locks, taken together
  return 1;
}

uint8_t VekZStringList::Set(int32_t index, const char* s) {
  // The element stays in the list and only its text changes, so pointers from get remain valid.
  VekZStringListElement* e = get(index);
  if (!e) return 0;
  e->m_String = s;
  return 1;
}
