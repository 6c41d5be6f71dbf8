// The develop-record fields that vek-develop's --param NAME=VALUE sets, one table: each row
// names a field and sets it through the record's own setters. A stage that brings settings of
// its own adds its rows here; a setting the develop manager keeps beside the record (the
// exposure warning) has a manager setter in place of the record's.
#pragma once

#include <string>
#include <vector>

class VekBRawReadParam;
class VekEDevelopISManager;

struct VekDevelopParamRow {
  const char* name;
  const char* takes;  // what the value may be, for the listing
  // The value's text checked for its form alone: "" or why it is refused.
  std::string (*check)(const std::string& value);
  // Sets the checked value on the record through its setters: "" or why the record refused it.
  // Null for a manager's setting.
  std::string (*apply)(VekBRawReadParam* param, const std::string& value);
  // Sets the checked value on the develop manager through its setters: "" or why it refused
  // it. Null for a record's field.
  std::string (*applyToManager)(VekEDevelopISManager* manager, const std::string& value) = nullptr;
};

struct VekDevelopParamSetting {
  const VekDevelopParamRow* row = nullptr;
  std::string value;
};

const std::vector<VekDevelopParamRow>& VekDevelopParamTable();
// "NAME=VALUE" into a setting: "" or why it is refused (an unknown name, a value of the wrong
// form).
std::string VekDevelopParamParse(const std::string& text, VekDevelopParamSetting* setting);
// Every row as "  name  takes" lines.
std::string VekDevelopParamListing();
// The settings set on the record in the table's order (the develop method before its levels),
// settings of one row in the order given: "" or the first refusal.
std::string VekDevelopParamApply(VekBRawReadParam* param, const std::vector<VekDevelopParamSetting>& settings);
// Whether any of the settings is the manager's.
bool VekDevelopParamForManager(const std::vector<VekDevelopParamSetting>& settings);
// The manager's settings set on it in the table's order: "" or the first refusal.
std::string VekDevelopParamApplyToManager(VekEDevelopISManager* manager,
                                          const std::vector<VekDevelopParamSetting>& settings);
