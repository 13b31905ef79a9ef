// The reserve of the gateway's sensor, kept from the live records it polls anyway: a
// sliding window of the last minute's records and the jump buffer read now and then. The
// analysis is the sensor layer's (sensor/teach.h); this keeps the window, the state with
// its hysteresis and when it began, and says when the retained message is due. No Qt.
#pragma once

#include "sensor/teach.h"

#include <deque>
#include <optional>
#include <string>

namespace gateway {

constexpr double ReserveWindow = 60.0;  // seconds of live records judged
constexpr int ReserveMinRecords = 60;   // fewer in the window: unknown
constexpr double ReservePublishEvery = 10.0; // seconds between messages of the same state
constexpr double ReserveEvaluateEvery = 1.0; // seconds between two judgements

// The reserve message described for meta: its keys (meaning, unit), its words (meaning)
// and its limits.
std::string ReserveMeta(int jumpEvery);

class ReserveWatch {
  public:
    // A good live record at `t` (seconds, any steady clock).
    void record(double t, const sensor::teach::Sample& s);
    // The jump buffer as read at `t`: the last two reads are the pair judged.
    void jumpBuffer(double t, const sensor::teach::JumpBuffer& jb);
    // Everything forgotten (the sensor is gone or was replaced): unknown again.
    void reset();
    // Judges the window with `setting` when a second has passed; true when the message is
    // due: the state changed, or ReservePublishEvery passed since the last one (`now`).
    bool evaluate(double now, const sensor::teach::Setting& setting, const std::string& isoNow);
    // The retained message as the last evaluate() found it.
    std::string json(const std::string& isoNow) const;
    const std::string& state() const { return state_; }
    // The levels and reserve last judged (known once the state is not unknown).
    const sensor::teach::Reserve& reserve() const { return reserve_; }
    // A jump buffer read is due at `now` (`every` seconds apart; the second read comes
    // sooner, so that the first pair is there within the first half minute).
    bool jumpDue(double now, double every) const;
    // The state change to log ("ok -> low (intensity side, 18 %)"), once; empty if none.
    std::string takeChange();

  private:
    struct Timed {
        double t;
        sensor::teach::Sample s;
    };
    std::deque<Timed> window_;
    std::optional<sensor::teach::JumpBuffer> before_, after_;
    double firstJump_ = -1, lastJump_ = -1;
    std::string state_ = "unknown";
    std::string since_;
    std::string change_;
    sensor::teach::Levels levels_;
    sensor::teach::Reserve reserve_;
    std::optional<double> left_;
    double lastEval_ = -1e9, lastPublished_ = -1e9;
};

} // namespace gateway
