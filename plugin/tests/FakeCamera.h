// A scripted camera driver for the plug-in's tests: it records every request block and
// scalar call and answers from what the test put into it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "IOKitStandIn.h"

namespace fake {

enum class Kind { kParamWrite, kExecute, kExecuteReading, kStatusQuery, kResultRead,
                  kAllowRemoval, kUnknown };

struct Request {
  uint32_t selector = 0;
  std::array<uint8_t, 284> block{};
  size_t blockSize = 0;
  size_t offeredReply = 0;

  uint32_t Field(size_t offset) const {
    uint32_t value;
    std::memcpy(&value, &block[offset], 4);
    return value;
  }
  uint32_t Direction() const { return Field(12); }
  uint32_t Timeout() const { return Field(16); }
  uint32_t TransferLength() const { return Field(20); }
  Kind kind() const {
    if (block[0] == 0x1E) return Kind::kAllowRemoval;
    switch (block[1]) {
      case 0x4F: return Kind::kParamWrite;
      case 0x24: return Direction() == 2 ? Kind::kExecuteReading : Kind::kExecute;
      case 0x26: return Kind::kStatusQuery;
      case 0x49: return Kind::kResultRead;
      default: return Kind::kUnknown;
    }
  }
};

class Camera : public iokit::UserClient {
 public:
  // ---- What the test scripts.
  std::deque<uint8_t> statuses;    // answers of the status queries, in order
  uint8_t laterStatus = 0;         // the answer once they are used up
  std::vector<uint8_t> data;       // the camera's data for a data read (reply or memory)
  std::vector<uint8_t> results;    // the bytes of a result read
  bool overfill = false;           // a data reply carries all of `data`, however much was asked
  bool claimCount = false;         // bytes 4 to 7 of a data reply say `claimedCount`
  uint32_t claimedCount = 0;
  std::map<Kind, kern_return_t> failRequest;
  std::map<uint32_t, kern_return_t> failScalar;
  kern_return_t failMap = 0;
  kern_return_t failUnmap = 0;
  size_t copyLimit = SIZE_MAX;     // ReadMapped copies at most this many bytes
  uint64_t memorySize = 0x20000;

  // ---- What the test reads.
  std::vector<Request> requests;
  std::vector<uint32_t> scalars;
  int maps = 0;
  int unmaps = 0;
  int closes = 0;

  size_t Count(Kind kind) const {
    size_t n = 0;
    for (const Request& r : requests) n += r.kind() == kind ? 1 : 0;
    return n;
  }
  std::vector<Kind> Kinds() const {
    std::vector<Kind> kinds;
    for (const Request& r : requests) kinds.push_back(r.kind());
    return kinds;
  }

  kern_return_t CallStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                 void* output, size_t* outputSize) override {
    Request r;
    r.selector = selector;
    r.blockSize = inputSize;
    r.offeredReply = *outputSize;
    std::memcpy(r.block.data(), input, std::min(inputSize, r.block.size()));
    requests.push_back(r);
    if (auto f = failRequest.find(r.kind()); f != failRequest.end()) {
      return f->second;
    }
    auto* reply = static_cast<uint8_t*>(output);
    if (selector != 3) {
      std::memset(reply, 0, std::min<size_t>(*outputSize, 12));
      *outputSize = std::min<size_t>(*outputSize, 12);
      return kIOReturnSuccess;
    }
    // Method 3: at most the offered size less 8 data bytes, their number in bytes 4 to 7.
    size_t room = *outputSize < 8 ? 0 : *outputSize - 8;
    std::vector<uint8_t> answer;
    switch (r.kind()) {
      case Kind::kStatusQuery: {
        uint8_t status = laterStatus;
        if (!statuses.empty()) {
          status = statuses.front();
          statuses.pop_front();
        }
        answer.assign(8, 0);
        answer[7] = status;
        break;
      }
      case Kind::kExecuteReading:
        answer = data;
        if (!overfill && answer.size() > r.TransferLength()) answer.resize(r.TransferLength());
        break;
      case Kind::kResultRead:
        answer = results;
        if (answer.size() > r.TransferLength()) answer.resize(r.TransferLength());
        break;
      default:
        return kIOReturnBadArgument;
    }
    if (answer.size() > room) answer.resize(room);
    uint32_t count = claimCount ? claimedCount : static_cast<uint32_t>(answer.size());
    std::memset(reply, 0, 8);
    std::memcpy(reply + 4, &count, 4);
    std::memcpy(reply + 8, answer.data(), answer.size());
    *outputSize = 8 + answer.size();
    return kIOReturnSuccess;
  }

  kern_return_t CallScalarMethod(uint32_t selector, const uint64_t*, uint32_t, uint64_t* output,
                                 uint32_t* outputCount) override {
    scalars.push_back(selector);
    if (auto f = failScalar.find(selector); f != failScalar.end()) {
      return f->second;
    }
    if (selector == 6) {
      if (*outputCount < 1) return kIOReturnBadArgument;
      output[0] = memorySize;
      *outputCount = 1;
    } else {
      *outputCount = 0;
    }
    return kIOReturnSuccess;
  }

  kern_return_t MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) override {
    ++maps;
    if (failMap != 0) return failMap;
    if (memoryType != 10) return kIOReturnBadArgument;
    *address = data.data();
    *size = data.size();
    return kIOReturnSuccess;
  }
  kern_return_t UnmapMemory(uint32_t) override {
    ++unmaps;
    return failUnmap;
  }
  kern_return_t ReadMapped(const uint8_t* address, size_t size, uint8_t* out,
                           size_t* copied) override {
    return iokit::UserClient::ReadMapped(address, std::min(size, copyLimit), out, copied);
  }
  void Closed() override { ++closes; }
};

class Service : public iokit::Service {
 public:
  kern_return_t Open(uint32_t, std::shared_ptr<iokit::UserClient>* client) override {
    cameras.push_back(std::make_shared<Camera>());
    *client = cameras.back();
    return kIOReturnSuccess;
  }
  std::vector<std::shared_ptr<Camera>> cameras;
};

}  // namespace fake
