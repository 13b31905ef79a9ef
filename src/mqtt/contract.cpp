// The broker contract's tables and the block's JSON.
#include "mqtt/contract.h"

#include "sensor/params.h"
#include "text/json_object.h"

#include <iterator>

namespace mqtt::contract {

namespace {

// One row per state word a status message may carry, plus Stale, which only watchers show.
// StateWords hands this array out and StateKind searches it, so a state added to the contract
// needs a row here to get a kind other than "".
const StateWord words[] = {
    {state::Starting, "down", "the gateway is opening the port or looking for the sensor"},
    {state::Online, "up", "the sensor answers; live records flow"},
    {state::NoReply, "down", "the port is open but the sensor does not answer"},
    {state::PortLost, "down", "the port went away (an adapter pulled out); it is watched for"},
    {state::PortBusy, "down", "another program holds the port; tried again every second"},
    {state::Yielded, "yielded", "the port is lent to another program until \"until\""},
    {state::Offline, "down", "the gateway is not connected to the broker (stopped or lost)"},
    {state::Stale, "down",
     "nothing heard from the gateway for 3 heartbeats: its last status is not believed (its "
     "broker, or the broker node it uses, may be down)"},
};

} // namespace

// Example: prefix "varno", sensor "s1", leaf "status" gives "varno/s1/status". Nothing is checked
// here: the caller passes a prefix and an id already found valid.
std::string SensorTopic(const std::string& prefix, const std::string& sensor, const char* leaf) {
    return prefix + "/" + sensor + "/" + leaf;
}

std::string CommandTopic(const std::string& prefix, const std::string& sensor,
                         const std::string& command) {
    // Example: "varno/s1/cmd/write"; the fixed "cmd" level is why "cmd" is refused as a sensor id.
    return prefix + "/" + sensor + "/" + leaf::Commands + "/" + command;
}

std::string CommandFilter(const std::string& prefix, const std::string& sensor) {
    // "+" in the command's place is the single-level wildcard, so the filter matches every command
    // of this one sensor and nothing deeper.
    return CommandTopic(prefix, sensor, "+");
}

std::string LineTopic(const std::string& prefix, const char* leaf) {
    // LineId stands where a sensor id would, which is why "_line" may not be a sensor id.
    return prefix + "/" + LineId + "/" + leaf;
}

const StateWord* StateWords(int& count) {
    // The count and the pointer come from the same array, so a caller loops over words from 0 to
    // count - 1.
    count = int(std::size(words));
    return words;
}

const char* StateKind(const std::string& word) {
    for (const StateWord& w : words)
        if (word == w.word) return w.kind;
    // The search is linear; an unknown word gives "" rather than null, so callers can compare or
    // print the result without a check.
    return "";
}

std::string NamedBlock(const unsigned char* block) {
    text::JsonObject named;
    // block must hold at least ParamCount bytes, in the parameter table's order. Each byte goes
    // out as a number under that parameter's name.
    for (int i = 0; i < sensor::ParamCount; ++i)
        named.num(sensor::Params()[i].name, block[i]);
    return named.done();
}

std::string DifferingBytes(const unsigned char* sent, const unsigned char* read, int& count) {
    std::string out = "[";
    count = 0;
    for (int i = 0; i < sensor::ParamCount; ++i) {
        if (sent[i] == read[i]) continue;
        const sensor::Param& p = sensor::Params()[i];
        // The separator is chosen from count before its increment: "" for the first differing byte
        // and "," for the rest. Equal blocks give "[]" with count 0.
        out += std::string(count++ ? "," : "") + text::JsonObject()
                                                     .num("byte", p.byte)
                                                     .str("name", p.name)
                                                     .num("sent", sent[i])
                                                     .num("read", read[i])
                                                     .done();
    }
    return out + "]";
}

} // namespace mqtt::contract
