// The vector records the ini documents read and write: the library's own vectors.
#pragma once

#include "VekZVector2.h"
#include "VekZVector3.h"
#include "VekZVectorN.h"
