// Services the library's facade installs for the inputs, beside those of VekEHostServices
// (file storages and image-file reading go through its factory table): the ICC profiles the
// facade loads at start-up and the library's debug switch. Until the facade installs a
// service the inputs go without it. Installing is meant for start-up; a later install is seen
// by the next call. Thread-safe.
#pragma once

#include <cstdint>

template <class T>
class VekZBuffer;

class VekEInputHostServices {
 public:
  // The ICC profile bytes of kind 0, 1 or 2 (the facade keeps them), or null.
  typedef const VekZBuffer<unsigned char>* (*GetICCProfileFunc)(int32_t kind);
  // Null removes the service.
  static void SetGetICCProfileFunc(GetICCProfileFunc func);
  // The installed service's profile of that kind; null without a service or for a kind
  // outside 0..2.
  static const VekZBuffer<unsigned char>* GetICCProfile(int32_t kind);

  // The library's debug switch (off at start): while it is on, inputs accept camera models
  // they would otherwise refuse.
  static void SetDebugMode(bool on);
  static bool IsDebugMode();
};
