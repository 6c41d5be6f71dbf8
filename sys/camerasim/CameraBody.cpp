/*
 * Answers the driver calls of a simulated camera body. BodyClient receives fixed-size request
 * blocks and scalar calls, and works on the State that it shares with its CameraBody. A command
 * runs in steps: a parameter write leaves words pending, an execute consumes them and records an
 * outcome, status queries report that outcome and a result read fetches its words; file data comes
 * through a data read, into the reply or into mappable memory. The CameraBody methods set up
 * behaviour and faults or read the state back. One mutex guards the state, and removal runs after
 * it is released.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "CarbonStandIn.h"
#include "SimState.h"

namespace camerasim {
namespace {

using St = CameraBody::State;

// 24 header bytes plus room for 65 parameter words of 4 bytes: 24 + 260 = 284.
constexpr size_t kRequestSize = 284;
// Nothing waits for this time here; a request is refused unless it carries exactly this value.
constexpr uint32_t kTimeout = 15000;
constexpr uint8_t kVendorCommand = 0xF0;
constexpr uint8_t kAllowRemovalCommand = 0x1E;
constexpr uint8_t kParamWrite = 0x4F;
constexpr uint8_t kExecute = 0x24;
constexpr uint8_t kStatusQuery = 0x26;
constexpr uint8_t kResultRead = 0x49;
constexpr uint32_t kDirectionOut = 1;
constexpr uint32_t kDirectionIn = 2;
constexpr size_t kMaxParamWords = 65;
constexpr uint32_t kMemoryType = 10;
// Replies to selector 3 start with this header: four zero bytes, then the number of payload bytes
// in host order.
constexpr size_t kReplyHeader = 8;

std::atomic<uint64_t> g_sequence{0};

// Header fields use the host's byte order, while parameter and result words are big-endian. memcpy
// avoids an unaligned read.
uint32_t LoadHost32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StoreHost32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Each byte is widened to unsigned before the shift, since shifting a large top byte as a signed
// int could overflow. The bytes 00 00 01 02 give 258.
int32_t LoadBig32(const uint8_t* p) {
  return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                              (uint32_t{p[2]} << 8) | uint32_t{p[3]});
}

// Shifting the unsigned value keeps the sign bits well defined: -2 is stored as FF FF FF FE.
void StoreBig32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

// A parsed request block.
struct Request {
  uint8_t byte0 = 0;
  uint8_t sub = 0;
  uint8_t group = 0;
  uint8_t code = 0;
  uint32_t lengthField = 0;
  uint32_t direction = 0;
  uint32_t transferLength = 0;
  // Points into the caller's block, so it is valid only during the call that parsed it.
  const uint8_t* data = nullptr;
};

// Checks everything before it writes to r, so a refused block leaves r unchanged. The exact size
// also keeps later reads of up to 65 words from data within the block.
bool ParseRequest(const void* input, size_t size, Request* r) {
  if (input == nullptr || size != kRequestSize) return false;
  const uint8_t* b = static_cast<const uint8_t*>(input);
  for (int i = 6; i <= 9; ++i) {
    if (b[i] != 0) return false;
  }
  if (LoadHost32(b + 16) != kTimeout) return false;
  r->byte0 = b[0];
  r->sub = b[1];
  r->group = b[2];
  r->code = b[3];
  // Low byte first: 0x04 and 0x01 give 260, the length of 65 words.
  r->lengthField = uint32_t{b[4]} | (uint32_t{b[5]} << 8);
  r->direction = LoadHost32(b + 12);
  r->transferLength = LoadHost32(b + 20);
  r->data = b + 24;
  return true;
}

}  // namespace

// The counter is shared by all bodies in the process. The first call returns 1, and concurrent
// callers get different numbers.
uint64_t NextSequence() { return ++g_sequence; }

// ---- The user client ----------------------------------------------------------------

class BodyClient : public iokit::UserClient {
 public:
  explicit BodyClient(std::shared_ptr<CameraBody> body) : body_(std::move(body)) {}

  kern_return_t CallStructMethod(uint32_t selector, const void* input, size_t inputSize,
                                 void* output, size_t* outputSize) override;
  kern_return_t CallScalarMethod(uint32_t selector, const uint64_t* input, uint32_t inputCount,
                                 uint64_t* output, uint32_t* outputCount) override;
  kern_return_t MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) override;
  kern_return_t UnmapMemory(uint32_t memoryType) override;
  kern_return_t ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                           size_t* copied) override;
  void Closed() override;

 private:
  // Runs an execute under the lock; returns the status and whether the body is to be
  // removed once the lock is given back.
  void Execute(St& s, uint8_t group, uint8_t code, uint32_t announcedBytes, bool* removeNow);
  kern_return_t DataIn(St& s, const Request& r, void* output, size_t* outputSize,
                       bool toMemory, bool* removeNow);
  bool TakeDriverFault(St& s, uint32_t selector, uint8_t sub, kern_return_t* result);

  // Shared ownership keeps the body and its state alive while a client is still open.
  std::shared_ptr<CameraBody> body_;
};

// The first entry that still has a count and fits the selector wins, in the order the faults were
// added. A sub of 0 fits any sub-opcode. A positive count is used up one by one; a negative one
// stays in force for good.
bool BodyClient::TakeDriverFault(St& s, uint32_t selector, uint8_t sub, kern_return_t* result) {
  for (DriverFault& f : s.driverFaults) {
    if (f.count != 0 && f.selector == selector && (f.sub == 0 || f.sub == sub)) {
      if (f.count > 0) --f.count;
      *result = f.result;
      return true;
    }
  }
  return false;
}

void BodyClient::Execute(St& s, uint8_t group, uint8_t code, uint32_t announcedBytes,
                         bool* removeNow) {
  // The execute consumes the pending words even when it is refused below, so they cannot reach the
  // next command. The clear is needed because a moved-from vector has no guaranteed content.
  std::vector<int32_t> params = std::move(s.pendingParams);
  s.pendingParams.clear();
  LoggedRequest entry;
  entry.kind = LoggedRequest::Kind::kExecute;
  entry.selector = 2;
  entry.group = group;
  entry.code = code;
  entry.words = params;
  // Logged before any check, so refused executes appear in the log too.
  s.Log(std::move(entry));

  s.hasOutcome = true;
  s.outcomeGroup = group;
  s.outcomeCode = code;
  // This many status queries answer "running" before the real status is shown. The count is copied
  // here, so a later SetRunningQueries does not change this command.
  s.outcomeRunning = s.runningQueries;
  s.outcomeResults.clear();
  s.outcomeReadWords = 0;
  // An armed removal fires once, and also for a command that is refused below. It is only noted
  // here; the caller carries it out.
  if (s.removeArmed && s.removeGroup == group && s.removeCode == code) {
    s.removeArmed = false;
    *removeNow = true;
  }
  // The execute announces the parameter bytes written for it.
  if (announcedBytes != 4 * params.size()) {
    // Three written words need an announced length of 12.
    s.outcomeStatus = kStatusBadWordCount;
    return;
  }
  CommandDef def{};
  if (!FindCommand(group, code, &def)) {
    s.outcomeStatus = kStatusUnknownCommand;
    return;
  }
  // The word counts depend on the model; a negative count means that this model does not have the
  // command.
  const int w = s.Z41() ? def.w617 : def.w638;
  const int r = s.Z41() ? def.r617 : def.r638;
  if (w < 0 || r < 0) {
    s.outcomeStatus = kStatusUnknownCommand;
    return;
  }
  if (static_cast<int>(params.size()) != w) {
    s.outcomeStatus = kStatusBadWordCount;
    return;
  }
  auto key = std::make_pair(int{group}, int{code});
  // Busy is asked before the error list, so an answer used up by busy leaves the error entry for a
  // later attempt.
  if (auto it = s.busy.find(key); it != s.busy.end() && it->second.Take()) {
    s.outcomeStatus = kStatusBusy;
    return;
  }
  if (auto it = s.errors.find(key); it != s.errors.end() && it->second.Take()) {
    s.outcomeStatus = it->second.status;
    return;
  }
  std::vector<int32_t> out;
  s.outcomeStatus = def.run(s, code, params, out);
  // Any other status keeps the empty results set above, and a result read is then refused.
  if (s.outcomeStatus == kStatusDone) {
    s.outcomeResults = std::move(out);
    s.outcomeReadWords = r;
  }
}

// Handles an execute that brings data back. Refusals are recorded as the outcome for the next
// status query, while the call itself still succeeds with no data, unless the memory is mapped.
kern_return_t BodyClient::DataIn(St& s, const Request& r, void* output, size_t* outputSize,
                                 bool toMemory, bool* removeNow) {
  LoggedRequest entry;
  entry.kind = LoggedRequest::Kind::kDataRead;
  entry.selector = toMemory ? 4 : 3;
  entry.group = r.group;
  entry.code = r.code;
  entry.dataLength = r.transferLength;
  s.Log(std::move(entry));
  // Remembered before the clear, because a data command accepts no parameters and must report a
  // wrong word count if some were pending.
  const bool hadParams = !s.pendingParams.empty();
  s.pendingParams.clear();

  s.hasOutcome = true;
  s.outcomeGroup = r.group;
  s.outcomeCode = r.code;
  s.outcomeRunning = s.runningQueries;
  s.outcomeResults.clear();
  s.outcomeReadWords = 0;
  s.outcomeStatus = kStatusDone;
  if (s.removeArmed && s.removeGroup == r.group && s.removeCode == r.code) {
    s.removeArmed = false;
    *removeNow = true;
  }
  std::vector<uint8_t> data;
  auto key = std::make_pair(int{r.group}, int{r.code});
  // The data step of a memory write (group 6 code 3) comes as a read of nothing: no request
  // carries bytes to the body, so the step is accepted and drops its data.
  const bool memoryWrite = r.group == 6 && r.code == 3;
  if ((r.group != 6 || r.code != 2) && !memoryWrite) {
    s.outcomeStatus = kStatusUnknownCommand;
  } else if (hadParams || r.lengthField != 0) {
    s.outcomeStatus = kStatusBadWordCount;
  } else if (auto it = s.busy.find(key); it != s.busy.end() && it->second.Take()) {
    s.outcomeStatus = kStatusBusy;
  } else if (auto e = s.errors.find(key); e != s.errors.end() && e->second.Take()) {
    s.outcomeStatus = e->second.status;
  } else if (memoryWrite) {
    s.outcomeStatus = kStatusDone;
  } else if (!s.readArmed || static_cast<int64_t>(r.transferLength) != s.readLength ||
             s.readAddress + s.readLength > static_cast<int64_t>(s.file.size())) {
    // The read must have been armed, must ask for exactly the armed length and must end within the
    // file: address 1000 with length 500 needs a file of at least 1500 bytes.
    s.outcomeStatus = kStatusBadWordCount;
  } else {
    const auto first = s.file.begin() + s.readAddress;
    data.assign(first, first + s.readLength);
  }
  // Arming lasts for one data command, whether it succeeded or not.
  s.readArmed = false;

  if (toMemory) {
    std::memset(output, 0, std::min<size_t>(*outputSize, 12));
    *outputSize = std::min<size_t>(*outputSize, 12);
    // A client may hold a pointer into the mapped buffer, and replacing the buffer would leave
    // that pointer dangling.
    if (s.mappedOut) return kIOReturnNoResources;
    // After a refused command data is empty, so the former contents go away and MapMemory has
    // nothing to hand out.
    s.mapped = std::move(data);
    return kIOReturnSuccess;
  }
  // The reply carries at most (offered size - 8) bytes; bytes 4 to 7 say how many.
  const size_t room = *outputSize - kReplyHeader;
  const size_t n = std::min(room, data.size());
  uint8_t* reply = static_cast<uint8_t*>(output);
  std::memset(reply, 0, kReplyHeader);
  StoreHost32(reply + 4, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(reply + kReplyHeader, data.data(), n);
  *outputSize = kReplyHeader + n;
  return kIOReturnSuccess;
}

kern_return_t BodyClient::CallStructMethod(uint32_t selector, const void* input,
                                           size_t inputSize, void* output,
                                           size_t* outputSize) {
  bool removeNow = false;
  kern_return_t result = kIOReturnSuccess;
  {
    // The inner block ends the lock before the removal at the end of the method.
    St& s = *body_->state_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.removed) return kIOReturnNotAttached;
    if (s.closed) return kIOReturnNotOpen;
    Request r;
    if (!ParseRequest(input, inputSize, &r)) return kIOReturnBadArgument;
    // Comes after parsing because a fault can be limited to one sub-opcode. An injected fault
    // returns without logging or changing the outcome.
    if (TakeDriverFault(s, selector, r.sub, &result)) return result;
    if (output == nullptr || outputSize == nullptr) return kIOReturnBadArgument;

    if (selector == 2) {
      // Cleared before the checks below, so a refused request also leaves zeros in the reply.
      std::memset(output, 0, std::min<size_t>(*outputSize, 12));
      *outputSize = std::min<size_t>(*outputSize, 12);
      if (r.direction != kDirectionOut) return kIOReturnBadArgument;
      if (r.byte0 == kAllowRemovalCommand && r.sub == 0) {
        s.allowRemoval = true;
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kAllowRemoval;
        entry.selector = 2;
        s.Log(std::move(entry));
        return kIOReturnSuccess;
      }
      if (r.byte0 != kVendorCommand) return kIOReturnBadArgument;
      if (r.sub == kParamWrite) {
        // The length is given twice and both must agree, in whole words and at most 65 of them,
        // which is what the block can hold.
        if (r.group != 0 || r.code != 0 || r.transferLength != r.lengthField ||
            r.transferLength % 4 != 0 || r.transferLength / 4 > kMaxParamWords) {
          return kIOReturnBadArgument;
        }
        std::vector<int32_t> words(r.transferLength / 4);
        for (size_t i = 0; i < words.size(); ++i) words[i] = LoadBig32(r.data + 4 * i);
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kParamWrite;
        entry.selector = 2;
        entry.words = words;
        s.Log(std::move(entry));
        // Replaces words still pending from an earlier write; the two are not joined.
        s.pendingParams = std::move(words);
        return kIOReturnSuccess;
      }
      if (r.sub == kExecute) {
        // An execute carries no data itself. Its length field announces the bytes of the write
        // before it, which Execute compares.
        if (r.transferLength != 0) return kIOReturnBadArgument;
        Execute(s, r.group, r.code, r.lengthField, &removeNow);
      } else {
        return kIOReturnBadArgument;
      }
    } else if (selector == 3 || selector == 4) {
      if (r.byte0 != kVendorCommand || r.direction != kDirectionIn) return kIOReturnBadArgument;
      // Selector 3 needs room for the reply header. Selector 4 writes at most 12 bytes and never
      // more than offered, so it needs no minimum.
      const size_t minimum = selector == 3 ? kReplyHeader : 0;
      if (*outputSize < minimum) return kIOReturnBadArgument;
      if (r.sub == kExecute) {
        // A transfer to memory must ask for some bytes, while selector 3 also accepts zero, as the
        // data step of a memory write needs.
        if (selector == 4 && r.transferLength == 0) return kIOReturnBadArgument;
        result = DataIn(s, r, output, outputSize, selector == 4, &removeNow);
      } else if (selector == 4) {
        return kIOReturnBadArgument;
      } else if (r.sub == kStatusQuery) {
        if (r.transferLength != 8 || r.lengthField != 0) return kIOReturnBadArgument;
        // Before the first command there is no outcome, and the answer is "done".
        uint8_t status = kStatusDone;
        if (s.stuckRunning) {
          status = kStatusRunning;
        } else if (s.hasOutcome && s.outcomeRunning > 0) {
          // With a count of 2, two queries answer "running" and the third gives the recorded
          // status. The stuck case above does not touch this count.
          --s.outcomeRunning;
          status = kStatusRunning;
        } else if (s.hasOutcome) {
          status = s.outcomeStatus;
        }
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kStatusQuery;
        entry.selector = 3;
        entry.status = status;
        entry.group = s.outcomeGroup;
        entry.code = s.outcomeCode;
        s.Log(std::move(entry));
        uint8_t* reply = static_cast<uint8_t*>(output);
        const size_t n = std::min<size_t>(8, *outputSize - kReplyHeader);
        std::memset(reply, 0, kReplyHeader + n);
        StoreHost32(reply + 4, static_cast<uint32_t>(n));
        // The status is the last of the 8 payload bytes, 8 + 7 = 15, and is written only when the
        // whole payload fits.
        if (n == 8) reply[15] = status;
        *outputSize = kReplyHeader + n;
      } else if (r.sub == kResultRead) {
        LoggedRequest entry;
        entry.kind = LoggedRequest::Kind::kResultRead;
        entry.selector = 3;
        entry.group = s.outcomeGroup;
        entry.code = s.outcomeCode;
        entry.dataLength = r.transferLength;
        // Logged before the length check, so refused result reads are visible too.
        s.Log(std::move(entry));
        // The words read must be exactly the words the command answers.
        if (r.lengthField != r.transferLength || r.transferLength == 0 ||
            r.transferLength % 4 != 0 || !s.hasOutcome || s.outcomeStatus != kStatusDone ||
            r.transferLength != 4 * static_cast<size_t>(s.outcomeReadWords) ||
            s.outcomeResults.size() != static_cast<size_t>(s.outcomeReadWords)) {
          // A command that answers 3 words must be read with both lengths set to 12.
          return kIOReturnBadArgument;
        }
        // Dividing by 4 keeps whole words: with 18 bytes offered, 10 are left after the header, so
        // 2 words are sent and the header says 8.
        const size_t n = std::min<size_t>(r.transferLength, *outputSize - kReplyHeader) / 4;
        uint8_t* reply = static_cast<uint8_t*>(output);
        std::memset(reply, 0, kReplyHeader);
        for (size_t i = 0; i < n; ++i) StoreBig32(reply + kReplyHeader + 4 * i, s.outcomeResults[i]);
        StoreHost32(reply + 4, static_cast<uint32_t>(4 * n));
        *outputSize = kReplyHeader + 4 * n;
      } else {
        return kIOReturnBadArgument;
      }
    } else {
      return kIOReturnUnsupported;
    }
  }
  // Remove takes the same mutex, which is not recursive, so calling it inside the block above
  // would deadlock. The command that triggered the removal still returns its own result; later
  // calls find the body detached.
  if (removeNow) body_->Remove();
  return result;
}

kern_return_t BodyClient::CallScalarMethod(uint32_t selector, const uint64_t* input,
                                           uint32_t inputCount, uint64_t* output,
                                           uint32_t* outputCount) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.removed) return kIOReturnNotAttached;
  if (s.closed) return kIOReturnNotOpen;
  kern_return_t result;
  // Checked before the selector itself. The sub-opcode passed is 0, so only faults set up with
  // sub-opcode 0 fit here.
  if (TakeDriverFault(s, selector, 0, &result)) return result;
  LoggedRequest entry;
  entry.selector = selector;
  switch (selector) {
    case 1:
      entry.kind = LoggedRequest::Kind::kClose;
      // Later struct and scalar calls answer "not open" until CameraBody::Open clears the flag.
      s.closed = true;
      break;
    case 5:
      entry.kind = LoggedRequest::Kind::kClearDriverImageBuffer;
      // While the buffer is mapped its contents stay, because the client may still read through
      // the address.
      if (!s.mappedOut) s.mapped.clear();
      break;
    case 6:
      if (output == nullptr || outputCount == nullptr || *outputCount < 1) {
        return kIOReturnBadArgument;
      }
      entry.kind = LoggedRequest::Kind::kMemorySize;
      output[0] = s.driverMemorySize;
      *outputCount = 1;
      break;
    default:
      return kIOReturnUnsupported;
  }
  s.Log(std::move(entry));
  return kIOReturnSuccess;
}

// Hands out the address of the buffer filled by the last transfer through selector 4. Marking it
// as mapped keeps that buffer from being replaced or cleared until UnmapMemory.
kern_return_t BodyClient::MapMemory(uint32_t memoryType, const uint8_t** address, size_t* size) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.removed) return kIOReturnNotAttached;
  if (memoryType != kMemoryType || address == nullptr || size == nullptr) {
    return kIOReturnBadArgument;
  }
  kern_return_t result;
  // Mapping has no selector of its own in a request, so this constant lets a fault be aimed at it.
  if (TakeDriverFault(s, kMapMemorySelector, 0, &result)) return result;
  if (s.mapped.empty()) return kIOReturnNoMemory;
  s.mappedOut = true;
  *address = s.mapped.data();
  *size = s.mapped.size();
  return kIOReturnSuccess;
}

kern_return_t BodyClient::UnmapMemory(uint32_t memoryType) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  // An unmap without a mapping is an error. A successful one keeps the contents, so they can be
  // mapped again.
  if (memoryType != kMemoryType || !s.mappedOut) return kIOReturnBadArgument;
  s.mappedOut = false;
  return kIOReturnSuccess;
}

// Copies all the bytes asked for or none. copied is zeroed first, so it is also right on every
// failure.
kern_return_t BodyClient::ReadMapped(const uint8_t* address, size_t size, uint8_t* data,
                                     size_t* copied) {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (copied != nullptr) *copied = 0;
  if (!s.mappedOut || address == nullptr || data == nullptr) return KERN_INVALID_ADDRESS;
  const uint8_t* begin = s.mapped.data();
  const uint8_t* end = begin + s.mapped.size();
  if (address < begin || address > end) return KERN_INVALID_ADDRESS;
  if (s.zeroMappedCopies > 0) {
    // An injected case: the call reports success although nothing was copied, so the caller has to
    // look at copied.
    --s.zeroMappedCopies;
    return KERN_SUCCESS;
  }
  const size_t n = std::min<size_t>(size, static_cast<size_t>(end - address));
  // In a buffer of 100 bytes, a read of 20 from offset 90 finds only 10 and is refused instead of
  // cut short.
  if (n < size) return KERN_INVALID_ADDRESS;
  std::memcpy(data, address, n);
  if (copied != nullptr) *copied = n;
  return KERN_SUCCESS;
}

// Only counts the connection; the closed flag belongs to the close request, selector 1.
void BodyClient::Closed() {
  St& s = *body_->state_;
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.closedConnections;
}

// ---- CameraBody -----------------------------------------------------------------------

CameraBody::CameraBody(Model model, int32_t bodyNumber) : state_(std::make_unique<State>(model)) {
  // The number is kept both as a menu item and as a mode word; BodyNumber reads the mode word.
  state_->menuItems[state_->BodyNumberItem()] = bodyNumber;
  state_->mode[kUsbId] = bodyNumber;
}

CameraBody::~CameraBody() = default;

// The body must be owned by a shared_ptr, since Publish and Open call shared_from_this.
std::shared_ptr<CameraBody> MakeBody(Model model, int32_t bodyNumber) {
  return std::make_shared<CameraBody>(model, bodyNumber);
}

io_service_t CameraBody::Publish() {
  const io_service_t handle = iokit::PublishService(kServiceClassName, shared_from_this());
  // Locked only after publishing, so that call runs with the mutex free.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->handle = handle;
  return handle;
}

void CameraBody::Remove() {
  io_service_t handle;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The flag is tested and set under one lock, so the service is terminated at most once even
    // when two threads remove the body.
    if (state_->removed) return;
    state_->removed = true;
    handle = state_->handle;
  }
  // Runs without the lock, so a call back into the body cannot deadlock. The handle is 0 when the
  // body was never published, and then there is nothing to terminate.
  if (handle != 0) iokit::TerminateService(handle);
}

io_service_t CameraBody::ServiceHandle() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->handle;
}

kern_return_t CameraBody::Open(uint32_t type, std::shared_ptr<iokit::UserClient>* client) {
  if (client == nullptr) return kIOReturnBadArgument;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->removed) return kIOReturnNotAttached;
    // The flag belongs to the body and not to one client, so a new open also ends the "not open"
    // answers for older clients.
    state_->closed = false;
    ++state_->openCount;
  }
  *client = std::make_shared<BodyClient>(shared_from_this());
  return kIOReturnSuccess;
}

// Declares a guard that lasts to the end of the method. The mutex is not recursive, so a method
// using this must not call another one that does.
#define SIM_LOCKED std::lock_guard<std::mutex> lock(state_->mutex)

Model CameraBody::model() const { return state_->model; }
int32_t CameraBody::ModelNumber() const {
  return state_->Z41() ? kModelNumberZ41R : kModelNumberZ63R;
}
int32_t CameraBody::BodyNumber() const {
  SIM_LOCKED;
  return state_->mode[kUsbId];
}
uint32_t CameraBody::ImageBufferFlags() const {
  SIM_LOCKED;
  return state_->ImageFlags();
}
uint32_t CameraBody::EffectiveImageBuffers() const {
  SIM_LOCKED;
  return state_->effective;
}
std::vector<int32_t> CameraBody::InternalInformation() const {
  SIM_LOCKED;
  return state_->Internal();
}
// Treats the state's word groups as one long list and changes the word at index. After the camera
// status words come the image-buffer flags, which are refused, the effective buffers, and then
// mode, ae, the two AF words, battery, lens and flash. An index past the end gives false.
bool CameraBody::SetInternalInformationWord(int index, int32_t value) {
  SIM_LOCKED;
  State& st = *state_;
  if (index < 0) return false;
  size_t i = static_cast<size_t>(index);
  // Returns the word when i falls inside this group; otherwise it takes the group's size off i and
  // returns null. The groups must therefore be tried in order and once each.
  auto in = [&i](auto& words) -> int32_t* {
    if (i < words.size()) return &words[i];
    i -= words.size();
    return nullptr;
  };
  int32_t* word = nullptr;
  if ((word = in(st.cameraStatus)) != nullptr) {
    *word = value;
    return true;
  }
  if (i == 0) return false;  // the image-buffer flags follow the shots
  if (i == 1) {
    st.effective = static_cast<uint32_t>(value);
    return true;
  }
  i -= 2;
  // The two AF values are separate fields, so they are copied into an array for the lookup and
  // written back after a change.
  std::array<int32_t, 2> af{st.afCalcSelArea, st.afFocusArea};
  if ((word = in(st.mode)) != nullptr || (word = in(st.ae)) != nullptr) {
    *word = value;
    return true;
  }
  if ((word = in(af)) != nullptr) {
    *word = value;
    st.afCalcSelArea = af[0];
    st.afFocusArea = af[1];
    return true;
  }
  if ((word = in(st.battery)) != nullptr || (word = in(st.lens)) != nullptr ||
      (word = in(st.flash)) != nullptr) {
    *word = value;
    return true;
  }
  return false;
}
void CameraBody::TurnModeDial(DialPosition position) {
  SIM_LOCKED;
  camerasim::TurnModeDial(*state_, position);
}
DialPosition CameraBody::ModeDial() const {
  SIM_LOCKED;
  return state_->dial;
}
int32_t CameraBody::SelfTimerLight() const {
  SIM_LOCKED;
  return state_->selfTimerLight;
}
std::vector<ShotInfo> CameraBody::Shots() const {
  SIM_LOCKED;
  std::vector<ShotInfo> shots;
  // Slots not in use are skipped, so a position in the result need not be the slot number.
  for (const Shot& s : state_->shots) {
    if (s.used) shots.push_back(s.info);
  }
  return shots;
}
bool CameraBody::AddShot() {
  SIM_LOCKED;
  return state_->StoreShot();
}
void CameraBody::SetBufferCapacity(int count) {
  SIM_LOCKED;
  count = std::clamp(count, 0, 32);
  // Sets the lowest count bits: 3 gives binary 111, which is 7. The value 32 is handled apart
  // because shifting a 32-bit number by 32 is undefined.
  state_->effective = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
}
void CameraBody::SetTransferBlockSize(uint32_t bytes) {
  SIM_LOCKED;
  // A block size of zero is raised to one.
  state_->blockSize = std::max<uint32_t>(bytes, 1);
}
void CameraBody::SetDriverMemorySize(uint32_t bytes) {
  SIM_LOCKED;
  state_->driverMemorySize = bytes;
}
void CameraBody::SetRunningQueries(int count) {
  SIM_LOCKED;
  state_->runningQueries = std::max(count, 0);
}
void CameraBody::SetBurstLength(int count) {
  SIM_LOCKED;
  state_->burstLength = std::max(count, 1);
}
void CameraBody::SetMwbGrid(int32_t cellsAcross, int32_t cellsDown, int32_t areaWidth, int32_t areaHeight) {
  SIM_LOCKED;
  state_->mwbGrid[0] = cellsAcross;
  state_->mwbGrid[1] = cellsDown;
  state_->mwbGrid[2] = areaWidth;
  state_->mwbGrid[3] = areaHeight;
}
void CameraBody::SetMwbFailure(bool fails) {
  SIM_LOCKED;
  state_->mwbFails = fails;
}
void CameraBody::SetRawFileBytes(std::vector<uint8_t> bytes) {
  SIM_LOCKED;
  state_->rawFile = std::move(bytes);
}
// Reads the file before any lock is taken. An unreadable or empty file returns false and keeps the
// bytes set before.
bool CameraBody::SetRawFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.empty()) return false;
  SetRawFileBytes(std::move(bytes));
  return true;
}
std::vector<uint8_t> CameraBody::FileBytes(int slot, int32_t requestFormat,
                                           int32_t requestSize) const {
  SIM_LOCKED;
  return state_->Bytes(slot, requestFormat, requestSize);
}
std::vector<std::vector<uint8_t>> CameraBody::RequestedFiles() const {
  SIM_LOCKED;
  return {state_->requestedFiles.begin(), state_->requestedFiles.end()};
}
int32_t CameraBody::MenuItem(int32_t item) const {
  SIM_LOCKED;
  auto it = state_->menuItems.find(item);
  // An item that is not present reads as 0, the same as an item stored with 0.
  return it == state_->menuItems.end() ? 0 : it->second;
}
bool CameraBody::Connected() const {
  SIM_LOCKED;
  return state_->connected;
}
bool CameraBody::RemovalAllowed() const {
  SIM_LOCKED;
  return state_->allowRemoval;
}
bool CameraBody::Closed() const {
  SIM_LOCKED;
  return state_->closed;
}
int CameraBody::OpenCount() const {
  SIM_LOCKED;
  return state_->openCount;
}
int CameraBody::ClosedConnections() const {
  SIM_LOCKED;
  return state_->closedConnections;
}
void CameraBody::SetBusyAnswers(uint8_t group, uint8_t code, int count) {
  SIM_LOCKED;
  // A second call for the same command replaces its entry.
  state_->busy[{group, code}] = Fault{count, kStatusBusy};
}
void CameraBody::SetStuckRunning(bool stuck) {
  SIM_LOCKED;
  state_->stuckRunning = stuck;
}
void CameraBody::SetErrorStatus(uint8_t group, uint8_t code, uint8_t status, int count) {
  SIM_LOCKED;
  state_->errors[{group, code}] = Fault{count, status};
}
void CameraBody::FailDriverCall(uint32_t selector, uint8_t subOpcode, kern_return_t result,
                                int count) {
  SIM_LOCKED;
  // Faults add up instead of replacing each other; TakeDriverFault uses the earliest one that fits
  // and is not used up.
  state_->driverFaults.push_back({selector, subOpcode, result, count});
}
void CameraBody::FailFileInfo(int count, int after) {
  SIM_LOCKED;
  // This is the same entry that SetErrorStatus uses for group 4 code 0, so the later of the two
  // calls wins.
  state_->errors[{4, 0}] = Fault{count, kStatusNoImage, after};
}
void CameraBody::SetCameraStatusWord(int index, int32_t value) {
  SIM_LOCKED;
  // An index out of range is ignored without any report.
  if (index >= 0 && index < static_cast<int>(state_->cameraStatus.size())) {
    state_->cameraStatus[static_cast<size_t>(index)] = value;
  }
}
void CameraBody::SetTransferStalled(bool stalled) {
  SIM_LOCKED;
  state_->transferStalled = stalled;
}
void CameraBody::SetZeroMappedCopies(int count) {
  SIM_LOCKED;
  state_->zeroMappedCopies = count;
}
void CameraBody::RemoveDuringCommand(uint8_t group, uint8_t code) {
  SIM_LOCKED;
  // One removal can be armed at a time; a new call replaces the former command.
  state_->removeArmed = true;
  state_->removeGroup = group;
  state_->removeCode = code;
}
std::vector<LoggedRequest> CameraBody::Log() const {
  SIM_LOCKED;
  return state_->log;
}
void CameraBody::ClearLog() {
  SIM_LOCKED;
  state_->log.clear();
}
// Picks both ways a command can start, the plain execute and the data read, in the order they were
// logged. Refused commands that reached the log are included.
std::vector<LoggedRequest> CameraBody::Executes() const {
  SIM_LOCKED;
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : state_->log) {
    if (e.kind == LoggedRequest::Kind::kExecute || e.kind == LoggedRequest::Kind::kDataRead) {
      out.push_back(e);
    }
  }
  return out;
}

#undef SIM_LOCKED

// Builds a block that ParseRequest accepts. Bytes not set here stay zero, and bytes 6 to 9 have
// to.
std::vector<uint8_t> MakeRequest(uint8_t byte0, uint8_t subOpcode, uint8_t group, uint8_t code,
                                 uint16_t lengthField, uint32_t direction,
                                 uint32_t transferLength, const std::vector<int32_t>& words) {
  std::vector<uint8_t> block(kRequestSize, 0);
  block[0] = byte0;
  block[1] = subOpcode;
  block[2] = group;
  block[3] = code;
  block[4] = static_cast<uint8_t>(lengthField & 0xFF);
  block[5] = static_cast<uint8_t>(lengthField >> 8);
  StoreHost32(block.data() + 12, direction);
  StoreHost32(block.data() + 16, kTimeout);
  StoreHost32(block.data() + 20, transferLength);
  // Words beyond the 65th are dropped, since the 65th ends exactly at the end of the block. The
  // length arguments are not adjusted to match, so the caller must pass values that fit.
  for (size_t i = 0; i < words.size() && i < kMaxParamWords; ++i) {
    StoreBig32(block.data() + 24 + 4 * i, words[i]);
  }
  return block;
}

}  // namespace camerasim
