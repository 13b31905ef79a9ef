// The reserve and cmd/teach on the sensor side. The reserve is kept from the live records
// polled anyway; the jump buffer is read now and then as a turn of its own between two
// live cycles. A teach reads the jump buffer as its command turn, then lets the live cycles
// (and other commands) go on for its seconds, and ends with a second turn: the jump buffer
// again, the analysis, and with "apply" the proposal written as cmd/write writes.
#include "poller.h"

#include "gateway/payloads.h"
#include "runtime/runtime.h"
#include "sensor/params.h"
#include "sensor/reading.h"
#include "sensor/teach_json.h"

#include <QLoggingCategory>

#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcGateway)

namespace gateway {

namespace teach = sensor::teach;

namespace {

teach::Sample sampleOf(const sensor::LiveRecord& r) {
    const sensor::Reading d = sensor::Decode(r.bytes);
    return {static_cast<unsigned char>(d.dat0), static_cast<unsigned char>(d.dat1),
            static_cast<unsigned char>(d.norm), static_cast<unsigned char>(d.trsh)};
}

// The reply's body after its head: what was measured, the present setting and reserve, the
// proposal.
std::string measured(const teach::Levels& l, const teach::Setting& present,
                     const teach::Reserve& now, const teach::Proposal& p) {
    return ",\"levels\":" + teach::LevelsJson(l) + ",\"present\":{\"setting\":" +
           teach::SettingJson(present) + ",\"reserve\":" + teach::ReserveJson(now) +
           "},\"proposal\":" + teach::ProposalJson(p);
}

// `json` (an object) with `more` (",key:value...") added at its end.
std::string extended(const std::string& json, const std::string& more) {
    return json.substr(0, json.size() - 1) + more + "}";
}

} // namespace

void Poller::noteRecord(const sensor::LiveRecord& r) {
    const double now = runtime::Timer();
    const teach::Sample s = sampleOf(r);
    reserve_.record(now, s);
    if (teach_.active) teach_.samples.push_back(s);
    if (o_.reserveEvery <= 0) return; // the reserve watch is off
    const std::string iso = IsoNow();
    if (!reserve_.evaluate(now, teach::SettingOf(ram_), iso)) return;
    if (const std::string change = reserve_.takeChange(); !change.empty())
        qCInfo(lcGateway, "varno-gateway: reserve %s", change.c_str());
    if (onReserve) onReserve(reserve_.json(iso));
}

void Poller::reserveReset() {
    if (o_.reserveEvery <= 0) return;
    reserve_.reset();
    if (const std::string change = reserve_.takeChange(); !change.empty()) {
        qCInfo(lcGateway, "varno-gateway: reserve %s", change.c_str());
        if (onReserve) onReserve(reserve_.json(IsoNow()));
    }
}

bool Poller::turnDue() const {
    if (state_ != SensorState::Online || link_.GoodRecords() == 0) return false;
    const double now = runtime::Timer();
    return (teach_.active && now >= teach_.until) ||
           (o_.reserveEvery > 0 && reserve_.jumpDue(now, o_.reserveEvery));
}

void Poller::pauseLive() {
    if (link_.Live()) {
        link_.EndLive();
        link_.StopLive();
    }
    link_.ClearStop();
}

void Poller::runTurn() {
    pauseLive();
    if (teach_.active && runtime::Timer() >= teach_.until) {
        const Command c = teach_.command;
        // Ended: a failure on the way is this reply's, not a second one (abandonTeach).
        teach_.active = false;
        const std::string json = finishTeach(c);
        teach_ = Teaching{};
        if (open_) link_.SetBlock(ram_);
        onReply(c, json);
        return;
    }
    reserveRead();
    if (open_) link_.SetBlock(ram_);
}

void Poller::reserveRead() {
    teach::JumpBuffer jb{};
    const sensor::Result r = link_.ReadJumpBuffer(jb.data());
    if (r) {
        reserve_.jumpBuffer(runtime::Timer(), jb);
        return;
    }
    if (r.portFault())
        lost(r);
    else if (r.code() == sensor::Result::NoReply)
        setState(SensorState::NoReply);
}

void Poller::abandonTeach(int exit, const std::string& why) {
    if (!teach_.active) return;
    const Command c = teach_.command;
    teach_ = Teaching{};
    onReply(c, failure(c, exit, why));
}

// The teach's first turn: the jump buffer before; the reply comes with its second turn.
std::string Poller::cmdTeach(const Command& c) {
    if (teach_.active)
        return failure(c, ExitConfig,
                       "busy: a teach is measuring already (for another " +
                           std::to_string(int(teach_.until - runtime::Timer()) + 1) +
                           " s); nothing was sent (ask again then)");
    teach::JumpBuffer jb{};
    const sensor::Result r = link_.ReadJumpBuffer(jb.data());
    if (!r) return sensorFailure(c, r);
    setState(SensorState::Online);
    reserve_.jumpBuffer(runtime::Timer(), jb);
    teach_ = Teaching{};
    teach_.active = true;
    teach_.command = c;
    teach_.until = runtime::Timer() + c.seconds;
    teach_.before = jb;
    return std::string(); // answered when measured
}

std::string Poller::finishTeach(const Command& c) {
    teach::JumpBuffer after{};
    if (const sensor::Result r = link_.ReadJumpBuffer(after.data()); !r) return sensorFailure(c, r);
    reserve_.jumpBuffer(runtime::Timer(), after);
    if (const sensor::Result r = readBlockBefore(sensor::RAM); !r) return sensorFailure(c, r);
    const teach::Levels l = teach::Measure(teach_.samples, teach_.before, after);
    const teach::Setting present = teach::SettingOf(ram_);
    const teach::Reserve now = teach::ReserveOf(l, present);
    const teach::Proposal p = teach::Propose(l, present);
    const std::string body = measured(l, present, now, p);
    if (!p.ok)
        return extended(failure(c, ExitNoAnswer, "no proposal: " + p.reason + "; nothing was written"),
                        body + ",\"applied\":null");
    if (!c.apply)
        return extended(ReplyHead(c.hasId, c.id, c.name, portName_).boolean("ok", true).done(),
                        body + ",\"applied\":null");
    // The proposal into the target's block as the sensor holds it, written with verify.
    if (const sensor::Result r = readBlockBefore(c.target); !r) return sensorFailure(c, r);
    Command w = c;
    std::memcpy(w.values, c.target == sensor::EEPROM ? eeprom_ : ram_, sensor::ParamLen);
    teach::ApplyProposal(p, w.values);
    w.verify = true;
    w.teachAudit = "{\"proposal\":" + teach::SettingJson(p.setting) + ",\"reserve_before\":" +
                   teach::ReserveJson(now) + ",\"reserve_after\":" + teach::ReserveJson(p.reserve) +
                   "}";
    const std::string written = cmdWrite(w);
    const bool ok = written.find("\"ok\":true") != std::string::npos;
    return extended(written, body + ",\"applied\":" +
                                 (ok ? std::string("\"") + sensor::TargetName(c.target) + "\""
                                     : std::string("null")));
}

} // namespace gateway
