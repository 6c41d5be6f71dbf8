// Attachments: small objects that take part in what their host does. The host hands each
// message to its attachments before it acts itself. Main thread only, as the class library.
#pragma once

#include <cstdint>
#include <vector>

typedef int32_t MessageT;

class LAttachable;

// One attachment. It answers the messages it was made for (all of them when made for
// kAnyMessage) and says whether the host should still do its own part.
class LAttachment {
 public:
  static constexpr MessageT kAnyMessage = 0x616E796D;  // 'anym'

  explicit LAttachment(MessageT message = kAnyMessage, bool executeHost = true)
      : m_message(message), m_executeHost(executeHost) {}
  virtual ~LAttachment();
  LAttachment(const LAttachment&) = delete;
  LAttachment& operator=(const LAttachment&) = delete;

  // Runs ExecuteSelf for a message it answers; true when the host should go on.
  virtual bool Execute(MessageT message, void* param);
  MessageT GetMessage() const { return m_message; }
  LAttachable* GetOwnerHost() const { return m_host; }

 protected:
  virtual void ExecuteSelf(MessageT message, void* param) = 0;

 private:
  friend class LAttachable;
  MessageT m_message;
  bool m_executeHost;
  LAttachable* m_host = nullptr;
};

// An object that carries attachments. It owns the attachments added to it and deletes them
// with itself.
class LAttachable {
 public:
  LAttachable() = default;
  virtual ~LAttachable();
  LAttachable(const LAttachable&) = delete;
  LAttachable& operator=(const LAttachable&) = delete;

  // Takes ownership; an attachment belongs to one host at a time.
  void AddAttachment(LAttachment* attachment);
  // Gives the attachment back to the caller (who then owns it).
  void RemoveAttachment(LAttachment* attachment);
  // Hands the message to every attachment in the order they were added; true when all of
  // them let the host go on.
  bool ExecuteAttachments(MessageT message, void* param);
  const std::vector<LAttachment*>& GetAttachments() const { return m_attachments; }

 private:
  std::vector<LAttachment*> m_attachments;
};
