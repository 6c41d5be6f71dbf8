// The base of library objects stored in files by a class identifier and created again from
// it through one creator object that the host registers. The creator is registered before
// any thread reads stored objects and is not changed while they do.
#pragma once

#include <cstdint>

class VekZObject {
 public:
  VekZObject() = default;
  virtual ~VekZObject() = default;

  // The concrete class's identifier in stored data (four characters, big-endian).
  virtual uint32_t ClassID() const = 0;
  // The family code; the base answers "ZOBJ".
  virtual uint32_t Kind() const { return 0x5A4F424A; }
  // On the registered creator: a new object of that class, or null.
  virtual VekZObject* CreateFromData(uint32_t classID) { return nullptr; }

  // Registers the creator (null: none); returns the previous one.
  static VekZObject* SetCreator(VekZObject* creator);
  // A new object of the class from the registered creator; null without a creator or for an
  // unknown class. The caller owns it.
  static VekZObject* CreateObject(uint32_t classID);

 private:
  static VekZObject* m_pCreator;
};
