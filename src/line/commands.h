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

// A sensor's state in words for a refusal: its status word, or what stale means.
std::string StateInWords(const SensorState& st);
// The gateways' answers to the hello (waited for up to --wait), as status says them on
// stderr: "12 of 12 sensors answered the hello within 0.4 s", with the offline and stale
// ones named; "" when the broker refused the hello (said already).
std::string AnswersLine(const Session& s);

// Says a failure: on stderr, and as the JSON object with --json. Returns `code`.
int Fail(const Options& o, std::FILE* out, int code, const std::string& why);

} // namespace line
