// varno-cli's session with the sensor: opening the port, the requests, the failures.
#include "session.h"

#include "runtime/log.h"
#include "sensor/params.h"

#include <string>

namespace cli {

std::string hex2(unsigned v) {
    char b[4];
    // Only the low byte is kept, as two upper-case hex digits: 0x1AB gives "AB" and 7 gives "07".
    // The 4-byte buffer holds the two digits and the terminating NUL.
    std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
    return b;
}

const char* commandWord(Command c) {
    switch (c) {
    case Command::Ports:
        return "ports";
    case Command::Check:
        return "check";
    case Command::Read:
        return "read";
    case Command::Write:
        return "write";
    case Command::Live:
        return "live";
    case Command::JumpBuf:
        return "jumpbuf";
    case Command::Teach:
        return "teach";
    case Command::Reserve:
        return "reserve";
    default:
        return nullptr;
    }
}

std::string portLabel(const std::string& spec) {
    const int n = PortNumber(spec);
    // A number gives COM plus the number, so "3" and "COM3" both give "COM3". A path (0) or an
    // invalid value (negative) is returned as given.
    return n > 0 ? "COM" + std::to_string(n) : spec;
}

std::string jsonHead(const Options& o, const std::string& portName, bool ok, bool withTarget) {
    const char* word = commandWord(o.command);
    std::string head = std::string("{\"command\":") + (word ? jsonString(word) : "null") +
                       ",\"port\":" + jsonString(portName) + ",\"ok\":" + (ok ? "true" : "false");
    // The target is added only when withTarget is set and the command is read or write. Main's
    // usage-error object passes false.
    if (withTarget && (o.command == Command::Read || o.command == Command::Write))
        head += std::string(",\"target\":\"") + targetName(o.target) + "\"";
    return head;
}

std::string jsonHead(const Session& s, bool ok) {
    return jsonHead(s.o, s.portName, ok, true);
}

std::string jsonArray(const unsigned char* v, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

const char* targetName(int target) {
    return sensor::TargetName(target);
}

int exitFor(const sensor::Result& r) {
    // The order matters. A mismatch is exit 3 before the port-fault test, a port fault is 4, and
    // every other failure is the sensor's answer, 1.
    if (r.ok()) return ExitDone;
    if (r.code() == sensor::Result::Mismatch) return ExitVerify;
    return r.portFault() ? ExitFileOrPort : ExitSensor;
}

int openPort(Session& s) {
    s.link.SetPort(s.port);
    if (const sensor::Result r = s.link.Open(); !r) return s.fail(r);
    // opened is set only after a successful Open, so run closes only a link that was really
    // opened.
    s.opened = true;
    return ExitDone;
}

int readBlock(Session& s, int target) {
    const sensor::Result r = s.link.ReadBlock(target);
    return r ? ExitDone : s.fail(r);
}

int Session::fail(int code, const std::string& message) {
    // Every failure goes to stderr. With --json the same message is also printed as the single
    // object on stdout, with "ok" false and the exit code inside.
    runtime::log::Warning(runtime::log::Cli, "varno-cli: " + what + ": " + message);
    if (o.json)
        std::fprintf(out, "%s,\"exit\":%d,\"error\":%s}\n", jsonHead(*this, false).c_str(), code,
                     jsonString(message).c_str());
    return code;
}

int Session::fail(const sensor::Result& r) {
    return fail(exitFor(r), r.text());
}

} // namespace cli
