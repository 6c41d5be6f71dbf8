// The class library's messaging and keyboard services: broadcasters and their listeners,
// commanders in a chain with one keyboard target, and the registrar that makes view
// objects from a class identifier and a stream. Main thread only, as the class library.
#pragma once

#include <cstdint>
#include <vector>

#include "PowerPlant.h"

typedef int32_t MessageT;
typedef uint32_t ClassIDT;

class LListener;

// Sends messages to the listeners added to it, while broadcasting is on.
class LBroadcaster {
 public:
  LBroadcaster() = default;
  virtual ~LBroadcaster();
  LBroadcaster(const LBroadcaster&) = delete;
  LBroadcaster& operator=(const LBroadcaster&) = delete;

  // A listener is added once, however often it is asked.
  void AddListener(LListener* listener);
  void RemoveListener(LListener* listener);
  bool HasListener(const LListener* listener) const;
  // Calls ListenToMessage of each listener that is listening, in the order they were added.
  virtual void BroadcastMessage(MessageT message, void* param = nullptr);
  void StartBroadcasting() { m_broadcasting = true; }
  void StopBroadcasting() { m_broadcasting = false; }
  bool IsBroadcasting() const { return m_broadcasting; }

 private:
  friend class LListener;
  std::vector<LListener*> m_listeners;
  bool m_broadcasting = true;
};

class LListener {
 public:
  LListener() = default;
  virtual ~LListener();
  LListener(const LListener&) = delete;
  LListener& operator=(const LListener&) = delete;

  virtual void ListenToMessage(MessageT message, void* param) = 0;
  void StartListening() { m_listening = true; }
  void StopListening() { m_listening = false; }
  bool IsListening() const { return m_listening; }

 private:
  friend class LBroadcaster;
  std::vector<LBroadcaster*> m_broadcasters;
  bool m_listening = true;
};

typedef int32_t CommandT;

// A link of the command chain. One commander of the process is the keyboard target: keys go
// to it first and up the chain until one handles them. It carries attachments.
class LCommander : public virtual LAttachable {
 public:
  explicit LCommander(LCommander* superCommander = nullptr);
  virtual ~LCommander();
  LCommander(const LCommander&) = delete;
  LCommander& operator=(const LCommander&) = delete;

  LCommander* GetSuperCommander() const { return m_super; }
  void SetSuperCommander(LCommander* super) { m_super = super; }
  bool IsTarget() const { return s_target == this; }
  // Whether the commander is the target or lies above it in the target's chain.
  bool IsOnDuty() const;

  // The keyboard target, or null.
  static LCommander* GetTarget() { return s_target; }
  // Makes the commander the target: the old target's DontBeTarget, then the new one's
  // BeTarget. Null leaves no target. Answers true.
  static bool SwitchTarget(LCommander* target);

  // A key for this commander: the base passes it to the super commander; false when none
  // handles it.
  virtual bool HandleKeyPress(const EventRecord& event);
  // A menu command for this commander: the base passes it to the super commander; false
  // when none obeys it.
  virtual bool ObeyCommand(CommandT command, void* param);

 protected:
  virtual void BeTarget() {}
  virtual void DontBeTarget() {}

 private:
  LCommander* m_super;
  static LCommander* s_target;
};

// Makes view objects by class identifier from the stream of a view resource.
class URegistrar {
 public:
  typedef void* (*ClassCreatorFunc)(LStream* stream);
  // A second registration of an identifier replaces the first.
  static void RegisterClass(ClassIDT id, ClassCreatorFunc creator);
  static bool IsRegistered(ClassIDT id);
  // A new object of the class, made from the stream; null for an unknown identifier.
  static void* CreateObject(ClassIDT id, LStream* stream);
  static void DisposeClassTable();
};
