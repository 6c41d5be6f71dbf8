// The few registry calls the simulated body makes, for builds without the registry
// stand-in: services get handles, termination is recorded.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "IOKitStandIn.h"

namespace {
std::mutex g_mutex;
io_service_t g_next = 1;
std::set<io_service_t> g_terminated;
}  // namespace

namespace iokit {

kern_return_t UserClient::ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                                     size_t* copied) {
  std::memcpy(data, address, size);
  if (copied != nullptr) *copied = size;
  return KERN_SUCCESS;
}

io_service_t PublishService(const char*, std::shared_ptr<Service>) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_next++;
}

void TerminateService(io_service_t service) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_terminated.insert(service);
}

}  // namespace iokit
