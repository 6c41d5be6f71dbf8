// Hostile request blocks and calls for the simulated body's user client: whatever arrives,
// the body answers with a result and never writes past the reply it was offered.
//
// Input: a sequence of calls, each 4 header bytes (call kind, offered reply size low and
// high byte, flags) followed by up to 284 bytes of request block. Unless the flags say so,
// the fields that the body checks first (vendor command byte, timeout, zero bytes) are set
// right, so that the fuzzer reaches the command set.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "CameraSim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = camerasim::MakeBody(camerasim::Model::Z63R, 1);
  body->SetTransferBlockSize(3000);
  body->AddShot();
  std::shared_ptr<iokit::UserClient> client;
  if (body->Open(0, &client) != kIOReturnSuccess) return 0;
  size_t pos = 0;
  for (int calls = 0; calls < 64 && size - pos >= 4; ++calls) {
    const uint8_t kind = data[pos] % 6;
    const size_t offered = (size_t{data[pos + 1]} | (size_t{data[pos + 2]} << 8)) % 10000;
    const uint8_t flags = data[pos + 3];
    pos += 4;
    std::vector<uint8_t> request(284, 0);
    const size_t n = std::min<size_t>(request.size(), size - pos);
    if (n > 0) std::memcpy(request.data(), data + pos, n);
    pos += n;
    if ((flags & 1) == 0) {
      const uint32_t timeout = 15000;
      std::memcpy(request.data() + 16, &timeout, 4);
      std::memset(request.data() + 6, 0, 4);
      if ((flags & 2) == 0) request[0] = 0xF0;
    }
    // The reply sits at the end of its allocation, so that an overrun is caught.
    std::vector<uint8_t> reply(offered);
    size_t replySize = offered;
    switch (kind) {
      case 0:
      case 1:
      case 2:
        client->CallStructMethod(kind + 2, request.data(), request.size(),
                                 offered > 0 ? reply.data() : nullptr, &replySize);
        if (replySize > offered) __builtin_trap();
        break;
      case 3: {
        uint64_t out[2] = {};
        uint32_t outCount = flags % 3;
        client->CallScalarMethod(request[0] % 8, nullptr, 0, out, &outCount);
        break;
      }
      case 4: {
        const uint8_t* address = nullptr;
        size_t mapped = 0;
        if (client->MapMemory(10, &address, &mapped) == kIOReturnSuccess) {
          std::vector<uint8_t> copy(mapped);
          size_t copied = 0;
          client->ReadMapped(address, mapped, copy.data(), &copied);
          if (copied > mapped) __builtin_trap();
          client->UnmapMemory(10);
        }
        break;
      }
      default:
        client->UnmapMemory(request[0]);
        break;
    }
  }
  return 0;
}
