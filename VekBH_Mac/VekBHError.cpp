/*
 * Rethrows by value: a fresh error carrying the same code and kind.
 */
#include "VekBHJpegTypes.h"

void VekBHError::Throw(const VekBHError& error) { throw VekBHError(error.m_code, error.m_kind); }
