/*
 * Gets the filter from the shared effect filter table by this class's own id.
 */
#include "VekFMonoParamClass.h"

#include "VekFEffectFilterTable.h"

VekFBase* VekFMonoParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }
