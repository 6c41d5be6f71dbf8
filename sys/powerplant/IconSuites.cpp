/*
 * Keeps icon handles in suites of nine fixed slots, one for each icon type, and visits or disposes
 * of them. One table ties a type to its slot and selector bit, so lookups and selection agree.
 */
#include "IconSuites.h"

#include <cstring>

// The position in this table is the slot number in a suite and also the order of visits.
const IconMemberKind kIconMemberKinds[9] = {
    {0x49434E23, 0x00000001},  // 'ICN#'
    {0x69636C34, 0x00000002},  // 'icl4'
    {0x69636C38, 0x00000004},  // 'icl8'
    {0x69637323, 0x00000100},  // 'ics#'
    {0x69637334, 0x00000200},  // 'ics4'
    {0x69637338, 0x00000400},  // 'ics8'
    {0x69636D23, 0x00010000},  // 'icm#'
    {0x69636D34, 0x00020000},  // 'icm4'
    {0x69636D38, 0x00040000},  // 'icm8'
};

struct IconSuiteRecord {
  Handle members[9] = {};
};

namespace {
int IconMemberSlot(ResType type) {
  for (int i = 0; i < 9; ++i) {
    if (kIconMemberKinds[i].type == type) return i;
  }
  return -1;
}
}  // namespace

OSErr NewIconSuite(IconSuiteRef* suite) {
  if (!suite) return paramErr;
  *suite = new (std::nothrow) IconSuiteRecord;
  return *suite ? noErr : memFullErr;
}

OSErr AddIconToSuite(Handle icon, IconSuiteRef suite, ResType type) {
  const int slot = IconMemberSlot(type);
  if (!suite || slot < 0) return paramErr;
  // Replaces the slot's handle without disposing of the earlier one, which stays the caller's
  // concern.
  suite->members[slot] = icon;
  return noErr;
}

OSErr GetIconFromSuite(Handle* icon, IconSuiteRef suite, ResType type) {
  const int slot = IconMemberSlot(type);
  if (!icon || !suite || slot < 0) return paramErr;
  *icon = suite->members[slot];
  // An empty slot is reported as paramErr, with *icon set to null.
  return *icon ? noErr : paramErr;
}

OSErr ForEachIconDo(IconSuiteRef suite, IconSelectorValue selector, IconActionProcPtr proc, void* data) {
  if (!suite || !proc) return paramErr;
  for (int i = 0; i < 9; ++i) {
    // Selector 0x101, for example, visits slots 0 and 3, even when they are empty.
    if (!(selector & kIconMemberKinds[i].selector)) continue;
    // The callback gets the slot's address, so it can replace the handle; its first error ends the
    // loop.
    if (OSErr err = proc(kIconMemberKinds[i].type, &suite->members[i], data)) return err;
  }
  return noErr;
}

OSErr DisposeIconSuite(IconSuiteRef suite, Boolean disposeData) {
  if (!suite) return paramErr;
  if (disposeData) {
    for (Handle h : suite->members) {
      // Members still in the resource map belong to it.
      if (h && !(HGetState(h) & kHandleResourceBit)) DisposeHandle(h);
    }
  }
  delete suite;
  return noErr;
}

OSErr HandToHand(Handle* h) {
  if (!h || !*h) return nilHandleErr;
  const Size size = GetHandleSize(*h);
  Handle copy = NewHandle(size);
  if (!copy) return memFullErr;
  // The caller's variable changes only after the copy is complete; the original handle is not
  // disposed of.
  if (size > 0) std::memcpy(*copy, **h, size_t(size));
  *h = copy;
  return noErr;
}
