// The gateway's JSON payloads.
#include "payloads.h"
#include "gateway/reserve.h"
#include "mqtt/contract.h"
#include "sensor/params.h"

#include "sensor/protocol.h"
#include "sensor/reading.h"
#include "text/json.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace gateway {

// Returns the object still open: the caller appends "ok" and its own keys, then calls done(). When
// hasId is false, `id` is ignored and "id" is written as null, so every reply starts with the same
// three keys.
JsonObject ReplyHead(bool hasId, const std::string& id, const std::string& command,
                     const std::string& port) {
    JsonObject j;
    if (hasId)
        j.str("id", id);
    else
        j.null("id");
    return j.str("command", command).str("port", port);
}

std::string StatusPayload(int keepalive, const std::string& state, const std::string& port,
                          const std::string& since, const Dropped& dropped,
                          const std::string& until) {
    // The keys are written in a fixed order, and the keepalive key comes after the three dropped
    // counters.
    JsonObject j;
    j.str("state", state)
        .str("port", port)
        .str("since", since)
        .num("dropped", dropped.live)
        .num("dropped_replies", dropped.replies)
        .num("refused", dropped.refused)
        .num(mqtt::contract::key::Keepalive, keepalive);
    // An empty `until` leaves the key out entirely rather than writing an empty string, so only a
    // status that passes a time carries it.
    if (!until.empty()) j.str("until", until);
    return j.done();
}

std::string WillPayload(const std::string& port, const std::string& connected,
                        const Dropped& dropped) {
    // The state is always the contract's Offline word. Unlike the status, a will has no keepalive
    // key, and its counters are the ones passed in when it is built.
    return JsonObject()
        .str("state", mqtt::contract::state::Offline)
        .str("port", port)
        .str("connected", connected)
        .num("dropped", dropped.live)
        .num("dropped_replies", dropped.replies)
        .num("refused", dropped.refused)
        .done();
}

// `block` must hold at least sensor::ParamLen bytes, because both the raw "values" array and the
// "named" form read from it.
std::string ParamsPayload(int target, const unsigned char* block, const std::string& time) {
    return JsonObject()
        .str("source", sensor::TargetName(target))
        .array("values", block, sensor::ParamLen)
        .raw("named", mqtt::contract::NamedBlock(block))
        .str("time", time)
        .done();
}

// One live record, its fields named as the recording's columns (the record type decodes
// them; the hysteresis is the parameter block's, as the recording writes it).
std::string LivePayload(const char* isoTime, double seconds, const unsigned char* record,
                        unsigned char hysteresis, long long seq) {
    // The record is decoded once. edgePct and winPct are optional, and an absent one is written as
    // null, so both keys are present in every live message.
    const sensor::Reading r = sensor::Decode(record);
    JsonObject out;
    // Hysteresis follows trsh here, the same place MetaRecord gives it, so the meta's list and the
    // live keys line up.
    out.str("time", isoTime)
        .real("t_s", seconds, 3)
        .num("dat0", r.dat0)
        .num("dat1", r.dat1)
        .num("norm", r.norm)
        .num("edge", r.edge)
        .num("in0", r.in0)
        .num("in1", r.in1)
        .num("trsh", r.trsh)
        .num("hysteresis", hysteresis);
    if (r.edgePct)
        out.num("edge_pct", *r.edgePct);
    else
        out.null("edge_pct");
    if (r.winPct)
        out.num("win_pct", *r.winPct);
    else
        out.null("win_pct");
    // seq is the last key, after the two percentages.
    return out.num("seq", seq).done();
}

// ---- meta: the tables a page or a tool needs, from where they are declared ----------

namespace {

// A list of JSON values: [a,b,...].
std::string JsonList(const std::vector<std::string>& items) {
    // The items are already JSON and are joined without escaping. For example, {"1","2"} gives
    // "[1,2]", and an empty vector gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return out + "]";
}

// The power's percentage for every code 0..255, as the panel shows it: a page looks a
// code up here and keeps no conversion of its own.
std::string PercentOfCode() {
    // There are 256 entries and the index is the code itself. The table is rebuilt on each call,
    // and every parameter with a percentage gets its own copy.
    std::vector<std::string> pct;
    for (int code = 0; code <= 255; ++code)
        pct.push_back(std::to_string(sensor::PowerPercent(code)));
    return JsonList(pct);
}

std::string MetaParameter(const sensor::Param& p) {
    JsonObject o;
    o.str("name", p.name)
        .num("byte", p.byte)
        .num("min", p.min)
        .num("max", p.max)
        .str("label", p.label)
        .str("meaning", p.meaning)
        .str("unit", p.unit);
    if (p.choices) {
        std::vector<std::string> c;
        // The loop stops at the first Choice whose label is null, so each choices table must end
        // with such an entry.
        for (const sensor::Choice* ch = p.choices; ch->label; ++ch)
            c.push_back(JsonObject().num("value", ch->value).str("label", ch->label).done());
        o.raw("choices", JsonList(c));
    }
    // A negative percentCodeAt0 marks a parameter without a power percentage; for it, neither
    // "percent" nor "percent_of_code" is written.
    if (p.percentCodeAt0 >= 0) {
        o.raw("percent", JsonObject()
                             .num("code_at_0", p.percentCodeAt0)
                             .num("code_at_100", p.percentCodeAt100)
                             .done());
        o.raw("percent_of_code", PercentOfCode());
    }
    return o.done();
}

// Every parameter of the block, in byte order.
std::string MetaParameters() {
    // Params() must hold at least ParamCount entries, since each index up to ParamCount-1 is read.
    std::vector<std::string> out;
    for (int i = 0; i < sensor::ParamCount; ++i)
        out.push_back(MetaParameter(sensor::Params()[i]));
    return JsonList(out);
}

// For keys the gateway adds itself (time, t_s, seq): they have no range, so no min or max is
// written.
std::string MetaField(const char* name, const char* label, const char* meaning, const char* unit) {
    return JsonObject()
        .str("name", name)
        .str("label", label)
        .str("meaning", meaning)
        .str("unit", unit)
        .done();
}

// For record fields and the hysteresis parameter, whose declared min and max are published with
// them.
std::string MetaRangedField(const char* name, const char* label, const char* meaning,
                            const char* unit, long long min, long long max) {
    return JsonObject()
        .str("name", name)
        .str("label", label)
        .str("meaning", meaning)
        .str("unit", unit)
        .num("min", min)
        .num("max", max)
        .done();
}

// The live message's keys in order: the time, the seconds, the record's fields (with the
// block's hysteresis after the working threshold), the sequence number. The record's
// fields carry their caption and the values they can take.
std::string MetaRecord() {
    std::vector<std::string> out;
    out.push_back(MetaField("time", "TIME", "When the record arrived (UTC)", "ISO 8601"));
    out.push_back(MetaField("t_s", "T", "Seconds since the gateway's first record", "s"));
    int count = 0;
    // RecordFields returns the table and reports its length through `count`.
    const sensor::Field* fields = sensor::RecordFields(count);
    for (int i = 0; i < count; ++i) {
        const sensor::Field& f = fields[i];
        out.push_back(MetaRangedField(f.name, f.label, f.meaning, f.unit, f.min, f.max));
        // The block's hysteresis is inserted right after the field named "trsh". If no field has
        // that name, the meta lists no hysteresis at all, although LivePayload still writes the
        // key.
        if (std::string(f.name) == "trsh") {
            const sensor::Param& h = sensor::Params()[sensor::param::hysteresis];
            out.push_back(MetaRangedField(h.name, h.label, h.meaning, h.unit, h.min, h.max));
        }
    }
    // seq has an empty unit string, not a missing unit key.
    out.push_back(MetaField("seq", "SEQ", "Numbers the live messages: a gap is a lost record", ""));
    return JsonList(out);
}

// The words of the status message with their kind, as the broker contract declares them;
// "gateway_gone" marks the word a gateway leaves behind when it is stopped or lost.
std::string MetaStates() {
    int count = 0;
    // StateWords reports its length through `count`. The table's order is kept in the list.
    const mqtt::contract::StateWord* words = mqtt::contract::StateWords(count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(JsonObject()
                          .str("state", words[i].word)
                          .str("kind", words[i].kind)
                          .str("meaning", words[i].meaning)
                          .boolean("gateway_gone",
                                   std::string(words[i].word) == mqtt::contract::state::Offline)
                          .done());
    return JsonList(out);
}

// RAM comes before EEPROM, and both flags false gives []. The names come from TargetName and are
// quoted by JsonString.
std::string AllowWrite(bool ramAllowed, bool eepromAllowed) {
    std::vector<std::string> out;
    if (ramAllowed) out.push_back(text::JsonString(sensor::TargetName(sensor::RAM)));
    if (eepromAllowed) out.push_back(text::JsonString(sensor::TargetName(sensor::EEPROM)));
    return JsonList(out);
}

} // namespace

// Every part is built anew on each call. stale_after_s is StaleAfter times keepalive, so doubling
// keepalive doubles it. The meaning text names the hello topic with the literal "<prefix>" in
// place of a real prefix.
std::string MetaPayload(const std::string& version, const std::string& sensor,
                        const std::string& port, bool ramAllowed, bool eepromAllowed,
                        int reserveEvery, int keepalive) {
    namespace contract = mqtt::contract;
    return JsonObject()
        .str("gateway", "varno-gateway")
        .str("version", version)
        .str("sensor", sensor)
        .str("port", port)
        .raw("allow_write", AllowWrite(ramAllowed, eepromAllowed))
        .raw("parameters", MetaParameters())
        .raw("record", MetaRecord())
        .raw("states", MetaStates())
        .raw("reserve", ReserveMeta(reserveEvery))
        .raw("liveness",
             JsonObject()
                 .num("keepalive_s", keepalive)
                 .num("stale_after_s", contract::StaleAfter * keepalive)
                 .str("word", contract::state::Stale)
                 .str("meaning", "the gateway publishes its status (not retained) every "
                                 "keepalive_s seconds and answers " +
                                     contract::LineTopic("<prefix>", contract::Hello) +
                                     " at once; nothing heard for stale_after_s: stale")
                 .done())
        .done();
}

} // namespace gateway
