/*
 * Keeps one process-wide hook and its user pointer, replaced and read together under one lock.
 */
#include "VekEVelmorParamHook.h"

#include <mutex>

namespace {

std::mutex g_HookLock;
VekEVelmorParamHook g_Hook = nullptr;  // guarded by g_HookLock
void* g_HookUser = nullptr;            // guarded by g_HookLock

}  // namespace

void VekEVelmorSetParamHook(VekEVelmorParamHook hook, void* user) {
  const std::lock_guard<std::mutex> lock(g_HookLock);
  g_Hook = hook;
  g_HookUser = user;
}

int16_t VekEVelmorApplyParamHook(VekBRawReadParam* param) {
  VekEVelmorParamHook hook;
  void* user;
  {
    // The lock ends before the call, so a hook may itself call VekEVelmorSetParamHook without
    // deadlocking.
    const std::lock_guard<std::mutex> lock(g_HookLock);
    hook = g_Hook;
    user = g_HookUser;
  }
  return hook != nullptr && param != nullptr ? hook(param, user) : 0;
}
