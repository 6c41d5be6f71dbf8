// Shared by the fuzzers of the file inputs: the prototypes the inputs copy their records
// from, and a read of every line of an opened server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "VekEHostServices.h"
#include "VekEImageInfo.h"
#include "VekEImageServer.h"
#include "VekZTiffExif.h"

// Installs an image record and an Exif container as the prototypes, once for the program.
inline void InputFuzzInstallPrototypes() {
  static VekEImageInfo* const prototype = [] {
    auto* info = new VekEImageInfo();
    VekEHostServices::SetImageInfoPrototype(info);
    VekEHostServices::SetTiffExifPrototype(new VekZTiffExif());
    return info;
  }();
  (void)prototype;
}

// Every line of the server's image at up to 8 bytes a pixel, until a line fails.
inline void InputFuzzReadLines(VekEImageServer* server) {
  if (server == nullptr || server->OpenSequentialRead(nullptr, nullptr) != 0) return;
  const VekZRect rect = server->GetImageRect();
  std::vector<uint8_t> line(static_cast<size_t>(rect.Width()) * 8 + 8);
  for (int64_t y = 0; y < rect.Height(); ++y) {
    if (server->GetLine(line.data()) != 0) break;
  }
  server->CloseSequentialRead();
}
