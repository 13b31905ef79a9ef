// Teach-in and the switching reserve, from what the sensor lets one read: a window of live
// records (DAT0, DAT1, NORM, the working threshold) and the jump buffer before and after
// it (the minimum NORM of each of the last 16 counted events). Plain C++, no Qt.
//
// What a setting must do: an event starts when NORM drops below the switching threshold
// (`threshold`; in DYN mode the dynamic threshold, the last event's minimum + `deltatrsh`,
// never above `threshold`); the sensor re-arms when NORM rises above `hysteresis`; while
// DAT0 is below `backlim` it evaluates nothing. A setting is sound when every target's
// minimum lies well below the switching threshold, the clear beam's NORM well above the
// hysteresis, and DAT0 on the clear beam well above `backlim`.
#pragma once

#include "sensor/protocol.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sensor::teach {

// The limits of the words, in percent of a side's reserve (one place for them).
constexpr double OkPercent = 25.0;  // from here on: ok
constexpr double LowPercent = 10.0; // from here on: low; below: none
// DAT0 over BACKLIM that counts as the whole intensity reserve (as optical sensors state
// their excess gain): 30 x is 100 %, 3 x about a third, 1 x nothing.
constexpr double FullExcessGain = 30.0;

struct Sample {
    unsigned char dat0 = 0, dat1 = 0, norm = 0, trsh = 0;
};

using JumpBuffer = std::array<unsigned char, JumpBufLen>;

struct Levels {
    int samples = 0;
    // The clear beam: NORM's low level (its median less 1.645 times its robust spread: the
    // 5th percentile of its noise, blind to flank records) and that spread; DAT0's likewise.
    bool clearSeen = false;
    double clearNorm = 0, clearNoise = 0, clearDat0 = 0;
    // The targets: their highest and typical (median) minimum NORM, and the lowest.
    bool targetsSeen = false;
    double targetMax = 0, targetTypical = 0, targetMin = 0;
    int events = 0;        // counted events in the window (from the jump buffer), 0 if none
    std::string source;    // "jump buffer", "live records" or "jump buffer and live records"
    double split = 0;      // NORM between the two clusters (Otsu's), 0 when not split
};

struct Setting {
    int threshold = 128, hysteresis = 160, backlim = 10;
    bool dynamic = false; // TRSHMOD DYN
    int deltatrsh = 30;
};
// The setting as a parameter block holds it.
Setting SettingOf(const unsigned char* block);

struct Reserve {
    bool known = false;
    // Each side in percent: the target side and the clear side of the gap between the
    // worst target and the clear beam, the intensity side from DAT0 / BACKLIM.
    double target = 0, clear = 0, intensity = 0;
    bool targetKnown = false; // no target seen: no target side
    double reserve = 0;       // the smallest side
    std::string state;        // "ok", "low", "none"
    std::string shortSide;    // "target", "clear", "intensity"
    int switching = 0;        // the switching threshold the target side was judged by
};

struct Proposal {
    bool ok = false;
    std::string reason;       // why there is none, one sentence
    Setting setting;          // threshold, hysteresis (and deltatrsh in DYN mode) changed
    Reserve reserve;          // the proposal's
};

// The levels of a window of live records; `before`/`after` the jump buffer read at its
// start and end (events counted meanwhile are what changed between them).
Levels Measure(const std::vector<Sample>& samples, const std::optional<JumpBuffer>& before,
               const std::optional<JumpBuffer>& after);
// How much reserve `s` leaves with these levels.
Reserve ReserveOf(const Levels& l, const Setting& s);
// Threshold and hysteresis (and in DYN mode deltatrsh) that leave the largest reserve;
// none, with the reason, when there is nothing to separate.
Proposal Propose(const Levels& l, const Setting& present);
// The proposal written into a copy of `block`: only threshold, hysteresis (and deltatrsh).
void ApplyProposal(const Proposal& p, unsigned char* block);
// The word for a reserve in percent.
const char* StateWord(double percent);

// ---- the reserve watched over time (a gateway's sliding window) -------------------------
// A dimming beam is judged by its trend too: while DAT0 on the clear beam would reach
// BACKLIM within this many seconds at its present rate, the state is at least "low".
constexpr double HorizonSeconds = 300.0;
// A state is left only this many percentage points past its limit (no flapping near one).
constexpr double StateHysteresis = 3.0;
// The trend's horizon is left only this much past it, likewise.
constexpr double HorizonHysteresis = 1.1;

// Seconds until DAT0 on the clear beam reaches `backlim` at the present rate: a least-squares
// line through the clear beam's DAT0 over time (records above the levels' split, all when
// there is none), taken from the last record's time. None when the line is not falling,
// the records span less than 10 s or are fewer than 20; 0 when it is there already.
std::optional<double> SecondsLeft(const std::vector<double>& times,
                                  const std::vector<Sample>& samples, const Levels& l,
                                  int backlim);
// The state word for `percent` after `previous` ("ok", "low", "none"; anything else: no
// state yet), with the hysteresis above, and at least "low" while `leftS` is within the
// horizon.
std::string NextState(const std::string& previous, double percent, std::optional<double> leftS);

} // namespace sensor::teach
