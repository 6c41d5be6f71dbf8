#include "CLenzInfo.h"

// Set when the program is built: no start-up code writes the 1.8 MB of the two tables, which
// the system gives as zeros when a name is first stored.
static_assert((CLenzInfo(), true), "an empty table of names is a constant");
constinit CLenzInfo LenzInfo[13];
constinit CLenzInfo LenzInfo_LongName[13];

LStr255 CLenzInfo::NoName() { return LStr255("-- -- --"); }

LStr255 CLenzInfo::GetLenzInfo(int number) const {
  if (number < 0 || number > 255 || m_names[number].Length() == 0) return NoName();
  return m_names[number];
}

void CLenzInfo::SetLenzInfo(int32_t kind, int number, const LStr255& name) {
  if (number < 0 || number > 255) return;
  m_kind = kind;
  m_names[number] = name;
}
