// The process-wide I/O registry: services by class name, iterators and notifications,
// connections to user clients and the mappings of their memory.
//
// One mutex guards every table. Nothing of a driver or a client runs under it: a call takes
// a reference to the user client under the lock and makes the call after unlocking, so a
// service terminated meanwhile cannot free the client under a running call. Work for the main
// run loop is collected under the lock and posted after unlocking.
#include "IOKitStandIn.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// IOServiceAddMatchingNotification compares the text of these names, not their addresses, so a
// caller's own copy of the string works too.
const char* const kIOFirstMatchNotification = "IOServiceFirstMatch";
const char* const kIOTerminatedNotification = "IOServiceTerminate";

// Made by IOServiceMatching and owned by the caller until it is passed to a matching call, which
// frees it whether that call succeeds or fails.
struct IOMatchingDictionary {
  std::string className;
};

// A port carries no data that is used; its address is its identity, looked up in Registry::ports
// and compared with the port of each iterator.
struct IONotificationPort {
  int unused = 0;
};

namespace iokit {

kern_return_t UserClient::ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                                     size_t* copied) {
  // A read of no bytes may come with a null destination, which memcpy must not be given. The range
  // has already been checked against a mapping by vm_read_overwrite.
  if (size != 0) {
    std::memcpy(data, address, size);
  }
  *copied = size;
  return KERN_SUCCESS;
}

namespace {

// The only task the calls accept; any other value is refused.
constexpr task_port_t kOwnTask = 0x103;
constexpr io_object_t kFirstHandle = 0x1003;

struct ServiceEntry {
  std::string className;
  std::shared_ptr<Service> service;
  // Set once by TerminateService and never cleared. A terminated entry no longer matches or opens,
  // but stays in the table so that clients can still release its handle.
  bool terminated = false;
  // References held by clients and by iterator queues; the entry lives while the service
  // is published or while any reference is left.
  uint32_t refs = 0;
};

// One type serves both kinds of iterator. A plain one is a snapshot of the services at the time of
// the call; a notification iterator goes on receiving services through Registry::Notify.
struct IteratorEntry {
  std::deque<io_service_t> queue;  // each queued handle holds one service reference
  uint32_t refs = 1;
  // Notification iterators only.
  bool notifies = false;
  bool terminations = false;
  std::string className;
  // Becomes null when the port is destroyed, which silences the iterator without making its handle
  // invalid.
  IONotificationPortRef port = nullptr;
  IOServiceMatchingCallback callback = nullptr;
  void* refcon = nullptr;
  // True only after IOIteratorNext has found the queue empty, and false again once a delivery is
  // collected. A notification that is never drained therefore never calls back.
  bool armed = false;
};

// The service is kept as a handle without a counted reference, so its entry can vanish while the
// connection is still open. Registry::Client then answers kIOReturnNotAttached.
struct ConnectionEntry {
  io_service_t service = 0;
  std::shared_ptr<UserClient> client;
};

// A record of memory the client handed out, at its own address in this process; nothing is copied.
// Mapping the same type twice makes two records.
struct Mapping {
  io_connect_t connect = 0;
  uint32_t type = 0;
  vm_address_t address = 0;
  vm_size_t size = 0;
};

// The member functions do not lock; the caller must hold the mutex. Whatever they collect for
// later, dying services or iterators to fire, is to be handled after it is released.
struct Registry {
  std::mutex mutex;
  io_object_t nextHandle = kFirstHandle;
  std::map<io_service_t, ServiceEntry> services;
  std::map<io_iterator_t, IteratorEntry> iterators;
  std::map<io_connect_t, ConnectionEntry> connections;
  std::vector<Mapping> mappings;
  std::vector<IONotificationPortRef> ports;

  // Services, iterators and connections share one counter, so a handle is found in at most one of
  // the three tables. IOObjectRelease and IOObjectRetain rely on this. Handles start above 0,
  // which stands for no object.
  io_object_t NewHandle() { return nextHandle++; }

  // Drops one reference of a service; forgets a terminated service with none left.
  void Unref(io_service_t handle, std::vector<std::shared_ptr<Service>>* dying) {
    auto it = services.find(handle);
    if (it == services.end()) {
      return;
    }
    if (it->second.refs > 0) {
      --it->second.refs;
    }
    if (it->second.terminated && it->second.refs == 0) {
      // The pointer is handed out instead of being dropped here, so that a driver's destructor
      // does not run under the lock.
      dying->push_back(std::move(it->second.service));
      services.erase(it);
    }
  }

  // Queues a service on every notification of the kind for its class; an armed
  // notification is disarmed and its iterator handed to the main loop.
  void Notify(io_service_t handle, const std::string& className, bool terminations,
              std::vector<io_iterator_t>* fire) {
    for (auto& [iterator, entry] : iterators) {
      if (!entry.notifies || entry.terminations != terminations ||
          entry.className != className) {
        continue;
      }
      // The service is queued even when the iterator is not armed. Two services published before
      // the client drains the iterator give one callback and two queued handles.
      entry.queue.push_back(handle);
      // The queue's own reference keeps the handle valid until the client fetches it, even if the
      // service is terminated in between.
      ++services[handle].refs;
      if (entry.armed && entry.port != nullptr) {
        entry.armed = false;
        fire->push_back(iterator);
      }
    }
  }

  // The live client of a connection, or the reason there is none.
  kern_return_t Client(io_connect_t connect, std::shared_ptr<UserClient>* client) {
    // An unknown connection and one whose service is gone get different errors, and client is left
    // unchanged in both cases.
    auto it = connections.find(connect);
    if (it == connections.end()) {
      return kIOReturnBadArgument;
    }
    auto service = services.find(it->second.service);
    if (service == services.end() || service->second.terminated) {
      return kIOReturnNotAttached;
    }
    *client = it->second.client;
    return kIOReturnSuccess;
  }
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Has a mutex of its own, apart from the registry's; no function here holds both at once. Without
// a poster, work waits in the queue for RunMainLoopPending.
struct MainLoop {
  std::mutex mutex;
  std::function<void(Work)> poster;
  std::deque<Work> queue;
};

MainLoop& TheMainLoop() {
  static MainLoop loop;
  return loop;
}

// Runs a notification callback on the main loop if its iterator still notifies.
void Deliver(io_iterator_t iterator) {
  // The iterator is looked up afresh because it may have been released, or its port destroyed,
  // since the work was posted. The callback is copied out and run without the lock, since it will
  // usually call IOIteratorNext, which takes the same mutex.
  IOServiceMatchingCallback callback = nullptr;
  void* refcon = nullptr;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.iterators.find(iterator);
    if (it == r.iterators.end() || it->second.port == nullptr) {
      return;
    }
    callback = it->second.callback;
    refcon = it->second.refcon;
  }
  if (callback != nullptr) {
    callback(refcon, iterator);
  }
}

// The client of a live connection, held for the length of one call.
kern_return_t LiveClient(io_connect_t connect, std::shared_ptr<UserClient>* client) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.Client(connect, client);
}

void PostDeliveries(const std::vector<io_iterator_t>& fire) {
  for (io_iterator_t iterator : fire) {
    // Only the handle is captured, never a pointer to the entry, so work that outlives its
    // iterator finds nothing and does nothing.
    PostToMainLoop([iterator] { Deliver(iterator); });
  }
}

}  // namespace

// Returns 0 for a null name or service. The returned handle carries no counted reference, so the
// publisher ends the service with TerminateService, not with IOObjectRelease.
io_service_t PublishService(const char* className, std::shared_ptr<Service> service) {
  if (className == nullptr || !service) {
    return 0;
  }
  Registry& r = TheRegistry();
  std::vector<io_iterator_t> fire;
  io_service_t handle;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    handle = r.NewHandle();
    ServiceEntry& entry = r.services[handle];
    entry.className = className;
    entry.service = std::move(service);
    r.Notify(handle, entry.className, false, &fire);
  }
  // Must follow the unlock: a poster may run the work at once, and Deliver locks the registry
  // again.
  PostDeliveries(fire);
  return handle;
}

void TerminateService(io_service_t service) {
  Registry& r = TheRegistry();
  std::vector<io_iterator_t> fire;
  // Outlives the lock below, so the last hold on a driver is given up without the mutex.
  std::vector<std::shared_ptr<Service>> dying;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.services.find(service);
    // A second termination does nothing, so clients are told of it once.
    if (it == r.services.end() || it->second.terminated) {
      return;
    }
    it->second.terminated = true;
    // The memory of a gone device is no longer readable.
    std::erase_if(r.mappings, [&](const Mapping& m) {
      auto c = r.connections.find(m.connect);
      return c != r.connections.end() && c->second.service == service;
    });
    std::string className = it->second.className;
    // Has to come before the check for references: each termination queue that takes the service
    // adds one, which keeps the entry alive until the client has fetched and released the handle.
    r.Notify(service, className, true, &fire);
    // The registry's own hold ends here; references of clients keep the handle known.
    auto again = r.services.find(service);
    if (again->second.refs == 0) {
      dying.push_back(std::move(again->second.service));
      r.services.erase(again);
    }
  }
  PostDeliveries(fire);
}

// Affects only work posted from now on; what is already queued still waits for RunMainLoopPending.
void SetMainLoopPoster(std::function<void(Work)> poster) {
  MainLoop& loop = TheMainLoop();
  std::lock_guard<std::mutex> lock(loop.mutex);
  loop.poster = std::move(poster);
}

void PostToMainLoop(Work work) {
  MainLoop& loop = TheMainLoop();
  std::function<void(Work)> poster;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    if (!loop.poster) {
      loop.queue.push_back(std::move(work));
      return;
    }
    poster = loop.poster;
  }
  // Called on a copy and without the lock, so the poster may itself post work or run this piece at
  // once.
  poster(std::move(work));
}

size_t RunMainLoopPending() {
  MainLoop& loop = TheMainLoop();
  std::deque<Work> ready;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    // Taking the whole queue lets the work run unlocked. Work posted meanwhile goes into the
    // emptied queue and waits for the next call, so the count returned covers this batch only.
    ready.swap(loop.queue);
  }
  for (Work& work : ready) {
    work();
  }
  return ready.size();
}

// Clients are dropped without UnmapMemory or Closed being called. The handle counter is not reset,
// so a handle kept from before does not name a new object.
void ResetForTesting() {
  Registry& r = TheRegistry();
  std::map<io_service_t, ServiceEntry> services;
  std::map<io_connect_t, ConnectionEntry> connections;
  std::vector<IONotificationPortRef> ports;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // The tables are swapped into locals so that drivers and clients are destroyed at the end of
    // the function, after the lock is released.
    services.swap(r.services);
    connections.swap(r.connections);
    ports.swap(r.ports);
    r.iterators.clear();
    r.mappings.clear();
  }
  for (IONotificationPortRef port : ports) {
    delete port;
  }
  MainLoop& loop = TheMainLoop();
  std::deque<Work> dropped;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    dropped.swap(loop.queue);
    loop.poster = nullptr;
  }
}

}  // namespace iokit

using iokit::TheRegistry;

extern "C" {

task_port_t mach_task_self() { return iokit::kOwnTask; }

CFMutableDictionaryRef IOServiceMatching(const char* className) {
  if (className == nullptr) {
    return nullptr;
  }
  return new IOMatchingDictionary{className};
}

kern_return_t IOServiceGetMatchingServices(mach_port_t, CFMutableDictionaryRef matching,
                                           io_iterator_t* existing) {
  // Takes ownership before the arguments are checked, so the dictionary is freed on the error
  // paths too.
  std::unique_ptr<IOMatchingDictionary> consumed(matching);
  if (matching == nullptr || existing == nullptr) {
    return kIOReturnBadArgument;
  }
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  io_iterator_t handle = r.NewHandle();
  iokit::IteratorEntry& entry = r.iterators[handle];
  // Services published later are not added to this iterator. When none matches, the call still
  // succeeds and the iterator is empty.
  for (auto& [service, s] : r.services) {
    if (!s.terminated && s.className == matching->className) {
      entry.queue.push_back(service);
      ++s.refs;
    }
  }
  *existing = handle;
  return kIOReturnSuccess;
}

io_object_t IOIteratorNext(io_iterator_t iterator) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.iterators.find(iterator);
  if (it == r.iterators.end()) {
    return 0;
  }
  iokit::IteratorEntry& entry = it->second;
  if (entry.queue.empty()) {
    // Reading to the end is what arms a notification iterator; a plain one stays unarmed. An
    // unknown handle also gives 0, but arms nothing.
    entry.armed = entry.notifies;
    return 0;
  }
  // The queue's reference passes to the caller.
  io_service_t service = entry.queue.front();
  entry.queue.pop_front();
  return service;
}

kern_return_t IOObjectRelease(io_object_t object) {
  auto& r = TheRegistry();
  // Declared before the lock and so destroyed after it, which keeps the destructors of drivers
  // outside the mutex.
  std::vector<std::shared_ptr<iokit::Service>> dying;
  std::lock_guard<std::mutex> lock(r.mutex);
  if (auto s = r.services.find(object); s != r.services.end()) {
    // No client holds a reference, so there is none to give back, although the service may still
    // be published.
    if (s->second.refs == 0) {
      return KERN_INVALID_ARGUMENT;
    }
    r.Unref(object, &dying);
    return KERN_SUCCESS;
  }
  if (auto i = r.iterators.find(object); i != r.iterators.end()) {
    // The last release also returns the references of services never fetched. The queue is moved
    // out first because erasing the entry destroys it.
    if (--i->second.refs == 0) {
      std::deque<io_service_t> queued;
      queued.swap(i->second.queue);
      r.iterators.erase(i);
      for (io_service_t service : queued) {
        r.Unref(service, &dying);
      }
    }
    return KERN_SUCCESS;
  }
  // A connection handle stays open until IOServiceClose.
  if (r.connections.count(object) != 0) {
    return KERN_SUCCESS;
  }
  return KERN_INVALID_ARGUMENT;
}

kern_return_t IOObjectRetain(io_object_t object) {
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (auto s = r.services.find(object); s != r.services.end()) {
    ++s->second.refs;
    return KERN_SUCCESS;
  }
  if (auto i = r.iterators.find(object); i != r.iterators.end()) {
    ++i->second.refs;
    return KERN_SUCCESS;
  }
  // Connections are not counted: retaining one changes nothing, just as releasing one does.
  if (r.connections.count(object) != 0) {
    return KERN_SUCCESS;
  }
  return KERN_INVALID_ARGUMENT;
}

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
  auto& r = TheRegistry();
  auto* port = new IONotificationPort;
  std::lock_guard<std::mutex> lock(r.mutex);
  r.ports.push_back(port);
  return port;
}

void IONotificationPortDestroy(IONotificationPortRef port) {
  auto& r = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find(r.ports.begin(), r.ports.end(), port);
    // An unknown or already destroyed port is left alone, so it is not deleted twice.
    if (it == r.ports.end()) {
      return;
    }
    r.ports.erase(it);
    // Iterators stay valid until released, but deliver nothing more.
    for (auto& [handle, entry] : r.iterators) {
      if (entry.port == port) {
        entry.port = nullptr;
      }
    }
  }
  delete port;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* type,
                                               CFMutableDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refcon,
                                               io_iterator_t* notification) {
  std::unique_ptr<IOMatchingDictionary> consumed(matching);
  if (port == nullptr || type == nullptr || matching == nullptr || notification == nullptr) {
    return kIOReturnBadArgument;
  }
  // Settled before a handle is made, so an unsupported type leaves no iterator behind.
  bool terminations;
  if (std::strcmp(type, kIOFirstMatchNotification) == 0) {
    terminations = false;
  } else if (std::strcmp(type, kIOTerminatedNotification) == 0) {
    terminations = true;
  } else {
    return kIOReturnUnsupported;
  }
  auto& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (std::find(r.ports.begin(), r.ports.end(), port) == r.ports.end()) {
    return kIOReturnBadArgument;
  }
  io_iterator_t handle = r.NewHandle();
  iokit::IteratorEntry& entry = r.iterators[handle];
  entry.notifies = true;
  entry.terminations = terminations;
  entry.className = matching->className;
  entry.port = port;
  entry.callback = callback;
  entry.refcon = refcon;
  // Services already present are queued for a first match but cause no callback; the client has to
  // drain the iterator itself. With two services present, the third IOIteratorNext returns 0 and
  // arms it, and the next one published is delivered. A termination iterator starts empty.
  if (!terminations) {
    for (auto& [service, s] : r.services) {
      if (!s.terminated && s.className == entry.className) {
        entry.queue.push_back(service);
        ++s.refs;
      }
    }
  }
  *notification = handle;
  return kIOReturnSuccess;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
  if (connect == nullptr || owningTask != iokit::kOwnTask) {
    return kIOReturnBadArgument;
  }
  auto& r = TheRegistry();
  // Keeps the driver alive while Open runs without the lock, even if the service is terminated
  // meanwhile.
  std::shared_ptr<iokit::Service> driver;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.services.find(service);
    if (it == r.services.end()) {
      return kIOReturnBadArgument;
    }
    if (it->second.terminated) {
      return kIOReturnNotAttached;
    }
    driver = it->second.service;
  }
  std::shared_ptr<iokit::UserClient> client;
  kern_return_t result = driver->Open(type, &client);
  if (result != kIOReturnSuccess) {
    return result;
  }
  if (!client) {
    return kIOReturnError;
  }
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Looked up again because the lock was released during Open. The connection is entered only if
    // the service is still live, under the same lock that TerminateService needs.
    auto it = r.services.find(service);
    if (it != r.services.end() && !it->second.terminated) {
      io_connect_t handle = r.NewHandle();
      r.connections[handle] = iokit::ConnectionEntry{service, client};
      *connect = handle;
      return kIOReturnSuccess;
    }
  }
  // Terminated while it was opening: the new client is closed again at once.
  client->Closed();
  return kIOReturnNotAttached;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  auto& r = TheRegistry();
  std::shared_ptr<iokit::UserClient> client;
  std::vector<uint32_t> leftMapped;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.connections.find(connect);
    if (it == r.connections.end()) {
      return kIOReturnBadArgument;
    }
    // The table is read directly, not through Client, so a connection to a terminated service can
    // still be closed. Once the entry is erased no new call finds the client, while a running call
    // keeps its own pointer.
    client = std::move(it->second.client);
    r.connections.erase(it);
    std::erase_if(r.mappings, [&](const iokit::Mapping& m) {
      if (m.connect != connect) {
        return false;
      }
      // A type is listed once per mapping, so the client gets one UnmapMemory for each successful
      // MapMemory still recorded.
      leftMapped.push_back(m.type);
      return true;
    });
  }
  // Closing a connection ends its mappings, on the driver's side as well.
  for (uint32_t type : leftMapped) {
    client->UnmapMemory(type);
  }
  client->Closed();
  return kIOReturnSuccess;
}

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
  std::shared_ptr<iokit::UserClient> client;
  kern_return_t result = iokit::LiveClient(connection, &client);
  if (result != kIOReturnSuccess) {
    return result;
  }
  // A caller that wants no output may pass a null count; the client then gets a valid pointer to a
  // capacity of 0.
  size_t none = 0;
  if (outputStructCnt == nullptr) {
    outputStructCnt = &none;
  }
  return client->CallStructMethod(selector, inputStruct, inputStructCnt, outputStruct,
                                  outputStructCnt);
}

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt,
                                        uint64_t* output, uint32_t* outputCnt) {
  std::shared_ptr<iokit::UserClient> client;
  kern_return_t result = iokit::LiveClient(connection, &client);
  if (result != kIOReturnSuccess) {
    return result;
  }
  uint32_t none = 0;
  if (outputCnt == nullptr) {
    outputCnt = &none;
  }
  return client->CallScalarMethod(selector, input, inputCnt, output, outputCnt);
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize,
                                 IOOptionBits options) {
  if (atAddress == nullptr || ofSize == nullptr || intoTask != iokit::kOwnTask) {
    return kIOReturnBadArgument;
  }
  // Only the system chooses where a mapping goes here.
  if ((options & kIOMapAnywhere) == 0) {
    return kIOReturnUnsupported;
  }
  std::shared_ptr<iokit::UserClient> client;
  kern_return_t result = iokit::LiveClient(connect, &client);
  if (result != kIOReturnSuccess) {
    return result;
  }
  const uint8_t* address = nullptr;
  size_t size = 0;
  result = client->MapMemory(memoryType, &address, &size);
  if (result != kIOReturnSuccess) {
    return result;
  }
  // Success without an address is treated as a failure and nothing is recorded.
  if (address == nullptr) {
    return kIOReturnNoMemory;
  }
  vm_address_t where = reinterpret_cast<vm_address_t>(address);
  auto& r = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    std::shared_ptr<iokit::UserClient> again;
    // The client mapped without the lock held, so the connection is checked again. Recording a
    // mapping for a closed connection would leave an entry that no later close removes.
    result = r.Client(connect, &again);
    if (result == kIOReturnSuccess) {
      r.mappings.push_back(iokit::Mapping{connect, memoryType, where, size});
    }
  }
  if (result != kIOReturnSuccess) {
    // Closed or terminated while it was mapping.
    client->UnmapMemory(memoryType);
    return result;
  }
  *atAddress = where;
  *ofSize = size;
  return kIOReturnSuccess;
}

kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType,
                                   task_port_t fromTask, vm_address_t atAddress) {
  if (fromTask != iokit::kOwnTask) {
    return kIOReturnBadArgument;
  }
  auto& r = TheRegistry();
  std::shared_ptr<iokit::UserClient> client;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = std::find_if(r.mappings.begin(), r.mappings.end(), [&](const iokit::Mapping& m) {
      return m.connect == connect && m.type == memoryType && m.address == atAddress;
    });
    kern_return_t result = r.Client(connect, &client);
    // When the connection itself is the cause, its error is the one reported: after a termination
    // the mappings are already gone and the answer is kIOReturnNotAttached.
    if (it == r.mappings.end()) {
      return result != kIOReturnSuccess ? result : kIOReturnBadArgument;
    }
    // Removes one record only, so memory mapped twice has to be unmapped twice.
    r.mappings.erase(it);
    if (result != kIOReturnSuccess) {
      return result;
    }
  }
  return client->UnmapMemory(memoryType);
}

kern_return_t vm_read_overwrite(task_port_t task, vm_address_t address, vm_size_t size,
                                vm_address_t data, vm_size_t* outsize) {
  // Cleared first, so a refused read reports 0 bytes.
  if (outsize != nullptr) {
    *outsize = 0;
  }
  if (task != iokit::kOwnTask || outsize == nullptr || (data == 0 && size != 0)) {
    return KERN_INVALID_ARGUMENT;
  }
  auto& r = TheRegistry();
  std::shared_ptr<iokit::UserClient> client;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // The whole range must lie inside one live mapping (written so that nothing overflows).
    auto it = std::find_if(r.mappings.begin(), r.mappings.end(), [&](const iokit::Mapping& m) {
      // For a mapping at 0x1000 of size 0x100, a read at 0x10F0 has offset 0xF0 and 0x10 bytes
      // left: 0x10 bytes pass, 0x11 are refused. Adding address and size instead could wrap around
      // and let a bad range through.
      return address >= m.address && address - m.address <= m.size &&
             size <= m.size - (address - m.address);
    });
    if (it == r.mappings.end() || r.Client(it->connect, &client) != kIOReturnSuccess) {
      return KERN_INVALID_ADDRESS;
    }
  }
  // The read runs without the lock, with the client held by its own pointer. The count it reports
  // is cut to size before the caller sees it.
  size_t copied = 0;
  kern_return_t result = client->ReadMapped(reinterpret_cast<const uint8_t*>(address), size,
                                            reinterpret_cast<uint8_t*>(data), &copied);
  *outsize = copied < size ? copied : size;
  return result;
}

}  // extern "C"
