/*
 * Implements message broadcasting, the command chain and the table of class creators. Broadcasters
 * and listeners each list the other, so whichever dies first removes itself from the survivors.
 * Keys and commands climb from a commander through its super commanders until one handles them,
 * while one static pointer names the keyboard target.
 */
#include "Commanders.h"

#include <algorithm>
#include <map>

namespace {

template <class T>
void CommandersErase(std::vector<T*>& list, const T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

std::map<ClassIDT, URegistrar::ClassCreatorFunc>& ClassTable() {
  // Built on first use, so registrations made during static initialization find the table ready.
  static std::map<ClassIDT, URegistrar::ClassCreatorFunc> table;
  return table;
}

}  // namespace

LBroadcaster::~LBroadcaster() {
  for (LListener* l : m_listeners) CommandersErase(l->m_broadcasters, this);
}

void LBroadcaster::AddListener(LListener* listener) {
  if (!listener || HasListener(listener)) return;
  m_listeners.push_back(listener);
  // Both lists change together; the destructors rely on this to find every partner.
  listener->m_broadcasters.push_back(this);
}

void LBroadcaster::RemoveListener(LListener* listener) {
  if (!listener) return;
  CommandersErase(m_listeners, listener);
  CommandersErase(listener->m_broadcasters, this);
}

bool LBroadcaster::HasListener(const LListener* listener) const {
  return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
}

void LBroadcaster::BroadcastMessage(MessageT message, void* param) {
  if (!m_broadcasting) return;
  // A listener may remove itself (or others) while it listens: each is looked up again.
  const std::vector<LListener*> listeners = m_listeners;
  for (LListener* l : listeners) {
    // Membership is tested first, because a listener removed during the broadcast may already be
    // deleted and must not be called.
    if (HasListener(l) && l->IsListening()) l->ListenToMessage(message, param);
  }
}

LListener::~LListener() {
  for (LBroadcaster* b : m_broadcasters) CommandersErase(b->m_listeners, this);
}

LCommander* LCommander::s_target = nullptr;

LCommander::LCommander(LCommander* superCommander) : m_super(superCommander) {}

LCommander::~LCommander() {
  // A target that goes away leaves no target behind (its own DontBeTarget cannot run now).
  if (s_target == this) s_target = nullptr;
}

bool LCommander::SwitchTarget(LCommander* target) {
  if (s_target == target) return true;
  LCommander* old = s_target;
  s_target = target;
  // The target is already changed when the hooks run, so the old commander sees IsTarget() as
  // false in DontBeTarget.
  if (old) old->DontBeTarget();
  if (target) target->BeTarget();
  return true;
}

bool LCommander::HandleKeyPress(const EventRecord& event) { return m_super ? m_super->HandleKeyPress(event) : false; }

bool LCommander::ObeyCommand(CommandT command, void* param) {
  return m_super ? m_super->ObeyCommand(command, param) : false;
}

bool LCommander::IsOnDuty() const {
  // Walks upward from the target, so the chain must end in null; without a target nobody is on
  // duty.
  for (const LCommander* c = s_target; c; c = c->m_super) {
    if (c == this) return true;
  }
  return false;
}

void URegistrar::RegisterClass(ClassIDT id, ClassCreatorFunc creator) { ClassTable()[id] = creator; }

bool URegistrar::IsRegistered(ClassIDT id) { return ClassTable().count(id) != 0; }

void* URegistrar::CreateObject(ClassIDT id, LStream* stream) {
  auto it = ClassTable().find(id);
  // A null creator counts as unknown, though IsRegistered answers true for it.
  return it == ClassTable().end() || !it->second ? nullptr : it->second(stream);
}

void URegistrar::DisposeClassTable() { ClassTable().clear(); }
