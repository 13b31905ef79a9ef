// varno-line's commands on a session with the broker.
#pragma once

#include "line/options.h"
#include "line/session.h"

#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <string>

namespace line {

int CmdStatus(const Options& o, Session& s, std::FILE* out);
int CmdSave(const Options& o, Session& s, std::FILE* out);
int CmdDiff(const Options& o, const Recipe& r, Session& s, std::FILE* out);
int CmdApply(const Options& o, const Recipe& r, Session& s, std::FILE* out);
// Every sensor (or those of --sensors) taught at once; the proposals written all or nothing.
int CmdTeach(const Options& o, Session& s, std::FILE* out);
int CmdYield(const Options& o, Session& s, std::FILE* out);

// A sensor's reserve in the status table: its word and percent ("ok 42 %", "unknown"),
// "-" when its gateway never published one.
std::string ReserveCell(const std::optional<QJsonObject>& reserve);

// Says a failure: on stderr, and as the JSON object with --json. Returns `code`.
int Fail(const Options& o, std::FILE* out, int code, const std::string& why);

} // namespace line
