// varno-cli teach and reserve: live records watched for a while, the jump buffer read
// before and after, the sensor layer's analysis printed; teach --apply writes the
// proposal with verify, only its bytes changed in the block read first.
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "sensor/params.h"
#include "sensor/reading.h"
#include "sensor/teach.h"
#include "sensor/teach_json.h"
#include "session.h"

#include <cstring>
#include <string>
#include <vector>

using sensor::Result;
namespace teach = sensor::teach;

namespace cli {

namespace {

struct Watched {
    // samples are filled by the good-record callback during the live cycles. before and after are
    // jump-buffer snapshots taken either side of them.
    std::vector<teach::Sample> samples;
    teach::JumpBuffer before{}, after{};
};

// RAM read (the live requests carry it), the jump buffer, `seconds` of live cycles, the
// jump buffer again.
int watch(Session& s, Watched& w) {
    if (int rc = openPort(s); rc != ExitDone) return rc;
    // RAM is read first because the live requests carry that block. The read also leaves the
    // present setting in s.link.Block() for the callers.
    if (int rc = readBlock(s, sensor::RAM); rc != ExitDone) return rc;
    if (const Result r = s.link.ReadJumpBuffer(w.before.data()); !r) return s.fail(r);
    // The callback captures w by reference. It is removed once the cycles are over, so that later
    // reads on the same link add no samples.
    s.link.OnGoodRecord([&](const sensor::LiveRecord& r) {
        const sensor::Reading d = sensor::Decode(r.bytes);
        w.samples.push_back({static_cast<unsigned char>(d.dat0), static_cast<unsigned char>(d.dat1),
                             static_cast<unsigned char>(d.norm), static_cast<unsigned char>(d.trsh)});
    });
    s.link.StartLive();
    // The deadline is checked before each cycle. A cycle that starts just before it runs to its
    // end, so the watch can last slightly longer than --seconds.
    const double until = runtime::Timer() + s.o.seconds;
    int rc = ExitDone;
    while (runtime::Timer() < until) {
        const Result r = s.link.LiveCycle();
        // A stop request ends the watch without error. The second jump-buffer read still follows,
        // so the analysis gets its after snapshot.
        if (r.code() == Result::Stopped) break;
        if (!r) {
            rc = s.fail(r);
            break;
        }
        s.link.CyclePause();
    }
    // Live mode is stopped on both the error path and the normal path, before any early return.
    s.link.StopLive();
    s.link.OnGoodRecord(nullptr);
    if (rc != ExitDone) return rc;
    if (const Result r = s.link.ReadJumpBuffer(w.after.data()); !r) return s.fail(r);
    return ExitDone;
}

std::string describe(const teach::Levels& l) {
    // snprintf cuts off any text longer than the 400-byte buffer rather than overrunning it.
    char b[400];
    std::snprintf(b, sizeof b, "levels: %d live records, %d events counted; clear beam NORM %.0f "
                               "(noise %.1f), DAT0 %.0f",
                  l.samples, l.events, l.clearNorm, l.clearNoise, l.clearDat0);
    std::string out = b;
    if (l.targetsSeen) {
        std::snprintf(b, sizeof b, "; targets NORM up to %.0f, typically %.0f, lowest %.0f (%s)",
                      l.targetMax, l.targetTypical, l.targetMin, l.source.c_str());
        out += b;
    } else {
        out += "; no target seen";
    }
    return out;
}

std::string describe(const teach::Setting& st, const teach::Reserve& r) {
    char b[400];
    std::snprintf(b, sizeof b, "threshold %d, hysteresis %d%s: reserve %.0f %% (%s, %s side); ",
                  st.threshold, st.hysteresis,
                  st.dynamic ? (", DYN deltatrsh " + std::to_string(st.deltatrsh)).c_str() : "",
                  r.reserve, r.state.c_str(), r.shortSide.c_str());
    std::string out = b;
    if (r.targetKnown) {
        std::snprintf(b, sizeof b, "target %.0f %%, ", r.target);
        out += b;
    }
    std::snprintf(b, sizeof b, "clear %.0f %%, intensity %.0f %%", r.clear, r.intensity);
    return out + b;
}

// The proposal into the target's block as read now, written with verify.
int applyProposal(Session& s, const teach::Proposal& p) {
    // The block of the chosen target is read fresh, which can be EEPROM rather than the RAM read
    // by watch. Every byte that ApplyProposal leaves alone is written back exactly as the target
    // held it.
    if (int rc = readBlock(s, s.o.applyTarget); rc != ExitDone) return rc;
    unsigned char block[sensor::ParamLen];
    std::memcpy(block, s.link.Block(), sensor::ParamLen);
    teach::ApplyProposal(p, block);
    const Result r = s.link.WriteVerified(s.o.applyTarget, block);
    // A verify mismatch ends in exit 3 with the link's text. Every other failure is mapped by
    // exitFor.
    if (r.code() == Result::Mismatch) return s.fail(ExitVerify, r.text());
    if (!r) return s.fail(r);
    return ExitDone;
}

} // namespace

int cmdReserve(Session& s) {
    Watched w;
    if (int rc = watch(s, w); rc != ExitDone) return rc;
    // s.link.Block() still holds the RAM block read by watch, since the jump-buffer reads come
    // after it.
    const teach::Setting present = teach::SettingOf(s.link.Block());
    const teach::Levels l = teach::Measure(w.samples, w.before, w.after);
    const teach::Reserve r = teach::ReserveOf(l, present);
    // A setting without live records has no reserve. That counts as a sensor failure, exit 1.
    if (!r.known) return s.fail(ExitSensor, "no live record came in " + std::to_string(s.o.seconds) + " s");
    if (s.o.json) {
        const std::string body = teach::ReserveJson(r);
        // The first and last characters of the ReserveJson object are dropped, so its members join
        // this object next to the head.
        std::fprintf(s.out, "%s,%s,\"levels\":%s,\"setting\":%s}\n", jsonHead(s, true).c_str(),
                     body.substr(1, body.size() - 2).c_str(), teach::LevelsJson(l).c_str(),
                     teach::SettingJson(present).c_str());
    } else {
        std::fprintf(s.out, "%s\npresent: %s\n", describe(l).c_str(), describe(present, r).c_str());
    }
    return ExitDone;
}

int cmdTeach(Session& s) {
    Watched w;
    if (int rc = watch(s, w); rc != ExitDone) return rc;
    // The present setting is taken before applyProposal, which re-reads a block into
    // s.link.Block() and would replace this one.
    const teach::Setting present = teach::SettingOf(s.link.Block());
    const teach::Levels l = teach::Measure(w.samples, w.before, w.after);
    const teach::Reserve now = teach::ReserveOf(l, present);
    const teach::Proposal p = teach::Propose(l, present);
    int rc = ExitDone;
    // Nothing is written without both a proposal and --apply. Without a proposal the block is
    // never even read again.
    if (p.ok && s.o.applyTarget) rc = applyProposal(s, p);
    if (s.o.json) {
        if (!p.ok) {
            // With no proposal, the failure object still carries the levels, the present setting
            // and reserve, and the proposal's own JSON, under exit 1.
            std::fprintf(s.out, "%s,\"exit\":%d,\"error\":%s,\"levels\":%s,\"present\":{\"setting\":%s,"
                                "\"reserve\":%s},\"proposal\":%s}\n",
                         jsonHead(s, false).c_str(), int(ExitSensor),
                         jsonString("no proposal: " + p.reason + "; nothing was written").c_str(),
                         teach::LevelsJson(l).c_str(), teach::SettingJson(present).c_str(),
                         teach::ReserveJson(now).c_str(), teach::ProposalJson(p).c_str());
            runtime::log::Warning(runtime::log::Cli, "varno-cli: " + s.what + ": no proposal: " +
                                                         p.reason + "; nothing was written");
            return ExitSensor;
        }
        // A failed apply has already printed its failure object through s.fail. Returning here
        // keeps stdout to one object.
        if (rc != ExitDone) return rc;
        std::fprintf(s.out, "%s,\"levels\":%s,\"present\":{\"setting\":%s,\"reserve\":%s},"
                            "\"proposal\":%s,\"applied\":%s}\n",
                     jsonHead(s, true).c_str(), teach::LevelsJson(l).c_str(),
                     teach::SettingJson(present).c_str(), teach::ReserveJson(now).c_str(),
                     teach::ProposalJson(p).c_str(),
                     s.o.applyTarget ? jsonString(targetName(s.o.applyTarget)).c_str() : "null");
        return ExitDone;
    }
    std::fprintf(s.out, "%s\npresent: %s\n", describe(l).c_str(), describe(present, now).c_str());
    // In text mode the levels and the present setting are printed first, even when the run ends in
    // "no proposal".
    if (!p.ok) return s.fail(ExitSensor, "no proposal: " + p.reason + "; nothing was written");
    std::fprintf(s.out, "proposal: %s\n", describe(p.setting, p.reserve).c_str());
    // When the write or verify fails, the proposal line is already out and the reason is on
    // stderr. Only the "written to" line is left out.
    if (rc != ExitDone) return rc;
    if (s.o.applyTarget)
        std::fprintf(s.out, "written to %s, verified: threshold %d, hysteresis %d%s\n",
                     targetName(s.o.applyTarget), p.setting.threshold, p.setting.hysteresis,
                     p.setting.dynamic ? (", deltatrsh " + std::to_string(p.setting.deltatrsh)).c_str() : "");
    return ExitDone;
}

} // namespace cli
