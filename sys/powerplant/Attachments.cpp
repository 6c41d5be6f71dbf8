/*
 * Lets attachments act on a host's messages and decide together whether the host still does its
 * own part. Host and attachment point at each other, and adding, removing and both destructors
 * keep the two sides in step.
 */
#include "Attachments.h"

#include <algorithm>

LAttachment::~LAttachment() {
  if (m_host) m_host->RemoveAttachment(this);
}

bool LAttachment::Execute(MessageT message, void* param) {
  if (m_message != kAnyMessage && m_message != message) return true;
  ExecuteSelf(message, param);
  return m_executeHost;
}

LAttachable::~LAttachable() {
  std::vector<LAttachment*> attachments;
  // Emptying the list and clearing m_host first keeps each attachment's destructor from calling
  // back into RemoveAttachment.
  attachments.swap(m_attachments);
  for (LAttachment* a : attachments) {
    a->m_host = nullptr;
    delete a;
  }
}

void LAttachable::AddAttachment(LAttachment* attachment) {
  if (!attachment || attachment->m_host == this) return;
  if (attachment->m_host) attachment->m_host->RemoveAttachment(attachment);
  attachment->m_host = this;
  m_attachments.push_back(attachment);
}

void LAttachable::RemoveAttachment(LAttachment* attachment) {
  auto it = std::find(m_attachments.begin(), m_attachments.end(), attachment);
  if (it == m_attachments.end()) return;
  m_attachments.erase(it);
  attachment->m_host = nullptr;
}

bool LAttachable::ExecuteAttachments(MessageT message, void* param) {
  bool executeHost = true;
  // An attachment may remove itself (or others) while it runs: each is looked up again.
  const std::vector<LAttachment*> attachments = m_attachments;
  for (LAttachment* a : attachments) {
    if (std::find(m_attachments.begin(), m_attachments.end(), a) == m_attachments.end()) continue;
    // Execute stands left of && so that later attachments still run after one has answered false.
    executeHost = a->Execute(message, param) && executeHost;
  }
  return executeHost;
}
