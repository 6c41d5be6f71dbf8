#include "VekEImageServer.h"

#include "VekEImageBasicFunctions.h"
#include "VekZDebug.h"
#include "VekZString.h"
#include "VekZStringEx2.h"

const char* VekEImageServer::GetClassNameString() const {
  return VekEImageBasicFunctions::GetClassNameString(GetObjectType());
}

void VekEImageServer::DebugTraceISChain(VekZString* text) const {
  VekZStringEx2ST line;
  const char* name = GetClassNameString();
  if (name != nullptr) {
    line.Format("ClassName:%s", name);
  } else {
    line = "ClassName:Unknown";
  }
  line.AppendFormat(" ClassID:%d\n", static_cast<int>(GetObjectType()));
  if (text != nullptr) {
    *text += static_cast<const char*>(line);
  } else {
    VekZDebug::TraceR("%s", static_cast<const char*>(line));
  }
}
