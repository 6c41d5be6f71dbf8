/*
 * Creates the skin smoothing filter from its id alone, passing no parameters.
 */
#include "VekFSkinParamClass.h"

#include "VekFEffectFilterTable.h"

VekFBase* VekFSkinParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }
