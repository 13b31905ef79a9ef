// The broker options every MQTT program here takes, read and checked in one place:
// --broker URL (more than once, or a comma-separated list: the nodes of a cluster, tried
// in turn), --mqtt 5|3.1.1|auto, --prefix, --username, --password-file, --cafile, --cert,
// --key, and the connection's settings made of them.
#pragma once

#include "mqtt/client.h"

#include <string>
#include <vector>

namespace mqtt {

struct BrokerOptions {
    std::string broker = "mqtt://localhost:1883";
    std::string prefix = "varno";
    std::string username;
    std::string passwordFile;
    std::string cafile, cert, key;
    int keepalive = 10; // seconds

    // From the broker URLs: every one, and the first's parts.
    std::vector<Endpoint> brokers{Endpoint{}};
    bool tls = false;
    std::string host = "localhost";
    int brokerPort = 1883;
    Version mqttVersion = Version::Auto;
    // A --broker read since NewBrokerList(): the next one adds to the list instead of
    // replacing the default (or what a config file said).
    bool brokersGiven = false;
};

// From here on a --broker starts the list anew: the command line's replaces the config
// file's.
void NewBrokerList(BrokerOptions& o);

// Applies `name` (without its dashes) when it is a broker option (true; `error` set when
// its value is wrong), false when it is none of them.
bool ApplyBrokerOption(const std::string& name, const std::string& value, BrokerOptions& o,
                       std::string& error);
// The broker options that go together (the password file with a user name, TLS files
// with mqtts://, a certificate with its key). False, with `error`, when not.
bool CheckBrokerOptions(const BrokerOptions& o, std::string& error);
// The files named must be there and be what they are named for (a CA file or certificate
// holding a PEM certificate, a key a PEM private key): retrying cannot mend a missing one,
// and one that is none fails every TLS handshake. False, with `error`, when not.
bool CheckBrokerFiles(const BrokerOptions& o, std::string& error);
// The connection's settings from the options, the password read from its file (a warning
// when everyone may read that file). False, with `error`, when it cannot be read.
bool SettingsFrom(const BrokerOptions& o, Settings& s, std::string& error);

// Splits mqtt://host[:port] or mqtts://host[:port] into o.tls, o.host, o.brokerPort.
// False, with `error`, for anything else.
bool ParseBrokerUrl(const std::string& url, BrokerOptions& o, std::string& error);
// "5", "3.1.1" (or "3"), "auto". False for anything else.
bool ParseMqttVersion(const std::string& v, Version& out);
// `v` in plain decimal digits (at most 12), from `lo` to `hi`, into `out`: the options'
// numbers (a port, a keepalive) as every program here reads them.
bool WholeNumber(const std::string& v, long lo, long hi, long& out);
// The first line of a password file, without its line end. False, with `error`, when the
// file cannot be read.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

} // namespace mqtt
