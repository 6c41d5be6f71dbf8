// Icon suites: a set of icon members by icon type (the large, small and mini sizes at depths
// 1, 4 and 8), read from the in-process resource map. There are no desktop databases here.
// Main thread only.
#pragma once

#include <cstdint>

#include "PowerPlant.h"

struct IconSuiteRecord;
typedef IconSuiteRecord* IconSuiteRef;
typedef uint32_t IconSelectorValue;
// Icon action procedures: (icon type, in/out member handle, caller's data) → status.
typedef OSErr (*IconActionProcPtr)(ResType iconType, Handle* icon, void* data);

constexpr IconSelectorValue kSelectorAllAvailableData = 0xFFFFFFFF;

// The member types of a suite with their selector bits, in suite order.
struct IconMemberKind {
  ResType type;
  IconSelectorValue selector;
};
extern const IconMemberKind kIconMemberKinds[9];

// A new empty suite; memFullErr when none can be made.
OSErr NewIconSuite(IconSuiteRef* suite);
// Puts the handle in as the member of the type (a member of another type: paramErr); the
// suite owns its members only when disposed with disposeData.
OSErr AddIconToSuite(Handle icon, IconSuiteRef suite, ResType type);
OSErr GetIconFromSuite(Handle* icon, IconSuiteRef suite, ResType type);
// Calls the procedure for every member type the selector names, in suite order, with the
// member's handle (which the procedure may change); stops at the first non-zero status.
OSErr ForEachIconDo(IconSuiteRef suite, IconSelectorValue selector, IconActionProcPtr proc, void* data);
OSErr DisposeIconSuite(IconSuiteRef suite, Boolean disposeData);
// Replaces the handle by an independent copy of its bytes; memFullErr leaves it unchanged.
OSErr HandToHand(Handle* h);
