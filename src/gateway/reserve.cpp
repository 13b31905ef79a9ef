// The reserve watch: the window, the judgement once a second, the retained message.
#include "gateway/reserve.h"

#include "sensor/teach_json.h"
#include "text/json_object.h"

#include <cstdio>
#include <vector>

namespace gateway {

namespace teach = sensor::teach;

namespace {

// Used by jumpDue() while only one jump buffer has been read: the second read comes after
// min(every, 15) s, so with every = 300 the first pair exists 15 s after the first read instead of
// 300 s.
constexpr double secondJumpAfter = 15.0; // seconds: the first pair comes soon

} // namespace

// Only the front is trimmed, so this relies on `t` never going backwards. With t = 100, records
// older than 40 are dropped, and one at exactly 40 stays.
void ReserveWatch::record(double t, const teach::Sample& s) {
    window_.push_back({t, s});
    while (!window_.empty() && window_.front().t < t - ReserveWindow) window_.pop_front();
}

// The previous read moves into before_, so before_ stays empty until the second read. Until then
// evaluate() keeps the state unknown.
void ReserveWatch::jumpBuffer(double t, const teach::JumpBuffer& jb) {
    before_ = after_;
    after_ = jb;
    if (firstJump_ < 0) firstJump_ = t;
    lastJump_ = t;
}

// change_ is set only when the state was not unknown already, so takeChange() then returns empty.
// lastPublished_ = -1e9 makes the next evaluate() that gets past its one-second limit report the
// message as due.
void ReserveWatch::reset() {
    window_.clear();
    before_.reset();
    after_.reset();
    firstJump_ = lastJump_ = -1;
    left_.reset();
    reserve_ = {};
    levels_ = {};
    if (state_ != "unknown") {
        change_ = state_ + " -> unknown";
        state_ = "unknown";
        since_.clear();
        lastPublished_ = -1e9; // said at once
    }
}

// There are three cases: nothing read yet is due at once, a single read waits the shorter
// interval, and after that reads are `every` seconds apart.
bool ReserveWatch::jumpDue(double now, double every) const {
    if (lastJump_ < 0) return true;
    if (lastJump_ == firstJump_) return now - lastJump_ >= std::min(every, secondJumpAfter);
    return now - lastJump_ >= every;
}

// since_ takes the first isoNow seen, even while unknown. Judging happens at most once per
// ReserveEvaluateEvery; calls in between return false without touching the state.
bool ReserveWatch::evaluate(double now, const teach::Setting& setting, const std::string& isoNow) {
    if (since_.empty()) since_ = isoNow;
    if (now - lastEval_ < ReserveEvaluateEvery) return false;
    lastEval_ = now;
    const std::string was = state_;
    // Fewer than ReserveMinRecords records in the window, or no pair of jump buffers yet, gives
    // unknown without measuring.
    if (int(window_.size()) < ReserveMinRecords || !before_ || !after_) {
        state_ = "unknown";
    } else {
        std::vector<teach::Sample> samples;
        std::vector<double> times;
        for (const Timed& x : window_) {
            samples.push_back(x.s);
            times.push_back(x.t);
        }
        levels_ = teach::Measure(samples, before_, after_);
        reserve_ = teach::ReserveOf(levels_, setting);
        left_ = teach::SecondsLeft(times, samples, levels_, setting.backlim);
        // NextState gets the previous state, so the hysteresis is applied there. A reserve that
        // cannot be computed gives unknown whatever the previous state was.
        state_ = reserve_.known ? teach::NextState(was, reserve_.reserve, left_) : "unknown";
    }
    if (state_ != was) {
        since_ = isoNow;
        char b[200];
        // The cause named: the trend when the levels alone would have said otherwise.
        const bool byTrend = reserve_.known && left_ &&
                             teach::NextState(was, reserve_.reserve, std::nullopt) != state_;
        if (byTrend)
            std::snprintf(b, sizeof b,
                          "%s -> %s (the beam dims: DAT0 at BACKLIM in about %.0f s; %s side "
                          "%.0f %%)",
                          was.c_str(), state_.c_str(), *left_, reserve_.shortSide.c_str(),
                          reserve_.reserve);
        else if (reserve_.known && state_ != "unknown")
            std::snprintf(b, sizeof b, "%s -> %s (%s side, %.0f %%)", was.c_str(), state_.c_str(),
                          reserve_.shortSide.c_str(), reserve_.reserve);
        else
            std::snprintf(b, sizeof b, "%s -> %s", was.c_str(), state_.c_str());
        // The text stays in change_ until takeChange(), and a later change overwrites one not yet
        // taken.
        change_ = b;
    }
    // An unchanged state is republished every ReservePublishEvery seconds. With lastPublished_ =
    // 100, now = 105 returns false and now = 110 returns true.
    if (state_ == was && now - lastPublished_ < ReservePublishEvery) return false;
    lastPublished_ = now;
    return true;
}

// Swapping empties change_, so each change is handed out only once.
std::string ReserveWatch::takeChange() {
    std::string out;
    out.swap(change_);
    return out;
}

std::string ReserveWatch::json(const std::string& isoNow) const {
    text::JsonObject j;
    j.str("state", state_);
    // Either condition nulls every measured key, so readers never see stale levels while the state
    // is unknown.
    if (state_ == "unknown" || !reserve_.known) {
        j.null("reserve").null("short").null("sides").null("levels").null("left_s");
    } else {
        j.real("reserve", reserve_.reserve, 1).str("short", reserve_.shortSide);
        j.raw("sides", teach::SidesJson(reserve_)).raw("levels", teach::LevelsJson(levels_));
        if (left_)
            j.real("left_s", *left_, 0);
        else
            j.null("left_s");
    }
    // Before any evaluate() has run, since_ is empty and the message reports `isoNow` as its
    // start.
    return j.str("since", since_.empty() ? isoNow : since_).str("time", isoNow).done();
}

} // namespace gateway

namespace gateway {

namespace {

std::string keyOf(const char* key, const char* meaning, const char* unit) {
    return text::JsonObject().str("key", key).str("meaning", meaning).str("unit", unit).done();
}

std::string wordOf(const char* word, const char* meaning) {
    return text::JsonObject().str("state", word).str("meaning", meaning).done();
}

// The items are already JSON text and are joined as they are, without quoting.
std::string listOf(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]";
}

} // namespace

// `jumpEvery` is the only value passed in; every other limit is one of the constants shared with
// ReserveWatch and the teach analysis.
std::string ReserveMeta(int jumpEvery) {
    const std::vector<std::string> keys{
        keyOf("state", "the reserve's word (see states)", ""),
        keyOf("reserve", "the smallest side's reserve; null while unknown", "%"),
        keyOf("short", "the side that is shortest: target, clear or intensity", ""),
        keyOf("sides", "each side's reserve: target (null without targets), clear, intensity", "%"),
        keyOf("levels", "the levels measured over the window: NORM of the clear beam and the "
                        "targets, DAT0 of the clear beam, records and events counted", "counts"),
        keyOf("left_s", "seconds until DAT0 on the clear beam reaches BACKLIM at the present "
                        "rate; null when it is not falling", "s"),
        keyOf("since", "when the present state began (UTC)", "ISO 8601"),
        keyOf("time", "when this was judged (UTC)", "ISO 8601")};
    const std::vector<std::string> words{
        wordOf("ok", "every side has at least OkPercent, and the beam is not dimming towards "
                     "BACKLIM within the horizon"),
        wordOf("low", "a side under OkPercent, or the clear beam reaches BACKLIM within the "
                      "horizon: teach, clean the lens or check the setting soon"),
        wordOf("none", "a side under LowPercent: the sensor miscounts or is about to"),
        wordOf("unknown", "not enough seen yet (live records or a jump buffer pair): no guess")};
    return text::JsonObject()
        .raw("keys", listOf(keys))
        .raw("states", listOf(words))
        .raw("limits", text::JsonObject()
                           .real("ok_percent", teach::OkPercent, 0)
                           .real("low_percent", teach::LowPercent, 0)
                           .real("hysteresis_points", teach::StateHysteresis, 0)
                           .real("horizon_s", teach::HorizonSeconds, 0)
                           .real("window_s", ReserveWindow, 0)
                           .num("min_records", ReserveMinRecords)
                           .num("jump_buffer_every_s", jumpEvery)
                           .real("publish_every_s", ReservePublishEvery, 0)
                           .done())
        .done();
}

} // namespace gateway
