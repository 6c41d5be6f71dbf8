// The host's last word on the develop record of the maker's readers, and the stages the
// library develops with today.
//
// The readers (ReadVRW2, ReadDNGofVELMOR and their develop-manager forms) map the maker's
// settings onto a develop record and hold it back to the stages the library links; a hook set
// here then sees the record before it is handed to the develop manager, and may change it
// through its setters. A hook that answers non-zero fails the read (the reader gives null).
// One hook for the process: a host sets it before reading and clears it (null) after.
#pragma once

#include <cstdint>

class VekBRawReadParam;

typedef int16_t (*VekEVelmorParamHook)(VekBRawReadParam* param, void* user);

void VekEVelmorSetParamHook(VekEVelmorParamHook hook, void* user);
// The hook's answer for the record, or 0 without a hook.
int16_t VekEVelmorApplyParamHook(VekBRawReadParam* param);

// The record held back to the stages the library develops with, as the maker's readers hold
// back the maker's settings (for a raw file of another camera developed with the record's
// defaults).
void VekEVelmorHoldToLinkedStages(VekBRawReadParam* param);
