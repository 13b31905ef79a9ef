// The JSON the gateway publishes: status, params, live, reply and audit payloads, with
// their keys in a fixed order. Plain C++.
#pragma once

#include "text/isotime.h"
#include "text/json_object.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace gateway {

using text::JsonObject; // text/json_object.h
using text::IsoNow; // times: text/isotime.h

// The head of every reply, success or refusal alike: {"id" (null without one), "command",
// "port", ... (the object is left open for the rest).
JsonObject ReplyHead(bool hasId, const std::string& id, const std::string& command,
                     const std::string& port);

// What the outbox dropped: live records beyond its bound, replies beyond theirs, and
// messages the MQTT client refused for good (a response topic it cannot publish on).
struct Dropped {
    long live = 0, replies = 0, refused = 0;
    bool operator!=(const Dropped& o) const {
        return live != o.live || replies != o.replies || refused != o.refused;
    }
};
// {"state","port","since","dropped","dropped_replies","refused"}, and "until" (when the
// port is taken back) for a yielded one.
std::string StatusPayload(int keepalive, const std::string& state, const std::string& port,
                          const std::string& since, const Dropped& dropped,
                          const std::string& until = {});
// The last will: {"state":"offline","port","connected","dropped",...}. A will is composed
// when the connection is made and cannot know when it will be sent: it names the time of
// its connection, not a "since".
std::string WillPayload(const std::string& port, const std::string& connected,
                        const Dropped& dropped);
// {"source","values","named","time"}.
std::string ParamsPayload(int target, const unsigned char* block, const std::string& time);
// What a page or a tool needs to read this sensor's messages without a copy of the
// protocol: the gateway's version, the sensor id and port, the writes allowed ([], ["ram"]
// or ["ram","eeprom"]), every parameter (name, byte, range, label, meaning, unit, choices,
// the power's percentage for every code), the live message's fields (label, meaning, unit,
// and the values a record field can take) and the status words with their kind. Retained
// on <prefix>/<sensor>/meta.
// Also the reserve message described ("reserve": its keys, words, units and limits; the
// jump buffer read every `reserveEvery` seconds), and "liveness": the heartbeat's period
// (`keepalive`) and after how long a silent gateway is taken for gone.
std::string MetaPayload(const std::string& version, const std::string& sensor,
                        const std::string& port, bool ramAllowed, bool eepromAllowed,
                        int reserveEvery = 60, int keepalive = 10);
// One live record: the recording's columns as keys (a percentage without an IN0 period is
// null), then seq. `seconds` counts from the gateway's first record.
std::string LivePayload(const char* isoTime, double seconds, const unsigned char* record,
                        unsigned char hysteresis, long long seq);

} // namespace gateway
