/*
 * Makes the painting filter through the shared id table, null if that fails.
 */
#include "VekFKaigaParamClass.h"

#include "VekFEffectFilterTable.h"

VekFBase* VekFKaigaParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }
