// The broker options: read, checked, and made into a connection's settings.
#include "mqtt/options.h"

#include "mqtt/log.h"
#include "mqtt/topics.h"
#include "runtime/runtime.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace mqtt {

namespace {

// Only the first MiB is searched, so a marker beyond it counts as absent.
constexpr qint64 maxPem = 1 << 20; // bytes of a PEM file looked at for its marker

} // namespace

bool WholeNumber(const std::string& v, long lo, long hi, long& out) {
    // With the 12-digit cap and the digit-only loop, strtol gets short, unsigned input. "-1",
    // "+80" and " 80" are refused rather than parsed.
    if (v.empty() || v.size() > 12) return false;
    for (char c : v)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::strtol(v.c_str(), nullptr, 10);
    // Example: "1883" with 1..65535 sets out to 1883 and returns true. "70000" also sets out to
    // 70000 but returns false.
    return out >= lo && out <= hi;
}

void NewBrokerList(BrokerOptions& o) {
    // Only the flag is cleared; the current list stays until the next --broker replaces it in
    // addBrokers.
    o.brokersGiven = false;
}

bool ParseMqttVersion(const std::string& v, Version& out) {
    if (v == "auto")
        out = Version::Auto;
    else if (v == "5")
        out = Version::V5;
    else if (v == "3.1.1" || v == "3")
        out = Version::V311;
    else
        return false;
    return true;
}

namespace {

// One --broker: a URL or a comma-separated list of them, added to the list.
void addBrokers(const std::string& v, BrokerOptions& o, std::string& error) {
    // The first --broker since NewBrokerList drops the default or config-file list, and later ones
    // append to it.
    if (!o.brokersGiven) {
        o.brokers.clear();
        o.broker.clear();
        o.brokersGiven = true;
    }
    std::size_t from = 0;
    while (error.empty()) {
        const std::size_t comma = v.find(',', from);
        // For the last piece comma is npos and substr takes the rest; otherwise comma - from is
        // this piece's length.
        std::string url = v.substr(from, comma == std::string::npos ? comma : comma - from);
        // "a, b" as written by hand.
        url.erase(0, url.find_first_not_of(' '));
        // On an all-spaces piece the first erase already empties it. Here find_last_not_of then
        // gives npos, npos + 1 wraps to 0 and nothing more goes. ParseBrokerUrl then refuses the
        // empty URL.
        url.erase(url.find_last_not_of(' ') + 1);
        BrokerOptions one;
        // A scratch BrokerOptions takes the parse, so a bad URL leaves o's host and port as they
        // were. Its error stops the loop.
        if (!ParseBrokerUrl(url, one, error)) break;
        const Endpoint e{one.host, one.brokerPort, one.tls};
        bool twice = false; // the same broker named again is tried once a round
        for (const Endpoint& b : o.brokers)
            twice = twice || (b.host == e.host && b.port == e.port && b.tls == e.tls);
        if (!twice) o.brokers.push_back(e);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (!error.empty() || o.brokers.empty()) return;
    // o.broker keeps each --broker's text as written, joined with commas.
    o.broker += (o.broker.empty() ? "" : ",") + v;
    // host and brokerPort mirror the first endpoint, the one tried first.
    o.host = o.brokers.front().host;
    o.brokerPort = o.brokers.front().port;
    o.tls = false;
    // tls is true when any endpoint is mqtts, so CheckBrokerOptions accepts the TLS files as soon
    // as one node needs them.
    for (const Endpoint& e : o.brokers) o.tls = o.tls || e.tls;
}

} // namespace

bool ApplyBrokerOption(const std::string& name, const std::string& v, BrokerOptions& o,
                       std::string& error) {
    // The return value only says whether the name was a broker option; a bad value still returns
    // true, with error set.
    if (name == "broker") {
        addBrokers(v, o, error);
    } else if (name == "mqtt") {
        if (!ParseMqttVersion(v, o.mqttVersion))
            error = "--mqtt wants 5, 3.1.1 or auto, not \"" + v + "\"";
    } else if (name == "prefix") {
        if (!ValidPrefix(v))
            error = "--prefix wants a topic level or path without +, # or empty levels, not \"" +
                    v + "\"";
        o.prefix = v;
    } else if (name == "username") {
        o.username = v;
    } else if (name == "password-file") {
        o.passwordFile = v;
    } else if (name == "cafile") {
        o.cafile = v;
    } else if (name == "cert") {
        o.cert = v;
    } else if (name == "key") {
        o.key = v;
    } else {
        // False lets the caller hand the option to its own options instead.
        return false;
    }
    return true;
}

bool CheckBrokerOptions(const BrokerOptions& o, std::string& error) {
    // The checks run in this order and only the first failure is reported. The result is read from
    // error, so error must be empty on entry.
    if (!o.passwordFile.empty() && o.username.empty())
        error = "--password-file goes with --username";
    else if (!o.tls && !(o.cafile.empty() && o.cert.empty() && o.key.empty()))
        error = "--cafile, --cert and --key go with an mqtts:// broker";
    else if (o.cert.empty() != o.key.empty())
        error = "--cert and --key go together";
    return error.empty();
}

// Only the password comes from disk here; everything else is copied from the options.
bool SettingsFrom(const BrokerOptions& o, Settings& b, std::string& error) {
    b.brokers = o.brokers;
    b.version = o.mqttVersion;
    b.cafile = o.cafile;
    b.cert = o.cert;
    b.key = o.key;
    b.username = o.username;
    b.keepalive = o.keepalive;
    if (o.passwordFile.empty()) return true;
    if (!ReadPasswordFile(o.passwordFile, b.password, error)) return false;
    // The mode is looked at only after a successful read, so an unreadable file fails first. A
    // world-readable one only warns, and the settings stand.
    if (struct stat st {}; ::stat(o.passwordFile.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
        qCWarning(lcMqtt,
                  "%s: the password file %s can be read by everyone on this machine (chmod 600 "
                  "%s)",
                  QCoreApplication::applicationName().toUtf8().constData(),
                  o.passwordFile.c_str(), o.passwordFile.c_str());
    return true;
}

bool ParseBrokerUrl(const std::string& url, BrokerOptions& o, std::string& error) {
    std::string rest;
    // rfind from position 0 can only match at 0, so this is a prefix test.
    if (url.rfind("mqtt://", 0) == 0) {
        o.tls = false;
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        o.tls = true;
        rest = url.substr(8);
    } else {
        error = "--broker wants mqtt://host[:port] or mqtts://host[:port], not \"" + url + "\"";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        error = "--broker takes no account in the URL: use --username and --password-file";
        return false;
    }
    std::string host = rest, port;
    // Brackets hold an IPv6 address, whose colons must not be taken for the port's.
    if (!rest.empty() && rest[0] == '[') { // [::1]:1883
        const auto close = rest.find(']');
        if (close == std::string::npos)
            host.clear();
        else {
            host = rest.substr(1, close - 1);
            if (close + 1 < rest.size()) {
                // After ']' only ":port" may follow: "[::1]x" clears host and is refused below.
                if (rest[close + 1] != ':') host.clear();
                // close + 1 < size makes close + 2 at most size, where substr gives "" and the
                // next line refuses it.
                port = rest.substr(close + 2);
                if (port.empty()) host.clear();
            }
        }
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // "host:" with nothing after the colon is refused rather than given the default port.
        if (port.empty()) host.clear();
    }
    // The default port follows the scheme: 1883 plain, 8883 TLS. WholeNumber overwrites it only
    // when a port was written.
    long n = o.tls ? 8883 : 1883;
    if (host.empty() || host.find('/') != std::string::npos ||
        (!port.empty() && !WholeNumber(port, 1, 65535, n))) {
        error = "--broker wants mqtt://host[:port] or mqtts://host[:port], not \"" + url + "\"";
        return false;
    }
    o.host = host;
    // WholeNumber held n within 1..65535, so the cast to int loses nothing.
    o.brokerPort = int(n);
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) {
        error = "the password file " + path + " cannot be read: " + f.errorString().toStdString();
        return false;
    }
    // Only the first line is read, at most 4096 bytes. An empty file gives an empty password and
    // true.
    QByteArray line = f.readLine(4096);
    // The loop strips "\r\n" and "\n" endings alike.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    password = line.toStdString();
    return true;
}

bool CheckBrokerFiles(const BrokerOptions& o, std::string& error) {
    struct Named {
        const std::string* path;
        const char* what;   // for the message
        const char* marker; // what a PEM file of its kind holds
    };
    // The password file has no marker: it only has to be a readable regular file.
    for (const Named& n : {Named{&o.passwordFile, "password file", nullptr},
                           Named{&o.cafile, "CA file", "-----BEGIN CERTIFICATE-----"},
                           Named{&o.cert, "certificate", "-----BEGIN CERTIFICATE-----"},
                           Named{&o.key, "key", "PRIVATE KEY-----"}}) {
        const std::string& f = *n.path;
        if (f.empty()) continue;
        const char* kind = "";
        // kind gets a word for what the path is instead, which the message reports.
        if (runtime::ExaminePath(f.c_str(), &kind) != runtime::PathKind::RegularFile) {
            error = "the " + std::string(n.what) + " " + f + " is " + kind +
                    ", not a regular file";
            return false;
        }
        QFile file(QString::fromStdString(f));
        if (!file.open(QIODevice::ReadOnly)) {
            error = "cannot read " + f + ": " + file.errorString().toStdString();
            return false;
        }
        // A null marker skips the content test; otherwise the marker's bytes are searched in what
        // was read.
        if (n.marker && !file.read(maxPem).contains(n.marker)) {
            error = "the " + std::string(n.what) + " " + f + " holds no PEM " +
                    (std::strcmp(n.what, "key") == 0 ? "private key" : "certificate") +
                    " (\"" + n.marker + "\" not found)";
            return false;
        }
    }
    return true;
}

} // namespace mqtt
