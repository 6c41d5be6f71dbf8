/*
 * Creates the metal filter from its id through the shared effect-filter factory.
 */
#include "VekFMetalParamClass.h"

#include "VekFEffectFilterTable.h"

VekFBase* VekFMetalParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }
