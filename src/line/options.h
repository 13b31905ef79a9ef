// varno-line's command line: the broker options exactly as varno-gateway takes them, a
// command and its arguments.
#pragma once

#include "mqtt/client.h"
#include "mqtt/options.h"
#include "sensor/exits.h"

#include <string>
#include <vector>

namespace line {

// Exit codes: the sensor layer's, which varno-cli and varno-gateway end with too.
enum Exit {
    ExitDone = sensor::exits::Done,
    ExitNoAnswer = sensor::exits::NoAnswer, // a sensor did not answer, is not online, or refused
    ExitUsage = sensor::exits::Usage,       // a wrong command line
    ExitMismatch = sensor::exits::Mismatch, // a write's read-back differs
    ExitFile = sensor::exits::File,         // a file or broker error (a recipe refused, no broker)
    ExitRollbackFailed = sensor::exits::RollbackFailed, // sensors could not be set back
};

enum class Command { None, Help, Version, Status, Save, Diff, Apply, Teach, Yield, Resume };

struct Options {
    Command command = Command::None;
    std::string commandName;
    std::vector<std::string> words; // the command's arguments
    bool json = false;
    bool dryRun = false;
    std::string recipes;            // status --recipes DIR
    std::vector<std::string> only;  // save and teach --sensors a,b
    int seconds = 10;               // teach --seconds N: how long each gateway measures
    bool secondsGiven = false;
    // --wait S: how long the gateways' answers to the line's hello are waited for at most
    // (they end sooner once none came for a moment).
    double wait = 3.0;
    bool waitGiven = false;
    int target = 1;                 // --to / --from: sensor::RAM or sensor::EEPROM
    bool targetGiven = false;
    std::string by, name;
    // The broker, read exactly as varno-gateway reads it.
    mqtt::BrokerOptions broker;
};

// False, with `error`, for a wrong command line.
bool ParseArgs(int argc, const char* const* argv, Options& o, std::string& error);
const char* HelpText();
// The broker settings (the password read from its file). False, with `error`, when a file
// cannot be read or is no certificate.
bool BrokerFrom(const Options& o, mqtt::Settings& b, std::string& error);

} // namespace line
