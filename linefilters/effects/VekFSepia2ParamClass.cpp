/*
 * Creates the filter object by looking up its id through the effect filter table.
 */
#include "VekFSepia2ParamClass.h"

#include "VekFEffectFilterTable.h"

VekFBase* VekFSepia2ParamClass::NewFilter() const { return VekFNewEffectFilter(kFilterID); }
