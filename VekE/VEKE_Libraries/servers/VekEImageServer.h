// VekEImageServer: the abstract node of every image chain of the engine. A consumer pulls
// pixels from a server; chains hold their servers through VekZObjContainer holders, and a
// server is deleted when its last holder lets it go.
//
// This header holds the server's identity: its object type, the class-name text of that
// type and the one-line chain trace. The reading, geometry and progress slots follow
// the identity slots in the same class.
#pragma once

#include <cstdint>

#include "VekZObjContents.h"

class VekZString;

class VekEImageServer : public VekZObjContents {
 public:
  VekEImageServer() = default;
  ~VekEImageServer() override = default;

  // The kind code of this server (VekEImageTypeDefine::_OBJECT_TYPE).
  virtual int32_t GetObjectType() const = 0;
  // The class-name text of GetObjectType (constant Shift-JIS bytes), or null when the code
  // has no entry.
  virtual const char* GetClassNameString() const;
  // Describes this server in one line, "ClassName:<name> ClassID:<code>\n" ("Unknown" when
  // the code has no name): appended to text when given, else written to the debug log.
  // Servers with a source trace their source first, so that a chain reads from its input to
  // this server, one line per server.
  virtual void DebugTraceISChain(VekZString* text) const;
};
