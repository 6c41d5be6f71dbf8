// Reading a develop chain in tests: its pixels line by line and the names of its stages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VekEImageServer.h"
#include "VekZRect.h"
#include "VekZString.h"

// Every line of the rectangle of a server, one after another; false on any failure.
inline bool GraphReadRect(VekEImageServer* server, const VekZRect& rect, std::vector<unsigned char>* out) {
  out->clear();
  if (!server) return false;
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  const int32_t bytes = server->GetPixelBytes();
  if (width <= 0 || height <= 0 || bytes <= 0) return false;
  const _VEKZRECT area{rect.left, rect.top, rect.right, rect.bottom};
  if (server->OpenSequentialRead(&area, nullptr) != 0) return false;
  std::vector<unsigned char> line(static_cast<size_t>(width) * bytes);
  bool ok = true;
  for (int32_t y = 0; y < height && ok; ++y) {
    ok = server->GetLine(line.data()) == 0;
    out->insert(out->end(), line.begin(), line.end());
  }
  return server->CloseSequentialRead() == 0 && ok;
}

// The class names of the chain from its start to its end, as its trace lists them.
inline std::vector<std::string> GraphChainNames(const VekEImageServer* end) {
  std::vector<std::string> names;
  if (!end) return names;
  VekZString text;
  end->DebugTraceISChain(&text);
  const std::string all(static_cast<const char*>(text));
  size_t pos = 0;
  while ((pos = all.find("ClassName:", pos)) != std::string::npos) {
    pos += 10;
    names.push_back(all.substr(pos, all.find(' ', pos) - pos));
  }
  return names;
}

