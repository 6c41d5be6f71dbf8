// Private helper: allocation failures of the base containers become a status, never an
// exception crossing the library's edge.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

// v becomes n copies of value; false (v emptied) when memory is short.
template <class T>
bool VekZTryAssign(std::vector<T>& v, size_t n, const T& value = T()) {
  try {
    v.assign(n, value);
    return true;
  } catch (const std::bad_alloc&) {
    v.clear();
    return false;
  } catch (const std::length_error&) {
    v.clear();
    return false;
  }
}
