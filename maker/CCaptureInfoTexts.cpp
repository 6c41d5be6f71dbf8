// The capture information's value texts, loaded once, and the read-time bound of the
// builders' file reads.
#include "CCaptureInfoTexts.h"

#include "CCaptureInfoUtil.h"
#include "CarbonStandIn.h"
#include "TfUtils.h"

#define CAPTURE_INFO_TEXT_DEFINE(name, key) LStr255 name;
CAPTURE_INFO_TEXTS(CAPTURE_INFO_TEXT_DEFINE)
#undef CAPTURE_INFO_TEXT_DEFINE

bool s_DoneLocalizeStringRead = false;
uint32_t s_CurTick = 0;

void CCaptureInfoUtil::ReadLocalizeString() {
  if (s_DoneLocalizeStringRead) return;
#define CAPTURE_INFO_TEXT_LOAD(name, key) TfUtils::GetLocalizedString(key, name);
  CAPTURE_INFO_TEXTS(CAPTURE_INFO_TEXT_LOAD)
#undef CAPTURE_INFO_TEXT_LOAD
  s_DoneLocalizeStringRead = true;
}

unsigned char CCaptureInfoUtil::ReadProgressGoesOn(uint32_t now) {
  // The ticks passed, modulo 2^32: a tick counter near its start (or its wrap) does not
  // cancel a read that has only begun.
  return now - s_CurTick <= kReadTickLimit ? 1 : 0;
}

unsigned char CCaptureInfoUtil::CALLBACK_READ_PROGRESS(int32_t, int32_t, void*, VekZString*) {
  return ReadProgressGoesOn(TickCount());
}
