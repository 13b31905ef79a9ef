// varno-gateway's options: the command line and the config file (the same names), the
// broker URL, the sensor id a port stands for.
#pragma once

#include "mqtt/options.h"
#include "mqtt/topics.h"
#include "sensor/exits.h"

#include <string>
#include <vector>

namespace gateway {

// Exit codes, as --help documents them.
enum Exit {
    ExitDone = sensor::exits::Done,         // stopped by SIGTERM or SIGINT (offline published)
    ExitNoAnswer = sensor::exits::NoAnswer, // in a reply: the sensor did not answer (or wrongly)
    ExitUsage = sensor::exits::Usage,       // unknown or wrong option
    ExitMismatch = sensor::exits::Mismatch, // in a reply: a write's read-back differs
    ExitConfig = sensor::exits::File, // a file, port or configuration error retrying cannot mend
};

enum class WriteAllow { None, Ram, Eeprom };

// The broker options (mqtt::BrokerOptions) and the gateway's own.
struct Options : mqtt::BrokerOptions {
    bool help = false;
    bool version = false;
    bool trace = false;
    std::string port = "1"; // a COM number as the panel numbers them, or a device path
    std::string sensor; // empty: derived from the port
    WriteAllow allowWrite = WriteAllow::None;
    long buffer = 36000; // live records kept while the broker is away
    int reserveEvery = 60; // seconds between two jump buffer reads for the reserve; 0: off
    std::string config;  // the file the options were also read from
};

// Reads the command line (argv[0] is the program); a --config file is read first and the
// command line wins over it. On failure returns ExitUsage (a command-line mistake) or
// ExitConfig (a config file that is missing, unreadable or wrong), with `error` saying why;
// ExitDone when `o` is ready.
int ParseArgs(int argc, const char* const* argv, Options& o, std::string& error);
const char* HelpText();

// The sensor id a port stands for: the adapter's /dev/serial/by-id name when one points
// at the device, else the device's name below /dev (or the file name), reduced to
// letters, digits, '-' and '_'. `device` is the path the port is opened through.
std::string SensorIdFor(const std::string& device);
using mqtt::ReservedSensorId;
using mqtt::ValidPrefix;
using mqtt::ValidSensorId;

} // namespace gateway
