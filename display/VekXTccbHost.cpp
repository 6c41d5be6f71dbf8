/*
 * Sets up, tunes and shuts down the process-wide pool of tiled image buffers. Init and Init2
 * differ in how they size the pool, then share StartSection, which adds the default section, the
 * display and the growth hook. From then on SetPolicy and a full pool both get their answer from
 * DecideNow, which measures the pool and the machine and lets DecideRealMem apply the rules, while
 * OnIdle writes dirty pages or reads pages back. All state is static, so definition order matters:
 * g_ProgramHost comes last and is destroyed first, ending the host while the manager, display and
 * pool memory still exist. The tablet functions use none of the buffer state.
 */
#include "VekXTccbHost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "VekFHost.h"
#include "VekFTccb.h"
#include "VekYBase.h"

namespace {

constexpr int32_t kTwoMiB = 2097152;
constexpr int64_t kFortyMiB = 41943040;
constexpr uint64_t kTwoGiB = 2147483648ull;

VekXTccbHost::MemoryQuery g_HostPhysical = nullptr;
VekXTccbHost::MemoryQuery g_HostAvailable = nullptr;

// The range tests come before the cast because converting a double that does not fit int32_t is
// undefined behaviour. 3000000000.0 gives INT32_MAX.
int32_t SaturateHostBytes(double v) {
  if (v < -2147483648.0) return INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int32_t ClampHostBytes(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The filter host's runner while the host runs: one tiled-image runner with gamma 1.8 and
// white 255 for all three channels, both ways. Made before the program's host object, it goes
// after it.
class VekXHostFilterRunner final : public VekFHostRunner {
 public:
  // Passes every argument unchanged to m_FTccb, whose constructor values fix the gamma and white
  // of every run made through this runner.
  int16_t ExecFilter(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect, void* context,
                     VekFHostProgressFunc progress, int32_t alphaMode, VekZTccb* mask, uint8_t widen,
                     VekZTccb* secondMask) override {
    return m_FTccb.ExecFilter(image, filter, param, rect, context, progress, alphaMode, mask, widen, secondMask);
  }

 private:
  VekFTccb m_FTccb{1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255};
};
VekXHostFilterRunner g_HostFilterRunner;

// Clears the filter host's runner only while it is still this one, so a runner that other code has
// installed since stays in place. Calling it twice, or before any runner was set, does no harm.
void RemoveHostFilterRunner() {
  if (VekFHost::GetRunner() == &g_HostFilterRunner) VekFHost::SetRunner(nullptr);
}

// Idle written-page time of the last flush that wrote something (milliseconds).
int64_t g_IdleWrittenTime = 0;

// The memory of the resident pool: it grows and shrinks in place, so the pool can follow
// the work while pages are locked. Made before the manager, it goes after it.
VekYMemAllocInPlace g_HostPoolMemory;

}  // namespace

uint8_t VekXTccbHost::m_Init = 0;
VekYTccbManager VekXTccbHost::m_TccbMan;
VekYTccbSection* VekXTccbHost::m_pTccbSectionDefault = nullptr;
char VekXTccbHost::m_SectionName[512] = {};
VekXTccbDisp VekXTccbHost::m_TccbDisp;
// Keeps the address of m_TccbDisp, which is defined just above and so is constructed before this
// object and destroyed after it.
VekXLayerDisp VekXTccbHost::m_LayerDisp(&VekXTccbHost::m_TccbDisp);
int32_t VekXTccbHost::m_UsableBytes = 0;
int32_t VekXTccbHost::m_RequestBytes = 0;
VekXTccbHost::POLICY_DISKACCESS VekXTccbHost::m_PolicyDsk = VekXTccbHost::POLICY_DISK_0;
VekXTccbHost::POLICY_REALMEM VekXTccbHost::m_PolicyMem = VekXTccbHost::POLICY_MEM_0;
int32_t VekXTccbHost::m_DiskWriteSpeed = 0;
void* VekXTccbHost::m_pImageFileIORead = nullptr;
void* VekXTccbHost::m_pImageFileIOWrite = nullptr;
VekXWinTab VekXTccbHost::m_WinTab;
VekZSmooth VekXTccbHost::m_WinTabSmooth;
int32_t VekXTccbHost::m_Pressure = 0;
int32_t VekXTccbHost::m_Altitude = 0;
int32_t VekXTccbHost::m_Azimuth = 0;
// -1 means that no sample has been read yet; GetTabletPressure reuses an old sample only when this
// is 0 or more.
int32_t VekXTccbHost::m_PressureTime = -1;

namespace {
// The one host object that lives for the whole program (after the statics it ends): ends
// the host at exit.
VekXTccbHost g_ProgramHost;
}  // namespace

// Leaves m_bOpen at 0, so WinTabOpen reports -1 and GetTabletPressure keeps taking its closed
// branch.
bool VekXWinTab::Tablet_Open(CWnd*) { return false; }
void VekXWinTab::Tablet_Close() { m_bOpen = 0; }
bool VekXWinTab::Tablet_GetPrs(int32_t*, int32_t*, int32_t*) { return false; }

// The object has no state of its own and resets the shared statics. Construct one only while the
// host is not running: clearing m_Init makes a later End return at once, with the section pointer
// already gone.
VekXTccbHost::VekXTccbHost() {
  m_Init = 0;
  m_pTccbSectionDefault = nullptr;
  m_pImageFileIORead = nullptr;
  m_pImageFileIOWrite = nullptr;
}

// Does nothing more when End was already called, since End checks m_Init.
VekXTccbHost::~VekXTccbHost() { End(); }

void VekXTccbHost::SetMemoryQueries(MemoryQuery physical, MemoryQuery available) {
  g_HostPhysical = physical;
  g_HostAvailable = available;
}

int64_t VekXTccbHost::Physical() { return g_HostPhysical ? g_HostPhysical() : VekYMem::GetPhysicalMemoryBytes(); }
int64_t VekXTccbHost::Available() {
  return g_HostAvailable ? g_HostAvailable() : VekYMem::GetAvailablePhysicalMemoryBytes();
}

// Sets the ceiling (m_UsableBytes), then the wish (m_RequestBytes), then the starting pool. The
// ceiling is physical memory less a fixed reserve, cut to three quarters above 40 MiB, or simply
// the available memory if that is larger. With 1 GiB installed and 512 MiB available on NT: 1024 -
// 32 = 992 MiB, and three quarters of that is 744 MiB.
int16_t VekXTccbHost::Init(int32_t requestBytes, uint64_t initialFileBytes, const VekZFileSpecify& folder,
                           uint8_t dispExtended, uint8_t, int32_t, int32_t pageBytes, int64_t) {
  const int64_t available = Available();
  int64_t usable = Physical() - (VekYBase::IsWindowsNT() ? 33554432 : 20971520);
  if (usable < available) {
    m_UsableBytes = ClampHostBytes(available);
  } else if (usable > kFortyMiB) {
    m_UsableBytes = SaturateHostBytes(static_cast<double>(usable) * 3.0 * 0.25);
  } else {
    m_UsableBytes = ClampHostBytes(usable);
  }
  // A request under 2 MiB is raised to 2 MiB; a larger one is held to the ceiling.
  m_RequestBytes = requestBytes <= kTwoMiB - 1 ? kTwoMiB : std::min(requestBytes, m_UsableBytes);
  m_PolicyDsk = POLICY_DISK_1;
  m_PolicyMem = POLICY_MEM_1;
  // The pool starts no larger than the memory available now, but not under 2 MiB. If that is less
  // than the request, DecideRealMem sees capacity below requested and grows the pool later.
  int64_t resident = std::min<int64_t>(m_RequestBytes, available);
  if (resident <= kTwoMiB) resident = kTwoMiB;
  const int16_t status = m_TccbMan.Init(static_cast<int32_t>(resident), &g_HostPoolMemory, 0, pageBytes);
  if (status != 0) {
    Undo();
    return status;
  }
  return StartSection(initialFileBytes, kTwoGiB, folder, dispExtended);
}

// Does not measure the machine to size the pool: residentBytes serves as both request and ceiling.
// Only the pool itself is raised to at least 2 MiB; the two stored figures keep the value as
// given.
int16_t VekXTccbHost::Init2(int32_t residentBytes, uint64_t maxFileBytes, const VekZFileSpecify& folder,
                            uint8_t dispExtended) {
  m_UsableBytes = residentBytes;
  m_RequestBytes = residentBytes;
  m_PolicyDsk = POLICY_DISK_1;
  m_PolicyMem = POLICY_MEM_1;
  const int16_t status =
      m_TccbMan.Init(residentBytes <= kTwoMiB ? kTwoMiB : residentBytes, &g_HostPoolMemory, 0, 4096);
  if (status != 0) {
    Undo();
    return status;
  }
  return StartSection(4194304, maxFileBytes, folder, dispExtended);
}

// Expects the manager to be initialised already. Each failure goes through Undo before its status
// is returned, so the caller has nothing to clean up.
int16_t VekXTccbHost::StartSection(uint64_t initialBytes, uint64_t maxBytes, const VekZFileSpecify& folder,
                                   uint8_t dispExtended) {
  std::snprintf(m_SectionName, sizeof m_SectionName, "%s%04d", "DefaultTCCBSection", 0);
  m_pTccbSectionDefault =
      static_cast<VekYTccbSection*>(m_TccbMan.Create(initialBytes, m_SectionName, folder, nullptr, maxBytes));
  if (!m_pTccbSectionDefault) {
    Undo();
    return -26001;
  }
  // A throwaway buffer that only serves as the model for the display's Init; it is disposed of
  // whether or not that succeeds. The preset status makes a failed creation leave by the same
  // error path.
  VekZTccb* model = m_pTccbSectionDefault->CreateTccb(4, nullptr, 0, -1, 0, nullptr);
  int16_t status = -26001;
  if (model) {
    status = m_TccbDisp.Init(nullptr, model, 0, 128, 128, dispExtended);
    m_pTccbSectionDefault->DisposeTccb(model);
  }
  if (status != 0) {
    Undo();
    return status;
  }
  // Set only when no later step can fail, because End and OnIdle take it to mean that the section
  // and display exist.
  m_Init = 1;
  VekFHost::SetRunner(&g_HostFilterRunner);
  VekZMemVirtualManager& vm = m_TccbMan.m_VirtualManager;
  // The pool may grow to the usable size, unless memory is short now.
  const int64_t page = std::max<uint32_t>(vm.GetPageSize(), 1);
  // When memory is short the limit is the present frame count, so the pool stays at its size;
  // otherwise it is the ceiling in frames, 744 MiB being 190464 frames of 4096 bytes.
  vm.SetFrameLimit(Available() / page < LowPages(Physical() / page) ? vm.GetFrameCount() : UsableFrames(vm));
  vm.SetGrowthFunc(&GrowRealMem);
  // Saved images made by a compressor are read back through the image-file reader hook.
  int16_t (*decompress)(VekZTccb*, const void*, int32_t, int32_t, int32_t, uint8_t) = &VekXTccbHost::ReadImageFile;
  // The type of the pointer above selects the in-memory overload among the three ReadImageFile
  // functions.
  m_pTccbSectionDefault->SetCompressor(decompress, nullptr);
  return 0;
}

// Unlike End it does not test m_Init, because it runs after failures that come before m_Init is
// set, and so it must cope with a missing section. Buffers go before their section, and the
// section before the manager.
void VekXTccbHost::Undo() {
  m_Init = 0;
  RemoveHostFilterRunner();
  if (m_LayerDisp.m_pBackTccb) {
    VekZTccb* t = m_LayerDisp.m_pBackTccb;
    m_LayerDisp.m_pBackTccb = nullptr;
    t->m_pSection->DisposeTccb(t);
  }
  m_TccbDisp.End();
  if (m_pTccbSectionDefault) m_TccbMan.Dispose(m_pTccbSectionDefault);
  m_pTccbSectionDefault = nullptr;
  m_TccbMan.End();
}

// A second call returns 0 without touching anything, as m_Init is cleared first. The order runs
// from users to owners: filter runner, back buffer, display, section, manager.
int16_t VekXTccbHost::End() {
  if (!m_Init) return 0;
  m_Init = 0;
  RemoveHostFilterRunner();
  if (m_LayerDisp.m_pBackTccb) {
    VekZTccb* t = m_LayerDisp.m_pBackTccb;
    // The section pointer is read under the buffer's lock, which is released before the section
    // disposes of the buffer that contains it.
    t->GetLock().Lock();
    VekZTccbSection* s = t->m_pSection;
    t->GetLock().Unlock();
    m_LayerDisp.m_pBackTccb = nullptr;
    s->DisposeTccb(t);
  }
  m_TccbDisp.End();
  // Removed before the section goes, since GrowRealMem reaches the section's store through
  // DecideNow.
  m_TccbMan.m_VirtualManager.SetGrowthFunc(nullptr);
  m_TccbMan.Dispose(m_pTccbSectionDefault);
  m_pTccbSectionDefault = nullptr;
  return m_TccbMan.End();
}

// A requestBytes of 0 or less keeps the earlier request. The new policy takes effect on the pool
// at once, but on disk writing only at the next OnIdle.
int16_t VekXTccbHost::SetPolicy(POLICY_DISKACCESS disk, POLICY_REALMEM mem, int32_t requestBytes) {
  m_PolicyDsk = disk;
  m_PolicyMem = mem;
  if (requestBytes > 0) m_RequestBytes = requestBytes <= kTwoMiB - 1 ? kTwoMiB : std::min(requestBytes, m_UsableBytes);
  ControlRealMem();
  return 0;
}

// Turns every figure into whole pages, rounding down, for DecideRealMem. Without an initialised
// manager, a section and its store it returns the default decision, kNothing, so callers may act
// on any other result without checking those again.
VekXTccbHost::RealMemDecision VekXTccbHost::DecideNow() {
  VekZMemVirtualManager& vm = m_TccbMan.m_VirtualManager;
  if (!vm.IsInitialized() || !m_pTccbSectionDefault || !m_pTccbSectionDefault->GetStore()) return {};
  const int64_t page = vm.GetPageSize();
  if (page <= 0) return {};
  const int64_t capacity = vm.GetFrameCount();
  const int64_t inUse = vm.GetFramesInUse();
  const int64_t storePages = m_pTccbSectionDefault->GetStore()->GetAllocatedCount();
  const int64_t requested = m_RequestBytes / page;
  const int64_t physical = Physical() / page;
  const int64_t available = Available() / page;
  return DecideRealMem(m_PolicyMem, capacity, inUse, storePages, requested, physical, available, m_UsableBytes / page);
}

void VekXTccbHost::ControlRealMem() {
  const RealMemDecision d = DecideNow();
  if (d.action == RealMemDecision::kResize)
    m_TccbMan.m_VirtualManager.ModifyRealMem(static_cast<uint32_t>(d.target));
  else if (d.action == RealMemDecision::kDispose)
    m_pTccbSectionDefault->RequestDisposeTccb();
}

// One 32nd of the installed pages, at most 512. The cap applies from 16384 pages up, so with
// 4096-byte pages a machine of 64 MiB or more counts as short below 2 MiB.
int64_t VekXTccbHost::LowPages(int64_t physicalPages) { return std::min<int64_t>(physicalPages / 32, 512); }

// A negative usable size counts as 0, and a page size of 0 as 1 to avoid dividing by zero.
uint32_t VekXTccbHost::UsableFrames(const VekZMemVirtualManager& vm) {
  return static_cast<uint32_t>(std::max<int32_t>(m_UsableBytes, 0) / std::max<uint32_t>(vm.GetPageSize(), 1));
}

uint32_t VekXTccbHost::GrowRealMem(VekZMemVirtualManager* vm) {
  // The pool is full: it grows by the rules of ControlRealMem, while the memory is there
  // and up to the usable size. Only growth happens here (under the manager's lock, with a
  // store's lock held): shrinking and disposing of buffers are left to ControlRealMem.
  const RealMemDecision d = DecideNow();
  const uint32_t frames = vm->GetFrameCount();
  // kResize can also mean shrinking, so the target is compared with the present size. A shrink, a
  // disposal or no action all end below, with the limit set to the present size.
  if (d.action == RealMemDecision::kResize && d.target > frames) {
    vm->SetFrameLimit(UsableFrames(*vm));
    return static_cast<uint32_t>(d.target);
  }
  // No room to grow now: the pool is as large as it gets, until memory frees up.
  vm->SetFrameLimit(frames);
  return frames;
}

// Pure arithmetic on page counts, so it can be tested without a pool. It first works out the
// wanted growth, then lets available memory decide whether to grow, shrink, dispose or do nothing.
VekXTccbHost::RealMemDecision VekXTccbHost::DecideRealMem(POLICY_REALMEM policy, int64_t capacity, int64_t inUse,
                                                          int64_t storePages, int64_t requested, int64_t physical,
                                                          int64_t available, int64_t usablePages) {
  RealMemDecision d;
  const int64_t low = LowPages(physical);
  const int64_t reserve = std::min<int64_t>(physical / 24, 768);
  int64_t growth = 0;
  if (policy != POLICY_MEM_0) {
    // Takes all available pages but the reserve, and only while more than a quarter of physical
    // memory is available.
    if (policy == POLICY_MEM_2 && available > physical / 4 && available - reserve > 0) growth = available - reserve;
    // Keeps at least 128 frames more than the store's pages and refills to 256 more. With capacity
    // 512 and 1000 store pages, growth is 1000 - 512 + 256 = 744, giving a target of 1256.
    if (capacity < storePages + 128) growth = std::max(growth, storePages - capacity + 256);
  }
  if (capacity < requested) growth = std::max(growth, requested - capacity);
  if (available < low) {
    if (growth > 0) {
      // Memory is short yet the pool wants to grow: buffers are given up only when every frame is
      // in use, otherwise nothing happens.
      if (inUse == capacity) d.action = RealMemDecision::kDispose;
    } else {
      // Gives back enough to restore the reserve, but never goes below the request. With capacity
      // 2000, available 300, reserve 768 and requested 512, the target is 2000 + 300 - 768 = 1532.
      const int64_t target = std::max(capacity + available - reserve, requested);
      if (target < capacity && target >= 0) d.action = RealMemDecision::kResize, d.target = target;
    }
  } else if (growth > 0) {
    const int64_t target = std::min(capacity + growth, usablePages);
    // The ceiling may lie at or under the present capacity; the pool is then left alone and not
    // shrunk.
    if (target > capacity) d.action = RealMemDecision::kResize, d.target = target;
  }
  return d;
}

// Picks a speed limit, a time budget and a page preference from the disk policy and the share of
// dirty pages, then does one round of writing or reading. Variables left at -1 mean no change, or
// for budget no flush.
int16_t VekXTccbHost::OnIdle(int32_t) {
  if (!m_Init || !m_pTccbSectionDefault) return 0;
  VekYTccbSection* section = m_pTccbSectionDefault;
  VekZMemVirtualManager& vm = m_TccbMan.m_VirtualManager;
  const int64_t now = VekYTccbNow();
  const int64_t capacity = vm.GetFrameCount();
  const int64_t dirty = section->GetStore() ? section->GetStore()->GetDirtyCount() : 0;
  const int64_t elapsed = now - g_IdleWrittenTime;
  // Both tests are strict and use whole numbers: with 512 frames, high starts at 410 dirty pages
  // and half at 257.
  const bool high = dirty > capacity * 80 / 100, half = dirty > capacity / 2;
  int32_t cap = -1, budget = -1;
  int32_t cleanFirst = -1;  // -1 unchanged
  bool readBack = false;
  switch (m_PolicyDsk) {
    case POLICY_DISK_0:
      cleanFirst = 0;
      if (high) cap = 1024, budget = 100;
      break;
    case POLICY_DISK_1:
      cleanFirst = 0;
      if (high) cap = 1024, budget = 100;
      else if (half) cap = 256, budget = 50;
      break;
    // The only policy that also works below half: it writes any dirty pages with a small budget,
    // and reads pages back once none are dirty.
    case POLICY_DISK_2:
      if (high) cap = 2560, budget = 100, cleanFirst = 0;
      else if (half) cap = 2560, budget = 50, cleanFirst = 0;
      else if (dirty > 0) cap = 1280, budget = 20, cleanFirst = 1;
      else budget = 50, cleanFirst = 1, readBack = true;
      break;
    default:
      break;
  }
  if (cleanFirst >= 0) vm.SetCleanFirst(static_cast<uint8_t>(cleanFirst));
  if (cap > 0) section->m_SpeedLimit = cap;
  if (readBack) {
    section->SwapInBlock(-1, 50);
    m_DiskWriteSpeed = 0;
    return 1;
  }
  if (budget < 0) {
    m_DiskWriteSpeed = 0;
    return 1;
  }
  const int32_t written = section->FlushDirtyBlock(-1, budget);
  if (written <= 0) {
    m_DiskWriteSpeed = 0;
    return 1;
  }
  // Bytes per second since the last flush that wrote: 100 pages of 4096 bytes over 200 ms give
  // 2048000. The 64-bit product avoids overflow before the clamp. If elapsed is not positive the
  // old speed stays.
  if (elapsed > 0) m_DiskWriteSpeed = ClampHostBytes(int64_t(written) * int64_t(vm.GetPageSize()) * 1000 / elapsed);
  g_IdleWrittenTime = VekYTccbNow();
  return 1;
}

// The handler is stored only in the default section's store. Call this after Init: without a
// section the handler is dropped, though 0 is still returned, and a section made later needs it
// set again.
int16_t VekXTccbHost::SetErrFuncCannotExpandVMFile(int16_t (*handler)()) {
  if (m_pTccbSectionDefault && m_pTccbSectionDefault->GetStore())
    m_pTccbSectionDefault->GetStore()->SetErrFuncCannotExpand(handler);
  return 0;
}

int16_t VekXTccbHost::WinTabOpen(CWnd* window) {
  if (m_WinTab.m_bOpen) return -1;
  return m_WinTab.Tablet_Open(window) ? 0 : -1;
}

int16_t VekXTccbHost::WinTabClose() {
  if (m_WinTab.m_bOpen) m_WinTab.Tablet_Close();
  return 0;
}

// On -1 only pressure is written, as 0; altitude and azimuth keep the caller's values. Any of the
// pointers may be null.
int16_t VekXTccbHost::GetTabletPressure(int32_t* pressure, int32_t* altitude, int32_t* azimuth) {
  if (!m_WinTab.m_bOpen) {
    if (pressure) *pressure = 0;
    m_Pressure = m_Altitude = m_Azimuth = 0;
    return -1;
  }
  const int32_t now = static_cast<int32_t>(VekYTccbNow());
  int32_t p = 0, al = 0, az = 0;
  if (m_WinTab.Tablet_GetPrs(&p, &al, &az)) {
    m_PressureTime = now;
  } else if (m_PressureTime >= 0 && now - m_PressureTime <= 1000) {
    p = m_Pressure, al = m_Altitude, az = m_Azimuth;
  } else {
    if (pressure) *pressure = 0;
    m_Pressure = m_Altitude = m_Azimuth = 0;
    return -1;
  }
  // The smoother works on a pair, so the pressure goes in as both values and only the first result
  // is used. Its last argument is true when the previously stored pressure was 0.
  int32_t sx = p, sy = p;
  m_WinTabSmooth.Smoothing(&sx, &sy, static_cast<uint32_t>(now), m_Pressure == 0);
  m_WinTabSmooth.Progress();
  if (pressure) *pressure = sx;
  if (altitude) *altitude = al;
  if (azimuth) *azimuth = az;
  // Stores the raw pressure, not the smoothed one, so a repeated sample is not smoothed twice.
  m_Pressure = p, m_Altitude = al, m_Azimuth = az;
  return 0;
}
