// The teach-in's findings as JSON, for every program that prints or publishes them
// (varno-cli, the gateway): one spelling of the keys. Plain C++.
#pragma once

#include "sensor/teach.h"

#include <string>

namespace sensor::teach {

// {"samples","events","source","clear":{"norm","noise","dat0"},"targets":{"max","typical",
// "min"} or null,"split"}
std::string LevelsJson(const Levels& l);
// {"reserve": percent (the smallest side), "state", "short", "sides": {"target" (null
// without targets), "clear", "intensity"}}; null when not known.
std::string ReserveJson(const Reserve& r);
// {"target" (null without targets), "clear", "intensity"}: each side in percent.
std::string SidesJson(const Reserve& r);
// {"threshold","hysteresis","backlim","trshmod","deltatrsh"}
std::string SettingJson(const Setting& s);
// {"ok": true, "setting": ..., "reserve": ...} or {"ok": false, "reason": ...}
std::string ProposalJson(const Proposal& p);

} // namespace sensor::teach
