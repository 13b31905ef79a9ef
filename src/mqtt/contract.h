// The broker contract, declared once: the topics a gateway publishes and listens on, the
// words of its state, the keys of its replies, the parameter block as named JSON and the
// bytes a read-back found different. The gateway writes by it, varno-line reads by it,
// and the gateway's meta message hands it to pages and tools. Plain C++.
#pragma once

#include <string>

namespace mqtt::contract {

// ---- topics: <prefix>/<sensor>/<leaf>, commands on <prefix>/<sensor>/cmd/<command> ----
namespace leaf {
inline constexpr const char* Status = "status";   // retained
inline constexpr const char* Params = "params";   // retained
inline constexpr const char* Meta = "meta";       // retained
inline constexpr const char* Reserve = "reserve"; // retained
inline constexpr const char* Live = "live";
inline constexpr const char* Reply = "reply";
inline constexpr const char* Audit = "audit";
inline constexpr const char* Commands = "cmd";
} // namespace leaf

namespace command {
inline constexpr const char* Read = "read";
inline constexpr const char* Write = "write";
inline constexpr const char* JumpBuf = "jumpbuf";
inline constexpr const char* Check = "check";
inline constexpr const char* Yield = "yield";
inline constexpr const char* Resume = "resume";
inline constexpr const char* Teach = "teach";
} // namespace command

// The line's own topics: <prefix>/_line/<leaf>.
inline constexpr const char* LineId = "_line";
inline constexpr const char* Changeover = "changeover"; // retained
// A watcher's question to the whole line (not retained): every gateway answers by
// publishing its status, meta, params and reserve again, not retained, within a second.
// A line is so found on brokers that keep no retained messages or serve them only to
// exact topics.
inline constexpr const char* Hello = "hello";

// How a changeover stands, in the line's changeover message ("result").
namespace result {
inline constexpr const char* Running = "running"; // holds the line until "expires"
inline constexpr const char* Applied = "applied";
inline constexpr const char* RolledBack = "rolled-back";
inline constexpr const char* RollbackFailed = "rollback-failed";
inline constexpr const char* Interrupted = "interrupted";
} // namespace result

std::string SensorTopic(const std::string& prefix, const std::string& sensor, const char* leaf);
std::string CommandTopic(const std::string& prefix, const std::string& sensor,
                         const std::string& command);
std::string LineTopic(const std::string& prefix, const char* leaf);
// The command topics of a sensor, as a subscription: <prefix>/<sensor>/cmd/+.
std::string CommandFilter(const std::string& prefix, const std::string& sensor);

// ---- the sensor's state, in its status message ------------------------------------------
namespace state {
inline constexpr const char* Starting = "starting";
inline constexpr const char* Online = "online";
inline constexpr const char* NoReply = "no-reply";
inline constexpr const char* PortLost = "port-lost";
inline constexpr const char* PortBusy = "port-busy";
inline constexpr const char* Yielded = "yielded";
inline constexpr const char* Offline = "offline"; // the will, or a clean stop
// Never published: what a watcher shows for a sensor whose gateway it has not heard from
// (any message of its own) for StaleAfter heartbeats, whatever its last status said.
inline constexpr const char* Stale = "stale";
} // namespace state

// A running gateway is heard from at least every `keepalive` seconds (its status again,
// not retained, as a heartbeat); silent for this many of them, it is taken for gone.
inline constexpr int StaleAfter = 3;

// What a state means to someone watching: the sensor counts (up), it does not (down), or
// its port is lent to another program (yielded).
struct StateWord {
    const char* word;
    const char* kind; // "up", "down", "yielded"
    const char* meaning;
};
const StateWord* StateWords(int& count);
// The kind of a state word; "" for a word the contract does not have.
const char* StateKind(const std::string& word);

// ---- replies: keys every reply or the ones of a command carry ---------------------------
namespace key {
inline constexpr const char* Id = "id";
inline constexpr const char* Command = "command";
inline constexpr const char* Port = "port";
inline constexpr const char* Ok = "ok";
inline constexpr const char* Exit = "exit";
inline constexpr const char* Error = "error";
inline constexpr const char* Target = "target";
inline constexpr const char* Values = "values";
inline constexpr const char* Verify = "verify";
inline constexpr const char* Verified = "verified";
inline constexpr const char* Read = "read";
inline constexpr const char* Differing = "differing";
inline constexpr const char* WasYielded = "was_yielded";
inline constexpr const char* Until = "until";
inline constexpr const char* Seconds = "seconds";
inline constexpr const char* Keepalive = "keepalive"; // in status: the heartbeat's seconds
} // namespace key

// ---- the parameter block ---------------------------------------------------------------
// {"threshold": 128, ...}: the block's bytes by the parameter table's names.
std::string NamedBlock(const unsigned char* block);
// [{"byte","name","sent","read"}, ...] for each byte that differs; "byte" numbers the
// bytes as meta numbers the parameters (from 0). `count` gets how many differ.
std::string DifferingBytes(const unsigned char* sent, const unsigned char* read, int& count);

} // namespace mqtt::contract
