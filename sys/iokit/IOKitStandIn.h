// The I/O registry and driver user-client calls of the platform, as this program uses them.
//
// One registry per process (this library is shared, so the application and the plug-in
// bundle that it loads see the same services and connections). Drivers publish services
// under a class name; clients find them by matching that name, open connections, call the
// user client's structure and scalar methods and map its memory. Matched and terminated
// notifications are delivered on the main run loop (see RunMainLoopPending and
// SetMainLoopPoster below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

typedef int32_t kern_return_t;
typedef uint32_t mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef io_object_t io_iterator_t;
typedef mach_port_t task_port_t;
typedef uintptr_t vm_address_t;
typedef uintptr_t vm_size_t;
typedef uint32_t IOOptionBits;

// Result codes.
constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t kIOReturnSuccess = 0;
constexpr kern_return_t kIOReturnError = static_cast<kern_return_t>(0xE00002BC);
constexpr kern_return_t kIOReturnNoMemory = static_cast<kern_return_t>(0xE00002BD);
constexpr kern_return_t kIOReturnNoResources = static_cast<kern_return_t>(0xE00002BE);
constexpr kern_return_t kIOReturnNoDevice = static_cast<kern_return_t>(0xE00002C0);
constexpr kern_return_t kIOReturnBadArgument = static_cast<kern_return_t>(0xE00002C2);
constexpr kern_return_t kIOReturnUnsupported = static_cast<kern_return_t>(0xE00002C7);
constexpr kern_return_t kIOReturnNotOpen = static_cast<kern_return_t>(0xE00002CD);
constexpr kern_return_t kIOReturnTimeout = static_cast<kern_return_t>(0xE00002D6);
constexpr kern_return_t kIOReturnNotAttached = static_cast<kern_return_t>(0xE00002D9);
constexpr kern_return_t kIOReturnUnderrun = static_cast<kern_return_t>(0xE00002E7);
constexpr kern_return_t kIOReturnNotResponding = static_cast<kern_return_t>(0xE00002ED);

constexpr IOOptionBits kIOMapAnywhere = 0x00000001;
constexpr mach_port_t MACH_PORT_NULL = 0;
constexpr mach_port_t kIOMasterPortDefault = 0;

// Notification kinds for IOServiceAddMatchingNotification.
extern const char* const kIOFirstMatchNotification;  // "IOServiceFirstMatch"
extern const char* const kIOTerminatedNotification;  // "IOServiceTerminate"

struct IONotificationPort;
typedef IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);

// Matching: a class name. The returned object is released by the call that consumes it
// (IOServiceGetMatchingServices, IOServiceAddMatchingNotification), as on the platform.
struct IOMatchingDictionary;
typedef IOMatchingDictionary* CFMutableDictionaryRef;

extern "C" {

task_port_t mach_task_self();

CFMutableDictionaryRef IOServiceMatching(const char* className);

// Fills *existing with an iterator over the services of the class present now.
kern_return_t IOServiceGetMatchingServices(mach_port_t master, CFMutableDictionaryRef matching,
                                           io_iterator_t* existing);
// Next object of the iterator (a new reference), or 0 when it is drained.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
kern_return_t IOObjectRetain(io_object_t object);

IONotificationPortRef IONotificationPortCreate(mach_port_t master);
void IONotificationPortDestroy(IONotificationPortRef port);

// Arms a notification of the given kind. The callback runs on the main run loop with an
// iterator of the services that matched (or terminated) since it was last drained; a
// notification is armed only while its iterator has been drained. Draining the iterator
// of a first-match notification right after this call yields the services already present.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef port, const char* type,
                                               CFMutableDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refcon,
                                               io_iterator_t* notification);

// Opens a connection (user client) to the service. Each successful open must be closed
// with IOServiceClose, also after the service has terminated. Unknown handles give
// kIOReturnBadArgument, a terminated service kIOReturnNotAttached.
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);

kern_return_t IOConnectCallStructMethod(io_connect_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt);
kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt,
                                        uint64_t* output, uint32_t* outputCnt);

// Calls on a connection: kIOReturnBadArgument for an unknown or closed handle,
// kIOReturnNotAttached once its service has terminated, else the user client's result.
//
// Maps the user client's memory of the given type into the task (options must hold
// kIOMapAnywhere); *atAddress and *ofSize receive where and how much. vm_read_overwrite
// copies through the user client's ReadMapped, only when the whole range lies inside one live
// mapping (KERN_INVALID_ADDRESS otherwise, also after unmapping, closing or termination);
// *outsize receives the bytes copied.
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 vm_address_t* atAddress, vm_size_t* ofSize, IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType,
                                   task_port_t fromTask, vm_address_t atAddress);
kern_return_t vm_read_overwrite(task_port_t task, vm_address_t address, vm_size_t size,
                                vm_address_t data, vm_size_t* outsize);

}  // extern "C"

// ---- The driver side and the run loop of this stand-in --------------------------------

namespace iokit {

// The server side of one open connection: what a driver's user client answers.
// Calls for one connection may come from several threads; the client serialises itself.
class UserClient {
 public:
  virtual ~UserClient() = default;
  virtual kern_return_t CallStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                         void* output, size_t* outputSize) = 0;
  virtual kern_return_t CallScalarMethod(uint32_t selector, const uint64_t* input,
                                         uint32_t inputCount, uint64_t* output,
                                         uint32_t* outputCount) = 0;
  // Memory of a type, valid until UnmapMemory of the same type (which IOServiceClose also
  // calls for memory the connection left mapped).
  virtual kern_return_t MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) = 0;
  virtual kern_return_t UnmapMemory(uint32_t memoryType) = 0;
  // The copy out of a mapping (vm_read_overwrite); *copied receives the bytes copied.
  // The default copies size bytes from address.
  virtual kern_return_t ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                                   size_t* copied);
  // IOServiceClose of the connection (also when its service has terminated before); called
  // once. The registry lets the client go then; calls still running keep it alive.
  virtual void Closed() {}
};

// A published driver instance.
class Service {
 public:
  virtual ~Service() = default;
  virtual kern_return_t Open(uint32_t type, std::shared_ptr<UserClient>* client) = 0;
};

// Publishes a service under its class name: first-match notifications fire. Returns the
// registry's handle of the service (the value clients see as io_service_t); the handle stays
// the same from arrival to removal and is never reused. Thread-safe.
io_service_t PublishService(const char* className, std::shared_ptr<Service> service);
// Terminates a service: terminated notifications fire (with the same handle), its open
// connections fail every further call with kIOReturnNotAttached and its mappings stop being
// readable. It does not wait: a call already running keeps its user client alive and
// finishes normally. May be called from any thread, also from inside a user-client call.
void TerminateService(io_service_t service);

// The main run loop. Notifications are posted through the poster; the default poster
// queues them, and RunMainLoopPending runs what is queued (call it on the main thread).
// The window layer installs a poster that hands the work to its own event loop.
using Work = std::function<void()>;
void SetMainLoopPoster(std::function<void(Work)> poster);
void PostToMainLoop(Work work);
// Runs the work the default poster has queued so far (work posted meanwhile waits for the
// next call); returns how many items ran.
size_t RunMainLoopPending();

// For tests: forget every service, connection, notification and queued work, and go back
// to the default poster.
void ResetForTesting();

}  // namespace iokit
