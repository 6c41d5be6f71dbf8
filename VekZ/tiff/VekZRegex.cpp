/*
 * Keeps one creator pointer for the whole program and makes engines through it.
 */
#include "VekZRegex.h"

VekZRegex::CreatorFunc VekZRegex::ms_creatorFunc = nullptr;

void VekZRegex::SetCreatorFunction(CreatorFunc creator) { ms_creatorFunc = creator; }

VekZRegex* VekZRegex::CreateNewInstance() { return ms_creatorFunc ? ms_creatorFunc() : nullptr; }
