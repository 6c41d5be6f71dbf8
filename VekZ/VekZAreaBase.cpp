/*
 * Manages the lifetime of the interpolation tables and gives each thread its own instance.
 */
#include "VekZAreaBase.h"

#include <new>

VekZRealZoom::~VekZRealZoom() {
  delete[] m_table0;
  delete[] m_table1;
  m_table0 = m_table1 = nullptr;
  m_samples = nullptr;
  m_tablesReady = 0;
}

bool VekZRealZoom::EnsureTables() {
  if (m_tablesReady) return true;
  // After a failed attempt, the next call allocates only the table that is still null.
  if (!m_table0) m_table0 = new (std::nothrow) int32_t[6]();
  if (!m_table1) m_table1 = new (std::nothrow) int32_t[6]();
  m_tablesReady = (m_table0 && m_table1) ? 1 : 0;
  return m_tablesReady != 0;
}

VekZAreaBase& VekZAreaBase::Shared() {
  thread_local VekZAreaBase instance;
  return instance;
}
